// Fetch throughput of the HTTP client against a loopback server: one client,
// one keep-alive connection, sequential requests as a crawl makes them.
#include <string>

#include "benchmark/benchmark.h"
#include "net/curl_transport.h"
#include "net/http_client.h"
#include "net/layers.h"
#include "support/loopback.h"

namespace orbisk::net {
namespace {

std::string Page(size_t bytes) {
  std::string s = "<!DOCTYPE html><html><head><title>t</title></head><body>";
  while (s.size() < bytes) s += "<p>Some paragraph text for the page body.</p>\n";
  return s + "</body></html>";
}

testing::HttpServer& Server() {
  static testing::HttpServer* server = [] {
    auto* s = new testing::HttpServer();
    s->server().set_tcp_nodelay(true);
    s->server().Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      static const std::string small = Page(30 << 10);
      static const std::string large = Page(4 << 20);
      res.set_content(req.has_param("large") ? large : small, "text/html; charset=utf-8");
    });
    s->Start();
    return s;
  }();
  return *server;
}

void Fetch(benchmark::State& state, const std::shared_ptr<RoundTripper>& rt,
           const std::string& url, const char* accept_encoding) {
  Client client(rt);
  HttpRequest req;
  req.url = url;
  if (accept_encoding != nullptr) req.headers = {{"Accept-Encoding", accept_encoding}};
  int64_t bytes = 0;
  for (auto _ : state) {
    auto resp = client.Do(Context::Background(), req);
    if (!resp.ok() || resp->status_code != 200) {
      state.SkipWithError("fetch failed");
      return;
    }
    bytes += static_cast<int64_t>(resp->body.size());
  }
  state.SetItemsProcessed(state.iterations());  // pages
  state.SetBytesProcessed(bytes);
}

void BM_FetchPage(benchmark::State& state) {
  Fetch(state, NewCurlTransport(), Server().URL("/page"), "identity");
}
BENCHMARK(BM_FetchPage)->UseRealTime();

// The crawl's stack: context and compression layers, gzip or br on the wire.
void BM_FetchPageCrawlStack(benchmark::State& state, const char* coding) {
  auto rt = std::make_shared<ContextRoundTripper>(
      Context::Background(),
      std::make_shared<CompressionRoundTripper>(NewCurlTransport(),
                                                std::make_shared<ContentEncodingMap>()));
  Fetch(state, rt, Server().URL("/page"), coding);
}
BENCHMARK_CAPTURE(BM_FetchPageCrawlStack, gzip, "gzip")->UseRealTime();
BENCHMARK_CAPTURE(BM_FetchPageCrawlStack, br, "br")->UseRealTime();

void BM_FetchLargeBody(benchmark::State& state) {
  Fetch(state, NewCurlTransport(), Server().URL("/page?large=1"), "identity");
}
BENCHMARK(BM_FetchLargeBody)->UseRealTime();

// The same body from a server that writes it in one go (one connection per
// request), to tell the client's cost from the test server's.
void BM_FetchLargeBodyRawServer(benchmark::State& state) {
  static testing::RawServer* raw = [] {
    std::string body = Page(4 << 20);
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return new testing::RawServer(
        [response](int fd, const std::string&) { testing::RawServer::Send(fd, response); });
  }();
  Fetch(state, NewCurlTransport(), raw->URL("/large"), "identity");
}
BENCHMARK(BM_FetchLargeBodyRawServer)->UseRealTime();

}  // namespace
}  // namespace orbisk::net

BENCHMARK_MAIN();
