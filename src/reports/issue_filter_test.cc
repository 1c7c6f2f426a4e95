/*
 * Table-driven checks of Filter and CategoryLabel against a fixed sample of six issues. For each
 * category and severity pair, the test compares the messages Filter keeps, in order.
 */
#include "reports/issue_filter.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::reports {
namespace {

using model::VerificationIssue;

// The last two entries pin the edge rules. An empty severity is kept by the default filter, and a
// capitalized "Error" is kept only by "all".
std::vector<VerificationIssue> Sample() {
  return {
      {"meta", "title", "missing title", "error"},
      {"open_graph", "og:title", "no og title", "error"},
      {"meta", "description", "short description", "warning"},
      {"http", "", "slow", "info"},
      {"meta", "", "legacy finding", ""},
      {"content", "", "thin", "Error"},
  };
}

// The messages Filter keeps, in order.
std::vector<std::string> Kept(std::string_view category, std::string_view severity) {
  std::vector<std::string> out;
  // Filter is called on a fresh Sample each time, so the cases cannot affect one another.
  for (const VerificationIssue& i : Filter(Sample(), category, severity)) out.push_back(i.message);
  return out;
}

TEST(FilterTest, CategoryAndSeverityTable) {
  struct Case {
    std::string category;
    std::string severity;
    std::vector<std::string> kept;
  };
  // Worked cases: "ALL " trims and lower-cases to all, so all six issues are kept. "IMPROVEMENTS"
  // keeps the warning and the info issue. "Meta" keeps nothing because category matching is
  // case-sensitive. A category holding quotes and an OR clause is compared as plain text, so it
  // also keeps nothing.
  const std::vector<Case> cases = {
      {"", "", {"missing title", "no og title", "legacy finding"}},
      {"", "error", {"missing title", "no og title", "legacy finding"}},
      {"", "nonsense", {"missing title", "no og title", "legacy finding"}},
      {"", "ALL ", {"missing title", "no og title", "short description", "slow", "legacy finding",
                    "thin"}},
      {"", "info", {"slow"}},
      {"", " Warning", {"short description"}},
      {"", "improvement", {"short description", "slow"}},
      {"", "IMPROVEMENTS", {"short description", "slow"}},
      {"meta", "", {"missing title", "legacy finding"}},
      {" meta ", "all", {"missing title", "short description", "legacy finding"}},
      {"Meta", "all", {}},
      {"open_graph", "warning", {}},
      {"meta' OR '1'='1", "all", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Kept(c.category, c.severity), c.kept)
        << "category=\"" << c.category << "\" severity=\"" << c.severity << "\"";
  }
}

// With no issues, no category or severity choice can produce output.
TEST(FilterTest, EmptyListStaysEmpty) { EXPECT_TRUE(Filter({}, "meta", "all").empty()); }

TEST(CategoryLabelTest, KnownUnknownAndBlank) {
  // "  h1 " shows that keys are looked up after trimming. " seo " shows that unknown text comes
  // back untrimmed. "   " shows that blank-after-trim text becomes "Other".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"h1", "H1"},
      {"  h1 ", "H1"},
      {"meta", "Meta (title/description)"},
      {"mobile", "Mobile usability"},
      {"robots", "Robots.txt"},
      {"open_graph", "Open Graph"},
      {"x_robots_tag", "X-Robots-Tag"},
      {"accessibility", "Accessibility"},
      {"twitter", "Twitter Card"},
      {"jsonld", "JSON-LD"},
      {"Meta", "Meta"},  // keys are case-sensitive
      {"seo", "seo"},
      {" seo ", " seo "},
      {"", "Other"},
      {"   ", "Other"},
  };
  for (const auto& [category, label] : cases) {
    EXPECT_EQ(CategoryLabel(category), label) << "category=\"" << category << "\"";
  }
}

}  // namespace
}  // namespace orbisk::reports
