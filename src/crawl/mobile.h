// Mobile-usability checks of a page rendered with a phone's screen (375 ×
// 812 CSS pixels): a script run in the page looks for a missing or
// incomplete viewport meta tag, content wider than the screen, tap targets
// under 48 × 48 pixels and tap targets closer than 8 pixels to each other,
// and its answer becomes "mobile" issues of the page.
//
// The screen's width is the root element's client width: on a phone the
// window's inner width grows with the content, so content could never be
// wider than it.
//
// Thread-safety: the pure functions are safe from any thread;
// runMobileUsability uses one page, which only one caller should drive at a
// time.
#ifndef ORBISK_CRAWL_MOBILE_H_
#define ORBISK_CRAWL_MOBILE_H_

#include <string_view>
#include <vector>

#include "common/context.h"
#include "crawl/browser.h"
#include "model/result.h"
#include "nlohmann/json.hpp"

namespace orbisk::crawl {

// The in-page script; evaluates to the JSON text of a list of
// {"field", "message", "severity"} entries (`mobileIssueDTO`).
extern const std::string_view kMobileUsabilityScript;

// The issues of the script's answer: none for an absent or empty answer or
// "[]"; one "mobile" issue per entry otherwise ("Mobile usability issue"
// when its message is empty; severity "error" or "info" as given, anything
// else "warning"). An answer that is not such a list is logged as "mobile
// usability parse: <reason>" and gives none.
std::vector<model::VerificationIssue> MobileIssuesFromAnswer(const nlohmann::json& answer);

// Runs the script in `page` under `ctx`. A failure is logged as "mobile
// usability: <reason>" and gives no issues.
std::vector<model::VerificationIssue> runMobileUsability(const ContextPtr& ctx,
                                                         BrowserPage& page);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_MOBILE_H_
