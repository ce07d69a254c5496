// Completion in queries written by others, against the schema of the
// database they were written for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "completion/completion_list.h"
#include "sql/lexer.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::completion {
namespace {

std::filesystem::path Samples() {
  if (const char* env = std::getenv("DORVAN_SAMPLES")) return env;
  return DORVAN_SAMPLES_DIR;
}

// The tables and columns of a creation script, without their schema, as the
// gateway's objects list names them.
TMemorySchema SchemaOfScript(const std::string& script) {
  TMemorySchema schema;
  static const std::regex table(R"(^CREATE TABLE \[\w+\]\.\[(\w+)\]\()");
  static const std::regex column(R"(^\t\[(\w+)\] \[(\w+)\])");
  std::string current;
  for (const std::string& line : SplitTextLines(script)) {
    std::smatch m;
    if (std::regex_search(line, m, table)) {
      current = m[1];
      schema.AddObject("T", current);
    } else if (!current.empty() && std::regex_search(line, m, column)) {
      schema.AddField(ToLower(current), m[1], m[2]);
    } else if (!StartsWith(line, "\t")) {
      current.clear();
    }
  }
  return schema;
}

// Every alias.Column of the demos, the caret put inside the column name:
// the list pre-selects that column of the alias's table, and accepting it
// gives the text back unchanged (but for the case of letters).
TEST(SampleQueries, EveryQualifiedColumnCompletesToItself) {
  if (!std::filesystem::is_directory(Samples() / "tsql")) GTEST_SKIP() << "no sample scripts at " << Samples();
  const TMemorySchema schema =
      SchemaOfScript(DecodeTextFile(ReadFileBytes(Samples() / "tsql/adventureworkslt/adventureworksLT.sql")));
  ASSERT_GE(ResolveTableOrView(schema, "SalesLT.Product"), 0);
  size_t checked = 0;
  TSqlContext c;
  for (const char* file : {"dp-080/module03-demos.sql", "dp-080/module04-demos.sql"}) {
    const std::string text = DecodeTextFile(ReadFileBytes(Samples() / "tsql/queries" / file));
    const std::vector<sql::Token> tokens = sql::Tokenize(text);
    for (size_t i = 0; i + 2 < tokens.size(); ++i) {
      const sql::Token &a = tokens[i], &dot = tokens[i + 1], &b = tokens[i + 2];
      if (a.kind != sql::TokenKind::kWord || b.kind != sql::TokenKind::kWord || sql::TokenText(text, dot) != "." ||
          a.end != dot.begin || dot.end != b.begin || (i > 0 && sql::TokenText(text, tokens[i - 1]) == "."))
        continue;
      const std::string alias(sql::TokenText(text, a)), column(sql::TokenText(text, b));
      const size_t caret = b.begin + std::min<size_t>(2, column.size());
      c.ParseSql_All(text, caret, {}, schema);
      const std::string table = NormalizeTableName(c.GetTableFromAlias(alias));
      const int index = ResolveTableOrView(schema, table);
      if (index < 0 || IEquals(table, alias)) continue;  // another database's table, or no alias
      bool known = false;
      for (const std::string& f : FieldsOfNamedTable(schema, table)) known = known || IStartsWith(f, column + ":");
      if (!known) continue;
      SCOPED_TRACE(std::string(file) + ": " + alias + "." + column + " at " + std::to_string(caret));
      TCompletionList list = PrepareAutocomplete_ListView(c, schema);
      ASSERT_GE(list.Selected, 0);
      const std::string& row = list.Rows[static_cast<size_t>(list.Selected)];
      EXPECT_TRUE(IContains(row, "." + column + ":")) << row;
      // The cache's spelling may differ in case ("c.ProductcategoryID" in one demo).
      EXPECT_TRUE(IEquals(ApplyEdit(text, ReplaceWordAtCaret(c, schema, AcceptedRowText(row))), text));
      ++checked;
    }
  }
  EXPECT_GE(checked, 40u);
}

}  // namespace
}  // namespace dorvan::completion
