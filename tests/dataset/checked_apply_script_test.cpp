// The write-back form of a result's edits: one transaction, NULL kept, inserts
// of filled columns only, a row-count check after every update and delete.
#include <gtest/gtest.h>

#include <functional>

#include "dataset/dataset.h"
#include "dataset/edits_to_sql.h"

namespace dorvan {
namespace {

// The expected check after each update or delete raises an error of severity 16 unless exactly one
// row was hit. The row text goes inside an N'...' literal, so callers pass it with quotes doubled.
// They also double % because raiserror reads % as a format mark, as the third case's N''100%%''
// shows.
std::string Check(const std::string& row) {
  return "if @@rowcount <> 1 raiserror(N'Row not applied (changed or deleted meanwhile, or its key is not unique): " +
         row + "', 16, 1)";
}

TEST(CheckedApplyScript, Cases) {
  struct Case {
    const char* name;
    const char* key;
    bool identity;
    std::function<void(TDataSet&)> edit;
    std::vector<std::string> lines;
  } cases[] = {
      {"a text set to NULL stays NULL; O'Brien quoted",
       "id",
       false,
       [](TDataSet& ds) {
         // The NULL must come out as "=null", not as an empty text literal.
         ds.SetValueText(0, 2, std::nullopt);
         ds.SetValueText(1, 2, "O'Brien");
       },
       {"begin transaction", "--new command", "update [T] set [col]=null where id=5\r\n" + Check("[T] where id=5"),
        "--new command", "update [T] set [col]=N'O''Brien' where id=6\r\n" + Check("[T] where id=6"),
        "--new command", "commit transaction"}},
      {"an inserted row names its filled columns only; a row of nothing takes the defaults",
       "id",
       false,
       [](TDataSet& ds) {
         ds.Append();
         ds.SetFieldText(2, "x\r\n\r\ny");
         ds.Post();
         // A row appended and posted with no field set is written as "insert into [T] default
         // values".
         ds.Append();
         ds.Post();
       },
       {"begin transaction", "--new command", "insert into [T] ( [col] ) select N'x\r\n\r\ny'", "--new command",
        "insert into [T] default values", "--new command", "commit transaction"}},
      {"identity insert inside the transaction; a composite key with \"]\" and 100% in the check",
       "id,we]ird",
       true,
       [](TDataSet& ds) {
         // Deleting under the composite key puts both columns in the where clause. The ']' in
         // "we]ird" is doubled inside its brackets.
         ds.MoveTo(0);
         ds.Delete();
       },
       {"begin transaction", "--new command", "set identity_insert [T] on", "--new command",
        "delete from [T]  where id=5 AND [we]]ird]=N'100%'\r\n" + Check("[T] where id=5 AND [we]]ird]=N''100%%''"),
        "--new command", "set identity_insert [T] off", "--new command", "commit transaction"}},
  };
  for (const auto& c : cases) {
    TDataSet ds;
    ds.LoadFromSl_HtmlTd({"AutoRowId:int<td>id:int<td>col:nvarchar:50<td>we]ird:nvarchar:10",
                          "1<td>5<td>old<td>100%", "2<td>6<td>six<td>"});
    ds.SetMssqlTableNameForUpdate("T");
    ds.SetMssqlPrimaryKey(c.key);
    ds.EnableIdentityInsert = c.identity;
    c.edit(ds);
    TSqlGenSettings settings = ds.UpdateSettings(TSqlFlavour::Standard);
    // Setting checkedApply adds the transaction lines and a row-count check after each update and
    // delete. The identity_insert lines stay inside the transaction.
    settings.checkedApply = true;
    EXPECT_EQ(DeltaScript(ds, settings).lines, c.lines) << c.name;
  }
}

}  // namespace
}  // namespace dorvan
