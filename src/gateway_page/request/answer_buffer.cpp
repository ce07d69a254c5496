/*
 * Collects one page answer in memory and turns it into the response body and headers. Each write
 * charges the string's capacity, in whole mebibyte steps, to a counter shared by all requests.
 * When a charge would pass half the configured budget, the text is dropped and an error answer is
 * sent instead. Finish gzips the text when use_compression is "true", sets the length and no-cache
 * headers, and hands the charge back; EndWith and EndWithOnly finish and then throw RequestEnded.
 */
#include "gateway_page/request/answer_buffer.h"

#include <atomic>
#include <cstdint>
#include <limits>

#include "util/compression.h"
#include "util/text.h"

namespace dorvan::gateway {

// s is appended as given, into the single data cell of a one-row table.
std::string OneCellTable(std::string_view s) {
  std::string out =
      "<table><tr style='background-color: #aaaaff'><td>AutoRowId:int<td>computed:String<tr><td>1<td>";
  out.append(s);
  out.append("</table>");
  return out;
}

namespace {

// What the answers being made hold, all requests together.
std::atomic<std::uint64_t> gAnswerBytes{0};
constexpr std::uint64_t kChargeStep = std::uint64_t{1} << 20;

// An unset, unparsable or below-1 setting gives 256, so 128 MiB; a setting of 1000 gives 500 MiB.
std::uint64_t AnswersShare(const PageSettings& settings) {
  int mb = 256;
  int v = 0;
  if (TryParseInt(Trim(settings.AppSetting("gateway_memory_budget_mb")), v) && v >= 1) mb = v;
  return (static_cast<std::uint64_t>(mb) << 20) / 2;
}

}  // namespace

AnswerBuffer::AnswerBuffer(PageAnswer& answer, const PageSettings& settings)
    : answer_(answer), settings_(settings), limit_(AnswersShare(settings)) {}

// Returns whatever is still charged when the answer is dropped without reaching Finish.
AnswerBuffer::~AnswerBuffer() { gAnswerBytes.fetch_sub(charged_); }

void AnswerBuffer::Write(std::string_view s) {
  // Once Finish has run, writes are ignored.
  if (finished_) return;
  text_.append(s);
  Charge();
}

void AnswerBuffer::Charge() {
  if (finished_ || refused_ || text_.capacity() <= charged_) return;
  // Charges are rounded up to whole steps. For example, capacity 1.5 MiB with 1 MiB charged adds 1
  // MiB, for 2 MiB charged.
  const std::uint64_t more = (text_.capacity() - charged_ + kChargeStep - 1) / kChargeStep * kChargeStep;
  // fetch_add returns the old total, so old + more is the total this charge would make.
  if (gAnswerBytes.fetch_add(more) + more > limit_) {
    gAnswerBytes.fetch_sub(more);
    refused_ = true;  // the error answer itself is not charged
    text_ = std::string();
    // EndWithOnly throws RequestEnded, so charged_ never includes the refused amount.
    EndWithOnly("error: the answer would pass the memory the gateway gives answers being made, all requests "
                "together: half of web.config gateway_memory_budget_mb (" +
                std::to_string(limit_ >> 20) + " MB)");
  }
  charged_ += more;
}

void AnswerBuffer::WriteTable1(std::string_view s) {
  Write("\r\n[table1]\r\n");
  WriteTable1NoHeader(s);
}

void AnswerBuffer::WriteTable1NoHeader(std::string_view s) { Write(OneCellTable(s)); }

void AnswerBuffer::Finish() {
  if (finished_) return;
  finished_ = true;
  // A body longer than the int32 maximum is replaced by "error".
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
  // Frees the text's memory before its charge is handed back.
  text_.clear();
  text_.shrink_to_fit();
  gAnswerBytes.fetch_sub(charged_);  // the server counts what it sends
  charged_ = 0;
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

// Discards what was written before, so the answer is only s.
void AnswerBuffer::EndWithOnly(std::string_view s) {
  if (!finished_) text_.clear();
  EndWith(s);
}

}  // namespace dorvan::gateway
