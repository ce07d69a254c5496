// Starting the compare program and the text editor: a small script stands in
// for the program and records the arguments it got, one per line, so a name
// split at a blank or a quote shows as more lines.
#include "workspace/external_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/error_of.h"
#include "support/recording_program.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace dorvan;
using dorvan::test::RecordingProgram;
using dorvan::test::TempDir;
using dorvan::test::WaitForRecord;

namespace {

// Returns the permission bits of p, with the setuid, setgid and sticky bits. If stat fails, st
// stays zero-filled and 0 is returned.
unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

TEST(ExternalPrograms, NamesWithBlanksAndQuotesArriveWholeAndTheFilesHoldTheTexts) {
  struct Case {
    std::string left, right;          // labels
    std::string leftFile, rightFile;  // the file names they give
  };
  // Labels carry blanks, quotes, shell characters and path separators. Slashes and backslashes
  // become "_", "../right" becomes "___right", and a label used twice gets " (2)".
  const Case cases[] = {
      {"left - [T] Order Details", "right - [T] Order Details", "left - [T] Order Details.sql",
       "right - [T] Order Details.sql"},
      {"left - [V] it's \"quoted\" $HOME `x`", "right - [V] a;b|c", "left - [V] it's \"quoted\" $HOME `x`.sql",
       "right - [V] a;b|c.sql"},
      {"left - dbo/evil\\..\\x", "../right", "left - dbo_evil_.._x.sql", "___right.sql"},
      {"same", "same", "same.sql", "same (2).sql"},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder and instance, so no case reads another's record file or
    // temporary folder.
    TempDir dir;
    const fs::path record = dir / "args.txt";
    TExternalPrograms programs("test");
    programs.CompareProgram.Value = RecordingProgram(dir, record).string();
    // CompareTexts writes each text to a file named after its label, starts the compare program on
    // the two paths and returns those paths in order.
    const auto files = programs.CompareTexts({c.left, "create table a (x int)\r\n"}, {c.right, "second text"});
    const auto args = WaitForRecord(record);
    ASSERT_EQ(args.size(), 2u) << c.left;
    EXPECT_EQ(fs::path(args[0]).filename().string(), c.leftFile);
    EXPECT_EQ(fs::path(args[1]).filename().string(), c.rightFile);
    EXPECT_EQ(fs::path(args[0]), files[0]);
    // After decoding, both texts come back unchanged: the \r\n ending of the first and the missing
    // line end of the second alike.
    EXPECT_EQ(DecodeTextFile(ReadFileBytes(args[0])), "create table a (x int)\r\n");
    EXPECT_EQ(DecodeTextFile(ReadFileBytes(args[1])), "second text");
    // Only the owner may read and write the files (0600).
    EXPECT_EQ(ModeOf(files[0]), 0600u);
    // The files live in the instance's own folder, which nobody else may read.
    const fs::path folder = programs.TempFolder().Folder();
    // The grandparent is the instance folder, so each comparison's files sit in a subfolder of it.
    EXPECT_EQ(files[0].parent_path().parent_path(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
  }
}

TEST(ExternalPrograms, EachComparisonHasItsOwnFilesAndTheFolderGoesWithTheInstance) {
  TempDir dir;
  fs::path folder;
  {
    TExternalPrograms programs("test");
    programs.CompareProgram.Value = RecordingProgram(dir, dir / "1.txt").string();
    const auto first = programs.CompareTexts({"left", "a"}, {"right", "b"});
    WaitForRecord(dir / "1.txt");
    programs.CompareProgram.Value = RecordingProgram(dir, dir / "2.txt", "second program").string();
    const auto second = programs.CompareTexts({"left", "c"}, {"right", "d"});
    WaitForRecord(dir / "2.txt");
    // The second comparison gets new files, and the first one's file still holds its text.
    EXPECT_NE(first[0], second[0]);
    EXPECT_EQ(DecodeTextFile(ReadFileBytes(first[0])), "a");
    folder = programs.TempFolder().Folder();
  }
  // When the instance is destroyed at the end of the block, its temporary folder is gone too.
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ExternalPrograms, ScriptsGoAsCopies) {
  TempDir dir;
  const fs::path script = dir.Write("project folder/MsSqlDdl.sql", "create table t (a int)\r\n");
  TExternalPrograms programs("test");
  programs.CompareProgram.Value = RecordingProgram(dir, dir / "args.txt").string();
  // CompareFiles names each copy "label - file name" and passes the copies' paths, not the
  // originals. The bytes are compared undecoded, so each copy matches its script byte for byte.
  const auto files = programs.CompareFiles("left", script, "right", dir.Write("other/MsSqlDdl.sql", "x"));
  const auto args = WaitForRecord(dir / "args.txt");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(fs::path(args[0]).filename().string(), "left - MsSqlDdl.sql");
  EXPECT_EQ(fs::path(args[1]).filename().string(), "right - MsSqlDdl.sql");
  EXPECT_NE(fs::path(args[0]), script);
  EXPECT_EQ(ReadFileBytes(args[0]), "create table t (a int)\r\n");
}

TEST(ExternalPrograms, AMissingProgramNamesTheSettingToSet) {
  TempDir dir;
  const std::string notExecutable = dir.Write("plain.txt", "x").string();
  struct Case {
    TProgramSetting setting;
    std::string message;
  };
  // Each setting here has a title for the message, a set value and a default. The message quotes
  // the value trimmed, or the default when the value is empty, and an existing file that cannot be
  // run counts as not found.
  const Case cases[] = {
      {{"Compare program", "", "no-such-compare-program-x"},
       "Compare program \"no-such-compare-program-x\" was not found: set \"Compare program\" in the settings "
       "(Ctrl+Shift+O)"},
      {{"Compare program", notExecutable, "sh"},
       "Compare program \"" + notExecutable + "\" was not found: set \"Compare program\" in the settings (Ctrl+Shift+O)"},
      {{"Text editor", "  no-such-editor-x  ", "sh"},
       "Text editor \"no-such-editor-x\" was not found: set \"Text editor\" in the settings (Ctrl+Shift+O)"},
  };
  for (const Case& c : cases) EXPECT_EQ(test::ErrorOf([&] { ResolveProgram(c.setting); }), c.message);
  // A bare name is looked up in PATH; an empty setting takes the default.
  EXPECT_EQ(ResolveProgram({"Text editor", "", "sh"}).filename(), "sh");

  TExternalPrograms programs("test");
  programs.CompareProgram.Value = "no-such-compare-program-x";
  // Only checks that CompareTexts fails with some error when its program cannot be resolved; the
  // text of that error is not pinned.
  EXPECT_NE(test::ErrorOf([&] { programs.CompareTexts({"l", "a"}, {"r", "b"}); }), "(no error)");
}
