/*
 * Checks CountIssueList and ForEachIssue against a full decode for a table of texts. Decoded and
 * DecodedPairs compute the expected counts and (category, severity) pairs with encoding::FromJSON.
 * As a result, each case's expectation comes from the decoder rather than being written out. The
 * texts cover the quick path, each condition that sends the scan to the full decode, and texts
 * that are rejected.
 */
#include "reports/issue_list.h"

#include <string>
#include <utility>
#include <vector>

#include "encoding/json.h"
#include "gtest/gtest.h"
#include "model/result.h"

namespace orbisk::reports {
namespace {

// What decoding the list into records gives.
std::optional<IssueListCounts> Decoded(const std::string& text) {
  // The severity classification repeats Classify's with literal strings, so both sides agree on
  // "error", "warning" and the rest.
  std::vector<model::VerificationIssue> issues;
  if (!encoding::FromJSON(text, &issues).ok()) return std::nullopt;
  IssueListCounts c;
  for (const auto& i : issues) {
    ++c.issues;
    if (i.severity == "error") {
      ++c.errors;
    } else if (i.severity == "warning") {
      ++c.warnings;
    } else {
      ++c.others;
    }
  }
  return c;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The categories and severities decoding gives.
std::optional<Pairs> DecodedPairs(const std::string& text) {
  std::vector<model::VerificationIssue> issues;
  if (!encoding::FromJSON(text, &issues).ok()) return std::nullopt;
  Pairs out;
  for (const auto& i : issues) out.emplace_back(i.category, i.severity);
  return out;
}

std::optional<Pairs> ReadPairs(const std::string& text) {
  Pairs out;
  // Collects the pairs ForEachIssue hands on, as std::string copies.
  const bool ok = ForEachIssue(text, [&](std::string_view category, std::string_view severity) {
    out.emplace_back(category, severity);
  });
  if (!ok) {
    // Pins the rule that a list that fails to decode causes no callback at all.
    EXPECT_TRUE(out.empty()) << "issues handed on from a list that does not decode: " << text;
    return std::nullopt;
  }
  return out;
}

TEST(IssueListTest, CountsAndReadsAsDecodingWould) {
  // The cases include case-varied and escaped keys, escaped values, a key that is non-ASCII,
  // duplicated keys and a null element, which all reach the fallback. They also include
  // wrong-typed members, non-object elements, non-list roots, a trailing comma, an unclosed list,
  // an empty text and a stray byte.
  const std::vector<std::string> cases = {
      R"([{"category":"meta","field":"title","message":"Missing \"title\"","severity":"error"},)"
      R"({"category":"h1","message":"m","severity":"warning"},{"category":"x","message":"m"}])",
      R"(  [ { } , {"severity" : "info"} ]  )",
      "[]",
      "null",
      " null ",
      R"([{"Severity":"error","CATEGORY":"meta"}])",
      R"([{"sev\u0065rity":"error"}])",
      R"([{"severity":"err\u006fr"}])",
      "[{\"\xc5\xbf" "everity\":\"error\"}]",  // a key that folds only beyond ASCII
      R"([{"severity":"error","severity":"warning"}])",
      R"([{"severity":"error","Severity":"warning"}])",
      R"([null,{"severity":"error"}])",
      R"([{"category":5}])",
      R"([{"message":{"a":1}}])",
      R"([{"severity":true}])",
      R"([{"severity":null,"extra":{"nested":[1,2,{"severity":"x"}]},"n":-1.5e3,"b":false}])",
      R"([1,2])",
      R"(["error"])",
      R"([[{"severity":"error"}]])",
      R"({"severity":"error"})",
      R"("text")",
      R"([{"severity":"error"},])",
      R"([{"severity":"error"})",
      "",
      "[{\"message\":\"bad \xff byte\",\"severity\":\"error\"}]",
      R"([{"category":"me\u0074a","severity":"error"}])",
      R"([{"cat\u0065gory":"meta","severity":"error"}])",
      "[{\"category\":\"m\xc3\xa9ta\",\"severity\":\"info\"}]",
      R"([{"category":null,"severity":"warning"},{"category":"","severity":"x"}])",
      R"([{"category":"meta","severity":"error"},{"category":"h1","severity":7}])",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(CountIssueList(text), Decoded(text)) << text;
    EXPECT_EQ(ReadPairs(text), DecodedPairs(text)) << text;
  }
  // The first case holds one error, one warning and one issue with no severity, giving {3, 1, 1,
  // 1}. Its escaped message does not force the full decode, because message values are not kept.
  const std::optional<IssueListCounts> c = CountIssueList(cases[0]);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (IssueListCounts{3, 1, 1, 1}));
}

}  // namespace
}  // namespace orbisk::reports
