// Runs the built `orbisk` with `properties competitors list|add|remove` and
// `crawl -competitors`, and checks standard output, standard error, the exit
// status and the stored competitor setting.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "support/orbisk_runner.h"

namespace orbisk::testing {
namespace {

using ::testing::HasSubstr;

// The stored competitor list of property 1.
nlohmann::json Stored(const Sandbox& box) {
  // The "<null>" text and an empty result both become a null json, so callers can compare against
  // nlohmann::json(); any other text must be valid JSON or parse throws.
  const std::string text = QueryValue(
      box.DefaultDB(), "SELECT value_json FROM app_settings WHERE key = 'property_competitors:1'");
  return text == "<null>" || text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
}

// Each test starts with one property, id 1, made the CLI default, so the competitors commands act
// on it without -property-id.
class CompetitorsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test before its body runs, so a test never runs without
    // property 1 as the default.
    ASSERT_EQ(box_.Run({"properties", "create", "Mine", "http://127.0.0.1:9/"}).status, 0);
    ASSERT_EQ(box_.Run({"properties", "use", "1"}).status, 0);
  }
  RunResult Run(std::vector<std::string> args) {
    // The fixed words go in front, so a test passes only the action and its options: {"list",
    // "-o", "csv"} runs properties competitors list -o csv.
    args.insert(args.begin(), {"properties", "competitors"});
    return box_.Run(args);
  }
  // gtest builds a new fixture for each test, so each test gets its own sandbox and stored
  // settings never carry over.
  Sandbox box_;
};

TEST_F(CompetitorsCommandTest, ListAddAndRemoveInEveryFormat) {
  // Exact output of an empty list per format: json prints null, yaml prints [], and csv still
  // prints its header row.
  const struct {
    const char* format;
    const char* empty;
  } empties[] = {{"table", "No competitors configured.\n"},
                 {"csv", "domain,name,selected,crawl_property_id,crawl_status,last_crawl_error\n"},
                 {"json", "null\n"},
                 {"yaml", "[]\n"}};
  for (const auto& e : empties) {
    const RunResult r = Run({"list", "-o", e.format});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, e.empty) << e.format;
  }

  RunResult r = Run({"add", "https://www.Rival.example/shop?x=1", "Rival, Inc."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Added competitor www.rival.example of property 1\n");
  r = Run({"add", "rival.example", "Rival"});
  EXPECT_EQ(r.out, "Updated competitor www.rival.example of property 1\n");
  r = Run({"add", "127.0.0.1:8080", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["domain"], "127.0.0.1:8080");

  // Table columns are the selected mark, domain, name, crawl property and crawl status, with - for
  // a missing name or property; the name shows Rival because the second add replaced "Rival,
  // Inc.".
  EXPECT_EQ(Run({"list"}).out,
            "* www.rival.example\tRival\t-\tnot crawled\n"
            "* 127.0.0.1:8080\t-\t-\tnot crawled\n");
  // CSV writes 0 for a missing crawl property and leaves status and error empty.
  EXPECT_EQ(Run({"list", "-o", "csv"}).out,
            "domain,name,selected,crawl_property_id,crawl_status,last_crawl_error\n"
            "www.rival.example,Rival,true,0,,\n"
            "127.0.0.1:8080,,true,0,,\n");
  // Entries keep the order they were added in, so stored[0] is the rival, marked with source cli
  // and selected.
  const nlohmann::json stored = Stored(box_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["source"], "cli");
  EXPECT_EQ(stored[0]["selected"], true);

  // Remove normalizes like add: scheme, case and trailing slash do not matter when matching.
  r = Run({"remove", "http://RIVAL.example/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Removed competitor www.rival.example of property 1\n");
  EXPECT_EQ(Stored(box_).size(), 1u);
}

TEST_F(CompetitorsCommandTest, BadInput) {
  // An empty fatal means the stderr must equal usage exactly; otherwise stderr must be a dated
  // fatal line, with or without a hint, containing fatal.
  struct Case {
    std::vector<std::string> args;
    std::string fatal;  // empty: a usage message
    std::string usage;
  };
  // Usage errors and fatal errors both exit 1 with nothing on stdout; the last case shows a
  // property id that does not exist fails at the property lookup.
  const std::vector<Case> cases = {
      {{}, "",
       "orbisk properties competitors: action is required (list, add <domain> [name], remove "
       "<domain>)\n"},
      {{"drop"}, "", "orbisk properties competitors: unknown action \"drop\" (list, add or remove)\n"},
      {{"add"}, "", "orbisk properties competitors add: domain is required\n"},
      {{"remove"}, "", "orbisk properties competitors remove: domain is required\n"},
      {{"add", "http://127.0.0.1:9/docs"}, "competitor 127.0.0.1:9 is the property itself", ""},
      {{"add", "ftp://files.example"},
       "invalid competitor domain \"ftp://files.example\": a URL must use http or https", ""},
      {{"add", "two words"}, "invalid competitor domain \"two words\": it must not contain spaces",
       ""},
      {{"remove", "nobody.example"}, "competitor nobody.example is not configured for property 1",
       ""},
      {{"list", "-property-id", "7"}, "get property 7: sql: no rows in result set", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    if (c.fatal.empty()) {
      EXPECT_EQ(r.err, c.usage);
    } else {
      ASSERT_TRUE(FatalMessage(r.err).has_value() || FatalMessageAndHint(r.err).has_value())
          << r.err;
      EXPECT_THAT(r.err, HasSubstr(c.fatal));
    }
  }
  // None of the failed commands wrote anything, so the setting still reads as null.
  EXPECT_EQ(Stored(box_), nlohmann::json());
}

TEST_F(CompetitorsCommandTest, CrawlingCompetitors) {
  // Nothing selected yet.
  RunResult r = box_.Run({"crawl", "-competitors"});
  // With no selected competitor the crawl fails and the hint names the add command.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FatalMessageAndHint(r.err),
            std::make_pair(std::string("property 1 has no selected competitors"),
                           std::string("Add one with: orbisk properties competitors add "
                                       "<domain> [name]")));
  // The two flags conflict, and this is reported as a plain usage line with no date.
  r = box_.Run({"crawl", "-competitors", "-url", "http://127.0.0.1:9/"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "orbisk crawl: -url cannot be used with -competitors\n");

  // A competitor that does not answer, and one that does.
  ClosedLoopbackPort closed;
  // closed supplies a URL where nothing answers, and site serves pages on loopback, so one
  // competitor fails and the other crawls.
  SampleSite site;
  ASSERT_FALSE(site.url().empty());
  site.ServeVocabularyTo(box_);
  ASSERT_EQ(Run({"add", closed.url()}).status, 0);
  ASSERT_EQ(Run({"add", site.url(), "Northwind"}).status, 0);
  // One failing competitor makes the run exit 1, but the other is still crawled into a new
  // property; that property is 2 because 1 is the own site.
  r = box_.Run({"crawl", "-competitors"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("competitor crawl: 1 of 2 competitors failed"));
  EXPECT_THAT(r.out, HasSubstr("Crawling competitor " + site.origin().substr(7) +
                               " into property 2."));
  EXPECT_THAT(r.out, HasSubstr("Summary of competitor " + site.origin().substr(7) + ": "));
  nlohmann::json stored = Stored(box_);
  ASSERT_EQ(stored.size(), 2u);
  // The failed entry keeps its error text and gets no crawl_property_id, while the completed one
  // points at property 2, named with the name given at add.
  EXPECT_EQ(stored[0]["crawl_status"], "failed");
  EXPECT_THAT(stored[0]["last_crawl_error"].get<std::string>(), HasSubstr("does not answer"));
  EXPECT_FALSE(stored[0].contains("crawl_property_id"));
  EXPECT_EQ(stored[1]["crawl_status"], "completed");
  EXPECT_EQ(stored[1]["crawl_property_id"], 2);
  EXPECT_EQ(QueryValue(box_.DefaultDB(), "SELECT name FROM properties WHERE id = 2"), "Northwind");
  EXPECT_EQ(QueryValue(box_.DefaultDB(),
                       "SELECT COUNT(*) FROM scrape_results WHERE property_id = 2"),
            "28");

  // Its crawl property deleted, the competitor gets a new one.
  ASSERT_EQ(Run({"remove", closed.url()}).status, 0);
  // Rows that refer to property 2 are deleted before the property row itself; the assertion
  // expects ExecSQL to report no error text.
  ASSERT_EQ(ExecSQL(box_.DefaultDB(),
                    "DELETE FROM page_links WHERE property_id = 2; "
                    "DELETE FROM page_link_anchors WHERE property_id = 2; "
                    "DELETE FROM scrape_results WHERE property_id = 2; "
                    "DELETE FROM properties WHERE id = 2"),
            "");
  // Only the answering competitor is left, so the run succeeds; the expectation of id 3 shows that
  // the deleted id 2 is not reused.
  r = box_.Run({"crawl", "-competitors"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("Crawl completed.\n"));
  stored = Stored(box_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["crawl_property_id"], 3);
  EXPECT_EQ(stored[0]["crawl_status"], "completed");

  // A page of the competitor that cannot be written: the crawl does not
  // call itself completed, and says how many pages are missing and why.
  ASSERT_EQ(ExecSQL(box_.DefaultDB(),
                    "CREATE TRIGGER refuse_about BEFORE UPDATE ON scrape_results "
                    "WHEN NEW.url LIKE '%about.html' BEGIN SELECT RAISE(ABORT, 'refused'); END"),
            "");
  // The trigger fires on UPDATE, so it hits rows that the previous crawl of property 3 already
  // stored; the run exits 1 and stderr ends with the count of unsaved pages, the database path and
  // the trigger's message.
  r = box_.Run({"crawl", "-competitors"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Crawl completed.")));
  EXPECT_THAT(r.err, ::testing::EndsWith(" 1 page was not saved in " + box_.DefaultDB() +
                                         ": refused\n"));
}

}  // namespace
}  // namespace orbisk::testing
