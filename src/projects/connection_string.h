// SQL Server connection strings: taking them apart, composing them in the
// connection string builder, and the helpers the rest of the program uses
// (initial catalog, server, masking passwords for display).
//
// Entries are "key=value" separated by ";". A value that begins (after
// blanks) with a double or single quote runs to the matching quote, where a
// doubled quote stands for one and ";" is ordinary text; this is also how the
// gateway reads them. Blanks are trimmed outside quotes only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvan {

struct TConnectionEntry {
  std::string Raw;    // the entry as written between two ";"
  std::string Key;    // trimmed key; empty when the entry holds no "="
  std::string Value;  // unquoted value, trimmed outside its quotes
  bool HasValue = false;
  size_t ValueStart = 0;  // offset in Raw just after the "="
};

// Every piece between ";" outside quotes, blank ones included, so that the
// pieces joined with ";" give the string back unchanged.
std::vector<TConnectionEntry> SplitConnectionString(std::string_view s);

// The value as it must be written: between double quotes (inner ones doubled)
// when it holds ";" or a double quote, begins with a single quote, or has
// blanks at either end; otherwise unchanged.
std::string QuoteConnectionValue(std::string_view value);

// "false", "no" and "0" (any case) read as false; every other value as true.
bool ConnectionFlagValue(std::string_view value);

struct TConnectionDetails {
  std::string ServerName;
  bool IntegratedSecurity = true;
  std::string Database;
  std::string UserName;
  std::string Password;
  bool AllowSavingPassword = false;
};

// "data source", "initial catalog", "user id" (or "uid", which also clears
// IntegratedSecurity), "password" (or "pwd", which also sets
// AllowSavingPassword) and "integrated security" (see ConnectionFlagValue);
// a later entry of a key wins; other keys are not read.
TConnectionDetails CrackConnectionString(std::string_view s);

// The value of "Initial Catalog" (any case), empty when missing.
std::string GetInitialCatalog(std::string_view s);
// The string without its "Initial Catalog" entries, then ";Initial Catalog="
// and the database (quoted when it must be); no ";" at the end.
std::string SetInitialCatalog(std::string_view s, std::string_view database);
// The value of "Data Source" (read as an entry, quotes resolved), trimmed and
// lower-cased: the server of a project. (The update dialog's
// ServerOfConnectionString reads the text literally.)
std::string DatabaseServerOf(std::string_view s);
// Servers and initial catalogs agree, trimmed and without regard to case.
bool SameServerAndDatabase(std::string_view a, std::string_view b);
// The string with the value of every "Password"/"Pwd" entry replaced by
// asterisks, for captions, logs and command-line output.
std::string MaskConnectionStringPasswords(std::string_view s);

// The connection string builder's values (its dialog's controls) and its
// composition. Composing changes only what was edited: entries the builder
// does not know (the "Advanced" list) keep their text and place, and a string
// composed without edits comes back byte for byte.
class TConnectionStringBuilder {
 public:
  explicit TConnectionStringBuilder(std::string_view connectionString = {});

  std::string ServerName;
  bool IntegratedSecurity = true;  // false: a user name and password
  std::string UserName;
  std::string Password;
  bool AllowSavingPassword = false;
  std::string DatabaseName;

  // The entries of keys the builder does not read, as (name, value) in order.
  std::vector<std::pair<std::string, std::string>> Advanced() const;
  // The string of the values; the database is left out unless asked for.
  // New entries come in the order "Integrated Security=SSPI" (first),
  // "Data Source", "User Id", "Password", "Persist Security Info",
  // "Initial Catalog"; a changed string ends with ";".
  std::string GetConnectionString(bool includeDatabase) const;
  // OK closes the dialog only when the server and the database are set.
  bool CanAccept() const;

 private:
  std::string original_;
  std::vector<TConnectionEntry> entries_;
  TConnectionDetails cracked_;
};

}  // namespace dorvan
