/*
 * Runs the import tab's long work on a worker: loading a source preview, reading the destination,
 * table and key commands, checking into statements, sending them, saving a statements file and
 * sending one in batches. Each Start method claims the single busy slot through Begin and copies
 * the inputs it needs into the worker lambda. The worker uses a fresh session bound to its thread,
 * and the end callback clears busy_, adopts the results into members and reports through
 * WorkEnded. The loaded preview and the read destination set the association columns. StartCheck
 * builds statements_ and filePlan_, which StartSend and StartSaveStatements need, and it refills
 * the editable destination rows.
 */
#include "import_run/import_tab.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "chunked_apply/chunked_execution.h"
#include "gateway_client/gateway_session.h"
#include "import/import_names.h"
#include "util/files.h"
#include "util/text.h"

namespace dorvan {

namespace {

// The rows shown before a large source finished loading.
constexpr size_t kFirstRows = 4096;
// The rows below the header a preview of the first lines shows.
constexpr size_t kFirstLinesRows = 99;
// A text file's preview keeps to the lines of its first block.
constexpr size_t kFirstBlockBytes = 4095;

// The rows a preview of the first lines shows: at most 99, and of a text
// file only those whose lines end within its first 4,095 bytes.
size_t FirstLinesRowLimit(const TImportSourceChoice& source) {
  // Only a text source is capped by bytes; any other kind gets 99 rows without the file being
  // opened.
  if (source.Kind != TImportSourceKind::Tsv) return kFirstLinesRows;
  std::ifstream in(source.File, std::ios::binary);
  // One byte more than the block is read to learn whether the file goes on; gcount trims the
  // buffer to what was read, so a 100-byte file gives a 100-byte block.
  std::string block(kFirstBlockBytes + 1, '\0');
  in.read(block.data(), static_cast<std::streamsize>(block.size()));
  block.resize(static_cast<size_t>(in.gcount()));
  // More than 4,095 bytes means the file is longer: the cut goes back to the last line break so a
  // half-read line is not counted, and a block with no break counts zero lines.
  if (block.size() > kFirstBlockBytes) {
    // Cut at the block's last line break; a file that fits is whole.
    block.resize(kFirstBlockBytes);
    const size_t end = block.rfind('\n');
    block.resize(end == std::string::npos ? 0 : end + 1);
  } else if (!block.empty() && block.back() != '\n') {
    // A short file whose last line lacks a break still counts that line: "a\nb" becomes "a\nb\n",
    // two lines.
    block += '\n';
  }
  size_t lines = static_cast<size_t>(std::count(block.begin(), block.end(), '\n'));
  // Lines that are not data rows. With a skipped first line and a header from the file, 10 lines
  // give 8 rows.
  const size_t before = (source.Tsv.skipFirstLine ? 1 : 0) + (source.Tsv.header == THeaderMode::FromFile ? 1 : 0);
  // Guards the unsigned subtraction when the file has fewer lines than are skipped.
  lines = lines > before ? lines - before : 0;
  return std::min(lines, kFirstLinesRows);
}

// Progress at most ten times a second (the last always comes with the end).
class TProgressGate {
 public:
  // last_ starts at the clock's epoch, so the first call finds it due.
  bool Due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return false;
    last_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point last_{};
};

// Names in field order, so index i names field i for the associations.
std::vector<std::string> ColumnNames(const std::vector<TFieldDef>& fields) {
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.name);
  return names;
}

// The destination table a text names; empty when it names none (the read
// says why).
std::string TableOfDestination(const std::string& text) {
  // DestinationName throws on text that names no table; that error is dropped here and empty
  // stands for none.
  try {
    return DestinationName(text);
  } catch (const std::exception&) {
    return {};
  }
}

// The session's requests run on this worker: they go with it, and a cancel of
// the work stops the one in flight, so nothing is sent after it.
void RunSessionHere(TWorkContext& context, const std::shared_ptr<TGatewaySession>& session) {
  // The bind comes before any request. The hook keeps the session alive through its captured
  // shared_ptr and cancels it from whichever thread cancels the work.
  session->BindToCurrentThread();
  context.SetCancelHook([session] { session->Cancel(); });
}

}  // namespace

std::string TImportTab::ExpandSourceFile(const std::string& typed) const {
  // Local time now, handed with the command line to ImportFileMoment, which picks the moment the
  // names expand at.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return ExpandFileNameVariables(typed, ImportFileMoment(CommandLine, local));
}

// view_ is only referenced, so the view must outlive the tab; workers_ posts the end callbacks
// through the dispatcher.
TImportTab::TImportTab(IUiDispatcher& ui, IImportTabView& view) : view_(view), workers_(ui) {}

TImportTab::~TImportTab() = default;

// Kept as an optional: every road that opens a session checks it before NewSession dereferences
// it.
void TImportTab::SetConnection(const TConnectionSettings& connection, const std::filesystem::path& resultsFolder) {
  connection_ = connection;
  resultsFolder_ = resultsFolder;
}

std::shared_ptr<TGatewaySession> TImportTab::NewSession() const {
  // Each work gets its own session, shared by the worker lambda and its cancel hook.
  return std::make_shared<TGatewaySession>(*connection_);
}

bool TImportTab::StartWork(std::string name, std::function<void(TWorkContext&)> work,
                           std::function<void(const std::string& error)> ended) {
  // Replacing running_ is what makes Busy see the new work; this returns true in every case.
  running_ = StartTellingTheEnd(workers_, std::move(name), std::move(work), std::move(ended));
  return true;
}

bool TImportTab::Begin(TImportWork work) {
  // One work at a time; busy_ records which one for CurrentWork until the end callback resets it.
  if (Busy()) return false;
  busy_ = work;
  return true;
}

bool TImportTab::StartLoadSource(bool headerOnly) {
  if (!Begin(TImportWork::LoadSource)) return false;
  auto preview = std::make_shared<TSourcePreview>();
  auto cut = std::make_shared<bool>(false);
  // Source and LoadEntireFile are copied now so edits made during the load do not change this run.
  const TImportSourceChoice source = Source;
  const bool entire = LoadEntireFile;
  return StartWork(
      "import source", [this, preview, cut, source, headerOnly, entire](TWorkContext& work) {
        // SIZE_MAX leaves the row count unbounded for an entire-file load.
        const size_t limit = entire ? SIZE_MAX : FirstLinesRowLimit(source);
        auto s = OpenImportSource(source);
        preview->Fields = s->Fields();
        preview->Dates = s->DateMode();
        // With headerOnly the rows stay empty and the end callback adopts the columns alone.
        if (headerOnly) return;
        TSourceRow row;
        TProgressGate gate;
        while (s->Next(row)) {
          // The check comes before the push: only reading a row past the limit proves there are
          // more, so a source with exactly the limit's rows ends uncut.
          if (preview->Rows.size() == limit) {
            *cut = true;
            break;
          }
          preview->Rows.push_back(std::move(row.cells));
          // The moved-from cells are reset before the row is reused.
          row.cells = {};
          // Every 1,024 rows: cancel check, early grid, progress. A 99-row capped load never
          // reaches this, so it neither checks cancel nor reports progress while reading.
          if ((preview->Rows.size() & 1023) == 0) {
            if (work.Canceled()) throw EImportCanceled();
            // 4,096 is a multiple of 1,024, so this posts the first rows exactly once.
            if (preview->Rows.size() == kFirstRows) {
              // The grid shows the first rows while the rest loads.
              auto head = std::make_shared<TSourcePreview>(*preview);
              work.Post([this, head] { AdoptPreview(std::move(*head)); });
            }
            if (gate.Due()) {
              const long long n = static_cast<long long>(preview->Rows.size());
              // The post captures a pointer to the view, not the tab, for the progress call.
              IImportTabView* view = &view_;
              work.Post([view, n] { view->Progress({n, 0, 0, 0}); });
            }
          }
        }
      },
      [this, preview, cut](const std::string& error) {
        // After an error or a cancel the preview is not adopted and previewCut_ is false, though
        // the early first rows may already be in the grid.
        busy_ = TImportWork::None;
        previewCut_ = error.empty() && *cut;
        if (error.empty()) AdoptPreview(std::move(*preview));
        view_.WorkEnded(TImportWork::LoadSource, error.empty(), error);
      });
}

void TImportTab::AdoptPreview(TSourcePreview&& preview) {
  // A new source makes the checked statements stale and renews the association columns.
  preview_ = std::move(preview);
  statements_.reset();
  associations_.SetColumns(ColumnNames(preview_.Fields), ColumnNames(destination_.Fields));
  view_.SourceLoaded();
}

bool TImportTab::StartReadDestination() {
  // Busy is checked here, not by Begin, because an unknown table is reported without starting any
  // work.
  if (!connection_) return false;
  if (Busy()) return false;
  const std::string text = DestinationText;
  // Only when the text names a table and a TableIsKnown callback is set; text that names none goes
  // to the read, which reports why.
  if (const std::string table = TableOfDestination(text); !table.empty() && TableIsKnown) {
    if (!TableIsKnown(table)) {
      ForgetDestination();
      view_.DestinationLoaded();
      view_.WorkEnded(TImportWork::ReadDestination, false,
                      "Table " + table + " not found (refresh schema to retrieve new tables)");
      return false;
    }
  }
  // Its result is ignored: Busy was checked just above on the same thread.
  Begin(TImportWork::ReadDestination);
  auto read = std::make_shared<TImportDestination>();
  auto session = NewSession();
  return StartWork("import destination",
                     [read, session, text](TWorkContext& work) {
                       RunSessionHere(work, session);
                       *read = ReadImportDestination(*session, text, true, true);
                     },
                     [this, read, text](const std::string& error) {
                       busy_ = TImportWork::None;
                       if (error.empty()) {
                         // A read of the same table's same columns (its row
                         // count after an import) keeps the rows being edited.
                         const bool same = read->Table == destination_.Table && read->Fields == destination_.Fields;
                         destination_ = std::move(*read);
                         statements_.reset();
                         if (!same || !destinationRows_) NewDestinationRows();
                         associations_.SetColumns(ColumnNames(preview_.Fields), ColumnNames(destination_.Fields));
                         view_.DestinationLoaded();
                       } else if (TableOfDestination(text) != destination_.Table) {
                         ForgetDestination();
                         view_.DestinationLoaded();
                       }
                       std::string message = error;
                       // A read without keys still ends ok, but its message is the no-primary-key
                       // text.
                       if (error.empty() && destination_.Keys.empty())
                         message = NoPrimaryKeyMessage(destination_.Table, destination_.KeysProblem);
                       view_.WorkEnded(TImportWork::ReadDestination, error.empty(), message);
                     });
}

std::string TImportTab::DestinationNotice() const {
  // Empty both when nothing was read and when the AutoRowId column was found.
  if (destination_.Fields.empty() || destination_.HadAutoRowId) return {};
  return "Notice: AutoRowId not found";
}

std::string TImportTab::DestinationColumnsText() const {
  std::vector<std::string> cells;
  for (const auto& f : destination_.Fields) {
    std::string c = f.name + ":" + DataTypeToString(f.type);
    // Only text types carry a size: a String column "Name" of size 50 gives "Name:<type>:50".
    if (f.type == FieldType::String || f.type == FieldType::WideString) c += ":" + std::to_string(f.size);
    cells.push_back(std::move(c));
  }
  return Join(cells, ",");
}

void TImportTab::LoadDestinationColumns(const std::string& header) {
  // Ignored while busy: the worker reads the destination and the preview.
  if (Busy()) return;
  std::vector<TFieldDef> fields;
  for (const std::string& cell : Split(header, ",")) {
    const std::string definition = Trim(cell);
    if (definition.empty()) continue;
    // A column without a type reads as text, as in a file's header.
    fields.push_back(definition.find(':') == std::string::npos ? TFieldDef{definition, FieldType::WideString, 255}
                                                                 : ParseFieldDefinition(definition));
  }
  // This and any throw from parsing or DestinationName come before any member changes, so a bad
  // header leaves the destination as it was.
  if (fields.empty()) throw std::runtime_error("no destination columns");
  const std::string table = DestinationName(DestinationText);
  if (table != destination_.Table) {  // the keys read belong to another table
    destination_.Keys.clear();
    destination_.KeysProblem.clear();
    destination_.Rows.reset();
  }
  destination_.Text = DestinationText;
  destination_.Table = table;
  destination_.Fields = std::move(fields);
  // Nothing was read from the gateway, so DestinationNotice stays empty.
  destination_.HadAutoRowId = true;  // nothing read: nothing to notice
  statements_.reset();
  NewDestinationRows();
  // Clear before SetColumns: the old pairs go even when the column names repeat.
  associations_.Clear();
  associations_.SetColumns(ColumnNames(preview_.Fields), ColumnNames(destination_.Fields));
  view_.DestinationLoaded();
}

std::string TImportTab::CreateTableCommand(std::string& reason) const {
  // reason is set only on failure; callers test the empty statement.
  if (preview_.Fields.empty()) {
    reason = "empty source dataset";
    return {};
  }
  if (Trim(DestinationText).empty()) {
    reason = "No destination table name";
    return {};
  }
  // DestinationName can still throw here on text that names no table.
  return CreateTableStatement(DestinationName(DestinationText), preview_.Fields);
}

std::string TImportTab::TruncateCommand(std::string& reason) const {
  if (Trim(DestinationText).empty()) {
    reason = "No destination table name";
    return {};
  }
  return "truncate table " + DestinationName(DestinationText);
}

// Empty without a connection.
std::string TImportTab::DatabaseName() const { return connection_ ? connection_->MssqlDatabaseName : std::string(); }

bool TImportTab::StartTableCommand(const std::string& statement) {
  // Begin comes last, so the busy slot is claimed only when a connection and a statement exist.
  if (!connection_ || statement.empty() || !Begin(TImportWork::TableCommand)) return false;
  auto session = NewSession();
  return StartWork(
      "table command",
      [session, statement](TWorkContext& work) {
        RunSessionHere(work, session);
        TGatewayImportSender sender(*session);
        sender.Send(statement);
      },
      [this](const std::string& error) {
        busy_ = TImportWork::None;
        view_.WorkEnded(TImportWork::TableCommand, error.empty(), error);
      });
}

std::string TImportTab::PrimaryKeyTable(const std::string& key, bool create, std::string& reason) const {
  if (Trim(DestinationText).empty()) {
    reason = "No destination table name";
    return {};
  }
  if (create && Trim(key).empty()) {
    reason = "No primary key columns";
    return {};
  }
  return DestinationName(DestinationText);
}

bool TImportTab::StartSetPrimaryKey(const std::string& key) {
  std::string reason;
  // An empty key passes create as false, so only a destination name is required, and the empty
  // column list goes to SetPrimaryKey.
  const std::string table = PrimaryKeyTable(key, !Trim(key).empty(), reason);
  // reason is not reported here: a refusal just returns false without WorkEnded.
  if (!connection_ || table.empty() || !Begin(TImportWork::TableCommand)) return false;
  auto session = NewSession();
  const std::string columns = Trim(key);
  return StartWork("primary key",
                     [session, table, columns](TWorkContext& work) {
                       RunSessionHere(work, session);
                       session->SetPrimaryKey(table, columns);
                     },
                     [this](const std::string& error) {
                       busy_ = TImportWork::None;
                       view_.WorkEnded(TImportWork::TableCommand, error.empty(), error);
                     });
}

void TImportTab::ClearStatements() {
  // Ignored while busy; dropping the statements also clears the update flag and the destination
  // rows.
  if (Busy()) return;
  statements_.reset();
  checkedUpdate_ = false;
  NewDestinationRows();
}

void TImportTab::ForgetDestination() {
  // A default destination; the association columns on its side become empty.
  destination_ = TImportDestination{};
  statements_.reset();
  NewDestinationRows();
  associations_.SetColumns(ColumnNames(preview_.Fields), {});
}

void TImportTab::NewDestinationRows() {
  // The problems belong to the last copy, so they go whenever the rows are renewed.
  copyProblems_.clear();
  if (destination_.Fields.empty()) {
    destinationRows_.reset();
    return;
  }
  destinationRows_ = std::make_shared<TDataSet>();
  // An empty table with the destination's columns.
  destinationRows_->Assign(destination_.Fields, {});
}

namespace {

// rows are aligned with the destination columns; problems list one entry per cell that failed.
struct TCopiedRows {
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::vector<std::string> problems;
};

// The loaded source's rows as new destination rows: each associated cell
// checked against its destination column (a cell that does not fit stays
// empty and is named; the copy goes on), the other columns NULL.
TCopiedRows CopySourceRows(const TSourcePreview& source, const std::vector<TFieldDef>& destination,
                           const std::vector<std::pair<std::string, std::string>>& pairs, TWorkContext& work) {
  std::vector<std::pair<size_t, size_t>> columns;  // (source, destination)
  // Names match case-insensitively and the first match wins; an unknown name throws and ends the
  // whole check, unlike a bad cell.
  auto indexOf = [](const std::vector<TFieldDef>& fields, const std::string& name) {
    for (size_t i = 0; i < fields.size(); ++i)
      if (IEquals(fields[i].name, name)) return i;
    throw EImportError("could not find field: " + name);
  };
  for (const auto& [from, to] : pairs) columns.emplace_back(indexOf(source.Fields, from), indexOf(destination, to));
  TCopiedRows copied;
  copied.rows.reserve(source.Rows.size());
  for (size_t r = 0; r < source.Rows.size(); ++r) {
    // Cancel is checked at rows 0, 1,024, 2,048 and so on.
    if ((r & 1023) == 0 && work.Canceled()) throw EImportCanceled();
    const auto& cells = source.Rows[r];
    // Each row starts all nullopt, so unassociated columns stay NULL.
    std::vector<std::optional<std::string>> row(destination.size());
    for (const auto& [from, to] : columns) {
      const TFieldDef& field = destination[to];
      try {
        // A short row's missing cell is reported and stays NULL.
        if (from >= cells.size()) throw std::runtime_error("the row has no such cell");
        // Text columns take the cell verbatim; others are converted with the source's date mode.
        row[to] = IsTextType(field.type) ? cells[from] : ConvertCell(cells[from], field, source.Dates);
      } catch (const std::exception& e) {
        // Record numbers count from 0, as the source rows do.
        copied.problems.push_back("could not insert record " + std::to_string(r) +
                                  " field: " + source.Fields[from].name + ": " + e.what());
      }
    }
    copied.rows.push_back(std::move(row));
  }
  return copied;
}

}  // namespace

std::unique_ptr<TGatewaySession> TImportTab::NewDestinationSession() const {
  // Throws rather than returning null when there is no connection.
  if (!connection_) throw std::runtime_error("no destination dataset");
  return std::make_unique<TGatewaySession>(*connection_);
}

TDestinationEditsOutcome TImportTab::ApplyDestinationEdits(IChunkSender& sender, TSqlFlavour flavour,
                                                           IUpdateDialog& dialog, INotifier* notifier) {
  TDestinationEditsOutcome outcome;
  // Refuses without destination rows, without a connection, or while a worker runs.
  if (!destinationRows_ || !connection_ || Busy()) {
    outcome.Refusal = "no destination dataset";
    return outcome;
  }
  TDataSet& rows = *destinationRows_;
  // The table, joined keys and insert flags are pushed into the rows on each call, from the
  // current destination and options.
  rows.SetMssqlTableNameForUpdate(destination_.Table);
  rows.SetMssqlPrimaryKey(Join(destination_.Keys, ","));
  rows.MssqlInsertPrimaryKey = InsertKey;
  rows.EnableIdentityInsert = IdentityInsert;
  TUpdateTarget target = UpdateTargetOf(rows, sender, notifier, *connection_, flavour);
  try {
    outcome.Clean = MssqlApplyDeltaUpdates(target, dialog);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    // Only the "No updates performed" error is renamed; any other passes through as its text.
    outcome.Refusal = message == "No updates performed" ? "no destination delta" : message;
    return outcome;
  }
  // Executed comes from the rows' apply result; the answer is taken only then.
  outcome.Executed = rows.mssqlApplyResult;
  if (outcome.Executed) outcome.Answer = sender.LastAnswerText();
  return outcome;
}

TImportPlan TImportTab::Plan(bool toFile) const {
  TImportChoices c;
  c.Source = Source;
  c.InsertKey = InsertKey;
  c.IdentityInsert = IdentityInsert;
  c.Update = Update;
  c.ToFile = toFile;
  // Without a connection the page kind falls back to SqlServer.
  c.Page = connection_ ? ImportPageOf(connection_->MssqlConnectionString) : TPageKind::SqlServer;
  c.Map = associations_.Pairs();
  // The destination as read with its keys ("get schema").
  return BuildImportPlan(c, [this](bool) { return destination_; });
}

bool TImportTab::StartCheck() {
  if (Busy()) return false;
  // Refusals here report through WorkEnded without starting work.
  if (destination_.Fields.empty()) {
    view_.WorkEnded(TImportWork::Check, false, "no destination dataset");
    return false;
  }
  if (associations_.Pairs().empty()) {
    view_.WorkEnded(TImportWork::Check, false, "No source fields defined");
    return false;
  }
  TImportPlan plan;
  try {
    // Both plans are built before Begin, so a plan error leaves the tab idle; filePlan_ changes
    // only when the insert plan built too.
    plan = Plan(false);
    filePlan_ = Plan(true);
  } catch (const std::exception& e) {
    view_.WorkEnded(TImportWork::Check, false, e.what());
    return false;
  }
  Begin(TImportWork::Check);
  // The old statements go at the start; an error leaves none.
  statements_.reset();
  checkedUpdate_ = plan.Settings.update;
  auto built = std::make_shared<std::shared_ptr<TImportStatements>>();
  // The destination rows take the source's rows only when all of them are
  // loaded: a copy of the first ones would send a part as if it were all.
  auto copied = std::make_shared<std::optional<TCopiedRows>>();
  // Fixed at the start: a cut preview or an empty source copies nothing.
  const bool copyRows = !previewCut_ && !preview_.Rows.empty();
  return StartWork(
      "import check",
      [this, plan, built, copied, copyRows, fields = destination_.Fields,
       pairs = associations_.Pairs()](TWorkContext& work) {
        // Nothing changes the loaded source while the tab is busy.
        if (copyRows) *copied = CopySourceRows(preview_, fields, pairs, work);
        TProgressGate gate;
        IImportTabView* view = &view_;
        *built = CheckImport(
            plan, nullptr,
            [&](const TImportProgress& p) {
              // Throttled; the final count is posted unconditionally below.
              if (gate.Due()) work.Post([view, p] { view->Progress(p); });
            },
            [&work] { return work.Canceled(); });
        // The final report: all rows counted and checked.
        const TImportProgress last{(*built)->rows, 0, (*built)->rows, 0};
        work.Post([view, last] { view->Progress(last); });
      },
      [this, built, copied](const std::string& error) {
        busy_ = TImportWork::None;
        // After an error *built is still null, so HasStatements answers false.
        statements_ = *built;
        // Renewed even after an error; rows are appended only if the worker finished the copy.
        NewDestinationRows();
        if (*copied) {
          destinationRows_->AppendNewRows(std::move((*copied)->rows));
          copyProblems_ = std::move((*copied)->problems);
        } else if (previewCut_) {
          copyProblems_.push_back("The destination rows were not filled: only the first rows of the source are "
                                  "loaded (\"Load entire file\" is cleared)");
        }
        if (!error.empty()) {
          view_.WorkEnded(TImportWork::Check, false, error);
          return;
        }
        // The success message gives the checked row count and the destination table.
        view_.WorkEnded(TImportWork::Check, true, FormatThousands(statements_->rows) + " rows checked for " + destination_.Table);
      });
}

bool TImportTab::StartSend() {
  if (Busy() || !connection_) return false;
  // Sending needs the statements of a finished check.
  if (!statements_) {
    view_.WorkEnded(TImportWork::Send, false, "Copy the source to the destination first");
    return false;
  }
  Begin(TImportWork::Send);
  // The send holds its own pointer, so replacing statements_ later does not touch it.
  auto statements = statements_;
  auto session = NewSession();
  auto outcome = std::make_shared<TImportOutcome>();
  return StartWork(
      "import send",
      [this, statements, session, outcome](TWorkContext& work) {
        RunSessionHere(work, session);
        TProgressGate gate;
        IImportTabView* view = &view_;
        *outcome = SendImport(
            *session, *statements,
            [&](const TImportProgress& p) {
              // The last step (Sent equal to ToSend) is posted even when throttled, so the final
              // count shows.
              if (gate.Due() || p.Sent == p.ToSend) work.Post([view, p] { view->Progress(p); });
            },
            [&work] { return work.Canceled(); });
        // A cancel is marked only when SendImport still reports ok.
        if (work.Canceled() && outcome->ok) outcome->canceled = true;
      },
      [this, outcome](const std::string& error) {
        busy_ = TImportWork::None;
        outcome_ = *outcome;
        // The copied rows went (or part of them): sending them again by
        // their change log would insert them twice.
        NewDestinationRows();
        if (!error.empty()) {
          view_.WorkEnded(TImportWork::Send, false, error);
          return;
        }
        // Success needs ok and no cancel.
        view_.WorkEnded(TImportWork::Send, outcome_.ok && !outcome_.canceled, outcome_.Message(destination_.Table));
      });
}

bool TImportTab::StartSaveStatements() {
  if (Busy()) return false;
  if (!statements_) {
    view_.WorkEnded(TImportWork::Save, false, "Copy the source to the destination first");
    return false;
  }
  Begin(TImportWork::Save);
  // The plan of the last check, rebuilt on the worker with CheckImport rather than reusing
  // statements_.
  const TImportPlan plan = filePlan_;
  const std::filesystem::path file =
      resultsFolder_ / DatedFileName(PlainFileName("insert_into " + destination_.Table + ".sql"),
                                     std::chrono::system_clock::now());
  auto rows = std::make_shared<long long>(0);
  return StartWork(
      "import statements file",
      [plan, file, rows](TWorkContext& work) {
        // No progress callback: the save reports only its end.
        auto statements = CheckImport(plan, nullptr, nullptr, [&work] { return work.Canceled(); });
        WriteStatementsFile(*statements, file, false);
        *rows = statements->rows;
      },
      [this, file, rows](const std::string& error) {
        busy_ = TImportWork::None;
        // SavedFile and SavedRows change only when the save ended well.
        if (error.empty()) {
          savedFile_ = file;
          savedRows_ = *rows;
        }
        view_.WorkEnded(TImportWork::Save, error.empty(), error);
      });
}

bool TImportTab::StartBatch(const std::string& file) {
  // A batch needs no checked statements, only a connection and the busy slot.
  if (!connection_ || !Begin(TImportWork::Batch)) return false;
  auto session = NewSession();
  auto outcome = std::make_shared<TBatchOutcome>();
  return StartWork(
      "import batch",
      [this, session, outcome, file](TWorkContext& work) {
        RunSessionHere(work, session);
        TGatewayImportSender sender(*session);
        TProgressGate gate;
        IImportTabView* view = &view_;
        *outcome = SendStatementsFile(
            sender, file, 1000000,
            [&](long long done, long long all) {
              // The last step is posted even when throttled.
              if (gate.Due() || done >= all) work.Post([view, done, all] { view->Progress({0, done, all, 0}); });
            },
            [&work] { return work.Canceled(); });
      },
      [this, outcome](const std::string& error) {
        busy_ = TImportWork::None;
        batch_ = *outcome;
        if (!error.empty()) {
          view_.WorkEnded(TImportWork::Batch, false, error);
          return;
        }
        // For example "3 chunks sent, then the batch was cancelled".
        std::string message = std::to_string(batch_.chunksSent) + " chunks sent";
        if (batch_.canceled) message += ", then the batch was cancelled";
        if (!batch_.ok) message += ", then " + batch_.error;
        view_.WorkEnded(TImportWork::Batch, batch_.ok && !batch_.canceled, message);
      });
}

std::string TImportTab::StatementsText(size_t limit) const {
  if (!statements_) return {};
  // The identity line, when present, comes first on its own line.
  std::string text = statements_->identityLine.empty() ? "" : statements_->identityLine + "\r\n";
  for (const TChunk& chunk : statements_->chunks) {
    // Chunks stop once the limit is reached, but the last one added can overshoot.
    if (text.size() >= limit) break;
    text += statements_->ChunkText(chunk);
  }
  // With limit 100, 80 characters plus a 50-character chunk give 130, cut to 100 and marked
  // "\r\n...".
  if (text.size() > limit) {
    text.resize(limit);
    text += "\r\n...";
  }
  return text;
}

namespace {

const char* ResultsFileBase(TImportTab::TResultsRoad road) {
  // The rows road writes "MssqlImportResults"; the destination edits road writes "ImportResults".
  return road == TImportTab::TResultsRoad::Rows ? "MssqlImportResults" : "ImportResults";
}

}  // namespace

std::filesystem::path TImportTab::ResultsLogFile(TResultsRoad road) const {
  return resultsFolder_ / (std::string(ResultsFileBase(road)) + ".log");
}

std::string TImportTab::WriteResults(const std::string& message, TResultsRoad road) {
  const std::string html = AnswerAsHtml(message);
  // Without a folder or a message the page is returned and nothing is written.
  if (resultsFolder_.empty() || message.empty()) return html;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The stamp is 19 characters, within the 32-byte buffer.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  try {
    // The log gets a blank-line-separated entry of time, table and message; the page file is
    // overwritten each time.
    AppendToLogFile(ResultsLogFile(road), "\r\n\r\n" + std::string(stamp) + ": " + destination_.Table + "\r\n" + message);
    WriteFileBytes(resultsFolder_ / (std::string(ResultsFileBase(road)) + ".html"), html);
  } catch (const std::exception&) {
    // The page still shows; the log is a copy.
  }
  return html;
}

}  // namespace dorvan
