// Boilerplate shapes both extractors must drop from an article, and article
// shapes they must keep whole. Each fixture is one small page: a site
// header and footer around an article of ordinary prose, with one shape
// placed inside the article where pages put it. Class names are neutral
// ("box", "card") unless the shape is about markup, so the structure is
// what gets recognised.

#include "extract/furniture.h"

#include <functional>
#include <string>
#include <vector>

#include "extract/main_content.h"
#include "extract/readable.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::extract {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kURL[] = "https://news.example/2024/05/harbour-reopens";

// Each paragraph starts with its topic followed by " came up again", so a check for "The harbour
// came up" finds exactly one paragraph. Each paragraph is long enough to count as prose.
std::string Prose(std::string_view topic) {
  return "<p>" + std::string(topic) +
         " came up again at the council meeting on Tuesday, where residents, engineers and the "
         "harbour master argued over costs, dates and the likely effect on traffic.</p>\n";
}

// A page whose article holds `inside` between its prose.
std::string Page(std::string_view inside) {
  // Builds an article of five prose paragraphs with `inside` after the third. The header links and
  // the footer are the boilerplate that must not reach the main content.
  return R"(<html><head><title>The harbour reopens after two years | Coast News</title></head><body>
<header><a href="/">Coast News</a> <a href="/local">Local</a> <a href="/sport">Sport</a></header>
<div class="layout"><div class="main">
<h1>The harbour reopens after two years</h1>
)" + Prose("The harbour") + Prose("The new quay") + Prose("The ferry timetable") +
         std::string(inside) + Prose("The fishing fleet") + Prose("The next phase") +
         R"(</div></div>
<footer>Coast News, 1 Quay Street. All rights reserved, every one of them, always.</footer>
</body></html>)";
}

struct Extracted {
  std::string main;
  std::string reader;
};

// Failures are recorded with EXPECT rather than ASSERT. A reader error then leaves reader empty,
// and the later checks still report which case failed.
Extracted Extract(const std::string& html) {
  auto doc = html::Document::Parse(html);
  EXPECT_TRUE(doc.ok());
  Extracted out;
  out.main = ExtractMainContent(*doc, kURL).text;
  auto article = ExtractReadableContent(*doc, kURL);
  EXPECT_TRUE(article.ok()) << article.status();
  if (article.ok()) out.reader = article->text;
  return out;
}

// Concatenates item(1) through item(n); numbering from 1 gives "part 1", "Step 1" and so on.
std::string Repeat(int n, const std::function<std::string(int)>& item) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += item(i);
  return out;
}

TEST(FurnitureTest, BoilerplateShapesAreDropped) {
  struct Case {
    const char* name;
    std::string shape;
    const char* marker;  // text only the shape holds
    bool reader_too;     // the reader view drops it as well
  };
  // When reader_too is false, only the main content must drop the shape; the reader view is
  // checked just for keeping the prose after it.
  const Case cases[] = {
      {"teaser list",
       "<div class=box>" + Repeat(4, [](int i) {
         return "<div class=card><h3><a href=\"/story/" + std::to_string(i) +
                "\">Another headline about the county budget, part " + std::to_string(i) +
                "</a></h3><p>Teaser summary of that other story, which is not this one.</p>"
                "<span>May " + std::to_string(i) + "</span></div>";
       }) + "</div>",
       "Teaser summary", false},
      {"share bar",
       R"(<div class="share-tools"><a href="https://social.example/share?u=x">Share</a>
          <a href="https://chat.example/send?u=x">Send</a> <a href="mailto:?body=x">Email</a></div>)",
       "Email", true},
      {"newsletter box",
       R"(<div class=box><h3>Morning briefing</h3><p>The day's news in your inbox.</p>
          <input type=email placeholder="you@example.com"><button>Sign me up</button></div>)",
       "Morning briefing", false},
      {"comment block by class",
       R"(<div id="comments"><h3>3 replies</h3><div class="comment"><p>First! I have
          lived here for forty years, and I have opinions about every single quay.</p></div></div>)",
       "forty years", true},
      {"comment block by microdata",
       R"(<div itemprop="comment" itemscope itemtype="https://schema.org/Comment"><p>Reader
          opinion: the old quay, with all its faults, was better than this new one.</p></div>)",
       "Reader opinion", true},
      {"sidebar by microdata",
       R"(<div itemscope itemtype="https://schema.org/WPSideBar"><p>Most read this week,
          ranked by readers, with pictures, quizzes and puzzles for everyone.</p></div>)",
       "Most read", true},
      {"caption-only figure",
       R"(<figure><img src="/img/quay.jpg" alt=""><figcaption>The new quay at dusk, seen
          from the lighthouse. Photo: A. Photographer</figcaption></figure>)",
       "seen from the lighthouse", false},
      {"caption box outside a figure",
       R"(<div class="gallery"><img src="/img/a.jpg"><div class="caption-text">Workers on
          the quay in March. Photo: A. Photographer</div></div>)",
       "Workers on the quay", true},
      {"dateline under the headline",
       "<div class=meta>Updated 9:02 am EST, Wednesday, May 8, 2024</div>", "9:02 am", true},
  };
  for (const Case& c : cases) {
    // Datelines count only before the first paragraph.
    const std::string html =
        std::string(c.name) == "dateline under the headline"
            ? Page("").insert(Page("").find("<p>"), c.shape)
            : Page(c.shape);
    const Extracted e = Extract(html);
    // The paragraph after the shape and the first paragraph show that removing the shape did not
    // take the article with it.
    EXPECT_THAT(e.main, HasSubstr("The fishing fleet came up")) << c.name;
    EXPECT_THAT(e.main, HasSubstr("The harbour came up")) << c.name;
    EXPECT_THAT(e.main, Not(HasSubstr(c.marker))) << c.name;
    EXPECT_THAT(e.reader, HasSubstr("The fishing fleet came up")) << c.name;
    if (c.reader_too) {
      EXPECT_THAT(e.reader, Not(HasSubstr(c.marker))) << c.name;
    }
  }
  // A figure's own caption is part of the reader view, as in a browser's
  // reader mode; a picture stays in the main content without its words.
  const std::string figure =
      R"(<figure><img src="/img/quay.jpg"><figcaption>The new quay at dusk.</figcaption></figure>)";
  auto doc = html::Document::Parse(Page(figure));
  ASSERT_TRUE(doc.ok());
  // Dereferences the StatusOr directly, so this line assumes the reader view succeeds on this
  // page.
  EXPECT_THAT(ExtractReadableContent(*doc, kURL)->text, HasSubstr("The new quay at dusk."));
  // The picture stays in the main content, with its source made absolute against kURL.
  EXPECT_THAT(ExtractMainContent(*doc, kURL).html,
              HasSubstr("src=\"https://news.example/img/quay.jpg\""));
}

TEST(FurnitureTest, ArticleShapesAreKeptWhole) {
  struct Case {
    const char* name;
    std::string html;
    std::vector<std::string> kept;
  };
  // Fourteen short paragraphs of about 38 characters each, a poem-like body that must not be taken
  // for a list of teasers.
  std::string short_paragraphs;
  std::vector<std::string> short_kept;
  for (int i = 1; i <= 14; ++i) {
    short_paragraphs += "<p>Line " + std::to_string(i) + " of the poem is short and plain.</p>";
    short_kept.push_back("Line " + std::to_string(i) + " of the poem");
  }
  std::string steps;
  // Covers the lead-in paragraph, a short item of the first list, and the last step of the
  // numbered list.
  std::vector<std::string> steps_kept = {"You will need", "a 10 mm spanner", "Step 8"};
  for (int i = 1; i <= 8; ++i) {
    steps += "<li>Step " + std::to_string(i) + ": loosen the next bolt a quarter turn.</li>";
  }
  std::string rows;
  // The extracted text joins cells with single spaces. For example, row 1 has hour 6 + 1 = 7 and
  // reads "Ferry 1 7:00 7:40".
  std::vector<std::string> rows_kept = {"Ferry Depart Arrive Days"};
  for (int i = 1; i <= 8; ++i) {
    const std::string hour = std::to_string(6 + i);
    rows += "<tr><td>Ferry " + std::to_string(i) + "</td><td>" + hour + ":00</td><td>" + hour +
            ":40</td><td>Mon-Fri</td></tr>";
    rows_kept.push_back("Ferry " + std::to_string(i) + " " + hour + ":00 " + hour + ":40");
  }
  const Case cases[] = {
      {"many short paragraphs", short_paragraphs, short_kept},
      {"list-heavy how-to",
       "<p>You will need:</p><ul><li>a 10 mm spanner</li><li>a rag</li><li>gloves</li></ul><ol>" +
           steps + "</ol>",
       steps_kept},
      {"table-heavy page",
       "<p>The summer timetable:</p><table><thead><tr><th>Ferry</th><th>Depart</th>"
       "<th>Arrive</th><th>Days</th></tr></thead><tbody>" +
           rows + "</tbody></table>",
       rows_kept},
  };
  for (const Case& c : cases) {
    const Extracted e = Extract(Page(c.html));
    for (const std::string& k : c.kept) {
      EXPECT_THAT(e.main, HasSubstr(k)) << c.name;
      EXPECT_THAT(e.reader, HasSubstr(k)) << c.name;
    }
    // The paragraph after the case's content shows that the article continues past it.
    EXPECT_THAT(e.main, HasSubstr("The next phase came up")) << c.name;
    // The footer is site boilerplate, so it must not reach the main content.
    EXPECT_THAT(e.main, Not(HasSubstr("All rights reserved"))) << c.name;
  }
}

}  // namespace
}  // namespace orbisk::extract
