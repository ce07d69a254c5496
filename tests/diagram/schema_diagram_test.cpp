// The schema diagram core: which tables and edges a cache gives, the choice
// of tables, and the SVG Graphviz draws, read back as XML: every table a
// group titled with its name, every foreign key column pair an edge titled
// "CHILD.COLUMN -> PARENT.COLUMN", whatever characters the names hold.
#include "diagram/schema_diagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include <pugixml.hpp>

#include "diagram/svg_titles.h"

namespace dorvan {
namespace {

// The names hold quotes, XML specials, braces, "->", ';', ']' and a backslash, characters with a
// meaning in XML or in graph text.
const std::string kHostileTable = "Odd \"name\" <&> {x} -> y; ]\\";
const std::string kHostileColumn = "a->b \"c\" <d> & 'e' }";

// Customers <- Orders <- OrderLines <- Shipments (a two-column key),
// Employees refers to itself, Settings has no key in or out, the hostile
// table refers to Customers, OrderTotals is a view.
TSchemaCache ShopCache() {
  TSchemaCache c;
  // Only "T" entries are tables. The view, procedure and trigger show what the diagram leaves out
  // or adds on request.
  c.Objects = {{"T", "Customers"},  {"T", "Orders"},    {"T", "OrderLines"},  {"T", "Shipments"},
               {"T", "Employees"},  {"T", "Settings"},  {"T", kHostileTable}, {"V", "OrderTotals"},
               {"SP", "GetOrders"}, {"TR", "TrgOrders"}};
  c.Fields = {{"Customers", "Id", "int"},
              {"Customers", "Name", "nvarchar(50)"},
              {"Orders", "Id", "int"},
              {"Orders", "CustomerId", "int"},
              {"OrderLines", "OrderId", "int"},
              {"OrderLines", "LineNo", "int"},
              {"OrderLines", "Amount", "decimal(10,2)"},
              {"Shipments", "Id", "int"},
              {"Shipments", "OrderId", "int"},
              {"Shipments", "LineNo", "int"},
              {"Employees", "Id", "int"},
              {"Employees", "ManagerId", "int"},
              {"Settings", "Name", "nvarchar(20)"},
              {kHostileTable, kHostileColumn, "int"},
              {"OrderTotals", "Total", "decimal(10,2)"}};
  // Settings has a key entry with no columns, so no column of it is marked as a key.
  c.PrimaryKeys = {{"Customers", "Id"}, {"Orders", "Id"},    {"OrderLines", "OrderId,LineNo"},
                   {"Shipments", "Id"}, {"Employees", "Id"}, {"Settings", ""}};
  c.ForeignKeys = {{"FK_Orders_Customers", "Orders", "Customers", {{"CustomerId", "Id"}}},
                   {"FK_Lines_Orders", "OrderLines", "Orders", {{"OrderId", "Id"}}},
                   {"FK_Ship_Lines", "Shipments", "OrderLines", {{"OrderId", "OrderId"}, {"LineNo", "LineNo"}}},
                   {"FK_Boss", "Employees", "Employees", {{"ManagerId", "Id"}}},
                   {"FK <odd>", kHostileTable, "Customers", {{kHostileColumn, "Id"}}}};
  c.ForeignKeysKnown = true;
  return c;
}

std::vector<std::string> Names(const TSchemaDiagram& d) {
  std::vector<std::string> names;
  for (const auto& t : d.Tables) names.push_back(t.Name);
  return names;
}

using test::ReadDiagramSvg;

// Tables come in the order of Objects, views only when asked for. One edge comes per foreign key,
// in order; FK_Ship_Lines carries two column pairs.
TEST(SchemaDiagram, OfCacheTakesTablesColumnsKeysAndEdges) {
  const TSchemaCache cache = ShopCache();
  const TSchemaDiagram all = DiagramOfCache(cache, false);
  EXPECT_TRUE(all.ForeignKeysKnown);
  EXPECT_EQ(Names(all), (std::vector<std::string>{"Customers", "Orders", "OrderLines", "Shipments", "Employees",
                                                  "Settings", kHostileTable}));
  ASSERT_EQ(all.Edges.size(), 5u);
  EXPECT_EQ(all.Edges[2].Columns.size(), 2u);

  const TDiagramTable& lines = all.Tables[2];
  // Columns follow Fields. Key comes from the comma list in PrimaryKeys, ForeignKey from the child
  // columns of any foreign key.
  ASSERT_EQ(lines.Columns.size(), 3u);
  EXPECT_TRUE(lines.Columns[0].Key && lines.Columns[0].ForeignKey);  // OrderId: key and foreign key
  EXPECT_TRUE(lines.Columns[1].Key && !lines.Columns[1].ForeignKey);
  EXPECT_FALSE(lines.Columns[2].Key || lines.Columns[2].ForeignKey);
  EXPECT_EQ(lines.Columns[2].Type, "decimal(10,2)");

  const TSchemaDiagram withViews = DiagramOfCache(cache, true);
  ASSERT_EQ(withViews.Tables.size(), 8u);
  // With views taken, the one view is added after the seven tables.
  EXPECT_TRUE(withViews.Tables.back().View);

  // A selection in any case; a key to a table left out draws no edge, its
  // column stays marked.
  const TSchemaDiagram some = DiagramOfCache(cache, false, {"orders", "SHIPMENTS", "orderlines", "OrderTotals"});
  // Names match ignoring case, and the result keeps the cache's order and spelling. Orders ->
  // Customers is dropped because Customers is not selected; the two edges among the selection
  // remain.
  EXPECT_EQ(Names(some), (std::vector<std::string>{"Orders", "OrderLines", "Shipments", "OrderTotals"}));
  ASSERT_EQ(some.Edges.size(), 2u);
  EXPECT_EQ(some.Edges[0].Parent, "Orders");
  EXPECT_TRUE(some.Tables[0].Columns[1].ForeignKey);

  // A name that is no table or view, such as the procedure GetOrders, counts as unknown. All
  // unknown names are reported together, comma-separated, in the order given.
  try {
    DiagramOfCache(cache, false, {"Orders", "Nope", "GetOrders"});
    FAIL() << "unknown names were taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Nope, GetOrders"), std::string::npos) << e.what();
  }

  TSchemaCache old = ShopCache();
  old.ForeignKeys.clear();
  old.ForeignKeysKnown = false;
  // The flag is carried over, so the diagram can say foreign keys are unknown rather than absent.
  EXPECT_FALSE(DiagramOfCache(old, false).ForeignKeysKnown);
}

TEST(SchemaDiagram, GroupsAndNeighbours) {
  const TSchemaDiagram d = DiagramOfCache(ShopCache(), true);
  // Edges join tables whatever their direction. The chain from Customers to Shipments plus the
  // hostile table is the biggest group, five tables, listed in diagram order.
  EXPECT_EQ(LargestConnectedGroup(d),
            (std::vector<std::string>{"Customers", "Orders", "OrderLines", "Shipments", kHostileTable}));

  struct Case {
    std::string table;
    std::vector<std::string> expected;
  };
  // The table comes first, then every table sharing an edge with it in either direction, in
  // diagram order: Orders has parent Customers and child OrderLines.
  const Case cases[] = {
      {"orders", {"Orders", "Customers", "OrderLines"}},
      {"Customers", {"Customers", "Orders", kHostileTable}},
      {"Employees", {"Employees"}},  // its own neighbour only through itself
      {"Settings", {"Settings"}},
      {"Shipments", {"Shipments", "OrderLines"}},
      {"OrderTotals", {"OrderTotals"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(TableAndNeighbours(d, c.table), c.expected);
  }
  EXPECT_THROW(TableAndNeighbours(d, "Nope"), std::runtime_error);

  // Ties: two groups of two, the one whose first name sorts first.
  TSchemaDiagram ties;
  ties.Tables = {
      {"Zeta", false, {}}, {"Yak", false, {}}, {"beta", false, {}}, {"Alpha", false, {}}, {"Lone", false, {}}};
  ties.Edges = {{"fk1", "Zeta", "Yak", {{"a", "b"}}}, {"fk2", "Alpha", "beta", {{"a", "b"}}}};
  // Both groups have two tables; the group of beta and Alpha is chosen, listed in diagram order.
  EXPECT_EQ(LargestConnectedGroup(ties), (std::vector<std::string>{"beta", "Alpha"}));
  TSchemaDiagram none;
  none.Tables = {{"b", false, {}}, {"a", false, {}}};
  // With no edges every group has one table, and "a" is chosen over "b" although "b" comes first
  // in the diagram.
  EXPECT_EQ(LargestConnectedGroup(none), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(LargestConnectedGroup(TSchemaDiagram{}).empty());

  // The subset keeps only edges with both ends kept, here Orders -> Customers. An unknown name
  // throws as for the cache.
  const TSchemaDiagram subset = DiagramSubset(d, {"customers", "Orders", "Settings"});
  EXPECT_EQ(Names(subset), (std::vector<std::string>{"Customers", "Orders", "Settings"}));
  EXPECT_EQ(subset.Edges.size(), 1u);
  EXPECT_THROW(DiagramSubset(d, {"Customers", "Nope"}), std::runtime_error);
}

TEST(SchemaDiagram, SvgTitlesEveryTableAndEveryColumnPair) {
  const TSchemaDiagram d = DiagramOfCache(ShopCache(), true);
  const std::string svg = DiagramSvg(d);
  // ReadDiagramSvg gathers the group titles into tables, edges and clusters, so the check does not
  // depend on layout.
  const auto content = ReadDiagramSvg(svg);
  EXPECT_EQ(content.Tables, (std::set<std::string>{"Customers", "Orders", "OrderLines", "Shipments", "Employees",
                                                   "Settings", kHostileTable, "OrderTotals"}));
  EXPECT_EQ(content.Edges, (std::set<std::string>{
                               "Orders.CustomerId -> Customers.Id",
                               "OrderLines.OrderId -> Orders.Id",
                               "Shipments.OrderId -> OrderLines.OrderId",
                               "Shipments.LineNo -> OrderLines.LineNo",
                               "Employees.ManagerId -> Employees.Id",
                               kHostileTable + "." + kHostileColumn + " -> Customers.Id",
                           }));
  // The table without keys stands apart, the view too.
  EXPECT_EQ(content.Clusters, (std::set<std::string>{"Not related", "Views"}));
  // The hostile name is drawn as text, never as markup or graph syntax.
  EXPECT_NE(svg.find("Odd &quot;name&quot; &lt;&amp;&gt; {x} &#45;&gt; y; ]\\</text>"), std::string::npos) << svg;
}

// The box a group of the SVG covers (its polygons), and the points of its paths.
struct TSvgBox {
  // The bounds start inverted, so the first Add sets all four.
  double minX = 1e18, minY = 1e18, maxX = -1e18, maxY = -1e18;
  void Add(double x, double y) {
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  bool Holds(double x, double y, double margin = 0) const {
    return x >= minX - margin && x <= maxX + margin && y >= minY - margin && y <= maxY + margin;
  }
};
// Takes every number in the text in order, skipping letters, commas and spaces, and pairs them up;
// an odd last number is dropped. "M1,2C3,4" gives (1,2) and (3,4).
std::vector<std::pair<double, double>> SvgNumberPairs(const std::string& text) {
  std::vector<double> numbers;
  const char* p = text.c_str();
  while (*p) {
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') {
      char* end = nullptr;
      numbers.push_back(std::strtod(p, &end));
      p = end;
    } else {
      ++p;
    }
  }
  std::vector<std::pair<double, double>> pairs;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) pairs.emplace_back(numbers[i], numbers[i + 1]);
  return pairs;
}
pugi::xml_node SvgGroup(const pugi::xml_document& doc, const std::string& title) {
  // local-name() matches the element whatever namespace the SVG declares. The first group whose
  // title equals the text is taken.
  for (const pugi::xpath_node& g : doc.select_nodes("//*[local-name()='g']"))
    if (g.node().child("title").child_value() == title) return g.node();
  // Records a failure and returns an empty node, so later lookups on it find nothing.
  ADD_FAILURE() << "no group titled " << title;
  return {};
}
TSvgBox SvgBoxOf(const pugi::xml_node& g) {
  TSvgBox box;
  // The box spans every polygon of the group, so it covers the whole drawn table.
  for (const pugi::xpath_node& p : g.select_nodes(".//*[local-name()='polygon']"))
    for (const auto& [x, y] : SvgNumberPairs(p.node().attribute("points").value())) box.Add(x, y);
  return box;
}

// Employees.ManagerId names Employees itself: the arrow is a loop beside that
// table, never a way through Orders, which refers to Employees too.
TEST(SchemaDiagram, AKeyToItsOwnTableIsALoopOnIt) {
  TSchemaCache c;
  c.Objects = {{"T", "Employees"}, {"T", "Orders"}};
  c.Fields = {{"Employees", "EmployeeId", "int"}, {"Employees", "Name", "nvarchar(100)"},
              {"Employees", "Title", "nvarchar(60)"}, {"Employees", "HiredOn", "date"},
              {"Employees", "ManagerId", "int"},    {"Orders", "OrderId", "int"},
              {"Orders", "CustomerId", "int"},      {"Orders", "EmployeeId", "int"},
              {"Orders", "OrderDate", "date"}};
  c.PrimaryKeys = {{"Employees", "EmployeeId"}, {"Orders", "OrderId"}};
  c.ForeignKeys = {{"FK_Boss", "Employees", "Employees", {{"ManagerId", "EmployeeId"}}},
                   {"FK_Seller", "Orders", "Employees", {{"EmployeeId", "EmployeeId"}}}};
  c.ForeignKeysKnown = true;
  const std::string svg = DiagramSvg(DiagramOfCache(c, false));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(svg.c_str()));
  const TSvgBox employees = SvgBoxOf(SvgGroup(doc, "Employees"));
  const TSvgBox orders = SvgBoxOf(SvgGroup(doc, "Orders"));
  const pugi::xml_node loop = SvgGroup(doc, "Employees.ManagerId -> Employees.EmployeeId");
  // The numbers of the loop's path "d" attribute: its start point and curve control points.
  const auto points = SvgNumberPairs(loop.select_node(".//*[local-name()='path']").node().attribute("d").value());
  ASSERT_FALSE(points.empty()) << svg;
  for (const auto& [x, y] : points) {
    EXPECT_FALSE(orders.Holds(x, y)) << x << "," << y << "\n" << svg;
    // Beside the table (a curve's control points a little off it): about its
    // height, right of its left edge, not far past its right one.
    EXPECT_TRUE(y >= employees.minY - 20 && y <= employees.maxY + 20 && x >= employees.minX &&
                x <= employees.maxX + 150)
        << x << "," << y << "\n" << svg;
  }
}

TEST(SchemaDiagram, SvgWithoutKnownForeignKeysDrawsEveryTableAndSaysWhy) {
  // Without known foreign keys there are no edges, so no table is set apart into a cluster. A note
  // on the picture gives the reason instead.
  TSchemaCache cache = ShopCache();
  cache.ForeignKeys.clear();
  cache.ForeignKeysKnown = false;
  const std::string svg = DiagramSvg(DiagramOfCache(cache, false));
  const auto content = ReadDiagramSvg(svg);
  EXPECT_EQ(content.Tables.size(), 7u);
  EXPECT_TRUE(content.Edges.empty());
  EXPECT_TRUE(content.Clusters.empty());
  EXPECT_NE(svg.find("Foreign keys not known"), std::string::npos);

  // An empty diagram is a picture too.
  EXPECT_TRUE(ReadDiagramSvg(DiagramSvg(TSchemaDiagram{})).Tables.empty());
}

// The SVG from two threads at once must equal the one drawn before on this thread, byte for byte.
TEST(SchemaDiagram, SvgFromTwoThreadsAtOnce) {
  const TSchemaDiagram d = DiagramOfCache(ShopCache(), false);
  const std::string expected = DiagramSvg(d);
  std::string other;
  std::thread t([&] { other = DiagramSvg(d); });
  const std::string mine = DiagramSvg(d);
  t.join();
  EXPECT_EQ(mine, expected);
  EXPECT_EQ(other, expected);
}

}  // namespace
}  // namespace dorvan
