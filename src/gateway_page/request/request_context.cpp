#include "gateway_page/request/request_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "util/encoding.h"
#include "util/scramble.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

// Replaces invalid UTF-8 sequences by U+FFFD.
std::string SanitizeUtf8(std::string s) {
  size_t i = 0;
  const size_t n = s.size();
  bool valid = true;
  while (i < n) {
    if (i + 8 <= n) {  // plain ASCII eight bytes at a time
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > n) { valid = false; break; }
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) { valid = false; break; }
    if (!valid) break;
    i += len;
  }
  if (valid) return s;
  std::string out;
  out.reserve(n + 8);
  i = 0;
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string PageSettings::AppSetting(std::string_view key, std::string_view fallback) const {
  for (const auto& [k, v] : appSettings)
    if (k == key) return v;
  return std::string(fallback);
}

std::vector<std::string> PageSettings::AppSettingList(std::string_view key) const {
  std::vector<std::string> values;
  for (const auto& v : Split(AppSetting(key), ";"))
    if (!Trim(v).empty()) values.push_back(Trim(v));
  return values;
}

std::uint16_t PageSettings::ScrambleKey() const {
  int v = 0;
  if (TryParseInt(Trim(AppSetting("scramble_key")), v) && v >= 0 && v <= 0xFFFF)
    return static_cast<std::uint16_t>(v);
  return kDefaultScrambleKey;
}

RequestContext::RequestContext(const PageRequest& request, AnswerBuffer& buffer)
    : request_(request),
      buffer_(buffer),
      key_(request.settings ? request.settings->ScrambleKey() : kDefaultScrambleKey) {}

const std::string* RequestContext::RawField(std::string_view name) const {
  for (const auto& [k, v] : request_.fields)
    if (IEquals(k, name)) return &v;
  return nullptr;
}

std::string RequestContext::Unscramble(std::string_view hex) const {
  return SanitizeUtf8(dorvan::DecryptX(hex, key_));
}

std::string RequestContext::UnscrambleField(std::string_view name) {
  const std::string* raw = RawField(name);
  if (!raw) return {};
  try {
    return Unscramble(*raw);
  } catch (const MalformedHexError&) {
    buffer_.EndWithOnly("error: the field \"" + std::string(name) +
                       "\" is not a scrambled value (hexadecimal digits expected)");
  }
}

std::filesystem::path RequestContext::PagePath(std::string_view name) const {
  std::string rel = ReplaceAll(name, "\\", "/");
  std::filesystem::path p(rel);
  if (rel.empty() || p.is_absolute() || Contains(rel, ":"))
    throw std::runtime_error("path is not inside the page folder: " + std::string(name));
  auto normal = p.lexically_normal();
  if (!normal.empty() && *normal.begin() == "..")
    throw std::runtime_error("path is not inside the page folder: " + std::string(name));
  return request_.folder / normal;
}

namespace {

[[noreturn]] void OutsideTheFolder(std::string_view name) {
  throw std::runtime_error("path is not inside the page folder: " + std::string(name));
}

// Both paths absolute and free of links.
bool IsInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::filesystem::path RealFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(folder, ec);
  if (ec) throw std::runtime_error("the page folder cannot be read: " + folder.string());
  return real;
}

// The page folder's files are named without regard to case, as on the hosts
// the gateway files come from. The usual spelling costs one open; only a miss
// lists the folder, and the file found there must lie inside the folder once
// its links are followed. path is free of links as far as it exists; a link
// left at its end leads to nothing and reads as missing.
int OpenForReading(const std::filesystem::path& path, const std::filesystem::path& realFolder,
                   std::string_view name) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::error_code ec;
  const std::string wanted = path.filename().string();
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (!IEquals(entry.path().filename().string(), wanted)) continue;
    std::filesystem::path real = std::filesystem::canonical(entry.path(), ec);
    if (ec) return -1;
    if (!IsInsideFolder(real, realFolder)) OutsideTheFolder(name);
    return ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  return -1;
}

// Writes the whole text to a file opened with flags; a link at the path's end
// is refused (O_NOFOLLOW), so no write goes where a link points.
void WriteFile(const std::filesystem::path& path, int flags, std::string_view name, std::string_view a,
               std::string_view b = {}) {
  int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == ELOOP) OutsideTheFolder(name);
  if (fd < 0) throw std::runtime_error("cannot write file: " + path.string());
  bool ok = true;
  for (std::string_view part : {a, b}) {
    while (ok && !part.empty()) {
      ssize_t n = ::write(fd, part.data(), part.size());
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) part.remove_prefix(static_cast<size_t>(n));
    }
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) throw std::runtime_error("cannot write file: " + path.string());
}

}  // namespace

std::filesystem::path RequestContext::ResolvedPagePath(std::string_view name) const {
  std::filesystem::path lexical = PagePath(name);
  const std::filesystem::path folder = RealFolder(request_.folder);
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(lexical, ec);
  if (ec || !IsInsideFolder(real, folder) || real == folder) OutsideTheFolder(name);
  return real;
}

namespace {

// The whole file as UTF-8; "" for a file that cannot be opened or read. Plain
// POSIX reads: the credentials file goes this way on every request, and a
// stream with its locale set-up costs more than the read itself.
std::string ReadOpenFile(int fd) {
  if (fd < 0) return {};
  std::string s;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) s.reserve(static_cast<size_t>(st.st_size));
  char chunk[16384];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      s.clear();  // a folder or an unreadable file reads as missing
      break;
    }
    if (n == 0) break;
    s.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  // Honour a byte-order mark: a credentials file saved as UTF-16 by a text
  // editor reads as the same text.
  if (StartsWith(s, "\xEF\xBB\xBF")) {
    s.erase(0, 3);
  } else if (StartsWith(s, "\xFF\xFE")) {
    s = Utf16LeToUtf8(std::string_view(s).substr(2));
  } else if (StartsWith(s, "\xFE\xFF")) {
    for (size_t i = 2; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    s = Utf16LeToUtf8(std::string_view(s).substr(2));
  }
  return s;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The credentials file is read on every request: its text is kept and read
// again only when the file's stat changes (another file, size, modification
// or change time). A file changed within the last two seconds is not kept:
// the file system's clock may give a second change in the same tick the
// same times.
class KeptFileTexts {
 public:
  // The file's text; "" for a file that cannot be opened or read.
  std::string Read(const std::filesystem::path& path) {
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode)) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = files_.find(path.native());
      if (it != files_.end() && Same(it->second.st, now)) return it->second.text;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat opened {};
    const bool keep = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && Settled(opened);
    std::string text = ReadOpenFile(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (keep && !text.empty()) files_[path.native()] = {opened, text};
    else files_.erase(path.native());
    return text;
  }

 private:
  struct Kept {
    struct stat st;
    std::string text;
  };
  static bool Same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
           SameTime(a.st_ctim, b.st_ctim);
  }
  static bool Settled(const struct stat& st) {
    const std::time_t now = std::time(nullptr);
    return now - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) >= 2;
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Kept> files_;
};

KeptFileTexts& CredentialTexts() {
  static KeptFileTexts texts;
  return texts;
}

}  // namespace

std::string RequestContext::ReadPageFile(std::string_view name) const {
  std::filesystem::path path = ResolvedPagePath(name);
  return ReadOpenFile(OpenForReading(path, RealFolder(request_.folder), name));
}

std::string RequestContext::ReadCredentialsFile() const {
  // Only the spellings the page and the set-up files use: a file of the
  // same name in another case is not the credentials file.
  for (const char* name : {"dorvan.ini", "dorvan.config", "Dorvan.config"}) {
    std::string text = CredentialTexts().Read(PagePath(name));
    if (!text.empty()) return text;
  }
  return {};
}

void RequestContext::WritePageFile(std::string_view name, std::string_view s) const {
  WriteFile(ResolvedPagePath(name), O_TRUNC, name, s);
}

void RequestContext::AppendPageFileLine(std::string_view name, std::string_view s) const {
  WriteFile(ResolvedPagePath(name), O_APPEND, name, s, "\r\n");
}

void RequestContext::DebugMsg(std::string_view s) {
  debugMessages_.push_back(NowText() + ": " + std::string(s));
}

std::vector<std::string> SplitLines(std::string_view text) { return SplitLinesTrimmed(text); }

std::string RemoveTrailing(std::string_view s, std::string_view t) {
  std::string ts = Trim(s);
  std::string tt = Trim(t);
  if (EndsWith(ts, tt)) ts.resize(ts.size() - tt.size());
  return ts;
}

std::string StripObject(std::string_view name) {
  if (Contains(name, ".")) return std::string(name);
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '[' && c != ']') out.push_back(c);
  return out;
}

std::string AddBrackets(std::string_view name) {
  std::string out = "[";
  out.append(StripObject(name)).push_back(']');
  return out;
}

std::string FormatArgs(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 64);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{') {
      size_t close = format.find('}', i + 1);
      int index = 0;
      if (close != std::string_view::npos && TryParseInt(format.substr(i + 1, close - i - 1), index) &&
          index >= 0 && static_cast<size_t>(index) < args.size() &&
          IsDigits(format.substr(i + 1, close - i - 1))) {
        out.append(*(args.begin() + index));
        i = close;
        continue;
      }
    }
    out.push_back(format[i]);
  }
  return out;
}

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

}  // namespace dorvan::gateway
