// Helpers shared by the page and its modes: field unscrambling, text files of
// the page folder, configuration sections, name helpers, debug messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/request/answer_buffer.h"
#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

class RequestContext {
 public:
  RequestContext(const PageRequest& request, AnswerBuffer& buffer);

  const PageRequest& Request() const { return request_; }
  AnswerBuffer& Buffer() { return buffer_; }

  // The raw form field, looked up without regard to case; nullptr when missing.
  const std::string* RawField(std::string_view name) const;
  // The unscrambled field; the empty text when missing. A value that is not
  // hexadecimal ends the request with an "error: " answer naming the field.
  std::string UnscrambleField(std::string_view name);
  // Unscrambles with the page's key ("scramble_key", default 40718). Invalid
  // UTF-8 sequences become U+FFFD, as a UTF-8 decoder would make them.
  // Raises MalformedHexError.
  std::string Unscramble(std::string_view hex) const;

  // Path of a file below the page folder, as named. "\" counts as a
  // separator. Raises std::runtime_error for an absolute name or one that
  // leaves the folder.
  std::filesystem::path PagePath(std::string_view name) const;
  // PagePath with every link followed (as far as the path exists). Raises
  // std::runtime_error, as PagePath does, when a link leads outside the page
  // folder.
  std::filesystem::path ResolvedPagePath(std::string_view name) const;
  // Whole text as UTF-8 (a byte-order mark is honoured: UTF-8 dropped,
  // UTF-16 converted), or "" when missing. The file is found in any case of
  // its name. Raises std::runtime_error for a path that leads outside the
  // page folder.
  std::string ReadPageFile(std::string_view name) const;
  // The credentials file's text: "dorvan.ini", else "dorvan.config", else
  // the set-up files' "Dorvan.config"; "" when none has any. No other
  // spelling is read; each may be a link the administrator made. The text is
  // read again only when the file's stat changes.
  std::string ReadCredentialsFile() const;
  // Creates or replaces the file with s (UTF-8, no byte-order mark). Raises
  // std::runtime_error for a path that leads outside the page folder
  // (through a link, too) or a file that cannot be written.
  void WritePageFile(std::string_view name, std::string_view s) const;
  // Appends s and CR LF, creating the file when needed; raises as WritePageFile.
  void AppendPageFileLine(std::string_view name, std::string_view s) const;

  // The debug messages, each "yyyy-MM-dd HH:mm:ss.fff: " + text.
  void DebugMsg(std::string_view s);
  const std::vector<std::string>& DebugMessages() const { return debugMessages_; }

  // Backup file names of the running backup mode (empty until set).
  std::string ProgressFilename, CancelFilename, NextJobDetailsFilename;

 private:
  const PageRequest& request_;
  AnswerBuffer& buffer_;
  std::uint16_t key_;
  std::vector<std::string> debugMessages_;
};

// CR LF and LF become CR, the text is trimmed and split at CR; "" gives one
// empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Trims s and t; cuts the trimmed t off the end of the trimmed s when there.
std::string RemoveTrailing(std::string_view s, std::string_view t);
// A name with "." comes back unchanged; otherwise every "[" and "]" is removed.
std::string StripObject(std::string_view name);
// "[" + StripObject(name) + "]".
std::string AddBrackets(std::string_view name);
// Fills "{0}", "{1}", ... with the arguments verbatim (no quoting of any kind).
std::string FormatArgs(std::string_view format, std::initializer_list<std::string_view> args);
// The local time as "yyyy-MM-dd HH:mm:ss.fff".
std::string NowText();

}  // namespace dorvan::gateway
