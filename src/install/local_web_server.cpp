/*
 * Runs and probes the local gateway server. It finds the server's port through a port file in the
 * service folder and confirms a live server with a raw HTTP request to the loopback address.
 * TLocalWebServer combines this with the service files and the password store: updating files
 * stops and restarts a running server, and starting reuses an answering server or launches a
 * detached one and polls for its new port file. Every start runs under a lock file in the service
 * folder, and collected messages go to the optional notifier only after that lock is released.
 */
#include "install/local_web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "gateway_client/gateway_session.h"
#include "install/install_paths.h"
#include "install/process.h"
#include "install/service_files.h"
#include "projects/project.h"
#include "util/files.h"
#include "util/named_lock.h"
#include "util/notifier.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace dorvan {

namespace {

class Socket {
 public:
  // Non-blocking, so that connect, send and recv can be bounded by poll. A failed socket() leaves
  // fd_ negative, which callers check.
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for the socket to become ready for `events` until the deadline.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time is recomputed on each round, so retries after EINTR never extend the
    // deadline.
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // A hang-up or an error also counts as ready; callers then learn the real outcome from
    // SO_ERROR or from send or recv.
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
  }
}

}  // namespace

std::optional<int> ReadPortFile(const fs::path& folder) {
  std::string text;
  try {
    text = ReadFileBytes(folder / kPortFileName);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  int port = 0;
  // Any read failure or non-number gives nullopt. For example, " 8080\n" trims to 8080, while "0"
  // or "70000" fall outside the port range.
  if (!TryParseInt(Trim(text), port) || port <= 0 || port > 65535) return std::nullopt;
  return port;
}

bool GatewayAnswers(int port, std::chrono::milliseconds timeout) {
  if (port <= 0 || port > 65535) return false;
  // One deadline covers connecting, sending and receiving together.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Socket s;
  if (s.get() < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A non-blocking connect normally reports EINPROGRESS; once the socket is writable, SO_ERROR
    // tells whether it actually connected.
    if (errno != EINPROGRESS || !WaitReady(s.get(), POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return false;
  }
  const std::string request = "GET /" + std::string(kPageFileName) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(s.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitReady(s.get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  std::string answer;
  // Only the status line is needed, so reading stops at the first CRLF, after 256 bytes, or when
  // the server closes.
  while (answer.find("\r\n") == std::string::npos && answer.size() < 256) {
    char buffer[256];
    ssize_t n = ::recv(s.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitReady(s.get(), POLLIN, deadline)) return false;
    } else {
      break;
    }
  }
  // Characters 9 to 11 of a status line such as "HTTP/1.1 405 Method Not Allowed" hold the code,
  // so only a 405 counts as the gateway.
  return StartsWith(answer, "HTTP/1.") && answer.size() >= 12 && answer.compare(9, 3, "405") == 0;
}

TLocalWebServerConfig DefaultLocalWebServerConfig(const fs::path& settingsFolder, const fs::path& programFolder) {
  TLocalWebServerConfig config;
  config.ServiceFolder = ServiceFolderIn(settingsFolder);
  config.ResourcesFolder = FindResourcesFolder(programFolder);
  config.GatewayProgram = FindGatewayProgram(programFolder);
  if (const char* home = std::getenv("HOME"); home && *home) config.EmbeddedDataFolders.emplace_back(home);
  std::error_code ec;
  fs::path settings = fs::weakly_canonical(settingsFolder, ec);
  if (ec) settings = settingsFolder;
  bool underHome = false;
  for (const auto& f : config.EmbeddedDataFolders) {
    // Compares whole path components. With HOME=/home/a, a settings folder /home/a/.config/x is
    // already covered, while /srv/x is added as a second data folder.
    auto [end, unused] = std::mismatch(f.begin(), f.end(), settings.begin(), settings.end());
    underHome = underHome || end == f.end();
  }
  if (!underHome) config.EmbeddedDataFolders.push_back(settings);
  return config;
}

TLocalWebServer::TLocalWebServer(TLocalWebServerConfig config, ILocalPasswordStore& passwords)
    : config_(std::move(config)), passwords_(passwords) {}

TLocalGatewayAccount TLocalWebServer::Account() const {
  TLocalGatewayAccount account;
  account.UserName = kDefaultGatewayUser;
  // Each call goes to the store, which creates and keeps a password on first use.
  account.Password = passwords_.Ensure();
  return account;
}

void TLocalWebServer::Show(const std::vector<std::string>& messages) const {
  if (!config_.Notifier) return;
  for (const auto& m : messages) config_.Notifier->ShowError(m);
}

std::vector<std::string> TLocalWebServer::UpdateServiceFiles() {
  TServiceSetup setup;
  setup.ResourcesFolder = config_.ResourcesFolder;
  setup.ServiceFolder = config_.ServiceFolder;
  setup.Account = Account();
  setup.EmbeddedDataFolders = config_.EmbeddedDataFolders;
  std::error_code ec;
  if (setup.ResourcesFolder.empty() || !fs::is_directory(setup.ResourcesFolder, ec)) {
    throw EInstallError(kMsgResourcesMissing);
  }
  // Compare first: a server is stopped only when something will change.
  bool differs = false;
  // A missing or unreadable service file counts as a change, and the first difference ends the
  // comparison.
  for (const auto& [name, content] : ServiceFileContents(setup)) {
    std::string old;
    try {
      old = ReadFileBytes(setup.ServiceFolder / name);
    } catch (const std::exception&) {
      differs = true;
      break;
    }
    if (old != content) {
      differs = true;
      break;
    }
  }
  bool wasRunning = false;
  if (differs) {
    // Only a server that answers on the recorded port is stopped, and only that one is restarted
    // after the update; its new port is not used here.
    if (auto port = ReadPortFile(config_.ServiceFolder); port && GatewayAnswers(*port)) {
      wasRunning = true;
      StopLocalGateway();
    }
  }
  std::vector<std::string> changed = dorvan::UpdateServiceFiles(setup);
  if (wasRunning) StartLocalGateway();
  return changed;
}

int TLocalWebServer::StartLocalGateway() {
  std::vector<std::string> messages;
  int port = 0;
  std::error_code ec;
  if (!fs::is_directory(config_.ServiceFolder, ec)) {
    Show({kMsgResourcesMissingLocal});
    return 0;
  }
  try {
    // Starts take turns: only one waits for the port file at a time, and
    // none deletes the port file while another waits for it.
    TFileLock lock(config_.ServiceFolder / kStartLockFileName, config_.StartLockWait);
    // The lock is released at the end of this block, before Show. A lock timeout or a start
    // failure becomes a message with port 0.
    port = StartLocked(messages);
  } catch (const std::exception& e) {
    messages.push_back(e.what());
    port = 0;
  }
  Show(messages);
  return port;
}

int TLocalWebServer::StartLocked(std::vector<std::string>& messages) {
  const fs::path& folder = config_.ServiceFolder;
  std::error_code ec;
  if (config_.GatewayProgram.empty() || !fs::is_regular_file(config_.GatewayProgram, ec) ||
      !fs::is_regular_file(folder / kPageFileName, ec) || !fs::is_regular_file(folder / kWebConfigFileName, ec)) {
    messages.push_back(kMsgResourcesMissingLocal);
    return 0;
  }
  // A server already answering on the recorded port is reused without launching another.
  if (auto port = ReadPortFile(folder); port && GatewayAnswers(*port)) return *port;

  const fs::path portFile = folder / kPortFileName;
  // A leftover port file would be read as the new server's port, so it must be gone before the
  // launch; if it cannot be removed, the start is abandoned.
  fs::remove(portFile, ec);
  if (fs::exists(portFile, ec)) {
    messages.push_back("could not delete/move file: " + portFile.string());
    return 0;
  }
  StartDetached({config_.GatewayProgram.string(), folder.string(), std::to_string(config_.PreferredPort), "{2}"},
                folder / kGatewayLogFileName);
  const auto deadline = std::chrono::steady_clock::now() + config_.StartTimeout;
  // The file is polled every 100 ms, which is about 100 reads with the default 10000 ms timeout.
  // The port is returned as soon as the file holds one, without probing it.
  for (;;) {
    if (auto port = ReadPortFile(folder)) return *port;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  messages.push_back(kMsgStartTimeout);
  return 0;
}

bool TLocalWebServer::StopLocalGateway() {
  std::error_code ec;
  if (config_.GatewayProgram.empty() || !fs::is_directory(config_.ServiceFolder, ec)) return true;
  TProgramRun run = RunProgram({config_.GatewayProgram.string(), "--stop", config_.ServiceFolder.string()},
                               std::chrono::seconds(15));
  // Waits up to 15 seconds for the stop command; success means its exit code is 0.
  return run.ExitCode == 0;
}

TLocalServerTest TLocalWebServer::TestLocalGateway(const TConnectionSettings& mainSettings) {
  TLocalServerTest result;
  TGatewaySession scratch(mainSettings);
  scratch.MssqlLocalWebserver = true;
  scratch.LocalGateway = this;
  scratch.SetNotifier(config_.Notifier);
  // Without a local URL and account, the result stays unsuccessful with an empty URL.
  if (!scratch.UseLocalGatewayUrlAndAccount()) return result;
  result.Url = scratch.MssqlApplicationUrl;
  try {
    result.Succeeded = scratch.TestConnection();
  } catch (const TGatewayError& e) {
    // Gateway errors are shown and leave Succeeded false; other exceptions pass to the caller.
    ShowGatewayError(config_.Notifier, e);
  }
  return result;
}

void TLocalWebServer::SetPassword(const std::string& password) {
  // The password is saved first so that UpdateServiceFiles, which reads it through Account, writes
  // the new one. A changed file restarts a running server.
  passwords_.Save(password);
  UpdateServiceFiles();
}

}  // namespace dorvan
