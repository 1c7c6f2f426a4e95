/*
 * Exercises ExtractMainContent end to end: each test writes HTML as a string, parses it through
 * Extract and checks the text, HTML and metadata fields of the result. BlogPage is one full post
 * surrounded by header, navigation, sidebar, share, related-post, comment and footer furniture,
 * and its head accepts extra tags so one body serves several metadata cases. Para gives prose
 * paragraphs long enough to count as content, used to pad articles and comment threads alike. Text
 * checks use substrings, so how blocks are separated in `text` does not matter.
 */
#include "extract/main_content.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Absolute page URL, so a relative href such as /notes comes back resolved against its host.
constexpr char kURL[] = "https://example.org/blog/post";

// Parsing and extracting in one step keeps each test to its markup; a test passes its own URL only
// to check unresolvable links.
MainContent Extract(std::string_view html, std::string_view url = kURL) {
  auto doc = html::Document::Parse(html);
  EXPECT_TRUE(doc.ok());
  return ExtractMainContent(*doc, url);
}

// The topic opens a sentence of about twenty more words, long enough to count as prose, so tests
// can look for "<topic> is explained" in the output.
std::string Para(std::string_view topic) {
  return "<p>" + std::string(topic) +
         " is explained here in some detail, with an example, a caveat and a short "
         "summary that a reader can take away.</p>\n";
}

// `head` is spliced in before </head>, so metadata tests add meta tags or JSON-LD to an unchanged
// body; the lang attribute, the title with a " | " suffix and the time element feed the default
// language, title and date checks.
std::string BlogPage(std::string_view head = "") {
  return std::string("<html lang=\"fr-CA\"><head><title>Caching in practice: a field guide | Dev Blog</title>") +
         std::string(head) + R"(</head><body>
<header class="site-header"><a href="/">Dev Blog</a><nav><a href="/a">About</a> <a href="/b">Archive</a></nav></header>
<div class="wrap">
 <article class="post">
  <h1>Caching in practice: a field guide</h1>
  <div class="post-meta">Posted <time datetime="2021-03-04T05:06:07-05:00">March 4</time></div>
  <div class="entry-content">
)" + Para("Caching") + R"(
   <h2>When to cache</h2>
)" + Para("Invalidation") + R"(
   <ul><li>Measure first, then decide what to cache.</li><li>Keep entries small.</li></ul>
   <blockquote>There are only two hard things in computer science.</blockquote>
   <table><tr><th>Layer</th><th>Hit rate</th></tr><tr><td>CDN</td><td>90%</td></tr></table>
   <pre>cache.get(key)</pre>
   <p>See <a href="/notes" class="popup">the notes</a> for more.</p>
)" + Para("Eviction") + R"(
   <div class="share-buttons"><a href="https://t.example/share">Tweet</a> <a href="https://f.example/share">Post</a></div>
  </div>
  <section class="related-posts"><h3>Related</h3><ul><li><a href="/x">Other post</a></li><li><a href="/y">Another post</a></li></ul></section>
 </article>
 <aside class="sidebar"><h3>Tags</h3><a href="/t/1">go</a> <a href="/t/2">c++</a></aside>
 <div id="comments"><h3>3 comments</h3><div class="comment"><p>Great post, thanks, very helpful, learned a lot, will share it.</p></div></div>
</div>
<footer>Copyright 2021 Dev Blog, all rights reserved, every single one of them.</footer>
</body></html>)";
}

TEST(MainContentTest, KeepsContentDropsBoilerplate) {
  MainContent m = Extract(BlogPage());
  // Every kind of block inside entry-content must survive: paragraphs, a subheading, a list, a
  // quote, a table (cells joined by spaces), code and a paragraph with a link.
  for (const char* kept : {"Caching is explained", "When to cache", "Invalidation is explained",
                           "Measure first", "two hard things", "Layer Hit rate", "CDN 90%",
                           "cache.get(key)", "See the notes for more.", "Eviction is explained"}) {
    EXPECT_THAT(m.text, HasSubstr(kept)) << kept;
  }
  // Each of these lives in furniture: site header navigation, share buttons, related posts,
  // sidebar tags, the comment section and the footer.
  for (const char* dropped : {"About", "Archive", "Tweet", "Other post", "Tags", "Great post",
                              "Copyright", "3 comments"}) {
    EXPECT_THAT(m.text, Not(HasSubstr(dropped))) << dropped;
  }
  // The relative /notes link in the kept paragraph is resolved against kURL.
  EXPECT_THAT(m.html, HasSubstr("href=\"https://example.org/notes\""));
  EXPECT_EQ(m.html.front(), '<');
  EXPECT_EQ(m.language, "fr-CA");
  // The -05:00 offset is folded into UTC: 05:06:07 plus five hours is 10:06:07Z.
  EXPECT_EQ(m.date, "2021-03-04T10:06:07Z");  // from the time element
  // CleanTitle cuts the document title at its last " | ", leaving the six-word headline.
  EXPECT_EQ(m.title, "Caching in practice: a field guide");
  EXPECT_THAT(m.text, Not(HasSubstr("a field guide")));  // the headline duplicates the title
}

TEST(MainContentTest, MetadataSources) {
  struct Case {
    const char* name;
    const char* head;
    const char* author;
    const char* site;
    const char* date;
  };
  // Expected dates are RFC 3339 UTC: +02:00 moves 03:04:05 back to 01:04:05, a GMT date keeps its
  // clock time, and a bare date becomes midnight; the "By " prefix on the first author is expected
  // to be gone.
  const Case cases[] = {
      {"meta tags",
       R"(<meta name="author" content="By Ann Writer"><meta property="og:site_name" content="Dev Blog">
          <meta property="article:published_time" content="2020-01-02T03:04:05+02:00">)",
       "Ann Writer", "Dev Blog", "2020-01-02T01:04:05Z"},
      {"json-ld",
       R"(<script type="application/ld+json">{"@context":"https://schema.org","@type":"Article",
          "author":{"@type":"Person","name":"Bo Coder"},"publisher":{"name":"Ld Site"},
          "datePublished":"Tue, 05 May 2020 10:00:00 GMT"}</script>)",
       "Bo Coder", "Ld Site", "2020-05-05T10:00:00Z"},
      {"dublin core and application name",
       R"(<meta name="DC.creator" content="Cy"><meta name="application-name" content="App">
          <meta name="DC.date" content="2019-07-08">)",
       "Cy", "App", "2019-07-08T00:00:00Z"},
  };
  // Each case reuses the same body, so only the head differs between runs.
  for (const Case& c : cases) {
    MainContent m = Extract(BlogPage(c.head));
    EXPECT_EQ(m.author, c.author) << c.name;
    EXPECT_EQ(m.site_name, c.site) << c.name;
    EXPECT_EQ(m.date, c.date) << c.name;
  }
  // Author from the markup when the metadata names none.
  MainContent m = Extract(
      "<body><article><div class=byline>by <a href=/u/dee>Dee Author</a>, staff</div>" +
      Para("Markup") + Para("More") + "</article></body>");
  // With no metadata the author comes from the byline link, and with no date anywhere on the page
  // the date stays empty.
  EXPECT_EQ(m.author, "Dee Author");
  EXPECT_EQ(m.date, "");
}

TEST(MainContentTest, LongCommentThreadIsNotTheContent) {
  std::string comments;
  // Twelve comment paragraphs hold far more prose than the two article paragraphs, so the comment
  // container must lose on shape, not on length.
  for (int i = 0; i < 12; ++i) comments += "<li class=comment>" + Para("My opinion") + "</li>";
  MainContent m = Extract("<body class=\"single comments-open\"><div class=post>" +
                          Para("The article") + Para("Its second part") +
                          "</div><div id=comments><ol class=commentlist>" + comments +
                          "</ol></div></body>");
  EXPECT_THAT(m.text, HasSubstr("The article is explained"));
  EXPECT_THAT(m.text, Not(HasSubstr("My opinion")));
}

// The section id is built from its heading, not from furniture, so its prose stays while the
// share-links div beside it still goes.
TEST(MainContentTest, HeadingSlugIdsDoNotCondemnProse) {
  // Documentation pages give sections ids made from their headings.
  MainContent m = Extract("<body><div role=main>" + Para("Intro") + Para("Setup") +
                          "<section id=cookie-handling><h2>Cookie handling</h2>" +
                          Para("The cookie jar") + Para("Expiry") + "</section>" +
                          "<div id=share-links><a href=/s1>Share</a> <a href=/s2>Mail</a></div>"
                          "</div></body>");
  EXPECT_THAT(m.text, HasSubstr("The cookie jar is explained"));
  EXPECT_THAT(m.text, HasSubstr("Cookie handling"));
  EXPECT_THAT(m.text, Not(HasSubstr("Share")));
}

TEST(MainContentTest, StatedArticleBodyIsAHint) {
  // Blocks the page's JSON-LD articleBody does not hold go when the
  // statement reaches the article's end; a statement cut short ("...")
  // judges nothing, and headings are never judged by it.
  const std::string article =
      Para("Caching") + "<h2>When to cache</h2>" + Para("Invalidation") +
      "<p>Sponsored: try the hosted cache today, with a free month for every new account.</p>" +
      Para("Eviction");
  // Covers the three long paragraphs in page order but neither the heading nor the sponsored
  // paragraph.
  const std::string stated =
      "Caching is explained here in some detail, with an example, a caveat and a short summary "
      "that a reader can take away. Invalidation is explained here in some detail, with an "
      "example, a caveat and a short summary that a reader can take away. Eviction is explained "
      "here in some detail, with an example, a caveat and a short summary that a reader can "
      "take away.";
  auto page = [&](const std::string& body) {
    return R"(<html><head><script type="application/ld+json">{"@context":"https://schema.org",
        "@type":"BlogPosting","headline":"Caching","articleBody":")" +
           body + R"("}</script></head><body><div class=wrap>)" + article +
           "</div></body></html>";
  };
  // The statement reaches the last paragraph, so the sponsored block it does not hold is dropped
  // while the heading, never judged, stays.
  MainContent complete = Extract(page(stated));
  EXPECT_THAT(complete.text, Not(HasSubstr("Sponsored")));
  EXPECT_THAT(complete.text, HasSubstr("When to cache"));
  EXPECT_THAT(complete.text, HasSubstr("Eviction is explained"));
  // Two hundred characters plus "..." mark the statement as cut short, so nothing is dropped on
  // its account.
  MainContent cut = Extract(page(stated.substr(0, 200) + "..."));
  EXPECT_THAT(cut.text, HasSubstr("Sponsored"));
  EXPECT_THAT(cut.text, HasSubstr("Eviction is explained"));
  // A statement about another text (a stale or foreign one) is ignored.
  MainContent other = Extract(page(std::string(300, 'x') + " and many more words " + stated.substr(0, 40)));
  // Three hundred x characters and a forty-character tail are mostly absent from the page, so the
  // statement is ignored and the sponsored paragraph stays.
  EXPECT_THAT(other.text, HasSubstr("Sponsored"));
}

// A whitespace-only body gives every field empty rather than failing.
TEST(MainContentTest, EmptyAndTinyPages) {
  MainContent empty = Extract("<html><head><title>T</title></head><body> </body></html>");
  EXPECT_EQ(empty.html, "");
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.author, "");
  // A single bare word with no container still comes back as content.
  MainContent tiny = Extract("<html><body>Test</body></html>");
  EXPECT_EQ(tiny.text, "Test");
  // A page URL that does not parse leaves links as written.
  MainContent relative = Extract("<body>" + Para("Links") +
                                     "<p>More in <a href=\"x.html\">the next part</a> of this "
                                     "series, which continues tomorrow.</p>" +
                                     Para("Paths") + "</body>",
                                 "no url");
  // "no url" is not absolute, so the relative href is kept as written.
  EXPECT_THAT(relative.html, HasSubstr("href=\"x.html\""));
}

}  // namespace
}  // namespace orbisk::extract
