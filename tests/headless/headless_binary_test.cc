// Runs the built `orbisk crawl -js-render` against sites served on
// 127.0.0.1 and checks what it prints, what it stores, and that no browser
// process or temporary directory of its own is left once it ends: finished,
// failed, interrupted or killed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
#include "httplib.h"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A loopback site: a home page built by script that links to two pages,
// and /slow, whose image never finishes loading (so a crawl that reaches it
// sits in the browser for a while).
class ScriptSite {
 public:
  ScriptSite() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><html lang="en"><head><title>Trail shop</title></head>
<body><div id="app"></div><script>
document.getElementById('app').innerHTML =
  '<h1>Trail shop</h1><p>Rucksacks and stoves for walkers.</p>' +
  '<a href="/a">Rucksacks</a> <a href="/b">Stoves</a>';
</script></body></html>)",
                      "text/html");
    });
    for (const char* path : {"/a", "/b"}) {
      server_.Get(path, [path](const httplib::Request&, httplib::Response& res) {
        res.set_content(absl::StrCat("<html lang=\"en\"><head><title>Page ", path,
                                     "</title></head><body><script>document.body.textContent="
                                     "'Rendered words on page ", path, "';</script></body></html>"),
                        "text/html");
      });
    }
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<html><body>Slow <img src="/hang.png"></body></html>)", "text/html");
    });
    server_.Get("/hang.png", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 1200 && !stop_.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      res.set_content("x", "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~ScriptSite() {
    stop_.store(true);
    server_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path = "/") const {
    return absl::StrCat("http://127.0.0.1:", port_, path);
  }

 private:
  httplib::Server server_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int port_ = 0;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n', absl::SkipEmpty());
  return lines;
}

// The browser processes that descend from this test process. The test is a
// child subreaper, so a browser whose orbisk died is reparented here rather
// than to init and is still found; its zombies are reaped on the way.
std::vector<pid_t> BrowserProcesses() {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> state, cmdline;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = 0;
    if (!absl::SimpleAtoi(entry.path().filename().string(), &pid)) continue;
    std::ifstream stat_in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(stat_in, stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::vector<std::string> f = absl::StrSplit(stat.substr(close + 2), ' ');
    if (f.size() < 2) continue;
    state[pid] = f[0];
    (void)absl::SimpleAtoi(f[1], &parent[pid]);
    std::ifstream cmd_in(entry.path() / "cmdline");
    std::getline(cmd_in, cmdline[pid], '\0');
  }
  const pid_t self = ::getpid();
  std::vector<pid_t> found;
  for (const auto& [pid, ppid] : parent) {
    if (!absl::StrContains(cmdline[pid], "chrom")) continue;
    bool ours = false;
    for (pid_t p = ppid, hops = 0; p > 1 && hops < 64; p = parent[p], ++hops) {
      if (p == self) {
        ours = true;
        break;
      }
    }
    if (!ours) continue;
    if (state[pid] == "Z") {
      if (ppid == self) ::waitpid(pid, nullptr, WNOHANG);
      continue;
    }
    found.push_back(pid);
  }
  return found;
}

// Whether one of the browser processes is a page renderer.
bool RendererRunning() {
  for (pid_t pid : BrowserProcesses()) {
    std::ifstream in(absl::StrCat("/proc/", pid, "/cmdline"));
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (absl::StrContains(cmdline, "--type=renderer")) return true;
  }
  return false;
}

// Waits up to `timeout` for the browser processes to be gone.
std::vector<pid_t> BrowserProcessesAfter(absl::Duration timeout) {
  const absl::Time end = absl::Now() + timeout;
  std::vector<pid_t> left = BrowserProcesses();
  while (!left.empty() && absl::Now() < end) {
    absl::SleepFor(absl::Milliseconds(100));
    left = BrowserProcesses();
  }
  return left;
}

class HeadlessCrawlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tmp_ = box_.dir() + "/tmp";
    std::filesystem::create_directories(tmp_);
    box_.SetEnv("TMPDIR", tmp_);
  }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

  void CreateProperty(const std::string& url) {
    RunResult r = box_.Run({"properties", "create", "-name", "Trail", "-url", url});
    ASSERT_EQ(r.status, 0) << r.err;
    r = box_.Run({"properties", "use", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::vector<std::string> BrowserDirs() const {
    std::vector<std::string> dirs;
    for (const auto& e : std::filesystem::directory_iterator(tmp_)) {
      if (absl::StartsWith(e.path().filename().string(), "orbisk-browser-")) {
        dirs.push_back(e.path().filename().string());
      }
    }
    return dirs;
  }
  std::string Query(const std::string& sql) const { return QueryValue(box_.DefaultDB(), sql); }

  Sandbox box_;
  std::string tmp_;
};

TEST_F(HeadlessCrawlTest, RendersTheSiteIntoTheDatabase) {
  ScriptSite site;
  CreateProperty(site.URL());
  const RunResult r = box_.Run({"crawl", "-js-render", "-render-concurrency", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_EQ(lines[0], absl::StrCat("Starting crawl for property 1 (Trail) at ", site.URL()));
  EXPECT_EQ(lines[1], "JavaScript rendering enabled (headless browser).");
  EXPECT_THAT(lines[2], HasSubstr("(status 200, "));
  EXPECT_THAT(lines[5], ::testing::StartsWith(
                            "Summary: 3 pages saved, 0 with HTTP errors, 0 fetch failures, took "));
  EXPECT_EQ(lines[6], "Crawl completed.");
  EXPECT_THAT(r.err, HasSubstr("accessibility: scanned 3 pages"));

  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "3");
  EXPECT_EQ(Query(absl::StrCat("SELECT text FROM scrape_results WHERE url = '", site.URL("/a"),
                               "'")),
            "Rendered words on page /a");
  // The script-made links are stored as the page's links.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM page_links"), "2");
  EXPECT_THAT(BrowserProcesses(), IsEmpty());
  EXPECT_THAT(BrowserDirs(), IsEmpty());
}

TEST_F(HeadlessCrawlTest, NoBrowserAtThePathIsOneFatalLine) {
  ScriptSite site;
  CreateProperty(site.URL());
  const RunResult r =
      box_.Run({"crawl", "-js-render", "-browser-path", box_.dir() + "/no/chromium"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FatalMessage(r.err),
            absl::StrCat("crawl error: launch browser: ", box_.dir(),
                         "/no/chromium: no such file or directory"))
      << r.err;
  EXPECT_THAT(r.out, Not(HasSubstr("Saved")));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "0");
}

// However the crawl ends, the browser it started goes with it.
TEST_F(HeadlessCrawlTest, TheBrowserNeverOutlivesTheCrawl) {
  ScriptSite site;
  CreateProperty(site.URL("/slow"));
  for (int signal : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    std::unique_ptr<Child> crawl = box_.Start({"crawl", "-js-render"});
    // Wait for the browser to be busy with the page that never loads.
    const absl::Time end = absl::Now() + absl::Seconds(60);
    bool busy = false;
    while (!(busy = RendererRunning()) && absl::Now() < end) {
      absl::SleepFor(absl::Milliseconds(100));
    }
    ASSERT_TRUE(busy) << "the browser did not start";
    absl::SleepFor(absl::Seconds(1));
    crawl->Signal(signal);
    const RunResult r = crawl->Wait(absl::Seconds(30));
    if (signal == SIGKILL) {
      EXPECT_EQ(r.status, 128 + signal);
    } else {
      // Ctrl-C and SIGTERM end the crawl itself, which says so.
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(signal == SIGINT ? "crawl interrupted by SIGINT"
                                                    : "crawl interrupted by SIGTERM"));
    }
    EXPECT_THAT(BrowserProcessesAfter(absl::Seconds(10)), IsEmpty());
  }
  // The directories the killed runs could not remove go with the next run.
  EXPECT_THAT(BrowserDirs(), Not(IsEmpty()));
  const RunResult r = box_.Run({"crawl", "-js-render", "-url", site.URL("/a")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(BrowserDirs(), IsEmpty());
  EXPECT_THAT(BrowserProcesses(), IsEmpty());
}

}  // namespace
}  // namespace orbisk::testing
