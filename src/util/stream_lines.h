// Block-wise line readers with encoding detection: large text files (import
// files, backup volumes) are handed out a block of lines at a time, each block
// ending at a line break, so memory stays at one block plus its lines whatever
// the file size. Every returned line is UTF-8 without its line break.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

inline constexpr size_t kDefaultStreamBlockSize = 4096;

// File types of TStreamLinesX::fileType.
enum : int {
  kStreamFileUnreadable = -1,
  kStreamFileAnsi = 1,
  kStreamFileUtf16Le = 2,
  kStreamFileBinary = 3,
  kStreamFileUtf8 = 4,
};

// Exit codes of TStreamLinesX::exitCode.
enum : int {
  kStreamReady = 0,
  kStreamBinaryNotAllowed = 101,
  kStreamCannotOpen = 102,
};

// The type told by a file's first bytes (at most 1000 are looked at).
int DetectStreamFileType(std::string_view firstBytes);

// Common engine of the four readers. A block is read in `bufferSize`-sized
// reads and cut after its last line break; the bytes after the cut start the
// next block. A CR LF split by a cut gives no empty line.
class TStreamLinesReader {
 public:
  virtual ~TStreamLinesReader();
  TStreamLinesReader(const TStreamLinesReader&) = delete;
  TStreamLinesReader& operator=(const TStreamLinesReader&) = delete;

  // The lines of the next block; empty when the file is exhausted or unreadable.
  std::vector<std::string> GetStreamLines();
  // The same into `lines`, reusing its strings; false when nothing was left.
  bool GetStreamLines(std::vector<std::string>& lines);

  const std::string& fileName() const { return fileName_; }
  size_t bufferSize() const { return bufferSize_; }
  bool isOpen() const { return fd_ >= 0; }
  // True when a read failed after the file was opened (the lines end there).
  bool readFailed() const { return readFailed_; }

 protected:
  // How a block is cut: after the last CR or LF byte, after the last CR or LF
  // UTF-16 unit, or after the last byte below 32 other than zero.
  enum class CutRule { kLineBreak8, kLineBreak16, kControl8 };

  // fd < 0 opens fileName itself; otherwise the reader takes over fd (at its
  // start). bufferSize is at least 8.
  TStreamLinesReader(std::string fileName, size_t bufferSize, int fd, CutRule rule,
                     bool joinLongLines);

  // Appends the lines of UTF-8 text split at CR LF, CR or LF (a final line
  // break gives no empty last line) to lines[count..].
  static void SplitLines(std::string_view text, std::vector<std::string>& lines, size_t& count);
  // SplitLines of bytes in the system code page (UTF-8 when valid, else Windows-1252).
  void SplitSystemCodePageLines(std::string_view raw, std::vector<std::string>& lines, size_t& count);

  // Bytes to skip at the start of the file (a byte-order mark).
  virtual size_t PrefixToSkip(std::string_view head) const;
  // Decodes one cut block and appends its lines to lines[count..].
  virtual void DecodeBlock(char* data, size_t size, std::vector<std::string>& lines,
                           size_t& count) = 0;

 private:
  bool NextBlock(char*& data, size_t& size);
  bool Fill(size_t wanted);
  bool IsCut(size_t at) const;
  bool IsLf(size_t at) const;
  bool IsCr(size_t at) const;
  // Start of the last cut unit in [from, to), or npos.
  size_t FindLastCut(size_t from, size_t to) const;

  std::string fileName_;
  size_t bufferSize_;
  int fd_ = -1;
  CutRule rule_;
  size_t unit_;
  size_t readSize_;
  bool join_;
  bool eof_ = false;
  bool started_ = false;
  bool readFailed_ = false;
  bool prevEndedWithCr_ = false;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  size_t end_ = 0;

 protected:
  std::string scratch_;  // reused for decoded text
};

// Bytes in the system code page (UTF-8 when valid, else Windows-1252).
class TAnsiStreamLN : public TStreamLinesReader {
 public:
  explicit TAnsiStreamLN(std::string fileName, size_t bufferSize = kDefaultStreamBlockSize,
                         int fd = -1);

 protected:
  void DecodeBlock(char* data, size_t size, std::vector<std::string>& lines, size_t& count) override;
};

// UTF-16 little-endian; the byte-order mark is skipped.
class TWideStreamLN : public TStreamLinesReader {
 public:
  explicit TWideStreamLN(std::string fileName, size_t bufferSize = kDefaultStreamBlockSize,
                         int fd = -1);

 protected:
  size_t PrefixToSkip(std::string_view head) const override;
  void DecodeBlock(char* data, size_t size, std::vector<std::string>& lines, size_t& count) override;
};

// Any bytes: zero bytes are shown as ".", blocks are cut after their last
// control character, and a block without one is taken whole.
class TBinaryStreamLN : public TStreamLinesReader {
 public:
  explicit TBinaryStreamLN(std::string fileName, size_t bufferSize = kDefaultStreamBlockSize,
                           int fd = -1);

 protected:
  void DecodeBlock(char* data, size_t size, std::vector<std::string>& lines, size_t& count) override;
};

// UTF-8; the byte-order mark is skipped and malformed bytes become U+FFFD.
class TUtf8StreamLn : public TStreamLinesReader {
 public:
  explicit TUtf8StreamLn(std::string fileName, size_t bufferSize = kDefaultStreamBlockSize,
                         int fd = -1);

 protected:
  size_t PrefixToSkip(std::string_view head) const override;
  void DecodeBlock(char* data, size_t size, std::vector<std::string>& lines, size_t& count) override;
};

// Detects a file's type and reads it with the matching reader.
class TStreamLinesX {
 public:
  TStreamLinesX(const std::string& fileName, bool allowBinary,
                size_t bufferSize = kDefaultStreamBlockSize);
  ~TStreamLinesX();
  TStreamLinesX(const TStreamLinesX&) = delete;
  TStreamLinesX& operator=(const TStreamLinesX&) = delete;

  // The lines of the next block; empty when the file is exhausted, binary
  // without permission, or unreadable.
  std::vector<std::string> GetStreamLines();
  // The same into `lines`, reusing its strings; false when nothing was left.
  bool GetStreamLines(std::vector<std::string>& lines);

  int fileType = kStreamFileUnreadable;
  bool allowBinary = false;
  int exitCode = kStreamCannotOpen;
  std::unique_ptr<TAnsiStreamLN> sln1;
  std::unique_ptr<TWideStreamLN> sln2;
  std::unique_ptr<TBinaryStreamLN> sln3;
  std::unique_ptr<TUtf8StreamLn> sln4;

 private:
  TStreamLinesReader* reader_ = nullptr;
};

}  // namespace dorvan
