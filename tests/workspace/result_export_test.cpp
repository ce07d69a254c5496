// Exports of a result read back: the tab-separated file and the XML packet by
// our own readers (export then load gives every value and NULL), the SQLite
// table and the .xlsx workbook by Python's sqlite3 and zipfile. The fixture
// holds what breaks exports: O'Brien, a NULL text, a blank line, a TAB, an
// emoji, "=1+1", a 64-bit integer beyond 2^53, "full name", "temp_x", a
// binary column.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "dataset/data_packet.h"
#include "dataset/dataset.h"
#include "support/temp_dir.h"
#include "util/text.h"
#include "workspace/result_export.h"

using namespace dorvan;
using namespace dorvan::test;

namespace {

// Built once and kept in a static: later calls see FieldCount() above zero and reuse it, so every
// test reads the same two rows. Field 3 is Note, so row 1's emoji text becomes NULL, while row 1's
// Formula stays the empty text; the two are the pair the exports must keep apart.
TDataSet& Fixture() {
  static TDataSet ds;
  if (ds.FieldCount() == 0) {
    ds.LoadFromSl_HtmlTd({
        "AutoRowId:int<td>Id:bigint<td>full name:nvarchar:50<td>Note:ntext<td>temp_x:int<td>Formula:nvarchar:10"
        "<td>Amount:decimal:10:2<td>Born:datetime<td>Flag:bit<td>Picture:varbinary",
        "1<td>9007199254740993<td>O'Brien<td>one<dorvan:ln><dorvan:ln>three<td>5<td>=1+1<td>12.5"
        "<td>2024-02-29 13:45:01.123<td>true<td>0x00",
        "2<td>-1<td>tab<dorvan:tab>here<td>emoji \xF0\x9F\x98\x80<td><td><td><td><td>false<td>",
    });
    ds.SetMssqlTableNameForUpdate("T");
    ds.SetMssqlPrimaryKey("Id");
    ds.SetValueText(1, 3, std::nullopt);  // a NULL text
    // Folds the NULL edit into the stored values, so StoredValue in Values reads it as data rather
    // than as a pending change.
    ds.MergeChangeLog();
  }
  return ds;
}

// The exported columns' stored values of every row ("<null>" for NULL).
std::vector<std::string> Values(const TDataSet& ds) {
  // One "name=value;" string per row, so a comparison sees each column's NULL or empty text by
  // name. AutoRowId and Picture are skipped because they are the columns the exports leave out.
  std::vector<std::string> rows;
  for (int r = 0; r < ds.RecordCount(); ++r) {
    std::string row;
    for (int f = 0; f < ds.FieldCount(); ++f) {
      const std::string& name = ds.FieldName(f);
      if (name == "AutoRowId" || name == "Picture") continue;
      auto v = ds.StoredValue(r, f);
      row += name + "=" + (v ? std::string(*v) : "<null>") + ";";
    }
    rows.push_back(row);
  }
  return rows;
}

// Writes the script to a temporary folder, runs it with python3 on the quoted file path and
// returns its whole standard output; a nonzero exit status fails the test and shows that output.
std::string Python(const std::string& script, const std::filesystem::path& file) {
  TempDir dir;
  dir.Write("read.py", script);
  const std::string command = "python3 " + (dir / "read.py").string() + " '" + file.string() + "'";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(p), 0) << out;
  return out;
}

// Both formats are checked the same way: write, load back, compare, then write again to the same
// name.
TEST(ResultExport, TsvAndPacketReadBackExactly) {
  TempDir dir;
  for (TExportFormat format : {TExportFormat::Tsv, TExportFormat::Xml}) {
    TExportTarget target;
    target.file = dir / ("r" + ExportExtension(format));
    const TExportReport report = ExportResult(Fixture(), format, target);
    ASSERT_TRUE(report.written) << report.error;
    EXPECT_EQ(report.rows, 2);
    // Picture is the only loss reported, and this report's ExitCode is 2 although the file was
    // written.
    EXPECT_EQ(report.losses, std::vector<std::string>{"column Picture left out (binary values)"});
    EXPECT_EQ(report.ExitCode(), 2);
    EXPECT_EQ(report.Summary(), "2 rows exported to " + target.file.string());
    std::string text = dir.Read(target.file.filename().string());
    TDataSet back;
    if (format == TExportFormat::Tsv) {
      // The TSV starts with the three-byte UTF-8 byte order mark, cut off before loading.
      ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
      back.LoadFromString_Tsv_ViaXml(text.substr(3));
    } else {
      // In the packet AutoRowId is not a field, so the Python reader's names[1] is "full name" and
      // row 1 gives "tab\there".
      ReadDataPacket(back, text);
      // Well-formed: the blank of the name encoded, line breaks and TAB as references.
      EXPECT_NE(text.find(" full_x0020_name=\"tab&#009;here\""), std::string::npos) << text;
      EXPECT_NE(text.find("one&#013;&#010;&#013;&#010;three"), std::string::npos);
      // A reader that pairs each row's attributes with the fields by name finds every value.
      EXPECT_EQ(Python("import sys, xml.dom.minidom\n"
                       "d = xml.dom.minidom.parse(sys.argv[1])\n"
                       "names = [f.getAttribute('attrname') for f in d.getElementsByTagName('FIELD')]\n"
                       "for r in d.getElementsByTagName('ROW'):\n"
                       "  print([k for k in r.attributes.keys() if k not in names])\n"
                       "print(d.getElementsByTagName('ROW')[1].getAttribute(names[1]))\n",
                       target.file),
                "[]\n[]\ntab\there\n");
    }
    // NULL and the empty text come back apart (the NULL Note, the empty Formula).
    EXPECT_EQ(Values(back), Values(Fixture())) << ExportExtension(format);
    if (format == TExportFormat::Tsv) {
      // Row 1 runs Note (NULL), temp_x (NULL), Formula (empty), Amount (NULL): a NULL leaves
      // nothing between two TABs, and only the empty text writes the <dorvan:empty> marker.
      EXPECT_NE(text.find("\t\t<dorvan:empty>\t\t"), std::string::npos) << text;
    }

    // The file is never written over unless asked.
    const TExportReport again = ExportResult(Fixture(), format, target);
    // Without replace, the second export is refused with ExitCode 1 and the file keeps its first
    // bytes.
    EXPECT_FALSE(again.written);
    EXPECT_EQ(again.ExitCode(), 1);
    EXPECT_EQ(dir.Read(target.file.filename().string()), text);
    target.replace = true;
    EXPECT_TRUE(ExportResult(Fixture(), format, target).written);
  }
}

// For spreadsheets: the same file with plain column names, read by Python's csv.
TEST(ResultExport, TsvWithPlainColumnNames) {
  TempDir dir;
  TExportTarget typed, plain;
  typed.file = dir / "typed.tsv";
  plain.file = dir / "plain.tsv";
  plain.plainTsvHeader = true;
  ASSERT_TRUE(ExportResult(Fixture(), TExportFormat::Tsv, typed).written);
  const TExportReport report = ExportResult(Fixture(), TExportFormat::Tsv, plain);
  ASSERT_TRUE(report.written) << report.error;
  EXPECT_EQ(report.rows, 2);
  const std::string t = dir.Read("typed.tsv"), p = dir.Read("plain.tsv");
  // Only the header line differs.
  EXPECT_EQ(t.substr(t.find("\r\n")), p.substr(p.find("\r\n")));
  // The header has eight names, with no AutoRowId or Picture. A count of 3 (header plus two rows)
  // holds only if the line breaks inside Note do not end a record.
  EXPECT_EQ(Python("import csv, sys\n"
                   "rows = list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline=''), delimiter='\\t'))\n"
                   "print('|'.join(rows[0])); print(len(rows))\n",
                   plain.file),
            "Id|full name|Note|temp_x|Formula|Amount|Born|Flag\n3\n");
}

TEST(ResultExport, SqliteTableReadByPython) {
  TempDir dir;
  TExportTarget target;
  target.file = dir / "out.sqlite";
  target.table = "people";
  const TExportReport report = ExportResult(Fixture(), TExportFormat::Sqlite, target);
  ASSERT_TRUE(report.written) << report.error;
  EXPECT_EQ(report.Summary(), "2 rows exported to " + target.file.string() + ", table people");
  const std::string script =
      "import sys, sqlite3\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "for name, sql in db.execute(\"select name, sql from sqlite_master where type='table' order by name\"):\n"
      "    print(name, '|', sql)\n"
      "for row in db.execute('select * from people order by rowid'):\n"
      "    print(repr(row))\n";
  // Declared types are kept, decimal with its precision and scale. Id 9007199254740993 (2^53+1)
  // comes back exact as an integer. Flag true and false are stored as 1 and 0, and Note keeps its
  // CRLF pairs. Row 1's empty Formula is '' while its NULLs are None.
  EXPECT_EQ(Python(script, target.file),
            "people | CREATE TABLE \"people\" (\"Id\" bigint, \"full name\" nvarchar(50), \"Note\" ntext, "
            "\"temp_x\" int, \"Formula\" nvarchar(10), \"Amount\" decimal(10,2), \"Born\" datetime, \"Flag\" bit)\n"
            "(9007199254740993, \"O'Brien\", 'one\\r\\n\\r\\nthree', 5, '=1+1', 12.5, '2024-02-29 13:45:01.123', 1)\n"
            "(-1, 'tab\\there', None, None, '', None, None, 0)\n");

  // A name given that is taken is refused and changes nothing; without a
  // name each export is a table of its own.
  EXPECT_FALSE(ExportResult(Fixture(), TExportFormat::Sqlite, target).written);
  // Without a table name each export picks a free one, so "people" plus two unnamed exports make
  // the 3 tables counted below.
  target.table.clear();
  const TExportReport first = ExportResult(Fixture(), TExportFormat::Sqlite, target);
  const TExportReport second = ExportResult(Fixture(), TExportFormat::Sqlite, target);
  ASSERT_TRUE(first.written && second.written);
  EXPECT_NE(first.table, second.table);
  EXPECT_EQ(Python("import sys, sqlite3\ndb = sqlite3.connect(sys.argv[1])\n"
                   "print([n for (n,) in db.execute(\"select count(*) from sqlite_master where type='table'\")])\n",
                   target.file),
            "[3]\n");
}

TEST(ResultExport, XlsxCellsReadByPython) {
  TempDir dir;
  TExportTarget target;
  target.file = dir / "out.xlsx";
  // The typed name holds colons, and the sheet name read back has them turned into underscores.
  target.table = "2024-01-02 10:11:12";
  const TExportReport report = ExportResult(Fixture(), TExportFormat::Xlsx, target);
  ASSERT_TRUE(report.written) << report.error;
  EXPECT_EQ(report.rows, 2);
  // Every cell as reference:type:value; the sheet's name.
  const std::string script =
      "import sys, zipfile, xml.etree.ElementTree as ET\n"
      "ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(ET.fromstring(z.read('xl/workbook.xml')).find('m:sheets/m:sheet', ns).get('name'))\n"
      "strings = []\n"
      "if 'xl/sharedStrings.xml' in z.namelist():\n"
      "    strings = [''.join(t.text or '' for t in si.iter('{%s}t' % ns['m'])) for si in "
      "ET.fromstring(z.read('xl/sharedStrings.xml')).findall('m:si', ns)]\n"
      "for c in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter('{%s}c' % ns['m']):\n"
      "    t = c.get('t', 'n')\n"
      "    if t == 'inlineStr': v, t = ''.join(x.text or '' for x in c.iter('{%s}t' % ns['m'])), 's'\n"
      "    elif t == 's': v = strings[int(c.find('m:v', ns).text)]\n"
      "    else: v = c.find('m:v', ns).text or ''\n"
      "    print(c.get('r'), t, repr(v), 'styled' if c.get('s') else '')\n";
  const std::string cells = Python(script, target.file);
  EXPECT_TRUE(cells.starts_with("2024-01-02 10_11_12\n")) << cells;
  // Row 1 is the header and columns A to H are Id to Flag. The Id beyond 2^53 is a text cell while
  // -1 in A3 stays a number. "=1+1" is text, not a formula. Born is a serial day number checked by
  // prefix only: 13:45:01 is about 0.5729 of a day. Flag is a boolean cell.
  for (const char* line : {
           "A2 s '9007199254740993' \n", "B2 s \"O'Brien\" \n", "C2 s 'one\\n\\nthree' styled\n", "D2 n '5' \n",
           "E2 s '=1+1' \n", "F2 n '12.5' \n", "G2 n '45351.5729", "H2 b '1' \n", "A3 n '-1' \n",
           "B3 s 'tab\\there' \n", "H3 b '0' \n", "A1 s 'Id' styled\n", "B1 s 'full name' styled\n"}) {
    EXPECT_NE(cells.find(line), std::string::npos) << line << "\n" << cells;
  }
  // NULL leaves the cell empty; the empty text is a text cell of no
  // characters; the binary column is not there.
  EXPECT_EQ(cells.find("C3 "), std::string::npos);
  // The script maps only inlineStr and s to "s", so the empty Formula shows its own type, str,
  // with no characters.
  EXPECT_NE(cells.find("E3 str ''"), std::string::npos) << cells;
  EXPECT_EQ(cells.find("Picture"), std::string::npos);
}

TEST(ResultExport, RowCapAndFreeNames) {
  TempDir dir;
  TExportTarget target;
  target.file = dir / "capped.tsv";
  // The result has exactly 2 rows, so the cap is reached without cutting any row, yet it is still
  // reported as a second loss after Picture.
  target.rowCap = 2;
  const TExportReport report = ExportResult(Fixture(), TExportFormat::Tsv, target);
  ASSERT_TRUE(report.written);
  ASSERT_EQ(report.losses.size(), 2u);
  EXPECT_EQ(report.losses[1], "the result reached the gateway's limit of 2 rows: rows may be missing");

  struct Case {
    const char* typed;
    const char* file;  // empty: refused
  } cases[] = {
      {"orders", "orders.xml"},         {"orders", "orders_00001.xml"}, {"orders.xml", "orders_00002.xml"},
      {"orders.xml.bak", "orders.xml.bak"}, {"a:b", ""},                 {"a\\b", ""},
      {"../up", ""},                    {"sub/x", ""},                  {"  ", ""},
  };
  // Each accepted name must exist afterwards, so taking a name also creates the file, and the next
  // call with the same name gets the next number. "orders.xml" is numbered like "orders" because
  // the .xml already there is not doubled. "orders.xml.bak" keeps its whole text. A colon, a
  // backslash, a path part or a blank name is refused with the same message.
  for (const auto& c : cases) {
    std::string error;
    const auto taken = TakeFreeExportName(dir / "exports", c.typed, ".xml", error);
    if (*c.file) {
      EXPECT_EQ(taken, dir / "exports" / c.file) << c.typed << ": " << error;
      EXPECT_TRUE(std::filesystem::exists(taken));
    } else {
      EXPECT_TRUE(taken.empty()) << c.typed;
      EXPECT_EQ(error, "Invalid characters in database name") << c.typed;
    }
  }
}

TEST(ResultExport, AMissingOpenerIsSaid) {
  // PATH is pointed at an empty folder so xdg-open cannot be found. It is restored right after
  // Open, before the check, so a failing expectation does not leave PATH changed.
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  const std::string failure = TDesktopOpener().Open(empty / "r.xlsx");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(failure, "No program to open " + (empty / "r.xlsx").string() + " was found (xdg-open is missing)");
}

}  // namespace
