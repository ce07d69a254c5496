// The result page road of an answer: answer checks, version check, markup
// normalisation and the split into parsed tables, and one table's lines. The
// one-pass reader must split exactly as the full normalisation does, and the
// readers over the answer text must agree with those over its lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/notifier.h"
#include "gateway_client/result_page.h"
#include "util/sections.h"
#include "util/text.h"

namespace {

// The split with the full normalisation; the error text, or empty.
std::string ReferenceSplit(const std::string& answer, std::vector<std::string>& tables,
                           std::vector<std::vector<std::string>>& data) {
  try {
    if (answer.empty()) return "Stream passed to ParseAllTables is empty";
    for (const auto& line : dorvan::SplitAnswerLines(dorvan::NormalizeHtmlTablesText(answer))) {
      if (line.empty()) continue;
      if (line[0] == '[') {
        tables.push_back(line);
        data.emplace_back();
      } else {
        if (data.empty()) return dorvan::kDataBeforeSection;
        data.back().push_back(line);
      }
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

std::string VersionOrError(auto&& read) {
  try {
    return std::to_string(read());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    dorvan::CheckReply(text, size % 2 == 0);
  } catch (const std::runtime_error&) {
  }
  try {
    dorvan::CheckPageVersion(dorvan::SplitTextLines(text));
  } catch (const std::runtime_error&) {
  }
  std::vector<std::string> tables;
  std::vector<std::vector<std::string>> data_;
  try {
    dorvan::ParseAllTables(text, tables, data_);
    if (tables.size() != data_.size()) __builtin_trap();
  } catch (const std::runtime_error&) {
  }
  {
    std::vector<std::string> tables, refTables;
    std::vector<std::vector<std::string_view>> views;
    std::vector<std::vector<std::string>> refData;
    std::string storage, error;
    try {
      dorvan::ParsePage(text, storage, tables, views);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    if (error != ReferenceSplit(text, refTables, refData) || tables != refTables) __builtin_trap();
    if (views.size() != refData.size()) __builtin_trap();
    for (size_t i = 0; i < views.size(); ++i) {
      if (!std::equal(views[i].begin(), views[i].end(), refData[i].begin(), refData[i].end())) __builtin_trap();
    }
  }
  {
    const auto lines = dorvan::SplitAnswerLines(text);
    if (dorvan::AnswerSectionText(text, "table1") != dorvan::GetSectionText(lines, "table1")) __builtin_trap();
    if (VersionOrError([&] { return dorvan::PageVersionNumber(std::string_view(text)); }) !=
        VersionOrError([&] { return dorvan::PageVersionNumber(lines); })) {
      __builtin_trap();
    }
  }
  try {
    dorvan::HtmlTableLines(text, "table1");
  } catch (const std::runtime_error&) {
  }
  return 0;
}
