/*
 * Tests the HTTP client against loopback servers: a routed HttpServer fixture for normal
 * exchanges, and RawServer sockets that send hand-written bytes to test connection reuse,
 * oversized bodies and broken protocol. Each test builds requests with Get, sends them through a
 * Client on the curl transport (or the free Fetch), and checks response fields or the exact error
 * text. Failures before a head arrives carry a "Get \"url\": " prefix, while failures after
 * on_headers has fired come back bare. The header and URL helper tests use no network.
 */
#include "net/http_client.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/curl_transport.h"
#include "support/loopback.h"

namespace orbisk::net {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::HttpServer;
using testing::RawServer;

// Starting context for calls that set no deadline or cancellation of their own; the timeout and
// cancel tests derive their contexts from it.
ContextPtr Bg() { return Context::Background(); }

template <typename T>
std::string Msg(const absl::StatusOr<T>& s) {
  return std::string(s.status().message());
}

// Only the URL is set and every other field keeps its default; the error messages below read
// "Get", so the default method is treated as GET.
HttpRequest Get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(HeaderHelpersTest, CaseInsensitiveLookupKeepsNamesAsReceived) {
  // Two names differ only in case, so lookup returns both X-A values in list order, and names are
  // stored exactly as written.
  HeaderList h = {{"content-TYPE", "text/html"}, {"X-A", "1"}, {"x-a", "2"}};
  EXPECT_EQ(GetHeader(h, "Content-Type"), "text/html");
  EXPECT_THAT(HeaderValues(h, "X-A"), ElementsAre("1", "2"));
  // Every case-insensitive match collapses into one entry that keeps the name already in the list,
  // so h[1] still reads "X-A" and not "X-a".
  SetHeader(h, "X-a", "3");
  EXPECT_THAT(HeaderValues(h, "x-A"), ElementsAre("3"));
  EXPECT_EQ(h[1].first, "X-A");
  DelHeader(h, "CONTENT-type");
  EXPECT_FALSE(HasHeader(h, "content-type"));
  // Each hyphen-separated word gets an upper-case first letter and the rest lower case; a name
  // with a space is returned unchanged.
  EXPECT_EQ(CanonicalHeaderKey("x-robots-TAG"), "X-Robots-Tag");
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

TEST(URLHelpersTest, OperationWordRedactionAndResolution) {
  // MethodOp gives the word that starts error messages such as "Get \"url\": ...", and it
  // capitalizes whatever the input case.
  EXPECT_EQ(MethodOp("GET"), "Get");
  EXPECT_EQ(MethodOp("post"), "Post");
  // From /a/b, "../c" climbs from directory /a/ to /, and the base query is dropped; a "//host"
  // reference keeps the base scheme.
  EXPECT_EQ(*ResolveReference("http://h/a/b?q", "../c"), "http://h/c");
  EXPECT_EQ(*ResolveReference("http://h/a/b", "//o.example/x"),
            "http://o.example/x");
  EXPECT_EQ(*ResolveReference("http://h/a/b", "https://x.test/"),
            "https://x.test/");
}

class ClientTest : public ::testing::Test {
 protected:
  // Routes must be registered before Start; each route shapes one server behaviour that a test
  // below checks.
  void SetUp() override {
    auto& s = server_.server();
    // Status 201, plus headers sent in mixed and lower case, test the status text and the
    // case-insensitive Header().
    s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_header("X-Custom", "v1");
      res.set_header("x-lower", "v2");
      res.set_content("hello " + req.get_header_value("X-Req"), "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body + ":" +
                          req.get_header_value("Content-Type"),
                      "text/plain");
    });
    // Answers with the code taken from the path; 204 gets no body because that status carries
    // none.
    s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204) res.set_content("s", "text/plain");
    });
    s.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("User-Agent") + "|" +
                          req.get_header_value("Accept") + "|" +
                          req.get_header_value("Accept-Encoding"),
                      "text/plain");
    });
    // /r/N redirects N times, then answers with the chain length.
    s.Get("/r/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("landed", "text/plain");
        return;
      }
      // The Location is relative, so the client must resolve it against the current URL; /r/3
      // takes three hops to reach /r/0.
      res.status = 302;
      res.set_header("Location", "/r/" + std::to_string(n - 1));
    });
    // The 307 follow-up is expected to keep POST and its body, and the 303 follow-up to become a
    // GET (see RedirectMethods).
    s.Post("/r307", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/echo");
    });
    s.Post("/r303", [](const httplib::Request&, httplib::Response& res) {
      res.status = 303;
      res.set_header("Location", "/agent");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // 800 ms is longer than the 200 ms timeouts used below, so the head never arrives in time.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("late", "text/plain");
    });
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      // Sends 10 bytes every 20 ms until the offset passes 100000, which takes about 200 s; the
      // head arrives at once, but the body outlasts any timeout in these tests.
      res.set_chunked_content_provider(
          "text/plain", [](size_t offset, httplib::DataSink& sink) {
            if (offset > 100000) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sink.write("0123456789", 10);
            return true;
          });
    });
    s.Get("/many-headers", [](const httplib::Request& req, httplib::Response& res) {
      int kib = std::stoi(req.get_param_value("kib"));
      for (int i = 0; i < kib; ++i) {
        // Each header is 1000 bytes, so kib=64 sends about 64 KB of headers and kib=1100 about 1.1
        // MB.
        res.set_header("X-H" + std::to_string(i), std::string(1000, 'h'));
      }
      res.set_content("ok", "text/plain");
    });
    server_.Start();
  }

  absl::StatusOr<HttpResponse> Do(const HttpRequest& req) {
    return client_.Do(Bg(), req);
  }

  HttpServer server_;
  // Declared after the server: closes its connections before the server stops.
  Client client_{NewCurlTransport()};
};

TEST_F(ClientTest, StatusHeadersAndBody) {
  HttpRequest req = Get(server_.URL("/hello"));
  req.headers = {{"X-Req", "abc"}};
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->status_code, 201);
  // First pass: the transport asked for gzip and decoded the body, so its length is unknown (-1).
  // The identity pass below gets the raw "hello abc", whose Content-Length is 9.
  EXPECT_EQ(resp->status, "201 Created");
  EXPECT_EQ(resp->proto, "HTTP/1.1");
  EXPECT_EQ(resp->body, "hello abc");
  EXPECT_EQ(resp->Header("x-custom"), "v1");
  EXPECT_EQ(resp->Header("X-LOWER"), "v2");
  EXPECT_EQ(resp->url, server_.URL("/hello"));
  EXPECT_FALSE(resp->truncated);
  // The server gzipped the body for the transport, which decoded it.
  EXPECT_TRUE(resp->uncompressed);
  EXPECT_EQ(resp->content_length, -1);
  EXPECT_FALSE(resp->Header("Content-Encoding").size());

  req.headers.emplace_back("Accept-Encoding", "identity");
  resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_FALSE(resp->uncompressed);
  EXPECT_EQ(resp->content_length, 9);
}

TEST_F(ClientTest, ErrorStatusesAreResponses) {
  // Error statuses still come back as an OK StatusOr carrying the code; only transport failures
  // become error statuses.
  for (int code : {204, 404, 500, 503}) {
    auto resp = Do(Get(server_.URL("/status/" + std::to_string(code))));
    ASSERT_TRUE(resp.ok()) << code << ": " << resp.status();
    EXPECT_EQ(resp->status_code, code);
  }
}

TEST_F(ClientTest, SendsOnlyTheHeadersAsked) {
  auto resp = Do(Get(server_.URL("/agent")));
  ASSERT_TRUE(resp.ok()) << resp.status();
  // No Accept from libcurl; gzip asked by the transport itself.
  EXPECT_EQ(resp->body, "Orbisk/1.0||gzip");
  // Headers set explicitly replace the defaults, including the transport's own gzip.
  HttpRequest req = Get(server_.URL("/agent"));
  req.headers = {{"User-Agent", "UA/2"}, {"Accept", "*/*"},
                 {"Accept-Encoding", "identity"}};
  resp = Do(req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->body, "UA/2|*/*|identity");
}

TEST_F(ClientTest, PostSendsBody) {
  HttpRequest req = Get(server_.URL("/echo"));
  req.method = "POST";
  req.body = "{\"a\":1}";
  req.headers = {{"Content-Type", "application/json"}};
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "POST:{\"a\":1}:application/json");
}

TEST_F(ClientTest, HeaderInjectionIsRefused) {
  HttpRequest req = Get(server_.URL("/hello"));
  // A CR/LF inside a value is rejected before sending, and the message quotes the header name.
  req.headers = {{"X-Req", "a\r\nX-Evil: 1"}};
  auto resp = Do(req);
  EXPECT_THAT(Msg(resp),
              HasSubstr("net/http: invalid header field value for \"X-Req\""));
}

TEST_F(ClientTest, RedirectsAreNotFollowedUnlessAsked) {
  // With max_redirects left unset, the first 302 and its Location come back unchanged.
  auto resp = Do(Get(server_.URL("/r/2")));
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->status_code, 302);
  EXPECT_EQ(resp->Header("Location"), "/r/1");
}

TEST_F(ClientTest, RedirectPolicySeesEveryHop) {
  // The policy is called once for each hop, with the resolved next URL and the URLs visited so
  // far. on_headers fires only for the final response, before its body is filled.
  std::vector<std::pair<std::string, std::vector<std::string>>> hops;
  std::vector<int> heads;
  HttpRequest req = Get(server_.URL("/r/3"));
  req.max_redirects = 10;
  req.redirect_policy = [&](const std::string& next,
                            const std::vector<std::string>& via)
      -> absl::StatusOr<RedirectDecision> {
    hops.emplace_back(next, via);
    return RedirectDecision::kFollow;
  };
  req.on_headers = [&](const HttpResponse& head) {
    heads.push_back(head.status_code);
    EXPECT_TRUE(head.body.empty());
  };
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "landed");
  EXPECT_EQ(resp->url, server_.URL("/r/0"));
  EXPECT_THAT(resp->redirect_via,
              ElementsAre(server_.URL("/r/3"), server_.URL("/r/2"),
                          server_.URL("/r/1")));
  // Hop 0 is next=/r/2 via [/r/3]; hop 2 is next=/r/0 via three URLs; redirect_via on the response
  // matches that final list.
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_EQ(hops[0].first, server_.URL("/r/2"));
  EXPECT_THAT(hops[0].second, ElementsAre(server_.URL("/r/3")));
  EXPECT_EQ(hops[2].first, server_.URL("/r/0"));
  EXPECT_EQ(hops[2].second.size(), 3u);
  EXPECT_THAT(heads, ElementsAre(200));  // only the final response
}

TEST_F(ClientTest, RedirectPolicyStopsOrFails) {
  HttpRequest req = Get(server_.URL("/r/3"));
  req.max_redirects = 10;
  req.redirect_policy = [](const std::string&, const std::vector<std::string>& via)
      -> absl::StatusOr<RedirectDecision> {
    // The first call has via=[/r/3] and follows. The second has next=/r/1 and via=[/r/3,/r/2], so
    // it stops, and the 302 from /r/2 is returned.
    if (via.size() >= 2) return RedirectDecision::kUseLastResponse;
    return RedirectDecision::kFollow;
  };
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->status_code, 302);
  EXPECT_EQ(resp->url, server_.URL("/r/2"));

  req.redirect_policy = [](const std::string&, const std::vector<std::string>&)
      -> absl::StatusOr<RedirectDecision> {
    // The error aborts on the first hop, and the prefix names the next URL the policy refused,
    // /r/2.
    return absl::FailedPreconditionError("too many redirects");
  };
  resp = Do(req);
  EXPECT_EQ(Msg(resp),
            "Get \"" + server_.URL("/r/2") + "\": too many redirects");
}

TEST_F(ClientTest, RedirectLimit) {
  // /r/3 needs exactly three redirects. With a limit of 2, the third, to /r/0, is refused, and the
  // message names that URL.
  HttpRequest req = Get(server_.URL("/r/3"));
  req.max_redirects = 3;
  EXPECT_TRUE(Do(req).ok());
  req.max_redirects = 2;
  auto resp = Do(req);
  EXPECT_EQ(Msg(resp),
            "Get \"" + server_.URL("/r/0") + "\": stopped after 2 redirects");
}

TEST_F(ClientTest, RedirectMethods) {
  HttpRequest req = Get(server_.URL("/r307"));
  req.method = "POST";
  req.body = "payload";
  req.headers = {{"Content-Type", "text/plain"}};
  req.max_redirects = 5;
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "POST:payload:text/plain");

  req.url = server_.URL("/r303");
  resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  // Only a GET route exists for /agent, so the 200 shows that the 303 changed the method.
  EXPECT_EQ(resp->status_code, 200);  // became a GET of /agent
}

TEST_F(ClientTest, BodyLimitCutsSilently) {
  // An 11 MiB body against the default limit: 10 MiB are kept, truncated is set and the call still
  // succeeds; a limit of -1 removes the cap.
  const std::string big_response =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(11 << 20) +
      "\r\nConnection: close\r\n\r\n" + std::string(11 << 20, 'x');
  RawServer raw([&](int fd, const std::string&) { RawServer::Send(fd, big_response); });
  auto resp = Do(Get(raw.URL("/big")));
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body.size(), size_t{10} << 20);
  EXPECT_TRUE(resp->truncated);
  HttpRequest req = Get(raw.URL("/big"));
  req.max_body_bytes = -1;
  resp = Do(req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->body.size(), size_t{11} << 20);
  EXPECT_FALSE(resp->truncated);
}

TEST_F(ClientTest, TimeoutWhileAwaitingHeaders) {
  HttpRequest req = Get(server_.URL("/slow"));
  req.timeout = absl::Milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto resp = Do(req);
  // Finishing in under 1 s shows the 200 ms timeout ended the wait, not the server's 800 ms sleep;
  // the suffix names Client.Timeout because the request's own timeout fired.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(resp.status().code(), absl::StatusCode::kDeadlineExceeded);
  EXPECT_EQ(Msg(resp),
            "Get \"" + server_.URL("/slow") +
                "\": context deadline exceeded (Client.Timeout exceeded while "
                "awaiting headers)");
  // The caller's own deadline reads plainly.
  req.timeout = absl::ZeroDuration();
  // With the timeout zeroed, the deadline comes only from the caller's context, and the message
  // has no Client.Timeout suffix.
  resp = client_.Do(Context::WithTimeout(Bg(), std::chrono::milliseconds(200)), req);
  EXPECT_EQ(Msg(resp),
            "Get \"" + server_.URL("/slow") + "\": context deadline exceeded");
}

TEST_F(ClientTest, TimeoutWhileReadingBody) {
  // The head arrives at once, so the 300 ms timeout hits while reading the body; the message then
  // has no "Get" prefix.
  HttpRequest req = Get(server_.URL("/trickle"));
  req.timeout = absl::Milliseconds(300);
  bool saw_head = false;
  req.on_headers = [&](const HttpResponse&) { saw_head = true; };
  auto resp = Do(req);
  EXPECT_TRUE(saw_head);
  EXPECT_EQ(Msg(resp),
            "context deadline exceeded (Client.Timeout or context cancellation "
            "while reading body)");
}

TEST_F(ClientTest, CancellationInterruptsTransfer) {
  auto ctx = Context::WithCancel(Bg());
  HttpRequest req = Get(server_.URL("/trickle"));
  // The detached thread cancels 100 ms after the head, in mid-body; it holds its own copy of ctx.
  req.on_headers = [&](const HttpResponse&) {
    std::thread([ctx] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ctx->Cancel();
    }).detach();
  };
  auto start = std::chrono::steady_clock::now();
  auto resp = client_.Do(ctx, req);
  // The 1500 ms bound against a body of about 200 s shows that cancellation interrupted the
  // transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(1500));
  EXPECT_EQ(resp.status().code(), absl::StatusCode::kCancelled);
  EXPECT_EQ(Msg(resp), "context canceled");

  // An already cancelled context fails before connecting.
  resp = client_.Do(ctx, Get(server_.URL("/hello")));
  EXPECT_EQ(Msg(resp),
            "Get \"" + server_.URL("/hello") + "\": context canceled");
}

TEST_F(ClientTest, LargeHeaders) {
  // 64 headers of 1000 bytes are accepted; about 1.1 MB must fail with a prefixed error.
  HttpRequest req = Get(server_.URL("/many-headers?kib=64"));
  auto resp = Do(req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->Header("X-H63").size(), 1000u);
  // About 1 MB of headers is refused with an error, not a crash.
  req.url = server_.URL("/many-headers?kib=1100");
  resp = Do(req);
  EXPECT_FALSE(resp.ok());
  EXPECT_THAT(Msg(resp), StartsWith("Get \""));
}

TEST_F(ClientTest, ReusesOneConnection) {
  // The handler answers the first request and then up to four more on the same socket; recv
  // returning 0 or less means the client closed it.
  RawServer raw([](int fd, const std::string&) {
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    // Keep answering on the same connection.
    char buf[4096];
    for (int i = 0; i < 4; ++i) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) return;
      RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  Client client(NewCurlTransport());
  for (int i = 0; i < 5; ++i) {
    auto resp = client.Do(Bg(), Get(raw.URL("/p" + std::to_string(i))));
    ASSERT_TRUE(resp.ok()) << resp.status();
    EXPECT_EQ(resp->body, "ok");
  }
  // Five requests over one accepted connection show that the client kept the connection alive
  // between calls.
  EXPECT_EQ(raw.connections(), 1);
}

TEST(ClientErrorsTest, ConnectionRefused) {
  // Find a port nobody listens on.
  int port;
  {
    // The probe listens only inside this block; once it is destroyed, its port is expected to
    // refuse connections.
    RawServer probe([](int, const std::string&) {});
    port = probe.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto resp = Fetch(Bg(), Get(url));
  EXPECT_EQ(Msg(resp),
            "Get \"" + url + "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                ": connect: connection refused");
}

TEST(ClientErrorsTest, UnsupportedScheme) {
  EXPECT_EQ(Fetch(Bg(), Get("file:///etc/passwd")).status().message(),
            "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");
  // An empty URL gives an empty scheme, shown in quotes.
  EXPECT_EQ(Fetch(Bg(), Get("")).status().message(),
            "Get \"\": unsupported protocol scheme \"\"");
}

// Servers that break the protocol in various ways.
struct BrokenCase {
  const char* name;
  const char* response;
  bool head_expected;  // the head is fine, the body is not
  // The expected message, or nullptr when the case checks only that the call fails and whether the
  // head was seen.
  const char* error;
};

TEST(ClientErrorsTest, BrokenResponses) {
  // Bodies that break after a valid head fail after on_headers; an empty or garbage reply fails
  // before any head.
  const BrokenCase cases[] = {
      {"lying content-length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", true,
       "unexpected EOF"},
      {"broken chunking",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n",
       true, "malformed chunked encoding"},
      {"truncated chunking",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
       nullptr},
      {"empty reply", "", false, "EOF"},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", false, nullptr},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string response = c.response;
    // Each case gets a fresh server that sends its bytes to every connection.
    RawServer raw([response](int fd, const std::string&) {
      RawServer::Send(fd, response);
    });
    bool saw_head = false;
    HttpRequest req = Get(raw.URL("/x"));
    req.on_headers = [&](const HttpResponse&) { saw_head = true; };
    auto resp = Fetch(Bg(), req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(saw_head, c.head_expected);
    if (c.error != nullptr) {
      // Failures before the head get the "Get \"url\": " prefix; failures while reading the body
      // come back bare.
      std::string want = c.head_expected
                             ? std::string(c.error)
                             : "Get \"" + raw.URL("/x") + "\": " + c.error;
      EXPECT_EQ(Msg(resp), want);
    }
  }
}

}  // namespace
}  // namespace orbisk::net
