// Runs the built `orbisk crawl` against the bundled sample site served on
// 127.0.0.1 and checks what it prints and what it leaves in the SQLite file:
// page rows, links and anchors, the findings of the checks, and that a
// crawl disturbed by bad start URLs, silent servers, another writer or a
// SIGKILL halfway loses nothing it reported saved.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/synchronization/mutex.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "httplib.h"
#include "nlohmann/json.hpp"
#include "support/loopback.h"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : Lines(text)) n += absl::StartsWith(line, prefix) ? 1 : 0;
  return n;
}

// The message of the last line of standard error, which must be a fatal
// line (other log lines may come before it); the whole text otherwise.
std::string LastFatalMessage(const std::string& err) {
  std::vector<std::string> lines = Lines(err);
  if (lines.empty()) return err;
  return FatalMessage(lines.back() + "\n").value_or(err);
}

// One "Saved: <url> (status <code>, <words> words)" line.
struct SavedLine {
  std::string url;
  int status = 0;
  int words = 0;
};

std::vector<SavedLine> SavedLines(const std::string& out) {
  std::vector<SavedLine> saved;
  for (const std::string& line : Lines(out)) {
    if (!absl::StartsWith(line, "Saved: ")) continue;
    SavedLine s;
    const size_t open = line.rfind(" (status ");
    s.url = line.substr(7, open - 7);
    std::vector<std::string> parts = absl::StrSplit(line.substr(open + 9), ' ');
    // parts: "<code>," "<words>" "words)"
    if (parts.size() == 3) {
      (void)absl::SimpleAtoi(parts[0].substr(0, parts[0].size() - 1), &s.status);
      (void)absl::SimpleAtoi(parts[1], &s.words);
    }
    saved.push_back(s);
  }
  return saved;
}

// A full crawl of the sample site makes 29 visits (28 pages, and about.html
// once more through the /old-about redirect), each saved twice.
constexpr size_t kSavedLinesOfAFullCrawl = 58;

// A sandbox with the sample site registered as property 1 (the default).
class CrawlTest : public ::testing::Test {
 protected:
  void SetUpSite(std::vector<std::string> server_args = {}) {
    site_ = std::make_unique<SampleSite>(std::move(server_args));
    ASSERT_FALSE(site_->url().empty()) << "sample site did not start";
    site_->ServeVocabularyTo(box_);
    RunResult r = box_.Run({"properties", "create", "-name", "Northwind", "-url", site_->url()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = box_.Run({"properties", "use", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Query(const std::string& sql) const { return QueryValue(box_.DefaultDB(), sql); }

  void CrawlBesideAnotherWriter(absl::Duration hold);
  std::string O() const { return site_->origin(); }

  Sandbox box_;
  std::unique_ptr<SampleSite> site_;
};

TEST_F(CrawlTest, CrawlsTheSampleSiteAndStoresPagesLinksAndFindings) {
  SetUpSite();
  const RunResult r = box_.Run({"crawl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), absl::StrCat("Starting crawl for property 1 (Northwind) at ", site_->url()));
  EXPECT_EQ(lines.back(), "Crawl completed.");
  EXPECT_THAT(lines[lines.size() - 2],
              MatchesRegex("Summary: 28 pages saved, 2 with HTTP errors, 0 fetch failures, "
                           "took [0-9]+\\.[0-9]s\\."));

  // Every stored page has its line; a page fetched successfully is saved
  // first from its headers (0 words), then in full.
  const std::vector<SavedLine> saved = SavedLines(r.out);
  std::map<std::string, std::vector<SavedLine>> by_url;
  for (const SavedLine& s : saved) by_url[s.url].push_back(s);
  EXPECT_EQ(by_url.size(), 28u);
  const std::vector<SavedLine>& home = by_url[site_->url()];
  ASSERT_EQ(home.size(), 2u);
  EXPECT_EQ(home[0].words, 0);
  EXPECT_GT(home[1].words, 50);
  EXPECT_EQ(home[1].status, 200);
  const std::vector<SavedLine>& gone = by_url[O() + "/products/glacier-gaiters.html"];
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(gone.back().status, 404);
  // The crawler's own lines come among the saved ones.
  // A link to a directory is fetched with its slash.
  EXPECT_THAT(r.out, HasSubstr(absl::StrCat("Visiting ", O(), "/products/\n")));

  // Rows: one per page, under the property, keyed by the normalised URL.
  const std::string db = box_.DefaultDB();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id = 1"), "28");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id <> 1"), "0");
  EXPECT_THAT(QueryRows(db, "SELECT url, status_code FROM scrape_results WHERE status_code <> 200 "
                            "ORDER BY url"),
              ElementsAre(ElementsAre(O() + "/blog/2025/old-route-notes.html", "404"),
                          ElementsAre(O() + "/products/glacier-gaiters.html", "404")));
  // /promo -> /spring-sale -> /sale.html.
  EXPECT_EQ(Query(absl::StrCat("SELECT redirect_count FROM scrape_results WHERE url = '", O(),
                               "/sale.html'")),
            "2");
  EXPECT_EQ(Query(absl::StrCat("SELECT title FROM scrape_results WHERE url = '", O(),
                               "/products/lantern-headlamp.html'")),
            "<null>");
  EXPECT_THAT(Query(absl::StrCat("SELECT seo_verification_errors FROM scrape_results WHERE url = '",
                                 O(), "/products/lantern-headlamp.html'")),
              HasSubstr("Missing page title"));
  // JSON-LD checked against the real vocabulary: a syntax error and an
  // unknown property.
  EXPECT_THAT(Query(absl::StrCat("SELECT seo_verification_errors FROM scrape_results WHERE url = '",
                                 O(), "/blog/storm-shelter.html'")),
              HasSubstr("JSON-LD script 1 is not valid JSON"));
  EXPECT_THAT(Query(absl::StrCat("SELECT seo_verification_errors FROM scrape_results WHERE url = '",
                                 O(), "/products/gale-trekking-poles.html'")),
              HasSubstr("The property 'colour' is not recognised"));
  // Duplicate bodies share their content hash.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM (SELECT content_hash FROM scrape_results WHERE "
                  "content_hash <> '' GROUP BY content_hash HAVING COUNT(*) = 2)"),
            "1");
  // The home page sends the security headers, the others do not.
  EXPECT_THAT(Query(absl::StrCat("SELECT security_headers FROM scrape_results WHERE url = '", O(),
                                 "'")),
              HasSubstr("Strict-Transport-Security"));
  EXPECT_NE(Query(absl::StrCat("SELECT security_grade FROM scrape_results WHERE url = '", O(), "'")),
            Query(absl::StrCat("SELECT security_grade FROM scrape_results WHERE url = '", O(),
                               "/privacy.html'")));

  // Links and anchors, as the page reported them.
  EXPECT_EQ(Query(absl::StrCat("SELECT COUNT(*) FROM page_links WHERE property_id = 1 AND "
                               "from_url = '", site_->url(), "'")),
            "12");
  EXPECT_THAT(QueryRows(db, absl::StrCat("SELECT from_url, anchor_text FROM page_link_anchors "
                                         "WHERE to_url = '", O(), "/products/fjord-shell-jacket.html'"
                                         " ORDER BY from_url")),
              ElementsAre(ElementsAre(site_->url(), "Fjord shell jacket"),
                          ElementsAre(O() + "/products/", "Fjord Shell Jacket")));
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");

  // A second crawl updates the same rows.
  const RunResult again = box_.Run({"crawl", "-property-id", "1"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "28");
}

TEST_F(CrawlTest, StartURLOverrideKeepsThePropertyAndItsURLForLinks) {
  SampleSite site;
  ASSERT_FALSE(site.url().empty());
  site.ServeVocabularyTo(box_);
  // The property names the site by another host name of the loopback
  // interface, so links stored against it are all external to it.
  const std::string port = site.origin().substr(site.origin().rfind(':') + 1);
  ASSERT_EQ(box_.Run({"properties", "create", "Other", "http://localhost:" + port + "/"}).status, 0);
  const std::string start = site.url() + "about.html";
  const RunResult r = box_.Run({"crawl", "-property-id", "1", "-url", "  " + start + " "});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_EQ(lines[0], "Starting crawl for property 1 (Other) at " + start);
  const std::vector<SavedLine> saved = SavedLines(r.out);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved[0].url, start);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results WHERE property_id = 1"), "28");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM page_links"), "0");
}

// A site on 127.0.0.1 whose robots.txt is missing and whose pages never
// answer (until the site is torn down).
class HangingSite {
 public:
  HangingSite() {
    server_.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
    });
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      absl::MutexLock lock(&mu_);
      mu_.AwaitWithTimeout(absl::Condition(&released_), absl::Seconds(120));
      res.set_content("late", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~HangingSite() {
    {
      absl::MutexLock lock(&mu_);
      released_ = true;
    }
    server_.stop();
    thread_.join();
  }
  std::string url() const { return absl::StrCat("http://127.0.0.1:", port_, "/"); }

 private:
  httplib::Server server_;
  std::thread thread_;
  absl::Mutex mu_;
  bool released_ = false;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.

TEST(CrawlFailureTest, BadStartsEndWithOneFatalLineAndStoreNothing) {
  Sandbox box;
  ASSERT_EQ(box.Run({"properties", "create", "Site", "http://127.0.0.1:9/"}).status, 0);
  const ClosedLoopbackPort closed;
  const std::string refused = closed.url();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string fatal;  // prefix of the fatal message
  };
  const std::vector<Case> cases = {
      {"no scheme", {"-url", "example.com/shop"},
       "crawl error: start URL \"example.com/shop\" is not an http or https address"},
      {"ftp", {"-url", "ftp://127.0.0.1/pub/"},
       "crawl error: start URL \"ftp://127.0.0.1/pub/\" is not an http or https address"},
      {"space in host", {"-url", "http://exa mple.com/"},
       "crawl error: parse \"http://exa mple.com/\": invalid character \" \" in host name"},
      {"unknown host", {"-url", "http://no-such-host.invalid/"},
       "crawl error: fetch http://no-such-host.invalid/: "},
      {"refused", {"-url", refused}, "crawl error: fetch " + refused + ": "},
      {"missing property", {"-property-id", "7"}, "get property 7: sql: no rows in result set"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"crawl", "-property-id", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << c.name;
    // The fatal line, alone or followed by a line with the next step.
    std::optional<std::string> fatal = FatalMessage(r.err);
    if (auto with_hint = FatalMessageAndHint(r.err)) fatal = with_hint->first;
    ASSERT_TRUE(fatal.has_value()) << c.name << ": " << r.err;
    EXPECT_TRUE(absl::StartsWith(*fatal, c.fatal)) << c.name << ": " << *fatal;
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Crawl completed."))) << c.name;
  }
  EXPECT_EQ(QueryValue(box.DefaultDB(), "SELECT COUNT(*) FROM scrape_results"), "0");

  // No property at all, and a property whose URL is blank (the desktop
  // application can store one).
  Sandbox empty;
  std::optional<std::string> fatal;
  if (auto lines = FatalMessageAndHint(empty.Run({"crawl"}).err)) fatal = lines->first;
  EXPECT_EQ(fatal.value_or(""), "no property-id provided and no default property set");
  ASSERT_EQ(ExecSQL(box.DefaultDB(), "UPDATE properties SET url = '   ' WHERE id = 1"), "");
  const RunResult blank = box.Run({"crawl", "-property-id", "1"});
  EXPECT_EQ(blank.out, "");
  fatal = FatalMessage(blank.err);
  EXPECT_EQ(fatal.value_or(""), "property 1 has empty URL; set one in the desktop app first");
}

TEST(CrawlFailureTest, JavaScriptRenderingIsAnnouncedThenRefused) {
  Sandbox box;
  ASSERT_EQ(box.Run({"properties", "create", "Site", "http://127.0.0.1:9/"}).status, 0);
  const RunResult r = box.Run(
      {"crawl", "-property-id", "1", "-js-render", "-browser-path", " /no/such/chromium "});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Starting crawl for property 1 (Site) at http://127.0.0.1:9/\n"
            "JavaScript rendering enabled (headless browser).\n");
  EXPECT_THAT(FatalMessage(r.err).value_or(r.err),
              HasSubstr("crawl error: launch browser: /no/such/chromium: "));
}

// A site whose only page never answers: the exchange times out (after its
// 30 seconds) and the crawl says so.
TEST(CrawlFailureTest, SiteThatNeverAnswersTimesOut) {
  HangingSite silent;
  Sandbox box;
  ASSERT_EQ(box.Run({"properties", "create", "Silent", silent.url()}).status, 0);
  const RunResult r = box.Run({"crawl", "-property-id", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(FatalMessage(r.err).value_or(r.err),
              HasSubstr(absl::StrCat("crawl error: fetch ", silent.url(), ": ")));
  EXPECT_EQ(QueryValue(box.DefaultDB(), "SELECT COUNT(*) FROM scrape_results"), "0");
}

// A site on 127.0.0.1 whose home page links to pages that fail in the ways
// servers fail: a redirect loop, a gzip body cut short, a connection reset,
// and a page over the 10 MiB body limit.
class HostileSite {
 public:
  HostileSite()
      : server_([this](int fd, const std::string& request) {
          const size_t start = request.find(' ') + 1;
          Serve(fd, request.substr(start, request.find(' ', start) - start));
        }) {}
  std::string URL(const std::string& path = "/") const { return server_.URL(path); }

 private:
  static std::string Response(const std::string& head, const std::string& body) {
    return absl::StrCat("HTTP/1.1 ", head, "\r\nConnection: close\r\nContent-Length: ",
                        body.size(), "\r\n\r\n", body);
  }
  void Serve(int fd, const std::string& path) {
    if (path == "/") {
      RawServer::Send(fd, Response("200 OK\r\nContent-Type: text/html",
                                   "<html><head><title>Home</title></head><body>"
                                   "<a href=\"/loop\">loop</a> <a href=\"/cut\">cut</a> "
                                   "<a href=\"/reset\">reset</a> <a href=\"/big\">big</a> "
                                   "<a href=\"/fine\">fine</a></body></html>"));
    } else if (path == "/loop" || path == "/loop2") {
      RawServer::Send(fd, Response(absl::StrCat("302 Found\r\nLocation: ",
                                                path == "/loop" ? "/loop2" : "/loop"),
                                   ""));
    } else if (path == "/cut") {
      // A gzip member whose deflate block stops after three of its bytes.
      const std::string cut("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x05\x00\xfa\xffhel", 18);
      RawServer::Send(fd, Response("200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip",
                                   cut));
    } else if (path == "/reset") {
      RawServer::ResetOnClose(fd);
    } else if (path == "/big") {
      RawServer::Send(fd, Response("200 OK\r\nContent-Type: text/html",
                                   "<html><head><title>Big</title></head><body><p>big</p><!--" +
                                       std::string(11 << 20, 'x') + "--></body></html>"));
    } else if (path == "/fine") {
      RawServer::Send(fd, Response("200 OK\r\nContent-Type: text/html",
                                   "<html><head><title>Fine</title></head><body>ok</body></html>"));
    } else {
      RawServer::Send(fd, Response("404 Not Found\r\nContent-Type: text/plain", "none"));
    }
  }

  RawServer server_;
};

TEST(CrawlFailureTest, FetchFailuresAreStoredAndListedAsBroken) {
  HostileSite site;
  Sandbox box;
  ASSERT_EQ(box.Run({"properties", "create", "Hostile", site.URL()}).status, 0);
  ASSERT_EQ(box.Run({"properties", "use", "1"}).status, 0);
  const RunResult r = box.Run({"crawl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2],
              ::testing::StartsWith(
                  "Summary: 6 pages saved, 0 with HTTP errors, 3 fetch failures, took "));
  EXPECT_EQ(lines.back(), "Crawl completed.");

  // Stored with status 0 (no status), each with an "http" issue saying what
  // failed; the big page is stored from its first 10 MiB, with a warning.
  const std::string home = site.URL();
  EXPECT_THAT(QueryRows(box.DefaultDB(), "SELECT url, status_code FROM scrape_results ORDER BY url"),
              ElementsAre(ElementsAre(site.URL(""), "200"), ElementsAre(site.URL("/big"), "200"),
                          ElementsAre(site.URL("/cut"), "<null>"),
                          ElementsAre(site.URL("/fine"), "200"),
                          ElementsAre(site.URL("/loop"), "<null>"),
                          ElementsAre(site.URL("/reset"), "<null>")));
  const RunResult issues = box.Run({"issues", "seo", "-category", "http", "-o", "json"});
  ASSERT_EQ(issues.status, 0) << issues.err;
  std::map<std::string, std::string> fetch_issues;
  for (const nlohmann::json& row : nlohmann::json::parse(issues.out)) {
    EXPECT_EQ(row["field"], "fetch");
    fetch_issues[row["url"]] = row["message"];
  }
  EXPECT_EQ(fetch_issues.size(), 3u);
  EXPECT_EQ(fetch_issues[site.URL("/loop")],
            absl::StrCat("Redirect loop: ", site.URL("/loop"), " -> ", site.URL("/loop2"), " -> ",
                         site.URL("/loop")));
  EXPECT_EQ(fetch_issues[site.URL("/cut")], "Broken gzip stream: decode gzip body: unexpected EOF");
  EXPECT_THAT(fetch_issues[site.URL("/reset")], ::testing::StartsWith("Connection reset: "));
  const RunResult warnings =
      box.Run({"issues", "seo", "-category", "http", "-severity", "warning", "-o", "csv"});
  EXPECT_THAT(warnings.out,
              HasSubstr(absl::StrCat(site.URL("/big"), ",warning,http,body_size,Body larger than "
                                                       "10 MiB; only the first 10 MiB were read "
                                                       "and analysed\n")));

  const RunResult broken = box.Run({"report-broken-links", "-o", "json"});
  ASSERT_EQ(broken.status, 0) << broken.err;
  std::set<std::string> listed;
  for (const nlohmann::json& row : nlohmann::json::parse(broken.out)) {
    EXPECT_EQ(row["status_code"], 0);
    EXPECT_THAT(row["linked_from"], ElementsAre(home)) << row.dump();
    listed.insert(row["url"].get<std::string>());
  }
  EXPECT_THAT(listed, ElementsAre(site.URL("/cut"), site.URL("/loop"), site.URL("/reset")));

  // A start URL that redirects in a loop reached the site: its failure is
  // stored and the crawl completes.
  const RunResult loop = box.Run({"crawl", "-url", site.URL("/loop")});
  EXPECT_EQ(loop.status, 0) << loop.err;
  EXPECT_THAT(loop.out, HasSubstr("\nSummary: 1 page saved, 0 with HTTP errors, 1 fetch failure, "
                                  "took "));
  EXPECT_EQ(Lines(loop.out).back(), "Crawl completed.");
}

TEST_F(CrawlTest, PageThatCannotBeSavedIsSkippedAndTheCrawlGoesOn) {
  SetUpSite();
  // The database refuses one page (as a full disk or a broken trigger of
  // another tool would).
  ASSERT_EQ(ExecSQL(box_.DefaultDB(),
                    "CREATE TRIGGER refuse_shipping BEFORE INSERT ON scrape_results "
                    "WHEN NEW.url LIKE '%shipping%' BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  const RunResult r = box_.Run({"crawl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Saved: " + O() + "/shipping.html")));
  EXPECT_THAT(r.out, HasSubstr("Visiting " + O() + "/shipping.html"));
  // The crawl went on; it ends with its summary and a line saying which
  // share of the pages is missing and why, not with "Crawl completed.".
  EXPECT_THAT(Lines(r.out).back(),
              ::testing::StartsWith("Summary: 27 pages saved, 2 with HTTP errors, 0 fetch "
                                    "failures, took "));
  EXPECT_EQ(LastFatalMessage(r.err), "1 page was not saved in " + box_.DefaultDB() + ": refused");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "27");
}

// Makes a file read-only for the life of the object: its mode when the
// tests run as an ordinary user, its immutable attribute (chattr) when they
// run as root, whom modes do not stop. ok() is false when neither works.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(path_.c_str(), 0444) == 0;
      return;
    }
    chattr_ = FindProgram("chattr");
    ok_ = !chattr_.empty() && std::system((chattr_ + " +i " + path_ + " 2>/dev/null").c_str()) == 0;
  }
  ~ReadOnlyFile() {
    if (!ok_) return;
    if (chattr_.empty()) {
      ::chmod(path_.c_str(), 0644);
    } else {
      (void)std::system((chattr_ + " -i " + path_).c_str());
    }
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  std::string chattr_;
  bool ok_ = false;
};

TEST_F(CrawlTest, ReadOnlyDatabaseEndsWithTheNumberOfPagesNotSavedAndWhy) {
  SetUpSite();
  const ReadOnlyFile read_only(box_.DefaultDB());
  if (!read_only.ok()) GTEST_SKIP() << "cannot make the database file read-only here";
  const RunResult r = box_.Run({"crawl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Visiting " + site_->url()));
  EXPECT_TRUE(SavedLines(r.out).empty()) << r.out;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Crawl completed.")));
  EXPECT_THAT(Lines(r.out).back(),
              ::testing::StartsWith("Summary: 0 pages saved, 2 with HTTP errors, 0 fetch "
                                    "failures, took "));
  EXPECT_EQ(LastFatalMessage(r.err), "28 pages were not saved in " + box_.DefaultDB() +
                                        ": attempt to write a readonly database");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "0");
}

// A user name and password in a property URL are secrets: every URL the
// program prints shows them as "user:***@", and only the property row keeps
// them.
TEST_F(CrawlTest, UserNamesAndPasswordsInURLsAreNeverPrinted) {
  SampleSite site;
  ASSERT_FALSE(site.url().empty());
  site.ServeVocabularyTo(box_);
  const std::string host = site.url().substr(7);  // "127.0.0.1:<port>/"
  const std::string secret = "http://walt:s3cr3t@" + host;
  const std::string shown = "http://walt:***@" + host;
  std::vector<RunResult> runs;
  auto run = [&](const std::vector<std::string>& args) {
    runs.push_back(box_.Run(args));
    return runs.back();
  };
  EXPECT_EQ(run({"properties", "create", "Walled", secret}).out,
            "Created property 1: Walled (" + shown + ")\n");
  ASSERT_EQ(run({"properties", "use", "1"}).status, 0);

  const RunResult crawl = run({"crawl"});
  ASSERT_EQ(crawl.status, 0) << crawl.err;
  EXPECT_EQ(Lines(crawl.out).front(), "Starting crawl for property 1 (Walled) at " + shown);
  EXPECT_THAT(crawl.out, HasSubstr("\nVisiting " + shown + "products/\n"));
  EXPECT_THAT(crawl.out, HasSubstr("\nSaved: " + shown + " (status 200, "));
  EXPECT_EQ(Lines(crawl.out).back(), "Crawl completed.");

  // Rows and links without them; the property as it was typed.
  const std::string db = box_.DefaultDB();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "28");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results WHERE url LIKE '%@%' OR redirect_chain "
                  "LIKE '%s3cr3t%' OR open_graph_json LIKE '%s3cr3t%'"),
            "0");
  EXPECT_EQ(Query(absl::StrCat("SELECT COUNT(*) FROM scrape_results WHERE url = '", site.origin(),
                               "/sale.html' AND redirect_count = 2")),
            "1");
  EXPECT_NE(Query("SELECT COUNT(*) FROM page_links"), "0");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM page_links WHERE from_url LIKE '%@%' OR to_url LIKE '%@%'"),
            "0");
  EXPECT_EQ(Query("SELECT url FROM properties"), secret);

  // Listings of the property and of pages stored by an older version with
  // the secret in their URL, in every format; errors that quote the URL.
  ASSERT_EQ(ExecSQL(db, absl::StrCat("UPDATE scrape_results SET url = '", secret,
                                     "products/glacier-gaiters.html' WHERE url = '", site.origin(),
                                     "/products/glacier-gaiters.html'")),
            "");
  for (const char* format : {"table", "csv", "json", "yaml"}) {
    EXPECT_THAT(run({"properties", "list", "-o", format}).out, HasSubstr(shown)) << format;
    EXPECT_THAT(run({"report-broken-links", "-o", format}).out,
                HasSubstr(shown + "products/glacier-gaiters.html"))
        << format;
  }
  EXPECT_EQ(run({"properties", "default"}).out, "Default property: 1\tWalled\t" + shown + "\n");
  EXPECT_THAT(run({"properties", "configure", "-gsc-site", secret, "-o", "json"}).out,
              HasSubstr("\"gsc_site_url\": \"" + shown + "\""));
  EXPECT_THAT(run({"properties", "create", "Again", secret}).err,
              HasSubstr("property URL " + shown + " is already registered as property 1"));
  EXPECT_THAT(run({"crawl", "-url", "http://walt:s3cr3t@no-such-host.invalid/"}).err,
              HasSubstr("crawl error: fetch http://walt:***@no-such-host.invalid/: Get "
                        "\"http://walt:***@no-such-host.invalid/\": "));
  EXPECT_THAT(run({"crawl", secret}).err, HasSubstr("unexpected argument \"" + shown + "\""));
  EXPECT_THAT(run({"pages", "-limit", secret}).err,
              HasSubstr("invalid value \"" + shown + "\" for flag -limit"));
  for (const RunResult& r : runs) {
    EXPECT_THAT(r.out + r.err, ::testing::Not(HasSubstr("s3cr3t"))) << r.out << r.err;
  }
}

TEST_F(CrawlTest, ProxiesEnabledWithoutAListCrawlDirectly) {
  SetUpSite();
  // Enabled with an empty list address, then with a list nobody serves.
  const ClosedLoopbackPort closed;
  for (const std::string& list : {std::string(""), closed.url() + "proxies.txt"}) {
    ASSERT_EQ(ExecSQL(box_.DefaultDB(),
                      absl::StrCat("INSERT OR REPLACE INTO app_settings(key, value_json) VALUES "
                                   "('proxy', '{\"enabled\":true,\"list_url\":\"",
                                   list, "\"}')")),
              "");
    const RunResult r = box_.Run({"crawl"});
    ASSERT_EQ(r.status, 0) << list << ": " << r.err;
    EXPECT_EQ(SavedLines(r.out).size(), kSavedLinesOfAFullCrawl) << list << "\n" << r.out;
  }
}

// Another writer holds the write lock for `hold` while the crawl runs; the
// crawl waits it out and stores every page with its links.
void CrawlTest::CrawlBesideAnotherWriter(absl::Duration hold) {
  SetUpSite();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(box_.DefaultDB().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "BEGIN IMMEDIATE; INSERT INTO app_settings(key, value_json) "
                         "VALUES ('other-writer', '1');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread release([other, hold] {
    absl::SleepFor(hold);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  });
  const absl::Time start = absl::Now();
  const RunResult r = box_.Run({"crawl"});
  release.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(absl::Now() - start, hold / 2);
  EXPECT_EQ(SavedLines(r.out).size(), kSavedLinesOfAFullCrawl) << r.out;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "28");
  EXPECT_EQ(Query("SELECT COUNT(DISTINCT from_url) FROM page_links"), "26");
  EXPECT_EQ(Query("SELECT value_json FROM app_settings WHERE key = 'other-writer'"), "1");
}

TEST_F(CrawlTest, WaitsForAnotherWriterAndLosesNoRow) { CrawlBesideAnotherWriter(absl::Seconds(2)); }

// Longer than one wait for the lock (5 seconds): the pages are then stored
// one by one, each retried until the lock is free.
TEST_F(CrawlTest, OutwaitsALongerLockAndLosesNoRow) { CrawlBesideAnotherWriter(absl::Seconds(7)); }

TEST_F(CrawlTest, KilledHalfwayLeavesAnOpenableFileWithEverySavedPage) {
  // Slow pages, so the crawl is surely halfway when it is killed.
  SetUpSite({"-delay-ms", "40"});
  std::unique_ptr<Child> crawl = box_.Start({"crawl"});
  ASSERT_TRUE(crawl->ReadUntil(
      [](const std::string& out) { return SavedLines(out).size() >= 20; }, absl::Seconds(60)));
  crawl->Signal(SIGKILL);
  const RunResult r = crawl->Wait();
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Crawl completed.")));

  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
  std::set<std::string> saved;
  for (const SavedLine& s : SavedLines(r.out)) saved.insert(s.url);
  const std::string count = Query("SELECT COUNT(*) FROM scrape_results");
  int stored = 0;
  ASSERT_TRUE(absl::SimpleAtoi(count, &stored)) << count;
  EXPECT_GE(stored, static_cast<int>(saved.size()));
  EXPECT_LT(stored, 28);
  for (const std::string& url : saved) {
    // Rows are keyed by the URL without its trailing slash.
    std::string key = url;
    if (absl::EndsWith(key, "/")) key.pop_back();
    EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results WHERE url = '" + key + "'"), "1") << url;
  }
  // The program opens the file cleanly and a new crawl completes it.
  const RunResult list = box_.Run({"properties", "list"});
  EXPECT_EQ(list.status, 0) << list.err;
  const RunResult again = box_.Run({"crawl"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), "28");
}

TEST_F(CrawlTest, FourRequestsAtOnceStoreWhatOneAtATimeStores) {
  SetUpSite();
  const std::string sequential_db = box_.dir() + "/sequential.db";
  ASSERT_EQ(box_.Run({"properties", "create", "-db", sequential_db, "-name", "Northwind", "-url",
                      site_->url()})
                .status,
            0);
  const RunResult one =
      box_.Run({"crawl", "-db", sequential_db, "-property-id", "1", "-concurrency", "1"});
  ASSERT_EQ(one.status, 0) << one.err;
  const RunResult four = box_.Run({"crawl", "-concurrency", "4"});
  ASSERT_EQ(four.status, 0) << four.err;

  // The same lines, the order and the time taken aside; the end still last.
  auto lines = [](const std::string& out) {
    std::vector<std::string> all = Lines(out);
    for (std::string& l : all) {
      if (absl::StartsWith(l, "Summary: ")) l = l.substr(0, l.rfind(", took "));
    }
    return all;
  };
  std::vector<std::string> lines_one = lines(one.out);
  std::vector<std::string> lines_four = lines(four.out);
  ASSERT_FALSE(lines_four.empty());
  EXPECT_EQ(lines_four.back(), "Crawl completed.");
  std::sort(lines_one.begin(), lines_one.end());
  std::sort(lines_four.begin(), lines_four.end());
  EXPECT_EQ(lines_four, lines_one);

  // Pages reached through more than one visited URL (a redirect to a page
  // that is also linked) keep the redirect of the fetch saved last.
  std::map<std::string, int> saves;
  for (const SavedLine& s : SavedLines(one.out)) ++saves[s.url];
  std::vector<std::string> several_routes;
  for (const auto& [url, n] : saves) {
    if (n > 2) several_routes.push_back(url);
  }
  EXPECT_THAT(several_routes, ElementsAre(O() + "/about.html"));
  EXPECT_THAT(CrawlDifferences(box_.DefaultDB(), sequential_db, several_routes),
              ::testing::IsEmpty());
}

TEST_F(CrawlTest, InterruptedCrawlSendsNoNewRequestAndKeepsEverySavedPage) {
  SetUpSite({"-delay-ms", "60"});
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    ExecSQL(box_.DefaultDB(), "DELETE FROM scrape_results; DELETE FROM page_links;");
    std::unique_ptr<Child> crawl = box_.Start({"crawl", "-concurrency", "4"});
    ASSERT_TRUE(crawl->ReadUntil(
        [](const std::string& out) { return SavedLines(out).size() >= 12; }, absl::Seconds(60)));
    const size_t visits_before = CountLines(crawl->out(), "Visiting ");
    crawl->Signal(sig);
    const RunResult r = crawl->Wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastFatalMessage(r.err), "crawl interrupted by " + name);
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Crawl completed.")));
    // Only requests already on their way may still be announced.
    const size_t visits = CountLines(r.out, "Visiting ");
    EXPECT_LE(visits, visits_before + 4);
    EXPECT_LT(visits, 29u);

    EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
    // Every page reported saved is there, as last reported.
    std::map<std::string, int> last_status;
    for (const SavedLine& s : SavedLines(r.out)) last_status[s.url] = s.status;
    ASSERT_FALSE(last_status.empty());
    for (const auto& [url, status] : last_status) {
      std::string key = url;
      if (absl::EndsWith(key, "/")) key.pop_back();
      EXPECT_EQ(Query("SELECT status_code FROM scrape_results WHERE url = '" + key + "'"),
                absl::StrCat(status))
          << url;
    }
    EXPECT_EQ(Query("SELECT COUNT(*) FROM scrape_results"), absl::StrCat(last_status.size()));
  }
}

}  // namespace
}  // namespace orbisk::testing
