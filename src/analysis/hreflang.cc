/*
 * Finds link elements whose rel mentions "alternate" and either checks their language codes and
 * targets or turns them into deduplicated HreflangLink records. AsAlternateLink is the one filter
 * both passes share, so changing it changes which links are verified and which are extracted
 * alike. VerifyHreflang reports issues per link in document order and parses the page URL only
 * once a link needs it. ExtractHreflang resolves each href against the page URL and drops repeats
 * keyed on the lower-cased code plus the normalised URL. The text forms go through OnParsedHTML,
 * which gives an empty list for blank or unparsable HTML.
 */
#include "analysis/hreflang.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "common/text.h"
#include "re2/re2.h"
#include "url/generic_url.h"
#include "url/keys.h"

namespace orbisk::analysis {

using model::HreflangLink;
using model::VerificationIssue;

namespace {

// Compiled once into a static that is never destroyed. The match is anchored and case-insensitive,
// so "EN-us" and "X-DEFAULT" pass, while "en-US-x" (two subtags) and "en-abcdefghi" (a
// nine-character subtag) fail.
const RE2& HreflangPattern() {
  static const RE2* const pattern =
      new RE2("^(?i:[a-z]{2,8}(?:-[a-z0-9]{2,8})?|x-default)$");
  return *pattern;
}

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

struct AlternateLink {
  std::string_view hreflang;  // trimmed
  std::string_view href;      // trimmed
};

// The alternate-language parts of `n`, or nullopt when it is not a link
// element whose rel contains "alternate" with a non-blank hreflang or href.
std::optional<AlternateLink> AsAlternateLink(const html::Node& n) {
  if (!n.IsNamed("link")) return std::nullopt;
  const std::string_view rel = n.AttrOr("rel");
  // rel is matched as a lower-cased substring, so "Alternate Stylesheet" qualifies; a missing or
  // empty rel never does.
  if (rel.empty() || ToLowerUnicode(rel).find("alternate") == std::string::npos) {
    return std::nullopt;
  }
  AlternateLink link{TrimSpace(n.AttrOr("hreflang")), TrimSpace(n.AttrOr("href"))};
  // A link with only one of the two is kept so that VerifyHreflang can report the blank one;
  // ExtractHreflang drops such links itself.
  if (link.hreflang.empty() && link.href.empty()) return std::nullopt;
  return link;
}

bool LooksLikeValidURL(const absl::StatusOr<url::GenericURL>& base, std::string_view href) {
  if (href.empty() || !base.ok()) return false;
  absl::StatusOr<url::GenericURL> resolved = base->Parse(href);
  if (!resolved.ok()) return false;
  // Parsing alone is not enough. Against a scheme-less base such as "example.com/en", "de/page"
  // resolves to a URL without a scheme and is rejected, while "/de/page" and "#de" pass on their
  // prefix.
  return resolved->IsAbs() || href.starts_with("/") || href.starts_with("#");
}

template <class T, class Fn>
std::vector<T> OnParsedHTML(std::string_view html, Fn fn) {
  if (TrimSpace(html).empty()) return {};
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  if (!doc.ok()) return {};
  return fn(*doc);
}

}  // namespace

bool looksLikeValidURL(std::string_view base, std::string_view href) {
  if (href.empty()) return false;
  return LooksLikeValidURL(url::Parse(base), href);
}

std::vector<VerificationIssue> VerifyHreflang(const html::Document& doc,
                                              std::string_view page_url) {
  std::vector<VerificationIssue> out;
  // Stays empty until a link needs its href checked. Once set, a failed parse is kept, and
  // LooksLikeValidURL then rejects every later href.
  std::optional<absl::StatusOr<url::GenericURL>> base;  // parsed on first need
  for (const html::Node& n : doc.Elements()) {
    const std::optional<AlternateLink> link = AsAlternateLink(n);
    if (!link.has_value() || link->hreflang.empty()) continue;
    if (!RE2::FullMatch(link->hreflang, HreflangPattern())) {
      out.push_back({"hreflang", "hreflang",
                     Cat({"Invalid hreflang code on alternate link: ", link->hreflang}),
                     std::string(model::kSeverityWarning)});
    }
    // One link can produce both a code issue and a target issue, code first. The continue keeps a
    // blank href from also being reported as an invalid URL, which LooksLikeValidURL would
    // otherwise add.
    if (link->href.empty()) {
      out.push_back({"hreflang", "href", "Alternate hreflang link is missing href target",
                     std::string(model::kSeverityWarning)});
      continue;
    }
    if (!base.has_value()) base.emplace(url::Parse(page_url));
    if (!LooksLikeValidURL(*base, link->href)) {
      out.push_back({"hreflang", "href",
                     Cat({"Alternate hreflang link has an invalid URL: ", link->href}),
                     std::string(model::kSeverityWarning)});
    }
  }
  return out;
}

std::vector<VerificationIssue> VerifyHreflang(std::string_view html, std::string_view page_url) {
  return OnParsedHTML<VerificationIssue>(
      html, [&](const html::Document& d) { return VerifyHreflang(d, page_url); });
}

std::vector<HreflangLink> ExtractHreflang(const html::Document& doc, std::string_view page_url) {
  std::vector<HreflangLink> out;
  const absl::StatusOr<url::GenericURL> base = url::Parse(page_url);
  absl::flat_hash_set<std::string> seen;
  for (const html::Node& n : doc.Elements()) {
    const std::optional<AlternateLink> link = AsAlternateLink(n);
    if (!link.has_value() || link->hreflang.empty() || link->href.empty()) continue;
    std::string href(link->href);
    if (base.ok()) {
      if (absl::StatusOr<url::GenericURL> resolved = base->Parse(link->href); resolved.ok()) {
        href = resolved->String();
      }
    }
    // The newline keeps code and URL apart in the key. The first link wins and keeps its code as
    // written, so " EN " followed by "en" for the same normalised URL yields only "EN".
    std::string key = Cat({ToLowerUnicode(link->hreflang), "\n", url::NormalizeURL(href)});
    if (!seen.insert(std::move(key)).second) continue;
    out.push_back(HreflangLink{std::string(link->hreflang), std::move(href)});
  }
  return out;
}

std::vector<HreflangLink> ExtractHreflang(std::string_view html, std::string_view page_url) {
  return OnParsedHTML<HreflangLink>(
      html, [&](const html::Document& d) { return ExtractHreflang(d, page_url); });
}

}  // namespace orbisk::analysis
