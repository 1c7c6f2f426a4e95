#include "reports/issue_list.h"

#include <string>
#include <vector>

#include "encoding/json.h"
#include "gtest/gtest.h"
#include "model/result.h"

namespace orbisk::reports {
namespace {

// What decoding the list into records gives.
std::optional<IssueListCounts> Decoded(const std::string& text) {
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

TEST(IssueListTest, CountsAsDecodingWould) {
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
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(CountIssueList(text), Decoded(text)) << text;
  }
  const std::optional<IssueListCounts> c = CountIssueList(cases[0]);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (IssueListCounts{3, 1, 1, 1}));
}

}  // namespace
}  // namespace orbisk::reports
