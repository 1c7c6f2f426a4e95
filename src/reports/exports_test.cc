/*
 * Tests the two report exports. The first is the dashboard summary JSON built from
 * DashboardMetrics. The second is the JSON Lines webpage export, which writes one object per
 * stored page to a ByteSink. WebpagesTest fills a TestStore with pages and analytics cache rows
 * and runs WriteWebpagesJSONL through Export. Export records in blocks_ each listing block number
 * that the export reports through its callback. Lines turns output into lines and checks the final
 * line feed, and FailingSink makes writes fail after a set count.
 */
#include "reports/exports.h"

#include <string>
#include <vector>

#include "absl/strings/str_split.h"
#include "encoding/json.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Page;
using testing::TestStore;

// StrSplit leaves an empty last piece when the text ends in '\n', and that piece is dropped, so
// "a\nb\n" gives {"a", "b"}. Empty text splits into one empty piece, which passes the check and
// leaves no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  EXPECT_TRUE(lines.back().empty()) << "output does not end in a line feed";
  lines.pop_back();
  return lines;
}

// A sink that fails after `ok_writes` writes.
class FailingSink final : public ByteSink {
 public:
  // left_ is the number of writes still accepted: FailingSink(3) keeps three writes and fails the
  // fourth and every one after it.
  explicit FailingSink(int ok_writes) : left_(ok_writes) {}
  absl::Status Write(std::string_view data) override {
    // The post-decrement also runs on failing calls, so left_ keeps falling and each later call
    // still sees a value <= 0 and fails.
    if (left_-- <= 0) return absl::UnavailableError("write /dev/full: no space left on device");
    text_.append(data);
    return absl::OkStatus();
  }
  const std::string& text() const { return text_; }

 private:
  int left_;
  std::string text_;
};

// Checks that the keys come in a fixed order, map values are sorted by key, unexported fields stay
// out and the text ends at '}' with no line feed.
TEST(DashboardSummaryTest, KeysInOrderMapsSortedNoTrailingNewline) {
  DashboardMetrics m;
  m.total_results = 3;
  m.pages_with_issues = 1;
  m.issue_count_by_severity = {{"warning", 2}, {"error", 1}, {"info", 0}};
  m.issue_count_by_category = {{"meta", 2}, {"http", 1}};
  m.avg_words_per_page = 12.5;
  m.pages_with_security_issues = 9;  // not exported
  dashboardSummaryExport s = dashboardSummaryExportFromMetrics(7, "Shop <&>", m);
  s.ExportedAt = "2024-05-01T10:00:00Z";
  const std::string json = DashboardSummaryJSON(s);
  EXPECT_EQ(json.back(), '}');
  EXPECT_THAT(json, HasSubstr("\"property_name\": \"Shop \\u003c\\u0026\\u003e\""));
  EXPECT_THAT(json, Not(HasSubstr("security")));
  // ordered_json keeps keys in the order the text has them, so `keys` shows the export's order and
  // not a sorted one.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_THAT(keys,
              ElementsAre("exported_at", "property_id", "property_name", "total_pages",
                          "pages_with_issues", "pages_with_warnings", "pages_with_suggestions",
                          "pages_with_improvements", "improvement_opportunity_score",
                          "issue_count_by_severity", "non_200_count", "total_words",
                          "avg_words_per_page", "total_images", "internal_links_count",
                          "external_links_count", "avg_redirects", "max_redirects",
                          "avg_response_time_ms", "max_response_time_ms",
                          "issue_count_by_category"));
  // The severities were given as warning, error, info and come out sorted as error, info, warning.
  // The zero count for info is kept.
  EXPECT_EQ(parsed["issue_count_by_severity"].dump(), R"({"error":1,"info":0,"warning":2})");
  EXPECT_EQ(parsed["avg_words_per_page"], 12.5);
  // Indented by two blanks.
  EXPECT_THAT(json, HasSubstr("\n  \"issue_count_by_category\": {\n    \"http\": 1,"));

  // Maps absent from the metrics are null.
  const std::string empty = DashboardSummaryJSON(dashboardSummaryExportFromMetrics(1, "", {}));
  // Empty metrics leave both maps absent, and they are written as null rather than {}.
  EXPECT_THAT(empty, HasSubstr("\"issue_count_by_category\": null"));
}

class WebpagesTest : public ::testing::Test {
 protected:
  std::vector<int> blocks_;
  // Clears blocks_ and exports the fixture property in mode "strict". With no status pointer any
  // error fails the test; otherwise the error is handed back so the caller can check it.
  std::string Export(absl::Status* status = nullptr) {
    StringSink sink;
    blocks_.clear();
    absl::Status s = WriteWebpagesJSONL(store_.ctx(), store_.q(), store_.property_id(), "strict",
                                        sink, [this](int page) { blocks_.push_back(page); });
    if (status != nullptr) {
      *status = s;
    } else {
      EXPECT_TRUE(s.ok()) << s;
    }
    return sink.text();
  }
  TestStore store_;
};

TEST_F(WebpagesTest, EmptyPropertyWritesNothing) {
  EXPECT_EQ(Export(), "");
  // Even a property with no pages reports block 1, so one listing read happens before the export
  // stops.
  EXPECT_THAT(blocks_, ElementsAre(1));
}

TEST_F(WebpagesTest, HostileContentStaysOneParsableLinePerPage) {
  model::Result r = Page("https://example.com/hostile");
  // Invalid bytes and two three-byte separator sequences in the title; the page must still give
  // one line that parses.
  r.title = std::string("bad \xff\xfe utf8 \xe2\x80\xa8 line sep \xe2\x80\xa9 para");
  // Newline, carriage return, tab, a NUL and control bytes in the HTML must all be escaped, or the
  // line would break or the string would end early.
  r.html = std::string("<script>alert('x') && 1</script>\n\r\t") + std::string(1, '\0') +
           "after NUL \x01\x1f";
  r.description = "quote \" backslash \\ ";
  // A status of 0 should drop the status_code key (checked below).
  r.status_code = 0;
  store_.Put(r);
  model::Result big = Page("https://example.com/big");
  // 10 << 20 = 10485760 bytes of HTML. The replace swaps three 'x' for three bytes, so the size
  // stays exactly 10 << 20 and the check below shows nothing was cut.
  big.html = std::string(10 << 20, 'x');
  big.html.replace(5 << 20, 3, "\xe2\x80\xa8");
  big.x_robots_tag = "noindex";
  store_.Put(big);
  // A later update time puts this page on the first line, because the export lists newest first.
  store_.SetUpdatedAt("https://example.com/big", "2030-01-01 00:00:00");

  const std::string out = Export();
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u);
  // The separator bytes never appear raw in the output; they are written escaped, yet parse back
  // unchanged in the title below.
  EXPECT_EQ(out.find("\xe2\x80\xa8"), std::string::npos);
  for (const std::string& line : lines) {
    // With exceptions off, a parse error gives a discarded value, and only the first 200
    // characters are printed.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << line.substr(0, 200);
  }
  // Newest first.
  nlohmann::json first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["URL"], "https://example.com/big");
  EXPECT_EQ(first["HTML"].get<std::string>().size(), 10u << 20);
  EXPECT_EQ(first["x_robots_tag"], "noindex");

  nlohmann::json hostile = nlohmann::json::parse(lines[1]);
  // Each of the two invalid bytes comes back as the same three-byte sequence, while the separators
  // survive as they were stored.
  EXPECT_EQ(hostile["Title"], "bad \xef\xbf\xbd\xef\xbf\xbd utf8 \xe2\x80\xa8 line sep \xe2\x80\xa9 para");
  EXPECT_EQ(hostile["HTML"].get<std::string>().substr(0, 8), "<script>");
  // The parsed value holds a raw "<script>", but the line itself carries < and > escaped.
  EXPECT_THAT(lines[1], HasSubstr("\\u003cscript\\u003e"));
  EXPECT_THAT(lines[1], HasSubstr("\\u0000after NUL"));
  // Without a status the key is left out; the fixed keys are always there.
  EXPECT_FALSE(hostile.contains("status_code"));
  for (const char* key : {"ID", "URL", "Title", "Description", "HTML", "ReadableHTML", "Text",
                          "JSONLD", "OpenGraph", "TwitterGraph"}) {
    EXPECT_TRUE(hostile.contains(key)) << key;
  }
  // JSONLD is present as a key even when the page has none, and its value is null.
  EXPECT_TRUE(hostile["JSONLD"].is_null());
}

TEST_F(WebpagesTest, AnalyticsFiguresJoinByURLWithoutTrailingSlash) {
  store_.Put(Page("https://example.com/a"));
  store_.Put(Page("https://example.com/b/"));
  const std::string id = std::to_string(store_.property_id());
  // Page /a has one gsc row, stored under /a/, so the trailing slash is ignored in the join. Page
  // /b has two rows, /b/ with 9 clicks and /b with 1 click.
  store_.Exec("INSERT INTO analytics_page_cache (property_id, url, source, clicks, impressions) "
              "VALUES (?, 'https://example.com/a/', 'gsc', 7, 70), "
              "(?, 'https://example.com/b/', 'gsc', 9, 90), "
              "(?, 'https://example.com/b', 'gsc', 1, 10)",
              {id, id, id});
  // A single ga4 row for /a supplies the ga_ fields; /b gets none.
  store_.Exec("INSERT INTO analytics_page_cache (property_id, url, source, sessions, page_views, "
              "bounce_rate, avg_session_duration) VALUES "
              "(?, 'https://example.com/a', 'ga4', 3, 4, 0.5, 61.5)",
              {id});
  std::vector<std::string> lines = Lines(Export());
  ASSERT_EQ(lines.size(), 2u);  // one line per page, however many cache rows match
  std::map<std::string, nlohmann::json> by_url;
  for (const std::string& l : lines) {
    nlohmann::json j = nlohmann::json::parse(l);
    by_url[j["URL"]] = j;
  }
  EXPECT_EQ(by_url["https://example.com/a"]["gsc_clicks"], 7);
  EXPECT_EQ(by_url["https://example.com/a"]["ga_sessions"], 3);
  EXPECT_EQ(by_url["https://example.com/a"]["ga_avg_duration"], 61.5);
  // The page is stored as https://example.com/b; of its two cache rows the
  // one with exactly its URL wins.
  EXPECT_EQ(by_url["https://example.com/b"]["gsc_clicks"], 1);
  // With no ga4 row, the ga_ keys are left out rather than written as zero.
  EXPECT_FALSE(by_url["https://example.com/b"].contains("ga_sessions"));
}

TEST_F(WebpagesTest, ListingBlocksAndWriteFailures) {
  // A recursive CTE inserts pages p1 to p1000, all with status 200, in one statement.
  store_.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
              "INSERT INTO scrape_results (id, property_id, url, status_code) "
              "SELECT 'id' || i, ?, 'https://example.com/p' || i, 200 FROM n",
              {std::to_string(store_.property_id())});
  EXPECT_EQ(Lines(Export()).size(), 1000u);
  // Dropping a single page drops a block. That means 1000 rows end on a block boundary and take
  // one more read that comes back empty, as the empty property does.
  EXPECT_THAT(blocks_, ElementsAre(1, 2, 3));
  store_.Exec("DELETE FROM scrape_results WHERE url = 'https://example.com/p1000'");
  EXPECT_EQ(Lines(Export()).size(), 999u);
  EXPECT_THAT(blocks_, ElementsAre(1, 2));

  // Three accepted writes leave three complete lines. The export writes one line per call and
  // stops at the first failing write.
  FailingSink sink(3);
  absl::Status s = WriteWebpagesJSONL(store_.ctx(), store_.q(), store_.property_id(), "strict",
                                      sink);
  // The sink's error message comes back with "write: " put in front of it.
  EXPECT_EQ(s.message(), "write: write /dev/full: no space left on device");
  EXPECT_EQ(Lines(sink.text()).size(), 3u);  // lines already written stay written
}

}  // namespace
}  // namespace orbisk::reports
