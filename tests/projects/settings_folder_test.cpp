/*
 * Checks where settings live and how the command line is read: the settings folder rule, switch
 * parsing, the startup project and the workstation id kept in the settings file. Env sets or
 * unsets variables for one scope and restores them, so the folder rule runs under known values of
 * the override variable, XDG_DATA_HOME and HOME.
 */
#include "projects/settings_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "projects/command_line.h"
#include "projects/project_store.h"
#include "projects/workstation_id.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

using namespace dorvan;
using dorvan::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs with the environment variables of the folder rule set as given (an
// empty value unsets) and restores them afterwards.
class Env {
 public:
  // Each former value, or its absence, is saved before the change; an empty value unsets, so no
  // variable can be set to empty.
  Env(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = ::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value.empty()) ::unsetenv(name);
      else ::setenv(name, value.c_str(), 1);
    }
  }
  // A nested Env, ending first, puts back the outer one's values.
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

// Paths are normalized first, so /usr/lib/../bin counts, and prefixes match whole components:
// /usrx, /optional and a usr deeper in the path do not.
TEST(SettingsFolder, InstallPrefixes) {
  for (const char* in : {"/usr/bin", "/usr/local/bin", "/opt/dorvan", "/usr", "/usr/lib/../bin"}) {
    EXPECT_TRUE(IsUnderInstallPrefix(in)) << in;
  }
  for (const char* out : {"/home/u/dorvan", "/usrx/bin", "/optional", "/tmp/usr/bin"}) {
    EXPECT_FALSE(IsUnderInstallPrefix(out)) << out;
  }
}

// The override variable wins even over noinstall. Otherwise a writable program folder is used only
// with the marker file, a missing folder counts as not writable, and the rest go to
// XDG_DATA_HOME/dorvan, or HOME/.local/share/dorvan without it. noinstall forces the program
// folder, with a notice only under an install prefix.
TEST(SettingsFolder, ChoiceRule) {
  TempDir dir;
  const fs::path portable = dir / "portable";
  fs::create_directory(portable);
  const std::string data = (dir / "xdg").string();
  {
    Env env{{kSettingsDirVariable, (dir / "given").string()}, {"XDG_DATA_HOME", data}};
    EXPECT_EQ(ChooseSettingsFolder("/usr/bin", false).Folder, dir / "given");
    EXPECT_EQ(ChooseSettingsFolder(portable, true).Folder, dir / "given");
  }
  Env env{{kSettingsDirVariable, ""}, {"XDG_DATA_HOME", data}, {"HOME", (dir / "home").string()}};
  // A writable program folder is a portable copy only with the marker.
  EXPECT_EQ(ChooseSettingsFolder(portable, false).Folder, dir / "xdg" / "dorvan");
  WriteFileBytes(portable / kPortableMarkerFileName, "");
  EXPECT_EQ(ChooseSettingsFolder(portable, false).Folder, portable);
  EXPECT_EQ(ChooseSettingsFolder(dir / "missing", false).Folder, dir / "xdg" / "dorvan");  // not writable
  EXPECT_EQ(ChooseSettingsFolder("/usr/local/bin", false).Folder, dir / "xdg" / "dorvan");
  const TSettingsFolderChoice forced = ChooseSettingsFolder("/usr/bin", true);
  EXPECT_EQ(forced.Folder, fs::path("/usr/bin"));
  EXPECT_EQ(forced.Notice, "You have specified \"noinstall\" while in \"/usr/bin\".\rSome settings will be created in /usr/bin");
  EXPECT_EQ(ChooseSettingsFolder(portable, true).Notice, "");
  {
    Env noXdg{{"XDG_DATA_HOME", ""}};
    EXPECT_EQ(ChooseSettingsFolder("/opt/x", false).Folder, dir / "home" / ".local" / "share" / "dorvan");
  }
  // The program's own data folder is created private.
  const TSettingsFolderChoice made = GetSettingsFolder("/usr/bin", false);
  EXPECT_EQ(made.Folder, dir / "xdg" / "dorvan");
  EXPECT_EQ(fs::status(made.Folder).permissions(), fs::perms(0700));
  EXPECT_EQ(InSettingsFolder(made.Folder, "a/b.ini"), made.Folder / "a" / "b.ini");
  EXPECT_EQ(InSettingsFolder(made.Folder, "/etc/x.ini"), fs::path("/etc/x.ini"));
}

// A switch matches bare or after / or --, case kept, but one given with a value does not count for
// HasSwitch. SwitchValue splits at the first colon or equals sign and keeps the rest whole.
TEST(CommandLine, SwitchesAndValues) {
  const std::vector<std::string> args{"debug", "/noinstall", "--is_admin", "project:My: db", "/other=1", "x"};
  for (const char* present : {"debug", "noinstall", "is_admin"}) EXPECT_TRUE(HasSwitch(args, present)) << present;
  for (const char* absent : {"Debug", "project", "x=", "other"}) EXPECT_FALSE(HasSwitch(args, absent)) << absent;
  EXPECT_EQ(SwitchValue(args, "project"), "My: db");
  EXPECT_EQ(SwitchValue(args, "other"), "1");
  EXPECT_EQ(SwitchValue({"--project=a=b"}, "project"), "a=b");
  EXPECT_EQ(SwitchValue({"/project=a:b"}, "project"), "a:b");
  EXPECT_EQ(SwitchValue(args, "debug"), std::nullopt);
  // Known switch names and prefixed or name-value forms are switches; a plain name, a longer word
  // or a name with a blank is not.
  for (const char* sw : {"debug", "/x", "--project=a", "project=a", "project:a", "-v", "noinstall"}) {
    EXPECT_TRUE(IsSwitchArgument(sw)) << sw;
  }
  for (const char* name : {"Sales", "debugging", "my project=1"}) EXPECT_FALSE(IsSwitchArgument(name)) << name;
  EXPECT_EQ(NewSessionArguments("My \"quoted\" project"), std::vector<std::string>{"--project=My \"quoted\" project"});
}

// Projects have indexes 0 to 2; " last " matches Last ignoring case and blanks. A named project
// wins, and a task switch beside it runs unattended. "debug" is a switch, never a name, so it
// falls back to the last project; an unknown name falls back silently, but unattended gives -1 and
// an error.
TEST(CommandLine, StartupProject) {
  TempDir dir;
  TProjectStore store(dir.path());
  for (const char* name : {"Sales", "debug", "Last"}) store.NewProject().ProjectName = name;
  struct Case {
    std::vector<std::string> args;
    int index;
    bool fromCommandLine, unattended;
    std::string error;
  } cases[] = {
      {{"--project=sales"}, 0, true, false, ""},
      {{"Sales", "get_db_schema"}, 0, true, true, ""},
      {{"/project=Sales", "/incremental_backup"}, 0, true, true, ""},
      {{"debug"}, 2, false, false, ""},  // a switch is never a project name
      {{"--project=debug"}, 1, true, false, ""},
      {{"--project=Nope"}, 2, false, false, ""},
      {{"Nope", "get_db_schema"}, -1, false, false, "Project not found: Nope"},
      {{"--project=Nope", "get_db_schema"}, -1, false, false, "Project not found: Nope"},
      {{}, 2, false, false, ""},
  };
  for (const auto& c : cases) {
    const TStartupProject s = ChooseStartupProject(c.args, store, " last ");
    EXPECT_EQ(s.Index, c.index) << testing::PrintToString(c.args);
    EXPECT_EQ(s.FromCommandLine, c.fromCommandLine) << testing::PrintToString(c.args);
    EXPECT_EQ(s.RunUnattended, c.unattended) << testing::PrintToString(c.args);
    EXPECT_EQ(s.Error, c.error) << testing::PrintToString(c.args);
  }
}

// The number stays within seven digits over 1000 draws. An empty id is filled with computer name,
// hyphen and number, eight more characters, and true returned; a set id is kept and false
// returned.
TEST(WorkstationId, FormAndRange) {
  EXPECT_EQ(MakeWorkstationId("host", 1234567), "host-1234567");
  for (int i = 0; i < 1000; ++i) {
    const int n = RandomWorkstationNumber();
    ASSERT_GE(n, 1000000);
    ASSERT_LE(n, 9999999);
  }
  std::string id;
  EXPECT_TRUE(EnsureWorkstationId(id));
  EXPECT_EQ(id.rfind(ComputerName() + "-", 0), 0u);
  EXPECT_EQ(id.size(), ComputerName().size() + 8);
  const std::string kept = id;
  EXPECT_FALSE(EnsureWorkstationId(id));
  EXPECT_EQ(id, kept);
}

// The stored id: made once into the settings file, other settings kept.
TEST(WorkstationId, StoredInTheSettingsFileOnce) {
  // A held id is returned with the file byte for byte unchanged; otherwise a new id is appended
  // after other sections or filled into the empty one, and a second call returns it without
  // touching the file.
  TempDir dir;
  const fs::path file = dir / "dorvan.ini";
  const std::string others = "\xEF\xBB\xBF[edLastSQL.Lines]\r\n>select 1\r\n[cbEditors.Items]\r\n>kate\r\n";
  struct Case {
    std::string before;   // the file's text; empty: no file
    std::string keptId;   // the id it already holds
  } cases[] = {
      {"", ""},
      {others, ""},
      {"\xEF\xBB\xBF[edWorkStationId.Text]\r\n[edLastSQL.Lines]\r\n>select 1\r\n", ""},
      {"\xEF\xBB\xBF[edWorkStationId.Text]\r\n>box-7654321\r\n[cbEditors.Items]\r\n>kate\r\n", "box-7654321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    fs::remove(file);
    if (!c.before.empty()) WriteFileBytes(file, c.before);
    const std::string id = EnsureStoredWorkstationId(file);
    if (!c.keptId.empty()) {
      EXPECT_EQ(id, c.keptId);
      EXPECT_EQ(ReadFileBytes(file), c.before);
      continue;
    }
    EXPECT_EQ(id.rfind(ComputerName() + "-", 0), 0u);
    const std::string after = ReadFileBytes(file);
    EXPECT_NE(after.find("[edWorkStationId.Text]\r\n>" + id + "\r\n"), std::string::npos) << after;
    if (c.before == others) {
      EXPECT_EQ(after, others + "[edWorkStationId.Text]\r\n>" + id + "\r\n");
    }
    if (Contains(c.before, "edLastSQL")) {
      EXPECT_NE(after.find("[edLastSQL.Lines]\r\n>select 1\r\n"), std::string::npos);
    }
    EXPECT_EQ(EnsureStoredWorkstationId(file), id);
    EXPECT_EQ(ReadFileBytes(file), after);
  }
}
