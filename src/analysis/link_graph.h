// The internal link graph of a page: its outgoing links to pages of the same
// site (same registrable domain as the site URL) with their anchor texts, and
// the classification of anchor texts as empty, generic or overused. The
// stored graph and the reports over it are in storage/page_links.h.
//
// A link is an `a` element (any letter case, nested ones included) with an
// href that, trimmed, is neither empty, a fragment ("#...") nor a
// "javascript:" URL, resolves against the page URL to a URL with a host on
// the site's registrable domain, is not a non-content URL (url/keys.h) and
// normalises (NormalizeURL) to a non-empty text.
//
// The Document forms share one parse of the page; the forms taking HTML text
// parse it themselves (blank or unparsable HTML, or an empty or unparsable
// page or site URL, gives nothing).
//
// Thread-safety: re-entrant; the generic-anchor list is a constant.
#ifndef ORBISK_ANALYSIS_LINK_GRAPH_H_
#define ORBISK_ANALYSIS_LINK_GRAPH_H_

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "encoding/record.h"
#include "html/document.h"

namespace orbisk::analysis {

// One outgoing internal link with its text.
struct InternalLink {
  std::string ToURL;       // normalised absolute target
  std::string AnchorText;  // normalised, may be empty

  bool operator==(const InternalLink&) const = default;
};

// One row of the anchor text report.
struct AnchorTextRow {
  std::string FromURL;       // source page URL as stored
  std::string ToURL;         // target URL
  std::string FromResultID;  // the source page's result ID, when known
  std::string ToResultID;    // the target's result ID, when known
  std::string AnchorText;    // normalised anchor text
  std::string IssueType;     // "empty", "generic" or "overused"

  bool operator==(const AnchorTextRow&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("FromURL", &AnchorTextRow::FromURL, "from_url"),
      encoding::MakeField("ToURL", &AnchorTextRow::ToURL, "to_url"),
      encoding::MakeField("FromResultID", &AnchorTextRow::FromResultID, "from_result_id",
                          encoding::kOmitEmpty),
      encoding::MakeField("ToResultID", &AnchorTextRow::ToResultID, "to_result_id",
                          encoding::kOmitEmpty),
      encoding::MakeField("AnchorText", &AnchorTextRow::AnchorText, "anchor_text"),
      encoding::MakeField("IssueType", &AnchorTextRow::IssueType, "issue_type"));
};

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

// The distinct (target, anchor text) pairs of the page's internal links, in
// document order.
std::vector<InternalLink> ExtractInternalLinksWithAnchors(const html::Document& doc,
                                                          std::string_view page_url,
                                                          std::string_view site_url);
std::vector<InternalLink> ExtractInternalLinksWithAnchors(std::string_view html,
                                                          std::string_view page_url,
                                                          std::string_view site_url);

// The distinct targets of the page's internal links, in document order.
std::vector<std::string> extractInternalLinks(const html::Document& doc,
                                              std::string_view page_url,
                                              std::string_view site_url);
std::vector<std::string> extractInternalLinks(std::string_view html, std::string_view page_url,
                                              std::string_view site_url);

// Both lists from one walk: the distinct targets and the distinct pairs, as
// the two functions above give them.
struct PageLinks {
  std::vector<std::string> targets;
  std::vector<InternalLink> anchors;
};
PageLinks ExtractPageLinks(const html::Document& doc, std::string_view page_url,
                           std::string_view site_url);
PageLinks ExtractPageLinks(std::string_view html, std::string_view page_url,
                           std::string_view site_url);

// The `a` elements of a page that may be internal links, in document order:
// the href as written (trimmed) and the anchor text (textContent). Reading
// them needs the tree; resolving them (ResolvePageLinks) does not, so the
// two can run apart: ResolvePageLinks(CollectLinks(doc), ...) equals
// ExtractPageLinks(doc, ...).
struct RawLink {
  std::string href;
  std::string anchor;
};
std::vector<RawLink> CollectLinks(const html::Document& doc);
PageLinks ResolvePageLinks(const std::vector<RawLink>& links, std::string_view page_url,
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
