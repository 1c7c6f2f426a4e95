// Hostile pages: every one gives a result (possibly empty) without a crash
// or unbounded recursion, in reasonable time (speed itself is measured in
// bench/extract).

#include <random>
#include <string>
#include <vector>

#include "extract/main_content.h"
#include "extract/readable.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract {
namespace {

constexpr char kURL[] = "http://example.com/a/page.html";

// Reserves the whole size up front, because inputs here reach tens of megabytes.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Outcome {
  bool reader_ok = false;
  std::string reader_text;
  std::string main_text;
};

// A parse failure returns the default Outcome. A reader error is kept only as reader_ok being
// false, and main_text is filled whenever parsing succeeds.
Outcome Extract(std::string_view html) {
  Outcome out;
  auto doc = html::Document::Parse(html);
  if (!doc.ok()) return out;
  auto article = ExtractReadableContent(*doc, kURL);
  if (article.ok()) {
    out.reader_ok = true;
    out.reader_text = article->text;
  }
  out.main_text = ExtractMainContent(*doc, kURL).text;
  return out;
}

const std::string kParagraph =
    "<p>The committee met on Tuesday, as it does every week, and discussed the budget, the "
    "schedule and the new building at some length before it adjourned.</p>\n";

TEST(HostileTest, DeepNesting) {
  // Nests up to 100000 elements, so the extractors' handling of depth is exercised well beyond
  // ordinary pages.
  const int n = 100000;
  struct Case {
    std::string name;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"nested divs around text", Repeat("<div>", n) + kParagraph + Repeat("</div>", n)},
      {"nested divs unclosed", Repeat("<div>", n) + kParagraph},
      {"a paragraph in every div", Repeat("<div>" + kParagraph, n / 4)},
      {"nested lists", Repeat("<ul><li>", n / 10) + kParagraph},
      {"nested tables", Repeat("<table><tr><td>", n / 10) + kParagraph},
      {"nested articles", Repeat("<article class=content>", n / 10) + kParagraph},
  };
  for (const Case& c : cases) {
    Outcome o = Extract(c.html);
    EXPECT_TRUE(o.reader_ok) << c.name;
    // Even at full depth, both extractors must still reach the paragraph's text.
    EXPECT_NE(o.reader_text.find("committee met"), std::string::npos) << c.name;
    EXPECT_NE(o.main_text.find("committee met"), std::string::npos) << c.name;
  }
}

TEST(HostileTest, TenMegabytePage) {
  const std::string block =
      "<div class=story><h2>Heading</h2>" + Repeat(kParagraph, 8) +
      "<ul class=links><li><a href=/a>One</a><li><a href=/b>Two</a><li><a href=/c>Three</a></ul>"
      "<table><tr><td>1<td>2<tr><td>3<td>4</table></div>\n";
  std::string html = "<html><head><title>Big</title></head><body><main>";
  while (html.size() < 10 * 1024 * 1024) html += block;
  html += "</main></body></html>";
  Outcome o = Extract(html);
  EXPECT_TRUE(o.reader_ok);
  EXPECT_GT(o.reader_text.size(), 1000u);
  EXPECT_GT(o.main_text.size(), 1000u);
}

TEST(HostileTest, BrokenPages) {
  // The fixed seed makes the random bytes the same on every run.
  std::mt19937 rng(7);
  std::string binary(200000, '\0');
  // Each 32-bit draw is truncated to one char, so any byte value can occur, NUL included.
  for (char& c : binary) c = static_cast<char>(rng());
  struct Case {
    std::string name;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"white space", " \n\t "},
      {"head only", "<html><head><title>T</title><meta name=author content=X></head></html>"},
      {"frameset", "<html><frameset><frame src=a.html></frameset></html>"},
      {"binary", binary},
      {"nul bytes", std::string(1000, '\0')},
      {"unclosed comment", "<body><p>Text<!-- never closed" + Repeat("<p>x", 1000)},
      {"unclosed script", "<body><p>Text<script>" + Repeat("<p>x", 1000)},
      {"bad json-ld", "<script type=application/ld+json>" + Repeat("[", 100000) +
                          "</script><p>Hello"},
      {"huge attribute", "<p class='" + std::string(1 << 20, 'a') + "'>Text</p>"},
      {"many brs", "<div>" + Repeat("word<br><br>", 50000) + "</div>"},
      {"invalid utf-8", "<p>\xff\xfe\xc3\x28 text \xe2\x82</p>"},
  };
  for (const Case& c : cases) {
    // Only the absence of a crash or hang is checked; the extracted results are not compared.
    Outcome o = Extract(c.html);  // must not crash
    (void)o;
  }
  // A page without a body still gives a main-content result (empty) and a
  // clear reader error.
  auto doc = html::Document::Parse("<html><frameset><frame src=a.html></frameset></html>");
  ASSERT_TRUE(doc.ok());
  auto article = ExtractReadableContent(*doc, kURL);
  EXPECT_FALSE(article.ok());
  // The main-content extractor still returns a result, with empty html, instead of an error.
  EXPECT_EQ(ExtractMainContent(*doc, kURL).html, "");
}

}  // namespace
}  // namespace orbisk::extract
