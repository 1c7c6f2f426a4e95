#include "extract/main_content.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "absl/container/flat_hash_set.h"
#include "extract/body_hint.h"
#include "extract/furniture.h"
#include "extract/links.h"
#include "extract/metadata.h"
#include "extract/prepare.h"
#include "extract/signals.h"
#include "extract/work_tree.h"
#include "html/text.h"
#include "url/whatwg_url.h"

namespace orbisk::extract {
namespace {

using internal::kNone;
using internal::KeywordSet;
using internal::Tag;
using internal::TextStats;
using internal::WorkTree;

// Class and id words of page furniture inside or around the content.
const KeywordSet& BoilerplateKeywords() {
  static const KeywordSet set(
      {"comment", "disqus", "share", "sharing", "social", "related", "recommend", "newsletter",
       "subscribe", "signup", "sign-up", "sidebar", "breadcrumb", "promo", "advert", "sponsor",
       "cookie", "consent", "popup", "modal", "navbar", "navigation", "menu", "footer", "masthead",
       "pagination", "pager", "toolbar", "widget", "outbrain", "taboola", "tags", "tag-list",
       "byline", "dateline", "author-bio", "author-info", "skip-link", "print-only", "read-more",
       "readmore", "more-stories", "trending", "most-popular", "banner", "jump-link"},
      {"ad", "ads", "nav", "hidden", "meta", "rss", "login", "tools", "cta"});
  return set;
}

// Class and id words of regions whose text is page furniture even when it
// reads as prose (site footers, sidebars, teaser and comment regions).
const KeywordSet& FurnitureKeywords() {
  static const KeywordSet set(
      {"footer", "sidebar", "comment", "related", "recommend", "newsletter", "subscribe",
       "outbrain", "taboola", "more-stories", "trending", "most-popular", "breadcrumb",
       "cookie", "consent", "promo", "advert", "sponsor", "disqus"},
      {"ad", "ads", "nav"});
  return set;
}

// Class and id words of reader discussion under an article.
const KeywordSet& CommentKeywords() {
  static const KeywordSet set({"disqus"}, {"comment", "comments", "commentlist", "respond",
                                           "replies", "discussion"});
  return set;
}

bool IsRemovedRole(std::string_view role) {
  const std::string r = ToLowerASCII(TrimSpace(role));
  return r == "navigation" || r == "complementary" || r == "contentinfo" || r == "banner" ||
         r == "search" || r == "menu" || r == "menubar" || r == "dialog" || r == "alertdialog" ||
         r == "alert" || r == "toolbar";
}

// Streaming measure of text pieces read with white space collapsed.
struct OwnText {
  size_t chars = 0;
  size_t commas = 0;
  char last = 0;              // last non-space byte
  bool period_space = false;  // a full stop followed by white space
  bool pending_space = false;

  void Feed(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      size_t len;
      if (internal::SpaceAt(s, i, &len)) {
        if (last == '.' && !pending_space) period_space = true;
        pending_space = chars > 0;
        i += len;
        continue;
      }
      if (pending_space) ++chars;
      pending_space = false;
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == ',') ++commas;
      // Full-width and ideographic commas (U+FF0C, U+3001).
      if (b == 0xEF && s.substr(i, 3) == "\xEF\xBC\x8C") ++commas;
      if (b == 0xE3 && s.substr(i, 3) == "\xE3\x80\x81") ++commas;
      // Count one per character: skip continuation bytes.
      if ((b & 0xC0) != 0x80) ++chars;
      last = s[i];
      ++i;
    }
  }
};

class Extractor {
 public:
  Extractor(const html::Document& doc, const PageMetadata& meta, std::string_view page_url)
      : tree_(doc, doc.Body() ? doc.Body() : doc.DocumentElement()),
        meta_(meta),
        page_address_(internal::AddressKey(page_url)),
        hint_(meta.article_body) {}

  // Returns the content element, or kNone.
  uint32_t Run();
  WorkTree& tree() { return tree_; }

 private:
  void RemoveNeverContent();
  void ScoreBlocks();
  uint32_t ChooseContainer() const;
  void Prune(uint32_t container);
  // Drops the blocks a complete stated article body does not hold.
  void PruneByHint(uint32_t container);
  bool IsMarked(uint32_t n) const { return internal::IsMarkedArticle(tree_, n); }

  WorkTree tree_;
  const PageMetadata& meta_;
  // The page's own address without scheme and trailing slash: a block
  // that only prints it (a print header, a share box) is no content.
  const std::string page_address_;
  std::vector<uint32_t> address_blocks_;
  std::vector<double> value_;     // net text value of each node's subtree
  std::vector<double> positive_;  // good text of each node's subtree
  std::vector<bool> good_block_;  // blocks of prose
  std::vector<bool> furniture_;   // inside a region marked as furniture
  std::vector<bool> teaser_;      // items of teaser lists
  // The page's stated article body and how each block's own text matches
  // it (-1: not compared).
  internal::BodyHint hint_;
  std::vector<double> match_;
  bool hint_active_ = false;    // most of the statement is on the page
  bool hint_complete_ = false;  // and it reaches the article's end
};

void Extractor::RemoveNeverContent() {
  const uint32_t root = tree_.root();
  internal::RemoveFieldBoxes(tree_, root);
  for (uint32_t n = tree_.Next(root, root); n != kNone;) {
    if (!tree_.IsElement(n)) {
      n = tree_.Next(n, root);
      continue;
    }
    bool remove = !internal::IsProbablyVisible(tree_, n);
    if (!remove) {
      switch (tree_[n].tag) {
        case Tag::kForm: {
          // Some frameworks wrap the whole page in one form: a form that
          // holds paragraphs of text is a wrapper, not a control.
          const internal::SubtreeInfo& info = tree_.Info(n);
          remove = info.p < 3 || info.chars < 500;
          break;
        }
        case Tag::kNav:
        case Tag::kAside:
        case Tag::kButton:
        case Tag::kInput:
        case Tag::kSelect:
        case Tag::kTextarea:
        case Tag::kDialog:
        case Tag::kMenu:
        case Tag::kCanvas:
        case Tag::kFooter:
          remove = true;
          break;
        case Tag::kIframe:
        case Tag::kObject:
        case Tag::kEmbed:
          remove = !internal::IsVideoEmbed(tree_, n);
          break;
        default:
          break;
      }
    }
    if (!remove) {
      if (auto role = tree_.Attr(n, "role")) remove = IsRemovedRole(*role);
    }
    if (!remove) remove = internal::IsPopupCard(tree_, n) || internal::IsMicrodataFurniture(tree_, n);
    if (!remove && internal::IsBlock(tree_[n].tag) &&
        CommentKeywords().Matches(tree_.ClassAndId(n)) && !IsMarked(n)) {
      // A comment section, unless it wraps the article itself (pages mark
      // whole layouts "comments-open").
      remove = true;
      for (uint32_t d : tree_.Descendants(n)) {
        if (tree_.IsAny(d, {Tag::kArticle, Tag::kMain}) ||
            tree_.AttrOr(d, "itemprop").find("articleBody") != std::string_view::npos) {
          remove = false;
          break;
        }
      }
    }
    if (remove) {
      const uint32_t next = tree_.Next(n, root, /*skip_children=*/true);
      tree_.Detach(n);
      n = next;
      continue;
    }
    n = tree_.Next(n, root);
  }
}

// Gives every text block a value and adds it to the block and all its
// ancestors: prose counts for a container, link lists and stray fragments
// count against it.
void Extractor::ScoreBlocks() {
  const uint32_t root = tree_.root();
  value_.assign(tree_.size(), 0);
  positive_.assign(tree_.size(), 0);
  good_block_.assign(tree_.size(), false);
  furniture_.assign(tree_.size(), false);
  match_.assign(tree_.size(), -1);
  internal::MarkTeasers(tree_, root, &teaser_);
  for (uint32_t n = tree_.Next(root, root); n != kNone; n = tree_.Next(n, root)) {
    if (!tree_.IsElement(n)) continue;
    const uint32_t parent = tree_[n].parent;
    if ((parent != kNone && furniture_[parent]) || teaser_[n]) {
      furniture_[n] = true;
      continue;
    }
    // By class only: ids are often slugs of headings ("#cookie-handling").
    const std::string_view cls = tree_.AttrOr(n, "class");
    furniture_[n] = !cls.empty() && FurnitureKeywords().Matches(cls) &&
                    !internal::ContentKeywords().Matches(cls) && !IsMarked(n);
  }
  // Blocks: the nearest block-level ancestor of each text node.
  std::vector<uint32_t> blocks;
  std::vector<bool> seen(tree_.size(), false);
  for (uint32_t n = root; n != kNone; n = tree_.Next(n, root)) {
    if (!tree_.IsText(n) || tree_.IsBlank(n)) continue;
    uint32_t b = tree_[n].parent;
    while (b != kNone && b != root && !(internal::IsBlock(tree_[b].tag) && !tree_[b].foreign)) {
      b = tree_[b].parent;
    }
    if (b == kNone) b = root;
    if (!seen[b]) {
      seen[b] = true;
      blocks.push_back(b);
    }
  }
  struct Block {
    uint32_t node;
    double value;
    size_t chars;
  };
  std::vector<Block> scored;
  scored.reserve(blocks.size());
  absl::flat_hash_set<uint32_t> hint_found;
  std::string own_text;
  for (uint32_t b : blocks) {
    // Own text of the block (its text minus that of nested blocks), read
    // as if white space were collapsed.
    OwnText own;
    size_t link_chars = 0;
    own_text.clear();
    for (uint32_t d = tree_[b].first; d != kNone;) {
      if (tree_.IsElement(d) && internal::IsBlock(tree_[d].tag) && !tree_[d].foreign) {
        d = tree_.Next(d, b, /*skip_children=*/true);
        continue;
      }
      if (tree_.Is(d, Tag::kA)) link_chars += tree_.Stats(d).chars;
      if (tree_.IsText(d)) {
        own.Feed(tree_[d].text);
        own_text.append(tree_[d].text);
      }
      d = tree_.Next(d, b);
    }
    if (hint_.usable()) {
      match_[b] = hint_.Match(own_text);
      hint_.Collect(own_text, &hint_found);
    }
    const size_t chars = own.chars;
    const size_t commas = own.commas;
    const bool sentence = own.chars > 0 &&
                          (own.last == '.' || own.last == '!' || own.last == '?' ||
                           own.last == ':' || own.last == '"' || own.period_space ||
                           static_cast<unsigned char>(own.last) >= 0x80);
    const double density = chars == 0 ? 0 : static_cast<double>(link_chars) / chars;
    const Tag tag = tree_[b].tag;
    double v = 0;
    if (density > 0.5) {
      v = -static_cast<double>(chars);
    } else if (internal::IsHeading(tag)) {
      v = 0;
    } else if (!page_address_.empty() && chars >= page_address_.size() &&
               chars <= page_address_.size() + 10 && internal::AddressKey(own_text) == page_address_) {
      v = -static_cast<double>(chars);
      address_blocks_.push_back(b);
    } else if (chars <= 160 && internal::LooksLikeDateline(own_text)) {
      // Dates and bylines read like prose by their commas.
      v = -0.5 * static_cast<double>(chars);
    } else if (chars >= 80 || (chars >= 25 && sentence) || commas >= 2) {
      v = static_cast<double>(chars) * (1.0 - density);
    } else {
      v = -0.5 * static_cast<double>(chars);
    }
    // Prose in a furniture region (a site footer's blurb, a teaser's
    // summary) counts for little.
    if (v > 0 && furniture_[b]) v *= 0.2;
    scored.push_back({b, v, chars});
  }
  // The stated article body, when most of it is on the page, tells the
  // article's blocks from the rest; when it also reaches the article's
  // end, text it does not hold is furniture.
  if (hint_.usable() && hint_.distinct_grams() > 0 &&
      static_cast<double>(hint_found.size()) / static_cast<double>(hint_.distinct_grams()) >=
          0.5) {
    hint_active_ = true;
    hint_complete_ = hint_.ReachesEnd(hint_found);
  }
  for (Block& k : scored) {
    double v = k.value;
    if (hint_active_ && !internal::IsHeading(tree_[k.node].tag)) {
      const double m = match_[k.node];
      if (m >= 0.5) {
        v = std::max(v, static_cast<double>(k.chars)) * 1.5;
      } else if (m >= 0 && m < 0.2 && hint_complete_ && v > 0) {
        v = -0.5 * v;
      }
    }
    if (v > 0) good_block_[k.node] = true;
    value_[k.node] += v;
    if (v > 0) positive_[k.node] += v;
  }
  // Sum into the ancestors: children before parents in reverse document
  // order.
  std::vector<uint32_t> order;
  for (uint32_t n = root; n != kNone; n = tree_.Next(n, root)) order.push_back(n);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const uint32_t parent = tree_[*it].parent;
    if (parent == kNone || *it == root) continue;
    value_[parent] += value_[*it];
    positive_[parent] += positive_[*it];
  }
}

uint32_t Extractor::ChooseContainer() const {
  const uint32_t root = tree_.root();
  uint32_t best = root;
  for (uint32_t n = root; n != kNone; n = tree_.Next(n, root)) {
    if (!tree_.IsElement(n) || tree_[n].foreign) continue;
    // Ties go to the deeper element (later in document order).
    if (value_[n] >= value_[best]) best = n;
  }
  if (value_[best] <= 0) {
    // No prose at all: a short page is its own content.
    return tree_.IsBlank(root) ? kNone : root;
  }
  // A single block (one long paragraph) is too narrow when its parent holds
  // more good text: take the parent.
  while (best != root && internal::IsBlock(tree_[best].tag) &&
         (tree_[best].tag == Tag::kP || tree_[best].tag == Tag::kPre ||
          tree_[best].tag == Tag::kBlockquote || tree_[best].tag == Tag::kLi ||
          tree_[best].tag == Tag::kTd)) {
    best = tree_[best].parent;
  }
  // A marked article body inside the choice that holds nearly all of its
  // prose is the better boundary (it leaves out teasers and calls to
  // action around the article).
  const uint32_t chosen = best;
  for (uint32_t n = tree_.Next(chosen, chosen); n != kNone; n = tree_.Next(n, chosen)) {
    if (!tree_.IsElement(n) || positive_[n] < 0.65 * positive_[best]) continue;
    // A paragraph's class ("post-text") marks one block, not the body.
    if (tree_.IsAny(n, {Tag::kP, Tag::kLi, Tag::kTd, Tag::kPre, Tag::kBlockquote, Tag::kSpan}) ||
        internal::IsHeading(tree_[n].tag)) {
      continue;
    }
    if (IsMarked(n)) best = n;  // and keep looking below it
  }
  // An article container around the choice that adds little else is the
  // better boundary (it keeps the headline and lead). Page-wide main
  // regions do not count: they also hold teasers and calls to action.
  for (uint32_t p = tree_[best].parent; p != kNone && p != root; p = tree_[p].parent) {
    if (!IsMarked(p) || tree_.Is(p, Tag::kMain) || tree_.AttrOr(p, "role") == "main") continue;
    if (value_[p] >= 0.9 * value_[best]) best = p;
    break;
  }
  return best;
}

void Extractor::PruneByHint(uint32_t container) {
  // Blocks below each node that the statement holds.
  std::vector<bool> holds(tree_.size(), false);
  std::vector<uint32_t> nodes;
  for (uint32_t n = container; n != kNone; n = tree_.Next(n, container)) nodes.push_back(n);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (match_[*it] >= 0.5) holds[*it] = true;
    const uint32_t parent = tree_[*it].parent;
    if (holds[*it] && parent != kNone) holds[parent] = true;
  }
  for (uint32_t n = tree_.Next(container, container); n != kNone;) {
    if (tree_.IsElement(n) && !holds[n] && match_[n] >= 0 && match_[n] < 0.2 &&
        !internal::IsHeading(tree_[n].tag)) {
      const uint32_t next = tree_.Next(n, container, /*skip_children=*/true);
      tree_.Detach(n);
      n = next;
      continue;
    }
    n = tree_.Next(n, container);
  }
}

void Extractor::Prune(uint32_t container) {
  for (uint32_t b : address_blocks_) {
    if (b != container) tree_.Detach(b);
  }
  const double total = std::max(1.0, positive_[container]);
  // Document order inside the container, and the span from the first to
  // the last block of prose: fragments outside it are furniture.
  std::vector<uint32_t> order(tree_.size(), 0);
  std::vector<uint32_t> subtree_end(tree_.size(), 0);
  uint32_t first_good = kNone;
  uint32_t last_good = kNone;
  {
    std::vector<uint32_t> nodes;
    for (uint32_t n = container; n != kNone; n = tree_.Next(n, container)) {
      nodes.push_back(n);
      order[n] = static_cast<uint32_t>(nodes.size());
      if (good_block_[n]) {
        if (first_good == kNone) first_good = n;
        last_good = n;
      }
    }
    // Subtree ends: the index of the last node below each node.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
      const uint32_t last = tree_[*it].last;
      subtree_end[*it] = last == kNone ? order[*it] : subtree_end[last];
    }
  }
  // Teaser items go unless they are most of the content (a page that is
  // a list of teasers).
  size_t teaser_chars = 0;
  for (uint32_t n = container; n != kNone;) {
    if (tree_.IsElement(n) && teaser_[n]) {
      teaser_chars += tree_.Stats(n).chars;
      n = tree_.Next(n, container, /*skip_children=*/true);
      continue;
    }
    n = tree_.Next(n, container);
  }
  const bool drop_teasers = teaser_chars < tree_.Stats(container).chars / 2;
  auto outside_prose = [&](uint32_t n) {
    if (first_good == kNone) return true;
    return subtree_end[n] < order[first_good] || order[n] > subtree_end[last_good];
  };
  for (uint32_t n = tree_.Next(container, container); n != kNone;) {
    if (!tree_.IsElement(n) || tree_[n].foreign) {
      n = tree_.Next(n, container, tree_.IsElement(n));
      continue;
    }
    const Tag tag = tree_[n].tag;
    const std::string match = tree_.ClassAndId(n);
    bool drop = false;
    // Class and id words only judge blocks: inline elements inside prose
    // (a "popup" note link, a "menu" math widget) are part of the text.
    const bool block = internal::IsBlock(tag) ||
                       (tag == Tag::kOther && internal::HasChildBlockElement(tree_, n));
    if (positive_[n] < 0.5 * total) {
      if (teaser_[n] && drop_teasers) drop = true;
      if (!drop && block && BoilerplateKeywords().Matches(match) &&
          !internal::ContentKeywords().Matches(match) && !internal::WrapsQuote(tree_, n)) {
        // Ids are often slugs of headings ("#cookie-handling"): an id alone
        // only condemns a block with little prose.
        const std::string_view cls = tree_.AttrOr(n, "class");
        drop = (!cls.empty() && BoilerplateKeywords().Matches(cls)) || positive_[n] < 200;
      }
      if (!drop && (tag == Tag::kUl || tag == Tag::kOl || tag == Tag::kDiv ||
                    tag == Tag::kSection || tag == Tag::kTable || tag == Tag::kDl ||
                    tag == Tag::kHeader)) {
        // Link lists: mostly link text, in short links (menus, tag clouds).
        const TextStats s = tree_.Stats(n);
        if (s.chars > 0 && static_cast<double>(s.link_chars) / s.chars > 0.5) {
          const size_t links = tree_.Info(n).links;
          if (links > 0 && s.link_chars / links < 30) drop = true;
        }
      }
      if (!drop && value_[n] < 0 && positive_[n] == 0 && tag != Tag::kTable &&
          !internal::IsHeading(tag) && tag != Tag::kFigure && tag != Tag::kImg &&
          tag != Tag::kPicture && tag != Tag::kFigcaption && tag != Tag::kBr &&
          tag != Tag::kLi && tag != Tag::kTr && tag != Tag::kTd && tag != Tag::kTh &&
          tag != Tag::kDt && tag != Tag::kDd && !internal::IsPhrasing(tag) && outside_prose(n) &&
          (tree_.Stats(n).chars < 200 || !tree_.Is(n, Tag::kP) || tree_.LinkDensity(n) > 0.75)) {
        // Blocks made only of fragments (labels, datelines, button rows)
        // before or after the text; a whole paragraph with a few links is
        // a lead, not a fragment.
        drop = true;
      }
    }
    if (!drop) drop = internal::IsLinkOnlyNote(tree_, n);
    if (!drop && internal::IsHeading(tag) && !meta_.title.empty() &&
        internal::TextSimilarity(meta_.title, tree_.NormText(n)) > 0.75) {
      drop = true;
    }
    if (drop) {
      const uint32_t next = tree_.Next(n, container, /*skip_children=*/true);
      tree_.Detach(n);
      n = next;
      continue;
    }
    n = tree_.Next(n, container);
  }
}

uint32_t Extractor::Run() {
  const uint32_t root = tree_.root();
  internal::PrepareBody(tree_, root);
  RemoveNeverContent();
  internal::RemoveCaptions(tree_, root);
  ScoreBlocks();
  const uint32_t container = ChooseContainer();
  if (container == kNone) return kNone;
  Prune(container);
  if (hint_active_ && hint_complete_) PruneByHint(container);
  internal::CleanPresentation(tree_, container);
  return container;
}

std::string CleanAuthor(std::string_view raw) {
  std::string s = CollapseSpace(raw);
  for (std::string_view prefix : {"By ", "by ", "BY ", "Von ", "von ", "Par ", "par ", "Por ",
                                  "por "}) {
    if (s.rfind(prefix, 0) == 0) {
      s = std::string(TrimSpace(std::string_view(s).substr(prefix.size())));
      break;
    }
  }
  return s;
}

// Author named in the page's markup, for pages without author metadata.
std::string AuthorFromMarkup(const html::Document& doc) {
  // Microdata first, then the first rel="author" element with a short text:
  // both are looked for in one walk.
  std::optional<std::string> rel_author;
  for (html::Node n : doc.Elements()) {
    if (!rel_author.has_value() &&
        (n.AttrOr("rel") == "author" ||
         (n.Is("a") && n.AttrOr("rel").find("author") != std::string_view::npos))) {
      std::string text = CollapseSpace(n.VisibleText());
      if (!text.empty() && RuneCount(text) < 100) rel_author = std::move(text);
    }
    auto itemprop = n.Attr("itemprop");
    if (itemprop && itemprop->find("author") != std::string_view::npos) {
      if (auto content = n.Attr("content"); content && !TrimSpace(*content).empty()) {
        return std::string(TrimSpace(*content));
      }
      for (html::Node d : n.DescendantElements()) {
        if (d.AttrOr("itemprop").find("name") != std::string_view::npos) {
          if (auto content = d.Attr("content")) return std::string(TrimSpace(*content));
          return CollapseSpace(d.VisibleText());
        }
      }
      std::string text = CollapseSpace(n.VisibleText());
      if (!text.empty() && RuneCount(text) < 100) return text;
    }
  }
  if (rel_author.has_value()) return *std::move(rel_author);
  // A byline block: the name is its link, else its short text.
  auto in_comments = [](html::Node n) {
    for (html::Node p = n; p; p = p.Parent()) {
      if (!p.IsElement()) break;
      std::string words = ToLowerASCII(std::string(p.AttrOr("class")) + " " +
                                       std::string(p.AttrOr("id")));
      if (words.find("comment") != std::string::npos) return true;
    }
    return false;
  };
  html::Node body = doc.Body();
  if (!body) return "";
  for (html::Node n : body.DescendantElements()) {
    // The keywords hold no separators, so class and id match on their own.
    if (!internal::BylineKeywords().Matches(n.AttrOr("class")) &&
        !internal::BylineKeywords().Matches(n.AttrOr("id"))) {
      continue;
    }
    std::string text = CollapseSpace(n.VisibleText());
    if (text.empty() || RuneCount(text) >= 100 || in_comments(n)) continue;
    for (html::Node d : n.DescendantElements()) {
      if (!d.Is("a")) continue;
      std::string name = CollapseSpace(d.VisibleText());
      if (!name.empty() && RuneCount(name) < 60) return name;
    }
    return text;
  }
  return "";
}

// Publication date from meta tags, microdata and time elements.
std::string DateFromPage(const html::Document& doc, const internal::MetaTags& meta,
                         const PageMetadata& page) {
  std::string date = NormalizeDate(page.published_time);
  if (!date.empty()) return date;
  for (std::string_view key :
       {"article:published_time", "og:published_time", "og:article:published_time",
        "parsely-pub-date", "sailthru:date", "dc:date:issued", "dcterms:issued", "dc:date",
        "dcterms:date", "dcterms:created", "dc:date:created", "citation_publication_date",
        "citation_date", "publish-date", "publish_date", "publishdate", "pubdate",
        "publication_date", "date", "itemprop:datepublished", "article:modified_time",
        "og:updated_time", "itemprop:datemodified", "last-modified"}) {
    date = NormalizeDate(meta.First({key}));
    if (!date.empty()) return date;
  }
  for (html::Node n : doc.Elements()) {
    if (n.AttrOr("itemprop") == "datePublished") {
      for (std::string_view attr : {"content", "datetime"}) {
        if (auto v = n.Attr(attr)) {
          date = NormalizeDate(*v);
          if (!date.empty()) return date;
        }
      }
      date = NormalizeDate(CollapseSpace(n.Text()));
      if (!date.empty()) return date;
    }
  }
  std::vector<html::Node> times = doc.ElementsByTag("time");
  for (html::Node t : times) {
    if (t.HasAttr("pubdate")) {
      date = NormalizeDate(t.AttrOr("datetime"));
      if (!date.empty()) return date;
    }
  }
  for (html::Node t : times) {
    date = NormalizeDate(t.AttrOr("datetime"));
    if (!date.empty()) return date;
  }
  return "";
}

}  // namespace

MainContent ExtractMainContent(const html::Document& doc, std::string_view page_url) {
  MainContent out;
  const PageMetadata meta = ReadPageMetadata(doc);
  Extractor extractor(doc, meta, page_url);
  const uint32_t container = extractor.Run();
  if (container == kNone) return out;
  WorkTree& t = extractor.tree();
  absl::StatusOr<url::WhatwgURL> page = url::ParseWhatwg(TrimSpace(page_url));
  if (page.ok()) {
    const url::WhatwgURL base = internal::DocumentBase(doc, *page);
    internal::ResolveLinks(t, container, base, base.href() == page->href());
  }
  internal::SimplifyContent(t, container);
  out.text = std::string(TrimSpace(t.PlainText(container)));
  if (out.text.empty()) return out;
  out.html = std::string(TrimSpace(t.OuterHTML(container)));

  const internal::MetaTags tags(doc);
  out.title = meta.title;
  out.author = CleanAuthor(meta.byline);
  if (out.author.empty()) out.author = CleanAuthor(AuthorFromMarkup(doc));
  out.language = meta.language;
  if (out.language.empty()) out.language = tags.First({"og:locale"});
  out.site_name = meta.site_name;
  if (out.site_name.empty()) out.site_name = tags.First({"application-name"});
  out.date = DateFromPage(doc, tags, meta);
  return out;
}

}  // namespace orbisk::extract
