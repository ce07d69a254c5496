// Reading backup volumes as a stream, a block of lines at a time, so a volume
// of any size takes the memory of one block. The reader cuts the volume into
// its parts: the head sections, the table sections (header line, "//"
// comments, rows), the next-session text and the index, and tells whether the
// volume is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan {

// One column of a table section's header line "name:type:size".
struct TVolumeColumn {
  std::string Name;
  std::string Type;  // lower case
  long long Size = 0;  // as the header gives it; 0 when it gives none
};
// Splits a header line at TAB; the name is what comes before the last two ":".
std::vector<TVolumeColumn> ParseVolumeHeader(std::string_view headerLine);

// A table section: "[T]" (new rows) or "[T..updates]" (changed rows).
struct TVolumeSection {
  std::string Name;   // as in the index: "T" or "T..updates"
  std::string Table;  // "T"
  bool Updates = false;
  std::string KeyField;  // the table's backup key field, when the volume names one
  std::string HeaderLine;
  std::vector<TVolumeColumn> Columns;
  std::vector<std::string> Comments;  // without "//"
  std::int64_t Rows = 0;              // counted by the reader
  // The section of a single-table backup made without a condition: all the
  // table's rows, which replace what an extraction held of it.
  bool WholeCopy = false;
};

// What a whole volume told.
struct TVolumeSummary {
  bool Readable = false;          // the file could be opened as text
  std::string JobId;              // "[job id]"
  std::vector<std::string> Tables;  // "[list of tables]"
  // The backup key field of each table, from "[table.field: from .. to]".
  std::map<std::string, std::string> KeyFields;
  std::vector<std::string> NextSessionLines;  // "[next_session_info]", lines beginning "..."
  bool HasNextSessionInfo = false;
  bool HasIndex = false;
  // A single-table backup (backup_table): one table section and nothing else.
  bool SingleTable = false;
  std::map<std::string, std::int64_t> Index;  // section name -> rows, as the volume's index says
  std::vector<TVolumeSection> Sections;         // in volume order, rows counted
  // Why the volume is not complete; empty when it is.
  std::string Problem;
  bool Complete() const { return Readable && Problem.empty(); }
  // The next-session text: its lines joined by CR LF.
  std::string NextSessionText() const;
};

// Receives the table sections while a volume is read.
class IVolumeVisitor {
 public:
  virtual ~IVolumeVisitor() = default;
  // A table section begins; false skips its rows.
  virtual bool BeginSection(const TVolumeSection& section) = 0;
  // One row line of the current section (escaped, TAB-separated).
  virtual void Row(const TVolumeSection& section, const std::string& line) = 0;
  virtual void EndSection(const TVolumeSection& section) = 0;
};

// Reads the volume from start to end; the visitor (may be null) gets the
// table sections. A head is a "[" line at the start or after an empty line; in
// a table section every line up to its empty line is a row (even one beginning
// "[" or "//"), the comments being only the "//" lines right after the header.
// The volume is complete when "[next_session_info]" and "[index]" were read
// and each section's rows equal its index count (0 when the index has no
// entry) and every index entry has its section. A single-table backup (its
// first line a table section) is complete when its one section was read to
// the empty line that ends it.
TVolumeSummary ReadVolume(const std::string& path, IVolumeVisitor* visitor = nullptr,
                          size_t blockSize = 1 << 20);

// The first `batches` blocks of lines of the file (the volume's head as the
// line reader hands it out).
std::vector<std::string> VolumeHeadLines(const std::string& path, int batches = 3,
                                         size_t blockSize = 4096);

// Undoes the value escapes of volumes and result pages: "<dorvan:ln>" LF,
// "<dorvan:tab>" TAB, "<error :>" "error:", "<warning :>" "warning:"; the
// cell "<dorvan:empty>" is the empty text (an empty cell is NULL).
std::string UnescapeVolumeValue(std::string_view value);

}  // namespace dorvan
