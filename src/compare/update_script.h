// Update scripts that bring an object of one side to the other side's
// database, built from the objects' original texts. Tables get their new
// columns and their primary key only; views, procedures, functions and
// triggers are created, or altered when the destination has them. What
// cannot be scripted is said, never sent as an empty script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "compare/compare_engine.h"
#include "util/statement_separator.h"

namespace dorvan::compare {

inline constexpr const char* kTableUpdateNote =
    "Beta 1 of Dorvan Studio supports limited table update scripts, which only include new fields and primary keys";

struct TUpdateScript {
  std::string Script;       // statements separated by "--new command" lines; empty when nothing is scripted
  std::string Note;         // kTableUpdateNote for tables
  std::string NotScripted;  // why nothing was scripted; empty when Script is set
};

// Tables, views, procedures, functions and triggers.
bool IsUpdatableType(std::string_view typeLite);

// The primary-key columns of a table text: after ":" of its last line that
// begins (trimmed, any case) with "primary key:", split at ",", trimmed.
std::vector<std::string> TableKeyColumns(std::string_view tableText);

// The script that makes the destination's object like the source's.
TUpdateScript BuildUpdateScript(std::string_view typeLite, std::string_view name, std::string_view source,
                                std::string_view destination);

// Which way a whole script goes.
enum class TScriptDirection { ToRight, ToLeft };

struct TSyncScript {
  std::string Script;                    // every scripted object, "--new command" between them
  std::vector<std::string> NotScripted;  // "[T] name: reason", one per differing object left out
  int Scripted = 0;
};
// The script for every object of the comparison that differs, tables first,
// then functions, views, procedures and triggers (so that what an object
// uses exists before it), by name within a type.
TSyncScript BuildSyncScript(const TDdlComparison& comparison, TScriptDirection direction);

}  // namespace dorvan::compare
