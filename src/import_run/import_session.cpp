/*
 * Carries one import from the chosen source file through the destination read from a gateway
 * session, a plan of settings, the check of every source row into statements, and the send of
 * those statements in chunks. The same steps serve statements files that are already written, and
 * also the command-line date and file switches. Every gateway request made here runs inside a
 * TQuietRequest, which turns off the session's notices for that request and turns them back on
 * afterwards, so each caller reports the failure in its own words. The expected order is
 * BuildImportPlan (its callback usually ReadImportDestination), then CheckImport, then SendImport
 * or WriteStatementsFile. TImportAssociations holds the source, destination and pair lists that
 * the tab edits, and each of its edits keeps those three lists consistent.
 */
#include "import_run/import_session.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dataset/dataset.h"
#include "gateway_client/gateway_session.h"
#include "projects/command_line.h"
#include "sql/quoting.h"
#include "util/encoding.h"
#include "util/notifier.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan {

namespace {

// The notices of a session held back while one request runs: the import
// tells its own outcome.
class TQuietRequest {
 public:
  // Saves the current notifier before clearing it, so the destructor can put back exactly what was
  // there, including a null one.
  explicit TQuietRequest(TGatewaySession& session) : session_(session), old_(session.Notifier()) {
    session_.SetNotifier(nullptr);
  }
  // Restores on scope exit, including when the request throws, so a failed request never leaves
  // the session silent.
  ~TQuietRequest() { session_.SetNotifier(old_); }
  // Copying is deleted so that each saved notifier is restored exactly once.
  TQuietRequest(const TQuietRequest&) = delete;
  TQuietRequest& operator=(const TQuietRequest&) = delete;

 private:
  TGatewaySession& session_;
  INotifier* old_;
};

// Trims the text and drops a leading "error: " (7 characters), so "  error: timeout\n" becomes
// "timeout".
std::string GatewayError(const std::string& text) {
  std::string t = Trim(text);
  if (StartsWith(t, "error: ")) t.erase(0, 7);
  return t;
}

// The gateway's message of a failed request; an outdated gateway (shown as
// information, never as an error) tells it in its answer.
std::string GatewayError(const TGatewayError& error, const TGatewaySession& session) {
  // A cancellation gives an empty message, so each caller puts in its own text (the generic read
  // failure, "get_db_objects failed", or "Canceled").
  if (dynamic_cast<const TGatewayCanceled*>(&error)) return {};
  // An outdated gateway's message is in the session's last answer, not in the exception text.
  if (dynamic_cast<const TGatewayOutdated*>(&error)) return GatewayError(session.AnswerText());
  return GatewayError(error.what());
}

}  // namespace

std::optional<TImportSourceKind> ImportSourceKindOfFile(const std::string& file) {
  // The extension is lowercased first, so "DATA.TSV" and "data.tsv" give the same kind; a name
  // without an extension gives nullopt.
  const std::string ext = ToLower(std::filesystem::path(file).extension().string());
  if (ext == ".tsv" || ext == ".txt") return TImportSourceKind::Tsv;
  if (ext == ".xml" || ext == ".cds") return TImportSourceKind::Packet;
  if (ext == ".mdb" || ext == ".accdb") return TImportSourceKind::Access;
  if (ext == ".db_bak" || ext == ".dxt") return TImportSourceKind::Volume;
  return std::nullopt;
}

// Only Access files and volumes hold several tables, so every other kind gives an empty list.
std::vector<TSourceTable> ListSourceTables(const TImportSourceChoice& source) {
  switch (source.Kind) {
    case TImportSourceKind::Access: return ListAccessTables(source.File);
    case TImportSourceKind::Volume: return ListVolumeTables(source.File);
    default: return {};
  }
}

TSourceTableName SuggestedDestination(const TImportSourceChoice& source) {
  // A volume always goes through its section, even with no table chosen, whereas Access needs a
  // table before anything is suggested.
  if (source.Kind == TImportSourceKind::Volume) return DestinationFromVolumeSection(source.Table);
  if (source.Kind == TImportSourceKind::Access && !source.Table.empty()) return DestinationFromAccessTable(source.Table);
  // A tab-separated file's table comes from its file name and never holds updates; a Packet source
  // falls through to the empty default.
  if (source.Kind == TImportSourceKind::Tsv) return {TableFromTxtFileName(source.File), false};
  return {};
}

std::unique_ptr<IImportSource> OpenImportSource(const TImportSourceChoice& source) {
  switch (source.Kind) {
    case TImportSourceKind::Tsv: return OpenTsvSource(source.File, source.Tsv);
    case TImportSourceKind::Packet: return OpenPacketSource(source.File);
    case TImportSourceKind::Access: return OpenAccessSource(source.File, source.Table);
    case TImportSourceKind::Volume: return OpenVolumeSource(source.File, source.Table, source.Tsv.emptyCellsAsEmptyText);
  }
  // Reached only when Kind holds a value outside the enumerators, because each case above returns.
  throw std::logic_error("unknown source kind");
}

std::vector<std::string> KeysFromGateway(TGatewaySession& session, const std::string& quotedTable) {
  std::string answer;
  {
    // Only the request is quiet; the notifier is back before the answer is parsed.
    TQuietRequest quiet(session);
    answer = session.DatabaseObjects();
  }
  // Each line of the "primary_keys" section is expected as "table:col1,col2". The last colon
  // splits it, so a colon inside the table part stays in the name.
  for (const auto& line : GetSectionLines(SplitTextLines(answer), "primary_keys")) {
    size_t colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    // The table part is quoted the same way as quotedTable, so the comparisons below compare like
    // with like.
    std::string name = sql::QuoteNameParts(line.substr(0, colon));
    // "dbo.T" and "T" name the same table when the destination has no schema.
    bool same = IEquals(name, quotedTable) || IEquals(name, "[dbo]." + quotedTable) ||
                IEquals("[dbo]." + name, quotedTable);
    if (!same) continue;
    std::vector<std::string> keys;
    // For "dbo.Orders: Id , Line" this gives {"Id", "Line"}; blank entries such as the one from a
    // trailing comma are dropped.
    for (const auto& k : Split(line.substr(colon + 1), ",")) {
      std::string key = Trim(k);
      if (!key.empty()) keys.push_back(key);
    }
    // The first line that names the table wins, and later lines for it are not read.
    return keys;
  }
  // No matching line gives no keys, which BuildImportPlan turns into its error when keys are
  // needed.
  return {};
}

std::string NoPrimaryKeyMessage(const std::string& table, const std::string& keysProblem) {
  std::string message = "No primary key found in destination table: " + table;
  // With keysProblem "timeout" and table "[T]", this gives "No primary key found in destination
  // table: [T] (the key columns could not be read: timeout)".
  if (!keysProblem.empty()) message += " (the key columns could not be read: " + keysProblem + ")";
  return message;
}

TImportDestination ReadImportDestination(TGatewaySession& session, const std::string& destinationText,
                                         bool wantKeys, bool wantRowCount) {
  TImportDestination d;
  d.Text = destinationText;
  // Text that is only whitespace is refused before any request is sent.
  if (Trim(destinationText).empty()) throw std::runtime_error("No destination table name");
  d.Table = DestinationName(destinationText);
  // Built before any request, so an illegal destination throws without contacting the gateway.
  const std::string command = DestinationSchemaCommand(destinationText);  // raises on an illegal expression
  if (wantRowCount) {
    TQuietRequest quiet(session);
    TDataSet count;
    try {
      // The count column is aliased count1 so that it can be found by name below, whatever the
      // field order.
      session.OpenSql("select count(*) count1 from " + d.Table, count);
    } catch (const TGatewayError&) {
      // The count is extra: without it the destination is read all the same.
    }
    // After a failed count the dataset stays empty, so Rows stays unset instead of becoming 0.
    if (count.RecordCount() > 0) {
      long long n = 0;
      // A count1 value that cannot be parsed as a 64-bit integer also leaves Rows unset.
      for (size_t f = 0; f < count.Fields().size(); ++f)
        if (IEquals(count.Fields()[f].name, "count1") && TryParseInt64(count.ValueText(0, static_cast<int>(f)), n))
          d.Rows = n;
    }
  }
  TDataSet columns;
  {
    TQuietRequest quiet(session);
    try {
      session.OpenSql(command, columns);
    } catch (const TGatewayError& e) {
      // The gateway error stays nested under the runtime_error; an empty message (a cancellation)
      // is replaced by "the destination ... could not be read".
      const std::string error = GatewayError(e, session);
      std::throw_with_nested(
          std::runtime_error(error.empty() ? "the destination " + d.Table + " could not be read" : error));
    }
  }
  for (const auto& f : columns.Fields()) {
    // AutoRowId is matched in any case and kept out of Fields, so no statement ever names it.
    if (IEquals(f.name, "AutoRowId")) d.HadAutoRowId = true;
    else d.Fields.push_back(f);
  }
  if (wantKeys) {
    try {
      // KeysFromGateway quiets its own request, so no TQuietRequest is needed here.
      d.Keys = KeysFromGateway(session, d.Table);
    } catch (const TGatewayCanceled&) {
      // A cancellation must stop the whole read, so it is rethrown here before the general handler
      // could turn it into a KeysProblem.
      throw;
    } catch (const TGatewayError& e) {
      d.KeysProblem = GatewayError(e, session);
      // The fallback gives the problem a text, so NoPrimaryKeyMessage still explains why the keys
      // are missing.
      if (d.KeysProblem.empty()) d.KeysProblem = "get_db_objects failed";
    }
  }
  return d;
}

TGatewayImportSender::TGatewayImportSender(TGatewaySession& session)
    : session_(session), key_(session.ScrambleKey) {}

// Only scrambles the script; no request is sent until SendPrepared.
std::string TGatewayImportSender::Prepare(const std::string& script) const { return EncryptX(script, key_); }

void TGatewayImportSender::SendPrepared(const std::string& prepared) {
  TQuietRequest quiet(session_);
  try {
    session_.RunScrambledBatchUpdate(prepared);
  } catch (const TGatewayError& e) {
    // Messages are tried in order: the classified one, then the raw answer, then "Canceled" for a
    // cancellation, so the EImportSendError text is empty only when none of these has any text.
    std::string error = GatewayError(e, session_);
    if (error.empty()) error = GatewayError(session_.AnswerText());
    if (error.empty() && dynamic_cast<const TGatewayCanceled*>(&e)) error = "Canceled";
    // Wrapped as EImportSendError, the one type that SendStatementsFile catches to name the
    // failing chunk; the gateway error stays nested.
    std::throw_with_nested(EImportSendError(error));
  }
}

// ---- associations ------------------------------------------------------------------

void TImportAssociations::SetColumns(std::vector<std::string> source, std::vector<std::string> destination) {
  // Compared before the moves below, because moving leaves the arguments without their contents.
  const bool changed = source != source_ || destination != destination_;
  source_ = std::move(source);
  destination_ = std::move(destination);
  // Pairs whose columns are gone go too.
  auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  // Names are matched exactly and in the same case, so a pair survives only while both of its
  // columns are still listed.
  std::erase_if(pairs_, [&](const auto& p) { return !has(source_, p.first) || !has(destination_, p.second); });
  // A reload of the same columns skips the renaming, so pairs the user removed are not added back.
  if (changed) PairUnpairedByName();
}

void TImportAssociations::Auto() {
  // Clearing first means every destination column is paired by name alone, and hand-made links are
  // discarded.
  pairs_.clear();
  PairUnpairedByName();
}

void TImportAssociations::PairUnpairedByName() {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Rebuilds the pairs in destination order. Existing pairs [(B,y),(A,x)] with destination [x,y]
  // become [(A,x),(B,y)], and an unpaired column takes the first source column with its name in
  // any case.
  for (const auto& d : destination_) {
    auto paired = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.second == d; });
    if (paired != pairs_.end()) {
      pairs.push_back(*paired);
      continue;
    }
    auto namesake = std::find_if(source_.begin(), source_.end(), [&](const std::string& s) { return IEquals(s, d); });
    if (namesake != source_.end()) pairs.emplace_back(*namesake, d);
  }
  // A pair of a destination column named twice (a Link) keeps its place after the first.
  for (const auto& p : pairs_)
    if (std::find(pairs.begin(), pairs.end(), p) == pairs.end()) pairs.push_back(p);
  pairs_ = std::move(pairs);
}

std::string TImportAssociations::Link(const std::string& source, const std::string& destination) {
  if (source.empty()) return "Select a source item.";
  if (destination.empty()) return "Select a destination item.";
  // Appended without any check for an existing pair, so the same destination can end up with two
  // sources.
  pairs_.emplace_back(source, destination);
  return {};
}

std::vector<std::string> TImportAssociations::SourceOfEachDestination() const {
  std::vector<std::string> out;
  for (const auto& d : destination_) {
    std::string source = kNoSourceAssociation;
    for (const auto& p : pairs_)
      if (p.second == d) source = p.first;
    out.push_back(source);
  }
  return out;
}

void TImportAssociations::ApplyGrid(const std::vector<std::string>& sourceOfEachDestination) {
  pairs_.clear();
  // Rows are matched to destination columns by index; extra entries on either side are ignored.
  for (size_t i = 0; i < destination_.size() && i < sourceOfEachDestination.size(); ++i) {
    if (sourceOfEachDestination[i] != kNoSourceAssociation && !sourceOfEachDestination[i].empty())
      pairs_.emplace_back(sourceOfEachDestination[i], destination_[i]);
  }
}

std::vector<std::string> TImportAssociations::UnassociatedSource() const {
  std::vector<std::string> out;
  for (const auto& s : source_)
    if (std::none_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == s; })) out.push_back(s);
  return out;
}

std::vector<std::string> TImportAssociations::UnassociatedDestination() const {
  std::vector<std::string> out;
  for (const auto& d : destination_)
    if (std::none_of(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.second == d; })) out.push_back(d);
  return out;
}

std::vector<std::string> TImportAssociations::UnmappedNamesakes() const {
  std::vector<std::string> out;
  for (const auto& d : UnassociatedDestination())
    if (std::any_of(source_.begin(), source_.end(), [&](const std::string& s) { return IEquals(s, d); }))
      out.push_back(d);
  return out;
}

std::string UnmappedNamesakesQuestion(const std::vector<std::string>& names) {
  // With {"Id"} this reads "The source has a column named Id, but it is not mapped: the statements
  // leave it out ... Go on without it?"; longer lists take the plural forms.
  return "The source has " + std::string(names.size() == 1 ? "a column" : "columns") + " named " + Join(names, ", ") +
         ", but " + (names.size() == 1 ? "it is" : "they are") +
         " not mapped: the statements leave " + (names.size() == 1 ? "it" : "them") +
         " out (\"Auto\" maps by name). Go on without " + (names.size() == 1 ? "it" : "them") + "?";
}

// ---- check and send ----------------------------------------------------------------

namespace {

// Rows per second since a start.
class TRate {
 public:
  double Of(long long rows) const {
    // Elapsed seconds since the object was built; 500 rows after 2 s gives 250.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // A zero elapsed time gives a rate of 0 rather than a division by zero.
    return s > 0 ? static_cast<double>(rows) / s : 0;
  }

 private:
  // Timing starts when the object is built, so each TRate is made right before the work it
  // measures.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

TPageKind ImportPageOf(const std::string& connectionString) {
  return UsesEmbeddedPage(connectionString) ? TPageKind::Embedded : TPageKind::SqlServer;
}

TImportPlan BuildImportPlan(const TImportChoices& choices,
                            const std::function<TImportDestination(bool wantKeys)>& readDestination) {
  TImportPlan plan;
  plan.Source = choices.Source;
  plan.Map = choices.Map;
  TImportSettings& s = plan.Settings;
  s.insertKey = choices.InsertKey;
  s.identityInsert = choices.IdentityInsert;
  // A source that holds updates, such as a volume's updates section, forces updates even when the
  // user did not choose them.
  s.update = choices.Update || SuggestedDestination(choices.Source).updates;
  s.chunkSize = choices.ChunkSize;
  s.page = choices.Page;
  // A statements file gets one row per insert, while the gateway gets 1000 rows per insert on the
  // embedded page and 100 on SQL Server.
  s.rowsPerInsert = choices.ToFile                       ? 1
                    : choices.Page == TPageKind::Embedded ? kRowsPerSentEmbeddedInsert
                                                          : kRowsPerSentInsert;
  if (choices.Source.Kind == TImportSourceKind::Volume && s.update) {
    // The source is opened here only to read its section key; CheckImport opens it again later.
    const std::string key = VolumeSectionKey(*OpenImportSource(choices.Source));
    if (!key.empty()) s.keys = {key};
  }
  // Updates, and inserts that leave out the key columns, both need keys. For example, Update=false
  // with InsertKey=false and no volume key calls readDestination(true).
  const bool needKeys = (s.update || !s.insertKey) && s.keys.empty();
  TImportDestination destination = readDestination(needKeys);
  s.table = destination.Table;
  s.destination = std::move(destination.Fields);
  // A key taken from the volume section takes precedence over the destination's keys.
  if (s.keys.empty()) s.keys = std::move(destination.Keys);
  if (needKeys && s.keys.empty()) throw EImportError(NoPrimaryKeyMessage(s.table, destination.KeysProblem));
  return plan;
}

void WriteStatementsFile(const TImportStatements& statements, const std::filesystem::path& file, bool replace) {
  // The "x" mode flag (exclusive creation, C11 and C++17) makes the open fail when the file exists
  // and replace is false.
  std::FILE* out = std::fopen(file.c_str(), replace ? "wb" : "wbx");
  if (!out) throw std::runtime_error("Cannot write " + file.string());
  // The byte-order mark is written first, and ok tracks it so that a failed mark skips the script.
  bool ok = std::fwrite(kUtf8Bom.data(), 1, kUtf8Bom.size(), out) == kUtf8Bom.size();
  try {
    if (ok) statements.WriteScript(out);
  } catch (...) {
    std::fclose(out);
    throw;
  }
  // fclose is always called, and its failure counts even when the writes succeeded, because
  // buffered data may only be flushed there.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) throw std::runtime_error("Cannot write " + file.string());
}

std::unique_ptr<TImportStatements> CheckImport(const TImportPlan& plan, std::vector<std::string>* leftOut,
                                               const std::function<void(const TImportProgress&)>& progress,
                                               const std::function<bool()>& canceled) {
  auto source = OpenImportSource(plan.Source);
  TAssociations associations = Associate(source->Fields(), plan.Settings.destination, plan.Map);
  // The left-out columns are copied only when the caller asked for them.
  if (leftOut) *leftOut = associations.leftOut;
  auto statements = std::make_unique<TImportStatements>();
  TRate rate;
  BuildStatements(*source, associations, plan.Settings, *statements, [&](long long n) {
    // Throwing from the callback is what stops BuildStatements part way through.
    if (canceled && canceled()) throw EImportCanceled();
    // Sent and ToSend are 0 because nothing has been sent during the check.
    if (progress) progress({n, 0, 0, rate.Of(n)});
  });
  return statements;
}

TImportOutcome SendImport(TGatewaySession& session, const TImportStatements& statements,
                          const std::function<void(const TImportProgress&)>& progress,
                          const std::function<bool()>& canceled) {
  TGatewayImportSender sender(session);
  TRate rate;
  return SendStatements(
      statements, sender,
      [&](long long done, long long all) {
        // Checked is the total number of rows already checked, while done and all count the
        // progress of the send.
        if (progress) progress({statements.rows, done, all, rate.Of(done)});
      },
      canceled);
}

std::string StatementsFileHead(const std::string& file, size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("File not found: " + file);
  std::string head(limit, '\0');
  // Reads at most limit bytes, and gcount then shrinks the string to what was actually read, so a
  // 100-byte file with limit 4096 gives 100 characters.
  in.read(head.data(), static_cast<std::streamsize>(limit));
  head.resize(static_cast<size_t>(in.gcount()));
  if (StartsWith(head, "\xEF\xBB\xBF")) head.erase(0, 3);
  // The stream is still good and short of end of file only when limit bytes were read, so a
  // partial last line is dropped only then.
  if (in && !in.eof()) {
    // A head that has no line break is kept whole.
    const size_t cut = head.rfind('\n');
    if (cut != std::string::npos) head.resize(cut + 1);
  }
  return head;
}

TBatchOutcome SendStatementsFile(IImportSender& sender, const std::string& file, size_t chunkSize,
                                 const std::function<void(long long, long long)>& progress,
                                 const std::function<bool()>& canceled) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("File not found: " + file);
  std::error_code ec;
  const auto size = static_cast<long long>(std::filesystem::file_size(file, ec));
  TBatchOutcome out;
  std::string chunk, line;
  long long read = 0;
  // Returns false to stop reading the file. A blank chunk is cleared without a request and without
  // counting as a chunk.
  auto send = [&]() {
    if (Trim(chunk).empty()) {
      chunk.clear();
      return true;
    }
    // Cancellation is checked just before each request, so a chunk already sent is never undone.
    if (canceled && canceled()) {
      out.canceled = true;
      return false;
    }
    try {
      sender.Send(chunk);
    } catch (const EImportSendError& e) {
      out.ok = false;
      // The chunk number is 1-based, so a failure of the third request reads "chunk 3 failed:
      // ...". Errors other than EImportSendError propagate to the caller.
      out.error = "chunk " + std::to_string(out.chunksSent + 1) + " failed: " + e.what();
      return false;
    }
    ++out.chunksSent;
    out.bytesSent += static_cast<long long>(chunk.size());
    chunk.clear();
    // Reports the bytes read so far against the file size after each chunk that was sent.
    if (progress) progress(read, size);
    return true;
  };
  bool first = true;
  while (std::getline(in, line)) {
    // The +1 counts the '\n' that getline removes, and a '\r' is still part of the line at this
    // point, so read follows the file's bytes.
    read += static_cast<long long>(line.size()) + 1;
    if (first && StartsWith(line, "\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A chunk is cut only once it has reached chunkSize and a "--new command" line follows, so
    // statements stay whole. A chunk can therefore run past chunkSize by the rest of one
    // statement, and the marker line opens the next chunk.
    if (chunk.size() >= chunkSize && Trim(line) == "--new command" && !send()) return out;
    chunk += line;
    // Lines are joined again with CRLF, whatever line endings the file uses.
    chunk += "\r\n";
  }
  // The last partial chunk goes out here; out already holds any failure or cancellation from it.
  send();
  return out;
}

std::string AnswerAsHtml(const std::string& answer) {
  std::string out;
  out.reserve(answer.size() + answer.size() / 8);
  for (size_t i = 0; i < answer.size(); ++i) {
    const char c = answer[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r':
        out += "<br>";
        // A "\r\n" pair gives one "<br>", and a lone '\r' or '\n' also gives one, so "a\r\nb\nc"
        // becomes "a<br>b<br>c".
        if (i + 1 < answer.size() && answer[i + 1] == '\n') ++i;
        break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
  return out;
}

bool CreateImportFile(const std::string& file, const std::string& headerLine) {
  std::error_code ec;
  // An existing file is left untouched, and false tells the caller that nothing was written.
  if (std::filesystem::exists(file, ec)) return false;
  // No replacing of a file that appeared meanwhile: "x" fails when it exists.
  std::FILE* f = std::fopen(file.c_str(), "wx");
  if (!f) {
    // When the open failed because the file appeared meanwhile, this is still the false answer;
    // any other failure throws.
    if (std::filesystem::exists(file, ec)) return false;
    throw std::runtime_error("Cannot write " + file);
  }
  // The header ends with CRLF and, unlike a statements file, has no byte-order mark.
  const std::string text = headerLine + "\r\n";
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("Cannot write " + file);
  return true;
}

std::filesystem::path WriteSampleImportFile(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "sample_import.tsv";
  static constexpr const char* kRows[] = {
      "1\tAnna Berg\t2024-01-15\t1250.50\ttrue",
      "2\tJonas M\u00fcller\t2024-02-03\t980\tfalse",
      "3\tLe\u00efla Haddad\t2024-03-21\t-15.25\ttrue",
      "4\tO'Neil \"Junior\"\t2024-04-30\t0\tfalse",
      "5\t\t2024-05-01\t42\ttrue",
  };
  // The whole sample goes in as the header line, so CreateImportFile's CRLF ends the last row; the
  // fifth row has an empty name cell.
  std::string text = "id:Integer\tname:string:100\tjoined:Date\tbalance:Float\tactive:boolean";
  for (const char* row : kRows) text += std::string("\r\n") + row;
  // The answer is ignored: an existing sample file is kept and its path returned all the same.
  CreateImportFile(file.string(), text);
  return file;
}

std::tm ImportFileMoment(const std::vector<std::string>& args, const std::tm& now) {
  std::tm m = now;
  if (auto date = SwitchValue(args, "date")) {
    const std::string& v = *date;
    std::string digits;
    // Eight characters are taken as they are; the check that they are digits follows below.
    if (v.size() == 8) {
      digits = v;
    } else if (v.size() == 10 && v[4] == v[7] && (v[4] == '-' || v[4] == '/')) {
      digits = v.substr(0, 4) + v.substr(5, 2) + v.substr(8, 2);
    }
    const bool ok = digits.size() == 8 && std::all_of(digits.begin(), digits.end(), [](char c) {
                      return c >= '0' && c <= '9';
                    });
    // stoi cannot throw here, because it runs only on text already checked to be digits.
    const int year = ok ? std::stoi(digits.substr(0, 4)) : 0, month = ok ? std::stoi(digits.substr(4, 2)) : 0,
              day = ok ? std::stoi(digits.substr(6, 2)) : 0;
    // Any day up to 31 passes, so "20240231" is accepted and normalised below to 2024-03-02.
    if (!ok || month < 1 || month > 12 || day < 1 || day > 31)
      throw std::runtime_error("invalid date " + v + ". Date format= yyyymmdd / yyyy-mm-dd / yyyy/mm/dd");
    // A given date replaces the whole moment, so the time of day falls to midnight.
    m = std::tm{};
    m.tm_year = year - 1900;
    m.tm_mon = month - 1;
    m.tm_mday = day;
  }
  if (auto offset = SwitchValue(args, "dateoffset")) {
    int days = 0;
    const std::string& v = *offset;
    // The pointer skips a leading '+' because from_chars refuses it, while a leading '-' is read.
    // So "+3" gives 3 and "-7" gives -7, and "3d" or "+" alone throw.
    auto [end, ec] = std::from_chars(v.data() + (!v.empty() && v[0] == '+'), v.data() + v.size(), days);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size())
      throw std::runtime_error("invalid dateoffset " + v);
    // The day may leave its month's range here; 2024-01-30 moved by 5 becomes 2024-02-04 after
    // normalising.
    m.tm_mday += days;
  }
  // Normalised in UTC arithmetic, so no daylight-saving hour moves the day.
  std::tm copy = m;
  copy.tm_isdst = 0;
  // timegm and gmtime_r normalise the out-of-range fields without using a local time zone.
  const std::time_t t = timegm(&copy);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::optional<std::string> ImportFileFromCommandLine(const std::vector<std::string>& args) {
  // "file" is used before "inputfile" when both switches are given.
  if (auto file = SwitchValue(args, "file")) return file;
  return SwitchValue(args, "inputfile");
}

}  // namespace dorvan
