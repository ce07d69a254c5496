/*
 * Hands out a file's lines one at a time from blocks that TStreamLinesX reads, numbering them as
 * they go.
 */
#include "import/source_lines.h"

#include <filesystem>

#include "import/import_cells.h"

namespace dorvan {

namespace {
constexpr size_t kBlockSize = 1u << 20;
}

TSourceLines::TSourceLines(const std::string& fileName) : fileName_(fileName) {
  std::error_code ec;
  // The existence test comes first so a missing file reports "File not found" rather than a reader
  // failure.
  if (!std::filesystem::is_regular_file(fileName, ec)) throw EImportError("File not found: " + fileName);
  reader_ = std::make_unique<TStreamLinesX>(fileName, false, kBlockSize);
  if (reader_->exitCode != kStreamReady) throw EImportError("Cannot read " + fileName);
}

const std::string* TSourceLines::Next() {
  // Refills until the block holds a line, so an empty block does not end the file; after a failed
  // refill every call answers null.
  while (next_ >= block_.size()) {
    if (done_) return nullptr;
    next_ = 0;
    if (!reader_->GetStreamLines(block_)) {
      done_ = true;
      block_.clear();
      return nullptr;
    }
  }
  // Counted only for lines handed out, so LineNumber is the 1-based number of the line just
  // answered.
  ++line_;
  const std::string& line = block_[next_++];
  if (line.size() > kMaxImportLine)
    throw EImportError("line " + std::to_string(line_) + " is longer than 64 MB");
  return &line;
}

}  // namespace dorvan
