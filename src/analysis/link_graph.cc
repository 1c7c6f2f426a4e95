/*
 * Builds a page's internal link graph in two stages. ReadLinks walks the element tree once,
 * keeping every `a` href with its anchor text and the first `base` href. ResolvePageLinks then
 * filters each raw href, first cheaply by its text (CandidateHref) and then by resolving it
 * against the page (InternalTarget). Each surviving target goes into a LinkSet, which drops
 * repeats but keeps first-seen order. The ExtractPageLinks and Extract*Links overloads only parse
 * HTML or pick one half of the result. ClassifyAnchorIssue grades anchor texts on its own, using
 * the same normalisation as textContent.
 */
#include "analysis/link_graph.h"

#include <optional>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "common/text.h"
#include "url/generic_url.h"
#include "url/keys.h"

namespace orbisk::analysis {
namespace {

// The page URL parsed, and the site's host name; nullopt when either URL is
// empty or does not parse.
struct LinkBase {
  // Kept parsed so that every href is resolved against it without parsing the page URL again.
  url::GenericURL page;
  // Only the host of the site URL is kept; its scheme and path play no part in deciding whether a
  // link is internal.
  std::string site_host;
};

std::optional<LinkBase> ParseBase(std::string_view page_url, std::string_view site_url) {
  if (page_url.empty() || site_url.empty()) return std::nullopt;
  absl::StatusOr<url::GenericURL> page = url::Parse(page_url);
  if (!page.ok()) return std::nullopt;
  absl::StatusOr<url::GenericURL> site = url::Parse(site_url);
  if (!site.ok()) return std::nullopt;
  // Both URLs must parse; a bad site URL empties the result even when the page URL is fine.
  return LinkBase{*std::move(page), site->Hostname()};
}

// The href trimmed; nullopt when the link cannot be an internal link
// whatever the page (empty, a fragment or a javascript: link).
std::optional<std::string_view> CandidateHref(std::string_view href_attr) {
  std::string_view href = TrimSpace(href_attr);
  // The tests run on the trimmed text, so "  #x" counts as a fragment; other schemes such as
  // mailto: get through here and are judged by InternalTarget.
  if (href.empty() || href.front() == '#' || href.starts_with("javascript:")) {
    return std::nullopt;
  }
  return href;
}

// The normalised internal target of a candidate href, or "" when it is not
// an internal link.
std::string InternalTarget(std::string_view href, const LinkBase& base) {
  // Resolution is relative to the page URL, so "other?id=1" on /blog/post becomes
  // /blog/other?id=1; an href that resolves to a URL without a host is dropped.
  absl::StatusOr<url::GenericURL> resolved = base.page.Parse(href);
  if (!resolved.ok() || resolved->host.empty()) return "";
  // Comparing registrable domains admits subdomains such as shop.example.com for example.com and
  // rejects look-alikes such as example.com.evil.org.
  if (!url::SameRegistrableDomain(resolved->Hostname(), base.site_host)) return "";
  if (url::IsNonContentURL(&*resolved)) return "";
  // The normalised text is the key used for dropping repeats; as the tests show, "/b/" and "/b"
  // become one target and "#x" fragments are removed.
  return url::NormalizeURL(resolved->String());
}

// Gathers the distinct targets and (target, anchor text) pairs in the
// order they come.
class LinkSet {
 public:
  // Each target enters `targets` once and each (target, anchor) pair enters `anchors` once, both
  // in order of first occurrence.
  void Add(std::string target, std::string anchor) {
    std::string key = target;
    // The NUL separator keeps ("a", "bc") and ("ab", "c") from building the same key.
    key.push_back('\0');
    key += anchor;
    if (seen_pairs_.insert(std::move(key)).second) {
      // target is copied because the target set below still needs it; anchor is not used again, so
      // it is moved.
      out_.anchors.push_back(model::InternalLink{target, std::move(anchor)});
    }
    // insert copies target into the set before the move, so the move comes after its last read.
    if (seen_targets_.insert(target).second) out_.targets.push_back(std::move(target));
  }
  // The seen sets are not cleared, so an Add after Take would still skip entries already taken.
  model::PageLinks Take() { return std::move(out_); }

 private:
  model::PageLinks out_;
  absl::flat_hash_set<std::string> seen_targets_;
  // Kept apart from seen_targets_ because one target may head several pairs but must appear once
  // in targets.
  absl::flat_hash_set<std::string> seen_pairs_;
};

std::optional<html::Document> ParseHTML(std::string_view html) {
  // Whitespace-only HTML is rejected before the parser runs, so it gives no document rather than
  // an empty one.
  if (TrimSpace(html).empty()) return std::nullopt;
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  if (!doc.ok()) return std::nullopt;
  return *std::move(doc);
}

}  // namespace

const std::vector<std::string_view>& GenericAnchorTexts() {
  // Allocated once and never freed, so the static has no destructor to run at exit; the
  // string_views point at literals that live for the whole program.
  static const auto* const kTexts = new std::vector<std::string_view>{
      "click here", "here",     "read more", "learn more", "more",
      "this",       "link",     "page",      "website",    "continue",
      "see more",   "view more", "details",  "go",         "tap here",
  };
  return *kTexts;
}

model::LinkList ReadLinks(const html::Document& doc) {
  model::LinkList out;
  // One pass over every element handles both `a` and `base`, which also reaches nested anchors and
  // anchors inside svg.
  for (html::Node node : doc.Elements()) {
    if (node.IsNamed("a")) {
      std::optional<std::string_view> href = node.Attr("href");
      // An `a` without an href attribute is skipped, but href="" is kept and dropped later by
      // CandidateHref.
      if (!href.has_value()) continue;
      model::RawLink link{std::string(*href), {}};
      // Anchor text is gathered only for hrefs that could be internal, so fragment and javascript:
      // links keep an empty anchor and their subtree is never read.
      if (CandidateHref(*href).has_value()) link.anchor = textContent(node);
      out.links.push_back(std::move(link));
    } else if (!out.base_href.has_value() && node.IsNamed("base")) {
      if (std::optional<std::string_view> href = node.Attr("href")) out.base_href.emplace(*href);
    }
  }
  return out;
}

model::PageLinks ResolvePageLinks(const model::LinkList& list, std::string_view page_url,
                                  std::string_view site_url) {
  std::optional<LinkBase> base = ParseBase(page_url, site_url);
  // An unusable page or site URL gives an empty PageLinks without looking at any link.
  if (!base.has_value()) return {};
  LinkSet links;
  for (const model::RawLink& link : list.links) {
    // Checked again because ReadLinks keeps every raw href; the trimmed text returned here is what
    // makes " other?id=1#frag " resolve.
    std::optional<std::string_view> href = CandidateHref(link.href);
    if (!href.has_value()) continue;
    std::string target = InternalTarget(*href, *base);
    if (!target.empty()) links.Add(std::move(target), link.anchor);
  }
  return links.Take();
}

model::PageLinks ExtractPageLinks(const html::Document& doc, std::string_view page_url,
                                  std::string_view site_url) {
  // Repeats ParseBase's test so that the tree walk in ReadLinks is skipped when nothing could come
  // out.
  if (page_url.empty() || site_url.empty()) return {};
  return ResolvePageLinks(ReadLinks(doc), page_url, site_url);
}

model::PageLinks ExtractPageLinks(std::string_view html, std::string_view page_url,
                                  std::string_view site_url) {
  // Checked before parsing so that an empty URL never costs an HTML parse.
  if (page_url.empty() || site_url.empty()) return {};
  std::optional<html::Document> doc = ParseHTML(html);
  if (!doc.has_value()) return {};
  return ExtractPageLinks(*doc, page_url, site_url);
}

std::vector<model::InternalLink> ExtractInternalLinksWithAnchors(const html::Document& doc,
                                                                 std::string_view page_url,
                                                                 std::string_view site_url) {
  return ExtractPageLinks(doc, page_url, site_url).anchors;
}

std::vector<model::InternalLink> ExtractInternalLinksWithAnchors(std::string_view html,
                                                                 std::string_view page_url,
                                                                 std::string_view site_url) {
  return ExtractPageLinks(html, page_url, site_url).anchors;
}

std::vector<std::string> extractInternalLinks(const html::Document& doc,
                                              std::string_view page_url,
                                              std::string_view site_url) {
  return ExtractPageLinks(doc, page_url, site_url).targets;
}

std::vector<std::string> extractInternalLinks(std::string_view html, std::string_view page_url,
                                              std::string_view site_url) {
  return ExtractPageLinks(html, page_url, site_url).targets;
}

std::string textContent(html::Node element) {
  // A null node, such as a default-constructed html::Node, converts to false and gives "".
  if (!element) return "";
  return normalizeAnchorText(element.Text());
}

// Shared by textContent and ClassifyAnchorIssue so stored anchors and classified anchors are
// normalised alike.
std::string normalizeAnchorText(std::string_view text) { return CollapseSpace(text); }

std::string_view ClassifyAnchorIssue(std::string_view anchor_text, int64_t count) {
  std::string text = normalizeAnchorText(anchor_text);
  // Emptiness is judged after normalisation, so " \n " is empty whatever its count.
  if (text.empty()) return kAnchorEmpty;
  std::string lower = ToLowerUnicode(text);
  for (std::string_view generic : GenericAnchorTexts()) {
    // Only whole texts match: "Click  Here" collapses and lowers to "click here" and is generic,
    // while "here now" is not.
    if (lower == generic) return kAnchorGeneric;
  }
  // Either way out gives "ok": "Pricing plans today" is ok at 7 uses and overused at 8, and five
  // words are ok even at 1000 uses.
  if (count < kOverusedAnchorCount || Fields(text).size() > kOverusedAnchorMaxWords) {
    return kAnchorOK;
  }
  return kAnchorOverused;
}

}  // namespace orbisk::analysis
