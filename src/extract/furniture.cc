/*
 * Structural tests and removals of page furniture over a WorkTree. Predicates classify one node
 * (marked article, microdata furniture, pop-up card, link-only note, quote wrapper). Removers
 * detach captions, field boxes and leading datelines below a root: they walk with Next and either
 * collect nodes first or read the successor before detaching, so the walk is never cut.
 * IsMarkedArticle, built on the shared ContentKeywords set, guards caption-class and field-box
 * removal so that an element that says it holds the article is not taken for furniture. The
 * keyword sets are function-local statics, built once on first use.
 */
#include "extract/furniture.h"

#include <vector>

#include "common/text.h"

namespace orbisk::extract::internal {
namespace {

const KeywordSet& CaptionKeywords() {
  static const KeywordSet set({"caption", "credit"}, {});
  return set;
}

bool IsMedia(const WorkTree& t, uint32_t n) {
  return t.IsAny(n, {Tag::kImg, Tag::kPicture, Tag::kVideo, Tag::kSvg, Tag::kIframe,
                     Tag::kCanvas});
}

// Checks the node itself, then every descendant. RemoveCaptions uses it to keep the figure child
// that carries the picture.
bool HoldsMedia(const WorkTree& t, uint32_t n) {
  if (IsMedia(t, n)) return true;
  for (uint32_t d : t.Descendants(n)) {
    if (IsMedia(t, d)) return true;
  }
  return false;
}

}  // namespace

const KeywordSet& ContentKeywords() {
  static const KeywordSet set(
      {"articlebody", "article-body", "article_body", "article-content", "article__body",
       "article__content", "entry-content", "post-content", "post-body", "postbody",
       "story-body", "storybody", "story-content", "main-content", "content-body", "body-text",
       "bodytext", "article-text", "articletext", "entry-body", "post-entry", "blog-post",
       "rich-text", "richtext", "text-content"},
      {"article", "content", "entry", "post", "story"});
  return set;
}

// Any one marker suffices. itemprop is matched as a substring, so "articleBody" inside a longer
// value also counts.
bool IsMarkedArticle(const WorkTree& t, uint32_t n) {
  return t.Is(n, Tag::kArticle) || t.Is(n, Tag::kMain) || t.AttrOr(n, "role") == "main" ||
         t.AttrOr(n, "itemprop").find("articleBody") != std::string_view::npos ||
         ContentKeywords().Matches(t.ClassAndId(n));
}

bool IsMicrodataFurniture(const WorkTree& t, uint32_t node) {
  if (auto prop = t.Attr(node, "itemprop")) {
    for (std::string_view p : Fields(*prop)) {
      if (p == "comment") return true;
    }
  }
  auto type = t.Attr(node, "itemtype");
  if (!type) return false;
  for (std::string_view url : Fields(*type)) {
    const size_t slash = url.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    for (std::string_view furniture : {"WPSideBar", "WPFooter", "WPHeader", "WPAdBlock",
                                       "SiteNavigationElement", "Comment", "UserComments"}) {
      if (name == furniture) return true;
    }
  }
  return false;
}

void RemoveCaptions(WorkTree& t, uint32_t root, bool outside_figures_only) {
  constexpr size_t kMaxCaption = 600;
  std::vector<uint32_t> figures;
  // Text nodes are stepped over. A foreign element is skipped together with its children, because
  // the third argument is true only for elements.
  for (uint32_t n = t.Next(root, root); n != kNone;) {
    if (!t.IsElement(n) || t[n].foreign) {
      n = t.Next(n, root, t.IsElement(n));
      continue;
    }
    if (outside_figures_only && t.IsAny(n, {Tag::kFigure, Tag::kFigcaption})) {
      n = t.Next(n, root, /*skip_children=*/true);
      continue;
    }
    bool remove = t.Is(n, Tag::kFigcaption);
    // By class only: ids are often slugs of headings ("#credits").
    if (!remove && !t.Is(n, Tag::kCaption) && CaptionKeywords().Matches(t.AttrOr(n, "class"))) {
      // A caption-class element goes only when it is short and not a marked article. For example,
      // 50 characters of class="caption-text" go, but a 700-character block stays. A table
      // <caption> is excluded above.
      remove = t.Stats(n).chars < kMaxCaption && !IsMarkedArticle(t, n);
    }
    if (remove) {
      // The successor is read before Detach and skips the removed subtree, so the walk resumes
      // where it would have gone anyway.
      const uint32_t next = t.Next(n, root, /*skip_children=*/true);
      t.Detach(n);
      n = next;
      continue;
    }
    // Figures are only collected during the walk. Their words are removed afterwards, so detaching
    // children cannot disturb this traversal.
    if (t.Is(n, Tag::kFigure)) figures.push_back(n);
    n = t.Next(n, root);
  }
  if (outside_figures_only) return;
  for (uint32_t figure : figures) {
    const SubtreeInfo& info = t.Info(figure);
    // A figure without text has nothing to drop. One with 600 or more characters, or with more
    // than one paragraph, is content and is kept whole.
    if (info.chars == 0 || info.chars >= kMaxCaption || info.p > 1) continue;
    bool media = false;
    bool other = false;  // a quote, table, list or code: the figure is content
    for (uint32_t d : t.Descendants(figure)) {
      if (IsMedia(t, d)) media = true;
      if (t.IsAny(d, {Tag::kBlockquote, Tag::kTable, Tag::kPre, Tag::kCode, Tag::kUl, Tag::kOl,
                      Tag::kMath})) {
        other = true;
      }
    }
    if (!media || other) continue;
    // Only direct children are checked. A text child, or a child without media, goes. A child that
    // wraps the picture (for example a link around the img) stays. They are collected first so
    // that Detach does not cut the sibling walk.
    std::vector<uint32_t> words;
    for (uint32_t c = t[figure].first; c != kNone; c = t[c].next) {
      if (t.IsText(c) || !HoldsMedia(t, c)) words.push_back(c);
    }
    for (uint32_t w : words) t.Detach(w);
  }
}

void RemoveFieldBoxes(WorkTree& t, uint32_t root) {
  std::vector<uint32_t> boxes;
  // Hidden, checkbox and radio inputs make no box. The type is trimmed and lowercased first, so "
  // Hidden " is skipped too.
  for (uint32_t input : t.Descendants(root, Tag::kInput)) {
    const std::string type = ToLowerASCII(TrimSpace(t.AttrOr(input, "type")));
    if (type == "hidden" || type == "checkbox" || type == "radio") continue;
    uint32_t box = kNone;
    // Climbs from the input's parent toward root and keeps the last ancestor seen. It stops at the
    // first ancestor with 400 or more characters or a marked article. Root itself is never chosen,
    // so an input directly under root, or under a large or marked parent, gives no box.
    for (uint32_t a = t[input].parent; a != kNone && a != root; a = t[a].parent) {
      if (t.Stats(a).chars >= 400 || IsMarkedArticle(t, a)) break;
      box = a;
    }
    if (box != kNone) boxes.push_back(box);
  }
  for (uint32_t box : boxes) t.Detach(box);
}

bool IsPopupCard(const WorkTree& t, uint32_t node) {
  // The span must sit under a p, looked up with a limit of 3 passed to HasAncestor.
  if (!t.Is(node, Tag::kSpan) || !t.HasAncestor(node, Tag::kP, 3)) return false;
  const SubtreeInfo& info = t.Info(node);
  // Needs at least one image and three links, fewer than 600 characters, and no paragraph of its
  // own.
  if (info.img == 0 || info.links < 3 || info.chars >= 600 || info.p > 0) return false;
  // Phrasing content only: a span around whole blocks is a wrapper.
  for (uint32_t d : t.Descendants(node)) {
    if (!t[d].foreign && IsBlock(t[d].tag)) return false;
  }
  return true;
}

bool IsLinkOnlyNote(const WorkTree& t, uint32_t node) {
  if (!t.IsAny(node, {Tag::kP, Tag::kDiv}) || t[node].foreign) return false;
  const TextStats s = t.Stats(node);
  // The link share must exceed 0.7. For example, 50 link characters of 60 gives 0.83 and passes,
  // while 30 of 60 gives 0.5 and fails.
  if (s.chars == 0 || s.chars >= 200 || t.Info(node).links == 0) return false;
  if (static_cast<double>(s.link_chars) / static_cast<double>(s.chars) <= 0.7) return false;
  if (HasChildBlockElement(t, node)) return false;
  // A linked term in a list or table is content, and so is a sentence
  // around a link ("For an example, see ..."); a label of up to three
  // words ("Related:", "READ MORE:") is not.
  for (uint32_t p = t[node].parent; p != kNone; p = t[p].parent) {
    if (t.IsAny(p, {Tag::kLi, Tag::kTd, Tag::kTh, Tag::kDd, Tag::kDt})) return false;
  }
  size_t words = 0;
  bool in_word = false;
  // Counts the words outside links. Each anchor is skipped with its subtree and ends the current
  // word. For example, "READ MORE: <a>…</a>" counts 2 words and passes, while "For an example, see
  // <a>…</a>" counts 4 and fails.
  for (uint32_t d = t.Next(node, node); d != kNone;) {
    if (t.Is(d, Tag::kA)) {
      d = t.Next(d, node, /*skip_children=*/true);
      in_word = false;
      continue;
    }
    if (t.IsText(d)) {
      for (char c : t[d].text) {
        // ASCII space plus the control characters from tab through carriage return.
        const bool space = c == ' ' || (c >= '\t' && c <= '\r');
        if (!space && !in_word) ++words;
        in_word = !space;
      }
    }
    d = t.Next(d, node);
  }
  return words <= 3;
}

int RemoveLeadingDatelines(WorkTree& t, uint32_t root) {
  std::vector<uint32_t> datelines;
  // Visits, in document order, blocks without child blocks that are not headings, blank, br or hr.
  // Containers are descended into.
  for (uint32_t n = t.Next(root, root); n != kNone;) {
    if (!t.IsElement(n) || t[n].foreign) {
      n = t.Next(n, root, t.IsElement(n));
      continue;
    }
    const bool block = IsBlock(t[n].tag) && !t.Is(n, Tag::kBr) && !t.Is(n, Tag::kHr);
    if (!block || HasChildBlockElement(t, n) || IsHeading(t[n].tag) || t.IsBlank(n)) {
      n = t.Next(n, root);
      continue;
    }
    const size_t chars = t.Stats(n).chars;
    // A block of up to 160 characters that looks like a dateline is collected. The first other
    // block of 100 or more characters ends the scan, so datelines after the prose stay. A short
    // non-dateline block, such as a 40-character byline, does not stop the scan.
    if (chars <= 160 && LooksLikeDateline(t.NormText(n))) {
      datelines.push_back(n);
    } else if (chars >= 100) {
      break;
    }
    // A checked block's children are not visited.
    n = t.Next(n, root, /*skip_children=*/true);
  }
  for (uint32_t d : datelines) t.Detach(d);
  return static_cast<int>(datelines.size());
}

bool WrapsQuote(const WorkTree& t, uint32_t node) {
  // An early out when the document had no blockquote at all.
  if (!t.HadTag(Tag::kBlockquote)) return false;
  const SubtreeInfo& info = t.Info(node);
  // For example, 100 characters with 60 quoted passes (120 >= 100), while 100 with 40 quoted
  // fails.
  return info.chars >= 40 && info.quote_chars >= 40 && info.quote_chars * 2 >= info.chars;
}

std::string AddressKey(std::string_view url) {
  std::string_view s = TrimSpace(url);
  for (std::string_view scheme : {"https://", "http://"}) {
    if (s.size() > scheme.size() && ToLowerASCII(s.substr(0, scheme.size())) == scheme) {
      s.remove_prefix(scheme.size());
      while (!s.empty() && s.back() == '/') s.remove_suffix(1);
      return std::string(s);
    }
  }
  return "";
}

}  // namespace orbisk::extract::internal
