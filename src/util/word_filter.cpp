/*
 * Parses a filter text once into lower-case required and excluded words, then tests texts against
 * them by plain substring search.
 */
#include "util/word_filter.h"

#include "util/text.h"

namespace dorvan {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string> SplitFilterWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      // Inside quotes a doubled quote adds one quote character, so the quoted filter text "say
      // ""hi""" gives the word say "hi".
      if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (IsBlank(c) && !quoted) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

WordFilter::WordFilter(std::string_view filterText) {
  for (auto& word : SplitFilterWords(filterText)) {
    if (word == "-") continue;
    // The quotes are already removed here, so a quoted "-x" is excluded too. word[0] exists
    // because empty words were dropped.
    if (word[0] == '-')
      excluded_.push_back(ToLower(std::string_view(word).substr(1)));
    else
      required_.push_back(ToLower(word));
  }
}

bool WordFilter::Accepts(std::string_view text) const {
  if (required_.empty() && excluded_.empty()) return true;
  const std::string t = ToLower(Trim(text));
  // Exclusions are substring tests, so the word "cat" also rejects "concatenate".
  for (const auto& w : excluded_)
    if (t.find(w) != std::string::npos) return false;
  for (const auto& w : required_)
    if (t.find(w) == std::string::npos) return false;
  return true;
}

}  // namespace dorvan
