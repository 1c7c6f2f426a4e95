/*
 * Tests Document::Parse and the Node API by parsing small HTML snippets and checking either the
 * serialised tree or the results of walking it. Most cases go through MustParse and compare
 * Root().OuterHTML() or Body().InnerHTML() with golden strings, so tree-building rules and
 * serialisation escaping are checked together. Other tests walk handles, read attributes, and
 * check text extraction, including the BodyText, VisibleBodyText and TitleText helpers from
 * html/text.h.
 */
#include "html/document.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/text.h"

namespace orbisk::html {
namespace {

using ::testing::ElementsAre;

// Parses `html` and returns the Document, recording a test failure with the status first; value()
// on a failed result does not return normally (abseil throws or aborts), so a parse error ends the
// test there.
Document MustParse(std::string_view html) {
  auto doc = Document::Parse(html);
  EXPECT_TRUE(doc.ok()) << doc.status();
  // Moving out of the StatusOr is required because Document is movable but not copyable.
  return std::move(doc).value();
}

// The temporary Document dies at the end of the statement, which is fine because OuterHTML returns
// an owning std::string.
std::string Serialize(std::string_view html) { return MustParse(html).Root().OuterHTML(); }

// Prefix every body-only case expects: the implied html element, an empty head and the body start
// tag; cases append their content plus "</body></html>".
constexpr std::string_view kEmptyHead = "<html><head></head><body>";

struct TreeCase {
  std::string name;
  std::string html;
  std::string want;  // serialised document
};

TEST(DocumentTest, TreeBuilding) {
  const std::string h(kEmptyHead);
  const std::vector<TreeCase> cases = {
      {"implied html head body", "<p>x", h + "<p>x</p></body></html>"},
      {"title goes to head", "<title>T</title><p>a",
       "<html><head><title>T</title></head><body><p>a</p></body></html>"},
      {"implied tbody and cell ends", "<table><tr><td>1<td>2</table>",
       h + "<table><tbody><tr><td>1</td><td>2</td></tr></tbody></table></body></html>"},
      {"div closes p", "<p>a<div>b</div>", h + "<p>a</p><div>b</div></body></html>"},
      {"li closes li", "<ul><li>a<li>b</ul>", h + "<ul><li>a</li><li>b</li></ul></body></html>"},
      {"misnested formatting", "<b><i>x</b>y</i>",
       h + "<b><i>x</i></b><i>y</i></body></html>"},
      {"svg foreign content keeps adjusted names",
       "<svg viewbox='0 0 1 1'><foreignobject><div>d</div></foreignobject><title>s</title>"
       "<path/></svg>",
       h + "<svg viewBox=\"0 0 1 1\"><foreignObject><div>d</div></foreignObject><title>s</title>"
           "<path></path></svg></body></html>"},
      {"html tag ends svg", "<svg><g><p>x", h + "<svg><g></g></svg><p>x</p></body></html>"},
      {"xlink attribute", "<svg><a xlink:href='u'>t</a></svg>",
       h + "<svg><a xlink:href=\"u\">t</a></svg></body></html>"},
      {"mathml", "<math><mi>x</mi></math>", h + "<math><mi>x</mi></math></body></html>"},
      {"template content in head", "<template><b>t</b></template>",
       "<html><head><template><b>t</b></template></head><body></body></html>"},
      {"noscript in body is markup", "<body><noscript><img src=x></noscript>",
       h + "<noscript><img src=\"x\"></noscript></body></html>"},
      {"unknown element lower-cased", "<My-El Data-X=1>q</my-el>",
       h + "<my-el data-x=\"1\">q</my-el></body></html>"},
      {"doctype and top-level comment", "<!DOCTYPE html><!--c--><p>",
       "<!DOCTYPE html><!--c--><html><head></head><body><p></p></body></html>"},
      {"unclosed tags at end of input", "<div><span>a<b>b",
       h + "<div><span>a<b>b</b></span></div></body></html>"},
      {"end of input inside a tag", "<p>a<div class=\"x", h + "<p>a</p></body></html>"},
      {"character references", "<p title='&lt;&amp;'>&copy;&#x41;&unknown;",
       h + "<p title=\"&lt;&amp;\">\xC2\xA9" "A&amp;unknown;</p></body></html>"},
  };
  // Each case parses its own document, and a failure names the case and its input.
  for (const TreeCase& c : cases) {
    EXPECT_EQ(Serialize(c.html), c.want) << c.name << ": " << c.html;
  }
}

// Checks where the namespace switches: foreignObject stays in SVG, its div child returns to HTML,
// and the math sibling is MathML.
TEST(DocumentTest, ForeignContentNamespaces) {
  Document doc = MustParse("<svg><foreignObject><div>d</div></foreignObject></svg><math></math>");
  Node svg = doc.Body().FirstChild();
  EXPECT_EQ(svg.TagName(), "svg");
  EXPECT_EQ(svg.ns(), Namespace::kSVG);
  Node fo = svg.FirstChild();
  EXPECT_EQ(fo.TagName(), "foreignObject");
  EXPECT_EQ(fo.ns(), Namespace::kSVG);
  EXPECT_FALSE(fo.Is("foreignObject"));  // Is() is for HTML elements
  // IsNamed ignores ASCII case, so the lower-case query matches the camel-case name.
  EXPECT_TRUE(fo.IsNamed("foreignobject"));
  Node div = fo.FirstChild();
  EXPECT_TRUE(div.Is("div"));
  EXPECT_EQ(div.ns(), Namespace::kHTML);
  EXPECT_EQ(svg.NextSibling().ns(), Namespace::kMathML);
}

TEST(DocumentTest, FirstAttributeWins) {
  // The tokenizer lower-cases HREF, so the three href attributes are duplicates and only the first
  // (value 1) is kept. That leaves href, title and alt, hence a size of 3; the bare `alt` has an
  // empty value.
  Document doc = MustParse("<a href=1 HREF=2 href=3 Title=t alt>x</a><img alt>");
  Node a = doc.Body().FirstChild();
  EXPECT_EQ(a.Attr("href"), "1");
  EXPECT_EQ(a.Attr("title"), "t");
  EXPECT_EQ(a.Attr("Title"), std::nullopt);  // names are lower-case
  EXPECT_EQ(a.Attributes().size(), 3u);
  EXPECT_TRUE(a.HasAttr("alt"));
  EXPECT_EQ(a.Attr("alt"), "");
  EXPECT_FALSE(a.HasAttr("rel"));
  EXPECT_EQ(a.AttrOr("rel", "none"), "none");
  // Namespaced attributes are found by their local name.
  Document svg = MustParse("<svg><a xlink:href=u></a></svg>");
  // The xlink:href attribute is looked up by its local name, "href".
  EXPECT_EQ(svg.Body().FirstChild().FirstChild().Attr("href"), "u");
  // Text nodes and null handles have no attributes.
  EXPECT_FALSE(a.FirstChild().HasAttr("href"));
  EXPECT_FALSE(Node().HasAttr("href"));
}

TEST(DocumentTest, Navigation) {
  // The ul has five children: the text "text", li a, the comment, li b and li c. Three of them are
  // elements.
  Document doc = MustParse("<ul id=u>text<li id=a>1</li><!--c--><li id=b>2</li><li id=c>3</li></ul>");
  Node ul = doc.Body().FirstChild();
  ASSERT_TRUE(ul.Is("ul"));
  EXPECT_EQ(ul.Parent(), doc.Body());
  EXPECT_EQ(doc.Body().Parent(), doc.DocumentElement());
  EXPECT_EQ(doc.DocumentElement().Parent(), doc.Root());
  // The document node has no parent, so Parent() returns the null handle, which converts to false.
  EXPECT_FALSE(doc.Root().Parent());
  EXPECT_TRUE(ul.FirstChild().IsText());
  EXPECT_EQ(ul.FirstElementChild().Attr("id"), "a");
  EXPECT_EQ(ul.LastChild().Attr("id"), "c");
  EXPECT_EQ(ul.Children().size(), 5u);
  std::vector<std::string> ids;
  for (Node li : ul.ElementChildren()) ids.emplace_back(*li.Attr("id"));
  EXPECT_THAT(ids, ElementsAre("a", "b", "c"));
  Node b = ul.ElementChildren()[1];
  EXPECT_TRUE(b.PrevSibling().IsComment());
  EXPECT_EQ(b.PrevSibling().Data(), "c");
  EXPECT_EQ(b.PrevElementSibling().Attr("id"), "a");
  EXPECT_EQ(b.NextElementSibling().Attr("id"), "c");
  EXPECT_FALSE(ul.LastChild().NextSibling());
  EXPECT_TRUE(ul.Contains(b.FirstChild()));
  EXPECT_FALSE(b.Contains(ul));
  // operator< compares indices only, and ul comes before its descendant b in document order.
  EXPECT_LT(ul, b);
  EXPECT_EQ(ul.DescendantElements().size(), 3u);
  EXPECT_EQ(doc.ElementsByTag("li").size(), 3u);
  EXPECT_TRUE(doc.Head());
  EXPECT_FALSE(doc.depth_limited());
}

// Node holds a pointer to the heap DocumentData, and the Document owns it through a unique_ptr.
// Moving the Document transfers that pointer without relocating the tree, so `p` stays usable.
TEST(DocumentTest, NodesSurviveMovingTheDocument) {
  auto parsed = Document::Parse("<p id=x>t</p>");
  ASSERT_TRUE(parsed.ok());
  Node p = parsed->Body().FirstChild();
  Document moved = std::move(*parsed);
  EXPECT_EQ(p.Attr("id"), "x");
  EXPECT_EQ(moved.Body().FirstChild(), p);
  EXPECT_EQ(p.Text(), "t");
}

TEST(DocumentTest, TextContent) {
  Document doc = MustParse(
      "<title>Doc</title><body><p>a<b>b</b><!--c--><script>s()</script><style>.x{}</style>"
      "<noscript>n</noscript><template>t</template>\n</p><svg><title>svg</title></svg>");
  Node p = doc.Body().FirstChild();
  // Traced: a, b, s(), .x{}, n (noscript is parsed as markup), t (template children are ordinary
  // children) and the trailing newline are joined with no separators. The comment is excluded.
  EXPECT_EQ(p.Text(), "abs().x{}nt\n");
  EXPECT_EQ(p.VisibleText(), "ab\n");
  EXPECT_EQ(p.FirstChild().Text(), "a");
  // BodyText also takes the SVG title text, while VisibleBodyText is expected to join "ab" and
  // "svg" with a single space.
  EXPECT_EQ(BodyText(doc), "abs().x{}nt\nsvg");
  EXPECT_EQ(VisibleBodyText(doc), "ab svg");
  // The expected title text includes the SVG title as well as the HTML one.
  EXPECT_EQ(TitleText(doc), "Docsvg");
}

TEST(DocumentTest, SerialisationGoldens) {
  struct Case {
    std::string html;
    std::string want;  // inner HTML of body
  };
  // Traced cases: the no-break space serialises as &nbsp;. Script and style text stay raw.
  // Textarea text is escaped because textarea is not on the raw-text list. Noscript input "a&lt;b"
  // is decoded to "a<b" and then escaped again. An SVG style is not an HTML raw-text element, so
  // its text is escaped. For pre, the parser drops the first newline and the serialiser does not
  // add one back, so "\n\nx" becomes "\nx".
  const std::vector<Case> cases = {
      {"<p>a &amp; b &lt; c &gt; d\xC2\xA0" "e</p>", "<p>a &amp; b &lt; c &gt; d&nbsp;e</p>"},
      {"<p title='say \"hi\" &amp; <b>'>x</p>",
       "<p title=\"say &quot;hi&quot; &amp; &lt;b&gt;\">x</p>"},
      {"<body><script>if (a<b && c>d) {}</script>", "<script>if (a<b && c>d) {}</script>"},
      {"<body><style>a>b{}</style>", "<style>a>b{}</style>"},
      {"<textarea>a<b</textarea>", "<textarea>a&lt;b</textarea>"},
      {"<body><noscript>a&lt;b</noscript>", "<noscript>a&lt;b</noscript>"},
      {"<br><img src=x><input type=text><hr>", "<br><img src=\"x\"><input type=\"text\"><hr>"},
      {"<body><!--a-->b", "<!--a-->b"},
      {"<svg><style>a&lt;b</style></svg>", "<svg><style>a&lt;b</style></svg>"},
      {"<pre>\n\nx</pre>", "<pre>\nx</pre>"},
  };
  for (const Case& c : cases) {
    Document doc = MustParse(c.html);
    EXPECT_EQ(doc.Body().InnerHTML(), c.want) << c.html;
  }
  Document doc = MustParse("<div id=d><img src=x>t</div>");
  Node div = doc.Body().FirstChild();
  EXPECT_EQ(div.OuterHTML(), "<div id=\"d\"><img src=\"x\">t</div>");
  // A void element has no content, so its InnerHTML is empty.
  EXPECT_EQ(div.FirstChild().InnerHTML(), "");
  EXPECT_EQ(div.FirstChild().OuterHTML(), "<img src=\"x\">");
  // A text node's OuterHTML is just its escaped data.
  EXPECT_EQ(div.LastChild().OuterHTML(), "t");
}

TEST(DocumentTest, SerialisationRoundTrips) {
  // Serialising and parsing again gives the same tree.
  const std::string html =
      "<!DOCTYPE html><title>a &amp; b</title><body><p class=\"x\" data-v='1\"2'>t<br>"
      "<script>a<b</script><svg viewBox=\"0 0 1 1\"><path d=\"M0\"/></svg><table><tr><td>1"
      "</table><template><i>t</i></template>";
  // The first pass normalises the input (implied tbody, html, head and body). Serialising its
  // parse again must then reproduce the same string exactly.
  const std::string once = Serialize(html);
  EXPECT_EQ(Serialize(once), once);
}

}  // namespace
}  // namespace orbisk::html
