#include "gateway_page/db/tsql_statements.h"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "gateway_page/db/connection.h"
#include "gateway_page/db/sqlite_dialect.h"
#include "gateway_page/db/sqlite_insert_rows.h"
#include "sql/lexer.h"
#include "sql/statements.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace {

using sql::Token;
using sql::TokenKind;

}  // namespace

bool IsObjectKindWord(std::string_view word) {
  for (std::string_view kind : {"table", "view", "index", "trigger", "procedure", "proc", "function", "schema", "type",
                                "database", "sequence", "synonym", "user", "role", "login", "default", "rule"})
    if (sql::EqualsNoCase(word, kind)) return true;
  return false;
}

namespace {

// The tokens of one text and what the IF reading asks of them.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s), toks_(sql::Tokenize(s)), n_(toks_.size()) {}

  size_t Size() const { return n_; }
  size_t First() const { return sql::SkipTrivia(toks_, 0); }
  size_t Next(size_t k) const { return sql::SkipTrivia(toks_, k + 1); }
  bool IsWord(size_t k, std::string_view w) const { return k < n_ && sql::IsKeyword(s_, toks_[k], w); }
  bool IsOp(size_t k, std::string_view op) const {
    return k < n_ && toks_[k].kind == TokenKind::kOperator && sql::TokenText(s_, toks_[k]) == op;
  }
  size_t Begin(size_t k) const { return k < n_ ? toks_[k].begin : s_.size(); }
  size_t End(size_t k) const { return k < n_ ? toks_[k].end : s_.size(); }
  TokenKind Kind(size_t k) const { return toks_[k].kind; }
  std::string_view Text(size_t k) const { return sql::TokenText(s_, toks_[k]); }

  // A BEGIN that opens a block (BEGIN TRY too), not one that starts a transaction.
  bool IsBlockBegin(size_t k) const {
    return IsWord(k, "begin") && !IsWord(Next(k), "tran") && !IsWord(Next(k), "transaction") &&
           !IsWord(Next(k), "immediate") && !IsWord(Next(k), "exclusive") && !IsWord(Next(k), "deferred");
  }

  // The END of the block whose BEGIN is at k (CASE ... END counted); n_ when none.
  size_t BlockEnd(size_t k) const {
    int depth = 0;
    for (size_t d = k; d < n_; d = Next(d)) {
      if (IsBlockBegin(d) || IsWord(d, "case")) ++depth;
      else if (IsWord(d, "end") && --depth == 0) return d;
    }
    return n_;
  }

  // A word that begins the statement an IF guards.
  bool BeginsGuarded(size_t k) const {
    if (k >= n_ || toks_[k].kind != TokenKind::kWord) return false;
    return sql::MayBeginStatement(Text(k)) ||
           IsOneOf(Text(k), {"print", "raiserror", "exec", "execute", "declare", "return", "if", "while", "use",
                             "goto", "waitfor", "checkpoint", "dbcc", "grant", "revoke", "deny", "throw"});
  }

  // The statement or block from k on: [begin, end) of what runs, and the
  // token after it.
  struct Branch {
    size_t begin, end, after;
  };
  Branch ReadBranch(size_t k) const {
    if (IsBlockBegin(k)) {
      const size_t end = BlockEnd(k);
      if (end >= n_) return {End(k), s_.size(), n_};  // unbalanced: SQLite's error follows
      return {End(k), Begin(end), Next(end)};
    }
    if (IsWord(k, "if")) return {Begin(k), s_.size(), n_};  // a nested IF takes the rest
    // One statement: up to where the next one starts (read from here: the
    // cut of the whole batch runs an IF to its end), ";", ELSE or an IF.
    const size_t base = Begin(k);
    const Reader sub(s_.substr(base));
    const std::vector<size_t> cuts = sql::FindStatementCuts(sub.s_, sub.toks_).cuts;
    int depth = 0, cases = 0;
    const size_t first = sub.First();
    size_t last = first, prev = sub.n_;
    for (size_t d = first; d < sub.n_; prev = d, d = sub.Next(d)) {
      if (d != first && (std::binary_search(cuts.begin(), cuts.end(), d) || sub.toks_[d].kind == TokenKind::kGo))
        break;
      if (sub.IsOp(d, "(")) ++depth;
      else if (sub.IsOp(d, ")")) --depth;
      else if (depth == 0 && sub.IsOp(d, ";")) {
        last = d;  // the ";" ends it
        break;
      } else if (sub.IsWord(d, "case")) ++cases;
      else if (sub.IsWord(d, "end") && cases > 0) --cases;
      else if (depth == 0 && cases == 0 && d != first &&
               (sub.IsWord(d, "else") || (sub.IsWord(d, "if") && !IsObjectKind(sub, prev))))
        break;
      last = d;
    }
    const size_t stop = base + sub.End(last);
    size_t after = k;
    while (after < n_ && Begin(after) < stop) after = Next(after);
    return {base, stop, after};
  }

  // DROP <kind> IF EXISTS / CREATE <kind> IF NOT EXISTS: the word before IF.
  static bool IsObjectKind(const Reader& r, size_t prev) { return prev < r.n_ && IsObjectKindWord(r.Text(prev)); }

  static bool IsOneOf(std::string_view w, std::initializer_list<std::string_view> words) {
    for (auto x : words)
      if (sql::EqualsNoCase(w, x)) return true;
    return false;
  }

 private:
  std::string_view s_;
  std::vector<Token> toks_;
  size_t n_;
};

bool MayHoldIf(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if ((s[i] | 0x20) == 'i' && (s[i + 1] | 0x20) == 'f') return true;
  return false;
}

// The remainder of the text from offset `from` on, as a Reader of its own.
std::string_view Rest(std::string_view s, size_t from) { return from >= s.size() ? std::string_view() : s.substr(from); }

}  // namespace

namespace {

// FindIf on the whole of batch.
bool FindIfIn(std::string_view batch, IfParts& out) {
  Reader r(batch);
  // The first IF that begins a statement, outside every block and
  // parenthesis: an IF is never part of another statement, except in
  // DROP <kind> IF EXISTS / CREATE <kind> IF NOT EXISTS.
  int blocks = 0, depth = 0;
  size_t k = r.First(), prev = r.Size();
  for (; k < r.Size(); prev = k, k = r.Next(k)) {
    if (r.IsOp(k, "(")) ++depth;
    else if (r.IsOp(k, ")")) --depth;
    else if (r.IsBlockBegin(k)) ++blocks;
    else if (r.IsWord(k, "end") && blocks > 0) --blocks;
    else if (blocks == 0 && depth == 0 && r.IsWord(k, "if")) {
      // "if @@rowcount <op> <n> raiserror(...)" is the bridge's.
      size_t v = r.Next(k);
      bool rowCountCheck =
          v < r.Size() && r.Kind(v) == TokenKind::kVariable && sql::EqualsNoCase(r.Text(v), "@@rowcount");
      if (rowCountCheck) {
        do v = r.Next(v);
        while (v < r.Size() && (r.Kind(v) == TokenKind::kOperator || r.Kind(v) == TokenKind::kNumber));
        rowCountCheck = r.IsWord(v, "raiserror");
      }
      if (!rowCountCheck && !Reader::IsObjectKind(r, prev)) break;
    }
  }
  if (k >= r.Size()) return false;
  out.before = batch.substr(0, r.Begin(k));
  // The condition: up to the first word at its level that begins a statement.
  const size_t from = r.Next(k);
  int level = 0, cases = 0;
  size_t c = from;
  for (; c < r.Size(); c = r.Next(c)) {
    if (r.IsOp(c, "(")) ++level;
    else if (r.IsOp(c, ")")) --level;
    else if (r.IsWord(c, "case")) ++cases;
    else if (r.IsWord(c, "end") && cases > 0) --cases;
    else if (level == 0 && cases == 0 && (r.BeginsGuarded(c) || r.IsBlockBegin(c))) break;
  }
  if (c >= r.Size() || c == from) return false;  // no statement to guard: SQLite's error follows
  out.condition = batch.substr(r.Begin(from), r.Begin(c) - r.Begin(from));
  const Reader::Branch then = r.ReadBranch(c);
  out.then = batch.substr(then.begin, then.end - then.begin);
  size_t after = then.after;
  out.otherwise = {};
  if (r.IsWord(after, "else")) {
    const Reader::Branch otherwise = r.ReadBranch(r.Next(after));
    out.otherwise = batch.substr(otherwise.begin, otherwise.end - otherwise.begin);
    after = otherwise.after;
  }
  out.after = Rest(batch, r.Begin(after));
  return true;
}

bool BeginsWithIf(std::string_view text) {
  sql::Lexer lx(text);
  Token t;
  return lx.NextSignificant(t) && sql::IsKeyword(text, t, "if");
}

// Where a prefix of batch of at least `want` bytes may end without changing
// how anything inside it reads: outside every parenthesis, CASE and block,
// after a ";" or GO or before an ELSE or an IF that begins a statement.
// batch.size() when there is none.
size_t PrefixEnd(std::string_view batch, size_t want) {
  sql::Lexer lx(batch);
  Token t;
  int depth = 0, blocks = 0;
  bool afterBegin = false, objectKind = false;
  while (lx.NextSignificant(t)) {
    const std::string_view x = sql::TokenText(batch, t);
    if (afterBegin && !(t.kind == TokenKind::kWord && Reader::IsOneOf(x, {"tran", "transaction", "distributed"})))
      ++blocks;
    afterBegin = false;
    if (t.kind == TokenKind::kOperator && x == "(") ++depth;
    else if (t.kind == TokenKind::kOperator && x == ")") depth = std::max(0, depth - 1);
    else if (t.kind == TokenKind::kWord && (sql::EqualsNoCase(x, "case"))) ++blocks;
    else if (t.kind == TokenKind::kWord && sql::EqualsNoCase(x, "begin")) afterBegin = true;
    else if (t.kind == TokenKind::kWord && sql::EqualsNoCase(x, "end")) blocks = std::max(0, blocks - 1);
    else if (t.end >= want && depth == 0 && blocks == 0 &&
             (t.kind == TokenKind::kGo || (t.kind == TokenKind::kOperator && x == ";")))
      return t.end;
    else if (t.begin >= want && depth == 0 && blocks == 0 && t.kind == TokenKind::kWord &&
             (sql::EqualsNoCase(x, "else") || (sql::EqualsNoCase(x, "if") && !objectKind)))
      return t.begin;  // before an ELSE or an IF that begins a statement
    objectKind = t.kind == TokenKind::kWord && IsObjectKindWord(x);
  }
  return batch.size();
}

}  // namespace

bool FindIf(std::string_view batch, IfParts& out) {
  if (!MayHoldIf(batch)) return false;
  // A batch of many IFs is read one IF at a time: the first IF is looked for
  // in a prefix that ends at a statement's end, twice as long each time,
  // and the prefix's answer stands once the IF ended inside it with a
  // statement after it, which nothing beyond the prefix could change. So
  // each IF costs the text around it, not the whole rest of the batch.
  for (size_t want = 256;; want *= 2) {
    const size_t end = PrefixEnd(batch, want);
    if (end >= batch.size()) return FindIfIn(batch, out);
    const std::string_view prefix = batch.substr(0, end);
    IfParts parts;
    if (!FindIfIn(prefix, parts)) continue;
    if (!IsOnlyTrivia(parts.after)) {
      out = parts;
      out.after = batch.substr(static_cast<size_t>(parts.after.data() - batch.data()));
      return true;
    }
    // A branch that is an IF itself takes the rest of the batch, wherever it ends.
    std::string_view& last = parts.otherwise.empty() ? parts.then : parts.otherwise;
    if (BeginsWithIf(last) && last.data() + last.size() == prefix.data() + prefix.size()) {
      out = parts;
      (parts.otherwise.empty() ? out.then : out.otherwise) =
          batch.substr(static_cast<size_t>(last.data() - batch.data()));
      out.after = {};
      return true;
    }
  }
}

std::string ConditionQuery(std::string_view condition) {
  return "select case when " + std::string(condition) + "\nthen 1 else 0 end";
}

namespace {

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* t = sqlite3_column_text(stmt, column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
           : std::string();
}

// The columns of a table with an AUTOINCREMENT row number other than that
// one, quoted; empty when the table has none.
std::vector<std::string> ColumnsBesideIdentity(sqlite3* db, const std::string& table) {
  std::vector<std::string> columns;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select sql from sqlite_master where type = 'table' and name = ?1 collate nocase", -1,
                         &stmt, nullptr) != SQLITE_OK)
    return columns;
  sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  const bool autoincrement =
      sqlite3_step(stmt) == SQLITE_ROW && ToLower(ColumnText(stmt, 0)).find("autoincrement") != std::string::npos;
  sqlite3_finalize(stmt);
  if (!autoincrement) return columns;
  if (sqlite3_prepare_v2(db, "select name, pk, lower(type) from pragma_table_info(?1)", -1, &stmt, nullptr) != SQLITE_OK)
    return columns;
  sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  bool skipped = false;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!skipped && sqlite3_column_int(stmt, 1) == 1 && ColumnText(stmt, 2) == "integer") {
      skipped = true;
      continue;
    }
    columns.push_back("\"" + ReplaceAll(ColumnText(stmt, 0), "\"", "\"\"") + "\"");
  }
  sqlite3_finalize(stmt);
  if (!skipped) columns.clear();
  return columns;
}

}  // namespace

bool InsertWithoutIdentity(sqlite3* db, std::string_view text, std::string& statement, size_t& length) {
  Reader r(text);
  size_t k = r.First();
  while (r.IsOp(k, ";")) k = r.Next(k);  // empty statements before it, which SQLite skips too
  if (!r.IsWord(k, "insert")) return false;
  k = r.Next(k);
  if (r.IsWord(k, "into")) k = r.Next(k);
  std::string table;
  while (k < r.Size() && (r.Kind(k) == TokenKind::kWord || r.Kind(k) == TokenKind::kQuotedName ||
                          r.Kind(k) == TokenKind::kBracketName || r.Kind(k) == TokenKind::kBacktickName)) {
    table = r.Kind(k) == TokenKind::kWord ? std::string(r.Text(k)) : sql::Unquote(r.Text(k));
    k = r.Next(k);
    if (!r.IsOp(k, ".")) break;
    k = r.Next(k);
  }
  if (table.empty() || !(r.IsWord(k, "values") || r.IsWord(k, "select") || r.IsWord(k, "with"))) return false;
  const std::vector<std::string> columns = ColumnsBesideIdentity(db, table);
  if (columns.empty()) return false;
  size_t end = k;
  int depth = 0;
  for (; end < r.Size(); end = r.Next(end)) {
    if (r.IsOp(end, "(")) ++depth;
    else if (r.IsOp(end, ")")) --depth;
    else if (depth == 0 && r.IsOp(end, ";")) break;
  }
  length = end < r.Size() ? r.End(end) : text.size();
  statement = std::string(text.substr(0, r.Begin(k))) + "(" + Join(columns, ", ") + ") " +
              std::string(text.substr(r.Begin(k), (end < r.Size() ? r.Begin(end) : text.size()) - r.Begin(k)));
  return true;
}

namespace {

// The name a table's definition gives its key or a unique constraint over
// exactly these columns: "CONSTRAINT <name> PRIMARY KEY (...)"; empty when
// it gives none.
std::string ConstraintName(std::string_view createSql, bool primaryKey) {
  Reader r(createSql);
  for (size_t k = r.First(); k < r.Size(); k = r.Next(k)) {
    if (!r.IsWord(k, "constraint")) continue;
    const size_t name = r.Next(k), kind = r.Next(name);
    if (name >= r.Size() || kind >= r.Size()) break;
    const bool isKey = r.IsWord(kind, "primary") && r.IsWord(r.Next(kind), "key");
    if (isKey != primaryKey || (!isKey && !r.IsWord(kind, "unique"))) continue;
    return r.Kind(name) == TokenKind::kWord ? std::string(r.Text(name)) : sql::Unquote(r.Text(name));
  }
  return {};
}

}  // namespace

std::string SqlServerConstraintMessage(sqlite3* db, const std::string& message, std::string_view sql) {
  constexpr std::string_view kNotNull = "NOT NULL constraint failed: ";
  constexpr std::string_view kUnique = "UNIQUE constraint failed: ";
  const std::string verb = IStartsWith(Trim(sql), "update") ? "UPDATE" : "INSERT";
  if (StartsWith(message, kNotNull)) {
    const std::string target = message.substr(kNotNull.size());
    const auto dot = target.rfind('.');
    if (dot == std::string::npos) return message;
    std::string table = target.substr(0, dot);
    // A table rebuild copies the rows into a table of this name first.
    if (StartsWith(table, "dorvan_rebuild_")) table = table.substr(15);
    return "Cannot insert the value NULL into column '" + target.substr(dot + 1) + "', table '" + table +
           "'; column does not allow nulls. " + verb + " fails.";
  }
  if (!StartsWith(message, kUnique)) return message;
  // "t.a, t.b"
  std::string table;
  std::vector<std::string> columns;
  for (const auto& part : Split(message.substr(kUnique.size()), ",")) {
    const std::string p = Trim(part);
    const auto dot = p.rfind('.');
    if (dot == std::string::npos) return message;
    table = p.substr(0, dot);
    columns.push_back(ToLower(p.substr(dot + 1)));
  }
  std::vector<std::string> key;
  std::string createSql;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select name, pk from pragma_table_info(?1) where pk > 0 order by pk", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) key.push_back(ToLower(ColumnText(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  if (sqlite3_prepare_v2(db, "select sql from sqlite_master where type = 'table' and name = ?1", -1, &stmt,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) createSql = ColumnText(stmt, 0);
  }
  sqlite3_finalize(stmt);
  const bool primaryKey = key == columns;
  std::string name = ConstraintName(createSql, primaryKey);
  const std::string kind = primaryKey ? "PRIMARY KEY" : "UNIQUE KEY";
  return "Violation of " + kind + " constraint" + (name.empty() ? std::string() : " '" + name + "'") +
         ". Cannot insert duplicate key in object 'dbo." + table + "'. The duplicate key is in (" +
         Join(columns, ", ") + ").";
}

std::string TableMadeBy(std::string_view statementSql) {
  constexpr std::string_view kRebuild = "dorvan_rebuild_";
  // Most statements are neither: their first letter says so without tokens.
  const size_t first = statementSql.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const char c = static_cast<char>(statementSql[first] | 0x20);
  if (c != 'c' && c != 'a' && c != '-' && c != '/') return {};
  Reader r(statementSql);
  size_t k = r.First();
  auto name = [&](size_t at) {
    if (at >= r.Size()) return std::string();
    const TokenKind kind = r.Kind(at);
    if (kind == TokenKind::kWord) return std::string(r.Text(at));
    if (kind == TokenKind::kQuotedName || kind == TokenKind::kBracketName || kind == TokenKind::kBacktickName)
      return sql::Unquote(r.Text(at));
    return std::string();
  };
  if (r.IsWord(k, "create")) {
    k = r.Next(k);
    if (!r.IsWord(k, "table")) return {};  // temporary tables too
    k = r.Next(k);
    if (r.IsWord(k, "if")) k = r.Next(r.Next(r.Next(k)));
    if (r.IsOp(r.Next(k), ".")) return {};  // another database's (temp.t)
    std::string table = name(k);
    return StartsWith(table, kRebuild) ? std::string() : table;
  }
  if (r.IsWord(k, "alter") && r.IsWord(r.Next(k), "table")) {
    k = r.Next(r.Next(k));
    const std::string table = name(k);
    if (r.IsOp(r.Next(k), ".")) return {};
    // A column added or dropped: the checks are made anew.
    if ((r.IsWord(r.Next(k), "add") || r.IsWord(r.Next(k), "drop")) && !StartsWith(table, kRebuild)) return table;
    if (!StartsWith(table, kRebuild)) return {};
    k = r.Next(k);
    if (!r.IsWord(k, "rename") || !r.IsWord(r.Next(k), "to")) return {};
    return name(r.Next(r.Next(k)));
  }
  return {};
}

std::string TableLosingColumn(std::string_view statementSql) {
  const size_t first = statementSql.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || (statementSql[first] | 0x20) != 'a') return {};
  Reader r(statementSql);
  size_t k = r.First();
  if (!r.IsWord(k, "alter") || !r.IsWord(r.Next(k), "table")) return {};
  k = r.Next(r.Next(k));
  if (k >= r.Size() || r.IsOp(r.Next(k), ".") || !r.IsWord(r.Next(k), "drop")) return {};
  const TokenKind kind = r.Kind(k);
  if (kind == TokenKind::kWord) return std::string(r.Text(k));
  if (kind == TokenKind::kQuotedName || kind == TokenKind::kBracketName || kind == TokenKind::kBacktickName)
    return sql::Unquote(r.Text(k));
  return {};
}

namespace {

std::string QuotedName(std::string_view name) { return "\"" + ReplaceAll(name, "\"", "\"\"") + "\""; }
std::string QuotedText(std::string_view text) { return "'" + ReplaceAll(text, "'", "''") + "'"; }

// A declared type as SQL Server writes it: brackets and quotes off, (-1)
// (how the page keeps (max)) as (max).
std::string SqlServerType(std::string declared) {
  std::string out;
  for (char c : declared)
    if (c != '[' && c != ']' && c != '"') out += c;
  return ReplaceAll(Trim(out), "(-1)", "(max)");
}

bool HasFitsFunction(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  const bool ok = sqlite3_prepare_v2(db, "select sqlserver_fits(null, 'int')", -1, &stmt, nullptr) == SQLITE_OK;
  sqlite3_finalize(stmt);
  return ok;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "the declared types cannot be made to hold";
    sqlite3_free(error);
    throw DbError(message);
  }
}

}  // namespace

void DropDeclaredTypeTriggers(sqlite3* db, const std::string& table) {
  const std::string prefix = std::string(kDeclaredTypeTriggers) + table;
  for (const char* suffix : {"_insert", "_update", "_values_insert", "_values_update"})
    Exec(db, "drop trigger if exists " + QuotedName(prefix + suffix));
}

void MakeDeclaredTypesHold(sqlite3* db, const std::string& table) {
  if (table.empty() || !HasFitsFunction(db)) return;
  std::vector<std::string> checks, keys;
  // Columns whose values SQL Server stores in its own form: (name, that form).
  std::vector<std::pair<std::string, std::string>> stored;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select name, type, pk, (select count(*) from pragma_table_info(?1) where pk > 0) "
                             "from pragma_table_info(?1) order by cid",
                         -1, &stmt, nullptr) != SQLITE_OK)
    return;
  sqlite3_bind_text(stmt, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const std::string column = ColumnText(stmt, 0), type = SqlServerType(ColumnText(stmt, 1));
    // The row's number (INTEGER PRIMARY KEY) is SQLite's to give.
    const bool rowId = ToLower(type) == "integer" && sqlite3_column_int(stmt, 2) == 1 && sqlite3_column_int(stmt, 3) == 1;
    if (sqlite3_column_int(stmt, 2) > 0) keys.push_back(QuotedName(column));
    if (type.empty() || rowId) continue;
    const std::string quoted = QuotedName(column), kind = ToLower(type.substr(0, type.find('(')));
    checks.push_back("sqlserver_fits(new." + quoted + ", " + QuotedText(type) + ")");
    // A bit stores any other number as 1 and 'true' / 'false' as 1 / 0.
    if (kind == "bit")
      stored.emplace_back(quoted, "case when lower(" + quoted + ") = 'false' then 0 when lower(" + quoted +
                                      ") = 'true' then 1 else " + quoted + " <> 0 end");
    // A date is kept as SQL Server shows it, whatever form it was written in
    // ('7/16/1996' is 1996-07-16), so dates compare and sort as dates.
    if (kind == "date" || kind == "datetime" || kind == "datetime2" || kind == "smalldatetime")
      stored.emplace_back(quoted, "sqlserver_convert(" + QuotedText(type) + ", " + quoted + ", null, 0)");
  }
  sqlite3_finalize(stmt);
  // A trigger cannot change the row it checks, so one after it stores the
  // values in SQL Server's form.
  std::string sameRow;
  if (!stored.empty()) {
    sqlite3_stmt* probe = nullptr;
    const bool hasRowId =
        sqlite3_prepare_v2(db, ("select rowid from " + QuotedName(table) + " limit 0").c_str(), -1, &probe, nullptr) ==
        SQLITE_OK;
    sqlite3_finalize(probe);
    if (hasRowId) {
      sameRow = "rowid = new.rowid";
    } else {
      for (const auto& key : keys) sameRow += (sameRow.empty() ? "" : " and ") + key + " = new." + key;
    }
  }
  const std::string prefix = std::string(kDeclaredTypeTriggers) + table;
  for (const char* event : {"insert", "update"}) {
    const std::string trigger = QuotedName(prefix + "_" + event);
    Exec(db, "drop trigger if exists " + trigger);
    if (checks.empty()) continue;
    Exec(db, "create trigger " + trigger + " before " + event + " on " + QuotedName(table) + " begin select " +
                 Join(checks, ", ") + "; end");
  }
  for (const char* event : {"insert", "update"}) {
    const std::string trigger = QuotedName(prefix + "_values_" + event);
    Exec(db, "drop trigger if exists " + trigger);
    if (stored.empty() || sameRow.empty()) continue;
    std::vector<std::string> sets, differ;
    for (const auto& [column, form] : stored) {
      sets.push_back(column + " = " + form);
      differ.push_back(column + " is not " + form);
    }
    Exec(db, "create trigger " + trigger + " after " + event + " on " + QuotedName(table) + " begin update " +
                 QuotedName(table) + " set " + Join(sets, ", ") + " where " + sameRow + " and (" +
                 Join(differ, " or ") + "); end");
  }
}

namespace {

// "[dbo].[T]", "dbo.T", "\"T\"" -> "T"; "Sales.T" -> "Sales.T".
std::string ObjectNameOf(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  char close = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (close) {
      if (ch == close) {
        if (i + 1 < text.size() && text[i + 1] == close) {
          part += ch;
          ++i;
        } else {
          close = 0;
        }
      } else {
        part += ch;
      }
    } else if (ch == '[') {
      close = ']';
    } else if (ch == '"') {
      close = '"';
    } else if (ch == '.') {
      parts.push_back(Trim(part));
      part.clear();
    } else {
      part += ch;
    }
  }
  parts.push_back(close ? part : Trim(part));
  // database.schema.name: the database is this one.
  if (parts.size() > 2) parts.erase(parts.begin(), parts.end() - 2);
  if (parts.size() == 2 && (parts[0].empty() || IEquals(parts[0], "dbo"))) parts.erase(parts.begin());
  return parts.size() == 2 ? parts[0] + "." + parts[1] : parts.back();
}

void FnObjectId(sqlite3_context* ctx, int argc, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const unsigned char* raw = sqlite3_value_text(v[0]);
  const std::string name = ObjectNameOf(raw ? reinterpret_cast<const char*>(raw) : "");
  std::string type = "table','view','trigger";
  if (argc > 1 && sqlite3_value_type(v[1]) != SQLITE_NULL) {
    const unsigned char* t = sqlite3_value_text(v[1]);
    const std::string wanted = ToUpper(Trim(t ? reinterpret_cast<const char*>(t) : ""));
    if (wanted == "U") type = "table";
    else if (wanted == "V") type = "view";
    else if (wanted == "TR") type = "trigger";
    else return sqlite3_result_null(ctx);  // procedures, functions, ...: none here
  }
  const std::string sql = "select rowid from sqlite_master where name = ?1 collate nocase and type in ('" + type + "')";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(sqlite3_context_db_handle(ctx), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return sqlite3_result_error(ctx, "object_id: the schema cannot be read", -1);
  sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) == SQLITE_ROW) sqlite3_result_int64(ctx, sqlite3_column_int64(stmt, 0));
  else sqlite3_result_null(ctx);
  sqlite3_finalize(stmt);
}

// A statement of the function's own; its first row's first column as text
// (nullopt without a row), or false when SQLite failed it (the error is
// the connection's).
struct OwnStatement {
  sqlite3_stmt* stmt = nullptr;
  ~OwnStatement() { sqlite3_finalize(stmt); }
};

bool RunOwn(sqlite3* db, const std::string& sql, const std::string& arg, std::optional<std::string>* first = nullptr) {
  OwnStatement s;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK) return false;
  if (sqlite3_bind_parameter_count(s.stmt) > 0)
    sqlite3_bind_text(s.stmt, 1, arg.data(), static_cast<int>(arg.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(s.stmt);
  if (rc == SQLITE_ROW && first) {
    const unsigned char* t = sqlite3_column_text(s.stmt, 0);
    *first = t ? reinterpret_cast<const char*>(t) : "";
  }
  while (rc == SQLITE_ROW) rc = sqlite3_step(s.stmt);
  return rc == SQLITE_DONE;
}

std::string ArgText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return t ? reinterpret_cast<const char*>(t) : "";
}

// The seed of a table's IDENTITY column from its stored definition; 0 when
// it has none.
long long IdentitySeed(const std::string& definition) {
  long long seed = 0;
  if (const size_t at = definition.find(kIdentitySeedNote); at != std::string::npos) {
    const std::string rest = definition.substr(at + kIdentitySeedNote.size());
    return TryParseInt64(rest.substr(0, rest.find('*')), seed) ? seed : 0;
  }
  if (IContains(definition, "autoincrement")) return 1;
  // An IDENTITY outside the row number: sqlserver_next_identity('t', seed).
  const std::string_view call = kNextIdentityCall.substr(kNextIdentityCall.find('(') + 1);
  const size_t at = definition.find(call);
  if (at == std::string::npos) return 0;
  const size_t comma = definition.find(',', at), close = definition.find(')', at);
  if (comma == std::string::npos || close == std::string::npos || close < comma) return 0;
  return TryParseInt64(Trim(definition.substr(comma + 1, close - comma - 1)), seed) ? seed : 0;
}

// sqlserver_truncate(table, name as written): TRUNCATE TABLE as SQL Server
// does it. Refused while another table's foreign key references the table
// (its own may); then every row goes and the IDENTITY starts again at its
// seed.
void FnTruncate(sqlite3_context* ctx, int, sqlite3_value** v) {
  sqlite3* db = sqlite3_context_db_handle(ctx);
  const std::string table = ArgText(v[0]), written = ArgText(v[1]);
  auto fail = [&](const std::string& message) { sqlite3_result_error(ctx, message.c_str(), -1); };
  std::optional<std::string> found, referenced, sequence;
  if (!RunOwn(db, "select name from sqlite_master where type = 'table' and name = ?1 collate nocase", table, &found))
    return fail(sqlite3_errmsg(db));
  if (!found)
    return fail("Cannot find the object \"" + written +
                "\" because it does not exist or you do not have permissions.");
  if (!RunOwn(db,
              "select m.name from sqlite_master m, pragma_foreign_key_list(m.name) f where m.type = 'table' and "
              "f.\"table\" = ?1 collate nocase and m.name <> ?1 collate nocase limit 1",
              *found, &referenced))
    return fail(sqlite3_errmsg(db));
  if (referenced)
    return fail("Cannot truncate table '" + written + "' because it is being referenced by a FOREIGN KEY constraint.");
  std::optional<std::string> definition;
  if (!RunOwn(db, "select sql from sqlite_master where type = 'table' and name = ?1", *found, &definition) ||
      !RunOwn(db, "delete from \"" + ReplaceAll(*found, "\"", "\"\"") + "\"", ""))
    return fail(sqlite3_errmsg(db));
  if (!RunOwn(db, "select name from sqlite_master where name = 'sqlite_sequence'", "", &sequence))
    return fail(sqlite3_errmsg(db));
  if (sequence) {
    const long long seed = definition && definition->find(kIdentitySeedNote) != std::string::npos
                               ? IdentitySeed(*definition)
                               : 1;
    if (!RunOwn(db, "delete from sqlite_sequence where name = ?1", *found) ||
        (seed != 1 && !RunOwn(db, "insert into sqlite_sequence (name, seq) values (?1, " + std::to_string(seed - 1) + ")",
                              *found)))
      return fail(sqlite3_errmsg(db));
  }
  sqlite3_result_null(ctx);
}

// sqlserver_next_identity(table, seed): the next number of an IDENTITY
// column that is not the table's key alone: the table's counter in
// sqlite_sequence plus 1, the seed when it has none.
void FnNextIdentity(sqlite3_context* ctx, int, sqlite3_value** v) {
  std::optional<std::string> seq;
  const long long seed = sqlite3_value_int64(v[1]);
  sqlite3* db = sqlite3_context_db_handle(ctx);
  std::optional<std::string> exists;
  if (!RunOwn(db, "select name from sqlite_master where name = 'sqlite_sequence'", "", &exists))
    return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
  long long last = 0;
  if (exists && RunOwn(db, "select seq from sqlite_sequence where name = ?1", ArgText(v[0]), &seq) && seq &&
      TryParseInt64(*seq, last))
    return sqlite3_result_int64(ctx, last + 1);
  sqlite3_result_int64(ctx, seed);
}

// sqlserver_ident_current(name): IDENT_CURRENT as SQL Server answers it: the
// last value the table's IDENTITY gave, its seed before the first (and
// after TRUNCATE), NULL for a table without one or no table.
void FnIdentCurrent(sqlite3_context* ctx, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  sqlite3* db = sqlite3_context_db_handle(ctx);
  const std::string name = ObjectNameOf(ArgText(v[0]));
  std::optional<std::string> found, definition, sequence, seq;
  if (!RunOwn(db, "select name from sqlite_master where type = 'table' and name = ?1 collate nocase", name, &found))
    return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
  if (!found) return sqlite3_result_null(ctx);
  if (!RunOwn(db, "select sql from sqlite_master where type = 'table' and name = ?1", *found, &definition) ||
      !RunOwn(db, "select name from sqlite_master where name = 'sqlite_sequence'", "", &sequence))
    return sqlite3_result_error(ctx, sqlite3_errmsg(db), -1);
  const long long seed = definition ? IdentitySeed(*definition) : 0;
  if (seed == 0) return sqlite3_result_null(ctx);
  long long last = 0;
  if (sequence && RunOwn(db, "select seq from sqlite_sequence where name = ?1", *found, &seq) && seq &&
      TryParseInt64(*seq, last) && last >= seed)
    return sqlite3_result_int64(ctx, last);
  sqlite3_result_int64(ctx, seed);
}

}  // namespace

bool RegisterCatalogFunctions(sqlite3* db) {
  bool ok = true;
  for (int args : {1, 2})
    ok &= sqlite3_create_function_v2(db, "object_id", args, SQLITE_UTF8, nullptr, FnObjectId, nullptr, nullptr,
                                     nullptr) == SQLITE_OK;
  ok &= sqlite3_create_function_v2(db, "sqlserver_ident_current", 1, SQLITE_UTF8, nullptr, FnIdentCurrent, nullptr,
                                   nullptr, nullptr) == SQLITE_OK;
  ok &= sqlite3_create_function_v2(db, "sqlserver_next_identity", 2, SQLITE_UTF8, nullptr, FnNextIdentity, nullptr,
                                   nullptr, nullptr) == SQLITE_OK;
  // It runs statements itself: only a request's own statement may call it,
  // never a trigger, view, default or CHECK stored in a file.
  ok &= sqlite3_create_function_v2(db, "sqlserver_truncate", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, FnTruncate,
                                   nullptr, nullptr, nullptr) == SQLITE_OK;
  return ok;
}

}  // namespace dorvan::gateway
