// The result dataset: field types and sizes, loads, values, dates, change log,
// edit guards, filter, tab-separated loads and export.
#include "dataset/dataset.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "util/notifier.h"
#include "support/temp_dir.h"
#include "util/text.h"
#include "support/recording_notifier.h"
#include "support/error_of.h"

namespace dorvan {
namespace {

using test::ErrorOf;
using test::RecordingNotifier;

// SQL type names match in any case, as "CHAR" shows. The error message shows the name lower-cased.
TEST(DatasetTypes, TypeNamesMapAsListed) {
  struct Case {
    const char* name;
    FieldType type;
  } cases[] = {
      {"nvarchar", FieldType::WideString}, {"CHAR", FieldType::WideString},
      {"memo", FieldType::String},         {"uniqueidentifier", FieldType::String},
      {"bit", FieldType::Boolean},         {"ntext", FieldType::WideMemo},
      {"xml", FieldType::WideMemo},        {"text", FieldType::Memo},
      {"int", FieldType::Integer},         {"sqltimestamp", FieldType::Integer},
      {"tinyint", FieldType::Smallint},    {"word", FieldType::Word},
      {"bigint", FieldType::Largeint},     {"money", FieldType::BCD},
      {"decimal", FieldType::BCD},         {"smallmoney", FieldType::Currency},
      {"real", FieldType::Float},          {"date", FieldType::Date},
      {"time", FieldType::Time},           {"datetime2", FieldType::DateTime},
      {"varbinary", FieldType::Blob},      {"sql_variant", FieldType::Blob},
      {"timestamp", FieldType::Blob},      {"autoinc", FieldType::AutoInc},
      {"System.Int64", FieldType::Largeint}, {"System.Byte[]", FieldType::Blob},
      {"System.Guid", FieldType::String},  {"System.boolean", FieldType::Boolean},
      {"sys.geography", FieldType::WideString}, {"sys.hierarchyid", FieldType::WideString},
  };
  for (const auto& c : cases) EXPECT_EQ(StringToDataType(c.name), c.type) << c.name;
  // The second argument turns timestamp into a DateTime instead of a Blob.
  EXPECT_EQ(StringToDataType("timestamp", true), FieldType::DateTime);
  EXPECT_EQ(ErrorOf([] { StringToDataType("sys.Geometry"); }),
            "Unknown field type \"sys.geometry\" in function StringToDataType");
  // The System names match case: a lower-cased one is unknown.
  EXPECT_THROW(StringToDataType("system.int64"), std::runtime_error);
}

TEST(DatasetTypes, TypeNamesWrittenBack) {
  // Each writer knows only some of the types and throws, naming itself, for the others.
  EXPECT_EQ(DataTypeToString(FieldType::String), "AnsiString");
  EXPECT_EQ(DataTypeToString(FieldType::WideMemo), "WideText");
  EXPECT_EQ(DataTypeToMSSqlString(FieldType::Largeint), "LargeInt");
  EXPECT_EQ(DataTypeToMDBString(FieldType::Boolean), "YesNo");
  EXPECT_EQ(DataTypeToXMLString(FieldType::Word), "i8");
  EXPECT_EQ(ErrorOf([] { DataTypeToString(FieldType::Blob); }), "unknown field type in DataTypeToString");
  EXPECT_EQ(ErrorOf([] { DataTypeToMSSqlString(FieldType::Word); }),
            "unknown field type in DataTypeToMSSqlString");
  EXPECT_EQ(ErrorOf([] { DataTypeToXMLString(FieldType::AutoInc); }),
            "unknown field type in DataTypeToXMLString");
}

// Cells read name:type:size with an optional scale and REQ. Large sizes are capped:
// ntext:1073741823 and varchar:2147483647 both become 2000, while nvarchar:536870911 turns into a
// WideMemo and keeps its size. A missing type gives WideString 200, and decimal:17 alone gives
// precision 19 and scale 4.
TEST(DatasetTypes, HeaderCellsGiveSizesPrecisionAndRequired) {
  struct Case {
    const char* cell;
    FieldType type;
    int size, precision, scale;
    bool required;
  } cases[] = {
      {"name:nvarchar:128", FieldType::WideString, 128, 0, 0, false},
      {"n:nvarchar:MAX", FieldType::WideString, 20000, 0, 0, false},
      {"t:ntext:1073741823", FieldType::WideMemo, 2000, 0, 0, false},
      {"g:uniqueidentifier:16", FieldType::String, 100, 0, 0, false},
      {"c:String", FieldType::WideString, 200, 0, 0, false},
      {"c", FieldType::WideString, 200, 0, 0, false},
      {"v:varchar:2147483647", FieldType::String, 2000, 0, 0, false},
      {"v:varchar::REQ", FieldType::String, 2000, 0, 0, true},
      {"w:nvarchar:536870911", FieldType::WideMemo, 536870911, 0, 0, false},
      {"d:decimal:10:2", FieldType::BCD, 0, 10, 2, false},
      {"d:decimal:17", FieldType::BCD, 0, 19, 4, false},
      {"i:int:4:REQ", FieldType::Integer, 0, 0, 0, true},
      {"a:b:nvarchar:12", FieldType::WideString, 12, 0, 0, false},  // the name "a:b"
  };
  for (const auto& c : cases) {
    TFieldDef f = ParseFieldDefinition(c.cell);
    EXPECT_EQ(f.type, c.type) << c.cell;
    EXPECT_EQ(f.size, c.size) << c.cell;
    EXPECT_EQ(f.precision, c.precision) << c.cell;
    EXPECT_EQ(f.scale, c.scale) << c.cell;
    EXPECT_EQ(f.required, c.required) << c.cell;
  }
  // MAX on ntext throws instead of being capped as it is for nvarchar.
  EXPECT_EQ(ErrorOf([] { ParseFieldDefinition("m:ntext:MAX"); }), "unknown fieldtype for nvarchar(MAX)");
  EXPECT_EQ(ParseFieldDefinition("a:b:nvarchar:12").name, "a:b");
}

// Comment and blank lines before the header are skipped, and repeated names are renamed ignoring
// case. ID clashes with id and becomes ID_1. The next id clashes with id, and then id_1 clashes
// with ID_1, so it ends as id_1_1.
TEST(Dataset, LoadsResultTableWithNamesTypesAndValues) {
  RecordingNotifier n;
  TDataSet ds;
  ds.SetNotifier(&n);
  // A name longer than 30 characters is sent to the notifier as an error, yet the load goes on.
  const std::string longName(31, 'x');
  ds.LoadFromSl_HtmlTd({
      "// comment before the header",
      "",
      "AutoRowId:int<td>id:int<td>ID:nvarchar:10<td>id:bit<td>" + longName + ":decimal:10:2",
      "1<td>5<td>a&lt;b&gt;<dorvan:ln>c<dorvan:tab>d &amp;<td>True<td>1,5",
      "2<td><td><td>yes<td>",
      "3<td>7<td>x<td>0<td>2.25<td>ignored extra cell",
  });
  ASSERT_EQ(ds.FieldCount(), 5);
  EXPECT_EQ(ds.FieldName(2), "ID_1");
  EXPECT_EQ(ds.FieldName(3), "id_1_1");
  EXPECT_EQ(ds.Field(0).type, FieldType::Integer);
  ASSERT_EQ(n.errors.size(), 1u);
  EXPECT_EQ(n.errors[0], "field \"" + longName + "\" is longer than 30 chars. length=31");
  ASSERT_EQ(ds.RecordCount(), 3);
  // &lt; and &gt; are decoded, <dorvan:ln> becomes CR LF and <dorvan:tab> a tab, while &amp; stays
  // as written. The extra cell of the third row is dropped.
  EXPECT_EQ(ds.ValueText(0, 2), "a<b>\r\nc\td &amp;");
  EXPECT_EQ(ds.ValueText(0, 3), "True");
  // Value returns the typed variant: bool for bit, long long for int.
  EXPECT_EQ(std::get<bool>(ds.Value(2, 3)), false);
  EXPECT_EQ(ds.ValueText(0, 4), "1.5");
  EXPECT_TRUE(ds.IsNull(1, 1));                 // empty number: NULL
  EXPECT_FALSE(ds.IsNull(1, 2));                // empty text: the empty string
  // A cell that is no boolean loads as NULL without an error.
  EXPECT_TRUE(ds.IsNull(1, 3));                 // "yes" is no boolean
  EXPECT_EQ(std::get<long long>(ds.Value(2, 1)), 7);
  EXPECT_EQ(ds.StateOf(0), RowState::Unmodified);
  // A finished load sets fInitialized, which turns on the edit guards, and puts the cursor on row
  // 0.
  EXPECT_TRUE(ds.fInitialized);
  EXPECT_EQ(ds.RecNo(), 0);
}

// The NULL cell is NULL for every type, in any column position; an escaped
// text that reads like it, and tab-separated files (written unescaped), keep
// it as text.
TEST(Dataset, TheNullCellLoadsAsNullForEveryType) {
  TDataSet ds;
  ds.LoadFromSl_HtmlTd({
      "t:nvarchar:10<td>n:int<td>d:datetime<td>b:bit<td>m:decimal:10:2<td>x:varbinary:8<td>s:ntext",
      "<dorvan:null><td><dorvan:null><td><dorvan:null><td><dorvan:null><td><dorvan:null><td><dorvan:null><td>"
      "<dorvan:null>",
      "<td><td><td><td><td><td>",
      "&lt;dorvan:null&gt;<td>1<td>2024-01-02 03:04:05.000<td>True<td>1.5<td>(binary)<td>a<dorvan:null>",
  });
  ASSERT_EQ(ds.RecordCount(), 3);
  // Row 0 holds the marker in every column, whatever the type. Row 1 holds only empty cells, and
  // row 2 holds the marker escaped and embedded, both kept as text.
  for (int f = 0; f < ds.FieldCount(); ++f) EXPECT_TRUE(ds.IsNull(0, f)) << ds.FieldName(f);
  EXPECT_FALSE(ds.IsNull(1, 0));
  EXPECT_EQ(ds.ValueText(1, 0), "");
  EXPECT_EQ(ds.ValueText(2, 0), "<dorvan:null>");
  EXPECT_EQ(ds.ValueText(2, 6), "a<dorvan:null>");

  TDataSet tsv;
  // The tab-separated load keeps the marker as plain text.
  tsv.LoadFromSl_Tsv_ViaXml({"t:nvarchar:20\tn:int", "<dorvan:null>\t"});
  ASSERT_EQ(tsv.RecordCount(), 1);
  EXPECT_EQ(tsv.ValueText(0, 0), "<dorvan:null>");
}

TEST(Dataset, ShortRowsAreSkippedAndReportedOnce) {
  RecordingNotifier n;
  TDataSet ds;
  ds.SetNotifier(&n);
  // "1<td>2" and "4" have fewer cells than the header and are dropped. "5<td>6<td>" counts three
  // cells, and its empty last int is NULL. Only the first short row appears in the single warning.
  ds.LoadFromSl_HtmlTd({"a:int<td>b:int<td>c:int", "1<td>2", "1<td>2<td>3", "4", "5<td>6<td>"});
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_TRUE(ds.IsNull(1, 2));
  ASSERT_EQ(n.warnings.size(), 1u);
  EXPECT_EQ(n.warnings[0],
            "Fields in header <> fields in data line\r\nschema line: a:int\tb:int\tc:int\r\n"
            "sample data line: 1<td>2\r\nSimilar problems will not be displayed for this dataset");
}

// A failed header empties the dataset and clears fInitialized. A failure while loading rows keeps
// the fields and drops every row, earlier good rows included.
TEST(Dataset, BadLoadsEndWithTheirMessageAndDocumentedState) {
  TDataSet ds;
  ds.Name = "cdsExecSql";
  // The message names the dataset through Name.
  EXPECT_EQ(ErrorOf([&] { ds.LoadFromSl_HtmlTd({"// only a comment", ""}); }),
            "no schema line for cdsExecSql");
  EXPECT_EQ(ds.FieldCount(), 0);

  ds.LoadFromSl_HtmlTd({"a:int", "1"});
  EXPECT_EQ(ErrorOf([&] { ds.LoadFromSl_HtmlTd({"a:int<td>g:sys.geometry", "1<td>x"}); }),
            "Unknown field type \"sys.geometry\" in function StringToDataType");
  EXPECT_EQ(ds.FieldCount(), 0);  // emptied, nothing of the earlier load is left
  EXPECT_FALSE(ds.fInitialized);

  // A column without a data packet type: fields stay, no rows.
  EXPECT_EQ(ErrorOf([&] { ds.LoadFromSl_Tsv_ViaXml({"a:int\tn:autoinc", "1\t2"}); }),
            "unknown field type in DataTypeToXMLString");
  // The message is the one DataTypeToXMLString raises for autoinc, since that type has no packet
  // type.
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.RecordCount(), 0);

  // A value that is no number of its column: fields stay, no rows.
  EXPECT_EQ(ErrorOf([&] { ds.LoadFromSl_HtmlTd({"a:int", "1", "1; drop table t"}); }),
            "'1; drop table t' is not a valid integer value");
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.RecordCount(), 0);

  // With xDateFormat 1 a date must contain slashes.
  ds.xDateFormat = 1;
  EXPECT_EQ(ErrorOf([&] { ds.LoadFromSl_HtmlTd({"d:datetime", "2012-01-09"}); }),
            "k-Date format should contain a forward slash");
  EXPECT_EQ(ds.RecordCount(), 0);
}

// With format 0 the first date cell picks the mode, reported in mssqlDateMode, and later cells are
// read by it. In the first case "09/01/2012 10:00:00" is not read by the chosen mode and gets the
// zero date 1899-12-30. Two-digit years read as 1999 and 1970, a time alone keeps the zero date,
// and extra fraction digits are cut to milliseconds.
TEST(Dataset, DateModes) {
  struct Case {
    int format;
    std::vector<std::string> cells;
    std::vector<std::string> expected;  // ValueText of each row, or the error
    int detectedMode;
  } cases[] = {
      {0, {"2012-01-09 11:52:42.123", "2012-1-9", "09/01/2012 10:00:00"},
       {"2012-01-09 11:52:42.123", "2012-01-09 00:00:00.000", "1899-12-30 00:00:00.000"}, 4},
      {0, {"01/09/2012 11:52:42", "9/1/2012"}, {"2012-01-09 11:52:42.000", "2012-09-01 00:00:00.000"}, 3},
      {0, {"9/1/2012 11:52", "31/12/99 23:59:59"}, {"2012-01-09 11:52:00.000", "1999-12-31 23:59:59.000"}, 2},
      {0, {"Jan 9 2012"}, {"1899-12-30 00:00:00.000"}, 1},
      {0, {"11:52:42.1234567"}, {"1899-12-30 11:52:42.123"}, 2},
      {1, {"1/9/12 11:52:42:123", "12/31/70"}, {"2012-01-09 11:52:42.123", "1970-12-31 00:00:00.000"}, 0},
      {2, {"9/1/2012 11:52"}, {"2012-01-09 11:52:00.000"}, 0},
      {10, {"2012-01-09T11:52:42.123"}, {"2012-01-09 11:52:42.123"}, 0},
  };
  for (const auto& c : cases) {
    TDataSet ds;
    ds.xDateFormat = c.format;
    std::vector<std::string> lines{"d:datetime"};
    for (const auto& cell : c.cells) lines.push_back(cell);
    ds.LoadFromSl_HtmlTd(lines);
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(c.expected.size()));
    for (size_t r = 0; r < c.expected.size(); ++r)
      EXPECT_EQ(ds.ValueText(static_cast<int>(r), 0), c.expected[r]) << c.cells[r];
    EXPECT_EQ(ds.mssqlDateMode, c.detectedMode) << c.cells[0];
  }
  // Fixed formats throw instead of falling back to the zero date: 13 is no month under format 1.
  struct Bad {
    int format;
    const char* cell;
    const char* error;
  } bad[] = {
      {1, "1-9-2012", "k-Date format should contain a forward slash"},
      {2, "9/1", "k-Date does not have 3 parts"},
      {1, "1/x/2012", "'x' is not a valid integer value"},
      {1, "13/1/2012", "Invalid argument to date encode"},
      {10, "09.01.2012", "'09.01.2012' is not a valid date and time"},
  };
  for (const auto& b : bad) {
    TDataSet ds;
    ds.xDateFormat = b.format;
    EXPECT_EQ(ErrorOf([&] { ds.LoadFromSl_HtmlTd({"d:date", b.cell}); }), b.error) << b.cell;
  }
}

class LoadedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Row 2 has an empty n, so its float is NULL.
    ds.LoadFromSl_HtmlTd({"AutoRowId:int<td>id:int<td>name:nvarchar:50<td>n:float",
                          "1<td>1<td>one<td>1.5", "2<td>2<td>two<td>", "3<td>3<td>three<td>3"});
    ds.SetMssqlPrimaryKey("id");
  }
  TDataSet ds;
};

TEST_F(LoadedTable, ChangeLogGivesDeltaInOrderOfChanges) {
  ds.SetValueText(1, 2, "TWO");
  ds.SetValueText(1, 3, "2,5");  // the same row again: one modification
  ds.MoveTo(0);
  ds.Delete();
  ds.Append();
  ds.SetFieldText(1, "9");
  ds.SetFieldText(2, "nine");
  ds.Post();
  // After the delete and the insert the count stays 3, and index 0 is the former row 1, now
  // Modified.
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.StateOf(0), RowState::Modified);
  EXPECT_EQ(ds.StateOf(2), RowState::Inserted);
  EXPECT_EQ(ds.ChangeCount(), 3);

  // The delta lists rows in the order of their first change. First comes row 1's original ("1")
  // and new values ("8"), with only changed fields filled and the rest NULL. Then comes the
  // deleted row ("2") with its old values, then the insert ("4").
  TDelta d = ds.GetDelta();
  ASSERT_EQ(d.rows.size(), 4u);
  EXPECT_EQ(d.rows[0].rowState, "1");
  EXPECT_EQ(d.rows[0].values[2], "two");
  EXPECT_EQ(d.rows[1].rowState, "8");
  EXPECT_EQ(d.rows[1].values[2], "TWO");
  EXPECT_EQ(d.rows[1].values[3], "2.5");
  EXPECT_FALSE(d.rows[1].values[1].has_value());  // unchanged: NULL in the new row
  EXPECT_EQ(d.rows[2].rowState, "2");
  EXPECT_EQ(d.rows[2].values[2], "one");
  EXPECT_EQ(d.rows[3].rowState, "4");
  EXPECT_EQ(d.rows[3].values[2], "nine");

  // MergeChangeLog accepts the changes: the log empties, states return to Unmodified and the new
  // values stay.
  ds.MergeChangeLog();
  EXPECT_TRUE(ds.GetDelta().rows.empty());
  EXPECT_EQ(ds.StateOf(0), RowState::Unmodified);
  EXPECT_EQ(ds.ValueText(0, 2), "TWO");
}

TEST_F(LoadedTable, CancelDropsPendingEditAndCancelUpdatesRestores) {
  ds.MoveTo(0);
  ds.Edit();
  ds.SetFieldText(2, "changed");
  // Cancel drops the unposted edit, so nothing reaches the change log.
  ds.Cancel();
  EXPECT_EQ(ds.ValueText(0, 2), "one");
  EXPECT_EQ(ds.ChangeCount(), 0);

  ds.SetValueText(0, 2, "x");
  ds.MoveTo(1);
  ds.Delete();
  // CancelUpdates undoes the whole log, the deletion included.
  ds.CancelUpdates();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.ValueText(0, 2), "one");
  EXPECT_EQ(ds.ChangeCount(), 0);
}

TEST_F(LoadedTable, EditGuards) {
  ds.SetMssqlPrimaryKey("");
  ds.MoveTo(0);
  // While the dataset is loaded, Edit needs a primary key.
  EXPECT_EQ(ErrorOf([&] { ds.Edit(); }),
            "Error: Cannot update table, because there is no primary key specified");
  ds.SetMssqlPrimaryKey("id");
  ds.Edit();
  // Edit records the row's key as "1[/]". Post compares the row's key against it and refuses a
  // change.
  EXPECT_EQ(ds.primaryKeyEditing, "1[/]");
  ds.SetFieldText(1, "10");
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Error: Attempt to modify the primary key detected");
  EXPECT_TRUE(ds.IsEditing());  // the change stays until cancelled
  ds.Cancel();
  EXPECT_EQ(ds.ValueText(0, 1), "1");
  // New rows were never edited first: their key is free.
  ds.Append();
  ds.SetFieldText(1, "4");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 4);
  // Values that do not fit the column are refused when set.
  ds.MoveTo(0);
  ds.Edit();
  // Values are checked against the column type when set, not at Post.
  EXPECT_EQ(ErrorOf([&] { ds.SetFieldText(3, "1 or 1=1"); }),
            "'1 or 1=1' is not a valid floating point value");
  ds.Cancel();
  // The guards hold only for loaded datasets.
  ds.fInitialized = false;
  ds.SetMssqlPrimaryKey("");
  EXPECT_NO_THROW(ds.SetValueText(0, 2, "free"));
}

TEST_F(LoadedTable, FilterShowsAcceptedRowsOnly) {
  // RecordCount and row indexes count visible rows only. Row 2 (n NULL) is hidden, so index 1 is
  // "three".
  ds.SetFilter([](const TRowView& r) { return !r.IsNull(3); });
  ASSERT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.ValueText(1, 2), "three");
  ds.SetValueText(1, 3, "");  // an emptied number cell is NULL: the row leaves the view
  EXPECT_EQ(ds.RecordCount(), 1);
  // An empty function removes the filter.
  ds.SetFilter({});
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(LoadedTable, DeleteAllAndClearTableData) {
  ds.SetFilter([](const TRowView& r) { return r.Text(1) != "2"; });
  ds.DeleteAll();  // the visible rows, first to last
  ds.SetFilter({});
  // Only the row with id 2 was hidden from the first DeleteAll, so one row remains.
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.DeleteAll();
  EXPECT_EQ(ds.RecordCount(), 0);
  TDelta d = ds.GetDelta();
  ASSERT_EQ(d.rows.size(), 3u);
  // The delta keeps the deletion order: 1 and 3 from the filtered pass, then 2.
  const char* order[] = {"1", "3", "2"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(d.rows[i].values[1], order[i]);
  // ClearTableData keeps the fields but drops the rows and the change log.
  ds.ClearTableData();
  EXPECT_EQ(ds.FieldCount(), 4);
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.ChangeCount(), 0);
  // The schema line uses the writer names: int becomes Integer, nvarchar:50 string:50, and float
  // Float.
  EXPECT_EQ(ds.GenerateLineFromSchema_Tsv(), "AutoRowId:Integer\tid:Integer\tname:string:50\tn:Float");
}

TEST(DatasetTsv, ExportWritesHeaderAndEscapedValues) {
  test::TempDir dir;
  TDataSet ds;
  ds.LoadFromSl_HtmlTd({"s:varchar:5<td>w:nvarchar<td>b:bit<td>d:datetime<td>t:time<td>dd:date<td>m:money",
                        "a\tb<td>x<dorvan:ln>y\nz<td>1<td>2012-01-09 11:52:42.123<td>11:52:42<td>2012-01-09<td>1,25",
                        "<td><td><td><td><td><td>"});
  std::string file = (dir / "out.tsv").string();
  ds.ExportToTsv(file);
  std::string text = dir.Read("out.tsv");
  // The export starts with a UTF-8 BOM and ends each line with CR LF. The header uses type names,
  // so varchar:5 is AnsiString:5, nvarchar without a size string:200, and money BCD. Tabs become
  // <tab> and each line break <ln>, times and dates take the full form with ".000", and the NULL
  // row gives empty cells.
  EXPECT_EQ(text,
            "\xEF\xBB\xBF"
            "s:AnsiString:5\tw:string:200\tb:boolean\td:DateTime\tt:Time\tdd:Date\tm:BCD\r\n"
            "a<tab>b\tx<ln>y<ln>z\tTrue\t2012-01-09 11:52:42.123\t11:52:42.000\t2012-01-09 00:00:00.000\t1.25\r\n"
            "\t\t\t\t\t\t\r\n");
}

// The gateway's date layout is read straight; every other cell takes the
// general reading, and the first date cell still decides the layout.
TEST(DatasetValues, GatewayDatesAndTheGeneralReadingGiveTheSameValues) {
  // The layout yyyy-mm-dd hh:mm:ss.fff is stored as yyyymmddThh:mm:ssfff. Dates that do not exist,
  // such as Feb 30, hour 24 or year 0, become the zero date 18991230T00:00:00000, as do cells the
  // chosen mode does not read.
  struct Case {
    std::vector<std::string> cells;  // in load order
    std::vector<std::string> stored;
  } cases[] = {
      {{"2012-01-09 11:52:42.123", "9999-12-31 23:59:59.999", "2000-02-29 00:00:00.000"},
       {"20120109T11:52:42123", "99991231T23:59:59999", "20000229T00:00:00000"}},
      // Not the exact layout, or not a valid date: the general reading.
      {{"2012-01-09 11:52:42", "2012-1-9 1:2:3.4", " 2012-01-09 11:52:42.123", "2012-01-09T11:52:42.123"},
       {"20120109T11:52:42000", "20120109T01:02:03400", "20120109T11:52:42123", "20120109T11:52:42123"}},
      {{"2023-02-30 00:00:00.000", "2012-01-09 24:00:00.000", "0000-01-01 00:00:00.000", "12/31/2012"},
       {"18991230T00:00:00000", "18991230T00:00:00000", "18991230T00:00:00000", "18991230T00:00:00000"}},
      // Month/day/year decided first: a later cell in the gateway's layout is the zero date.
      {{"01/09/2012 11:52:42", "2012-01-09 11:52:42.123"}, {"20120109T11:52:42000", "18991230T00:00:00000"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines{"d:datetime"};
    lines.insert(lines.end(), c.cells.begin(), c.cells.end());
    TDataSet ds;
    ds.LoadFromSl_HtmlTd(lines);
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(c.stored.size()));
    for (size_t i = 0; i < c.stored.size(); ++i) {
      EXPECT_EQ(ds.StoredValue(static_cast<int>(i), 0).value_or("NULL"), c.stored[i]) << c.cells[i];
    }
  }
}

// Line breaks in any mix: LF becomes CR, CR CR pairs become one, each CR "<ln>".
TEST(DatasetTsv, ExportEscapesEveryMixOfLineBreaksAsTheReplaceRuleDoes) {
  // Each expected line comes from the same three replacement passes. For example "a\r\nb" gives
  // "a\r\rb", then "a\rb", then "a<ln>b".
  const char* values[] = {"a\nb",     "a\r\nb",         "a\r\r\nb", "\n\n\n",   "\r",
                          "x\ty\r\n\t", "\n\r\n\r\r\nz", "plain",     "t\t\tt"};
  for (const char* value : values) {
    TDataSet ds;
    ds.LoadFromSl_HtmlTd({"s:nvarchar:50", value});
    std::string expected = ReplaceAll(value, "\n", "\r");
    expected = ReplaceAll(expected, "\r\r", "\r");
    expected = ReplaceAll(ReplaceAll(expected, "\r", "<ln>"), "\t", "<tab>");
    EXPECT_EQ(ds.ExportToTsvText(), "s:string:50\r\n" + expected + "\r\n") << testing::PrintToString(std::string(value));
  }
}

TEST(DatasetTsv, LoadsWithGivenOrGeneratedHeader) {
  TDataSet ds;
  // The comment line before the header is skipped, and CR LF line ends are accepted.
  ds.LoadFromString_Tsv_ViaXml("// note\r\na:int\tb:nvarchar:10\r\n1\tx\r\n2\ty\r\n");
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.ValueText(1, 1), "y");

  // With false no header is read, so field1 and field2 of type String:255 are generated. Cells are
  // trimmed, and the lines "," and "" give no rows.
  ds.LoadFromSl_Tsv_Stream_ViaXml({" 1 \t a ", ",", "", "2\tb"}, false);
  EXPECT_EQ(ds.SchemaLine, "field1:String:255\tfield2:String:255");
  EXPECT_EQ(ds.ValueText(0, 1), "a");  // cells trimmed
  EXPECT_EQ(ds.RecordCount(), 2);

  // When a header is read, a data line with more cells than the header throws, showing both counts
  // and the schema.
  EXPECT_EQ(ErrorOf([&] { ds.LoadFromSl_Tsv_Stream_ViaXml({"a:int\tb:int", "1\t2\t3"}, true); }),
            "Fields in schema line <> # of fields: Details: schema: 2 <> data: 3\r\na:int\tb:int");

  // InitSchema sets the fields from a tab-separated schema line and leaves no rows.
  ds.InitSchema("x:int\ty:datetime");
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.RecordCount(), 0);
}

TEST(DatasetTsv, ImportsFilesWithOptions) {
  test::TempDir dir;
  RecordingNotifier n;
  TDataSet ds;
  ds.SetNotifier(&n);
  // A BOM and one extra line come before the header, and all 3000 rows hold the same date cell.
  std::string body = "\xEF\xBB\xBFskip me\r\nid:int\td:datetime\r\n";
  for (int i = 1; i <= 3000; ++i) body += std::to_string(i) + "\t1/9/2012\r\n";
  std::string file = dir.Write("in.tsv", body).string();
  ds.ImportFromTsvFile_ViaXml_2(file, true, 1, "", false, -1, false);
  EXPECT_EQ(ds.RecordCount(), 3000);
  EXPECT_EQ(ds.ValueText(0, 1), "2012-01-09 00:00:00.000");
  // Without a limit no info message is sent.
  EXPECT_TRUE(n.infos.empty());

  // Here the date reads as September 1. A limit of 1001 keeps 1000 data rows and is announced
  // once, with a thousands separator.
  ds.ImportFromTsvFile_ViaXml_2(file, true, 2, "", false, 1001, false);
  EXPECT_EQ(ds.RecordCount(), 1000);  // the header counts as one of the limit
  EXPECT_EQ(ds.ValueText(0, 1), "2012-09-01 00:00:00.000");
  EXPECT_EQ(n.infos, std::vector<std::string>{"Loading 1,001 first rows"});

  // Here "skip me" is read as the header and no rows are kept.
  ds.ImportFromTsvFile_ViaXml_2(file, false, 0, "", false, 100, true);
  EXPECT_EQ(ds.FieldName(0), "skip me");
  EXPECT_EQ(ds.RecordCount(), 0);

  // The given list "a,b" becomes the header, so every file line is data. A limit of 3 leaves one
  // row, since "skip me" is a short row.
  ds.ImportFromTsvFile_ViaXml_2(file, false, 0, "a,b", false, 3, false);
  EXPECT_EQ(ds.FieldName(0), "a");
  EXPECT_EQ(ds.RecordCount(), 1);  // "skip me" is a short row
  EXPECT_EQ(ds.ValueText(0, 0), "id:int");

  std::string fixed = dir.Write("fixed.txt", "1   ann\r\n22  bob\r\n").string();
  // With "auto" and the fixed-width flag, field1 and field2 are generated from the columns of the
  // file.
  ds.ImportFromTsvFile_ViaXml_2(fixed, false, 0, "auto", true, -1, false);
  EXPECT_EQ(ds.SchemaLine, "field1:String:255\tfield2:String:255");
  EXPECT_EQ(ds.ValueText(1, 1), "bob");

  // A missing file throws std::runtime_error.
  EXPECT_THROW(ds.ImportFromTsvFile_ViaXml_2((dir / "missing.tsv").string(), false, 0, "", false, -1, false),
               std::runtime_error);
}

TEST(DatasetTsv, FixedWidthBecomesTabSeparated) {
  RecordingNotifier n;
  TDataSet ds;
  ds.SetNotifier(&n);
  // Columns start where the header words start. Each cell keeps its trailing spaces, and a blank
  // line passes through unchanged.
  EXPECT_EQ(ds.ConvertFixedWidthToTsv({"id  name   city", "", "1   ann    rome"}),
            (std::vector<std::string>{"id  \tname   \tcity", "", "1   \tann    \trome"}));
  // Input of blank lines only is reported as an error through the notifier.
  ds.ConvertFixedWidthToTsv({"", ""});
  EXPECT_EQ(n.errors, std::vector<std::string>{"cds: no lines to convert"});
  // A line that ends early still gets every cell.
  EXPECT_EQ(ds.ConvertFixedWidthToTsv({"id  name   city", "2   bob", "3"}),
            (std::vector<std::string>{"id  \tname   \tcity", "2   \tbob\t", "3\t\t"}));
}

// Lines whose last columns are blank (and whose trailing blanks were trimmed)
// keep their rows: each has as many cells as the header.
TEST(DatasetTsv, FixedWidthImportKeepsLinesWithBlankLastColumns) {
  test::TempDir dir;
  RecordingNotifier n;
  TDataSet ds;
  ds.SetNotifier(&n);
  std::string file = dir.Write("short_lines.txt",
                               "id  name   city\r\n"
                               "1   ann    rome\r\n"
                               "2   bob\r\n"
                               "3\r\n"
                               "4   dan    oslo\r\n")
                         .string();
  // With a given header list and fixed widths, "2   bob" and "3" are padded to three cells. No
  // short-row warning is raised, and their blank cells load as empty text.
  ds.ImportFromTsvFile_ViaXml_2(file, true, 0, "id:nvarchar:10,name:nvarchar:10,city:nvarchar:10", true, -1, false);
  EXPECT_TRUE(n.warnings.empty()) << n.warnings.at(0);
  ASSERT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.ValueText(1, 1), "bob");
  EXPECT_EQ(ds.ValueText(1, 2), "");
  EXPECT_EQ(ds.ValueText(2, 0), "3");
  EXPECT_EQ(ds.ValueText(3, 2), "oslo");
}

}  // namespace
}  // namespace dorvan
