/*
 * Turns a source's rows into SQL and sends it to a destination table in transactions. Associate
 * pairs source and destination columns. BuildStatements reads the rows through TReadAheadSource,
 * converts each cell with ConvertCell and ImportLiteral, and writes the statements into the
 * TImportStatements file, recording byte-bounded chunks by offset. TImportStatements owns that
 * file and moves it from memory to disk once Written reports it has grown past its limit.
 * SendStatements then wraps each chunk with ChunkScript and sends the chunks in order, preparing
 * the next one while the current one is under way.
 */
#include "import/import_job.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "dataset/dataset_values.h"
#include "dataset/edits_to_sql.h"
#include "sql/quoting.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Compares names without regard to case and answers the first match, or -1 when no column has the
// name.
int FindName(const std::vector<TFieldDef>& fields, std::string_view name) {
  for (size_t i = 0; i < fields.size(); ++i)
    if (IEquals(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

// Binary values arrive as placeholders and row versions cannot be written.
bool Unwritable(const TFieldDef& f) { return f.type == FieldType::Blob; }

// The configured key names are trimmed before the comparison, so " id " matches a column named id.
bool IsKeyName(const std::vector<std::string>& keys, std::string_view name) {
  return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return IEquals(Trim(k), name); });
}

// Starts every statement in the file and in ChunkScript. BuildStatements rejects text cells that
// contain this marker.
constexpr std::string_view kSeparatorLine = "--new command\r\n";

}  // namespace

// With a map, the names are trimmed and an unwritable column on either side goes to leftOut
// instead of failing; the same pair may appear twice. Without a map, an unwritable source column
// is left out before any lookup, so it never raises "could not find destination field".
TAssociations Associate(const std::vector<TFieldDef>& source, const std::vector<TFieldDef>& destination,
                        const std::vector<std::pair<std::string, std::string>>& map) {
  TAssociations a;
  auto add = [&](size_t s, size_t d) {
    if (Unwritable(source[s]) || Unwritable(destination[d])) {
      a.leftOut.push_back(source[s].name);
    } else {
      a.pairs.push_back({s, d});
    }
  };
  if (!map.empty()) {
    for (const auto& [src, dest] : map) {
      int s = FindName(source, Trim(src));
      if (s < 0) throw std::runtime_error("could not find source field: " + src);
      int d = FindName(destination, Trim(dest));
      if (d < 0) throw std::runtime_error("could not find destination field: " + dest);
      add(static_cast<size_t>(s), static_cast<size_t>(d));
    }
    return a;
  }
  for (size_t s = 0; s < source.size(); ++s) {
    if (Unwritable(source[s])) {
      a.leftOut.push_back(source[s].name);
      continue;
    }
    int d = FindName(destination, source[s].name);
    if (d < 0) throw std::runtime_error("could not find destination field: " + source[s].name);
    add(s, static_cast<size_t>(d));
  }
  return a;
}

namespace {

// Copies what `from` holds after its position to `to`; false on a failure.
bool CopyRest(std::FILE* from, std::FILE* to) {
  // A 64 KiB stack buffer. fread answers 0 both at the end and on an error, so ferror afterwards
  // tells the two apart.
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
    if (std::fwrite(buffer, 1, n, to) != n) return false;
  return !std::ferror(from);
}

}  // namespace

TImportStatements::TImportStatements(long long inMemoryBytes) : inMemoryBytes_(inMemoryBytes) {
  // An anonymous file in memory. If fdopen fails, the descriptor is closed here because no FILE
  // owns it yet.
  const int fd = memfd_create("dorvan-import-statements", MFD_CLOEXEC);
  if (fd >= 0) {
    file_ = fdopen(fd, "w+");
    if (!file_) ::close(fd);
  }
  // Only a memfd counts as in memory. A tmpfile fallback is already on disk, so Written never
  // copies it.
  inMemory_ = file_ != nullptr;
  if (!file_) file_ = std::tmpfile();
  if (!file_) throw std::runtime_error("cannot create a temporary file for the statements");
}

void TImportStatements::Written(long long size) {
  // Nothing happens until the size passes the limit, and nothing happens again once the statements
  // are on disk.
  if (!inMemory_ || size <= inMemoryBytes_) return;
  std::FILE* disk = std::tmpfile();
  if (!disk) throw std::runtime_error("cannot create a temporary file for the statements");
  // The flush makes all buffered bytes visible before the copy. The copy keeps every byte at its
  // position, so the offsets already stored in chunks stay valid in the new file.
  if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 || !CopyRest(file_, disk)) {
    std::fclose(disk);
    throw std::runtime_error("cannot write the temporary statements file");
  }
  std::fclose(file_);
  file_ = disk;  // positioned at the end, where writing goes on
  inMemory_ = false;
}

TImportStatements::~TImportStatements() {
  if (file_) std::fclose(file_);
}

std::string TImportStatements::ChunkText(const TChunk& chunk) const {
  // Reads exactly chunk.size bytes from chunk.offset. A short read raises instead of answering a
  // partial chunk.
  std::string text(static_cast<size_t>(chunk.size), '\0');
  if (std::fseek(file_, chunk.offset, SEEK_SET) != 0 ||
      std::fread(text.data(), 1, text.size(), file_) != text.size())
    throw std::runtime_error("cannot read the temporary statements file");
  return text;
}

void TImportStatements::WriteScript(std::FILE* out) const {
  // The identity line is written once at the head of the script, not once per chunk as ChunkScript
  // does.
  if (!identityLine.empty()) std::fprintf(out, "%s\r\n", identityLine.c_str());
  if (std::fseek(file_, 0, SEEK_SET) != 0) throw std::runtime_error("cannot read the temporary statements file");
  if (!CopyRest(file_, out)) throw std::runtime_error("cannot write the statements");
  std::fflush(out);
}

namespace {

// Reads a source's rows on a thread of its own, some batches ahead of the
// one who takes them: reading and splitting lines goes on while the rows
// before are checked. The first row is read on the taker's thread (a source
// may settle its columns with it). A source's error reaches the taker in its
// place, after the rows before it.
class TReadAheadSource final : public IImportSource {
 public:
  explicit TReadAheadSource(IImportSource& source) : source_(source) {}
  // Sets stop_ so a reader waiting for room in a full queue returns, then joins it before the
  // members it uses are destroyed.
  ~TReadAheadSource() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
  }
  const std::vector<TFieldDef>& Fields() const override { return source_.Fields(); }
  bool FieldTyped(size_t field) const override { return source_.FieldTyped(field); }
  TDateMode DateMode() const override { return source_.DateMode(); }

  // The first call reads on the caller's thread and starts the reader only after that row exists.
  // An empty source therefore never starts a thread, and the next call sees current_.end.
  bool Next(TSourceRow& row) override {
    if (!started_) {
      started_ = true;
      if (!source_.Next(row)) {
        current_.end = true;
        return false;
      }
      reader_ = std::thread([this] { Read(); });
      return true;
    }
    for (;;) {
      if (at_ < current_.rows.size()) {
        std::swap(row, current_.rows[at_++]);
        return true;
      }
      if (current_.end) {
        // The error is exchanged out, so it is thrown once. Any later call answers false.
        if (current_.error) std::rethrow_exception(std::exchange(current_.error, nullptr));
        return false;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      // Waiting only for a ready batch is enough, because the reader always queues a final batch
      // marked end, with or without an error, unless it was stopped.
      changed_.wait(lock, [&] { return !ready_.empty(); });
      // The spent batch holds the rows given back by the swaps: the reader
      // fills them again, so their cells are neither allocated on one thread
      // nor freed on the other.
      spare_.push_back(std::move(current_.rows));
      current_ = std::move(ready_.front());
      ready_.pop_front();
      at_ = 0;
      // Wakes a reader that is waiting because kBatchesAhead batches were queued.
      changed_.notify_all();
    }
  }

 private:
  static constexpr size_t kBatchRows = 256, kBatchesAhead = 4;
  struct Batch {
    std::vector<TSourceRow> rows;
    bool end = false;
    std::exception_ptr error;
  };

  void Read() {
    for (;;) {
      Batch batch;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
          batch.rows = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      // Reused rows keep their allocated cells. A batch is always sized to 256 before filling,
      // then cut to the count read.
      batch.rows.resize(kBatchRows);
      size_t n = 0;
      try {
        while (n < kBatchRows && source_.Next(batch.rows[n])) ++n;
        // A batch with fewer than 256 rows marks the end. A source of exactly 256 rows is
        // therefore followed by an empty batch marked end.
        batch.end = n < kBatchRows;
      } catch (...) {
        // The rows read before the failure stay in the batch, so the taker receives them before
        // the error.
        batch.error = std::current_exception();
        batch.end = true;
      }
      batch.rows.resize(n);
      std::unique_lock<std::mutex> lock(mutex_);
      // At most kBatchesAhead batches wait in ready_. The reader blocks here until the taker makes
      // room or the destructor stops it.
      changed_.wait(lock, [&] { return stop_ || ready_.size() < kBatchesAhead; });
      if (stop_) return;
      const bool end = batch.end;
      ready_.push_back(std::move(batch));
      changed_.notify_all();
      if (end) return;
    }
  }

  IImportSource& source_;
  bool started_ = false;
  Batch current_;  // the batch being taken, on the taker's thread
  size_t at_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> ready_;
  std::vector<std::vector<TSourceRow>> spare_;  // taken batches' rows, for the reader to fill again
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace

void BuildStatements(IImportSource& source, const TAssociations& associations, const TImportSettings& s,
                     TImportStatements& out, const std::function<void(long long)>& checked) {
  const auto& pairs = associations.pairs;
  const auto& dest = s.destination;
  // pairs can be empty when every associated column was left out as unwritable.
  if (pairs.empty()) throw EImportError("No source fields defined");
  // The columns each statement names, and the key's place among them.
  std::vector<size_t> used;
  std::vector<bool> isKey;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const bool key = IsKeyName(s.keys, dest[pairs[i].destination].name);
    // Key columns are dropped only from inserts that must not name them. Updates always keep keys,
    // because they form the where clause.
    if (!s.update && !s.insertKey && key) continue;
    used.push_back(i);
    isKey.push_back(key);
  }
  std::string head;
  if (s.update) {
    // The check runs over all pairs, not only the used ones, so each key must be among the
    // associated columns.
    if (s.keys.empty()) throw EImportError("No primary key found in destination table: " + s.table);
    for (const auto& k : s.keys) {
      bool found = std::any_of(pairs.begin(), pairs.end(),
                               [&](const TAssociation& p) { return IEquals(dest[p.destination].name, Trim(k)); });
      if (!found) throw EImportError("the key column " + k + " is not among the imported columns");
    }
    head = "update " + s.table + " set ";
  } else {
    head = "insert into " + s.table + " (";
    for (size_t u = 0; u < used.size(); ++u) {
      if (u) head += ", ";
      head += sql::BracketName(dest[pairs[used[u]].destination].name);
    }
    head += ") values ";
  }
  if (s.identityInsert) out.identityLine = "set identity_insert " + s.table + " on";

  TSourceRow row;
  std::string statement, where;
  std::vector<std::string> literals(used.size());
  TChunk chunk;
  long long offset = 0;
  // Updates always carry one row per statement; a rowsPerInsert of 0 counts as 1.
  const size_t perStatement = s.update ? 1 : std::max<size_t>(1, s.rowsPerInsert);
  bool open = false;  // a statement is being written
  size_t groupRows = 0;
  // Every write advances both the file offset and the current chunk's size, then reports the total
  // to Written, so the move to disk can happen between any two writes.
  auto put = [&](std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), out.file()) != text.size())
      throw std::runtime_error("cannot write the temporary statements file");
    offset += static_cast<long long>(text.size());
    chunk.size += static_cast<long long>(text.size());
    out.Written(offset);
  };
  // The closing CRLF is written into the chunk that holds the statement, so a statement never
  // spans two chunks.
  auto closeStatement = [&] {
    if (!open) return;
    put("\r\n");
    open = false;
    groupRows = 0;
  };
  const size_t cellCount = source.Fields().size();
  const TDateMode dates = source.DateMode();
  TReadAheadSource ahead(source);
  while (ahead.Next(row)) {
    // Rows are checked against the source's own width, because cells are indexed by p.source.
    if (row.cells.size() != cellCount)
      throw EImportError("line " + std::to_string(row.line) + ": the row has " + std::to_string(row.cells.size()) +
                         " cells, the source " + std::to_string(cellCount) + " columns");
    // The row's part: a whole update, or the values of an insert (written
    // straight into the statement).
    statement.clear();
    if (!s.update) statement += '(';
    for (size_t u = 0; u < used.size(); ++u) {
      const TAssociation& p = pairs[used[u]];
      const TFieldDef& field = dest[p.destination];
      try {
        const std::optional<std::string>& cell = row.cells[p.source];
        std::optional<std::string> converted;
        // A text is stored as it is read: used in place.
        const std::optional<std::string>& stored =
            IsTextType(field.type) ? cell : (converted = ConvertCell(cell, field, dates));
        if (stored && IsTextType(field.type) && stored->find("--new command") != std::string::npos)
          throw std::runtime_error("the text \"--new command\" cannot be sent through the gateway");
        if (s.update) {
          literals[u] = ImportLiteral(field, stored, s.page);
        } else {
          if (u) statement += ", ";
          AppendImportLiteral(statement, field, stored, s.page);
        }
      } catch (const EImportError&) {
        throw;
      } catch (const std::exception& e) {
        throw EImportError("line " + std::to_string(row.line) + ", column " + source.Fields()[p.source].name +
                           ": " + e.what());
      }
    }
    if (s.update) {
      where.clear();
      bool firstSet = true;
      for (size_t u = 0; u < used.size(); ++u) {
        const std::string name = sql::BracketName(dest[pairs[used[u]].destination].name);
        if (isKey[u]) {
          // ImportLiteral spells NULL as "null", so a key cell that is NULL is rejected here
          // rather than producing "= null".
          if (literals[u] == "null")
            throw EImportError("line " + std::to_string(row.line) + ", column " +
                               source.Fields()[pairs[used[u]].source].name + ": the key is empty");
          where += (where.empty() ? " where " : " and ") + name + " = " + literals[u];
        } else {
          statement += (firstSet ? "" : ", ") + name + " = " + literals[u];
          firstSet = false;
        }
      }
      // firstSet still true means every used column was a key, which would leave the set clause
      // empty.
      if (firstSet) throw EImportError("an update needs a column besides the key");
      statement += where;
    } else {
      statement += ')';
    }
    // A row joins the open insert while that insert holds fewer than perStatement rows.
    const bool continues = open && groupRows < perStatement;
    // The open statement's line end is still to be written.
    const size_t pending = open ? 2 : 0;
    // The 3 is ",\r\n"; a new statement costs the separator, head, row and its closing CRLF (2).
    // For example, with chunkSize 1000000, a chunk of 999990 bytes, pending 2 and entry 20, the
    // total is 1000012, so the chunk closes and this row starts the next one.
    const size_t entry = continues ? 3 + statement.size() : kSeparatorLine.size() + head.size() + statement.size() + 2;
    // The chunk.rows > 0 guard lets a single row larger than chunkSize still form a chunk of its
    // own.
    if (chunk.rows > 0 && static_cast<size_t>(chunk.size) + pending + entry > s.chunkSize) {
      closeStatement();
      out.chunks.push_back(chunk);
      chunk = TChunk{};
    }
    if (chunk.rows == 0) {
      chunk.offset = offset;
      chunk.firstLine = row.line;
    }
    if (open && groupRows >= perStatement) closeStatement();
    if (open) {
      put(",\r\n");
    } else {
      put(kSeparatorLine);
      put(head);
      open = true;
    }
    put(statement);
    ++groupRows;
    chunk.lastLine = row.line;
    ++chunk.rows;
    ++out.rows;
    // Progress is reported every 10000 rows. The callback may throw, for example EImportCanceled,
    // to stop the build.
    if (checked && out.rows % 10000 == 0) checked(out.rows);
  }
  closeStatement();
  if (chunk.rows > 0) out.chunks.push_back(chunk);
  // The flush surfaces any write failure here, before SendStatements reads the chunks back.
  if (std::fflush(out.file()) != 0) throw std::runtime_error("cannot write the temporary statements file");
  if (checked) checked(out.rows);
}

std::string TImportOutcome::Message(const std::string& table) const {
  // rowsIn counts only rows of chunks that went in.
  std::string text = FormatThousands(rowsIn) + " rows imported into " + table;
  if (canceled) text += ", then the import was cancelled";
  if (!ok) {
    text += ", then the chunk of lines " + std::to_string(failedFirstLine) + "\xE2\x80\x93" +
            std::to_string(failedLastLine) + " failed: " + error;
  }
  return text;
}

std::string ChunkScript(const TImportStatements& statements, const TChunk& chunk) {
  std::string script = "begin transaction\r\n";
  // ChunkText already opens each statement with the separator. The identity switch and the commit
  // get one too, so each runs as its own command.
  if (!statements.identityLine.empty()) script += std::string(kSeparatorLine) + statements.identityLine + "\r\n";
  script += statements.ChunkText(chunk);
  script += std::string(kSeparatorLine) + "commit\r\n";
  return script;
}

TImportOutcome SendStatements(const TImportStatements& statements, IImportSender& sender,
                              const std::function<void(long long, long long)>& sent,
                              const std::function<bool()>& canceled) {
  TImportOutcome outcome;
  // The next chunk is read and prepared while the gateway runs this one.
  auto prepare = [&](size_t i) {
    // Prepare runs on another thread and reads only the statements and the chunk list, following
    // the contract of IImportSender::Prepare.
    return std::async(std::launch::async,
                      [&statements, &sender, i] { return sender.Prepare(ChunkScript(statements, statements.chunks[i])); });
  };
  std::future<std::string> next;
  if (!statements.chunks.empty()) next = prepare(0);
  for (size_t i = 0; i < statements.chunks.size(); ++i) {
    const TChunk& chunk = statements.chunks[i];
    // get rethrows a failure of Prepare. Only EImportSendError is turned into an outcome below;
    // other exceptions propagate.
    std::string prepared = next.get();
    // The next chunk starts preparing before the cancel check. On return, the future's destructor
    // waits for that preparation to finish.
    if (i + 1 < statements.chunks.size()) next = prepare(i + 1);
    if (canceled && canceled()) {
      outcome.canceled = true;
      return outcome;
    }
    try {
      sender.SendPrepared(prepared);
    } catch (const EImportSendError& e) {
      outcome.ok = false;
      outcome.failedFirstLine = chunk.firstLine;
      outcome.failedLastLine = chunk.lastLine;
      outcome.error = e.what();
      return outcome;
    }
    // Rows are added only after a chunk was sent without an error.
    outcome.rowsIn += chunk.rows;
    if (sent) sent(outcome.rowsIn, statements.rows);
  }
  return outcome;
}

std::string CreateTableStatement(const std::string& table, const std::vector<TFieldDef>& fields) {
  std::vector<std::string> columns;
  for (const auto& f : fields) {
    std::string type;
    switch (f.type) {
      // A size of 0 or above the limit gives the unbounded form: String of size 50 gives
      // varchar(50); size 9000 gives varchar(max).
      case FieldType::String: type = f.size > 0 && f.size <= 8000 ? "varchar(" + std::to_string(f.size) + ")" : "varchar(max)"; break;
      case FieldType::WideString: type = f.size > 0 && f.size <= 4000 ? "nvarchar(" + std::to_string(f.size) + ")" : "nvarchar(max)"; break;
      case FieldType::Memo: type = "text"; break;
      case FieldType::WideMemo: type = "ntext"; break;
      case FieldType::Smallint: type = "smallint"; break;
      case FieldType::Integer:
      case FieldType::Word:
      case FieldType::AutoInc: type = "int"; break;
      case FieldType::Largeint: type = "bigint"; break;
      case FieldType::Boolean: type = "bit"; break;
      case FieldType::Float: type = "float"; break;
      case FieldType::Currency: type = "money"; break;
      case FieldType::BCD:
        // Without a precision, the column falls back to decimal(18,4).
        type = f.precision > 0 ? "decimal(" + std::to_string(f.precision) + "," + std::to_string(f.scale) + ")"
                               : "decimal(18,4)";
        break;
      case FieldType::Date: type = "date"; break;
      case FieldType::Time: type = "time"; break;
      case FieldType::DateTime: type = "datetime"; break;
      // Binary columns get no column at all; continue skips the push.
      case FieldType::Blob: continue;
    }
    columns.push_back(sql::BracketName(f.name) + " " + type);
  }
  // Raised when there are no fields or when all of them were binary.
  if (columns.empty()) throw std::runtime_error("empty source dataset");
  return "create table " + table + "( " + Join(columns, ", ") + ")";
}

}  // namespace dorvan
