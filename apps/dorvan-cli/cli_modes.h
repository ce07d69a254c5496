// The modes of dorvan-cli as one table: name, arguments, what it prints, and
// how it runs. The usage text lists the modes from this table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gateway_client/gateway_session.h"
#include "util/notifier.h"

namespace dorvan::cli {

// What a mode runs with.
struct TCliRun {
  TGatewaySession& session;  // the connection of the options, its notices to `notifier`
  INotifier& notifier;
  const std::vector<std::string>& args;
  bool passwordGiven = false;  // --password was on the command line
  std::string projectName;     // --project NAME, as given
};

struct TCliMode {
  std::string_view name;
  std::string_view arguments;  // as the usage shows them; empty for none
  std::string_view usage;      // what it does and prints; "\n" starts a line
  std::size_t minArgs = 0, maxArgs = 0;
  std::string_view needs;      // the "<mode> needs ..." text of a wrong count
  bool sendsRequest = true;    // false: runs without a gateway
  int (*run)(TCliRun& run) = nullptr;  // answers the exit code
};

const std::vector<TCliMode>& CliModes();
const TCliMode* FindCliMode(std::string_view name);

// The whole --help text.
std::string UsageText();

// Writes "dorvan-cli: <message>" to standard error; answers 1.
int Fail(const std::string& message);

// Runs a mode: checks the argument count; the one place where a mode's
// failure becomes the exit code 1, shown through the notifier (a gateway
// error as ShowGatewayError shows it). Answers the exit code.
int RunMode(const TCliMode& mode, TCliRun& run);

}  // namespace dorvan::cli
