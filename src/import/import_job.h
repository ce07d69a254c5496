// From a source to statements to a destination table: the associations of
// source and destination columns, the check of every cell into a temporary
// statements file (nothing is sent before the whole source passed), and the
// chunks, each one transaction, sent through a sender. A failure leaves whole
// chunks in and is reported with the exact count of rows in.
#pragma once

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dataset/dataset_types.h"
#include "import/import_cells.h"
#include "import/import_source.h"

namespace dorvan {

// One association: a source column to a destination column.
struct TAssociation {
  size_t source = 0;
  size_t destination = 0;
};

// The associations as the import uses them: the pairs, and the columns left
// out because they hold binary data or row versions (never inserted).
struct TAssociations {
  std::vector<TAssociation> pairs;
  std::vector<std::string> leftOut;
};

// With `map` (source name, destination name): only those pairs; each name
// must exist ("could not find source field: " / "could not find destination
// field: " + name). Without: every source column to the destination column
// of the same name in any case; a source column without one fails with
// "could not find destination field: " + its name. Binary and rowversion
// columns on either side are left out and named.
TAssociations Associate(const std::vector<TFieldDef>& source, const std::vector<TFieldDef>& destination,
                        const std::vector<std::pair<std::string, std::string>>& map);

struct TImportSettings {
  std::string table;                  // the destination, quoted (sql::QuoteNameParts)
  std::vector<TFieldDef> destination;  // its columns
  std::vector<std::string> keys;       // its key columns
  bool insertKey = true;               // inserts name the key columns
  bool identityInsert = false;         // each chunk switches identity insert on first
  bool update = false;                 // update by key instead of insert
  TPageKind page = TPageKind::SqlServer;
  size_t chunkSize = 1000000;          // characters of statements per chunk
  // Rows one insert carries ("values (...),\r\n(...)"); updates are one per row.
  size_t rowsPerInsert = 1;
};

// One chunk of the statements file.
struct TChunk {
  long long offset = 0, size = 0;  // bytes of its statements in the file
  long long firstLine = 0, lastLine = 0;
  long long rows = 0;
};

// The checked statements, kept in a temporary file until the object dies:
// a file in memory while they are small (no disk traffic beside the
// database's own), moved to a file on disk once they pass kInMemoryBytes.
class TImportStatements {
 public:
  explicit TImportStatements(long long inMemoryBytes = kInMemoryBytes);
  ~TImportStatements();
  TImportStatements(const TImportStatements&) = delete;
  TImportStatements& operator=(const TImportStatements&) = delete;

  long long rows = 0;
  std::vector<TChunk> chunks;
  std::string identityLine;  // "set identity_insert [T] on", or empty

  // The statements of a chunk: each after a "--new command" line.
  std::string ChunkText(const TChunk& chunk) const;
  // The whole script as "--output" writes it (the identity line first).
  void WriteScript(std::FILE* out) const;
  // Where the statements are written; may change as they grow (Written).
  std::FILE* file() { return file_; }
  // Told the size written so far: past the size kept in memory the
  // statements move to disk.
  void Written(long long size);

  static constexpr long long kInMemoryBytes = 64LL << 20;

 private:
  std::FILE* file_ = nullptr;
  bool inMemory_ = false;
  long long inMemoryBytes_;
};

// Thrown from a `checked` callback to stop building statements.
struct EImportCanceled : std::runtime_error {
  EImportCanceled() : std::runtime_error("Canceled") {}
};

// Reads the whole source, checks every cell against its destination column
// and writes one statement per row. Raises EImportError naming the line and
// column of the first cell that does not fit; `checked` gets the count of
// rows read now and then.
void BuildStatements(IImportSource& source, const TAssociations& associations, const TImportSettings& settings,
                     TImportStatements& out, const std::function<void(long long)>& checked = {});

// A script that did not go in: the gateway's message (its own error nested).
struct EImportSendError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Sends scripts one after another.
class IImportSender {
 public:
  virtual ~IImportSender() = default;
  // Sends one script; throws EImportSendError with the gateway's message.
  void Send(const std::string& script) { SendPrepared(Prepare(script)); }
  // A script as it goes out (a sender that scrambles its fields does it
  // here). May run on another thread while the previous script is under
  // way, so it may not touch what SendPrepared uses.
  virtual std::string Prepare(const std::string& script) const { return script; }
  virtual void SendPrepared(const std::string& prepared) = 0;
};

struct TImportOutcome {
  long long rowsIn = 0;
  bool ok = true;
  bool canceled = false;  // stopped before a chunk; the chunks before it stay in
  long long failedFirstLine = 0, failedLastLine = 0;
  std::string error;
  // "N rows imported into [T]" or "N rows imported into [T], then the chunk
  // of lines A–B failed: " + the error.
  std::string Message(const std::string& table) const;
};

// The script of one chunk: begin, the identity switch when asked, the
// statements, commit. A statement that fails ends the request, and the
// connection's end rolls the chunk back.
std::string ChunkScript(const TImportStatements& statements, const TChunk& chunk);

// Sends the chunks in order; stops at the first that fails, or before the
// next chunk once `canceled` answers true. `sent` gets (rows in, rows in all).
TImportOutcome SendStatements(const TImportStatements& statements, IImportSender& sender,
                              const std::function<void(long long, long long)>& sent = {},
                              const std::function<bool()>& canceled = {});

// "create table T( [a] int, [b] nvarchar(50), ...)" of the source columns:
// bigint, money, text and ntext without size, nvarchar(max) above 4,000
// characters (varchar(max) above 8,000); binary columns are left out.
std::string CreateTableStatement(const std::string& table, const std::vector<TFieldDef>& fields);

}  // namespace dorvan
