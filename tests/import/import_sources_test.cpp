// The sources of an import: tab-separated files, volumes, Access files and
// data packets, read a row at a time.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dataset/data_packet.h"
#include "dataset/dataset.h"
#include "dataset/dataset_export.h"
#include "import/import_cells.h"
#include "import/import_source.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace dorvan {
namespace {

namespace fs = std::filesystem;

// Every row of a source, cells joined by "|", NULL as "<null>", each after its line number.
std::vector<std::string> Rows(IImportSource& s) {
  std::vector<std::string> out;
  TSourceRow row;
  while (s.Next(row)) {
    std::string line = std::to_string(row.line) + ":";
    for (size_t i = 0; i < row.cells.size(); ++i) line += (i ? "|" : "") + row.cells[i].value_or("<null>");
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> Names(const IImportSource& s) {
  std::vector<std::string> out;
  for (const auto& f : s.Fields()) out.push_back(f.name);
  return out;
}

TEST(TsvSource, HeaderModesRowsAndTheirLines) {
  test::TempDir dir;
  const std::string file =
      dir.Write("in.tsv", "\xEF\xBB\xBFid:Integer\tname\r\n1\tit's<dorvan:ln>x\r\n2\t\r\n\t<dorvan:empty>\r\n").string();
  auto s = OpenTsvSource(file, {});
  EXPECT_EQ(Names(*s), (std::vector<std::string>{"id", "name"}));
  EXPECT_TRUE(s->FieldTyped(0));
  EXPECT_FALSE(s->FieldTyped(1));  // takes the destination column's type
  EXPECT_EQ(s->Fields()[0].type, FieldType::Integer);
  // An empty cell is NULL, the cell "<dorvan:empty>" the empty text; asked,
  // an empty cell is the empty text too.
  EXPECT_EQ(Rows(*s), (std::vector<std::string>{"2:1|it's\r\nx", "3:2|<null>", "4:<null>|"}));
  TTsvOptions emptyText;
  emptyText.emptyCellsAsEmptyText = true;
  EXPECT_EQ(Rows(*OpenTsvSource(file, emptyText)), (std::vector<std::string>{"2:1|it's\r\nx", "3:2|", "4:|"}));

  TTsvOptions custom;
  custom.skipFirstLine = true;
  custom.header = THeaderMode::Custom;
  custom.customHeader = "a:Integer,b";
  auto c = OpenTsvSource(file, custom);
  EXPECT_EQ(Names(*c), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Rows(*c).size(), 3u);

  TTsvOptions automatic;
  automatic.header = THeaderMode::Automatic;
  auto a = OpenTsvSource(file, automatic);
  EXPECT_EQ(Rows(*a).size(), 4u);
  EXPECT_EQ(Names(*a), (std::vector<std::string>{"field1", "field2"}));
}

// What the result export writes, the import reads back exactly: NULL, the
// empty text and texts that read like the file's escapes.
TEST(TsvSource, ReadsTheResultsExportBackExactly) {
  const std::vector<std::optional<std::string>> values = {
      std::nullopt, "", "<dorvan:empty>", "a<dorvan:ln>b", "<error :> and <warning :>", "<dorvan:lt>",
      "a\tb\r\nc", "&lt;<> x < y"};
  TDataSet ds;
  ds.LoadFromSl_HtmlTd({"AutoRowId:int<td>t:nvarchar:50"});
  std::vector<std::vector<std::optional<std::string>>> rows;
  for (const auto& v : values) rows.push_back({std::to_string(rows.size() + 1), v});
  ds.AppendNewRows(rows);
  test::TempDir dir;
  const std::string file = (dir / "export.tsv").string();
  {
    std::ofstream out(file, std::ios::binary);
    WriteTsvExport(ds, ExportColumnsOf(ds), out);
  }
  auto s = OpenTsvSource(file, {});
  TSourceRow row;
  for (const auto& v : values) {
    ASSERT_TRUE(s->Next(row));
    EXPECT_EQ(row.cells.at(0), v) << v.value_or("NULL");
  }
  EXPECT_FALSE(s->Next(row));
}

TEST(TsvSource, RowsOfTheWrongWidthAndMissingFilesAreRefused) {
  test::TempDir dir;
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"a\tb\r\n1\t2\r\n3\r\n", "line 3: 1 cells, the header has 2"},
      {"a\tb\r\n1\t2\t3\r\n", "line 2: 3 cells, the header has 2"},
      {"a\t\tb\r\n", "line 1: column 2 has no name"},
  };
  for (const auto& c : cases) {
    const std::string file = dir.Write("bad.tsv", c.text).string();
    EXPECT_EQ(test::ErrorOf([&] {
                auto s = OpenTsvSource(file, {});
                Rows(*s);
              }),
              c.error);
  }
  // A line over 64 MB is refused, not read as a row.
  {
    std::string huge = "a\r\n";
    huge.append(kMaxImportLine + 1, 'x');
    huge += "\r\n";
    const std::string file = dir.Write("huge.tsv", huge).string();
    EXPECT_EQ(test::ErrorOf([&] {
                auto s = OpenTsvSource(file, {});
                Rows(*s);
              }),
              "line 2 is longer than 64 MB");
  }
  const std::string missing = (dir / "none.tsv").string();
  EXPECT_EQ(test::ErrorOf([&] { OpenTsvSource(missing, {}); }), "File not found: " + missing);
}

// A volume as the gateway writes it: tables, their updates, the tail that
// names the tables again, the index.
const char* const kVolume =
    "[export start date/time]\r\n2024-01-01 10:00:00.000\r\n\r\n[job id]\r\n00002\r\n\r\n"
    "[list of tables]\r\nItems\r\nNotes\r\nEmpty\r\n\r\n\r\n"
    "[Items]\r\nid:Integer\tname:string:50\tpic:Blob\r\n//id: 2..4\r\n"
    "3\ta<dorvan:tab>b &lt;\t(binary)\r\n4\t\t\r\n\r\n"
    "[Items..updates]\r\nid:Integer\tname:string:50\tpic:Blob\r\n//updated_dt: 2024-01-01..2024-02-01\r\n"
    "1\tnew\t(binary)\r\n\r\n"
    "[Notes]\r\ntext:string:10\r\n//id: none..3\r\nx\r\n\r\n\r\ny\r\n\r\n"
    "[Empty]\r\n\r\n"
    "[next_session_info]\r\n...[Items]\r\n...id=4\r\n\r\n[Items]\r\nnot a row\r\n\r\n"
    "[index]\r\nItems|2\r\nItems..updates|1\r\nNotes|4\r\n\r\n";

TEST(VolumeSource, ListingsOfVolumes) {
  test::TempDir dir;
  auto listed = [](const std::string& file) {
    std::vector<std::string> out;
    for (const auto& t : ListVolumeTables(file)) out.push_back(t.name + "=" + std::to_string(t.rows));
    return out;
  };
  EXPECT_EQ(listed(dir.Write("db_JOB=00002_x.db_bak", kVolume).string()),
            (std::vector<std::string>{"Items=2", "Items..updates=1", "Notes=4"}));
  // Without an index: the list of tables, rows counted.
  std::string noIndex = kVolume;
  noIndex.erase(noIndex.find("[index]"));
  EXPECT_EQ(listed(dir.Write("db_JOB=00003_x.db_bak", noIndex).string()),
            (std::vector<std::string>{"Items=2", "Notes=4", "Empty=0"}));
  // A single-table backup has neither.
  EXPECT_EQ(listed(dir.Write("db_TABLE_Items_x.db_bak",
                             "[Items]\r\nid:Integer\r\n//condition: \r\n1\r\n2\r\n\r\n").string()),
            std::vector<std::string>{"Items=2"});
  EXPECT_TRUE(listed(dir.Write("other.db_bak", "[x]\r\na\r\n").string()).empty());
}

TEST(VolumeSource, SectionsAsRows) {
  test::TempDir dir;
  const std::string file = dir.Write("v.db_bak", kVolume).string();
  auto items = OpenVolumeSource(file, "Items");
  EXPECT_EQ(Names(*items), (std::vector<std::string>{"id", "name", "pic"}));
  EXPECT_EQ(items->Fields()[2].type, FieldType::Blob);
  EXPECT_EQ(Rows(*items), (std::vector<std::string>{"16:3|a\tb &lt;|(binary)", "17:4|<null>|<null>"}));
  EXPECT_EQ(Rows(*OpenVolumeSource(file, "Items", true)),
            (std::vector<std::string>{"16:3|a\tb &lt;|(binary)", "17:4||"}));

  auto updates = OpenVolumeSource(file, "Items..updates");
  EXPECT_EQ(VolumeSectionKey(*updates), "id");
  EXPECT_EQ(Rows(*updates), std::vector<std::string>{"22:1|new|(binary)"});

  // Empty rows of a one-column table are rows; the blank line that ends the section is not.
  auto notes = OpenVolumeSource(file, "Notes");
  EXPECT_EQ(Rows(*notes), (std::vector<std::string>{"27:x", "28:<null>", "29:<null>", "30:y"}));

  // A table section without rows or comment right before its updates: no key, the rows still read.
  const std::string bare = dir.Write("bare.db_bak", "[A]\r\nid:Integer\r\n[A..updates]\r\nid:Integer\r\n1\r\n").string();
  auto bareUpdates = OpenVolumeSource(bare, "A..updates");
  EXPECT_EQ(VolumeSectionKey(*bareUpdates), "");
  EXPECT_EQ(Rows(*bareUpdates), std::vector<std::string>{"5:1"});

  // A row that reads like a head is a row; only a blank line ends a section.
  const std::string rowsLikeHeads = dir.Write("heads.db_bak",
      "[Tags]\r\ntag:string:10\r\n//id: none..3\r\n[x]\r\ny\r\n\r\n"
      "[Pairs]\r\na:string:10\tb:string:10\r\n//id: none..2\r\n[p]\tq\r\nr\ts\r\n\r\n"
      "[index]\r\nTags|2\r\nPairs|2\r\n\r\n").string();
  EXPECT_EQ(Rows(*OpenVolumeSource(rowsLikeHeads, "Tags")), (std::vector<std::string>{"4:[x]", "5:y"}));
  EXPECT_EQ(Rows(*OpenVolumeSource(rowsLikeHeads, "Pairs")), (std::vector<std::string>{"10:[p]|q", "11:r|s"}));

  auto empty = OpenVolumeSource(file, "Empty");
  EXPECT_TRUE(empty->Fields().empty());
  EXPECT_TRUE(Rows(*empty).empty());
  EXPECT_EQ(test::ErrorOf([&] { OpenVolumeSource(file, "Missing"); }), "Section not found in the volume: Missing");
}

TEST(VolumeSource, SplitWritesOneFilePerTable) {
  test::TempDir dir;
  const std::string file = dir.Write("db_JOB=00002_x.db_bak", kVolume).string();
  std::vector<std::string> progress;
  auto files = SplitBackupFile(file, [&](const std::string& p) { progress.push_back(p); });
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(fs::path(files[0]).filename(), "table_from_db_JOB=00002_x.db_bak_Items.tsv");
  EXPECT_EQ(progress[1], "processing table 2 of 3: Notes");
  // The header and the rows: the comments after the header and the blank line ending the section are no rows.
  EXPECT_EQ(ReadFileBytes(files[0]),
            "\xEF\xBB\xBFid:Integer\tname:string:50\tpic:Blob\r\n3\ta<dorvan:tab>b &lt;\t(binary)\r\n"
            "4\t\t\r\n");

  // A row that reads like a head stays in its table's file; only a blank line ends a section.
  const std::string heads = dir.Write("heads.db_bak",
      "[list of tables]\r\nTags\r\nGone\r\nPairs\r\n\r\n"
      "[Tags]\r\ntag:string:10\r\n//id: none..3\r\n[x]\r\ny\r\n\r\n"
      "[Pairs]\r\na:string:10\tb:string:10\r\n[p]\tq\r\n\r\n").string();
  progress.clear();
  const auto parts = SplitBackupFile(heads, [&](const std::string& p) { progress.push_back(p); });
  ASSERT_EQ(parts.size(), 2u);
  // A listed table without a section of its own is named.
  EXPECT_EQ(progress.back(), "no section in the volume, no file: Gone");
  EXPECT_EQ(ReadFileBytes(parts[0]), "\xEF\xBB\xBFtag:string:10\r\n[x]\r\ny\r\n");
  EXPECT_EQ(ReadFileBytes(parts[1]), "\xEF\xBB\xBF" "a:string:10\tb:string:10\r\n[p]\tq\r\n");
}

std::string Sample(const std::string& name) {
  const char* env = std::getenv("DORVAN_SAMPLES");
  return (fs::path(env ? std::string(env) + "/access" : DORVAN_ACCESS_SAMPLES) / name).string();
}

#define NEED_SAMPLE(f)                                       \
  if (!fs::exists(Sample(f))) GTEST_SKIP() << "no sample " << Sample(f)

TEST(AccessSource, TablesOfEachVersionReadAlike) {
  NEED_SAMPLE("testV1997.mdb");
  const std::vector<std::string> expected = {
      "1:a|b|0|0|0|0|1981-12-12 00:00:00|0.0000|0",
      "2:abcdefg|hijklmnop|2|222|333333333|444.555|1974-09-21 00:00:00|3.5000|1",
  };
  for (const char* file : {"testV1997.mdb", "testV2007.accdb"}) {
    SCOPED_TRACE(file);
    auto tables = ListAccessTables(Sample(file));
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_EQ(tables[0].name, "Table1");
    EXPECT_EQ(tables[0].rows, 2);
    auto s = OpenAccessSource(Sample(file), "Table1");
    EXPECT_EQ(Names(*s), (std::vector<std::string>{"A", "B", "C", "D", "E", "F", "G", "H", "I"}));
    EXPECT_EQ(s->Fields()[6].type, FieldType::DateTime);
    EXPECT_EQ(s->Fields()[8].type, FieldType::Boolean);
    EXPECT_EQ(Rows(*s), expected);
  }
  // A table is opened by its exact name only.
  EXPECT_EQ(test::ErrorOf([] { OpenAccessSource(Sample("testV1997.mdb"), "table1"); }), "Table not found: table1");
  EXPECT_EQ(test::ErrorOf([] { OpenAccessSource(Sample("testV1997.mdb"), "[Table1]"); }),
            "Table not found: [Table1]");
}

TEST(AccessSource, UnicodeTextAndAWideTable) {
  NEED_SAMPLE("testUnicodeCompV2003.mdb");
  auto s = OpenAccessSource(Sample("testUnicodeCompV2003.mdb"), "Table");
  auto rows = Rows(*s);
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[2], "3:3|Мир");
  EXPECT_EQ(rows[3], "4:4|\xCF\xB0\xCE\xB1\xE1\xBD\xB6 \xCF\x84\xE1\xBD\xB9\xCF\x84' "
                     "\xE1\xBC\x90\xCE\xB3\xE1\xBD\xBC \xCE\x9A\xE1\xBD\xBB\xCF\xB0\xCE\xBB\xCF\x89\xCF\x80\xCE\xB1");

  auto wide = OpenAccessSource(Sample("test2V2003.mdb"), "MSP_PROJECTS");
  EXPECT_GT(wide->Fields().size(), 50u);
  EXPECT_EQ(Rows(*wide).size(), 1u);
  EXPECT_EQ(ListAccessTables(Sample("test2V2003.mdb"))[0].rows, 1);
}

// A locale that writes decimals with a comma, made from the system's locale
// sources when it is not installed; empty when neither works.
std::string CommaLocale(const test::TempDir& dir) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
    if (std::setlocale(LC_ALL, name)) return name;
  const std::string target = (dir / "de_DE.UTF-8").string();
  if (std::system(("localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1").c_str()) != 0) return {};
  setenv("LOCPATH", dir.path().c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") ? "de_DE.UTF-8" : "";
}

TEST(ImportLocale, NumbersAndAccessValuesIgnoreADecimalCommaLocale) {
  NEED_SAMPLE("testV1997.mdb");
  test::TempDir dir;
  const std::string name = CommaLocale(dir);
  if (name.empty()) GTEST_SKIP() << "no decimal-comma locale can be made here";
  struct Restore {
    ~Restore() {
      std::setlocale(LC_ALL, "C");
      unsetenv("LOCPATH");
    }
  } restore;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
  ASSERT_STREQ(buffer, "1,5");  // the locale is in force

  auto s = OpenAccessSource(Sample("testV1997.mdb"), "Table1");
  EXPECT_EQ(Rows(*s)[1], "2:abcdefg|hijklmnop|2|222|333333333|444.555|1974-09-21 00:00:00|3.5000|1");
  EXPECT_EQ(ConvertCell(std::string("444.555"), TFieldDef{"f", FieldType::Float}, TDateMode::Ymd), "444.555");
  EXPECT_EQ(ImportLiteral(TFieldDef{"f", FieldType::BCD}, std::string("3.5"), TPageKind::SqlServer), "3.5");
}

TEST(PacketSource, NullsTheSourceKnowsStayNull) {
  test::TempDir dir;
  TDataSet data;
  data.LoadFromSl_Tsv_ViaXml({"id:Integer\tname:string:20\tborn:DateTime\tok:Boolean",
                              "1\tit's\t2024-01-02 03:04:05.000\t1", "2\t<dorvan:empty>\t\t0"});
  // The second row's name is an empty text; a third row without attributes is all NULL.
  std::string packet = WriteDataPacket(data);
  packet.insert(packet.find("  </ROWDATA>"), "<ROW />\r\n");
  const std::string file = dir.Write("p.xml", packet).string();
  auto s = OpenPacketSource(file);
  EXPECT_EQ(Names(*s), (std::vector<std::string>{"id", "name", "born", "ok"}));
  EXPECT_EQ(Rows(*s), (std::vector<std::string>{"1:1|it's|2024-01-02 03:04:05.000|1", "2:2||<null>|0",
                                                "3:<null>|<null>|<null>|<null>"}));
}

// Names that are no XML names are written the same way in FIELD and ROW (a
// reader that pairs them by name finds the values) and read back as they were.
TEST(PacketSource, NamesThatAreNoXmlNamesComeBack) {
  test::TempDir dir;
  TDataSet data;
  data.LoadFromSl_Tsv_ViaXml({"full name:string:20\t2nd:Integer\ttemp_x:Integer\tnaïve part:string:5\tplain:Integer",
                              "Ann Lee\t2\t3\tx\t5"});
  ASSERT_EQ(data.FieldName(0), "full name");
  const std::string packet = WriteDataPacket(data);
  for (const char* xmlName : {"full_x0020_name", "_x0032_nd", "temp_x005F_x", "na_x00EF_ve_x0020_part", "plain"}) {
    EXPECT_NE(packet.find("attrname=\"" + std::string(xmlName) + "\""), std::string::npos) << xmlName << packet;
    EXPECT_NE(packet.find(" " + std::string(xmlName) + "=\""), std::string::npos) << xmlName << packet;
  }
  auto s = OpenPacketSource(dir.Write("names.xml", packet).string());
  EXPECT_EQ(Names(*s), (std::vector<std::string>{"full name", "2nd", "temp_x", "naïve part", "plain"}));
  EXPECT_EQ(Rows(*s), (std::vector<std::string>{"1:Ann Lee|2|3|x|5"}));
}

}  // namespace
}  // namespace dorvan
