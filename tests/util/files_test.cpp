/*
 * Exercises the file helpers in a temporary folder. The line writers add a UTF-8 mark and CR LF
 * and replace the file without leaving a temporary. The readers choose the decoding from the bytes
 * and return empty once they give up. The byte readers and writers throw with the file name. Log
 * appending, dated names and the three-way checked read are also covered. The retry functions take
 * a wait; the tests pass zero or one millisecond so failing cases end quickly.
 */
#include "util/files.h"

#include <gtest/gtest.h>

#include <ctime>
#include <stdexcept>

#include "support/temp_dir.h"

using namespace dorvan;
using dorvan::test::TempDir;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(Files, WriteLinesAndReadBack) {
  TempDir dir;
  const auto path = dir / "settings.ini";
  ASSERT_TRUE(WriteLinesWithRetry(path, {"[projects]", "caf\xC3\xA9", "", ""}, milliseconds(0)));
  // The last empty line stays out of the file.
  EXPECT_EQ(dir.Read("settings.ini"), "\xEF\xBB\xBF[projects]\r\ncaf\xC3\xA9\r\n\r\n");
  // Reading back gives three lines: the final CR LF ends the last line instead of opening an empty
  // one.
  EXPECT_EQ(ReadLinesWithRetry(path, milliseconds(0)),
            (std::vector<std::string>{"[projects]", "caf\xC3\xA9", ""}));
  // Replacing leaves no temporary file behind.
  ASSERT_TRUE(WriteLinesWithRetry(path, {"x"}, milliseconds(0)));
  // Only settings.ini is left, so whatever the replace wrote on the side is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, ReadDecodesBySignature) {
  TempDir dir;
  dir.Write("ansi.txt", "caf\xE9\r\nna\xEFve");
  dir.Write("utf8.txt", "caf\xC3\xA9\nx");
  dir.Write("bom.txt", "\xEF\xBB\xBF" "caf\xC3\xA9");
  // Without a mark and not valid UTF-8, both lines are decoded as Windows-1252. A lone LF also
  // ends a line, as utf8.txt shows.
  EXPECT_EQ(ReadLinesWithRetry(dir / "ansi.txt", milliseconds(0)),
            (std::vector<std::string>{"caf\xC3\xA9", "na\xC3\xAFve"}));
  EXPECT_EQ(ReadLinesWithRetry(dir / "utf8.txt", milliseconds(0)),
            (std::vector<std::string>{"caf\xC3\xA9", "x"}));
  EXPECT_EQ(ReadTextWithRetry(dir / "bom.txt", milliseconds(0)), "caf\xC3\xA9");
  EXPECT_TRUE(ReadLinesWithRetry(dir / "missing.ini").empty());  // no waiting for a missing file
  EXPECT_TRUE(ReadLinesWithRetry(dir.path(), milliseconds(1)).empty());  // a folder: given up
}

TEST(Files, FailedWriteLeavesOldStateSilently) {
  TempDir dir;
  dir.Write("plain", "x");
  // Parent is a regular file: every try fails, nothing is thrown.
  EXPECT_FALSE(WriteLinesWithRetry(dir / "plain" / "a.ini", {"a"}, milliseconds(1)));
  // Target is a folder with content: it stays as it was, no temporary file is left.
  dir.Write("target/inner.txt", "keep");
  EXPECT_FALSE(WriteTextWithRetry(dir / "target", "new", milliseconds(1)));
  EXPECT_EQ(dir.Read("target/inner.txt"), "keep");
  // Two entries remain, plain and target, so neither failed write left a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Files, ByteReaderAndWriterThrowWithFileName) {
  TempDir dir;
  const std::string bytes("a\0b\xFF", 4);
  WriteFileBytes(dir / "b.bin", bytes);
  EXPECT_EQ(ReadFileBytes(dir / "b.bin"), bytes);
  try {
    ReadFileBytes(dir / "none.bin");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("none.bin"), std::string::npos) << e.what();
  }
  // A folder, or a path under a regular file, throws instead of returning false like the retry
  // writers.
  EXPECT_THROW(ReadFileBytes(dir.path()), std::runtime_error);
  EXPECT_THROW(WriteFileBytes(dir / "b.bin" / "c", "x"), std::runtime_error);
}

TEST(Files, AppendToLogFile) {
  TempDir dir;
  AppendToLogFile(dir / "History.log", "one\r\n");
  AppendToLogFile(dir / "History.log", "two\r\n");
  // Only the first append writes the UTF-8 mark; later appends add their bytes as given.
  EXPECT_EQ(dir.Read("History.log"), "\xEF\xBB\xBFone\r\ntwo\r\n");
  AppendToLogFile(dir / "no" / "such" / "Sp.log", "dropped");  // silently
  // The missing folders are not created.
  EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST(Files, DatedFileName) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 31;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_sec = 58;
  tm.tm_isdst = -1;
  // The stamp comes from mktime of a local time plus 7 ms, so milliseconds appear as three digits,
  // 007.
  const auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + milliseconds(7);
  // The stamp goes before the extension of the file name only, never into a dotted folder name. A
  // name that already ends in an underscore gets no second one.
  const std::pair<const char*, const char*> cases[] = {
      {"MsSqlDdl.sql", "MsSqlDdl_20240131_235958_007.sql"},
      {"MsSqlDdl_.sql", "MsSqlDdl_20240131_235958_007.sql"},
      {"backup", "backup_20240131_235958_007"},
      {"a.b.txt", "a.b_20240131_235958_007.txt"},
      {"/x/dir.d/file", "/x/dir.d/file_20240131_235958_007"},
      {"/x/y/Log.html", "/x/y/Log_20240131_235958_007.html"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(DatedFileName(name, t), expected);
}

TEST(Files, CheckedReadTellsMissingFromUnreadable) {
  TempDir dir;
  dir.Write("a.ini", "\xEF\xBB\xBFx");
  std::string text = "old";
  EXPECT_EQ(ReadTextChecked(dir / "a.ini", text, milliseconds(0)), TFileReadOutcome::Read);
  EXPECT_EQ(text, "x");
  // A missing file gives Missing and also clears the output text.
  EXPECT_EQ(ReadTextChecked(dir / "none.ini", text, milliseconds(0)), TFileReadOutcome::Missing);
  EXPECT_EQ(text, "");
  fs::create_directory(dir / "folder.ini");
  // A folder, after its one-millisecond wait, gives Unreadable rather than Missing.
  EXPECT_EQ(ReadTextChecked(dir / "folder.ini", text, milliseconds(1)), TFileReadOutcome::Unreadable);
}

TEST(Files, WriteWithExactModeReplacesAWiderFile) {
  TempDir dir;
  const auto path = dir.Write("DorvanProjects.ini", "old");
  fs::permissions(path, fs::perms(0644));
  // Even though the old file had mode 0644, the new content ends up with exactly 0600.
  WriteFileBytes(path, "new", TFileWriteOptions{0600, true});
  EXPECT_EQ(dir.Read("DorvanProjects.ini"), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}
