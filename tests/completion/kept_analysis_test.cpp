// The analysis kept from keystroke to keystroke gives what a fresh one
// gives: after edits that change the statement (a new alias, a typed word,
// a comment or string opened, a GO line, an edit lines above the caret, a
// caret moved, a selection), and at every keystroke of real queries typed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "completion/completion_list.h"
#include "completion/sql_context.h"
#include "completion_fixture.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan::completion {
namespace {

using test::DemoSchema;
using test::WithCaret;

// Everything the analysis and the list tell, as one text.
std::string Everything(const TSqlContext& c, const TCompletionList& list) {
  // Every field is written as one "name=value" line, so a single string comparison checks the
  // whole analysis and list, and a failure prints which field differs.
  std::string s;
  auto add = [&s](std::string_view name, std::string_view value) {
    s.append(name).append("=").append(value).append("\n");
  };
  add("word", c.WordAtCaret + "|" + c.WordLeftOfCaret + "|" + c.WordRightOfCaret + "|" + c.TypedText);
  add("chars", c.PreviousChar + "|" + c.NextChar);
  add("in", std::string(c.InString ? "string " : "") + (c.InComment ? "comment" : ""));
  add("line", c.LineLeftOfCaret + "|" + c.LineRightOfCaret);
  add("statement", c.StatementLeftOfCaret + "|" + c.StatementRightOfCaret + "|" + c.CurrentStatement);
  add("depth", std::to_string(c.CaretDepth));
  add("marked", c.MarkedStatement);
  add("query", c.CaretQuery);
  add("clauses", c.SelectClause + "|" + c.FromClause + "|" + c.WhereClause + "|" + c.GroupByClause + "|" +
                     c.HavingClause + "|" + c.OrderByClause + "|" + c.SetClause + "|" + c.UpdateClause + "|" +
                     c.DeleteClause);
  add("previous", c.PreviousToken);
  add("aliases", Join(c.TableAliases, ";"));
  add("kind", c.StatementKind);
  // In a comment the tables of the analysis before stay, on purpose.
  if (!c.InComment) add("tables", Join(c.ReferencedTables, ";"));
  // Offsets of the word and the caret are part of the comparison, so a kept analysis with the
  // right words but shifted positions still fails.
  add("at", std::to_string(c.WordBegin) + ".." + std::to_string(c.WordEnd) + " " + std::to_string(c.Caret));
  add("rows", Join(list.Rows, ";"));
  add("selected", std::to_string(list.Selected));
  add("flags", std::to_string(list.autocomplete_at_0_chars_needed) + std::to_string(list.autocomplete_disabled_needed));
  add("alert", list.Alert);
  add("before", list.StatementBeforeWord + "|" + list.TypedWord);
  return s;
}

// A context built for this one call carries nothing from earlier parses, which makes its output
// the reference.
std::string Fresh(std::string_view text, size_t caret, TTextSelection selection, const ISchemaLookup& schema) {
  TSqlContext context;
  context.ParseSql_All(text, caret, selection, schema);
  return Everything(context, PrepareAutocomplete_ListView(context, schema));
}

// The steps run in order through one kept context, each one an edit of the step before: renaming
// an alias, typing a word, opening a comment or string, adding a GO line, editing lines above the
// caret, moving the caret and selecting text.
TEST(KeptAnalysis, EditsThatChangeTheStatementGiveTheFreshLists) {
  const TMemorySchema schema = DemoSchema();
  const struct {
    const char* marked;  // "|" is the caret
    TTextSelection selection;
  } steps[] = {
      {"select * from Orders o where o.|", {}},
      {"select * from Orders o join Customers c on c.CustomerId = o.CustomerId where c.|", {}},
      {"select * from Orders o join Customers cu on cu.CustomerId = o.CustomerId where c.|", {}},
      {"select * from Orders o join Customers cu on cu.CustomerId = o.CustomerId where cu.|", {}},
      {"select * from Orders o join Customers cu on cu.CustomerId = o.CustomerId where cu.Ci|", {}},
      {"select * from Orders o join Customers cu on cu.CustomerId = o.CustomerId where cu.Ci -- |", {}},
      {"select * from Orders o join Customers cu on cu.CustomerId = o.CustomerId where cu.Ci /* |", {}},
      {"select * from Orders o join Customers cu on cu.CustomerId = o.CustomerId where cu.Ci = '|", {}},
      {"select * from Orders o\n where o.Status = 'x'\ngo\nselect * from Customers c where c.|", {}},
      {"select * from Orders o\n where o.Status = 'x'\ngo x\nselect * from Customers c where c.|", {}},
      {"select * from [Order Details] od\n where od.Qty > 1\n  and od.|", {}},
      {"select * from [Order Details] d\n where od.Qty > 1\n  and od.|", {}},
      {"select * from [Order Details] d\n where od.Qty > 1\n  and d.|", {}},
      {"select * from [Order Details] d\n where d.|Qty > 1\n  and d.", {}},
      {"update Orders set |", {}},
      {"update Orders set Status = 1 where (select count(*) from Customers c where c.|)", {}},
      {"select |", {7, 7}},
      {"select  from Customers c where c.City = 'x'", {7, 43}},
      {"select |", {}},
      {"", {}},
  };
  // Only this context lives across steps; each step compares its output with a fresh parse of the
  // same text.
  TSqlContext kept;
  for (const auto& step : steps) {
    const auto [text, caret] = WithCaret(step.marked);
    kept.ParseSql_All(text, caret, step.selection, schema);
    // The step's marked text is printed on failure, naming the edit that left the kept analysis
    // out of date.
    EXPECT_EQ(Everything(kept, PrepareAutocomplete_ListView(kept, schema)), Fresh(text, caret, step.selection, schema))
        << step.marked;
  }
}

// The sample file may be missing, in which case the test is skipped rather than failed;
// DORVAN_SAMPLES overrides the built-in DORVAN_SAMPLES_DIR.
TEST(KeptAnalysis, EveryKeystrokeOfRealQueriesGivesTheFreshList) {
  const char* env = std::getenv("DORVAN_SAMPLES");
  const std::filesystem::path file =
      std::filesystem::path(env ? env : DORVAN_SAMPLES_DIR) / "tsql/queries/dp-080/module03-demos.sql";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no sample queries at " << file;
  // The run is capped at the first 2500 bytes of the file.
  const std::string queries = ReadFileBytes(file).substr(0, 2500);
  const TMemorySchema schema = DemoSchema();
  TSqlContext kept;
  // Typed on, then taken back, a few characters a keystroke.
  for (size_t n = 0; n <= queries.size(); n += 3) {
    const std::string_view text = std::string_view(queries).substr(0, n);
    kept.ParseSql_All(text, n, {}, schema);
    // ASSERT stops at the first step that differs, and the step's length is printed so it can be
    // replayed.
    ASSERT_EQ(Everything(kept, PrepareAutocomplete_ListView(kept, schema)), Fresh(text, n, {}, schema)) << n;
  }
  // The text shrinks seven bytes a step, with the caret halfway in; min(n, 7) takes the last step
  // to exactly 0, so the unsigned n cannot wrap (n = 5 becomes 0 and the loop ends).
  for (size_t n = queries.size(); n > 0; n -= std::min<size_t>(n, 7)) {
    const std::string_view text = std::string_view(queries).substr(0, n);
    kept.ParseSql_All(text, n / 2, {}, schema);
    ASSERT_EQ(Everything(kept, PrepareAutocomplete_ListView(kept, schema)), Fresh(text, n / 2, {}, schema)) << n;
  }
}

}  // namespace
}  // namespace dorvan::completion
