/*
 * Checks THttpTransport against a scripted local TestHttpServer: how URLs are completed or
 * refused, the exact URL-encoded and multipart bodies it sends, its own error texts, upload
 * progress in pieces, status codes, decoding of compressed and differently encoded answers,
 * parsing of response headers, transport failures, keep-alive, cancels, handler exceptions and
 * time-outs. Each test queues answers on the server, runs Post, Get or Execute, then compares what
 * the server recorded with the transport's fields such as errorCode, ResultLines and ResponseText.
 * Several tests reuse one transport across requests, which shows that answer state is reset for
 * each request.
 */
#include "gateway_client/http_transport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_http_server.h"
#include "util/compression.h"
#include "util/text.h"

namespace dorvan {
namespace {

using test::ScriptedAnswer;
using test::TestHttpServer;

// Builds a raw zlib stream; compressBound gives the largest size the output can need, compress
// writes the real size back into size, and the resize trims the unused tail.
std::string ZlibCompress(const std::string& text) {
  uLongf size = compressBound(text.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
  out.resize(size);
  return out;
}

// The length 8 is passed because the bytes hold zeros, which would otherwise end the string early;
// the decoding test places a zlib stream right after these bytes.
const std::string kGzipHeader("\x1f\x8b\x08\0\0\0\0\0", 8);

TEST(HttpTransport, UrlWithoutSchemeGetsHttpAndOtherSchemesAreRefused) {
  TestHttpServer server;
  server.SetDefault({200, "ok"});
  THttpTransport http;
  http.AddVariable("a", "1");
  // The address has no scheme, so the transport adds http and splits it into host, port and path,
  // which the following checks read back.
  http.Post("127.0.0.1:" + std::to_string(server.port()) + "/Dorvan.aspx");
  EXPECT_EQ(http.URL(), server.Url());
  EXPECT_EQ(http.FURLHost, "127.0.0.1");
  EXPECT_EQ(http.FURLPort, server.port());
  EXPECT_EQ(http.FURLSite, "/Dorvan.aspx");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "/Dorvan.aspx");
  EXPECT_EQ(http.ResultLines(), std::vector<std::string>{"ok"});

  try {
    http.Post("ftp://example.org/x");
    FAIL() << "no error";
  } catch (const THttpClientError& e) {
    EXPECT_STREQ(e.what(), "Invalid url 'ftp://example.org/x' - only supports 'http' and 'https' schemes");
  }
  // A fresh transport never had a URL, so Execute has nothing to send and raises at once.
  THttpTransport fresh;
  try {
    fresh.Execute();
    FAIL() << "no error";
  } catch (const THttpClientError& e) {
    EXPECT_STREQ(e.what(), "Empty URL");
  }
}

TEST(HttpTransport, UrlEncodedBodyIsExactAndFieldsReplaceInPlace) {
  TestHttpServer server;
  THttpTransport http;
  http.AddVariable("mode", "1");
  http.AddVariable("sql", "old");
  http.AddVariable("name", "a b");
  // Adding "sql" a second time replaces its value at its first position, so the body keeps the
  // order mode, sql, name; space becomes %20, % becomes %25, + becomes %2B, the two UTF-8 bytes
  // become %C3%A9, while ~ - . _ stay as they are.
  http.AddVariable("sql", "select 100% + 'x' & \xC3\xA9~-._");  // replaced in place
  http.Post(server.Url());
  const std::string expected = "mode=1&sql=select%20100%25%20%2B%20%27x%27%20%26%20%C3%A9~-._&name=a%20b";
  EXPECT_EQ(http.BuildUrlEncodedBody(), expected);
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.body, expected);
  EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.Header("User-Agent"), THttpTransport::kDefaultUserAgent);
  EXPECT_EQ(req.Header("Accept-Encoding"), "");  // answers are never decompressed by the library
}

TEST(HttpTransport, EmptyUrlEncodedBodyIsSentAsOneSpace) {
  TestHttpServer server;
  THttpTransport http;
  // No field was added, so the body that would be empty goes out as a single space.
  http.Post(server.Url());
  EXPECT_EQ(server.Requests().at(0).body, " ");
}

TEST(HttpTransport, MultipartBodyIsExactAndArrivesInOrder) {
  TestHttpServer server;
  THttpTransport http;
  http.MultipartPost = true;
  http.AddMultipartVar("a", "1");
  http.AddMultipartVar("b", "x y");
  http.AddMultipartVarBin("file", "data.bin", std::string("\0\x01\xff", 3));
  // The boundary is fixed, so the body can be compared byte for byte; each part opens with two
  // dashes and the boundary, and the last boundary closes with two more dashes.
  const std::string b = "-----------------------------7cf87224d2020a";
  const std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" + "--" + b +
                               "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nx y\r\n" + "--" + b +
                               "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"data.bin\"\r\n"
                               "Content-Transfer-Encoding: binary\r\n\r\n" +
                               std::string("\0\x01\xff", 3) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(http.BuildMultipartBody(), expected);
  http.Post(server.Url());
  auto req = server.Requests().at(0);
  EXPECT_EQ(req.Header("Content-Type"), "multipart/form-data; boundary=" + b);
  // The length counts the whole body, including the binary part with its zero byte.
  EXPECT_EQ(req.Header("Content-Length"), std::to_string(expected.size()));
  ASSERT_EQ(req.parts.size(), 3u);
  EXPECT_EQ(req.parts[0].name, "a");
  EXPECT_EQ(req.parts[0].content, "1");
  EXPECT_EQ(req.parts[1].content, "x y");
  EXPECT_EQ(req.parts[2].filename, "data.bin");
  EXPECT_EQ(req.parts[2].content, std::string("\0\x01\xff", 3));
}

TEST(HttpTransport, OwnErrorTexts) {
  THttpTransport http;
  struct Case {
    const char* expected;
    std::function<void()> action;
  } cases[] = {
      {"TWinHttpX not in multipart mode", [&] { http.AddMultipartVarBin("f", "x", "y"); }},
      {"multipart error: no variables to post",
       [&] {
         // The cases share one transport, so this flag stays set for the cases after it; the first
         // case runs while the flag is still false.
         http.MultipartPost = true;
         http.BuildMultipartBody();
       }},
      {"RequestMethod must be POST in MultipartPost",
       [&] {
         http.MultipartPost = true;
         http.AddMultipartVar("a", "1");
         http.Get("http://127.0.0.1:1/x");
       }},
      {"Invalid HTTP Request: Length is 0",
       [&] {
         // A transport of its own, so the multipart state left by the earlier cases cannot change
         // which error comes first.
         THttpTransport zero;
         zero.SetUploadBufferSize(0);
         zero.AddVariable("a", "1");
         zero.Post("http://127.0.0.1:1/x");
       }},
  };
  // ADD_FAILURE rather than FAIL, so a case that raises nothing does not stop the remaining cases.
  for (const auto& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const THttpClientError& e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
}

TEST(HttpTransport, LongBodyGoesInPiecesWithProgress) {
  TestHttpServer server;
  THttpTransport http;
  // The body is "big=" plus 100000 bytes, 100004 in all; with pieces of at most 32768 bytes it
  // takes at least four calls, since three pieces reach only 98304.
  std::string value(100000, 'v');
  http.AddVariable("big", value);
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  http.FOnUploadProgress = [&](THttpTransport&, std::int64_t sent, std::int64_t total) {
    progress.emplace_back(sent, total);
  };
  http.Post(server.Url());
  EXPECT_EQ(server.Requests().at(0).body, "big=" + value);
  ASSERT_GE(progress.size(), 4u);
  std::int64_t previous = 0;
  for (const auto& [sent, total] : progress) {
    EXPECT_EQ(total, 100004);
    EXPECT_LE(sent - previous, 32768);
    previous = sent;
  }
  EXPECT_EQ(progress.back().first, 100004);
}

TEST(HttpTransport, StatusCodesRaiseNothing) {
  TestHttpServer server;
  server.Queue({404, "<html>\r\n<title>Not here</title>\r\n</html>", "text/html"});
  server.Queue({200, "fine"});
  THttpTransport http;
  // A 404 sets errorCode and errorMessage but raises nothing; the next answer with 200 resets them
  // to 0 and empty.
  http.Post(server.Url());
  EXPECT_EQ(http.errorCode, 404);
  EXPECT_EQ(http.errorMessage, "Not Found");
  EXPECT_EQ(http.ResultLines(), (std::vector<std::string>{"<html>", "<title>Not here</title>", "</html>"}));
  http.Post(server.Url());
  EXPECT_EQ(http.errorCode, 0);
  EXPECT_EQ(http.errorMessage, "");
}

TEST(HttpTransport, DecodingOfAnswers) {
  const std::string text = "[dorvan version]\r\ndorvan_ASPX_1.0.0.64\r\ncaf\xC3\xA9";
  const std::vector<std::string> lines = {"[dorvan version]", "dorvan_ASPX_1.0.0.64", "caf\xC3\xA9"};
  struct Case {
    const char* what;
    ScriptedAnswer answer;
    std::vector<std::string> expected;
  } cases[] = {
      {"zlib stream after the header", {200, kGzipHeader + ZlibCompress(text), "gzip"}, lines},
      {"gzip file through the fallback", {200, GzipBytes(text), "gzip"}, lines},
      {"utf-8 label", {200, text, "text/plain; charset=utf-8"}, lines},
      {"no charset, valid utf-8", {200, text, "text/plain"}, lines},
      {"no charset, code page bytes", {200, "caf\xE9", "text/plain"}, {"caf\xC3\xA9"}},
      {"utf-16 in content encoding",
       {200, std::string("c\0a\0f\0\xE9\0", 8), "text/plain", {{"Content-Encoding", "charset=utf-16"}}},
       {"caf\xC3\xA9"}},
      {"line ends CR LF, CR and LF", {200, "a\r\nb\rc\nd\r\n", "text/plain"}, {"a", "b", "c", "d"}},
      {"empty answer", {200, "", "text/plain"}, {}},
  };
  TestHttpServer server;
  THttpTransport http;
  for (const auto& c : cases) {
    server.Queue(c.answer);
    http.Post(server.Url());
    EXPECT_EQ(http.ResultLines(), c.expected) << c.what;
  }
  // The last case was the empty answer, so the text left from earlier answers is gone.
  EXPECT_EQ(http.ResponseText(), "");
}

TEST(HttpTransport, BadCompressedBodiesRaiseAndTheClientStaysUsable) {
  TestHttpServer server;
  std::string valid = kGzipHeader + ZlibCompress("hello world");
  // Three bad bodies: junk after the header, the header alone, and a valid stream missing its last
  // four bytes.
  for (const std::string& body : {kGzipHeader + "garbage after the header", kGzipHeader,
                                  valid.substr(0, valid.size() - 4)}) {
    server.Queue({200, body, "gzip"});
    THttpTransport http;
    EXPECT_THROW(http.Post(server.Url()), std::runtime_error);
  }
  // After the failures a plain answer from the same server still reads normally.
  server.Queue({200, "after"});
  THttpTransport http;
  http.Post(server.Url());
  EXPECT_EQ(http.ResponseText(), "after");
}

TEST(HttpTransport, ResponseHeadersAndCookies) {
  TestHttpServer server;
  server.Queue({200, "x", "text/plain", {{"Set-Cookie", "sid=abc; path=/app; domain=example.org; secure"},
                                         {"X-Extra", "1"}}});
  THttpTransport http;
  http.Post(server.Url());
  const auto& h = http.aResponseContentHeader;
  EXPECT_EQ(h.FStatusCode, 200);
  EXPECT_EQ(h.FHttpProtocolVersion, "HTTP/1.1");
  EXPECT_EQ(h.ContentType(), "text/plain");
  EXPECT_EQ(h.ContentLength(), "1");
  // The attributes after the name and value are split into path, domain and the secure flag.
  ASSERT_EQ(h.FCookies.Count(), 1);
  EXPECT_EQ(h.FCookies.Item(0).FName, "sid");
  EXPECT_EQ(h.FCookies.Item(0).FValue, "abc");
  EXPECT_EQ(h.FCookies.Item(0).FPath, "/app");
  EXPECT_EQ(h.FCookies.Item(0).FDomain, "example.org");
  EXPECT_TRUE(h.FCookies.Item(0).FSecure);
  // Headers without a field of their own are kept as "Name: value" text.
  EXPECT_NE(std::find(h.FCustomHeaders.begin(), h.FCustomHeaders.end(), "X-Extra: 1"), h.FCustomHeaders.end());
}

TEST(HttpTransport, RawHeaderTextWithoutStatusLineTakesTheStatusHeader) {
  THttpResponseHeader h;
  // There is no HTTP status line, so code and reason come from the Status header; lookup by name
  // ignores case, and the line without a colon lands among the custom headers.
  h.SetRawHeaderText("Status: 302 Found\r\nlocation: /elsewhere\r\nOdd line\r\n\r\n");
  EXPECT_EQ(h.FStatusCode, 302);
  EXPECT_EQ(h.FReasonPhrase, "Found");
  EXPECT_EQ(h.Get("Location"), "/elsewhere");
  EXPECT_EQ(h.FCustomHeaders, std::vector<std::string>{"Odd line"});
}

TEST(HttpTransport, TransportFailuresCarryTheUrl) {
  int closedPort;
  {
    // The server ends with this block, leaving a port number that nothing serves any more.
    TestHttpServer gone;
    closedPort = gone.port();
  }
  TestHttpServer server;  // outlives the client's open connection
  THttpTransport http;
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/Dorvan.aspx";
  try {
    http.Post(url);
    FAIL() << "no error";
  } catch (const TGatewayTransportError& e) {
    std::string message = e.what();
    EXPECT_TRUE(EndsWith(message, " - URL:" + url)) << message;
    // The suffix " - URL:" is 7 characters, so a longer message has some error text of its own in
    // front of it.
    EXPECT_GT(message.size(), url.size() + 8);
  }
  EXPECT_FALSE(http.Connected());

  ScriptedAnswer cut{200, std::string(5000, 'x'), "text/plain"};
  // The server stops after 1000 of the 5000 body bytes, so reading fails in the middle of the
  // answer.
  cut.cutAfter = 1000;
  server.Queue(cut);
  EXPECT_THROW(http.Post(server.Url()), THttpClientError);
  server.Queue({200, "again"});
  http.Post(server.Url());  // reconnects after the failure
  EXPECT_EQ(http.ResponseText(), "again");
}

TEST(HttpTransport, KeepAliveReusesTheConnection) {
  TestHttpServer server;
  THttpTransport http;
  for (int i = 0; i < 3; ++i) http.Post(server.Url());
  EXPECT_EQ(server.Connections(), 1);
  // Without keep-alive the open connection serves one more request and then
  // every request opens its own.
  http.FRequestOptions = 0;
  for (int i = 0; i < 3; ++i) http.Post(server.Url());
  EXPECT_EQ(server.Connections(), 3);
}

TEST(HttpTransport, SoftCancelStopsReadingWithoutError) {
  TestHttpServer server;
  server.Queue({200, std::string(4 << 20, 'x'), "text/plain"});
  THttpTransport http;
  // The flag is set at the first progress call; reading stops there, nothing is raised, no lines
  // are kept and WorkingStatus is back at 0.
  http.FOnDownloadProgress = [](THttpTransport& sender, std::int64_t, std::int64_t) { sender.SoftCanceled = true; };
  EXPECT_NO_THROW(http.Post(server.Url()));
  EXPECT_LT(http.ResponseStream.size(), 4u << 20);
  EXPECT_TRUE(http.ResultLines().empty());
  EXPECT_EQ(http.WorkingStatus, 0);
}

// An event handler that throws stops the transfer; its exception comes out of
// the request once the library has returned, and the client stays usable.
TEST(HttpTransport, ExceptionOfAnEventHandlerIsRaisedAfterTheTransfer) {
  TestHttpServer server;
  server.Queue({200, std::string(4 << 20, 'x'), "text/plain"});
  THttpTransport http;
  int calls = 0;
  http.FOnDownloadProgress = [&](THttpTransport&, std::int64_t, std::int64_t) {
    ++calls;
    throw std::runtime_error("stopped by the view");
  };
  try {
    http.Post(server.Url());
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "stopped by the view");
  }
  EXPECT_EQ(calls, 1);  // no callback runs after the first failure
  EXPECT_LT(http.ResponseStream.size(), 4u << 20);
  EXPECT_EQ(http.WorkingStatus, 0);

  http.FOnDownloadProgress = nullptr;
  // Clearing the fields makes the next request a URL-encoded body of 100004 bytes, large enough
  // for the handler to see more than 40000 sent.
  http.PostVariables.clear();
  http.AddVariable("big", std::string(100000, 'v'));
  http.FOnUploadProgress = [](THttpTransport&, std::int64_t sent, std::int64_t) {
    if (sent > 40000) throw std::logic_error("upload stopped");
  };
  EXPECT_THROW(http.Post(server.Url()), std::logic_error);
  http.FOnUploadProgress = nullptr;
  // A default answer is served whenever the queue is empty.
  server.SetDefault({200, "again"});
  http.Post(server.Url());
  EXPECT_EQ(http.ResponseText(), "again");
}

TEST(HttpTransport, ReceiveTimeoutEndsAStalledAnswer) {
  TestHttpServer server;
  ScriptedAnswer slow{200, "late"};
  // The server waits 3000 ms, longer than the 1000 ms receive limit set below.
  slow.delayMs = 3000;
  server.Queue(slow);
  THttpTransport http;
  http.FReceiveTimeout = 1000;
  EXPECT_THROW(http.Post(server.Url()), THttpClientError);
  // Resets the receive and connect limits to 0.
  http.RemoveTimeLimits();
  EXPECT_EQ(http.FReceiveTimeout, 0);
  EXPECT_EQ(http.FConnectTimeout, 0);
}

}  // namespace
}  // namespace dorvan

namespace dorvan {
namespace {

// The answer text is the lines joined by CR LF, whatever the line breaks.
TEST(HttpTransport, ResponseTextIsTheLinesJoined) {
  TestHttpServer server;
  THttpTransport http;
  // Bodies mix CR LF, lone CR and lone LF, with and without a final break; "a\nb\r\nc" gives the
  // lines a, b, c and so the text "a\r\nb\r\nc".
  for (const char* body : {"a\r\nb\r\n", "a\r\nb", "a\r\n\r\n", "\r\n", "a\nb\r\nc", "a\rb\r\n", "x\r", "\n\n"}) {
    server.Queue({200, body});
    http.Post(server.Url());
    // PrintToString shows the control characters of the body in a failure message.
    EXPECT_EQ(http.ResponseText(), Join(http.ResultLines(), "\r\n")) << testing::PrintToString(std::string(body));
  }
}

}  // namespace
}  // namespace dorvan
