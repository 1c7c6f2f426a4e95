// Accessibility checks of a rendered page with axe-core, the engine the
// program carries as data (AxeBundle; axe-core 4.10.2, MPL-2.0, fetched from
// npm and checked against its published SHA-512 at build time): loading the
// engine into the page, running it over the whole document and turning its
// answer into the page result's accessibility fields.
//
// Thread-safety: the pure functions are safe from any thread; runAxe uses
// one page, which only one caller should drive at a time.
#ifndef ORBISK_CRAWL_AXE_H_
#define ORBISK_CRAWL_AXE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "crawl/browser.h"
#include "model/result.h"
#include "nlohmann/json.hpp"

namespace orbisk::crawl {

// The text of axe.min.js compiled into the program.
std::string_view AxeBundle();

// Node summaries longer than this many bytes are cut and end in "...".
inline constexpr size_t kNodesSummaryMaxBytes = 200;

struct AxeNode {
  std::string html;  // JSON "html"
};

struct AxeViolation {
  std::string id;           // "id"
  std::string impact;       // "impact"; empty when missing or null
  std::string description;  // "description"
  std::vector<AxeNode> nodes;
};

// What one axe run found: its violations and how many rules passed.
struct AxeResult {
  std::vector<AxeViolation> violations;
  size_t passes = 0;  // length of "passes"
};

// Reads the JSON text the in-page run answers with. Errors: "axe-core
// returned empty result" for a missing or empty answer; the text of a
// non-empty "error" member, as the whole message; "parse axe-core result: "
// with the reason when the text is not a result.
absl::StatusOr<AxeResult> ParseAxeAnswer(const nlohmann::json& answer);

// The page result's accessibility fields for `result`: nothing when it is
// absent or has no violation; otherwise an AccessibilityResult (each
// violation with the HTML of its first node as summary) and one
// "accessibility" issue per violation, "error" for critical and serious
// impacts and "warning" for the rest.
std::pair<std::optional<model::AccessibilityResult>, std::vector<model::VerificationIssue>>
axeResultToAccessibility(const AxeResult* result);

// Whether the page has a global `axe` whose `run` is a function; any
// failure counts as false.
bool axeLoaded(const ContextPtr& ctx, BrowserPage& page);

// Loads `bundle` into the page unless axe is already there. Errors: "axe-core
// bundle empty", "inject axe-core: " with the reason, "inject axe-core: axe
// not loaded after AddScriptTag".
absl::Status ensureAxeInjected(const ContextPtr& ctx, BrowserPage& page, std::string_view bundle);

// Runs axe over the page's whole document (loading it first if needed) and
// returns its result; the errors of ensureAxeInjected and ParseAxeAnswer,
// and "run axe-core: " with the reason when the script cannot run.
absl::StatusOr<AxeResult> runAxe(const ContextPtr& ctx, BrowserPage& page,
                                 std::string_view bundle);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_AXE_H_
