// Counting the issues of a stored issue list (the JSON list of
// model::VerificationIssue in seo_verification_errors and
// security_verification_errors) without building it: the reports that only
// count issues, or count them by severity, read tens of thousands of lists.
//
// The result is the one decoding the list into records gives
// (encoding::FromJSON): a text that is not valid JSON, not a list (or
// null), or whose elements are not issues (an element that is no object, a
// category, field, message or severity that is no text) is no list. Lists
// the quick reading cannot settle with certainty (escapes or non-ASCII
// letters in member names, null elements, a member named twice) are decoded
// in full.
//
// Thread-safety: pure functions.
#ifndef ORBISK_REPORTS_ISSUE_LIST_H_
#define ORBISK_REPORTS_ISSUE_LIST_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "absl/functional/function_ref.h"

namespace orbisk::reports {

struct IssueListCounts {
  int64_t issues = 0;
  int64_t errors = 0;    // severity "error"
  int64_t warnings = 0;  // severity "warning"
  int64_t others = 0;    // any other severity, empty included

  bool operator==(const IssueListCounts&) const = default;
};

// The counts of `text`; nullopt when it does not decode as a list of issues
// (JSON null is an empty list).
std::optional<IssueListCounts> CountIssueList(std::string_view text);

// Calls `fn` with the category and severity of each issue of `text`, in
// list order, as decoding the list gives them; returns false, without a
// call, when it does not decode as a list of issues (JSON null is an empty
// list).
bool ForEachIssue(std::string_view text,
                  absl::FunctionRef<void(std::string_view category, std::string_view severity)>
                      fn);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_ISSUE_LIST_H_
