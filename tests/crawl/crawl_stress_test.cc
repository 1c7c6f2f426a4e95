// `orbisk crawl -concurrency 16` against a loopback site that misbehaves at
// random: slow answers, connections reset before or during the answer, and
// 503 answers. The crawl must complete, store no page twice and lose no row
// it reported saved.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

// Serves "/" (links to every page, always answered) and /p/0 ... /p/N-1
// (some text and three links each), one thread per connection, every answer
// closing its connection. Each page request draws its fate.
class FlakySite {
 public:
  // What the site last did for a path: "200" (whole page), "503", "reset"
  // (before any answer) or "cut" (reset halfway through the body).
  struct Outcome {
    int requests = 0;
    std::string last;
  };

  explicit FlakySite(int pages) : pages_(pages) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(fd_, 64);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~FlakySite() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(fd_);
  }

  std::string url() const { return absl::StrCat("http://127.0.0.1:", port_, "/"); }
  std::map<std::string, Outcome> outcomes() {
    std::lock_guard<std::mutex> lock(mu_);
    return outcomes_;
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c >= 0) connections_.emplace_back([this, c] { Serve(c); });
    }
  }

  static void Send(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  // Closes with a reset instead of an orderly end.
  static void Reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(fd);
  }

  std::string Page(int i) const {
    std::string body = absl::StrCat("<html><head><title>Page ", i,
                                    "</title></head><body><p>Words about page ", i,
                                    " for the stress test.</p>");
    for (int to : {(i * 7 + 1) % pages_, (i * 13 + 5) % pages_, (i + 1) % pages_}) {
      absl::StrAppend(&body, "<a href=\"/p/", to, "\">page ", to, "</a>\n");
    }
    return body + "</body></html>";
  }

  static std::string Head(int status, size_t length, const std::string& extra = "") {
    return absl::StrCat("HTTP/1.1 ", status, status == 200 ? " OK" : " Service Unavailable",
                        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ", length,
                        "\r\nConnection: close\r\n", extra, "\r\n");
  }

  void Serve(int fd) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    const size_t sp = req.find(' ');
    const std::string path =
        sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
    int page = -1;
    if (absl::StartsWith(path, "/p/") && absl::SimpleAtoi(path.substr(3), &page) &&
        page >= 0 && page < pages_) {
      ServePage(fd, path, page);
      return;
    }
    std::string body;
    int status = 404;
    if (path == "/") {
      status = 200;
      body = "<html><head><title>Home</title></head><body>";
      for (int i = 0; i < pages_; ++i) absl::StrAppend(&body, "<a href=\"/p/", i, "\">", i, "</a>\n");
      body += "</body></html>";
    }
    Send(fd, Head(status, body.size()) + body);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  void ServePage(int fd, const std::string& path, int page) {
    int fate;
    int slow_ms;
    {
      std::lock_guard<std::mutex> lock(mu_);
      fate = static_cast<int>(rng_() % 100);
      slow_ms = static_cast<int>(rng_() % 300) + 50;
      ++outcomes_[path].requests;
    }
    std::string last;
    const std::string body = Page(page);
    if (fate < 20) absl::SleepFor(absl::Milliseconds(slow_ms));
    if (fate >= 20 && fate < 30) {
      // Mostly with a pause of no length, so the test does not crawl; some
      // without one, which makes the crawl wait its default second.
      const std::string retry = fate < 28 ? "Retry-After: 0\r\n" : "";
      Send(fd, Head(503, 0, retry));
      last = "503";
    } else if (fate >= 30 && fate < 38) {
      last = "reset";
    } else if (fate >= 38 && fate < 42) {
      Send(fd, Head(200, body.size()) + body.substr(0, body.size() / 2));
      absl::SleepFor(absl::Milliseconds(20));
      last = "cut";
    } else {
      Send(fd, Head(200, body.size()) + body);
      last = "200";
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      outcomes_[path].last = last;
    }
    if (last == "reset" || last == "cut") {
      Reset(fd);
      return;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  const int pages_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // acceptor thread only, until joined
  std::mutex mu_;
  std::mt19937 rng_{20240607};
  std::map<std::string, Outcome> outcomes_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(CrawlStressTest, SixteenRequestsAtOnceAgainstAFlakySiteLoseNothing) {
  constexpr int kPages = 150;
  FlakySite site(kPages);
  Sandbox box;
  ASSERT_EQ(box.Run({"properties", "create", "Flaky", site.url()}).status, 0);
  const RunResult r = box.Run({"crawl", "-property-id", "1", "-concurrency", "16"},
                              absl::Minutes(5));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("Crawl completed.\n"));

  // "Saved: <url> (status <code>, <words> words)": per URL, how often and
  // the last status.
  std::map<std::string, std::pair<int, std::string>> saved;
  for (const std::string& line : Lines(r.out)) {
    if (!absl::StartsWith(line, "Saved: ")) continue;
    const size_t open = line.rfind(" (status ");
    auto& [count, status] = saved[line.substr(7, open - 7)];
    ++count;
    status = line.substr(open + 9, line.find(',', open) - open - 9);
  }
  const std::string origin = site.url().substr(0, site.url().size() - 1);
  const std::string db = box.DefaultDB();
  EXPECT_EQ(QueryValue(db, "PRAGMA integrity_check"), "ok");

  // Nothing stored twice: one row per page, and no page saved more often
  // than its header-phase and its full result.
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM scrape_results"), absl::StrCat(saved.size()));
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(DISTINCT url) FROM scrape_results"),
            absl::StrCat(saved.size()));
  for (const auto& [url, entry] : saved) EXPECT_LE(entry.first, 2) << url;

  // No row lost: every page saved is stored as last reported.
  for (const auto& [url, entry] : saved) {
    std::string key = url;
    if (absl::EndsWith(key, "/")) key.pop_back();
    const std::string stored =
        QueryValue(db, "SELECT COALESCE(status_code, 0) FROM scrape_results WHERE url = '" + key + "'");
    EXPECT_EQ(stored, entry.second) << url;
  }

  // What the site did: a page is asked at most twice (once more after a
  // 503); a page it served whole is stored whole; one that answered 503
  // twice is stored as 503.
  int whole = 0;
  for (const auto& [path, outcome] : site.outcomes()) {
    EXPECT_LE(outcome.requests, 2) << path;
    const std::string page_url = origin + path;
    if (outcome.last == "200") {
      ++whole;
      EXPECT_EQ(QueryValue(db, "SELECT status_code || ' ' || (word_count > 0) FROM scrape_results "
                               "WHERE url = '" + page_url + "'"),
                "200 1")
          << path;
    } else if (outcome.last == "503") {
      EXPECT_EQ(outcome.requests, 2) << path;
      EXPECT_EQ(QueryValue(db, "SELECT status_code FROM scrape_results WHERE url = '" + page_url +
                               "'"),
                "503")
          << path;
    }
  }
  // The test is only worth its time if the site misbehaved and still
  // served most pages.
  EXPECT_GT(whole, kPages / 2);
  EXPECT_LT(whole, kPages);
}

}  // namespace
}  // namespace orbisk::testing
