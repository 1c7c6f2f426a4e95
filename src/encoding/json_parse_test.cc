/*
 * Tests the reader from outside: exact syntax error texts and their status code, the integer,
 * unsigned or float choice for numbers, the out-of-range error, string decoding with replacement
 * of bad UTF-8 and unpaired surrogates, the nesting limit, and agreement with nlohmann::json on
 * random inputs. The random test uses a fixed seed, so each run sees the same inputs.
 */
#include "encoding/json_parse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace orbisk::encoding {
namespace {

// Truncated input either fails on the space Check feeds at the end, as "-" and "1e" do, or is
// still open and reports end of input, as "[1,2" and "\"abc" do.
TEST(ParseJSONTest, SyntaxErrorTexts) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,2", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"{}x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{,}", "invalid character ',' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals", "invalid character ' ' in literal false (expecting 'e')"},
      {"nulL", "invalid character 'L' in literal null (expecting 'l')"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e", "invalid character ' ' in exponent of numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {std::string("\x01"), "invalid character '\\x01' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xff", "invalid character '\xc3\xbf' looking for beginning of value"},
      {"\x85", "invalid character '\\u0085' looking for beginning of value"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"+1", "invalid character '+' looking for beginning of value"},
  };
  // Each case must fail with exactly the expected message and with InvalidArgument.
  for (const Case& c : cases) {
    auto got = ParseJSON(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.status().message(), c.want) << c.in;
    EXPECT_EQ(got.status().code(), absl::StatusCode::kInvalidArgument);
  }
}

TEST(ParseJSONTest, Values) {
  // Covers surrounding white space, a duplicated key and every kind of value in one array.
  auto v = ParseJSON(R"( {"b":[1,-2,1.5,1e2,true,false,null,"s"],"a":{},"a":{"x":1}} )");
  ASSERT_TRUE(v.ok()) << v.status();
  EXPECT_EQ((*v)["a"], nlohmann::json({{"x", 1}}));  // the last duplicate wins
  const nlohmann::json& b = (*v)["b"];
  EXPECT_TRUE(b[0].is_number_integer());
  EXPECT_EQ(b[1].get<int64_t>(), -2);
  EXPECT_TRUE(b[2].is_number_float());
  // 1e2 is a float even though its value is whole, because the literal has an exponent.
  EXPECT_TRUE(b[3].is_number_float());
  EXPECT_EQ(b[3].get<double>(), 100);
  EXPECT_EQ(b[7], "s");
}

TEST(ParseJSONTest, Numbers) {
  // Integers change type at the limits: 2^63-1 stays int64, 2^64-1 becomes uint64, and 2^64
  // becomes a double.
  EXPECT_TRUE(ParseJSON("9223372036854775807")->is_number_integer());
  EXPECT_TRUE(ParseJSON("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(ParseJSON("18446744073709551616")->is_number_float());
  EXPECT_TRUE(std::signbit(ParseJSON("-0")->get<double>()));
  // Both underflows give zero with no error; in the second the zeros after the point make the
  // magnitude negative before the exponent is added.
  EXPECT_EQ(ParseJSON("1e-400")->get<double>(), 0);
  EXPECT_EQ(ParseJSON("0.000000000000000000000000000001e-400")->get<double>(), 0);
  // Overflow is an error that quotes the literal, also when the number is nested in an array.
  EXPECT_EQ(ParseJSON("1e400").status().message(),
            "json: cannot unmarshal number 1e400 into Go value of type float64");
  EXPECT_EQ(ParseJSON("[-123456789e400]").status().message(),
            "json: cannot unmarshal number -123456789e400 into Go value of type float64");
}

TEST(ParseJSONTest, StringsDecodeAsGoDoes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},                 // lone high surrogate
      {R"("\ude00x")", "\xef\xbf\xbdx"},               // lone low surrogate
      {R"("\ud83d\u0041")", "\xef\xbf\xbd" "A"},       // high then not low
      {R"("\u0000")", std::string("\0", 1)},
      {"\"bad\xff\xfe\"", "bad\xef\xbf\xbd\xef\xbf\xbd"},  // each invalid byte
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\"caf\xc3\xa9\"", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    auto got = ParseJSON(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status();
    EXPECT_EQ(got->get<std::string>(), c.want) << c.in;
  }
  // Keys go through the same string reader, so an invalid byte in a key is replaced too.
  auto key = ParseJSON("{\"k\xff\":1}");
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(key->contains("k\xef\xbf\xbd"));
}

TEST(ParseJSONTest, DepthLimit) {
  const std::string ok = std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']');
  EXPECT_TRUE(ParseJSON(ok).ok());
  const std::string deep = std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']');
  EXPECT_EQ(ParseJSON(deep).status().message(), "invalid character '[' exceeded max depth");
  // The chain of objects is never closed, yet the depth error wins, because the scanner stops at
  // the first failing byte before it reaches the end of input.
  std::string objects;
  for (int i = 0; i <= kMaxJSONDepth; ++i) objects += "{\"a\":";
  EXPECT_EQ(ParseJSON(objects).status().message(), "invalid character '{' exceeded max depth");
}

// The scanner must agree with an independent JSON parser on every ASCII
// input whose escapes cannot form surrogates (where our reading and
// nlohmann differ).
TEST(ParseJSONTest, AgreesWithNlohmannOnRandomInput) {
  const std::string alphabet = "{}[]:,\"0123456789.-+eEtrufalsn \\/\t\nx";
  const std::string seeds[] = {
      R"({"a":[1,-2.5e+3,true,false,null,"s\"\\\/\n\u0041"],"b":{}})",
      R"([[],{},"",0,-0,0.5,1E5])",
  };
  // A fixed seed makes each failure reproducible.
  std::mt19937 rng(12345);
  auto check = [](const std::string& text) {
    const bool ours = CheckValidJSON(text).ok();
    const bool theirs = nlohmann::json::accept(text);
    EXPECT_EQ(ours, theirs) << text;
    if (ours) {
      auto v = ParseJSON(text);
      ASSERT_TRUE(v.ok()) << text;
      // Accepted text must also build the same value as nlohmann::json::parse.
      EXPECT_EQ(*v, nlohmann::json::parse(text)) << text;
    }
  };
  for (int i = 0; i < 20000; ++i) {
    // First, purely random strings of length 0 to 9.
    std::string text(rng() % 10, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    check(text);
  }
  for (const std::string& seed : seeds) {
    check(seed);
    for (int i = 0; i < 5000; ++i) {
      std::string text = seed;
      // Then each seed gets one to three single-byte insertions, deletions or replacements, so
      // mutants stay close to valid JSON.
      for (int edits = 1 + rng() % 3; edits > 0; --edits) {
        const size_t pos = rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0: text.insert(pos, 1, alphabet[rng() % alphabet.size()]); break;
          case 1: if (pos < text.size()) text.erase(pos, 1); break;
          default: if (pos < text.size()) text[pos] = alphabet[rng() % alphabet.size()]; break;
        }
      }
      check(text);
    }
  }
}

}  // namespace
}  // namespace orbisk::encoding
