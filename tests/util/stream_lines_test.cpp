/*
 * Tests the block-wise line reader. DetectStreamFileType tells ANSI, UTF-8 with mark, UTF-16LE
 * with mark and binary apart from the first 1000 bytes. TStreamLinesX gives a file a block at a
 * time through GetStreamLines, converted to UTF-8, until an empty list marks the end. The tests
 * check that joined blocks equal the file's lines for every block size and that line ends split
 * across blocks stay one break. They also check how binary, empty, missing and unreadable files
 * show in fileType and exitCode.
 */
#include "util/stream_lines.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/encoding.h"
#include "util/text.h"

using namespace dorvan;
using dorvan::test::TempDir;
using Lines = std::vector<std::string>;

namespace {

struct ReadResult {
  std::vector<Lines> blocks;
  Lines all;
};

// Calls GetStreamLines until it returns an empty list, the reader's end signal. The guard turns a
// reader that never ends into a failure instead of a hung test. blocks keeps each call's lines so
// tests can see where the boundaries fell.
ReadResult ReadAll(const std::string& path, size_t blockSize, bool allowBinary = false) {
  TStreamLinesX reader(path, allowBinary, blockSize);
  ReadResult r;
  for (int guard = 0; guard < 100000; ++guard) {
    Lines lines = reader.GetStreamLines();
    if (lines.empty()) return r;
    r.all.insert(r.all.end(), lines.begin(), lines.end());
    r.blocks.push_back(std::move(lines));
  }
  ADD_FAILURE() << "reader did not end";
  return r;
}

// Gives UTF-16LE only for ASCII input: each byte becomes a unit with a zero high byte.
std::string ToUtf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Text exercising every kind of line end, empty lines, multibyte characters
// and lines longer than the small blocks used.
std::string MixedText() {
  std::string s;
  for (int i = 0; i < 60; ++i) {
    s += "line " + std::to_string(i) + " caf\xC3\xA9";
    // i % 4 picks CR LF, LF, CR or a doubled CR LF that adds an empty line.
    s += i % 4 == 0 ? "\r\n" : i % 4 == 1 ? "\n" : i % 4 == 2 ? "\r" : "\r\n\r\n";
    // Every 13th line is followed by a run of 70 + i x's and an empty line, longer than the
    // smallest blocks.
    if (i % 13 == 0) s += std::string(70 + i, 'x') + "\n\n";
  }
  // The last line has no break, so the reader must give it at the end of the file.
  return s + "last without break";
}

}  // namespace

TEST(StreamLines, DetectsType) {
  using namespace std::string_literals;
  // Four control bytes make a short text binary, while three in a longer one do not. Likewise
  // three bytes from F5 to F7 make it binary and two do not.
  const std::pair<std::string, int> cases[] = {
      {"", kStreamFileAnsi},
      {"a\tb\r\nc\n", kStreamFileAnsi},
      {"\t\t\t\r\n\t\t\r\n", kStreamFileAnsi},  // a tab-separated file of empty cells
      {"caf\xC3\xA9", kStreamFileAnsi},
      {"\xFF\xFE" "a\0"s, kStreamFileUtf16Le},
      {"\xEF\xBB\xBFx", kStreamFileUtf8},
      {"\xFE\xFF\0a"s, kStreamFileBinary},
      {"MZ\x90\0", kStreamFileBinary},
      {"ab\x01\x02\x03\x04", kStreamFileBinary},
      {"abcdefgh\x01\x02\x03", kStreamFileAnsi},
      {"a\0b\0c\0"s, kStreamFileBinary},  // UTF-16 without mark: zero bytes
      {"abc\xF5\xF6\xF7", kStreamFileBinary},
      {"abcd\xF5\xF6", kStreamFileAnsi},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(DetectStreamFileType(bytes), type) << bytes;
  // Only the first 1000 bytes count.
  EXPECT_EQ(DetectStreamFileType(std::string(1000, 'a') + "\x01\x02\x03\x04"), kStreamFileAnsi);
}

TEST(StreamLines, ConcatenatedBlocksGiveTheFileLinesForEveryBlockSize) {
  TempDir dir;
  const std::string text = MixedText();
  const Lines expected = SplitTextLines(text);
  const auto ansi = dir.Write("ansi.txt", text).string();
  const auto utf8 = dir.Write("utf8.txt", std::string(kUtf8Bom) + text).string();
  // The UTF-16 file carries the ASCII-only form of the text.
  std::string ascii = ReplaceAll(text, "\xC3\xA9", "e");
  const auto wide = dir.Write("wide.txt", "\xFF\xFE" + ToUtf16Le(ascii)).string();
  // Sizes 8 to 160 move the block boundaries across every line end, multibyte character and long
  // line of MixedText.
  for (size_t block = 8; block <= 160; ++block) {
    EXPECT_EQ(ReadAll(ansi, block).all, expected) << "ansi, block " << block;
    EXPECT_EQ(ReadAll(utf8, block).all, expected) << "utf8, block " << block;
    EXPECT_EQ(ReadAll(wide, block).all, SplitTextLines(ascii)) << "utf16, block " << block;
  }
  // A 4096-byte block holds the whole text, so a single call returns all of it.
  EXPECT_EQ(ReadAll(utf8, 4096).blocks.size(), 1u);
}

TEST(StreamLines, CrLfAcrossBlockBoundary) {
  TempDir dir;
  // Block size 8 reads 7 bytes: the CR is the 7th byte, its LF the 8th.
  const auto ansi = dir.Write("a.txt", "abcdef\r\nghi\r\n").string();
  // The CR LF split by the boundary gives one line end, not a line end and an empty line.
  EXPECT_EQ(ReadAll(ansi, 8).blocks, (std::vector<Lines>{{"abcdef"}, {"ghi"}}));
  // An LF that follows an LF at the boundary is an empty line, not half of a CR LF.
  const auto lf = dir.Write("b.txt", "abcdef\n\nxyz").string();
  EXPECT_EQ(ReadAll(lf, 8).blocks, (std::vector<Lines>{{"abcdef"}, {"", "xyz"}}));
  // UTF-16: block size 16 reads 14 bytes, 7 units; the CR is unit 7.
  const auto wide = dir.Write("w.txt", "\xFF\xFE" + ToUtf16Le("abcde\r\nfg\r\n")).string();
  EXPECT_EQ(ReadAll(wide, 16).blocks, (std::vector<Lines>{{"abcde"}, {"fg"}}));
}

TEST(StreamLines, LongLinesAreJoinedWhole) {
  TempDir dir;
  const std::string longLine(5000, 'L');
  const auto ansi = dir.Write("a.txt", "first\r\n" + longLine + "\r\nlast\r\n").string();
  // The first 4096-byte block ends inside the 5000-byte line; that part is kept back and returned
  // whole with the next block.
  EXPECT_EQ(ReadAll(ansi, 4096).blocks, (std::vector<Lines>{{"first"}, {longLine, "last"}}));
  const auto utf8 = dir.Write("u.txt", std::string(kUtf8Bom) + longLine + "\nlast").string();
  const auto r8 = ReadAll(utf8, 64);
  EXPECT_EQ(r8.all, (Lines{longLine, "last"}));
  // ReadAll stops at an empty list, so the reader must read on through many partial 64-byte
  // blocks. It returns the long line whole in its very first block.
  EXPECT_EQ(r8.blocks.front().front(), longLine);
  const auto wide = dir.Write("w.txt", "\xFF\xFE" + ToUtf16Le(longLine + "\r\nz")).string();
  EXPECT_EQ(ReadAll(wide, 64).all, (Lines{longLine, "z"}));
}

TEST(StreamLines, Utf8WithMarkAndAnsiConversion) {
  TempDir dir;
  const auto utf8 = dir.Write("u.txt", "\xEF\xBB\xBF" "caf\xC3\xA9\r\nb\xFF" "c\r\n").string();
  // The constructor detects the type, so fileType is set before any GetStreamLines call.
  TStreamLinesX r(utf8, false);
  EXPECT_EQ(r.fileType, kStreamFileUtf8);
  EXPECT_EQ(r.GetStreamLines(), (Lines{"caf\xC3\xA9", "b\xEF\xBF\xBD" "c"}));  // malformed byte repaired
  const auto ansi = dir.Write("a.txt", "caf\xE9\r\n\x80").string();
  // Without a mark, bytes are converted as Windows-1252, as by Cp1252ToUtf8.
  EXPECT_EQ(ReadAll(ansi, 4096).all, (Lines{"caf\xC3\xA9", "\xE2\x82\xAC"}));
}

TEST(StreamLines, BinaryFiles) {
  using namespace std::string_literals;
  TempDir dir;
  const auto exe = dir.Write("prog.exe", "MZ\0\0ab\ncd"s).string();
  TStreamLinesX refused(exe, false);
  EXPECT_EQ(refused.fileType, kStreamFileBinary);
  // A binary file is refused unless allowBinary is true, and the refused reader returns no lines.
  EXPECT_EQ(refused.exitCode, kStreamBinaryNotAllowed);
  EXPECT_TRUE(refused.GetStreamLines().empty());
  TStreamLinesX allowed(exe, true);
  EXPECT_EQ(allowed.exitCode, kStreamReady);
  // When allowed, the two zero bytes appear as dots and the LF still splits lines.
  EXPECT_EQ(allowed.GetStreamLines(), (Lines{"MZ..ab", "cd"}));
  EXPECT_TRUE(allowed.GetStreamLines().empty());
  // A binary block is cut after its last control character.
  const auto bin = dir.Write("b.bin", "MZabc\x01" "defghijk"s).string();
  // Block size 10 reads 9 bytes, so the cut falls after the \x01 at the sixth byte and the rest
  // starts the next block.
  EXPECT_EQ(ReadAll(bin, 10, true).blocks, (std::vector<Lines>{{"MZabc\x01"}, {"defghijk"}}));
}

TEST(StreamLines, EmptyMissingAndUnreadable) {
  TempDir dir;
  const auto empty = dir.Write("empty.txt", "").string();
  TStreamLinesX e(empty, false);
  // An empty file counts as ready ANSI, and repeated calls keep returning nothing.
  EXPECT_EQ(e.fileType, kStreamFileAnsi);
  EXPECT_EQ(e.exitCode, kStreamReady);
  EXPECT_TRUE(e.GetStreamLines().empty());
  EXPECT_TRUE(e.GetStreamLines().empty());
  // A missing file and a folder both give Unreadable and CannotOpen, even with binary allowed.
  for (const std::string& path : {(dir / "missing.txt").string(), dir.path().string()}) {
    TStreamLinesX m(path, true);
    EXPECT_EQ(m.fileType, kStreamFileUnreadable) << path;
    EXPECT_EQ(m.exitCode, kStreamCannotOpen) << path;
    EXPECT_TRUE(m.GetStreamLines().empty());
  }
  // TAnsiStreamLN can also be built on its own; on a missing file isOpen is false and no lines
  // come back.
  TAnsiStreamLN direct((dir / "missing.txt").string());
  EXPECT_FALSE(direct.isOpen());
  EXPECT_TRUE(direct.GetStreamLines().empty());
}
