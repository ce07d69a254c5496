/*
 * Splits a schema script into one text per object and keeps the texts by name key.
 * CutScriptObjects walks the lines: each three-line header opens a new block, and every later line
 * goes to the newest block. TObjectTexts::Refresh cuts the script again only when its path, write
 * time or size has changed. Text and All both refresh before they answer.
 */
#include "schema_cache/object_texts.h"

#include <system_error>

#include "ddl/ddl_script.h"
#include "schema_cache/schema_names.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

namespace {

// The separators are the schema script's own (trailing blanks allowed here);
// the header line must also name a type.
bool IsHeaderAt(const std::vector<std::string>& lines, size_t i) {
  // The header needs two lines after it, so separators in the script's last two lines count as
  // body text.
  return i + 2 < lines.size() && ddl::IsPlusSeparator(TrimRight(lines[i])) && StartsWith(lines[i + 1], "OBJECT: ") &&
         Contains(lines[i + 1], " TYPE: ") && ddl::IsEqualsSeparator(TrimRight(lines[i + 2]));
}

// Requires at least one object in out. Trailing blank lines are dropped, and every kept line gets
// CR LF, including the last.
void EndObject(std::vector<TScriptObject>& out, std::vector<std::string>& body) {
  while (!body.empty() && IsBlankText(body.back())) body.pop_back();
  std::string text;
  for (const auto& l : body) text += l + "\r\n";
  out.back().Text = std::move(text);
  body.clear();
}

}  // namespace

std::vector<TScriptObject> CutScriptObjects(std::string_view script) {
  const std::vector<std::string> lines = SplitTextLines(script);
  std::vector<TScriptObject> out;
  std::vector<std::string> body;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (IsHeaderAt(lines, i)) {
      if (!out.empty()) EndObject(out, body);
      const std::string& header = lines[i + 1];
      // Skips the 8 characters of "OBJECT: "; the name runs up to " TYPE: ", so "OBJECT:
      // dbo.Orders TYPE: U" gives "dbo.Orders".
      const size_t start = 8;  // "OBJECT: "
      const size_t end = header.find(" TYPE: ", start);
      out.push_back({header.substr(start, end - start), {}});
      // Moves past the header's other two lines; the loop's own increment then steps onto the
      // body.
      i += 2;
      continue;
    }
    if (!out.empty()) body.push_back(lines[i]);
  }
  if (!out.empty()) EndObject(out, body);
  return out;
}

void TObjectTexts::Clear() {
  file_.clear();
  loaded_ = false;
  size_ = 0;
  time_ = {};
  texts_.clear();
}

void TObjectTexts::Refresh(const std::filesystem::path& script) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(script, ec);
  if (ec) {
    // No script (yet): nothing to look up.
    Clear();
    file_ = script;
    return;
  }
  const auto size = std::filesystem::file_size(script, ec);
  // If the size cannot be read, ec is set and the cache never counts as current, so the script is
  // cut again.
  if (loaded_ && file_ == script && time == time_ && !ec && size == size_) return;
  if (Notice) Notice("splitting");
  std::string text;
  if (ReadTextChecked(script, text) != TFileReadOutcome::Read) {
    Clear();
    file_ = script;
    return;
  }
  texts_.clear();
  for (auto& object : CutScriptObjects(text)) {
    std::string key = NameKey(object.Name);
    // On a duplicate key the first text stays and the later one is skipped.
    if (texts_.count(key)) {
      if (Notice) Notice("duplicate object");
      continue;
    }
    texts_.emplace(std::move(key), std::move(object.Text));
  }
  file_ = script;
  time_ = time;
  size_ = ec ? 0 : size;
  loaded_ = true;
}

std::string TObjectTexts::Text(const std::filesystem::path& script, std::string_view name) {
  Refresh(script);
  auto it = texts_.find(NameKey(name));
  return it == texts_.end() ? std::string() : it->second;
}

const std::map<std::string, std::string>& TObjectTexts::All(const std::filesystem::path& script) {
  Refresh(script);
  return texts_;
}

}  // namespace dorvan
