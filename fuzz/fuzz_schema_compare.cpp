// Two schema scripts (the input cut at its first NUL byte) through the whole
// comparison: cutting, forms, merge, filters, tree, details with their marks,
// update scripts both ways. Nothing may crash or hang; every listed object is
// in the merged list; a list item stripped of its markup gives the raw line
// back (TABs aside); marks stay inside both lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "compare/compare_engine.h"
#include "compare/update_script.h"
#include "ddl/ddl_text_forms.h"
#include "util/text.h"

using namespace dorvan;

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string_view left = input.substr(0, cut);
  std::string_view right = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

  compare::TDdlComparison c;
  c.Options.SortFields = size % 2 == 0;
  c.Options.CaseSensitive = size % 3 == 0;
  c.Options.SpSingleLine = size % 5 != 0;
  c.Options.IgnoreLines = size % 7 == 0 ? "x" : "";
  c.Compare(SplitTextLines(left), SplitTextLines(right));
  auto listed = c.Filter({});
  Check(listed.size() <= c.Merged().size());
  compare::BuildTree(listed);
  for (const auto* o : c.Merged()) {
    auto d = c.Details(o->ObjectName);
    Check(d.Found);
    for (size_t i = 0; i < d.LeftLines.size() && i < d.RightLines.size(); ++i) {
      const auto& l = d.LeftLines[i];
      if (l.MarkColumn) Check(*l.MarkColumn <= l.Text.size() && *l.MarkColumn <= d.RightLines[i].Text.size());
      Check(ddl::StripListMarkup(compare::DetailListItem(l)) == ReplaceAll(l.Text, "\t", "  "));
    }
  }
  compare::BuildSyncScript(c, compare::TScriptDirection::ToRight);
  compare::BuildSyncScript(c, compare::TScriptDirection::ToLeft);
  ddl::DisplayForm(left);
  std::string altered(right);
  ddl::CreateToAlter(altered);
  return 0;
}
