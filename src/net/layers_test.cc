/*
 * Tests the compression and context layers through a Client on the curl transport. A routed
 * HttpServer reports the Accept-Encoding it received and compresses the page on request. Canned
 * raw servers send fixed heads and bodies for the other codings, corrupt or truncated streams, an
 * empty gzip body and decompression bombs. Each compression test checks the decoded body,
 * X-Original-Content-Encoding and the entry in the shared ContentEncodingMap. The context test
 * checks that the crawl context, not the caller's, decides cancellation, while the per-request
 * timeout still applies.
 */
#include "net/layers.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/curl_transport.h"
#include "net/test_codecs.h"
#include "support/loopback.h"

namespace orbisk::net {
namespace {

using ::testing::StartsWith;
using testing::HttpServer;
using testing::RawServer;

std::string Page() {
  // Tens of kilobytes of repetitive HTML that compress well, so decoded and compressed forms
  // clearly differ.
  std::string s = "<html><body>";
  for (int i = 0; i < 2000; ++i) s += "<p>paragraph " + std::to_string(i) + "</p>";
  return s + "</body></html>";
}

// A raw server answering every request with `head` and `body`.
std::unique_ptr<RawServer> Canned(const std::string& head, const std::string& body) {
  // head must end with the CRLF of its last header; Content-Length matches the body, and
  // Connection: close ends each exchange.
  std::string response = head + "Content-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
  return std::make_unique<RawServer>(
      [response](int fd, const std::string&) { RawServer::Send(fd, response); });
}

class CompressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Accept-Encoding", req.get_header_value("Accept-Encoding"));
      res.set_content(Page(), "text/html");
    });
    server_.Start();
  }

  absl::StatusOr<HttpResponse> Do(HttpRequest req) {
    return client_.Do(Context::Background(), req);
  }

  HttpServer server_;
  // Shared with the layer, so tests can read what it recorded.
  std::shared_ptr<ContentEncodingMap> encodings_ = std::make_shared<ContentEncodingMap>();
  Client client_{std::make_shared<CompressionRoundTripper>(NewCurlTransport(), encodings_)};
};

TEST_F(CompressionTest, AsksForCompressionUnlessTheRequestDoes) {
  HttpRequest req;
  req.url = server_.URL("/page");
  // With identity requested the server does not compress, so no coding is recorded and no
  // X-Original header appears.
  req.headers = {{"Accept-Encoding", "identity"}};
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->Header("X-Seen-Accept-Encoding"), "identity");
  EXPECT_EQ(resp->Header("X-Original-Content-Encoding"), "");
  EXPECT_FALSE(encodings_->Load(req.url).has_value());
  EXPECT_EQ(resp->body, Page());

  req.headers.clear();
  resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  // Without the header, the layer asks for all three codings.
  EXPECT_EQ(resp->Header("X-Seen-Accept-Encoding"), "br, gzip, deflate");
}

TEST_F(CompressionTest, DecodesWhatTheServerCompressedAndRecordsTheCoding) {
  for (const char* coding : {"gzip", "br"}) {
    SCOPED_TRACE(coding);
    HttpRequest req;
    req.url = server_.URL("/page?c=") + coding;
    req.headers = {{"Accept-Encoding", coding}};
    auto resp = Do(req);
    ASSERT_TRUE(resp.ok()) << resp.status();
    EXPECT_EQ(resp->body, Page());
    EXPECT_EQ(resp->Header("X-Original-Content-Encoding"), coding);
    EXPECT_FALSE(HasHeader(resp->headers, "Content-Encoding"));
    EXPECT_EQ(resp->content_length, -1);
    // LoadAndDelete returns the entry and removes it, so the Load that follows finds nothing.
    EXPECT_EQ(encodings_->LoadAndDelete(req.url), coding);
    EXPECT_FALSE(encodings_->Load(req.url).has_value());
  }
}

TEST_F(CompressionTest, CannedCodings) {
  struct Case {
    const char* name;
    const char* coding;
    std::string body;
    std::string want;
  };
  const std::string page = Page();
  // Zlib is the framing decoded as deflate; zstd and upper-case GZIP are recorded and copied but
  // left undecoded, because matching is exact.
  const Case cases[] = {
      {"deflate", "deflate", testing::Zlib(page), page},
      {"unknown coding passes through", "zstd", "raw-bytes", "raw-bytes"},
      {"case differs: not decoded", "GZIP", testing::Gzip("x"), testing::Gzip("x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = Canned(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                  "Content-Encoding: ") + c.coding + "\r\n",
                      c.body);
    HttpRequest req;
    req.url = raw->URL("/");
    auto resp = Do(req);
    ASSERT_TRUE(resp.ok()) << resp.status();
    EXPECT_EQ(resp->body, c.want);
    EXPECT_EQ(resp->Header("X-Original-Content-Encoding"), c.coding);
    EXPECT_EQ(encodings_->Load(req.url), c.coding);
  }
}

TEST_F(CompressionTest, GzipHeaderErrorFailsTheExchangeBeforeTheHead) {
  auto raw = Canned("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "this is not gzip");
  HttpRequest req;
  req.url = raw->URL("/x");
  bool saw_head = false;
  req.on_headers = [&](const HttpResponse&) { saw_head = true; };
  auto resp = Do(req);
  // The body is not gzip, so the header check fails, on_headers never fires, and the error carries
  // the Get prefix because no head was delivered.
  EXPECT_FALSE(saw_head);
  EXPECT_EQ(resp.status().message(),
            "Get \"" + req.url + "\": failed to create gzip reader: gzip: invalid header");
}

TEST_F(CompressionTest, LaterDecodingErrorsEndTheBodyRead) {
  std::string gz = testing::Gzip(Page());
  // Bytes 30 to 59 lie past the 10-byte gzip header, so the head is forwarded and the failure
  // comes later from inflate.
  for (size_t i = 30; i < 60; ++i) gz[i] = '\xff';
  std::string br = testing::Brotli(Page());
  br = br.substr(0, 10) + std::string(50, '\xff') + br.substr(60);
  struct Case {
    const char* coding;
    std::string body;
    const char* error;
  };
  for (const Case& c : {Case{"gzip", gz, "decode gzip body: flate: corrupt input"},
                        Case{"br", br, "decode br body: brotli: "},
                        Case{"gzip", testing::Gzip(Page()).substr(0, 200),
                             "decode gzip body: unexpected EOF"},
                        Case{"br", testing::Brotli(Page()).substr(0, 40),
                             "decode br body: unexpected EOF"}}) {
    SCOPED_TRACE(c.coding);
    auto raw = Canned(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.coding + "\r\n",
                      c.body);
    HttpRequest req;
    req.url = raw->URL("/x");
    bool saw_head = false;
    req.on_headers = [&](const HttpResponse&) { saw_head = true; };
    auto resp = Do(req);
    EXPECT_TRUE(saw_head);
    ASSERT_FALSE(resp.ok());
    EXPECT_THAT(std::string(resp.status().message()), StartsWith(c.error));
  }
}

TEST_F(CompressionTest, EmptyGzipBodyIsEmpty) {
  auto raw = Canned("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "");
  HttpRequest req;
  req.url = raw->URL("/x");
  // No bytes arrive at all; the held gzip head is forwarded from OnEnd, and the body stays empty.
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "");
  EXPECT_EQ(resp->Header("X-Original-Content-Encoding"), "gzip");
}

TEST_F(CompressionTest, BombStopsAtTheBodyLimit) {
  for (const char* coding : {"gzip", "br"}) {
    SCOPED_TRACE(coding);
    auto raw = Canned(std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + coding + "\r\n",
                      testing::Bomb(coding));
    HttpRequest req;
    req.url = raw->URL("/bomb");
    auto resp = Do(req);
    ASSERT_TRUE(resp.ok()) << resp.status();
    // The bomb expands past 10 MiB; decoding stops at the limit with truncated set, and the call
    // still succeeds.
    EXPECT_EQ(resp->body.size(), size_t{10} << 20);
    EXPECT_TRUE(resp->truncated);
  }
}

TEST(ContextLayerTest, CrawlContextGovernsEveryExchange) {
  HttpServer server;
  server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    res.set_content("late", "text/plain");
  });
  server.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  server.Start();
  auto crawl = Context::WithCancel(Context::Background());
  auto base = NewCurlTransport();
  Client client(std::make_shared<ContextRoundTripper>(crawl, base));

  HttpRequest req;
  req.url = server.URL("/ok");
  // While the crawl context is live, a caller's Background context works normally.
  ASSERT_TRUE(client.Do(Context::Background(), req).ok());

  // The request's own deadline (the client timeout) still holds.
  req.url = server.URL("/slow");
  // The 150 ms exchange deadline is earlier than the crawl context's (which has none), so it still
  // applies.
  req.timeout = absl::Milliseconds(150);
  auto resp = client.Do(Context::Background(), req);
  EXPECT_EQ(resp.status().code(), absl::StatusCode::kDeadlineExceeded);

  // Cancelling the crawl's context fails requests made with any other context.
  req.timeout = absl::Seconds(30);
  // The cancel comes after 100 ms while /slow sleeps for 600 ms; the 30 s timeout is far off, so
  // only crawl cancellation can end the call.
  std::thread([crawl] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    crawl->Cancel();
  }).detach();
  resp = client.Do(Context::Background(), req);
  EXPECT_EQ(resp.status().message(), "Get \"" + req.url + "\": context canceled");
  req.url = server.URL("/ok");
  // The crawl context stays cancelled, so even /ok now fails at once.
  resp = client.Do(Context::Background(), req);
  EXPECT_EQ(resp.status().message(), "Get \"" + req.url + "\": context canceled");

  // Built with a null context, the layer fails every exchange with "nil context".
  Client nil_ctx(std::make_shared<ContextRoundTripper>(nullptr, base));
  EXPECT_EQ(nil_ctx.Do(Context::Background(), req).status().message(),
            "Get \"" + req.url + "\": nil context");
}

}  // namespace
}  // namespace orbisk::net
