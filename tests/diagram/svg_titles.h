// What a schema diagram's SVG says, read back as XML: the <title> of every
// table group ("node"), every foreign key column pair ("edge") and the
// labels of the clusters ("Not related", "Views").
#pragma once

#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>
#include <string>

namespace dorvan::test {

struct TDiagramSvgContent {
  std::set<std::string> Tables, Edges, Clusters;
};

inline TDiagramSvgContent ReadDiagramSvg(const std::string& svg) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_string(svg.c_str());
  EXPECT_TRUE(parsed) << parsed.description();
  TDiagramSvgContent content;
  for (const pugi::xpath_node& g : doc.select_nodes("//*[local-name()='g']")) {
    const std::string kind = g.node().attribute("class").value();
    const std::string title = g.node().child("title").child_value();
    if (kind == "node")
      EXPECT_TRUE(content.Tables.insert(title).second) << "twice: " << title;
    else if (kind == "edge")
      EXPECT_TRUE(content.Edges.insert(title).second) << "twice: " << title;
    else if (kind == "cluster")
      for (const pugi::xml_node& text : g.node().children("text")) content.Clusters.insert(text.child_value());
  }
  return content;
}

}  // namespace dorvan::test
