#include "gateway_page/db/sqlite_confinement.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "util/text.h"

namespace dorvan::gateway {

namespace {

using Kind = RiskySqlForm::Kind;

constexpr std::array kRiskyForms{
    RiskySqlForm{Kind::kFunction, "load_extension", "it loads a library into the gateway"},
    RiskySqlForm{Kind::kFunction, "fts3_tokenizer", "it reads and installs pointers into the gateway's memory"},
    // Not in SQLite itself, but in extensions a build may carry: they read
    // and write files of the server.
    RiskySqlForm{Kind::kFunction, "readfile", "it reads a file of the server"},
    RiskySqlForm{Kind::kFunction, "writefile", "it writes a file of the server"},
    RiskySqlForm{Kind::kFunction, "edit", "it runs a program on the server"},
    // Raw pages: they bypass every check of the database's structure. (Their
    // names are SQLite's own, so no user table is taken for them.)
    RiskySqlForm{Kind::kVirtualTable, "sqlite_dbpage", "it reads and writes the file's raw pages"},
    RiskySqlForm{Kind::kVirtualTable, "sqlite_dbdata", "it reads the file's raw pages"},
    RiskySqlForm{Kind::kVirtualTable, "sqlite_dbptr", "it reads the file's raw pages"},
    RiskySqlForm{Kind::kPragmaAny, "temp_store_directory", "it moves SQLite's temporary files to any folder"},
    RiskySqlForm{Kind::kPragmaAny, "data_store_directory", "it moves SQLite's files to any folder"},
    // Temporary tables and sorts in memory would hold memory past the
    // budget's say; on disk they are counted against query_temp_space_mb.
    RiskySqlForm{Kind::kPragmaSet, "temp_store", "it keeps temporary tables and sorts in the gateway's memory"},
    // A file mapped into memory that another process truncates ends the
    // gateway with SIGBUS.
    RiskySqlForm{Kind::kPragmaSet, "mmap_size", "it maps the file into the gateway's memory"},
    RiskySqlForm{Kind::kPragmaSet, "writable_schema", "a schema written by hand can corrupt the database and memory"},
    RiskySqlForm{Kind::kPragmaSet, "schema_version", "a wrong schema version corrupts the database"},
    // Process-wide: one request would set them for every connection.
    RiskySqlForm{Kind::kPragmaSet, "hard_heap_limit", "it limits the memory of the whole gateway"},
    RiskySqlForm{Kind::kPragmaSet, "soft_heap_limit", "it limits the memory of the whole gateway"},
};

thread_local std::string tRefusalNote;

void Note(std::string note) { tRefusalNote = std::move(note); }

const RiskySqlForm* Find(std::string_view name, bool (*fits)(Kind)) {
  for (const auto& form : kRiskyForms)
    if (fits(form.kind) && IEquals(form.name, name)) return &form;
  return nullptr;
}

int Refuse(const RiskySqlForm& form) {
  Note("the embedded page refuses " + std::string(form.name) + ": " + std::string(form.why));
  return SQLITE_DENY;
}

// ---- the confined file layer ----

sqlite3_vfs gConfined;
sqlite3_vfs* gUnderlying = nullptr;
// The database file the gateway opens on this thread right now.
thread_local const char* tOpening = nullptr;

bool SameFile(const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa {}, sb {};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- temporary files: in their own folder, counted ----

std::string gTempFolder;             // empty: where the underlying layer puts them
std::uint64_t gTempMostBytes = 0;    // all temporary files together
std::atomic<std::uint64_t> gTempBytes{0};
std::atomic<std::uint64_t> gTempCount{0};

// A temporary file of a sort, index or temporary table: the underlying
// layer's file behind it, its size counted against the cap.
struct CountedFile {
  sqlite3_file base;
  std::uint64_t counted;  // the size held of the cap
  char name[512];         // the underlying layer may keep a pointer to it (for its messages)
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountedFile* Counted(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f); }

// The file's size is now at least size: false (noted) past the cap.
bool Grow(CountedFile* f, std::uint64_t size) {
  if (size <= f->counted) return true;
  const std::uint64_t more = size - f->counted;
  if (gTempBytes.fetch_add(more) + more > gTempMostBytes) {
    gTempBytes.fetch_sub(more);
    Note("the temporary files of sorts, indexes and temporary tables, all requests together, would pass " +
         std::to_string(gTempMostBytes >> 20) + " MB (web.config query_temp_space_mb)");
    return false;
  }
  f->counted = size;
  return true;
}

void Shrink(CountedFile* f, std::uint64_t size) {
  if (size >= f->counted) return;
  gTempBytes.fetch_sub(f->counted - size);
  f->counted = size;
}

int CountedClose(sqlite3_file* f) {
  Shrink(Counted(f), 0);
  sqlite3_file* real = Counted(f)->real();
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int CountedRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  return Counted(f)->real()->pMethods->xRead(Counted(f)->real(), p, n, at);
}
int CountedWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  if (!Grow(Counted(f), static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(n))) return SQLITE_FULL;
  return Counted(f)->real()->pMethods->xWrite(Counted(f)->real(), p, n, at);
}
int CountedTruncate(sqlite3_file* f, sqlite3_int64 size) {
  const int rc = Counted(f)->real()->pMethods->xTruncate(Counted(f)->real(), size);
  if (rc == SQLITE_OK) Shrink(Counted(f), static_cast<std::uint64_t>(size));
  return rc;
}
int CountedSync(sqlite3_file* f, int flags) { return Counted(f)->real()->pMethods->xSync(Counted(f)->real(), flags); }
int CountedFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Counted(f)->real()->pMethods->xFileSize(Counted(f)->real(), size);
}
int CountedLock(sqlite3_file* f, int level) { return Counted(f)->real()->pMethods->xLock(Counted(f)->real(), level); }
int CountedUnlock(sqlite3_file* f, int level) {
  return Counted(f)->real()->pMethods->xUnlock(Counted(f)->real(), level);
}
int CountedCheckReservedLock(sqlite3_file* f, int* out) {
  return Counted(f)->real()->pMethods->xCheckReservedLock(Counted(f)->real(), out);
}
int CountedFileControl(sqlite3_file* f, int op, void* arg) {
  return Counted(f)->real()->pMethods->xFileControl(Counted(f)->real(), op, arg);
}
int CountedSectorSize(sqlite3_file* f) { return Counted(f)->real()->pMethods->xSectorSize(Counted(f)->real()); }
int CountedDeviceCharacteristics(sqlite3_file* f) {
  return Counted(f)->real()->pMethods->xDeviceCharacteristics(Counted(f)->real());
}

const sqlite3_io_methods kCountedMethods = {
    1,           CountedClose,     CountedRead,     CountedWrite,       CountedTruncate,
    CountedSync, CountedFileSize,  CountedLock,     CountedUnlock,      CountedCheckReservedLock,
    CountedFileControl, CountedSectorSize, CountedDeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A temporary file (SQLite gives it no name) opened by name in the
// temporary folder, deleted on close (the underlying layer removes the name
// at once, as it does for its own temporary names), counted against the cap.
int OpenTemporaryFile(sqlite3_file* file, int flags, int* outFlags) {
  const std::string name =
      gTempFolder + "/sqlite-" + std::to_string(::getpid()) + "-" + std::to_string(gTempCount.fetch_add(1));
  auto* counted = Counted(file);
  counted->counted = 0;
  sqlite3_file* real = counted->real();
  real->pMethods = nullptr;
  file->pMethods = nullptr;
  if (name.size() + 2 > sizeof counted->name) return SQLITE_CANTOPEN;  // PlaceTemporaryFiles refuses such a folder
  std::memcpy(counted->name, name.c_str(), name.size());
  counted->name[name.size()] = counted->name[name.size() + 1] = '\0';  // a name SQLite passes on ends with two zeros
  const int rc = gUnderlying->xOpen(gUnderlying, counted->name, real, flags | SQLITE_OPEN_DELETEONCLOSE, outFlags);
  file->pMethods = rc == SQLITE_OK ? &kCountedMethods : nullptr;
  return rc;
}

// Temporary files have no name; journals and write-ahead logs are named
// after a database that is open already. A named database file is the one
// OpenConfinedDatabase opens, or none: ATTACH, VACUUM INTO and whatever
// else SQL finds end here.
int ConfinedOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  constexpr int kDatabaseFile = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB;
  if (name && (flags & kDatabaseFile) && !(tOpening && SameFile(name, tOpening))) {
    file->pMethods = nullptr;  // nothing to close
    Note("the gateway opens no database file but the one its connection string names");
    return SQLITE_PERM;
  }
  if (!name && !gTempFolder.empty()) return OpenTemporaryFile(file, flags, outFlags);
  return gUnderlying->xOpen(gUnderlying, name, file, flags, outFlags);
}

void* NoLibrary(sqlite3_vfs*, const char*) { return nullptr; }
void NoLibraryError(sqlite3_vfs*, int size, char* out) {
  if (size > 0) std::snprintf(out, static_cast<size_t>(size), "%s", "the gateway loads no library");
}

void RegisterConfinedVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    gUnderlying = sqlite3_vfs_find(nullptr);
    gConfined = *gUnderlying;  // its own data (pAppData) too: the other methods are the default's
    gConfined.pNext = nullptr;
    gConfined.zName = "dorvan-confined";
    gConfined.xOpen = ConfinedOpen;
    gConfined.szOsFile = static_cast<int>(sizeof(CountedFile)) + gUnderlying->szOsFile;
    gConfined.xDlOpen = NoLibrary;
    gConfined.xDlError = NoLibraryError;
    sqlite3_vfs_register(&gConfined, 0);
  });
}

}  // namespace

std::span<const RiskySqlForm> RiskySqlForms() { return kRiskyForms; }

int RefuseRiskyForm(int action, const char* arg1, const char* arg2) {
  const RiskySqlForm* form = nullptr;
  switch (action) {
    case SQLITE_FUNCTION:  // arg2: the function
      if (arg2) form = Find(arg2, [](Kind k) { return k == Kind::kFunction; });
      break;
    case SQLITE_PRAGMA:  // arg1: the pragma, arg2: its value or NULL
      if (arg1)
        form = Find(arg1, [](Kind k) { return k == Kind::kPragmaAny || k == Kind::kPragmaSet; });
      if (form && form->kind == Kind::kPragmaSet && !arg2) form = nullptr;
      break;
    case SQLITE_READ:  // arg1: the table
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      if (arg1) form = Find(arg1, [](Kind k) { return k == Kind::kVirtualTable; });
      break;
    case SQLITE_CREATE_VTABLE:  // arg2: the module
    case SQLITE_DROP_VTABLE:
      if (arg2) form = Find(arg2, [](Kind k) { return k == Kind::kVirtualTable; });
      break;
    default:
      break;
  }
  return form ? Refuse(*form) : SQLITE_OK;
}

bool PlaceTemporaryFiles(const std::filesystem::path& folder, std::uint64_t mostBytes) {
  std::error_code ec;
  // Room for the files' names (CountedFile::name).
  if (folder.string().size() > 400) return false;
  std::filesystem::remove_all(folder, ec);  // what a process that ended left
  if (::mkdir(folder.c_str(), 0700) != 0) return false;
  gTempFolder = folder.string();
  gTempMostBytes = mostBytes;
  return true;
}

const char* ConfinedVfsName() {
  RegisterConfinedVfs();
  return gConfined.zName;
}

int OpenConfinedDatabase(const char* file, sqlite3** db, int flags) {
  const char* vfs = ConfinedVfsName();
  tOpening = file;
  int rc = sqlite3_open_v2(file, db, flags, vfs);
  tOpening = nullptr;
  return rc;
}

std::string_view TakeRefusalNote() {
  thread_local std::string taken;
  taken = std::move(tRefusalNote);
  tRefusalNote.clear();
  return taken;
}

void NoteRefusal(std::string note) { Note(std::move(note)); }

void ClearRefusalNote() { tRefusalNote.clear(); }

}  // namespace dorvan::gateway
