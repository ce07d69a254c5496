/*
 * Runs the gateway binary as a child process for tests. The constructor fills a temporary folder
 * with two page files, a credentials file holding the test account's scrambled password and a
 * web.config, then Spawn forks and execs the binary on that folder. Spawn learns the port the
 * child took by polling DorvanPortRequest.ini, which it deletes before each start so a number left
 * by an earlier run is never read. Running and Stop both reap the child with waitpid and set pid_
 * to -1, so either can be called repeatedly; the destructor relies on that by always calling Stop.
 */
#include "support/gateway_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "util/scramble.h"
#include "util/text.h"

namespace dorvan::test {

// DORVAN_GATEWAY_BINARY in the environment runs another build (benchmarks
// set two builds side by side).
std::string GatewayProcess::BinaryPath() {
  // An unset or empty variable falls back to the path compiled in as DORVAN_GATEWAY_BINARY.
  const char* other = std::getenv("DORVAN_GATEWAY_BINARY");
  return other && *other ? other : DORVAN_GATEWAY_BINARY;
}

GatewayProcess::GatewayProcess(const std::string& webConfig, const std::filesystem::path& logFile)
    : logFile_(logFile) {
  // Url and EmbeddedUrl name these two pages.
  dir_.Write("Dorvan.aspx", "");
  dir_.Write("DorvanCe.aspx", "");
  // INI sections with CRLF line ends: the user name in plain text and the password through
  // EncryptX with the default key, the same scrambling PostToPage applies to request values.
  dir_.Write("dorvan.ini", "[dorvan_username]\r\n" + std::string(kUser) + "\r\n[dorvan_password]\r\n" +
                               EncryptX(kPassword, kDefaultScrambleKey) + "\r\n");
  // The default configuration turns compression off.
  dir_.Write("web.config", webConfig.empty()
                               ? "<?xml version=\"1.0\"?>\n<configuration><appSettings>"
                                 "<add key=\"use_compression\" value=\"false\"/></appSettings>"
                                 "<connectionStrings/></configuration>\n"
                               : webConfig);
  // Port 1 cannot be had without privileges or is taken: the gateway then
  // takes a free port, which is what the tests want.
  Spawn(0);
}

// Everything the child needs is built into strings before fork, so after fork the child only calls
// prctl, open, dup2 and execl.
void GatewayProcess::Spawn(int preferredPort) {
  std::string binary = BinaryPath();
  std::string folder = dir_.path().string();
  std::string port = std::to_string(preferredPort);
  std::error_code ec;
  // The error code keeps a missing file from throwing.
  std::filesystem::remove(dir_ / "DorvanPortRequest.ini", ec);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The gateway ends with the test program, also when that one aborts.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!logFile_.empty()) {
      // Appended to, so a restarted gateway's lines follow the first one's.
      int fd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      // Exit status 126 marks a log file that could not be opened or redirected; the parent sees
      // the child end and stops waiting.
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    }
    // The arguments are the folder, the preferred port as decimal text and the literal "{2}",
    // closed by the null pointer execl requires.
    execl(binary.c_str(), binary.c_str(), folder.c_str(), port.c_str(), "{2}", static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the atexit handlers and stream flushes copied from
    // the parent.
    _exit(127);
  }
  // Waits up to 20 s, polling every 20 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = Trim(dir_.Read("DorvanPortRequest.ini"));
    int reported = 0;
    // Only text that parses as a positive whole number counts; an empty or partly written file
    // reads as not yet reported.
    if (!text.empty() && TryParseInt(text, reported) && reported > 0) {
      port_ = reported;
      return;
    }
    // A child that has exited ends the wait early instead of running out the 20 s.
    if (!Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stop reaps any child still running before the error is thrown.
  Stop();
  throw std::runtime_error("dorvan-gateway did not report its port");
}

void GatewayProcess::Restart(int port) {
  // Port 0 means the current one: a gateway on 41000 restarted with Restart() must come back on
  // 41000 or this throws.
  if (port == 0) port = port_;
  Stop();
  Spawn(port);
  if (port_ != port) throw std::runtime_error("dorvan-gateway came back on another port");
}

void GatewayProcess::RestartAskingNoPort() {
  Stop();
  Spawn(0);
}

GatewayProcess::~GatewayProcess() { Stop(); }

std::string GatewayProcess::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/Dorvan.aspx"; }
std::string GatewayProcess::EmbeddedUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/DorvanCe.aspx"; }

bool GatewayProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG, 0 means still running and pid_ means it exited and is now reaped; -1 counts as
  // not running but leaves pid_ unchanged.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return r == 0;
}

bool GatewayProcess::Stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  // Up to 200 polls 50 ms apart, about 10 s, for the child to exit after SIGTERM.
  for (int i = 0; i < 200; ++i) {
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // True only for a normal exit with status 0; a death by signal gives false.
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Past the wait, SIGKILL and a blocking waitpid make sure the child is gone and reaped.
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return false;
}

}  // namespace dorvan::test
