/*
 * Tests the link functions through their public entry points. A parameterised suite wraps each
 * FilterCase body in a full page and checks that the HTML-text path and the
 * ReadLinks-then-ResolvePageLinks path give the same anchors. Further tests cover target order and
 * removal of repeats, empty or unparsable inputs, text extraction and anchor classification. All
 * resolution uses one page URL under one site, so relative hrefs resolve against /blog/.
 */
#include "analysis/link_graph.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::model {

// Lets gtest print an InternalLink as {url, "anchor"} in failure messages; it sits in the model
// namespace so argument-dependent lookup finds it.
void PrintTo(const InternalLink& link, std::ostream* os) {
  *os << "{" << link.ToURL << ", \"" << link.AnchorText << "\"}";
}

}  // namespace orbisk::model

namespace orbisk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kSite[] = "https://example.com";
// One directory below the site root, so a bare relative href such as "other" lands under /blog/
// while "/about" lands at the root.
constexpr char kPage[] = "https://example.com/blog/post";

struct FilterCase {
  std::string name;
  std::string body;                  // inside <body>
  // Expected (target, anchor) pairs in document order; an empty list means every link in the body
  // must be rejected.
  std::vector<model::InternalLink> expect;  // anchors
};

// Prints only the name so that failures stay short; the lambda at the end of the suite uses the
// same name to label each instance.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class LinkFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LinkFilterTest, ExtractsInternalLinks) {
  const FilterCase& c = GetParam();
  std::string html = "<!doctype html><html><body>" + c.body + "</body></html>";
  // The text form parses the page itself; comparing with the split path below shows both forms
  // filter alike.
  EXPECT_EQ(ExtractInternalLinksWithAnchors(html, kPage, kSite), c.expect) << c.body;
  // Reading the links from the tree and resolving them apart gives the same.
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(ResolvePageLinks(ReadLinks(*doc), kPage, kSite).anchors, c.expect) << c.body;
}

// Cases reject at each filter stage (fragments, script links, hostless schemes, missing or blank
// hrefs, foreign and look-alike domains, non-content paths). They also pin accepted details:
// subdomains, http on www, trimming with upper-case tags, image-only anchors with "", text joined
// across children without separators, repeated pairs dropped, and anchors inside svg.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkFilterTest,
    ::testing::Values(
        FilterCase{"fragment", R"(<a href="#top">Top</a><a href="  #x">x</a>)", {}},
        FilterCase{"javascript", R"h(<a href="javascript:void(0)">Open</a>)h", {}},
        // The prefix test is case-sensitive, but the URL has no host.
        FilterCase{"javascript_mixed_case", R"h(<a href="JavaScript:go()">Go</a>)h", {}},
        FilterCase{"mailto_tel_data",
                   R"(<a href="mailto:a@example.com">Mail</a><a href="tel:+1555">Call</a>)"
                   R"(<a href="data:text/html,hi">Data</a>)",
                   {}},
        FilterCase{"no_href", R"(<a name="x">Anchor</a><a href="">Empty</a><a href="   ">Blank</a>)",
                   {}},
        FilterCase{"external", R"(<a href="https://other.org/page">Other</a>)", {}},
        FilterCase{"subdomain",
                   R"(<a href="https://shop.example.com/cart/">Cart</a>)",
                   {{"https://shop.example.com/cart", "Cart"}}},
        FilterCase{"lookalike_domain", R"(<a href="https://example.com.evil.org/">Evil</a>)", {}},
        FilterCase{"non_content", R"(<a href="/cdn-cgi/l/email-protection">Email</a>)", {}},
        FilterCase{"relative_and_trimmed",
                   "<A HREF=\" other?id=1#frag \">Other\n  post</A>",
                   {{"https://example.com/blog/other?id=1", "Other post"}}},
        FilterCase{"http_scheme_same_site",
                   R"(<a href="http://www.example.com/">Home</a>)",
                   {{"http://www.example.com", "Home"}}},
        FilterCase{"image_only", R"(<a href="/about"><img src="a.png" alt="About us"></a>)",
                   {{"https://example.com/about", ""}}},
        FilterCase{"split_text",
                   R"(<a href="/r">Read<span>more</span><!-- note --></a>)",
                   {{"https://example.com/r", "Readmore"}}},
        FilterCase{"same_target_two_texts",
                   R"(<a href="/pricing">Pricing</a><a href="/pricing/">See pricing</a>)"
                   R"(<a href="/pricing">Pricing</a>)",
                   {{"https://example.com/pricing", "Pricing"},
                    {"https://example.com/pricing", "See pricing"}}},
        FilterCase{"svg_anchor", R"(<svg><a href="/diagram"><text>Diagram</text></a></svg>)",
                   {{"https://example.com/diagram", "Diagram"}}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

TEST(LinkGraphTest, TargetsAreDistinctInDocumentOrder) {
  // "/b/" normalises to "/b" and "/a#x" to "/a", so four links give two targets but three pairs:
  // (b, "B"), (a, "A") and (b, "B again"); the second (a, "A") repeats.
  std::string html = R"(<a href="/b">B</a><a href="/a">A</a><a href="/b/">B again</a>
                        <a href="https://example.com/a#x">A</a>)";
  EXPECT_THAT(extractInternalLinks(html, kPage, kSite),
              ElementsAre("https://example.com/b", "https://example.com/a"));

  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  ASSERT_TRUE(doc.ok());
  model::PageLinks links = ExtractPageLinks(*doc, kPage, kSite);
  // The narrow accessors must return exactly the halves of ExtractPageLinks.
  EXPECT_EQ(links.targets, extractInternalLinks(*doc, kPage, kSite));
  EXPECT_EQ(links.anchors, ExtractInternalLinksWithAnchors(*doc, kPage, kSite));
  EXPECT_EQ(links.anchors.size(), 3u);
  model::PageLinks apart = ResolvePageLinks(ReadLinks(*doc), kPage, kSite);
  EXPECT_EQ(apart.targets, links.targets);
  EXPECT_EQ(apart.anchors, links.anchors);
  // An empty site URL empties the result on the split path as well.
  EXPECT_THAT(ResolvePageLinks(ReadLinks(*doc), kPage, "").targets, IsEmpty());
}

TEST(LinkGraphTest, NothingWithoutUsableInput) {
  const std::string html = R"(<a href="/x">X</a>)";
  // Whitespace-only HTML is rejected before parsing.
  EXPECT_THAT(ExtractInternalLinksWithAnchors("  \n ", kPage, kSite), IsEmpty());
  EXPECT_THAT(ExtractInternalLinksWithAnchors(html, "", kSite), IsEmpty());
  EXPECT_THAT(ExtractInternalLinksWithAnchors(html, kPage, ""), IsEmpty());
  EXPECT_THAT(ExtractInternalLinksWithAnchors(html, "http://[::1", kSite), IsEmpty());
  EXPECT_THAT(extractInternalLinks(html, kPage, "http://exa mple.com/"), IsEmpty());
  // The same HTML succeeds once both URLs are good, so each empty result above comes from the one
  // broken input.
  EXPECT_THAT(extractInternalLinks(html, kPage, kSite), ElementsAre("https://example.com/x"));
}

TEST(LinkGraphTest, TextContent) {
  absl::StatusOr<html::Document> doc = html::Document::Parse(
      "<p id=p>  Hello\u00a0\n <b>big</b>\t<!-- c --> world  <img alt=alt></p>");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(textContent(doc->SelectFirst("#p")), "Hello big world");
  EXPECT_EQ(textContent(html::Node()), "");
  EXPECT_EQ(normalizeAnchorText("  a \r\n\t b\u3000c  "), "a b c");
}

struct ClassCase {
  std::string text;
  int64_t count;
  std::string_view want;
};

TEST(LinkGraphTest, ClassifyAnchorIssue) {
  // "here now" is two words and not a generic entry, so at 100 uses it is overused; "Über uns"
  // checks that lower-casing and word counting handle non-ASCII text.
  const std::vector<ClassCase> cases = {
      {"", 0, "empty"},
      {" \n ", 50, "empty"},
      {"Click  Here", 1, "generic"},
      {"READ MORE", 0, "generic"},
      {"tap here", 100, "generic"},
      {"here now", 100, "overused"},
      {"Pricing plans today", 8, "overused"},
      {"Pricing plans today", 7, "ok"},
      {"one two three four", 8, "overused"},
      {"one two three four five", 1000, "ok"},
      {"Über uns", 9, "overused"},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(ClassifyAnchorIssue(c.text, c.count), c.want) << c.text << " x" << c.count;
  }
  // Pins the list length, so any change to GenericAnchorTexts shows up here.
  EXPECT_EQ(GenericAnchorTexts().size(), 15u);
}

}  // namespace
}  // namespace orbisk::analysis
