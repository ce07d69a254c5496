/*
 * Reads a text or binary file as lines, one block at a time. TStreamLinesX reads the first 1000
 * bytes, lets DetectStreamFileType choose UTF-16 LE, UTF-8, binary or system code page, and hands
 * its descriptor to the matching reader. NextBlock delivers a block ending right after its last
 * line break, so lines are not split between blocks, and each reader's DecodeBlock turns the block
 * into UTF-8 lines. Each GetStreamLines call thus returns one block's lines, and false once the
 * file is done.
 */
#include "util/stream_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/encoding.h"

namespace dorvan {
namespace {

// Keeps the read size positive: 8 gives 7 bytes, or 6 for UTF-16.
constexpr size_t kMinBufferSize = 8;
constexpr size_t kDetectBytes = 1000;

int OpenForReading(const std::string& fileName) {
  // Non-blocking so that a FIFO given by mistake cannot hang the open.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  // Anything but a regular file, a folder or FIFO included, is refused with -1.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Replaces each malformed byte of text that is not valid UTF-8 by U+FFFD.
void RepairUtf8(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size() + 16);
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    // The length the lead byte announces; a continuation byte or a byte 0xF8 and up gets 0 and is
    // replaced.
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len > 0 && i + len <= in.size() && IsValidUtf8(in.substr(i, len))) {
      out.append(in.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the one byte is dropped, so the bytes after it are tried again: "\xC3A" gives U+FFFD
      // then "A".
      ++i;
    }
  }
}

}  // namespace

int DetectStreamFileType(std::string_view bytes) {
  bytes = bytes.substr(0, kDetectBytes);
  auto startsWith = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
  if (startsWith("\xFF\xFE")) return kStreamFileUtf16Le;
  if (startsWith("\xEF\xBB\xBF")) return kStreamFileUtf8;
  if (startsWith("\xFE\xFF") || startsWith("MZ")) return kStreamFileBinary;
  size_t controls = 0;  // below 32 except zero, TAB, LF and CR
  size_t zeros = 0;
  size_t high = 0;  // 241 and up
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0)
      ++zeros;
    else if (b < 32 && b != '\t' && b != '\n' && b != '\r')
      ++controls;
    else if (b >= 241)
      ++high;
  }
  // Four stray control bytes within the first 1000 make a file binary.
  if (controls >= 4) return kStreamFileBinary;
  // TAB, LF and CR are text here too: a tab-separated file of empty cells is
  // not binary.
  if ((controls + zeros + high) * 10 > bytes.size() * 4) return kStreamFileBinary;
  // Example: in 1000 bytes, 401 zeros give 4010 > 4000 and binary, 400 stay text; an empty file is
  // text.
  return kStreamFileAnsi;
}

// ---------------------------------------------------------------------------
// TStreamLinesReader

TStreamLinesReader::TStreamLinesReader(std::string fileName, size_t bufferSize, int fd,
                                       CutRule rule, bool joinLongLines)
    : fileName_(std::move(fileName)),
      bufferSize_(std::max(bufferSize, kMinBufferSize)),
      fd_(fd >= 0 ? fd : OpenForReading(fileName_)),
      rule_(rule),
      unit_(rule == CutRule::kLineBreak16 ? 2 : 1),
      join_(joinLongLines) {
  // One byte (two for UTF-16) less than the block size, as the readers always did.
  readSize_ = unit_ == 2 ? ((bufferSize_ - 2) & ~size_t{1}) : bufferSize_ - 1;
}

// The descriptor is owned whether it was opened here or handed in by TStreamLinesX.
TStreamLinesReader::~TStreamLinesReader() {
  if (fd_ >= 0) ::close(fd_);
}

// TWideStreamLN and TUtf8StreamLn override this to skip their byte-order mark.
size_t TStreamLinesReader::PrefixToSkip(std::string_view) const { return 0; }

// In UTF-16 LE a break is that byte followed by a zero, so at must be the first byte of a unit.
bool TStreamLinesReader::IsLf(size_t at) const {
  return buffer_[at] == '\n' && (unit_ == 1 || buffer_[at + 1] == 0);
}

bool TStreamLinesReader::IsCr(size_t at) const {
  return buffer_[at] == '\r' && (unit_ == 1 || buffer_[at + 1] == 0);
}

// The binary rule ends blocks at any byte 1 to 31, TAB included, though SplitLines still breaks
// lines only at CR and LF.
bool TStreamLinesReader::IsCut(size_t at) const {
  if (rule_ == CutRule::kControl8) {
    const auto b = static_cast<unsigned char>(buffer_[at]);
    return b != 0 && b < 32;
  }
  return IsLf(at) || IsCr(at);
}

size_t TStreamLinesReader::FindLastCut(size_t from, size_t to) const {
  // Byte files take a plain backward scan; UTF-16 steps back whole units from from, so from must
  // be on a unit boundary.
  if (rule_ == CutRule::kLineBreak8) {
    for (size_t k = to; k > from; --k) {
      const char c = buffer_[k - 1];
      if (c == '\n' || c == '\r') return k - 1;
    }
    return std::string::npos;
  }
  const size_t units = (to - from) / unit_;
  for (size_t u = units; u > 0; --u) {
    const size_t at = from + (u - 1) * unit_;
    if (IsCut(at)) return at;
  }
  return std::string::npos;
}

// Reads until wanted bytes are in the buffer or the file ends; a read error ends the file and sets
// readFailed_. True while unconsumed bytes remain.
bool TStreamLinesReader::Fill(size_t wanted) {
  if (buffer_.size() < wanted) buffer_.resize(wanted);
  while (end_ < wanted && !eof_) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, wanted - end_);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      readFailed_ = true;
      eof_ = true;
    } else if (n == 0) {
      eof_ = true;
    } else {
      end_ += static_cast<size_t>(n);
    }
  }
  return end_ > begin_;
}

bool TStreamLinesReader::NextBlock(char*& data, size_t& size) {
  if (fd_ < 0) return false;
  if (!started_) {
    started_ = true;
    Fill(readSize_);
    // std::min keeps begin_ within what was read when the file is shorter than the prefix.
    begin_ += std::min(PrefixToSkip(std::string_view(buffer_.data(), end_)), end_);
  }
  for (;;) {
    // Keep the bytes after the last cut and top the block up from the file.
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (!Fill(readSize_)) return false;
    // The LF of a CR LF that the last cut split belongs to the previous line.
    if (prevEndedWithCr_ && end_ - begin_ >= unit_ && IsLf(begin_)) begin_ += unit_;
    prevEndedWithCr_ = false;
    // Only the skipped LF was left: at end of file there is no block, otherwise more is read.
    if (begin_ >= end_) {
      if (eof_) return false;
      continue;
    }
    // At the end of the file the block is everything left; otherwise it ends
    // after its last cut unit.
    size_t cut = std::string::npos;
    if (!eof_) {
      cut = FindLastCut(begin_, end_);
      // A line longer than a block is joined with the following reads.
      while (cut == std::string::npos && join_ && !eof_) {
        // The bytes before this were already scanned without finding a cut, so only the new ones
        // are searched; the start stays on a unit boundary.
        const size_t scanFrom = end_ - (end_ - begin_) % unit_;
        Fill(end_ + readSize_);
        cut = FindLastCut(scanFrom, end_);
      }
    }
    // Once the file has ended the block takes everything left, even past a cut found while
    // joining.
    const size_t blockEnd = (cut != std::string::npos && !eof_) ? cut + unit_ : end_;
    const size_t lastUnit = blockEnd - unit_;
    // Example: a block ending "abc\r" followed by a read starting "\nxyz" has that LF dropped, so
    // no empty line appears between them.
    prevEndedWithCr_ = blockEnd - begin_ >= unit_ && IsCr(lastUnit);
    data = buffer_.data() + begin_;
    size = blockEnd - begin_;
    begin_ = blockEnd;
    return true;
  }
}

void TStreamLinesReader::SplitLines(std::string_view text, std::vector<std::string>& lines,
                                    size_t& count) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* nextLf = nullptr;
  const char* nextCr = nullptr;
  // Strings already in lines are reassigned rather than replaced; count says how many hold this
  // call's lines.
  auto store = [&](const char* from, size_t len) {
    if (count < lines.size())
      lines[count].assign(from, len);
    else
      lines.emplace_back(from, len);
    ++count;
  };
  // The next LF and the next CR are searched again only once passed, so a file with one kind of
  // break is not rescanned for the other at every line.
  while (p < end) {
    if (nextLf < p) {
      nextLf = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (!nextLf) nextLf = end;
    }
    if (nextCr < p) {
      nextCr = static_cast<const char*>(std::memchr(p, '\r', end - p));
      if (!nextCr) nextCr = end;
    }
    const char* brk = std::min(nextLf, nextCr);
    store(p, static_cast<size_t>(brk - p));
    // A text ending in a break gives no empty last line, and an empty text gives none:
    // "a\r\n\nb\n" gives "a", "", "b".
    if (brk == end) break;
    p = brk + 1;
    if (*brk == '\r' && p < end && *p == '\n') ++p;
  }
}

std::vector<std::string> TStreamLinesReader::GetStreamLines() {
  std::vector<std::string> lines;
  GetStreamLines(lines);
  return lines;
}

bool TStreamLinesReader::GetStreamLines(std::vector<std::string>& lines) {
  size_t count = 0;
  char* data;
  size_t size;
  // A block that holds only the second half of a CR LF has no lines; go on.
  while (count == 0 && NextBlock(data, size)) DecodeBlock(data, size, lines, count);
  // Strings beyond count, left from a longer earlier block, are dropped; false means the file is
  // done.
  lines.resize(count);
  return count > 0;
}

// ---------------------------------------------------------------------------
// The four readers

TAnsiStreamLN::TAnsiStreamLN(std::string fileName, size_t bufferSize, int fd)
    : TStreamLinesReader(std::move(fileName), bufferSize, fd, CutRule::kLineBreak8, true) {}

void TAnsiStreamLN::DecodeBlock(char* data, size_t size, std::vector<std::string>& lines,
                                size_t& count) {
  SplitSystemCodePageLines(std::string_view(data, size), lines, count);
}

void TStreamLinesReader::SplitSystemCodePageLines(std::string_view raw, std::vector<std::string>& lines,
                                                  size_t& count) {
  // The choice is made per block, so one file may have some blocks taken as UTF-8 and others
  // converted from code page 1252.
  if (IsValidUtf8(raw)) {
    SplitLines(raw, lines, count);
  } else {
    scratch_ = Cp1252ToUtf8(raw);
    SplitLines(scratch_, lines, count);
  }
}

TWideStreamLN::TWideStreamLN(std::string fileName, size_t bufferSize, int fd)
    : TStreamLinesReader(std::move(fileName), bufferSize, fd, CutRule::kLineBreak16, true) {}

size_t TWideStreamLN::PrefixToSkip(std::string_view head) const {
  return head.substr(0, 2) == "\xFF\xFE" ? 2 : 0;
}

void TWideStreamLN::DecodeBlock(char* data, size_t size, std::vector<std::string>& lines,
                                size_t& count) {
  // Blocks end right after a CR or LF unit, or at end of file, so a surrogate pair is never split
  // between blocks.
  scratch_ = Utf16LeToUtf8(std::string_view(data, size));
  SplitLines(scratch_, lines, count);
}

TBinaryStreamLN::TBinaryStreamLN(std::string fileName, size_t bufferSize, int fd)
    : TStreamLinesReader(std::move(fileName), bufferSize, fd, CutRule::kControl8, false) {}

void TBinaryStreamLN::DecodeBlock(char* data, size_t size, std::vector<std::string>& lines,
                                  size_t& count) {
  // The block's buffer is writable, so zero bytes become "." in place before the lines are split.
  std::replace(data, data + size, '\0', '.');
  SplitSystemCodePageLines(std::string_view(data, size), lines, count);
}

TUtf8StreamLn::TUtf8StreamLn(std::string fileName, size_t bufferSize, int fd)
    : TStreamLinesReader(std::move(fileName), bufferSize, fd, CutRule::kLineBreak8, true) {}

size_t TUtf8StreamLn::PrefixToSkip(std::string_view head) const {
  return HasUtf8Bom(head) ? kUtf8Bom.size() : 0;
}

void TUtf8StreamLn::DecodeBlock(char* data, size_t size, std::vector<std::string>& lines,
                                size_t& count) {
  const std::string_view raw(data, size);
  // Blocks end at CR or LF, bytes that never occur inside a multi-byte sequence, so a sequence is
  // only invalid when it is invalid in the file itself.
  if (IsValidUtf8(raw)) {
    SplitLines(raw, lines, count);
  } else {
    RepairUtf8(raw, scratch_);
    SplitLines(scratch_, lines, count);
  }
}

// ---------------------------------------------------------------------------
// TStreamLinesX

TStreamLinesX::TStreamLinesX(const std::string& fileName, bool allowBinary_, size_t bufferSize)
    : allowBinary(allowBinary_) {
  const int fd = OpenForReading(fileName);
  if (fd < 0) return;  // fileType -1, exitCode 102
  char head[kDetectBytes];
  size_t got = 0;
  bool failed = false;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // The reader must start at byte 0 to see and skip the byte-order mark itself; a failed read or
  // seek leaves the object with no reader.
  if (failed || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return;
  }
  fileType = DetectStreamFileType(std::string_view(head, got));
  // From here the chosen reader owns fd and closes it.
  switch (fileType) {
    case kStreamFileUtf16Le:
      sln2 = std::make_unique<TWideStreamLN>(fileName, bufferSize, fd);
      reader_ = sln2.get();
      break;
    case kStreamFileUtf8:
      sln4 = std::make_unique<TUtf8StreamLn>(fileName, bufferSize, fd);
      reader_ = sln4.get();
      break;
    case kStreamFileBinary:
      if (!allowBinary) {
        ::close(fd);
        exitCode = kStreamBinaryNotAllowed;
        return;
      }
      sln3 = std::make_unique<TBinaryStreamLN>(fileName, bufferSize, fd);
      reader_ = sln3.get();
      break;
    default:
      sln1 = std::make_unique<TAnsiStreamLN>(fileName, bufferSize, fd);
      reader_ = sln1.get();
      break;
  }
  exitCode = kStreamReady;
}

TStreamLinesX::~TStreamLinesX() = default;

std::vector<std::string> TStreamLinesX::GetStreamLines() {
  std::vector<std::string> lines;
  GetStreamLines(lines);
  return lines;
}

bool TStreamLinesX::GetStreamLines(std::vector<std::string>& lines) {
  // No reader (the open, read or seek failed, or binary was refused): empty lines and false.
  if (!reader_) {
    lines.clear();
    return false;
  }
  return reader_->GetStreamLines(lines);
}

}  // namespace dorvan
