// The links of a page: one walk of its tree that reads every link
// (ReadLinks), the internal link graph resolved from it — the outgoing links
// to pages of the same site (same registrable domain as the site URL) with
// their anchor texts — and the classification of anchor texts as empty,
// generic or overused. The stored graph is in storage/page_links.h, the
// anchor text report in reports/anchor_text.h.
//
// A link is an `a` element (any letter case, nested ones included) with an
// href that, trimmed, is neither empty, a fragment ("#...") nor a
// "javascript:" URL, resolves against the page URL to a URL with a host on
// the site's registrable domain, is not a non-content URL (url/keys.h) and
// normalises (NormalizeURL) to a non-empty text.
//
// The forms taking HTML text parse it themselves; blank or unparsable HTML,
// or an empty or unparsable page or site URL, gives nothing.
//
// Thread-safety: re-entrant; the generic-anchor list is a constant.
#ifndef ORBISK_ANALYSIS_LINK_GRAPH_H_
#define ORBISK_ANALYSIS_LINK_GRAPH_H_

#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "model/links.h"

namespace orbisk::analysis {

// Anchor classes returned by ClassifyAnchorIssue.
inline constexpr std::string_view kAnchorEmpty = "empty";
inline constexpr std::string_view kAnchorGeneric = "generic";
inline constexpr std::string_view kAnchorOverused = "overused";
inline constexpr std::string_view kAnchorOK = "ok";

// A short, non-generic anchor text used on this many link rows of a
// property or more is overused.
inline constexpr int64_t kOverusedAnchorCount = 8;
// Anchor texts of more words than this are never overused.
inline constexpr size_t kOverusedAnchorMaxWords = 4;

// The 15 generic anchor texts ("click here", "read more", ...), lower case.
const std::vector<std::string_view>& GenericAnchorTexts();

// Every `a` element with an href and the first `base` href of the page, in
// one walk of its tree (see model::LinkList for what each entry holds).
model::LinkList ReadLinks(const html::Document& doc);

// The page's internal links from its link list: the distinct targets and
// the distinct (target, anchor text) pairs, in document order. Hrefs are
// trimmed and resolved against the page URL; a `base` element is not
// consulted.
model::PageLinks ResolvePageLinks(const model::LinkList& links, std::string_view page_url,
                                  std::string_view site_url);

// ResolvePageLinks(ReadLinks(doc), ...), and the same from HTML text.
model::PageLinks ExtractPageLinks(const html::Document& doc, std::string_view page_url,
                                  std::string_view site_url);
model::PageLinks ExtractPageLinks(std::string_view html, std::string_view page_url,
                                  std::string_view site_url);

// The pairs and the targets of ExtractPageLinks on their own.
std::vector<model::InternalLink> ExtractInternalLinksWithAnchors(const html::Document& doc,
                                                                 std::string_view page_url,
                                                                 std::string_view site_url);
std::vector<model::InternalLink> ExtractInternalLinksWithAnchors(std::string_view html,
                                                                 std::string_view page_url,
                                                                 std::string_view site_url);
std::vector<std::string> extractInternalLinks(const html::Document& doc,
                                              std::string_view page_url,
                                              std::string_view site_url);
std::vector<std::string> extractInternalLinks(std::string_view html, std::string_view page_url,
                                              std::string_view site_url);

// The text of every text node below `element`, in document order and without
// separators (comments and attribute values excluded), normalised with
// normalizeAnchorText. The null node gives "".
std::string textContent(html::Node element);

// Trimmed, with every run of Unicode white space replaced by one blank.
std::string normalizeAnchorText(std::string_view text);

// "empty" for a text that normalises to nothing; "generic" when the
// lower-cased normalised text is one of GenericAnchorTexts(); "ok" when
// `count` (the text's use count over the property's link rows) is below 8 or
// the text has more than 4 words; otherwise "overused".
std::string_view ClassifyAnchorIssue(std::string_view anchor_text, int64_t count);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_LINK_GRAPH_H_
