// Names as they go into T-SQL text: bracketed, with every "]" doubled, as a
// whole or part by part; and back.
#pragma once

#include <string>
#include <string_view>

namespace dorvan::sql {

// "[" + the text exactly as given, every "]" doubled + "]".
std::string BracketName(std::string_view name);

// One pair of enclosing brackets taken off, "]]" inside back to "]"; any
// other text comes back as it is (blanks included).
std::string UnbracketName(std::string_view name);

// A name that may already be bracketed, as one bracketed name: trimmed, one
// pair of brackets off ("]]" undoubled), trimmed again, then BracketName.
// A dot is part of the name: "dbo.T" gives "[dbo.T]". The way a single
// object name reaches SQL.
std::string QuoteName(std::string_view name);

// A possibly qualified name quoted part by part: "dbo.T" gives "[dbo].[T]",
// "[a.b]" stays one part, "[x]]y]" is the part "x]y", "\"q.r\".s" gives
// "[q.r].[s]"; blanks around an undelimited part go, empty parts stay empty
// ("db..T" gives "[db]..[T]").
std::string QuoteNameParts(std::string_view name);

}  // namespace dorvan::sql
