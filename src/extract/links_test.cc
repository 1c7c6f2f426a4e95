/*
 * Table-driven check of DocumentBase and ResolveLinks. Each case is parsed as a small document,
 * its links are resolved against the page URL or its <base>, and the body's inner HTML is compared
 * with the expected markup.
 */
#include "extract/links.h"

#include <string>

#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract::internal {
namespace {

// head is placed inside <head> (where a <base> goes), body inside <body>, and want is the expected
// inner HTML of the body.
struct Case {
  const char* name;
  const char* head;
  const char* body;
  const char* want;
};

TEST(LinksTest, ResolvesAgainstPageAndBase) {
  const Case cases[] = {
      {"relative", "", "<a href=\"b/c.html\">x</a>",
       "<a href=\"http://fakehost/test/b/c.html\">x</a>"},
      {"root relative", "", "<a href=\"/c\">x</a>", "<a href=\"http://fakehost/c\">x</a>"},
      {"fragment stays", "", "<a href=\"#n\">x</a>", "<a href=\"#n\">x</a>"},
      {"absolute", "", "<a href=\"https://other/x\">x</a>", "<a href=\"https://other/x\">x</a>"},
      {"base relative", "<base href=\"base/\">", "<a href=\"f.html#n\">x</a>",
       "<a href=\"http://fakehost/test/base/f.html#n\">x</a>"},
      {"base fragment", "<base href=\"base/\">", "<a href=\"#n\">x</a>",
       "<a href=\"http://fakehost/test/base/#n\">x</a>"},
      {"base absolute", "<base href=\"https://cdn.example/\">", "<img src=\"i.png\">",
       "<img src=\"https://cdn.example/i.png\">"},
      {"srcset", "", "<img srcset=\"a.png 1x, /b.png 2x\">",
       "<img srcset=\"http://fakehost/test/a.png 1x, http://fakehost/b.png 2x\">"},
      {"javascript link", "", "<a href=\"javascript:void(0)\">text</a>", "text"},
      {"javascript link with markup", "", "<a href=\" JavaScript:x()\"><b>b</b>c</a>",
       "<span><b>b</b>c</span>"},
      {"unresolvable kept", "", "<a href=\"http://[bad\">x</a>", "<a href=\"http://[bad\">x</a>"},
      {"video poster", "", "<video poster=\"p.jpg\" src=\"v.mp4\"></video>",
       "<video poster=\"http://fakehost/test/p.jpg\" src=\"http://fakehost/test/v.mp4\"></video>"},
  };
  auto page = url::ParseWhatwg("http://fakehost/test/page.html");
  ASSERT_TRUE(page.ok());
  for (const Case& c : cases) {
    auto doc = html::Document::Parse(std::string("<head>") + c.head + "</head><body>" + c.body);
    ASSERT_TRUE(doc.ok());
    const url::WhatwgURL base = DocumentBase(*doc, *page);
    WorkTree t(*doc, doc->Body());
    ResolveLinks(t, t.root(), base, base.href() == page->href());
    std::string got = t.InnerHTML(t.root());
    // Attribute order of the output follows the input.
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace orbisk::extract::internal
