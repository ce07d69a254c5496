// The lines of a source file one at a time, read block by block (encoding
// detected as the stream readers do), with their line numbers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/stream_lines.h"

namespace dorvan {

class TSourceLines {
 public:
  // Raises "File not found: " + name when there is no such file and
  // "Cannot read " + name when it cannot be read.
  explicit TSourceLines(const std::string& fileName);
  // The next line, valid until the next call; null at the end. Raises
  // EImportError for a line longer than kMaxImportLine.
  const std::string* Next();
  long long LineNumber() const { return line_; }

 private:
  std::string fileName_;
  std::unique_ptr<TStreamLinesX> reader_;
  std::vector<std::string> block_;
  size_t next_ = 0;
  long long line_ = 0;
  bool done_ = false;
};

}  // namespace dorvan
