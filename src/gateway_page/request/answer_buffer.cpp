#include "gateway_page/request/answer_buffer.h"

#include <cstdint>
#include <limits>

#include "util/compression.h"

namespace dorvan::gateway {

std::string OneCellTable(std::string_view s) {
  std::string out =
      "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>computed:String<tr><td>1<td>";
  out.append(s);
  out.append("</table>");
  return out;
}

AnswerBuffer::AnswerBuffer(PageAnswer& answer, const PageSettings& settings)
    : answer_(answer), settings_(settings) {}

void AnswerBuffer::Write(std::string_view s) {
  if (!finished_) text_.append(s);
}

void AnswerBuffer::WriteTable1(std::string_view s) {
  Write("\r\n[table1]\r\n");
  WriteTable1NoHeader(s);
}

void AnswerBuffer::WriteTable1NoHeader(std::string_view s) { Write(OneCellTable(s)); }

void AnswerBuffer::Finish() {
  if (finished_) return;
  finished_ = true;
  constexpr auto kMaxBody = static_cast<size_t>(std::numeric_limits<std::int32_t>::max());
  answer_.contentType = "text/plain; charset=utf-8";
  if (settings_.AppSetting("use_compression") == "true") {
    std::string packed;
    if (text_.size() <= kMaxBody) packed = GzipBytes(text_);
    if (text_.size() > kMaxBody || packed.size() > kMaxBody) {
      answer_.body = "error";
    } else {
      answer_.body = std::move(packed);
      answer_.contentType = "gzip";
    }
  } else {
    answer_.body = std::move(text_);
  }
  text_.clear();
  text_.shrink_to_fit();
  const std::string length = std::to_string(answer_.body.size());
  answer_.headers = {{"Content-Length", length},
                     {"Custom-Content-Length", length},
                     {"Cache-Control", "no-cache, no-store"},
                     {"Pragma", "no-cache"},
                     {"Expires", "-1"}};
}

void AnswerBuffer::EndWith(std::string_view s) {
  Write(s);
  Finish();
  throw RequestEnded{};
}

void AnswerBuffer::EndWithOnly(std::string_view s) {
  if (!finished_) text_.clear();
  EndWith(s);
}

}  // namespace dorvan::gateway
