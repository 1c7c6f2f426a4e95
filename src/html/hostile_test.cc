// Hostile documents: every one must parse, walk, select and serialise without
// a crash or unbounded recursion, and quickly (speed itself is measured in
// bench/html).

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "html/document.h"
#include "html/selector.h"
#include "html/text.h"
#include "html/xpath.h"

namespace orbisk::html {
namespace {

// Reserving the full size up front avoids repeated regrowth when building inputs of up to 100,000
// copies.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The depth of an element counts itself and every ancestor up to the document node; for example, a
// div directly in body has depth 4 (div, body, html, document).
int MaxDepth(const Document& doc) {
  int max_depth = 0;
  for (Node n : doc.Elements()) {
    int d = 0;
    for (Node p = n; p; p = p.Parent()) ++d;
    max_depth = std::max(max_depth, d);
    // Stops once one element is more than twice the limit deep, since the check already fails
    // there and walking every ancestor of every element in a very deep tree takes quadratic time.
    if (d > 2 * kMaxNestingDepth) break;
  }
  return max_depth;
}

// Runs every consumer-facing operation over the document.
void Exercise(const Document& doc) {
  // Summing the result sizes keeps every call's output in use. The final check holds whenever the
  // document serialises to anything at all.
  size_t sink = 0;
  for (const char* s : {"a[href]", "div div div span", "body > *:first-child", "p ~ p"}) {
    sink += doc.Select(s).size();
  }
  sink += doc.Root().OuterHTML().size() + BodyText(doc).size() + VisibleBodyText(doc).size();
  EXPECT_GT(sink, 0u);
}

TEST(HostileTest, DeepNesting) {
  struct Case {
    std::string name;
    std::string html;
  };
  // Without the depth bound every one of these nests far deeper than the
  // limit (and the 100,000 divs take the tree builder many seconds).
  const int n = 100000;
  // Used for cases where each repeat is smaller or the tree builder's handling costs more; the
  // table and list cases halve it because each repeat opens several elements.
  const int m = 20000;
  const std::vector<Case> cases = {
      {"nested divs closed", Repeat("<div>", n) + "x" + Repeat("</div>", n)},
      {"nested divs unclosed", Repeat("<div>", n) + "x"},
      {"nested spans", Repeat("<span>", m) + "x"},
      {"nested formatting", Repeat("<b>", m) + "x"},
      {"nested formatting with attributes", Repeat("<i class=a>", m) + "x"},
      {"nested anchors", Repeat("<a href=/x>", m) + "x"},
      {"nested tables", Repeat("<table><tr><td>", m / 2) + "x"},
      {"nested svg groups", "<svg>" + Repeat("<g>", m) + "x"},
      {"nested lists", Repeat("<ul><li>", m / 2) + "x"},
      {"stray end tags below deep divs", Repeat("<div>", m) + Repeat("</p></span>", m) + "x"},
      {"span div mismatches", Repeat("<span><div></span>", m) + "x"},
      {"p in button", "<p><button>" + Repeat("<div>", m) + "x"},
      {"formatting end tags across blocks", Repeat("<b><div></b>", m) + "x"},
      {"anchor paragraph mix", Repeat("<a><p>", m) + "x"},
  };
  for (const Case& c : cases) {
    auto doc = Document::Parse(c.html);
    ASSERT_TRUE(doc.ok()) << c.name;
    // MaxDepth also counts the document, html and body levels, so the bound allows a small margin
    // above kMaxNestingDepth.
    EXPECT_LE(MaxDepth(*doc), kMaxNestingDepth + 16) << c.name;
    // The text at the deepest point must survive the unwrapping.
    EXPECT_NE(BodyText(*doc).find('x'), std::string::npos) << c.name;
    Exercise(*doc);
  }
}

TEST(HostileTest, DeepDivsKeepContentAndSerialise) {
  const int n = 100000;
  std::string html;
  // Each div is followed by one digit, so the body text is exactly n characters long, and any lost
  // content shows up as a shorter string.
  for (int i = 0; i < n; ++i) html += "<div>" + std::to_string(i % 10);
  html += Repeat("</div>", n);
  auto doc = Document::Parse(html);
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(doc->depth_limited());
  EXPECT_EQ(BodyText(*doc).size(), static_cast<size_t>(n));
  // Only kMaxNestingDepth divs remain; the deeper ones are unwrapped and their digits join the div
  // at the limit.
  EXPECT_EQ(doc->Select("div").size(), static_cast<size_t>(kMaxNestingDepth));
  // The serialised depth-limited tree must parse back to the same text.
  auto again = Document::Parse(doc->Root().OuterHTML());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(BodyText(*again), BodyText(*doc));
}

TEST(HostileTest, BrokenBytesAndHugeValues) {
  struct Case {
    std::string name;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"nul bytes", std::string("<p>a\0b<a hr\0ef='x\0y'>c\0</a><\0p>", 29)},
      {"invalid utf-8", "\xFF\xFE<p title='\xC3('>\xE2\x82<b>\xF0\x9F</b>\xED\xA0\x80"},
      {"unclosed everything", "<div><p><table><tr><td><ul><li><select><option><textarea>x"},
      {"end of input in comment", "<p>x<!-- never closed <div>"},
      {"end of input in attribute", "<p>x<a href='never closed"},
      {"lone angle brackets", Repeat("<<>></></ <!>", 10000)},
      {"1 MB text", "<p>" + Repeat("word ", 200000) + "x"},
      {"many attributes", "<div " + Repeat("a=1 ", 20000) + ">x"},
      {"many siblings", "<ul>" + Repeat("<li>x</li>", 20000) + "</ul>"},
      {"frameset", "<frameset><frame src=x></frameset>x"},
  };
  for (const Case& c : cases) {
    auto doc = Document::Parse(c.html);
    ASSERT_TRUE(doc.ok()) << c.name;
    const std::string text = doc->Root().Text();
    // NUL bytes become U+FFFD, so no NUL may reach the extracted text.
    EXPECT_EQ(text.find('\0'), std::string::npos) << c.name;
    // These results are discarded; the point is that serialising and selecting over broken input
    // complete without crashing.
    doc->Root().OuterHTML();
    doc->Select("li:nth-child(2n+1), a[href], [data-x]");
  }
}

TEST(HostileTest, NulAndInvalidUtf8BecomeReplacementCharacters) {
  // The length of 20 keeps the embedded NUL. The expected title literal on the next check is split
  // so that 'b' is not taken as a hex digit.
  auto doc = Document::Parse(std::string("<p title='a\0b'>\xFF</p>", 20));
  ASSERT_TRUE(doc.ok());
  Node p = doc->Body().FirstChild();
  EXPECT_EQ(p.Attr("title"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(p.Text(), "\xEF\xBF\xBD");
}

TEST(HostileTest, HugeAttributeSurvivesIntact) {
  // 10 << 20 is a value of 10 MiB, which must come back with its full length.
  const std::string value(10 << 20, 'v');
  auto doc = Document::Parse("<div data-x=\"" + value + "\">x</div>");
  ASSERT_TRUE(doc.ok());
  Node div = doc->SelectFirst("[data-x]");
  ASSERT_TRUE(div);
  EXPECT_EQ(div.Attr("data-x")->size(), value.size());
}

TEST(HostileTest, XPathOverHostileInput) {
  for (const std::string& html :
       {Repeat("<div>", 100000) + "x", std::string("<p>\0\xFF</p>", 9),
        "<a href='" + std::string(1 << 20, 'h') + "'>x</a>"}) {
    // A failed query is tolerated; a successful one can match at most one href and one p here.
    auto got = XPathQuery(html, "//a/@href | //p");
    if (got.ok()) {
      EXPECT_LE(got->size(), 2u);
    }
  }
}

TEST(HostileTest, BacktrackingSelectorsStayCheap) {
  // 400 divs is below kMaxNestingDepth, so nothing is unwrapped. The 2000 spans all end up as
  // siblings inside the innermost div.
  auto doc = Document::Parse(Repeat("<div>", 400) + Repeat("<span>x</span>", 2000));
  ASSERT_TRUE(doc.ok());
  // There is no p, so these queries must reject every span without exploring every combination of
  // div ancestors or earlier siblings.
  EXPECT_TRUE(doc->Select("div div div div div div div div p span").empty());
  EXPECT_TRUE(doc->Select("p ~ span ~ span ~ span").empty());
  // Only the final span is a last child, and it has the div > div ancestry, so exactly one element
  // matches.
  EXPECT_EQ(doc->Select("div > div div span:last-child").size(), 1u);
}

}  // namespace
}  // namespace orbisk::html
