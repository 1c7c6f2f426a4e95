// Narrowing one page's issue list to a category and a severity, and the
// display labels of issue categories used by the issue tables.
//
//   std::vector<model::VerificationIssue> shown =
//       reports::Filter(result.seo_verification_errors, "meta", "warning");
//   std::string label = reports::CategoryLabel("open_graph");   // "Open Graph"
//
// Thread-safe: pure functions.
#ifndef ORBISK_REPORTS_ISSUE_FILTER_H_
#define ORBISK_REPORTS_ISSUE_FILTER_H_

#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace orbisk::reports {

// The issues of `issues` that match, in their input order.
//
// `category` is trimmed; when it is not empty an issue's Category must equal
// it exactly (letter case included). `severity` is trimmed and lower-cased,
// empty meaning "error":
//   "all"                          every severity
//   "info" / "warning"             that severity
//   "improvement", "improvements"  "warning" or "info"
//   "error" and any other value    "error" or an empty severity
std::vector<model::VerificationIssue> Filter(const std::vector<model::VerificationIssue>& issues,
                                             std::string_view category,
                                             std::string_view severity);

// The display label of an issue category ("meta" -> "Meta (title/description)").
// Known categories are looked up trimmed and case-sensitively; any other
// category comes back unchanged, and a blank one as "Other".
std::string CategoryLabel(std::string_view category);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_ISSUE_FILTER_H_
