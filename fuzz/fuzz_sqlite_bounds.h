// Keeps each fuzz input's SQLite work small and local: every connection
// opened in the process gets a budget of virtual machine steps (reset per
// input), short values, no attached databases (so neither ATTACH nor VACUUM
// INTO can create files outside the scratch folder) and a heap limit.
#pragma once

#include <sqlite3.h>

namespace dorvan::fuzz {

inline int g_progressTicks = 0;
inline constexpr int kProgressEvery = 1000;  // VM steps between ticks
inline constexpr int kMaxTicks = 2000;       // about 2 million steps per input

inline int ProgressGuard(void*) { return ++g_progressTicks > kMaxTicks; }

inline void BoundConnection(sqlite3* db) {
  sqlite3_progress_handler(db, kProgressEvery, ProgressGuard, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, 1 << 20);
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
}

inline int BoundOnOpen(sqlite3* db, char**, const sqlite3_api_routines*) {
  BoundConnection(db);
  return SQLITE_OK;
}

// Once per process, before any connection is opened.
inline void InstallSqliteBounds() {
  sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(BoundOnOpen));
  sqlite3_hard_heap_limit64(256LL << 20);
}

// Per input.
inline void ResetSqliteBudget() { g_progressTicks = 0; }

}  // namespace dorvan::fuzz
