/*
 * Measures a rendered page for phone usability by running an in-page script and turning its answer
 * into issues. runMobileUsability evaluates kMobileUsabilityScript in the page, and the script
 * answers with JSON text listing its findings. MobileIssuesFromAnswer parses that text, checks
 * each entry and maps it to a "mobile" issue. Every failure, in evaluation or in parsing, is
 * logged and yields an empty list rather than an error, so a caller cannot tell a clean page from
 * a failed check.
 */
#include "crawl/mobile.h"

#include <string>

#include "common/log.h"

namespace orbisk::crawl {

// Content must exceed the screen by more than 8px to warn: 390 against 375 gives 15 and warns,
// while 380 gives 5 and does not. Only visible, on-screen targets enter boxes, and at least 3
// small ones raise a warning. The pair search is quadratic, so it stops after 20 close pairs.
// Overlapping or touching boxes have gap 0 and never count, and at least 3 close pairs raise a
// warning.
const std::string_view kMobileUsabilityScript = R"js((() => {
  const out = [];
  let viewport = null;
  for (const m of document.getElementsByTagName('meta')) {
    if ((m.getAttribute('name') || '').toLowerCase() === 'viewport') { viewport = m; break; }
  }
  const content = viewport ? viewport.getAttribute('content') : null;
  if (content === null || content.trim() === '') {
    out.push({field: 'viewport', message: 'Missing viewport meta tag', severity: 'error'});
  } else if (!content.toLowerCase().includes('width=')) {
    out.push({field: 'viewport', message: 'Viewport meta tag is missing a width directive',
              severity: 'warning'});
  }

  const root = document.documentElement;
  const docWidth = Math.max(root ? root.scrollWidth : 0,
                            document.body ? document.body.scrollWidth : 0);
  // A phone widens window.innerWidth to whatever the content needs, so the
  // screen's width is the root element's client width.
  const winWidth = (root && root.clientWidth > 0) ? root.clientWidth : window.innerWidth;
  const winHeight = window.innerHeight;
  if (winWidth > 0 && docWidth - winWidth > 8) {
    out.push({field: 'content_width',
              message: 'Content is wider than the viewport (' + docWidth + 'px vs ' +
                       winWidth + 'px)',
              severity: 'warning'});
  }

  const boxes = [];
  const targets = document.querySelectorAll(
      'a, button, input, select, textarea, [role="button"], [onclick]');
  for (const el of targets) {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    if (r.bottom < 0 || r.right < 0 || r.top > winHeight || r.left > window.innerWidth) continue;
    boxes.push(r);
  }
  let small = 0;
  for (const r of boxes) if (r.width < 48 || r.height < 48) small++;
  if (small >= 3) {
    out.push({field: 'tap_targets',
              message: small + ' interactive elements are smaller than 48×48px on mobile',
              severity: 'warning'});
  }

  let close = 0;
  search:
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i], b = boxes[j];
      const dx = Math.max(0, Math.max(a.left, b.left) - Math.min(a.right, b.right));
      const dy = Math.max(0, Math.max(a.top, b.top) - Math.min(a.bottom, b.bottom));
      const gap = Math.sqrt(dx * dx + dy * dy);
      if (gap > 0 && gap < 8 && ++close >= 20) break search;
    }
  }
  if (close >= 3) {
    out.push({field: 'tap_targets',
              message: 'Multiple tap targets are closer than 8px apart on mobile',
              severity: 'warning'});
  }
  return JSON.stringify(out);
})())js";

std::vector<model::VerificationIssue> MobileIssuesFromAnswer(const nlohmann::json& answer) {
  if (!answer.is_string()) return {};
  const std::string& text = answer.get_ref<const std::string&>();
  // An empty list needs no parsing and, like an empty answer, logs nothing.
  if (text.empty() || text == "[]") return {};
  // With exceptions off, bad text yields a discarded value instead of throwing.
  nlohmann::json list = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (list.is_discarded() || !list.is_array()) {
    LogLine(std::string("mobile usability parse: ") +
            (list.is_discarded() ? "invalid JSON" : "not a list"));
    return {};
  }
  std::vector<model::VerificationIssue> issues;
  for (const nlohmann::json& entry : list) {
    // One malformed entry discards the whole list, including entries already mapped.
    if (!entry.is_object()) {
      LogLine("mobile usability parse: an entry is not an object");
      return {};
    }
    // A missing key or a non-string value reads as an empty string.
    auto text_of = [&entry](const char* key) {
      auto it = entry.find(key);
      return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    model::VerificationIssue issue;
    issue.category = "mobile";
    issue.field = text_of("field");
    issue.message = text_of("message");
    if (issue.message.empty()) issue.message = "Mobile usability issue";
    const std::string severity = text_of("severity");
    issue.severity = severity == "error" || severity == "info" ? severity : "warning";
    issues.push_back(std::move(issue));
  }
  return issues;
}

std::vector<model::VerificationIssue> runMobileUsability(const ContextPtr& ctx,
                                                         BrowserPage& page) {
  // A successful answer is expected to be the string the script built with JSON.stringify, not an
  // already parsed list.
  absl::StatusOr<nlohmann::json> answer = page.Evaluate(ctx, kMobileUsabilityScript);
  if (!answer.ok()) {
    LogLine(std::string("mobile usability: ") + std::string(answer.status().message()));
    return {};
  }
  return MobileIssuesFromAnswer(*answer);
}

}  // namespace orbisk::crawl
