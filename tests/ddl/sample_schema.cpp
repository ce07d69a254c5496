/*
 * Builds schema scripts in the block format SplitDdl reads, from real T-SQL files. Each file is
 * cut into batches and each batch is tokenised. The first CREATE of a batch gives the type word
 * and the dotted name whose last part is the object name. Tables get a body rebuilt from their
 * column list: one collapsed line per column plus a PRIMARY KEY line. Other objects keep their
 * CREATE text. Blocks follow a fixed collation and user header, in file order.
 */
#include "ddl/sample_schema.h"

#include <cstdlib>
#include <vector>

#include "sql/batches.h"
#include "sql/lexer.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::test {

namespace {

// Drops leading and trailing whitespace and turns each inner run into one space: "  id\r\n  INT "
// becomes "id INT".
std::string Collapse(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The column lines and key of a CREATE TABLE's parenthesised list.
std::string TableBody(std::string_view text, const std::vector<sql::Token>& tokens, size_t open) {
  // Items end at commas or at the closing ')' only at depth 1, so the comma in "decimal(10,2)"
  // stays inside its item.
  std::vector<std::string> items;
  std::vector<std::string> keys;
  int depth = 0;
  // The first item begins just after the opening '(' token at open.
  size_t itemBegin = tokens[open].end;
  for (size_t i = open; i < tokens.size(); ++i) {
    std::string_view t = sql::TokenText(text, tokens[i]);
    // Only operator tokens count, so parentheses or commas inside strings or other non-operator
    // tokens never split items.
    if (tokens[i].kind != sql::TokenKind::kOperator) continue;
    if (t == "(") ++depth;
    if ((t == "," && depth == 1) || (t == ")" && depth == 1)) {
      items.push_back(Collapse(text.substr(itemBegin, tokens[i].begin - itemBegin)));
      itemBegin = tokens[i].end;
    }
    // Stops at the ')' that closes the list.
    if (t == ")" && --depth == 0) break;
  }
  std::string body;
  for (const auto& item : items) {
    if (item.empty()) continue;
    std::string lower = ToLower(item);
    size_t pk = lower.find("primary key");
    // A PRIMARY KEY or CONSTRAINT item is never a column line. Only one naming a primary key gives
    // keys, each the first word of a list entry, unquoted: "PRIMARY KEY ([a] ASC, b)" gives a and
    // b.
    if (StartsWith(lower, "primary key") || StartsWith(lower, "constraint")) {
      if (pk != std::string::npos) {
        size_t a = item.find('(', pk), b = item.find(')', pk);
        if (a != std::string::npos && b != std::string::npos)
          for (const auto& k : Split(item.substr(a + 1, b - a - 1), ","))
            keys.push_back(sql::Unquote(Trim(Split(Trim(k), " ")[0])));
      }
      continue;
    }
    // Other table constraints and indexes are left out of the body.
    if (StartsWith(lower, "foreign key") || StartsWith(lower, "unique") || StartsWith(lower, "check") ||
        StartsWith(lower, "index"))
      continue;
    body += item + "\r\n";
  }
  // The key line follows one blank line, as the expected table bodies show.
  if (!keys.empty()) body += "\r\nPRIMARY KEY: " + Join(keys, ",") + "\r\n";
  return body;
}

}  // namespace

std::filesystem::path SamplesDir() {
  // The environment variable wins over the folder fixed at build time.
  if (const char* env = std::getenv("DORVAN_SAMPLES")) return env;
  return DORVAN_SAMPLES_DIR;
}

std::string SchemaBlock(const std::string& name, const std::string& typeWord, const std::string& owner,
                        const std::string& body) {
  // A 60 '+' line, the header, a 60 '=' line, then the body and two CRLF. This is the framing
  // SplitDdl requires.
  return std::string(60, '+') + "\r\nOBJECT: " + name + " TYPE: " + typeWord + " OWNER: " + owner + "\r\n" +
         std::string(60, '=') + "\r\n" + body + "\r\n\r\n";
}

std::string SchemaScriptFromSample(const std::filesystem::path& sqlFile) {
  std::string text = DecodeTextFile(ReadFileBytes(sqlFile));
  std::string out = "[Database Collation]\r\nSQL_Latin1_General_CP1_CI_AS\r\n[User]\r\ndbo (id=1)\r\n\r\n";
  for (const auto& b : sql::SplitBatches(text)) {
    std::string_view batch = std::string_view(text).substr(b.begin, b.end - b.begin);
    std::vector<sql::Token> tokens = sql::Tokenize(batch);
    // The first CREATE of the batch (a "USE db;" may stand before it).
    size_t i = 0;
    while (i < tokens.size() && !sql::IsKeyword(batch, tokens[i], "create")) ++i;
    // A batch with no CREATE, such as a lone "USE" or an INSERT, writes nothing.
    if (i >= tokens.size()) continue;
    // SkipTrivia moves past whitespace and comment tokens to the next significant token, here the
    // object kind.
    size_t k = sql::SkipTrivia(tokens, i + 1);
    if (k >= tokens.size()) continue;
    std::string kind = ToLower(sql::TokenText(batch, tokens[k]));
    std::string word = kind == "table" ? "Table" : kind == "view" ? "View"
                       : (kind == "procedure" || kind == "proc") ? "Stored Procedure"
                       : kind == "function" ? "Function" : kind == "trigger" ? "TR" : "";
    if (word.empty()) continue;
    // The name: parts joined by ".", the last one the object's name.
    std::vector<std::string> parts;
    size_t n = sql::SkipTrivia(tokens, k + 1);
    // Reads one name part, then another only if the next significant token is "." Afterwards n is
    // the first token past the name.
    while (n < tokens.size()) {
      parts.push_back(sql::Unquote(sql::TokenText(batch, tokens[n])));
      size_t dot = sql::SkipTrivia(tokens, n + 1);
      if (dot >= tokens.size() || sql::TokenText(batch, tokens[dot]) != ".") {
        n = dot;
        break;
      }
      n = sql::SkipTrivia(tokens, dot + 1);
    }
    if (parts.empty()) continue;
    // "[dbo].[actor]" gives owner dbo and name actor. A bare name is given owner dbo.
    std::string owner = parts.size() > 1 ? parts[parts.size() - 2] : "dbo";
    std::string body;
    if (word == "Table") {
      while (n < tokens.size() && sql::TokenText(batch, tokens[n]) != "(") ++n;
      if (n >= tokens.size()) continue;
      body = TableBody(batch, tokens, n);
    } else {
      // The body runs from the CREATE keyword to the end of the batch, so any "USE" before it is
      // left out. Trailing line breaks and spaces are cut, then one CRLF is added.
      body = std::string(batch.substr(tokens[i].begin));
      while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.pop_back();
      body += "\r\n";
    }
    out += SchemaBlock(parts.back(), word, owner, body);
  }
  return out;
}

}  // namespace dorvan::test
