/*
 * Tests Selector compilation and matching against one parsed fixture page. Each matching case runs
 * three ways: a compiled Selector passed to Document::Select, the raw text passed to Select, and
 * SelectFirst. The ids of the results, joined with spaces, are compared with one expected string.
 * Scoped queries on a Node, :root, Node::Matches and text() are checked on their own. Invalid
 * selector texts must fail Compile with InvalidArgument, and the text-taking Select and
 * SelectFirst must then find nothing.
 */
#include "html/selector.h"

#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::html {
namespace {

// The fixture mixes the near misses the cases need: rel and name values that differ only by case,
// a space-separated rel in both orders, lang values en-US, en and english, an SVG title beside the
// HTML one, and an HTML div inside foreignObject.
constexpr std::string_view kFixture = R"html(<!DOCTYPE html><html><head>
<title id=t>T</title>
<meta id=m1 name="description" content="d">
<meta id=m2 name="Description" content="D">
<meta id=m3 property="og:image" content="i">
<link id=l1 rel="canonical" href="/c">
<link id=l2 rel="Canonical" href="/C">
<link id=l3 rel="icon" href="/f.ico">
<link id=l4 rel="shortcut icon" href="/s.ico">
<link id=l5 rel="ICON" href="/x.ico">
<link id=l6 rel="icon shortcut" href="/y.ico">
</head><body id=b>
<div id=d1 class="card main" lang="en-US" data-x="abc">
  <p id=p1 class="lead">one <a id=a1 href="/x">x</a></p>
  <p id=p2>two <a id=a2>no href</a> <a id=a3 href="">empty</a></p>
  <span id=s1 title="hello world">s</span>
</div>
<ul id=u1><li id=li1>1</li><li id=li2>2</li><li id=li3>3</li><li id=li4>4</li><li id=li5>5</li></ul>
<form id=f1 data-webmcp-tool="search"></form><form id=f2 rel="webmcp-tool"></form><form id=f3></form>
<svg id=sv><title id=st>svg title</title><foreignObject id=fo><div id=d2></div></foreignObject></svg>
<div id=d3 lang="en"></div><div id=d4 lang="english"></div><p id=p3></p>
</body></html>)html";

// Joining with single blanks makes an empty result compare equal to the empty string; "?" marks a
// matched node that has no id.
std::string Ids(const std::vector<Node>& nodes) {
  std::vector<std::string> ids;
  for (Node n : nodes) ids.emplace_back(n.AttrOr("id", "?"));
  return absl::StrJoin(ids, " ");
}

TEST(SelectorTest, MatchesFixture) {
  auto doc = Document::Parse(kFixture);
  ASSERT_TRUE(doc.ok());
  struct Case {
    std::string selector;
    std::string want;
  };
  // Expected ids are listed in the order Select returns them. For example "[lang|=en]" gives "d1
  // d3": en-US and en match, but english does not, because the value must be en or start with en-.
  const std::vector<Case> cases = {
      {"title", "t st"},
      {"TITLE", "t"},  // SVG names match as written
      {"meta[name='description']", "m1"},
      {"meta[name=\"description\"]", "m1"},
      {"meta[name=description]", "m1"},
      {"meta[name='Description']", "m2"},
      {"meta[property='og:image']", "m3"},
      {"link[rel='canonical']", "l1"},
      {"link[rel='icon'], link[rel='shortcut icon'], link[rel='apple-touch-icon']", "l3 l4"},
      {"link[rel~=icon]", "l3 l4 l6"},
      {"link[rel~='shortcut icon']", ""},
      {"[rel^=icon]", "l3 l6"},
      {"[rel$=icon]", "l3 l4"},
      {"[rel*=cut]", "l4 l6"},
      {"[rel^='']", ""},
      {"[rel='icon' i]", "l3 l5"},
      {"[rel='icon' s]", "l3"},
      {"[lang|=en]", "d1 d3"},
      {"[data-x]", "d1"},
      {"[DATA-X]", "d1"},
      {"[title='hello world']", "s1"},
      {"#p1", "p1"},
      {"#P1", ""},
      {".card", "d1"},
      {".main.card", "d1"},
      {".Card", ""},
      {"DIV#d1.card", "d1"},
      {"div p", "p1 p2"},
      {"div > p", "p1 p2"},
      {"body > p", "p3"},
      {"html p", "p1 p2 p3"},
      {"p + span", "s1"},
      {"#p1 + span", ""},
      {"div ~ p", "p3"},
      {"#d1 ~ div", "d3 d4"},
      {"a[href]", "a1 a3"},
      {"p a:first-child", "a1 a2"},
      {"li:first-child", "li1"},
      {"li:last-child", "li5"},
      {"li:only-child", ""},
      {"title:only-child", ""},
      {"foreignObject > div:only-child", "d2"},
      {"li:nth-child(2n+1)", "li1 li3 li5"},
      {"li:nth-child( odd )", "li1 li3 li5"},
      {"li:nth-child(even)", "li2 li4"},
      {"li:nth-child(-n+2)", "li1 li2"},
      {"li:nth-child(3)", "li3"},
      {"li:nth-child(n+4)", "li4 li5"},
      {"li:nth-last-child(1)", "li5"},
      {"ul > li:nth-of-type(2)", "li2"},
      {"p:last-of-type", "p2 p3"},
      {"li:not(:first-child):not(:last-child)", "li2 li3 li4"},
      {"ul :not(li:nth-child(odd))", "li2 li4"},
      {"body :is(span, ul)", "s1 u1"},
      {"form[data-webmcp-tool], form[rel='webmcp-tool']", "f1 f2"},
      {"svg title", "st"},
      {"foreignObject", "fo"},
      {"foreignobject", ""},
      {"foreignObject div", "d2"},
      {"p:empty", "p3"},
      {"div:empty", "d2 d3 d4"},
      {"div div div", ""},
      {"body div > div", ""},
      {"svg * div", "d2"},
      {"\\#nope, #\\70 1", "p1"},  // escapes: #\70 1 is #p1
      {"[id=\"l\\31\"]", "l1"},
  };
  for (const Case& c : cases) {
    auto sel = Selector::Compile(c.selector);
    ASSERT_TRUE(sel.ok()) << c.selector << ": " << sel.status();
    EXPECT_EQ(Ids(doc->Select(*sel)), c.want) << c.selector;
    EXPECT_EQ(Ids(doc->Select(c.selector)), c.want) << c.selector;
    // SelectFirst must return the first id of the expected list: "l3 l4" gives "l3". When the list
    // is empty, find returns npos and substr(0, npos) is "", which must equal the string used for
    // a null Node.
    Node first = doc->SelectFirst(c.selector);
    EXPECT_EQ(first ? std::string(first.AttrOr("id")) : std::string(),
              c.want.substr(0, c.want.find(' ')))
        << c.selector;
  }
}

TEST(SelectorTest, RootAndScopedQueries) {
  auto doc = Document::Parse(kFixture);
  ASSERT_TRUE(doc.ok());
  Node root = doc->SelectFirst(":root");
  EXPECT_EQ(root, doc->DocumentElement());
  Node d1 = doc->SelectFirst("#d1");
  EXPECT_EQ(Ids(d1.Select("p")), "p1 p2");
  // Ancestors above the scope take part in matching, as in querySelectorAll.
  EXPECT_EQ(Ids(d1.Select("body p")), "p1 p2");
  // The scope element itself is not a candidate.
  EXPECT_EQ(Ids(d1.Select("div")), "");
  auto sel = Selector::Compile("div.card");
  ASSERT_TRUE(sel.ok());
  EXPECT_TRUE(d1.Matches(*sel));
  EXPECT_FALSE(d1.FirstChild().Matches(*sel));  // a text node
  EXPECT_FALSE(Node().Matches(*sel));
  EXPECT_EQ(sel->text(), "div.card");
}

TEST(SelectorTest, InvalidSelectorsMatchNothing) {
  auto doc = Document::Parse(kFixture);
  ASSERT_TRUE(doc.ok());
  // Each text is invalid in a different way: empty or blank input, a dangling comma or combinator,
  // an unclosed bracket or :not(, a bad an+b, pseudo-elements, namespaces, :has, :hover and the
  // "of" form of nth-child.
  const std::vector<std::string> invalid = {
      "",          " ",        "div,",      ",div",          "[",        "[a=",
      "a[b=c",     "a[b=c d]", "::before",  "p::after",      "p:hover",  ":nth-child(x)",
      ":nth-child(2n+)", "svg|title", "div >", "> div",      "div + ",   ":not(",
      ":not()",    "#",        ".",         "a!",            "p:has(a)", "[a~b]",
      "li:nth-child(1 of p)", "*|*",
  };
  for (const std::string& s : invalid) {
    auto sel = Selector::Compile(s);
    EXPECT_FALSE(sel.ok()) << "'" << s << "' compiled";
    if (!sel.ok()) {
      EXPECT_EQ(sel.status().code(), absl::StatusCode::kInvalidArgument);
      EXPECT_THAT(std::string(sel.status().message()), ::testing::StartsWith("invalid selector \""));
    }
    // Text that does not compile must make Select return nothing and SelectFirst return a null
    // Node, without any error reaching the caller.
    EXPECT_TRUE(doc->Select(s).empty()) << s;
    EXPECT_FALSE(doc->SelectFirst(s)) << s;
  }
}

// Builds 100 nested :not( around "a" with matching closing parens. The text is well formed, so
// only its nesting depth can make Compile fail.
TEST(SelectorTest, DeepNestingOfNotIsRejected) {
  std::string s;
  for (int i = 0; i < 100; ++i) s += ":not(";
  s += "a";
  for (int i = 0; i < 100; ++i) s += ")";
  EXPECT_FALSE(Selector::Compile(s).ok());
}

}  // namespace
}  // namespace orbisk::html
