#include "net/proxy.h"

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "absl/synchronization/mutex.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/layers.h"
#include "support/loopback.h"

namespace orbisk::net {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::FindProgram;
using testing::FreePort;
using testing::HttpServer;
using testing::RawServer;
using testing::Subprocess;
using testing::TempDir;
using testing::WaitForPort;

ContextPtr Bg() { return Context::Background(); }

TEST(ProxyListTest, AcceptsOnlyDistinctHttpAndSocksEntries) {
  const std::string list =
      "# free proxies, updated hourly\n"
      "\n"
      "http://10.0.0.1:8080\n"
      "  socks5://user:pa%40ss@10.0.0.2:1080  \n"
      "https://10.0.0.3:443\n"
      "socks5://\n"
      "HTTP://10.0.0.1:8080\n"
      "http://10.0.0.1:8080\n"
      "SOCKS4://10.0.0.4:1080\r\n"
      "10.0.0.5:3128\n"
      "http://10.0.0.6:port\n"
      "http://10.0.0.7 :80\n"
      "ftp://10.0.0.8:21\n"
      "http:10.0.0.9:80\n"
      "http://[::1]:3128";
  EXPECT_THAT(ParseProxyList(list),
              ElementsAre("http://10.0.0.1:8080", "socks5://user:pa%40ss@10.0.0.2:1080",
                          "socks4://10.0.0.4:1080", "http://[::1]:3128"));
}

// Serves a proxy list whose body and status the test changes.
class ListServer {
 public:
  ListServer() {
    // One request per connection: the pool's client keeps none open.
    server_.server().set_keep_alive_max_count(1);
    server_.server().Get("/list", [this](const httplib::Request&, httplib::Response& res) {
      absl::MutexLock lock(&mu_);
      ++hits_;
      res.status = status_;
      res.set_content(body_, "text/plain");
    });
    server_.Start();
  }
  void Set(int status, std::string body) {
    absl::MutexLock lock(&mu_);
    status_ = status;
    body_ = std::move(body);
  }
  int hits() {
    absl::MutexLock lock(&mu_);
    return hits_;
  }
  std::string URL() const { return server_.URL("/list"); }

 private:
  HttpServer server_;
  absl::Mutex mu_;
  int status_ = 200;
  std::string body_;
  int hits_ = 0;
};

TEST(PoolTest, LoadRemoveAndReload) {
  ListServer lists;
  lists.Set(200, "http://10.0.0.1:1\nhttp://10.0.0.2:2\nsocks5://10.0.0.3:3\n");
  Pool pool;
  EXPECT_EQ(pool.Len(), 0);
  EXPECT_FALSE(pool.Next().has_value());
  ASSERT_TRUE(pool.LoadFromURL(Bg(), lists.URL()).ok());
  EXPECT_EQ(pool.Len(), 3);

  // Next draws every proxy sooner or later.
  std::set<std::string> drawn;
  for (int i = 0; i < 200; ++i) drawn.insert(*pool.Next());
  EXPECT_EQ(drawn.size(), 3u);

  pool.Remove("http://10.0.0.2:2");
  pool.Remove(std::nullopt);
  EXPECT_THAT(pool.Snapshot(), ElementsAre("http://10.0.0.1:1", "socks5://10.0.0.3:3"));

  // A removed proxy never returns, even when the list still names it.
  lists.Set(200, "http://10.0.0.2:2\nhttp://10.0.0.4:4\nhttp://10.0.0.1:1\n");
  ASSERT_TRUE(pool.Refresh(Bg(), lists.URL()).ok());
  EXPECT_THAT(pool.Snapshot(), ElementsAre("http://10.0.0.4:4", "http://10.0.0.1:1"));
}

TEST(PoolTest, FailedLoadsEmptyThePool) {
  ListServer lists;
  lists.Set(200, "http://10.0.0.1:1\n");
  Pool pool;
  ASSERT_TRUE(pool.LoadFromURL(Bg(), lists.URL()).ok());
  ASSERT_EQ(pool.Len(), 1);
  lists.Set(503, "http://10.0.0.1:1\n");
  EXPECT_TRUE(pool.LoadFromURL(Bg(), lists.URL()).ok());  // no error, but empty
  EXPECT_EQ(pool.Len(), 0);

  lists.Set(200, "http://10.0.0.1:1\n");
  ASSERT_TRUE(pool.LoadFromURL(Bg(), lists.URL()).ok());
  std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/list";
  absl::Status st = pool.LoadFromURL(Bg(), dead);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(pool.Len(), 0);
}

TEST(PoolTest, ListReadIsCappedAt2MiB) {
  ListServer lists;
  std::string body;
  while (body.size() < (size_t{2} << 20) - 40) body += "# padding padding padding padding\n";
  body += "http://10.0.0.1:1\nhttp://10.0.0.200:2000\n";  // the second is cut
  lists.Set(200, body);
  Pool pool;
  ASSERT_TRUE(pool.LoadFromURL(Bg(), lists.URL()).ok());
  EXPECT_THAT(pool.Snapshot(), ::testing::Contains("http://10.0.0.1:1"));
  EXPECT_THAT(pool.Snapshot(), ::testing::Not(::testing::Contains("http://10.0.0.200:2000")));
}

// Counts the exchanges that reach it, then passes them on (or fails them).
class CountingTransport final : public RoundTripper {
 public:
  explicit CountingTransport(bool fail) : fail_(fail), base_(NewCurlTransport()) {}
  absl::Status RoundTrip(const ContextPtr& ctx, const HttpRequest& req,
                         ResponseSink& sink) override {
    ++calls_;
    if (fail_) return absl::UnavailableError("direct connection used");
    return base_->RoundTrip(ctx, req, sink);
  }
  int calls() const { return calls_; }

 private:
  bool fail_;
  std::shared_ptr<RoundTripper> base_;
  std::atomic<int> calls_{0};
};

// The site the crawl fetches; it tells who came through a proxy.
class TargetSite {
 public:
  TargetSite() {
    server_.server().Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      std::string via = req.get_header_value("Via");
      res.set_content("via=" + via, "text/plain");
    });
    server_.Start();
  }
  std::string URL() const { return server_.URL("/page"); }
  int port() const { return server_.port(); }
  int hits() const { return hits_; }

 private:
  HttpServer server_;
  std::atomic<int> hits_{0};
};

std::unique_ptr<RawServer> FakeProxy(const std::string& status_line) {
  std::string response = "HTTP/1.1 " + status_line +
                         "\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnope";
  return std::make_unique<RawServer>(
      [response](int fd, const std::string&) { RawServer::Send(fd, response); });
}

std::string ProxyURL(const RawServer& s) {
  return "http://127.0.0.1:" + std::to_string(s.port());
}

absl::StatusOr<HttpResponse> Get(const std::shared_ptr<RoundTripper>& rt,
                                 const std::string& url) {
  HttpRequest req;
  req.url = url;
  return Client(rt).Do(Bg(), req);
}

TEST(ProxyLayerTest, EmptyPoolWithoutListGoesDirectOnce) {
  TargetSite site;
  auto pool = std::make_shared<Pool>();
  auto direct = std::make_shared<CountingTransport>(false);
  auto rt = NewRoundTripper(pool, direct);
  auto resp = Get(rt, site.URL());
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "via=");
  EXPECT_EQ(direct->calls(), 1);
  EXPECT_EQ(site.hits(), 1);
}

TEST(ProxyLayerTest, RejectingProxiesAreRemovedListReloadedThenDirect) {
  TargetSite site;
  auto p407 = FakeProxy("407 Proxy Authentication Required");
  auto p502 = FakeProxy("502 Bad Gateway");
  ListServer lists;
  lists.Set(200, ProxyURL(*p407) + "\n" + ProxyURL(*p502) + "\n");
  auto pool = std::make_shared<Pool>();
  ASSERT_TRUE(pool->LoadFromURL(Bg(), lists.URL()).ok());
  ASSERT_EQ(pool->Len(), 2);

  auto direct = std::make_shared<CountingTransport>(false);
  auto rt = NewRoundTripper(pool, direct, {WithListURLGetter([&] { return lists.URL(); })});
  auto resp = Get(rt, site.URL());
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(p407->connections(), 1);
  EXPECT_EQ(p502->connections(), 1);
  EXPECT_EQ(lists.hits(), 2);  // initial load and the on-demand reload
  EXPECT_EQ(pool->Len(), 0);   // the list still names both; they stay out
  EXPECT_EQ(direct->calls(), 1);
  EXPECT_EQ(site.hits(), 1);
}

TEST(ProxyLayerTest, DeadAndSilentProxiesFallBackToDirect) {
  TargetSite site;
  std::atomic<bool> release{false};
  RawServer silent([&](int, const std::string&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  auto pool = std::make_shared<Pool>();
  ListServer lists;
  std::string dead = "http://127.0.0.1:" + std::to_string(FreePort());
  lists.Set(200, dead + "\n" + ProxyURL(silent) + "\n");
  ASSERT_TRUE(pool->LoadFromURL(Bg(), lists.URL()).ok());

  auto direct = std::make_shared<CountingTransport>(false);
  auto rt = NewRoundTripper(pool, direct, {WithAttemptTimeout(absl::Milliseconds(300))});
  auto start = std::chrono::steady_clock::now();
  auto resp = Get(rt, site.URL());
  release = true;
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(pool->Len(), 0);
  EXPECT_EQ(direct->calls(), 1);
}

TEST(ProxyLayerTest, AGoodProxyAnswerIsReturnedEvenWith4xx) {
  TargetSite site;
  auto p404 = FakeProxy("404 Not Found");
  auto pool = std::make_shared<Pool>();
  ListServer lists;
  lists.Set(200, ProxyURL(*p404) + "\n");
  ASSERT_TRUE(pool->LoadFromURL(Bg(), lists.URL()).ok());
  auto direct = std::make_shared<CountingTransport>(true);
  auto resp = Get(NewRoundTripper(pool, direct), site.URL());
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->status_code, 404);
  EXPECT_EQ(pool->Len(), 1);
  EXPECT_EQ(direct->calls(), 0);
}

// Real proxies: tinyproxy (HTTP, CONNECT) and microsocks (SOCKS5).
class RealProxyTest : public ::testing::Test {
 protected:
  // Starts tinyproxy allowing CONNECT to `connect_port`; returns its URL.
  std::string StartTinyproxy(int connect_port) {
    std::string bin = FindProgram("tinyproxy");
    if (bin.empty()) return "";
    int port = FreePort();
    std::string conf = dir_.Write(
        "tinyproxy.conf",
        "Port " + std::to_string(port) +
            "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
            "ConnectPort " + std::to_string(connect_port) + "\nLogLevel Critical\n");
    procs_.push_back(std::make_unique<Subprocess>(std::vector<std::string>{bin, "-d", "-c", conf}));
    if (!WaitForPort(port)) return "";
    return "http://127.0.0.1:" + std::to_string(port);
  }

  std::string StartMicrosocks(const std::string& user, const std::string& pass) {
    std::string bin = FindProgram("microsocks");
    if (bin.empty()) return "";
    int port = FreePort();
    std::vector<std::string> argv = {bin, "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (!user.empty()) {
      argv.insert(argv.end(), {"-u", user, "-P", pass});
    }
    procs_.push_back(std::make_unique<Subprocess>(argv));
    if (!WaitForPort(port)) return "";
    return "socks5://" + (user.empty() ? "" : user + ":" + pass + "@") + "127.0.0.1:" +
           std::to_string(port);
  }

  std::shared_ptr<Pool> PoolOf(const std::string& proxy) {
    lists_.Set(200, proxy + "\n");
    auto pool = std::make_shared<Pool>();
    EXPECT_TRUE(pool->LoadFromURL(Bg(), lists_.URL()).ok());
    return pool;
  }

  TempDir dir_;
  ListServer lists_;
  std::vector<std::unique_ptr<Subprocess>> procs_;
};

TEST_F(RealProxyTest, HttpProxyCarriesPlainRequests) {
  TargetSite site;
  std::string proxy = StartTinyproxy(443);
  if (proxy.empty()) GTEST_SKIP() << "tinyproxy is not installed";
  auto pool = PoolOf(proxy);
  auto direct = std::make_shared<CountingTransport>(true);
  auto rt = NewRoundTripper(pool, direct);
  for (int i = 0; i < 3; ++i) {
    auto resp = Get(rt, site.URL());
    ASSERT_TRUE(resp.ok()) << resp.status();
    EXPECT_THAT(resp->body, ::testing::HasSubstr("tinyproxy"));
  }
  EXPECT_EQ(direct->calls(), 0);
  EXPECT_EQ(pool->Len(), 1);
}

TEST_F(RealProxyTest, HttpProxyTunnelsHttpsWithVerifiedCertificates) {
  testing::TestCert cert = testing::MakeTestCert(dir_);
  if (cert.cert.empty()) GTEST_SKIP() << "openssl is not installed";
  HttpServer https(cert.cert, cert.key);
  https.server().Get("/secure", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret page", "text/plain");
  });
  https.Start();
  std::string proxy = StartTinyproxy(https.port());
  if (proxy.empty()) GTEST_SKIP() << "tinyproxy is not installed";

  // Certificates are verified: an unknown issuer fails directly...
  auto resp = Get(NewCurlTransport(), https.URL("/secure"));
  EXPECT_THAT(std::string(resp.status().message()),
              ::testing::HasSubstr("tls: failed to verify certificate"));

  // ...and through the tunnel, until the test's CA is trusted.
  TransportOptions trust;
  trust.ca_file = cert.cert;
  auto direct = std::make_shared<CountingTransport>(true);
  auto rt = NewRoundTripper(PoolOf(proxy), direct, {WithAttemptTransportOptions(trust)});
  resp = Get(rt, https.URL("/secure"));
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "secret page");
  EXPECT_EQ(direct->calls(), 0);
}

TEST_F(RealProxyTest, Socks5WithCredentials) {
  TargetSite site;
  std::string proxy = StartMicrosocks("crawler", "s3cret");
  if (proxy.empty()) GTEST_SKIP() << "microsocks is not installed";
  auto direct = std::make_shared<CountingTransport>(true);
  auto pool = PoolOf(proxy);
  auto resp = Get(NewRoundTripper(pool, direct), site.URL());
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "via=");
  EXPECT_EQ(direct->calls(), 0);

  // Wrong credentials: the proxy is removed and the request goes direct.
  std::string wrong = proxy;
  wrong.replace(wrong.find("s3cret"), 6, "wrong!");
  pool = PoolOf(wrong);
  resp = Get(NewRoundTripper(pool, direct), site.URL());
  EXPECT_EQ(resp.status().message(),
            "Get \"" + site.URL() + "\": direct connection used");
  EXPECT_EQ(pool->Len(), 0);
  EXPECT_EQ(direct->calls(), 1);
}

TEST(Socks4Test, RequestsGoThroughTheProxyWithItsUserId) {
  TargetSite site;
  testing::Socks4Server socks;
  ListServer lists;
  lists.Set(200, "socks4://crawler@127.0.0.1:" + std::to_string(socks.port()) + "\n");
  auto pool = std::make_shared<Pool>();
  ASSERT_TRUE(pool->LoadFromURL(Bg(), lists.URL()).ok());
  auto direct = std::make_shared<CountingTransport>(true);
  auto resp = Get(NewRoundTripper(pool, direct), site.URL());
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "via=");
  EXPECT_EQ(socks.last_user(), "crawler");
  EXPECT_EQ(direct->calls(), 0);
}

}  // namespace
}  // namespace orbisk::net
