/*
 * Runs on-page SEO checks over a fetched page's fields and markup. Each check builds its own
 * vector of VerificationIssue values through the Issue helper. Verify chains the checks through
 * Append, so the order of its calls is the order of the reported issues. Canonical comparison
 * reduces URLs to a host-plus-path key through KeyPath and canonicalKey, and the www/apex test
 * reuses the same path key. Markup checks work on a parsed html::Document, and both the text
 * overloads and Verify parse only when the HTML is not blank.
 */
#include "analysis/seo_checks.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "analysis/jsonld_validation.h"
#include "common/text.h"

namespace orbisk::analysis {

using model::VerificationIssue;

namespace {

// Aliases for the model's severity strings, so each Issue call names its level briefly.
constexpr std::string_view kError = model::kSeverityError;
constexpr std::string_view kWarning = model::kSeverityWarning;
constexpr std::string_view kInfo = model::kSeverityInfo;

// Bounds are inclusive: a trimmed title of 30 to 60 and a description of 120 to 160 give no issue.
// The message texts repeat these numbers, so change both together.
constexpr int kTitleMin = 30;
constexpr int kTitleMax = 60;
constexpr int kDescriptionMin = 120;
constexpr int kDescriptionMax = 160;
// Serves both as the thin-content threshold and as the cap handed to the word counters, which need
// not count past it.
constexpr size_t kThinContentWords = 300;
// Redirects are compared with >=, so 3 redirects already warn; response time is compared with >,
// so exactly 2000 ms passes.
constexpr int kMaxRedirects = 3;
constexpr int64_t kSlowResponseMs = 2000;

// Always starts with "1 image"; VerifyImageAlts cuts that prefix off for plural counts, so the
// leading text must stay exactly this.
constexpr std::string_view kImageAltMessage =
    "1 image is missing or has empty alt text; add alt attributes for accessibility and SEO";
constexpr std::string_view kIconMessage =
    "No favicon or app icon found in HTML (add link rel=\"icon\" or apple-touch-icon if not "
    "relying on root /favicon.ico)";

// Takes severity before message, but builds VerificationIssue in the order category, field,
// message, severity, which is also how the tests spell their expected issues.
VerificationIssue Issue(std::string_view category, std::string_view field,
                        std::string_view severity, std::string message) {
  return VerificationIssue{std::string(category), std::string(field), std::move(message),
                           std::string(severity)};
}

// Moves each issue of `more` onto the end of `out`, keeping their order.
void Append(std::vector<VerificationIssue>& out, std::vector<VerificationIssue> more) {
  for (VerificationIssue& issue : more) out.push_back(std::move(issue));
}

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

size_t TrimmedLength(std::string_view s) { return RuneCount(TrimSpace(s)); }

// The escaped path as compared by canonicalKey.
std::string KeyPath(const url::GenericURL& u) {
  std::string path = u.EscapedPath();
  if (path.empty()) return "/";
  // Only paths longer than one byte lose trailing slashes, so "/" survives, while a path made only
  // of slashes such as "///" is emptied entirely and the key is then the host alone.
  if (path.size() > 1) {
    while (!path.empty() && path.back() == '/') path.pop_back();
  }
  return path;
}

std::string_view StripWWW(std::string_view host) {
  if (host.size() >= 4 && host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

}  // namespace

std::vector<VerificationIssue> VerifyMeta(std::string_view title, std::string_view description) {
  std::vector<VerificationIssue> out;
  // Each field goes through an if/else chain, so there is at most one title issue and at most one
  // description issue, with the title's first.
  const size_t title_len = TrimmedLength(title);
  if (title_len == 0) {
    out.push_back(Issue("meta", "title", kError, "Missing page title"));
  } else if (title_len < kTitleMin) {
    out.push_back(Issue("meta", "title", kWarning,
                        "Title is too short (under 30 characters); consider expanding for SEO"));
  } else if (title_len > kTitleMax) {
    out.push_back(Issue("meta", "title", kWarning,
                        "Title is too long (over 60 characters); may be truncated in search "
                        "results"));
  }
  const size_t description_len = TrimmedLength(description);
  if (description_len == 0) {
    out.push_back(Issue("meta", "description", kError, "Missing meta description"));
  } else if (description_len < kDescriptionMin) {
    out.push_back(Issue("meta", "description", kWarning,
                        "Meta description is too short (under 120 characters)"));
  } else if (description_len > kDescriptionMax) {
    out.push_back(Issue("meta", "description", kWarning,
                        "Meta description is too long (over 160 characters); may be "
                        "truncated"));
  }
  return out;
}

std::vector<VerificationIssue> VerifyOpenGraph(const model::OpenGraph& og) {
  std::vector<VerificationIssue> out;
  // Each blank tag adds its own info issue, in the order title, description, image; the URL is not
  // checked.
  if (IsBlank(og.title)) out.push_back(Issue("open_graph", "og:title", kInfo, "Missing og:title"));
  if (IsBlank(og.description)) {
    out.push_back(Issue("open_graph", "og:description", kInfo, "Missing og:description"));
  }
  if (IsBlank(og.image)) out.push_back(Issue("open_graph", "og:image", kInfo, "Missing og:image"));
  return out;
}

std::vector<VerificationIssue> VerifyTwitterCard(const model::TwitterGraph& card) {
  std::vector<VerificationIssue> out;
  if (IsBlank(card.card)) {
    out.push_back(Issue("twitter", "twitter:card", kInfo, "Missing twitter:card"));
  }
  return out;
}

namespace {

std::vector<VerificationIssue> ThinContentIssues(size_t words) {
  std::vector<VerificationIssue> out;
  if (words < kThinContentWords) {
    out.push_back(Issue("content", "", kInfo,
                        "Page has thin content (under 300 words); consider adding more "
                        "substantive content"));
  }
  return out;
}

}  // namespace

std::vector<VerificationIssue> VerifyContent(std::string_view text) {
  // Counting stops at the threshold: only "fewer than 300" matters.
  return ThinContentIssues(CountFieldsUpTo(text, kThinContentWords));
}

std::vector<VerificationIssue> VerifyHTTP(int status_code, int redirect_count,
                                          int64_t response_time_ms) {
  std::vector<VerificationIssue> out;
  // A status of 0 gives nothing. Every other code gives an error whose field is the code in
  // decimal, including redirects such as 301 and negative values.
  if (status_code != 0 && status_code != 200) {
    out.push_back(Issue("http", absl::StrCat(status_code), kError,
                        absl::StrFormat("HTTP %d; may affect indexing", status_code)));
  }
  if (redirect_count >= kMaxRedirects) {
    out.push_back(Issue("http", "redirect_count", kWarning,
                        "Too many redirects; consider simplifying the redirect chain"));
  }
  if (response_time_ms > kSlowResponseMs) {
    out.push_back(Issue("http", "response_time", kWarning,
                        "Slow response time; may affect user experience and SEO"));
  }
  return out;
}

std::string canonicalKey(const url::GenericURL& u) {
  return Cat({ToLowerUnicode(u.Hostname()), KeyPath(u)});
}

bool isWWWApexHostVariant(const url::GenericURL* a, const url::GenericURL* b) {
  if (a == nullptr || b == nullptr) return false;
  if (KeyPath(*a) != KeyPath(*b)) return false;
  const std::string host_a = ToLowerUnicode(a->Hostname());
  const std::string host_b = ToLowerUnicode(b->Hostname());
  // Identical hosts are not a variant, so this returns false and leaves that case to canonicalKey.
  if (host_a == host_b) return false;
  const std::string_view bare_a = StripWWW(host_a);
  return !bare_a.empty() && bare_a == StripWWW(host_b);
}

std::vector<VerificationIssue> VerifyCanonical(std::string_view canonical,
                                               std::string_view page_url) {
  std::vector<VerificationIssue> out;
  // A canonical of only white space counts as missing, is reported with an empty field, and ends
  // the check.
  const std::string_view trimmed = TrimSpace(canonical);
  if (trimmed.empty()) {
    out.push_back(Issue("canonical", "", kWarning, "Missing canonical URL"));
    return out;
  }
  absl::StatusOr<url::GenericURL> canonical_url = url::Parse(trimmed);
  if (!canonical_url.ok()) {
    out.push_back(Issue("canonical", "canonical", kWarning,
                        Cat({"Canonical URL is not parseable: ", trimmed})));
    return out;
  }
  absl::StatusOr<url::GenericURL> page = url::Parse(TrimSpace(page_url));
  // A page URL that fails to parse leaves nothing to compare against, so a canonical that parsed
  // gets no issue.
  if (!page.ok()) return out;
  const url::GenericURL resolved = page->ResolveReference(*canonical_url);
  // An equal key means the same page, even when query, fragment, port, host case or a trailing
  // slash differ.
  if (canonicalKey(*page) == canonicalKey(resolved)) return out;
  if (isWWWApexHostVariant(&*page, &resolved)) {
    out.push_back(Issue("canonical", "canonical", kInfo,
                        absl::StrCat("Canonical uses the alternate www/apex host (",
                                     resolved.String(),
                                     "). Prefer a 301 between hosts; canonical alone is a "
                                     "weaker signal.")));
  } else {
    out.push_back(Issue("canonical", "canonical", kWarning,
                        absl::StrCat("Canonical URL points to a different page (",
                                     resolved.String(), ")")));
  }
  return out;
}

std::vector<VerificationIssue> VerifyImageAlts(const html::Document& doc) {
  std::vector<VerificationIssue> out;
  int64_t missing = 0;
  for (const html::Node& n : doc.Elements()) {
    if (n.TagName() != "img") continue;
    const std::optional<std::string_view> alt = n.Attr("alt");
    // An absent alt and an alt holding only white space count alike.
    if (!alt.has_value() || IsBlank(*alt)) ++missing;
  }
  if (missing == 0) return out;
  std::string message(kImageAltMessage);
  // For 3 images the text becomes "3 images" followed by the stored message minus its 7-byte "1
  // image" prefix.
  if (missing > 1) {
    message = absl::StrCat(missing, " images", message.substr(std::string_view("1 image").size()));
  }
  out.push_back(Issue("images", "alt", kWarning, std::move(message)));
  return out;
}

std::vector<VerificationIssue> VerifyIcon(const html::Document& doc) {
  std::vector<VerificationIssue> out;
  for (const html::Node& n : doc.Elements()) {
    if (n.TagName() != "link") continue;
    // rel is trimmed, lower-cased and searched for "icon" as a substring, so "shortcut icon",
    // "Apple-Touch-Icon" and "mask-icon" all qualify.
    const std::string_view rel = TrimSpace(n.AttrOr("rel"));
    // A link with a blank rel or a blank href is skipped and does not end the search.
    if (rel.empty() || IsBlank(n.AttrOr("href"))) continue;
    // The first qualifying link ends the scan with no issue; only reaching the end of the loop
    // reports the missing icon.
    if (ToLowerUnicode(rel).find("icon") != std::string::npos) return out;
  }
  out.push_back(Issue("icon", "favicon", kInfo, std::string(kIconMessage)));
  return out;
}

namespace {

// Runs `check` on the parse of `html`; blank or unparsable HTML gives nothing.
template <class Check>
std::vector<VerificationIssue> OnParsedHTML(std::string_view html, Check check) {
  // Blank HTML returns before parsing, so the text form of VerifyIcon reports nothing where the
  // Document form would report a missing icon.
  if (IsBlank(html)) return {};
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  // A parse failure is silent: no issue of any kind.
  if (!doc.ok()) return {};
  return check(*doc);
}

}  // namespace

std::vector<VerificationIssue> VerifyImageAlts(std::string_view html) {
  return OnParsedHTML(html, [](const html::Document& d) { return VerifyImageAlts(d); });
}

std::vector<VerificationIssue> VerifyIcon(std::string_view html) {
  return OnParsedHTML(html, [](const html::Document& d) { return VerifyIcon(d); });
}

std::vector<VerificationIssue> VerifyXRobotsTag(std::string_view value) {
  static constexpr std::string_view kDirectives[] = {"noindex",   "none",      "nofollow",
                                                     "noarchive", "nosnippet", "noimageindex"};
  std::vector<VerificationIssue> out;
  const std::string_view trimmed = TrimSpace(value);
  if (trimmed.empty()) return out;
  const std::string lower = ToLowerUnicode(trimmed);
  std::vector<std::string_view> found;
  // Iterates the directive list, not the header value, so found directives appear in kDirectives
  // order: "nosnippet,noindex,none" reports "noindex, none, nosnippet".
  for (std::string_view directive : kDirectives) {
    if (lower.find(directive) != std::string::npos) found.push_back(directive);
  }
  if (found.empty()) return out;
  std::string found_text;
  for (std::string_view directive : found) {
    if (!found_text.empty()) found_text += ", ";
    found_text += directive;
  }
  out.push_back(Issue("x_robots_tag", "X-Robots-Tag", kWarning,
                      Cat({"Page has X-Robots-Tag that may prevent indexing or following: ",
                           found_text})));
  return out;
}

std::vector<VerificationIssue> VerifyWebMCP(absl::Span<const model::WebMCPTool> tools) {
  std::vector<VerificationIssue> out;
  for (const model::WebMCPTool& tool : tools) {
    if (!IsBlank(tool.description)) continue;
    // The field is "tool:" plus the name even when the name is empty, so several nameless tools
    // give identical fields.
    out.push_back(Issue("webmcp", Cat({"tool:", tool.name}), kWarning,
                        "WebMCP tool is missing a description. AI agents won't know how to "
                        "use it."));
  }
  return out;
}

std::vector<VerificationIssue> Verify(const model::Result& result, const html::Document* doc) {
  std::vector<VerificationIssue> out;
  Append(out, VerifyMeta(result.title, result.description));
  Append(out, VerifyOpenGraph(result.open_graph));
  Append(out, VerifyTwitterCard(result.twitter_graph));
  // VerifyContent(result.BestExtractedText()), without building the text.
  Append(out, ThinContentIssues(result.BestExtractedWordsUpTo(kThinContentWords)));
  Append(out, VerifyHTTP(result.status_code, result.redirect_count, result.response_time_ms));

  // Reads the stored h1_count, not the markup, so headings in result.html do not change this
  // issue.
  if (result.h1_count == 0) {
    out.push_back(Issue("h1", "", kWarning, "Missing H1 heading"));
  } else if (result.h1_count > 1) {
    out.push_back(Issue("h1", "", kInfo,
                        "Multiple H1 headings; consider using a single H1 per page"));
  }

  Append(out, VerifyCanonical(result.canonical_url, result.url));

  // Only a non-empty JSON array counts as present. A lone object or string still reports missing,
  // while an array holding just null passes.
  if (!result.jsonld.is_array() || result.jsonld.empty()) {
    out.push_back(Issue("jsonld", "", kInfo, "No JSON-LD structured data found on this page"));
  }

  // Blank HTML skips the image and icon checks even when a document was passed in.
  if (!IsBlank(result.html)) {
    // Owns a locally parsed document; it must stay in scope for as long as doc points into it.
    std::optional<html::Document> parsed;
    if (doc == nullptr) {
      absl::StatusOr<html::Document> d = html::Document::Parse(result.html);
      // On a parse failure doc stays null and the markup checks are skipped without any issue.
      if (d.ok()) {
        parsed.emplace(*std::move(d));
        doc = &*parsed;
      }
    }
    if (doc != nullptr) {
      Append(out, VerifyImageAlts(*doc));
      Append(out, VerifyIcon(*doc));
    }
  }

  Append(out, VerifyXRobotsTag(result.x_robots_tag));

  // Any non-blank Content-Encoding passes, whatever it names; only a blank one is reported.
  if (IsBlank(result.content_encoding)) {
    out.push_back(Issue("compression", "Content-Encoding", kInfo,
                        "Response is not compressed; consider enabling gzip or brotli "
                        "compression to reduce bandwidth"));
  }

  if (result.robots_disallowed) {
    out.push_back(Issue("robots", "robots.txt", kWarning,
                        "URL is disallowed by robots.txt for this user agent"));
  }

  Append(out, VerifyWebMCP(result.webmcp_tools));
  return out;
}

std::vector<model::SchemaError> ValidateJSONLDErrors(Registry& registry,
                                                     const nlohmann::json& data,
                                                     absl::Span<const std::string_view> modes) {
  // Null and discarded values return early, before any validation.
  if (data.is_null() || data.is_discarded()) return {};
  ValidateOptions options;
  // Only the first mode is used; with none given, options.mode keeps its default.
  if (!modes.empty()) options.mode = std::string(modes.front());
  return Validate(registry, data, options);
}

std::vector<model::SchemaError> ValidateJSONLDErrors(const nlohmann::json& data,
                                                     absl::Span<const std::string_view> modes) {
  // Checked before GetRegistry, so a null value never touches the process-wide registry.
  if (data.is_null() || data.is_discarded()) return {};
  return ValidateJSONLDErrors(GetRegistry(), data, modes);
}

}  // namespace orbisk::analysis
