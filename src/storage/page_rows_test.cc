#include "storage/page_rows.h"

#include <string>

#include "common/hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/page_rows_testing.h"

namespace orbisk::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RichResult;

TEST(ResultToUpsertParamsTest, EncodesEveryColumn) {
  const ScrapeResult p = ResultToUpsertParams(7, RichResult());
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

// User names and passwords in the page's URLs are secrets: the row keeps
// none of them, and is the row of the same page without them.
TEST(ResultToUpsertParamsTest, StoresURLsWithoutUserNamesAndPasswords) {
  model::Result r;
  r.url = "https://user:pass@example.com/a/";
  r.redirect_chain = {"https://user:pass@example.com/old", "https://user:pass@example.com/a/"};
  r.open_graph.url = r.url;
  r.twitter_graph.url = r.url;
  const ScrapeResult p = ResultToUpsertParams(1, r);
  EXPECT_EQ(p.url, "https://example.com/a");
  EXPECT_EQ(p.id, URLUUID("https://example.com/a"));
  EXPECT_EQ(p.redirect_chain, R"(["https://example.com/old","https://example.com/a/"])");
  EXPECT_EQ(p.open_graph_json,
            R"({"Title":"","Description":"","Image":"","URL":"https://example.com/a/"})");
  EXPECT_EQ(p.twitter_graph_json,
            R"({"Card":"","Handle":"","Title":"","Description":"","Image":"","URL":"https://example.com/a/"})");
}

TEST(ResultToUpsertParamsTest, EmptyValuesAndUnscannedPage) {
  model::Result r;
  r.url = "https://example.com/";
  const ScrapeResult p = ResultToUpsertParams(1, r);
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
  const ScrapeResult scanned = ResultToUpsertParams(1, r);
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

}  // namespace
}  // namespace orbisk::storage
