#include "diagram/schema_diagram.h"

#include <stdexcept>

namespace dorvan {

TSchemaDiagram DiagramOfCache(const TSchemaCache&, bool, const std::vector<std::string>&) {
  throw std::runtime_error("not yet");
}
std::vector<std::string> LargestConnectedGroup(const TSchemaDiagram&) { return {}; }
std::vector<std::string> TableAndNeighbours(const TSchemaDiagram&, const std::string&) { return {}; }
TSchemaDiagram DiagramSubset(const TSchemaDiagram&, const std::vector<std::string>&) { return {}; }
std::string DiagramSvg(const TSchemaDiagram&) { throw std::runtime_error("not yet"); }

}  // namespace dorvan
