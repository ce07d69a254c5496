/*
 * Splits connection strings into entries that keep their raw text, so joining them again with ";"
 * gives the input back, and maps a fixed set of keys, with their aliases, to TKnownKey. The free
 * functions read or replace single keys. Where a key occurs more than once they use its last
 * entry, as CrackConnectionString does. The builder cracks the string once at construction and
 * keeps both the entries and the cracked values. GetConnectionString compares the public fields
 * against those values, plans a keep, drop or set action for each known key, and then rewrites
 * entries in place or appends new ones.
 */
#include "projects/connection_string.h"

#include <map>

#include "util/text.h"

namespace dorvan {
namespace {

enum class TKnownKey { None, IntegratedSecurity, DataSource, UserId, Password, PersistSecurityInfo, InitialCatalog };

// Keys are matched trimmed and lower-cased, so " UID " and "User Id" are the same key.
TKnownKey KnownKey(std::string_view key) {
  const std::string k = ToLower(Trim(key));
  if (k == "data source") return TKnownKey::DataSource;
  if (k == "integrated security") return TKnownKey::IntegratedSecurity;
  if (k == "initial catalog") return TKnownKey::InitialCatalog;
  if (k == "user id" || k == "uid") return TKnownKey::UserId;
  if (k == "password" || k == "pwd") return TKnownKey::Password;
  if (k == "persist security info") return TKnownKey::PersistSecurityInfo;
  return TKnownKey::None;
}

// A piece without "=" is never a known key, so a bare "password" piece is kept as text wherever it
// is looked at.
TKnownKey KnownKey(const TConnectionEntry& e) { return e.HasValue ? KnownKey(e.Key) : TKnownKey::None; }

// The spelling used for entries the builder appends; None gives an empty string.
const char* CanonicalKey(TKnownKey k) {
  switch (k) {
    case TKnownKey::IntegratedSecurity: return "Integrated Security";
    case TKnownKey::DataSource: return "Data Source";
    case TKnownKey::UserId: return "User Id";
    case TKnownKey::Password: return "Password";
    case TKnownKey::PersistSecurityInfo: return "Persist Security Info";
    case TKnownKey::InitialCatalog: return "Initial Catalog";
    case TKnownKey::None: break;
  }
  return "";
}

// Only these are skipped when looking for an opening quote; unquoted values are trimmed by Trim
// instead.
bool IsValueBlank(char c) { return c == ' ' || c == '\t'; }

// The value of the last entry of the key, or nullptr.
const TConnectionEntry* LastEntry(const std::vector<TConnectionEntry>& entries, TKnownKey key) {
  // The last match wins, which agrees with CrackConnectionString, where a later entry overrides an
  // earlier one.
  const TConnectionEntry* found = nullptr;
  for (const auto& e : entries) {
    if (KnownKey(e) == key) found = &e;
  }
  return found;
}

std::string JoinRaw(const std::vector<TConnectionEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ';';
    out += entries[i].Raw;
  }
  return out;
}

}  // namespace

// Always returns at least one entry: "" gives one blank entry, and "a=1;" gives "a=1" and "".
// Example: "a=1;b='x;y'" gives two entries, whose values are "1" and "x;y".
std::vector<TConnectionEntry> SplitConnectionString(std::string_view s) {
  std::vector<TConnectionEntry> out;
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    TConnectionEntry e;
    size_t j = i;
    while (j < s.size() && s[j] != '=' && s[j] != ';') ++j;
    if (j < s.size() && s[j] == '=') {
      e.HasValue = true;
      e.Key = Trim(s.substr(start, j - start));
      // The offset is relative to this piece, not to the whole string, because Raw starts at
      // start.
      e.ValueStart = j + 1 - start;
      size_t v = j + 1;
      while (v < s.size() && IsValueBlank(s[v])) ++v;
      if (v < s.size() && (s[v] == '"' || s[v] == '\'')) {
        const char quote = s[v];
        size_t k = v + 1;
        while (k < s.size()) {
          if (s[k] == quote) {
            // A doubled quote inside the value stands for one quote: 'it''s' reads as it's.
            if (k + 1 < s.size() && s[k + 1] == quote) {
              e.Value += quote;
              k += 2;
              continue;
            }
            // Without a closing quote the value runs to the end of the string, taking in any ";"
            // on the way.
            ++k;
            break;
          }
          e.Value += s[k++];
        }
        j = k;
        while (j < s.size() && s[j] != ';') ++j;
      } else {
        size_t k = v;
        while (k < s.size() && s[k] != ';') ++k;
        e.Value = Trim(s.substr(v, k - v));
        j = k;
      }
    }
    e.Raw = std::string(s.substr(start, j - start));
    out.push_back(std::move(e));
    // A ";" as the last character leads to one more pass, which adds the empty final piece needed
    // to rebuild the string.
    if (j >= s.size()) break;
    i = j + 1;
  }
  return out;
}

std::string QuoteConnectionValue(std::string_view value) {
  const bool needsQuotes = value.find_first_of(";\"") != std::string_view::npos ||
                           (!value.empty() && (value.front() == '\'' || Trim(value).size() != value.size()));
  if (!needsQuotes) return std::string(value);
  return "\"" + ReplaceAll(value, "\"", "\"\"") + "\"";
}

bool ConnectionFlagValue(std::string_view value) {
  const std::string v = Trim(value);
  // An empty value reads as true, since it is none of the three false words.
  return !(IEquals(v, "false") || IEquals(v, "no") || v == "0");
}

// IntegratedSecurity starts true. Order matters: in "User Id=x;Integrated Security=true" the later
// entry sets it back to true. Persist Security Info is not read; any password entry sets
// AllowSavingPassword.
TConnectionDetails CrackConnectionString(std::string_view s) {
  TConnectionDetails d;
  for (const auto& e : SplitConnectionString(s)) {
    switch (KnownKey(e)) {
      case TKnownKey::DataSource: d.ServerName = e.Value; break;
      case TKnownKey::IntegratedSecurity: d.IntegratedSecurity = ConnectionFlagValue(e.Value); break;
      case TKnownKey::InitialCatalog: d.Database = e.Value; break;
      case TKnownKey::UserId:
        d.UserName = e.Value;
        d.IntegratedSecurity = false;
        break;
      case TKnownKey::Password:
        d.Password = e.Value;
        d.AllowSavingPassword = true;
        break;
      case TKnownKey::PersistSecurityInfo:
      case TKnownKey::None: break;
    }
  }
  return d;
}

std::string GetInitialCatalog(std::string_view s) {
  const auto entries = SplitConnectionString(s);
  const TConnectionEntry* e = LastEntry(entries, TKnownKey::InitialCatalog);
  return e ? e->Value : std::string();
}

std::string SetInitialCatalog(std::string_view s, std::string_view database) {
  std::vector<std::string> kept;
  for (const auto& e : SplitConnectionString(s)) {
    // Blank pieces are also dropped. Example: "Data Source=s;Initial Catalog=a;" with "b" gives
    // "Data Source=s;Initial Catalog=b".
    if (IsBlankText(e.Raw) || KnownKey(e) == TKnownKey::InitialCatalog) continue;
    kept.push_back(e.Raw);
  }
  kept.push_back("Initial Catalog=" + QuoteConnectionValue(database));
  return Join(kept, ";");
}

std::string DatabaseServerOf(std::string_view s) {
  const auto entries = SplitConnectionString(s);
  const TConnectionEntry* e = LastEntry(entries, TKnownKey::DataSource);
  return e ? ToLower(Trim(e->Value)) : std::string();
}

bool SameServerAndDatabase(std::string_view a, std::string_view b) {
  return DatabaseServerOf(a) == DatabaseServerOf(b) &&
         IEquals(Trim(GetInitialCatalog(a)), Trim(GetInitialCatalog(b)));
}

std::string MaskConnectionStringPasswords(std::string_view s) {
  auto entries = SplitConnectionString(s);
  for (auto& e : entries) {
    // Keeps the key and the "=" exactly as written and replaces all the rest of the piece,
    // including quotes, with eight asterisks.
    if (KnownKey(e) == TKnownKey::Password) e.Raw = e.Raw.substr(0, e.ValueStart) + "********";
  }
  return JoinRaw(entries);
}

TConnectionStringBuilder::TConnectionStringBuilder(std::string_view connectionString)
    : original_(connectionString), entries_(SplitConnectionString(connectionString)) {
  // cracked_ keeps the values as they were loaded; GetConnectionString compares the public fields
  // against it to find what was edited.
  cracked_ = CrackConnectionString(connectionString);
  ServerName = cracked_.ServerName;
  IntegratedSecurity = cracked_.IntegratedSecurity;
  UserName = cracked_.UserName;
  Password = cracked_.Password;
  AllowSavingPassword = cracked_.AllowSavingPassword;
  DatabaseName = cracked_.Database;
}

std::vector<std::pair<std::string, std::string>> TConnectionStringBuilder::Advanced() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : entries_) {
    // Entries with an unknown key, in order, duplicates included; pieces without "=" are left out.
    if (e.HasValue && KnownKey(e) == TKnownKey::None) out.emplace_back(e.Key, e.Value);
  }
  return out;
}

bool TConnectionStringBuilder::CanAccept() const {
  return !Trim(ServerName).empty() && !Trim(DatabaseName).empty();
}

std::string TConnectionStringBuilder::GetConnectionString(bool includeDatabase) const {
  // What happens to the entries of each known key: kept as written, dropped,
  // or set (the last entry rewritten, earlier ones dropped, appended when
  // there is none).
  struct TAction {
    enum { Keep, Drop, Set } kind = Keep;
    std::string value;
  };
  std::map<TKnownKey, TAction> actions;
  auto set = [&](TKnownKey k, std::string value) { actions[k] = {TAction::Set, std::move(value)}; };
  auto drop = [&](TKnownKey k) { actions[k] = {TAction::Drop, {}}; };
  // For a blank original, every non-empty value is written even when it equals the cracked
  // default.
  const bool fresh = IsBlankText(original_);

  if (ServerName != cracked_.ServerName || (fresh && !ServerName.empty())) {
    // Clearing the server removes every Data Source entry.
    if (ServerName.empty()) drop(TKnownKey::DataSource);
    else set(TKnownKey::DataSource, QuoteConnectionValue(ServerName));
  }
  // Without the database, every Initial Catalog entry is dropped, which counts as a change
  // whenever one exists.
  if (!includeDatabase || DatabaseName.empty()) {
    drop(TKnownKey::InitialCatalog);
  } else if (DatabaseName != cracked_.Database || fresh) {
    set(TKnownKey::InitialCatalog, QuoteConnectionValue(DatabaseName));
  }

  const bool loginUnchanged = IntegratedSecurity == cracked_.IntegratedSecurity &&
                              UserName == cracked_.UserName && Password == cracked_.Password &&
                              AllowSavingPassword == cracked_.AllowSavingPassword;
  // The login entries are left alone unless one of the four login fields was edited; then all of
  // them are reconciled together.
  if (fresh || !loginUnchanged) {
    const TConnectionEntry* is = LastEntry(entries_, TKnownKey::IntegratedSecurity);
    if (IntegratedSecurity) {
      // SSPI is written only when the last Integrated Security entry does not already read true;
      // user and password entries go, while Persist Security Info stays.
      if (!is || !ConnectionFlagValue(is->Value)) set(TKnownKey::IntegratedSecurity, "SSPI");
      drop(TKnownKey::UserId);
      drop(TKnownKey::Password);
    } else {
      bool anyTrue = false;
      for (const auto& e : entries_) {
        if (KnownKey(e) == TKnownKey::IntegratedSecurity && ConnectionFlagValue(e.Value)) anyTrue = true;
      }
      // If any entry reads true, all Integrated Security entries are dropped, including ones that
      // read false.
      if (anyTrue) drop(TKnownKey::IntegratedSecurity);
      const TConnectionEntry* user = LastEntry(entries_, TKnownKey::UserId);
      if (!user || UserName != cracked_.UserName) set(TKnownKey::UserId, QuoteConnectionValue(UserName));
      const TConnectionEntry* password = LastEntry(entries_, TKnownKey::Password);
      if (!password || Password != cracked_.Password) set(TKnownKey::Password, QuoteConnectionValue(Password));
      const TConnectionEntry* persist = LastEntry(entries_, TKnownKey::PersistSecurityInfo);
      if (!persist || ConnectionFlagValue(persist->Value) != AllowSavingPassword) {
        set(TKnownKey::PersistSecurityInfo, AllowSavingPassword ? "True" : "False");
      }
    }
  }

  bool changed = false;
  std::vector<std::string> pieces;
  std::map<TKnownKey, bool> written;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const TConnectionEntry& e = entries_[i];
    const TKnownKey key = KnownKey(e);
    auto it = actions.find(key);
    // Unknown keys, keys with no action and Keep actions copy the piece unchanged, in place.
    if (key == TKnownKey::None || it == actions.end() || it->second.kind == TAction::Keep) {
      pieces.push_back(e.Raw);
      continue;
    }
    // Set rewrites only the last entry of its key, keeping its key spelling and its text up to the
    // "="; earlier entries and dropped ones are left out.
    if (it->second.kind == TAction::Set && LastEntry(entries_, key) == &e) {
      pieces.push_back(e.Raw.substr(0, e.ValueStart) + it->second.value);
      written[key] = true;
    }
    changed = true;
  }
  std::vector<std::string> appended;
  for (TKnownKey key : {TKnownKey::IntegratedSecurity, TKnownKey::DataSource, TKnownKey::UserId,
                        TKnownKey::Password, TKnownKey::PersistSecurityInfo, TKnownKey::InitialCatalog}) {
    auto it = actions.find(key);
    // Only set keys with no entry to rewrite are appended, in this fixed order.
    if (it == actions.end() || it->second.kind != TAction::Set || written[key]) continue;
    appended.push_back(std::string(CanonicalKey(key)) + "=" + it->second.value);
    changed = true;
  }
  // With nothing changed the original comes back byte for byte, with or without a final ";".
  if (!changed) return original_;

  std::string out;
  auto add = [&](const std::string& piece) {
    // Blank pieces vanish and every piece written ends with ";".
    if (IsBlankText(piece)) return;
    out += piece;
    out += ';';
  };
  // A new "Integrated Security" entry leads, as in a string made from scratch.
  size_t first = 0;
  // Integrated Security comes first in the append order, so when it was appended it is
  // appended[0]. Example: a blank original with server "srv", database "db" and integrated
  // security gives "Integrated Security=SSPI;Data Source=srv;Initial Catalog=db;".
  if (!appended.empty() && actions.count(TKnownKey::IntegratedSecurity) &&
      actions[TKnownKey::IntegratedSecurity].kind == TAction::Set && !written[TKnownKey::IntegratedSecurity]) {
    add(appended[0]);
    first = 1;
  }
  for (const auto& p : pieces) add(p);
  for (size_t i = first; i < appended.size(); ++i) add(appended[i]);
  return out;
}

}  // namespace dorvan
