/*
 * Checks the metadata readers through small HTML pages and tables of inputs with their expected
 * outputs. NormalizeDate is checked over many date formats plus text that must be rejected. The
 * precedence test reads three pages: one with only meta tags, one with a JSON-LD article, and one
 * with broken or out-of-context JSON-LD. CleanTitle and UnescapeEntities are checked directly
 * through the internal namespace. Each page goes through the Parse helper, and each table row is
 * reported with its input when it fails.
 */
#include "extract/metadata.h"

#include <string>

#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract {
namespace {

// Parses an HTML snippet for a test and records a failed parse as a test failure.
html::Document Parse(std::string_view s) {
  auto doc = html::Document::Parse(s);
  EXPECT_TRUE(doc.ok());
  return *std::move(doc);
}

TEST(MetadataTest, NormalizeDate) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Offsets are applied before the result is written in UTC. For example, "+0100" at 10:52:50
  // becomes 09:52:50Z, and "8:00 pm EDT" (UTC-4) rolls over to midnight on the next day. The
  // millisecond Unix time is the seconds value times 1000, so both name the same instant. Rejected
  // inputs include impossible days, months and hours, a five-digit number, words that only contain
  // a month name, and year 999, which is below the 1000 lower bound.
  const Case cases[] = {
      {"2015-10-15T08:00:26+00:00", "2015-10-15T08:00:26Z"},
      {"2021-11-01T10:52:50+0100", "2021-11-01T09:52:50Z"},
      {"2015-03-27T13:07:55.096Z", "2015-03-27T13:07:55Z"},
      {"2014-09-02T08:35:27-04:00", "2014-09-02T12:35:27Z"},
      {"2019-04-28 06:01:07", "2019-04-28T06:01:07Z"},
      {"2024-06-25", "2024-06-25T00:00:00Z"},
      {"2015/10/15", "2015-10-15T00:00:00Z"},
      {"2020-12-18T16:09", "2020-12-18T16:09:00Z"},
      {"Thu, 15 Oct 2015 08:00:26 GMT", "2015-10-15T08:00:26Z"},
      {"15 Oct 2015 08:00:26 +0200", "2015-10-15T06:00:26Z"},
      {"October 15, 2015 8:00 pm EDT", "2015-10-16T00:00:00Z"},
      {"December 18, 2020", "2020-12-18T00:00:00Z"},
      {"Sept. 3, 2019 at 12:30 am", "2019-09-03T00:30:00Z"},
      {"Published: March 4, 2021", "2021-03-04T00:00:00Z"},
      {"Updated on 4 March 2021, 13:05 CET", "2021-03-04T12:05:00Z"},
      {"1422791820", "2015-02-01T11:57:00Z"},
      {"1422791820000", "2015-02-01T11:57:00Z"},
      {"20150315", "2015-03-15T00:00:00Z"},
      {"  2024-01-31T23:59:59Z  ", "2024-01-31T23:59:59Z"},
      // Not dates.
      {"", ""},
      {"yesterday", ""},
      {"2015-02-30", ""},
      {"2015-13-01", ""},
      {"2015-10-15T25:00:00Z", ""},
      {"March of the penguins", ""},
      {"12345", ""},
      {"Marketing 2015 15", ""},
      {"0999-01-01", ""},
  };
  // Streams the input after the comparison so that a failing row names its own case.
  for (const Case& c : cases) EXPECT_EQ(NormalizeDate(c.in), c.out) << c.in;
}

// In the first page there is no JSON-LD, so the title comes from the og:title property rather than
// the og:title name, the Twitter tag or the document title. The expected byline is the author name
// tag's value.
TEST(MetadataTest, Precedence) {
  // JSON-LD first, then Dublin Core, Open Graph, Twitter; RDFa properties
  // win over names of the same key.
  html::Document doc = Parse(R"(<html lang="en-GB"><head>
    <title>Doc title | Site</title>
    <meta name="og:title" content="OG name title">
    <meta property="og:title" content="OG property title">
    <meta name="twitter:title" content="Twitter title">
    <meta name="author" content="Meta Author">
    <meta property="author" content="Not a name">
    <meta property="og:site_name" content="The Site">
    <meta name="description" content="Meta description">
    <meta property="article:published_time" content="2020-01-02T03:04:05Z">
    </head><body></body></html>)");
  PageMetadata m = ReadPageMetadata(doc);
  EXPECT_EQ(m.title, "OG property title");
  EXPECT_EQ(m.byline, "Meta Author");
  EXPECT_EQ(m.excerpt, "Meta description");
  EXPECT_EQ(m.site_name, "The Site");
  EXPECT_EQ(m.published_time, "2020-01-02T03:04:05Z");
  EXPECT_EQ(m.language, "en-GB");

  // The @graph holds a WebSite before the NewsArticle. The article object is still the one read,
  // and its values come back with &amp; decoded. Its two authors are joined as "Ann, Bob", and
  // site_name comes from the publisher's name rather than the WebSite's.
  html::Document ld = Parse(R"(<head><title>x</title>
    <meta property="og:title" content="OG title">
    <script type="application/ld+json">{"@context":"https://schema.org","@graph":[
      {"@type":"WebSite","name":"Site"},
      {"@type":"NewsArticle","headline":"Ld &amp; headline","datePublished":"2021-05-06",
       "author":[{"@type":"Person","name":"Ann"},{"name":"Bob"}],
       "publisher":{"@type":"Organization","name":"Pub"},"description":"Ld description",
       "articleBody":"First line &amp; more.\nSecond line."}]}
    </script></head>)");
  m = ReadPageMetadata(ld);
  EXPECT_EQ(m.title, "Ld & headline");
  EXPECT_EQ(m.byline, "Ann, Bob");
  EXPECT_EQ(m.site_name, "Pub");
  EXPECT_EQ(m.excerpt, "Ld description");
  EXPECT_EQ(m.published_time, "2021-05-06");
  EXPECT_EQ(m.article_body, "First line & more.\nSecond line.");

  // Broken or foreign JSON-LD is ignored; a URL is no author name.
  html::Document broken = Parse(R"(<head><title>Plain title for a page</title>
    <script type="application/ld+json">{"@context":"https://schema.org", "headline":</script>
    <script type="application/ld+json">{"@context":"https://example.org","@type":"Article","headline":"Nope"}</script>
    <meta property="article:author" content="https://example.com/people/ann">
    </head>)");
  m = ReadPageMetadata(broken);
  EXPECT_EQ(m.title, "Plain title for a page");
  EXPECT_EQ(m.byline, "");
}

TEST(MetadataTest, CleanTitle) {
  struct Case {
    const char* title;
    const char* body;
    const char* want;
  };
  // Expected results: a site suffix after "|", "-" or an en dash is dropped when enough words
  // remain, and a leading "Breaking:" is dropped. "Site Name - Short" and the breadcrumb title
  // stay whole. A colon title that matches the page's h1 stays whole, and the one-word "Tiny"
  // gives way to the only h1.
  const Case cases[] = {
      {"How to Build a Terrarium | eHow", "", "How to Build a Terrarium"},
      {"Obama admits gun laws are his biggest frustration - BBC News", "",
       "Obama admits gun laws are his biggest frustration"},
      {"Site Name - Short", "", "Site Name - Short"},  // too few words left
      {"Lorem ipsum dolor sit amet – Example", "", "Lorem ipsum dolor sit amet"},
      {"Breaking: Long headline about the budget talks", "",
       "Long headline about the budget talks"},
      {"Colon: in the headline itself", "<h1>Colon: in the headline itself</h1>",
       "Colon: in the headline itself"},
      {"Tiny", "<h1>The only heading of the page</h1>", "The only heading of the page"},
      {"Home > Blog > The article title is here", "", "Home > Blog > The article title is here"},
  };
  for (const Case& c : cases) {
    // The same title text goes into the page's title element and is also passed to CleanTitle as
    // the document title.
    html::Document doc = Parse(std::string("<title>") + c.title + "</title>" + c.body);
    EXPECT_EQ(internal::CleanTitle(doc, c.title), c.want) << c.title;
  }
}

// An unknown name, the zero code point and a bare ampersand must pass through unchanged while the
// known references decode.
TEST(MetadataTest, UnescapeEntities) {
  EXPECT_EQ(internal::UnescapeEntities("Mac &amp; i &#39;x&#x27; &quot;q&quot; &bogus; &#0; &"),
            "Mac & i 'x' \"q\" &bogus; &#0; &");
}

}  // namespace
}  // namespace orbisk::extract
