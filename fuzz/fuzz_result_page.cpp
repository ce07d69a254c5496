// The result page road of an answer: answer checks, version check, markup
// normalisation and the split into parsed tables, and one table's lines.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/notifier.h"
#include "gateway_client/result_page.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  dorvan::SilentNotifier notifier;
  try {
    dorvan::CheckReply(text, size % 2 == 0);
  } catch (const std::runtime_error&) {
  }
  try {
    dorvan::CheckPageVersion(dorvan::SplitTextLines(text), &notifier);
  } catch (const std::runtime_error&) {
  }
  std::vector<std::string> tables;
  std::vector<std::vector<std::string>> data_;
  try {
    dorvan::ParseAllTables(text, tables, data_);
    if (tables.size() != data_.size()) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  try {
    dorvan::HtmlTableLines(text, "table1");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
