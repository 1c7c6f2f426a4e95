/*
 * Builds and edits a WorkTree, a mutable copy of a parsed document's subtree held in a flat vector
 * of WNode records linked by uint32_t indices (parent, first, last, prev, next). Attributes live
 * in one shared table, with each node owning a contiguous range, and strings made by the tree are
 * kept in a pool. The constructor copies only elements and text nodes, iteratively. The mutators
 * relink nodes and call MarkDirty, so the per-node SubtreeInfo cache (collapsed character counts,
 * link and heading characters, tag counts) is rebuilt lazily by Info and Compute, for stale nodes
 * only. OuterHTML, InnerHTML and PlainText share the iterative Walk, which takes enter and leave
 * callbacks.
 */
#include "extract/work_tree.h"

#include <array>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "common/text.h"
#include "html/text.h"

namespace orbisk::extract::internal {
namespace {

// The entries must follow the order of the Tag enum, because TagName indexes this array by the
// enum value and TagMap maps each name back to its index. Index 0, the empty name, is left out of
// the map.
constexpr std::array<std::string_view, static_cast<size_t>(Tag::kCount)> kTagNames = {
    "",         "a",       "abbr",     "address", "article",  "aside",    "audio",
    "b",        "base",    "blockquote", "body",  "br",       "button",   "canvas",
    "caption",  "center",  "cite",     "code",    "col",      "colgroup", "dd",
    "del",      "details", "dialog",   "div",     "dl",       "dt",       "em",
    "embed",    "fieldset", "figcaption", "figure", "font",   "footer",   "form",
    "h1",       "h2",      "h3",       "h4",      "h5",       "h6",       "head",
    "header",   "hgroup",  "hr",       "html",    "i",        "iframe",   "img",
    "input",    "ins",     "kbd",      "label",   "legend",   "li",       "link",
    "main",     "mark",    "math",     "menu",    "meta",     "nav",      "noscript",
    "object",   "ol",      "optgroup", "option",  "p",        "picture",  "pre",
    "q",        "s",       "samp",     "script",  "section",  "select",   "small",
    "source",   "span",    "strike",   "strong",  "style",    "sub",      "summary",
    "sup",      "svg",     "table",    "tbody",   "td",       "template", "textarea",
    "tfoot",    "th",      "thead",    "time",    "title",    "tr",       "track",
    "tt",       "u",       "ul",       "var",     "video",    "wbr"};

// Built once on first use and never freed, so the map stays usable even during static destruction.
// Lookups of names that are not in it fall back to Tag::kOther.
const absl::flat_hash_map<std::string_view, Tag>& TagMap() {
  static const auto* map = [] {
    auto* m = new absl::flat_hash_map<std::string_view, Tag>;
    for (size_t i = 1; i < kTagNames.size(); ++i) m->emplace(kTagNames[i], static_cast<Tag>(i));
    return m;
  }();
  return *map;
}

struct TagSets {
  std::array<bool, static_cast<size_t>(Tag::kCount)> block{};
  std::array<bool, static_cast<size_t>(Tag::kCount)> phrasing{};
  std::array<bool, static_cast<size_t>(Tag::kCount)> void_tag{};
};

// br, audio, video, iframe, select and textarea are in both the block and the phrasing set, so
// IsBlock and IsPhrasing are both true for them.
const TagSets& Sets() {
  static const TagSets sets = [] {
    TagSets s;
    for (Tag t : {Tag::kAddress, Tag::kArticle, Tag::kAside, Tag::kBlockquote, Tag::kBody,
                  Tag::kBr, Tag::kCaption, Tag::kCenter, Tag::kDd, Tag::kDetails, Tag::kDialog,
                  Tag::kDiv, Tag::kDl, Tag::kDt, Tag::kFieldset, Tag::kFigcaption, Tag::kFigure,
                  Tag::kFooter, Tag::kForm, Tag::kH1, Tag::kH2, Tag::kH3, Tag::kH4, Tag::kH5,
                  Tag::kH6, Tag::kHeader, Tag::kHgroup, Tag::kHr, Tag::kHtml, Tag::kLegend,
                  Tag::kLi, Tag::kMain, Tag::kMenu, Tag::kNav, Tag::kOl, Tag::kP, Tag::kPre,
                  Tag::kSection, Tag::kSummary, Tag::kTable, Tag::kTbody, Tag::kTd, Tag::kTfoot,
                  Tag::kTh, Tag::kThead, Tag::kTr, Tag::kUl, Tag::kOption, Tag::kSelect,
                  Tag::kTextarea, Tag::kVideo, Tag::kAudio, Tag::kIframe}) {
      s.block[static_cast<size_t>(t)] = true;
    }
    for (Tag t : {Tag::kA, Tag::kAbbr, Tag::kAudio, Tag::kB, Tag::kBr, Tag::kButton,
                  Tag::kCanvas, Tag::kCite, Tag::kCode, Tag::kDel, Tag::kEm, Tag::kEmbed,
                  Tag::kFont, Tag::kI, Tag::kIframe, Tag::kImg, Tag::kInput, Tag::kIns,
                  Tag::kKbd, Tag::kLabel, Tag::kMark, Tag::kMath, Tag::kObject, Tag::kPicture,
                  Tag::kQ, Tag::kS, Tag::kSamp, Tag::kScript, Tag::kSelect, Tag::kSmall,
                  Tag::kSpan, Tag::kStrike, Tag::kStrong, Tag::kSub, Tag::kSup, Tag::kSvg,
                  Tag::kTextarea, Tag::kTime, Tag::kTt, Tag::kU, Tag::kVar, Tag::kVideo,
                  Tag::kWbr, Tag::kNoscript, Tag::kTemplate, Tag::kLink, Tag::kMeta}) {
      s.phrasing[static_cast<size_t>(t)] = true;
    }
    for (Tag t : {Tag::kBase, Tag::kBr, Tag::kCol, Tag::kEmbed, Tag::kHr, Tag::kImg,
                  Tag::kInput, Tag::kLink, Tag::kMeta, Tag::kSource, Tag::kTrack, Tag::kWbr}) {
      s.void_tag[static_cast<size_t>(t)] = true;
    }
    return s;
  }();
  return sets;
}

// Besides the ASCII comma, the Arabic, small, vertical, full-width, ideographic and other Unicode
// comma forms also count toward SubtreeInfo::commas.
bool IsComma(char32_t c) {
  switch (c) {
    case U',':
    case U'\u060C':  // Arabic
    case U'\uFE50':  // small
    case U'\uFE10':  // vertical
    case U'\uFE11':  // vertical ideographic
    case U'\u2E41':  // reversed
    case U'\u2E34':  // raised
    case U'\u2E32':  // turned
    case U'\uFF0C':  // full-width
    case U'\u3001':  // ideographic
      return true;
    default:
      return false;
  }
}

// Counts the characters of text fed in pieces as if its white space were
// collapsed to single blanks and trimmed.
struct CollapsedCounter {
  // chars counts the text as if runs of white space became one blank and the ends were trimmed.
  // For "  a  b " it counts 3, for "a b": the leading blank is dropped because nothing has
  // started, one blank is counted before b, and the trailing blank stays pending.
  size_t chars = 0;
  size_t commas = 0;
  bool started = false;
  bool pending_space = false;

  // ASCII bytes take a fast path, where space and 0x09 to 0x0D count as white space. Other bytes
  // are decoded as one UTF-8 rune and tested with IsSpace.
  void Feed(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        if (b == ' ' || (b >= 0x09 && b <= 0x0D)) {
          pending_space = true;
        } else {
          Char();
          if (b == ',') ++commas;
        }
        ++i;
        continue;
      }
      DecodedRune r = DecodeRune(s.substr(i));
      if (IsSpace(r.rune)) {
        pending_space = true;
      } else {
        Char();
        if (IsComma(r.rune)) ++commas;
      }
      i += static_cast<size_t>(r.size);
    }
  }
  void Char() {
    if (pending_space && started) ++chars;
    pending_space = false;
    started = true;
    ++chars;
  }
};

}  // namespace

// tag must be below Tag::kCount, since the value is used directly as an array index.
std::string_view TagName(Tag tag) { return kTagNames[static_cast<size_t>(tag)]; }

Tag TagFromName(std::string_view name) {
  auto it = TagMap().find(name);
  return it == TagMap().end() ? Tag::kOther : it->second;
}

// Relies on kH1 through kH6 being consecutive enum values, as they are in kTagNames.
bool IsHeading(Tag t) { return t >= Tag::kH1 && t <= Tag::kH6; }
bool IsBlock(Tag t) { return Sets().block[static_cast<size_t>(t)]; }
bool IsPhrasing(Tag t) { return Sets().phrasing[static_cast<size_t>(t)]; }
bool IsVoid(Tag t) { return Sets().void_tag[static_cast<size_t>(t)]; }

// Counts code points. An undecodable byte counts as one character and advances one byte, so the
// loop always moves forward.
size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = DecodeRune(s.substr(i, 4));
    i += static_cast<size_t>(r.size > 0 ? r.size : 1);
    ++n;
  }
  return n;
}

// Requires i < s.size(). It reports in *len how many bytes the character at i spans, so callers
// can step over it whether or not it is white space.
bool SpaceAt(std::string_view s, size_t i, size_t* len) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    *len = 1;
    return b == ' ' || (b >= 0x09 && b <= 0x0D);
  }
  DecodedRune r = DecodeRune(s.substr(i, 4));
  *len = static_cast<size_t>(r.size > 0 ? r.size : 1);
  return IsSpace(r.rune);
}

// Reserves room for the document's node count plus some headroom for nodes added later. A null
// root yields a tree that is a single empty div.
WorkTree::WorkTree(const html::Document& doc, html::Node root) {
  nodes_.reserve(doc.size() + 64);
  attrs_.reserve(doc.size());
  if (!root) {
    root_ = NewElement(Tag::kDiv);
    return;
  }
  // Elements outside the HTML namespace keep their name but get no HTML tag, except svg and math,
  // so tag-based rules skip foreign content. Namespaced attributes gain a prefix ("xlink:href"); a
  // plain xmlns attribute keeps its name. Because each element's attributes are pushed in one run,
  // they form the range [attr_begin, attr_begin + attr_count).
  auto copy_element = [&](html::Node src) {
    uint32_t id = static_cast<uint32_t>(nodes_.size());
    nodes_.emplace_back();
    WNode& n = nodes_.back();
    n.kind = Kind::kElement;
    n.name = src.TagName();
    n.foreign = src.ns() != html::Namespace::kHTML;
    n.tag = n.foreign ? (n.name == "svg" ? Tag::kSvg : n.name == "math" ? Tag::kMath : Tag::kOther)
                      : TagFromName(n.name);
    had_tag_[static_cast<size_t>(n.tag)] = true;
    n.attr_begin = static_cast<uint32_t>(attrs_.size());
    for (const html::Attribute& a : src.Attributes()) {
      std::string_view name = a.name;
      switch (a.ns) {
        case html::AttrNamespace::kXLink:
          name = Own("xlink:" + std::string(a.name));
          break;
        case html::AttrNamespace::kXML:
          name = Own("xml:" + std::string(a.name));
          break;
        case html::AttrNamespace::kXMLNS:
          if (a.name != "xmlns") name = Own("xmlns:" + std::string(a.name));
          break;
        case html::AttrNamespace::kNone:
          break;
      }
      attrs_.push_back({name, a.value});
    }
    nodes_[id].attr_count = static_cast<uint32_t>(attrs_.size()) - nodes_[id].attr_begin;
    return id;
  };
  // A root that is not an element, such as a document node, is replaced by a fresh div, and its
  // children are copied under that div.
  if (root.IsElement()) {
    root_ = copy_element(root);
  } else {
    root_ = NewElement(Tag::kDiv);
  }
  // An explicit stack of (next source child, destination parent) frames copies the tree without
  // recursion, so deep nesting cannot exhaust the call stack.
  struct Frame {
    html::Node next_child;
    uint32_t dst;
  };
  std::vector<Frame> stack;
  stack.push_back({root.FirstChild(), root_});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (!f.next_child) {
      stack.pop_back();
      continue;
    }
    // f refers into stack, so the next sibling is advanced and the parent read before any
    // push_back can reallocate the vector.
    const html::Node c = f.next_child;
    f.next_child = c.NextSibling();
    const uint32_t parent = f.dst;
    // Only elements and text are copied. Comments and every other node type are dropped.
    switch (c.type()) {
      case html::NodeType::kElement: {
        const uint32_t id = copy_element(c);
        Append(parent, id);
        if (html::Node first = c.FirstChild()) stack.push_back({first, id});
        break;
      }
      case html::NodeType::kText: {
        const uint32_t id = static_cast<uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().kind = Kind::kText;
        nodes_.back().text = c.Data();
        Append(parent, id);
        break;
      }
      default:
        break;
    }
  }
}

std::string_view WorkTree::Own(std::string s) {
  pool_.push_back(std::move(s));
  return pool_.back();
}

bool WorkTree::IsAny(uint32_t i, std::initializer_list<Tag> tags) const {
  if (!IsElement(i)) return false;
  for (Tag t : tags) {
    if (nodes_[i].tag == t) return true;
  }
  return false;
}

// The new element is detached. Its attr_begin points at the current end of the table, so a SetAttr
// that comes before any other attribute is added appends in place without copying.
uint32_t WorkTree::NewElement(Tag tag) {
  const auto id = static_cast<uint32_t>(nodes_.size());
  nodes_.emplace_back();
  nodes_.back().kind = Kind::kElement;
  nodes_.back().tag = tag;
  nodes_.back().name = TagName(tag);
  nodes_.back().attr_begin = static_cast<uint32_t>(attrs_.size());
  return id;
}

uint32_t WorkTree::NewText(std::string_view text) {
  std::string_view owned = Own(std::string(text));
  const auto id = static_cast<uint32_t>(nodes_.size());
  nodes_.emplace_back();
  nodes_.back().kind = Kind::kText;
  nodes_.back().text = owned;
  return id;
}

// A no-op for a node without a parent. The old parent is marked dirty so its cached counts and its
// ancestors' are rebuilt. The detached subtree keeps its children and its own cache.
void WorkTree::Detach(uint32_t node) {
  WNode& n = nodes_[node];
  if (n.parent == kNone) return;
  MarkDirty(n.parent);
  WNode& p = nodes_[n.parent];
  if (n.prev != kNone) {
    nodes_[n.prev].next = n.next;
  } else {
    p.first = n.next;
  }
  if (n.next != kNone) {
    nodes_[n.next].prev = n.prev;
  } else {
    p.last = n.prev;
  }
  n.parent = n.prev = n.next = kNone;
}

// Detaching first lets an attached node move to a new parent; appending to its current parent
// moves it to the end. child must not be parent or one of its ancestors, or the parent links would
// form a cycle.
void WorkTree::Append(uint32_t parent, uint32_t child) {
  Detach(child);
  WNode& p = nodes_[parent];
  WNode& c = nodes_[child];
  c.parent = parent;
  c.prev = p.last;
  c.next = kNone;
  if (p.last != kNone) {
    nodes_[p.last].next = child;
  } else {
    p.first = child;
  }
  p.last = child;
  MarkDirty(parent);
}

void WorkTree::InsertBefore(uint32_t ref, uint32_t node) {
  Detach(node);
  WNode& r = nodes_[ref];
  WNode& n = nodes_[node];
  n.parent = r.parent;
  n.next = ref;
  n.prev = r.prev;
  if (r.prev != kNone) {
    nodes_[r.prev].next = node;
  } else if (r.parent != kNone) {
    nodes_[r.parent].first = node;
  }
  r.prev = node;
  if (r.parent != kNone) MarkDirty(r.parent);
}

// If old has no parent, node is still detached from where it was but is not placed anywhere. old
// ends detached, but its index stays valid, because nodes are never removed from the vector.
void WorkTree::Replace(uint32_t old, uint32_t node) {
  if (old == node) return;
  Detach(node);
  if (nodes_[old].parent == kNone) return;
  InsertBefore(old, node);
  Detach(old);
}

// Each current first child is moved in front of node. This keeps the children in order, then drops
// the emptied node. A node without a parent is left unchanged.
void WorkTree::Unwrap(uint32_t node) {
  if (nodes_[node].parent == kNone) return;
  while (nodes_[node].first != kNone) InsertBefore(node, nodes_[node].first);
  Detach(node);
}

// Marks the node dirty because Compute counts links, headings, lists and the like by tag. Clearing
// foreign makes those HTML rules apply to the node.
void WorkTree::Retag(uint32_t node, Tag tag) {
  MarkDirty(node);
  nodes_[node].tag = tag;
  nodes_[node].name = TagName(tag);
  nodes_[node].foreign = false;
}

// A linear scan of the node's range, where the first attribute with the name wins. Text nodes have
// no attributes.
std::optional<std::string_view> WorkTree::Attr(uint32_t node, std::string_view name) const {
  if (!IsElement(node)) return std::nullopt;
  const WNode& n = nodes_[node];
  for (uint32_t k = n.attr_begin; k < n.attr_begin + n.attr_count; ++k) {
    if (attrs_[k].name == name) return attrs_[k].value;
  }
  return std::nullopt;
}

std::string_view WorkTree::AttrOr(uint32_t node, std::string_view name,
                                  std::string_view fallback) const {
  auto v = Attr(node, name);
  return v ? *v : fallback;
}

// Only anchors are marked dirty, because Compute reads an anchor's href to weigh its link
// characters. The value is copied into the pool, so the caller's buffer need not outlive the call.
void WorkTree::SetAttr(uint32_t node, std::string_view name, std::string_view value) {
  if (nodes_[node].tag == Tag::kA) MarkDirty(node);  // href weighs link text
  std::string_view owned = Own(std::string(value));
  WNode& n = nodes_[node];
  for (uint32_t k = n.attr_begin; k < n.attr_begin + n.attr_count; ++k) {
    if (attrs_[k].name == name) {
      attrs_[k].value = owned;
      return;
    }
  }
  std::string_view owned_name = Own(std::string(name));
  // Move the node's attributes to the end of the table so the range can grow.
  if (n.attr_begin + n.attr_count != attrs_.size()) {
    const uint32_t begin = static_cast<uint32_t>(attrs_.size());
    for (uint32_t k = 0; k < n.attr_count; ++k) attrs_.push_back(attrs_[n.attr_begin + k]);
    nodes_[node].attr_begin = begin;
  }
  attrs_.push_back({owned_name, owned});
  ++nodes_[node].attr_count;
}

void WorkTree::RemoveAttr(uint32_t node, std::string_view name) {
  if (nodes_[node].tag == Tag::kA) MarkDirty(node);
  // Keeps every attribute whose name differs from name.
  FilterAttrs(node, [&](std::string_view n) { return n != name; });
}

// The blank between class and id keeps the end of the class and the start of the id from reading
// as one word. Class "a" and id "d" give "a d"; missing attributes give empty parts.
std::string WorkTree::ClassAndId(uint32_t node) const {
  std::string s(AttrOr(node, "class"));
  s += ' ';
  s += AttrOr(node, "id");
  return s;
}

uint32_t WorkTree::FirstElementChild(uint32_t node) const {
  uint32_t c = nodes_[node].first;
  while (c != kNone && nodes_[c].kind != Kind::kElement) c = nodes_[c].next;
  return c;
}

uint32_t WorkTree::NextElementSibling(uint32_t node) const {
  uint32_t c = nodes_[node].next;
  while (c != kNone && nodes_[c].kind != Kind::kElement) c = nodes_[c].next;
  return c;
}

uint32_t WorkTree::PrevElementSibling(uint32_t node) const {
  uint32_t c = nodes_[node].prev;
  while (c != kNone && nodes_[c].kind != Kind::kElement) c = nodes_[c].prev;
  return c;
}

size_t WorkTree::ElementChildCount(uint32_t node) const {
  size_t n = 0;
  for (uint32_t c = nodes_[node].first; c != kNone; c = nodes_[c].next) {
    if (nodes_[c].kind == Kind::kElement) ++n;
  }
  return n;
}

// The pre-order successor of node within scope. With skip_children it jumps past node's subtree.
// The climb stops at scope, so a walk never leaves the subtree, and it returns kNone after scope's
// last descendant.
uint32_t WorkTree::Next(uint32_t node, uint32_t scope, bool skip_children) const {
  if (!skip_children && nodes_[node].first != kNone) return nodes_[node].first;
  while (node != kNone && node != scope) {
    if (nodes_[node].next != kNone) return nodes_[node].next;
    node = nodes_[node].parent;
  }
  return kNone;
}

// Excludes node itself. Tag::kCount means any element, and results come in document order.
std::vector<uint32_t> WorkTree::Descendants(uint32_t node, Tag tag) const {
  std::vector<uint32_t> out;
  for (uint32_t n = Next(node, node); n != kNone; n = Next(n, node)) {
    if (nodes_[n].kind == Kind::kElement && (tag == Tag::kCount || nodes_[n].tag == tag)) {
      out.push_back(n);
    }
  }
  return out;
}

// The parent is depth 0. A max_depth of 0 or less searches all ancestors, while max_depth 1 checks
// only the parent.
bool WorkTree::HasAncestor(uint32_t node, Tag tag, int max_depth) const {
  int depth = 0;
  for (uint32_t p = nodes_[node].parent; p != kNone; p = nodes_[p].parent) {
    if (max_depth > 0 && depth == max_depth) return false;
    if (nodes_[p].tag == tag) return true;
    ++depth;
  }
  return false;
}

// A node contains itself.
bool WorkTree::Contains(uint32_t ancestor, uint32_t node) const {
  for (uint32_t p = node; p != kNone; p = nodes_[p].parent) {
    if (p == ancestor) return true;
  }
  return false;
}

// True only for nodes whose parent chain reaches the root; detached subtrees give false.
bool WorkTree::Attached(uint32_t node) const { return Contains(root_, node); }

// Joins raw text in document order without adding any separators, so NormText is needed for
// collapsed spacing.
std::string WorkTree::Text(uint32_t node) const {
  if (nodes_[node].kind == Kind::kText) return std::string(nodes_[node].text);
  std::string out;
  for (uint32_t n = Next(node, node); n != kNone; n = Next(n, node)) {
    if (nodes_[n].kind == Kind::kText) out.append(nodes_[n].text);
  }
  return out;
}

std::string WorkTree::NormText(uint32_t node) const { return CollapseSpace(Text(node)); }

namespace {

// Appends `b` to `acc`: the text monoid joins the collapsed texts with one
// blank when either side has white space at the seam; counts add up.
void Concat(SubtreeInfo* acc, const SubtreeInfo& b) {
  // any marks visible text, space marks any white space, and lead and trail mark white space at
  // the edges. A white-space-only part sets trail when acc has text, or lead when it has none, so
  // a later word still gets its blank. Example: "a " (1 char, trail) plus "b" (1 char) gives 1 + 1
  // + 1 = 3 for "a b".
  if (!b.any) {
    if (b.space) {
      if (acc->any) {
        acc->trail = true;
      } else {
        acc->lead = true;
      }
      acc->space = true;
    }
  } else if (!acc->any) {
    // For the first part with text, white space seen earlier or b's own leading blank become acc's
    // leading blank.
    const bool lead = acc->space || b.lead;
    acc->chars = b.chars;
    acc->any = true;
    acc->lead = lead;
    acc->trail = b.trail;
    acc->space = acc->space || b.space;
  } else {
    acc->chars += b.chars + ((acc->trail || b.lead) ? 1 : 0);
    acc->trail = b.trail;
    acc->space = acc->space || b.space;
  }
  acc->commas += b.commas;
  acc->link_chars += b.link_chars;
  acc->heading_chars += b.heading_chars;
  acc->list_chars += b.list_chars;
  acc->quote_chars += b.quote_chars;
  acc->links += b.links;
  acc->p += b.p;
  acc->img += b.img;
  acc->li += b.li;
  acc->input += b.input;
  acc->embeds += b.embeds;
  acc->data_tables += b.data_tables;
}

// Empty text contributes nothing: its space flag stays false. Text of white space only has no
// characters, but its space flag is set, so it can still separate words when concatenated.
SubtreeInfo TextInfo(std::string_view text) {
  CollapsedCounter c;
  c.Feed(text);
  SubtreeInfo info;
  info.chars = static_cast<uint32_t>(c.chars);
  info.commas = static_cast<uint32_t>(c.commas);
  info.any = c.started;
  size_t len;
  if (c.started) {
    info.lead = SpaceAt(text, 0, &len);
    info.trail = c.pending_space;
    info.space = info.lead || info.trail;
  } else {
    info.space = !text.empty();
  }
  return info;
}

}  // namespace

// Stops at the first node that is already stale. Compute cleans whole subtrees and skips clean
// children, so a clean node always has a clean subtree, and every ancestor of a stale node is
// stale too. Nodes created since the last Info lie beyond clean_ and end the walk.
void WorkTree::MarkDirty(uint32_t node) const {
  while (node != kNone && node < clean_.size() && clean_[node]) {
    clean_[node] = 0;
    node = nodes_[node].parent;
  }
}

// Requires info_ and clean_ to be sized to nodes_, which Info ensures. Only stale children are
// pushed, because a clean child's info_ is already current. f is flagged expanded before the
// pushes that may reallocate the stack.
void WorkTree::Compute(uint32_t node) const {
  // Post-order over the stale part of the subtree.
  struct Frame {
    uint32_t node;
    bool expanded;
  };
  std::vector<Frame> stack;
  stack.push_back({node, false});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const uint32_t x = f.node;
    if (!f.expanded) {
      f.expanded = true;
      for (uint32_t c = nodes_[x].first; c != kNone; c = nodes_[c].next) {
        if (!clean_[c]) stack.push_back({c, false});
      }
      continue;
    }
    stack.pop_back();
    const WNode& w = nodes_[x];
    SubtreeInfo info;
    if (w.kind == Kind::kText) {
      info = TextInfo(w.text);
    } else {
      // Children are concatenated in order, then the element's own tag adjusts the result. Foreign
      // elements add only their children's sums.
      for (uint32_t c = w.first; c != kNone; c = nodes_[c].next) Concat(&info, info_[c]);
      if (!w.foreign) {
        switch (w.tag) {
          case Tag::kA: {
            std::string_view href = AttrOr(x, "href");
            // Fragment links count 30% of their characters; an anchor with 20 characters and href
            // "#top" gives 6 link characters. The assignment overwrites the summed value, so
            // characters of nested links are not counted twice.
            info.link_chars =
                (!href.empty() && href.front() == '#') ? info.chars * 3 / 10 : info.chars;
            ++info.links;
            break;
          }
          case Tag::kH1:
          case Tag::kH2:
          case Tag::kH3:
          case Tag::kH4:
          case Tag::kH5:
          case Tag::kH6:
            // Headings, lists and blockquotes set their field to all of their text, replacing the
            // summed value rather than adding to it.
            info.heading_chars = info.chars;
            break;
          case Tag::kUl:
          case Tag::kOl:
            info.list_chars = info.chars;
            break;
          case Tag::kBlockquote:
            info.quote_chars = info.chars;
            break;
          case Tag::kP:
            ++info.p;
            break;
          case Tag::kImg:
            ++info.img;
            break;
          case Tag::kLi:
            ++info.li;
            break;
          case Tag::kInput:
            ++info.input;
            break;
          case Tag::kObject:
          case Tag::kEmbed:
          case Tag::kIframe:
            ++info.embeds;
            break;
          case Tag::kTable:
            if (w.data_table) ++info.data_tables;
            break;
          default:
            break;
        }
      }
    }
    info_[x] = info;
    clean_[x] = 1;
  }
}

// Grows the caches after nodes were added. New entries start stale, so their first use computes
// them.
const SubtreeInfo& WorkTree::Info(uint32_t node) const {
  if (info_.size() < nodes_.size()) {
    info_.resize(nodes_.size());
    clean_.resize(nodes_.size(), 0);
  }
  if (!clean_[node]) Compute(node);
  return info_[node];
}

TextStats WorkTree::Stats(uint32_t node) const {
  const SubtreeInfo& info = Info(node);
  return {info.chars, info.commas, info.link_chars};
}

// Text without characters has density 0. For example, 40 link characters out of 100 give 0.4.
double WorkTree::LinkDensity(uint32_t node) const {
  TextStats s = Stats(node);
  if (s.chars == 0) return 0;
  return static_cast<double>(s.link_chars) / static_cast<double>(s.chars);
}

// Uses Unicode white space through SpaceAt. An element without text nodes is blank.
bool WorkTree::IsBlank(uint32_t node) const {
  auto blank = [](std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      size_t len;
      if (!SpaceAt(s, i, &len)) return false;
      i += len;
    }
    return true;
  };
  if (nodes_[node].kind == Kind::kText) return blank(nodes_[node].text);
  for (uint32_t n = Next(node, node); n != kNone; n = Next(n, node)) {
    if (nodes_[n].kind == Kind::kText && !blank(nodes_[n].text)) return false;
  }
  return true;
}

namespace {

// Depth-first walk calling enter(n) before and leave(n) after the children
// of every node of the subtree; enter returns false to skip the children.
template <typename Enter, typename Leave>
void Walk(const WorkTree& t, uint32_t root, Enter enter, Leave leave) {
  // Calls leave on nodes whose children were skipped as well. The walk ends after leave runs on
  // root, so it never steps to the root's siblings.
  uint32_t n = root;
  bool descend = enter(n);
  while (true) {
    if (descend && t[n].first != kNone) {
      n = t[n].first;
      descend = enter(n);
      continue;
    }
    // Leave finished nodes upwards until one has a next sibling.
    while (true) {
      leave(n);
      if (n == root) return;
      if (t[n].next != kNone) {
        n = t[n].next;
        descend = enter(n);
        break;
      }
      n = t[n].parent;
    }
  }
}

}  // namespace

// Text inside elements that html::IsRawTextElement names is written unescaped; other text is
// escaped. Attribute values are always double-quoted and escaped with the attribute flag set. When
// include_self is false, the root's own start and end tags are left out.
void WorkTree::Serialize(uint32_t node, bool include_self, std::string* out) const {
  auto enter = [&](uint32_t n) {
    const WNode& w = nodes_[n];
    if (n == node && !include_self) return true;
    if (w.kind == Kind::kText) {
      const uint32_t p = w.parent;
      if (p != kNone && nodes_[p].kind == Kind::kElement &&
          html::IsRawTextElement(nodes_[p].name)) {
        out->append(w.text);
      } else {
        html::AppendEscapedHTML(w.text, false, out);
      }
      return false;
    }
    out->push_back('<');
    out->append(w.name);
    for (uint32_t k = w.attr_begin; k < w.attr_begin + w.attr_count; ++k) {
      out->push_back(' ');
      out->append(attrs_[k].name);
      out->append("=\"");
      html::AppendEscapedHTML(attrs_[k].value, true, out);
      out->push_back('"');
    }
    out->push_back('>');
    // Void HTML elements get no end tag and their children are not visited. Foreign elements
    // always get an end tag.
    return !(!w.foreign && IsVoid(w.tag));
  };
  auto leave = [&](uint32_t n) {
    const WNode& w = nodes_[n];
    if (w.kind != Kind::kElement || (n == node && !include_self)) return;
    if (!w.foreign && IsVoid(w.tag)) return;
    out->append("</");
    out->append(w.name);
    out->push_back('>');
  };
  Walk(*this, node, enter, leave);
}

std::string WorkTree::OuterHTML(uint32_t node) const {
  std::string out;
  Serialize(node, true, &out);
  return out;
}

std::string WorkTree::InnerHTML(uint32_t node) const {
  std::string out;
  Serialize(node, false, &out);
  return out;
}

// Works in two passes. First it builds raw text with a newline around each block and a space
// around each table cell; script, style and template content is skipped. Then it collapses white
// space within lines and drops empty lines. Example: "<p>a</p><p>b</p>" gives raw "\na\n\nb\n" and
// then "a\nb".
std::string WorkTree::PlainText(uint32_t node) const {
  std::string raw;
  auto enter = [&](uint32_t n) {
    const WNode& w = nodes_[n];
    if (w.kind == Kind::kText) {
      // Line breaks in text are white space; only blocks break lines.
      const size_t start = raw.size();
      raw.append(w.text);
      for (size_t i = start; i < raw.size(); ++i) {
        if (raw[i] == '\n' || raw[i] == '\r') raw[i] = ' ';
      }
      return false;
    }
    if (w.tag == Tag::kScript || w.tag == Tag::kStyle || w.tag == Tag::kTemplate) return false;
    // td and th are in the block set, so they are checked first to get spaces rather than line
    // breaks, and adjacent cells stay on one line.
    if (w.tag == Tag::kTd || w.tag == Tag::kTh) {
      raw.push_back(' ');
    } else if (IsBlock(w.tag)) {
      raw.push_back('\n');
    }
    return true;
  };
  auto leave = [&](uint32_t n) {
    const WNode& w = nodes_[n];
    if (w.kind == Kind::kElement && w.tag != Tag::kTd && w.tag != Tag::kTh && IsBlock(w.tag)) {
      raw.push_back('\n');
    } else if (w.tag == Tag::kTd || w.tag == Tag::kTh) {
      raw.push_back(' ');
    }
  };
  Walk(*this, node, enter, leave);
  // Collapse white space within lines; drop blank lines.
  std::string out;
  out.reserve(raw.size());
  bool line_has_text = false;
  bool pending_space = false;
  bool pending_newline = false;
  for (size_t i = 0; i < raw.size();) {
    size_t len;
    // A newline is kept only when its line had text, so blank lines vanish. White space at a line
    // start is dropped because pending_space is set only after text.
    if (raw[i] == '\n') {
      if (line_has_text) pending_newline = true;
      line_has_text = false;
      pending_space = false;
      ++i;
      continue;
    }
    if (SpaceAt(raw, i, &len)) {
      if (line_has_text) pending_space = true;
      i += len;
      continue;
    }
    if (pending_newline) {
      out.push_back('\n');
      pending_newline = false;
    } else if (pending_space) {
      out.push_back(' ');
    }
    pending_space = false;
    line_has_text = true;
    // Copies the whole character, len bytes, so multibyte UTF-8 stays intact.
    out.append(raw, i, len);
    i += len;
  }
  return out;
}

}  // namespace orbisk::extract::internal
