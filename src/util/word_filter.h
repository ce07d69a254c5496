// The word filter of the list filter boxes (project manager, comparison setup,
// comparison view).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// The filter text is split into words at blanks; double quotes group blanks
// into one word (the quotes are not part of it; "" inside a quoted group is
// one "). Empty words are dropped. A text is accepted when, compared in lower
// case after trimming, it contains every plain word and none of the words
// written with a leading "-" (a lone "-" is ignored). No words accept all.
class WordFilter {
 public:
  explicit WordFilter(std::string_view filterText);

  bool Accepts(std::string_view text) const;

  const std::vector<std::string>& required() const { return required_; }
  const std::vector<std::string>& excluded() const { return excluded_; }

 private:
  std::vector<std::string> required_;  // lower case
  std::vector<std::string> excluded_;  // lower case, without the "-"
};

}  // namespace dorvan
