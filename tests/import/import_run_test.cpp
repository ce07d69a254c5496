// The import tab's logic without a window: the associations as the grid
// edits them, answers made safe for the results page, "Create file".
#include <gtest/gtest.h>

#include <algorithm>

#include "import_run/import_session.h"
#include "import_run/import_tab.h"
#include "import_run/import_tasks.h"
#include "support/temp_dir.h"
#include "import/import_names.h"
#include "util/files.h"

namespace dorvan {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ImportTabAssociations, AutoLinkGridAndLeftOut) {
  TImportAssociations a;
  a.SetColumns({"ID", "Name", "Notes"}, {"id", "name", "extra"});
  // Auto pairs columns whose names match regardless of case; Link answers with the message to
  // show, or the empty text on success.
  a.Auto();
  EXPECT_EQ(a.Pairs(), (Pairs{{"ID", "id"}, {"Name", "name"}}));
  EXPECT_EQ(a.UnassociatedSource(), (std::vector<std::string>{"Notes"}));
  EXPECT_EQ(a.UnassociatedDestination(), (std::vector<std::string>{"extra"}));

  EXPECT_EQ(a.Link("", "extra"), "Select a source item.");
  EXPECT_EQ(a.Link("Notes", ""), "Select a destination item.");
  EXPECT_EQ(a.Link("Notes", "extra"), "");
  EXPECT_TRUE(a.UnassociatedSource().empty());

  // The grid shows a source per destination and gives the pairs back in row order.
  EXPECT_EQ(a.SourceOfEachDestination(), (std::vector<std::string>{"ID", "Name", "Notes"}));
  // The grid gives one source per destination in destination order; kNoSourceAssociation leaves
  // that destination unpaired, so here id takes Name, name takes nothing and extra takes ID.
  a.ApplyGrid({"Name", kNoSourceAssociation, "ID"});
  EXPECT_EQ(a.Pairs(), (Pairs{{"Name", "id"}, {"ID", "extra"}}));

  // A destination read again without a column drops the pairs that named it;
  // a column left without a source by the change takes its namesake.
  a.SetColumns({"ID", "Name", "Notes"}, {"id", "name"});
  // Dropping "extra" removes the pair ID>extra, and "name", now without a source, takes Name,
  // which may then feed two destinations.
  EXPECT_EQ(a.Pairs(), (Pairs{{"Name", "id"}, {"Name", "name"}}));
}

// Another file and table after an import: the pairs made for the old tables
// never leave the new table's columns out, and a column the user unmapped
// is named before statements are made.
TEST(ImportTabAssociations, AnotherTableMapsAgainByNameAndUnmappedNamesakesAreNamed) {
  TImportAssociations a;
  a.SetColumns({"CustomerId", "Name", "City"}, {"CustomerId", "Name", "City", "Country"});
  a.Auto();
  a.SetColumns({"CategoryId", "Name", "Description"}, {"CustomerId", "Name", "City", "Country"});
  // After the source changes, only pairs whose source and destination still exist survive, here
  // Name>Name.
  EXPECT_EQ(a.Pairs(), (Pairs{{"Name", "Name"}}));
  a.SetColumns({"CategoryId", "Name", "Description"}, {"CategoryId", "Name", "Description"});
  EXPECT_EQ(a.Pairs(), (Pairs{{"CategoryId", "CategoryId"}, {"Name", "Name"}, {"Description", "Description"}}));
  EXPECT_TRUE(a.UnmappedNamesakes().empty());

  // The user's own choice holds while the columns stay: a reload keeps it.
  a.ApplyGrid({kNoSourceAssociation, "Name", "Name"});
  a.SetColumns({"CategoryId", "Name", "Description"}, {"CategoryId", "Name", "Description"});
  EXPECT_EQ(a.Pairs(), (Pairs{{"Name", "Name"}, {"Name", "Description"}}));
  // UnmappedNamesakes lists source columns that have a same-named destination but no pair; the
  // question built from it is asked before statements are made.
  EXPECT_EQ(a.UnmappedNamesakes(), (std::vector<std::string>{"CategoryId"}));
  EXPECT_EQ(UnmappedNamesakesQuestion(a.UnmappedNamesakes()),
            "The source has a column named CategoryId, but it is not mapped: the statements leave it out "
            "(\"Auto\" maps by name). Go on without it?");
  // A column the source lacks is nobody's namesake.
  a.SetColumns({"Name"}, {"CategoryId", "Name", "Description"});
  EXPECT_TRUE(a.UnmappedNamesakes().empty());
}

TEST(ImportTabCommandLine, TheDateAndOffsetChooseTheMoment) {
  std::tm now{};
  now.tm_year = 2026 - 1900, now.tm_mon = 11, now.tm_mday = 14, now.tm_hour = 5, now.tm_min = 6, now.tm_sec = 7;
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the moment as the variables write it, or the error
  };
  const std::string pattern = "[yyyy]-[mm]-[dd] [hh]:[ii]:[ss]";
  // Both "key=value" and "/key:value" forms are read. A date gives midnight of that day, and
  // dateoffset adds days, so the leap day follows 2024-03-01 minus one. Without a date the offset
  // keeps the current time: 14 December minus 14 days is 30 November. Dates need the shown formats
  // with two-digit month and day.
  const Case cases[] = {
      {{}, "2026-12-14 05:06:07"},
      {{"date=20240301"}, "2024-03-01 00:00:00"},
      {{"/date:2024/03/01", "dateoffset=-1"}, "2024-02-29 00:00:00"},
      {{"date=2023-12-31", "/dateoffset:+1"}, "2024-01-01 00:00:00"},
      {{"dateoffset=-14"}, "2026-11-30 05:06:07"},
      {{"date=2024-3-1"}, "invalid date 2024-3-1. Date format= yyyymmdd / yyyy-mm-dd / yyyy/mm/dd"},
      {{"date=2024-13-01"}, "invalid date 2024-13-01. Date format= yyyymmdd / yyyy-mm-dd / yyyy/mm/dd"},
      {{"date=2024x0301"}, "invalid date 2024x0301. Date format= yyyymmdd / yyyy-mm-dd / yyyy/mm/dd"},
      {{"dateoffset=two"}, "invalid dateoffset two"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      got = ExpandFileNameVariables(pattern, ImportFileMoment(c.args, now));
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << (c.args.empty() ? "" : c.args[0]);
  }
  // With both keys present, the file= value is taken; other keys give no file.
  EXPECT_EQ(ImportFileFromCommandLine({"inputfile=b.tsv", "file=a.tsv"}), std::optional<std::string>("a.tsv"));
  EXPECT_EQ(ImportFileFromCommandLine({"/inputfile:b.tsv"}), std::optional<std::string>("b.tsv"));
  EXPECT_EQ(ImportFileFromCommandLine({"profile=x"}), std::nullopt);
}

TEST(ImportTabResults, AnswersAreEscapedBeforeLineBreaksBecomeBr) {
  const struct {
    const char* answer;
    const char* html;
  } cases[] = {
      {"plain", "plain"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b \"q\"", "a &amp; b &quot;q&quot;"},
      {"one\r\ntwo\rthree\nfour", "one<br>two<br>three<br>four"},
      {"<br>\r\n", "&lt;br&gt;<br>"},
  };
  // Escaping runs before the line-break conversion, so a literal "<br>" in an answer is shown as
  // text, while CR LF, a lone CR and a lone LF each become one <br>.
  for (const auto& c : cases) EXPECT_EQ(AnswerAsHtml(c.answer), c.html) << c.answer;
}

TEST(ImportTabFiles, CreateFileNeverTouchesAnExistingFile) {
  test::TempDir dir;
  const std::string fresh = (dir.path() / "new.tsv").string();
  // A new file gets the header and CR LF. For an existing file the call returns false and leaves
  // the bytes as they were.
  EXPECT_TRUE(CreateImportFile(fresh, "id:int\tname"));
  EXPECT_EQ(ReadFileBytes(fresh), "id:int\tname\r\n");

  const std::string existing = (dir.path() / "data.tsv").string();
  WriteFileBytes(existing, "1\tone\r\n2\ttwo\r\n");
  EXPECT_FALSE(CreateImportFile(existing, "id:int\tname"));
  EXPECT_EQ(ReadFileBytes(existing), "1\tone\r\n2\ttwo\r\n");
}

TEST(ImportTabTasks, SavedListedOpenedDeleted) {
  test::TempDir dir;
  TImportTask t;
  t.customHeader = "id:int,name";
  t.destinationTable = "select a, b from dbo.T where x = 1";
  t.textFile = "/data/in [yyyy].tsv";
  t.identityInsert = true;
  t.dates = TDateMode::Dmy;
  t.header = THeaderMode::Custom;
  t.sourceFields = {"ID", "Name"};
  t.destinationFields = {"id", "name"};
  // Tasks are stored under a prefix, and listing returns only names with that prefix. A reload
  // must give the same properties, a missing name throws runtime_error, and delete reports
  // success.
  SaveImportTask(dir.path(), "host_db_", "daily orders", t);
  SaveImportTask(dir.path(), "other_db_", "not ours", TImportTask{});
  EXPECT_EQ(ListImportTasks(dir.path(), "host_db_"), (std::vector<std::string>{"daily orders"}));
  const TImportTask back = LoadImportTask(dir.path(), "host_db_", "daily orders");
  EXPECT_EQ(ImportTaskProperties(back), ImportTaskProperties(t));
  EXPECT_THROW(LoadImportTask(dir.path(), "host_db_", "nope"), std::runtime_error);
  EXPECT_TRUE(DeleteImportTask(dir.path(), "host_db_", "daily orders"));
  EXPECT_TRUE(ListImportTasks(dir.path(), "host_db_").empty());
}

// Records the scripts; fails at the given one.
struct TRecordingSender : IImportSender {
  std::vector<std::string> scripts;
  // Compared with the count after each push, which is at least 1, so 0 never fails.
  size_t failAt = 0;  // 1-based; 0: never
  void SendPrepared(const std::string& script) override {
    scripts.push_back(script);
    if (scripts.size() == failAt) throw EImportSendError("bad statement");
  }
};

TEST(ImportTabBatch, AStatementsFileGoesInChunksCutBeforeStatements) {
  test::TempDir dir;
  // Six statements of 40 characters each ("--new command" line included).
  std::string text = "\xEF\xBB\xBF";
  for (int i = 1; i <= 6; ++i) text += "--new command\r\ninsert into T values (" + std::to_string(i) + ")\r\n";
  const std::string file = (dir.path() / "big.sql").string();
  WriteFileBytes(file, text);
  EXPECT_TRUE(StatementsFileHead(file, 20).rfind("--new command\r\n", 0) == 0);

  TRecordingSender all;
  // At chunk size 70 the six statements go in three scripts, each starting at a statement marker
  // and holding two statements, so no chunk begins inside a statement.
  TBatchOutcome ok = SendStatementsFile(all, file, 70, {}, {});
  EXPECT_TRUE(ok.ok);
  ASSERT_EQ(all.scripts.size(), 3u);
  for (const auto& script : all.scripts) {
    EXPECT_EQ(script.rfind("--new command\r\n", 0), 0u) << script;
    EXPECT_EQ(std::count(script.begin(), script.end(), '('), 2) << script;
  }

  TRecordingSender failing;
  failing.failAt = 2;
  // The second chunk fails: one chunk counts as sent, and the error numbers chunks from 1.
  TBatchOutcome failed = SendStatementsFile(failing, file, 70, {}, {});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.chunksSent, 1);
  EXPECT_EQ(failed.error, "chunk 2 failed: bad statement");

  TRecordingSender stopped;
  // The cancel callback is true after the first script, so nothing follows it.
  TBatchOutcome canceled = SendStatementsFile(stopped, file, 70, {}, [&] { return stopped.scripts.size() == 1; });
  EXPECT_TRUE(canceled.canceled);
  EXPECT_EQ(stopped.scripts.size(), 1u);
}

}  // namespace
}  // namespace dorvan
