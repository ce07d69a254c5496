// A page's table of modes and structure commands. Each page fills its own in
// one explicit list (mssql/mssql_page.cpp, embedded/embedded_page.cpp), and
// pages/gateway_pages.h builds both once; afterwards a table is only read,
// from any thread.
//
// A mode handler runs after the connection preamble and ends normally (the
// page then finishes with what is buffered) or by EndWith/EndWithOnly.
// A structure-command handler gets the parameters already split at "|" and
// trimmed, names unbracketed (structure_params.h); an unknown command word is
// an error answer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dorvan::gateway {

class GatewayPage;

using ModeHandler = std::function<void(GatewayPage& page)>;
using StructureCommandHandler =
    std::function<void(GatewayPage& page, const std::vector<std::string>& params)>;

// A statement of a script the page carries out itself instead of sending it
// to its connection (the embedded page's ALTER TABLE, which SQLite can only
// make by rebuilding the table): true when the handler took it. A failure
// ends the request with its error answer.
using StatementHandler = std::function<bool(GatewayPage& page, std::string_view statement)>;

class ModeRegistry {
 public:
  void AddMode(std::string name, ModeHandler handler);
  void SetStatementHandler(StatementHandler handler) { statements_ = std::move(handler); }
  // Null when the page has none.
  const StatementHandler* Statements() const { return statements_ ? &statements_ : nullptr; }
  void AddCommand(std::string name, StructureCommandHandler handler);
  // Exact match, case included; nullptr when nothing is registered.
  const ModeHandler* FindMode(std::string_view name) const;
  const StructureCommandHandler* FindCommand(std::string_view name) const;

 private:
  std::map<std::string, ModeHandler, std::less<>> modes_;
  std::map<std::string, StructureCommandHandler, std::less<>> commands_;
  StatementHandler statements_;
};

}  // namespace dorvan::gateway
