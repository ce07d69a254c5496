// The import tab's controller without a window, against the real gateway:
// rows updated by key from a tab-separated file, the rest left alone, and a
// destination without a key refused before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "chunked_apply/chunked_execution.h"
#include "e2e_support.h"
#include "gateway_client/gateway_session.h"
#include "import_run/import_tab.h"
#include "support/recording_notifier.h"
#include "util/files.h"
#include "util/text.h"
#include "util/ui_dispatcher.h"
#include "workspace/session_chunk_sender.h"

namespace dorvan::e2e {
namespace {

class TRecordingView : public IImportTabView {
 public:
  void SourceLoaded() override {}
  void DestinationLoaded() override {}
  void Progress(const TImportProgress&) override {}
  void WorkEnded(TImportWork, bool ok, const std::string& message) override {
    Ended = true;
    Ok = ok;
    Message = message;
  }
  bool Ended = false, Ok = false;
  std::string Message;
};

class ImportTabTest : public GatewaySuite {
 protected:
  // Runs the user-interface thread's queue until the work ended; answers its outcome.
  bool Wait() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((tab_.Busy() || !view_.Ended) && std::chrono::steady_clock::now() < give_up) {
      ui_.ProcessPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ui_.ProcessPending();
    EXPECT_TRUE(view_.Ended) << "the work did not end";
    return view_.Ok;
  }
  bool Run(bool started) {
    if (!started) return false;
    return Wait();
  }
  // The tab on the database with a source file loaded and the destination read.
  void Open(const std::string& db, const std::string& table, const std::string& tsv) {
    Connect(session_, db, &notifier_);
    tab_.SetConnection(session_.Settings(), Gateway().folder());
    tab_.Source.Kind = TImportSourceKind::Tsv;
    tab_.Source.File = Gateway().dir().Write("in/" + table + ".tsv", tsv).string();
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartLoadSource(false))) << view_.Message;
    tab_.DestinationText = table;
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartReadDestination())) << view_.Message;
    tab_.Associations().Auto();
  }

  // The destination read, every column paired by name, checked and sent.
  void ReadCheckAndSend() {
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartReadDestination())) << view_.Message;
    tab_.Associations().Auto();
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartCheck())) << view_.Message;
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartSend())) << view_.Message;
  }

  test::RecordingNotifier notifier_;
  TGatewaySession session_;
  TQueueDispatcher ui_;
  TRecordingView view_;
  TImportTab tab_{ui_, view_};
};

TEST_F(ImportTabTest, AnUpdateImportChangesRowsByKeyAndLeavesTheRest) {
  const std::string db = MakeDatabase("tabupdate.db",
                                      "create table Items (id integer primary key, name text, price real);"
                                      "insert into Items values (1, 'one', 1), (2, 'two', 2), (3, 'three', 3);");
  Open(db, "Items", "id\tname\tprice\r\n3\tTHREE\t30.5\r\n1\tONE\t10\r\n");
  tab_.Update = true;
  tab_.InsertKey = false;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartCheck())) << view_.Message;
  EXPECT_TRUE(tab_.StatementsUpdate());
  const std::string text = tab_.StatementsText(10000);
  EXPECT_NE(text.find("update [Items] set "), std::string::npos) << text;
  EXPECT_EQ(text.find("insert"), std::string::npos) << text;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartSend())) << view_.Message;
  EXPECT_EQ(SqliteRows(db, "select id || ':' || name || ':' || price from Items order by id"),
            (std::vector<std::string>{"1:ONE:10.0", "2:two:2.0", "3:THREE:30.5"}));
}

// "Copy to destination" fills the destination rows (a cell that does not fit
// stays empty and is named); the user's fixes, new rows and deletions go in
// by their change log, once; nothing to send is said, never sent empty.
TEST_F(ImportTabTest, TheDestinationRowsTakeTheCopyAndTheirEditsGoInOnce) {
  const std::string db = MakeDatabase("tabdelta.db",
                                      "create table Items (id integer primary key, name text, price real);"
                                      "insert into Items values (1, 'one', 1);");
  {
    TImportTab fresh(ui_, view_);
    TGatewaySession unused;
    TSessionChunkSender sender(unused);
    TAutoExecuteDialog dialog;
    EXPECT_EQ(fresh.ApplyDestinationEdits(sender, TSqlFlavour::Standard, dialog, nullptr).Refusal,
              "no destination dataset");
  }

  Open(db, "Items", "id\tname\tprice\r\n2\ttwo\t2\r\n3\tthree\tabout 3\r\n");
  auto send = [&] {
    std::unique_ptr<TGatewaySession> session = tab_.NewDestinationSession();
    TSessionChunkSender sender(*session);
    TAutoExecuteDialog dialog;
    return tab_.ApplyDestinationEdits(sender, session->SqlFlavour(), dialog, &notifier_);
  };
  EXPECT_EQ(send().Refusal, "no destination delta");

  view_.Ended = false;
  EXPECT_FALSE(Run(tab_.StartCheck()));  // "about 3" is no number
  TDataSet& rows = *tab_.DestinationRows();
  ASSERT_EQ(rows.RecordCount(), 2);
  const int price = rows.FindField("price");
  EXPECT_EQ(rows.ValueText(0, price), "2");
  EXPECT_TRUE(rows.IsNull(1, price));
  ASSERT_EQ(tab_.CopyProblems().size(), 1u);
  EXPECT_EQ(tab_.CopyProblems()[0].rfind("could not insert record 1 field: price: ", 0), 0u) << tab_.CopyProblems()[0];

  rows.SetValueText(1, price, "3.5");
  rows.AppendNewRows({{std::string("4"), std::string("four"), std::nullopt}});
  TDestinationEditsOutcome sent = send();
  EXPECT_EQ(sent.Refusal, "");
  EXPECT_TRUE(sent.Executed);
  EXPECT_TRUE(sent.Clean);
  EXPECT_EQ(rows.ChangeCount(), 0);
  EXPECT_EQ(SqliteRows(db, "select id || ':' || name || ':' || ifnull(price, '-') from Items order by id"),
            (std::vector<std::string>{"1:one:1.0", "2:two:2.0", "3:three:3.5", "4:four:-"}));
  EXPECT_EQ(send().Refusal, "no destination delta");

  // Sent rows are the table's rows now: a change or a deletion goes by key.
  rows.SetValueText(0, rows.FindField("name"), "TWO");
  rows.MoveTo(2);
  rows.Delete();
  EXPECT_TRUE(send().Clean);
  EXPECT_EQ(SqliteRows(db, "select id || ':' || name from Items order by id"),
            (std::vector<std::string>{"1:one", "2:TWO", "3:three"}));
  tab_.WriteResults(sent.Answer, TImportTab::TResultsRoad::DestinationEdits);
  EXPECT_TRUE(std::filesystem::exists(Gateway().folder() / "ImportResults.log"));
  EXPECT_TRUE(std::filesystem::exists(Gateway().folder() / "ImportResults.html"));

  // "Clear destination" empties them.
  tab_.ClearStatements();
  EXPECT_EQ(tab_.DestinationRows()->RecordCount(), 0);
}

// "sample_import": the sample file loads, makes its table and goes in whole;
// a sample the user changed is left as it is.
TEST_F(ImportTabTest, TheSampleImportFileGoesIntoATableMadeFromIt) {
  const std::string db = MakeDatabase("sample.db", "create table Other (id integer);");
  Connect(session_, db, &notifier_);
  tab_.SetConnection(session_.Settings(), Gateway().folder());
  const std::filesystem::path sample = WriteSampleImportFile(Gateway().dir().path());
  tab_.Source.File = sample.string();
  ASSERT_TRUE(Run(tab_.StartLoadSource(false))) << view_.Message;
  EXPECT_EQ(tab_.Preview().Rows.size(), 5u);
  tab_.DestinationText = "sample_import";
  std::string reason;
  const std::string create = tab_.CreateTableCommand(reason);
  ASSERT_FALSE(create.empty()) << reason;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartTableCommand(create))) << view_.Message;
  ASSERT_NO_FATAL_FAILURE(ReadCheckAndSend());
  EXPECT_EQ(SqliteRows(db, "select count(*) || ':' || sum(active) || ':' || max(joined) from sample_import"),
            std::vector<std::string>{"5:3:2024-05-01"});
  WriteFileBytes(sample, "id\r\n1\r\n");
  WriteSampleImportFile(Gateway().dir().path());
  EXPECT_EQ(ReadFileBytes(sample), "id\r\n1\r\n");
}

// A cancel right after the send started: the view still hears how the work
// ended, and the table holds exactly the rows the outcome says went in.
TEST_F(ImportTabTest, ACancelledSendEndsAndKeepsWholeChunksOnly) {
  const std::string db = MakeDatabase("tabcancel.db", "create table Many (id integer primary key, name text);");
  std::string tsv = "id\tname\r\n";
  for (int i = 1; i <= 5000; ++i) tsv += std::to_string(i) + "\trow " + std::to_string(i) + "\r\n";
  Open(db, "Many", tsv);
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartCheck())) << view_.Message;
  view_.Ended = false;
  ASSERT_TRUE(tab_.StartSend());
  tab_.Cancel();
  Wait();
  EXPECT_TRUE(view_.Ended);
  EXPECT_FALSE(tab_.Busy());
  EXPECT_EQ(SqliteRows(db, "select count(*) from Many"),
            std::vector<std::string>{std::to_string(tab_.LastOutcome().rowsIn)})
      << view_.Message;
}

// The destination reads though the object list of the database cannot (a
// view whose table is gone); the message tells why the key is unknown.
TEST_F(ImportTabTest, ADestinationReadsWhenTheObjectListCannot) {
  const std::string db = MakeDatabase("tabbrokenview.db", "create table K (id integer primary key, name text);"
                                                          "create table Gone (x int);"
                                                          "create view V as select x from Gone; drop table Gone;");
  Open(db, "K", "id\tname\r\n1\tone\r\n");
  EXPECT_TRUE(view_.Ok);
  EXPECT_TRUE(StartsWith(view_.Message, "No primary key found in destination table: [K] (the key columns could "
                                        "not be read: "))
      << view_.Message;
  EXPECT_EQ(tab_.Destination().Fields.size(), 2u);
  EXPECT_FALSE(tab_.Destination().KeysProblem.empty());
}

// A destination that is not there: nothing of the table shown before stays
// under the new name, whether the object list or the gateway says so.
TEST_F(ImportTabTest, AFailedDestinationLookupClearsWhatItReplaced) {
  const std::string db = MakeDatabase("tablookup.db", "create table Categories (CategoryId integer primary key, "
                                                      "Name text, Description text);"
                                                      "insert into Categories values (1, 'a', 'b');");
  Open(db, "Categories", "CategoryId\tName\tDescription\r\n2\tc\td\r\n");
  ASSERT_EQ(tab_.Destination().Keys, std::vector<std::string>{"CategoryId"});
  ASSERT_EQ(tab_.Associations().Pairs().size(), 3u);

  struct Case {
    bool objectListLoaded;
    std::string message;  // what the read ends with
  };
  const Case cases[] = {
      {true, "Table [Table] not found (refresh schema to retrieve new tables)"},
      {false, "Invalid object name 'Table'."},  // the gateway's own answer names it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    tab_.DestinationText = "Categories";
    view_.Ended = false;
    tab_.TableIsKnown = {};
    ASSERT_TRUE(Run(tab_.StartReadDestination())) << view_.Message;
    ASSERT_FALSE(tab_.Destination().Fields.empty());

    tab_.TableIsKnown = [&](const std::string& table) { return !c.objectListLoaded || table == "[Categories]"; };
    tab_.DestinationText = "Table";
    view_.Ended = false;
    tab_.StartReadDestination();
    EXPECT_FALSE(Wait());
    EXPECT_TRUE(Contains(view_.Message, c.message)) << view_.Message;
    EXPECT_TRUE(tab_.Destination().Fields.empty());
    EXPECT_TRUE(tab_.Destination().Keys.empty());
    EXPECT_FALSE(tab_.Destination().Rows.has_value());
    EXPECT_EQ(tab_.DestinationRows(), nullptr);
    EXPECT_TRUE(tab_.Associations().Pairs().empty());
    EXPECT_TRUE(tab_.Associations().DestinationColumns().empty());
  }
}

// Refused until "create primary key" made the key; it goes again with "drop primary key".
TEST_F(ImportTabTest, AnUpdateImportIntoATableWithoutKeyIsRefusedUntilTheKeyIsMade) {
  const std::string db = MakeDatabase("tabnokey.db",
                                      "create table Loose (id integer, name text);"
                                      "insert into Loose values (1, 'one');");
  Open(db, "Loose", "id\tname\r\n1\tONE\r\n");
  tab_.Update = true;
  view_.Ended = false;
  EXPECT_FALSE(tab_.StartCheck());
  EXPECT_TRUE(view_.Ended);
  EXPECT_FALSE(view_.Ok);
  EXPECT_EQ(view_.Message, "No primary key found in destination table: [Loose]");
  EXPECT_FALSE(tab_.HasStatements());
  EXPECT_EQ(SqliteRows(db, "select name from Loose"), (std::vector<std::string>{"one"}));

  std::string reason;
  EXPECT_EQ(tab_.PrimaryKeyTable(" ", true, reason), "");
  EXPECT_EQ(reason, "No primary key columns");
  EXPECT_EQ(tab_.PrimaryKeyTable("id", true, reason), "[Loose]");
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartSetPrimaryKey("id"))) << view_.Message;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartReadDestination())) << view_.Message;
  EXPECT_EQ(tab_.Destination().Keys, (std::vector<std::string>{"id"}));
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartCheck())) << view_.Message;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartSend())) << view_.Message;
  EXPECT_EQ(SqliteRows(db, "select name from Loose"), (std::vector<std::string>{"ONE"}));

  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartSetPrimaryKey(""))) << view_.Message;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartReadDestination())) << view_.Message;
  EXPECT_TRUE(tab_.Destination().Keys.empty());
}

// Fixed-width text is cut where the first line starts its columns, not at
// every blank: "twenty two" stays one cell, and the padding goes.
TEST_F(ImportTabTest, AFixedWidthFileIsConvertedAndImported) {
  const std::string db = MakeDatabase("tabfixed.db", "create table Items (id integer primary key, name text, price real);");
  Connect(session_, db, &notifier_);
  tab_.SetConnection(session_.Settings(), Gateway().folder());
  tab_.Source.Kind = TImportSourceKind::Tsv;
  tab_.Source.Tsv.fixedWidth = true;
  tab_.Source.File = Gateway().dir().Write("in/fixed.txt",
                                           "id   name      price\r\n"
                                           "1    one         1.5\r\n"
                                           "22   twenty two 2\r\n").string();
  ASSERT_TRUE(Run(tab_.StartLoadSource(false))) << view_.Message;
  ASSERT_EQ(tab_.Preview().Fields.size(), 3u);
  EXPECT_EQ(tab_.Preview().Rows.at(1).at(1), std::optional<std::string>("twenty two"));
  tab_.DestinationText = "Items";
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartReadDestination())) << view_.Message;
  tab_.Associations().Auto();
  ASSERT_EQ(tab_.Associations().Pairs().size(), 3u);
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartCheck())) << view_.Message;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartSend())) << view_.Message;
  EXPECT_EQ(SqliteRows(db, "select id || ':' || name || ':' || price from Items order by id"),
            (std::vector<std::string>{"1:one:1.5", "22:twenty two:2.0"}));
}

// A scheduled run names its file with date variables; the command line's
// date, moved by its offset, picks the day's file and nothing else.
TEST_F(ImportTabTest, AScheduledImportTakesTheFileOfItsCommandLineDate) {
  const std::string db = MakeDatabase("tabsched.db", "create table Sales (id integer primary key, amount real);");
  Connect(session_, db, &notifier_);
  tab_.SetConnection(session_.Settings(), Gateway().folder());
  Gateway().dir().Write("in/sales_20240229.tsv", "id\tamount\r\n1\t29\r\n");
  Gateway().dir().Write("in/sales_20240301.tsv", "id\tamount\r\n1\t1\r\n");
  const std::string pattern = (Gateway().dir().path() / "in/sales_[yyyy][mm][dd].tsv").string();
  tab_.CommandLine = {"--project=p", "/file=" + pattern, "date:2024-03-01", "dateoffset=-1"};
  const auto file = ImportFileFromCommandLine(tab_.CommandLine);
  ASSERT_TRUE(file);
  tab_.Source.Kind = TImportSourceKind::Tsv;
  tab_.Source.File = tab_.ExpandSourceFile(*file);
  EXPECT_TRUE(EndsWith(tab_.Source.File, "sales_20240229.tsv")) << tab_.Source.File;
  ASSERT_TRUE(Run(tab_.StartLoadSource(false))) << view_.Message;
  tab_.DestinationText = "Sales";
  ASSERT_NO_FATAL_FAILURE(ReadCheckAndSend());
  EXPECT_EQ(SqliteRows(db, "select id || ':' || amount from Sales"), (std::vector<std::string>{"1:29.0"}));
}

// Without "Load entire file" the grid gets the header and 99 rows; the
// check still reads them all.
TEST_F(ImportTabTest, APreviewOfTheFirstLinesShowsNinetyNineRows) {
  std::string text = "id\tname\r\n";
  for (int i = 1; i <= 150; ++i) text += std::to_string(i) + "\tn" + std::to_string(i) + "\r\n";
  tab_.Source.Kind = TImportSourceKind::Tsv;
  tab_.Source.File = Gateway().dir().Write("in/long.tsv", text).string();
  struct Case {
    bool entire;
    size_t rows;
    bool cut;
  };
  for (const Case c : {Case{false, 99, true}, Case{true, 150, false}}) {
    tab_.LoadEntireFile = c.entire;
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartLoadSource(false))) << view_.Message;
    EXPECT_EQ(tab_.Preview().Rows.size(), c.rows) << c.entire;
    EXPECT_EQ(tab_.FirstRowsOnly(), c.cut) << c.entire;
  }
  // Long lines: only those that end in the first 4,095 bytes (a header of 9
  // bytes, rows of 100: the 40th ends at byte 4,009, the 41st at 4,109).
  std::string wide = "id\tname\r\n";
  for (int i = 1; i <= 60; ++i) {
    std::string row = std::to_string(100 + i) + "\t";
    row += std::string(100 - 2 - row.size(), 'x') + "\r\n";
    wide += row;
  }
  tab_.Source.File = Gateway().dir().Write("in/wide.tsv", wide).string();
  tab_.LoadEntireFile = false;
  view_.Ended = false;
  ASSERT_TRUE(Run(tab_.StartLoadSource(false))) << view_.Message;
  EXPECT_EQ(tab_.Preview().Rows.size(), 40u);
  EXPECT_TRUE(tab_.FirstRowsOnly());
}

// The Access, XML and volume pages through the tab: each source names its
// destination, goes in, and a volume's updates section updates by key.
TEST_F(ImportTabTest, AccessPacketAndVolumeSourcesGoInThroughTheTab) {
  const std::string access = std::string(DORVAN_ACCESS_SAMPLES) + "/testV2007.accdb";
  if (!std::filesystem::exists(access)) GTEST_SKIP() << "no Access samples";
  const std::string db = MakeDatabase("tabkinds.db",
                                      "create table Table1 (A text, B text, C smallint, D smallint, E int, F float, "
                                      "G datetime, H decimal(19,4), I bit);"
                                      "create table U (ID int primary key, [Unicode] ntext);"
                                      "create table Items (id integer primary key, name text);"
                                      "insert into Items values (1, 'old'), (2, 'two');");
  Connect(session_, db, &notifier_);
  tab_.SetConnection(session_.Settings(), Gateway().folder());
  const std::string packet = Gateway().dir().Write(
      "in/u.xml",
      "<?xml version=\"1.0\" standalone=\"yes\" ?>\r\n<DATAPACKET Version=\"2.0\">\r\n  <METADATA>\r\n    <FIELDS>\r\n"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>\r\n<FIELD attrname=\"Unicode\" fieldtype=\"string.uni\" WIDTH=\"40\"/>\r\n"
      "    </FIELDS>\r\n  </METADATA>\r\n<ROWDATA>\r\n<ROW ID=\"10\" Unicode=\"&#1052;&amp;\" />\r\n"
      "<ROW ID=\"11\" />\r\n  </ROWDATA>\r\n</DATAPACKET>").string();
  const std::string volume = Gateway().dir().Write(
      "in/db_JOB=00003_x.db_bak",
      "[list of tables]\r\nItems\r\n\r\n"
      "[Items]\r\nid:Integer\tname:string:50\r\n//id: 2..3\r\n3\tthree\r\n\r\n"
      "[Items..updates]\r\nid:Integer\tname:string:50\r\n//updated_dt: 2024-01-01..2024-02-01\r\n1\tnew\r\n\r\n"
      "[index]\r\nItems|1\r\nItems..updates|1\r\n\r\n").string();
  struct Case {
    TImportSourceKind kind;
    std::string file, table;
    std::string destination;  // as the source suggests it ("" when it suggests none)
    bool updates;
    std::string check, expected;  // a query and its rows after the import
  };
  const Case cases[] = {
      {TImportSourceKind::Access, access, "Table1", "Table1", false, "select count(*) || ':' || min(A) from Table1",
       "2:a"},
      {TImportSourceKind::Packet, packet, "", "", false, "select group_concat(ID || '=' || quote([Unicode])) from U",
       "10='М&',11=NULL"},
      {TImportSourceKind::Volume, volume, "Items", "Items", false, "select group_concat(id || name) from Items",
       "1old,2two,3three"},
      {TImportSourceKind::Volume, volume, "Items..updates", "Items", true, "select group_concat(id || name) from Items",
       "1new,2two,3three"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.table);
    tab_.Source = {};
    tab_.Source.Kind = c.kind;
    tab_.Source.File = c.file;
    tab_.Source.Table = c.table;
    EXPECT_EQ(tab_.Suggested().destination, c.destination);
    EXPECT_EQ(tab_.Suggested().updates, c.updates);
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartLoadSource(false))) << view_.Message;
    tab_.DestinationText = c.destination.empty() ? "U" : c.destination;
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartReadDestination())) << view_.Message;
    tab_.Associations().Clear();
    tab_.Associations().Auto();
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartCheck())) << view_.Message;
    EXPECT_EQ(tab_.StatementsUpdate(), c.updates);
    view_.Ended = false;
    ASSERT_TRUE(Run(tab_.StartSend())) << view_.Message;
    EXPECT_EQ(SqliteRows(db, c.check), std::vector<std::string>{c.expected});
  }
}

}  // namespace
}  // namespace dorvan::e2e
