// Runs the built `orbisk monitoring alerts | decay` and `orbisk export
// dashboard-summary | webpages` over crawls of a copy of the bundled sample
// site on 127.0.0.1. Between two crawls the copy's robots.txt changes, its
// sitemap shrinks and a page Search Console sends clicks to turns noindex;
// the alerts after the second crawl name each change. The loopback
// stand-in of the product web service answers two periods of Search
// Console figures for content decay, or fails the way a lapsed Google
// authorisation or a missing token does.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/time/civil_time.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "support/loopback.h"
#include "support/orbisk_runner.h"
#include "support/service_standin.h"

namespace orbisk::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Reads the whole file as bytes; a missing or unreadable file gives an empty string rather than a
// failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces every occurrence of from with to. The ASSERT only stops this helper, not the calling
// test, so a pattern missing from the file is reported with the path while the test goes on.
void Edit(const std::string& path, const std::string& from, const std::string& to) {
  const std::string text = ReadFile(path);
  ASSERT_THAT(text, HasSubstr(from)) << path;
  WriteFile(path, absl::StrReplaceAll(text, {{from, to}}));
}

// Splits on newlines and drops the one empty element a trailing newline leaves, so "a\nb\n" gives
// {"a", "b"} and an empty output gives an empty vector. The size checks on report lines rely on
// this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The robots.txt in place for the first crawl, which becomes the baseline; the alerts test later
// swaps it for a blanket Disallow to raise the robots alert.
constexpr char kRobots[] = "User-agent: *\nDisallow: /cart/\n";

class MonitoringBinaryTest : public ::testing::Test {
 protected:
  // Each test edits its own copy of the sample site inside the sandbox directory, so the source
  // tree is never modified. The property created here is the first one, which is why later traces
  // and queries expect property_id 1.
  void SetUp() override {
    root_ = box_.dir() + "/site";
    std::filesystem::copy(ORBISK_SOURCE_DIR "/demo/site", root_,
                          std::filesystem::copy_options::recursive);
    WriteFile(root_ + "/robots.txt", kRobots);
    site_ = std::make_unique<SampleSite>(std::vector<std::string>{"-root", root_});
    // An empty URL means the site never came up, and every later step would go to nowhere.
    ASSERT_FALSE(site_->url().empty());
    site_->ServeVocabularyTo(box_);
    ASSERT_EQ(box_.Run({"properties", "create", "Northwind", site_->url()}).status, 0);
    ASSERT_EQ(box_.Run({"properties", "use", "1"}).status, 0);
  }

  void Crawl() {
    RunResult r = box_.Run({"crawl"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Points the binary at the service through environment variables and links the property to the
  // site's Search Console entry. With with_token false, no value is passed for the token, so the
  // binary has none to send.
  void UseService(ServiceStandin& service, bool with_token = true) {
    ASSERT_TRUE(service.Start());
    box_.SetEnv("ORBISK_SERVICE_URL", service.URL());
    box_.SetEnv("ORBISK_SERVICE_TOKEN",
                with_token ? std::optional<std::string>("standin-token") : std::nullopt);
    ASSERT_EQ(box_.Run({"properties", "configure", "-gsc-site", site_->url()}).status, 0);
  }

  // Parsing without exceptions yields a discarded value on malformed output. The EXPECTs let the
  // test continue, so later field checks run against that value instead of aborting.
  nlohmann::json RunJSON(const std::vector<std::string>& args) {
    RunResult r = box_.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    nlohmann::json parsed = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << r.out;
    return parsed;
  }

  // Builds absolute page URLs in the same form the binary reports them, so they can be compared
  // with report fields directly.
  std::string Page(const std::string& path) const { return site_->origin() + path; }

  Sandbox box_;
  std::string root_;
  std::unique_ptr<SampleSite> site_;
};

// Keeps the alerts' order, so ElementsAre checks both which categories appear and their sequence.
std::vector<std::string> Categories(const nlohmann::json& report) {
  std::vector<std::string> out;
  for (const nlohmann::json& a : report["alerts"]) out.push_back(a["category"]);
  return out;
}

TEST_F(MonitoringBinaryTest, AlertsNameWhatChangedBetweenTwoCrawls) {
  // Before any crawl there is no baseline.
  RunResult r = box_.Run({"monitoring", "alerts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[info] No baseline yet: Run a crawl to capture a baseline — change alerts compare "
            "against the last completed crawl.\n");
  // The command writes a trace of the app call to stderr, which shows the property id it asked
  // for.
  EXPECT_THAT(r.err, HasSubstr("app_call method=GetChangeAlertsForProperty "
                               "fields={\"property_id\":1}\n"));
  nlohmann::json report = RunJSON({"monitoring", "alerts", "-o", "json"});
  // With no completed crawl the JSON report has no baseline time, but it still carries a UTC check
  // time.
  EXPECT_FALSE(report.contains("baseline_at"));
  EXPECT_THAT(report["checked_at"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));

  // The first crawl stores its robots.txt and captures the baseline.
  Crawl();
  const std::string db = box_.DefaultDB();
  // The first crawl stores its robots.txt in app_settings under a key that holds the property id.
  // The stored content must equal kRobots exactly.
  EXPECT_EQ(QueryValue(db, "SELECT json_extract(value_json, '$.content') FROM app_settings "
                           "WHERE key = 'property_robots_txt:1'"),
            kRobots);
  r = box_.Run({"monitoring", "alerts"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  // One header line with the baseline and check times, then the single info line.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_THAT(lines[0], MatchesRegex("Baseline: [0-9T:Z-]{20}  Checked: [0-9T:Z-]{20}"));
  EXPECT_EQ(lines[1], "[info] No critical changes: Nothing unusual compared to the last crawl "
                      "baseline.");

  // Search Console sends the jacket page clicks (the analytics cache is
  // filled by a report that refreshes it).
  ServiceStandin service({.traffic = SampleSiteTraffic()});
  UseService(service);
  // This report is run only to fill the analytics cache, which the noindex alert reads its click
  // count from.
  ASSERT_EQ(box_.Run({"priority-fix"}).status, 0);

  // The site changes: robots.txt, a shorter sitemap, a noindex page.
  WriteFile(root_ + "/robots.txt", "User-agent: *\nDisallow: /\n");
  // Removes four entries from the sitemap. Each entry must appear exactly as written, with the
  // {{ORIGIN}} placeholder, or Edit fails.
  for (const char* path : {"/products/gale-trekking-poles.html", "/products/lantern-headlamp.html",
                           "/contact.html", "/returns.html"}) {
    Edit(root_ + "/sitemap.xml",
         absl::StrCat("  <url><loc>{{ORIGIN}}", path, "</loc><lastmod>2026-03-01</lastmod></url>\n"),
         "");
  }
  // Appending, rather than rewriting, keeps any headers the sample site already declares and adds
  // a noindex header for the jacket page only.
  std::ofstream(root_ + "/_headers", std::ios::app)
      << "/products/fjord-shell-jacket.html X-Robots-Tag: NoIndex\n";
  Crawl();

  report = RunJSON({"monitoring", "alerts", "-o", "json"});
  // Alerts come out as robots, sitemap, then noindex, so indexes 1 and 2 below pick the sitemap
  // and noindex alerts.
  EXPECT_THAT(Categories(report), ElementsAre("robots", "sitemap", "noindex"));
  EXPECT_TRUE(report.contains("baseline_at"));
  const nlohmann::json& sitemap = report["alerts"][1];
  EXPECT_EQ(sitemap["severity"], "warning");
  EXPECT_THAT(sitemap["message"].get<std::string>(),
              MatchesRegex("Sitemap URLs fell from ([0-9]+) to ([0-9]+) \\([0-9]+%\\)\\. URLs "
                           "may have been removed or sitemaps failed to refresh\\."));
  const nlohmann::json& noindex = report["alerts"][2];
  EXPECT_EQ(noindex["severity"], "critical");
  EXPECT_EQ(noindex["url"], Page("/products/fjord-shell-jacket.html"));
  // 188 is the jacket's click count in the sample traffic, the same figure the decay test starts
  // from.
  EXPECT_EQ(noindex["message"], "Page gained a noindex directive but had 188 GSC clicks in cache.");
  EXPECT_EQ(noindex["result_id"].get<std::string>().size(), 36u);

  // The same report in the other formats.
  r = box_.Run({"monitoring", "alerts"});
  lines = Lines(r.out);
  // Text output is a header line plus one line per alert: three alerts give four lines.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[1], "[warning] robots.txt changed: robots.txt content differs from the last "
                      "crawl baseline. Review disallow rules and sitemap directives.");
  EXPECT_EQ(lines[3], absl::StrCat("[critical] New noindex on traffic page: Page gained a "
                                   "noindex directive but had 188 GSC clicks in cache. (",
                                   Page("/products/fjord-shell-jacket.html"), ")"));
  r = box_.Run({"monitoring", "alerts", "-o", "csv"});
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "severity,category,title,message,url");
  EXPECT_EQ(lines[1], "warning,robots,robots.txt changed,robots.txt content differs from the "
                      "last crawl baseline. Review disallow rules and sitemap directives.,");
  EXPECT_THAT(lines[3], StartsWith("critical,noindex,New noindex on traffic page,"));
  r = box_.Run({"monitoring", "alerts", "-o", "yaml"});
  EXPECT_THAT(r.out, StartsWith("alerts:\n    - severity: warning\n      category: robots\n"));
  // The YAML keys appear without underscores, unlike the JSON ones.
  EXPECT_THAT(r.out, HasSubstr("\nbaselineat: "));
  EXPECT_THAT(r.out, HasSubstr("\nneedsgooglereconnect: false\n"));

  // A crawl that changes nothing more compares with the second crawl.
  Crawl();
  report = RunJSON({"monitoring", "alerts", "-o", "json"});
  EXPECT_THAT(Categories(report), ElementsAre("ok"));
}

TEST_F(MonitoringBinaryTest, DecayRanksPagesThatLostClicks) {
  // Two crawls with a named snapshot after each. Only the parka's title differs between them,
  // which is the cause the decay report is expected to name for that page.
  Crawl();
  // A title changed between the two newest snapshots.
  ASSERT_EQ(box_.Run({"snapshots", "create", "before"}).status, 0);
  Edit(root_ + "/products/tundra-down-parka.html", "<title>Tundra Down Parka |",
       "<title>Parka |");
  Crawl();
  ASSERT_EQ(box_.Run({"snapshots", "create", "after"}).status, 0);

  // The prior period is the sample traffic; in the current one three pages
  // lost clicks and one only impressions.
  std::vector<PageTraffic> prior = SampleSiteTraffic();
  std::vector<PageTraffic> current = prior;
  for (PageTraffic& p : current) {
    // Each page is matched by path. Pages not listed keep their prior figures in the current
    // period.
    if (p.path == "/products/fjord-shell-jacket.html") p.clicks = 100;  // 188 -> 100
    if (p.path == "/products/tundra-down-parka.html") p.clicks = 100;   // 143 -> 100
    if (p.path == "/blog/winter-layering.html") p.clicks = 80;          // -5%: kept out
    if (p.path == "/blog/storm-shelter.html") p.impressions = 1000;     // 47 clicks, -55% impr.
  }
  // Dropping the about page from the current period leaves it with no current clicks at all.
  std::erase_if(current, [](const PageTraffic& p) { return p.path == "/about.html"; });
  // The split date is fourteen days before today in local time, as YYYY-MM-DD. Queries are
  // answered with the prior figures or the current ones according to this date.
  const std::string split = absl::FormatCivilTime(
      absl::ToCivilDay(absl::Now(), absl::LocalTimeZone()) - 14);
  ServiceStandin service({.traffic = current, .earlier_before = split, .earlier_traffic = prior});
  UseService(service);

  nlohmann::json report = RunJSON({"monitoring", "decay", "-o", "json"});
  // The expected order follows clicks at risk from high to low: jacket 188→100 gives 88, parka
  // 143→100 gives 43, about gives 6, storm shelter 0.
  EXPECT_EQ(report["total"], 4);
  ASSERT_EQ(report["rows"].size(), 4u) << report.dump();
  const nlohmann::json& first = report["rows"][0];
  EXPECT_EQ(first["url"], Page("/products/fjord-shell-jacket.html"));
  EXPECT_EQ(first["prior_clicks"], 188);
  EXPECT_EQ(first["current_clicks"], 100);
  EXPECT_EQ(first["clicks_at_risk"], 88);
  EXPECT_EQ(first["title"], "Fjord Shell Jacket | Northwind Outfitters");
  EXPECT_EQ(first["likely_cause"],
            "Traffic fell — review content freshness, SERP snippet, and competitors");
  EXPECT_EQ(report["rows"][1]["url"], Page("/products/tundra-down-parka.html"));
  EXPECT_EQ(report["rows"][1]["likely_cause"], "Title changed since previous crawl snapshot");
  EXPECT_EQ(report["rows"][2]["url"], Page("/about.html"));  // 6 clicks, gone
  EXPECT_EQ(report["rows"][3]["url"], Page("/blog/storm-shelter.html"));
  EXPECT_EQ(report["rows"][3]["clicks_at_risk"], 0);
  // Dates are YYYY-MM-DD, so comparing them as strings orders them by date, which is what the
  // checks against split rely on.
  EXPECT_EQ(report["current_end"].get<std::string>().size(), 10u);
  EXPECT_LT(report["prior_end"].get<std::string>(), split);
  EXPECT_GE(report["current_end"].get<std::string>(), split);
  // Two Search Console queries of 5000 rows by page.
  std::vector<ServiceStandin::Request> requests = service.Requests();
  int decay_queries = 0;
  // Counts only page-level queries of 5000 rows whose dates fall inside the report's window. One
  // query per period gives two.
  for (const auto& req : requests) {
    if (req.json.value("rowLimit", 0) == 5000 && req.json["dimensions"] == nlohmann::json({"page"}) &&
        req.json.value("startDate", "") >= report["prior_start"].get<std::string>() &&
        req.json.value("endDate", "") <= report["current_end"].get<std::string>()) {
      ++decay_queries;
    }
  }
  EXPECT_EQ(decay_queries, 2);

  // With limit 2 the text output has the window line plus two rows.
  RunResult r = box_.Run({"monitoring", "decay", "-limit", "2", "-min-drop", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("app_call method=GetContentDecayForProperty "
                               "fields={\"limit\":2,\"min_drop_pct\":30,\"property_id\":1}"));
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], absl::StrCat("Window: ", report["prior_start"].get<std::string>(), " to ",
                                   report["prior_end"].get<std::string>(), " vs ",
                                   report["current_start"].get<std::string>(), " to ",
                                   report["current_end"].get<std::string>()));
  EXPECT_EQ(lines[1], absl::StrCat(Page("/products/fjord-shell-jacket.html"),
                                   "\t47% drop\tclicks 188→100\trisk=88\tTraffic fell — review "
                                   "content freshness, SERP snippet, and competitors"));
  // Tundra fell by 30%, the threshold.
  EXPECT_THAT(lines[2], StartsWith(Page("/products/tundra-down-parka.html") + "\t30% drop\t"));

  r = box_.Run({"monitoring", "decay", "-o", "csv"});
  lines = Lines(r.out);
  // A header plus all four decay rows.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "url,title,prior_clicks,current_clicks,clicks_change_pct,clicks_at_risk,"
                      "likely_cause");
  // -46.8 is (100 − 188) / 188 × 100 rounded to one decimal; the text output rounds the same drop
  // to 47%. The cause is quoted because it contains commas, and the title, which has none, is not.
  EXPECT_EQ(lines[1], absl::StrCat(Page("/products/fjord-shell-jacket.html"),
                                   ",Fjord Shell Jacket | Northwind Outfitters,188,100,-46.8,88,"
                                   "\"Traffic fell — review content freshness, SERP snippet, and "
                                   "competitors\""));
  r = box_.Run({"monitoring", "decay", "-o", "yaml"});
  EXPECT_THAT(r.out, HasSubstr("\nrows:\n    - url: "));
  EXPECT_THAT(r.out, HasSubstr("\ntotal: 4\n"));

  // A lapsed Google authorisation is a flag, not a failure.
  service.SetMode(ServiceStandin::Mode::kReauth);
  report = RunJSON({"monitoring", "decay", "-o", "json"});
  EXPECT_EQ(report["needs_google_reconnect"], true);
  EXPECT_EQ(report["rows"], nlohmann::json::array());
  EXPECT_EQ(report["current_start"], "");
  r = box_.Run({"monitoring", "decay"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("reconnect the Google account"));

  // Any other failure is fatal.
  service.SetMode(ServiceStandin::Mode::kServerError);
  r = box_.Run({"monitoring", "decay"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("API returned 500"));
  EXPECT_EQ(r.out, "");
}

// Without a token the command fails before contacting the service: the service records no
// requests, and stderr holds a timestamped error line.
TEST_F(MonitoringBinaryTest, DecayWithoutServiceTokenFails) {
  ServiceStandin service({.traffic = SampleSiteTraffic()});
  UseService(service, /*with_token=*/false);
  RunResult r = box_.Run({"monitoring", "decay"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, MatchesRegex(std::string("(.|\n)*") + kTimestampPattern + "(.|\n)*"));
  EXPECT_TRUE(service.Requests().empty());
}

// 2 << 20 is 2,097,152 bytes of text. The link added to index.html is what lets the crawl reach
// the big page.
TEST_F(MonitoringBinaryTest, ExportsToFilesAndStandardOutput) {
  // A 2 MB page keeps the export larger than a pipe holds.
  WriteFile(root_ + "/big.html",
            "<html><head><title>Big</title></head><body><p>" + std::string(2 << 20, 'w') +
                "</p></body></html>");
  Edit(root_ + "/index.html", "<a href=\"/privacy.html\">Privacy</a>",
       "<a href=\"/privacy.html\">Privacy</a> <a href=\"/big.html\">Big</a>");
  // An empty property first.
  RunResult r = box_.Run({"export", "webpages"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("app_call method=ListStoredResultsWithAnalyticsForProperty "
                               "fields={\"limit\":500,\"page\":1,\"property_id\":1}\n"));
  // An output of "-" sends the summary to stdout. The summary is not written to a file, and it
  // ends at the closing brace with no trailing newline.
  r = box_.Run({"export", "dashboard-summary", "-output", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json summary = nlohmann::json::parse(r.out);
  EXPECT_EQ(summary["total_pages"], 0);
  EXPECT_EQ(summary["property_name"], "Northwind");
  EXPECT_EQ(r.out.back(), '}');
  EXPECT_THAT(r.err, Not(HasSubstr("Wrote")));

  Crawl();
  const std::string db = box_.DefaultDB();
  // The JSONL export must have exactly one line per row in scrape_results.
  const int pages = std::stoi(QueryValue(db, "SELECT COUNT(*) FROM scrape_results"));
  r = box_.Run({"export", "webpages", "-output", "pages.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Wrote webpages JSONL to pages.jsonl\n"));
  const std::vector<std::string> lines = Lines(ReadFile(box_.dir() + "/pages.jsonl"));
  ASSERT_EQ(static_cast<int>(lines.size()), pages);
  std::map<std::string, nlohmann::json> by_url;
  for (const std::string& line : lines) {
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line.substr(0, 200);
    // Lines are keyed by their URL field, so the big page's record can be found whatever the
    // export order.
    by_url[j["URL"]] = j;
  }
  EXPECT_EQ(by_url[Page("/big.html")]["Title"], "Big");

  r = box_.Run({"export", "dashboard-summary", "-output", "summary.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Wrote dashboard summary to summary.json\n"));
  summary = nlohmann::json::parse(ReadFile(box_.dir() + "/summary.json"));
  EXPECT_EQ(summary["total_pages"], pages);
  EXPECT_TRUE(summary["issue_count_by_category"].is_object());

  // A reader that goes away: one fatal line, a failure status, and the
  // earlier complete file untouched when the target is a file that cannot
  // be written.
  const std::string script = absl::StrCat(
      "\"", BinaryPath(), "\" export webpages -db \"", db,
      "\" -property-id 1 2>err.txt | head -c 100 >/dev/null; exit ${PIPESTATUS[0]}");
  const int status = std::system(
      absl::StrCat("cd \"", box_.dir(), "\" && bash -c '", absl::StrReplaceAll(script, {{"'", "'\\''"}}), "'")
          .c_str());
  // std::system returns a wait status, so WEXITSTATUS is needed to get the exit code.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = ReadFile(box_.dir() + "/err.txt");
  EXPECT_THAT(err, MatchesRegex(std::string("(.|\n)*") + kTimestampPattern +
                                "write: write /dev/stdout: broken pipe\n"));

  // Writes to /dev/full fail with ENOSPC, so the export must fail with status 1 and name that
  // error.
  r = box_.Run({"export", "webpages", "-output", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("no space left on device"));
  r = box_.Run({"export", "webpages", "-output", "missing-dir/pages.jsonl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("open missing-dir/pages.jsonl: no such file or directory"));
  std::vector<std::string> names;
  // After the failed writes, no file whose name contains ".tmp-" may remain in the sandbox
  // directory.
  for (const auto& entry : std::filesystem::directory_iterator(box_.dir())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::Each(::testing::Not(HasSubstr(".tmp-"))));
}

}  // namespace
}  // namespace orbisk::testing
