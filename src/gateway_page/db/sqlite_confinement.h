// What SQL on an embedded database may not reach: code, process memory, and
// files other than the database itself. Two lines hold it: the authorizer
// refuses the statements (the list below, ATTACH, DETACH), and the
// connection's file layer opens no named database file but the one the
// gateway itself opened, whatever way the SQL found to ask for one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace dorvan::gateway {

// The SQL forms the embedded page refuses, with what each could do.
struct RiskySqlForm {
  enum class Kind {
    kFunction,      // any call of the function
    kPragmaSet,     // the pragma given a value (reading it stays allowed)
    kPragmaAny,     // the pragma in any form
    kVirtualTable,  // reading, writing or creating a table of that module
  };
  Kind kind;
  std::string_view name;
  std::string_view why;
};
std::span<const RiskySqlForm> RiskySqlForms();

// SQLITE_DENY for a form of the list, SQLITE_OK otherwise; the authorizer's
// arguments. Notes the refused form for RefusalNote.
int RefuseRiskyForm(int action, const char* arg1, const char* arg2);

// The name of the file layer that confines a connection: it opens a named
// database file only while OpenConfinedDatabase opens that very file, and
// loads no library. Registered on first use.
const char* ConfinedVfsName();

// Puts the temporary files of sorts, indexes and temporary tables (SQLite
// gives them no name) into folder, made anew (emptied of what an ended
// process left), each named and deleted on close, and holds their size, all
// connections together, to mostBytes: a write past it fails (SQLITE_FULL)
// with a note naming query_temp_space_mb. Call before any connection opens;
// false when the folder cannot be made or its path is too long (then they
// stay where SQLite puts them).
bool PlaceTemporaryFiles(const std::filesystem::path& folder, std::uint64_t mostBytes);

// That folder, in the page folder.
inline constexpr const char* kTemporaryFolderName = "dorvan_temp";

// sqlite3_open_v2 of an existing file through the confined file layer,
// link-free path expected (SQLITE_OPEN_NOFOLLOW).
int OpenConfinedDatabase(const char* file, sqlite3** db, int flags);

// What the last refusal on this thread was, to add to SQLite's message
// ("not authorized", "unable to open database"); empty when nothing was
// refused. Cleared by reading it.
std::string_view TakeRefusalNote();

// Notes a refusal made elsewhere (the connection's own authorizer rules).
void NoteRefusal(std::string note);

// Clears a note left by a statement whose failure was not reported.
void ClearRefusalNote();

}  // namespace dorvan::gateway
