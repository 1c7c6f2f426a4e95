/*
 * Checks the content signals against small table-driven cases. Each test that needs a tree parses
 * an HTML snippet with html::Document::Parse, builds a WorkTree over the document body, and calls
 * the signal under test on nodes picked with Descendants. Failing cases stream their input text or
 * OuterHTML, so a report names the case.
 */
#include "extract/signals.h"

#include <string>

#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract::internal {
namespace {

// Records a non-fatal failure when parsing does not succeed, then moves the parsed document out so
// each test can build its WorkTree from it.
html::Document Parse(std::string_view s) {
  auto doc = html::Document::Parse(s);
  EXPECT_TRUE(doc.ok());
  return *std::move(doc);
}

TEST(SignalsTest, KeywordSets) {
  struct Case {
    const KeywordSet* set;
    const char* text;
    bool match;
  };
  // Pairs of a keyword set, a class-and-id text and the expected result. "top_ad slot" must match
  // while "shadow load" and "heading" must not, so "ad" counts only as a whole token. "hid" and
  // "hidden-xs" match but "chidori" does not.
  const Case cases[] = {
      {&UnlikelyKeywords(), "site-Sidebar", true},
      {&UnlikelyKeywords(), "ad", true},
      {&UnlikelyKeywords(), "top_ad slot", true},
      {&UnlikelyKeywords(), "shadow load", false},  // "ad" only as a whole word
      {&UnlikelyKeywords(), "heading", false},
      {&UnlikelyKeywords(), "comment-list", true},
      {&MaybeCandidateKeywords(), "main-column", true},
      {&PositiveKeywords(), "entry-content", true},
      {&PositiveKeywords(), "widget", false},
      {&NegativeKeywords(), "share-bar", true},
      {&NegativeKeywords(), "hid", true},
      {&NegativeKeywords(), "hidden-xs", true},
      {&NegativeKeywords(), "chidori", false},
      {&ShareKeywords(), "share", true},
      {&ShareKeywords(), "post_share_tools", true},
      {&ShareKeywords(), "shared-content", false},
      {&BylineKeywords(), "post-author", true},
      {&BylineKeywords(), "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.set->Matches(c.text), c.match) << c.text;
}

TEST(SignalsTest, ClassWeightAndVisibility) {
  // The second div has a positive class ("post") and a negative id ("comments"), so the two
  // 25-point weights cancel to 0. The last paragraph has "display:none" inside a url() value,
  // which must not count as a display rule.
  html::Document doc = Parse(
      "<div id=w1 class=article-content></div>"
      "<div id=comments class=post></div>"
      "<div id=w3 class=sidebar></div>"
      "<p hidden>a</p>"
      "<p aria-hidden=true>b</p>"
      "<p aria-hidden=false>c</p>"
      "<p style='color: red; DISPLAY : none'>d</p>"
      "<p style='visibility:hidden'>e</p>"
      "<p style='background: url(display:none.png)'>f</p>");
  WorkTree t(doc, doc.Body());
  // Descendants lists elements in document order, so divs[0] is w1 and divs[2] is w3.
  std::vector<uint32_t> divs = t.Descendants(t.root(), Tag::kDiv);
  ASSERT_EQ(divs.size(), 3u);
  EXPECT_EQ(ClassWeight(t, divs[0]), 25);
  EXPECT_EQ(ClassWeight(t, divs[1]), 0);  // positive class, negative id
  EXPECT_EQ(ClassWeight(t, divs[2]), -25);
  std::vector<uint32_t> ps = t.Descendants(t.root(), Tag::kP);
  // One entry per paragraph in source order: the hidden attribute, aria-hidden=true, display none
  // written in upper case with blanks around the colon, and visibility:hidden hide an element.
  // aria-hidden=false and the url() case stay visible.
  const bool visible[] = {false, false, true, false, false, true};
  ASSERT_EQ(ps.size(), 6u);
  for (size_t i = 0; i < ps.size(); ++i) {
    EXPECT_EQ(IsProbablyVisible(t, ps[i]), visible[i]) << t.OuterHTML(ps[i]);
  }
}

TEST(SignalsTest, DataTables) {
  struct Case {
    const char* html;
    bool data;
  };
  // A thead, caption or summary attribute makes a data table, and role=presentation overrides a
  // th. A single row of five cells is data, a two-by-two grid is layout, and a table that holds
  // another table is layout.
  const Case cases[] = {
      {"<table><tr><td>layout</td></tr></table>", false},
      {"<table><thead><tr><th>h</th></tr></thead></table>", true},
      {"<table><caption>c</caption><tr><td>1</td></tr></table>", true},
      {"<table summary=s><tr><td>1</td></tr></table>", true},
      {"<table role=presentation><tr><th>h</th></tr></table>", false},
      {"<table><tr><td>1<td>2<td>3<td>4<td>5</table>", true},
      {"<table><tr><td>1<td>2<tr><td>3<td>4</table>", false},
      {"<table><tr><td><table><tr><td>x</table></table>", false},
  };
  for (const Case& c : cases) {
    html::Document doc = Parse(c.html);
    WorkTree t(doc, doc.Body());
    MarkDataTables(t, t.root());
    // Index 0 is the outermost table because Descendants lists elements in document order. This
    // matters for the nested-table case.
    const uint32_t table = t.Descendants(t.root(), Tag::kTable)[0];
    EXPECT_EQ(t[table].data_table, c.data) << c.html;
  }
}

TEST(SignalsTest, TextSimilarity) {
  // Case and word order aside, identical words give exactly 1.0, and an empty first text gives 0.
  EXPECT_DOUBLE_EQ(TextSimilarity("The Big Story", "the big story"), 1.0);
  EXPECT_GT(TextSimilarity("Obama admits US gun laws are his biggest frustration",
                           "Obama admits gun laws are his biggest frustration"),
            0.75);
  EXPECT_LT(TextSimilarity("Budget talks resume", "Weather for the weekend"), 0.2);
  EXPECT_EQ(TextSimilarity("", "x"), 0);
}

TEST(SignalsTest, Datelines) {
  struct Case {
    const char* text;
    bool dateline;
  };
  // Short lines that carry a date or time count as datelines, in any language. Sentences that
  // mention a date, numbers without a date, a lone month name and empty text do not.
  const Case cases[] = {
      {"Updated 1:39 am EST, Wednesday, November 20, 2019", true},
      {"PUBLISHED: 10:48, Tue, Nov 19, 2019 | UPDATED: 11:05, Tue, Nov 19, 2019", true},
      {"By Matthew Digby , Minh Do on Monday, November 18th, 2019 at 11:08 a.m.", true},
      {"Associated Press November 19, 2019, 9:02 AM", true},
      {"2019-11-19", true},
      {"sexta-feira, 22 de outubro de 2010 às 20:13", true},  // year and clock, any language
      // Dates inside sentences, and numbers without a date.
      {"On November 19, 2019, the council voted to approve the new budget for the harbour.", false},
      {"The score was 5-4 after 90 minutes of play in front of 20,000 fans.", false},
      {"Top 10 tips for 2020", false},
      {"November", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeDateline(c.text), c.dateline) << c.text;
}

TEST(SignalsTest, Teasers) {
  // Each generated item leads with a link of about thirty characters and adds a summary paragraph,
  // which meets the teaser rules in signals.h.
  auto teaser = [](int i) {
    return "<li><a href=/s" + std::to_string(i) +
           ">A headline for story number " + std::to_string(i) +
           "</a><p>Its summary, a sentence long.</p></li>";
  };
  // Three teasers in #teasers; three plain links without summaries in #links; and only two teasers
  // in #two, one short of the required run of three.
  html::Document doc = Parse("<ul id=teasers>" + teaser(1) + teaser(2) + teaser(3) +
                             "</ul><ul id=links><li><a href=/a>A link and nothing else here</a>"
                             "<li><a href=/b>A second link, nothing else either</a>"
                             "<li><a href=/c>A third link without any summary</a></ul>"
                             "<ul id=two>" + teaser(4) + teaser(5) + "</ul>");
  WorkTree t(doc, doc.Body());
  std::vector<bool> marked;
  MarkTeasers(t, t.root(), &marked);
  std::vector<std::string> ids;
  for (uint32_t li : t.Descendants(t.root(), Tag::kLi)) {
    // Records the id of the list that holds each marked item, so the expectation can check which
    // list was picked.
    if (marked[li]) ids.push_back(std::string(t.AttrOr(t[li].parent, "id")));
  }
  // Plain link lists and runs of two are no teaser lists.
  EXPECT_EQ(ids, (std::vector<std::string>{"teasers", "teasers", "teasers"}));
}

TEST(SignalsTest, VideoSources) {
  // A YouTube embed URL and a protocol-relative Vimeo player URL count as video; an unrelated ad
  // frame does not.
  EXPECT_TRUE(IsVideoSource("https://www.youtube.com/embed/x"));
  EXPECT_TRUE(IsVideoSource("//player.vimeo.com/video/1"));
  EXPECT_FALSE(IsVideoSource("https://ads.example.com/frame"));
}

}  // namespace
}  // namespace orbisk::extract::internal
