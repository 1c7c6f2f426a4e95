// Runs the built `orbisk` listing, issue and report commands over a database
// filled by `orbisk crawl` of a small site served on 127.0.0.1 by the test:
// a home page, a page without a title, two pages with the same body, a 404,
// a 500, and a redirect whose target no stored link names (an orphan).
// Checks each command in the four output formats, paging, filters and empty
// results (property 2 has no pages).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "httplib.h"
#include "nlohmann/json.hpp"
#include "support/loopback.h"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// An empty title leaves out the <title> element entirely, so /no-title and /broken are served with
// no title at all.
std::string Html(const std::string& title, const std::string& body) {
  const std::string head = title.empty() ? "" : "<title>" + title + "</title>";
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">" + head +
         "</head><body>" + body + "</body></html>";
}

// Splits on every newline and drops only the one empty element left by a final '\n', so inner
// blank lines are kept: "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The site, its crawl and the sandbox are shared by every test of the
// suite; the tests only read the database.
class ListingTest : public ::testing::Test {
 protected:
  // The server must be listening, and the vocabulary address set in the sandbox, before
  // FillDatabase starts the crawl that reads from both.
  static void SetUpTestSuite() {
    server_ = new httplib::Server();
    // Each handler captures its body by value, so it keeps serving after locals such as `same` go
    // out of scope.
    auto page = [](std::string body) {
      return [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html; charset=utf-8");
      };
    };
    // The home page links to seven paths. With the single link back from /about, that makes the 8
    // internal links the dashboard counts.
    server_->Get("/", page(Html("Home", "<h1>Home</h1><p>Welcome to the shop of fine things</p>"
                                        "<a href=\"/about\">About</a> <a href=\"/no-title\">x</a>"
                                        " <a href=\"/dup-a\">a</a> <a href=\"/dup-b\">b</a>"
                                        " <a href=\"/missing\">m</a> <a href=\"/old\">o</a>"
                                        " <a href=\"/broken\">br</a>")));
    server_->Get("/about", page(Html("About us", "<h1>About</h1><p>We sell fine things since "
                                                 "1901</p><a href=\"/\">home</a>")));
    server_->Get("/no-title", page(Html("", "<h1>Untitled</h1><p>no title here</p>")));
    const std::string same = Html("Same", "<h1>Same</h1><p>identical body text</p>");
    server_->Get("/dup-a", page(same));
    server_->Get("/dup-b", page(same));
    // Nothing links to /new directly: the crawl reaches it only through this 301. That makes /new
    // the one page with a redirect count of 1 and the one orphan.
    server_->Get("/old", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/new", 301);
    });
    server_->Get("/new", page(Html("New page", "<h1>New</h1><p>moved here</p>")));
    // A 500 whose page has no title, giving the second non-200 row next to the 404 from the
    // unhandled /missing.
    server_->Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content(Html("", "<p>server error</p>"), "text/html");
    });
    // No vocabulary: reading pages back validates nothing against it.
    server_->Get("/version/latest/schemaorg-all-https.jsonld",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The port is picked free on loopback, and Origin and U build every expected URL from it.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Serves on its own thread; the busy wait that follows keeps the crawl from starting before
    // the listener is up.
    thread_ = new std::thread([] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    box_ = new Sandbox();
    // Points the vocabulary address at this server, whose vocabulary path answers 404.
    box_->SetEnv("ORBISK_SCHEMA_ORG_URL", Origin());
    // Setup failures are kept as text rather than asserted here, so that each test's SetUp reports
    // them.
    setup_ = FillDatabase();
  }

  // Runs create, use and crawl in order and returns the first failing command with its output.
  // Otherwise it returns ExecSQL's result, which SetUp expects to be empty. The update makes rowid
  // 1 the newest at 11:59:59 and rowid 8 the oldest at 11:59:52.
  static std::string FillDatabase() {
    // One request at a time gives the rows a fixed crawl order, which the "newest first" listings
    // depend on.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"properties", "create", "Shop", Origin() + "/"},
             {"properties", "use", "1"},
             {"crawl", "-concurrency", "1"}}) {
      RunResult r = box_->Run(args);
      if (r.status != 0) return absl::StrCat(absl::StrJoin(args, " "), ": ", r.out, r.err);
    }
    // The crawl order, oldest last, so that "newest first" is the crawl order.
    return ExecSQL(box_->DefaultDB(),
                   "UPDATE scrape_results SET updated_at = "
                   "datetime('2024-05-01 12:00:00', '-' || rowid || ' seconds')");
  }

  // Stops the server before joining its thread, since listen_after_bind returns only once the
  // server is stopped.
  static void TearDownTestSuite() {
    server_->stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete box_;
  }

  // Every test fails at once, showing the failing command, if the shared setup did not complete.
  void SetUp() override { ASSERT_EQ(setup_, ""); }

  static std::string Origin() { return absl::StrCat("http://127.0.0.1:", port_); }
  static std::string U(const std::string& path) { return Origin() + path; }

  // Runs a command that must succeed and returns its standard output.
  static std::string Out(std::vector<std::string> args) {
    // EXPECT rather than ASSERT, so a failing command still returns its output for the comparison
    // that follows.
    RunResult r = box_->Run(args);
    EXPECT_EQ(r.status, 0) << absl::StrJoin(args, " ") << "\n" << r.err;
    return r.out;
  }

  static httplib::Server* server_;
  static std::thread* thread_;
  static int port_;
  static Sandbox* box_;
  // Empty when SetUpTestSuite filled the database, otherwise the failure text.
  static std::string setup_;
};

httplib::Server* ListingTest::server_ = nullptr;
std::thread* ListingTest::thread_ = nullptr;
int ListingTest::port_ = 0;
Sandbox* ListingTest::box_ = nullptr;
std::string ListingTest::setup_;

TEST_F(ListingTest, PagesInEveryFormatNewestFirst) {
  // Eight rows in crawl order. The home page is stored as the bare origin without a slash, and
  // /old has no row of its own because the crawl stored it as /new.
  EXPECT_EQ(Out({"pages"}), absl::StrCat(U(""), "\t200\tHome\n",                //
                                         U("/about"), "\t200\tAbout us\n",      //
                                         U("/no-title"), "\t200\t\n",           //
                                         U("/dup-a"), "\t200\tSame\n",          //
                                         U("/dup-b"), "\t200\tSame\n",          //
                                         U("/missing"), "\t404\t\n",            //
                                         U("/new"), "\t200\tNew page\n",        //
                                         U("/broken"), "\t500\t\n"));
  // Page 2 with a limit of 3 skips the first three rows and shows rows 4 to 6: /dup-a, /dup-b and
  // /missing.
  EXPECT_EQ(Out({"pages", "-page", "2", "-limit", "3", "-o", "csv"}),
            absl::StrCat("url,status_code,title\n", U("/dup-a"), ",200,Same\n", U("/dup-b"),
                         ",200,Same\n", U("/missing"), ",404,\n"));
  // Page 0 gives the same first row as page 1, and the format name " JSON " is accepted despite
  // its spaces and capitals.
  EXPECT_EQ(Out({"pages", "-page", "0", "-limit", "1", "-o", " JSON "}),
            absl::StrFormat("[\n  {\n    \"url\": \"%s\",\n    \"status_code\": 200,\n"
                            "    \"title\": \"Home\"\n  }\n]\n",
                            U("")));
  // Page 8 with a limit of 1 is the eighth and last row, /broken, whose empty title YAML writes as
  // "".
  EXPECT_EQ(Out({"pages", "-page", "8", "-limit", "1", "-o", "yaml"}),
            absl::StrFormat("- url: %s\n  status_code: 500\n  title: \"\"\n", U("/broken")));
  // Page 3 with a limit of 4 starts past the eighth row, so nothing is printed.
  EXPECT_EQ(Out({"pages", "-page", "3", "-limit", "4"}), "");
}

// The GSC row is keyed by /about/ with a slash and the GA4 row by /about without one; the listing
// merges both onto the /about page. These rows stay in the shared database for the tests that
// follow.
TEST_F(ListingTest, PagesWithAnalytics) {
  ASSERT_EQ(ExecSQL(box_->DefaultDB(),
                    absl::StrCat("INSERT INTO analytics_page_cache (property_id, url, source, "
                                 "clicks, impressions, sessions, page_views) VALUES "
                                 "(1, '", U("/about/"), "', 'gsc', 7, 70, 0, 0), "
                                 "(1, '", U("/about"), "', 'ga4', 0, 0, 3, 11)")),
            "");
  // A page with no cache rows shows zeros rather than being left out.
  EXPECT_EQ(Out({"pages", "-analytics", "-limit", "2"}),
            absl::StrCat(U(""), "\t200\tHome\tviews=0 clicks=0 sessions=0\n", U("/about"),
                         "\t200\tAbout us\tviews=11 clicks=7 sessions=3\n"));
  // Page 2 with a limit of 1 is the second row, /about.
  EXPECT_EQ(Out({"pages", "-analytics", "-page", "2", "-limit", "1", "-o", "csv"}),
            absl::StrCat("url,status_code,title,ga_page_views,gsc_clicks,ga_sessions\n",
                         U("/about"), ",200,About us,11,7,3\n"));
  // ordered_json keeps keys in output order, so the dump below also checks the column order.
  const nlohmann::ordered_json rows =
      nlohmann::ordered_json::parse(Out({"pages", "-analytics", "-limit", "2", "-o", "json"}));
  EXPECT_EQ(rows[1].dump(), absl::StrCat(R"({"url":")", U("/about"),
                                         R"(","status_code":200,"title":"About us",)"
                                         R"("ga_page_views":11,"gsc_clicks":7,"ga_sessions":3})"));
}

TEST_F(ListingTest, SearchFindsEveryWordAndNeedsAQuery) {
  // Every word must match. The home page has "fine" but not "sell", so only /about is found.
  EXPECT_EQ(Out({"search", "sell fine"}), absl::StrCat(U("/about"), "\t200\tAbout us\n"));
  // Runs of spaces inside the query count as one separator.
  EXPECT_EQ(Out({"search", "-q", "body   text", "-o", "csv"}),
            absl::StrCat("url,status_code,title\n", U("/dup-a"), ",200,Same\n", U("/dup-b"),
                         ",200,Same\n"));
  // Every positional word is part of the query, and options may stand
  // between them.
  EXPECT_EQ(Out({"search", "body", "-o", "csv", "text"}),
            absl::StrCat("url,status_code,title\n", U("/dup-a"), ",200,Same\n", U("/dup-b"),
                         ",200,Same\n"));
  // Page 2 with a limit of 1 is the second of the two matching pages.
  EXPECT_EQ(Out({"search", "-q", "body text", "-page", "2", "-limit", "1", "-o", "csv"}),
            absl::StrCat("url,status_code,title\n", U("/dup-b"), ",200,Same\n"));
  // Operators are matched as words.
  EXPECT_EQ(Out({"search", "-o", "json", "body OR nowhere"}), "null\n");
  EXPECT_EQ(Out({"search", "-o", "yaml", "nowhere"}), "[]\n");
  EXPECT_EQ(Out({"search", "sell fine", "-o", "csv"}),
            absl::StrCat("url,status_code,title\n", U("/about"), ",200,About us\n"));
  // With -q, a word is one too many.
  RunResult extra = box_->Run({"search", "-q", "body", "ignored"});
  // A stray argument is a usage error with status 2, unlike the status 1 of a missing query below.
  EXPECT_EQ(extra.status, 2);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err,
            "orbisk search: unexpected argument \"ignored\" (orbisk search -h lists the "
            "options)\n");

  // A fresh sandbox with no property shows that an empty query is refused before any database is
  // opened, which the final check confirms.
  Sandbox fresh;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"search"}, {"search", "   "}, {"search", "-q", " \t"}}) {
    RunResult r = fresh.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbisk search: query is required (-q or first argument)\n");
  }
  EXPECT_FALSE(std::filesystem::exists(fresh.DefaultDB())) << "database was opened";
}

TEST_F(ListingTest, DashboardFormats) {
  const nlohmann::json m = nlohmann::json::parse(Out({"dashboard", "-o", "json"}));
  // 8 pages, of which 2 are non-200 (the 404 and the 500) and 6 answered 200.
  EXPECT_EQ(m["total_results"], 8);
  EXPECT_EQ(m["non_200_count"], 2);
  EXPECT_EQ(m["status_200_count"], 6);
  EXPECT_EQ(m["status_4xx_count"], 1);
  EXPECT_EQ(m["status_5xx_count"], 1);
  EXPECT_EQ(m["redirect_1_count"], 1);
  EXPECT_EQ(m["max_redirects"], 1);
  EXPECT_EQ(m["duplicate_group_count"], 1);
  EXPECT_EQ(m["duplicate_page_count"], 2);
  EXPECT_EQ(m["internal_links_count"], 8);
  // The object has 34 keys in all; only the figures above are fixed, and the rest are read back
  // from this output.
  EXPECT_EQ(m.size(), 34u);
  EXPECT_GE(m["issue_count_by_category"]["http"], 2);

  // The table and CSV show the same figures.
  std::string table = absl::StrFormat(
      "Property 1 dashboard metrics\n"
      "  Total pages:              8\n"
      "  Pages with SEO issues:    %d\n"
      "  Pages with security issues: %d\n"
      "  Non-200 pages:            2\n"
      "  Total words:              %d\n"
      "  Avg words/page:           %.1f\n",
      m["pages_with_issues"].get<int>(), m["pages_with_security_issues"].get<int>(),
      m["total_words"].get<int>(), m["avg_words_per_page"].get<double>());
  // The CSV row names differ from the JSON keys (non200_count against non_200_count). Its
  // undetermined figures come from the JSON, so only the layout and the fixed counts are checked.
  std::string csv = absl::StrFormat(
      "metric,value\ntotal_results,8\npages_with_issues,%d\npages_with_security_issues,%d\n"
      "non200_count,2\ntotal_words,%d\navg_words_per_page,%.1f\ntotal_images,%d\n"
      "internal_links_count,8\nexternal_links_count,0\naverage_security_grade,%s\n",
      m["pages_with_issues"].get<int>(), m["pages_with_security_issues"].get<int>(),
      m["total_words"].get<int>(), m["avg_words_per_page"].get<double>(),
      m["total_images"].get<int>(), m["average_security_grade"].get<std::string>());
  // The table prints the grade line only when a grade exists, while the CSV always has an
  // average_security_grade row, possibly empty.
  if (!m["average_security_grade"].get<std::string>().empty()) {
    absl::StrAppend(&table, "  Avg security grade:       ",
                    m["average_security_grade"].get<std::string>(), "\n");
  }
  table += "  Issues by category:\n";
  // nlohmann::json keeps object keys sorted, so categories are expected in alphabetical order in
  // both the table and the CSV.
  for (const auto& [category, count] : m["issue_count_by_category"].items()) {
    absl::StrAppend(&table, "    ", category, ": ", count.get<int>(), "\n");
    absl::StrAppend(&csv, "issue_", category, ",", count.get<int>(), "\n");
  }
  EXPECT_EQ(Out({"dashboard"}), table);
  EXPECT_EQ(Out({"dashboard", "-o", "csv"}), csv);

  const std::string yaml = Out({"dashboard", "-o", "yml"});
  // YAML accepts "yml" as a format name and writes the field names without underscores.
  EXPECT_THAT(yaml, StartsWith("totalresults: 8\npageswithissues: "));
  EXPECT_THAT(yaml, HasSubstr("\nissuecountbyseverity:\n    error: "));
  EXPECT_THAT(yaml, HasSubstr("\nnon200count: 2\n"));
}

TEST_F(ListingTest, SEOIssuesFilteredByCategoryAndSeverity) {
  // One HTTP error per non-200 page, listed in page order.
  EXPECT_EQ(Out({"issues", "seo", "-category", "http"}),
            absl::StrCat(U("/missing"), "\terror\thttp\tHTTP 404; may affect indexing\n",
                         U("/broken"), "\terror\thttp\tHTTP 500; may affect indexing\n"));
  // Page 2 with a limit of 1 is the 500 issue, whose field column holds the status code.
  EXPECT_EQ(Out({"issues", "seo", "-category", "http", "-page", "2", "-limit", "1", "-o",
                 "csv"}),
            absl::StrCat("url,severity,category,field,message\n", U("/broken"),
                         ",error,http,500,HTTP 500; may affect indexing\n"));

  // Only the issues that match are printed, page after page.
  const std::vector<std::string> lines =
      Lines(Out({"issues", "seo", "-category", "meta", "-severity", "ERROR"}));
  // The severity filter matches "ERROR" although the stored severity is "error".
  EXPECT_THAT(lines, Each(HasSubstr("\terror\tmeta\t")));
  EXPECT_THAT(lines, Contains(absl::StrCat(U("/no-title"), "\terror\tmeta\tMissing page title")));
  EXPECT_THAT(lines, Contains(StartsWith(U("/about\t"))));

  const nlohmann::ordered_json rows = nlohmann::ordered_json::parse(
      Out({"issues", "seo", "-category", "http", "-limit", "1", "-o", "json"}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dump(), absl::StrCat(R"({"url":")", U("/missing"),
                                         R"(","severity":"error","category":"http",)"
                                         R"("field":"404","message":"HTTP 404; may affect indexing"})"));
  // The field is quoted so that YAML keeps "404" as a string, matching the JSON.
  EXPECT_EQ(Out({"issues", "seo", "-category", "http", "-limit", "1", "-o", "yaml"}),
            absl::StrCat("- url: ", U("/missing"),
                         "\n  severity: error\n  category: http\n  field: \"404\"\n"
                         "  message: HTTP 404; may affect indexing\n"));
  // An issue without a field: no key in JSON, an empty cell in CSV.
  const nlohmann::ordered_json canonical = nlohmann::ordered_json::parse(Out(
      {"issues", "seo", "-category", "canonical", "-severity", "warning", "-limit", "1", "-o",
       "json"}));
  // The home page comes first and has a canonical warning without a field.
  ASSERT_EQ(canonical.size(), 1u);
  EXPECT_EQ(canonical[0].dump(), absl::StrCat(R"({"url":")", U(""),
                                              R"(","severity":"warning","category":"canonical",)"
                                              R"("message":"Missing canonical URL"})"));
  EXPECT_EQ(Out({"issues", "seo", "-category", "canonical", "-severity", "warning", "-limit", "1",
                 "-o", "csv"}),
            absl::StrCat("url,severity,category,field,message\n", U(""),
                         ",warning,canonical,,Missing canonical URL\n"));
}

TEST_F(ListingTest, SEOIssuesWithHostileFiltersMatchNothing) {
  // Quotes, SQL text and a LIKE wildcard are matched as literal category names, so each matches
  // nothing. The row count checked at the end stays 8.
  for (const char* category : {"http' OR '1'='1", "\"; DROP TABLE scrape_results; --", "%"}) {
    EXPECT_EQ(Out({"issues", "seo", "-category", category, "-o", "csv"}),
              "url,severity,category,field,message\n")
        << category;
  }
  // No match prints null in JSON, [] in YAML and nothing at all in the table.
  EXPECT_EQ(Out({"issues", "seo", "-category", "nope", "-o", "json"}), "null\n");
  EXPECT_EQ(Out({"issues", "seo", "-category", "nope", "-o", "yaml"}), "[]\n");
  EXPECT_EQ(Out({"issues", "seo", "-category", "nope"}), "");
  EXPECT_EQ(QueryValue(box_->DefaultDB(), "SELECT COUNT(*) FROM scrape_results"), "8");
}

TEST_F(ListingTest, SecurityIssuesOfEverySeverity) {
  // A limit of 2 keeps the issues of the first two pages, the home page (the bare origin plus a
  // tab) and /about, across both severities.
  const std::vector<std::string> lines = Lines(Out({"issues", "security", "-limit", "2"}));
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_TRUE(absl::StartsWith(line, U("\t")) || absl::StartsWith(line, U("/about\t"))) << line;
  }
  EXPECT_THAT(lines, Contains(HasSubstr("\twarning\t")));
  EXPECT_THAT(lines, Contains(HasSubstr("\tinfo\t")));
  // A page far past the end prints only the CSV header.
  const std::string csv = Out({"issues", "security", "-page", "99", "-o", "csv"});
  EXPECT_EQ(csv, "url,severity,category,field,message\n");
}

TEST_F(ListingTest, BrokenLinksRedirectsAndOrphans) {
  // Each broken page with the pages that link to it.
  EXPECT_EQ(Out({"report-broken-links"}), absl::StrCat(U("/missing"), "\t404\t\t", U("/"), "\n",
                                                       U("/broken"), "\t500\t\t", U("/"), "\n"));
  // Page 2 with a limit of 1 is the 500 page, with /broken's only linking page in the last cell.
  EXPECT_EQ(Out({"report-broken-links", "-o", "csv", "-page", "2", "-limit", "1"}),
            absl::StrCat("url,status_code,title,linked_from\n", U("/broken"), ",500,,", U("/"),
                         "\n"));
  EXPECT_EQ(Out({"report-broken-links", "-o", "json", "-limit", "1"}),
            absl::StrFormat("[\n  {\n    \"url\": \"%s\",\n    \"status_code\": 404,\n"
                            "    \"title\": \"\",\n    \"linked_from\": [\n      \"%s\"\n"
                            "    ]\n  }\n]\n",
                            U("/missing"), U("/")));
  EXPECT_EQ(Out({"report-broken-links", "-o", "yaml", "-limit", "1"}),
            absl::StrCat("- url: ", U("/missing"), "\n  status_code: 404\n  title: \"\"\n",
                         "  linked_from:\n    - ", U("/"), "\n"));

  // /new is reported with the single redirect from /old, under its own URL rather than /old.
  EXPECT_EQ(Out({"report-redirects"}), absl::StrCat(U("/new"), "\t1 redirects\tNew page\n"));
  EXPECT_EQ(Out({"report-redirects", "-o", "csv"}),
            absl::StrCat("url,status_code,redirect_count,title\n", U("/new"), ",200,1,New page\n"));
  EXPECT_EQ(Out({"report-redirects", "-o", "yaml"}),
            absl::StrCat("- url: ", U("/new"),
                         "\n  status_code: 200\n  redirect_count: 1\n  title: New page\n"));

  // /new is an orphan because the stored link names /old, not /new.
  EXPECT_EQ(Out({"report-orphans"}), absl::StrCat(U("/new"), "\t200\tNew page\n"));
  EXPECT_EQ(Out({"report-orphans", "-o", "csv"}),
            absl::StrCat("url,status_code,title\n", U("/new"), ",200,New page\n"));
}

TEST_F(ListingTest, DuplicateGroups) {
  // The hash is read from the database rather than worked out here, so only the grouping and
  // formatting are checked.
  const std::string hash = QueryValue(
      box_->DefaultDB(), "SELECT content_hash FROM scrape_results WHERE url LIKE '%/dup-a'");
  ASSERT_FALSE(hash.empty());
  const std::string urls = absl::StrCat(U("/dup-a"), ", ", U("/dup-b"));
  EXPECT_EQ(Out({"report-duplicates"}), absl::StrCat(hash, "\t2\t", urls, "\n"));
  // The URLs are joined by ", ", so the CSV cell is quoted.
  EXPECT_EQ(Out({"report-duplicates", "-o", "csv"}),
            absl::StrCat("content_hash,count,urls\n", hash, ",2,\"", urls, "\"\n"));
  EXPECT_EQ(Out({"report-duplicates", "-o", "json"}),
            absl::StrFormat("[\n  {\n    \"content_hash\": \"%s\",\n    \"count\": 2,\n"
                            "    \"urls\": [\n      \"%s\",\n      \"%s\"\n    ]\n  }\n]\n",
                            hash, U("/dup-a"), U("/dup-b")));
  EXPECT_EQ(Out({"report-duplicates", "-o", "yaml"}),
            absl::StrFormat("- content_hash: %s\n  count: 2\n  urls:\n    - %s\n    - %s\n", hash,
                            U("/dup-a"), U("/dup-b")));
  // There is only one duplicate group, so page 2 prints just the header.
  EXPECT_EQ(Out({"report-duplicates", "-page", "2", "-o", "csv"}), "content_hash,count,urls\n");
}

// A database whose only property has no pages.
class EmptyPropertyTest : public ::testing::Test {
 protected:
  // Property 1 exists but has never been crawled, so every listing has a property and no rows.
  void SetUp() override {
    RunResult r = box_.Run({"properties", "create", "Empty", "http://127.0.0.1:9/"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Out(const std::vector<std::string>& args) {
    RunResult r = box_.Run(args);
    EXPECT_EQ(r.status, 0) << absl::StrJoin(args, " ") << "\n" << r.err;
    return r.out;
  }
  Sandbox box_;
};

TEST_F(EmptyPropertyTest, EmptyListsInEveryFormat) {
  struct Case {
    std::vector<std::string> command;
    std::string csv_header;
    bool all_formats;  // JSON and YAML too
  };
  const std::vector<Case> cases = {
      {{"pages"}, "url,status_code,title", true},
      {{"pages", "-analytics"}, "url,status_code,title,ga_page_views,gsc_clicks,ga_sessions",
       false},
      {{"search", "fine"}, "url,status_code,title", false},
      {{"issues", "seo"}, "url,severity,category,field,message", true},
      {{"issues", "security"}, "url,severity,category,field,message", false},
      {{"report-broken-links"}, "url,status_code,title,linked_from", false},
      {{"report-redirects"}, "url,status_code,redirect_count,title", false},
      {{"report-duplicates"}, "content_hash,count,urls", true},
      {{"report-orphans"}, "url,status_code,title", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrJoin(c.command, " "));
    // Options go between the command words and any positional argument.
    auto run = [&](std::vector<std::string> options) {
      std::vector<std::string> args = c.command;
      // The options go after both words of an "issues" command and after the first word of any
      // other. For example, {"search", "fine"} becomes search -property-id 1 fine.
      const size_t at = c.command[0] == "issues" ? 2 : 1;
      options.insert(options.begin(), {"-property-id", "1"});
      args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), options.begin(), options.end());
      return Out(args);
    };
    // The table format prints nothing at all for an empty list.
    EXPECT_EQ(run({}), "");
    EXPECT_EQ(run({"-o", "csv"}), c.csv_header + "\n");
    if (c.all_formats) {
      EXPECT_EQ(run({"-o", "json"}), "null\n");
      EXPECT_EQ(run({"-o", "yaml"}), "[]\n");
    }
  }
}

TEST_F(EmptyPropertyTest, DashboardOfAPropertyWithoutPages) {
  // With no pages the average is 0.0, and the security-grade line is left out.
  EXPECT_EQ(Out({"dashboard", "-property-id", "1"}),
            "Property 1 dashboard metrics\n"
            "  Total pages:              0\n"
            "  Pages with SEO issues:    0\n"
            "  Pages with security issues: 0\n"
            "  Non-200 pages:            0\n"
            "  Total words:              0\n"
            "  Avg words/page:           0.0\n");
  EXPECT_EQ(Out({"dashboard", "-property-id", "1", "-o", "csv"}),
            "metric,value\ntotal_results,0\npages_with_issues,0\npages_with_security_issues,0\n"
            "non200_count,0\ntotal_words,0\navg_words_per_page,0.0\ntotal_images,0\n"
            "internal_links_count,0\nexternal_links_count,0\naverage_security_grade,\n");
  const nlohmann::json m =
      nlohmann::json::parse(Out({"dashboard", "-property-id", "1", "-o", "json"}));
  EXPECT_EQ(m["improvement_opportunity_score"], 0);
  // Severities always appear, with zero counts, while categories appear only when some issue has
  // them.
  EXPECT_EQ(m["issue_count_by_severity"].dump(), R"({"error":0,"info":0,"warning":0})");
  EXPECT_EQ(m["issue_count_by_category"].dump(), "{}");
}

TEST(ListingCommandsTest, NeedAPropertyThatExists) {
  Sandbox fresh;
  // The fresh sandbox has no property and no default, so each command must stop with the same
  // message and hint.
  const std::vector<std::vector<std::string>> commands = {
      {"pages"},           {"search", "x"},         {"dashboard"},
      {"issues", "seo"},   {"issues", "security"},  {"report-broken-links"},
      {"report-redirects"}, {"report-duplicates"},  {"report-orphans"}};
  for (const std::vector<std::string>& args : commands) {
    RunResult r = fresh.Run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(FatalMessageAndHint(r.err),
              std::make_pair(std::string("no property-id provided and no default property set"),
                             std::string("Set one with: orbisk properties use <id> (orbisk "
                                         "properties list shows the ids), or give -property-id.")))
        << args[0] << ": " << r.err;
  }
  // A property that does not exist is no empty property.
  ASSERT_EQ(fresh.Run({"properties", "create", "Only", "http://127.0.0.1:9/"}).status, 0);
  // args is a copy, so appending -property-id 2 leaves the shared list unchanged.
  for (std::vector<std::string> args : commands) {
    args.insert(args.end(), {"-property-id", "2"});
    RunResult r = fresh.Run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(FatalMessageAndHint(r.err),
              std::make_pair(std::string("get property 2: sql: no rows in result set"),
                             std::string("No property has id 2; orbisk properties list shows "
                                         "the property ids.")))
        << args[0] << ": " << r.err;
  }
}

// Rows written straight into the database: what the listing commands make
// of hostile page text and of links to broken pages.
class StoredRowsTest : public ::testing::Test {
 protected:
  // Every test starts with property 1 as the default and empty page and link tables.
  void SetUp() override {
    RunResult r = box_.Run({"properties", "create", "Site", "http://127.0.0.1:9/"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(box_.Run({"properties", "use", "1"}).status, 0);
  }
  // Builds the SQL by joining strings, so the path, title and chain must contain no single quote.
  // The path doubles as the row id, and an empty chain is stored as NULL.
  void AddPage(const std::string& path, int status, const std::string& title,
               const std::string& redirect_chain = "") {
    const std::string chain = redirect_chain.empty() ? "NULL" : "'" + redirect_chain + "'";
    ASSERT_EQ(ExecSQL(box_.DefaultDB(),
                      absl::StrCat("INSERT INTO scrape_results (id, property_id, url, title, "
                                   "status_code, redirect_chain) VALUES ('",
                                   path, "', 1, '", U(path), "', '", title, "', ", status, ", ",
                                   chain, ")")),
              "");
  }
  // Stores a link between two URLs built with U, whether or not either page has a row.
  void AddLink(const std::string& from, const std::string& to) {
    ASSERT_EQ(ExecSQL(box_.DefaultDB(),
                      absl::StrCat("INSERT INTO page_links (property_id, from_url, to_url) "
                                   "VALUES (1, '", U(from), "', '", U(to), "')")),
              "");
  }
  std::string Out(const std::vector<std::string>& args) {
    RunResult r = box_.Run(args);
    EXPECT_EQ(r.status, 0) << absl::StrJoin(args, " ") << "\n" << r.err;
    return r.out;
  }
  // The same origin as the property URL given in SetUp.
  static std::string U(const std::string& path) { return "http://127.0.0.1:9" + path; }
  Sandbox box_;
};

TEST_F(StoredRowsTest, TableRowsStayOneLineAndInert) {
  // An escape sequence that would turn the terminal red, a tab and a line
  // break in a title.
  AddPage("/p", 200, "Red\x1b[31m alert\tnow\nmore");
  // The table shows ESC as the text \x1b and turns the tab and the line break into spaces, keeping
  // one line per row.
  EXPECT_EQ(Out({"pages"}), U("/p") + "\t200\tRed\\x1b[31m alert now more\n");
  // CSV keeps the raw bytes and quotes the cell, since it holds a line break.
  EXPECT_EQ(Out({"pages", "-o", "csv"}),
            "url,status_code,title\n" + U("/p") + ",200,\"Red\x1b[31m alert\tnow\nmore\"\n");
  EXPECT_THAT(Out({"pages", "-o", "json"}), HasSubstr("\"Red\\u001b[31m alert\\tnow\\nmore\""));
}

// /b links to both /old and /gone but is named once. /c links elsewhere and is not named.
TEST_F(StoredRowsTest, BrokenPagesNameEveryPageLinkingToThem) {
  // /gone was reached from /old through a redirect: links to either count.
  AddPage("/gone", 404, "", "[\"" + U("/old") + "\",\"" + U("/gone") + "\"]");
  AddLink("/a", "/old");
  AddLink("/b", "/gone");
  AddLink("/b", "/old");
  AddLink("/c", "/elsewhere");
  // Seven pages link to /dead; the table names five.
  AddPage("/dead", 410, "Dead");
  for (const char* from : {"/1", "/2", "/3", "/4", "/5", "/6", "/7"}) AddLink(from, "/dead");
  // Nothing links to /lonely.
  AddPage("/lonely", 500, "");

  // Beyond five linking pages the table adds a count of the rest, so 7 becomes five names and "(+2
  // more)". /lonely ends with an empty column.
  EXPECT_EQ(Out({"report-broken-links"}),
            absl::StrCat(U("/gone"), "\t404\t\t", U("/a"), " ", U("/b"), "\n",  //
                         U("/dead"), "\t410\tDead\t", U("/1"), " ", U("/2"), " ", U("/3"), " ",
                         U("/4"), " ", U("/5"), " (+2 more)\n",  //
                         U("/lonely"), "\t500\t\t\n"));
  // A limit of 2 on page 2 leaves the third broken page, /lonely, with an empty linked_from cell.
  EXPECT_EQ(Out({"report-broken-links", "-o", "csv", "-limit", "2", "-page", "2"}),
            absl::StrCat("url,status_code,title,linked_from\n", U("/lonely"), ",500,,\n"));
  const nlohmann::json rows = nlohmann::json::parse(Out({"report-broken-links", "-o", "json"}));
  ASSERT_EQ(rows.size(), 3u);
  // JSON lists all seven linking pages, with no cut-off.
  EXPECT_EQ(rows[1]["linked_from"].size(), 7u);
  // A page with no links to it gets an empty array, not null.
  EXPECT_EQ(rows[2]["linked_from"], nlohmann::json::array());
}

// Listings read stored JSON-LD without reaching for the network: the
// vocabulary comes from the cache file or the program's own copy, and pages
// stored without JSON-LD (null, or [] as older versions wrote it) are not
// validated at all.
TEST_F(StoredRowsTest, ListingsCheckStoredJSONLDOffline) {
  // Answers every request with 503 and counts it; the test requires the count to stay 0.
  HttpServer vocabulary_site;
  std::atomic<int> requests{0};
  vocabulary_site.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.status = 503;
  });
  vocabulary_site.Start();
  box_.SetEnv("ORBISK_SCHEMA_ORG_URL", absl::StrCat("http://127.0.0.1:", vocabulary_site.port()));
  // Puts the cache directory inside the sandbox, so no cache from outside the test is read.
  box_.SetEnv("XDG_CACHE_HOME", box_.dir() + "/cache");
  // Every page has a stale JSON-LD finding stored and a title issue.
  const std::string issues =
      "'[{\"category\":\"jsonld\",\"field\":\"x\",\"message\":\"stale\",\"severity\":"
      "\"error\"},{\"category\":\"meta\",\"field\":\"title\",\"message\":\"Missing "
      "title\",\"severity\":\"error\"}]'";
  // Three pages: one with an Article, one with '[]' and one with 'null' as their JSON-LD. All
  // three carry the same stored jsonld and meta findings.
  ASSERT_EQ(ExecSQL(box_.DefaultDB(),
                    absl::StrCat("INSERT INTO scrape_results (id, property_id, url, status_code, "
                                 "jsonld_json, seo_verification_errors) VALUES "
                                 "('a', 1, '", U("/article"), "', 200, "
                                 "'[{\"@context\":\"https://schema.org\",\"@type\":\"Article\"}]', ",
                                 issues, "), ('b', 1, '", U("/plain"), "', 200, '[]', ", issues,
                                 "), ('c', 1, '", U("/none"), "', 200, 'null', ", issues, ")")),
            "");
  RunResult r = box_.Run({"issues", "seo", "-severity", "all", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json rows = nlohmann::json::parse(r.out);
  ASSERT_TRUE(rows.is_array()) << r.out;
  // The stale findings are gone; only the article has JSON-LD findings, worked
  // out afresh against the vocabulary (an Article without its headline).
  std::map<std::string, std::vector<std::string>> jsonld;
  std::map<std::string, int> meta;
  for (const nlohmann::json& row : rows) {
    const std::string url = row["url"].get<std::string>();
    if (row["category"] == "jsonld") jsonld[url].push_back(row["message"].get<std::string>());
    if (row["category"] == "meta") ++meta[url];
  }
  // The stored meta finding is kept, one per page, while the stored jsonld finding is not reported
  // for any of them.
  EXPECT_EQ(meta, (std::map<std::string, int>{{U("/article"), 1}, {U("/none"), 1},
                                              {U("/plain"), 1}}));
  ASSERT_EQ(jsonld.size(), 1u) << r.out;
  EXPECT_THAT(jsonld[U("/article")], Not(Contains("stale")));
  EXPECT_THAT(jsonld[U("/article")], Contains(HasSubstr("headline")));
  // No request reached the vocabulary server.
  EXPECT_EQ(requests, 0);
  EXPECT_THAT(r.err, Not(HasSubstr("Warning")));
}

}  // namespace
}  // namespace orbisk::testing
