// Completion on any text and caret: the analysis, the list and the accept
// never fail; the pre-selected row is a row; accepting it changes only the
// word at the caret, within the text; the caret ends after the inserted
// text; valid UTF-8 stays valid UTF-8; a context kept across an edit offers
// what a fresh one does. First two bytes: the caret.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "completion/completion_keys.h"
#include "completion/completion_list.h"
#include "util/encoding.h"

using namespace dorvan::completion;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

const TMemorySchema& Schema() {
  static const TMemorySchema schema = [] {
    TMemorySchema s;
    s.AddObject("T", "Orders");
    s.AddObject("T", "Customers");
    s.AddObject("T", "Order Details");
    s.AddObject("V", "vCustomers");
    s.AddObject("SP", "usp_Get");
    s.AddField("orders", "OrderId", "int");
    s.AddField("orders", "Status", "nvarchar(20)");
    s.AddField("customers", "Name", "nvarchar(50)");
    s.AddField("order details", "Qty", "int");
    return s;
  }();
  return schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t caret = static_cast<size_t>(data[0]) << 8 | data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const TMemorySchema& schema = Schema();
  TSqlContext c;
  c.ParseSql_All(text, caret, {caret / 2, caret}, schema);
  c.ParseSql_All(text, caret, {}, schema);
  Check(c.Caret <= text.size());
  Check(c.WordBegin <= c.Caret && c.Caret <= c.WordEnd && c.WordEnd <= text.size());
  TCompletionList list = PrepareAutocomplete_ListView(c, schema);
  Check(list.Selected >= 0 && static_cast<size_t>(list.Selected) < list.Rows.size());
  // A context kept from the text before an edit (one byte typed at the
  // caret, or the byte before it deleted) offers what a fresh one offers.
  {
    std::string edited = text;
    size_t at = std::min(caret, edited.size());
    if ((data[0] & 1) && at > 0) {
      edited.erase(--at, 1);
    } else {
      edited.insert(at++, 1, static_cast<char>(data[1] | 0x20));
    }
    TSqlContext kept;
    kept.ParseSql_All(text, caret, {}, schema);
    kept.ParseSql_All(edited, at, {}, schema);
    TSqlContext fresh;
    fresh.ParseSql_All(edited, at, {}, schema);
    Check(PrepareAutocomplete_ListView(kept, schema).Rows == PrepareAutocomplete_ListView(fresh, schema).Rows);
  }
  (void)ListWouldShow(c, list, false);
  const std::string row = AcceptedRowText(list.Rows[static_cast<size_t>(list.Selected)]);
  if (row.empty()) return 0;
  const TTextEdit edit = ReplaceWordAtCaret(c, schema, row);
  Check(edit.Begin == c.WordBegin && edit.End == c.WordEnd);
  const std::string after = ApplyEdit(text, edit);
  Check(after.compare(0, edit.Begin, text, 0, edit.Begin) == 0);
  Check(after.compare(edit.Begin + edit.Text.size(), std::string::npos, text, edit.End) == 0);
  Check(edit.CaretAfter == edit.Begin + edit.Text.size() && edit.CaretAfter <= after.size());
  if (dorvan::IsValidUtf8(text)) Check(dorvan::IsValidUtf8(after));
  return 0;
}
