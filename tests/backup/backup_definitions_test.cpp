// Backup definitions: loading a state, the session texts, the editing panels'
// checks, bulk changes, and the renames that the state file takes.
#include <gtest/gtest.h>

#include <map>

#include "backup/backup_definitions.h"
#include "backup/backup_state.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {
namespace {

// The loaded state in dotted form: every line starts with three dots. A section may carry
// no_action_taken and skip_table lines before its fields.
const char* const kState =
    "...[job_id]\r\n...00004\r\n"
    "...[Orders]\r\n...id=1500\r\n...changed_dt=2024-01-02 03:04:05.000\r\n"
    "...[Skipped]\r\n...no_action_taken\r\n...skip_table\r\n...rowid=7\r\n"
    "...[Big]\r\n...id=9000000000\r\n";

// Column source for the editing panels: it answers nullopt for a table that is not in the map.
struct TColumns : ITableColumns {
  std::map<std::string, std::vector<TTableColumn>> tables;
  std::optional<std::vector<TTableColumn>> ColumnsOf(const std::string& table) override {
    auto it = tables.find(table);
    if (it == tables.end()) return std::nullopt;
    return it->second;
  }
};

TBackupDefinitions Loaded() {
  TBackupDefinitions d;
  // Four schema tables with their key fields, plus Newcomer and orders in the third list. The five
  // records below are Orders, Skipped, Big, Fresh and Newcomer, so orders adds nothing beside
  // Orders.
  d.Load(kState, {{"Orders", "id"}, {"Skipped", ""}, {"Big", "id"}, {"Fresh", ""}}, {"Newcomer", "orders"});
  return d;
}

TEST(BackupDefinitions, LoadingAndTheSessionTexts) {
  TBackupDefinitions d = Loaded();
  ASSERT_EQ(d.Records.size(), 5u);
  EXPECT_EQ(d.Log, std::vector<std::string>{"new table in backup state: Newcomer. Please refresh schema"});
  // Find matches ignoring case and brackets: [orders] finds Orders.
  const TBackupRecord& orders = *d.Find("[orders]");
  EXPECT_EQ(orders.idField, "id");
  EXPECT_EQ(orders.lastBackupId, "1500");  // as written; separators are for display
  EXPECT_EQ(orders.dateField1, "changed_dt");
  // skip_table marks the record skipped, while no_action_taken is dropped from the session texts.
  EXPECT_TRUE(d.Find("Skipped")->skip);
  EXPECT_EQ(d.Find("Big")->lastBackupId, "9000000000");
  // Digits are grouped by three, and a leading minus stays in front.
  EXPECT_EQ(WithThousands("9000000000"), "9,000,000,000");
  EXPECT_EQ(WithThousands("-1500"), "-1,500");

  // NewText drops the dots, adds an incremental job_type header, keeps skip_table for Skipped and
  // gives no_key to the tables without a key. The last section has no trailing line break.
  EXPECT_EQ(d.NewText,
            "[job_type]\r\nincremental_backup\r\n[job_id]\r\n00004\r\n"
            "[Orders]\r\nid=1500\r\nchanged_dt=2024-01-02 03:04:05.000\r\n"
            "[Skipped]\r\nskip_table\r\nrowid=7\r\n"
            "[Big]\r\nid=9000000000\r\n"
            "[Fresh]\r\nno_key\r\n"
            "[Newcomer]\r\nno_key");
  // InstantText is a custom job without a job_id. It holds only the keyed, unskipped tables, then
  // a container_tables section naming them in order.
  EXPECT_EQ(d.InstantText,
            "[job_type]\r\ncustom_backup\r\n"
            "[Orders]\r\nid=1500\r\nchanged_dt=2024-01-02 03:04:05.000\r\n"
            "[Big]\r\nid=9000000000\r\n"
            "[container_tables]\r\nOrders\r\nBig");

  // Without last values: the lowest key and the earliest date, so nothing is missed.
  d.ResetValues();
  // A substring check, so the other sections need not be spelled out.
  EXPECT_TRUE(Contains(d.NewText, "[Orders]\r\nid=-9223372036854775808\r\nchanged_dt=1900-1-1 0:0:0\r\n")) << d.NewText;
  d.ResetFields();
  // ResetFields drops the key and date fields as well, so Orders becomes no_key and Skipped loses
  // its skip_table line.
  EXPECT_TRUE(Contains(d.NewText, "[Orders]\r\nno_key\r\n[Skipped]\r\nno_key")) << d.NewText;

  // Taken over, the New text is the next incremental job's state.
  test::TempDir dir;
  TBackupStateFile state(dir / "LastBackupState.ini");
  state.Load();
  // The state file was empty when loaded; taking over writes NewText into it in dotted form.
  ASSERT_TRUE(d.TakeOver(state));
  EXPECT_TRUE(StartsWith(state.Text(), "...[job_type]\r\n...incremental_backup\r\n...[job_id]\r\n...00004\r\n"
                                       "...[Orders]\r\n...no_key\r\n")) << state.Text();
  // After a takeover the current text follows the new one.
  EXPECT_EQ(d.CurrentText, d.NewText);
}

TEST(BackupDefinitions, ScannedValues) {
  TBackupDefinitions d = Loaded();
  // Field names in a scan are matched ignoring case, and a section for a table that has no record
  // comes back by name.
  const auto unknown = d.ApplyScan(
      "...[max_values]\r\n...[Orders]\r\n...ID=1600\r\n...changed_dt=1900-01-01 00:00:00.000\r\n"
      "...[Fresh]\r\n...rowid=3\r\n...[Stranger]\r\n...id=1\r\n");
  EXPECT_EQ(unknown, std::vector<std::string>{"Stranger"});
  const TBackupRecord& orders = *d.Find("Orders");
  EXPECT_EQ(orders.idField, "id");  // same name in other case stays
  EXPECT_EQ(orders.currentId, "1600");
  EXPECT_EQ(orders.currentDate1, "");  // 1900-01-01 is no date
  // Fresh had no key field, so the scanned rowid becomes its key.
  EXPECT_EQ(d.Find("Fresh")->idField, "rowid");
  EXPECT_EQ(d.Log.back(),
            "Found new table: Stranger. Please do \"refresh schema\" to retrieve latest database schema");
}

TEST(BackupDefinitions, EditingPanelsCheckAndApply) {
  TColumns columns;
  columns.tables["Orders"] = {{"id", "int"}, {"code", "nvarchar"}, {"changed_dt", "datetime"}, {"seen", "smalldatetime"}};
  struct Case {
    const char* key;
    const char* date1;
    const char* date2;
    std::string message;
  } refusals[] = {
      {"nope", "", "", "Unknown field: nope. Consider refreshing the database schema."},
      {"code", "", "", "\"Backup ID\" should be an \"integer\" field"},
      {"id", "code", "", "\"Backup date 1\" should be a \"datetime\" field"},
      {"id", "changed_dt", "code:nvarchar", "\"Backup date 2\" should be a \"datetime\" field"},
  };
  // Each refusal starts from a fresh load, so an earlier case leaves nothing behind.
  for (const auto& c : refusals) {
    TBackupDefinitions d = Loaded();
    EXPECT_EQ(d.EditFields("Orders", c.key, c.date1, c.date2, false, columns, nullptr), c.message);
  }

  TBackupDefinitions d = Loaded();
  std::vector<std::string> questions;
  auto yes = [&](const std::string& q) {
    questions.push_back(q);
    return true;
  };
  // A renamed field loses its last value; the question names it.
  EXPECT_EQ(d.EditFields("Orders", "id:int", "seen:smalldatetime", "", true, columns, yes), "");
  EXPECT_EQ(questions, std::vector<std::string>{"This will overwrite field seen. Continue?"});
  EXPECT_EQ(d.Find("Orders")->dateField1, "seen");
  EXPECT_EQ(d.Find("Orders")->lastBackupDate1, "");
  EXPECT_TRUE(d.Find("Orders")->skip);
  // Back to the loaded name: the loaded value returns.
  EXPECT_EQ(d.EditFields("Orders", "id", "changed_dt", "", false, columns, yes), "");
  EXPECT_EQ(d.Find("Orders")->lastBackupDate1, "2024-01-02 03:04:05.000");
  // No: nothing changes.
  EXPECT_EQ(d.EditFields("Orders", "", "", "", false, columns, [](const std::string&) { return false; }), "");
  EXPECT_EQ(d.Find("Orders")->idField, "id");

  // Values are checked in order: the id as an integer, then date 1, then date 2, so a month 13
  // fails only the second date.
  EXPECT_EQ(d.EditValues("Orders", "12x", "", ""), "Please type a valid integer value in ID field");
  EXPECT_EQ(d.EditValues("Orders", "1", "tomorrow", ""), "Please type a valid datetime value in the 1st DateTime field");
  EXPECT_EQ(d.EditValues("Orders", "1", "", "2024-13-01"), "Please type a valid datetime value in the 2nd DateTime field");
  // Thousands separators in the id are accepted and removed, and a date without seconds is filled
  // out to milliseconds.
  EXPECT_EQ(d.EditValues("Orders", "9,000,000,001", "2024-05-06 07:08", ""), "");
  EXPECT_EQ(d.Find("Orders")->lastBackupId, "9000000001");
  EXPECT_EQ(d.Find("Orders")->lastBackupDate1, "2024-05-06 07:08:00.000");
  // SetChangesAfter stores the given date exactly as written, without adding milliseconds.
  d.SetChangesAfter("2023-01-01 00:00:00");
  EXPECT_EQ(d.Find("Orders")->lastBackupDate1, "2023-01-01 00:00:00");
  // Without a table name the change also reaches Big; with a name, only that record is changed,
  // found ignoring case and brackets.
  d.SetSkip(true);
  EXPECT_TRUE(d.Find("Big")->skip);
  d.SetSkip(false, "[big]");
  EXPECT_FALSE(d.Find("Big")->skip);
}

TEST(BackupState, RenamesAndTexts) {
  bool changed = false;
  // The section is matched ignoring case and brackets, and the new name is written as given.
  EXPECT_EQ(RenameTableInState("...[orders]\r\n...id=1\r\n...[Other]", "[Orders]", "Sales", changed),
            "...[Sales]\r\n...id=1\r\n...[Other]");
  EXPECT_TRUE(changed);
  // Only inside the table's section, and ignoring case.
  EXPECT_EQ(RenameFieldInState("...[A]\r\n...ID=1\r\n...[B]\r\n...id=2", "a", "id", "key", changed),
            "...[A]\r\n...key=1\r\n...[B]\r\n...id=2");
  EXPECT_TRUE(changed);
  // A table with no section leaves changed false.
  RenameFieldInState("...[A]\r\n...id=1", "B", "id", "key", changed);
  EXPECT_FALSE(changed);
  // The dots are removed, no_action_taken becomes an empty line and the trailing line break is
  // dropped.
  EXPECT_EQ(CleanSessionText("...[A]\r\n...no_action_taken\r\n...id=1\r\n"), "[A]\r\n\r\nid=1");
  // A blank line does not spoil the dotted form, but an undotted line does; empty text is not
  // dotted.
  EXPECT_TRUE(IsDottedStateText("...[A]\r\n\r\n...id=1"));
  EXPECT_FALSE(IsDottedStateText("...[A]\r\nid=1"));
  EXPECT_FALSE(IsDottedStateText(""));
}

// The tables a run copies whole: those a job result names with "no_key"
// alone (not a skipped one passed on), or an older gateway's progress lists
// as "...SKIPPED"; and how the grid words each table.
TEST(BackupState, TablesWithoutAKeyField) {
  struct Case {
    const char* result;
    const char* progress;
    std::vector<std::string> tables;
  } cases[] = {
      {"...[job_id]\r\n...00002\r\n...[Orders]\r\n...OrderId=7\r\n...[OrderLines]\r\n...no_key\r\n"
       "...[Codes]\r\n...no_key",
       "", {"OrderLines", "Codes"}},
      {"...[Kept]\r\n...no_action_taken\r\n...skip_table\r\n...no_key\r\n...[Empty]", "", {}},
      {"...[job_id]\r\n...00001\r\n...[Orders]\r\n...id=1",
       "\r\n[progress details]\r\n\r\ntable: Orders\r\n.id:none..1\r\ntable: Order Lines\r\n. ...SKIPPED\r\n"
       "table: orderlines\r\n. ...SKIPPED",
       {"Order Lines", "orderlines"}},
      {"...[Lines]\r\n...no_key", "table: LINES\r\n. ...SKIPPED", {"Lines"}},
  };
  // Case 1 lists the no_key sections in order; in case 2 a no_key under skip_table does not count.
  // Case 3 takes the SKIPPED tables from the progress text, spelled as written. In case 4 a table
  // named in both texts in different case is listed once, with the result's spelling.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(TablesWithoutKeyIn(c.result, c.progress), c.tables);
  }
  TBackupDefinitions d;
  // Load without the third list.
  d.Load("...[A]\r\n...id=1\r\n...[B]\r\n...no_key\r\n...[C]\r\n...skip_table\r\n...no_key", {{"A", "id"}, {"B", ""}, {"C", ""}});
  EXPECT_EQ(KeptAs(*d.Find("A")), "by key id");
  EXPECT_EQ(KeptAs(*d.Find("B")), "whole copy each run");
  EXPECT_EQ(KeptAs(*d.Find("C")), "skipped");
  // Only B: C has no_key too, but it is skipped.
  EXPECT_EQ(d.WholeCopyTables(), std::vector<std::string>{"B"});
  EXPECT_TRUE(Contains(d.NewText, "[B]\r\nno_key")) << d.NewText;
}

TEST(BackupState, TheFileIsReplacedButNeverOverAnotherWriter) {
  test::TempDir dir;
  TBackupStateFile state(dir / "LastBackupState.ini");
  state.Load();
  EXPECT_EQ(state.Text(), "");
  // Save drops the trailing blank lines and writes a UTF-8 byte order mark first.
  EXPECT_EQ(state.Save("...[A]\r\n...id=1\r\n\r\n"), TBackupStateFile::TSaveOutcome::Saved);
  EXPECT_EQ(ReadFileBytes(state.File()), "\xEF\xBB\xBF...[A]\r\n...id=1");

  // Another instance wrote meanwhile: reloaded, not overwritten.
  TBackupStateFile other(state.File());
  other.Load();
  EXPECT_EQ(other.Save("...[A]\r\n...id=2"), TBackupStateFile::TSaveOutcome::Saved);
  // state still holds what it loaded, so its save finds the file changed. It reloads, keeps
  // other's text and does not write id=3.
  EXPECT_EQ(state.Save("...[A]\r\n...id=3"), TBackupStateFile::TSaveOutcome::ReloadedChanged);
  EXPECT_EQ(state.Text(), "...[A]\r\n...id=2");
  EXPECT_EQ(ReadFileBytes(state.File()), "\xEF\xBB\xBF...[A]\r\n...id=2");

  // Renames write the file (after reloading a changed one).
  EXPECT_EQ(other.Save("...[A]\r\n...id=4"), TBackupStateFile::TSaveOutcome::Saved);
  // The file now holds id=4 from other. RenameField reloads it, matches the table and field
  // ignoring case, and writes the result.
  EXPECT_TRUE(state.RenameField("a", "ID", "key"));
  EXPECT_EQ(ReadFileBytes(state.File()), "\xEF\xBB\xBF...[A]\r\n...key=4");
  EXPECT_TRUE(state.RenameTable("A", "B"));
  EXPECT_EQ(state.Text(), "...[B]\r\n...key=4");
  // A table without a section answers false and writes nothing.
  EXPECT_FALSE(state.RenameTable("Missing", "C"));
}

}  // namespace
}  // namespace dorvan
