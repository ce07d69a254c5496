// The schema diagram of any names: tables, columns and foreign keys named by
// the input (names come from the gateway) are laid out by Graphviz, and the
// SVG holds exactly one table group per table and one edge per column pair,
// each titled with the names as they are, whatever characters they hold.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "diagram/schema_diagram.h"
#include "util/encoding.h"

using namespace dorvan;

namespace {

// A title as the SVG writes it: the name as UTF-8 (Windows-1252 when it is
// none), what XML cannot hold as U+FFFD, markup as entities.
std::string Title(const std::string& name) {
  std::string out;
  for (char c : SystemCodePageToUtf8(name)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r': out += "&#13;"; break;
      case '\n': out += "&#10;"; break;
      case '\t': out += c; break;
      default: out += static_cast<unsigned char>(c) < 0x20 ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    }
  }
  return out;
}

// The titles of the groups of one class, counted.
std::map<std::string, int> Titles(const std::string& svg, const std::string& kind) {
  std::map<std::string, int> titles;
  const std::string marker = "class=\"" + kind + "\">\n<title>";
  for (size_t at = svg.find(marker); at != std::string::npos; at = svg.find(marker, at)) {
    at += marker.size();
    const size_t end = svg.find("</title>", at);
    if (end == std::string::npos) std::abort();
    ++titles[svg.substr(at, end - at)];
  }
  return titles;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  TSchemaDiagram d;
  d.ForeignKeysKnown = in.ConsumeBool();
  const int tables = in.ConsumeIntegralInRange(1, 4);
  for (int t = 0; t < tables; ++t) {
    TDiagramTable table{"t" + std::to_string(t) + in.ConsumeRandomLengthString(12), in.ConsumeBool(), {}};
    const int columns = in.ConsumeIntegralInRange(0, 3);
    for (int c = 0; c < columns; ++c)
      table.Columns.push_back(
          {in.ConsumeRandomLengthString(12), in.ConsumeRandomLengthString(8), in.ConsumeBool(), in.ConsumeBool()});
    d.Tables.push_back(std::move(table));
  }
  const int edges = d.ForeignKeysKnown ? in.ConsumeIntegralInRange(0, 3) : 0;
  for (int e = 0; e < edges; ++e) {
    TDiagramEdge edge{in.ConsumeRandomLengthString(8),
                      d.Tables[in.ConsumeIntegralInRange(0, tables - 1)].Name,
                      d.Tables[in.ConsumeIntegralInRange(0, tables - 1)].Name,
                      {}};
    const int pairs = in.ConsumeIntegralInRange(1, 2);
    for (int p = 0; p < pairs; ++p)
      edge.Columns.push_back({in.ConsumeRandomLengthString(8), in.ConsumeRandomLengthString(8)});
    d.Edges.push_back(std::move(edge));
  }

  std::map<std::string, int> tablesWanted, edgesWanted;
  for (const auto& t : d.Tables) ++tablesWanted[Title(t.Name)];
  for (const auto& e : d.Edges)
    for (const auto& [child, parent] : e.Columns)
      ++edgesWanted[Title(e.Child + "." + child + " -> " + e.Parent + "." + parent)];
  const std::string svg = DiagramSvg(d);
  if (Titles(svg, "node") != tablesWanted || Titles(svg, "edge") != edgesWanted) std::abort();
  return 0;
}
