// Crawls a real documentation site: the Python manual as the python3-doc
// package installs it (some 530 pages with real internal links, and a real
// broken link to whatsnew/changelog.html, which the package leaves out),
// served by nginx on 127.0.0.1 with gzip, as a production server would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/numbers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/orbisk_runner.h"

extern char** environ;

namespace orbisk::testing {
namespace {

constexpr char kDocRoot[] = "/usr/share/doc/python3.11/html";

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// nginx in the foreground, serving `root` on a free loopback port, its
// configuration, logs and temporary files in `dir`.
class Nginx {
 public:
  Nginx(const std::string& dir, const std::string& root) {
    port_ = FreeLoopbackPort();
    mkdir((dir + "/nginx").c_str(), 0755);
    const std::string conf = dir + "/nginx/nginx.conf";
    std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                        << "pid " << dir << "/nginx/nginx.pid;\n"
                        << "error_log " << dir << "/nginx/error.log;\n"
                        << "events { worker_connections 64; }\n"
                        << "http {\n  access_log off;\n  include /etc/nginx/mime.types;\n"
                        << "  client_body_temp_path " << dir << "/nginx;\n"
                        << "  proxy_temp_path " << dir << "/nginx;\n"
                        << "  fastcgi_temp_path " << dir << "/nginx;\n"
                        << "  uwsgi_temp_path " << dir << "/nginx;\n"
                        << "  scgi_temp_path " << dir << "/nginx;\n"
                        << "  gzip on;\n"
                        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                        << "    root " << root << ";\n  }\n}\n";
    std::vector<std::string> args = {"/usr/sbin/nginx", "-c", conf, "-p", dir + "/nginx"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; pid_ > 0 && i < 500 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && Accepts(port_); }
  std::string url() const { return absl::StrCat("http://127.0.0.1:", port_, "/"); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(PythonDocsCrawlTest, CrawlsEveryReachablePageAndFindsTheBrokenLinks) {
  struct stat st;
  ASSERT_EQ(stat(kDocRoot, &st), 0) << kDocRoot << " is missing: scripts/install-deps installs python3-doc";
  Sandbox box;
  Nginx nginx(box.dir(), kDocRoot);
  ASSERT_TRUE(nginx.running()) << "nginx did not start";
  const std::string site = nginx.url();
  const std::string origin = site.substr(0, site.size() - 1);
  ASSERT_EQ(box.Run({"properties", "create", "Python docs", site}).status, 0);

  const RunResult r = box.Run({"crawl", "-property-id", "1"}, absl::Minutes(10));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("Crawl completed.\n"));

  const std::string db = box.DefaultDB();
  int pages = 0;
  ASSERT_TRUE(absl::SimpleAtoi(QueryValue(db, "SELECT COUNT(*) FROM scrape_results"), &pages));
  // Every page reachable from the start page (the tree holds 530 HTML
  // files; a few are linked from nowhere).
  EXPECT_GE(pages, 520);
  EXPECT_LE(pages, 535);
  // The one page linked but not shipped.
  EXPECT_THAT(QueryRows(db, "SELECT url, status_code FROM scrape_results WHERE status_code <> 200"),
              ::testing::ElementsAre(
                  ::testing::ElementsAre(origin + "/whatsnew/changelog.html", "404")));
  int sources = 0;
  ASSERT_TRUE(absl::SimpleAtoi(
      QueryValue(db, absl::StrCat("SELECT COUNT(DISTINCT from_url) FROM page_links WHERE "
                                  "to_url = '", origin, "/whatsnew/changelog.html'")),
      &sources));
  EXPECT_GE(sources, 10);
  // Real pages, really analysed: titles, words, links.
  EXPECT_THAT(QueryValue(db, absl::StrCat("SELECT title FROM scrape_results WHERE url = '", origin,
                                          "/library/os.path.html'")),
              ::testing::StartsWith("os.path — Common pathname manipulations — Python 3.11"));
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM scrape_results WHERE status_code = 200 AND "
                           "(word_count IS NULL OR word_count = 0)"),
            "0");
  int links = 0;
  ASSERT_TRUE(absl::SimpleAtoi(QueryValue(db, "SELECT COUNT(*) FROM page_links"), &links));
  EXPECT_GT(links, 10000);
  EXPECT_EQ(QueryValue(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace orbisk::testing
