/*
 * Tests ExtractReadableContent end to end on small pages parsed with html::Document::Parse. Para
 * builds a comma-rich paragraph long enough to score as prose. NewsPage wraps six such paragraphs
 * in navigation, a sidebar, hidden text, share links, a form, comments and a footer, so one page
 * checks isolation, cleaning, URL resolution and metadata together. The other cases cover
 * link-list scoring, breaks turned into paragraphs, the gentler retry, the three error codes,
 * JSON-LD metadata and the html_only option.
 */
#include "extract/readable.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kURL[] = "http://example.com/news/story.html";

// Each paragraph has several commas and well over a hundred characters. A few of them clear the
// scoring and the 500-character retry threshold without any class hints.
std::string Para(std::string_view topic) {
  return "<p>" + std::string(topic) +
         " was discussed at length, with figures, quotes and context, and the reporter "
         "followed up with the people involved, who gave their side of the story.</p>\n";
}

// The parse is checked with EXPECT_TRUE rather than ASSERT_TRUE because gtest's ASSERT_* macros
// can only be used in functions returning void.
absl::StatusOr<ReadableArticle> Extract(std::string_view html,
                                        std::string_view url = kURL) {
  auto doc = html::Document::Parse(html);
  EXPECT_TRUE(doc.ok());
  return ExtractReadableContent(*doc, url);
}

// A page with the usual furniture around one article.
std::string NewsPage() {
  // Six paragraphs keep the article text well above the default 500-character threshold, so no
  // retry affects the result.
  std::string body;
  for (const char* t : {"The budget", "The new school", "The bridge repair", "The park",
                        "The library hours", "The election"}) {
    body += Para(t);
  }
  // The furniture is chosen to meet the removal rules: header, menu, sidebar, comments and footer
  // in ids and classes match the unlikely keywords, the hidden paragraph uses display:none,
  // share-tools holds the whole word share, and the form is dropped from the result.
  return R"(<html lang="en"><head><title>Council approves the budget for next year | Town News</title></head><body>
<div id="header"><a href="/">Town News</a></div>
<nav class="menu"><ul><li><a href="/a">Local</a></li><li><a href="/b">Sport</a></li></ul></nav>
<div class="layout">
  <div id="sidebar" class="sidebar"><h3>Popular</h3><ul><li><a href="/p1">Other story one</a></li>
    <li><a href="/p2">Other story two, with more words</a></li></ul></div>
  <div class="article-body">
    <h1>Council approves the budget for next year</h1>
    <div class="byline">By Jane Reporter</div>
    <p style="display:none">Hidden paragraph that a reader never sees, with enough words to count.</p>
    <div class="share-tools"><a href="https://social.example/share">Share</a></div>
)" + body + R"(
    <p>Read the <a href="/docs/budget.pdf">full budget</a> and <img src="chart.png"> the chart.</p>
    <form><input name=q><button>Go</button></form>
  </div>
  <div id="comments" class="comments"><p>A reader comment that goes on and on, with opinions,
    more opinions, and yet more opinions about everything in the article above.</p></div>
</div>
<div class="footer">Copyright Town News, all rights, reserved, forever, and ever.</div>
</body></html>)";
}

// html_only renders the same article and skips the text and the excerpt
// taken from the article (a description from the page's metadata stays).
TEST(ReadableTest, HtmlOnlyKeepsTheSameMarkup) {
  // The comparison runs on NewsPage and on a bare page whose only metadata is a description meta
  // tag, so both sources of the excerpt are covered.
  for (const std::string& page :
       {NewsPage(), "<html><head><meta name=description content=\"From meta\"></head><body>" +
                        Para("The harbour") + Para("The ferry") + Para("The lighthouse") +
                        Para("The market") + "</body></html>"}) {
    auto doc = html::Document::Parse(page);
    ASSERT_TRUE(doc.ok());
    auto full = ExtractReadableContent(*doc, kURL);
    // The designated initializer sets only html_only; every other option keeps its default.
    auto lean = ExtractReadableContent(*doc, kURL, {.html_only = true});
    ASSERT_TRUE(full.ok() && lean.ok());
    EXPECT_EQ(lean->html, full->html);
    EXPECT_EQ(lean->byline, full->byline);
    EXPECT_FALSE(full->text.empty());
    EXPECT_EQ(lean->text, "");
  }
  auto doc = html::Document::Parse(NewsPage());
  ASSERT_TRUE(doc.ok());
  // NewsPage has no description meta, so with html_only its excerpt stays empty instead of coming
  // from the first paragraph.
  EXPECT_EQ(ExtractReadableContent(*doc, kURL, {.html_only = true})->excerpt, "");
}

TEST(ReadableTest, IsolatesTheArticle) {
  auto article = Extract(NewsPage());
  ASSERT_TRUE(article.ok()) << article.status();
  EXPECT_THAT(article->text, HasSubstr("The budget was discussed"));
  EXPECT_THAT(article->text, HasSubstr("The election was discussed"));
  EXPECT_THAT(article->text, HasSubstr("Read the full budget and the chart."));
  // The title heading and the byline become metadata, so they must not also appear in the body
  // text.
  for (const char* boilerplate : {"Other story one", "Local", "Hidden paragraph", "Share",
                                  "reader comment", "Copyright", "By Jane Reporter",
                                  "Council approves"}) {
    EXPECT_THAT(article->text, Not(HasSubstr(boilerplate))) << boilerplate;
  }
  EXPECT_THAT(article->html, Not(HasSubstr("<form")));
  EXPECT_THAT(article->html, Not(HasSubstr("style=")));
  // Both links are resolved against kURL: the root-relative href against the host, and the bare
  // src against the page's directory.
  EXPECT_THAT(article->html, HasSubstr("href=\"http://example.com/docs/budget.pdf\""));
  EXPECT_THAT(article->html, HasSubstr("src=\"http://example.com/news/chart.png\""));
  EXPECT_EQ(article->title, "Council approves the budget for next year");
  EXPECT_EQ(article->byline, "By Jane Reporter");
  EXPECT_EQ(article->language, "en");
  EXPECT_THAT(article->excerpt, HasSubstr("The budget was discussed"));
}

TEST(ReadableTest, ScoresProseOverLinkLists) {
  // Two candidate containers: a long link list and a few paragraphs with
  // commas. No class hints.
  std::string links;
  // Each of the forty items is long and comma-bearing, so the list outweighs the prose in raw
  // text. It loses only because all of its text is link text.
  for (int i = 0; i < 40; ++i) {
    links += "<li><a href=\"/l" + std::to_string(i) + "\">Link number " + std::to_string(i) +
             " to somewhere else entirely, really</a></li>";
  }
  std::string html = "<body><div><ul>" + links + "</ul></div><div>" + Para("Alpha") +
                     Para("Beta") + Para("Gamma") + Para("Delta") + Para("Epsilon") +
                     "</div></body>";
  auto article = Extract(html);
  ASSERT_TRUE(article.ok());
  EXPECT_THAT(article->text, HasSubstr("Gamma was discussed"));
  EXPECT_THAT(article->text, Not(HasSubstr("Link number")));
}

TEST(ReadableTest, TurnsBreaksAndLooseTextIntoParagraphs) {
  auto article = Extract(
      "<body><div>First line of a long letter, written by hand, and kept.<br><br>"
      "Second line of the same letter, with more words, and more commas, too."
      "<br><br>Third part.</div></body>");
  ASSERT_TRUE(article.ok());
  // Two consecutive <br> split the div's loose text into separate paragraphs, and text puts one
  // block per line, hence the three lines expected.
  EXPECT_THAT(article->html, HasSubstr("<p>Second line of the same letter"));
  EXPECT_EQ(article->text,
            "First line of a long letter, written by hand, and kept.\n"
            "Second line of the same letter, with more words, and more commas, too.\n"
            "Third part.");
}

TEST(ReadableTest, RetriesGentlyOnShortPages) {
  // Everything sits in a container a first pass would strip as a comment
  // section; the retry without that rule keeps it.
  auto article = Extract(
      "<body><div class=comments><p>Only this short note, with a comma, lives here.</p>"
      "</div></body>");
  ASSERT_TRUE(article.ok());
  EXPECT_THAT(article->text, HasSubstr("Only this short note"));
}

TEST(ReadableTest, Errors) {
  // "not a url" has no scheme, so it is not an absolute URL.
  auto bad_url = Extract("<p>Text</p>", "not a url");
  EXPECT_EQ(bad_url.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(std::string(bad_url.status().message()), HasSubstr("parse page URL: "));
  // The body is empty, so there is no body text to extract.
  EXPECT_EQ(Extract("<html><head><title>T</title></head><body></body></html>").status().code(),
            absl::StatusCode::kNotFound);
  auto doc = html::Document::Parse(NewsPage());
  ASSERT_TRUE(doc.ok());
  ReadableOptions options;
  // NewsPage has far more than ten elements.
  options.max_elements = 10;
  EXPECT_EQ(ExtractReadableContent(*doc, kURL, options).status().code(),
            absl::StatusCode::kResourceExhausted);
}

TEST(ReadableTest, MetadataFromJsonLd) {
  // The JSON-LD headline wins over the <title>, and dir="rtl" on <html> gives the direction.
  auto article = Extract(R"(<html dir="rtl"><head><title>Ignored | Site</title>
    <script type="application/ld+json">{"@context":"http://schema.org","@type":"BlogPosting",
      "headline":"The headline","author":{"@type":"Person","name":"Ann Writer"},
      "datePublished":"2020-02-03T04:05:06+01:00","publisher":{"name":"Blog Site"}}</script>
    </head><body>)" + Para("Content") + "</body></html>");
  ASSERT_TRUE(article.ok());
  EXPECT_EQ(article->title, "The headline");
  EXPECT_EQ(article->byline, "Ann Writer");
  EXPECT_EQ(article->site_name, "Blog Site");
  EXPECT_EQ(article->published_time, "2020-02-03T04:05:06+01:00");
  EXPECT_EQ(article->direction, "rtl");
}

}  // namespace
}  // namespace orbisk::extract
