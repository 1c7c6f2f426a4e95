/*
 * Inspects the security-related response headers of a page. CollectHeaders reduces a raw header
 * list to a map keyed by the spellings in kSecurityHeaderNames. VerifySecurityHeaders checks that
 * map in list order and emits issues with a category, header name, message and a warning or info
 * severity. ComputeSecurityGrade scores only the categories and severities of those issues. The
 * grade fits the page only when its issues came from VerifySecurityHeaders with the same scheme,
 * since strict_transport_security counts only for https.
 */
#include "analysis/security_headers.h"

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace orbisk::analysis {

using model::VerificationIssue;

namespace {

constexpr std::string_view kWarning = model::kSeverityWarning;
constexpr std::string_view kInfo = model::kSeverityInfo;

// Server and X-Powered-By issues are reported but never change the grade, because their categories
// are not listed here.
constexpr std::string_view kGradedCategories[] = {
    "x_frame_options",         "x_content_type_options", "referrer_policy",
    "strict_transport_security", "content_security_policy", "x_xss_protection",
    "permissions_policy",
};

// Joins the pieces into one string; used for the message that quotes the received header value.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // The size test is a cheap exit before both sides are lower-cased.
  return a.size() == b.size() && ToLowerASCII(a) == ToLowerASCII(b);
}

// The trimmed value of `name`: under the exact key when that is not blank,
// else under the first key (in map order) equal to `name` ignoring ASCII case
// whose value is not blank; "" when there is none.
std::string_view Lookup(const SecurityHeaderMap& headers, std::string_view name) {
  // The exact spelling is tried first; a blank value there falls through to the scan below instead
  // of ending the search.
  if (auto it = headers.find(std::string(name)); it != headers.end()) {
    if (std::string_view v = TrimSpace(it->second); !v.empty()) return v;
  }
  // std::map orders keys by byte value, so with keys "X-Frame-Options" (blank) and
  // "x-frame-options" ("DENY") the scan meets the blank one first, skips it, and returns "DENY".
  for (const auto& [key, value] : headers) {
    if (!EqualFoldASCII(key, name)) continue;
    if (std::string_view v = TrimSpace(value); !v.empty()) return v;
  }
  return {};
}

// Takes severity before message but builds the aggregate as category, field, message, severity to
// match VerificationIssue's member order.
VerificationIssue Issue(std::string_view category, std::string_view field,
                        std::string_view severity, std::string message) {
  return VerificationIssue{std::string(category), std::string(field), std::move(message),
                           std::string(severity)};
}

}  // namespace

std::optional<SecurityHeaderMap> CollectHeaders(const net::HeaderList* headers) {
  // nullopt means no list at all, which callers can tell apart from an empty map for a list
  // without any of these headers.
  if (headers == nullptr) return std::nullopt;
  SecurityHeaderMap out;
  for (std::string_view name : kSecurityHeaderNames) {
    std::string value = net::GetHeader(*headers, name);
    // An empty value is not stored, so "Server: " leaves no entry and later counts as absent.
    if (!value.empty()) out.emplace(std::string(name), std::move(value));
  }
  return out;
}

std::vector<VerificationIssue> VerifySecurityHeaders(const SecurityHeaderMap& headers,
                                                     std::string_view scheme) {
  std::vector<VerificationIssue> out;

  if (Lookup(headers, "X-Frame-Options").empty()) {
    out.push_back(Issue("x_frame_options", "X-Frame-Options", kWarning,
                        "Missing X-Frame-Options; set to DENY or SAMEORIGIN to reduce "
                        "clickjacking risk"));
  }

  const std::string_view xcto = Lookup(headers, "X-Content-Type-Options");
  // A missing value and a wrong value get separate messages; the value is trimmed and compared
  // ignoring ASCII case, so "NoSniff" passes and " sniff " is reported as "sniff".
  if (xcto.empty()) {
    out.push_back(Issue("x_content_type_options", "X-Content-Type-Options", kWarning,
                        "Missing X-Content-Type-Options; set to nosniff to prevent MIME "
                        "sniffing"));
  } else if (!EqualFoldASCII(xcto, "nosniff")) {
    out.push_back(Issue("x_content_type_options", "X-Content-Type-Options", kWarning,
                        Cat({"X-Content-Type-Options should be nosniff (got: ", xcto, ")"})));
  }

  if (Lookup(headers, "Referrer-Policy").empty()) {
    out.push_back(Issue("referrer_policy", "Referrer-Policy", kInfo,
                        "Missing Referrer-Policy; recommend strict-origin-when-cross-origin"));
  }

  // Only the exact text "https" asks for this header; "HTTPS" or "http" skips the check.
  if (scheme == "https" && Lookup(headers, "Strict-Transport-Security").empty()) {
    out.push_back(Issue("strict_transport_security", "Strict-Transport-Security", kWarning,
                        "Missing Strict-Transport-Security on HTTPS; recommend "
                        "max-age=63072000; includeSubDomains; preload"));
  }

  if (Lookup(headers, "Content-Security-Policy").empty()) {
    out.push_back(Issue("content_security_policy", "Content-Security-Policy", kInfo,
                        "Missing Content-Security-Policy; consider adding a CSP to mitigate "
                        "XSS and injection"));
  }

  if (const std::string_view xss = Lookup(headers, "X-XSS-Protection");
      !xss.empty() && xss != "0") {
    out.push_back(Issue("x_xss_protection", "X-XSS-Protection", kInfo,
                        "X-XSS-Protection is deprecated; set to 0 or remove and rely on "
                        "Content-Security-Policy"));
  }

  if (Lookup(headers, "Permissions-Policy").empty()) {
    out.push_back(Issue("permissions_policy", "Permissions-Policy", kInfo,
                        "Missing Permissions-Policy; restrict browser features (e.g. "
                        "geolocation=(), camera=())"));
  }

  // These last two checks fire on presence, the reverse of the missing-header checks above.
  if (!Lookup(headers, "Server").empty()) {
    out.push_back(Issue("server", "Server", kInfo,
                        "Server header exposes software info; consider removing or using a "
                        "generic value"));
  }

  if (!Lookup(headers, "X-Powered-By").empty()) {
    out.push_back(Issue("x_powered_by", "X-Powered-By", kInfo,
                        "X-Powered-By exposes technology; recommend removing"));
  }
  return out;
}

std::string ComputeSecurityGrade(const SecurityHeaderMap& /*headers*/, std::string_view scheme,
                                 const std::vector<VerificationIssue>& issues) {
  std::map<std::string_view, std::string_view> severity_by_category;
  for (const VerificationIssue& issue : issues) {
    // A later issue of the same category overwrites an earlier one, so the last severity per
    // category decides.
    severity_by_category[issue.category] = issue.severity;
  }
  int graded = 0;
  int passes = 0;
  for (std::string_view category : kGradedCategories) {
    // Skipping this category outside https shrinks the denominator from 7 to 6 as well as removing
    // the check.
    if (category == "strict_transport_security" && scheme != "https") continue;
    ++graded;
    auto it = severity_by_category.find(category);
    // A category passes with no issue or with a last issue of exactly info; warning, any other
    // text and an empty severity all fail it.
    if (it == severity_by_category.end() || it->second == kInfo) ++passes;
  }
  if (graded == 0) return "F";
  // Integer division truncates: 4 of 7 passes gives 400/7 = 57, a "D"; 5 of 6 gives 83, a "B".
  const int score = passes * 100 / graded;
  if (score >= 95) return "A+";
  if (score >= 85) return "A";
  if (score >= 75) return "B";
  if (score >= 65) return "C";
  if (score >= 50) return "D";
  return "F";
}

}  // namespace orbisk::analysis
