// Running dorvan-gateway's service commands from tests: the program with
// arguments and its output, and --service in the background.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "install/process.h"
#include "install/test_ports.h"
#include "support/gateway_process.h"
#include "util/text.h"

namespace dorvan::test {

namespace fs = std::filesystem;

inline std::string CurrentUser() { return ::getpwuid(::geteuid())->pw_name; }

inline unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

inline int FreePort() { return FreeLoopbackPort(); }

struct CommandRun {
  int exitCode = -1;
  std::string out;
};

// dorvan-gateway with the arguments; standard output and error together.
inline CommandRun Gateway(std::vector<std::string> args, const std::string& password = {}) {
  std::string command = "exec \"$0\"";
  for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  command += " 2>&1";
  std::vector<std::string> argv = {"env", password.empty() ? "DORVAN_PASSWORD=" : "DORVAN_PASSWORD=" + password,
                                   "sh", "-c", command, GatewayProcess::BinaryPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  TProgramRun run = RunProgram(argv, std::chrono::seconds(120));
  return {run.ExitCode, run.Output};
}

inline CommandRun Install(const fs::path& folder, int port, const std::string& password = {}) {
  return Gateway({"--install-service", folder.string(), "--port", std::to_string(port), "--user", CurrentUser(),
                  "--server-name", "db.example.net"},
                 password);
}

inline std::string PrintedPassword(const std::string& out) {
  const std::string mark = "password (shown this once): ";
  size_t at = out.find(mark);
  if (at == std::string::npos) return {};
  return Trim(out.substr(at + mark.size(), out.find('\n', at) - at - mark.size()));
}

// dorvan-gateway --service DIR in the background, its output in a file.
class Service {
 public:
  Service(const fs::path& folder, const fs::path& log) : folder_(folder) {
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(log.c_str(), "w", stderr);
      (void)out;
      ::execl(GatewayProcess::BinaryPath().c_str(), "dorvan-gateway", "--service", folder.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Service() {
    if (pid_ > 0 && exitCode_ == kRunning) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the service serves (its port file) or ends; true when it serves.
  bool WaitUntilServing() {
    for (;;) {
      if (fs::exists(folder_ / "DorvanPortRequest.ini")) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The exit status after SIGTERM (or after its own end).
  int Terminate() {
    if (exitCode_ != kRunning) return exitCode_;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }
  int ExitCode() {
    WaitUntilServing();
    return exitCode_;
  }

 private:
  static constexpr int kRunning = -1000;
  fs::path folder_;
  pid_t pid_ = -1;
  int exitCode_ = kRunning;
};

}  // namespace dorvan::test
