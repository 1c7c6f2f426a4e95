// A mutable copy of a parsed page for the content extractors.
//
// html::Document is immutable and shared by every consumer of a page; the
// extractors remove, move, retag and wrap nodes, so each one copies the part
// of the document it needs into a WorkTree. Nodes live in one vector and are
// linked by index (parent, first/last child, previous/next sibling), so
// detaching and re-inserting a node is O(1) and no node is ever freed while
// the tree lives. Comments, doctypes and processing instructions are not
// copied. Strings point into the source Document (which must outlive the
// tree) or into the tree's own string pool.
//
// Every walk here is iterative; the source Document already bounds the
// nesting depth.
//
// Thread-safety: a WorkTree is not synchronised; use one per thread.

#ifndef ORBISK_EXTRACT_WORK_TREE_H_
#define ORBISK_EXTRACT_WORK_TREE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"

namespace orbisk::extract::internal {

inline constexpr uint32_t kNone = UINT32_MAX;

// HTML elements the extractors reason about; everything else is kOther and
// keeps its name for serialisation.
enum class Tag : uint8_t {
  kOther,
  kA, kAbbr, kAddress, kArticle, kAside, kAudio, kB, kBase, kBlockquote, kBody,
  kBr, kButton, kCanvas, kCaption, kCenter, kCite, kCode, kCol, kColgroup, kDd,
  kDel, kDetails, kDialog, kDiv, kDl, kDt, kEm, kEmbed, kFieldset, kFigcaption,
  kFigure, kFont, kFooter, kForm, kH1, kH2, kH3, kH4, kH5, kH6, kHead, kHeader,
  kHgroup, kHr, kHtml, kI, kIframe, kImg, kInput, kIns, kKbd, kLabel, kLegend,
  kLi, kLink, kMain, kMark, kMath, kMenu, kMeta, kNav, kNoscript, kObject, kOl,
  kOptgroup, kOption, kP, kPicture, kPre, kQ, kS, kSamp, kScript, kSection,
  kSelect, kSmall, kSource, kSpan, kStrike, kStrong, kStyle, kSub, kSummary, kSup,
  kSvg, kTable, kTbody, kTd, kTemplate, kTextarea, kTfoot, kTh, kThead, kTime,
  kTitle, kTr, kTrack, kTt, kU, kUl, kVar, kVideo, kWbr,
  kCount
};

// Lower-case HTML name of a known tag ("" for kOther).
std::string_view TagName(Tag tag);
// The Tag of an HTML element name (lower-case); kOther when unknown.
Tag TagFromName(std::string_view name);

bool IsHeading(Tag t);
// Block-level elements: their boundaries separate words in plain text.
bool IsBlock(Tag t);
// Phrasing (inline) content per HTML, used when wrapping loose inline runs.
bool IsPhrasing(Tag t);
bool IsVoid(Tag t);

enum class Kind : uint8_t { kElement, kText };

struct WAttr {
  std::string_view name;
  std::string_view value;
};

struct WNode {
  uint32_t parent = kNone;
  uint32_t first = kNone;
  uint32_t last = kNone;
  uint32_t next = kNone;
  uint32_t prev = kNone;
  uint32_t attr_begin = 0;
  uint32_t attr_count = 0;
  Kind kind = Kind::kElement;
  Tag tag = Tag::kOther;
  bool foreign = false;  // SVG or MathML element
  std::string_view name;  // element name as serialised
  std::string_view text;  // text node data
  // Extractor state.
  bool scored = false;
  bool data_table = false;
  float score = 0;
};

// Text measures of a subtree, over its text with white space collapsed and
// trimmed (as a reader would see it).
struct TextStats {
  size_t chars = 0;       // code points
  size_t commas = 0;      // commas of any script
  size_t link_chars = 0;  // chars inside links (fragment-only links weigh 0.3)
};

// Aggregates of a subtree (the node included), kept up to date as the tree
// changes: text measures and element counts the extractors weigh.
struct SubtreeInfo {
  uint32_t chars = 0;          // collapsed, trimmed text length
  uint32_t commas = 0;
  uint32_t link_chars = 0;     // as TextStats::link_chars
  uint32_t heading_chars = 0;  // text inside h1-h6
  uint32_t list_chars = 0;     // text inside outermost ul/ol
  uint32_t quote_chars = 0;    // text inside outermost blockquote elements
  uint32_t links = 0;          // a elements
  uint32_t p = 0;
  uint32_t img = 0;
  uint32_t li = 0;
  uint32_t input = 0;
  uint32_t embeds = 0;         // object, embed and iframe elements
  uint32_t data_tables = 0;    // tables marked as data tables
  // White-space state of the collapsed text, for joining subtrees.
  bool any = false;    // has a non-space character
  bool lead = false;   // starts with white space
  bool trail = false;  // ends with white space
  bool space = false;  // has white space at all
};

class WorkTree {
 public:
  // Copies `root` (an element or the document node) and everything below it,
  // except comments and doctypes. `doc` must outlive the tree.
  WorkTree(const html::Document& doc, html::Node root);
  WorkTree(const WorkTree&) = delete;
  WorkTree& operator=(const WorkTree&) = delete;

  uint32_t root() const { return root_; }
  const WNode& operator[](uint32_t i) const { return nodes_[i]; }
  WNode& operator[](uint32_t i) { return nodes_[i]; }
  size_t size() const { return nodes_.size(); }

  bool IsElement(uint32_t i) const { return i != kNone && nodes_[i].kind == Kind::kElement; }
  bool IsText(uint32_t i) const { return i != kNone && nodes_[i].kind == Kind::kText; }
  bool Is(uint32_t i, Tag t) const { return IsElement(i) && nodes_[i].tag == t; }
  // Elements whose tag is one of `tags`.
  bool IsAny(uint32_t i, std::initializer_list<Tag> tags) const;

  // New detached nodes.
  uint32_t NewElement(Tag tag);
  uint32_t NewText(std::string_view text);  // copies the text

  // Tree surgery. Detach leaves the node (and its subtree) intact but
  // unlinked; the other calls detach their node argument first.
  void Detach(uint32_t node);
  void Append(uint32_t parent, uint32_t child);
  void InsertBefore(uint32_t ref, uint32_t node);
  // Puts `node` where `old` was; `old` is detached.
  void Replace(uint32_t old, uint32_t node);
  // Moves the children of `node` to its place and detaches it.
  void Unwrap(uint32_t node);
  // Changes an element's tag, keeping attributes and children.
  void Retag(uint32_t node, Tag tag);

  // Attributes.
  std::optional<std::string_view> Attr(uint32_t node, std::string_view name) const;
  std::string_view AttrOr(uint32_t node, std::string_view name, std::string_view fallback = {}) const;
  bool HasAttr(uint32_t node, std::string_view name) const { return Attr(node, name).has_value(); }
  void SetAttr(uint32_t node, std::string_view name, std::string_view value);  // copies value
  void RemoveAttr(uint32_t node, std::string_view name);
  // Keeps only the attributes for which `keep(name)` holds.
  template <typename Pred>
  void FilterAttrs(uint32_t node, Pred keep) {
    WNode& n = nodes_[node];
    uint32_t out = n.attr_begin;
    for (uint32_t k = n.attr_begin; k < n.attr_begin + n.attr_count; ++k) {
      if (keep(attrs_[k].name)) attrs_[out++] = attrs_[k];
    }
    n.attr_count = out - n.attr_begin;
  }
  const WAttr* AttrsBegin(uint32_t node) const { return attrs_.data() + nodes_[node].attr_begin; }
  const WAttr* AttrsEnd(uint32_t node) const { return AttrsBegin(node) + nodes_[node].attr_count; }

  // class and id joined by a blank, for keyword matching.
  std::string ClassAndId(uint32_t node) const;

  // Navigation.
  uint32_t FirstElementChild(uint32_t node) const;
  uint32_t NextElementSibling(uint32_t node) const;
  uint32_t PrevElementSibling(uint32_t node) const;
  size_t ElementChildCount(uint32_t node) const;
  // The next node in document order below `scope` (kNone past its end);
  // with `skip_children` the subtree of `node` is stepped over.
  uint32_t Next(uint32_t node, uint32_t scope, bool skip_children = false) const;
  // Elements below `node` in document order, optionally only those of `tag`.
  std::vector<uint32_t> Descendants(uint32_t node, Tag tag = Tag::kCount) const;
  // True when some ancestor (up to `max_depth` levels, 0 = any) is `tag`.
  bool HasAncestor(uint32_t node, Tag tag, int max_depth = 0) const;
  // True when `node` lies in the subtree of `ancestor` (or is it).
  bool Contains(uint32_t ancestor, uint32_t node) const;
  // Attached: connected to the root.
  bool Attached(uint32_t node) const;

  // textContent of the subtree.
  std::string Text(uint32_t node) const;
  // Text with white space collapsed and trimmed.
  std::string NormText(uint32_t node) const;
  TextStats Stats(uint32_t node) const;
  // Cached aggregates of the subtree (computed on demand; every tree
  // change through this class invalidates what it affects).
  const SubtreeInfo& Info(uint32_t node) const;
  // Marks the node's aggregates stale after a change the tree cannot see
  // (WNode::data_table).
  void Invalidate(uint32_t node) { MarkDirty(node); }
  // link_chars / chars (0 for an empty subtree).
  double LinkDensity(uint32_t node) const;
  // True when the subtree has no text other than white space.
  bool IsBlank(uint32_t node) const;

  // HTML serialisation of the node (outer) or of its children (inner).
  std::string OuterHTML(uint32_t node) const;
  std::string InnerHTML(uint32_t node) const;
  // Plain text with a line break at each block boundary, white space
  // collapsed within lines, blank lines dropped.
  std::string PlainText(uint32_t node) const;

  // True when the copied page had an element of `tag` (elements made later
  // are not counted): lets a search for a rare element end early.
  bool HadTag(Tag tag) const { return had_tag_[static_cast<size_t>(tag)]; }

  // Copies `s` into the tree's string pool.
  std::string_view Own(std::string s);

 private:
  void Serialize(uint32_t node, bool include_self, std::string* out) const;
  void MarkDirty(uint32_t node) const;
  void Compute(uint32_t node) const;

  std::vector<WNode> nodes_;
  std::vector<WAttr> attrs_;
  std::deque<std::string> pool_;
  uint32_t root_ = kNone;
  std::array<bool, static_cast<size_t>(Tag::kCount)> had_tag_{};
  mutable std::vector<SubtreeInfo> info_;
  mutable std::vector<uint8_t> clean_;  // info_ is current; implies clean descendants
};

// Code points of `s` (each invalid byte counts as one).
size_t CharCount(std::string_view s);

// Unicode white space test at s[i]; sets *len to the width of the character.
bool SpaceAt(std::string_view s, size_t i, size_t* len);

}  // namespace orbisk::extract::internal

#endif  // ORBISK_EXTRACT_WORK_TREE_H_
