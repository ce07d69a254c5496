/*
 * Cuts a schema script into one record per object, then finds and orders those records. SplitDdl
 * makes three passes. The first drops each header's "+" and "=" frame and records where each
 * header sits in a cleaned list of line views. The second builds one object per header, taking its
 * name and type from the header text. The third joins the lines up to the next header into that
 * object's body. The type table gives each type a rank that CompareByTypeAndName sorts on.
 * WriteSchemaScript saves a fetched script twice, under the given name and a dated one.
 */
#include "ddl/ddl_script.h"

#include <algorithm>

#include "util/files.h"
#include "util/text.h"

namespace dorvan::ddl {

namespace {

constexpr std::string_view kHeaderStart = "OBJECT: ";

// Exactly 60 bytes, all equal to c, so an empty line or a run of 59 never counts.
bool IsRunOf(std::string_view line, char c) {
  return line.size() == 60 && line.find_first_not_of(c) == std::string_view::npos;
}

// The bytes TrimRight cuts.
bool IsBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Only ASCII A-Z is folded. When one name is a prefix of the other, the shorter sorts first, so
// "ab" comes before "abc".
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

}  // namespace

// Stable, so objects that compare equal keep the order they had before the sort.
void TListX::Sort(int (*compare)(const TDatabaseObjectX&, const TDatabaseObjectX&)) {
  std::stable_sort(items_.begin(), items_.end(),
                   [compare](const TDatabaseObjectX* a, const TDatabaseObjectX* b) { return compare(*a, *b) < 0; });
}

bool IsPlusSeparator(std::string_view line) { return IsRunOf(line, '+'); }
bool IsEqualsSeparator(std::string_view line) { return IsRunOf(line, '='); }

TObjectType ObjectTypeOfFull(std::string_view fullType) {
  TObjectType t;
  t.Full = fullType == "TR" ? "Trigger" : std::string(fullType);
  if (t.Full == "Table") {
    t.Lite = "T";
    t.Rank = 100;
  } else if (t.Full == "View") {
    t.Lite = "V";
    t.Rank = 200;
  } else if (t.Full == "Stored Procedure") {
    t.Lite = "SP";
    t.Rank = 300;
  } else if (t.Full == "Function") {
    t.Lite = "FN";
    t.Rank = 400;
  } else if (t.Full == "Trigger") {
    t.Lite = "TR";
    t.Rank = 500;
  } else {
    // Any other type text, such as "Sequence", keeps its own Full text but gets "[-]" and rank
    // 900.
    t.Lite = "[-]";
    t.Rank = 900;
  }
  return t;
}

TObjectType ObjectTypeOfHeader(std::string_view headerLine) {
  std::string_view full;
  // Without "TYPE: " the full text stays empty and so falls to the unknown type; 6 is the length
  // of "TYPE: ".
  size_t p = headerLine.find("TYPE: ");
  if (p != std::string_view::npos) {
    full = headerLine.substr(p + 6);
    size_t b = full.find(']');
    if (b != std::string_view::npos) full = full.substr(0, b);
  }
  return ObjectTypeOfFull(full);
}

std::string ObjectKey(std::string_view name) { return ToLower(Trim(name)); }

void SplitDdl(const std::vector<std::string>& lines, TObjectList& list, bool ignoreOwners) {
  list.clear();
  // Which lines are headers: framed by the two separators of the script format.
  // The kept lines are views of the caller's (a header cut before its owner a
  // shorter view), copied once, into the objects.
  std::vector<std::string_view> clean;
  clean.reserve(lines.size());
  std::vector<size_t> headers;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Both neighbours must exist, so an "OBJECT: " line that is first or last in the script stays
    // as a body line.
    bool framedHeader = i > 0 && i + 1 < lines.size() && StartsWith(line, kHeaderStart) &&
                        IsPlusSeparator(lines[i - 1]) && IsEqualsSeparator(lines[i + 1]);
    if (!framedHeader) {
      clean.push_back(line);
      continue;
    }
    // The "+" line was pushed just before: it goes, and so does the "=" line.
    clean.pop_back();
    std::string_view header = line;
    if (ignoreOwners) {
      size_t o = header.find(" OWNER:");
      if (o != std::string_view::npos) header = header.substr(0, o);
    }
    // Positions are indexes into the cleaned lines, so StartingLine counts lines after the
    // separators are dropped, not lines of the input.
    headers.push_back(clean.size());
    clean.push_back(header);
    ++i;  // the "=" line
  }
  for (size_t h : headers) {
    auto o = std::make_unique<TDatabaseObjectX>();
    const std::string_view line = clean[h];
    o->ObjectLine = std::string(line);
    // The header begins with "OBJECT: ", so the first ": " is that one and the name starts right
    // after it.
    std::string_view name = line.substr(line.find(": ") + 2);
    size_t t = name.find(" TYPE: ");
    if (t != std::string_view::npos) name = name.substr(0, t);
    o->ObjectName = std::string(name);
    TObjectType type = ObjectTypeOfHeader(line);
    o->ObjectTypeFull = type.Full;
    o->ObjectTypeLite = type.Lite;
    o->ObjectTypeSortOrder = type.Rank;
    o->StartingLine = static_cast<std::int32_t>(h);
    list.push_back(std::move(o));
  }
  for (size_t k = 0; k < list.size(); ++k) {
    size_t from = headers[k] + 1;
    // The last object's body runs to the end of the script.
    size_t to = k + 1 < headers.size() ? headers[k + 1] : clean.size();
    while (from < to && clean[from].empty()) ++from;
    size_t size = 0;
    // Two extra bytes per line are reserved for the CR LF that each line gets.
    for (size_t i = from; i < to; ++i) size += clean[i].size() + 2;
    std::string body;
    body.reserve(size);
    for (size_t i = from; i < to; ++i) {
      std::string_view l = clean[i];
      while (!l.empty() && IsBlankByte(l.back())) l.remove_suffix(1);
      body += l;
      body += "\r\n";
    }
    list[k]->ObjectTextOriginal = std::move(body);
  }
}

std::string ObjectTextByName(const TObjectList& list, std::string_view name) {
  std::string key = ObjectKey(name);
  for (const auto& o : list)
    if (ObjectKey(o->ObjectName) == key) return o->ObjectTextOriginal;
  return {};
}

int CompareByTypeAndName(const TDatabaseObjectX& l, const TDatabaseObjectX& r) {
  // A higher rank sorts first, so unknown types (900) lead, then triggers, functions, procedures
  // and views, with tables (100) last.
  if (l.ObjectTypeSortOrder != r.ObjectTypeSortOrder) return l.ObjectTypeSortOrder > r.ObjectTypeSortOrder ? -1 : 1;
  auto trimmed = [](std::string_view n) {
    while (!n.empty() && IsBlankByte(n.front())) n.remove_prefix(1);
    while (!n.empty() && IsBlankByte(n.back())) n.remove_suffix(1);
    return n;
  };
  const std::string_view a = trimmed(l.ObjectName), b = trimmed(r.ObjectName);
  int c = CompareNoCase(a, b);
  if (c != 0) return c;
  // Names equal without case are ordered by their exact bytes, so "ABC" comes before "abc".
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

void SortObjectsByTypeAndName(TListX& list) { list.Sort(CompareByTypeAndName); }

void SortObjectsByTypeAndName(std::vector<TDatabaseObjectX*>& list) {
  std::stable_sort(list.begin(), list.end(), [](const TDatabaseObjectX* a, const TDatabaseObjectX* b) {
    return CompareByTypeAndName(*a, *b) < 0;
  });
}

std::filesystem::path WriteSchemaScript(const std::filesystem::path& ddlFn, std::string_view answer,
                                        std::chrono::system_clock::time_point now) {
  // The UTF-8 byte-order mark, followed by every line ended by CR LF.
  std::string bytes = "\xEF\xBB\xBF";
  for (const auto& l : SplitTextLines(answer)) {
    bytes += l;
    bytes += "\r\n";
  }
  // The dated name comes from the given time, so two calls with the same time write to the same
  // dated file.
  const std::filesystem::path dated(DatedFileName(ddlFn.string(), now));
  WriteFileBytes(ddlFn, bytes, TFileWriteOptions{0600, true});
  WriteFileBytes(dated, bytes, TFileWriteOptions{0600, true});
  return dated;
}

}  // namespace dorvan::ddl
