/*
 * Translates SQLite's error messages into SQL Server's wording for the same fault, by matching the
 * message's fixed prefixes and suffixes and carrying over the name it quotes. After strips a
 * prefix and one pair of matching quotes, and Verb picks the verb used in constraint messages.
 * Tests run in order and the first match wins, which matters where patterns overlap: "table T has
 * no column named c" is tested before "table T already exists". A message no test matches is
 * returned unchanged.
 */
#include "gateway_page/db/sqlite_messages.h"

#include "gateway_page/db/sqlite_dialect.h"
#include "sql/lexer.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

// What follows `prefix` in message, without a pair of quotes around it; false
// when message does not start with prefix.
bool After(std::string_view message, std::string_view prefix, std::string& rest) {
  // The quotes go only when both ends carry the same quote character: "no such view: 'v'" gives v.
  if (!StartsWith(message, prefix)) return false;
  rest = std::string(message.substr(prefix.size()));
  if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front())
    rest = rest.substr(1, rest.size() - 2);
  return true;
}

// SQLite names a table of the file "main.T" where the text named its schema.
std::string WithoutMainSchema(const std::string& name) { return StartsWith(name, "main.") ? name.substr(5) : name; }

// The statement's verb as SQL Server names it in constraint messages.
std::string Verb(std::string_view sql) {
  // Walks significant tokens and answers the first of the four verbs. It stops at the first word
  // other than WITH that is not a verb, and answers INSERT then or when the text ends: "delete
  // from t" gives DELETE, "select ..." gives INSERT. Bracketed and quoted tokens keep their quotes
  // in their text, so they never match a verb.
  sql::Lexer lx(sql);
  sql::Token t;
  while (lx.NextSignificant(t)) {
    const std::string_view word = sql::TokenText(sql, t);
    for (std::string_view verb : {"insert", "update", "delete", "merge"})
      if (sql::EqualsNoCase(word, verb)) return ToUpper(std::string(verb));
    if (t.kind == sql::TokenKind::kWord && !sql::EqualsNoCase(word, "with")) break;
  }
  return "INSERT";
}

}  // namespace

// sql is read only by Verb, for the constraint messages.
std::string SqlServerWordsFor(std::string_view message, std::string_view sql) {
  std::string x;
  if (StartsWith(message, "near \"") && EndsWith(message, "\": syntax error")) {
    // 6 is the length of `near "` and 15 that of `": syntax error`: near "FROM": syntax error
    // gives FROM.
    x = std::string(message.substr(6, message.size() - 6 - 15));
    return "Incorrect syntax near '" + x + "'.";
  }
  if (After(message, "unrecognized token: ", x)) return "Incorrect syntax near '" + x + "'.";
  if (message == "incomplete input") return "Incorrect syntax near the end of the statement: it is not complete.";
  if (After(message, "no such table: ", x)) return "Invalid object name '" + WithoutMainSchema(x) + "'.";
  if (After(message, "no such view: ", x))
    return "Cannot drop the view '" + x + "', because it does not exist or you do not have permission.";
  if (After(message, "no such trigger: ", x))
    return "Cannot drop the trigger '" + x + "', because it does not exist or you do not have permission.";
  if (After(message, "no such index: ", x))
    return "Cannot drop the index '" + x + "', because it does not exist or you do not have permission.";
  if (After(message, "no such column: ", x)) {
    // A dotted name such as "t.c" is reported as a multi-part identifier.
    if (x.find('.') != std::string::npos) return "The multi-part identifier \"" + x + "\" could not be bound.";
    return "Invalid column name '" + x + "'.";
  }
  if (StartsWith(message, "table ") && message.find(" has no column named ") != std::string_view::npos) {
    const size_t at = message.find(" has no column named ");
    // 21 is the length of " has no column named "; whatever follows it is the column.
    return "Invalid column name '" + std::string(message.substr(at + 21)) + "'.";
  }
  if (After(message, "no such function: ", x)) return "'" + x + "' is not a recognized built-in function name.";
  if (After(message, "ambiguous column name: ", x)) return "Ambiguous column name '" + x + "'.";
  if (After(message, "duplicate column name: ", x))
    return "Column names in each table must be unique. Column name '" + x + "' is specified more than once.";
  for (std::string_view kind : {"table ", "view ", "trigger "}) {
    if (StartsWith(message, kind) && EndsWith(message, " already exists")) {
      // 15 is the length of " already exists"; "table "T" already exists" gives T.
      x = std::string(message.substr(kind.size(), message.size() - kind.size() - 15));
      if (x.size() >= 2 && x.front() == '"' && x.back() == '"') x = x.substr(1, x.size() - 2);
      return "There is already an object named '" + x + "' in the database.";
    }
  }
  if (StartsWith(message, "index ") && EndsWith(message, " already exists")) {
    x = std::string(message.substr(6, message.size() - 6 - 15));
    // The dialect names an index "table.name", so the first dot splits it: "T.ix" is index ix on
    // table T.
    const size_t dot = x.find('.');
    if (dot != std::string::npos)
      return "The operation failed because an index or statistics with name '" + x.substr(dot + 1) +
             "' already exists on table '" + x.substr(0, dot) + "'.";
    return "The operation failed because an index or statistics with name '" + x + "' already exists.";
  }
  // SQLite's "table T has 3 columns but 2 values were supplied".
  if (message.find(" values were supplied") != std::string_view::npos && message.find(" has ") != std::string_view::npos)
    return "Column name or number of supplied values does not match table definition.";
  if (EndsWith(message, " columns") && message.find(" values for ") != std::string_view::npos) {
    int values = 0, columns = 0;
    // SQLite's "2 values for 3 columns": values below columns means more columns than values. A
    // count that does not parse stays 0, which leads to the "fewer columns" answer.
    TryParseInt(message.substr(0, message.find(' ')), values);
    const std::string_view rest = message.substr(message.find(" for ") + 5);
    TryParseInt(rest.substr(0, rest.find(' ')), columns);
    return values < columns ? "There are more columns in the INSERT statement than values specified in the VALUES "
                              "clause. The number of values in the VALUES clause must match the number of columns "
                              "specified in the INSERT statement."
                            : "There are fewer columns in the INSERT statement than values specified in the VALUES "
                              "clause. The number of values in the VALUES clause must match the number of columns "
                              "specified in the INSERT statement.";
  }
  // A multi-row VALUES whose rows differ in length.
  if (StartsWith(message, "all VALUES must have the same number of terms"))
    return "There are fewer columns in the INSERT statement than values specified in the VALUES clause.";
  if (message == "FOREIGN KEY constraint failed")
    return "The " + Verb(sql) + " statement conflicted with the FOREIGN KEY constraint.";
  if (After(message, "CHECK constraint failed: ", x))
    return "The " + Verb(sql) + " statement conflicted with the CHECK constraint \"" + x + "\".";
  // SQLite's parser and expression limits answer with the same message CheckNesting raises.
  if (message == "parser stack overflow" || StartsWith(message, "Expression tree is too large") ||
      StartsWith(message, "too many terms in compound SELECT") || StartsWith(message, "too many levels of trigger"))
    return std::string(kNestedTooDeeply);
  if (StartsWith(message, "sub-select returns ") && message.find(" columns - expected 1") != std::string_view::npos)
    return "Only one expression can be specified in the select list when the subquery is not introduced with EXISTS.";
  if (StartsWith(message, "misuse of aggregate"))
    return "An aggregate may not appear in the WHERE clause unless it is in a subquery contained in a HAVING clause "
           "or a select list, and the column being aggregated is an outer reference.";
  if (StartsWith(message, "misuse of window function"))
    return "Windowed functions can only appear in the SELECT or ORDER BY clauses.";
  if (StartsWith(message, "wrong number of arguments to function ")) {
    // 38 is the length of "wrong number of arguments to function "; "substr()" gives substr.
    x = std::string(message.substr(38));
    if (EndsWith(x, "()")) x.resize(x.size() - 2);
    return "The " + x + " function was given a number of arguments it does not take.";
  }
  // An out-of-range GROUP BY position gets the ORDER BY message too.
  if (StartsWith(message, "ORDER BY term out of range") || StartsWith(message, "GROUP BY term out of range"))
    return "The ORDER BY position number is out of range of the number of items in the select list.";
  if (StartsWith(message, "SELECTs to the left and right of "))
    return "All queries combined using a UNION, INTERSECT or EXCEPT operator must have an equal number of "
           "expressions in their target lists.";
  if (message == "a GROUP BY clause is required before HAVING")
    return "Column is invalid in the HAVING clause because it is not contained in either an aggregate function or "
           "the GROUP BY clause.";
  if (message == "datatype mismatch") return "Operand type clash.";
  if (message == "integer overflow") return "Arithmetic overflow error converting expression to data type bigint.";
  if (After(message, "no such collation sequence: ", x)) return "Invalid collation '" + x + "'.";
  if (message == "no tables specified") return "Incorrect syntax near '*'.";
  // Anything unmatched keeps SQLite's own words.
  return std::string(message);
}

}  // namespace dorvan::gateway
