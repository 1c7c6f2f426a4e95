// Runs the built `orbisk priority-fix` and `orbisk snapshots ...` over crawls
// of a copy of the bundled sample site on 127.0.0.1. The copy is changed
// between two crawls (a page deleted, another page deleted that Search
// Console sends clicks to, titles changed or blanked, a page added) to
// check what a comparison of the two snapshots flags. The loopback stand-in
// of the product web service supplies the sample site's traffic, or fails
// the way a missing token or a lapsed Google authorisation does.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "support/loopback.h"
#include "support/orbisk_runner.h"
#include "support/service_standin.h"

namespace orbisk::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string instead of an
// error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates or truncates the file. The temporary stream flushes and closes at the end of the
// statement, and a failed write is not reported.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces `from` by `to` in the file, which must hold it.
void Edit(const std::string& path, const std::string& from, const std::string& to) {
  // The ASSERT only returns from Edit, so the calling test goes on with the failure recorded.
  // StrReplaceAll changes every occurrence of from, not just the first.
  const std::string text = ReadFile(path);
  ASSERT_THAT(text, HasSubstr(from)) << path;
  WriteFile(path, absl::StrReplaceAll(text, {{from, to}}));
}

// Splitting "a\nb\n" gives {"a", "b", ""}, and the trailing empty piece is dropped to leave {"a",
// "b"}. An empty text gives {""}, which becomes an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The sample site copied to a directory of its own and served from there,
// so a test can change it between crawls.
class ChangingSite {
 public:
  // The server is started only after the copy is complete. Serving from the copy with -root lets
  // Change rewrite the files the server reads without touching the source tree.
  explicit ChangingSite(const std::string& scratch) : root_(scratch + "/site") {
    std::filesystem::copy(ORBISK_SOURCE_DIR "/demo/site", root_,
                          std::filesystem::copy_options::recursive);
    server_ = std::make_unique<SampleSite>(std::vector<std::string>{"-root", root_});
  }

  const std::string& url() const { return server_->url(); }
  // Page builds the absolute URL the crawl stores, and File builds the path inside the copy. Both
  // take a path that starts with "/".
  std::string Page(const std::string& path) const { return server_->origin() + path; }
  std::string File(const std::string& path) const { return root_ + path; }
  void Serve(Sandbox& box) const { server_->ServeVocabularyTo(box); }

  // The second version: two pages gone (still linked, so they answer 404),
  // two titles changed, one blanked, and a new page linked from the home
  // page.
  void Change() {
    // Both removed pages are still linked from the site, so the next crawl finds them again and
    // gets 404.
    std::filesystem::remove(File("/blog/storm-shelter.html"));
    std::filesystem::remove(File("/privacy.html"));
    Edit(File("/products/tundra-down-parka.html"), "<title>Tundra Down Parka |",
         "<title>Tundra Down Parka, now in three colours |");
    // This page's title held the Fjord Shell Jacket text, so giving it its own name counts as a
    // title change.
    Edit(File("/products/harbour-wool-hat.html"), "<title>Fjord Shell Jacket |",
         "<title>Harbour Wool Hat |");
    // The title is replaced by a single space, not removed.
    Edit(File("/about.html"), "<title>About Northwind Outfitters</title>", "<title> </title>");
    // The new page is a clone of the dry bag page with every occurrence of its product name
    // replaced.
    WriteFile(File("/products/fell-gloves.html"),
              absl::StrReplaceAll(ReadFile(File("/products/skerry-dry-bag.html")),
                                  {{"Skerry Dry Bag 20 L", "Fell Gloves"}}));
    // The link is added next to the privacy link on the home page, so the next crawl reaches the
    // new page. Edit fails if that exact anchor text is absent.
    Edit(File("/index.html"), "<a href=\"/privacy.html\">Privacy</a>",
         "<a href=\"/privacy.html\">Privacy</a> <a href=\"/products/fell-gloves.html\">Gloves</a>");
  }

 private:
  std::string root_;
  std::unique_ptr<SampleSite> server_;
};

// Each test starts with property 1 created, selected and crawled once, and with no service
// configured.
class PriorityBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // site_ is declared after box_. It is therefore built after the sandbox directory it lives in
    // exists, and destroyed before the sandbox.
    site_ = std::make_unique<ChangingSite>(box_.dir());
    ASSERT_FALSE(site_->url().empty());
    site_->Serve(box_);
    ASSERT_EQ(box_.Run({"properties", "create", "Northwind", site_->url()}).status, 0);
    ASSERT_EQ(box_.Run({"properties", "use", "1"}).status, 0);
    Crawl();
  }

  // As in Edit, the ASSERT only leaves this helper, and the caller carries on.
  void Crawl() {
    RunResult r = box_.Run({"crawl"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // Points the runs at the stand-in and names the property's Search Console
  // site and GA4 property.
  void UseService(ServiceStandin& service, bool with_token = true) {
    // The service must be started before its URL is read for the environment.
    ASSERT_TRUE(service.Start());
    box_.SetEnv("ORBISK_SERVICE_URL", service.URL());
    box_.SetEnv("ORBISK_SERVICE_TOKEN",
                with_token ? std::optional<std::string>("standin-token") : std::nullopt);
    ASSERT_EQ(box_.Run({"properties", "configure", "-gsc-site", site_->url(), "-ga-property",
                        "123456"})
                  .status,
              0);
  }

  nlohmann::json RunJSON(const std::vector<std::string>& args, std::string* err = nullptr) {
    RunResult r = box_.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (err != nullptr) *err = r.err;
    // Passing false for exceptions makes invalid output come back as a discarded value instead of
    // throwing. The EXPECT then records the failure and returns that value.
    nlohmann::json parsed = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << r.out;
    return parsed;
  }

  Sandbox box_;
  std::unique_ptr<ChangingSite> site_;
};

// Items of a comparison by URL.
std::map<std::string, nlohmann::json> ByURL(const nlohmann::json& items) {
  std::map<std::string, nlohmann::json> out;
  // A URL that occurs twice keeps its last item. The map is ordered by URL, so any check on item
  // order must use the original array.
  for (const nlohmann::json& item : items) out[item["url"].get<std::string>()] = item;
  return out;
}

TEST_F(PriorityBinaryTest, SnapshotsBeforeAndAfterAChangeFlagWhatBroke) {
  ServiceStandin service({.traffic = SampleSiteTraffic()});
  UseService(service);

  // No snapshot yet, in every format.
  EXPECT_EQ(box_.Run({"snapshots", "list"}).out, "");
  EXPECT_EQ(box_.Run({"snapshots", "list", "-o", "csv"}).out, "id,label,created_at\n");
  EXPECT_EQ(box_.Run({"snapshots", "list", "-o", "json"}).out, "null\n");
  EXPECT_EQ(box_.Run({"snapshots", "list", "-o", "yaml"}).out, "[]\n");

  // The spaces around the label are trimmed, both in the output and in the logged fields.
  RunResult r = box_.Run({"snapshots", "create", "  before  "});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::MatchesRegex(
                         "Created snapshot 1 \\(before\\) at "
                         "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(Z|[+-][0-9]{2}:[0-9]{2})\n"));
  // Each command logs its app call to stderr, with the fields as JSON in key order.
  EXPECT_THAT(r.err, HasSubstr("app_call method=CreateCrawlSnapshot "
                               "fields={\"label\":\"before\",\"property_id\":1}\n"));
  const std::string db = box_.DefaultDB();
  // A snapshot copies one row for each of the property's stored scrape results.
  EXPECT_EQ(QueryValue(db, "SELECT COUNT(*) FROM scrape_result_snapshots WHERE snapshot_id = 1"),
            QueryValue(db, "SELECT COUNT(*) FROM scrape_results WHERE property_id = 1"));

  site_->Change();
  Crawl();
  // The -label flag works the same as the positional label. The second snapshot gets ID 2.
  r = box_.Run({"snapshots", "create", "-label", "after", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json created = nlohmann::json::parse(r.out);
  EXPECT_EQ(created["id"], 2);
  EXPECT_EQ(created["property_id"], 1);
  EXPECT_EQ(created["label"], "after");
  // Without a label, "snapshot"; CSV prints nothing but takes it.
  r = box_.Run({"snapshots", "create", "-o", "csv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(QueryValue(db, "SELECT label FROM crawl_snapshots WHERE id = 3"), "snapshot");

  // The list is newest first, with tab-separated ID, time in UTC with Z, and label. The line for
  // snapshot 1 is therefore last.
  r = box_.Run({"snapshots", "list"});
  const std::vector<std::string> listed = Lines(r.out);
  ASSERT_EQ(listed.size(), 3u) << r.out;
  EXPECT_THAT(listed[0], ::testing::MatchesRegex("3\t[0-9-]{10}T[0-9:]{8}Z\tsnapshot"));
  EXPECT_THAT(listed[2], StartsWith("1\t"));
  EXPECT_THAT(listed[2], ::testing::EndsWith("Z\tbefore"));

  // The comparison in JSON: every URL of the first crawl, then the new one.
  const nlohmann::json compared = RunJSON({"snapshots", "compare", "1", "2", "-o", "json"});
  EXPECT_EQ(compared["snapshot_a_label"], "before");
  EXPECT_EQ(compared["snapshot_b_label"], "after");
  const int pages_before = std::stoi(
      QueryValue(db, "SELECT COUNT(*) FROM scrape_result_snapshots WHERE snapshot_id = 1"));
  // Every URL of snapshot 1 appears, changed or not, plus one item for the added page, which comes
  // last.
  ASSERT_EQ(compared["items"].size(), static_cast<size_t>(pages_before) + 1);
  EXPECT_EQ(compared["items"].back()["url"], site_->Page("/products/fell-gloves.html"));
  std::map<std::string, nlohmann::json> items = ByURL(compared["items"]);

  struct Want {
    std::string path;
    int status_a, status_b;
    bool new_broken, title_changed, traffic_loss;
    int64_t clicks, impressions;
  };
  const Want want[] = {
      // Search Console sends clicks to both of these. (A 404 is stored
      // without a title, and no title is no title change.)
      {"/blog/storm-shelter.html", 200, 404, true, false, true, 47, 2200},
      {"/products/tundra-down-parka.html", 200, 200, false, true, true, 143, 4800},
      // No clicks, so no traffic lost.
      {"/privacy.html", 200, 404, true, false, false, 0, 0},
      {"/products/harbour-wool-hat.html", 200, 200, false, true, false, 0, 420},
      // A blanked title is no title change.
      {"/about.html", 200, 200, false, false, false, 6, 300},
      {"/blog/2025/old-route-notes.html", 404, 404, false, false, false, 0, 0},
      {"/products/fjord-shell-jacket.html", 200, 200, false, false, false, 188, 6100},
  };
  // Each page must be present in both snapshots. title_changed, traffic_loss and gsc_clicks are
  // left out of the JSON when false or zero, so their presence is checked along with their value.
  // Presence is not checked for impressions. In this table traffic_loss is true exactly for the
  // rows with clicks that became broken or were retitled.
  for (const Want& w : want) {
    SCOPED_TRACE(w.path);
    ASSERT_EQ(items.count(site_->Page(w.path)), 1u);
    const nlohmann::json& item = items[site_->Page(w.path)];
    EXPECT_EQ(item["in_a_only"], false);
    EXPECT_EQ(item["in_b_only"], false);
    EXPECT_EQ(item["status_code_a"], w.status_a);
    EXPECT_EQ(item["status_code_b"], w.status_b);
    EXPECT_EQ(item["new_broken_in_b"], w.new_broken);
    EXPECT_EQ(item.value("title_changed", false), w.title_changed);
    EXPECT_EQ(item.contains("title_changed"), w.title_changed);
    EXPECT_EQ(item.value("traffic_loss", false), w.traffic_loss);
    EXPECT_EQ(item.contains("traffic_loss"), w.traffic_loss);
    EXPECT_EQ(item.value("gsc_clicks", int64_t{0}), w.clicks);
    EXPECT_EQ(item.contains("gsc_clicks"), w.clicks != 0);
    EXPECT_EQ(item.value("gsc_impressions", int64_t{0}), w.impressions);
  }
  EXPECT_EQ(items[site_->Page("/products/tundra-down-parka.html")]["title_b"],
            "Tundra Down Parka, now in three colours | Northwind Outfitters");
  // A page missing from one side has status 0 and an empty title there, even though it still has
  // impressions.
  const nlohmann::json& added = items[site_->Page("/products/fell-gloves.html")];
  EXPECT_EQ(added["in_b_only"], true);
  EXPECT_EQ(added["in_a_only"], false);
  EXPECT_EQ(added["status_code_a"], 0);
  EXPECT_EQ(added["title_a"], "");
  EXPECT_EQ(added["title_b"], "Fell Gloves | Northwind Outfitters");
  EXPECT_EQ(added["new_broken_in_b"], false);
  EXPECT_EQ(added["gsc_impressions"], 260);

  // The same comparison as a table, CSV and YAML.
  r = box_.Run({"snapshots", "compare", "-a", "1", "-b", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("app_call method=CompareCrawlSnapshots "
                               "fields={\"property_id\":1,\"snapshot_a\":1,\"snapshot_b\":2}\n"));
  std::vector<std::string> lines = Lines(r.out);
  // The table has a header line plus one line per item. The header counts every item as a change,
  // unchanged ones included.
  ASSERT_EQ(lines.size(), compared["items"].size() + 1);
  EXPECT_EQ(lines[0], absl::StrCat("Compared snapshots 1 (before) vs 2 (after): ",
                                   compared["items"].size(), " changes"));
  // Changed status shows as "status A→B". A 404 page is stored without a title, so the CSV row
  // below ends with an empty title_b before true.
  EXPECT_THAT(lines, ::testing::Contains(absl::StrCat(
                         "changed\t", site_->Page("/blog/storm-shelter.html"), "\tstatus 200→404")));
  EXPECT_EQ(lines.back(),
            absl::StrCat("added\t", site_->Page("/products/fell-gloves.html"), "\tstatus 0→200"));

  r = box_.Run({"snapshots", "compare", "1", "2", "-o", "csv"});
  lines = Lines(r.out);
  EXPECT_EQ(lines[0], "change_type,url,status_a,status_b,title_a,title_b,new_broken_in_b");
  EXPECT_THAT(lines, ::testing::Contains(absl::StrCat(
                         "changed,", site_->Page("/blog/storm-shelter.html"),
                         ",200,404,Choosing a storm shelter | Northwind Journal,,true")));
  EXPECT_EQ(lines.back(), absl::StrCat("added,", site_->Page("/products/fell-gloves.html"),
                                       ",0,200,,Fell Gloves | Northwind Outfitters,false"));

  // The "yml" value is accepted for YAML. YAML keys are the JSON field names in lower case without
  // underscores, and item fields are indented four spaces.
  r = box_.Run({"snapshots", "compare", "1", "2", "-o", "yml"});
  EXPECT_THAT(r.out, StartsWith("snapshotalabel: before\nsnapshotblabel: after\nitems:\n"));
  EXPECT_THAT(r.out, HasSubstr("    trafficloss: true\n"));
  EXPECT_THAT(r.out, HasSubstr("    inbonly: true\n"));

  // The other way round the new page is the one removed.
  const nlohmann::json reversed = RunJSON({"snapshots", "compare", "2", "1", "-o", "json"});
  items = ByURL(reversed["items"]);
  const nlohmann::json& removed = items[site_->Page("/products/fell-gloves.html")];
  EXPECT_EQ(removed["in_a_only"], true);
  EXPECT_EQ(removed["in_b_only"], false);
  EXPECT_EQ(removed["status_code_b"], 0);
  r = box_.Run({"snapshots", "compare", "2", "1"});
  EXPECT_THAT(Lines(r.out), ::testing::Contains(absl::StrCat(
                                "removed\t", site_->Page("/products/fell-gloves.html"),
                                "\tstatus 200→0")));

  // A snapshot compared with itself: every URL, nothing flagged.
  const nlohmann::json same = RunJSON({"snapshots", "compare", "2", "2", "-o", "json"});
  // Snapshot 2 holds the same URLs as the items of the 1-to-2 comparison, so the counts match.
  EXPECT_EQ(same["items"].size(), compared["items"].size());
  for (const nlohmann::json& item : same["items"]) {
    EXPECT_FALSE(item["new_broken_in_b"].get<bool>() || item.contains("title_changed") ||
                 item.contains("traffic_loss") || item["in_a_only"].get<bool>() ||
                 item["in_b_only"].get<bool>())
        << item.dump();
  }
}

// Snapshot 1 belongs to property 1 and snapshot 2 to property 2. An ID therefore fails both when
// it does not exist and when it belongs to the other property.
TEST_F(PriorityBinaryTest, ComparingSnapshotsThatAreNotThePropertysFails) {
  ASSERT_EQ(box_.Run({"snapshots", "create"}).status, 0);
  ASSERT_EQ(box_.Run({"properties", "create", "Other", "http://127.0.0.1:9/"}).status, 0);
  ASSERT_EQ(box_.Run({"snapshots", "create", "-property-id", "2"}).status, 0);

  struct Case {
    std::vector<std::string> args;
    std::string fatal;  // "" for the usage message
  };
  const std::string ids_required =
      "orbisk snapshots compare: snapshot IDs required (-a and -b, or two arguments)\n";
  // An empty fatal means the usage text is expected. This covers the cases that mix -a with a
  // positional ID, give only one ID, give words that are not numbers, or give no ID at all. Every
  // case here exits with status 1 and prints nothing on stdout.
  const Case cases[] = {
      {{"snapshots", "compare", "1", "9"}, "snapshot 9 not found for property 1"},
      {{"snapshots", "compare", "2", "1"}, "snapshot 2 not found for property 1"},
      {{"snapshots", "compare", "-property-id", "2", "1", "2"},
       "snapshot 1 not found for property 2"},
      {{"snapshots", "compare", "-a", "4", "7"}, ""},
      {{"snapshots", "compare", "1"}, ""},
      {{"snapshots", "compare", "one", "two"}, ""},
      {{"snapshots", "compare"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = box_.Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.fatal.empty()) {
      EXPECT_EQ(r.err, ids_required);
    } else {
      EXPECT_EQ(FatalMessage(Lines(r.err).back() + "\n"), c.fatal) << r.err;
    }
  }
  // An ID whose place -a took is one word too many.
  RunResult r = box_.Run({"snapshots", "compare", "-a", "1", "-b", "1", "1"});
  // A flag parse error exits with status 2, unlike the status 1 of the cases above.
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("unexpected argument \"1\""));
  r = box_.Run({"snapshots", "compare", "-a", "1", "-b", "1"});
  // A snapshot may be compared with itself when both flags are given.
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PriorityBinaryTest, PriorityFixDrawsOnTrafficSnapshotsAndClusters) {
  ServiceStandin service({.traffic = SampleSiteTraffic()});
  UseService(service);
  std::string err;
  // Without -limit the list asks for at most 50 items, as the logged fields show.
  nlohmann::json items = RunJSON({"priority-fix", "-o", "json"}, &err);
  EXPECT_THAT(err, Not(HasSubstr("Note:")));
  EXPECT_THAT(err, HasSubstr("app_call method=GetPriorityFixList "
                             "fields={\"limit\":50,\"property_id\":1}\n"));
  ASSERT_TRUE(items.is_array());
  ASSERT_GE(items.size(), 5u);

  std::set<std::string> reasons;
  std::set<std::string> page_urls;
  for (const nlohmann::json& item : items) {
    SCOPED_TRACE(item.dump());
    const std::string reason = item["reason"];
    reasons.insert(reason);
    // A high-impact item has traffic from Search Console or GA4 as well as at least one issue, and
    // a reason for acting now.
    if (reason == "high_impact") {
      // Ranked by traffic: every one has some.
      EXPECT_GT(item.value("gsc_clicks", 0) + item.value("ga_sessions", 0), 0);
      EXPECT_GT(item["issue_count"].get<int>(), 0);
      EXPECT_FALSE(item["why_now"].get<std::string>().empty());
    }
    if (reason == "cannibalization") {
      EXPECT_EQ(item["fix_category"], "consolidation");
      EXPECT_EQ(item["effort_hint"], "Consolidate or differentiate targeting");
      EXPECT_THAT(item["why_now"].get<std::string>(),
                  ::testing::EndsWith("query split across multiple URLs"));
      // A cannibalisation item stands for a query, not one page, so it has no status code. Its URL
      // is not counted in the check that other URLs appear only once.
      EXPECT_FALSE(item.contains("status_code"));
    } else {
      EXPECT_TRUE(page_urls.insert(item["url"].get<std::string>()).second) << "listed twice";
    }
  }
  // The sample site's 404 page has no traffic: it is on the list as broken.
  EXPECT_EQ(reasons, (std::set<std::string>{"high_impact", "broken", "cannibalization"}));
  // The most urgent page, with its figures, top query and index status.
  const nlohmann::json& first = items[0];
  EXPECT_EQ(first["reason"], "high_impact");
  EXPECT_EQ(first["index_status"], "In GSC");
  EXPECT_FALSE(first["top_query"].get<std::string>().empty());
  // With no snapshot yet, the JSON leaves the delta out, while YAML still prints it as 0 (checked
  // below).
  EXPECT_FALSE(first.contains("new_issues_delta"));

  // Table and CSV show the same list.
  RunResult r = box_.Run({"priority-fix", "-limit", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u);
  // Table line: URL, reason, then issues, clicks and sessions as name=value fields separated by
  // tabs.
  EXPECT_EQ(lines[0], absl::StrCat(first["url"].get<std::string>(), "\thigh_impact\tissues=",
                                   first["issue_count"].get<int>(), "\tclicks=",
                                   first.value("gsc_clicks", 0), "\tsessions=",
                                   first.value("ga_sessions", 0)));
  r = box_.Run({"priority-fix", "-limit", "1", "-o", "csv"});
  EXPECT_EQ(r.out, absl::StrCat("url,title,reason,issue_count,status_code,gsc_clicks,ga_sessions\n",
                                first["url"].get<std::string>(), ",",
                                first["title"].get<std::string>(), ",high_impact,",
                                first["issue_count"].get<int>(), ",200,",
                                first.value("gsc_clicks", 0), ",", first.value("ga_sessions", 0),
                                "\n"));
  r = box_.Run({"priority-fix", "-limit", "1", "-o", "yaml"});
  EXPECT_THAT(r.out, HasSubstr("\n  resultid: "));
  EXPECT_THAT(r.out, HasSubstr("\n  newissuesdelta: 0\n"));

  // After a snapshot and a change, each page's issue count is set against
  // the snapshot's.
  ASSERT_EQ(box_.Run({"snapshots", "create"}).status, 0);
  site_->Change();
  Crawl();
  items = RunJSON({"priority-fix", "-o", "json"});
  const std::string db = box_.DefaultDB();
  int compared = 0;
  for (const nlohmann::json& item : items) {
    if (item["reason"] == "cannibalization") continue;
    SCOPED_TRACE(item.dump());
    // This query does not filter by snapshot. It matches one row per URL because this test has
    // made only one snapshot.
    const std::string before = QueryValue(
        db, absl::StrCat("SELECT issue_count FROM scrape_result_snapshots WHERE url = '",
                         item["url"].get<std::string>(), "'"));
    // A page that is not in the snapshot, such as the added one, has no earlier count and is
    // skipped.
    if (before.empty()) continue;
    ++compared;
    EXPECT_EQ(item.value("new_issues_delta", 0),
              item.value("issue_count", 0) - std::stoi(before));
  }
  EXPECT_GT(compared, 5);
  // The page gone since keeps its clicks and is now a 404 with them.
  const auto gone = std::find_if(items.begin(), items.end(), [&](const nlohmann::json& item) {
    return item["url"] == site_->Page("/blog/storm-shelter.html");
  });
  ASSERT_NE(gone, items.end());
  EXPECT_EQ((*gone)["status_code"], 404);
  EXPECT_EQ((*gone)["gsc_clicks"], 47);
  EXPECT_EQ((*gone)["index_status"], "HTTP error");
}

TEST_F(PriorityBinaryTest, PriorityFixWorksWithoutGoogleData) {
  ServiceStandin service({.traffic = SampleSiteTraffic()});
  UseService(service, /*with_token=*/false);
  const std::string ranked_by_crawl = " Fixes are ranked by what the crawl found.\n";

  // No service access token: the crawl's findings alone.
  RunResult r = box_.Run({"priority-fix", "-o", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Note: no traffic figures for this property: Google integration "
                               "is not available: set ORBISK_SERVICE_TOKEN." +
                               ranked_by_crawl));
  // With no token, not a single request reaches the service.
  EXPECT_TRUE(service.Requests().empty());
  nlohmann::json items = nlohmann::json::parse(r.out);
  ASSERT_FALSE(items.empty());
  for (const nlohmann::json& item : items) {
    EXPECT_FALSE(item.contains("gsc_clicks")) << item.dump();
    EXPECT_GT(item.value("issue_count", 0), 0) << item.dump();
  }
  // The two 404 pages weigh most: their status counts besides their issues.
  ASSERT_GE(items.size(), 2u);
  // The two 404 pages are compared as a set because their order between themselves is not fixed.
  EXPECT_EQ((std::set<std::string>{items[0]["url"], items[1]["url"]}),
            (std::set<std::string>{site_->Page("/blog/2025/old-route-notes.html"),
                                   site_->Page("/products/glacier-gaiters.html")}));
  for (int i : {0, 1}) {
    EXPECT_EQ(items[i]["reason"], "high_impact");
    EXPECT_EQ(items[i]["status_code"], 404);
    EXPECT_EQ(items[i]["index_status"], "HTTP error");
  }

  // A lapsed authorisation: the same, saying so.
  box_.SetEnv("ORBISK_SERVICE_TOKEN", "standin-token");
  service.SetMode(ServiceStandin::Mode::kReauth);
  r = box_.Run({"priority-fix", "-limit", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Note: no traffic figures for this property: the Google "
                               "authorisation has lapsed; reconnect the Google account." +
                               ranked_by_crawl));
  EXPECT_EQ(Lines(r.out).size(), 2u);

  // Figures fetched once stay in the cache when a later refresh fails.
  service.SetMode(ServiceStandin::Mode::kNormal);
  r = box_.Run({"priority-fix", "-limit", "1"});
  EXPECT_THAT(r.err, Not(HasSubstr("Note:")));
  const std::string with_traffic = r.out;
  // In a table line, clicks= is followed by a tab, so this shows the first row has a nonzero click
  // count.
  EXPECT_THAT(with_traffic, Not(HasSubstr("clicks=0\t")));
  service.SetMode(ServiceStandin::Mode::kServerError);
  r = box_.Run({"priority-fix", "-limit", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Note: traffic figures could not be refreshed: "));
  EXPECT_THAT(r.err, HasSubstr(". The cached figures are used.\n"));
  // When the refresh fails, the output matches the earlier successful run exactly, because it is
  // built from the cached figures.
  EXPECT_EQ(r.out, with_traffic);
}

}  // namespace
}  // namespace orbisk::testing
