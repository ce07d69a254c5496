/*
 * Keeps a page's mode and structure-command handlers in two name-keyed maps. Each Find returns a
 * pointer into its map, and later additions never move the nodes that pointer refers to.
 */
#include "gateway_page/request/mode_registry.h"

namespace dorvan::gateway {

void ModeRegistry::AddMode(std::string name, ModeHandler handler) {
  // A repeated name replaces the earlier handler.
  modes_[std::move(name)] = std::move(handler);
}

void ModeRegistry::AddCommand(std::string name, StructureCommandHandler handler) {
  commands_[std::move(name)] = std::move(handler);
}

const ModeHandler* ModeRegistry::FindMode(std::string_view name) const {
  auto it = modes_.find(name);
  return it == modes_.end() ? nullptr : &it->second;
}

const StructureCommandHandler* ModeRegistry::FindCommand(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace dorvan::gateway
