// TProject: one connection profile (a name, the gateway page and its account,
// the SQL Server connection string, the default database), with the rules
// every part of the program applies to project names, ids and stored
// passwords.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorvan {

inline constexpr std::string_view kNewProjectName = "<new project>";
// The account of the local gateway's credentials file (its service folder is
// installed with it); proposed for nothing else.
inline constexpr std::string_view kDefaultGatewayUser = "dorvan_user1";
inline constexpr std::string_view kLocalGatewayPassword = "tulip9";
// Key of the "ENC-" form of stored gateway passwords.
inline constexpr std::uint16_t kStoredPasswordKey = 40718;

struct TProject {
  std::string Id;  // "{8-4-4-4-12}" hexadecimal GUID; names the project folder
  std::string ProjectName;  // empty: a deleted project
  bool LocalWebServer = false;
  std::string DorvanUrl;
  std::string DorvanUserName;
  std::string DorvanPassword;  // stored form (see StorePassword)
  std::string ConnectionType;
  std::string Type1ConnectionString;
  std::string DefaultDatabase;

  // Copies everything but Id.
  void CopyFrom(const TProject& other);
  // True when DorvanUrl holds ".php" (any case).
  bool IsPHP() const;
  bool Deleted() const;

  bool operator==(const TProject&) const = default;
};

// A refusal of the program's own rules (names, values, validation); the
// message is what the user is shown.
struct EProjectRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A new random GUID in registry form: braces, upper-case hexadecimal.
// What an empty DefaultDatabase stands for: the server's default database,
// "#" marking that the project names none itself.
inline constexpr std::string_view kServerDefaultDatabase = "#master";
// The database of a project as every window names it (title, comparison,
// project manager): its DefaultDatabase, or kServerDefaultDatabase when empty.
std::string ShownDatabaseOf(const TProject& project);
// The database a connection string or a test takes for it: the shown name
// without the "#" mark ("master" for an empty one).
std::string ConnectionDatabaseOf(const TProject& project);

std::string NewGuid();
// True for "{" 8-4-4-4-12 hexadecimal digits (either case) "}".
bool IsGuid(std::string_view id);

// Names are compared trimmed and without regard to case, everywhere.
bool SameProjectName(std::string_view a, std::string_view b);
// A name the projects file can hold: not blank, its trimmed text does not
// begin with "[" and is not "projects" (any case), and it holds no CR, LF or NUL.
bool IsAcceptableProjectName(std::string_view name);
// The refusal text for a name that IsAcceptableProjectName rejects.
std::string UnacceptableNameMessage(std::string_view name);

// Stored passwords: "ENC-" followed by the scrambled text in hexadecimal.
// Only that exact form is decoded; anything else is a plain password.
bool IsStoredPassword(std::string_view text);
std::string DecodeStoredPassword(std::string_view stored);
// The stored form of an edited password: kept when it already is one.
std::string StorePassword(std::string_view text);

}  // namespace dorvan
