// Sitemap ingestion: a gzip sitemap of 50,000 URLs, named by robots.txt and
// served by nginx on 127.0.0.1, fetched, unpacked, read and stored in the
// property's sitemap tables. Reports the time per ingestion and the growth
// of peak resident memory during one (counter peak_rss_growth_MB).
// Targets: under 1 s, under 30 MB.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "absl/strings/str_cat.h"
#include "app/sitemaps.h"
#include "benchmark/benchmark.h"
#include "storage/database.h"
#include "storage/queries.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orbisk;

constexpr int kURLs = 50000;

// Finds the line of /proc/self/status that starts with field, such as "VmRSS:   51200 kB"; stoll
// skips the spaces after the name and stops at " kB", giving 51200. A missing field gives 0.
int64_t StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::string(field).size()));
  }
  return 0;
}

// Writing 5 to clear_refs resets the process's peak resident size (VmHWM) to its current size, so
// the peak read after ingestion covers that call only.
void ResetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads back;
// the socket is closed so nginx can bind the same port.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void WriteGzip(const std::string& path, const std::string& data) {
  // Mode wb6 writes with zlib compression level 6.
  gzFile f = gzopen(path.c_str(), "wb6");
  gzwrite(f, data.data(), static_cast<unsigned>(data.size()));
  gzclose(f);
}

// Owns a temporary directory holding a web root and an nginx instance that serves it on a loopback
// port; the destructor stops the server and removes the directory.
class Site {
 public:
  Site() {
    char tmpl[] = "/tmp/orbisk-sitemap-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    port_ = FreePort();
    // The sitemap URLs carry the same origin as the property URL, so they belong to the property's
    // host.
    const std::string origin = absl::StrCat("http://127.0.0.1:", port_);
    fs::create_directories(dir_ + "/www");
    fs::create_directories(dir_ + "/nginx");
    // robots.txt names the sitemap by a relative path, so ingestion finds the gzip file only
    // through robots.txt, resolved against the site URL.
    std::ofstream(dir_ + "/www/robots.txt") << "User-agent: *\nSitemap: /sitemap.xml.gz\n";
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (int i = 0; i < kURLs; ++i) {
      absl::StrAppend(&xml, "  <url><loc>", origin, "/products/item-", i,
                      ".html</loc><lastmod>2026-03-01</lastmod><changefreq>weekly</changefreq>"
                      "<priority>0.6</priority></url>\n");
    }
    xml += "</urlset>\n";
    // Size before compression, reported as the unpacked_MB counter.
    unpacked_bytes_ = xml.size();
    WriteGzip(dir_ + "/www/sitemap.xml.gz", xml);
    const std::string conf = dir_ + "/nginx/nginx.conf";
    // With daemon off and master_process off, nginx stays in the foreground as the one spawned
    // process, so the pid from posix_spawn is the one the destructor signals and waits for; the
    // pid file, logs and every temp path sit under dir_.
    std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                        << "pid " << dir_ << "/nginx/nginx.pid;\n"
                        << "error_log " << dir_ << "/nginx/error.log;\n"
                        << "events { worker_connections 64; }\n"
                        << "http {\n  access_log off;\n  include /etc/nginx/mime.types;\n"
                        << "  client_body_temp_path " << dir_ << "/nginx;\n"
                        << "  proxy_temp_path " << dir_ << "/nginx;\n"
                        << "  fastcgi_temp_path " << dir_ << "/nginx;\n"
                        << "  uwsgi_temp_path " << dir_ << "/nginx;\n"
                        << "  scgi_temp_path " << dir_ << "/nginx;\n"
                        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                        << "    root " << dir_ << "/www;\n  }\n}\n";
    std::vector<std::string> args = {"/usr/sbin/nginx", "-c", conf, "-p", dir_ + "/nginx"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn leaves pid_ at -1, so the destructor skips kill and waitpid, and Up stays
    // false.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Polls up to 200 times at 10 ms, about 2 s in all, until a TCP connect to the port succeeds.
    for (int i = 0; i < 200 && !Up(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Site() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool Up() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
  }
  std::string url() const { return absl::StrCat("http://127.0.0.1:", port_, "/"); }
  const std::string& dir() const { return dir_; }
  size_t unpacked_bytes() const { return unpacked_bytes_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  size_t unpacked_bytes_ = 0;
};

void BM_SitemapIngestion(benchmark::State& state) {
  Site site;
  if (!site.Up()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  // The database file lives in the site directory, so the Site destructor removes it.
  std::unique_ptr<storage::Database> db = *storage::Open(site.dir() + "/orbisk.db");
  ContextPtr ctx = Context::Background();
  {
    // Queries is scoped to creating the property; ingestion then works on db directly.
    std::unique_ptr<storage::Queries> q = *storage::Queries::Prepare(ctx, db.get());
    (void)q->CreateProperty(ctx, {"bench", "Bench", site.url(), "Globe"});
  }
  double worst_growth_mb = 0;
  for (auto _ : state) {
    const int64_t before = StatusKB("VmRSS:");
    ResetPeakRSS();
    // Passes property id 1; the new database holds only the property created above. The callback
    // ignores the progress text.
    app::SitemapIngestion done =
        app::IngestSitemaps(ctx, *db, 1, site.url(), [](std::string_view) {});
    const int64_t peak = StatusKB("VmHWM:");
    // Growth is the peak after the call minus the resident size before it: 40,960 KB before and a
    // 61,440 KB peak give 20 MB. The largest growth over the iterations is kept.
    worst_growth_mb = std::max(worst_growth_mb, static_cast<double>(peak - before) / 1024.0);
    // Fails the run unless the result was stored and all 50,000 URLs were read.
    if (!done.stored || done.urls != kURLs) state.SkipWithError("ingestion failed");
  }
  state.counters["peak_rss_growth_MB"] = worst_growth_mb;
  state.counters["unpacked_MB"] = static_cast<double>(site.unpacked_bytes()) / (1 << 20);
}
BENCHMARK(BM_SitemapIngestion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

namespace {
// Measures discovery alone, against the same kind of site and with the same peak-memory method but
// no database, so its time and growth can be set beside the full ingestion's.
void BM_SitemapDiscoveryOnly(benchmark::State& state) {
  Site site;
  ContextPtr ctx = Context::Background();
  double worst_growth_mb = 0;
  for (auto _ : state) {
    const int64_t before = StatusKB("VmRSS:");
    ResetPeakRSS();
    crawl::SitemapDiscovery found = crawl::DiscoverSitemaps(ctx, site.url());
    const int64_t peak = StatusKB("VmHWM:");
    worst_growth_mb = std::max(worst_growth_mb, static_cast<double>(peak - before) / 1024.0);
    benchmark::DoNotOptimize(found);
  }
  state.counters["peak_rss_growth_MB"] = worst_growth_mb;
}
BENCHMARK(BM_SitemapDiscoveryOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace
