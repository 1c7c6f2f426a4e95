#include "storage/page_rows.h"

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

namespace orbisk::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// JSON-LD read back from storage is validated against the process-wide
// schema.org registry. Give it a fresh cache file with the real vocabulary
// and an unreachable download address, so no test touches the network.
class VocabularyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/orbisk-storage-vocab-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/orbisk");
    std::filesystem::copy_file(std::string(ORBISK_TESTDATA) + "/schemaorg/schemaorg-all-https.jsonld",
                               dir_ + "/orbisk/schemaorg-all-https.jsonld");
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    setenv("ORBISK_SCHEMA_ORG_URL", "http://127.0.0.1:9", 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};

[[maybe_unused]] ::testing::Environment* const kVocabularyEnv =
    ::testing::AddGlobalTestEnvironment(new VocabularyEnvironment);

model::Result RichResult() {
  model::Result r;
  r.url = "https://Example.com/a/b/?q=<1>&x=2#frag";
  r.title = "Caf\u00e9 <b> & \"q\"";
  r.description = "desc";
  r.html = "<html><body>x</body></html>";
  r.readable_html = "<p>x</p>";
  r.main_content_html = "<main>x</main>";
  r.content_author = "Ann";
  r.content_language = "fr";
  r.content_date = "2024-01-02";
  r.content_sitename = "Site";
  r.text = "x";
  r.jsonld = nlohmann::json::parse(
      R"([{"@context":"https://schema.org","@type":"Organization","name":"A & B","url":"https://example.com/"}])");
  r.open_graph = {"OG <t>", "", "https://example.com/i.png", ""};
  r.twitter_graph = {"summary", "@h", "", "", "", ""};
  r.status_code = 200;
  r.redirect_count = 2;
  r.redirect_chain = {"http://example.com/a", "https://example.com/a/"};
  r.response_time_ms = 123;
  r.x_robots_tag = "noindex";
  r.h1_count = 1;
  r.canonical_url = "https://example.com/a";
  r.word_count = 345;
  r.image_count = 3;
  r.internal_links_count = 4;
  r.external_links_count = 5;
  r.seo_verification_errors = {{"meta", "title", "Title <too> long", "warning"},
                               {"http", "", "Slow", "info"}};
  r.security_headers = {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "a&b"}};
  r.security_verification_errors = {{"headers", "hsts", "Missing HSTS", "error"}};
  r.accessibility_scanned = true;
  r.accessibility_result = model::AccessibilityResult{{{"image-alt", "critical", "d", "2 nodes"}}, 7};
  r.accessibility_verification_errors = {{"accessibility", "image-alt", "m", "error"}};
  r.custom_extractions = {{"price", "9 \u20ac"}, {"sku", "A1"}};
  r.webmcp_tools = {{"search", "Search the site", "declarative"}};
  r.hreflang_links = {{"de", "https://example.com/de"}};
  r.security_grade = "B";
  r.content_hash = "abc123";
  return r;
}

TEST(ResultToUpsertParamsTest, EncodesEveryColumn) {
  const UpsertScrapeResultParams p = ResultToUpsertParams(7, RichResult());
  EXPECT_EQ(p.url, "https://Example.com/a/b?q=<1>&x=2");
  EXPECT_EQ(p.id, URLUUID(p.url));
  EXPECT_EQ(p.property_id, 7);
  EXPECT_EQ(p.title, "Caf\u00e9 <b> & \"q\"");  // texts are stored as they are
  EXPECT_EQ(p.open_graph_json,
            R"({"Title":"OG \u003ct\u003e","Description":"","Image":"https://example.com/i.png","URL":""})");
  EXPECT_EQ(p.twitter_graph_json,
            R"({"Card":"summary","Handle":"@h","Title":"","Description":"","Image":"","URL":""})");
  EXPECT_EQ(p.jsonld_json,
            R"([{"@context":"https://schema.org","@type":"Organization","name":"A \u0026 B","url":"https://example.com/"}])");
  EXPECT_EQ(p.jsonld_schema_errors, std::nullopt);
  EXPECT_EQ(p.status_code, 200);
  EXPECT_EQ(p.redirect_chain, R"(["http://example.com/a","https://example.com/a/"])");
  EXPECT_EQ(p.seo_verification_errors,
            R"([{"category":"meta","field":"title","message":"Title \u003ctoo\u003e long","severity":"warning"},)"
            R"({"category":"http","message":"Slow","severity":"info"}])");
  EXPECT_EQ(p.security_headers, R"({"Content-Security-Policy":"a\u0026b","X-Frame-Options":"DENY"})");
  EXPECT_EQ(p.accessibility_result,
            R"({"violations":[{"id":"image-alt","impact":"critical","description":"d","nodes_summary":"2 nodes"}],"passes":7})");
  EXPECT_EQ(p.accessibility_verification_errors,
            R"([{"category":"accessibility","field":"image-alt","message":"m","severity":"error"}])");
  EXPECT_EQ(p.custom_extractions,
            "{\"__webmcp_tools\":\"[{\\\"name\\\":\\\"search\\\",\\\"description\\\":\\\"Search the "
            "site\\\",\\\"input_schema\\\":\\\"declarative\\\"}]\",\"price\":\"9 \u20ac\",\"sku\":\"A1\"}");
  EXPECT_EQ(p.hreflang_links, R"([{"lang":"de","href":"https://example.com/de"}])");
  EXPECT_EQ(p.security_grade, "B");
}

TEST(ResultToUpsertParamsTest, EmptyValuesAndUnscannedPage) {
  model::Result r;
  r.url = "https://example.com/";
  const UpsertScrapeResultParams p = ResultToUpsertParams(1, r);
  EXPECT_EQ(p.url, "https://example.com");
  EXPECT_EQ(p.title, std::nullopt);
  EXPECT_EQ(p.text, std::nullopt);
  EXPECT_EQ(p.status_code, std::nullopt);
  EXPECT_EQ(p.response_time_ms, std::nullopt);
  EXPECT_EQ(p.word_count, std::nullopt);
  EXPECT_EQ(p.canonical_url, std::nullopt);
  EXPECT_EQ(p.open_graph_json, R"({"Title":"","Description":"","Image":"","URL":""})");
  EXPECT_EQ(p.jsonld_json, "null");
  EXPECT_EQ(p.redirect_chain, "[]");
  EXPECT_EQ(p.hreflang_links, "[]");
  EXPECT_EQ(p.seo_verification_errors, "null");
  EXPECT_EQ(p.security_verification_errors, "null");
  EXPECT_EQ(p.security_headers, "null");
  EXPECT_EQ(p.custom_extractions, "null");
  EXPECT_EQ(p.accessibility_result, std::nullopt);
  EXPECT_EQ(p.accessibility_verification_errors, std::nullopt);

  // A scan that found nothing writes the text null, not SQL NULL.
  r.accessibility_scanned = true;
  const UpsertScrapeResultParams scanned = ResultToUpsertParams(1, r);
  EXPECT_EQ(scanned.accessibility_result, "null");
  EXPECT_EQ(scanned.accessibility_verification_errors, "null");

  // Tools alone still make an object.
  r.webmcp_tools = {{"t", "", "{}"}};
  EXPECT_EQ(ResultToUpsertParams(1, r).custom_extractions,
            R"({"__webmcp_tools":"[{\"name\":\"t\",\"description\":\"\",\"input_schema\":\"{}\"}]"})");

  // A URL that normalises to nothing is kept raw.
  r.url = "   ";
  EXPECT_EQ(ResultToUpsertParams(1, r).url, "   ");
}

// The row the upsert of `r` would store, as a read would return it.
ScrapeResult RowOf(const model::Result& r) {
  const UpsertScrapeResultParams p = ResultToUpsertParams(1, r);
  ScrapeResult row;
  row.id = p.id;
  row.property_id = p.property_id;
  row.url = p.url;
  row.title = p.title;
  row.description = p.description;
  row.html = p.html;
  row.readable_html = p.readable_html;
  row.main_content_html = p.main_content_html;
  row.content_author = p.content_author;
  row.content_language = p.content_language;
  row.content_date = p.content_date;
  row.content_sitename = p.content_sitename;
  row.text = p.text;
  row.open_graph_json = p.open_graph_json;
  row.twitter_graph_json = p.twitter_graph_json;
  row.jsonld_json = p.jsonld_json;
  row.status_code = p.status_code;
  row.redirect_count = p.redirect_count;
  row.response_time_ms = p.response_time_ms;
  row.seo_verification_errors = p.seo_verification_errors;
  row.h1_count = p.h1_count;
  row.canonical_url = p.canonical_url;
  row.word_count = p.word_count;
  row.image_count = p.image_count;
  row.internal_links_count = p.internal_links_count;
  row.external_links_count = p.external_links_count;
  row.x_robots_tag = p.x_robots_tag;
  row.redirect_chain = p.redirect_chain;
  row.security_headers = p.security_headers;
  row.security_verification_errors = p.security_verification_errors;
  row.security_grade = p.security_grade;
  row.content_hash = p.content_hash;
  row.accessibility_result = p.accessibility_result;
  row.accessibility_verification_errors = p.accessibility_verification_errors;
  row.custom_extractions = p.custom_extractions;
  row.hreflang_links = p.hreflang_links;
  return row;
}

std::vector<model::VerificationIssue> FreshJSONLDIssues(const nlohmann::json& jsonld,
                                                        std::string_view mode) {
  std::vector<model::VerificationIssue> out;
  analysis::ValidateOptions options;
  options.mode = std::string(mode);
  for (const model::SchemaError& e : analysis::Validate(jsonld, options)) out.push_back(e.ToIssue());
  return out;
}

TEST(RowToResultTest, RoundTripKeepsEveryStoredField) {
  model::Result in = RichResult();
  const model::Result out = rowToResult(RowOf(in), "strict");

  model::Result want = in;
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
  EXPECT_EQ(row.jsonld_json, "null");
  const model::Result out = rowToResult(row, "strict");
  EXPECT_TRUE(out.jsonld.is_null());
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
  for (std::string_view mode : {"strict", "google"}) {
    const model::Result out = rowToResult(row, mode);
    std::vector<model::VerificationIssue> want = {
        {"jsonld", "parse", "bad block", "error"},
        {"jsonld", "x", "note", "info"},
        {"meta", "description", "short", "warning"}};
    const std::vector<model::VerificationIssue> fresh = FreshJSONLDIssues(jsonld, mode);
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
  EXPECT_EQ(rowToResult(row, "").seo_verification_errors.size(), 1u);

  row.seo_verification_errors = std::nullopt;
  row.jsonld_schema_errors = R"([{"type":"","field":"","message":"plain"}])";
  EXPECT_THAT(rowToResult(row, "").seo_verification_errors, IsEmpty());
}

TEST(RowToResultTest, OptionalColumnsAreSetOnlyWhenPresent) {
  ScrapeResult row;
  row.canonical_url = "";
  row.x_robots_tag = "";
  row.security_grade = "";
  row.status_code = 0;
  model::Result out = rowToResult(row, "");
  EXPECT_EQ(out.canonical_url, "");
  EXPECT_EQ(out.security_grade, "");
  EXPECT_EQ(out.status_code, 0);

  // A scan without violations is not restored; custom extractions holding
  // only tools give tools and no map.
  row.accessibility_result = R"({"passes":12})";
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

  const model::Result empty = rowToResult(ScrapeResult{}, "");
  for (const Case& c : cases) {
    ScrapeResult row;
    row.*c.column = c.value;
    const model::Result out = rowToResult(row, "");
    const size_t index = std::find(std::begin(columns), std::end(columns), c.column) - columns;
    if (c.column == &ScrapeResult::jsonld_json && !out.jsonld.is_null()) {
      // Any JSON value is kept as the page's JSON-LD (and validated).
      EXPECT_EQ(out.jsonld, nlohmann::json::parse(c.value));
      continue;
    }
    EXPECT_EQ(out, empty) << "column " << index << " value " << c.value;
  }
}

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

}  // namespace
}  // namespace orbisk::storage
