/*
 * Extracts the main article of a parsed page as HTML, plain text and metadata. Each Attempt copies
 * the page body into its own WorkTree and prepares it. It then drops elements unlikely to be
 * content, scores text blocks into their ancestors, picks a top candidate, gathers its qualifying
 * siblings into a new div and cleans that div. Attempt::Run fixes this order, since scoring
 * depends on the earlier removals and the cleaning depends on the gathered article.
 * ExtractReadableContent runs up to four attempts, each with one more heuristic switched off. It
 * keeps the longest result and stops as soon as one reaches options.char_threshold, then fills the
 * remaining fields from the page metadata.
 */
#include "extract/readable.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "common/text.h"
#include "extract/furniture.h"
#include "extract/links.h"
#include "extract/metadata.h"
#include "extract/prepare.h"
#include "extract/signals.h"
#include "extract/work_tree.h"
#include "url/whatwg_url.h"

namespace orbisk::extract {
namespace {

using internal::kNone;
using internal::Tag;
using internal::TextStats;
using internal::WorkTree;

// Each flag enables one heuristic: removing unlikely-looking elements, weighting by class and id,
// and conditional cleaning of forms, tables, lists and divs.
struct Flags {
  bool strip_unlikely = true;
  bool weight_classes = true;
  bool clean_conditionally = true;
};

// One extraction attempt over a fresh copy of the page body.
class Attempt {
 public:
  // Copies the body, or the document element when the page has no body.
  Attempt(const html::Document& doc, const PageMetadata& meta, const ReadableOptions& options,
          Flags flags)
      : tree_(doc, doc.Body() ? doc.Body() : doc.DocumentElement()),
        meta_(meta),
        options_(options),
        flags_(flags) {}

  // Builds the article below a new div; returns it (kNone when the page has
  // no body content at all).
  uint32_t Run(bool look_for_byline);

  WorkTree& tree() { return tree_; }
  const std::string& byline() const { return byline_; }

 private:
  // The next node is computed before detaching and past the node's children, since after detaching
  // the walk could not step on from it.
  uint32_t RemoveAndNext(uint32_t n) {
    uint32_t next = tree_.Next(n, tree_.root(), /*skip_children=*/true);
    tree_.Detach(n);
    return next;
  }
  void InitializeNode(uint32_t n);
  bool CheckByline(uint32_t n, std::string_view match);
  bool HeaderDuplicatesTitle(uint32_t n) const;
  void WrapPhrasingRuns(uint32_t div);
  std::vector<uint32_t> CollectAndScore();
  uint32_t SelectTopCandidate(const std::vector<uint32_t>& candidates, bool* created);
  uint32_t GatherSiblings(uint32_t top);
  void PrepArticle(uint32_t article);
  void CleanConditionally(uint32_t article, Tag tag);
  bool ShouldRemoveConditionally(uint32_t node, Tag tag);
  void RemoveAll(uint32_t article, Tag tag);

  WorkTree tree_;
  const PageMetadata& meta_;
  const ReadableOptions& options_;
  Flags flags_;
  // Once byline_ holds a name, CheckByline returns false and no further element is removed as a
  // byline.
  bool look_for_byline_ = true;
  std::string byline_;
};

// Sets a base score by tag and adds the class weight when weighting is on. For example, a div
// whose class weight is 25 starts at 30 and a ul at -3. Setting scored ensures each ancestor is
// initialized and listed as a candidate only once.
void Attempt::InitializeNode(uint32_t n) {
  internal::WNode& w = tree_[n];
  w.scored = true;
  float score = 0;
  switch (w.tag) {
    case Tag::kDiv:
      score = 5;
      break;
    case Tag::kPre:
    case Tag::kTd:
    case Tag::kBlockquote:
      score = 3;
      break;
    case Tag::kAddress:
    case Tag::kOl:
    case Tag::kUl:
    case Tag::kDl:
    case Tag::kDd:
    case Tag::kDt:
    case Tag::kLi:
    case Tag::kForm:
      score = -3;
      break;
    case Tag::kH1:
    case Tag::kH2:
    case Tag::kH3:
    case Tag::kH4:
    case Tag::kH5:
    case Tag::kH6:
    case Tag::kTh:
      score = -5;
      break;
    default:
      break;
  }
  if (flags_.weight_classes) score += static_cast<float>(internal::ClassWeight(tree_, n));
  w.score = score;
}

// Needs a hint from rel="author", an itemprop containing "author" or the byline keywords in class
// or id. The text must be 1 to 99 characters. For example, <p itemprop="author">By <span
// itemprop="name">Ann</span></p> yields "Ann". When this returns true, the caller removes the
// element from the article.
bool Attempt::CheckByline(uint32_t n, std::string_view match) {
  if (!look_for_byline_ || !byline_.empty()) return false;
  const bool hinted = tree_.AttrOr(n, "rel") == "author" ||
                      tree_.AttrOr(n, "itemprop").find("author") != std::string_view::npos ||
                      internal::BylineKeywords().Matches(match);
  if (!hinted) return false;
  std::string text(TrimSpace(tree_.Text(n)));
  const size_t len = internal::CharCount(text);
  if (len == 0 || len >= 100) return false;
  // Prefer the name inside a marked-up author block.
  for (uint32_t d : tree_.Descendants(n)) {
    if (tree_.AttrOr(d, "itemprop").find("name") != std::string_view::npos) {
      std::string name(TrimSpace(tree_.Text(d)));
      if (!name.empty()) text = std::move(name);
      break;
    }
  }
  byline_ = std::move(text);
  return true;
}

// Only h1 and h2 headings whose text is more than 75% similar to the metadata title count.
// CollectAndScore removes just the first one found.
bool Attempt::HeaderDuplicatesTitle(uint32_t n) const {
  if (!tree_.Is(n, Tag::kH1) && !tree_.Is(n, Tag::kH2)) return false;
  if (meta_.title.empty()) return false;
  return internal::TextSimilarity(meta_.title, tree_.NormText(n)) > 0.75;
}

// Groups runs of consecutive phrasing children of a div into new paragraphs. A run starts only at
// a non-whitespace node, so leading whitespace stays outside. The run's trailing whitespace is
// trimmed when a block ends it or the children run out. For example, div("text", <b>, <div>)
// becomes div(p("text", <b>), <div>).
void Attempt::WrapPhrasingRuns(uint32_t div) {
  uint32_t p = kNone;
  auto trim_tail = [&] {
    while (tree_[p].last != kNone && internal::IsWhitespaceNode(tree_, tree_[p].last)) {
      tree_.Detach(tree_[p].last);
    }
  };
  for (uint32_t c = tree_[div].first; c != kNone;) {
    const uint32_t next = tree_[c].next;
    if (internal::IsPhrasingContent(tree_, c)) {
      if (p != kNone) {
        tree_.Append(p, c);
      } else if (!internal::IsWhitespaceNode(tree_, c)) {
        p = tree_.NewElement(Tag::kP);
        tree_.Replace(c, p);
        tree_.Append(p, c);
      }
    } else if (p != kNone) {
      trim_tail();
      p = kNone;
    }
    c = next;
  }
  if (p != kNone) trim_tail();
}

// Walks the body once, removing what cannot be content and collecting the
// elements whose text is scored, then scores their ancestors.
std::vector<uint32_t> Attempt::CollectAndScore() {
  const uint32_t root = tree_.root();
  std::vector<uint32_t> to_score;
  bool remove_title_header = true;
  for (uint32_t n = root; n != kNone;) {
    if (!tree_.IsElement(n)) {
      n = tree_.Next(n, root);
      continue;
    }
    const Tag tag = tree_[n].tag;
    const std::string match = tree_.ClassAndId(n);
    // Checks run in a fixed order: hidden elements, modal dialogs, the byline, the title heading,
    // unlikely elements and then empty blocks. The root is never removed.
    if (n != root && !internal::IsProbablyVisible(tree_, n)) {
      n = RemoveAndNext(n);
      continue;
    }
    if (n != root && tree_.AttrOr(n, "aria-modal") == "true" &&
        tree_.AttrOr(n, "role") == "dialog") {
      n = RemoveAndNext(n);
      continue;
    }
    if (n != root && CheckByline(n, match)) {
      n = RemoveAndNext(n);
      continue;
    }
    if (remove_title_header && HeaderDuplicatesTitle(n)) {
      remove_title_header = false;
      n = RemoveAndNext(n);
      continue;
    }
    if (flags_.strip_unlikely && n != root) {
      // An unlikely-looking class or id removes the element unless it also looks like a candidate.
      // It is also kept when it sits in a table or code, is a body or link element, or wraps a
      // quote.
      if (internal::UnlikelyKeywords().Matches(match) &&
          !internal::MaybeCandidateKeywords().Matches(match) &&
          !tree_.HasAncestor(n, Tag::kTable) && !tree_.HasAncestor(n, Tag::kCode) &&
          tag != Tag::kBody && tag != Tag::kA && !internal::WrapsQuote(tree_, n)) {
        n = RemoveAndNext(n);
        continue;
      }
      if (internal::HasUnlikelyRole(tree_, n) || internal::IsMicrodataFurniture(tree_, n)) {
        n = RemoveAndNext(n);
        continue;
      }
    }
    if (n != root &&
        (tag == Tag::kDiv || tag == Tag::kSection || tag == Tag::kHeader ||
         internal::IsHeading(tag)) &&
        internal::IsElementWithoutContent(tree_, n)) {
      n = RemoveAndNext(n);
      continue;
    }
    switch (tag) {
      case Tag::kSection:
      case Tag::kH2:
      case Tag::kH3:
      case Tag::kH4:
      case Tag::kH5:
      case Tag::kH6:
      case Tag::kP:
      case Tag::kTd:
      case Tag::kPre:
        to_score.push_back(n);
        break;
      default:
        break;
    }
    // A div that holds just one p with link density under 0.25 is replaced by that p. A div
    // without block children becomes a p itself. Either way the result is queued for scoring.
    if (tag == Tag::kDiv && !tree_[n].foreign) {
      WrapPhrasingRuns(n);
      if (internal::HasSingleTagInside(tree_, n, Tag::kP) && tree_.LinkDensity(n) < 0.25) {
        const uint32_t child = tree_.FirstElementChild(n);
        // The paragraph stands for the div: it keeps the div's class (a
        // caption's, say) when it has none of its own.
        if (auto cls = tree_.Attr(n, "class"); cls && !tree_.HasAttr(child, "class")) {
          tree_.SetAttr(child, "class", *cls);
        }
        tree_.Replace(n, child);
        n = child;
        to_score.push_back(n);
      } else if (!internal::HasChildBlockElement(tree_, n)) {
        tree_.Retag(n, Tag::kP);
        to_score.push_back(n);
      }
    }
    n = tree_.Next(n, root);
  }

  std::vector<uint32_t> candidates;
  // Scores each queued element of 25 or more characters as 1 plus its commas plus one per 100
  // characters, capped at 3. It shares that score with five ancestor levels, divided by 1, 2, 6, 9
  // and 12. For example, 250 characters with 2 commas give 5: the parent gets 5, the grandparent
  // 2.5 and the next ancestor about 0.83.
  for (uint32_t e : to_score) {
    // Skips queued elements that later steps took out of the tree.
    if (tree_[e].parent == kNone) continue;
    const TextStats stats = tree_.Stats(e);
    if (stats.chars < 25) continue;
    const float score = 1.0f + static_cast<float>(stats.commas) +
                        static_cast<float>(std::min<size_t>(stats.chars / 100, 3));
    uint32_t ancestor = tree_[e].parent;
    for (int level = 0; level < 5 && ancestor != kNone; ++level) {
      if (!tree_[ancestor].scored) {
        InitializeNode(ancestor);
        candidates.push_back(ancestor);
      }
      const float divider = level == 0 ? 1.0f : level == 1 ? 2.0f : static_cast<float>(level * 3);
      tree_[ancestor].score += score / divider;
      ancestor = tree_[ancestor].parent;
    }
  }
  return candidates;
}

uint32_t Attempt::SelectTopCandidate(const std::vector<uint32_t>& candidates, bool* created) {
  const uint32_t root = tree_.root();
  std::vector<uint32_t> top;
  for (uint32_t c : candidates) {
    // Scales each score by the share of text outside links, so a score of 20 with link density 0.4
    // becomes 12. The loop also keeps the best options_.top_candidates in descending order by
    // insertion.
    tree_[c].score *= static_cast<float>(1.0 - tree_.LinkDensity(c));
    auto pos = std::find_if(top.begin(), top.end(),
                            [&](uint32_t t) { return tree_[c].score > tree_[t].score; });
    if (pos != top.end() || static_cast<int>(top.size()) < options_.top_candidates) {
      top.insert(pos, c);
      if (static_cast<int>(top.size()) > options_.top_candidates) top.pop_back();
    }
  }
  *created = false;
  uint32_t best = top.empty() ? kNone : top[0];
  // The body's children move into a new div, which becomes the only child of root.
  if (best == kNone || best == root) {
    // No container stands out: the whole body is the article.
    const uint32_t page = tree_.NewElement(Tag::kDiv);
    while (tree_[root].first != kNone) tree_.Append(page, tree_[root].first);
    tree_.Append(root, page);
    InitializeNode(page);
    *created = true;
    return page;
  }
  // When several strong candidates share an ancestor, the article is that
  // ancestor (pages that split their text into sibling blocks).
  std::vector<std::vector<uint32_t>> alternatives;
  // Collects the ancestor chains of the other top candidates that score at least 75% of the best.
  // If three or more of them share an ancestor of the best below root, the first such ancestor
  // becomes the best.
  for (size_t i = 1; i < top.size(); ++i) {
    if (tree_[top[i]].score / tree_[best].score >= 0.75f) {
      std::vector<uint32_t> ancestors;
      for (uint32_t p = tree_[top[i]].parent; p != kNone; p = tree_[p].parent) {
        ancestors.push_back(p);
      }
      alternatives.push_back(std::move(ancestors));
    }
  }
  constexpr size_t kMinAlternatives = 3;
  if (alternatives.size() >= kMinAlternatives) {
    for (uint32_t p = tree_[best].parent; p != kNone && p != root; p = tree_[p].parent) {
      size_t containing = 0;
      for (const auto& list : alternatives) {
        if (std::find(list.begin(), list.end(), p) != list.end()) ++containing;
      }
      if (containing >= kMinAlternatives) {
        best = p;
        break;
      }
    }
  }
  if (!tree_[best].scored) InitializeNode(best);
  // Climb while the parent scores better: the article may hold several
  // scored blocks.
  {
    // Climbs past unscored ancestors and stops below a third of the starting score. The first
    // ancestor scoring above the previous scored one is taken. For example, with a best of 30, a
    // parent at 20 and a grandparent at 25, the grandparent is taken.
    uint32_t parent = tree_[best].parent;
    float last = tree_[best].score;
    const float threshold = last / 3;
    while (parent != kNone && parent != root) {
      if (!tree_[parent].scored) {
        parent = tree_[parent].parent;
        continue;
      }
      const float parent_score = tree_[parent].score;
      if (parent_score < threshold) break;
      if (parent_score > last) {
        best = parent;
        break;
      }
      last = parent_score;
      parent = tree_[parent].parent;
    }
  }
  // A lone child stands for its parent.
  for (uint32_t parent = tree_[best].parent;
       parent != kNone && parent != root && tree_.ElementChildCount(parent) == 1;
       parent = tree_[best].parent) {
    best = parent;
  }
  if (!tree_[best].scored) InitializeNode(best);
  return best;
}

// Siblings join the article when their score, plus a bonus of a fifth of the top score for sharing
// its class, reaches max(10, a fifth of the top score). For example, a top score of 80 gives a
// threshold of 16 and a bonus of 16.
uint32_t Attempt::GatherSiblings(uint32_t top) {
  const uint32_t article = tree_.NewElement(Tag::kDiv);
  const float threshold = std::max(10.0f, tree_[top].score * 0.2f);
  const uint32_t parent = tree_[top].parent;
  if (parent == kNone) {
    tree_.Append(article, top);
    return article;
  }
  const std::string_view top_class = tree_.AttrOr(top, "class");
  // The siblings are listed first, because appending one to the article moves it out of the parent
  // being iterated.
  std::vector<uint32_t> siblings;
  for (uint32_t s = tree_.FirstElementChild(parent); s != kNone; s = tree_.NextElementSibling(s)) {
    siblings.push_back(s);
  }
  for (uint32_t s : siblings) {
    bool append = s == top;
    if (!append) {
      float bonus = 0;
      if (!top_class.empty() && tree_.AttrOr(s, "class") == top_class) {
        bonus += tree_[top].score * 0.2f;
      }
      if (tree_[s].scored && tree_[s].score + bonus >= threshold) {
        append = true;
      } else if (tree_[s].tag == Tag::kP) {
        const TextStats stats = tree_.Stats(s);
        const double density =
            stats.chars == 0 ? 0 : static_cast<double>(stats.link_chars) / stats.chars;
        if (stats.chars > 80 && density < 0.25) {
          append = true;
        } else if (stats.chars < 80 && stats.chars > 0 && density == 0) {
          const std::string text = tree_.NormText(s);
          append = text.find(". ") != std::string::npos || (!text.empty() && text.back() == '.');
        }
      }
    }
    if (!append) continue;
    switch (tree_[s].tag) {
      case Tag::kDiv:
      case Tag::kArticle:
      case Tag::kSection:
      case Tag::kP:
      case Tag::kOl:
      case Tag::kUl:
        break;
      default:
        // Keep the block, lose a tag that would be wrong out of context
        // (a td without its table, for instance).
        if (!internal::IsVoid(tree_[s].tag) && tree_[s].tag != Tag::kTable &&
            !tree_[s].foreign) {
          tree_.Retag(s, Tag::kDiv);
        }
        break;
    }
    tree_.Append(article, s);
  }
  return article;
}

void Attempt::RemoveAll(uint32_t article, Tag tag) {
  // Object, embed and iframe elements that are video embeds are kept.
  const bool embed = tag == Tag::kObject || tag == Tag::kEmbed || tag == Tag::kIframe;
  for (uint32_t n : tree_.Descendants(article, tag)) {
    if (embed && internal::IsVideoEmbed(tree_, n)) continue;
    tree_.Detach(n);
  }
}

// Data tables, anything inside a data table or code, and anything holding a data table or a video
// embed are always kept. A list, or a node whose text is over 90% list text, is exempt from
// several tests. A wrapped quote with links under half its text is kept. A negative class weight
// removes the node, and ten or more commas keep it. For example, a div with 3 images and 1
// paragraph outside any figure is removed, and so is 1 input against 2 paragraphs, since
// floor(2/3) is 0.
bool Attempt::ShouldRemoveConditionally(uint32_t node, Tag tag) {
  if (tag == Tag::kTable && tree_[node].data_table) return false;
  for (uint32_t p = tree_[node].parent; p != kNone; p = tree_[p].parent) {
    if (tree_[p].tag == Tag::kTable && tree_[p].data_table) return false;
    if (tree_[p].tag == Tag::kCode) return false;
  }
  const internal::SubtreeInfo& info = tree_.Info(node);
  if (info.data_tables > 0) return false;
  const size_t p_count = info.p;
  const size_t img = info.img;
  const size_t li = info.li;
  const size_t input = info.input;
  const size_t heading_chars = info.heading_chars;
  // Text of lists below the node (its own text when it is a list).
  const size_t list_chars = info.list_chars;
  size_t embeds = 0;
  if (info.embeds > 0) {
    for (uint32_t d : tree_.Descendants(node)) {
      if (!tree_.IsAny(d, {Tag::kObject, Tag::kEmbed, Tag::kIframe})) continue;
      if (internal::IsVideoEmbed(tree_, d)) return false;
      ++embeds;
    }
  }
  const TextStats stats = tree_.Stats(node);
  bool is_list = tag == Tag::kUl || tag == Tag::kOl;
  if (!is_list && stats.chars > 0) {
    is_list = static_cast<double>(list_chars) / static_cast<double>(stats.chars) > 0.9;
  }
  const int weight = flags_.weight_classes ? internal::ClassWeight(tree_, node) : 0;
  // An embedded post or pull quote is quoted content whatever its
  // wrapper's class says.
  if (internal::WrapsQuote(tree_, node) && stats.link_chars * 2 < stats.chars) return false;
  if (weight < 0) return true;
  if (stats.commas >= 10) return false;

  const double link_density =
      stats.chars == 0 ? 0 : static_cast<double>(stats.link_chars) / stats.chars;
  const double heading_density =
      stats.chars == 0 ? 0 : static_cast<double>(heading_chars) / stats.chars;
  const bool in_figure = tree_.HasAncestor(node, Tag::kFigure);
  // Kept signed so that fewer than 100 items give a negative excess instead of wrapping around.
  // For example, 130 items with 20 paragraphs exceed the limit.
  const long li_excess = static_cast<long>(li) - 100;
  bool remove =
      (img > 1 && static_cast<double>(p_count) / static_cast<double>(img) < 0.5 && !in_figure) ||
      (!is_list && li_excess > static_cast<long>(p_count)) ||
      (static_cast<double>(input) > std::floor(static_cast<double>(p_count) / 3)) ||
      (!is_list && heading_density < 0.9 && stats.chars < 25 && (img == 0 || img > 2) &&
       !in_figure) ||
      (!is_list && weight < 25 && link_density > 0.2) ||
      (weight >= 25 && link_density > 0.5) || (embeds == 1 && stats.chars < 75) || embeds > 1;
  // A list marked for removal is kept when every item's only element is an img, picture or figure.
  if (remove && is_list) {
    // An image gallery: every item holds just one image.
    bool gallery = true;
    size_t items = 0;
    for (uint32_t c = tree_.FirstElementChild(node); c != kNone; c = tree_.NextElementSibling(c)) {
      ++items;
      const uint32_t only = tree_.FirstElementChild(c);
      if (only == kNone || tree_.NextElementSibling(only) != kNone ||
          !(tree_.Is(only, Tag::kImg) || tree_.Is(only, Tag::kPicture) ||
            tree_.Is(only, Tag::kFigure))) {
        gallery = false;
        break;
      }
    }
    if (gallery && items > 0) remove = false;
  }
  return remove;
}

void Attempt::CleanConditionally(uint32_t article, Tag tag) {
  if (!flags_.clean_conditionally) return;
  std::vector<uint32_t> nodes = tree_.Descendants(article, tag);
  // Inner nodes first, so an outer one is judged on what survives.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (!tree_.Contains(article, *it)) continue;
    if (ShouldRemoveConditionally(*it, tag)) tree_.Detach(*it);
  }
}

void Attempt::PrepArticle(uint32_t article) {
  // Presentation is cleaned and data tables are marked before any conditional cleaning, which
  // consults data_table.
  internal::CleanPresentation(tree_, article);
  internal::MarkDataTables(tree_, article);
  internal::FixLazyImages(tree_, article);
  // Dates and bylines that open the article are furniture.
  internal::RemoveLeadingDatelines(tree_, article);
  // Captions outside any figure belong to slideshows and picture boxes;
  // a figure's own caption stays with its picture.
  internal::RemoveCaptions(tree_, article, /*outside_figures_only=*/true);

  CleanConditionally(article, Tag::kForm);
  CleanConditionally(article, Tag::kFieldset);
  for (Tag t : {Tag::kObject, Tag::kEmbed, Tag::kFooter, Tag::kLink, Tag::kAside}) {
    RemoveAll(article, t);
  }
  // Share widgets inside the article's blocks.
  for (uint32_t block = tree_.FirstElementChild(article); block != kNone;
       block = tree_.NextElementSibling(block)) {
    for (uint32_t d = tree_.Next(block, block); d != kNone;) {
      if (tree_.IsElement(d) && internal::ShareKeywords().Matches(tree_.ClassAndId(d)) &&
          tree_.Stats(d).chars < 500) {
        const uint32_t next = tree_.Next(d, block, /*skip_children=*/true);
        tree_.Detach(d);
        d = next;
        continue;
      }
      d = tree_.Next(d, block);
    }
  }
  for (Tag t : {Tag::kIframe, Tag::kInput, Tag::kTextarea, Tag::kSelect, Tag::kButton}) {
    RemoveAll(article, t);
  }
  // Pop-up cards nested in sentences.
  for (uint32_t d = tree_.Next(article, article); d != kNone;) {
    if (tree_.IsElement(d) && internal::IsPopupCard(tree_, d)) {
      const uint32_t next = tree_.Next(d, article, /*skip_children=*/true);
      tree_.Detach(d);
      d = next;
      continue;
    }
    d = tree_.Next(d, article);
  }
  // Headings whose class weight is negative are treated as furniture.
  if (flags_.weight_classes) {
    for (uint32_t h : tree_.Descendants(article)) {
      if ((tree_[h].tag == Tag::kH1 || tree_[h].tag == Tag::kH2) &&
          internal::ClassWeight(tree_, h) < 0) {
        tree_.Detach(h);
      }
    }
  }
  CleanConditionally(article, Tag::kTable);
  CleanConditionally(article, Tag::kUl);
  CleanConditionally(article, Tag::kDiv);
  // h1 becomes h2 so the article keeps no competing top-level heading.
  for (uint32_t h : tree_.Descendants(article, Tag::kH1)) tree_.Retag(h, Tag::kH2);
  // Paragraphs left empty.
  for (uint32_t p : tree_.Descendants(article, Tag::kP)) {
    bool has_media = false;
    for (uint32_t d : tree_.Descendants(p)) {
      if (tree_.IsAny(d, {Tag::kImg, Tag::kEmbed, Tag::kObject, Tag::kIframe})) has_media = true;
    }
    if (!has_media && tree_.IsBlank(p)) tree_.Detach(p);
  }
  // Line breaks right before a paragraph.
  for (uint32_t br : tree_.Descendants(article, Tag::kBr)) {
    uint32_t next = tree_[br].next;
    while (next != kNone && tree_.IsText(next) && tree_.IsBlank(next)) next = tree_[next].next;
    if (tree_.Is(next, Tag::kP)) tree_.Detach(br);
  }
  internal::UnwrapSingleCellTables(tree_, article);
}

uint32_t Attempt::Run(bool look_for_byline) {
  look_for_byline_ = look_for_byline;
  const uint32_t root = tree_.root();
  internal::PrepareBody(tree_, root);
  std::vector<uint32_t> candidates = CollectAndScore();
  bool created = false;
  const uint32_t top = SelectTopCandidate(candidates, &created);
  const uint32_t article = GatherSiblings(top);
  PrepArticle(article);
  return article;
}

// Returns the first paragraph with non-empty normalized text. It serves as the excerpt when the
// page's metadata has none.
std::string FirstParagraph(const WorkTree& t, uint32_t article) {
  for (uint32_t p : t.Descendants(article, Tag::kP)) {
    std::string text = t.NormText(p);
    if (!text.empty()) return text;
  }
  return "";
}

}  // namespace

// An unparsable page URL gives InvalidArgument, and a document over options.max_elements gives
// ResourceExhausted. Metadata is read once and shared by all attempts.
absl::StatusOr<ReadableArticle> ExtractReadableContent(const html::Document& doc,
                                                       std::string_view page_url,
                                                       const ReadableOptions& options) {
  absl::StatusOr<url::WhatwgURL> page = url::ParseWhatwg(TrimSpace(page_url));
  if (!page.ok()) {
    return absl::InvalidArgumentError("parse page URL: " + std::string(page.status().message()));
  }
  if (options.max_elements > 0 && doc.size() > options.max_elements) {
    return absl::ResourceExhaustedError("too many elements");
  }
  const PageMetadata meta = ReadPageMetadata(doc);
  const url::WhatwgURL base = internal::DocumentBase(doc, *page);
  // Tells ResolveLinks whether the document's base URL is the page URL itself.
  const bool base_is_page = base.href() == page->href();

  // Each entry switches off one more heuristic than the one before, in the field order of Flags.
  const Flags sequence[] = {
      {true, true, true}, {false, true, true}, {false, false, true}, {false, false, false}};
  struct Best {
    std::string html;
    std::string text;
    std::string excerpt;
    std::string byline;
    size_t chars = 0;
  };
  std::optional<Best> best;
  for (const Flags& flags : sequence) {
    Attempt attempt(doc, meta, options, flags);
    const uint32_t article = attempt.Run(/*look_for_byline=*/true);
    WorkTree& t = attempt.tree();
    internal::ResolveLinks(t, article, base, base_is_page);
    internal::SimplifyContent(t, article);
    const size_t chars = t.Stats(article).chars;
    // Only a strictly longer result replaces the kept one, so ties keep the earlier attempt. Plain
    // text and excerpt are built only for a kept result, and only when html_only is false.
    if (!best || chars > best->chars) {
      best = Best{t.OuterHTML(article), "", "", attempt.byline(), chars};
      if (!options.html_only) {
        best->text = t.PlainText(article);
        best->excerpt = FirstParagraph(t, article);
      }
    }
    if (chars >= options.char_threshold) break;
  }
  // NotFound when every attempt produced an article without text.
  if (!best || best->chars == 0) return absl::NotFoundError("no readable content");

  ReadableArticle out;
  out.html = std::move(best->html);
  out.text = std::move(best->text);
  out.title = meta.title;
  // Metadata values take precedence; the byline found in the body and the first paragraph are used
  // only when the metadata lacks them.
  out.byline = !meta.byline.empty() ? meta.byline : std::string(TrimSpace(best->byline));
  out.excerpt = !meta.excerpt.empty() ? meta.excerpt : std::move(best->excerpt);
  out.site_name = meta.site_name;
  out.language = meta.language;
  out.published_time = meta.published_time;
  // The html element is checked before the body, and only "ltr" or "rtl" is accepted, in any case
  // and padding.
  for (html::Node n : {doc.DocumentElement(), doc.Body()}) {
    if (!n) continue;
    std::string dir = ToLowerASCII(TrimSpace(n.AttrOr("dir")));
    if (dir == "ltr" || dir == "rtl") {
      out.direction = dir;
      break;
    }
  }
  return out;
}

}  // namespace orbisk::extract
