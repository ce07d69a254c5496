// A loopback listener that takes connections and never answers: a gateway
// that holds a request for as long as a test needs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace dorvan::test {

class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd_, 4) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (connection_ >= 0) ::close(connection_);
    ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string Url(const std::string& page = "/Dorvan.aspx") const {
    return "http://127.0.0.1:" + std::to_string(port_) + page;
  }
  // Waits (60 s at most) for a request's connection and takes it: the request
  // is under way. False when none came.
  bool AcceptWithin60s() {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, 60000) != 1) return false;
    connection_ = ::accept(fd_, nullptr, nullptr);
    return connection_ >= 0;
  }

 private:
  int fd_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

}  // namespace dorvan::test
