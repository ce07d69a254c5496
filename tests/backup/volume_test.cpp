// Reading hand-written volumes and writing them into SQLite files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "backup/volume_export.h"
#include "backup/volume_reader.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {
namespace {

namespace fs = std::filesystem;

// Tests of reading hand-written volumes (ReadVolume, ParseVolumeHeader, UnescapeVolumeValue) and
// of ExportVolumeToMdb, which writes a volume's tables into a SQLite file. Export results are
// checked both through TExportResult counts, notes and errors and by querying the written file
// directly: Rows returns each result row as text and SqliteExecForTest runs setup SQL. TRecorder
// is an IVolumeVisitor that logs every section begin, row and end as one string, so a whole read
// can be compared in a single expectation. Volumes come from tests/backup/data through DataFile,
// or are written to a test::TempDir as literal text.
std::string DataFile(const std::string& name) { return std::string(DORVAN_SOURCE_DIR) + "/tests/backup/data/" + name; }

// The rows of a query, cells joined by "|", NULL as "<null>".
std::vector<std::string> Rows(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // The file is opened read-only, so a query cannot alter the file under test. Checks use EXPECT
  // rather than ASSERT because gtest's ASSERT cannot be used in a function that returns a value.
  // If prepare fails, the loop sees st as null and returns no rows.
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::vector<std::string> rows;
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) row += "|";
      const auto* text = sqlite3_column_text(st, i);
      // sqlite3_column_text gives a null pointer for SQL NULL, which is shown as "<null>" so that
      // it stays distinct from the empty text.
      row += text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

void SqliteExecForTest(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // sqlite3_open opens read-write and creates the file if it is missing, which lets a test create
  // a table before any export runs.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // sqlite3_exec allocates the message only on error; sqlite3_free on a null pointer does nothing.
  sqlite3_free(error);
  sqlite3_close(db);
}

struct TRecorder : IVolumeVisitor {
  std::vector<std::string> events;
  // Returning true lets the reader deliver the section's rows, as the recorded events show. The
  // comment count is logged at both begin and end, so a test can see when comments were counted.
  bool BeginSection(const TVolumeSection& s) override {
    events.push_back("begin " + s.Name + " key=" + s.KeyField + " comments=" + std::to_string(s.Comments.size()));
    return true;
  }
  void Row(const TVolumeSection& s, const std::string& line) override { events.push_back(s.Name + ": " + line); }
  void EndSection(const TVolumeSection& s) override {
    events.push_back("end " + s.Name + " rows=" + std::to_string(s.Rows) + " comments=" +
                     std::to_string(s.Comments.size()));
  }
};

TEST(VolumeReader, RowsBeginningWithBracketsOrSlashesAreRows) {
  TRecorder rec;
  TVolumeSummary s = ReadVolume(DataFile("job1.db_bak"), &rec, 64);
  EXPECT_TRUE(s.Complete()) << s.Problem;
  EXPECT_EQ(s.JobId, "00001");
  // The table name "odd]name" contains a closing bracket and is still read as one name.
  EXPECT_EQ(s.Tables, (std::vector<std::string>{"Items", "odd]name"}));
  EXPECT_EQ(s.KeyFields.at("odd]name"), "k");
  EXPECT_EQ(s.NextSessionLines.front(), "...[job_id]");
  // Lines starting with "[" or "//" inside a section are delivered as rows, not as heads or
  // comments. Comments go from 0 at begin to 1 at end because the comment line after each header
  // is counted while the section is read. Items..updates begins and ends with no rows.
  EXPECT_EQ(rec.events, (std::vector<std::string>{
                            "begin Items key=id comments=0",
                            "Items: 1\t[not a head]\t2024-01-01 10:00:00.000",
                            "Items: 2\t// not a comment\t2024-01-02 10:00:00.000",
                            "Items: 3\tline<dorvan:ln>two<dorvan:tab>tab <error :> x\t",
                            "end Items rows=3 comments=1",
                            "begin Items..updates key=id comments=0",
                            "end Items..updates rows=0 comments=1",
                            "begin odd]name key=k comments=0",
                            "odd]name: //right after the comment\t1",
                            "odd]name: [looks like a head]\t2",
                            "odd]name: \t3",
                            "end odd]name rows=3 comments=1",
                        }));
}

// Cut after every line: only the cuts that keep the whole index read as complete.
TEST(VolumeReader, AVolumeCutAtAnyLineIsIncomplete) {
  const std::string bytes = ReadFileBytes(DataFile("job1.db_bak"));
  const size_t indexAt = bytes.find("[index]");
  // lastLineEnd is the byte just past the last index entry "odd]name|3". Only a cut at or after it
  // keeps the whole index.
  const size_t lastLineEnd = bytes.rfind("odd]name|3") + std::string("odd]name|3").size();
  test::TempDir dir;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // Before [index], only cuts at a line start or just before a '\r' are tried, which keeps the
    // loop short. From [index] on, every byte offset is tried.
    if (cut != 0 && bytes[cut - 1] != '\n' && bytes[cut] != '\r' && cut < indexAt) continue;
    const fs::path file = dir.Write("cut.db_bak", bytes.substr(0, cut));
    TVolumeSummary s = ReadVolume(file.string(), nullptr, 32);
    // A volume reads as complete exactly when the cut keeps the last index line whole. The
    // trailing line break is not required.
    EXPECT_EQ(s.Complete(), cut >= lastLineEnd) << "cut at " << cut << ": " << s.Problem;
    const fs::path db = dir / "cut.sqlite";
    TExportResult r = ExportVolumeToMdb(file.string(), db.string());
    // Export writes only complete volumes. A refused volume must leave no SQLite file, and no
    // other file may appear in the directory either.
    EXPECT_EQ(r.Written, s.Complete());
    if (!r.Written) {
      EXPECT_FALSE(fs::exists(db)) << cut;
    }
    fs::remove(db);
    // Nothing else is left beside the volume, written or not.
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "cut.db_bak") << cut;
  }
}

TEST(VolumeReader, HeaderNamesKeepTheirColonsAndBrackets) {
  // Fields split on tabs. The name keeps everything before the last two colon-separated parts, so
  // "a:b:nvarchar:10" gives name "a:b" and type "nvarchar". A field with no colons is taken whole
  // as the name.
  auto columns = ParseVolumeHeader("a:b:nvarchar:10\tv]al:int:4\tbare");
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].Name, "a:b");
  EXPECT_EQ(columns[0].Type, "nvarchar");
  EXPECT_EQ(columns[1].Name, "v]al");
  EXPECT_EQ(columns[2].Name, "bare");
  // <dorvan:ln> becomes a newline, <dorvan:tab> a tab, and "<error :>" or "<warning :>" become
  // "error:" or "warning:". Other tags such as <b> are left as they are.
  EXPECT_EQ(UnescapeVolumeValue("a<dorvan:ln>b<dorvan:tab>c <error :> <warning :> <b>"),
            "a\nb\tc error: warning: <b>");
}

TEST(VolumeExport, TwoVolumesMergeIntoOneCopy) {
  test::TempDir dir;
  const std::string db = (dir / "copy.sqlite").string();
  TExportResult first = ExportVolumeToMdb(DataFile("job1.db_bak"), db);
  ASSERT_TRUE(first.Written) << first.Problem;
  EXPECT_EQ(first.RowsNotWritten, 0);
  ASSERT_EQ(first.Tables.size(), 2u);
  EXPECT_EQ(first.Tables[0].Table, "Items");
  EXPECT_EQ(first.Tables[0].NewRows, 3);
  EXPECT_EQ(first.Tables[1].Table, "odd]name");

  // Job 2 into the same file adds row 4 and replaces row 1 of Items.
  TExportResult second = ExportVolumeToMdb(DataFile("job2.db_bak"), db);
  ASSERT_TRUE(second.Written) << second.Problem;
  ASSERT_EQ(second.Tables.size(), 2u);
  EXPECT_EQ(second.Tables[0].NewRows, 1);
  EXPECT_EQ(second.Tables[0].UpdatedRows, 1);

  // The column of the later header is added; the update replaced row 1; an
  // empty value is NULL; escapes are undone.
  EXPECT_EQ(Rows(db, "select id, name, updated_dt, note from Items order by id"),
            (std::vector<std::string>{"1|one again|2024-02-01 10:00:00.000|<null>",
                                      "2|// not a comment|2024-01-02 10:00:00.000|<null>",
                                      "3|line\ntwo\ttab error: x|<null>|<null>",
                                      "4|four|2024-02-01 09:00:00.000|new"}));
  // A table or column name containing "]" is quoted with double quotes in SQLite.
  EXPECT_EQ(Rows(db, "select k, \"v]al\" from \"odd]name\" order by k"),
            (std::vector<std::string>{"1|//right after the comment", "2|[looks like a head]", "3|<null>", "4|[x]"}));
  // typeof shows id stored as an integer, not as text.
  EXPECT_EQ(Rows(db, "select typeof(id) from Items limit 1"), std::vector<std::string>{"integer"});

  // Written again, the same volume changes nothing: its rows are there already.
  TExportResult again = ExportVolumeToMdb(DataFile("job2.db_bak"), db);
  EXPECT_EQ(again.Tables[0].NewRows, 0);
  EXPECT_EQ(again.Tables[0].UpdatedRows, 0);
  // Both rows of job 2's Items sections (the new row 4 and the update to row 1) now match the
  // file, giving 2 unchanged.
  EXPECT_EQ(again.Tables[0].UnchangedRows, 2);
}

// A single-table backup names no key field: its rows that a job volume wrote
// already are found by the table's key, counted as there (equal) or changed,
// never as rows not written. The same for a table with a two-column key.
TEST(VolumeExport, RowsAlreadyThereAreCountedNotFailed) {
  test::TempDir dir;
  const std::string db = (dir / "overlap.sqlite").string();
  // The file first holds job 1's Items rows 1, 2 and 3.
  ASSERT_TRUE(ExportVolumeToMdb(DataFile("job1.db_bak"), db).Written);
  const std::string single = dir.Write("db_TABLE_Items_1.db_bak",
                                       "[Items]\r\nid:int:4\tname:nvarchar:50\tupdated_dt:datetime:8\r\n"
                                       "//condition:  where id < 10\r\n"
                                       "1\t[not a head]\t2024-01-01 10:00:00.000\r\n"
                                       "2\tchanged\t2024-01-02 10:00:00.000\r\n"
                                       "9\tnew\t\r\n\r\n").string();
  // Row 1 equals job 1's row, row 2 differs and row 9 is new, giving one count each. Row 3 stays,
  // because a backup with a condition adds rows instead of replacing the table.
  TExportResult r = ExportVolumeToMdb(single, db);
  ASSERT_TRUE(r.Written) << r.Problem;
  EXPECT_EQ(r.RowsNotWritten, 0) << Join(r.RowErrors, "\n");
  EXPECT_EQ(ExtractionCounts(r), "Items 1 new, 1 changed, 1 already there");
  EXPECT_EQ(Rows(db, "select id, name from Items order by id"),
            (std::vector<std::string>{"1|[not a head]", "2|changed", "3|line\ntwo\ttab error: x", "9|new"}));

  const std::string header = "OrderId:int:4\tLineNo:int:4\tnote:nvarchar:20\r\n";
  const std::string whole = dir.Write("db_TABLE_Lines_1.db_bak", "[Lines]\r\n" + header +
                                          "//condition: \r\n1\t1\ta\r\n1\t2\tb\r\n\r\n").string();
  const std::string some = dir.Write("db_TABLE_Lines_2.db_bak", "[Lines]\r\n" + header +
                                         "//condition:  where OrderId = 1\r\n1\t1\ta\r\n1\t2\tb2\r\n\r\n").string();
  const std::string lines = (dir / "lines.sqlite").string();
  // The table is created first with a two-column primary key, so that rows are matched on both
  // OrderId and LineNo.
  SqliteExecForTest(lines, "create table Lines (OrderId int, LineNo int, note nvarchar(20), primary key (OrderId, LineNo))");
  ASSERT_TRUE(ExportVolumeToMdb(whole, lines).Written);
  // Row 1/1 "a" equals the whole copy's row, while 1/2 changes from "b" to "b2".
  TExportResult l = ExportVolumeToMdb(some, lines);
  EXPECT_EQ(l.RowsNotWritten, 0) << Join(l.RowErrors, "\n");
  EXPECT_EQ(ExtractionCounts(l), "Lines 1 changed, 1 already there");

  // What the status tells of rows that were not written: the count, the first
  // reasons, where the rest are.
  TExportResult failed;
  failed.RowsNotWritten = 5;
  failed.RowErrors = {"a", "b", "c", "d", "e"};
  // Only the first three reasons are listed, followed by the log path. The count comes from
  // RowsNotWritten, not from the size of the list.
  EXPECT_EQ(RowsNotWrittenText(failed, "/x/BackupExtraction.log"),
            "5 rows not written: a; b; c (all in /x/BackupExtraction.log)");
}

TEST(VolumeExport, WithoutMergeUpdatesGoToTheirOwnTableAndTheListLimitsTables) {
  test::TempDir dir;
  const std::string db = (dir / "split.sqlite").string();
  // With false, updates are not merged, and the list limits the export to Items, so odd]name is
  // not created. The section Items..updates becomes the table Items__updates.
  TExportResult r = ExportVolumeToMdb(DataFile("job2.db_bak"), db, false, {"[Items]"});
  ASSERT_TRUE(r.Written) << r.Problem;
  EXPECT_EQ(Rows(db, "select name from sqlite_master where type = 'table' order by name"),
            (std::vector<std::string>{"Items", "Items__updates"}));
  EXPECT_EQ(Rows(db, "select id from Items__updates"), std::vector<std::string>{"1"});
}

TEST(VolumeExport, RowsThatDoNotFitAreReported) {
  test::TempDir dir;
  std::string bytes = ReadFileBytes(DataFile("job2.db_bak"));
  const std::string row = "4\tfour\t2024-02-01 09:00:00.000\tnew";
  // An extra tab-separated cell is appended to row 4, giving it one more value than the header has
  // columns.
  bytes.replace(bytes.find(row), row.size(), row + "\textra");
  const fs::path volume = dir.Write("bad.db_bak", bytes);
  TExportResult r = ExportVolumeToMdb(volume.string(), (dir / "bad.sqlite").string());
  // Written stays true: the one row that does not fit is counted and reported, and the rest of the
  // volume is still written.
  ASSERT_TRUE(r.Written) << r.Problem;
  EXPECT_EQ(r.RowsNotWritten, 1);
  ASSERT_EQ(r.RowErrors.size(), 1u);
  EXPECT_TRUE(Contains(r.RowErrors[0], "more values than the header has columns")) << r.RowErrors[0];
}

// An exact number SQLite cannot keep whole is said, once per column; whole
// numbers of 64 bits and short fractions are kept exactly. So are binary
// values, which volumes hold only as a placeholder.
TEST(VolumeExport, WhatTheCopyCannotHoldIsSaid) {
  test::TempDir dir;
  // Only v is noted. Row 1's 20 digits and row 3's 16 significant digits (1234567890123456) exceed
  // 15, while row 2's 18-digit whole number fits 64 bits. Column w has only a 64-bit integer and
  // short fractions. pic has "(binary)" twice; its empty cell is not counted.
  const std::string volume = dir.Write("db_TABLE_Big_1.db_bak",
                                       "[Big]\r\nid:int:4\tv:decimal:38\tw:numeric:38\tpic:varbinary:16\r\n//condition: \r\n"
                                       "1\t12345678901234567.891\t-123456789012345678\t(binary)\r\n"
                                       "2\t123456789012345678\t0.100000000000000000\t\r\n"
                                       "3\t-0.0000000000000001234567890123456\t1.5\t(binary)\r\n\r\n").string();
  TExportResult r = ExportVolumeToMdb(volume, (dir / "big.sqlite").string());
  ASSERT_TRUE(r.Written) << r.Problem;
  EXPECT_EQ(r.Notes, (std::vector<std::string>{
                         "Big.v: 2 values with more than 15 significant digits, kept to 15 (SQLite's numbers)",
                         "Big.pic: 2 binary values, which backup volumes do not carry: the copy holds \"(binary)\""}));
  // Row 2 keeps v as the exact integer 123456789012345678, and w's 0.100000000000000000 becomes
  // 0.1.
  EXPECT_EQ(Rows((dir / "big.sqlite").string(), "select quote(v), quote(w) from Big where id = 2"),
            std::vector<std::string>{"123456789012345678|0.1"});
}

// Single-table backups: one without a condition is the table as it was and
// replaces what the copy held of it; one with a condition adds its rows; one
// cut before its section ended is not written.
TEST(VolumeExport, AWholeCopyReplacesTheTable) {
  test::TempDir dir;
  const std::string db = (dir / "whole.sqlite").string();
  const std::string header = "OrderId:int:4\tLineNo:int:4\tnote:nvarchar:20\r\n";
  auto single = [&](const std::string& name, const std::string& condition, const std::string& rows) {
    // Each backup is the section head, the header, a condition line, the rows and a final CRLF
    // that ends the section.
    return dir.Write(name, "[Lines]\r\n" + header + "//condition: " + condition + "\r\n" + rows + "\r\n").string();
  };
  const std::string first = single("db_TABLE_Lines_1.db_bak", "", "1\t1\ta\r\n1\t2\t[b]\r\n");
  const std::string second = single("db_TABLE_Lines_2.db_bak", "", "1\t2\tb again\r\n2\t1\t//c\r\n");
  const std::string some = single("db_TABLE_Lines_3.db_bak", " where OrderId > 2", "3\t1\td\r\n");
  const std::string empty = single("db_TABLE_Lines_4.db_bak", "", "");

  const TVolumeSummary s = ReadVolume(second);
  EXPECT_TRUE(s.Complete()) << s.Problem;
  EXPECT_TRUE(s.SingleTable);
  ASSERT_EQ(s.Sections.size(), 1u);
  EXPECT_TRUE(s.Sections[0].WholeCopy);
  EXPECT_EQ(s.Sections[0].Rows, 2);
  // A condition after "//condition: " makes the section a partial copy.
  EXPECT_FALSE(ReadVolume(some).Sections[0].WholeCopy);

  // Whole copies replace the table, so after first, first and second only second's two rows
  // remain, and first's row 1/1 is gone.
  for (const auto& v : {first, first, second}) ASSERT_TRUE(ExportVolumeToMdb(v, db).Written);
  EXPECT_EQ(Rows(db, "select OrderId, LineNo, note from Lines order by 1, 2"),
            (std::vector<std::string>{"1|2|b again", "2|1|//c"}));
  // The conditional backup adds row 3/1, bringing the count to 3 without removing anything.
  TExportResult added = ExportVolumeToMdb(some, db);
  ASSERT_EQ(added.Tables.size(), 1u);
  EXPECT_EQ(added.Tables[0].NewRows, 1);
  EXPECT_EQ(Rows(db, "select count(*) from Lines"), std::vector<std::string>{"3"});
  // An empty whole copy means the table was empty, so the copy's table is emptied to 0 rows.
  ASSERT_TRUE(ExportVolumeToMdb(empty, db).Written);
  EXPECT_EQ(Rows(db, "select count(*) from Lines"), std::vector<std::string>{"0"});

  const std::string whole = ReadFileBytes(second);
  // Dropping the final two bytes removes the CRLF that ends the section, so the backup is refused.
  const std::string cut = dir.Write("db_TABLE_Lines_5.db_bak", whole.substr(0, whole.size() - 2)).string();
  TExportResult refused = ExportVolumeToMdb(cut, db);
  EXPECT_FALSE(refused.Written);
  EXPECT_EQ(refused.Problem, "the single-table backup ends before its section does");
}

// Every kind of value a volume holds, read back from the new file exactly as
// SQLite stores it (quote() shows the storage class and the value): the same
// whether the file is new or already holds the table.
TEST(VolumeExport, EveryKindOfValueIsStoredAsWritten) {
  test::TempDir dir;
  const std::string volume =
      "[export start date/time]\r\n2024-03-01 10:00:00.000\r\n\r\n[job id]\r\n00007\r\n\r\n"
      "[list of tables]\r\nKinds\r\n\r\n\r\n[table details]\r\nKinds: none .. 4\r\n\r\n"
      "[table.field: from .. to]\r\n...[Kinds].id: >none .. <=4\r\n\r\n"
      "[Kinds]\r\n"
      "id:int:4\tbig:bigint:8\tname:nvarchar:50\tborn:datetime:8\tamount:decimal:9\tprice:money:8\t"
      "ratio:float:8\tflag:bit:1\tpic:varbinary:16\tguid:uniqueidentifier:16\tcode:varchar:10\r\n"
      "//id: none..4\r\n"
      "1\t9223372036854775807\tline<dorvan:ln>two<dorvan:tab>tab\t2024-02-29 23:59:59.997\t12.3400\t-5.5000\t"
      "1.25\t1\t0x00FF10\t6F9619FF-8B86-D011-B42D-00C04FC964FF\t007\r\n"
      "2\t-1\t<error :> x <warning :> y <b>not a marker</b>\t1900-01-01 00:00:00.000\t0.0000\t0\t-1E+20\t0\t0x\t"
      "\t  padded \r\n"
      "3\t\t[looks like a head]\t\t\t\t\t\t\t\t<dorvan:empty>\r\n"
      "4\t0\t// not a comment\t2024-01-01\t100\t1e3\t0.1\t\t\t\t''\r\n"
      "\r\n\r\n[next_session_info]\r\n...[job_id]\r\n...00007\r\n...[Kinds]\r\n...id=4\r\n\r\n\r\n"
      "[index]\r\nKinds|4\r\n\r\n";
  const std::string file = dir.Write("db_JOB=00007_x.db_bak", volume).string();
  // Numbers are numbers (exact ones too), dates and codes their texts; an
  // empty cell is NULL and the cell "<dorvan:empty>" the empty text.
  const std::vector<std::string> expected = {
      "1|9223372036854775807|'line\ntwo\ttab'|'2024-02-29 23:59:59.997'|12.34|-5.5|1.25|1|'0x00FF10'|"
      "'6F9619FF-8B86-D011-B42D-00C04FC964FF'|'007'",
      "2|-1|'error: x warning: y <b>not a marker</b>'|'1900-01-01 00:00:00.000'|0|0|-1.0e+20|0|'0x'|"
      "NULL|'  padded '",
      "3|NULL|'[looks like a head]'|NULL|NULL|NULL|NULL|NULL|NULL|NULL|''",
      "4|0|'// not a comment'|'2024-01-01'|100|1000|0.1|NULL|NULL|NULL|''''''",
  };
  const std::string query =
      "select quote(id), quote(big), quote(name), quote(born), quote(amount), quote(price), quote(ratio), "
      "quote(flag), quote(pic), quote(guid), quote(code) from Kinds order by id";
  const std::string fresh = (dir / "fresh.sqlite").string();
  TExportResult r = ExportVolumeToMdb(file, fresh);
  ASSERT_TRUE(r.Written) << r.Problem;
  EXPECT_EQ(r.RowsNotWritten, 0);
  EXPECT_EQ(Rows(fresh, query), expected);
  EXPECT_EQ(Rows(fresh, "select name from sqlite_master where type = 'table'"), std::vector<std::string>{"Kinds"});
  EXPECT_TRUE(r.Notes.empty()) << Join(r.Notes, "\n");  // the binary cells here are no placeholders

  // amount compares as a number: rows 1 (12.34) and 4 (100) pass, and the largest price of the two
  // is row 4's 1000.
  EXPECT_EQ(Rows(fresh, "select count(*), max(price) from Kinds where amount > 10"), std::vector<std::string>{"2|1000"});

  // Into a file that already holds the table: the same rows, there already.
  TExportResult again = ExportVolumeToMdb(file, fresh);
  ASSERT_TRUE(again.Written) << again.Problem;
  ASSERT_EQ(again.Tables.size(), 1u);
  EXPECT_EQ(again.Tables[0].UnchangedRows, 4);
  EXPECT_EQ(Rows(fresh, query), expected);
}

}  // namespace
}  // namespace dorvan
