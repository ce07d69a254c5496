// Cutting a script into the batches between its GO lines. A GO line is a
// line holding only "GO", optionally a count and a line comment (see
// TokenKind::kGo); GO inside a string, a name or a comment ends nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dorvan::sql {

struct Batch {
  size_t begin, end;    // the batch's text [begin, end), its GO line left out
  std::uint32_t count;  // times to run it: the count of the GO line that ends it, else 1
};

// n GO lines give n + 1 batches, blank ones included, in order. A batch ends
// where its GO line begins (after the previous line end); the next begins
// after that GO line's line end.
std::vector<Batch> SplitBatches(std::string_view text);

// A quick look, without the lexer: false when no line of the text begins
// (after blanks) with the word GO, so that it holds no GO line and
// SplitBatches would give it back whole.
bool MayHoldGoLine(std::string_view text);

}  // namespace dorvan::sql
