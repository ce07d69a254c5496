// Associations, the statements file, chunks and their sending.
#include <gtest/gtest.h>

#include "import/import_job.h"
#include "import/import_source.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/text.h"

namespace dorvan {
namespace {

// Every field made here has size 50 and, unless a type is given, WideString; tests that need
// another size or precision set it on the returned value, as TypesAndSizes does.
TFieldDef F(const char* name, FieldType t = FieldType::WideString) { return TFieldDef{name, t, 50}; }

// A source of given rows (cells as text, "<null>" for NULL).
class TRowsSource : public IImportSource {
 public:
  TRowsSource(std::vector<TFieldDef> fields, std::vector<std::vector<std::string>> rows)
      : fields_(std::move(fields)), rows_(std::move(rows)) {}
  const std::vector<TFieldDef>& Fields() const override { return fields_; }
  bool Next(TSourceRow& row) override {
    if (next_ >= rows_.size()) return false;
    row.line = static_cast<long long>(next_) + 2;  // after a header line
    row.cells.clear();
    for (const auto& c : rows_[next_]) {
      // A "<null>" cell becomes a default-constructed cell, which the tests read as NULL; every
      // other text, the empty string included, stays a value.
      if (c == "<null>") row.cells.emplace_back();
      else row.cells.emplace_back(c);
    }
    ++next_;
    return true;
  }

 private:
  std::vector<TFieldDef> fields_;
  std::vector<std::vector<std::string>> rows_;
  // The index of the next row. It is never reset, so a source can be read only once, and each
  // Build call gets a fresh TRowsSource.
  size_t next_ = 0;
};

// Renders associations as "source>destination" pairs separated by spaces, then "out:" and the
// left-out names joined by commas; Trim drops the trailing space when nothing is left out.
std::string Pairs(const TAssociations& a, const std::vector<TFieldDef>& s, const std::vector<TFieldDef>& d) {
  std::string out;
  for (const auto& p : a.pairs) out += s[p.source].name + ">" + d[p.destination].name + " ";
  if (!a.leftOut.empty()) out += "out:" + Join(a.leftOut, ",");
  return Trim(out);
}

TEST(ImportAssociations, ByNameOrByMap) {
  const std::vector<TFieldDef> src = {F("ID", FieldType::Integer), F("Name"), F("pic", FieldType::Blob)};
  const std::vector<TFieldDef> dest = {F("id", FieldType::Integer), F("name"), F("extra"), F("pic", FieldType::Blob),
                                       F("rv", FieldType::Blob)};
  // Matching by name ignores case (ID pairs with id). The Blob column pic is left out even though
  // the destination has a Blob column of the same name.
  EXPECT_EQ(Pairs(Associate(src, dest, {}), src, dest), "ID>id Name>name out:pic");
  // With a map, only the mapped pairs are made (ID is no longer paired), and the map's "name"
  // finds the source field "Name" regardless of case.
  EXPECT_EQ(Pairs(Associate(src, dest, {{"name", "extra"}}), src, dest), "Name>extra");
  // A map onto the Blob column rv does not make a pair: the source field is left out instead.
  EXPECT_EQ(Pairs(Associate(src, dest, {{"Name", "rv"}}), src, dest), "out:Name");

  const std::vector<TFieldDef> wider = {F("id"), F("missing")};
  // Without a map, a source field with no namesake among the destinations stops the run rather
  // than being left out.
  EXPECT_EQ(test::ErrorOf([&] { Associate(wider, dest, {}); }), "could not find destination field: missing");
  EXPECT_EQ(test::ErrorOf([&] { Associate(src, dest, {{"nope", "id"}}); }), "could not find source field: nope");
  EXPECT_EQ(test::ErrorOf([&] { Associate(src, dest, {{"id", "nope"}}); }), "could not find destination field: nope");
}

// Owns the statements so tests can inspect chunks after the script has been read, and holds that
// script's full text.
struct Built {
  std::unique_ptr<TImportStatements> statements;
  std::string script;
};

// inMemoryBytes: how much of the statements stays in memory before they move to disk.
Built Build(IImportSource& source, const std::vector<TFieldDef>& dest, TImportSettings s,
            long long inMemoryBytes = TImportStatements::kInMemoryBytes) {
  Built b;
  b.statements = std::make_unique<TImportStatements>(inMemoryBytes);
  s.destination = dest;
  // Associations are always made by name here, so dest must hold namesakes for every source field.
  BuildStatements(source, Associate(source.Fields(), dest, {}), s, *b.statements);
  // The script is written to an anonymous temporary file and read back whole in 4096-byte blocks,
  // so the comparison sees exactly the bytes WriteScript writes, CR LF included; rewind is needed
  // because writing leaves the position at the end.
  std::FILE* f = std::tmpfile();
  b.statements->WriteScript(f);
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.script.append(buf, n);
  std::fclose(f);
  return b;
}

TEST(ImportStatements, InsertsUpdatesAndTheirOptions) {
  const std::vector<TFieldDef> dest = {F("id", FieldType::Integer), F("key"), F("born", FieldType::DateTime)};
  const std::vector<std::vector<std::string>> rows = {{"1", "it's", "2024-01-02"}, {"2", "<null>", ""}};
  TImportSettings s;
  s.table = "[dbo].[T]";
  s.keys = {"id"};
  s.page = TPageKind::SqlServer;

  TRowsSource a(dest, rows);
  // Wide text gets the N prefix with its quote doubled, the SqlServer page writes dates with a
  // "T", and both the "<null>" cell and an empty date cell become null.
  EXPECT_EQ(Build(a, dest, s).script,
            "--new command\r\ninsert into [dbo].[T] ([id], [key], [born]) values (1, N'it''s', "
            "'2024-01-02T00:00:00.000')\r\n"
            "--new command\r\ninsert into [dbo].[T] ([id], [key], [born]) values (2, null, null)\r\n");

  // Without insertKey the id column is dropped from every insert. identityInsert puts one set
  // identity_insert line ahead of all the statements.
  s.insertKey = false;
  s.identityInsert = true;
  TRowsSource b(dest, rows);
  EXPECT_EQ(Build(b, dest, s).script,
            "set identity_insert [dbo].[T] on\r\n"
            "--new command\r\ninsert into [dbo].[T] ([key], [born]) values (N'it''s', '2024-01-02T00:00:00.000')\r\n"
            "--new command\r\ninsert into [dbo].[T] ([key], [born]) values (null, null)\r\n");

  s.identityInsert = false;
  // In update mode the key columns move into the where clause and the others into set; the
  // Embedded page writes dates with a space instead of the "T".
  s.update = true;
  s.page = TPageKind::Embedded;
  TRowsSource c(dest, rows);
  EXPECT_EQ(Build(c, dest, s).script,
            "--new command\r\nupdate [dbo].[T] set [key] = N'it''s', [born] = '2024-01-02 00:00:00.000' where [id] = 1\r\n"
            "--new command\r\nupdate [dbo].[T] set [key] = null, [born] = null where [id] = 2\r\n");

  // Update mode without keys fails and names the table.
  s.keys.clear();
  TRowsSource d(dest, rows);
  EXPECT_EQ(test::ErrorOf([&] { Build(d, dest, s); }), "No primary key found in destination table: [dbo].[T]");
}

// Empty cells of a tab-separated file: NULL, or for a text column the empty
// text when asked; a number column takes NULL either way; the file's own
// empty-text cell is '' always.
TEST(ImportStatements, EmptyCellsAreNullOrTheEmptyTextAsChosen) {
  test::TempDir dir;
  const std::string file =
      dir.Write("t.tsv", "id:Integer\tname:nvarchar:20\tqty:Integer\r\n1\t\t\r\n2\t<dorvan:empty>\t5\r\n").string();
  const std::vector<TFieldDef> dest = {F("id", FieldType::Integer), F("name"), F("qty", FieldType::Integer)};
  TImportSettings s;
  s.table = "[T]";
  s.page = TPageKind::SqlServer;
  const std::string secondRow = "--new command\r\ninsert into [T] ([id], [name], [qty]) values (2, N'', 5)\r\n";
  struct Case {
    bool emptyAsText;
    std::string firstRow;
  } cases[] = {{false, "--new command\r\ninsert into [T] ([id], [name], [qty]) values (1, null, null)\r\n"},
               {true, "--new command\r\ninsert into [T] ([id], [name], [qty]) values (1, N'', null)\r\n"}};
  // A fresh source is opened for each case because a source reads its rows only once; only the
  // first row's empty name changes with the option, while qty stays null in both cases.
  for (const auto& c : cases) {
    TTsvOptions o;
    o.emptyCellsAsEmptyText = c.emptyAsText;
    auto source = OpenTsvSource(file, o);
    EXPECT_EQ(Build(*source, dest, s).script, c.firstRow + secondRow) << c.emptyAsText;
  }
}

TEST(ImportStatements, ABadCellStopsTheRunNamingItsPlace) {
  const std::vector<TFieldDef> dest = {F("id", FieldType::Integer), F("flag", FieldType::Boolean),
                                       F("note")};
  const struct {
    std::vector<std::string> last;
    const char* error;
  } cases[] = {
      {{"3", "yes", "x"}, "line 4, column flag: 'yes' is not a valid boolean value"},
      {{"x3", "1", "x"}, "line 4, column id: 'x3' is not a valid integer value"},
      {{"3", "1", "a --new command b"},
       "line 4, column note: the text \"--new command\" cannot be sent through the gateway"},
  };
  for (const auto& c : cases) {
    TRowsSource src(dest, {{"1", "0", ""}, {"2", "1", ""}, c.last});
    TImportSettings s;
    s.table = "[T]";
    EXPECT_EQ(test::ErrorOf([&] { Build(src, dest, s); }), c.error);
  }
}

// Rows are read ahead of their checking: an error of the source far into
// the file still stops the run with its own message, and a bad cell before
// it is the one named.
TEST(ImportStatements, ASourceErrorAfterManyRowsAndABadCellBeforeIt) {
  const std::vector<TFieldDef> dest = {F("id", FieldType::Integer)};
  // Never runs out of rows: its 2000th call throws, and every other call gives line n+1 holding n,
  // or "x" at badRow to make a bad integer.
  class TBreakingSource : public IImportSource {
   public:
    TBreakingSource(std::vector<TFieldDef> fields, long long badRow) : fields_(std::move(fields)), badRow_(badRow) {}
    const std::vector<TFieldDef>& Fields() const override { return fields_; }
    bool Next(TSourceRow& row) override {
      ++n_;
      if (n_ == 2000) throw EImportError("line 2001: the row has 2 cells, the header has 1");
      row.line = n_ + 1;
      row.cells = {n_ == badRow_ ? std::string("x") : std::to_string(n_)};
      return true;
    }

   private:
    std::vector<TFieldDef> fields_;
    long long badRow_, n_ = 0;
  };
  TImportSettings s;
  s.table = "[T]";
  // With badRow -1 no cell is bad, so the source's own error surfaces after 1999 good rows.
  TBreakingSource late(dest, -1);
  EXPECT_EQ(test::ErrorOf([&] { Build(late, dest, s); }), "line 2001: the row has 2 cells, the header has 1");
  TBreakingSource early(dest, 700);
  EXPECT_EQ(test::ErrorOf([&] { Build(early, dest, s); }), "line 701, column id: 'x' is not a valid integer value");
}

// Records the scripts; fails the one numbered `failAt` (from 1).
struct TFakeSender : IImportSender {
  // The default of 0 never matches, because the count is at least 1 after each push, so nothing
  // fails.
  int failAt = 0;
  std::vector<std::string> scripts;
  void SendPrepared(const std::string& script) override {
    // The script is recorded before the throw, so a failing send is counted too: failing the third
    // leaves three recorded scripts.
    scripts.push_back(script);
    if (static_cast<int>(scripts.size()) == failAt) throw EImportSendError("duplicate key");
  }
};

TEST(ImportChunks, WholeStatementsPerChunkEachOneTransaction) {
  const std::vector<TFieldDef> dest = {F("id", FieldType::Integer)};
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 10; ++i) rows.push_back({std::to_string(i)});
  // Each statement is 50 characters ("--new command\r\n" + insert + CR LF), the tenth 51.
  const struct {
    size_t chunkSize;
    std::vector<long long> rowsPerChunk;
  } cases[] = {{1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}, {130, {2, 2, 2, 2, 2}}, {250, {5, 4, 1}}, {1000000, {10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunkSize);
    TRowsSource src(dest, rows);
    TImportSettings s;
    s.table = "[T]";
    s.chunkSize = c.chunkSize;
    Built b = Build(src, dest, s);
    std::vector<long long> got;
    for (const auto& ch : b.statements->chunks) got.push_back(ch.rows);
    EXPECT_EQ(got, c.rowsPerChunk);
    EXPECT_EQ(b.statements->rows, 10);
  }

  TRowsSource src(dest, rows);
  TImportSettings s;
  s.table = "[T]";
  s.chunkSize = 130;
  s.identityInsert = true;
  Built b = Build(src, dest, s);
  // ChunkScript wraps a chunk in begin transaction and commit and repeats the identity_insert line
  // in every chunk, not only the first, since the second chunk carries it too.
  EXPECT_EQ(ChunkScript(*b.statements, b.statements->chunks[1]),
            "begin transaction\r\n--new command\r\nset identity_insert [T] on\r\n"
            "--new command\r\ninsert into [T] ([id]) values (3)\r\n"
            "--new command\r\ninsert into [T] ([id]) values (4)\r\n"
            "--new command\r\ncommit\r\n");

  // Several rows per insert: chunks still end between statements.
  TRowsSource grouped(dest, rows);
  s.identityInsert = false;
  // Three rows per insert give statements of rows 1-3, 4-6, 7-9 and 10. At 150, two statements fit
  // the first chunk and the last two make the second, so no statement is split.
  s.rowsPerInsert = 3;
  s.chunkSize = 150;
  Built g = Build(grouped, dest, s);
  std::vector<long long> perChunk;
  for (const auto& ch : g.statements->chunks) perChunk.push_back(ch.rows);
  EXPECT_EQ(perChunk, (std::vector<long long>{6, 4}));
  EXPECT_EQ(ChunkScript(*g.statements, g.statements->chunks[1]),
            "begin transaction\r\n--new command\r\ninsert into [T] ([id]) values (7),\r\n(8),\r\n(9)\r\n"
            "--new command\r\ninsert into [T] ([id]) values (10)\r\n--new command\r\ncommit\r\n");
  for (const auto& ch : g.statements->chunks) EXPECT_LE(ch.size, 150);

  TFakeSender all;
  // This sends b, the five-chunk run from the chunkSize 130 case.
  TImportOutcome ok = SendStatements(*b.statements, all);
  EXPECT_EQ(all.scripts.size(), 5u);
  EXPECT_EQ(ok.Message("[T]"), "10 rows imported into [T]");

  TFakeSender third;
  third.failAt = 3;
  TImportOutcome failed = SendStatements(*b.statements, third);
  EXPECT_EQ(third.scripts.size(), 3u);
  EXPECT_EQ(failed.rowsIn, 4);
  EXPECT_EQ(failed.Message("[T]"), "4 rows imported into [T], then the chunk of lines 6\xE2\x80\x93" "7 failed: duplicate key");

  // A cancel is seen before each chunk: nothing is sent after it.
  TFakeSender stopped;
  TImportOutcome canceled =
      SendStatements(*b.statements, stopped, {}, [&] { return stopped.scripts.size() == 2; });
  EXPECT_EQ(stopped.scripts.size(), 2u);
  EXPECT_TRUE(canceled.ok && canceled.canceled);
  EXPECT_EQ(canceled.Message("[T]"), "4 rows imported into [T], then the import was cancelled");
}

// Statements that outgrow memory move to disk midway; what is read back is
// the same. Each script is prepared before it is sent, in order.
TEST(ImportChunks, StatementsMovedToDiskMidwayAndPreparedScripts) {
  const std::vector<TFieldDef> dest = {F("id", FieldType::Integer), F("name")};
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 40; ++i) rows.push_back({std::to_string(i), "n'" + std::to_string(i)});
  TImportSettings s;
  s.table = "[T]";
  s.chunkSize = 300;
  TRowsSource inMemory(dest, rows), moved(dest, rows);
  Built a = Build(inMemory, dest, s);
  // A 100-byte memory limit makes the statements move to disk early in the run, yet the script and
  // every chunk must match the run kept in memory.
  Built b = Build(moved, dest, s, 100);
  EXPECT_EQ(b.script, a.script);
  ASSERT_EQ(b.statements->chunks.size(), a.statements->chunks.size());
  // More than three chunks make sure the comparison spans several chunks and not one.
  ASSERT_GT(a.statements->chunks.size(), 3u);
  for (size_t i = 0; i < a.statements->chunks.size(); ++i)
    EXPECT_EQ(ChunkScript(*b.statements, b.statements->chunks[i]), ChunkScript(*a.statements, a.statements->chunks[i]));

  struct TMarkingSender : IImportSender {
    // Prepare tags each script so the test can see that SendPrepared receives the prepared form,
    // one per chunk and in chunk order.
    std::string Prepare(const std::string& script) const override { return "prepared:" + script; }
    void SendPrepared(const std::string& prepared) override { sent.push_back(prepared); }
    std::vector<std::string> sent;
  } marking;
  EXPECT_TRUE(SendStatements(*b.statements, marking).ok);
  ASSERT_EQ(marking.sent.size(), b.statements->chunks.size());
  for (size_t i = 0; i < marking.sent.size(); ++i)
    EXPECT_EQ(marking.sent[i], "prepared:" + ChunkScript(*b.statements, b.statements->chunks[i]));
}

TEST(ImportCreateTable, TypesAndSizes) {
  TFieldDef money = F("m", FieldType::Currency), dec = F("d", FieldType::BCD);
  dec.precision = 10, dec.scale = 2;
  TFieldDef wide = F("w"), wider = F("ww"), narrow = F("s", FieldType::String), narrowest = F("key", FieldType::String);
  // The sizes probe each limit: a 4000-long wide string keeps its size, 4001 becomes
  // nvarchar(max), a 9000-long String becomes varchar(max), and a short String keeps varchar(8).
  wide.size = 4000, wider.size = 4001, narrow.size = 9000, narrowest.size = 8;
  const std::vector<TFieldDef> fields = {F("id", FieldType::Largeint), money, dec, wide, wider, narrow, narrowest,
                                         F("t", FieldType::Memo), F("nt", FieldType::WideMemo),
                                         F("b", FieldType::Boolean), F("dt", FieldType::DateTime),
                                         F("pic", FieldType::Blob)};
  // The Blob column pic is left out of the table.
  EXPECT_EQ(CreateTableStatement("[dbo].[T]", fields),
            "create table [dbo].[T]( [id] bigint, [m] money, [d] decimal(10,2), [w] nvarchar(4000), "
            "[ww] nvarchar(max), [s] varchar(max), [key] varchar(8), [t] text, [nt] ntext, [b] bit, "
            "[dt] datetime)");
  // A field list made only of Blobs leaves no column, and this fails instead of writing an empty
  // table.
  EXPECT_EQ(test::ErrorOf([] { CreateTableStatement("[T]", {F("pic", FieldType::Blob)}); }), "empty source dataset");
}

}  // namespace
}  // namespace dorvan
