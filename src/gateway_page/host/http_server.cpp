/*
 * Serves HTTP on one reading thread that runs an epoll loop, while a pool of worker threads runs
 * the handler. The reading thread accepts connections, reads and parses requests in Advance, and
 * writes answers. A connection moves from kHead and kBody to kWorking once Dispatch queues it,
 * then to kWriting while an answer does not fit the socket, and to kLingering after a closing
 * answer. A worker builds and sends its answer, puts the connection on returned and wakes the loop
 * through the eventfd. Only the loop changes the connection table and the counts. Sockets are
 * armed one-shot and re-armed after each event, and Sweep checks the deadlines.
 */
#include "gateway_page/host/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace dorvan::gateway {

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection that is being closed may still send (its answer has
// gone out); what it sends is read and dropped, so that closing with unread
// bytes does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kLingerTime{2000};
// How often deadlines are checked.
constexpr std::chrono::milliseconds kSweepInterval{100};
// Heads and chunked bodies are read in pieces of this size into scratch, then copied into in.
constexpr std::size_t kReadPiece = 64 * 1024;
// A plain Content-Length body is read straight into its string, up to this much per recv.
constexpr std::size_t kBodyReadPiece = 256 * 1024;
// Reads per readiness event before other connections get their turn.
constexpr int kReadsPerEvent = 8;

// Unlisted statuses get the phrase "Error".
const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
  }
}

enum class Phase { kHead, kBody, kWorking, kWriting, kLingering };
// kBlocked means the socket buffer is full and the rest waits for EPOLLOUT; kBroken means any
// other send error, and the connection is closed.
enum class SendResult { kDone, kBlocked, kBroken };

// Owned through the connections table, at the index of its descriptor. Close destroys it.
struct Connection {
  int fd = -1;
  std::string client;  // peer address
  Phase phase = Phase::kHead;
  std::string in;      // received bytes not yet taken: head, chunked body, the next request
  HeadParser headParser;
  RequestHead head;
  bool headRead = false;
  std::string body;
  ChunkedDecoder chunked;
  bool sawBytes = false;  // of the current request
  // The Sweep compares now against deadline alone; the phase decides which timeout was used to set
  // it.
  Clock::time_point requestStart, bodyStart, lastProgress, deadline;
  std::string outHead, outBody;
  // With a head of 120 bytes, an outPos of 150 means that 30 bytes of the body have gone out.
  std::size_t outPos = 0;  // over outHead, then outBody
  bool closeAfter = false;
  SendResult sent = SendResult::kDone;
  // The number of answers finished on this connection, which Build checks against
  // keepAliveMaxCount.
  std::size_t served = 0;
  std::shared_ptr<ClientGone> gone;  // of the request a worker holds
};

std::string AddressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
    else inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

}  // namespace

HttpResponse HttpResponse::Text(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

// When the client is already gone, fn runs at once without the lock held. Otherwise it is stored
// and replaces any earlier callback.
void ClientGone::OnGone(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!gone_) {
    fn_ = std::move(fn);
    return;
  }
  lock.unlock();
  if (fn) fn();
}

// Only the first call has any effect. The callback runs after the lock is released, so it may take
// other locks.
void ClientGone::Fire() {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return;
    gone_ = true;
    fn.swap(fn_);
  }
  if (fn) fn();
}

HttpResponse HttpResponse::Error(const HttpError& error) {
  HttpResponse r = Text(error.status, error.text);
  // The log line already shows the status: the note is the reason alone.
  const std::size_t colon = error.text.find(": ");
  // "HTTP Error 413: too big" gives the note "too big".
  r.logNote = colon == std::string::npos ? error.text : error.text.substr(colon + 2);
  return r;
}

struct HttpServer::Impl {
  HttpServerOptions options;
  Screen screen;
  Handler handler;
  Logger logger;

  int listenFd = -1;
  int epollFd = -1;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};

  // Only the reading thread changes these. A connection in kWorking belongs
  // to a worker until the worker hands it back.
  std::vector<std::unique_ptr<Connection>> connections;  // by descriptor
  // Open connections for each peer address; an entry is removed when its count drops to zero.
  std::unordered_map<std::string, std::size_t> perClient;
  std::size_t open = 0;
  bool acceptPaused = false;
  // Used only by the reading thread, for bytes that are dropped or copied into a connection.
  std::vector<char> scratch = std::vector<char>(kReadPiece);
  // Connections with a whole or partial next request already received.
  std::vector<Connection*> ready;
  // Set once per loop pass, and each deadline is measured from it.
  Clock::time_point now = Clock::now();

  std::mutex queueMutex;
  std::condition_variable queueReady;
  // Requests waiting for a worker. Dispatch never lets it grow beyond queueLength.
  std::deque<Connection*> queue;
  bool workersStop = false;
  std::vector<std::thread> workers;

  std::mutex returnMutex;
  // Connections whose answer a worker has finished, waiting for the loop to take them back.
  std::vector<Connection*> returned;

  Impl(HttpServerOptions o, Screen s, Handler h, Logger l)
      : options(std::move(o)), screen(std::move(s)), handler(std::move(h)), logger(std::move(l)) {
    // When either call fails, its descriptor stays -1 and Run returns false.
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  ~Impl() {
    for (auto& c : connections)
      if (c) ::close(c->fd);
    if (listenFd >= 0) ::close(listenFd);
    if (epollFd >= 0) ::close(epollFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Log(const Connection* c, int status, std::size_t bytes, std::string_view note) {
    if (!logger) return;
    const RequestHead* head = c && c->headRead ? &c->head : nullptr;
    // The time is measured from the request's first byte, and is zero when no byte arrived.
    auto elapsed = c && c->sawBytes ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c->requestStart)
                                    : std::chrono::milliseconds(0);
    logger(head, status, bytes, elapsed, note);
  }

  // Re-enables a one-shot registration with EPOLL_CTL_MOD, so the descriptor must already be in
  // the epoll set.
  void Arm(Connection* c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.fd = c->fd;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, c->fd, &ev);
  }

  // The Connection is destroyed here, so the caller must not use c afterwards. Every caller
  // returns right after it.
  void Close(Connection* c) {
    const int fd = c->fd;
    ::close(fd);  // also leaves the epoll set
    auto it = perClient.find(c->client);
    if (it != perClient.end() && --it->second == 0) perClient.erase(it);
    --open;
    connections[static_cast<std::size_t>(fd)].reset();
  }

  // ---- answers ----

  // Puts the answer into the connection's output (both threads use this).
  void Build(Connection* c, HttpResponse& res) {
    // The number of requests still allowed after this one. With keepAliveMaxCount 100 and served
    // 99 it is 0, and the connection closes.
    const std::size_t left = options.keepAliveMaxCount - std::min(options.keepAliveMaxCount, c->served + 1);
    const bool close =
        res.close || !c->headRead || !c->head.keepAlive || left == 0 || stopping.load(std::memory_order_relaxed);
    std::string h;
    h.reserve(192);
    h.append("HTTP/1.1 ").append(std::to_string(res.status)).append(" ").append(Reason(res.status)).append("\r\n");
    for (const auto& [k, v] : res.headers) h.append(k).append(": ").append(v).append("\r\n");
    h.append("Content-Type: ").append(res.contentType).append("\r\n");
    h.append("Content-Length: ").append(std::to_string(res.body.size())).append("\r\n");
    if (close) {
      h.append("Connection: close\r\n");
    } else {
      // An HTTP/1.0 client keeps the connection only when the answer says Keep-Alive explicitly.
      if (c->head.minorVersion == 0) h.append("Connection: Keep-Alive\r\n");
      h.append("Keep-Alive: timeout=")
          .append(std::to_string(std::max<long long>(1, options.keepAliveTimeout.count() / 1000)))
          .append(", max=")
          .append(std::to_string(left))
          .append("\r\n");
    }
    h.append("\r\n");
    c->outHead = std::move(h);
    // A HEAD answer keeps the Content-Length of the full body but sends no body bytes.
    c->outBody = c->headRead && c->head.method == "HEAD" ? std::string() : std::move(res.body);
    c->outPos = 0;
    c->closeAfter = close;
  }

  // Keeps writing until everything has gone, the socket is full, or an error occurs. Head and body
  // go out together in one sendmsg with two parts; MSG_NOSIGNAL turns a closed peer into an error
  // instead of SIGPIPE.
  static SendResult Send(Connection* c) {
    for (;;) {
      const std::size_t total = c->outHead.size() + c->outBody.size();
      if (c->outPos >= total) return SendResult::kDone;
      iovec parts[2];
      int count = 0;
      if (c->outPos < c->outHead.size()) {
        parts[count++] = {c->outHead.data() + c->outPos, c->outHead.size() - c->outPos};
        if (!c->outBody.empty()) parts[count++] = {c->outBody.data(), c->outBody.size()};
      } else {
        const std::size_t at = c->outPos - c->outHead.size();
        parts[count++] = {c->outBody.data() + at, c->outBody.size() - at};
      }
      msghdr msg{};
      msg.msg_iov = parts;
      msg.msg_iovlen = static_cast<std::size_t>(count);
      ssize_t n = ::sendmsg(c->fd, &msg, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? SendResult::kBlocked : SendResult::kBroken;
      }
      c->outPos += static_cast<std::size_t>(n);
    }
  }

  // Answers from the reading thread.
  void Answer(Connection* c, HttpResponse res) {
    Log(c, res.status, res.body.size(), res.logNote);
    Build(c, res);
    Continue(c, Send(c));
  }

  // A blocked answer waits for EPOLLOUT with ioTimeout as its deadline. A finished one goes on to
  // AfterAnswer.
  void Continue(Connection* c, SendResult result) {
    if (result == SendResult::kBroken) return Close(c);
    if (result == SendResult::kBlocked) {
      c->phase = Phase::kWriting;
      c->lastProgress = now;
      c->deadline = now + options.ioTimeout;
      return Arm(c, EPOLLOUT);
    }
    AfterAnswer(c);
  }

  void AfterAnswer(Connection* c) {
    ++c->served;
    c->outHead = std::string();
    c->outBody = std::string();
    if (c->closeAfter) {
      ::shutdown(c->fd, SHUT_WR);
      c->phase = Phase::kLingering;
      c->in = std::string();
      c->body = std::string();
      c->deadline = now + kLingerTime;
      return Arm(c, EPOLLIN);
    }
    // The per-request state is reset for the next request. in is kept because it may already hold
    // that request.
    c->phase = Phase::kHead;
    c->headParser.Reset();
    c->head = RequestHead();
    c->headRead = false;
    c->body = std::string();
    c->chunked = ChunkedDecoder();
    c->sawBytes = false;
    // An idle connection that gets no new bytes before keepAliveTimeout is closed by Sweep without
    // an answer.
    c->deadline = now + options.keepAliveTimeout;
    // A request sent right behind the last one is already here: taken up by
    // the loop, not from here, so that many of them cannot nest calls.
    if (c->in.empty()) Arm(c, EPOLLIN);
    else ready.push_back(c);
  }

  // ---- reading ----

  void Accept() {
    // Accepts until accept4 fails, which is usually EAGAIN once the backlog is empty.
    for (;;) {
      sockaddr_storage addr{};
      socklen_t length = sizeof addr;
      int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: try again at the next sweep instead of spinning.
          epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
          acceptPaused = true;
        }
        return;
      }
      int yes = 1;
      // Head and body leave in one write, but an answer larger than the
      // socket buffer goes in pieces: none may wait for a delayed ACK.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      std::string client = AddressText(addr);
      std::size_t& fromClient = perClient[client];
      // perClientCap is true when the total still has room, which means the per-client cap was the
      // one reached.
      if (open >= options.maxConnections || fromClient >= options.maxConnectionsPerClient) {
        const bool perClientCap = open < options.maxConnections;
        // perClient[client] made an entry; it is removed again so refused clients leave nothing in
        // the map.
        if (fromClient == 0) perClient.erase(client);
        Refuse(fd, perClientCap ? "too many connections from this client" : "too many connections");
        if (logger)
          logger(nullptr, 503, 0, std::chrono::milliseconds(0),
                 std::string(perClientCap ? "too many connections from " : "too many connections; refused ") + client);
        continue;
      }
      ++fromClient;
      ++open;
      // The table grows in steps of 64 slots past the new descriptor, so it need not grow for
      // every new connection.
      if (connections.size() <= static_cast<std::size_t>(fd)) connections.resize(static_cast<std::size_t>(fd) + 64);
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->client = std::move(client);
      // A connection that sends nothing before headerTimeout is closed in silence by Sweep.
      c->deadline = now + options.headerTimeout;
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLONESHOT;
      ev.data.fd = fd;
      epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
      connections[static_cast<std::size_t>(fd)] = std::move(c);
    }
  }

  // A connection over the caps gets a short answer at once and is closed.
  void Refuse(int fd, std::string_view reason) {
    // What the client already sent is read first: closing with unread bytes
    // would reset the connection and lose the answer.
    for (int i = 0; i < kReadsPerEvent && ::recv(fd, scratch.data(), scratch.size(), 0) > 0; ++i) {
    }
    HttpError e = MakeHttpError(503, reason);
    // Written by hand because no Connection exists to Build into.
    std::string text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                       std::to_string(e.text.size()) + "\r\nConnection: close\r\n\r\n" + e.text;
    // The write side is shut only when something was sent.
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) > 0) ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void Readable(Connection* c) {
    // Reads and drops up to kReadsPerEvent pieces. End of stream or an error closes the
    // connection; an empty socket re-arms.
    if (c->phase == Phase::kLingering) {
      for (int i = 0; i < kReadsPerEvent; ++i) {
        ssize_t n = ::recv(c->fd, scratch.data(), scratch.size(), 0);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return Close(c);
      }
      return Arm(c, EPOLLIN);
    }
    for (int i = 0; i < kReadsPerEvent; ++i) {
      ssize_t n;
      // A plain body with nothing buffered is read straight into body, which saves copying it
      // through scratch.
      if (c->phase == Phase::kBody && !c->head.chunked && c->in.empty()) {
        n = ReadIntoBody(c);
      } else {
        n = ::recv(c->fd, scratch.data(), scratch.size(), 0);
        if (n > 0) c->in.append(scratch.data(), static_cast<std::size_t>(n));
      }
      if (n == 0) {
        // Only a request that was started is logged; an idle keep-alive connection that closes is
        // not.
        if (c->sawBytes || !c->in.empty()) Log(c, 400, 0, "the client closed the connection before the request was complete");
        return Close(c);
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return Close(c);
      }
      c->lastProgress = now;
      // false means the connection was dispatched, answered or closed, so c must not be touched
      // here.
      if (!Advance(c)) return;
    }
    // After kReadsPerEvent reads the connection is re-armed even if data is still waiting. The
    // level-triggered registration then reports it again on a later pass, so other connections get
    // their turn first.
    Arm(c, EPOLLIN);
  }

  // Reads body bytes straight into the body, which grows towards the declared
  // length as bytes arrive (never reserved whole up front: a length alone
  // costs no memory).
  ssize_t ReadIntoBody(Connection* c) {
    std::string& body = c->body;
    const std::size_t want = static_cast<std::size_t>(c->head.contentLength) - body.size();
    // Capacity doubles as the body fills. After Advance has reserved 64 KiB for a 1 MiB body, the
    // next reserve is min(1 MiB, 128 KiB).
    if (body.capacity() == body.size())
      body.reserve(std::min<std::size_t>(static_cast<std::size_t>(c->head.contentLength),
                                         std::max<std::size_t>(body.capacity() * 2, kReadPiece)));
    // The room is limited by the bytes still owed, the free capacity and kBodyReadPiece.
    const std::size_t room = std::min({want, body.capacity() - body.size(), kBodyReadPiece});
    const std::size_t old = body.size();
    body.resize(old + room);
    ssize_t n = ::recv(c->fd, body.data() + old, room, 0);
    // On an error or end of stream the string shrinks back to its old size.
    body.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return n;
  }

  void SetBodyDeadline(Connection* c) {
    // The allowance adds one second for each bodyBytesPerSecond received, for example 5 s for 5
    // MiB at 1 MiB per second. The deadline is also never later than ioTimeout after the last
    // progress.
    auto allowance = std::chrono::seconds(c->body.size() / std::max<std::size_t>(1, options.bodyBytesPerSecond));
    c->deadline = std::min(c->bodyStart + options.bodyTimeout + allowance, c->lastProgress + options.ioTimeout);
  }

  // Takes what the connection has received; false when the connection left
  // the reading phases (dispatched, answered or closed).
  bool Advance(Connection* c) {
    if (c->phase == Phase::kHead) {
      if (c->in.empty()) return true;
      if (!c->sawBytes) {
        c->sawBytes = true;
        // Timing starts at the request's first byte, and headerTimeout counts from there.
        c->requestStart = now;
        c->deadline = now + options.headerTimeout;
      }
      HttpError error;
      std::size_t headSize = 0;
      switch (c->headParser.Parse(c->in, options.limits, c->head, headSize, error)) {
        case HeadParser::Result::kIncomplete:
          return true;
        case HeadParser::Result::kError: {
          // When the request line was parsed, method and version are kept, so the log and Build
          // can use them.
          c->headRead = !c->head.method.empty();
          HttpResponse res = HttpResponse::Error(error);
          res.close = true;
          Answer(c, std::move(res));
          return false;
        }
        case HeadParser::Result::kDone:
          break;
      }
      c->headRead = true;
      // The head is removed from in; what remains may be the start of the body.
      c->in.erase(0, headSize);
      if (screen) {
        if (auto refusal = screen(c->head)) {
          // A refused request that has a body also closes the connection, because its unread body
          // would otherwise be read as the next request.
          refusal->close = refusal->close || c->head.HasBody();
          Answer(c, std::move(*refusal));
          return false;
        }
      }
      // 100 Continue is sent only after the screen has passed the request, so a refused client is
      // not asked for its body. A short write closes the connection.
      if (c->head.expectContinue && c->head.HasBody()) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (::send(c->fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kContinue.size())) {
          Close(c);
          return false;
        }
      }
      c->phase = Phase::kBody;
      c->bodyStart = c->lastProgress = now;
      if (!c->head.chunked)
        c->body.reserve(std::min<std::size_t>(static_cast<std::size_t>(c->head.contentLength), kReadPiece));
    }
    // The body phase follows straight on from the head, so body bytes that came with the head are
    // used at once.
    if (c->head.chunked) {
      HttpError error;
      std::size_t used = 0;
      auto r = c->chunked.Feed(c->in, used, c->body, options.limits, error);
      c->in.erase(0, used);
      if (r == ChunkedDecoder::Result::kError) {
        HttpResponse res = HttpResponse::Error(error);
        res.close = true;
        Answer(c, std::move(res));
        return false;
      }
      // Dispatch hands the connection to a worker, so reading stops here.
      if (r == ChunkedDecoder::Result::kDone) return Dispatch(c), false;
    } else {
      const std::size_t take =
          std::min(c->in.size(), static_cast<std::size_t>(c->head.contentLength) - c->body.size());
      c->body.append(c->in, 0, take);
      c->in.erase(0, take);
      if (c->body.size() == c->head.contentLength) return Dispatch(c), false;
    }
    // The request is still incomplete; the deadline moves with the progress made.
    SetBodyDeadline(c);
    return true;
  }

  // When the queue is full, the request is answered with 503 and the connection is closed, and the
  // body is freed first.
  void Dispatch(Connection* c) {
    c->phase = Phase::kWorking;
    c->gone = std::make_shared<ClientGone>();
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      if (queue.size() < options.queueLength) {
        queue.push_back(c);
        queueReady.notify_one();
        // Only the peer's close is watched while a worker holds the request:
        // a pipelined next request waits in the socket until the answer left.
        Arm(c, EPOLLRDHUP);
        return;
      }
    }
    c->body = std::string();
    HttpResponse res = HttpResponse::Error(MakeHttpError(503, "the gateway is busy; try again later"));
    res.close = true;
    Answer(c, std::move(res));
  }

  // Reads the eventfd counter to zero, takes every returned connection in one swap, and continues
  // each with the result its worker's Send got. A blocked answer then finishes through EPOLLOUT.
  void TakeReturned() {
    std::uint64_t value;
    while (::read(wakeFd, &value, sizeof value) > 0) {
    }
    std::vector<Connection*> done;
    {
      std::lock_guard<std::mutex> lock(returnMutex);
      done.swap(returned);
    }
    for (Connection* c : done) Continue(c, c->sent);
  }

  void Sweep() {
    for (auto& slot : connections) {
      Connection* c = slot.get();
      // Connections held by workers are skipped, because the worker owns them until it hands them
      // back.
      if (!c || c->phase == Phase::kWorking || now < c->deadline) continue;
      switch (c->phase) {
        case Phase::kHead:
          if (!c->sawBytes) {  // an idle connection: closed without a word
            Close(c);
            break;
          }
          Answer(c, Closing(408, "the request header did not arrive in time"));
          break;
        case Phase::kBody:
          c->body = std::string();
          Answer(c, Closing(408, "the request body did not arrive in time"));
          break;
        // A kWriting or kLingering connection past its deadline is closed without an answer.
        default:
          Close(c);
      }
    }
    // Accepting resumes once the listener can be added to the epoll set again.
    if (acceptPaused) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = listenFd;
      if (epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev) == 0) acceptPaused = false;
    }
  }

  static HttpResponse Closing(int status, std::string_view reason) {
    HttpResponse res = HttpResponse::Error(MakeHttpError(status, reason));
    res.close = true;
    return res;
  }

  // ---- workers ----

  void Work() {
    for (;;) {
      Connection* c;
      {
        std::unique_lock<std::mutex> lock(queueMutex);
        queueReady.wait(lock, [&] { return workersStop || !queue.empty(); });
        if (workersStop) return;
        c = queue.front();
        queue.pop_front();
      }
      HttpResponse res;
      // An exception becomes a generic 500; its message appears only in the log note.
      try {
        res = handler(c->head, c->body, *c->gone);
      } catch (const std::exception& e) {
        res = HttpResponse::Text(500, "HTTP Error 500: internal error");
        res.logNote = e.what();
      } catch (...) {
        res = HttpResponse::Text(500, "HTTP Error 500: internal error");
      }
      // The body is freed before the answer is built, so both are not held at the same time.
      c->body = std::string();
      Log(c, res.status, res.body.size(), res.logNote);
      Build(c, res);
      // The worker writes what it can at once, and the loop carries on from that result in
      // TakeReturned.
      c->sent = Send(c);
      bool wake;
      {
        std::lock_guard<std::mutex> lock(returnMutex);
        // The loop is woken only when the list was empty; a list that already has entries means a
        // wake is pending.
        wake = returned.empty();
        returned.push_back(c);
      }
      if (wake) {
        std::uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
      }
    }
  }

  bool Run() {
    // Bind must have succeeded before Run is called.
    if (listenFd < 0 || epollFd < 0 || wakeFd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev);
    ev.data.fd = wakeFd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
    // At least one worker starts, even when threads is zero or negative.
    for (int i = 0; i < std::max(1, options.threads); ++i) workers.emplace_back([this] { Work(); });

    std::vector<epoll_event> events(256);
    Clock::time_point lastSweep = Clock::now();
    while (!stopping.load()) {
      int n = epoll_wait(epollFd, events.data(), static_cast<int>(events.size()),
                         ready.empty() ? static_cast<int>(kSweepInterval.count()) : 0);
      now = Clock::now();
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == listenFd) {
          Accept();
        } else if (fd == wakeFd) {
          TakeReturned();
        } else if (static_cast<std::size_t>(fd) < connections.size() && connections[static_cast<std::size_t>(fd)]) {
          Connection* c = connections[static_cast<std::size_t>(fd)].get();
          if (c->phase == Phase::kWriting) {
            std::size_t before = c->outPos;
            SendResult r = Send(c);
            if (c->outPos != before) {
              c->lastProgress = now;
              c->deadline = now + options.ioTimeout;
            }
            if (r == SendResult::kBlocked) Arm(c, EPOLLOUT);
            else Continue(c, r);
          } else if (c->phase == Phase::kWorking) {
            // Only hang-up events reach a kWorking connection. The connection is not re-armed
            // until the worker hands it back.
            if (events[static_cast<std::size_t>(i)].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->gone->Fire();
          } else {
            Readable(c);
          }
        }
      }
      while (!ready.empty()) {
        Connection* c = ready.back();
        ready.pop_back();
        // true means the connection is still reading and needs more bytes.
        if (Advance(c)) Arm(c, EPOLLIN);
      }
      if (now - lastSweep >= kSweepInterval) {
        lastSweep = now;
        Sweep();
      }
    }

    // Stop: no new requests; workers finish the one they hold (its answer is
    // sent if the socket takes it at once), waiting requests are dropped.
    ::close(listenFd);
    listenFd = -1;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      workersStop = true;
    }
    queueReady.notify_all();
    for (auto& t : workers) t.join();
    workers.clear();
    return true;
  }

  // Any earlier listener is closed first. "[::1]" is stripped to "::1", and an empty host binds
  // the wildcard address through AI_PASSIVE. The first address that both binds and listens is
  // used.
  int Bind(int port) {
    if (listenFd >= 0) {
      ::close(listenFd);
      listenFd = -1;
    }
    std::string host = options.bindAddress;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
      return 0;
    for (addrinfo* p = found; p && listenFd < 0; p = p->ai_next) {
      int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, p->ai_protocol);
      if (fd < 0) continue;
      // SO_REUSEADDR only: SO_REUSEPORT would let a second server share the port.
      int yes = 1, no = 0;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      // Switching IPV6_V6ONLY off lets an IPv6 wildcard also take IPv4 clients.
      if (p->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
      if (::bind(fd, p->ai_addr, p->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
        listenFd = fd;
      } else {
        ::close(fd);
      }
    }
    freeaddrinfo(found);
    if (listenFd < 0) return 0;
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
    // Reads back the port that was actually bound, which is how a request for port 0 learns its
    // port.
    return addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(addr).sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in&>(addr).sin_port);
  }
};

HttpServer::HttpServer(HttpServerOptions options, Screen screen, Handler handler, Logger logger)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(screen), std::move(handler), std::move(logger))) {}

HttpServer::~HttpServer() = default;

int HttpServer::Bind(int port) { return impl_->Bind(port); }

bool HttpServer::Run() { return impl_->Run(); }

// Stop only sets the flag and writes to the eventfd. The loop notices the flag once epoll_wait
// returns.
void HttpServer::Stop() {
  impl_->stopping = true;
  std::uint64_t one = 1;
  ssize_t ignored = ::write(impl_->wakeFd, &one, sizeof one);
  (void)ignored;
}

}  // namespace dorvan::gateway
