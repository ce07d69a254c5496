// The word lists completion offers and recognises: the statements a
// statement begins with, the data types, the keywords of two words, and the
// SQL functions.
#pragma once

#include <string_view>
#include <vector>

namespace dorvan::completion {

const std::vector<std::string_view>& BeginStatements();
const std::vector<std::string_view>& DataTypes();
// Keywords of two or three words; the analysis writes them with "#" for the blanks.
const std::vector<std::string_view>& SpacedStatements();
// The function names, in the order offered (no duplicates, no parentheses).
const std::vector<std::string_view>& SqlFunctions();

// A reserved word of T-SQL ("as", "on", "is", "order", ...), lower case.
bool IsReservedWord(std::string_view word);

}  // namespace dorvan::completion
