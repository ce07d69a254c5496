// The server on Asio: one io_context run by the thread that calls Run() reads
// every connection; worker threads take complete requests from a queue and
// hand their answers back to it to send.
//
// Workers are woken sparingly: while as many workers run as there are
// processors, a new request waits in the queue for one of them, which takes it
// without sleeping in between. Waking a sleeping worker for every request
// costs more than the request itself when requests are small and the
// processors busy. Further workers, up to gateway_threads, are woken when
// requests wait while the process leaves processors idle (its workers wait on
// a database, say), or when the first of them has waited a while (the running
// workers hold long queries); past the processors' number, a worker that
// finishes rests.
#include "gateway_page/http/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <linux/filter.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <thread>
#include <unordered_map>

namespace dorvan::gateway {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection that is being closed may still send (its answer has
// gone out); what it sends is read and dropped, so that closing with unread
// bytes does not reset the connection before the client has read the answer.
constexpr std::chrono::milliseconds kLingerTime{2000};
// After a failed accept (out of descriptors, say), the wait before the next.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// How often a client is asked whether it hung up, while its request runs and
// bytes of its next one wait unread (see WatchHangUp).
constexpr std::chrono::milliseconds kHangUpPoll{100};
// After Stop, how long answers of requests a worker held may take to leave.
constexpr std::chrono::milliseconds kStopDrain{2000};
// How long requests may wait in the queue before an idle processor lets
// another worker take one.
constexpr std::chrono::microseconds kWorkerNudge{1000};
// How long the first waiting request may wait for a running worker.
constexpr std::chrono::milliseconds kLongestQueueWait{10};
constexpr std::size_t kHeadReadPiece = 16 * 1024;
constexpr std::size_t kBodyReadPiece = 256 * 1024;
// Refused connections that linger at once (their 503 sent, what they send
// dropped); past this a refused connection is closed right after its 503.
constexpr std::size_t kMostLingeringRefusals = 256;
// Refusals are counted and logged once in this time, not one line each.
constexpr std::chrono::seconds kRefusalLogInterval{1};
// Workers started beyond gateway_threads for those waiting outside, at most.
constexpr std::size_t kMostExtraWorkers = 64;
// A drain stops new connections from completing, then waits this long for
// the handshakes under way before it takes the last and closes the
// listening socket: one that completed just before the close would be reset
// after its client had sent its request.
constexpr std::chrono::milliseconds kHandshakeGrace{50};

// An answer as Beast writes it: its reason phrase, fields in the order set,
// the body.
using Reply = http::response<http::string_body>;

// What an answer holds of the memory budget until it has left: its body and
// the text of its head.
std::uint64_t ReplySize(const Reply& r) {
  std::uint64_t n = 32 + r.body().size();  // the status line
  for (const auto& f : r) n += f.name_string().size() + f.value().size() + 4;
  return n;
}

enum class Phase {
  kHead,       // waiting for or reading a head
  kAdmitting,  // head read; the body waits, unread, for room in the memory budget
  kBody,       // reading the body
  kWorking,    // complete: queued or with a worker
  kWriting,    // the answer leaves
  kLingering,  // answered and closing: what still arrives is dropped
};

struct Connection {
  Connection(tcp::socket s, const HttpLimits& limits)
      : stream(std::move(s)), timer(stream.get_executor()), reader(limits) {}

  // Its timer ends a connection that stays silent: idle between requests,
  // closing, or not taking its answer.
  boost::beast::tcp_stream stream;
  // The deadlines that are answered (408, 503), and the hang-up checks. The
  // stream's timer cannot serve them: it closes the socket before the answer.
  asio::steady_timer timer;
  bool timerArmed = false;
  Clock::time_point timerAt;
  bool restartRead = false;  // the read under way is cancelled to start again under a new deadline
  std::string peer;    // the peer's address
  std::string client;  // the client's address: the peer's, or the one a trusted proxy forwards
  std::string countedAs;  // the client it counts against in the per-client cap
  bool fromTrustedProxy = false;
  Phase phase = Phase::kHead;
  boost::beast::flat_buffer in;  // received bytes not yet taken: head, chunked framing, the next request
  RequestReader reader;
  std::string body;    // of the request a worker holds
  bool reading = false;  // a read is under way
  bool closed = false;
  bool sawBytes = false;  // of the current request
  Clock::time_point requestStart, bodyStart, lastProgress, deadline;
  std::unique_ptr<Reply> out;  // the answer leaving
  std::optional<http::serializer<false, http::string_body>> writer;  // of out
  bool closeAfter = false;
  std::size_t served = 0;
  std::uint64_t charged = 0;  // of the memory budget
  bool bodyStarted = false;   // of the current request: let in and being read
  // Bytes of a next request filled the buffer while a worker holds this
  // one: the socket is read no further, and the timer asks the system
  // whether the client hung up instead.
  bool askHangUp = false;
  bool refused = false;  // over the caps: only its 503 is sent
  Clock::time_point queuedAt;
  std::shared_ptr<ClientGone> gone;  // of the request a worker holds
  std::list<std::shared_ptr<Connection>>::iterator self;
};

using ConnectionPtr = std::shared_ptr<Connection>;

std::string AddressText(const tcp::endpoint& peer) {
  asio::ip::address a = peer.address();
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a.to_string();
}

std::string_view Data(const boost::beast::flat_buffer& b) {
  return {static_cast<const char*>(b.data().data()), b.size()};
}

// Whether the peer closed or reset a connection whose received bytes wait
// unread (POLLRDHUP tells it even then).
bool PeerHungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// From now on the listening socket drops new connection attempts (TCP
// segments with SYN set) and lets the handshakes under way complete. A
// client whose SYN was dropped sends it again a second later, and then finds
// the socket closed: refused, which a proxy takes as a reason to try
// another server. The filter sees a segment from its TCP header on.
bool DropConnectionAttempts(int listeningFd) {
  static sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),          // the TCP flags
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x02, 0, 1),  // SYN?
      BPF_STMT(BPF_RET | BPF_K, 0),                    // dropped
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),          // kept whole
  };
  sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  return ::setsockopt(listeningFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

std::chrono::nanoseconds ProcessCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

HttpResponse HttpResponse::Text(int status, std::string text) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

HttpResponse HttpResponse::Error(const HttpError& error) {
  HttpResponse r = Text(error.status, error.text);
  // The log line already shows the status: the note is the reason alone.
  const std::size_t colon = error.text.find(": ");
  r.logNote = colon == std::string::npos ? error.text : error.text.substr(colon + 2);
  return r;
}

void ClientGone::OnGone(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!gone_) {
    fn_ = std::move(fn);
    return;
  }
  lock.unlock();
  if (fn) fn();
}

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

struct HttpServer::Impl {
  HttpServerOptions options;
  Screen screen;
  Handler handler;
  Logger logger;

  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // After Stop, the end of the answers' time to leave.
  asio::steady_timer stopTimer{io};
  asio::steady_timer acceptRetry{io};
  bool stopping = false;  // on the reading thread
  bool draining = false;  // no new connections; those there end with their answers
  bool bound = false;
  std::size_t lingeringRefusals = 0;
  // Refusals since the last log line about them, and the last one's reason.
  std::size_t refusalsUnlogged = 0;
  std::string lastRefusal;
  asio::steady_timer refusalLogTimer{io};
  bool refusalLogArmed = false;
  asio::steady_timer handshakeTimer{io};

  // Only the reading thread changes these.
  std::list<ConnectionPtr> connections;
  std::unordered_map<std::string, std::size_t> perClient;  // open connections by ClientKey
  std::vector<asio::ip::address> trustedProxies;
  std::uint64_t budgetUsed = 0;
  std::deque<ConnectionPtr> admitting;  // heads read, bodies waiting for the budget
  Clock::time_point now = Clock::now();

  // A worker waiting for work. The most recently idle worker is woken
  // first: a few workers with warm caches (their kept database connections
  // too) carry a steady load, instead of every worker in turn.
  struct IdleWorker {
    std::condition_variable wake;
    bool woken = false;
  };
  std::mutex queueMutex;
  std::vector<IdleWorker*> idleWorkers;  // the most recently idle last
  std::deque<ConnectionPtr> queue;
  bool workersStop = false;
  std::vector<std::thread> workers;
  std::size_t workerCount = 0;     // under queueMutex: the workers started
  std::size_t waitingOutside = 0;  // under queueMutex: workers waiting outside the gateway (a login)
  // Workers that run (hold a request, or were woken to take one) before a
  // request waits for one of them rather than waking another.
  const std::size_t runningGoal = std::max(2u, std::thread::hardware_concurrency());
  asio::steady_timer nudgeTimer{io};
  bool nudgeArmed = false;  // on the reading thread
  Clock::time_point nudgeWall;
  std::chrono::nanoseconds nudgeCpu{};

  Impl(HttpServerOptions o, Screen s, Handler h, Logger l)
      : options(std::move(o)), screen(std::move(s)), handler(std::move(h)), logger(std::move(l)) {
    for (const auto& text : options.trustedProxies) {
      error_code ec;
      const asio::ip::address a = asio::ip::make_address(text, ec);
      if (!ec) trustedProxies.push_back(a);
    }
  }

  void Log(const Connection* c, int status, std::size_t bytes, std::string_view note) {
    if (!logger) return;
    const RequestHead* head = c && !c->reader.head().method.empty() ? &c->reader.head() : nullptr;
    auto elapsed = c && c->sawBytes ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c->requestStart)
                                    : std::chrono::milliseconds(0);
    logger(head, status, bytes, elapsed, note);
  }

  // ---- clients ----

  // What a client is counted as: the loopback range is one client, any
  // other address itself.
  static std::string ClientKey(const asio::ip::address& a) {
    if (a.is_loopback() || (a.is_v6() && a.to_v6().is_v4_mapped() &&
                            asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback()))
      return "loopback";
    return a.is_v6() && a.to_v6().is_v4_mapped() ? asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string()
                                                 : a.to_string();
  }

  // What a trusted proxy's connection counts as until a request names its client.
  static std::string ProxyKey(const std::string& peer) { return "proxy " + peer; }

  bool IsTrustedProxy(const asio::ip::address& a) const {
    for (const auto& proxy : trustedProxies)
      if (proxy == a) return true;
    return false;
  }

  // The client a trusted proxy forwards: the last X-Forwarded-For entry
  // that is no trusted proxy itself (proxies append the address they were
  // reached from; what a client wrote stands before). Empty when the head
  // names none.
  std::string ForwardedClient(const RequestHead& head) const {
    const std::string* forwarded = head.Header("X-Forwarded-For");
    if (!forwarded) return {};
    std::string_view rest = *forwarded;
    while (!rest.empty()) {
      const std::size_t comma = rest.rfind(',');
      std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
      while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
      error_code ec;
      const asio::ip::address a = asio::ip::make_address(std::string(entry), ec);
      if (ec) return {};  // not an address: nothing after it is the proxies' word
      if (!IsTrustedProxy(a)) return AddressText(tcp::endpoint(a, 0));
    }
    return {};
  }

  // A request through a trusted proxy counts against the client it
  // forwards (each request anew: a proxy sends many clients' requests on
  // one connection); false when that client is at its cap (answered 503).
  bool CountForwardedClient(const ConnectionPtr& c) {
    std::string forwarded = ForwardedClient(c->reader.head());
    error_code ec;
    // A request that names no client is the proxy's own.
    const std::string key = forwarded.empty() ? ProxyKey(c->peer) : ClientKey(asio::ip::make_address(forwarded, ec));
    c->client = forwarded.empty() ? c->peer : std::move(forwarded);
    if (key == c->countedAs) return true;
    std::size_t& fromClient = perClient[key];
    if (fromClient >= (key == ProxyKey(c->peer) ? options.maxConnections : options.maxConnectionsPerClient)) {
      if (fromClient == 0) perClient.erase(key);  // made by the lookup above
      CountRefusal("too many connections from " + c->client);
      HttpResponse res = HttpResponse::Text(503, "HTTP Error 503: too many connections from this client");
      res.close = true;
      Answer(c, std::move(res));
      return false;
    }
    ++fromClient;
    Uncount(c->countedAs);
    c->countedAs = key;
    return true;
  }

  void Uncount(const std::string& key) {
    auto it = perClient.find(key);
    if (it != perClient.end() && --it->second == 0) perClient.erase(it);
  }

  void Close(const ConnectionPtr& c) {
    if (c->closed) return;
    c->closed = true;
    c->stream.close();
    c->timer.cancel();
    if (c->refused) {
      --lingeringRefusals;
    } else {
      Uncount(c->countedAs);
    }
    connections.erase(c->self);
    if ((stopping || draining) && connections.empty()) stopTimer.cancel();  // nothing left to drain
    if (c->phase == Phase::kAdmitting) Unqueue(c);
    Uncharge(c);
  }

  // ---- the memory budget ----

  void Unqueue(const ConnectionPtr& c) {
    auto it = std::find(admitting.begin(), admitting.end(), c);
    if (it != admitting.end()) admitting.erase(it);
  }

  // What a body holds once its next piece is read: what has arrived and one
  // piece more, never more than its length (a chunked one's is not known:
  // maxBodyBytes), twice, as its handler holds what it decodes from it too.
  // Only bytes that arrived are charged: a head that announces much and a
  // body that comes slowly hold little.
  std::uint64_t BodyCharge(Connection& c) const {
    const RequestHead& head = c.reader.head();
    const std::uint64_t whole = head.chunked ? options.limits.maxBodyBytes : head.contentLength;
    const std::uint64_t held = c.reader.body().size() + c.in.size();
    return 2 * std::max(held, std::min(whole, held + kBodyReadPiece));
  }

  // Room for the body's next piece; false when it must wait. A body goes on
  // past the budget when nothing else is held, and so does the body begun
  // first of those being read: bodies that each hold part of the budget
  // would otherwise wait for each other until their time is up. The budget
  // is then passed by one body at most.
  bool Admit(const ConnectionPtr& c) {
    const std::uint64_t need = BodyCharge(*c);
    if (need <= c->charged) return true;
    const std::uint64_t more = need - c->charged;
    if (budgetUsed > c->charged && budgetUsed + more > options.memoryBudget && !(c->bodyStarted && FirstBody(*c)))
      return false;
    budgetUsed += more;
    c->charged = need;
    return true;
  }

  // Whether no body being read (or waiting to be read further) began before
  // this one's. Asked only when the budget is full.
  bool FirstBody(const Connection& c) const {
    for (const auto& other : connections)
      if (other.get() != &c && other->bodyStarted &&
          (other->phase == Phase::kBody || other->phase == Phase::kAdmitting) && other->bodyStart < c.bodyStart)
        return false;
    return true;
  }

  // The body waits, unread, for room in the budget.
  void WaitForRoom(const ConnectionPtr& c) {
    c->phase = Phase::kAdmitting;
    c->deadline = now + options.bodyTimeout;
    ArmTimer(c, c->deadline);
    admitting.push_back(c);
  }

  void Uncharge(const ConnectionPtr& c) { SetCharge(c, 0); }

  // The connection now holds amount of the budget (an answer: its size).
  void SetCharge(const ConnectionPtr& c, std::uint64_t amount) {
    const bool freed = amount < c->charged;
    budgetUsed = budgetUsed - c->charged + amount;
    c->charged = amount;
    if (!freed) return;
    // Bodies that wait are let in, in the order they came, those that fit
    // ahead of those that do not.
    for (auto it = admitting.begin(); it != admitting.end() && !stopping;) {
      ConnectionPtr next = *it;
      if (!Admit(next)) {
        ++it;
        continue;
      }
      it = admitting.erase(it);
      asio::post(io, [this, next] {
        if (next->closed || next->phase != Phase::kAdmitting) return;
        if (!next->bodyStarted) {
          if (StartBody(next) && Advance(next)) Read(next);
          return;
        }
        next->phase = Phase::kBody;
        next->lastProgress = now;
        SetBodyDeadline(next);
        Read(next);
      });
    }
  }

  void ChargeAnswer(const ConnectionPtr& c) { SetCharge(c, ReplySize(*c->out)); }

  // ---- answers ----

  // The answer's head and body, ready to send (workers build them too).
  void Build(Connection& c, HttpResponse& res, bool stoppingNow) {
    const std::size_t left = options.keepAliveMaxCount - std::min(options.keepAliveMaxCount, c.served + 1);
    const bool headRead = c.reader.headDone();
    const RequestHead& head = c.reader.head();
    const bool close = res.close || !headRead || !head.keepAlive || left == 0 || stoppingNow;
    auto out = std::make_unique<Reply>();
    out->version(11);
    out->result(static_cast<unsigned>(res.status));
    for (const auto& [k, v] : res.headers) out->insert(k, v);
    out->insert(http::field::content_type, res.contentType);
    out->insert(http::field::content_length, std::to_string(res.body.size()));
    if (close) {
      out->insert(http::field::connection, "close");
    } else {
      if (head.minorVersion == 0) out->insert(http::field::connection, "Keep-Alive");
      out->insert(http::field::keep_alive,
                  "timeout=" + std::to_string(std::max<long long>(1, options.keepAliveTimeout.count() / 1000)) +
                      ", max=" + std::to_string(left));
    }
    // HEAD: the length of the body a GET would have had, and no body.
    if (!(headRead && head.method == "HEAD")) out->body() = std::move(res.body);
    c.out = std::move(out);
    c.closeAfter = close;
  }

  // Answers from the reading thread.
  void Answer(const ConnectionPtr& c, HttpResponse res) {
    Log(c.get(), res.status, res.body.size(), res.logNote);
    Build(*c, res, stopping || draining);
    ChargeAnswer(c);
    Write(c);
  }

  static HttpResponse Closing(int status, std::string_view reason) {
    HttpResponse res = HttpResponse::Error(MakeHttpError(status, reason));
    res.close = true;
    return res;
  }

  // What the socket takes at once leaves at once (most answers, whole),
  // without an operation or a timer of its own; the rest goes one piece
  // after another, each given ioTimeout by the stream's timer: a client that
  // reads a large answer slowly is judged by its silence, not by the whole
  // answer's time.
  void Write(const ConnectionPtr& c) {
    c->phase = Phase::kWriting;
    if (!c->writer) {
      c->writer.emplace(*c->out);
      error_code ec;
      http::write_some(c->stream.socket(), *c->writer, ec);
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return Close(c);
      if (c->writer->is_done()) return AfterAnswer(c);
    }
    c->stream.expires_after(options.ioTimeout);
    http::async_write_some(c->stream, *c->writer, [this, c](const error_code& ec, std::size_t) {
      if (c->closed) return;
      now = Clock::now();
      if (ec) return Close(c);
      if (!c->writer->is_done()) return Write(c);
      AfterAnswer(c);
    });
  }

  void AfterAnswer(const ConnectionPtr& c) {
    ++c->served;
    c->writer.reset();
    c->out.reset();
    Uncharge(c);
    c->askHangUp = false;
    c->bodyStarted = false;
    if (c->closeAfter) {
      error_code ignored;
      c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      c->phase = Phase::kLingering;
      c->in.consume(c->in.size());
      c->reader.Reset();
      c->deadline = now + kLingerTime;
      return ReadAgain(c);
    }
    c->phase = Phase::kHead;
    c->reader.Reset();
    c->sawBytes = false;
    c->deadline = now + options.keepAliveTimeout;
    // The wait that watched the client while the answer was made goes on;
    // the connection's timer ends the connection if it stays idle.
    ArmTimer(c, c->deadline);
    if (c->in.size() == 0) {
      if (!c->reading && c->in.capacity() > 2 * kHeadReadPiece) c->in.shrink_to_fit();
      return Read(c);
    }
    // A request sent right behind the last one is already here: taken up
    // from the loop, so that many of them cannot nest calls.
    asio::post(io, [this, c] {
      if (!c->closed && c->phase == Phase::kHead && Advance(c)) Read(c);
    });
  }

  // ---- reading ----

  void Accept() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
      if (stopping) return;
      if (draining) {  // accepted before the listening socket closed: served
        if (ec) return;
        Accepted(std::move(socket));
        if (acceptor.is_open()) Accept();
        return;
      }
      if (ec) {
        if (ec == asio::error::operation_aborted) return;
        // Out of descriptors, say: try again shortly instead of spinning.
        acceptRetry.expires_after(kAcceptRetry);
        acceptRetry.async_wait([this](const error_code& e) {
          if (!e && !stopping) Accept();
        });
        return;
      }
      Accepted(std::move(socket));
      Accept();
    });
  }

  void Accepted(tcp::socket socket) {
    now = Clock::now();
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    socket.non_blocking(true, ec);
    // Head and body leave in one write, but an answer larger than the
    // socket buffer goes in pieces: none may wait for a delayed ACK.
    socket.set_option(tcp::no_delay(true), ec);
    std::string client = AddressText(peer);
    // The whole loopback range is one client: any local program may send
    // from 127.0.0.2 as well. A trusted proxy's connections count against
    // the clients it forwards, once their heads tell them.
    const bool trusted = IsTrustedProxy(peer.address());
    const std::string key = trusted ? ProxyKey(client) : ClientKey(peer.address());
    const std::size_t clientCap = trusted ? options.maxConnections : options.maxConnectionsPerClient;
    std::size_t& fromClient = perClient[key];
    const std::size_t open = connections.size() - lingeringRefusals;
    if (open >= options.maxConnections || fromClient >= clientCap) {
      const bool perClientCap = open < options.maxConnections;
      if (fromClient == 0) perClient.erase(key);
      Refuse(std::move(socket), perClientCap ? "too many connections from this client" : "too many connections");
      CountRefusal(std::string(perClientCap ? "too many connections from " : "too many connections; the last from ") +
                   client);
      return;
    }
    ++fromClient;
    auto c = std::make_shared<Connection>(std::move(socket), options.limits);
    c->peer = client;
    c->client = std::move(client);
    c->countedAs = key;
    c->fromTrustedProxy = trusted;
    c->deadline = now + options.headerTimeout;
    connections.push_front(c);
    c->self = connections.begin();
    Read(c);
  }

  // A connection over the caps gets a short answer at once and is closed.
  // It lingers as an answered one does (what it sends is dropped for a
  // while): closing it while its request arrives would reset it, and the
  // client would never read its 503. Lingering refusals are few and short;
  // past kMostLingeringRefusals the connection is closed after its answer.
  void Refuse(tcp::socket socket, std::string_view reason) {
    if (lingeringRefusals >= kMostLingeringRefusals) {
      error_code ec;
      char scratch[16 * 1024];
      for (int i = 0; i < 8 && socket.read_some(asio::buffer(scratch), ec) > 0 && !ec; ++i) {
      }
      // Once, as far as the socket takes it without waiting.
      Reply refusal = Refusal(reason);
      http::serializer<false, http::string_body> sr(refusal);
      if (http::write_some(socket, sr, ec) > 0 && !ec) socket.shutdown(tcp::socket::shutdown_send, ec);
      socket.close(ec);
      return;
    }
    auto c = std::make_shared<Connection>(std::move(socket), options.limits);
    c->refused = true;
    ++lingeringRefusals;
    connections.push_front(c);
    c->self = connections.begin();
    c->out = std::make_unique<Reply>(Refusal(reason));
    c->closeAfter = true;
    Write(c);
  }

  static Reply Refusal(std::string_view reason) {
    const HttpError e = MakeHttpError(503, reason);
    Reply r{http::status::service_unavailable, 11};
    r.insert(http::field::content_type, "text/plain; charset=utf-8");
    r.insert(http::field::content_length, std::to_string(e.text.size()));
    r.insert(http::field::connection, "close");
    r.body() = e.text;
    return r;
  }

  // A flood of refused connections writes one log line a second, with their
  // count and the last one's reason.
  void CountRefusal(std::string note) {
    ++refusalsUnlogged;
    lastRefusal = std::move(note);
    if (refusalLogArmed) return;
    refusalLogArmed = true;
    refusalLogTimer.expires_after(kRefusalLogInterval);
    refusalLogTimer.async_wait([this](const error_code&) {
      refusalLogArmed = false;
      LogRefusals();
    });
  }

  void LogRefusals() {
    if (refusalsUnlogged == 0) return;
    if (logger)
      logger(nullptr, 503, 0, std::chrono::milliseconds(0),
             "refused " + std::to_string(refusalsUnlogged) + (refusalsUnlogged == 1 ? " connection: " : " connections: ") +
                 lastRefusal);
    refusalsUnlogged = 0;
  }

  // Reads what arrives next into the connection's buffer. While a worker
  // holds the request or its answer leaves, what arrives is a next request
  // sent right behind (kept for later) or the end of the connection: the
  // client went. A new connection that sends nothing and a closing one are
  // ended by the stream's timer when their time is up, without a word. A
  // request under way has the connection's timer, which answers it, and so
  // has a kept connection idle between requests: its wait goes on from the
  // request before, and the timer is armed once for many requests, where
  // the stream's would be armed and cancelled for each.
  void Read(const ConnectionPtr& c) {
    if (c->reading || c->closed || c->phase == Phase::kAdmitting) return;
    if (c->phase == Phase::kWorking || c->phase == Phase::kWriting) return Watch(c);
    if (c->phase == Phase::kBody && !Admit(c)) return WaitForRoom(c);
    if ((c->phase == Phase::kHead && !c->sawBytes && c->served == 0) || c->phase == Phase::kLingering)
      c->stream.expires_at(c->deadline);
    else
      c->stream.expires_never();
    c->reading = true;
    const std::size_t piece = c->phase == Phase::kBody ? kBodyReadPiece : kHeadReadPiece;
    c->stream.async_read_some(c->in.prepare(piece), [this, c](const error_code& ec, std::size_t n) {
      c->reading = false;
      const bool restart = std::exchange(c->restartRead, false);
      if (c->closed) return;
      now = Clock::now();
      if (ec == asio::error::operation_aborted && restart) return Read(c);
      if (ec) return PeerGone(c);
      c->in.commit(n);
      c->lastProgress = now;
      switch (c->phase) {
        case Phase::kLingering:
          c->in.consume(c->in.size());
          return Read(c);
        case Phase::kHead:
        case Phase::kBody:
          if (Advance(c)) Read(c);
          return;
        default:
          return Read(c);
      }
    });
  }

  // While a worker holds the request or its answer leaves, the socket is
  // waited on and what arrives taken without waiting: bytes of a next
  // request are kept for later, none at all means the client went. Once the
  // answer has left, the wait turns into the next request's read.
  void Watch(const ConnectionPtr& c) {
    if (c->in.size() >= kHeadReadPiece) return WatchHangUp(c);
    c->reading = true;
    c->stream.socket().async_wait(tcp::socket::wait_read, [this, c](const error_code& ec) {
      c->reading = false;
      const bool restart = std::exchange(c->restartRead, false);
      if (c->closed) return;
      now = Clock::now();
      if (ec == asio::error::operation_aborted && restart) return Read(c);
      if (ec) return PeerGone(c);
      if (c->phase != Phase::kWorking && c->phase != Phase::kWriting) return Read(c);
      error_code rec;
      const std::size_t n = c->stream.socket().read_some(c->in.prepare(kHeadReadPiece), rec);
      if (rec == asio::error::would_block || rec == asio::error::try_again) return Watch(c);
      if (rec) return PeerGone(c);  // the end of the stream too
      c->in.commit(n);
      Watch(c);
    });
  }

  // Read under the deadline just set: a read or wait still under way (it
  // began while the answer was made) is cancelled and begun again.
  void ReadAgain(const ConnectionPtr& c) {
    if (!c->reading) return Read(c);
    c->restartRead = true;
    error_code ignored;
    c->stream.socket().cancel(ignored);
  }

  // A client whose next request fills the buffer while this one runs: the
  // system is asked every kHangUpPoll whether it hung up, as Asio's reactor
  // does not report a peer's close while received bytes wait unread.
  void WatchHangUp(const ConnectionPtr& c) {
    c->askHangUp = true;
    ArmTimer(c, now + kHangUpPoll);
  }

  // The connection's timer, for the earliest time it is needed (a later
  // deadline re-arms it when the earlier time comes).
  void ArmTimer(const ConnectionPtr& c, Clock::time_point at) {
    if (c->timerArmed && c->timerAt <= at) return;
    c->timerArmed = true;
    c->timerAt = at;
    c->timer.expires_at(at);  // an earlier wait ends with operation_aborted
    c->timer.async_wait([this, c](const error_code& ec) {
      if (ec || c->closed) return;
      c->timerArmed = false;
      now = Clock::now();
      TimerDue(c);
    });
  }

  void TimerDue(const ConnectionPtr& c) {
    switch (c->phase) {
      case Phase::kWorking:
      case Phase::kWriting:
        if (!c->askHangUp) return;
        if (c->phase == Phase::kWorking && PeerHungUp(c->stream.socket().native_handle())) {
          c->askHangUp = false;
          return PeerGone(c);
        }
        return ArmTimer(c, now + kHangUpPoll);
      case Phase::kHead:
        if (!c->sawBytes) {
          if (c->served == 0) return;  // a new connection: the stream's timer
          if (now < c->deadline) return ArmTimer(c, c->deadline);
          return Close(c);  // idle too long between requests
        }
        break;
      case Phase::kAdmitting:
      case Phase::kBody:
        break;
      default:
        return;
    }
    if (now < c->deadline) return ArmTimer(c, c->deadline);
    switch (c->phase) {
      case Phase::kHead:
        return Answer(c, Closing(408, "the request header did not arrive in time"));
      case Phase::kAdmitting:
        Unqueue(c);
        c->phase = Phase::kWriting;
        return Answer(c, Closing(503, "the gateway is busy; try again later"));
      default:
        c->reader.body() = std::string();
        Uncharge(c);
        return Answer(c, Closing(408, "the request body did not arrive in time"));
    }
  }

  void PeerGone(const ConnectionPtr& c) {
    switch (c->phase) {
      case Phase::kWorking:
        c->gone->Fire();  // the worker's answer will find the connection closed
        return;
      case Phase::kWriting:
        return;  // the write fails, or the answer was the last word anyway
      case Phase::kHead:
      case Phase::kBody:
        if (c->sawBytes || c->in.size() > 0)
          Log(c.get(), 400, 0, "the client closed the connection before the request was complete");
        return Close(c);
      default:
        return Close(c);
    }
  }

  void SetBodyDeadline(const ConnectionPtr& c) {
    auto allowance = std::chrono::seconds(c->reader.body().size() / std::max<std::size_t>(1, options.bodyBytesPerSecond));
    c->deadline = std::min(c->bodyStart + options.bodyTimeout + allowance, c->lastProgress + options.ioTimeout);
    ArmTimer(c, c->deadline);
  }

  // The body may be read now: "100 Continue" when the client waits for it.
  // False when the connection was closed.
  bool StartBody(const ConnectionPtr& c) {
    const RequestHead& head = c->reader.head();
    if (head.expectContinue) {
      // Small enough to go whole into the socket's empty send buffer.
      http::response<http::empty_body> proceed{http::status::continue_, 11};
      error_code ec;
      http::write(c->stream.socket(), proceed, ec);
      if (ec) {
        Close(c);
        return false;
      }
    }
    c->phase = Phase::kBody;
    c->bodyStarted = true;
    c->bodyStart = c->lastProgress = now;
    SetBodyDeadline(c);
    // Room for what the budget let in; the body grows as more arrives.
    if (!head.chunked)
      c->reader.body().reserve(static_cast<std::size_t>(std::min<std::uint64_t>(head.contentLength, kBodyReadPiece)));
    return true;
  }

  // Takes what the connection has received; false when the connection left
  // the reading phases (waiting for the budget, dispatched, answered or closed).
  bool Advance(const ConnectionPtr& c) {
    if (c->phase == Phase::kHead) {
      if (c->in.size() == 0) return true;
      if (!c->sawBytes) {
        c->sawBytes = true;
        c->requestStart = now;
        c->deadline = now + options.headerTimeout;
      }
    }
    for (;;) {
      HttpError error;
      std::size_t used = 0;
      const RequestReader::Result r = c->reader.Feed(Data(c->in), used, error);
      c->in.consume(used);
      switch (r) {
        case RequestReader::Result::kNeedMore:
          if (c->phase == Phase::kBody) SetBodyDeadline(c);
          else ArmTimer(c, c->deadline);  // the rest of the head
          return true;
        case RequestReader::Result::kError: {
          Uncharge(c);
          HttpResponse res = HttpResponse::Error(error);
          res.close = true;
          Answer(c, std::move(res));
          return false;
        }
        case RequestReader::Result::kDone:
          if (c->phase == Phase::kHead && !Screened(c)) return false;
          Dispatch(c);
          return false;
        case RequestReader::Result::kHead:
          if (!Screened(c)) return false;
          if (!Admit(c)) {
            c->bodyStart = now;
            WaitForRoom(c);
            return false;
          }
          if (!StartBody(c)) return false;
          continue;
      }
    }
  }

  // The screen's word on a complete head; false when it answered.
  bool Screened(const ConnectionPtr& c) {
    if (c->fromTrustedProxy && !CountForwardedClient(c)) return false;
    c->reader.head().client = c->client;  // for the screen and the log too
    if (!screen) return true;
    auto refusal = screen(c->reader.head());
    if (!refusal) return true;
    refusal->close = refusal->close || c->reader.head().HasBody();
    Answer(c, std::move(*refusal));
    return false;
  }

  void Dispatch(const ConnectionPtr& c) {
    c->phase = Phase::kWorking;
    c->reader.head().client = c->client;
    c->askHangUp = false;
    c->gone = std::make_shared<ClientGone>();
    c->body = std::move(c->reader.body());
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      // Idle workers would take their requests at once: only what waits
      // beyond them counts against the queue's length.
      if (queue.size() < options.queueLength + idleWorkers.size()) {
        c->queuedAt = now;
        queue.push_back(c);
        if (RunningWorkers() < runningGoal) WakeOneWorker();
        else if (!idleWorkers.empty()) ArmNudge();
        Read(c);
        return;
      }
    }
    c->body = std::string();
    Uncharge(c);
    Answer(c, Closing(503, "the gateway is busy; try again later"));
  }

  // ---- workers ----

  // Requests wait for the running workers. Each tick, the process's use of
  // the processors since they began to wait (or since the last worker was
  // woken) is judged: below all processors but one, the running workers wait
  // on something else and another one is woken; a process nearly idle wakes a
  // worker for each request waiting.
  void ArmNudge(bool newWindow = true) {
    if (nudgeArmed || stopping) return;
    nudgeArmed = true;
    if (newWindow) {
      nudgeWall = Clock::now();
      nudgeCpu = ProcessCpuTime();
    }
    nudgeTimer.expires_after(kWorkerNudge);
    nudgeTimer.async_wait([this](const error_code& ec) {
      nudgeArmed = false;
      if (ec || stopping) return;
      now = Clock::now();
      const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(now - nudgeWall);
      const auto cpu = ProcessCpuTime() - nudgeCpu;
      std::lock_guard<std::mutex> lock(queueMutex);
      if (queue.empty() || idleWorkers.empty()) return;
      const double busy = static_cast<double>(cpu.count()) / static_cast<double>(std::max<long long>(1, wall.count()));
      const std::size_t idleBefore = idleWorkers.size();
      if (busy < 0.25) {
        for (std::size_t n = queue.size(); n > 0 && !idleWorkers.empty(); --n) WakeOneWorker();
      } else if (busy < static_cast<double>(runningGoal) - 1.0 || now - queue.front()->queuedAt >= kLongestQueueWait) {
        WakeOneWorker();
      }
      ArmNudge(idleWorkers.size() != idleBefore);
    });
  }

  // Under queueMutex: workers that hold a request or were woken to take one,
  // other than those waiting outside.
  std::size_t RunningWorkers() const { return workerCount - idleWorkers.size() - waitingOutside; }

  // A worker waits outside: when fewer than the configured workers remain
  // for requests, one more is started (up to kMostExtraWorkers beyond them;
  // extra workers stay, idle, once the waits end).
  void WaitsOutside() {
    std::lock_guard<std::mutex> lock(queueMutex);
    ++waitingOutside;
    const std::size_t wanted = static_cast<std::size_t>(std::max(1, options.threads));
    if (workersStop || workerCount - waitingOutside >= wanted || workerCount >= wanted + kMostExtraWorkers) return;
    ++workerCount;
    workers.emplace_back([this] { Work(); });
  }

  void Back() {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (waitingOutside > 0) --waitingOutside;
  }

  // Under queueMutex.
  void WakeOneWorker() {
    if (idleWorkers.empty()) return;
    IdleWorker* worker = idleWorkers.back();
    idleWorkers.pop_back();
    worker->woken = true;
    worker->wake.notify_one();
  }

  void StopWorkers() {
    std::lock_guard<std::mutex> lock(queueMutex);
    workersStop = true;
    while (!idleWorkers.empty()) WakeOneWorker();
  }

  // The workers, to join once stopped (no worker starts after that).
  std::vector<std::thread> TakeWorkers() {
    std::lock_guard<std::mutex> lock(queueMutex);
    return std::move(workers);
  }

  void Work() {
    IdleWorker self;
    for (;;) {
      ConnectionPtr c;
      {
        std::unique_lock<std::mutex> lock(queueMutex);
        // More workers run than the processors need (woken while others
        // waited on something): this one rests even with requests waiting,
        // and the reading thread watches the queue again.
        bool rest = !queue.empty() && RunningWorkers() > runningGoal;
        if (rest) asio::post(io, [this] { ArmNudge(); });
        while (!workersStop && (queue.empty() || rest)) {
          rest = false;
          self.woken = false;
          idleWorkers.push_back(&self);
          self.wake.wait(lock, [&] { return self.woken; });
        }
        if (workersStop) return;
        c = std::move(queue.front());
        queue.pop_front();
      }
      HttpResponse res;
      try {
        res = handler(c->reader.head(), c->body, *c->gone);
      } catch (const std::exception& e) {
        res = HttpResponse::Text(500, "HTTP Error 500: internal error");
        res.logNote = e.what();
      } catch (...) {
        res = HttpResponse::Text(500, "HTTP Error 500: internal error");
      }
      c->body = std::string();
      Log(c.get(), res.status, res.body.size(), res.logNote);
      auto answer = std::make_shared<HttpResponse>(std::move(res));
      asio::post(io, [this, c, answer] {
        now = Clock::now();
        if (c->closed) return Uncharge(c);
        auto send = [this, c, answer] {
          now = Clock::now();
          if (c->closed) return Uncharge(c);
          // The body's share of the budget becomes the answer's.
          Build(*c, *answer, stopping || draining);
          ChargeAnswer(c);
          Write(c);
        };
        // A failed login's answer is held back (failed_logins.h) on a timer,
        // never on a worker.
        if (answer->holdFor <= std::chrono::milliseconds(0) || stopping || draining) return send();
        auto hold = std::make_shared<asio::steady_timer>(io, answer->holdFor);
        hold->async_wait([hold, send](const error_code&) { send(); });
      });
    }
  }

  // Stop, on the reading thread: no new requests; workers finish the one
  // they hold and its answer leaves (for at most kStopDrain); waiting
  // requests and idle connections are dropped.
  void StopNow() {
    if (stopping) return;
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    stopTimer.cancel();
    acceptRetry.cancel();
    nudgeTimer.cancel();
    refusalLogTimer.cancel();
    handshakeTimer.cancel();
    LogRefusals();
    admitting.clear();
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      for (auto& c : queue) c->phase = Phase::kHead;  // dropped below
      queue.clear();
    }
    StopWorkers();
    for (auto it = connections.begin(); it != connections.end();) {
      ConnectionPtr c = *it++;
      if (c->phase != Phase::kWorking && c->phase != Phase::kWriting) Close(c);
    }
    if (connections.empty()) return;
    stopTimer.expires_after(kStopDrain);
    stopTimer.async_wait([this](const error_code&) {
      // A copy: Close erases the list's element, which a reference would outlive.
      for (auto it = connections.begin(); it != connections.end();) {
        ConnectionPtr c = *it++;
        Close(c);
      }
    });
  }

  // Drain, on the reading thread: no new connection completes, and the
  // listening socket closes once the handshakes under way have completed
  // and their connections are taken (none is reset with its request sent);
  // every connection is served to the end of its request and closed after
  // its answer. A connection idle between requests is closed at once (its
  // client knows a kept connection may close, and sends again on a new
  // one); a new one is given its time for a first request, which may be on
  // its way.
  void DrainNow() {
    if (stopping || draining) return;
    draining = true;
    acceptRetry.cancel();
    refusalLogTimer.cancel();
    LogRefusals();
    for (auto it = connections.begin(); it != connections.end();) {
      ConnectionPtr c = *it++;
      if (c->phase == Phase::kHead && !c->sawBytes && c->in.size() == 0 && c->served > 0) Close(c);
    }
    const bool filtered = acceptor.is_open() && DropConnectionAttempts(acceptor.native_handle());
    handshakeTimer.expires_after(filtered ? kHandshakeGrace : std::chrono::milliseconds(0));
    handshakeTimer.async_wait([this](const error_code&) {
      if (stopping) return;
      error_code ec;
      acceptor.non_blocking(true, ec);
      for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        if (ec) break;
        Accepted(std::move(socket));
      }
      acceptor.close(ec);
      if (connections.empty()) stopTimer.cancel();
    });
  }

  bool Run() {
    if (!bound) return false;
    {
      std::lock_guard<std::mutex> lock(queueMutex);
      workerCount = static_cast<std::size_t>(std::max(1, options.threads));
      for (std::size_t i = 0; i < workerCount; ++i) workers.emplace_back([this] { Work(); });
    }
    Accept();
    // Runs until Stop has closed the listening socket and every connection.
    io.run();
    StopWorkers();
    for (auto& t : TakeWorkers()) t.join();
    // Answers posted by the last workers find their connections closed.
    io.restart();
    io.poll();
    return true;
  }

  int Bind(int port) {
    error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    bound = false;
    std::string host = options.bindAddress;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    tcp::resolver resolver(io);
    auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) return 0;
    for (const auto& entry : found) {
      const tcp::endpoint endpoint = entry.endpoint();
      acceptor.open(endpoint.protocol(), ec);
      if (ec) continue;
      // SO_REUSEADDR only: SO_REUSEPORT would let a second server share the port.
      acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
      if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
      acceptor.bind(endpoint, ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) break;
      error_code ignored;
      acceptor.close(ignored);
    }
    if (!acceptor.is_open()) return 0;
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec) return 0;
    bound = true;
    return local.port();
  }
};

HttpServer::HttpServer(HttpServerOptions options, Screen screen, Handler handler, Logger logger)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(screen), std::move(handler), std::move(logger))) {}

HttpServer::~HttpServer() = default;

int HttpServer::Bind(int port) { return impl_->Bind(port); }

bool HttpServer::Run() { return impl_->Run(); }

void HttpServer::Stop() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->StopNow(); });
}

void HttpServer::Drain() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->DrainNow(); });
}

void HttpServer::WorkerWaitsOutside() { impl_->WaitsOutside(); }

void HttpServer::WorkerBack() { impl_->Back(); }

}  // namespace dorvan::gateway
