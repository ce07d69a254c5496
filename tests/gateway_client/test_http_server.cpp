#include "test_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <sys/socket.h>

#include "util/text.h"

namespace dorvan::test {

namespace {

// Turns "%XX" into its byte and '+' into a space. std::stoi throws if the two characters after '%'
// do not start with a hex digit.
std::string UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// The header name is matched case-insensitively and the first match wins. An absent header gives
// an empty string, the same as an empty value.
std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return {};
}

// Names come in body order, with duplicates kept. A blank body gives no names, and a pair without
// '=' is taken whole as a name.
std::vector<std::string> RecordedRequest::FieldNames() const {
  std::vector<std::string> names;
  if (multipart) {
    for (const auto& p : parts) names.push_back(p.name);
  } else if (!Trim(body).empty()) {
    for (const auto& pair : Split(body, "&")) names.push_back(pair.substr(0, pair.find('=')));
  }
  return names;
}

// Returns the first part or pair whose name matches exactly; the name is compared undecoded and
// only the value is decoded. A pair without '=' gives an empty value.
std::string RecordedRequest::Field(const std::string& name) const {
  if (multipart) {
    for (const auto& p : parts) {
      if (p.name == name) return p.content;
    }
    return {};
  }
  for (const auto& pair : Split(body, "&")) {
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : UrlDecode(pair.substr(eq + 1));
  }
  return {};
}

struct TestHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::deque<ScriptedAnswer> queue;
  ScriptedAnswer fallback;
  std::vector<RecordedRequest> requests;
  // Count of distinct client ports seen so far.
  int connections = 0;
  std::set<int> remotePorts;

  // `reader` is null for GET, so such a request is recorded without a body.
  void Handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    if (reader) {
      if (req.is_multipart_form_data()) {
        rec.multipart = true;
        (*reader)(
            [&](const httplib::MultipartFormData& file) {
              // Each part header opens a new part, and the content chunks that follow are appended
              // to the latest part.
              rec.parts.push_back({file.name, "", file.filename});
              return true;
            },
            [&](const char* data, size_t len) {
              rec.parts.back().content.append(data, len);
              return true;
            });
      } else {
        (*reader)([&](const char* data, size_t len) {
          rec.body.append(data, len);
          return true;
        });
      }
    }
    // The answer is chosen under the lock, but the delay and the writing happen outside it, so a
    // slow answer holds up neither other requests nor the test thread's reads.
    ScriptedAnswer answer;
    {
      std::lock_guard lock(mutex);
      requests.push_back(rec);
      // Distinct client ports tell how many connections were opened.
      remotePorts.insert(req.remote_port);
      connections = static_cast<int>(remotePorts.size());
      if (!queue.empty()) {
        answer = queue.front();
        queue.pop_front();
      } else {
        answer = fallback;
      }
    }
    if (answer.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    // The declared length is the full body, but only the first `cut` bytes are written before the
    // provider answers false and ends the response. E.g. with a 100-byte body and cutAfter 40, the
    // client is promised 100 bytes and gets 40.
    if (answer.cutAfter >= 0) {
      auto body = std::make_shared<std::string>(answer.body);
      long cut = answer.cutAfter;
      res.set_content_provider(body->size(), answer.contentType,
                               [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < static_cast<size_t>(cut)) {
                                   sink.write(body->data() + offset, cut - offset);
                                   return true;
                                 }
                                 return false;
                               });
    } else if (answer.pauseAfter >= 0) {
      auto body = std::make_shared<std::string>(answer.body);
      // Clamped to the body size. The first call writes bytes up to pauseAt; the next call, at
      // offset pauseAt, sleeps pauseMs and then writes the rest in one go.
      size_t pauseAt = std::min(static_cast<size_t>(answer.pauseAfter), body->size());
      int pauseMs = answer.pauseMs;
      res.set_content_provider(body->size(), answer.contentType,
                               [body, pauseAt, pauseMs](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < pauseAt) return sink.write(body->data() + offset, pauseAt - offset);
                                 std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
    } else {
      res.set_content(answer.body, answer.contentType);
    }
  }
};

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  // SO_REUSEADDR on every socket, so ports left in TIME_WAIT by earlier servers can be bound
  // again.
  impl_->server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  // The pattern ".*" matches every path, so any POST or GET is recorded and answered.
  impl_->server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) { impl_->Handle(req, res, &reader); });
  impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    impl_->Handle(req, res, nullptr);
  });
  // A client that keeps its connection open must not hold up the shutdown long.
  impl_->server.set_keep_alive_timeout(1);
  // Binds to a free port on loopback and keeps the number for Url().
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() before the loop runs would be lost and the join would wait forever.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() ends the listen loop, which lets the join return.
TestHttpServer::~TestHttpServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::Queue(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(answer));
}

void TestHttpServer::SetDefault(ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(answer);
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int TestHttpServer::Connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace dorvan::test
