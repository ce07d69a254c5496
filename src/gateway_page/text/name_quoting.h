// Names and values that go into SQL: literals, bracketed and double-quoted
// names, names written without quotes of their own, and the statement
// templates they are filled into. The page kind chooses how a catalog name is
// quoted on its database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

// Letters, digits, "_", "@", "#", "$", not starting with a digit.
bool IsPlainIdentifier(std::string_view name);
// The text with every "'" doubled, for use inside '...'.
std::string EscapeLiteral(std::string_view value);
// The text with every "]" doubled, for use inside [...].
std::string EscapeBracket(std::string_view name);
// "[" + EscapeBracket(name) + "]".
std::string QuoteBracket(std::string_view name);
// A name that stands in SQL where the statement text has no brackets of its
// own. A plain identifier, or a dotted name whose parts are plain identifiers
// or well-formed [bracketed] parts, stays as written; anything else is
// bracketed whole, so it can only ever name one object.
std::string SafeName(std::string_view name);
// One name read from a catalog (a constraint, a type, a table of the default
// schema): a plain identifier stays as written, anything else is bracketed
// whole, so it always stands for exactly that one name.
std::string QuoteNamePart(std::string_view name);
// A comma-separated list of column names, as a column list of SQL. The text
// stays unchanged when every name is safe as written; otherwise each name is
// trimmed and bracketed where needed, and they are joined by ",".
std::string SafeNameList(std::string_view commaList);

// "name" with every '"' doubled: an identifier the embedded database reads as
// exactly that name.
std::string QuoteIdent(std::string_view name);
// 'value' with every "'" doubled.
std::string QuoteLiteral(std::string_view value);

// A table name read from the page's own catalog, as it stands in a statement
// on that page's database: QuoteNamePart on SQL Server, QuoteIdent on the
// embedded page.
std::string QuoteCatalogName(PageKind kind, std::string_view name);

// Fills "{0}", "{1}", ... of a statement template in one pass; a value that
// itself holds "{1}" is not filled again.
std::string FillSql(std::string_view tmpl, const std::vector<std::string>& args);

// Reads one well-formed part of a dotted name at pos: a plain identifier or a
// [bracketed] part ("]]" inside). Moves pos after it; false when there is none.
bool ReadNamePart(std::string_view s, size_t& pos);

}  // namespace dorvan::gateway
