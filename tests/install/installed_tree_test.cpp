// `cmake --install` of this build into a staged prefix (DESTDIR), the staged
// programs run from there, the per-user menu entry, and the uninstall target.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "install/process.h"
#include "install/test_ports.h"
#include "projects/settings_folder.h"
#include "support/page_post.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace dorvan;
using namespace dorvan::test;

namespace {

// The prefix written into the generated files; with DESTDIR the files land under the stage plus
// this path.
constexpr const char* kPrefix = "/opt/dorvan-check";

struct Output {
  // RunProgram reports -1 for a program that could not start or that timed out.
  int exitCode = -1;
  std::string text;  // standard output and error
};

// Runs a shell command line with arguments $1... and the environment given
// as NAME=VALUE words before it.
Output Shell(const std::vector<std::string>& environment, const std::string& command,
             const std::vector<std::string>& args = {}) {
  // Going through env applies the NAME=VALUE words and the "-u NAME" removals to the shell alone.
  // The "sh" after the command becomes $0, so the arguments start at $1. The 2>&1 folds errors
  // into the captured text.
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.insert(argv.end(), {"sh", "-c", command + " 2>&1", "sh"});
  argv.insert(argv.end(), args.begin(), args.end());
  TProgramRun run = RunProgram(argv, std::chrono::minutes(5));
  return {run.ExitCode, run.Output};
}

std::set<std::string> FilesUnder(const fs::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  // The error_code form makes a missing root give an empty set instead of throwing, which the
  // checks after uninstall rely on.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    // Only non-directories are recorded, relative to root, so empty folders left behind do not
    // count.
    if (!it->is_directory()) files.insert(fs::relative(it->path(), root).string());
  }
  return files;
}

// The account the test runs as, so the service is installed for a user that exists.
std::string CurrentUser() { return ::getpwuid(::geteuid())->pw_name; }

}  // namespace

// One test, because each step uses what the previous one installed: install, inspect, run, menu
// entry, uninstall.
TEST(InstalledTree, InstallRunAndUninstall) {
  TempDir dir;
  const fs::path stage = dir / "stage";
  const std::string destdir = "DESTDIR=" + stage.string();
  // The paths go in as $1 and $2, so blanks in the build directory stay inside one argument.
  const Output install = Shell({destdir}, "cmake --install \"$1\" --prefix \"$2\"", {DORVAN_BINARY_DIR, kPrefix});
  ASSERT_EQ(install.exitCode, 0) << install.text;

  // Exactly these files, nothing outside the prefix.
  const fs::path root = stage.string() + kPrefix;
  const std::set<std::string> expected = {
      "bin/dorvan",
      "bin/dorvan-cli",
      "bin/dorvan-gateway",
      "share/applications/dorvan.desktop",
      "share/icons/hicolor/scalable/apps/dorvan.svg",
      "share/dorvan/gateway/Dorvan.aspx",
      "share/dorvan/gateway/DorvanCe.aspx",
      "share/dorvan/gateway/web.config",
      "lib/systemd/system/dorvan-gateway@.service",
      "share/dorvan/deploy/nginx-site.conf",
      "share/dorvan/deploy/apache-site.conf",
      "share/dorvan/deploy/README.md",
  };
  EXPECT_EQ(FilesUnder(root), expected);
  // The same count under the stage as under the prefix shows that nothing was written outside the
  // prefix.
  EXPECT_EQ(FilesUnder(stage).size(), expected.size());

  // Generated files name the prefix of the install.
  const std::string desktop = ReadFileBytes(root / "share/applications/dorvan.desktop");
  // Exec must name the install prefix, not the stage path, so the files still work once copied
  // into the prefix.
  EXPECT_NE(desktop.find(std::string("\nExec=") + kPrefix + "/bin/dorvan\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=dorvan\n"), std::string::npos);
  EXPECT_NE(desktop.find("Database;"), std::string::npos);
  // Needs desktop-file-validate on this machine; without it the shell exits non-zero and the check
  // fails.
  const Output valid = Shell({}, "desktop-file-validate \"$1\"", {(root / "share/applications/dorvan.desktop").string()});
  EXPECT_EQ(valid.exitCode, 0) << valid.text;
  EXPECT_NE(ReadFileBytes(root / "lib/systemd/system/dorvan-gateway@.service")
                .find(std::string("ExecStart=") + kPrefix + "/bin/dorvan-gateway --service /%I"),
            std::string::npos);

  // No program looks for libraries in the build tree.
  for (const char* program : {"dorvan", "dorvan-cli", "dorvan-gateway"}) {
    const Output dynamic = Shell({}, "readelf -d \"$1\"", {(root / "bin" / program).string()});
    EXPECT_EQ(dynamic.exitCode, 0) << dynamic.text;
    // The build directory in the dynamic section, for example in a RUNPATH, would make the
    // installed program load libraries from the build tree.
    EXPECT_EQ(dynamic.text.find(DORVAN_BINARY_DIR), std::string::npos) << program << dynamic.text;
  }

  // The staged programs run: without a display, and the gateway from the
  // files beside it (share/dorvan/gateway of the stage).
  const std::vector<std::string> noDisplay = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                              "HOME=" + (dir / "home").string(), "XDG_DATA_HOME=" + (dir / "xdg").string(),
                                              std::string(kSettingsDirVariable) + "="};
  // noDisplay removes the display variables, points HOME and XDG_DATA_HOME into the temp dir and
  // empties the settings variable, so these runs neither need a display nor touch the real user's
  // files.
  const Output version = Shell(noDisplay, "\"$1\" --version", {(root / "bin/dorvan").string()});
  EXPECT_EQ(version.exitCode, 0) << version.text;
  // The version text begins with the program name and a blank.
  EXPECT_TRUE(StartsWith(version.text, "dorvan ")) << version.text;
  const Output help = Shell(noDisplay, "\"$1\" --help", {(root / "bin/dorvan").string()});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.text.find("--install-desktop-entry"), std::string::npos);
  const Output cliHelp = Shell(noDisplay, "\"$1\" --help", {(root / "bin/dorvan-cli").string()});
  EXPECT_EQ(cliHelp.exitCode, 0) << cliHelp.text;

  const fs::path service = dir / "service";
  // Stops the staged gateway however the test ends.
  struct StopGateway {
    fs::path program, folder;
    // The destructor also runs when an ASSERT returns early, so a started gateway is asked to
    // stop. On the normal path it is a second stop after the one below.
    ~StopGateway() { Shell({}, "\"$1\" --stop \"$2\"", {program.string(), folder.string()}); }
  } stopGateway{root / "bin/dorvan-gateway", service};
  const std::string port = std::to_string(FreeLoopbackPort());
  // Installs the service, starts the gateway in the background, and polls every 0.05 s until the
  // port request file is non-empty or the process has died. The shell then exits without waiting
  // for the gateway.
  const Output served = Shell(
      {"DORVAN_PASSWORD=staged-Secret-7"},
      "\"$1\" --install-service \"$2\" --user \"$3\" --port \"$4\" >/dev/null && "
      "{ \"$1\" --service \"$2\" >/dev/null 2>&1 & pid=$!; "
      "  while [ ! -s \"$2/DorvanPortRequest.ini\" ] && kill -0 $pid 2>/dev/null; do sleep 0.05; done; }",
      {(root / "bin/dorvan-gateway").string(), service.string(), CurrentUser(), port});
  // The loop exits 0 whether the file appeared or the gateway died, so a dead gateway shows up in
  // the request below, not here.
  ASSERT_EQ(served.exitCode, 0) << served.text;
  const PageReply reply =
      PostToPageAs("http://127.0.0.1:" + port + "/Dorvan.aspx", "dorvan_user1", "staged-Secret-7", "test_http", "");
  // The body is compared byte for byte, CRLF line ends included.
  EXPECT_EQ(reply.body, "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n") << served.text;
  EXPECT_EQ(Shell({}, "\"$1\" --stop \"$2\"", {(root / "bin/dorvan-gateway").string(), service.string()}).exitCode, 0);

  // A set-up that fails half-way (a page file missing from the installed
  // files) leaves neither the folder nor its unfinished copy.
  const fs::path page = root / "share/dorvan/gateway/DorvanCe.aspx";
  // The page text is kept so it can be written back; later steps need a complete install.
  const std::string pageText = ReadFileBytes(page);
  fs::remove(page);
  const Output broken = Shell({"DORVAN_PASSWORD=staged-Secret-7"}, "\"$1\" --install-service \"$2\" --user \"$3\"",
                              {(root / "bin/dorvan-gateway").string(), (dir / "half").string(), CurrentUser()});
  // Exit 1, and the output names the missing page's path.
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_NE(broken.text.find(page.string()), std::string::npos) << broken.text;
  EXPECT_FALSE(fs::exists(dir / "half"));
  // No entry whose name contains ".half.partial" may remain beside the target, so the unfinished
  // copy is removed as well.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".half.partial"), std::string::npos);
  WriteFileBytes(page, pageText);

  // Running the programs wrote nothing beside them.
  EXPECT_EQ(FilesUnder(root / "bin"), (std::set<std::string>{"dorvan", "dorvan-cli", "dorvan-gateway"}));

  // The per-user menu entry names the running program; --uninstall takes it
  // away with the generated service files and keeps the user's settings.
  const fs::path settings = dir / "settings";
  // Data, runtime and settings folders all point into the temp dir, so the menu entry and the
  // uninstall work only on test files.
  const std::vector<std::string> user = {"XDG_DATA_HOME=" + (dir / "xdg").string(),
                                         "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                         std::string(kSettingsDirVariable) + "=" + settings.string()};
  // Sets up a runtime deployment folder with a file in it so that its removal can be checked; all
  // three folders are made owner-only.
  fs::create_directories(dir / "runtime/dorvan/Dorvan Server Config");
  for (const char* folder : {"runtime", "runtime/dorvan", "runtime/dorvan/Dorvan Server Config"})
    fs::permissions(dir / folder, fs::perms::owner_all);
  WriteFileBytes(dir / "runtime/dorvan/Dorvan Server Config/Dorvan.config", "kit");
  // The entry goes under XDG_DATA_HOME, and its Exec names the staged binary's own path, not the
  // prefix.
  const Output entry = Shell(user, "\"$1\" --install-desktop-entry", {(root / "bin/dorvan").string()});
  EXPECT_EQ(entry.exitCode, 0) << entry.text;
  const fs::path userDesktop = dir / "xdg/applications/dorvan.desktop";
  EXPECT_NE(ReadFileBytes(userDesktop).find("\nExec=" + (root / "bin/dorvan").string() + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir / "xdg/icons/hicolor/scalable/apps/dorvan.svg"));
  EXPECT_EQ(Shell({}, "desktop-file-validate \"$1\"", {userDesktop.string()}).exitCode, 0);
  // Generated service files in the settings folder, which must go, beside projects.ini, which must
  // be kept.
  fs::create_directories(settings / "DorvanService");
  WriteFileBytes(settings / "DorvanService/web.config", "<configuration/>");
  WriteFileBytes(settings / "DorvanService/Dorvan.config", "x");
  WriteFileBytes(settings / "projects.ini", "kept");
  const Output removed = Shell(user, "\"$1\" --uninstall", {(root / "bin/dorvan").string()});
  EXPECT_EQ(removed.exitCode, 0) << removed.text;
  EXPECT_FALSE(fs::exists(userDesktop));
  EXPECT_FALSE(fs::exists(dir / "xdg/icons/hicolor/scalable/apps/dorvan.svg"));
  EXPECT_FALSE(fs::exists(settings / "DorvanService"));
  EXPECT_FALSE(fs::exists(dir / "runtime/dorvan/Dorvan Server Config"));
  EXPECT_EQ(ReadFileBytes(settings / "projects.ini"), "kept");

  // A file the uninstall cannot remove is named and fails it; once it can,
  // nothing the install wrote is left.
  fs::remove(root / "bin/dorvan-cli");
  // A directory where the binary was; the uninstall target must fail on it and name the path.
  fs::create_directory(root / "bin/dorvan-cli");
  // The same DESTDIR, so the uninstall target acts on the stage.
  const Output blocked = Shell({destdir}, "cmake --build \"$1\" --target uninstall", {DORVAN_BINARY_DIR});
  EXPECT_NE(blocked.exitCode, 0);
  EXPECT_NE(blocked.text.find((root / "bin/dorvan-cli").string()), std::string::npos) << blocked.text;
  fs::remove(root / "bin/dorvan-cli");
  const Output uninstall = Shell({destdir}, "cmake --build \"$1\" --target uninstall", {DORVAN_BINARY_DIR});
  EXPECT_EQ(uninstall.exitCode, 0) << uninstall.text;
  // Afterwards nothing at all is left under the stage.
  EXPECT_TRUE(FilesUnder(stage).empty());
  EXPECT_FALSE(fs::exists(root));
}
