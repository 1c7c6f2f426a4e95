/*
 * Tests type extraction, hint lookup and the full coverage report against a test store. The table
 * tests feed JSON texts straight to ExtractSchemaTypes and richHintsForType. The fixture tests
 * store pages through testing::TestStore, read them back with SchemaCoverageForProperty, and check
 * counts, ordering, sample URLs and limits.
 */
#include "reports/schema_coverage.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// nlohmann::json::parse throws on invalid text, so each case must be valid JSON.
nlohmann::json J(const char* text) { return nlohmann::json::parse(text); }

TEST(SchemaTypesTest, WalksTypesGraphsMembersAndTextBlocks) {
  struct Case {
    const char* jsonld;
    std::vector<std::string> want;
  };
  // The number 3 in an "@type" list is skipped. In the string case, the string element is parsed
  // and yields Recipe, " Recipe " trims to a duplicate, and "" is dropped, leaving one name.
  const Case cases[] = {
      {R"({"@type":"Product","aggregateRating":{"@type":"AggregateRating"}})",
       {"Product", "AggregateRating"}},
      {R"({"@type":["Organization","LocalBusiness",3]})", {"Organization", "LocalBusiness"}},
      {R"({"@graph":[{"@type":"WebSite"},{"@type":"WebPage"},{"@type":"Person"}]})",
       {"WebSite", "WebPage", "Person"}},
      // Objects held in lists are not visited.
      {R"({"@type":"Article","author":[{"@type":"Person"}]})", {"Article"}},
      // A member object without @type is not walked.
      {R"({"@type":"Article","x":{"y":{"@type":"Person"}}})", {"Article"}},
      // JSON-LD kept as JSON text inside a string.
      {R"(["{\"@type\":\"Recipe\"}", {"@type":" Recipe "}, {"@type":""}])", {"Recipe"}},
      {R"(null)", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractSchemaTypes(J(c.jsonld)), c.want) << c.jsonld;
  }
}

TEST(SchemaTypesTest, DeepNestingIsWalkedWithoutRecursion) {
  std::string text;
  // Builds 9000 nested objects, each typed Thing. A recursive walk of this depth could exhaust the
  // stack; the deduplicated result is a single name.
  for (int i = 0; i < 9000; ++i) text += R"({"@type":"Thing","x":)";
  text += "1";
  for (int i = 0; i < 9000; ++i) text += "}";
  EXPECT_THAT(ExtractSchemaTypes(J(text.c_str())), ElementsAre("Thing"));
}

TEST(RichHintsTest, FirstMatchingRowGivesTheHints) {
  struct Case {
    const char* type;
    std::vector<std::string> want;
  };
  // Each case reaches its row by substring: "clothingstore" contains "store", and
  // "eventreservation" contains "event". WebPage matches no row and gets no hints.
  const Case cases[] = {
      {"NewsArticle", {"Article rich result"}},
      {"FAQPage", {"FAQPage markup (FAQ rich results mostly retired)"}},
      {"ProductGroup", {"Product rich result", "Merchant listings"}},
      {"ClothingStore", {"Local business rich result"}},
      {"BreadcrumbList", {"Breadcrumb rich result"}},
      {"EventReservation", {"Event rich result"}},
      {"aggregateRating", {"Review snippet stars"}},
      {"HowTo", {"HowTo markup (How-to rich results retired)"}},
      {"VideoObject", {"Video rich result"}},
      {"JobPosting", {"Job posting rich result"}},
      {"Organization", {"Organization knowledge panel (indirect)"}},
      {"WebPage", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(richHintsForType(c.type), c.want) << c.type;
  // The repeated Product adds nothing new, and AggregateRating adds only its own hint.
  EXPECT_THAT(RichResultHints({"Product", "AggregateRating", "Product"}),
              ElementsAre("Product rich result", "Merchant listings", "Review snippet stars"));
}

class SchemaCoverageTest : public ::testing::Test {
 protected:
  // The JSON-LD is wrapped in a one-element array, so each walk starts at a list.
  void PutJSONLD(const std::string& url, const char* jsonld) {
    model::Result r = testing::Page(url);
    r.jsonld = nlohmann::json::array({J(jsonld)});
    store_.Put(r);
  }
  // The default limit of 0 selects kDefaultSchemaPageLimit, and strict mode is used unless a test
  // asks otherwise. A failed call fails the test and returns an empty report.
  SchemaCoverage Coverage(int32_t limit = 0, std::string_view mode = "strict") {
    absl::StatusOr<SchemaCoverage> c =
        SchemaCoverageForProperty(store_.ctx(), store_.q(), store_.property_id(), limit, mode);
    EXPECT_TRUE(c.ok()) << c.status();
    return c.ok() ? *c : SchemaCoverage();
  }
  testing::TestStore store_;
};

TEST_F(SchemaCoverageTest, TalliesTypesErrorsAndHints) {
  // A complete product with its rating: no errors.
  PutJSONLD("https://example.com/p1",
            R"({"@context":"https://schema.org","@type":"Product","name":"Boot","image":"/b.jpg",
                "offers":{"@type":"Offer","price":"1","priceCurrency":"EUR"},
                "aggregateRating":{"@type":"AggregateRating","ratingValue":"4","reviewCount":"2"}})");
  // A product without a name: one error-level error for both its types.
  PutJSONLD("https://example.com/p2",
            R"({"@context":"https://schema.org","@type":"Product","image":"/b.jpg",
                "offers":{"@type":"Offer","price":"1","priceCurrency":"EUR"},
                "aggregateRating":{"@type":"AggregateRating","ratingValue":"4","reviewCount":"2"}})");
  PutJSONLD("https://example.com/about",
            R"({"@context":"https://schema.org","@type":"WebPage","name":"About"})");
  // This page has no JSON-LD but still counts as scanned.
  store_.Put(testing::Page("https://example.com/plain"));
  PutJSONLD("https://example.com/broken", R"({"@type":"Product"})");
  // Overwrites the stored text with truncated JSON, so the page is scanned but parses to nothing.
  store_.Exec("UPDATE scrape_results SET jsonld_json = '[{\"@type\":' WHERE url = ?",
              {"https://example.com/broken"});
  // Makes p1 newer than p2, so p1 is read first and becomes the Product sample.
  store_.SetUpdatedAt("https://example.com/p1", "2024-01-02 00:00:00");
  store_.SetUpdatedAt("https://example.com/p2", "2024-01-01 00:00:00");

  SchemaCoverage c = Coverage();
  // Five rows are scanned: p1, p2, about, plain and broken. Only p1, p2 and about declare types.
  EXPECT_EQ(c.pages_scanned, 5);
  EXPECT_EQ(c.pages_with_types, 3);
  // The offers are typed objects too.
  ASSERT_EQ(c.coverage.size(), 4u);
  // AggregateRating, Offer and Product each have two pages and stay in name order; WebPage, with
  // one page, comes last. The hints are the sorted union of both product pages' hints.
  EXPECT_EQ(c.coverage[0].schema_type, "AggregateRating");
  EXPECT_EQ(c.coverage[0].page_count, 2);
  EXPECT_EQ(c.coverage[0].error_count, 1);
  EXPECT_THAT(c.coverage[0].rich_results,
              ElementsAre("Merchant listings", "Product rich result", "Review snippet stars"));
  EXPECT_EQ(c.coverage[1].schema_type, "Offer");
  EXPECT_EQ(c.coverage[2].schema_type, "Product");
  EXPECT_EQ(c.coverage[2].error_count, 1);
  // Pages are read newest first: the sample is the newest page.
  EXPECT_EQ(c.coverage[2].sample_url, "https://example.com/p1");
  EXPECT_EQ(c.coverage[3].schema_type, "WebPage");
  EXPECT_EQ(c.coverage[3].page_count, 1);
  EXPECT_THAT(c.coverage[3].rich_results, IsEmpty());

  // Worst first: the page with an error-level error, then by URL.
  ASSERT_EQ(c.pages.size(), 3u);
  EXPECT_EQ(c.pages[0].url, "https://example.com/p2");
  // The root type comes first, then members in key order: aggregateRating precedes offers.
  EXPECT_THAT(c.pages[0].types, ElementsAre("Product", "AggregateRating", "Offer"));
  EXPECT_TRUE(c.pages[0].has_jsonld);
  EXPECT_FALSE(c.pages[0].errors.empty());
  EXPECT_EQ(c.pages[0].result_id, URLUUID("https://example.com/p2"));
  // about and p1 have no error-level errors; URL order puts about before p1.
  EXPECT_EQ(c.pages[1].url, "https://example.com/about");
  EXPECT_EQ(c.pages[2].url, "https://example.com/p1");
  EXPECT_THAT(c.pages[2].errors, IsEmpty());
}

TEST_F(SchemaCoverageTest, PageLimitAndHugeBlocks) {
  // Adds 120 Organization pages plus one page whose single block holds 100,000 Person objects.
  // This gives 121 typed pages, with Organization at 120 pages ahead of Person at 1.
  for (int i = 0; i < 120; ++i) {
    PutJSONLD(absl::StrCat("https://example.com/o", i),
              R"({"@context":"https://schema.org","@type":"Organization","name":"O"})");
  }
  // One block of 100,000 items.
  std::string big = "[";
  for (int i = 0; i < 100000; ++i) {
    absl::StrAppend(&big, i ? "," : "", R"({"@context":"https://schema.org","@type":"Person","name":"P)", i, "\"}");
  }
  big += "]";
  model::Result r = testing::Page("https://example.com/people");
  r.jsonld = nlohmann::json::array({J(big.c_str())});
  store_.Put(r);

  SchemaCoverage c = Coverage(0);
  EXPECT_EQ(c.pages_with_types, 121);
  // With limit 0 the page rows stop at the default of 100; an explicit limit of 5 gives 5.
  EXPECT_EQ(c.pages.size(), 100u);
  EXPECT_EQ(Coverage(5).pages.size(), 5u);
  ASSERT_EQ(c.coverage.size(), 2u);
  EXPECT_EQ(c.coverage[0].schema_type, "Organization");
  EXPECT_EQ(c.coverage[1].schema_type, "Person");
  EXPECT_EQ(c.coverage[1].page_count, 1);
}

}  // namespace
}  // namespace orbisk::reports
