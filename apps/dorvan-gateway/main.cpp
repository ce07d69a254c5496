// dorvan-gateway FOLDER [PORT] [EXTRA] [--bind ADDR]
// dorvan-gateway --stop FOLDER
// dorvan-gateway --install-service DIR | --service DIR | --uninstall-service DIR (service_commands.h)
//
// Serves the gateway pages of FOLDER, writes the port it listens on into
// FOLDER/DorvanPortRequest.ini, and keeps one server per folder: started
// again while one runs, it reports that server's port and exits 0.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway_page/instance/port_file.h"
#include "gateway_page/host/serve_folder.h"
#include "service_commands.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace dorvan;
using namespace dorvan::gateway;

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: dorvan-gateway FOLDER [PORT] [EXTRA] [--bind ADDR]\n"
               "       dorvan-gateway --stop FOLDER\n"
               "       dorvan-gateway --install-service DIR [--port N] [--user NAME] [--server-name HOST]\n"
               "       dorvan-gateway --service DIR\n"
               "       dorvan-gateway --uninstall-service DIR [--force]\n"
               "Serves /Dorvan.aspx and /DorvanCe.aspx of FOLDER (each while its page file exists)\n"
               "on ADDR (default 127.0.0.1), port PORT (default 82, else a free port), and writes\n"
               "the port into FOLDER/%s.\n",
               kPortFileName);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string command = argv[1];
    if (command == "--install-service" || command == "--service" || command == "--uninstall-service")
      return ServiceCommand(argc, argv, 1);
  }
  ServeFolderOptions options;
  std::vector<std::string> positional;
  bool stop = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--bind" && i + 1 < argc) {
      options.bindAddress = argv[++i];
    } else if (a == "--stop") {
      stop = true;
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) {
    Usage();
    return 2;
  }
  std::error_code ec;
  fs::path folder = fs::absolute(positional[0], ec);
  if (ec || !fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "dorvan-gateway: no such folder: %s\n", positional[0].c_str());
    return 2;
  }
  options.folder = fs::canonical(folder, ec);
  if (stop) return StopFolderServer(options.folder);

  if (positional.size() > 1) {
    int p = 0;
    // 0: whatever port is free.
    if (TryParseInt(positional[1], p) && p >= 0 && p < 65536) options.preferredPort = p;
  }
  // positional[2] (EXTRA, the literal "{2}") carries nothing.
  return ServeFolder(options);
}
