#include "diagram/schema_diagram.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "schema_cache/schema_names.h"
#include "util/encoding.h"
#include "util/text.h"

namespace dorvan {

namespace {

// Names are matched as the cache matches them: trimmed, any case, one pair
// of brackets off.
std::string Key(std::string_view name) { return NameKey(name); }

std::unordered_map<std::string, size_t> TableIndex(const TSchemaDiagram& diagram) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < diagram.Tables.size(); ++i) index.emplace(Key(diagram.Tables[i].Name), i);
  return index;
}

// The tables each table is joined to by a foreign key, either way.
std::vector<std::set<size_t>> Neighbours(const TSchemaDiagram& diagram) {
  const auto index = TableIndex(diagram);
  std::vector<std::set<size_t>> out(diagram.Tables.size());
  for (const auto& e : diagram.Edges) {
    auto child = index.find(Key(e.Child)), parent = index.find(Key(e.Parent));
    if (child == index.end() || parent == index.end()) continue;
    out[child->second].insert(parent->second);
    out[parent->second].insert(child->second);
  }
  return out;
}

// A column of a table, by name as the cache matches names; -1 when none.
int ColumnIndex(const TDiagramTable& t, std::string_view column) {
  for (size_t i = 0; i < t.Columns.size(); ++i)
    if (IEquals(Trim(t.Columns[i].Name), Trim(column))) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> NamesInDiagramOrder(const TSchemaDiagram& diagram, std::vector<size_t> indexes) {
  std::sort(indexes.begin(), indexes.end());
  std::vector<std::string> names;
  names.reserve(indexes.size());
  for (size_t i : indexes) names.push_back(diagram.Tables[i].Name);
  return names;
}

}  // namespace

TSchemaDiagram DiagramOfCache(const TSchemaCache& cache, bool withViews, const std::vector<std::string>& only) {
  // Which objects: every table (and view), or the ones named.
  std::set<std::string> wanted;
  for (const auto& name : only) wanted.insert(Key(name));
  std::set<std::string> taken;
  TSchemaDiagram diagram;
  diagram.ForeignKeysKnown = cache.ForeignKeysKnown;
  for (const auto& o : cache.Objects) {
    const bool table = o.ObjectType == "T", view = o.ObjectType == "V";
    if (!table && !view) continue;
    const std::string key = Key(o.ObjectName);
    if (key.empty() || taken.count(key)) continue;
    if (only.empty() ? (view && !withViews) : !wanted.count(key)) continue;
    taken.insert(key);
    diagram.Tables.push_back({o.ObjectName, view, {}});
  }
  if (!only.empty()) {
    std::vector<std::string> unknown;
    std::set<std::string> said;
    for (const auto& name : only) {
      const std::string key = Key(name);
      if (!taken.count(key) && said.insert(key).second) unknown.push_back(name);
    }
    if (!unknown.empty()) throw std::runtime_error("No such table or view in the object cache: " + Join(unknown, ", "));
  }

  const auto index = TableIndex(diagram);
  for (const auto& f : cache.Fields) {
    auto at = index.find(Key(f.TableName));
    if (at == index.end()) continue;
    TDiagramTable& t = diagram.Tables[at->second];
    TDiagramColumn c{f.FieldName, f.FieldType};
    c.Key = !t.View && cache.IsPrimaryKeyField(t.Name, f.FieldName);
    t.Columns.push_back(std::move(c));
  }
  for (const auto& fk : cache.ForeignKeys) {
    auto child = index.find(Key(fk.ChildTable));
    if (child == index.end()) continue;
    TDiagramTable& t = diagram.Tables[child->second];
    for (const auto& pair : fk.Columns)
      if (const int c = ColumnIndex(t, pair.first); c >= 0) t.Columns[static_cast<size_t>(c)].ForeignKey = true;
    // A key to a table left out of the selection draws no arrow; its column
    // stays marked.
    auto parent = index.find(Key(fk.ParentTable));
    if (parent == index.end()) continue;
    diagram.Edges.push_back({fk.Name, t.Name, diagram.Tables[parent->second].Name, fk.Columns});
  }
  return diagram;
}

std::vector<std::string> LargestConnectedGroup(const TSchemaDiagram& diagram) {
  const auto neighbours = Neighbours(diagram);
  const size_t n = diagram.Tables.size();
  std::vector<bool> seen(n, false);
  std::vector<size_t> best;
  std::string bestFirst;
  for (size_t start = 0; start < n; ++start) {
    if (seen[start]) continue;
    std::vector<size_t> group{start}, stack{start};
    seen[start] = true;
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      for (size_t next : neighbours[at]) {
        if (seen[next]) continue;
        seen[next] = true;
        group.push_back(next);
        stack.push_back(next);
      }
    }
    // Equal sizes: the group whose first name in alphabetical order comes first.
    std::string first;
    for (size_t i : group) {
      const std::string k = Key(diagram.Tables[i].Name);
      if (first.empty() || k < first) first = k;
    }
    if (best.empty() || group.size() > best.size() || (group.size() == best.size() && first < bestFirst)) {
      best = std::move(group);
      bestFirst = std::move(first);
    }
  }
  return NamesInDiagramOrder(diagram, std::move(best));
}

std::vector<std::string> TableAndNeighbours(const TSchemaDiagram& diagram, const std::string& table) {
  const auto index = TableIndex(diagram);
  auto at = index.find(Key(table));
  if (at == index.end()) throw std::runtime_error("No such table in the diagram: " + table);
  const auto neighbours = Neighbours(diagram);
  std::vector<size_t> group(neighbours[at->second].begin(), neighbours[at->second].end());
  std::erase(group, at->second);
  std::vector<std::string> names{diagram.Tables[at->second].Name};
  for (auto& name : NamesInDiagramOrder(diagram, std::move(group))) names.push_back(std::move(name));
  return names;
}

TSchemaDiagram DiagramSubset(const TSchemaDiagram& diagram, const std::vector<std::string>& tables) {
  std::set<std::string> wanted;
  for (const auto& name : tables) wanted.insert(Key(name));
  TSchemaDiagram out;
  out.ForeignKeysKnown = diagram.ForeignKeysKnown;
  std::set<std::string> taken;
  for (const auto& t : diagram.Tables) {
    const std::string key = Key(t.Name);
    if (wanted.count(key) && taken.insert(key).second) out.Tables.push_back(t);
  }
  std::vector<std::string> unknown;
  for (const auto& name : tables)
    if (!taken.count(Key(name))) unknown.push_back(name);
  if (!unknown.empty()) throw std::runtime_error("No such table in the diagram: " + Join(unknown, ", "));
  for (const auto& e : diagram.Edges)
    if (taken.count(Key(e.Child)) && taken.count(Key(e.Parent))) out.Edges.push_back(e);
  return out;
}

// ---- the picture ---------------------------------------------------------------

namespace {

// A name as XML can carry it, in a label and in a <title> alike: text that
// is no valid UTF-8 read as Windows-1252 (the system code page rule),
// control characters XML cannot hold as U+FFFD, the markup characters as
// entities, so that no name can end a label or open an element. Line breaks
// are character references in a title (kept exactly), blanks in a label.
std::string XmlText(std::string_view name, bool title) {
  const std::string text = SystemCodePageToUtf8(name);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (const char* entity = XmlEntityOf(c)) {
      out += entity;
      continue;
    }
    switch (c) {
      case '\r': out += title ? "&#13;" : " "; break;
      case '\n': out += title ? "&#10;" : " "; break;
      case '\t': out += c; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += "\xEF\xBF\xBD";
        else
          out += c;
    }
  }
  return out;
}

std::string EscapeMarkup(std::string_view text) { return XmlText(text, false); }

// A quoted DOT string of our own words and ids. Names never go into one: a
// DOT string cannot end in a backslash, so they travel in HTML-like labels.
std::string DotString(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string NodeId(size_t table) { return "t" + std::to_string(table); }
std::string EdgeId(size_t edge, size_t pair) { return "fk" + std::to_string(edge) + "_" + std::to_string(pair); }

std::string TableLabel(const TDiagramTable& t) {
  std::string label =
      "<<TABLE BORDER=\"0\" CELLBORDER=\"1\" CELLSPACING=\"0\" CELLPADDING=\"3\" COLOR=\"#7a8ca5\">"
      "<TR><TD COLSPAN=\"3\" BGCOLOR=\"";
  label += t.View ? "#e6efdc" : "#dce6f3";
  label += "\"><B>" + EscapeMarkup(t.Name) + "</B>";
  if (t.View) label += " <I>(view)</I>";
  label += "</TD></TR>";
  if (t.Columns.empty()) label += "<TR><TD COLSPAN=\"3\"><I>columns not known</I></TD></TR>";
  for (size_t i = 0; i < t.Columns.size(); ++i) {
    const TDiagramColumn& c = t.Columns[i];
    std::string mark = c.Key ? "PK" : "";
    if (c.ForeignKey) mark += mark.empty() ? "FK" : " FK";
    const std::string name = c.Key ? "<B>" + EscapeMarkup(c.Name) + "</B>" : EscapeMarkup(c.Name);
    // Graphviz measures with its own Helvetica widths; the viewer's sans
    // font runs wider, so each text gets a blank of room at its end.
    label += "<TR><TD ALIGN=\"LEFT\" PORT=\"l" + std::to_string(i) + "\">" + mark + "</TD><TD ALIGN=\"LEFT\">" + name +
             "&#160;</TD><TD ALIGN=\"LEFT\" PORT=\"r" + std::to_string(i) + "\"><FONT COLOR=\"#5a5a5a\">" +
             EscapeMarkup(c.Type) + "&#160;</FONT></TD></TR>";
  }
  return label + "</TABLE>>";
}

struct TDotGraph {
  std::string Text;
  // The <title> each node and edge gets in the SVG, by its id.
  std::unordered_map<std::string, std::string> Titles;
};

// Tables in a cluster of their own are stacked in short columns (invisible
// edges) so that hundreds of them do not make one endless row.
void StackInColumns(std::string& dot, const std::vector<size_t>& members) {
  const size_t perColumn = std::max<size_t>(1, static_cast<size_t>(std::sqrt(static_cast<double>(members.size()))));
  for (size_t i = perColumn; i < members.size(); ++i)
    dot += "  " + NodeId(members[i - perColumn]) + " -> " + NodeId(members[i]) + " [style=invis];\n";
}

TDotGraph BuildDot(const TSchemaDiagram& diagram) {
  TDotGraph g;
  std::string& dot = g.Text;
  dot =
      "digraph schema {\n"
      "  graph [rankdir=LR, nodesep=0.35, ranksep=1.0, fontname=\"Helvetica\", fontsize=11, newrank=true];\n"
      "  node [shape=plaintext, fontname=\"Helvetica\", fontsize=10];\n"
      "  edge [color=\"#4a6fa5\", arrowsize=0.8];\n";
  if (!diagram.ForeignKeysKnown)
    dot += "  graph [label=" + DotString("Foreign keys not known: the gateway did not send them") + ", labelloc=t];\n";

  const auto index = TableIndex(diagram);
  std::vector<bool> related(diagram.Tables.size(), false);
  for (const auto& e : diagram.Edges) {
    auto child = index.find(Key(e.Child)), parent = index.find(Key(e.Parent));
    if (child == index.end() || parent == index.end())
      throw std::runtime_error("The foreign key " + e.Name + " joins a table the diagram does not hold: " +
                               (child == index.end() ? e.Child : e.Parent));
    related[child->second] = related[parent->second] = true;
  }

  std::vector<size_t> unrelated, views;
  for (size_t i = 0; i < diagram.Tables.size(); ++i) {
    const TDiagramTable& t = diagram.Tables[i];
    dot += "  " + NodeId(i) + " [id=" + DotString(NodeId(i)) + ", label=" + TableLabel(t) + "];\n";
    g.Titles[NodeId(i)] = t.Name;
    if (t.View)
      views.push_back(i);
    else if (!related[i])
      unrelated.push_back(i);
  }
  // Without known foreign keys every table would be "not related": no
  // cluster then, the graph's label says why there are no arrows.
  auto cluster = [&](const char* id, const char* label, const std::vector<size_t>& members) {
    if (members.empty()) return;
    dot += std::string("  subgraph ") + id + " {\n    graph [label=" + DotString(label) +
           ", style=dashed, color=\"#9a9a9a\", fontcolor=\"#5a5a5a\"];\n    ";
    for (size_t i : members) dot += NodeId(i) + "; ";
    dot += "\n";
    StackInColumns(dot, members);
    dot += "  }\n";
  };
  if (diagram.ForeignKeysKnown)
    cluster("cluster_not_related", "Not related", unrelated);
  else
    StackInColumns(dot, unrelated);
  cluster("cluster_views", "Views", views);

  for (size_t e = 0; e < diagram.Edges.size(); ++e) {
    const TDiagramEdge& edge = diagram.Edges[e];
    const size_t child = index.at(Key(edge.Child)), parent = index.at(Key(edge.Parent));
    const TDiagramTable &c = diagram.Tables[child], &p = diagram.Tables[parent];
    // One arrow per column pair, from the child's column to the parent's.
    for (size_t k = 0; k < edge.Columns.size(); ++k) {
      const auto& [childColumn, parentColumn] = edge.Columns[k];
      const int from = ColumnIndex(c, childColumn), to = ColumnIndex(p, parentColumn);
      std::string line;
      if (child == parent) {
        // A key to its own table: a loop on the table's right side, from the
        // column to the column it names (ports on opposite sides would send
        // the loop around through other tables).
        line = "  " + NodeId(child) + (from >= 0 ? ":r" + std::to_string(from) : "") + ":e";
        line += " -> " + NodeId(parent) + (to >= 0 ? ":r" + std::to_string(to) : "") + ":e";
      } else {
        line = "  " + NodeId(child) + (from >= 0 ? ":r" + std::to_string(from) : "");
        line += " -> " + NodeId(parent) + (to >= 0 ? ":l" + std::to_string(to) : "");
      }
      const std::string title = c.Name + "." + childColumn + " -> " + p.Name + "." + parentColumn;
      line += " [id=" + DotString(EdgeId(e, k)) + "];\n";
      dot += line;
      g.Titles[EdgeId(e, k)] = title;
    }
  }
  dot += "}\n";
  return g;
}

// Graphviz writes each node's and edge's own name into <title> (with its
// escaping, ports and "->"); ours go there instead, found by the id given.
std::string SetTitles(std::string_view svg, const std::unordered_map<std::string, std::string>& titles) {
  std::string out;
  out.reserve(svg.size() + svg.size() / 8);
  size_t at = 0;
  const std::string_view open = "<g id=\"";
  for (;;) {
    const size_t g = svg.find(open, at);
    if (g == std::string_view::npos) break;
    const size_t idBegin = g + open.size();
    const size_t idEnd = svg.find('"', idBegin);
    if (idEnd == std::string_view::npos) break;
    auto title = titles.find(std::string(svg.substr(idBegin, idEnd - idBegin)));
    const size_t tBegin = svg.find("<title>", idEnd), tagEnd = svg.find('>', idEnd);
    if (title == titles.end() || tBegin == std::string_view::npos || tagEnd == std::string_view::npos ||
        svg.find('<', tagEnd) != tBegin) {
      out.append(svg.substr(at, idEnd - at));
      at = idEnd;
      continue;
    }
    const size_t tEnd = svg.find("</title>", tBegin);
    if (tEnd == std::string_view::npos) break;
    out.append(svg.substr(at, tBegin + 7 - at));
    out += XmlText(title->second, true);
    at = tEnd;
  }
  out.append(svg.substr(at));
  return out;
}

// Graphviz keeps global state (its error handler, the graph reader, the
// text layout's last font): one layout at a time in the whole process.
std::mutex& GraphvizMutex() {
  static std::mutex m;
  return m;
}

// One context for the process, never freed: the text layout plugin keeps a
// pointer to the last font name, which the context's font list owns, so a
// freed context would leave it dangling for the next diagram. Under
// GraphvizMutex.
GVC_t* GraphvizContext() {
  static GVC_t* context = gvContext();
  return context;
}

std::string* graphvizErrors = nullptr;  // under GraphvizMutex

int CollectGraphvizError(char* message) {
  if (graphvizErrors && message) *graphvizErrors += message;
  return 0;
}

}  // namespace

std::string DiagramSvg(const TSchemaDiagram& diagram) {
  const TDotGraph dot = BuildDot(diagram);
  std::lock_guard<std::mutex> lock(GraphvizMutex());
  std::string errors;
  graphvizErrors = &errors;
  agseterrf(CollectGraphvizError);
  struct TRestore {
    ~TRestore() {
      agseterrf(nullptr);
      graphvizErrors = nullptr;
    }
  } restore;

  GVC_t* gvc = GraphvizContext();
  if (!gvc) throw std::runtime_error("Graphviz could not start");
  std::unique_ptr<Agraph_t, int (*)(Agraph_t*)> graph(agmemread(dot.Text.c_str()), agclose);
  if (!graph) throw std::runtime_error("Graphviz could not read the diagram: " + Trim(errors));
  if (gvLayout(gvc, graph.get(), "dot") != 0)
    throw std::runtime_error("Graphviz could not lay out the diagram: " + Trim(errors));
  char* data = nullptr;
  unsigned int length = 0;
  const int rendered = gvRenderData(gvc, graph.get(), "svg", &data, &length);
  std::string svg = rendered == 0 && data ? std::string(data, length) : std::string();
  if (data) gvFreeRenderData(data);
  gvFreeLayout(gvc, graph.get());
  if (rendered != 0 || svg.empty()) throw std::runtime_error("Graphviz could not draw the diagram: " + Trim(errors));
  return SetTitles(svg, dot.Titles);
}

}  // namespace dorvan
