// The road of one import, for the "Data Import" tab and dorvan-cli import
// alike: the source (its kind, file, table and reading options), the
// destination read from the gateway (its columns and key), the associations
// of source and destination columns as the tab edits them, then the check of
// every cell into statements and the chunks sent. No Qt; the window runs the
// long steps through TImportWorker (import_worker.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dataset/dataset_types.h"
#include "import/import_job.h"
#include "import/import_names.h"
#include "import/import_source.h"

namespace dorvan {

class TGatewaySession;

enum class TImportSourceKind { Tsv, Packet, Access, Volume };

// The kind of a file by its extension: .tsv/.txt, .xml/.cds, .mdb/.accdb,
// .db_bak/.dxt; nothing for any other.
std::optional<TImportSourceKind> ImportSourceKindOfFile(const std::string& file);

struct TImportSourceChoice {
  TImportSourceKind Kind = TImportSourceKind::Tsv;
  std::string File;
  std::string Table;  // the Access table or volume section
  TTsvOptions Tsv;
};

// The moment a source file name's date variables take: `now`, or the
// command-line value "date" (yyyymmdd, yyyy-mm-dd or yyyy/mm/dd, at
// midnight), moved by the value "dateoffset" in days. Throws
// std::runtime_error "invalid date " + value + ". Date format= yyyymmdd /
// yyyy-mm-dd / yyyy/mm/dd" (and "invalid dateoffset " + value).
std::tm ImportFileMoment(const std::vector<std::string>& args, const std::tm& now);
// The source file a scheduled import names on the command line: the value
// "file", else "inputfile".
std::optional<std::string> ImportFileFromCommandLine(const std::vector<std::string>& args);

// The tables of an Access file or volume (nothing for the other kinds).
std::vector<TSourceTable> ListSourceTables(const TImportSourceChoice& source);
// The destination a source suggests (a volume section's table, an Access
// table's name without its prefix, the text after ".txt" of a tab-separated
// file's name; empty otherwise) and whether it holds updates (a volume's
// "..updates" section, an Access table's "__updates").
TSourceTableName SuggestedDestination(const TImportSourceChoice& source);
std::unique_ptr<IImportSource> OpenImportSource(const TImportSourceChoice& source);

// The destination as the gateway describes it.
struct TImportDestination {
  std::string Text;                // as typed: a table or a select
  std::string Table;               // quoted (sql::QuoteNameParts)
  std::vector<TFieldDef> Fields;   // without AutoRowId
  std::vector<std::string> Keys;   // its key columns, when asked for
  // Why the key columns could not be read: the gateway's message of a failed
  // object list (empty when they were read or not asked for).
  std::string KeysProblem;
  // The gateway gave an AutoRowId column (left out of Fields).
  bool HadAutoRowId = false;
  std::optional<long long> Rows;   // its row count, when asked for
};

// "No primary key found in destination table: " + table, and why when the
// key columns could not be read.
std::string NoPrimaryKeyMessage(const std::string& table, const std::string& keysProblem);

// Reads the destination's columns (an empty select), and when asked its key
// columns (the gateway's object list) and its row count. Nothing is shown:
// a failed read of the columns throws std::runtime_error with the gateway's
// message (the error nested). The object list covers the whole database, so
// its failure (a broken view elsewhere) does not stop the read: the keys stay
// unknown and KeysProblem tells why. A failed row count leaves the count out.
TImportDestination ReadImportDestination(TGatewaySession& session, const std::string& destinationText, bool wantKeys,
                                         bool wantRowCount);
// The key columns of a quoted table from the gateway's object list; a failed
// request throws its TGatewayError.
std::vector<std::string> KeysFromGateway(TGatewaySession& session, const std::string& quotedTable);

// IImportSender through a session's batch update; the error is the
// gateway's, shown by nobody here. Prepare scrambles the script with the
// session's key.
class TGatewayImportSender : public IImportSender {
 public:
  explicit TGatewayImportSender(TGatewaySession& session);
  std::string Prepare(const std::string& script) const override;
  void SendPrepared(const std::string& prepared) override;

 private:
  TGatewaySession& session_;
  std::uint16_t key_;
};

// The associations as the tab edits them: parallel lists of source and
// destination column names, and what is left out of each.
class TImportAssociations {
 public:
  // The columns of both sides as loaded. Pairs whose columns are gone go;
  // when either side's columns changed (another file or table), every
  // destination column left without a source takes the source column of its
  // name, so a mapping made for other tables never drops a column unsaid.
  // The same columns again (a reload) keep the pairs as they are.
  void SetColumns(std::vector<std::string> source, std::vector<std::string> destination);
  const std::vector<std::string>& SourceColumns() const { return source_; }
  const std::vector<std::string>& DestinationColumns() const { return destination_; }
  // (source, destination) pairs in order.
  const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }
  // "Auto": every destination column with a source column of its name in
  // any case, paired with it.
  void Auto();
  // "Link": one pair more; answers the refusal ("Select a source item.",
  // "Select a destination item.") or empty.
  std::string Link(const std::string& source, const std::string& destination);
  // The association grid: per destination column its source ("<none>" for none).
  std::vector<std::string> SourceOfEachDestination() const;
  // "Apply" of the grid: the pairs become the rows whose source is not "<none>".
  void ApplyGrid(const std::vector<std::string>& sourceOfEachDestination);
  void Clear() { pairs_.clear(); }
  // The pairs of a saved task (kept while both columns exist).
  void SetPairs(std::vector<std::pair<std::string, std::string>> pairs) { pairs_ = std::move(pairs); }
  // The columns of each side that no pair names.
  std::vector<std::string> UnassociatedSource() const;
  std::vector<std::string> UnassociatedDestination() const;
  // The destination columns that no pair names although the source has a
  // column of that name (in any case): what the statements would leave out.
  std::vector<std::string> UnmappedNamesakes() const;

 private:
  // Each destination column without a pair takes the source column of its name.
  void PairUnpairedByName();

  std::vector<std::string> source_, destination_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

inline constexpr const char* kNoSourceAssociation = "<none>";

// The warning (a question) before statements are made without the
// destination columns `names`, which the source has under the same names.
std::string UnmappedNamesakesQuestion(const std::vector<std::string>& names);

// What the check and the send report now and then.
struct TImportProgress {
  long long Checked = 0;
  long long Sent = 0, ToSend = 0;
  double RowsPerSecond = 0;
};

// The whole of an import once source, destination and pairs are chosen.
struct TImportPlan {
  TImportSourceChoice Source;
  TImportSettings Settings;  // destination, keys, flags, chunks
  std::vector<std::pair<std::string, std::string>> Map;  // empty: every source column by name
};

// Rows one sent insert carries ("values (...),\r\n(...)"): the gateway's cost
// is mostly per statement. SQL Server takes at most 1,000 and compiles a long
// list slowly; the embedded page reads the rows itself and binds them one by
// one, so there a longer list only saves statements (a chunk still bounds it).
inline constexpr size_t kRowsPerSentInsert = 100;
inline constexpr size_t kRowsPerSentEmbeddedInsert = 1000;

// What the window or the command line chose for one import.
struct TImportChoices {
  TImportSourceChoice Source;
  bool InsertKey = true;       // inserts name the key columns
  bool IdentityInsert = false;
  bool Update = false;         // by key; a volume's updates section always is
  bool ToFile = false;         // a statements file: one statement per row
  size_t ChunkSize = 1000000;  // characters per request
  TPageKind Page = TPageKind::SqlServer;
  std::vector<std::pair<std::string, std::string>> Map;  // empty: by name
};

// The page kind of a connection string (the embedded page or SQL Server's).
TPageKind ImportPageOf(const std::string& connectionString);

// The plan of an import, for both faces. `readDestination(wantKeys)` gives
// the destination; it is asked for the key columns when the plan needs them
// (updates without a volume section's key, inserts without the key columns).
// Throws EImportError "No primary key found in destination table: " + table
// when the key columns are needed and there are none: leaving out columns
// nobody can name would insert the values the user asked to leave out.
TImportPlan BuildImportPlan(const TImportChoices& choices,
                            const std::function<TImportDestination(bool wantKeys)>& readDestination);

// Writes checked statements as a statements file (UTF-8 with a byte-order
// mark, as every text file the client writes); an existing file is replaced
// only with `replace`. Throws std::runtime_error "Cannot write " + file.
void WriteStatementsFile(const TImportStatements& statements, const std::filesystem::path& file, bool replace);

// Checks every cell of the source into statements; EImportCanceled when
// `canceled` answered true. The associations' left-out columns go to `leftOut`.
std::unique_ptr<TImportStatements> CheckImport(const TImportPlan& plan, std::vector<std::string>* leftOut,
                                               const std::function<void(const TImportProgress&)>& progress,
                                               const std::function<bool()>& canceled);
// Sends the checked statements in chunks through a session.
TImportOutcome SendImport(TGatewaySession& session, const TImportStatements& statements,
                          const std::function<void(const TImportProgress&)>& progress,
                          const std::function<bool()>& canceled);

// ---- statements files ("Batch Process") ---------------------------------------------

// The first `limit` bytes of a statements file (a UTF-8 byte-order mark left
// out), cut at the last whole line, for a read-only view of its head.
std::string StatementsFileHead(const std::string& file, size_t limit);

struct TBatchOutcome {
  bool ok = true;
  bool canceled = false;
  long long chunksSent = 0;
  long long bytesSent = 0;
  std::string error;  // the gateway's, naming the chunk
};

// Sends a statements file ("--new command" before each statement) as it
// reads it, a chunk of about `chunkSize` characters per request, cut only
// before a "--new command" line, so a file of any size takes the memory of
// one chunk. Stops at the first failure or before the next chunk once
// `canceled` answers true. `progress` gets (bytes read, file size).
TBatchOutcome SendStatementsFile(IImportSender& sender, const std::string& file, size_t chunkSize,
                                 const std::function<void(long long, long long)>& progress,
                                 const std::function<bool()>& canceled);

// An answer for the results page: HTML-escaped first, then each line break a "<br>".
std::string AnswerAsHtml(const std::string& answer);

// "Create file": writes the header line to a new file; an existing file is
// left as it is (its first line may be data). Answers true when it wrote.
bool CreateImportFile(const std::string& file, const std::string& headerLine);

// The sample import file the switch "sample_import" loads: "sample_import.tsv"
// in `folder`, a typed header (one column of each common kind) and a few
// rows, written when it is not there yet (a file the user changed stays).
// Answers its path; throws std::runtime_error "Cannot write " + file.
std::filesystem::path WriteSampleImportFile(const std::filesystem::path& folder);

}  // namespace dorvan
