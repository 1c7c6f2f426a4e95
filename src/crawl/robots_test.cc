/*
 * Tests the robots.txt reading and matching of robots.h at several levels. A shared JSON case file
 * is checked against its expected verdicts, and parameterised focused cases run Parse then
 * Rules::Test. ProductToken, UserAgentMatches and PatternMatches are checked directly, and
 * PatternMatches is compared on random inputs with a small dynamic-programming matcher. Hostile
 * inputs push against the parse limits and the linear-time claim, and the last tests cover the
 * RobotsTester that TesterFromFetch builds. Each test builds its own Rules from text, so tests
 * share no state; only the case file path depends on the ORBISK_TESTDATA macro given by the build.
 */
#include "crawl/robots.h"

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"

namespace orbisk::robots {
namespace {

using ::testing::ElementsAre;
using ::testing::FieldsAre;

// --- The shared case file, checked against the reference matcher. ---

// Cases marked google-specific that this matcher decides differently, on
// purpose:
//  41: the crawler's user agent "Foo Bar" is reduced to its product token
//      "Foo", so the "Foo Bar" group applies to it; the reference compares the
//      whole text and finds no group.
//  79: an Allow of ".../index.html" does not also allow the directory
//      ".../"; that is a convention of one search engine, not of the protocol.
const std::set<int> kGoogleDivergences = {41, 79};

// Cases not marked google_specific must each give the expected verdict. The google-specific ones
// are only collected, and the set that disagrees must equal kGoogleDivergences exactly, so a new
// divergence and a listed case that starts agreeing both fail.
TEST(RobotsCaseFileTest, MatchesReference) {
  const std::string path =
      std::string(ORBISK_TESTDATA) + "/robots/robots_cases.json";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << path;
  std::stringstream buffer;
  buffer << in.rdbuf();
  // Parsing with exceptions enabled means a malformed file throws, and the test fails on the
  // exception instead of running no cases.
  nlohmann::json cases = nlohmann::json::parse(buffer.str());
  ASSERT_TRUE(cases.is_array());

  int non_google = 0;
  std::set<int> google_failures;
  for (const nlohmann::json& c : cases) {
    // This loop has no hex decoder, so a case given only as robots_txt_hex stops the test here
    // instead of being skipped.
    ASSERT_TRUE(c.contains("robots_txt")) << "hex cases need a decoder here";
    // at() throws on a missing key, so a case lacking id, user_agent, url, allowed,
    // google_specific or test fails the whole test instead of being counted.
    const int id = c.at("id").get<int>();
    const std::string robots_txt = c.at("robots_txt").get<std::string>();
    const std::string agent = c.at("user_agent").get<std::string>();
    const std::string url = c.at("url").get<std::string>();
    const bool want = c.at("allowed").get<bool>();
    const bool got = Parse(robots_txt, agent).Test(url).allowed;
    if (c.at("google_specific").get<bool>()) {
      if (got != want) google_failures.insert(id);
      continue;
    }
    ++non_google;
    EXPECT_EQ(got, want) << "case #" << id << " ("
                         << c.at("test").get<std::string>() << "): agent "
                         << agent << ", url " << url.substr(0, 200);
  }
  // Catches a loop that silently runs fewer cases, such as a shortened file or cases wrongly
  // marked google-specific.
  EXPECT_EQ(non_google, 72);
  EXPECT_EQ(google_failures, kGoogleDivergences);
}

// --- Focused cases. ---

struct Case {
  // Doubles as the gtest parameter name through CaseName, so it must be a valid identifier and
  // unique within its instantiation.
  const char* name;
  std::string robots_txt;
  std::string agent;
  std::string url;
  bool allowed;
};

// Prints only the name, so failure output never dumps a robots text that may hold CR, NUL or
// byte-order-mark bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class RobotsRulesTest : public ::testing::TestWithParam<Case> {};

TEST_P(RobotsRulesTest, Decides) {
  const Case& c = GetParam();
  TestResult result = Parse(c.robots_txt, c.agent).Test(c.url);
  EXPECT_EQ(result.allowed, c.allowed)
      << "url " << c.url << " tested as " << result.path << ", rule "
      << result.matched_rule;
}

// The pattern has no trailing slash, so it is a plain prefix: "/private-area" is disallowed too,
// while "/Private" is not, because paths are compared case-sensitively.
const std::string kPrivate = "User-agent: *\nDisallow: /private\n";

// Group selection: how runs of User-agent lines form groups, how groups naming the token are
// merged and take precedence over "*", and that a group value's token must equal the crawler's
// token, not merely contain it or be contained in it.
INSTANTIATE_TEST_SUITE_P(
    Groups, RobotsRulesTest,
    ::testing::Values(
        Case{"PrefixDisallowed", kPrivate, "Orbisk/1.0", "https://a.test/private/x", false},
        Case{"PrefixOfWordDisallowed", kPrivate, "Orbisk/1.0", "https://a.test/private-area", false},
        Case{"PathCaseMatters", kPrivate, "Orbisk/1.0", "https://a.test/Private", true},
        Case{"ProductTokenNamesGroup", "User-agent: orbisk\nDisallow: /\n", "Orbisk/1.0", "https://a.test/x", false},
        Case{"GroupValueWithVersion", "User-agent: Orbisk/2.0\nDisallow: /\n", "Orbisk/1.0", "https://a.test/x", false},
        Case{"NoSubstringMatchOfLongerName", "User-agent: orbisk-images\nDisallow: /\n", "Orbisk/1.0", "https://a.test/x", true},
        Case{"NoSubstringMatchOfShorterName", "User-agent: orb\nDisallow: /\n", "Orbisk/1.0", "https://a.test/x", true},
        // The old reading let the second User-agent line replace the first;
        // both lines head one group, so "*" covers the crawler.
        Case{"ConsecutiveAgentsShareRules", "User-agent: *\nUser-agent: googlebot\nDisallow: /\n", "Orbisk/1.0", "https://a.test/x", false},
        Case{"BlankLineKeepsAgentRun", "User-agent: googlebot\n\nUser-agent: orbisk\nDisallow: /x\n", "Orbisk/1.0", "https://a.test/x", false},
        Case{"RuleEndsAgentRun", "User-agent: orbisk\nDisallow: /a\nUser-agent: googlebot\nDisallow: /x\n", "Orbisk/1.0", "https://a.test/x", true},
        Case{"NamedGroupsMerged", "User-agent: orbisk\nDisallow: /a\n\nUser-agent: other\nDisallow: /\n\nUser-agent: ORBISK\nDisallow: /b\n", "Orbisk/1.0", "https://a.test/b/1", false},
        Case{"NamedGroupBeatsStar", "User-agent: *\nDisallow: /\n\nUser-agent: orbisk\nDisallow: /private\n", "Orbisk/1.0", "https://a.test/public", true},
        Case{"NamedGroupWithoutRulesBeatsStar", "User-agent: *\nDisallow: /\n\nUser-agent: orbisk\n", "Orbisk/1.0", "https://a.test/public", true},
        Case{"StarGroupsMerged", "User-agent: *\nDisallow: /a\nUser-agent: x\nAllow: /\nUser-agent: *\nDisallow: /b\n", "Orbisk/1.0", "https://a.test/b", false},
        Case{"MozillaStyleAgentFallsToStar", "User-agent: googlebot\nDisallow: /\n", "Mozilla/5.0 (compatible; Googlebot/2.1)", "https://a.test/x", true},
        Case{"BlankAgentOnlyStar", "User-agent: orbisk\nDisallow: /\n", "", "https://a.test/x", true},
        Case{"RuleBeforeAnyAgentIgnored", "Disallow: /\nUser-agent: *\nAllow: /x\n", "Orbisk/1.0", "https://a.test/y", true}),
    CaseName);

// Line handling: CR, CRLF and mixed endings, a byte order mark skipped only at the very start,
// directive case, blanks around the colon, inline comments and colon-less lines. In NulBytesInLine
// the explicit length 29 (14 for the first line, 15 for the second) keeps the NUL inside the text,
// so the pattern is "/a", NUL, "b", which does not match "/a".
INSTANTIATE_TEST_SUITE_P(
    Lines, RobotsRulesTest,
    ::testing::Values(
        Case{"CrOnly", "User-agent: *\rDisallow: /a\rAllow: /a/b\r", "Orbisk", "https://a.test/a/c", false},
        Case{"CrOnlyAllow", "User-agent: *\rDisallow: /a\rAllow: /a/b\r", "Orbisk", "https://a.test/a/b", true},
        Case{"CrLf", "User-agent: *\r\nDisallow: /a\r\n", "Orbisk", "https://a.test/a", false},
        Case{"MixedEndsNoFinalBreak", "User-agent: x\r\n\rUser-agent: *\nDisallow: /a", "Orbisk", "https://a.test/a", false},
        Case{"ByteOrderMark", "\xEF\xBB\xBFUser-agent: *\nDisallow: /a\n", "Orbisk", "https://a.test/a", false},
        Case{"MarkInsideTextNotSkipped", "User-agent: *\n\xEF\xBB\xBF" "Disallow: /a\n", "Orbisk", "https://a.test/a", true},
        Case{"DirectiveCase", "uSeR-AgEnT: *\ndIsAlLoW: /a\n", "Orbisk", "https://a.test/a", false},
        Case{"BlanksAroundColon", "User-agent :\t*\nDisallow\t:  /a  \n", "Orbisk", "https://a.test/a", false},
        Case{"InlineComment", "User-agent: * # all\nDisallow: /a # not /b\n", "Orbisk", "https://a.test/a", false},
        Case{"EmptyDisallowAllows", "User-agent: *\nDisallow:\n", "Orbisk", "https://a.test/a", true},
        Case{"MissingColonTwoWords", "User-agent *\nDisallow /a\n", "Orbisk", "https://a.test/a", false},
        Case{"MissingColonThreeWordsIgnored", "User-agent: *\nDisallow /a /b\n", "Orbisk", "https://a.test/a", true},
        Case{"NoColonNoBlankIgnored", "User-agent: *\nDisallow/a\n", "Orbisk", "https://a.test/a", true},
        Case{"OtherFieldsIgnored", "User-agent: *\nCrawl-delay: 10\nSitemap: https://a.test/s.xml\nNoindex: /a\nDisallow: /b\n", "Orbisk", "https://a.test/a", true},
        Case{"NulBytesInLine", std::string("User-agent: *\nDisallow: /a\0b\n", 29), "Orbisk", "https://a.test/a", true}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Matching, RobotsRulesTest,
    ::testing::Values(
        Case{"LongestWins", "User-agent: *\nAllow: /a\nDisallow: /a/b\n", "Orbisk", "https://a.test/a/b/c", false},
        Case{"LongestAllowWins", "User-agent: *\nDisallow: /a\nAllow: /a/b\n", "Orbisk", "https://a.test/a/b/c", true},
        Case{"TieGoesToAllow", "User-agent: *\nDisallow: /a\nAllow: /a\n", "Orbisk", "https://a.test/a", true},
        Case{"WildcardCountsInLength", "User-agent: *\nAllow: /shop\nDisallow: /*?sort=\n", "Orbisk", "https://a.test/shop?sort=price", false},
        Case{"QueryIsMatched", "User-agent: *\nDisallow: /search?\n", "Orbisk", "https://a.test/search?q=x", false},
        Case{"QueryOnlyUrl", "User-agent: *\nDisallow: /?\n", "Orbisk", "https://a.test?q=1", false},
        Case{"FragmentIgnored", "User-agent: *\nDisallow: /a$\n", "Orbisk", "https://a.test/a#top", false},
        Case{"AnchorRejectsQuery", "User-agent: *\nDisallow: /*.pdf$\n", "Orbisk", "https://a.test/f.pdf?x=1", true},
        Case{"AnchorMatchesEnd", "User-agent: *\nDisallow: /*.pdf$\n", "Orbisk", "https://a.test/d/f.pdf", false},
        Case{"DollarInsideIsLiteral", "User-agent: *\nDisallow: /a$b\n", "Orbisk", "https://a.test/a$b/c", false},
        Case{"SchemeRelativeUrl", "User-agent: *\nDisallow: /a\n", "Orbisk", "//a.test/a", false},
        Case{"BarePath", "User-agent: *\nDisallow: /a\n", "Orbisk", "/a/b", false},
        Case{"PortAndUserinfo", "User-agent: *\nDisallow: /a\n", "Orbisk", "https://u:p@a.test:8443/a", false},
        Case{"RobotsTxtAlwaysAllowed", "User-agent: *\nDisallow: /\n", "Orbisk", "https://a.test/robots.txt", true},
        Case{"RobotsTxtWithQueryAllowed", "User-agent: *\nDisallow: /\n", "Orbisk", "https://a.test/robots.txt?x", true},
        Case{"OtherTxtNotExempt", "User-agent: *\nDisallow: /\n", "Orbisk", "https://a.test/robots.txt2", false},
        Case{"NonAsciiPatternMatchesEncodedUrl", "User-agent: *\nDisallow: /caf\xC3\xA9\n", "Orbisk", "https://a.test/caf%C3%A9/menu", false},
        Case{"EscapeHexCaseIgnored", "User-agent: *\nDisallow: /caf%c3%a9\n", "Orbisk", "https://a.test/caf%C3%A9", false},
        Case{"UrlEscapeHexCaseIgnored", "User-agent: *\nDisallow: /caf%C3%A9\n", "Orbisk", "https://a.test/caf%c3%a9", false},
        Case{"UnreservedEscapeNotDecoded", "User-agent: *\nDisallow: /%61\n", "Orbisk", "https://a.test/a", true}),
    CaseName);

// The reported rule "/a*" shows the comment and trailing blanks removed. "/a/ok" is allowed
// because the 5-octet Allow outranks the 3-octet "/a*". A default Rules allows everything with an
// empty matched_rule.
TEST(RobotsTest, ReportsPathAndRule) {
  Rules rules = Parse("User-agent: *\nDisallow: /a*  # old\nAllow: /a/ok\n", "x");
  EXPECT_THAT(Rules().Test("https://a.test/a"), FieldsAre(true, "/a", ""));
  EXPECT_THAT(rules.Test("https://a.test/a/b?c=1#f"),
              FieldsAre(false, "/a/b?c=1", "/a*"));
  EXPECT_THAT(rules.Test("https://a.test/a/ok"), FieldsAre(true, "/a/ok", ""));
  EXPECT_THAT(rules.Test(""), FieldsAre(true, "/", ""));
  EXPECT_THAT(rules.Test("https://a.test"), FieldsAre(true, "/", ""));
}

// Worked order: Allow "/ab" and Disallow "/ab" tie at 3 octets, so the Allow goes first. "/c" and
// "/b" tie at 2, where Allow again precedes Disallow, and the empty "Disallow:" is left out.
TEST(RobotsTest, RulesListedInMatchOrder) {
  Rules rules = Parse(
      "User-agent: *\nDisallow: /b\nDisallow:\nAllow: /ab\nDisallow: /ab\n"
      "Allow: /c\n",
      "x");
  std::vector<std::pair<bool, std::string>> got;
  for (const Rule& r : rules.rules()) got.emplace_back(r.allow, r.pattern);
  EXPECT_THAT(got, ElementsAre(std::pair(true, "/ab"), std::pair(false, "/ab"),
                               std::pair(true, "/c"), std::pair(false, "/b")));
}

// ProductToken stops at the first octet outside letters, "_" and "-", so "Foo_Bar-Baz2" loses its
// digit and "/1.0" gives an empty token. A "*" followed by a blank still applies to everyone, but
// "*bot" is an ordinary name.
TEST(RobotsTest, ProductTokenAndAgentMatch) {
  EXPECT_EQ(ProductToken("  Orbisk/1.0 (+https://orbisk.test)"), "Orbisk");
  EXPECT_EQ(ProductToken("Foo_Bar-Baz2"), "Foo_Bar-Baz");
  EXPECT_EQ(ProductToken("/1.0"), "");
  EXPECT_TRUE(UserAgentMatches("*", ""));
  EXPECT_TRUE(UserAgentMatches("* everyone", "orbisk"));
  EXPECT_TRUE(UserAgentMatches("ORBISK", "orbisk"));
  EXPECT_TRUE(UserAgentMatches("Orbisk/1.0", "orbisk"));
  EXPECT_FALSE(UserAgentMatches("Orbiskbot", "orbisk"));
  EXPECT_FALSE(UserAgentMatches("*bot", "orbisk"));
  EXPECT_FALSE(UserAgentMatches("", "orbisk"));
  EXPECT_FALSE(UserAgentMatches("orbisk", ""));
}

// --- The wildcard matcher against a plain dynamic-programming reference. ---

bool ReferenceMatch(const std::string& pattern, const std::string& path) {
  // An empty pattern matches nothing, as PatternMatches requires.
  if (pattern.empty()) return false;
  std::string p = pattern;
  // Only a final "$" is removed as the anchor, so a "$" anywhere else stays a literal octet. A
  // pattern of just "$" leaves p empty and anchored, which matches only an empty path.
  bool anchored = p.back() == '$';
  if (anchored) p.pop_back();
  // can[i][j]: p[0, i) matches path[0, j) exactly.
  std::vector<std::vector<bool>> can(p.size() + 1,
                                     std::vector<bool>(path.size() + 1));
  can[0][0] = true;
  // A "*" either matches nothing (can[i-1][j]) or takes one more path octet (can[i][j-1]); any
  // other octet must equal the path octet. This costs time in proportion to pattern length times
  // path length, which is acceptable only for the short texts generated here.
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= path.size(); ++j) {
      if (p[i - 1] == '*') {
        can[i][j] = can[i - 1][j] || (j > 0 && can[i][j - 1]);
      } else {
        can[i][j] = j > 0 && can[i - 1][j - 1] && p[i - 1] == path[j - 1];
      }
    }
  }
  if (anchored) return can[p.size()][path.size()];
  // Unanchored patterns match from the start of the path, so a match of any prefix path[0, j)
  // suffices.
  for (size_t j = 0; j <= path.size(); ++j) {
    if (can[p.size()][j]) return true;
  }
  return false;
}

TEST(RobotsPatternTest, AgreesWithReferenceOnRandomPatterns) {
  // The fixed seed makes each failure reproducible from the printed pattern and path.
  std::mt19937 rng(9309);
  // Short texts over a wide alphabet, and longer ones over two letters, whose
  // repetitions exercise the search for the pieces between the "*"s.
  struct Run {
    std::string pattern_chars, path_chars;
    int max_pattern, max_path;
  };
  // The first run allows "$" inside patterns and paths to test it as a literal. The second uses
  // only "a" and "b" with longer texts, so that pieces recur and partial matches fail often.
  for (const Run& run : {Run{"ab/*$", "ab/$", 8, 10}, Run{"ab*", "ab", 14, 20}}) {
    for (int n = 0; n < 20000; ++n) {
      std::string pattern, path;
      int pattern_len = rng() % run.max_pattern, path_len = rng() % run.max_path;
      for (int i = 0; i < pattern_len; ++i) {
        pattern += run.pattern_chars[rng() % run.pattern_chars.size()];
      }
      // About a quarter of the patterns get a final "$", so anchored matching is tested alongside
      // prefix matching.
      if (rng() % 4 == 0) pattern += '$';
      for (int i = 0; i < path_len; ++i) {
        path += run.path_chars[rng() % run.path_chars.size()];
      }
      ASSERT_EQ(PatternMatches(pattern, path), ReferenceMatch(pattern, path))
          << "pattern \"" << pattern << "\" path \"" << path << "\"";
    }
  }
}

// "/a*aab" against "/aaaab" needs the search for "aab" to recover after a partial match.
// "/x*abab$" needs the last piece to end exactly at the path's end among overlapping occurrences,
// and "/fish*.php" shows the match is case-sensitive.
TEST(RobotsPatternTest, Table) {
  struct {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"*", "/", true},
      {"$", "/", false},
      {"/$", "/", true},
      {"*$", "/anything", true},
      {"/**/x", "/a/x", true},
      {"/a*b*c$", "/a/b/c/abc", true},
      {"/a*b*c$", "/a/b/c/ab", false},
      {"/a*aab", "/aaaab", true},
      {"/x*abab$", "/xabababab", true},
      {"/x*abab$", "/xabababa", false},
      {"/x*abab/", "/xababab/", true},
      {"/fish*.php", "/fishheads/catfish.php?x", true},
      {"/fish*.php", "/Fish.PHP", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PatternMatches(c.pattern, c.path), c.match)
        << "pattern \"" << c.pattern << "\" path \"" << c.path << "\"";
  }
}

// --- Hostile input. ---

TEST(RobotsHostileTest, ThousandsOfWildcardsStayLinear) {
  // A backtracking matcher needs about 10^1000 steps here.
  std::string pattern = "/";
  // 5000 "a*" pieces and a final "b" against 20000 "a"s cannot match; appending "b" to the path
  // makes it match. Both must finish quickly.
  for (int i = 0; i < 5000; ++i) pattern += "a*";
  pattern += "b";
  std::string path = "/" + std::string(20000, 'a');
  EXPECT_FALSE(PatternMatches(pattern, path));
  EXPECT_TRUE(PatternMatches(pattern, path + "b"));

  // A long piece that almost occurs everywhere (naive search is quadratic).
  std::string piece(8000, 'a');
  // The piece of 8000 "a"s then "b" is searched for in 16000 "a"s, where a search restarting at
  // each offset would compare up to 8000 octets at about 16000 starts.
  EXPECT_FALSE(PatternMatches("/*" + piece + "b", "/" + std::string(16000, 'a')));

  // The same pattern through Parse and Test: its line of 10012 octets stays under kMaxLineBytes,
  // so it is not cut.
  Rules rules = Parse("User-agent: *\nDisallow: " + pattern + "\n", "x");
  EXPECT_FALSE(rules.Test("https://a.test" + path + "b").allowed);
}

// Worked example: the comment padding ends exactly 12 bytes before kMaxParseBytes. The 18-byte
// crossing line is therefore cut after "Disallow: /s", and because only whole lines are read it is
// dropped, leaving "/shop" allowed.
TEST(RobotsHostileTest, ReadsFirst500KiBInWholeLines) {
  const std::string head = "User-agent: *\nDisallow: /early\n";
  const std::string crossing = "Disallow: /secret\n";
  // Comments up to 12 bytes before the limit, so that the limit cuts the
  // crossing line after "Disallow: /s"; read, that piece would disallow /shop.
  std::string text = head;
  // Adds 81-byte comment lines while more than 200 bytes remain; the next line pads the rest
  // exactly, its "#" and line break taking 2 of the bytes.
  while (kMaxParseBytes - 12 - text.size() > 200) {
    text += "# " + std::string(78, 'x') + "\n";
  }
  text += "#" + std::string(kMaxParseBytes - 12 - text.size() - 2, 'x') + "\n";
  ASSERT_EQ(text.size(), kMaxParseBytes - 12);
  text += crossing;
  while (text.size() < 10 * 1024 * 1024) text += "Disallow: /late\n";

  // Everything after the crossing line, about 10 MiB of "Disallow: /late" lines, lies past the
  // limit, so only "/early" is read.
  Rules rules = Parse(text, "Orbisk");
  EXPECT_FALSE(rules.Test("https://a.test/early/x").allowed);
  EXPECT_TRUE(rules.Test("https://a.test/shop").allowed);
  EXPECT_TRUE(rules.Test("https://a.test/secret").allowed);
  EXPECT_TRUE(rules.Test("https://a.test/late").allowed);
  EXPECT_EQ(rules.rules().size(), 1u);

  // A file that ends within the limit is read to its last byte.
  EXPECT_FALSE(Parse(head.substr(0, head.size() - 1), "x").Test("/early").allowed);
}

// The 40011-byte line is cut at kMaxLineBytes, keeping a 16653-byte pattern. It is still a prefix
// of the full path, but longer than "/a", which stays allowed.
TEST(RobotsHostileTest, LongLinesAreCut) {
  std::string value = "/" + std::string(40000, 'a');
  Rules rules = Parse("User-agent: *\nDisallow: " + value + "\n", "x");
  ASSERT_EQ(rules.rules().size(), 1u);
  EXPECT_EQ(rules.rules()[0].pattern.size(),
            kMaxLineBytes - std::string("Disallow: ").size());
  EXPECT_FALSE(rules.Test("https://a.test" + value).allowed);
  EXPECT_TRUE(rules.Test("https://a.test/a").allowed);
}

// 200000 random bytes lie under the parse limit. The first Parse and Test only have to return, and
// their results are not checked.
TEST(RobotsHostileTest, BinaryGarbage) {
  std::mt19937 rng(1);
  std::string garbage;
  for (int i = 0; i < 200000; ++i) garbage += static_cast<char>(rng() & 0xFF);
  Rules rules = Parse(garbage, "Orbisk");
  rules.Test("https://a.test/x");
  // Garbage that ends in a line break leaves the rules after it intact.
  rules = Parse(garbage + "\nUser-agent: *\nDisallow: /x\n", "Orbisk");
  EXPECT_FALSE(rules.Test("https://a.test/x").allowed);
}

// --- The tester built from the robots.txt fetch. ---

TEST(RobotsTesterTest, FailedFetchAllowsEverything) {
  const std::string body = "User-agent: *\nDisallow: /\n";
  // The tester answers true for a disallowed URL, so EXPECT_FALSE means allowed: any status of 400
  // or above ignores a body that disallows everything.
  for (int status : {400, 404, 410, 500, 503}) {
    RobotsTester tester = TesterFromFetch(FetchedRobots{status, body}, "Orbisk/1.0");
    EXPECT_FALSE(tester("https://a.test/x")) << "status " << status;
  }
  RobotsTester tester = TesterFromFetch(
      absl::UnavailableError("connection refused"), "Orbisk/1.0");
  EXPECT_FALSE(tester("https://a.test/x"));
  EXPECT_FALSE(AllowAllTester()("https://a.test/x"));
}

TEST(RobotsTesterTest, AnsweredFetchIsParsed) {
  const std::string body =
      "User-agent: *\nDisallow: /\n\nUser-agent: orbisk\nDisallow: /private\n";
  // The padded agent is trimmed and reduced to "Orbisk", so the named group applies instead of
  // "*". Only "/private" is disallowed, and "/robots.txt" is allowed.
  RobotsTester tester = TesterFromFetch(FetchedRobots{200, body}, " Orbisk/1.0 ");
  EXPECT_TRUE(tester("https://a.test/private/1"));
  EXPECT_FALSE(tester("https://a.test/public"));
  EXPECT_FALSE(tester("https://a.test/robots.txt"));

  // A blank user agent is sent, and matched, as "Orbisk".
  EXPECT_EQ(RobotsUserAgent("  "), "Orbisk");
  EXPECT_EQ(RobotsUserAgent(" Orbisk/1.0 "), "Orbisk/1.0");
  // A blank agent is matched as "Orbisk", so the named group again applies and "/public" stays
  // allowed.
  RobotsTester blank = TesterFromFetch(FetchedRobots{200, body}, "");
  EXPECT_FALSE(blank("https://a.test/public"));

  // "OtherBot" names no group, so the "*" group disallows everything.
  RobotsTester other = TesterFromFetch(FetchedRobots{200, body}, "OtherBot");
  EXPECT_TRUE(other("https://a.test/public"));
}

}  // namespace
}  // namespace orbisk::robots
