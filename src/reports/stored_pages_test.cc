/*
 * Tests the stored-page readers, first on hand-built rows and then on a real temporary database. A
 * global environment runs before any test. It points the schema.org vocabulary cache at a copy of
 * the test data and the download address at an unreachable host. As a result, every JSON-LD
 * validation, in the code under test and in FreshJSONLDIssues alike, sees the same vocabulary
 * without the network. Row tests build the expected result from the input, adjust the fields
 * storage does not keep, and append fresh findings computed as the code computes them. Database
 * tests store pages through the real upsert and read them back through the paged operations.
 */
#include "reports/stored_pages.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/jsonld_validation.h"
#include "common/hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/page_rows_testing.h"
#include "storage/temp_database_testing.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using storage::AnalyticsRow;
using storage::NullString;
using storage::ScrapeResult;
using storage::testing::RichResult;
using storage::testing::RowOf;

// JSON-LD read back from storage is validated against the process-wide
// schema.org registry. Give it a fresh cache file with the real vocabulary
// and an unreachable download address, so no test touches the network.
class VocabularyEnvironment : public ::testing::Environment {
 public:
  // Registered globally, this runs once before all tests. setenv with overwrite makes both
  // variables process-wide before any test validates JSON-LD.
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX inside this writable array, and the created name is
    // then read back from the same buffer.
    char tmpl[] = "/tmp/orbisk-storage-vocab-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The vocabulary file is placed under orbisk/ inside the new directory, and XDG_CACHE_HOME is
    // then pointed at that directory.
    std::filesystem::create_directories(dir_ + "/orbisk");
    std::filesystem::copy_file(std::string(ORBISK_TESTDATA) + "/schemaorg/schemaorg-all-https.jsonld",
                               dir_ + "/orbisk/schemaorg-all-https.jsonld");
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    setenv("ORBISK_SCHEMA_ORG_URL", "http://127.0.0.1:9", 1);
  }
  // Removes the whole temporary tree, cached vocabulary included. The environment variables stay
  // set.
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};

// AddGlobalTestEnvironment takes ownership of the environment. The pointer exists only so that
// registration runs during static initialization, hence maybe_unused.
[[maybe_unused]] ::testing::Environment* const kVocabularyEnv =
    ::testing::AddGlobalTestEnvironment(new VocabularyEnvironment);

// Computes the expected findings as RefreshJSONLDFindings does, but leaves the vocabulary source
// at its default. The environment's settings keep this path offline.
std::vector<model::VerificationIssue> FreshJSONLDIssues(const nlohmann::json& jsonld,
                                                        std::string_view mode) {
  std::vector<model::VerificationIssue> out;
  analysis::ValidateOptions options;
  options.mode = std::string(mode);
  for (const model::SchemaError& e : analysis::Validate(jsonld, options)) out.push_back(e.ToIssue());
  return out;
}

// RichResult fills the fields. The expectation differs from the input only where storage rewrites
// or drops a field.
TEST(RowToResultTest, RoundTripKeepsEveryStoredField) {
  model::Result in = RichResult();
  const model::Result out = rowToResult(RowOf(in), "strict");

  model::Result want = in;
  // The id is derived from the URL through URLUUID, with the mixed case and the query characters
  // kept as given.
  want.id = URLUUID("https://Example.com/a/b?q=<1>&x=2");
  want.url = "https://Example.com/a/b?q=<1>&x=2";
  want.accessibility_scanned = false;  // not stored
  want.hreflang_links.clear();         // not read back
  // Stored JSON-LD findings come from a fresh validation.
  for (const model::VerificationIssue& i : FreshJSONLDIssues(in.jsonld, "strict")) {
    want.seo_verification_errors.push_back(i);
  }
  EXPECT_EQ(out, want);
}

TEST(RowToResultTest, PageWithoutJSONLD) {
  model::Result in;
  in.url = "https://example.com/x";
  in.seo_verification_errors = {{"meta", "title", "Missing", "error"}};
  ScrapeResult row = RowOf(in);
  // RowOf stores a page without JSON-LD as the JSON text null, not as a SQL NULL.
  EXPECT_EQ(row.jsonld_json, "null");
  const model::Result out = rowToResult(row, "strict");
  EXPECT_TRUE(out.jsonld.is_null());
  // With no JSON-LD nothing is validated, and the meta finding passes the filter unchanged.
  EXPECT_EQ(out.seo_verification_errors, in.seo_verification_errors);
}

TEST(RowToResultTest, JSONLDFindingsAreRefreshed) {
  ScrapeResult row;
  row.jsonld_json = R"({"@context":"https://schema.org","@type":"Article"})";
  row.seo_verification_errors =
      R"([{"category":"jsonld","field":"@type","message":"old finding","severity":"warning"},)"
      R"({"category":"jsonld","field":"parse","message":"bad block","severity":"error"},)"
      R"({"category":"jsonld","field":"x","message":"note","severity":"info"},)"
      R"({"category":"meta","field":"description","message":"short","severity":"warning"}])";
  const nlohmann::json jsonld = nlohmann::json::parse(*row.jsonld_json);
  // Both modes keep the same three survivors. Only the appended fresh part may differ between
  // modes.
  for (std::string_view mode : {"strict", "google"}) {
    const model::Result out = rowToResult(row, mode);
    std::vector<model::VerificationIssue> want = {
        {"jsonld", "parse", "bad block", "error"},
        {"jsonld", "x", "note", "info"},
        {"meta", "description", "short", "warning"}};
    const std::vector<model::VerificationIssue> fresh = FreshJSONLDIssues(jsonld, mode);
    // Guards against a vacuous pass: with no fresh findings, the test would not show that they are
    // appended.
    EXPECT_FALSE(fresh.empty()) << "an Article without headline has findings";
    want.insert(want.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(out.seo_verification_errors, want) << mode;
  }
}

TEST(RowToResultTest, LegacyFindingsAreReadWhenTheListIsEmpty) {
  ScrapeResult row;
  row.seo_verification_errors = "[]";
  row.jsonld_schema_errors =
      R"([{"type":"","field":"parse","message":"unexpected end"},{"type":"Article","field":"headline","message":"missing"}])";
  // Only the parse failure survives the refresh; the other is a validation
  // finding, and there is no JSON-LD left to validate.
  EXPECT_THAT(rowToResult(row, "").seo_verification_errors,
              ElementsAre(model::VerificationIssue{"jsonld", "parse", "parse: unexpected end", "error"}));

  // A non-empty issue list hides the legacy column.
  row.seo_verification_errors = R"([{"category":"meta","message":"m","severity":"error"}])";
  // The single meta issue is kept, and none of the legacy entries are added.
  EXPECT_EQ(rowToResult(row, "").seo_verification_errors.size(), 1u);

  row.seo_verification_errors = std::nullopt;
  row.jsonld_schema_errors = R"([{"type":"","field":"","message":"plain"}])";
  // With the issue column NULL the legacy column is read. Its one entry has an empty field rather
  // than parse, so the refresh drops it and nothing remains.
  EXPECT_THAT(rowToResult(row, "").seo_verification_errors, IsEmpty());
}

TEST(RowToResultTest, OptionalColumnsAreSetOnlyWhenPresent) {
  ScrapeResult row;
  row.canonical_url = "";
  row.x_robots_tag = "";
  row.security_grade = "";
  row.status_code = 0;
  // Empty strings and a zero status read back as the zero values, the same as unset fields.
  model::Result out = rowToResult(row, "");
  EXPECT_EQ(out.canonical_url, "");
  EXPECT_EQ(out.security_grade, "");
  EXPECT_EQ(out.status_code, 0);

  // A scan without violations is not restored; custom extractions holding
  // only tools give tools and no map.
  row.accessibility_result = R"({"passes":12})";
  // The __webmcp_tools key holds the tool list as a JSON string inside the JSON object. It becomes
  // webmcp_tools and does not appear in the extractions map.
  row.custom_extractions = R"({"__webmcp_tools":"[{\"name\":\"t\",\"description\":\"d\",\"input_schema\":\"x\"}]"})";
  row.extracted_entities = "{}";
  out = rowToResult(row, "");
  EXPECT_FALSE(out.accessibility_result.has_value());
  EXPECT_THAT(out.custom_extractions, IsEmpty());
  EXPECT_THAT(out.webmcp_tools, ElementsAre(model::WebMCPTool{"t", "d", "x"}));
  EXPECT_FALSE(out.extracted_entities.has_value());
}

TEST(RowToResultTest, MalformedJSONInEveryColumnReadsBackEmpty) {
  using Column = NullString ScrapeResult::*;
  const Column columns[] = {
      &ScrapeResult::open_graph_json,         &ScrapeResult::twitter_graph_json,
      &ScrapeResult::jsonld_json,             &ScrapeResult::jsonld_schema_errors,
      &ScrapeResult::seo_verification_errors, &ScrapeResult::redirect_chain,
      &ScrapeResult::security_headers,        &ScrapeResult::security_verification_errors,
      &ScrapeResult::extracted_entities,      &ScrapeResult::accessibility_result,
      &ScrapeResult::accessibility_verification_errors,
      &ScrapeResult::custom_extractions,      &ScrapeResult::hreflang_links};
  // Text that is not JSON, or JSON of a shape no column takes.
  const std::vector<std::string> everywhere = {
      "{not json", "[1,2", "{\"a\":", "\xff\xfe", "\"just a string\"", "42", "[{\"category\":7}]"};
  struct Case {
    Column column;
    std::string value;
  };
  std::vector<Case> cases;
  for (Column c : columns) {
    for (const std::string& v : everywhere) cases.push_back({c, v});
  }
  // The right shape with a wrong type inside.
  cases.push_back({&ScrapeResult::open_graph_json, R"({"Title":5})"});
  cases.push_back({&ScrapeResult::security_headers, R"({"k":{"nested":1}})"});
  cases.push_back({&ScrapeResult::extracted_entities, R"({"people":"Ann"})"});
  cases.push_back({&ScrapeResult::accessibility_result, R"({"violations":"x"})"});
  cases.push_back({&ScrapeResult::custom_extractions, R"({"a":{"nested":1}})"});
  cases.push_back({&ScrapeResult::custom_extractions, R"({"__webmcp_tools":"[oops"})"});
  cases.push_back({&ScrapeResult::custom_extractions, R"({"__webmcp_tools":7})"});

  // The baseline is a default row run through the same conversion, so any defaults the conversion
  // sets are not counted as differences.
  const model::Result empty = rowToResult(ScrapeResult{}, "");
  for (const Case& c : cases) {
    ScrapeResult row;
    row.*c.column = c.value;
    const model::Result out = rowToResult(row, "");
    // The column's index is used only in the failure message, since member pointers cannot be
    // printed.
    const size_t index = std::find(std::begin(columns), std::end(columns), c.column) - columns;
    // jsonld_json is the one exception. Values such as 42 or a bare string parse as JSON and are
    // kept. Only text that fails to parse leaves jsonld null and falls through to the empty
    // comparison.
    if (c.column == &ScrapeResult::jsonld_json && !out.jsonld.is_null()) {
      // Any JSON value is kept as the page's JSON-LD (and validated).
      EXPECT_EQ(out.jsonld, nlohmann::json::parse(c.value));
      continue;
    }
    EXPECT_EQ(out, empty) << "column " << index << " value " << c.value;
  }
}

// Unset figures read back as 0. The GA duration is named ga_avg_session_duration in the row and
// ga_avg_duration in the result.
TEST(RowsWithAnalyticsTest, CopiesFiguresNullAsZero) {
  AnalyticsRow row;
  row.url = "https://example.com";
  row.gsc_clicks = 5;
  row.ga_bounce_rate = 0.25;
  row.ga_avg_session_duration = 61.5;
  const std::vector<model::Result> out = RowsWithAnalyticsToResultsWithMode({row}, "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].gsc_clicks, 5);
  EXPECT_EQ(out[0].gsc_impressions, 0);
  EXPECT_EQ(out[0].ga_page_views, 0);
  EXPECT_EQ(out[0].ga_bounce_rate, 0.25);
  EXPECT_EQ(out[0].ga_avg_duration, 61.5);
}


// A fresh database with its statement set, filled by the page upsert.
class StoredPagesDBTest : public storage::TempDatabaseTest {
 protected:
  // Returns 0 after recording a failure, so the test keeps running and later calls fail against an
  // unknown property instead of crashing.
  int64_t NewProperty(const std::string& url) {
    absl::StatusOr<storage::Property> p =
        queries_->CreateProperty(ctx_, {URLUUID(url), "Site", url, "Globe"});
    EXPECT_TRUE(p.ok()) << p.status();
    return p.ok() ? p->id : 0;
  }

  // ASSERT in a void helper returns only from the helper, so the calling test continues after a
  // failure.
  void Exec(const std::string& sql) { ASSERT_TRUE(db_->Exec(sql).ok()) << sql; }

  // Stores a page with the given fields.
  void Store(int64_t property_id, model::Result r) {
    absl::Status s =
        storage::UpsertWithRetry(ctx_, *queries_, storage::ResultToUpsertParams(property_id, r));
    ASSERT_TRUE(s.ok()) << s;
  }

  // The body fields are derived from the text so every stored page has non-empty html,
  // readable_html and text for the search tests to check.
  static model::Result Page(std::string url, std::string title = "", std::string text = "") {
    model::Result r;
    r.url = std::move(url);
    r.title = std::move(title);
    r.text = std::move(text);
    r.html = "<html>" + r.text + "</html>";
    r.readable_html = "<p>" + r.text + "</p>";
    r.status_code = 200;
    return r;
  }

  ContextPtr ctx_ = Context::Background();
};

TEST_F(StoredPagesDBTest, RichResultRoundTripsThroughTheDatabase) {
  const int64_t p = NewProperty("https://example.com");
  model::Result in = Page("https://example.com/page?x=<1>&y=2", "T \u00e9 <&>", "body text");
  in.description = "d";
  in.main_content_html = "<main>m</main>";
  in.content_author = "Ann";
  in.content_language = "en";
  in.content_date = "2024-05-01";
  in.content_sitename = "Ex";
  in.open_graph = {"og", "ogd", "https://example.com/i.png", "https://example.com/page"};
  in.twitter_graph = {"summary", "@ex", "t", "d", "i", "u"};
  in.redirect_count = 1;
  in.redirect_chain = {"http://example.com/page?x=<1>&y=2"};
  in.response_time_ms = 250;
  in.x_robots_tag = "noindex, nofollow";
  in.h1_count = 2;
  in.canonical_url = "https://example.com/page";
  in.word_count = 1200;
  in.image_count = 4;
  in.internal_links_count = 10;
  in.external_links_count = 2;
  in.seo_verification_errors = {{"meta", "h1", "Multiple H1", "warning"}};
  in.security_headers = {{"Strict-Transport-Security", "max-age=1"}};
  in.security_verification_errors = {{"headers", "csp", "Missing CSP", "warning"}};
  in.accessibility_scanned = true;
  in.accessibility_result = model::AccessibilityResult{{{"label", "critical", "Form", "1"}}, 9};
  in.accessibility_verification_errors = {{"accessibility", "label", "Form label", "error"}};
  in.custom_extractions = {{"sku", "X-1"}};
  in.webmcp_tools = {{"order", "Order", "declarative"}};
  in.security_grade = "A";
  in.content_hash = "h";
  Store(p, in);
  // The gsc figures are cached under the URL with a trailing slash and still join to the page. The
  // ga4 row uses the exact URL.
  ASSERT_TRUE(queries_->UpsertAnalyticsCache(ctx_, {p, "https://example.com/page?x=<1>&y=2/", "gsc", 12,
                                              340, std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt})
                  .ok());
  ASSERT_TRUE(queries_->UpsertAnalyticsCache(ctx_, {p, "https://example.com/page?x=<1>&y=2", "ga4",
                                              std::nullopt, std::nullopt, 8, 11, 0.5, 30.25})
                  .ok());

  absl::StatusOr<PagedResults> listed =
      ListStoredResultsWithAnalyticsForProperty(ctx_, *queries_, p, 0, 0);
  ASSERT_TRUE(listed.ok()) << listed.status();
  EXPECT_EQ(listed->total, 1);
  EXPECT_EQ(listed->page, 1);
  EXPECT_EQ(listed->limit, 50);
  ASSERT_EQ(listed->results.size(), 1u);
  model::Result want = in;
  want.id = URLUUID(in.url);
  // accessibility_scanned is not stored, so it reads back false even though the input set it.
  want.accessibility_scanned = false;
  want.gsc_clicks = 12;
  want.gsc_impressions = 340;
  want.ga_sessions = 8;
  want.ga_page_views = 11;
  want.ga_bounce_rate = 0.5;
  want.ga_avg_duration = 30.25;
  EXPECT_EQ(listed->results[0], want);

  // The page set has every stored text but no counts besides h1_count.
  absl::StatusOr<ScrapeResult> row = queries_->GetScrapeResult(ctx_, URLUUID(in.url));
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->html, in.html);
  EXPECT_EQ(row->h1_count, 2);
  EXPECT_EQ(row->word_count, std::nullopt);
  EXPECT_EQ(row->hreflang_links, std::nullopt);
}

TEST_F(StoredPagesDBTest, SearchMatchesUserTextLiterally) {
  const int64_t p = NewProperty("https://example.com");
  const int64_t other = NewProperty("https://other.test");
  Store(p, Page("https://example.com/a", "Alpha page", "alpha beta gamma"));
  Store(p, Page("https://example.com/b", "C++ tips", "templates AND more; say \"hello\" world"));
  Store(p, Page("https://example.com/c", "Alpha alpha", "alpha alpha alpha alpha"));
  Store(other, Page("https://other.test/a", "Alpha elsewhere", "alpha"));

  struct Case {
    std::string query;
    std::vector<std::string> want;  // best match first
  } cases[] = {
      {"alpha", {"https://example.com/c", "https://example.com/a"}},
      {"gamma   alpha", {"https://example.com/a"}},
      {"alpha OR templates", {}},        // OR is a word to find, not an operator
      {"templates AND more", {"https://example.com/b"}},
      {"\"hello\"", {"https://example.com/b"}},
      {"NEAR(alpha", {}},
      {"title:alpha", {}},
      {"alph*", {}},                     // no prefix queries
      {"c++", {"https://example.com/b"}},
      {"' OR 1=1 --", {}},
      {"-", {}},
  };
  for (const Case& c : cases) {
    // count_total defaults to true, so total is checked against the number of expected URLs.
    absl::StatusOr<PagedResults> r = SearchScrapeResultsForProperty(ctx_, *queries_, p, c.query, 1, 10);
    ASSERT_TRUE(r.ok()) << c.query << ": " << r.status();
    std::vector<std::string> got;
    for (const model::Result& res : r->results) {
      got.push_back(res.url);
      // Search results carry no bodies, even though every stored page has all three.
      EXPECT_EQ(res.html, "");
      EXPECT_EQ(res.readable_html, "");
      EXPECT_EQ(res.text, "");
    }
    EXPECT_EQ(got, c.want) << c.query;
    EXPECT_EQ(r->total, static_cast<int64_t>(c.want.size())) << c.query;
  }

  // Paging: page 2 of size 1; defaults for page and limit below 1.
  absl::StatusOr<PagedResults> second = SearchScrapeResultsForProperty(ctx_, *queries_, p, "alpha", 2, 1);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->results.size(), 1u);
  EXPECT_EQ(second->results[0].url, "https://example.com/a");
  EXPECT_EQ(second->total, 2);
  // Page -3 and limit 0 are reported back as the defaults used, 1 and 50.
  absl::StatusOr<PagedResults> defaults = SearchScrapeResultsForProperty(ctx_, *queries_, p, "alpha", -3, 0);
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->page, 1);
  EXPECT_EQ(defaults->limit, 50);

  // Without the count: the same page, total -1.
  absl::StatusOr<PagedResults> uncounted =
      SearchScrapeResultsForProperty(ctx_, *queries_, p, "alpha", 2, 1, /*count_total=*/false);
  ASSERT_TRUE(uncounted.ok());
  ASSERT_EQ(uncounted->results.size(), 1u);
  EXPECT_EQ(uncounted->results[0].url, "https://example.com/a");
  EXPECT_EQ(uncounted->total, -1);
}

TEST_F(StoredPagesDBTest, BlankSearchDoesNotTouchTheDatabase) {
  // With the database closed, any query fails, so a successful blank search shows that no query
  // ran.
  ASSERT_TRUE(db_->Close().ok());
  absl::StatusOr<PagedResults> r = SearchScrapeResultsForProperty(ctx_, *queries_, 1, " \t ", 0, -1);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_THAT(r->results, IsEmpty());
  EXPECT_EQ(r->total, 0);
  // Page and limit echo the raw arguments because the blank-query return comes before
  // normalization.
  EXPECT_EQ(r->page, 0);
  EXPECT_EQ(r->limit, -1);
  // A real query does need it.
  EXPECT_FALSE(SearchScrapeResultsForProperty(ctx_, *queries_, 1, "x", 1, 1).ok());
  db_.reset();
}

TEST_F(StoredPagesDBTest, IDLookupIgnoresTrailingSlashes) {
  const int64_t p = NewProperty("https://example.com");
  Store(p, Page("https://example.com/docs/"));
  // A page stored with one trailing slash is found by a URL with two. Its id equals URLUUID of the
  // URL without the slash.
  EXPECT_EQ(*GetScrapeResultIDByPropertyAndURL(ctx_, *queries_, p, "https://example.com/docs//"),
            URLUUID("https://example.com/docs"));
  absl::StatusOr<std::string> none = GetScrapeResultIDByPropertyAndURL(ctx_, *queries_, p, "https://example.com/x");
  // Only the message is compared here, not the status code.
  EXPECT_EQ(none.status().message(), "sql: no rows in result set");
}

TEST_F(StoredPagesDBTest, MalformedStoredJSONReadsBackEmpty) {
  const int64_t p = NewProperty("https://example.com");
  Store(p, Page("https://example.com/x", "X"));
  // Raw SQL plants broken or wrong-shaped JSON in every JSON column after a normal upsert, since
  // no upsert would write such text.
  Exec("UPDATE scrape_results SET open_graph_json = '{', twitter_graph_json = 'nope', jsonld_json = '[', "
       "jsonld_schema_errors = '{]', seo_verification_errors = '[{', redirect_chain = 'x', "
       "security_headers = '[1]', security_verification_errors = '\"s\"', extracted_entities = '{x', "
       "accessibility_result = '[]x', accessibility_verification_errors = 'null null', "
       "custom_extractions = '{\"a\":1}', hreflang_links = '{'");
  absl::StatusOr<PagedResults> r = ListStoredResultsWithAnalyticsForProperty(ctx_, *queries_, p, 1, 10);
  ASSERT_TRUE(r.ok()) << r.status();
  ASSERT_EQ(r->results.size(), 1u);
  model::Result want = Page("https://example.com/x", "X");
  want.id = URLUUID("https://example.com/x");
  // Only the plain columns come back. The listing, unlike search, returns the page bodies, so the
  // plain Page input with its id is the whole expectation.
  EXPECT_EQ(r->results[0], want);
}

}  // namespace
}  // namespace orbisk::reports
