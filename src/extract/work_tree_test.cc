/*
 * Tests WorkTree by parsing HTML into an html::Document, copying its body, and checking
 * serialisation, plain text, tree surgery and the cached subtree aggregates. The last test applies
 * a seeded random series of detaches, moves, retags, href changes and text appends. After each
 * step it compares Info of every attached element with BruteInfo, a from-scratch recount, so any
 * cache entry a change failed to invalidate shows up as a mismatch.
 */
#include "extract/work_tree.h"

#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract::internal {
namespace {

// A parse failure is recorded without stopping the test. The caller keeps the returned Document
// alive in a local, since the WorkTree's strings point into it.
html::Document Parse(std::string_view s) {
  auto doc = html::Document::Parse(s);
  EXPECT_TRUE(doc.ok());
  return *std::move(doc);
}

// The comment must vanish, escapes in text and attributes must survive, unquoted or single-quoted
// attributes come out double-quoted, and script text is written raw, so "a < b" is not escaped.
TEST(WorkTreeTest, CopiesBodyAndSerialises) {
  html::Document doc = Parse(
      "<body><!-- note --><p class=\"a&quot;b\">x &amp; y &lt; z&nbsp;w<br>"
      "<img src=i.png alt='q\"'></p><script>if (a < b) {}</script></body>");
  WorkTree t(doc, doc.Body());
  EXPECT_EQ(t.InnerHTML(t.root()),
            "<p class=\"a&quot;b\">x &amp; y &lt; z&nbsp;w<br><img src=\"i.png\" alt=\"q&quot;\">"
            "</p><script>if (a < b) {}</script>");
  EXPECT_EQ(t.OuterHTML(t.root()).substr(0, 6), "<body>");
}

// Each call moves nodes that are already attached, relying on surgery detaching its argument
// first. Replace puts span where p2 stood, Append moves p2 under span, and Unwrap lifts span and
// p1 from b into the root.
TEST(WorkTreeTest, SurgeryKeepsLinksConsistent) {
  html::Document doc = Parse("<body><div id=a><p>1</p><p>2</p></div><div id=b></div></body>");
  WorkTree t(doc, doc.Body());
  const uint32_t a = t.FirstElementChild(t.root());
  const uint32_t b = t.NextElementSibling(a);
  const uint32_t p1 = t.FirstElementChild(a);
  const uint32_t p2 = t.NextElementSibling(p1);
  t.Append(b, p1);
  EXPECT_EQ(t.InnerHTML(t.root()), "<div id=\"a\"><p>2</p></div><div id=\"b\"><p>1</p></div>");
  t.InsertBefore(p1, p2);
  EXPECT_EQ(t.InnerHTML(t.root()), "<div id=\"a\"></div><div id=\"b\"><p>2</p><p>1</p></div>");
  const uint32_t span = t.NewElement(Tag::kSpan);
  t.Replace(p2, span);
  t.Append(span, p2);
  t.Unwrap(b);
  t.Retag(span, Tag::kDiv);
  t.SetAttr(span, "title", "t");
  EXPECT_EQ(t.InnerHTML(t.root()), "<div id=\"a\"></div><div title=\"t\"><p>2</p></div><p>1</p>");
  t.Detach(a);
  EXPECT_EQ(t.InnerHTML(t.root()), "<div title=\"t\"><p>2</p></div><p>1</p>");
  EXPECT_FALSE(t.Attached(a));
  EXPECT_TRUE(t.Attached(p2));
}

TEST(WorkTreeTest, PlainTextBreaksLinesAtBlocks) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Cells of one row are joined by a blank. Script and style text is dropped, a block holding only
  // white space yields nothing, and empty input yields "".
  const Case cases[] = {
      {"<p>a <b>b</b>c</p><p>d\n  e</p>", "a bc\nd e"},
      {"<ul><li>one<li>two</ul>", "one\ntwo"},
      {"<table><tr><td>1<td>2<tr><td>3</table>", "1 2\n3"},
      {"line<br>next", "line\nnext"},
      {"<div>  <p> x </p>  </div>", "x"},
      {"<p>a<script>b</script><style>c</style>d</p>", "ad"},
      {"<h2>T</h2>text", "T\ntext"},
      {"", ""},
  };
  for (const Case& c : cases) {
    html::Document doc = Parse(c.html);
    WorkTree t(doc, doc.Body());
    EXPECT_EQ(t.PlainText(t.root()), c.text) << c.html;
  }
}

// Aggregates computed from scratch, to check the cached ones.
SubtreeInfo BruteInfo(const WorkTree& t, uint32_t n) {
  // Only chars, commas, link_chars, links, p, li and img are recounted; commas here are ASCII
  // only.
  SubtreeInfo info;
  const std::string text = CollapseSpace(t.Text(n));
  info.chars = static_cast<uint32_t>(CharCount(text));
  for (char c : text) info.commas += c == ',';
  std::vector<uint32_t> all = t.Descendants(n);
  if (t.IsElement(n)) all.insert(all.begin(), n);
  for (uint32_t d : all) {
    switch (t[d].tag) {
      case Tag::kA: {
        bool nested = false;
        // Walks from d up to n; a link inside another link within n is not counted twice.
        for (uint32_t p = d; p != n; p = t[p].parent) {
          if (t[p].parent != kNone && t.Is(t[p].parent, Tag::kA) && t.Contains(n, t[p].parent)) {
            nested = true;
          }
        }
        if (!nested) {
          const uint32_t chars = static_cast<uint32_t>(CharCount(CollapseSpace(t.Text(d))));
          // A fragment-only href weighs 3/10 with integer truncation, e.g. "note" gives 4 * 3 / 10
          // = 1.
          info.link_chars += t.AttrOr(d, "href").substr(0, 1) == "#" ? chars * 3 / 10 : chars;
        }
        ++info.links;
        break;
      }
      case Tag::kP:
        ++info.p;
        break;
      case Tag::kLi:
        ++info.li;
        break;
      case Tag::kImg:
        ++info.img;
        break;
      default:
        break;
    }
  }
  return info;
}

TEST(WorkTreeTest, CachedAggregatesFollowChanges) {
  html::Document doc = Parse(
      "<body><div><p>Alpha, beta <a href=/x>link text</a> gamma.</p>"
      "<ul><li><a href=#n>note</a> one</li><li>two, three</li></ul></div>"
      "<div> <p>  spaced   words </p><img src=a><p>last, one</p></div>"
      "<section><h2>Head</h2><p>x</p><a href=/y>y <b>z</b></a></section></body>");
  WorkTree t(doc, doc.Body());
  // The fixed seed makes a failing step reproducible.
  std::mt19937 rng(3);
  for (int step = 0; step < 300; ++step) {
    std::vector<uint32_t> nodes = t.Descendants(t.root());
    // Descendants excludes its argument, so the root is appended last.
    for (uint32_t n : std::vector<uint32_t>{t.root()}) nodes.push_back(n);
    // Check every attached element against a fresh computation.
    for (uint32_t n : nodes) {
      const SubtreeInfo& got = t.Info(n);
      const SubtreeInfo want = BruteInfo(t, n);
      ASSERT_EQ(got.chars, want.chars) << "step " << step << ": " << t.OuterHTML(n);
      ASSERT_EQ(got.commas, want.commas) << t.OuterHTML(n);
      ASSERT_EQ(got.link_chars, want.link_chars) << t.OuterHTML(n);
      ASSERT_EQ(got.links, want.links) << t.OuterHTML(n);
      ASSERT_EQ(got.p, want.p) << t.OuterHTML(n);
      ASSERT_EQ(got.li, want.li) << t.OuterHTML(n);
      ASSERT_EQ(got.img, want.img) << t.OuterHTML(n);
    }
    // Fewer than three nodes leave too little to rearrange.
    if (nodes.size() < 3) break;
    // x is never the last entry, the root, so the root is never detached or moved.
    const uint32_t x = nodes[rng() % (nodes.size() - 1)];
    const uint32_t y = nodes[rng() % nodes.size()];
    switch (rng() % 6) {
      case 0:
        t.Detach(x);
        break;
      case 1:
        // Appending x into its own subtree would make a cycle.
        if (!t.Contains(x, y)) t.Append(y, x);
        break;
      case 2:
        if (!t.Contains(x, y) && t[y].parent != kNone) t.InsertBefore(y, x);
        break;
      case 3:
        t.Retag(x, rng() % 2 ? Tag::kP : Tag::kA);
        break;
      case 4:
        // Switching between "#f" and "/p" changes link weight without any structural change, which
        // tests that SetAttr invalidates the cache.
        if (t[x].tag == Tag::kA) t.SetAttr(x, "href", rng() % 2 ? "#f" : "/p");
        break;
      case 5: {
        const uint32_t text = t.NewText(rng() % 2 ? " new, text " : "x");
        t.Append(y, text);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace orbisk::extract::internal
