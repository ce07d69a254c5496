// dorvan-cli: the gateway client without a window, for scripts and for trying
// the client against any gateway that speaks the protocol. This file reads the
// options; the modes are the table in cli_modes.cpp.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli_modes.h"
#include "gateway_client/gateway_session.h"
#include "gateway_client/client_diagnostics.h"
#include "install/windowless_local_gateway.h"
#include "projects/project_connection.h"
#include "projects/settings_folder.h"
#include "util/stage_marks.h"
#include "util/stream_notifier.h"
#include "util/text.h"

int main(int argc, char** argv) {
  dorvan::StageMark("start");
  using dorvan::cli::Fail;
  // The program name is dropped; args holds only options, the mode and its arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  dorvan::TStreamNotifier notifier(std::cerr);
  // Projects on the local gateway (--project, compare's project:NAME) start
  // or find it as the workbench does; nothing is touched until one does.
  dorvan::TWindowlessLocalGateway localGateway(dorvan::ChooseSettingsFolder(dorvan::ProgramFolder(), false).Folder,
                                               notifier);
  dorvan::TGatewaySession session;
  session.LocalGateway = &localGateway;
  session.SetNotifier(&notifier);
  bool havePassword = false;
  bool haveProject = false;
  std::string projectName;
  size_t i = 0;
  // Each of these options stores its value straight into the session field. The value comes after
  // "=" or as the next argument.
  const std::map<std::string, std::string*> textOptions = {
      {"--url", &session.MssqlApplicationUrl},
      {"--user", &session.DorvanUserName},
      {"--password", &session.DorvanPassword},
      {"--connection-string", &session.MssqlConnectionString},
      {"--database", &session.MssqlDatabaseName},
      {"--settings-folder", &session.SettingsFolder},
  };
  // Options end at the first argument not starting with "--", which is the mode name. i stays
  // there for the mode lookup.
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --help before the mode prints the usage and exits 0, whatever options came before it.
    if (a == "--help" || a == "-h") {
      std::cout << dorvan::cli::UsageText();
      return 0;
    }
    if (a == "--debug") {
      dorvan::SetDebugSwitch(true);
      continue;
    }
    if (a.rfind("--", 0) != 0) break;
    std::string name = a;
    std::string value;
    size_t eq = a.find('=');
    // Splits at the first '=': "--user=a=b" gives the value "a=b".
    if (eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    } else {
      // An option that is the last argument has no value to take.
      if (i + 1 >= args.size()) return Fail("missing value for " + a + " (see --help)");
      value = args[++i];
    }
    // The loaded settings replace everything set so far. The scramble key and local gateway are
    // carried over because the assignment would otherwise overwrite them.
    if (name == "--project") {
      // The stored project's connection; options after it still override it.
      try {
        auto folder = dorvan::GetSettingsFolder(dorvan::ProgramFolder(), false).Folder;
        dorvan::TConnectionSettings s = dorvan::LoadProjectSettingsForCli(folder, value);
        s.ScrambleKey = session.ScrambleKey;
        s.LocalGateway = session.LocalGateway;
        session.Settings() = s;
      } catch (const std::exception& e) {
        return Fail(e.what());
      }
      haveProject = true;  // the project's password wins over DORVAN_PASSWORD
      projectName = value;
      continue;
    }
    if (name == "--scramble-key") {
      int key = 0;
      // The range check keeps the value within std::uint16_t.
      if (!dorvan::TryParseInt(value, key) || key < 0 || key > 65535) {
        return Fail("--scramble-key needs a number from 0 to 65535");
      }
      session.ScrambleKey = static_cast<std::uint16_t>(key);
      continue;
    }
    auto it = textOptions.find(name);
    if (it == textOptions.end()) return Fail("unknown option " + name + " (see --help)");
    *it->second = value;
    // Only --password counts as given, even with an empty value; the other options never set
    // havePassword.
    if (name == "--password") havePassword = true;
  }
  if (i >= args.size()) return Fail("no mode given (see --help)");
  const std::string modeName = args[i++];
  const std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
  const dorvan::cli::TCliMode* mode = dorvan::cli::FindCliMode(modeName);
  if (!mode) return Fail("unknown mode " + modeName + " (see --help)");
  // DORVAN_PASSWORD is read only for modes that send requests, and only when neither --password
  // nor --project supplied one.
  if (mode->sendsRequest && !havePassword && !haveProject) {
    if (const char* env = std::getenv("DORVAN_PASSWORD")) session.DorvanPassword = env;
  }
  // passwordGiven is also true with --project, whose stored settings carry the password.
  dorvan::cli::TCliRun run{session, notifier, rest, havePassword || haveProject, projectName};
  return dorvan::cli::RunMode(*mode, run);
}
