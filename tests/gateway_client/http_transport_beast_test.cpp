// The two ways of THttpTransport (Beast for plain requests, libcurl for the
// rest) send the same requests and give the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "gateway_client/http_transport.h"
#include "test_http_server.h"
#include "util/text.h"

namespace dorvan {
namespace {

using test::RecordedRequest;
using test::ScriptedAnswer;
using test::TestHttpServer;

// Header fields as the server saw them, without the server's own notes of
// the peer (addresses and ports); field order is the library's.
// Each way has a server of its own: "Host" is compared without the port.
std::vector<std::pair<std::string, std::string>> SentHeaders(const RecordedRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : r.headers) {
    if (StartsWith(name, "REMOTE_") || StartsWith(name, "LOCAL_")) continue;
    const std::string key = ToLower(name);
    out.emplace_back(key, key == "host" ? value.substr(0, value.rfind(':')) : value);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct TOutcome {
  bool raised = false;
  bool usedLibCurl = false;
  std::string response;
  int errorCode = 0;
  std::vector<std::string> lines;
  std::string contentType;
  std::vector<std::int64_t> uploads;
};

struct TCase {
  const char* what;
  std::function<void(THttpTransport&)> setUp;  // fields and options
  ScriptedAnswer answer;
  bool get = false;
};

TOutcome RunOneWay(const TCase& c, bool libcurl, RecordedRequest& sent) {
  TestHttpServer server;
  const size_t before = 0;
  server.Queue(c.answer);
  THttpTransport http;
  http.FAlwaysLibCurl = libcurl;
  TOutcome out;
  http.FOnUploadProgress = [&](THttpTransport&, std::int64_t done, std::int64_t) { out.uploads.push_back(done); };
  c.setUp(http);
  try {
    if (c.get) {
      http.Get(server.Url("/Dorvan.aspx?x=1"));
    } else {
      http.Post(server.Url());
    }
  } catch (const THttpClientError& e) {
    out.raised = true;
    EXPECT_TRUE(EndsWith(e.what(), " - URL:" + http.URL())) << e.what();
  }
  out.usedLibCurl = http.LastRequestUsedLibCurl;
  out.response = http.ResponseStream;
  out.errorCode = http.errorCode;
  out.lines = http.ResultLines();
  out.contentType = http.aResponseContentHeader.ContentType();
  auto requests = server.Requests();
  EXPECT_EQ(requests.size(), before + 1) << c.what;
  if (requests.size() > before) sent = requests[before];
  return out;
}

TEST(HttpTransportBeast, BothWaysSendTheSameRequestsAndReadTheSameAnswers) {
  const std::string big(300000, 'b');
  ScriptedAnswer late{200, "late"};
  late.delayMs = 7000;
  ScriptedAnswer large{200, std::string(3 << 20, 'z'), "text/plain"};
  const TCase cases[] = {
      {"multipart fields and a binary part",
       [](THttpTransport& h) {
         h.MultipartPost = true;
         h.AddMultipartVar("mode", "open_sql");
         h.AddMultipartVar("sql", "select 'ä' as \"x\"\r\nfrom t");
         h.AddMultipartVarBin("file", "data.bin", std::string("\0\1\2\r\n--", 7));
       },
       {200, "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\n"}},
      {"URL-encoded fields",
       [](THttpTransport& h) {
         h.AddVariable("a", "1");
         h.AddVariable("b", "x y&z=%~ü");
       },
       {200, "ok"}},
      {"empty body", [](THttpTransport&) {}, {200, "empty"}},
      {"large body in pieces",
       [&](THttpTransport& h) {
         h.MultipartPost = true;
         h.AddMultipartVar("sql", big);
       },
       {200, "big"}},
      {"a GET with a custom header and no cache",
       [](THttpTransport& h) {
         h.FRequestHeader.FCustomHeaders.emplace_back("X-Trace", "42");
         h.FRequestOptions |= kHttpNoCache;
       },
       {404, "<html><title>Not here</title></html>", "text/html"},
       true},
      {"cancelled while the answer arrives",
       [](THttpTransport& h) {
         h.AddVariable("a", "1");
         h.FOnDownloadProgress = [](THttpTransport& self, std::int64_t got, std::int64_t) {
           if (got > 0) self.SoftCanceled = true;
         };
       },
       large},
      {"receive time-out",
       [](THttpTransport& h) {
         h.AddVariable("a", "1");
         h.FReceiveTimeout = 1000;
       },
       late},
  };
  for (const auto& c : cases) {
    RecordedRequest lean, curl;
    TOutcome a = RunOneWay(c, false, lean);
    TOutcome b = RunOneWay(c, true, curl);
    EXPECT_FALSE(a.usedLibCurl) << c.what;
    EXPECT_TRUE(b.usedLibCurl) << c.what;
    EXPECT_EQ(lean.method, curl.method) << c.what;
    EXPECT_EQ(lean.path, curl.path) << c.what;
    EXPECT_EQ(SentHeaders(lean), SentHeaders(curl)) << c.what;
    EXPECT_TRUE(lean.body == curl.body) << c.what << ": bodies differ";
    ASSERT_EQ(lean.parts.size(), curl.parts.size()) << c.what;
    for (size_t i = 0; i < lean.parts.size(); ++i) {
      EXPECT_EQ(lean.parts[i].name, curl.parts[i].name) << c.what;
      EXPECT_EQ(lean.parts[i].filename, curl.parts[i].filename) << c.what;
      EXPECT_TRUE(lean.parts[i].content == curl.parts[i].content) << c.what << ": part " << i << " differs";
    }
    EXPECT_EQ(a.raised, b.raised) << c.what;
    EXPECT_EQ(a.errorCode, b.errorCode) << c.what;
    EXPECT_EQ(a.contentType, b.contentType) << c.what;
    EXPECT_EQ(a.uploads, b.uploads) << c.what;
    if (c.answer.body.size() < 100000) {
      EXPECT_EQ(a.response, b.response) << c.what;
      EXPECT_EQ(a.lines, b.lines) << c.what;
    } else {
      // A cancel stops reading early either way; how early is the library's.
      EXPECT_LT(a.response.size(), c.answer.body.size()) << c.what;
      EXPECT_LT(b.response.size(), c.answer.body.size()) << c.what;
    }
  }
}

// Requests the lean way cannot carry go through libcurl.
TEST(HttpTransportBeast, HttpsProxiesLimitsAndRedirectsGoThroughLibCurl) {
  TestHttpServer server;
  server.SetDefault({200, "ok"});
  const std::function<void(THttpTransport&)> needsLibCurl[] = {
      [](THttpTransport& h) { h.FProtocolVersion = THttpProtocolVersion::Http10; },
      [](THttpTransport& h) { h.FStallTimeout = 60000; },
      [](THttpTransport& h) { h.FTotalTimeout = 60000; },
      [](THttpTransport& h) { h.SetAccessType(THttpProxyAccess::DefaultProxy); },
  };
  for (const auto& setUp : needsLibCurl) {
    THttpTransport http;
    setUp(http);
    http.Post(server.Url());
    EXPECT_TRUE(http.LastRequestUsedLibCurl);
    EXPECT_EQ(http.ResponseText(), "ok");
  }

  // A redirect is followed by libcurl, which sends the request again and
  // follows; the target's answer is the answer.
  const ScriptedAnswer moved{302, "moved", "text/html", {{"Location", server.Url("/Other.aspx")}}};
  server.Queue(moved);
  server.Queue(moved);
  server.Queue({200, "there"});
  THttpTransport http;
  http.Get(server.Url());
  EXPECT_TRUE(http.LastRequestUsedLibCurl);
  EXPECT_EQ(http.ResponseText(), "there");
  EXPECT_EQ(http.errorCode, 0);
  EXPECT_EQ(server.Requests().back().path, "/Other.aspx");

  // Without automatic redirects the redirect itself is the answer, the lean way.
  server.Queue({302, "moved", "text/html", {{"Location", server.Url("/Other.aspx")}}});
  THttpTransport plain;
  plain.FRequestOptions |= kHttpNoRedirects;
  plain.Get(server.Url());
  EXPECT_FALSE(plain.LastRequestUsedLibCurl);
  EXPECT_EQ(plain.errorCode, 302);
  EXPECT_EQ(plain.ResponseText(), "moved");
}

// A cancel from another thread ends a request that waits for the server's
// answer, either way, without an error and without the answer.
TEST(HttpTransportBeast, CancelFromAnotherThreadEndsTheWaitForTheAnswer) {
  for (bool libcurl : {false, true}) {
    TestHttpServer server;
    ScriptedAnswer late{200, "late"};
    late.delayMs = 2500;
    server.Queue(late);
    THttpTransport http;
    http.FAlwaysLibCurl = libcurl;
    std::thread canceller([&] {
      while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      http.CancelFromOtherThread();
    });
    EXPECT_NO_THROW(http.Post(server.Url())) << libcurl;
    canceller.join();
    EXPECT_TRUE(http.ResponseStream.empty()) << libcurl;
    EXPECT_TRUE(http.ResultLines().empty()) << libcurl;
  }
}

// A cookie an answer sets is sent back on the same connection, as libcurl does.
TEST(HttpTransportBeast, CookiesComeBackOnTheConnection) {
  for (bool libcurl : {false, true}) {
    TestHttpServer server;
    server.Queue({200, "first", "text/html", {{"Set-Cookie", "session=abc; path=/"}}});
    server.Queue({200, "second"});
    THttpTransport http;
    http.FAlwaysLibCurl = libcurl;
    http.Post(server.Url());
    http.Post(server.Url());
    EXPECT_EQ(server.Requests().at(1).Header("Cookie"), "session=abc") << libcurl;
  }
}

}  // namespace
}  // namespace dorvan
