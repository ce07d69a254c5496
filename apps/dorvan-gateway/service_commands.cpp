/*
 * Turns the three service command lines into calls on the service installer. ServiceCommand makes
 * the folder argument an absolute, lexically normal path and passes it, with the arguments after
 * it, to Install, Uninstall or RunService. Install reads flag and value pairs and the password
 * variable, finds the gateway resources beside the running program, and prints the installer's
 * report, the systemctl line and an nginx site. Uninstall prints what was removed and what was
 * kept. Usage errors answer 2, and installer exceptions answer 1 with their message on stderr.
 */
#include "service_commands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "deploy/deploy_files.h"
#include "deploy/installed_files.h"
#include "gateway_page/service/service_install.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace dorvan::gateway {

namespace {

// The folder of the running executable, read through the /proc/self/exe link; an empty path when
// the link cannot be read.
fs::path ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// Answers 2 after printing, so callers return it directly as the exit status.
int Usage(const char* why) {
  std::fprintf(stderr,
               "dorvan-gateway: %s\n"
               "usage: dorvan-gateway --install-service DIR [--port N] [--user NAME] [--server-name HOST]\n"
               "       dorvan-gateway --service DIR\n"
               "       dorvan-gateway --uninstall-service DIR [--force]\n",
               why);
  return 2;
}

void PrintList(const char* what, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::printf("%s:", what);
  for (const auto& n : names) std::printf(" %s", n.c_str());
  std::printf("\n");
}

int Install(const fs::path& folder, int argc, char** argv, int next) {
  ServiceInstallOptions options;
  options.folder = folder;
  std::string serverName;
  for (int i = next; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value. An option given last is a usage error, and ++i consumes the
    // value so the loop resumes at the next option.
    if (i + 1 >= argc) return Usage(("missing the value of " + a).c_str());
    const std::string value = argv[++i];
    if (a == "--port") {
      // Accepts 1..65535 only, so 0, negatives and non-numbers are refused here, while the
      // gateway's own PORT argument accepts 0.
      if (!TryParseInt(value, options.port) || options.port <= 0 || options.port > 65535)
        return Usage(("not a port: " + value).c_str());
    } else if (a == "--user") {
      options.user = value;
    } else if (a == "--server-name") {
      serverName = value;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
  }
  // The password is read only from the environment, never from the command line; when the variable
  // is unset, the option keeps its default.
  if (const char* password = std::getenv(kPasswordVariable)) options.password = password;
  options.resourcesFolder = FindResourcesFolder(ProgramFolder());
  if (options.resourcesFolder.empty()) {
    std::fprintf(stderr, "dorvan-gateway: the gateway files (share/dorvan/gateway) are not installed\n");
    return 1;
  }
  ServiceInstallReport report;
  try {
    report = InstallService(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorvan-gateway: %s\n", e.what());
    return 1;
  }
  std::printf("Set up %s for the gateway service on %s:%d.\n", folder.c_str(), report.bindAddress.c_str(), report.port);
  PrintList("Written", report.written);
  PrintList("Kept as edited", report.kept);
  if (report.credentialsKept) {
    std::printf("Kept the folder's own credentials%s.\n", options.password.empty() ? "" : " (DORVAN_PASSWORD was not used)");
  }
  if (!report.generatedPassword.empty()) {
    std::printf("User %s, password (shown this once): %s\n", kServiceAccountName, report.generatedPassword.c_str());
  }
  std::printf("\nStart it now and with the machine:\n  systemctl enable --now dorvan-gateway@$(systemd-escape --path %s)\n",
              folder.c_str());
  // The unit's user is fixed, so any other --user is told the exact drop-in lines to add.
  if (options.user != kServiceUserName) {
    std::printf("The unit runs as %s; for %s add a drop-in (systemctl edit dorvan-gateway@...):\n"
                "  [Service]\n  User=%s\n",
                kServiceUserName, options.user.c_str(), options.user.c_str());
  }
  // Starts from the TSiteSettings defaults, and only --server-name overrides the name. Port and
  // body limit come from what the installer reported.
  TSiteSettings site;
  if (!serverName.empty()) site.ServerName = serverName;
  site.Port = report.port;
  site.MaxBodyMb = report.maxBodyMb;
  std::printf("\nThe nginx site for %s (an Apache one is in share/dorvan/deploy):\n\n%s", site.ServerName.c_str(),
              NginxSite(site).c_str());
  return 0;
}

int Uninstall(const fs::path& folder, int argc, char** argv, int next) {
  bool force = false;
  for (int i = next; i < argc; ++i) {
    if (std::string(argv[i]) == "--force") {
      force = true;
    } else {
      return Usage(("unknown option " + std::string(argv[i])).c_str());
    }
  }
  try {
    const ServiceUninstallReport report = UninstallService(folder, force);
    PrintList("Removed", report.removed);
    if (!report.kept.empty()) {
      PrintList("Kept, changed since the set-up (--force removes them)", report.kept);
    }
    std::printf(report.folderRemoved ? "Removed %s.\n" : "%s keeps the files that are not the set-up's.\n",
                folder.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dorvan-gateway: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int ServiceCommand(int argc, char** argv, int first) {
  const std::string command = argv[first];
  if (first + 1 >= argc) return Usage(("missing the folder of " + command).c_str());
  std::error_code ec;
  const fs::path folder = fs::absolute(argv[first + 1], ec).lexically_normal();
  if (command == "--install-service") return Install(folder, argc, argv, first + 2);
  if (command == "--uninstall-service") return Uninstall(folder, argc, argv, first + 2);
  // --service takes exactly the folder, so any argument after it is a usage error.
  if (first + 2 != argc) return Usage("--service takes the folder alone");
  return RunService(folder);
}

}  // namespace dorvan::gateway
