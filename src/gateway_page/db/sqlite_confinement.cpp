#include "gateway_page/db/sqlite_confinement.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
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
    // A file mapped into memory that another process truncates ends the
    // gateway with SIGBUS.
    // Temporary tables and sorts in memory would hold memory past the
    // budget's say; on disk they are counted against query_temp_space_mb.
    RiskySqlForm{Kind::kPragmaSet, "temp_store", "it keeps temporary tables and sorts in the gateway's memory"},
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
