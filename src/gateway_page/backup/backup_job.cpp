/*
 * Runs one database backup request for the gateway page. It reads the session text, the job type,
 * the file names and each table's previous state. Then it either reports the highest values only
 * (read-only) or writes a volume file on a worker thread while the calling thread keeps touching
 * the progress file. JobWatch ties the job to its progress and cancel files, and
 * OutputResultSetTsvEx copies a reader's rows into the volume as TSV. Inside BackupJob,
 * ReadTables, ReadStates, GetMaxValues, CollectData and NextSessionText must run in that order,
 * because each fills the state the next one reads.
 */
#include "gateway_page/backup/backup_job.h"

#include <sys/stat.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "gateway_page/backup/backup_modes.h"
#include "gateway_page/backup/progress_file.h"
#include "gateway_page/backup/session_info.h"
#include "gateway_page/request/gateway_page.h"
#include "gateway_page/results/result_rendering.h"
#include "gateway_page/text/name_quoting.h"
#include "util/files.h"
#include "util/sections.h"
#include "util/text.h"

namespace dorvan::gateway {

namespace fs = std::filesystem;

// A cancel is asked for by the mere existence of the cancel file; with no cancel path set, the
// answer is always false.
bool JobWatch::CancelRequested() const {
  if (cancel.empty()) return false;
  struct stat st {};
  return ::stat(cancel.c_str(), &st) == 0;
}

// Progress lines are appended only while the watch is in use.
void JobWatch::Progress(std::string_view line) const {
  if (InUse()) AppendProgressX20(progress, line);
}

// Writes the header line, one "//" line per comment, then each row ending in CRLF. It returns
// false only when a cancel stopped it; rows then holds the rows already written. For example, a
// cancel seen at row 500 leaves rows at 499.
bool OutputResultSetTsvEx(ResultReader& reader, const std::vector<std::string>& comments, VolumeFile& out,
                          const JobWatch& watch, long long& rows) {
  rows = 0;
  out.Write(ResultRendering::TsvHeader(reader.Columns()));
  out.Write("\r\n");
  for (const auto& c : comments) {
    out.Write("//");
    out.Write(c);
    out.Write("\r\n");
  }
  // The cancel is checked once before any row, so even a result with no rows can be stopped here.
  if (watch.InUse() && watch.CancelRequested()) return false;
  // A result without columns gets only its header and comments and counts 0 rows.
  if (reader.Columns().empty()) return true;
  const auto kinds = ResultRendering::ColumnKinds(reader);
  // Rows go straight into the volume's buffer; Written is called after each row and its CRLF are
  // in place.
  std::string& buffer = out.Buffer();
  while (reader.Read()) {
    // n is the 1-based number of the row about to be written, so the cancel check and the progress
    // line come at rows 500, 1000 and so on.
    const long long n = rows + 1;
    if (watch.InUse() && n % 500 == 0) {
      if (watch.CancelRequested()) return false;
      watch.Progress("processing row: " + std::to_string(n));
    }
    ResultRendering::AppendTsvRow(reader, kinds, buffer, true);
    buffer.append("\r\n");
    out.Written();
    rows = n;
  }
  return true;
}

namespace {

// The column names of the probe's result, to check the session's field names.
bool HasColumn(const std::vector<ColumnInfo>& columns, std::string_view name) {
  // The match ignores case, and unnamed columns never match.
  for (const auto& c : columns)
    if (!c.name.empty() && IEquals(c.name, name)) return true;
  return false;
}

// Runs body on a thread of its own; meanwhile this thread gives the progress
// file the current time every few seconds, so a job busy inside one long
// statement never looks silent. Whatever ends body (the answer's finishing
// step included) ends this call the same way.
void RunWithHeartbeat(GatewayPage& page, const fs::path& progress, const std::function<void()>& body) {
  // done and the notification are guarded by mutex; failure is read only after join, so the
  // worker's write to it is seen.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The wait returns false only on a timeout with done still false, so the progress file is
    // touched once per kHeartbeatInterval until body ends.
    while (!ended.wait_for(lock, kHeartbeatInterval, [&] { return done; }))
      TouchProgress(progress, BackupNow(page.Context().Request()));
  }
  // The worker is always joined before any failure is rethrown, so no running thread outlives the
  // locals it captured.
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// Holds one backup request's state. Run fills the job's settings and starts Write; the remaining
// members fill tables_ and index_ and render them.
class BackupJob {
 public:
  BackupJob(GatewayPage& page, const BackupCatalog& catalog) : page_(page), catalog_(catalog) {}

  void Run() {
    folder_ = BackupFolderOf(page_);
    lines_ = SplitLines(page_.Field("session_str"));
    readOnly_ = page_.Field("readonly") == "1";
    jobTypeText_ = GetIniSectionStr("[job_type]", lines_);
    type_ = BackupTypeOf(jobTypeText_);
    files_ = GenerateFilenames(folder_, type_, page_.Field("workstation_id"));
    auto& common = page_.Context();
    common.ProgressFilename = files_.progress.string();
    common.CancelFilename = files_.cancel.string();
    common.NextJobDetailsFilename = files_.nextJob.string();
    page_.DebugMsg("starting: BackupDatabaseEx");

    // The incremental job id is the session's [job_id] plus one when that value parses within 0 to
    // 999999998; for example "41" gives 42, while "abc" leaves it at 0.
    if (type_ == BackupType::kIncremental) {
      long long previous = 0;
      if (TryParseInt64(Trim(GetIniSectionStr("[job_id]", lines_)), previous) && previous >= 0 &&
          previous < 999999999)
        jobId_ = previous + 1;
    }

    // A read-only request runs the same table reading as a full job but writes only the answer.
    if (readOnly_) {
      // Reports the highest values only: no volume, no progress, cancel or
      // next-job file, no lock.
      ReadTables();
      ReadStates();
      GetMaxValues();
      const std::string next = NextSessionText();
      page_.Write("\r\n\r\n[database_backup_READ_ONLY]\r\n");
      page_.Write(next);
      page_.DebugMsg("finished: BackupDatabaseEx");
      WriteDebugMessagesToAnswer();
      return;
    }

    std::error_code ec;
    fs::create_directories(folder_, ec);
    // When the lock is not held but its file exists, another job of this workstation is taken to
    // be running, and the answer is the refusal decided from that job's progress file.
    JobLock lock = JobLock::TryAcquire(files_.lock);
    if (!lock.Held() && fs::exists(files_.lock, ec)) {
      InitVerdict v = DecideInit(ReadProgressState(files_.progress, BackupNow(page_.Context().Request())), true);
      page_.EndWithOnly(InProgressRefusal(v));
    }
    // The previous job of this workstation ended before its volume had a
    // byte (a crash): its empty working file goes.
    RemoveEmptyCrashedVolume(folder_, lock.Noted());
    // lock_ points to this local lock. RunWithHeartbeat returns only after its worker ended, so
    // Write never reaches the lock after Run's frame is gone.
    lock_ = &lock;
    watch_.progress = files_.progress;
    watch_.cancel = files_.cancel;
    RunWithHeartbeat(page_, files_.progress, [this] { Write(); });
  }

 private:
  // The job that writes a volume, on its own thread.
  void Write() {
    watch_.Progress("initializing");
    const BackupTimePoint start = BackupNow(page_.Context().Request());
    const std::string database = BackupDatabaseName(page_);
    const std::string volumeName =
        type_ == BackupType::kCustom
            ? database + "_CUSTOM_" + FileStampText(start) + ".db_bak"
            : database + "_JOB=" + JobIdText(jobId_) + "_" + FileStampText(start) + ".db_bak";
    // A name of its own: jobs of other workstations may start in the same
    // millisecond, or share the job id.
    if (!volume_.CreateFree(folder_, volumeName))
      page_.EndWithOnly("error: permission denied, while initializing file: " + (folder_ / volumeName).string() +
                       ".PART");
    // Path is the working file; FinishedPath is the name it gets once Publish succeeds.
    volumePath_ = volume_.FinishedPath();
    const fs::path working = volume_.Path();
    // The working file's name is noted in the lock so a later run can remove it through
    // RemoveEmptyCrashedVolume if it stays empty.
    if (lock_) lock_->Note(working.filename().string());
    std::error_code ec;

    volume_.Write("[export start date/time]\r\n" + ServerTimeText(start) + "\r\n\r\n[job id]\r\n" +
                  JobIdText(jobId_) + "\r\n\r\n");
    ReadTables();
    std::string list = "[list of tables]\r\n";
    for (const auto& t : tableNames_) list += t + "\r\n";
    volume_.Write(list + "\r\n\r\n");

    ReadStates();
    GetMaxValues();
    // A cancel skips the whole end of the job: no index, no next-job file and no answer section.
    if (!CollectData()) {
      CancelBackup();
      return;
    }
    const std::string next = NextSessionText();

    // The end of a job, in this order: the volume complete under its own
    // name, then the next-job file, then the end mark. A failure on the way
    // writes no end mark and leaves the next-job file as it was.
    std::string tail = "\r\n[next_session_info]\r\n" + next + "\r\n\r\n[index]\r\n";
    for (const auto& line : index_) tail += line + "\r\n";
    volume_.Write(tail + "\r\n");
    try {
      volume_.Finish();
    } catch (const std::exception& e) {
      page_.EndWithOnly(std::string("error: ") + e.what());
    }
    if (!volume_.Publish(ec)) page_.EndWithOnly("error: could not rename " + working.string() + ": " + ec.message());
    // Only incremental jobs write the next-job file, and only after the volume was published.
    if (type_ == BackupType::kIncremental) {
      try {
        WriteFileBytes(files_.nextJob, next);
      } catch (const std::exception& e) {
        page_.EndWithOnly(std::string("error: ") + e.what());
      }
    }

    page_.Write("\r\n\r\n");
    if (type_ == BackupType::kCustom) {
      page_.Write("[database_backup_CUSTOM]\r\n");
    } else {
      page_.Write("[database_backup]\r\n");
      page_.Buffer().WriteTable1("exported ok. fn=" + volumePath_.string());
    }
    page_.Write(next);

    // The progress file gets the details, a copy of the answer and the debug messages; the end
    // mark comes last.
    watch_.Progress(ProgressDetails());
    page_.DebugMsg("finished: BackupDatabaseEx");
    WriteDebugMessagesToAnswer();
    watch_.Progress(std::string("\r\n\r\n") +
                    (type_ == BackupType::kCustom ? "[database_backup_CUSTOM]" : "[database_backup]") + "\r\n" +
                    next);
    page_.DebugMsg("finalizing");
    std::string debug = "\r\n[debug messages]";
    for (const auto& m : page_.Context().DebugMessages()) debug += "\r\n." + m;
    watch_.Progress(debug);
    AppendProgressEndMark(files_.progress, "\r\n[finalization]\r\n<completed>");
  }

  // Custom jobs take their tables from the trimmed, non-empty lines of [container_tables]; other
  // types take every table the catalog lists.
  void ReadTables() {
    if (type_ == BackupType::kCustom) {
      for (const auto& line : SplitTextLines(GetIniSectionStr("[container_tables]", lines_))) {
        std::string name = Trim(line);
        if (!name.empty()) tableNames_.push_back(name);
      }
    } else {
      tableNames_ = catalog_.getAllTableNames(page_);
    }
  }

  // One record per table, from its state in the session text.
  void ReadStates() {
    // Each table's section is parsed into its TableInfo. When the state asks for detection, the
    // catalog's key and date fields are used, and each date field starts from "1900-1-1 00:00:00".
    for (const auto& name : tableNames_) {
      TableInfo info;
      info.TableName = name;
      StateKind kind = StateKind::kParsed;
      std::string error =
          ParseSessionInfo(name, GetIniSectionStr("[" + name + "]", lines_), type_, info, kind);
      if (!error.empty()) page_.EndWithOnly(error);
      if (kind == StateKind::kDetect) {
        DetectedBackupFields found = catalog_.autoDetectTableUpdateFields(page_, name);
        if (found.backedUp) {
          info.RowIdField = found.keyField;
          for (const auto& f : found.dateFields) {
            DateFieldState d;
            d.name = f;
            d.previousText = "1900-1-1 00:00:00";
            info.DateFields.push_back(std::move(d));
          }
        }
      }
      tables_.push_back(std::move(info));
    }
  }

  // The highest key and the latest update of every table with a key field.
  void GetMaxValues() {
    // Tables without a key field get no maximum and are skipped.
    for (auto& t : tables_) {
      if (t.RowIdField.empty()) continue;
      const std::string table = QuoteBracket(t.TableName);
      std::vector<ColumnInfo> columns;
      try {
        // A one-row probe yields the column names that are used to check the state's field names.
        auto reader = page_.QueryOrThrow("select top 1 * from " + table);
        columns = reader->Columns();
        reader->Read();
        reader->Close();
      } catch (const std::exception& e) {
        // Its state goes on unchanged, so the next job starts it where this one would have.
        t.Problematic = true;
        t.Problem = e.what();
        // RowIdTo takes the table's from value, and each date's latest takes its previous, so the
        // state passed on is the same as before.
        t.RowIdTo = t.FromText();
        for (auto& d : t.DateFields) d.latestText = d.previousText;
        page_.DebugMsg("table could not be read, its state is passed on unchanged: " + t.TableName + ": " +
                       t.Problem);
        continue;
      }
      for (const std::string* field : FieldNames(t))
        if (!HasColumn(columns, *field))
          page_.EndWithOnly("error: while parsing field [" + t.TableName + "].[" + *field +
                           "]. Error message=no such column in the table");

      const std::string keySql = "select max(" + QuoteBracket(t.RowIdField) + ") from " + table;
      std::string high;
      try {
        auto reader = page_.QueryOrThrow(keySql);
        if (!reader->Columns().empty() && reader->Read() && !reader->IsNull(0)) high = Trim(reader->Value(0));
        reader->Close();
      } catch (const std::exception& e) {
        page_.EndWithOnly("error: while parsing field [" + t.TableName + "].[" + t.RowIdField +
                         "]. Error message=" + e.what());
      }
      // An empty table or a null maximum gives "-1"; RowIdTo is then "-1" and RowIdToValue is -1.
      if (high.empty()) high = "-1";
      if (!TryParseInt64(high, t.RowIdToValue))
        page_.EndWithOnly("error: while parsing field [" + t.TableName + "].[" + t.RowIdField +
                         "]. Error message=not an integer: " + high);
      t.RowIdTo = high;

      for (auto& d : t.DateFields) {
        std::string latest =
            page_.QueryDateTimeOrEnd("select max(" + QuoteBracket(d.name) + ") from " + table);
        auto parsed = ParseBackupDate(latest);
        if (!parsed)
          page_.EndWithOnly("error: while parsing field [" + t.TableName + "].[" + d.name +
                           "]. Error message=not a date: " + latest);
        d.latest = *parsed;
        d.latestText = BackupDateText(*parsed);
      }
    }
  }

  // The pointers refer into t and stay valid only while t lives unchanged.
  static std::vector<const std::string*> FieldNames(const TableInfo& t) {
    std::vector<const std::string*> names{&t.RowIdField};
    for (const auto& d : t.DateFields) names.push_back(&d.name);
    return names;
  }

  // Copies the rows into the volume; false when a cancel stopped it.
  bool CollectData() {
    // The details list each table's range before any rows are written.
    std::string details = "[table details]\r\n";
    for (const auto& t : tables_)
      if (!t.TableName.empty()) details += t.TableName + ": " + t.FromText() + " .. " + t.RowIdTo + "\r\n";
    details += "\r\n[table.field: from .. to]\r\n";
    for (const auto& t : tables_) {
      if (t.TableName.empty() || t.RowIdField.empty()) continue;
      details += "...[" + t.TableName + "]." + t.RowIdField + ": >" + t.FromText() + " .. <=" + t.RowIdTo + "\r\n";
      for (const auto& d : t.DateFields)
        details += "...[" + t.TableName + "]." + d.name + ": " + d.previousText + " .. " + d.latestText + "\n";
    }
    volume_.Write(details + "\r\n");

    // Every named table gets a progress line, but tables without a key or marked problematic get
    // no section in the volume.
    for (const auto& t : tables_) {
      if (t.TableName.empty()) continue;
      watch_.Progress("backing up table: " + t.TableName);
      if (t.RowIdField.empty() || t.Problematic) continue;
      const std::string table = QuoteBracket(t.TableName);
      const std::string key = QuoteBracket(t.RowIdField);
      volume_.Write("[" + t.TableName + "]\r\n");
      if (watch_.CancelRequested()) return false;

      // The query selects only rows new since the last job. With RowIdFrom 100 and RowIdToValue
      // 250 it reads "where [id] > 100 and [id] <= 250"; without a RowIdFrom only the upper bound
      // applies.
      std::string sql = "select * from " + table + " where ";
      if (t.RowIdFrom) sql += key + " > " + std::to_string(*t.RowIdFrom) + " and ";
      sql += key + " <= " + std::to_string(t.RowIdToValue);
      long long rows = 0;
      std::vector<ColumnInfo> columns;
      {
        auto reader = page_.QueryOrEnd(sql);
        columns = reader->Columns();
        bool complete = OutputResultSetTsvEx(*reader, {t.RowIdField + ": " + t.FromText() + ".." + t.RowIdTo},
                                             volume_, watch_, rows);
        reader->Close();
        if (!complete || watch_.CancelRequested()) return false;
      }
      page_.tsvRowsWritten = rows;
      // The index gets a "name|rows" line only for sections that have rows.
      if (rows > 0) index_.push_back(t.TableName + "|" + std::to_string(rows));
      volume_.Write("\r\n");
      if (t.DateFields.empty()) continue;

      volume_.Write("[" + t.TableName + "..updates]\r\n");
      watch_.Progress("...processing updates for table: " + t.TableName);
      std::vector<std::string> comments;
      std::string condition;
      // Each date field adds one OR clause for dates after its previous value up to its latest
      // value; RemoveTrailing drops the last "or".
      for (const auto& d : t.DateFields) {
        const std::string field = QuoteBracket(d.name);
        condition += " (" + field + " > '" + catalog_.dateLiteral(d.previous) + "' and " + field + " <= '" +
                     catalog_.dateLiteral(d.latest) + "') or \n";
        comments.push_back(d.name + ": " + d.previousText + ".." + d.latestText);
      }
      condition = RemoveTrailing(condition, "or");
      if (watch_.CancelRequested()) return false;
      rows = 0;
      if (t.RowIdFrom) {
        // Updates are the old rows (key up to RowIdFrom) whose date changed within the range, so
        // rows already copied as new are not copied twice.
        auto reader = page_.QueryOrEnd("select * from " + table + " where (" + key +
                                   " <= " + std::to_string(*t.RowIdFrom) + ") and (" + Trim(condition) + ")");
        bool complete = OutputResultSetTsvEx(*reader, comments, volume_, watch_, rows);
        reader->Close();
        if (!complete) return false;
      } else {
        // Without a previous key every row was new and went above: no updates.
        HeaderOnly(columns, comments);
      }
      if (watch_.CancelRequested()) return false;
      page_.tsvRowsWritten = rows;
      if (rows > 0) index_.push_back(t.TableName + "..updates|" + std::to_string(rows));
      volume_.Write("\r\n");
    }
    return true;
  }

  void HeaderOnly(const std::vector<ColumnInfo>& columns, const std::vector<std::string>& comments) {
    volume_.Write(ResultRendering::TsvHeader(columns) + "\r\n");
    for (const auto& c : comments) volume_.Write("//" + c + "\r\n");
  }

  // The cancel file is removed so that the next job does not find itself cancelled at once.
  void CancelBackup() {
    volume_.Abandon();  // the ".PART" file stays with what was written
    AppendProgressEndMark(files_.progress, "\r\n[finalization]\r\n<canceled>");
    std::error_code ec;
    fs::remove(files_.cancel, ec);
  }

  // Each line is prefixed with "...". A table that has PrevState gets it copied as it stands;
  // otherwise, for example, key id with RowIdTo 250 gives "...[Orders]" and "...id=250", followed
  // by one "name=latest" line per date field.
  std::string NextSessionText() const {
    std::string next;
    auto line = [&next](std::string_view s) {
      next.append("...").append(s).append("\r\n");
    };
    if (readOnly_) {
      line("[max_values]");
    } else if (type_ == BackupType::kIncremental) {
      line("[job_id]");
      line(JobIdText(jobId_));
    }
    for (const auto& t : tables_) {
      if (!t.PrevState.empty()) {
        for (const auto& l : SplitTextLines(t.PrevState)) line(l);
        continue;
      }
      if (t.TableName.empty()) continue;
      line("[" + t.TableName + "]");
      if (t.RowIdField.empty()) {
        // Named all the same, so the client sees every table and copies this one whole.
        line("no_key");
        continue;
      }
      // A table without a previous key that could not be read stays without one.
      if (t.Problematic && !t.RowIdFrom) {
        line(t.RowIdField);
      } else {
        line(t.RowIdField + "=" + t.RowIdTo);
      }
      for (const auto& d : t.DateFields) line(d.name + "=" + d.latestText);
    }
    return next;
  }

  // Tables without a key are listed as SKIPPED, but only in incremental jobs.
  std::string ProgressDetails() const {
    std::string s = "\r\n[progress details]\r\n";
    for (const auto& t : tables_) {
      if (t.TableName.empty()) continue;
      if (t.RowIdField.empty()) {
        if (type_ == BackupType::kIncremental) s += "\r\ntable: " + t.TableName + "\r\n. ...SKIPPED";
        continue;
      }
      s += "\r\ntable: " + t.TableName + "\r\n." + t.RowIdField + ":" + t.FromText() + ".." + t.RowIdTo;
      for (const auto& d : t.DateFields) s += "\r\n" + d.name + ":" + d.previousText + ".." + d.latestText;
    }
    return s + "\r\n";
  }

  // Each message is written as a line starting with ".", and nothing is written when there are no
  // messages.
  void WriteDebugMessagesToAnswer() {
    const auto& messages = page_.Context().DebugMessages();
    if (messages.empty()) return;
    page_.Write("\r\n[debug messages]\r\n");
    for (const auto& m : messages) {
      page_.Write(".");
      page_.WriteLine(m);
    }
  }

  GatewayPage& page_;
  const BackupCatalog& catalog_;
  fs::path folder_;
  std::vector<std::string> lines_;
  bool readOnly_ = false;
  std::string jobTypeText_;
  BackupType type_ = BackupType::kIncremental;
  BackupFileNames files_;
  long long jobId_ = 0;
  std::vector<std::string> tableNames_;
  std::vector<TableInfo> tables_;
  std::vector<std::string> index_;
  JobWatch watch_;
  VolumeFile volume_;
  fs::path volumePath_;
  // Null in read-only runs, where no lock is taken.
  JobLock* lock_ = nullptr;  // Run's, while the job runs
};

}  // namespace

// Each call builds a new job, so no state is carried from one request to the next.
void BackupDatabaseMode(GatewayPage& page, const BackupCatalog& catalog) {
  BackupJob job(page, catalog);
  job.Run();
}

}  // namespace dorvan::gateway
