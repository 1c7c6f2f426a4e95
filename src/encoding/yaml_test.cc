/*
 * Pins the exact text ToYAML produces for records, top-level lists, scalar quoting styles, literal
 * block scalars, numbers and key order. It also loads documents back through yaml-cpp to check
 * they give the same data. Each expected string spells out the four-blank layout, so a change to
 * YamlWriter's indentation or style choice fails here first. YamlKeyLess and FormatYAMLFloat are
 * also tested on their own.
 */
#include "encoding/yaml.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orbisk::encoding {
namespace {

struct Item {
  std::string name;
  int count = 0;
  static constexpr auto kFields = std::make_tuple(MakeField("Name", &Item::name, "name"),
                                                  MakeField("Count", &Item::count, "count"));
};

struct Report {
  std::string title;
  int64_t total_results = 0;
  double score = 0;
  bool ok = false;
  std::vector<std::string> tags;
  std::vector<std::string> none;
  std::map<std::string, int> counts;
  std::map<std::string, int> no_counts;
  std::vector<Item> items;
  std::optional<Item> best;
  std::optional<Item> missing;
  Item single;
  nlohmann::json extra;
  std::string hidden;
  // Covers each key rule: TotalResults lower-cases to totalresults, Score takes its yaml_key
  // the_score, kOmitEmpty fields are still written in YAML, and the kSkip field Hidden never
  // appears.
  static constexpr auto kFields = std::make_tuple(
      MakeField("Title", &Report::title, "title", kOmitEmpty),
      MakeField("TotalResults", &Report::total_results, "total_results", kOmitEmpty),
      MakeField("Score", &Report::score, "score", kNoFlags, "the_score"),
      MakeField("OK", &Report::ok),
      MakeField("Tags", &Report::tags),
      MakeField("None", &Report::none),
      MakeField("Counts", &Report::counts),
      MakeField("NoCounts", &Report::no_counts),
      MakeField("Items", &Report::items),
      MakeField("Best", &Report::best),
      MakeField("Missing", &Report::missing),
      MakeField("Single", &Report::single),
      MakeField("Extra", &Report::extra),
      MakeField("Hidden", &Report::hidden, "hidden", kSkip));
};

TEST(ToYAMLTest, RecordLayout) {
  Report r;
  r.title = "Site audit";
  r.score = 0.5;
  r.tags = {"a", "b"};
  // A std::map iterates these as B, x10, x9; the expected text shows YamlKeyLess reordering them
  // to B, x9, x10.
  r.counts = {{"x10", 1}, {"x9", 2}, {"B", 3}};
  r.items = {{"first", 1}, {"second", 2}};
  r.best = Item{"top", 9};
  r.single = {"only", 0};
  // The JSON members come out sorted the same way (e, list, obj; then a before k), and the key n
  // is double-quoted because a YAML 1.1 reader takes it as a boolean.
  r.extra = nlohmann::json::parse(R"({"list":[1,{"k":"v","a":true}],"obj":{"n":null},"e":[]})");
  EXPECT_EQ(ToYAML(r),
            "title: Site audit\n"
            "totalresults: 0\n"
            "the_score: 0.5\n"
            "ok: false\n"
            "tags:\n"
            "    - a\n"
            "    - b\n"
            "none: []\n"
            "counts:\n"
            "    B: 3\n"
            "    x9: 2\n"
            "    x10: 1\n"
            "nocounts: {}\n"
            "items:\n"
            "    - name: first\n"
            "      count: 1\n"
            "    - name: second\n"
            "      count: 2\n"
            "best:\n"
            "    name: top\n"
            "    count: 9\n"
            "missing: null\n"
            "single:\n"
            "    name: only\n"
            "    count: 0\n"
            "extra:\n"
            "    e: []\n"
            "    list:\n"
            "        - 1\n"
            "        - a: true\n"
            "          k: v\n"
            "    obj:\n"
            "        \"n\": null\n");  // "n" is a YAML 1.1 boolean
}

TEST(ToYAMLTest, TopLevelLists) {
  std::vector<Item> none;
  EXPECT_EQ(ToYAML(none), "[]\n");
  std::vector<Item> items = {{"a", 1}, {"b", 2}};
  // A top-level sequence starts at column 0, so each map inside it is indented by two blanks after
  // the dash rather than by four.
  EXPECT_EQ(ToYAML(items), "- name: a\n  count: 1\n- name: b\n  count: 2\n");
  std::vector<std::vector<std::string>> nested = {{"x", "y"}, {}};
  // The inner list opens on its parent's dash line, y is quoted as a YAML 1.1 boolean, and the
  // empty inner list is written in flow form.
  EXPECT_EQ(ToYAML(nested), "- - x\n  - \"y\"\n- []\n");
  EXPECT_EQ(ToYAML(std::string("plain")), "plain\n");
}

// Each style is covered: double quotes where a plain form would resolve to a number, boolean, null
// or timestamp, single quotes where an indicator or edge blank rules out plain, escapes for tabs
// and non-printable runes, and !!binary for invalid UTF-8. nULL and a#b stay plain because only
// listed spellings count and # needs a blank before it.
TEST(ToYAMLTest, ScalarStyles) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"hello world", "hello world"},
      {"", "\"\""},
      {"123", "\"123\""},
      {"-1.5e3", "\"-1.5e3\""},
      {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""},
      {".5", "\".5\""},
      {"true", "\"true\""},
      {"False", "\"False\""},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {".inf", "\".inf\""},
      {"12:30", "\"12:30\""},
      {"2024-05-01", "\"2024-05-01\""},
      {"2024-05-01T13:45:09Z", "\"2024-05-01T13:45:09Z\""},
      {"2024-13-01", "2024-13-01"},
      {"nULL", "nULL"},
      {"a: b", "'a: b'"},
      {"key:", "'key:'"},
      {"- item", "'- item'"},
      {"#tag", "'#tag'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"@user", "'@user'"},
      {"it's", "it's"},
      {"'quoted'", "'''quoted'''"},
      {"\"dq\"", "'\"dq\"'"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"https://example.com/a?b=c&d", "https://example.com/a?b=c&d"},
      {"<b>&amp;</b>", "<b>&amp;</b>"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {"tab\there", "\"tab\\there\""},
      {"smile \xf0\x9f\x98\x80", "\"smile \\U0001F600\""},
      {"bom\xef\xbb\xbf", "\"bom\\uFEFF\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"sep\xe2\x80\xa8", "\"sep\\L\""},
      {"bad\xff", "!!binary YmFk/w=="},
  };
  // Each case is checked both as the whole document and as a map value, so the style must not
  // depend on where the string sits.
  for (const Case& c : cases) {
    EXPECT_EQ(ToYAML(c.in), c.want + "\n") << c.in;
    std::map<std::string, std::string> m = {{"k", c.in}};
    EXPECT_EQ(ToYAML(m), "k: " + c.want + "\n") << c.in;
  }
}

TEST(ToYAMLTest, MultiLineText) {
  std::map<std::string, std::string> m = {
      {"a", "line one\nline two"},
      {"b", "ends\n"},
      {"c", "two\n\n"},
      {"d", " indented\nnext"},
      {"e", "para\n\nafter"},
      {"f", "trailing \nspace"},
      {"g", "cr\r\nlf"},
  };
  // Chomping follows the trailing line feeds: none gives |-, one gives |, two give |+. A leading
  // blank adds the indentation indicator 4, and a blank before a line feed or a carriage return
  // forces double quotes.
  EXPECT_EQ(ToYAML(m),
            "a: |-\n    line one\n    line two\n"
            "b: |\n    ends\n"
            "c: |+\n    two\n\n"
            "d: |4-\n     indented\n    next\n"
            "e: |-\n    para\n\n    after\n"
            "f: \"trailing \\nspace\"\n"
            "g: \"cr\\r\\nlf\"\n");
  std::vector<std::string> list = {"x\ny", " lead\n"};
  // In a top-level list the lines sit two blanks in, so the indicator becomes 2; loading the
  // document back confirms the leading blank survives.
  EXPECT_EQ(ToYAML(list), "- |-\n  x\n  y\n- |2\n   lead\n");
  YAML::Node back = YAML::Load(ToYAML(list));
  EXPECT_EQ(back[1].as<std::string>(), " lead\n");
}

TEST(ToYAMLTest, Numbers) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {123456789.0, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::infinity(), ".inf"},
      {-std::numeric_limits<double>::infinity(), "-.inf"},
      {std::nan(""), ".nan"},
  };
  // The exponent form is used when the decimal exponent is below -4 or at least 6, so 100000 and
  // 0.0001 stay fixed while 1e6 and 0.00001 do not.
  for (const Case& c : cases) EXPECT_EQ(FormatYAMLFloat(c.in), c.want) << c.want;
  EXPECT_EQ(ToYAML(std::vector<int64_t>{-3, INT64_MAX}), "- -3\n- 9223372036854775807\n");
}

// Non-letters sort before letters, and digit runs compare by value. a2 comes before a02 because
// equal values put the shorter run first, and letters compare by code point, so A precedes a.
TEST(YamlKeyLessTest, NaturalOrder) {
  std::vector<std::string> keys = {"b", "a10", "a2", "A", "_x", "a", "1", "10", "9", "a02"};
  std::sort(keys.begin(), keys.end(), YamlKeyLess);
  EXPECT_EQ(keys, (std::vector<std::string>{"_x", "1", "9", "10", "A", "a", "a2", "a02", "a10", "b"}));
}

// Whatever the layout, the document must read back to the same data.
TEST(ToYAMLTest, ReadsBackWithYamlCpp) {
  Report r;
  r.title = "T: \"x\" #1";
  // Each tag takes a different path: empty and resolvable texts get double quotes, a leading blank
  // or dash indicator gets single quotes, a tab is escaped, and texts ending in line feeds become
  // literal blocks.
  r.tags = {"", "yes", "12:30", " sp", "multi\nline\n", "a\tb", "\xf0\x9f\x98\x80", "- d", "x\n\n"};
  // These keys need quoting: on is a YAML 1.1 boolean, a: b holds an indicator, and the empty key
  // cannot be plain.
  r.counts = {{"on", 1}, {"a: b", 2}, {"", 3}};
  r.items = {{"n\nl", -1}};
  r.extra = nlohmann::json::parse(R"([[1,[2,[]]],{"k":{"z":"1"}}])");
  const std::string doc = ToYAML(r);
  YAML::Node n = YAML::Load(doc);
  EXPECT_EQ(n["title"].as<std::string>(), r.title) << doc;
  ASSERT_EQ(n["tags"].size(), r.tags.size()) << doc;
  for (size_t i = 0; i < r.tags.size(); ++i) {
    EXPECT_EQ(n["tags"][i].as<std::string>(), r.tags[i]) << doc;
    // yaml-cpp reports the tag ! for a non-plain scalar, so every quoted or block form here reads
    // back as a string.
    EXPECT_EQ(n["tags"][i].Tag(), "!") << r.tags[i];  // quoted: never resolved to another type
  }
  EXPECT_EQ(n["counts"]["on"].as<int>(), 1);
  EXPECT_EQ(n["counts"]["a: b"].as<int>(), 2);
  EXPECT_EQ(n["counts"][""].as<int>(), 3);
  EXPECT_EQ(n["items"][0]["name"].as<std::string>(), "n\nl");
  EXPECT_EQ(n["items"][0]["count"].as<int>(), -1);
  EXPECT_EQ(n["extra"][0][1][0].as<int>(), 2);
  EXPECT_EQ(n["extra"][1]["k"]["z"].as<std::string>(), "1");
  EXPECT_TRUE(n["missing"].IsNull());
}

TEST(ToYAMLTest, DeepJSONIsWrittenFlat) {
  nlohmann::json deep = nlohmann::json::array();
  // Builds 150 nested arrays. Once nesting reaches kMaxYamlJSONDepth the writer switches to JSON
  // flow text, and the loop below checks that every level still loads back.
  for (int i = 0; i < 150; ++i) deep = nlohmann::json::array({std::move(deep)});
  const std::string doc = ToYAML(deep);
  YAML::Node n = YAML::Load(doc);
  for (int i = 0; i < 150; ++i) n = n[0];
  EXPECT_TRUE(n.IsSequence());
  EXPECT_EQ(n.size(), 0u);
}

}  // namespace
}  // namespace orbisk::encoding
