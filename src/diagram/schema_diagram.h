// The schema diagram without a window: the tables (and views) of the object
// cache with their columns and foreign keys, the choice of which to show,
// and the picture laid out by Graphviz's dot layout as SVG text. The
// diagram window and `dorvan-cli diagram` both draw through here.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "schema_cache/schema_cache.h"

namespace dorvan {

struct TDiagramColumn {
  std::string Name, Type;
  bool Key = false;         // part of the primary key
  bool ForeignKey = false;  // a child column of some foreign key
};

struct TDiagramTable {
  std::string Name;
  bool View = false;
  std::vector<TDiagramColumn> Columns;
};

struct TDiagramEdge {
  std::string Name, Child, Parent;
  std::vector<std::pair<std::string, std::string>> Columns;  // (child column, parent column) in key order
};

struct TSchemaDiagram {
  std::vector<TDiagramTable> Tables;
  std::vector<TDiagramEdge> Edges;
  // False when the gateway sent no foreign keys: the tables are drawn without
  // arrows, and that absence is no statement that there are none.
  bool ForeignKeysKnown = true;
};

// More tables than this: ask which to show.
inline constexpr size_t kDiagramAskAbove = 60;

// Every table (and with `withViews` every view) of the cache, or only `only`
// (tables or views, names as the cache spells them, any case; unknown names
// throw std::runtime_error naming them), in the cache's order. Edges only
// between tables shown; a column of a key to a table left out stays marked.
// ForeignKeysKnown is the cache's.
TSchemaDiagram DiagramOfCache(const TSchemaCache& cache, bool withViews, const std::vector<std::string>& only = {});

// The tables of the largest group connected by foreign keys (ties: the one
// with the most tables, then by name).
std::vector<std::string> LargestConnectedGroup(const TSchemaDiagram& diagram);

// A table and the tables one foreign key away from it (the object tree's
// "table and its neighbours"): the table first, then the others in the
// diagram's order. A table the diagram does not hold throws std::runtime_error.
std::vector<std::string> TableAndNeighbours(const TSchemaDiagram& diagram, const std::string& table);

// Only the named tables of a diagram (names as the diagram spells them, any
// case) and the edges between them; unknown names throw std::runtime_error.
TSchemaDiagram DiagramSubset(const TSchemaDiagram& diagram, const std::vector<std::string>& tables);

// Laid out with Graphviz's dot layout, rendered as SVG text. Each table is a
// group whose <title> is the table's name; each foreign key column pair an
// edge whose <title> is "CHILD.COLUMN -> PARENT.COLUMN". Tables without any
// foreign key in or out are drawn apart (a cluster "Not related"), never
// dropped. Throws std::runtime_error when Graphviz fails.
std::string DiagramSvg(const TSchemaDiagram& diagram);

}  // namespace dorvan
