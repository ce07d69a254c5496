// The import tab's logic without a window: the associations as the grid
// edits them, answers made safe for the results page, "Create file".
#include <gtest/gtest.h>

#include "import_run/import_session.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace dorvan {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ImportTabAssociations, AutoLinkGridAndLeftOut) {
  TImportAssociations a;
  a.SetColumns({"ID", "Name", "Notes"}, {"id", "name", "extra"});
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
  a.ApplyGrid({"Name", kNoSourceAssociation, "ID"});
  EXPECT_EQ(a.Pairs(), (Pairs{{"Name", "id"}, {"ID", "extra"}}));

  // A destination read again without a column drops the pairs that named it.
  a.SetColumns({"ID", "Name", "Notes"}, {"id", "name"});
  EXPECT_EQ(a.Pairs(), (Pairs{{"Name", "id"}}));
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
  for (const auto& c : cases) EXPECT_EQ(AnswerAsHtml(c.answer), c.html) << c.answer;
}

TEST(ImportTabFiles, CreateFileNeverTouchesAnExistingFile) {
  test::TempDir dir;
  const std::string fresh = (dir.path() / "new.tsv").string();
  EXPECT_TRUE(CreateImportFile(fresh, "id:int\tname"));
  EXPECT_EQ(ReadFileBytes(fresh), "id:int\tname\r\n");

  const std::string existing = (dir.path() / "data.tsv").string();
  WriteFileBytes(existing, "1\tone\r\n2\ttwo\r\n");
  EXPECT_FALSE(CreateImportFile(existing, "id:int\tname"));
  EXPECT_EQ(ReadFileBytes(existing), "1\tone\r\n2\ttwo\r\n");
}

}  // namespace
}  // namespace dorvan
