// The HTTP/1.1 server of the gateway host, on Asio's sockets and Beast's
// request parser (see http_request.h). One thread reads requests from every
// connection asynchronously and hands only complete requests to the worker
// threads, so a client that sends slowly, or keeps a connection open between
// requests, holds no worker. Every limit is enforced while reading: the size
// and field count of the head, the body size (checked against the declared
// Content-Length before any of the body is read), deadlines for the head and
// the body, connections in all and per client address, the number of
// requests waiting for a worker, and the memory the bodies held at once may
// take. No Asio or Beast type shows outside the host's .cpp files.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway_page/http/http_request.h"

namespace dorvan::gateway {

struct HttpServerOptions {
  std::string bindAddress = "127.0.0.1";
  int threads = 8;
  HttpLimits limits;
  std::chrono::milliseconds headerTimeout{10'000};  // from the first byte of a request to the end of its head
  // The body must arrive within bodyTimeout, plus one second for every
  // bodyBytesPerSecond bytes received.
  std::chrono::milliseconds bodyTimeout{30'000};
  std::size_t bodyBytesPerSecond = 16 * 1024;
  std::chrono::milliseconds ioTimeout{30'000};     // longest silence while a body arrives or an answer leaves
  std::chrono::milliseconds keepAliveTimeout{5'000};  // idle time between requests
  std::size_t keepAliveMaxCount = 100;
  std::size_t maxConnections = 256;
  // One client's share (the whole loopback range is one client); a trusted
  // proxy's connections count against the clients it forwards.
  std::size_t maxConnectionsPerClient = 64;
  // The web servers in front whose last X-Forwarded-For entry names the
  // client (for the caps, the login slowing and the log); a header from
  // anyone else is ignored.
  std::vector<std::string> trustedProxies;
  std::size_t queueLength = 64;  // complete requests waiting for a worker
  // The bodies held at once (being read, waiting or with a worker) and the
  // answers not yet sent. A body counts twice what has arrived of it and one
  // read piece more, up to twice its length (the body and what its handler
  // decodes from it), never what its head announces; an answer counts its
  // size until it has left. A body whose next piece would pass the budget
  // waits, unread, until others are done; it is answered 503 when it is not
  // let in within bodyTimeout. A body goes on past the budget when it is the
  // only thing held, or the first begun of the bodies being read (so bodies
  // never wait for each other): the budget is passed by one body at most.
  std::uint64_t memoryBudget = std::uint64_t{256} << 20;
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type, -Length, Connection
  std::string body;
  bool close = false;    // close the connection after this answer
  // Sent no sooner than this after the handler returned; the worker is free
  // meanwhile.
  std::chrono::milliseconds holdFor{0};
  std::string logNote;   // the reason of a failure, for the log line

  static HttpResponse Text(int status, std::string text);
  // The error's text, and its reason as the log note.
  static HttpResponse Error(const HttpError& error);
};

// Tells a request's handler that its client went away (closed or reset the
// connection) while a worker held the request, so the work it started can be
// stopped instead of running on for nobody.
class ClientGone {
 public:
  // fn runs once, on the reading thread, when the client goes; at once when
  // it has gone already.
  void OnGone(std::function<void()> fn);
  void Fire();

 private:
  std::mutex mutex_;
  std::function<void()> fn_;
  bool gone_ = false;
};

class HttpServer {
 public:
  // Runs on the reading thread when a head is complete; an answer refuses
  // the request before its body is read (the connection is closed after it
  // when a body was announced).
  using Screen = std::function<std::optional<HttpResponse>(const RequestHead& head)>;
  // Runs on a worker thread with the complete request.
  using Handler = std::function<HttpResponse(const RequestHead& head, std::string& body, ClientGone& gone)>;
  // Called once for every answer sent (head is nullptr when no head was read)
  // with the status, the body size and the time since the request's first byte.
  using Logger = std::function<void(const RequestHead* head, int status, std::size_t bytes,
                                    std::chrono::milliseconds elapsed, std::string_view note)>;

  HttpServer(HttpServerOptions options, Screen screen, Handler handler, Logger logger);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds to port (0: any free port); returns the port, or 0 on failure.
  int Bind(int port);
  // Serves until Stop(); false when nothing is bound.
  bool Run();
  // Safe from any thread (not from a signal handler); Run returns once the
  // workers have finished the requests they hold.
  void Stop();
  // Stops accepting and lets every request already on its way end: the
  // connections accepted (the system's backlog included) are served, the
  // answers close them, and Run returns when the last has left. Stop cuts
  // the drain short. Safe from any thread (not from a signal handler).
  void Drain();

  // The calling worker waits on something outside the gateway (a database
  // login) until WorkerBack: another worker takes requests meanwhile, so
  // such waits hold none of the gateway_threads. Safe from the workers.
  void WorkerWaitsOutside();
  void WorkerBack();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvan::gateway
