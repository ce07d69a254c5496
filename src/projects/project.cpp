/*
 * Helpers for the project record: the database shown and the one connected to, copying a project
 * under its own id, random braced ids, project name rules, and the "ENC-" stored form of
 * passwords. A project counts as deleted when its name is blank.
 */
#include "projects/project.h"

#include <unistd.h>

#include <random>

#include "util/scramble.h"
#include "util/text.h"

namespace dorvan {
namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string ShownDatabaseOf(const TProject& project) {
  const std::string database = Trim(project.DefaultDatabase);
  return database.empty() ? std::string(kServerDefaultDatabase) : database;
}

std::string ConnectionDatabaseOf(const TProject& project) {
  const std::string shown = ShownDatabaseOf(project);
  // A leading "#" of the shown database is removed for the connection.
  return shown.starts_with('#') ? shown.substr(1) : shown;
}

void TProject::CopyFrom(const TProject& other) {
  // Every field is copied except Id, which keeps its old value.
  const std::string id = Id;
  *this = other;
  Id = id;
}

bool TProject::IsPHP() const { return IContains(DorvanUrl, ".php"); }

bool TProject::Deleted() const { return Trim(ProjectName).empty(); }

std::string NewGuid() {
  // Seeded again in a forked child: two processes must never make the same ids.
  static thread_local std::mt19937_64 engine;
  static thread_local pid_t seededIn = 0;
  // seededIn starts at 0, which no running process has as its id, so the first call in each thread
  // seeds the engine, and so does the first call after a fork.
  if (seededIn != ::getpid()) {
    seededIn = ::getpid();
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine.seed(seed);
  }
  std::uniform_int_distribution<int> digit(0, 15);
  static const char* digits = "0123456789ABCDEF";
  std::string out = "{";
  for (int group : {8, 4, 4, 4, 12}) {
    if (out.size() > 1) out += '-';
    for (int i = 0; i < group; ++i) out += digits[digit(engine)];
  }
  out += '}';
  // The layout is "{8-4-4-4-12}", 38 characters, so index 15 is the first digit of the third group
  // and index 20 the first digit of the fourth.
  out[15] = '4';  // version 4 (random)
  out[20] = "89AB"[digit(engine) & 3];
  return out;
}

bool IsGuid(std::string_view id) {
  if (id.size() != 38 || id.front() != '{' || id.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? id[i] != '-' : !IsHexDigit(id[i])) return false;
  }
  return true;
}

bool SameProjectName(std::string_view a, std::string_view b) { return IEquals(Trim(a), Trim(b)); }

bool IsAcceptableProjectName(std::string_view name) {
  const std::string trimmed = Trim(name);
  if (trimmed.empty() || trimmed[0] == '[' || IEquals(trimmed, "projects")) return false;
  // The explicit length of 3 is needed so that the NUL character is part of the set. The untrimmed
  // name is checked here.
  return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string UnacceptableNameMessage(std::string_view name) {
  return "The project name \"" + Trim(name) +
         "\" cannot be used: a name may not begin with \"[\", be \"projects\" or hold line breaks";
}

bool IsStoredPassword(std::string_view text) {
  // The stored form is "ENC-" followed by an even number of hex digits, in either case.
  if (!StartsWith(text, "ENC-")) return false;
  const std::string_view hex = text.substr(4);
  if (hex.size() % 2 != 0) return false;
  for (char c : hex) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

std::string DecodeStoredPassword(std::string_view stored) {
  if (!IsStoredPassword(stored)) return std::string(stored);
  return DecryptX(stored.substr(4), kStoredPasswordKey);
}

std::string StorePassword(std::string_view text) {
  // Text already in stored form is returned unchanged, so storing twice gives the same result.
  if (IsStoredPassword(text)) return std::string(text);
  return "ENC-" + EncryptX(text, kStoredPasswordKey);
}

}  // namespace dorvan
