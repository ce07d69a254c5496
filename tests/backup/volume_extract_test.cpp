// One table gathered from job volumes into DXT files, and examining a volume.
#include <gtest/gtest.h>

#include "backup/volume_extract.h"
#include "import/import_source.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {
namespace {

namespace fs = std::filesystem;

// Tests that ExtractTableToDxt gathers one table's rows from a list of backup volumes into DXT
// files, and that ExamineVolume reports a volume's head lines, completeness and next-session text.
// Each test writes its volumes into a test::TempDir, taking bytes from the checked-in files under
// tests/backup/data through Data or from literal text. Each extraction returns a TDxtExtraction,
// and the tests compare its Problem, row counts, Messages and written file bytes against exact
// expectations. One test also reads a written DXT file back through OpenVolumeSource, to check
// that empty text and NULL arrive at the import as different values.
std::string Data(const std::string& name) {
  return ReadFileBytes(std::string(DORVAN_SOURCE_DIR) + "/tests/backup/data/" + name);
}

TEST(VolumeExtract, OneTableFromJobVolumesInJobOrder) {
  test::TempDir dir;
  const std::string second = dir.Write("h_db_JOB=00002_b.db_bak", Data("job2.db_bak")).string();
  const std::string first = dir.Write("h_db_JOB=00001_a.db_bak", Data("job1.db_bak")).string();
  const std::string custom = dir.Write("h_db_CUSTOM_c.db_bak", Data("job2.db_bak")).string();
  const std::string cut = dir.Write("h_db_JOB=00003_d.db_bak", Data("job2.db_bak").substr(0, 300)).string();
  const auto now = std::chrono::system_clock::now();
  // The volumes are passed out of job order. NewRows is 4: the three rows of job 1 plus row 4 of
  // job 2. The CUSTOM volume, which holds job 2's bytes, adds no rows, and the update to row 1
  // carries job 2's value.
  TDxtExtraction x = ExtractTableToDxt({second, custom, cut, first}, "[Items]", dir / "combined_tables", now);
  EXPECT_EQ(x.Problem, "");
  EXPECT_EQ(x.NewRows, 4);
  EXPECT_EQ(x.UpdatedRows, 1);
  // The note column appears only in job 2's header, so it is dropped from both sections with a
  // message each. The 300-byte cut of job 2 lacks [next_session_info], so it is skipped with a
  // message instead of failing the whole extraction.
  EXPECT_EQ(x.Messages, (std::vector<std::string>{
                            "column note of [Items] is not in the first header; its values are left out",
                            "column note of [Items..updates] is not in the first header; its values are left out",
                            "h_db_JOB=00003_d.db_bak left out: the volume has no [next_session_info]"}));
  EXPECT_EQ(x.NewRowsFile.parent_path(), dir / "combined_tables");
  EXPECT_TRUE(StartsWith(x.NewRowsFile.filename().string(), "Items_NEWRECORDS_")) << x.NewRowsFile;
  // The file starts with a UTF-8 BOM, then an [index] naming the one section, the section head,
  // the header and the CRLF-ended rows. Escapes such as <dorvan:ln> stay as the volume wrote them,
  // and row 3's empty updated_dt stays an empty cell.
  EXPECT_EQ(ReadFileBytes(x.NewRowsFile),
            "\xEF\xBB\xBF[index]\r\nItems\r\n[Items]\r\nid:int:4\tname:nvarchar:50\tupdated_dt:datetime:8\r\n"
            "1\t[not a head]\t2024-01-01 10:00:00.000\r\n2\t// not a comment\t2024-01-02 10:00:00.000\r\n"
            "3\tline<dorvan:ln>two<dorvan:tab>tab <error :> x\t\r\n4\tfour\t2024-02-01 09:00:00.000\r\n");
  EXPECT_EQ(ReadFileBytes(x.UpdatesFile),
            "\xEF\xBB\xBF[index]\r\nItems..updates\r\n[Items..updates]\r\n"
            "id:int:4\tname:nvarchar:50\tupdated_dt:datetime:8\r\n1\tone again\t2024-02-01 10:00:00.000\r\n");

  // A table found in no volume gives a Problem text and leaves NewRowsFile empty rather than
  // writing a file without rows.
  TDxtExtraction none = ExtractTableToDxt({first}, "Missing", dir / "combined_tables", now);
  EXPECT_EQ(none.Problem, "No rows found for table: Missing");
  EXPECT_TRUE(none.NewRowsFile.empty());

  // A table no job writes (no key field) comes from its last whole copy.
  const std::string head = "[Lines]\r\nOrderId:int:4\tLineNo:int:4\r\n//condition: ";
  // Each of these single-table backups has a "//condition: " line. It is empty in the first two,
  // making them whole copies, and carries a where clause in the third, making that one a partial
  // copy.
  const std::string older = dir.Write("h_db_TABLE_Lines_2024-01-01 00_00_00_000.db_bak", head + "\r\n1\t1\r\n\r\n").string();
  const std::string newer =
      dir.Write("h_db_TABLE_Lines_2024-02-01 00_00_00_000.db_bak", head + "\r\n1\t1\r\n1\t2\r\n\r\n").string();
  const std::string part = dir.Write("h_db_TABLE_Lines_2024-03-01 00_00_00_000.db_bak",
                                     head + " where LineNo > 5\r\n1\t9\r\n\r\n").string();
  // Among the mixed inputs, the newest whole copy (2024-02-01, rows 1/1 and 1/2) wins. It beats
  // the older whole copy and the later conditional backup, and the job volume contributes nothing
  // to Lines.
  TDxtExtraction whole = ExtractTableToDxt({newer, first, part, older}, "Lines", dir / "combined_tables", now);
  EXPECT_EQ(whole.Problem, "");
  EXPECT_EQ(whole.NewRows, 2);
  EXPECT_EQ(ReadFileBytes(whole.NewRowsFile),
            "\xEF\xBB\xBF[index]\r\nLines\r\n[Lines]\r\nOrderId:int:4\tLineNo:int:4\r\n1\t1\r\n1\t2\r\n");
  // Without a whole copy, the last backup with a condition gives its rows, and says so.
  TDxtExtraction limited = ExtractTableToDxt({part, first}, "Lines", dir / "combined_tables", now);
  EXPECT_EQ(limited.Problem, "");
  EXPECT_EQ(limited.NewRows, 1);
  EXPECT_EQ(limited.Messages, (std::vector<std::string>{"the rows come from h_db_TABLE_Lines_2024-03-01 00_00_00_000."
                                                         "db_bak, a backup of the rows a condition selected"}));
  EXPECT_EQ(ReadFileBytes(limited.NewRowsFile),
            "\xEF\xBB\xBF[index]\r\nLines\r\n[Lines]\r\nOrderId:int:4\tLineNo:int:4\r\n1\t9\r\n");
}

// The empty text and NULL of a volume reach the import apart through a DXT file.
TEST(VolumeExtract, TheEmptyTextAndNullStayApartOnTheWayToTheImport) {
  test::TempDir dir;
  const std::string volume = dir.Write("h_db_JOB=00001_a.db_bak",
                                       "[export start date/time]\r\n2024-03-01 10:00:00.000\r\n\r\n[job id]\r\n00001\r\n\r\n"
                                       "[list of tables]\r\nT\r\n\r\n\r\n[table details]\r\nT: none .. 2\r\n\r\n"
                                       "[table.field: from .. to]\r\n...[T].id: >none .. <=2\r\n\r\n"
                                       "[T]\r\nid:int:4\tname:nvarchar:20\r\n//id: none..2\r\n"
                                       "1\t<dorvan:empty>\r\n2\t\r\n\r\n\r\n"
                                       "[next_session_info]\r\n...[job_id]\r\n...00001\r\n\r\n\r\n[index]\r\nT|2\r\n\r\n")
                                 .string();
  // No time argument is passed here, unlike the first test.
  TDxtExtraction x = ExtractTableToDxt({volume}, "T", dir / "combined_tables");
  ASSERT_EQ(x.Problem, "");
  // On reading back, row 1's <dorvan:empty> cell becomes the empty string, while row 2's empty
  // cell becomes nullopt.
  auto source = OpenVolumeSource(x.NewRowsFile.string(), "T");
  TSourceRow row;
  ASSERT_TRUE(source->Next(row));
  EXPECT_EQ(row.cells.at(1), std::optional<std::string>(""));
  ASSERT_TRUE(source->Next(row));
  EXPECT_EQ(row.cells.at(1), std::nullopt);
}

TEST(VolumeExtract, ExamineShowsTheHeadAndTheNextSession) {
  test::TempDir dir;
  const fs::path v = dir.Write("v.db_bak", Data("job1.db_bak"));
  // Complete is true for the full job 1 volume. For a missing path, ExamineVolume throws, and
  // test::ErrorOf captures the message.
  TVolumeExamination e = ExamineVolume(v);
  ASSERT_FALSE(e.HeadLines.empty());
  EXPECT_EQ(e.HeadLines[0], "[export start date/time]");
  EXPECT_TRUE(e.Complete);
  EXPECT_TRUE(StartsWith(e.NextSessionText, "...[job_id]\r\n...00001\r\n...[Items]")) << e.NextSessionText;
  EXPECT_EQ(test::ErrorOf([&] { ExamineVolume(dir / "gone.db_bak"); }),
            "File does not exist: " + (dir / "gone.db_bak").string());
}

}  // namespace
}  // namespace dorvan
