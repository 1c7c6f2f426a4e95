// The link records of a page, from the raw `a` elements read off its tree to
// the resolved internal links the link store keeps and the rows of the
// anchor text report.
//
// A page's links are read from its tree once (analysis::ReadLinks); every
// later step — the crawl's list of pages to visit, the builder's link counts,
// the stored link graph — works from that list without the tree.
//
// Thread-safety: plain values; copy freely, share read-only.
#ifndef ORBISK_MODEL_LINKS_H_
#define ORBISK_MODEL_LINKS_H_

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "encoding/record.h"

namespace orbisk::model {

// One `a` element that has an href attribute, in document order.
struct RawLink {
  // The attribute value exactly as written (not trimmed).
  std::string href;
  // The element's text, white space collapsed; filled only for links that
  // can be internal links (trimmed href neither empty, a fragment nor a
  // "javascript:" URL), empty for the rest.
  std::string anchor;

  bool operator==(const RawLink&) const = default;
};

// Every link of one page as its tree has them.
struct LinkList {
  // The href of the first `base` element that has one, as written.
  std::optional<std::string> base_href;
  std::vector<RawLink> links;

  bool operator==(const LinkList&) const = default;
};

// One outgoing internal link with its text.
struct InternalLink {
  std::string ToURL;       // normalised absolute target
  std::string AnchorText;  // normalised, may be empty

  bool operator==(const InternalLink&) const = default;
};

// The internal links of one page: the distinct targets and the distinct
// (target, anchor text) pairs, each in document order.
struct PageLinks {
  std::vector<std::string> targets;
  std::vector<InternalLink> anchors;

  bool operator==(const PageLinks&) const = default;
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

}  // namespace orbisk::model

#endif  // ORBISK_MODEL_LINKS_H_
