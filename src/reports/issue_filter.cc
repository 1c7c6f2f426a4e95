/*
 * Narrows a page's verification issues to one category and one severity choice, and maps category
 * keys to display labels. Filter parses the severity text once into a SeverityFilter. It then
 * keeps each issue whose category matches exactly and whose severity SeverityMatches accepts,
 * copying the kept issues in input order. CategoryLabel looks the trimmed key up in a fixed table
 * by linear scan.
 */
#include "reports/issue_filter.h"

#include <utility>

#include "common/text.h"

namespace orbisk::reports {
namespace {

enum class SeverityFilter { kAll, kInfo, kWarning, kImprovement, kError };

// Trimming comes before lower-casing, so " Warning" gives kWarning. Any text not listed, the empty
// string included, falls through to kError, so "nonsense" filters the same as "error".
SeverityFilter ParseSeverityFilter(std::string_view severity) {
  const std::string s = ToLowerUnicode(TrimSpace(severity));
  if (s == "all") return SeverityFilter::kAll;
  if (s == "info") return SeverityFilter::kInfo;
  if (s == "warning") return SeverityFilter::kWarning;
  if (s == "improvement" || s == "improvements") return SeverityFilter::kImprovement;
  return SeverityFilter::kError;
}

// Severities are compared exactly, so an issue with severity "Error" is kept only by kAll.
// kImprovement keeps both "warning" and "info".
bool SeverityMatches(SeverityFilter filter, std::string_view severity) {
  switch (filter) {
    case SeverityFilter::kAll:
      return true;
    case SeverityFilter::kInfo:
      return severity == model::kSeverityInfo;
    case SeverityFilter::kWarning:
      return severity == model::kSeverityWarning;
    case SeverityFilter::kImprovement:
      return severity == model::kSeverityWarning || severity == model::kSeverityInfo;
    case SeverityFilter::kError:
      break;
  }
  // Only kError reaches this line. It also keeps issues whose severity is empty, so they count as
  // errors.
  return severity.empty() || severity == model::kSeverityError;
}

}  // namespace

std::vector<model::VerificationIssue> Filter(const std::vector<model::VerificationIssue>& issues,
                                             std::string_view category,
                                             std::string_view severity) {
  // The category is trimmed but not lower-cased. After trimming, an empty category applies no
  // category restriction.
  const std::string_view want_category = TrimSpace(category);
  const SeverityFilter want_severity = ParseSeverityFilter(severity);
  std::vector<model::VerificationIssue> out;
  for (const model::VerificationIssue& issue : issues) {
    // The issue's own category is not trimmed or folded, so " meta " as a filter matches "meta",
    // but "Meta" does not.
    if (!want_category.empty() && issue.category != want_category) continue;
    if (!SeverityMatches(want_severity, issue.severity)) continue;
    out.push_back(issue);
  }
  return out;
}

std::string CategoryLabel(std::string_view category) {
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"h1", "H1"},
      {"http", "HTTP"},
      {"icon", "Icon"},
      {"meta", "Meta (title/description)"},
      {"mobile", "Mobile usability"},
      {"robots", "Robots.txt"},
      {"webmcp", "WebMCP"},
      {"images", "Images"},
      {"jsonld", "JSON-LD"},
      {"content", "Content"},
      {"twitter", "Twitter Card"},
      {"hreflang", "Hreflang"},
      {"canonical", "Canonical"},
      {"open_graph", "Open Graph"},
      {"compression", "Compression"},
      {"x_robots_tag", "X-Robots-Tag"},
      {"accessibility", "Accessibility"},
  };
  // Only the lookup uses the trimmed text. An unknown category is returned as it was passed, so "
  // seo " stays " seo ".
  const std::string_view trimmed = TrimSpace(category);
  for (const auto& [key, label] : kLabels) {
    if (trimmed == key) return std::string(label);
  }
  // Text that is blank after trimming can match no key, so it reaches this line and becomes
  // "Other".
  if (trimmed.empty()) return "Other";
  return std::string(category);
}

}  // namespace orbisk::reports
