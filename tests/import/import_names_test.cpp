// Names of the import: table names as SQL, destination texts, file names.
#include <gtest/gtest.h>

#include "import/import_names.h"
#include "support/error_of.h"

namespace dorvan {
namespace {

TEST(ImportNames, DestinationTextsAndTheirSchemaCommands) {
  // A select yields the table after "from", with each dotted part in brackets; an already
  // bracketed name is kept, and a plain name is bracketed.
  EXPECT_EQ(DestinationName("select a, b from dbo.T where a = 1"), "[dbo].[T]");
  EXPECT_EQ(DestinationName("SELECT a FROM [T x] WHERE 1=1"), "[T x]");
  EXPECT_EQ(DestinationName("price_updates"), "[price_updates]");
  EXPECT_EQ(test::ErrorOf([] { DestinationName("  "); }), "No destination table name");

  // Each form becomes a query that returns the columns and no rows. A select's own text is kept,
  // and keywords inside brackets or quotes are not refused.
  EXPECT_EQ(DestinationSchemaCommand("price_updates"), "select * from [price_updates] where 1=2");
  EXPECT_EQ(DestinationSchemaCommand("dbo.T"), "select * from [dbo].[T] where 1=2");
  EXPECT_EQ(DestinationSchemaCommand("select a, [update] from T"), "select a, [update] from T where 1=2");
  EXPECT_EQ(DestinationSchemaCommand("select 'delete' as d from T"), "select 'delete' as d from T where 1=2");
  // A second statement, a non-select, a where of its own, and a text that starts with anything
  // other than "select " or a table name are each refused with the message given.
  const std::pair<const char*, const char*> refused[] = {
      {"select a from T; delete from T", "illegal expression"},
      {"update T set a = 1", "illegal expression"},
      {"select a from T where a > 1", "no \"where\" is needed. \"where 1=2\" is assumed"},
      {"with x as (select 1 a) select a from x", "expression must start with \"select \", or just the table name"},
  };
  for (const auto& [text, message] : refused) EXPECT_EQ(test::ErrorOf([&] { DestinationSchemaCommand(text); }), message) << text;
}

TEST(ImportNames, TablesNamedByFilesAndSourceTables) {
  // The table is the part of the file name after ".txt_" (any case) up to the extension; a name
  // without that part gives the empty text.
  EXPECT_EQ(TableFromTxtFileName("/data/vol.txt_Customers.tsv"), "Customers");
  EXPECT_EQ(TableFromTxtFileName("vol.TXT_Orders"), "Orders");
  // Folders are not the file's name.
  EXPECT_EQ(TableFromTxtFileName("/data/x.txt_Folder/plain.tsv"), "");
  EXPECT_EQ(TableFromTxtFileName("/data/list.txt"), "");

  // A "..updates" suffix marks a volume section as updates and is cut from the destination.
  EXPECT_EQ(DestinationFromVolumeSection("Items..updates").destination, "Items");
  EXPECT_TRUE(DestinationFromVolumeSection("Items..updates").updates);
  EXPECT_FALSE(DestinationFromVolumeSection("Items").updates);

  // The part up to the first underscore is dropped, a "__updates" suffix marks updates, and
  // brackets are removed; "a_b_c" shows that only the first part goes.
  const auto access = DestinationFromAccessTable("prefix_Orders__updates");
  EXPECT_EQ(access.destination, "Orders");
  EXPECT_TRUE(access.updates);
  EXPECT_EQ(DestinationFromAccessTable("[Orders]").destination, "Orders");
  EXPECT_EQ(DestinationFromAccessTable("a_b_c").destination, "b_c");
}

TEST(ImportNames, PlainFileNamesAndDateVariables) {
  // Path separators, a colon, line breaks and wildcard characters each become "_"; ".." gets a
  // leading "_", and the empty name becomes "_".
  const std::pair<const char*, const char*> cases[] = {
      {"dbo.T", "dbo.T"}, {"a/b\\c:d", "a_b_c_d"}, {"..", "_.."}, {"", "_"}, {"x\ny|z*?", "x_y_z__"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(PlainFileName(in), out) << in;

  std::tm m{};
  // tm_mon counts from 0, so 2 is March; [m] and [d] are written without padding, while [mm], [dd]
  // and the time fields use two digits.
  m.tm_year = 2026 - 1900, m.tm_mon = 2, m.tm_mday = 7, m.tm_hour = 9, m.tm_min = 5, m.tm_sec = 3;
  EXPECT_EQ(ExpandFileNameVariables("in_[yyyy]-[mm]-[dd]_[yy][m][d]_[hh][ii][ss].tsv", m),
            "in_2026-03-07_2637_090503.tsv");
}

}  // namespace
}  // namespace dorvan
