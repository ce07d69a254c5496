/*
 * Starts external programs in two ways. RunProgram runs one to completion under a time limit and
 * captures its standard output. StartDetached launches a long-lived program detached from this
 * process and reports whether exec succeeded. Both build argument arrays with ArgvPointers, wrap
 * descriptors in Fd so that early returns close them, and reap children with WaitFor.
 */
#include "install/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "util/text.h"

extern char** environ;

namespace dorvan {

namespace {

// argv as the exec calls want it; the strings stay owned by the caller.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  // The pointers stay valid only while argv is alive and unchanged.
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

pid_t WaitFor(pid_t pid, int& status) {
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::filesystem::path FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // A name containing a slash is never looked up, and empty PATH entries are skipped rather than
  // meaning the current folder.
  if (!path || name.empty() || name.find('/') != std::string::npos) return {};
  for (const auto& folder : Split(path, ":")) {
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

TProgramRun RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  TProgramRun run;
  if (argv.empty()) return run;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return run;
  Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The child's standard output becomes the pipe. dup2 leaves the copy without close-on-exec, so
  // only that duplicate survives exec.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or read would never see end of file after the child
  // exits.
  writeEnd.Reset();
  if (rc != 0) return run;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.TimedOut = true;
      break;
    }
    pollfd p{readEnd.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A zero result means the poll timed out; the next round then finds no time left and marks the
    // run as timed out.
    if (n <= 0) continue;
    ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the program closed its output
    run.Output.append(buffer, static_cast<size_t>(got));
  }
  // A program still running at the deadline is killed and then reaped. ExitCode is filled only for
  // a normal exit within the time limit.
  if (run.TimedOut) ::kill(pid, SIGKILL);
  int status = 0;
  if (WaitFor(pid, status) == pid && !run.TimedOut && WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

void StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& errorLog) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  const std::string program = argv[0];
  if (::access(program.c_str(), X_OK) != 0) {
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
  }
  // Everything the children need is made before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<char*> args = ArgvPointers(argv);
  Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // Without a log file, or when it cannot be opened, the server's standard error goes to
  // /dev/null.
  Fd log(errorLog.empty() ? -1 : ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (devNull.get() < 0) throw std::runtime_error(std::string("cannot open /dev/null: ") + std::strerror(errno));
  const int errorFd = log.get() >= 0 ? log.get() : devNull.get();
  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec) and the parent reads nothing.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  // The child starts a new session, forks again and exits at once, so the server is no longer this
  // program's child and the waitpid below returns quickly.
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::dup2(devNull.get(), STDIN_FILENO);
    ::dup2(devNull.get(), STDOUT_FILENO);
    ::dup2(errorFd, STDERR_FILENO);
    // Nothing of this process leaks into the server but the report pipe,
    // which exec closes.
    const int keep = writeEnd.get();
    // When the pipe is descriptor 3, nothing lies between it and the standard streams to close.
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    int error = errno;
    ssize_t ignored = ::write(keep, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  writeEnd.Reset();
  int status = 0;
  WaitFor(child, status);
  int error = 0;
  ssize_t got;
  do {
    // Returns once the grandchild has exec'd or exited, which closes the last write end. A full
    // int read back is the errno it reported.
    got = ::read(readEnd.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) {
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  }
  // A non-zero exit of the intermediate child means the second fork failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cannot start " + program + ": fork failed");
}

}  // namespace dorvan
