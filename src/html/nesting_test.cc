/*
 * Table-driven check that LimitNestingDepth rewrites markup only when some element would nest
 * deeper than the limit. It covers the tokenizer cases (quoted attributes, script content,
 * comments), void and self-closing elements, and the implied end tags that stop unclosed p, li and
 * table cells from nesting.
 */
#include "html/nesting.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"

namespace orbisk::html {
namespace {

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NestingTest, RewritesOnlyWhatIsTooDeep) {
  struct Case {
    std::string name;
    std::string html;
    std::string want;  // "" = left alone
    // Most cases use a depth of 3. The table cases need 4 because the implied tbody and tr take
    // levels of their own.
    int limit = 3;
  };
  const std::vector<Case> cases = {
      {"shallow", "<div><div>a</div></div>", ""},
      {"deep divs", Repeat("<div>", 10) + Repeat("</div>", 10),
       "<div><div><div></div></div></div>"},
      {"content kept", "<div>a<div>b<div>c<div>d</div></div></div></div>",
       "<div>a<div>b<div>cd</div></div></div>"},
      {"attributes with > in quotes",
       "<div title='a>b'><div><div><p data-x=\"<div>\">x</p></div></div></div>",
       "<div title='a>b'><div><div>x</div></div></div>"},
      {"tags in script are text", "<script>" + Repeat("<div>", 10) + "</script>", ""},
      {"tags in comments are text", "<!--" + Repeat("<div>", 10) + "-->", ""},
      {"unclosed paragraphs close each other", Repeat("<p>x", 100), ""},
      {"unclosed list items close each other", "<ul>" + Repeat("<li>x", 100), ""},
      {"unclosed cells close each other", "<table>" + Repeat("<tr><td>x", 100), "", 4},
      {"implied tbody and tr count", "<table><td><div>x</div></table>", "<table><td>x</table>",
       4},
      {"void elements do not nest", Repeat("<br><img src=x><input>", 100), ""},
      {"self-closing svg children do not nest", "<svg>" + Repeat("<path/>", 100) + "</svg>",
       ""},
      {"html head body do not count", "<html><head></head><body><div><div>x", ""},
      {"raw text element at the limit is kept", "<div><div><div><script><b></script>",
       ""},
  };
  for (const Case& c : cases) {
    // Seeded with a marker, so a call that returns false but still writes to out is caught.
    std::string out = "untouched";
    const bool rewritten = LimitNestingDepth(c.html, c.limit, &out);
    // An empty want means no rewrite is expected.
    if (c.want.empty()) {
      EXPECT_FALSE(rewritten) << c.name << ": " << out;
      EXPECT_EQ(out, "untouched") << c.name;
    } else {
      EXPECT_TRUE(rewritten) << c.name;
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace orbisk::html
