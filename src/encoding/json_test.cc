/*
 * Tests the JSON entry points of encoding/json.h through two records: Inner, and Everything, which
 * holds one field of every supported member type with and without each flag. The ToJSON tests pin
 * exact output bytes: key order, null versus omitted versus empty containers, string escaping,
 * float text and deep nesting. The FromJSON tests cover round trips, key matching, how null is
 * handled, the text of type errors, and rejected syntax and depth.
 */
#include "encoding/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orbisk::encoding {
namespace {

// count carries kOmitEmpty, so a zero count drops out and Inner{"b", 0} encodes as {"name":"b"}.
struct Inner {
  std::string name;
  int count = 0;

  bool operator==(const Inner&) const = default;
  static constexpr auto kFields = std::make_tuple(MakeField("Name", &Inner::name, "name"),
                                                  MakeField("Count", &Inner::count, "count", kOmitEmpty));
};

// Every supported member type, with and without each flag.
struct Everything {
  std::string text;
  std::string omitted_text;
  bool flag = false;
  bool omitted_flag = false;
  int small = 0;
  int64_t big = 0;
  int64_t omitted_big = 0;
  double ratio = 0;
  double omitted_ratio = 0;
  std::vector<std::string> list;
  std::vector<std::string> omitted_list;
  std::vector<std::string> empty_not_null_list;
  std::map<std::string, std::string> map;
  std::map<std::string, int> omitted_map;
  std::map<std::string, std::string> empty_not_null_map;
  std::optional<Inner> opt;
  std::optional<Inner> omitted_opt;
  nlohmann::json any;
  nlohmann::json omitted_any;
  Inner inner;
  std::vector<Inner> inners;
  // Marked kSkip, so it is never written and never read; decoding leaves it at "never".
  std::string secret = "never";

  bool operator==(const Everything&) const = default;

  // Text and Inner have no JSON key, so their field names are used as keys. All the other fields
  // use the lower-case key given.
  static constexpr auto kFields = std::make_tuple(
      MakeField("Text", &Everything::text),
      MakeField("OmittedText", &Everything::omitted_text, "omitted_text", kOmitEmpty),
      MakeField("Flag", &Everything::flag, "flag"),
      MakeField("OmittedFlag", &Everything::omitted_flag, "omitted_flag", kOmitEmpty),
      MakeField("Small", &Everything::small, "small"),
      MakeField("Big", &Everything::big, "big"),
      MakeField("OmittedBig", &Everything::omitted_big, "omitted_big", kOmitEmpty),
      MakeField("Ratio", &Everything::ratio, "ratio"),
      MakeField("OmittedRatio", &Everything::omitted_ratio, "omitted_ratio", kOmitEmpty),
      MakeField("List", &Everything::list, "list"),
      MakeField("OmittedList", &Everything::omitted_list, "omitted_list", kOmitEmpty),
      MakeField("EmptyNotNullList", &Everything::empty_not_null_list, "enn_list", kEmptyNotNull),
      MakeField("Map", &Everything::map, "map"),
      MakeField("OmittedMap", &Everything::omitted_map, "omitted_map", kOmitEmpty),
      MakeField("EmptyNotNullMap", &Everything::empty_not_null_map, "enn_map", kEmptyNotNull),
      MakeField("Opt", &Everything::opt, "opt"),
      MakeField("OmittedOpt", &Everything::omitted_opt, "omitted_opt", kOmitEmpty),
      MakeField("Any", &Everything::any, "any"),
      MakeField("OmittedAny", &Everything::omitted_any, "omitted_any", kOmitEmpty),
      MakeField("Inner", &Everything::inner),
      MakeField("Inners", &Everything::inners, "inners"),
      MakeField("Secret", &Everything::secret, "secret", kSkip));
};

// In a default record, every kOmitEmpty field vanishes. Empty lists and maps become null unless
// they are kEmptyNotNull. Inner is still written, because records are never empty, but only with
// "name", since its zero count is omitted.
TEST(ToJSONTest, EmptyRecordWritesNullsAndOmitsEmpty) {
  Everything e;
  EXPECT_EQ(ToJSON(e),
            R"({"Text":"","flag":false,"small":0,"big":0,"ratio":0,"list":null,"enn_list":[],)"
            R"("map":null,"enn_map":{},"opt":null,"any":null,"Inner":{"name":""},"inners":null})");
}

// Every omittable field gets a non-empty value. omitted_opt holds a default Inner and omitted_any
// holds an empty array: both count as present, so both are written.
Everything Filled() {
  Everything e;
  e.text = "<a href=\"x\">&</a>";
  e.omitted_text = "t";
  e.flag = true;
  e.omitted_flag = true;
  e.small = -7;
  // This is 2^53 + 1, which a double cannot hold exactly, so the expected text checks that int64
  // values are written without a float conversion.
  e.big = 9007199254740993;
  e.omitted_big = -1;
  e.ratio = 0.25;
  e.omitted_ratio = 1e21;
  e.list = {"a", ""};
  e.omitted_list = {"b"};
  e.empty_not_null_list = {"c"};
  // Inserted as z, B, a, but written as B, a, z: map order is bytewise, so upper case sorts before
  // lower case.
  e.map = {{"z", "1"}, {"B", "2"}, {"a", "3"}};
  e.omitted_map = {{"k", 0}};
  e.empty_not_null_map = {{"k", "v"}};
  e.opt = Inner{"o", 2};
  e.omitted_opt = Inner{};
  // The "b" key is parsed before "a", but the output lists "a" first, because nlohmann object keys
  // are written sorted.
  e.any = nlohmann::json::parse(R"({"b":[1,2.5,"x",null,true],"a":{}})");
  e.omitted_any = nlohmann::json::array();
  e.inner = {"in", 0};
  e.inners = {{"i1", 1}, {"i2", 0}};
  return e;
}

TEST(ToJSONTest, FilledRecordCompact) {
  EXPECT_EQ(
      ToJSON(Filled()),
      R"({"Text":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","omitted_text":"t","flag":true,)"
      R"("omitted_flag":true,"small":-7,"big":9007199254740993,"omitted_big":-1,"ratio":0.25,)"
      R"("omitted_ratio":1e+21,"list":["a",""],"omitted_list":["b"],"enn_list":["c"],)"
      R"("map":{"B":"2","a":"3","z":"1"},"omitted_map":{"k":0},"enn_map":{"k":"v"},)"
      R"("opt":{"name":"o","count":2},"omitted_opt":{"name":""},)"
      R"("any":{"a":{},"b":[1,2.5,"x",null,true]},"omitted_any":[],"Inner":{"name":"in"},)"
      R"("inners":[{"name":"i1","count":1},{"name":"i2"}]})");
}

// Empty containers stay on one line as [] and {}, even when nested inside the nlohmann value.
// Non-empty ones put each element on its own line, two spaces per level.
TEST(ToJSONTest, IndentedMatchesMarshalIndent) {
  Everything e;
  e.text = "x";
  e.list = {"a", "b"};
  e.map = {{"k", "v"}};
  e.any = nlohmann::json::parse(R"({"e":[],"o":{},"n":[[1],{"x":null}]})");
  e.inners = {{"i", 3}};
  EXPECT_EQ(ToJSONIndent(e), R"({
  "Text": "x",
  "flag": false,
  "small": 0,
  "big": 0,
  "ratio": 0,
  "list": [
    "a",
    "b"
  ],
  "enn_list": [],
  "map": {
    "k": "v"
  },
  "enn_map": {},
  "opt": null,
  "any": {
    "e": [],
    "n": [
      [
        1
      ],
      {
        "x": null
      }
    ],
    "o": {}
  },
  "Inner": {
    "name": ""
  },
  "inners": [
    {
      "name": "i",
      "count": 3
    }
  ]
})");
}

// At top level an empty vector is null, unless kEmptyNotNull is passed as the flags argument.
// ToJSONLine is the compact form followed by one newline.
TEST(ToJSONTest, TopLevelValues) {
  std::vector<Inner> none;
  EXPECT_EQ(ToJSON(none), "null");
  EXPECT_EQ(ToJSONIndent(none), "null");
  EXPECT_EQ(ToJSON(none, kEmptyNotNull), "[]");
  std::vector<Inner> two = {{"a", 1}, {"b", 0}};
  EXPECT_EQ(ToJSONIndent(two), "[\n  {\n    \"name\": \"a\",\n    \"count\": 1\n  },\n  {\n    \"name\": \"b\"\n  }\n]");
  EXPECT_EQ(ToJSONLine(two[1]), "{\"name\":\"b\"}\n");
  EXPECT_EQ(ToJSON(nlohmann::json()), "null");
  EXPECT_EQ(ToJSON(std::string("a\nb")), R"("a\nb")");
  EXPECT_EQ(ToJSON(std::map<std::string, int>{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})");
}

TEST(ToJSONTest, HostileStrings) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"quote\" back\\slash /", R"("quote\" back\\slash /")"},
      {"line\nfeed\rcr\ttab", R"("line\nfeed\rcr\ttab")"},
      {"\b\f", R"("\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"bad\xff\xfe" "end", R"("bad\ufffd\ufffdend")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"sep\xe2\x80\xa8para\xe2\x80\xa9", R"("sep\u2028para\u2029")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  // Every case is also checked as a map key and inside a nlohmann array, so all three string paths
  // must escape identically.
  for (const Case& c : cases) {
    EXPECT_EQ(ToJSON(c.in), c.want) << c.want;
    // The same escaping applies to map keys and to nlohmann values.
    std::map<std::string, int> m = {{c.in, 1}};
    EXPECT_EQ(ToJSON(m), "{" + c.want + ":1}");
    EXPECT_EQ(ToJSON(nlohmann::json::array({nlohmann::json(c.in)})), "[" + c.want + "]")
        << c.want;
  }
}

// The cases bracket both thresholds: 1e-6 is plain and 1e-7 uses an exponent, 1e20 is plain and
// 1e21 uses one. 1/3 shows the shortest round-trip text of 16 digits. NaN and both infinities
// become null.
TEST(ToJSONTest, FloatFormatting) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789.0, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToJSON(c.in), c.want) << c.want;
    // Here the double is routed through nlohmann and WriteJsonScalar, which must give the same
    // text as a plain double member.
    EXPECT_EQ(ToJSON(nlohmann::json(c.in)), c.want) << c.want;
  }
  EXPECT_EQ(ToJSON(std::vector<int64_t>{INT64_MIN, INT64_MAX}),
            "[-9223372036854775808,9223372036854775807]");
  // UINT64_MAX is stored by nlohmann as number_unsigned, so it reaches Uint and is written in full
  // rather than as a negative or a float.
  EXPECT_EQ(ToJSON(nlohmann::json(UINT64_MAX)), "18446744073709551615");
}

// Parsing and writing 10,000 levels back produces the input byte for byte.
TEST(ToJSONTest, DeepJSONValueDoesNotRecurse) {
  // 10,000 nested arrays built and written without recursion.
  std::string text(10000, '[');
  text.append(10000, ']');
  auto parsed = ParseJSON(text);
  ASSERT_TRUE(parsed.ok()) << parsed.status();
  EXPECT_EQ(ToJSON(*parsed), text);
  // Indented output grows with the square of the depth; 1,000 levels do.
  nlohmann::json deep = nlohmann::json::array();
  // 999 wraps around one empty array make 1,000 levels. The innermost [] therefore sits at depth
  // 999, indented by 1,998 spaces.
  for (int i = 0; i < 999; ++i) deep = nlohmann::json::array({std::move(deep)});
  std::string indented = ToJSONIndent(deep);
  EXPECT_EQ(indented.substr(0, 5), "[\n  [");
  EXPECT_NE(indented.find(std::string(999 * 2, ' ') + "[]\n"), std::string::npos);
  // The last two closers step back from two spaces to none, ending the output without a trailing
  // newline.
  EXPECT_EQ(indented.substr(indented.size() - 6), "\n  ]\n]");
}

// Both compact and indented text must decode to an equal record. secret is never written, so the
// decoded copy keeps its default "never", which equals e.secret.
TEST(FromJSONTest, RoundTrip) {
  Everything e = Filled();
  e.secret = "never";
  Everything back;
  ASSERT_TRUE(FromJSON(ToJSON(e), &back).ok());
  EXPECT_EQ(back, e);
  Everything back_indented;
  ASSERT_TRUE(FromJSON(ToJSONIndent(e), &back_indented).ok());
  EXPECT_EQ(back_indented, e);

  // Hostile strings survive the trip.
  Inner hostile{"<&>\"\\\n\t\xe2\x80\xa8 caf\xc3\xa9 \xf0\x9f\x98\x80", 1};
  Inner back_hostile;
  ASSERT_TRUE(FromJSON(ToJSON(hostile), &back_hostile).ok());
  EXPECT_EQ(back_hostile, hostile);
}

// Unknown keys, and keys whose case differs from a field key, are accepted. "text" fills Text, and
// "SMALL" fills small.
TEST(FromJSONTest, KeysMatchExactlyThenCaseInsensitively) {
  Everything e;
  ASSERT_TRUE(FromJSON(R"({"text":"lower","SMALL":3,"Flag":true,"unknown":{"x":[1]},"secret":"s"})", &e).ok());
  EXPECT_EQ(e.text, "lower");
  EXPECT_EQ(e.small, 3);
  EXPECT_TRUE(e.flag);
  EXPECT_EQ(e.secret, "never");  // skipped fields are never read

  Inner in;
  // An exact key match wins over a case-folded one whichever comes first: "NAME" appears earlier,
  // yet "name" decides the value.
  ASSERT_TRUE(FromJSON(R"({"NAME":"folded","name":"exact"})", &in).ok());
  EXPECT_EQ(in.name, "exact");
}

// null empties lists, maps, optionals and nlohmann values. It leaves strings, numbers and nested
// records as they were.
TEST(FromJSONTest, NullClearsContainersOnly) {
  Everything e = Filled();
  ASSERT_TRUE(FromJSON(R"({"Text":null,"small":null,"list":null,"map":null,"opt":null,"any":null,"Inner":null})", &e).ok());
  EXPECT_EQ(e.text, Filled().text);
  EXPECT_EQ(e.small, -7);
  EXPECT_TRUE(e.list.empty());
  EXPECT_TRUE(e.map.empty());
  EXPECT_FALSE(e.opt.has_value());
  EXPECT_TRUE(e.any.is_null());
  EXPECT_EQ(e.inner.name, "in");
}

// Several fields mismatch, but decoding goes on and only the first error in key order is reported.
// Valid fields are still set: the integral 2 goes into a double, and a bad list element becomes ""
// in its slot.
TEST(FromJSONTest, TypeMismatchKeepsGoingAndReportsFirst) {
  Everything e;
  e.small = 5;
  absl::Status s = FromJSON(
      R"({"Text":"ok","small":"seven","big":1.5,"list":["a",2,"c"],"inners":[{"name":"x","count":"y"}],"ratio":2})",
      &e);
  EXPECT_FALSE(s.ok());
  // Keys are visited in sorted order: "Text", "big", "inners", "list", ...
  EXPECT_EQ(s.message(), "json: cannot unmarshal number 1.5 into Go struct field Everything.big of type int64");
  EXPECT_EQ(e.text, "ok");
  // "small" held a string, so the earlier value 5 is kept.
  EXPECT_EQ(e.small, 5);
  EXPECT_EQ(e.ratio, 2);
  EXPECT_EQ(e.list, (std::vector<std::string>{"a", "", "c"}));
  ASSERT_EQ(e.inners.size(), 1u);
  EXPECT_EQ(e.inners[0].name, "x");
}

// The number's text appears in a message only when a number is parsed but does not fit the target.
// A wrong JSON kind, a string target or the overflowing 1e400 say just "number". A nested error
// names the innermost record followed by the key path, e.g. Inner.inners.count.
TEST(FromJSONTest, TypeErrorTexts) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"small":"x"})", "json: cannot unmarshal string into Go struct field Everything.small of type int"},
      {R"({"small":3000000000})", "json: cannot unmarshal number 3000000000 into Go struct field Everything.small of type int"},
      {R"({"Text":5})", "json: cannot unmarshal number into Go struct field Everything.Text of type string"},
      {R"({"flag":"true"})", "json: cannot unmarshal string into Go struct field Everything.flag of type bool"},
      {R"({"list":{}})", "json: cannot unmarshal object into Go struct field Everything.list of type []string"},
      {R"({"map":[]})", "json: cannot unmarshal array into Go struct field Everything.map of type map[string]string"},
      {R"({"opt":"x"})", "json: cannot unmarshal string into Go struct field Everything.opt of type Inner"},
      {R"({"inners":[{"count":true}]})", "json: cannot unmarshal bool into Go struct field Inner.inners.count of type int"},
      {R"({"big":1e400})", "json: cannot unmarshal number into Go struct field Everything.big of type int64"},
      {R"([1])", "json: cannot unmarshal array into Go value of type Everything"},
  };
  for (const Case& c : cases) {
    Everything e;
    EXPECT_EQ(FromJSON(c.json, &e).message(), c.want) << c.json;
  }
  // Top-level lists report the element type only. The bad element is left zero while the good one
  // before it is kept.
  std::vector<int> ints;
  EXPECT_EQ(FromJSON(R"([1,"2"])", &ints).message(), "json: cannot unmarshal string into Go value of type int");
  EXPECT_EQ(ints, (std::vector<int>{1, 0}));
}

// -0 decodes to 0 in an int. It keeps its sign bit in a double and in a nlohmann value, and the
// latter writes back as -0.
TEST(FromJSONTest, NegativeZero) {
  Everything e;
  e.small = 4;
  ASSERT_TRUE(FromJSON(R"({"small":-0,"ratio":-0,"any":[-0]})", &e).ok());
  EXPECT_EQ(e.small, 0);
  EXPECT_TRUE(std::signbit(e.ratio));
  EXPECT_EQ(ToJSON(e.any), "[-0]");
}

TEST(FromJSONTest, SyntaxErrorLeavesValueUntouched) {
  // The inputs are empty text, an unclosed object, a trailing comma, trailing text, a raw newline
  // inside a string and a truncated literal. Each is rejected, and the target record must compare
  // equal to a fresh Filled().
  for (const char* text : {"", "{", R"({"Text":"a",})", R"({"Text":"a"} x)", "{\"Text\":\"a\nb\"}", "nul"}) {
    Everything e = Filled();
    EXPECT_FALSE(FromJSON(text, &e).ok()) << text;
    EXPECT_EQ(e, Filled()) << text;
  }
}

// 200,000 nested arrays are refused with a depth error, both at top level into a nlohmann value
// and nested under a record's "any" field.
TEST(FromJSONTest, DeepInputIsRejectedNotCrashing) {
  std::string deep(200000, '[');
  deep.append(200000, ']');
  nlohmann::json v;
  EXPECT_EQ(FromJSON(deep, &v).message(), "invalid character '[' exceeded max depth");
  Everything e;
  std::string deep_any = R"({"any":)" + deep + "}";
  EXPECT_FALSE(FromJSON(deep_any, &e).ok());
}

}  // namespace
}  // namespace orbisk::encoding
