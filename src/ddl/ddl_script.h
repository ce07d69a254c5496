// A schema script cut into objects: the object record, the type table and its
// ranks, the cutting, the lookup by name and the order the comparison lists
// objects in.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::ddl {

// One object of a cut script.
struct TDatabaseObjectX {
  std::string ObjectLine;          // header line as it stood (after the owner cut)
  std::string ObjectName;          // between "OBJECT: " and " TYPE: "
  std::string ObjectTypeLite;      // "T", "V", "SP", "TR", "FN" or "[-]"
  std::string ObjectTypeFull;      // "Table", "View", ... or another code
  std::string ObjectTextOriginal;  // the body, each line ended by CR LF
  std::string ObjectTextComp;      // unused: the forms are s1Comp and s2Comp
  std::uint32_t ObjectTypeSortOrder = 900;
  std::int32_t StartingLine = -1;  // index of the header in the cleaned lines
  std::string s1Comp;              // comparison form on the left side ("" when absent)
  std::string s2Comp;              // comparison form on the right side
};

// The objects of one script in script order; the list owns them.
using TObjectList = std::vector<std::unique_ptr<TDatabaseObjectX>>;

// A list of objects that does not own them, with its own lock.
class TListX {
 public:
  std::vector<TDatabaseObjectX*>& LockList() {
    mutex_.lock();
    return items_;
  }
  void UnlockList() { mutex_.unlock(); }
  // Unlocked access for the one thread that uses the list.
  std::vector<TDatabaseObjectX*>& Items() { return items_; }
  const std::vector<TDatabaseObjectX*>& Items() const { return items_; }
  // Sorts by the comparison (negative: a first), stable.
  void Sort(int (*compare)(const TDatabaseObjectX&, const TDatabaseObjectX&));
  void SortX(int (*compare)(const TDatabaseObjectX&, const TDatabaseObjectX&)) { Sort(compare); }

 private:
  std::mutex mutex_;
  std::vector<TDatabaseObjectX*> items_;
};

// The type table.
struct TObjectType {
  std::string Full;   // "TR" becomes "Trigger"
  std::string Lite;
  std::uint32_t Rank = 900;
};
// From the header line: the text after "TYPE: " up to the first "]" (to the
// end when there is none).
TObjectType ObjectTypeOfHeader(std::string_view headerLine);
// From a full type text (exact comparison).
TObjectType ObjectTypeOfFull(std::string_view fullType);

// True for the separators around a header: sixty "+" or sixty "=".
bool IsPlusSeparator(std::string_view line);
bool IsEqualsSeparator(std::string_view line);

// Cuts a script into objects. A line is a header only when it begins with
// "OBJECT: " and stands between a sixty-"+" line and a sixty-"=" line; those
// two separators go, every other line (body lines that look like headers or
// separators included) stays. With ignoreOwners, header lines are cut before
// " OWNER:". A body is the lines after its header up to the next header,
// leading empty lines dropped, trailing white space cut, each line ended by
// CR LF; trailing empty lines stay. Lines before the first header belong to
// no object.
void SplitDdl(const std::vector<std::string>& lines, TObjectList& list, bool ignoreOwners);

// ObjectTextOriginal of the first object whose trimmed, lower-cased name
// equals the trimmed, lower-cased argument; empty when none.
std::string ObjectTextByName(const TObjectList& list, std::string_view name);
// The key ObjectTextByName compares: trimmed, ASCII lower case.
std::string ObjectKey(std::string_view name);

// Descending rank, then the trimmed names without regard to case (ties by
// exact text, so names that differ only in case keep one order).
int CompareByTypeAndName(const TDatabaseObjectX& l, const TDatabaseObjectX& r);
void SortObjectsByTypeAndName(TListX& list);
void SortObjectsByTypeAndName(std::vector<TDatabaseObjectX*>& list);

// Writes a fetched schema script (the whole answer) to ddlFn and to its dated
// copy, each as UTF-8 with a byte-order mark and CR LF line ends, without an
// empty last line; each file is written to a temporary name and renamed, so a
// failure leaves the old script whole. Answers the dated copy's path; throws
// std::runtime_error naming the file when a write fails.
std::filesystem::path WriteSchemaScript(const std::filesystem::path& ddlFn, std::string_view answer,
                                        std::chrono::system_clock::time_point now);

}  // namespace dorvan::ddl
