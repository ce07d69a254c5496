// A small HTTP server inside a test: records every request and answers the
// scripted answers in order (the default answer once they run out).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dorvan::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // raw body (URL-encoded and other non-multipart bodies)
  bool multipart = false;
  // name, content, file name; in the order the parts arrived
  struct Part {
    std::string name, content, filename;
  };
  std::vector<Part> parts;

  std::string Header(const std::string& name) const;
  // The value of a form field, URL-decoded, from either encoding; empty when missing.
  std::string Field(const std::string& name) const;
  // The field names in order.
  std::vector<std::string> FieldNames() const;
};

// The head every result page begins with, then `rest`, as a gateway writes it.
inline std::string ResultPage(const std::string& rest, const std::string& database = "main",
                              const std::string& version = "64", const std::string& server = "SQLite 3.40") {
  return "[dorvan version]\r\ndorvan_ASPX_1.0.0." + version + "\r\n\r\n[sql server version]\r\n" + server +
         "\r\n\r\n[timestamp]\r\n2024-01-02 03:04:05.678\r\n\r\n[database]\r\n" + database + "\r\n<br>\r\n" + rest;
}

struct ScriptedAnswer {
  ScriptedAnswer() = default;
  ScriptedAnswer(int status_, std::string body_, std::string contentType_ = "text/html; charset=utf-8",
                 std::vector<std::pair<std::string, std::string>> headers_ = {})
      : status(status_), body(std::move(body_)), contentType(std::move(contentType_)), headers(std::move(headers_)) {}

  int status = 200;
  std::string body;
  std::string contentType = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce the full length but close the connection after this many bytes.
  long cutAfter = -1;
  // Wait this long before answering.
  int delayMs = 0;
  // Send this many bytes of the body, then wait pauseMs before the rest.
  long pauseAfter = -1;
  int pauseMs = 0;
};

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path = "/Dorvan.aspx") const;

  void Queue(ScriptedAnswer answer);
  void SetDefault(ScriptedAnswer answer);
  std::vector<RecordedRequest> Requests() const;
  // Connections accepted so far (keep-alive reuses one).
  int Connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace dorvan::test
