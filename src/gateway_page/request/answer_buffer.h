// The answer buffer: one growing text, sent in one piece by its finishing
// step. Finishing ends the request at once: EndWith/EndWithOnly fill the
// answer and throw RequestEnded, which unwinds to Handle. RequestEnded is
// deliberately not a std::exception, so handlers that catch failures
// (catch (const std::exception&)) cannot swallow it; destructors on the way
// (RAII clean-ups) still run after the answer is complete.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "gateway_page/request/page_request.h"

namespace dorvan::gateway {

// Thrown by the finishing step; caught only by Handle. Never catch it
// elsewhere except to rethrow (catch (...) { cleanup; throw; }).
struct RequestEnded {};

class AnswerBuffer {
 public:
  AnswerBuffer(PageAnswer& answer, const PageSettings& settings);
  ~AnswerBuffer();
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  void Write(std::string_view s);
  [[noreturn]] void EndWith(std::string_view s);
  // Discards everything buffered, then EndWith(s). Every error answer goes this way.
  [[noreturn]] void EndWithOnly(std::string_view s);
  // CR LF "[table1]" CR LF and the one-cell table holding s.
  void WriteTable1(std::string_view s);
  // The one-cell table alone.
  void WriteTable1NoHeader(std::string_view s);

  // The text, to append to directly; Charge() after each piece.
  std::string& text() { return text_; }
  // The answers being made, all requests together, hold at most half the
  // gateway's memory budget (web.config gateway_memory_budget_mb): an answer
  // that would pass it ends with an error naming the setting.
  void Charge();
  bool finished() const { return finished_; }

  // Fills the answer from the buffered text (compressed when "use_compression"
  // is exactly "true") without ending the request.
  void Finish();

 private:
  PageAnswer& answer_;
  const PageSettings& settings_;
  std::string text_;
  bool finished_ = false;
  std::uint64_t charged_ = 0;  // of the answers' share of the budget
  bool refused_ = false;       // the share was refused: the answer is an error
  std::uint64_t limit_;        // that share
};

// The one-cell result table: "AutoRowId:int" and "computed:String", one row.
std::string OneCellTable(std::string_view s);

}  // namespace dorvan::gateway
