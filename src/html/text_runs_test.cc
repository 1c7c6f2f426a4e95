/*
 * Checks that swapping long plain-text runs for placeholders never changes a parse. The first
 * tests count the runs Compact takes from chosen inputs and check that Restore gives each run back
 * only once and only where it was taken. The rest parse each document twice, with and without
 * skip_text_runs, and compare the two trees. Those documents are hand-picked tricky ones,
 * thousands of seeded random ones, and an optional corpus of real pages. Dump flattens a tree to
 * one string, so two parses compare as plain strings.
 */
#include "html/text_runs.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"
#include "html/tree.h"

namespace orbisk::html {
namespace {

// Every node of the tree, in document order, with its parent, name,
// namespace, attributes and text.
std::string Dump(const Document& doc) {
  // Nodes are listed in document order with their parent index, so any difference in structure, in
  // attributes or in text shows up as a different line. An unrestored placeholder or a run put
  // back in the wrong place is one such difference.
  const DocumentData& d = doc.data();
  std::string out;
  for (const NodeRec& r : d.nodes) {
    out += std::to_string(static_cast<int>(r.type)) + " " + std::to_string(static_cast<int>(r.ns)) +
           " p" + std::to_string(r.parent) + " <" + std::string(r.name) + ">";
    for (uint32_t a = r.attr_begin; a < r.attr_begin + r.attr_count; ++a) {
      const Attribute& at = d.attrs[a];
      out += " " + std::to_string(static_cast<int>(at.ns)) + ":" + std::string(at.name) + "=[" +
             std::string(at.value) + "]";
    }
    out += " {" + std::string(r.data) + "}\n";
  }
  return out;
}

// Parses with and without skipping text runs; the trees must be the same.
void ExpectSameTree(const std::string& html) {
  // Both parses must succeed before their trees are compared; an ASSERT here returns from this
  // helper only, not from the calling test.
  auto with = Document::Parse(html, {.skip_text_runs = true});
  auto without = Document::Parse(html, {.skip_text_runs = false});
  ASSERT_TRUE(with.ok());
  ASSERT_TRUE(without.ok());
  // The input is streamed into the failure message, so a failing random or corpus document can be
  // seen and rerun.
  ASSERT_EQ(Dump(*with), Dump(*without)) << "input: " << html;
}

// kRun is ASCII with blanks and punctuation but no markup character; kWideRun adds two- and
// three-byte UTF-8 sequences; kWord has no blank, so a run can begin in it only right after a '>'.
const std::string kRun = "Long plain text, with words: and (punctuation) 42 times";
const std::string kWideRun = "Größere Läden für café au lait — 中文文本 and ελληνικά";
const std::string kWord = "Unbroken_plain_text_without_any_blank";

// Each case gives the expected number of runs taken from text and from quoted attribute values.
TEST(TextRunsTest, CompactsLongRunsWhereTheParserReadsPlainText) {
  struct Case {
    std::string html;
    size_t text_runs;
    size_t attr_runs;
  } cases[] = {
      {"<p>" + kRun + "</p>", 1, 0},
      {"<p>" + kWideRun + "</p>", 1, 0},
      {"<p>short</p>", 0, 0},
      // Right after '<' or '&' the letters are read as a name: never a run.
      {"<p>&" + kWord + "</p>", 0, 0},
      {"<p>&amp;" + kWord + "</p>", 0, 0},
      {"<p><" + kWord + "</p>", 0, 0},
      // After a blank the run may start.
      {"<p>&amp; " + kWord + "</p>", 1, 0},
      // Comments and declarations hold no runs.
      {"<!-- " + kRun + " -->", 0, 0},
      {"<!DOCTYPE html " + kRun + ">", 0, 0},
      // Quoted values of start tags do, from their first character on.
      {"<p title='> " + kRun + "' class=\"" + kRun + "\">", 0, 2},
      {"<a href=\"/" + kWord + "?a=1&amp;b=" + kWord + "\">", 0, 1},
      {"<a href=\"&amp;" + kWord + "\" title=" + kWord + ">", 0, 0},
      {"</p title=\"" + kRun + "\">", 0, 0},
      // Script and style text is plain text too.
      {"<script>" + kRun + "</script><style>" + kRun + "</style>", 2, 0},
      // Documents with frameset never compact.
      {"<frameset>" + kRun + "</frameset>", 0, 0},
      // Nor documents holding the placeholders' code points.
      {"<p>" + kRun + "</p>\xF3\xB0\x80\x80", 0, 0},
  };
  for (const Case& c : cases) {
    TextRuns runs;
    std::string out;
    const bool compacted = runs.Compact(c.html, &out);
    EXPECT_EQ(runs.size(), c.text_runs) << c.html;
    EXPECT_EQ(runs.attribute_runs(), c.attr_runs) << c.html;
    // Compact reports success exactly when at least one run of either kind was taken.
    EXPECT_EQ(compacted, c.text_runs + c.attr_runs > 0) << c.html;
    if (compacted) {
      // Each run is at least kMinRun (8) bytes and becomes one 4-byte placeholder, so every
      // replacement saves at least 4 bytes.
      EXPECT_LT(out.size(), c.html.size());
    }
    // Every case, compacted or not, must also parse to the same tree both ways.
    ExpectSameTree(c.html);
  }
}

// The document holds three runs: kRun after "<p>" (text run 0), kWord in the title value
// (attribute run 0), and kWideRun after the b tag's '>' (text run 1).
TEST(TextRunsTest, RestoresEachRunOnceWhereItWasTaken) {
  const std::string html = "<p>" + kRun + "</p><b title=\"" + kWord + "\">" + kWideRun;
  TextRuns runs;
  std::string out;
  ASSERT_TRUE(runs.Compact(html, &out));
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_EQ(runs.attribute_runs(), 1u);
  // The first placeholder sits at offset 3, right after "<p>". The second is the last 4 bytes,
  // since kWideRun ends the input. The value's placeholder starts 7 bytes after the `title="`
  // prefix.
  const std::string first = out.substr(3, 4), second = out.substr(out.size() - 4);
  const std::string value = out.substr(out.find("title=\"") + 7, 4);
  std::string text;
  // Placeholders may come back in any order and among other text; each is mapped back by its own
  // index.
  runs.Restore("a " + second + " b " + first, TextRuns::Where::kText, &text);
  EXPECT_EQ(text, "a " + kWideRun + " b " + kRun);
  // Complete needs all three runs restored, and so far only the two text runs are back.
  EXPECT_FALSE(runs.Complete());  // the value's run is still out
  text.clear();
  // The value's placeholder sits at offset 0, the only place Restore accepts it; the '&' after it
  // is copied unchanged.
  runs.Restore(value + "&", TextRuns::Where::kAttribute, &text);
  EXPECT_EQ(text, kWord + "&");
  EXPECT_TRUE(runs.Complete());

  struct Stray {
    std::string text;
    TextRuns::Where where;
  } strays[] = {
      {first, TextRuns::Where::kAttribute},     // a text run in a value
      {value, TextRuns::Where::kText},          // a value's run in text
      {"x" + value, TextRuns::Where::kAttribute},  // not at the value's start
  };
  // Compacting the same html again yields the same placeholder bytes, so first and value still
  // name runs of each fresh TextRuns. The failure therefore comes only from the stray placement.
  for (const Stray& s : strays) {
    TextRuns fresh;
    ASSERT_TRUE(fresh.Compact(html, &out));
    std::string ignored;
    fresh.Restore(s.text, s.where, &ignored);
    EXPECT_FALSE(fresh.Complete());
  }
  // A placeholder seen twice is a fault too.
  runs.Restore(first, TextRuns::Where::kText, &text);
  EXPECT_FALSE(runs.Complete());
}

// Documents where the light scan and the real tokenizer disagree, or where
// the tree builder moves or drops text: the tree must come out the same.
TEST(TextRunsTest, TreesMatchOnTrickyDocuments) {
  // These cover text the tree builder moves or drops (tables, select, template, frameset, after
  // body), tokenizer states the light scan does not model (script escapes, CDATA in foreign
  // content, raw text, plaintext), newline and CR handling, NUL and replaced or invalid bytes, and
  // odd or unterminated attribute syntax.
  const std::vector<std::string> docs = {
      "<table> " + kRun + "<tr><td> " + kRun + "</td></tr> " + kRun + "</table>",
      "<svg><title> " + kRun + "<a href=x> " + kRun + "</a></title></svg>",
      "<svg><style> " + kRun + "</style><script> " + kRun + "</script></svg>",
      "<math><mi> " + kRun + "</mi><annotation-xml> " + kRun + "</annotation-xml></math>",
      "<svg><![CDATA[ " + kRun + "]]></svg> " + kRun,
      "<script><!-- <script> " + kRun + "</script> " + kRun + " --></script> " + kRun,
      "<script>a<b " + kRun + "</scriptx> " + kRun + "</script>",
      "<textarea>\n" + kRun + "</textarea><pre>\n " + kRun + "</pre>",
      "<title> " + kRun + " &amp; " + kRun + "</title>",
      "<p title=\"a > b\" data-x='c > d'> " + kRun + "<p title=a>b " + kRun,
      "<p x=\"unterminated> " + kRun,
      "<!--> " + kRun + " --> " + kRun,
      "<!---> " + kRun + " --!> " + kRun + " -->",
      "</ " + kRun + "> " + kRun,
      "<? " + kRun + "> " + kRun,
      "<select> " + kRun + "<option> " + kRun + "</select>",
      "<template> " + kRun + "<td> " + kRun + "</template>",
      "<html> " + kRun + "<head> " + kRun + "</head> " + kRun + "<body>",
      "</body> " + kRun + "</html> " + kRun,
      "<frameset><frame> " + kRun + "</frameset> " + kRun,
      "<noscript> " + kRun + "<p> " + kRun + "</noscript>",
      "<plaintext> " + kRun + "</plaintext> " + kRun,
      "<xmp> " + kRun + "</xmp><iframe> " + kRun + "</iframe><noembed> " + kRun + "</noembed>",
      "<a href=x><p> " + kRun + "</a> " + kRun,
      "<b><i> " + kRun + "</b> " + kRun + "</i>",
      "<p> " + kRun + "\r\n" + kRun + "\r" + kRun,
      "<p> " + kRun + std::string(1, '\0') + kRun,
      "<p> " + kRun + "\x01" + kRun + "\xC2\x85" + kRun + "\xEF\xB7\x90" + kRun,
      "<p> " + kRun + "\xFF\xFE" + kRun + "\xE2\x82" + kRun,
      "<p> " + kRun + "<" + kRun + "</p>",
      "<div>" + kRun + "<div>" + kRun + "</div>" + kRun + "</div>",
      // Attribute values the scan and the tokenizer may read differently.
      "<a x=foo=\"" + kRun + "\">",
      "<a x=\"" + kRun + "\" x=\"" + kWord + "\">",
      "<a title=\"&notit" + kWord + "\" alt='&amp" + kWord + "'>",
      "<script>'<a title=\"" + kRun + "\">'</script>",
      "<textarea><a title=\"" + kRun + "\"></textarea>",
      "<!-- <a title=\"" + kRun + "\"> -->",
      "<a title=\"" + kRun,
      "<a title = \"" + kRun + "\"/><img/alt=\"" + kRun + "\">",
      "<svg><a xlink:href=\"" + kRun + "\"/></svg>",
      "<p \"title=\"" + kRun + "\">",
      "<p title=\"" + kRun + "\r\n" + kRun + "\">",
  };
  for (const std::string& html : docs) ExpectSameTree(html);
}

// Random documents from pieces that change the tokenizer's and the tree
// builder's modes.
TEST(TextRunsTest, TreesMatchOnRandomDocuments) {
  // The pieces open and close elements, comments, CDATA and quoted values, and add bare markup
  // characters, references and broken UTF-8. Runs appear several times so long runs are common.
  const std::vector<std::string> pieces = {
      "<p>", "</p>", "<table>", "</table>", "<tr>", "<td>", "<caption>", "<colgroup>",
      "<script>", "</script>", "<style>", "</style>", "<title>", "</title>", "<textarea>",
      "</textarea>", "<!--", "-->", "<!", ">", "<", "&", "&amp;", "&notin", " ", "\n", "\r\n",
      "\t", "<svg>", "</svg>", "<math>", "<foreignObject>", "<![CDATA[", "]]>", "<pre>",
      "<select>", "<option>", "<template>", "</template>", "<a href='", "'>", "\"", "=",
      "<frameset>", "<head>", "</head>", "<body>", "</body>", "</html>", "<b>", "</b>",
      "<noscript>", "<plaintext>", "<xmp>", "-", "]", "\xC3\xA9", "\xE4\xB8\xAD", "\x80",
      kRun, kRun, kRun, kWideRun, kWideRun, "<br/>", "<img src=x alt='" + kRun + "'>",
      "<p title=\"", "<b class='", " x=", "/", "<p title=\"" + kRun + "\">", "\r",
  };
  // A fixed seed makes every random document, and so any failure, repeatable.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  // Each document joins 1 to 40 pieces picked with repetition.
  std::uniform_int_distribution<int> length(1, 40);
  for (int doc = 0; doc < 3000; ++doc) {
    std::string html;
    for (int n = length(rng); n > 0; --n) html += pieces[pick(rng)];
    ExpectSameTree(html);
    // ExpectSameTree's ASSERTs return only from the helper; stopping here keeps one fault from
    // being reported for each remaining document.
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(TextRunsTest, TreesMatchOnRealPages) {
  // The corpus is optional; without it the test is skipped rather than failed.
  const std::filesystem::path corpus = std::filesystem::path(ORBISK_TESTDATA) / "readability";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    // Binary mode keeps the bytes exactly, CR included, so both parses see the page as stored.
    std::ifstream in(entry.path() / "source.html", std::ios::binary);
    if (!in) continue;
    std::stringstream buf;
    buf << in.rdbuf();
    // Names the page in any failure from the comparison below.
    SCOPED_TRACE(entry.path().filename().string());
    ExpectSameTree(buf.str());
    ++pages;
  }
  // A corpus directory with no readable source.html must fail rather than pass with nothing
  // checked.
  EXPECT_GT(pages, 0);
}

}  // namespace
}  // namespace orbisk::html
