/*
 * Tests for the paged page lists, the paging correction and the duplicate content groups. Each
 * test fills a TestStore with pages through Put, and may set update times, break a stored JSON
 * list or add bare rows. It then calls a list function with the store's context, queries or
 * database and property id. It checks totals, corrected paging, the order of URLs and which issues
 * each listed page keeps. URLs and Messages reduce results to string lists so that ElementsAre can
 * compare order.
 */
#include "reports/page_lists.h"

#include <climits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "reports/test_store.h"

namespace orbisk::reports {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Issue;
using testing::Page;
using testing::TestStore;

// The listed pages' URLs in result order, so that the tests check the list's ordering as well as
// its members.
std::vector<std::string> URLs(const reports::PagedResults& r) {
  std::vector<std::string> out;
  for (const model::Result& page : r.results) out.push_back(page.url);
  return out;
}

// The issue messages in stored order, which shows which of a page's issues the list's filter kept.
std::vector<std::string> Messages(const std::vector<model::VerificationIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

// Traced cases: page 3 with size 0 gives size 50 and offset (3 - 1) x 50 = 100. Negative inputs
// give page 1 and size 50. INT_MAX for both gives offset (INT_MAX - 1) x INT_MAX, which fits only
// because the expected value is built in int64_t.
TEST(CorrectPagingTest, Defaults) {
  struct Case {
    int page, size, want_page, want_size;
    int64_t want_offset;
  };
  for (const Case& c : std::vector<Case>{{0, 0, 1, 50, 0},
                                         {-3, -1, 1, 50, 0},
                                         {2, 10, 2, 10, 10},
                                         {3, 0, 3, 50, 100},
                                         {INT_MAX, INT_MAX, INT_MAX, INT_MAX,
                                          int64_t{INT_MAX - 1} * INT_MAX}}) {
    Paging p = CorrectPaging(c.page, c.size, 50);
    EXPECT_EQ(p.page, c.want_page) << c.page << "/" << c.size;
    EXPECT_EQ(p.page_size, c.want_size) << c.page << "/" << c.size;
    EXPECT_EQ(p.offset, c.want_offset) << c.page << "/" << c.size;
  }
}

// Page a has two errors and a warning, b only an info issue, c one error, and clean no issue. The
// update times make a the newest, then b, then c, so newest-first lists read a, b, c.
class SEOListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::Result a = Page("https://example.com/a");
    a.seo_verification_errors = {Issue("meta", "error", "a title"),
                                 Issue("open_graph", "error", "a og"),
                                 Issue("meta", "warning", "a desc")};
    model::Result b = Page("https://example.com/b");
    b.seo_verification_errors = {Issue("http", "info", "b slow")};
    model::Result c = Page("https://example.com/c");
    c.seo_verification_errors = {Issue("meta", "error", "c title")};
    model::Result clean = Page("https://example.com/clean");
    for (const model::Result& r : {a, b, c, clean}) store_.Put(r);
    store_.SetUpdatedAt("https://example.com/a", "2024-01-03 00:00:00");
    store_.SetUpdatedAt("https://example.com/b", "2024-01-02 00:00:00");
    store_.SetUpdatedAt("https://example.com/c", "2024-01-01 00:00:00");
  }

  // Runs the SEO list with a counted total. A failure is recorded and an empty PagedResults
  // returned, so the calling test goes on to report its other mismatches.
  reports::PagedResults List(int page, int size, std::string_view category,
                             std::string_view severity) {
    auto r = ListResultsWithSEOVerificationErrors(store_.ctx(), store_.q(), store_.property_id(),
                                                  page, size, category, severity);
    EXPECT_TRUE(r.ok()) << r.status();
    return r.ok() ? *r : reports::PagedResults{};
  }

  TestStore store_;
};

// An empty category and severity select errors: only a and c have one. Page a keeps its two errors
// and loses the "a desc" warning, and no listed page carries HTML or text.
TEST_F(SEOListTest, FiltersPagesAndTheirIssues) {
  reports::PagedResults r = List(1, 50, "", "");
  EXPECT_EQ(r.total, 2);
  EXPECT_THAT(URLs(r), ElementsAre("https://example.com/a", "https://example.com/c"));
  EXPECT_THAT(Messages(r.results[0].seo_verification_errors), ElementsAre("a title", "a og"));
  for (const model::Result& page : r.results) {
    EXPECT_EQ(page.html, "");
    EXPECT_EQ(page.text, "");
  }

  // With category "meta" and severity "improvements", only a's meta warning "a desc" is kept, so a
  // is the only page listed.
  r = List(1, 50, "meta", "improvements");
  EXPECT_EQ(r.total, 1);
  ASSERT_THAT(URLs(r), ElementsAre("https://example.com/a"));
  EXPECT_THAT(Messages(r.results[0].seo_verification_errors), ElementsAre("a desc"));

  // "all" lists every page that has any issue and keeps all of its issues; clean, with an empty
  // list, still stays out.
  r = List(1, 50, "", "all");
  EXPECT_EQ(r.total, 3);
  EXPECT_THAT(URLs(r), ElementsAre("https://example.com/a", "https://example.com/b",
                                   "https://example.com/c"));
  EXPECT_THAT(Messages(r.results[0].seo_verification_errors),
              ElementsAre("a title", "a og", "a desc"));
}

// Page 2 of size 1 over three matches has offset 1 and yields b. The returned limit is the
// corrected page size.
TEST_F(SEOListTest, Paging) {
  reports::PagedResults r = List(2, 1, "", "all");
  EXPECT_EQ(r.total, 3);
  EXPECT_EQ(r.page, 2);
  EXPECT_EQ(r.limit, 1);
  EXPECT_THAT(URLs(r), ElementsAre("https://example.com/b"));

  // Zero, -1 and INT_MIN for both page and size correct to page 1 and size 50, which fits all
  // three matches.
  for (int bad : {0, -1, INT_MIN}) {
    r = List(bad, bad, "", "all");
    EXPECT_EQ(r.page, 1);
    EXPECT_EQ(r.limit, 50);
    EXPECT_EQ(r.results.size(), 3u);
  }

  // The offset for INT_MAX/INT_MAX lies past every row: the results are empty while the total
  // still counts 3 and the page is returned as asked.
  r = List(INT_MAX, INT_MAX, "", "all");
  EXPECT_EQ(r.total, 3);
  EXPECT_EQ(r.page, INT_MAX);
  EXPECT_THAT(r.results, IsEmpty());
}

// kSkip leaves total at -1 but still applies the offset. Page 4 of size 1, past three matches, is
// empty rather than an error.
TEST_F(SEOListTest, SkippedTotalStillPages) {
  auto r = ListResultsWithSEOVerificationErrors(store_.ctx(), store_.q(), store_.property_id(), 2,
                                                1, "", "all", Total::kSkip);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->total, -1);
  EXPECT_THAT(URLs(*r), ElementsAre("https://example.com/b"));
  r = ListResultsWithSEOVerificationErrors(store_.ctx(), store_.q(), store_.property_id(), 4, 1,
                                           "", "all", Total::kSkip);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_THAT(r->results, IsEmpty());
}

// The category texts hold quotes, comment markers and a LIKE wildcard; each is compared as a plain
// value that equals no stored category, so totals are 0. The severity texts fall back to errors
// and list a and c. The final row count of 4 shows no row was removed.
TEST_F(SEOListTest, HostileFilterTextsMatchNothing) {
  for (const char* category :
       {"meta' OR '1'='1", "\"; DROP TABLE scrape_results; --", "meta\") OR 1=1 --", "%"}) {
    reports::PagedResults r = List(1, 50, category, "all");
    EXPECT_EQ(r.total, 0) << category;
  }
  for (const char* severity : {"error' OR 1=1 --", "all' --", "'; DELETE FROM scrape_results"}) {
    // Unknown severities mean "error".
    EXPECT_EQ(List(1, 50, "", severity).total, 2) << severity;
  }
  EXPECT_EQ(store_.Count("SELECT COUNT(*) FROM scrape_results"), 4);
}

// Page d is the newest and has a stored list that does not parse; the bare row gets no list. Under
// "all", d is counted and listed first while the bare row is not (total 4).
TEST_F(SEOListTest, BrokenAndBareRowsDoNotBreakTheList) {
  store_.Put(Page("https://example.com/d"));
  store_.BreakJSON("https://example.com/d");
  store_.SetUpdatedAt("https://example.com/d", "2024-01-04 00:00:00");
  store_.PutBareRow("https://example.com/bare");
  // "all" asks only for a non-empty list: the broken one is listed, with no
  // issue it could read.
  reports::PagedResults r = List(1, 50, "", "all");
  EXPECT_EQ(r.total, 4);
  ASSERT_THAT(URLs(r), ElementsAre("https://example.com/d", "https://example.com/a",
                                   "https://example.com/b", "https://example.com/c"));
  EXPECT_THAT(r.results[0].seo_verification_errors, IsEmpty());
}

// A list that is not valid JSON, or holds entries that are not objects,
// matches no severity filter and breaks no query.
TEST_F(SEOListTest, BrokenListsDoNotBreakSeverityFilters) {
  // Page e's stored list is a JSON array whose entries are a string, a number, null and an array,
  // none of them an issue object.
  store_.Put(Page("https://example.com/d"));
  store_.BreakJSON("https://example.com/d");
  store_.Put(Page("https://example.com/e"));
  store_.Exec("UPDATE scrape_results SET seo_verification_errors = ? WHERE url = ?",
              {"[\"text\", 3, null, [1]]", "https://example.com/e"});
  // The default error filter still counts only a and c, and meta plus warning finds only a, so d
  // and e match neither.
  EXPECT_EQ(List(1, 50, "", "").total, 2);
  EXPECT_EQ(List(1, 50, "meta", "warning").total, 1);
}

// Page a has a warning and an error, b only an info issue; a clean page and a bare row are added.
// "All" with size 0 counts a and b and corrects the limit to 50. An empty severity means errors:
// only a, keeping only "no csp".
TEST(SecurityListTest, AllSeveritiesAndErrorDefault) {
  TestStore store;
  model::Result a = Page("https://example.com/a");
  a.security_verification_errors = {Issue("hsts", "warning", "no hsts"),
                                    Issue("csp", "error", "no csp")};
  model::Result b = Page("https://example.com/b");
  b.security_verification_errors = {Issue("xfo", "info", "no xfo")};
  store.Put(a);
  store.Put(b);
  store.Put(Page("https://example.com/clean"));
  store.PutBareRow("https://example.com/bare");

  auto all = ListResultsWithSecurityVerificationErrors(store.ctx(), store.q(),
                                                       store.property_id(), 1, 0, "all");
  ASSERT_TRUE(all.ok()) << all.status();
  EXPECT_EQ(all->total, 2);
  EXPECT_EQ(all->limit, 50);
  auto errors = ListResultsWithSecurityVerificationErrors(store.ctx(), store.q(),
                                                          store.property_id(), 1, 10, "");
  ASSERT_TRUE(errors.ok()) << errors.status();
  ASSERT_EQ(errors->total, 1);
  EXPECT_THAT(Messages(errors->results[0].security_verification_errors), ElementsAre("no csp"));

  // A list that does not parse is still a non-empty list for "all".
  store.BreakJSON("https://example.com/clean");
  // After its list is broken, clean's stored list is non-empty text, so "all" counts it too and
  // the total rises to 3.
  all = ListResultsWithSecurityVerificationErrors(store.ctx(), store.q(), store.property_id(), 1,
                                                  50, "all");
  ASSERT_TRUE(all.ok()) << all.status();
  EXPECT_EQ(all->total, 3);
}

// Status 0 is stored as no status, and the bare row has none. These two come first, ordered by
// URL, followed by the 404s by URL, then 410 and 500. The 399 and 200 pages stay out, giving total
// 6.
TEST(LinkListsTest, BrokenPagesOrderAndBounds) {
  TestStore store;
  store.Put(Page("https://example.com/z-missing", 0));  // stored without a status
  store.Put(Page("https://example.com/a-404", 404));
  store.Put(Page("https://example.com/b-404", 404));
  store.Put(Page("https://example.com/gone", 410));
  store.Put(Page("https://example.com/error", 500));
  store.Put(Page("https://example.com/almost", 399));
  store.Put(Page("https://example.com/ok", 200));
  store.PutBareRow("https://example.com/bare");

  auto r = ListBrokenLinks(store.ctx(), store.q(), store.property_id(), 0, 0);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->total, 6);
  EXPECT_THAT(URLs(*r),
              ElementsAre("https://example.com/bare", "https://example.com/z-missing",
                          "https://example.com/a-404", "https://example.com/b-404",
                          "https://example.com/gone", "https://example.com/error"));
  for (const model::Result& page : r->results) EXPECT_EQ(page.html, "") << page.url;

  // Page 2 of size 4 starts at offset 4, which leaves the fifth and sixth broken pages.
  r = ListBrokenLinks(store.ctx(), store.q(), store.property_id(), 2, 4);
  ASSERT_TRUE(r.ok());
  EXPECT_THAT(URLs(*r), ElementsAre("https://example.com/gone", "https://example.com/error"));
}

// Redirect counts 3, 2, 2, 1 and 0. The two pages with 2 are ordered by URL, so a-two precedes
// b-two, and the page with 0 is left out.
TEST(LinkListsTest, RedirectsMostFirst) {
  TestStore store;
  for (const auto& [url, n] : std::vector<std::pair<std::string, int>>{
           {"https://example.com/one", 1},
           {"https://example.com/three", 3},
           {"https://example.com/b-two", 2},
           {"https://example.com/a-two", 2},
           {"https://example.com/none", 0}}) {
    model::Result r = Page(url, 200);
    r.redirect_count = n;
    store.Put(r);
  }
  auto r = ListRedirects(store.ctx(), store.q(), store.property_id(), 1, 50);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->total, 4);
  EXPECT_THAT(URLs(*r), ElementsAre("https://example.com/three", "https://example.com/a-two",
                                    "https://example.com/b-two", "https://example.com/one"));
  EXPECT_EQ(r->results[0].redirect_count, 3);
}

// The home page links to /linked twice, once with a fragment, and to /lonely on another host.
// /self links only to itself, which still makes it a link target. The orphans are the home page,
// which nothing links to, and /lonely.
TEST(LinkListsTest, OrphansAreThePagesNoStoredLinkReaches) {
  TestStore store;
  for (const char* url : {"https://example.com", "https://example.com/linked",
                          "https://example.com/lonely", "https://example.com/self"}) {
    store.Put(Page(url));
  }
  store.Links("https://example.com", R"(<a href="/linked">x</a><a href="/linked#top">y</a>
      <a href="https://other.example/lonely">out</a>)");
  store.Links("https://example.com/self", R"(<a href="/self">me</a>)");
  // Another property's links do not count.
  const int64_t other = store.AddProperty("https://other.example");
  // A page_links row stored under another property pointing at /lonely; it must not stop /lonely
  // from being an orphan.
  ASSERT_TRUE(storage::UpsertPageLinks(
                  store.ctx(), store.db(), other, "https://example.com",
                  analysis::ExtractPageLinks(R"(<a href="/lonely">x</a>)", "https://example.com",
                                             "https://example.com"))
                  .ok());

  auto r = ListOrphanPages(store.ctx(), store.q(), store.property_id(), 1, 50);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->total, 2);
  EXPECT_THAT(URLs(*r), ElementsAre("https://example.com", "https://example.com/lonely"));
  // Skipping the count lists the same pages with total -1.
  r = ListOrphanPages(store.ctx(), store.q(), store.property_id(), 1, 50, Total::kSkip);
  ASSERT_TRUE(r.ok()) << r.status();
  EXPECT_EQ(r->total, -1);
  EXPECT_THAT(URLs(*r), ElementsAre("https://example.com", "https://example.com/lonely"));
}

// Stores one page of the store's property with the given content hash.
class DuplicatesTest : public ::testing::Test {
 protected:
  void Put(const std::string& url, const std::string& hash) {
    model::Result r = Page(url);
    r.content_hash = hash;
    store_.Put(r);
  }
  TestStore store_;
};

TEST_F(DuplicatesTest, GroupsKindsAndPaging) {
  Put("http://example.com/same", "h-variant");
  Put("https://www.example.com/same", "h-variant");
  Put("https://example.com/x", "h-dup");
  Put("https://example.com/y", "h-dup");
  Put("https://example.com/z", "h-dup");
  Put("https://example.com/a,b", "h-comma");
  Put("https://example.com/c", "h-comma");
  Put("https://example.com/alone", "h-alone");
  Put("https://example.com/blank1", "");
  Put("https://example.com/blank2", "");
  // The hashes become two spaces, so the blank check must trim and not only test for an empty
  // string.
  store_.Exec("UPDATE scrape_results SET content_hash = '  ' WHERE url LIKE '%blank%'");
  // Another property's copy of the same content is not counted.
  const int64_t other = store_.AddProperty("https://other.example");
  model::Result r = Page("https://other.example/x");
  r.content_hash = "h-dup";
  store_.Put(other, r);

  // Page 0 and size 0 correct to page 1 and the duplicate-group default of 20.
  auto page = ListDuplicateContentGroups(store_.ctx(), store_.db(), store_.property_id(), 0, 0);
  ASSERT_TRUE(page.ok()) << page.status();
  EXPECT_EQ(page->total, 3);
  EXPECT_EQ(page->page, 1);
  EXPECT_EQ(page->page_size, 20);
  ASSERT_EQ(page->groups.size(), 3u);
  EXPECT_EQ(page->groups[0],
            (DuplicateContentGroup{"h-dup", 3,
                                   {"https://example.com/x", "https://example.com/y",
                                    "https://example.com/z"},
                                   "duplicate"}));
  EXPECT_EQ(page->groups[1],
            (DuplicateContentGroup{"h-comma", 2,
                                   {"https://example.com/a,b", "https://example.com/c"},
                                   "duplicate"}));
  EXPECT_EQ(page->groups[2],
            (DuplicateContentGroup{"h-variant", 2,
                                   {"http://example.com/same", "https://www.example.com/same"},
                                   "host_variant"}));

  // Page 2 of size 2 has offset 2, which leaves only the third group, h-variant, while total still
  // counts all 3.
  page = ListDuplicateContentGroups(store_.ctx(), store_.db(), store_.property_id(), 2, 2);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 3);
  ASSERT_EQ(page->groups.size(), 1u);
  EXPECT_EQ(page->groups[0].content_hash, "h-variant");

  page = ListDuplicateContentGroups(store_.ctx(), store_.db(), store_.property_id(), INT_MAX,
                                    INT_MAX);
  ASSERT_TRUE(page.ok());
  EXPECT_THAT(page->groups, IsEmpty());
}

// Without a database the page number stays 0, uncorrected, and no error is returned. A single page
// with a hash forms no group, so the total is 0.
TEST_F(DuplicatesTest, NoDatabaseAndNoGroups) {
  auto page = ListDuplicateContentGroups(store_.ctx(), nullptr, 1, 1, 20);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 0);
  EXPECT_EQ(page->page, 0);
  EXPECT_THAT(page->groups, IsEmpty());

  Put("https://example.com/one", "h1");
  page = ListDuplicateContentGroups(store_.ctx(), store_.db(), store_.property_id(), 1, 20);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->total, 0);
  EXPECT_THAT(page->groups, IsEmpty());
}

}  // namespace
}  // namespace orbisk::reports
