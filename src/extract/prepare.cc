/*
 * Rewrites a WorkTree in place below a given root, in passes the extractors call on the page body
 * and on extracted articles. Most passes walk the tree in document order with t.Next(n, root),
 * passing true to skip the subtree of a node they remove. PrepareBody instead only collects nodes
 * during its walk and changes the tree afterwards, so the walk never steps from a detached node.
 * The helpers in the anonymous namespace test whitespace runs, line breaks and image-looking
 * attribute values for these passes.
 */
#include "extract/prepare.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "extract/signals.h"

namespace orbisk::extract::internal {
namespace {

// The next sibling that is not white-space text.
uint32_t NextNonBlank(const WorkTree& t, uint32_t n) {
  while (n != kNone && t.IsText(n) && t.IsBlank(n)) n = t[n].next;
  return n;
}

// Starting at one br, detaches every br that follows it with only blank text in between. If any
// was removed, the first br becomes a p that takes in the following phrasing siblings until it
// meets a block or another double break. Trace for a<br><br>b<br>c<br><br>d: this br's follower is
// dropped, and the p takes "b", the single br and "c", then stops at the next pair. That pair's
// own call makes a second p for "d".
void ReplaceBrs(WorkTree& t, uint32_t br) {
  // A br that an earlier call detached as a follower has no parent by the time its own call runs,
  // so it is skipped.
  if (t[br].parent == kNone) return;
  bool replaced = false;
  uint32_t next = NextNonBlank(t, t[br].next);
  while (t.Is(next, Tag::kBr)) {
    replaced = true;
    const uint32_t after = t[next].next;
    t.Detach(next);
    next = NextNonBlank(t, after);
  }
  if (!replaced) return;
  // The break ends one paragraph; what follows, up to the next double
  // break or block, is the next one.
  const uint32_t p = t.NewElement(Tag::kP);
  t.Replace(br, p);
  for (uint32_t n = t[p].next; n != kNone;) {
    if (t.Is(n, Tag::kBr)) {
      const uint32_t following = NextNonBlank(t, t[n].next);
      if (t.Is(following, Tag::kBr)) break;
    }
    if (!IsPhrasingContent(t, n)) break;
    const uint32_t after = t[n].next;
    t.Append(p, n);
    n = after;
  }
  while (t[p].last != kNone && IsWhitespaceNode(t, t[p].last)) t.Detach(t[p].last);
  const uint32_t parent = t[p].parent;
  // A paragraph cannot hold another paragraph, so an enclosing p becomes a div.
  if (t.Is(parent, Tag::kP)) t.Retag(parent, Tag::kDiv);
}

// Only the haystack is lowered, so callers pass a lower-case needle.
bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  return ToLowerASCII(haystack).find(needle) != std::string::npos;
}

// Position just past an image file extension in `v`, or npos.
size_t ImageExtensionEnd(std::string_view v) {
  const std::string lower = ToLowerASCII(v);
  for (std::string_view ext : {".jpg", ".jpeg", ".png", ".webp"}) {
    size_t pos = lower.find(ext);
    if (pos != std::string::npos) return pos + ext.size();
  }
  return std::string::npos;
}

// Needs white space and then a digit after the extension: "a.jpg 480w" matches, while "a.jpg"
// alone and "a.jpg,b.png" do not.
bool LooksLikeSrcset(std::string_view v) {
  size_t end = ImageExtensionEnd(v);
  if (end == std::string::npos) return false;
  size_t i = end;
  bool space = false;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n')) {
    ++i;
    space = true;
  }
  return space && i < v.size() && v[i] >= '0' && v[i] <= '9';
}

// Accepts a single token only, so a sentence that mentions a file name is not taken for a URL.
bool LooksLikeImageURL(std::string_view v) {
  std::string_view s = TrimSpace(v);
  if (s.empty()) return false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n') return false;
  }
  return ImageExtensionEnd(s) != std::string::npos;
}

}  // namespace

// The walk only records what to change, apart from retagging font in place. Elements marked
// foreign are passed over, but the walk still enters their children.
void PrepareBody(WorkTree& t, uint32_t root) {
  std::vector<uint32_t> remove;
  std::vector<uint32_t> noscripts;
  std::vector<uint32_t> brs;
  for (uint32_t n = t.Next(root, root); n != kNone;) {
    if (!t.IsElement(n) || t[n].foreign) {
      n = t.Next(n, root);
      continue;
    }
    switch (t[n].tag) {
      case Tag::kScript:
      case Tag::kStyle:
      case Tag::kTemplate:
      case Tag::kLink:
      case Tag::kMeta:
      case Tag::kTitle:
      case Tag::kBase:
        remove.push_back(n);
        // Children of a removed element are not visited, so nothing inside it is recorded twice.
        n = t.Next(n, root, /*skip_children=*/true);
        continue;
      case Tag::kNoscript:
        noscripts.push_back(n);
        n = t.Next(n, root, /*skip_children=*/true);
        continue;
      case Tag::kBr:
        brs.push_back(n);
        break;
      case Tag::kFont:
        t.Retag(n, Tag::kSpan);
        break;
      default:
        break;
    }
    n = t.Next(n, root);
  }
  for (uint32_t n : remove) t.Detach(n);
  for (uint32_t ns : noscripts) {
    // <noscript><img></noscript> after a lazy-loading placeholder image:
    // the noscript image is the real one.
    std::vector<uint32_t> imgs = t.Descendants(ns, Tag::kImg);
    const uint32_t prev = t.PrevElementSibling(ns);
    // The swap needs exactly one img in the noscript, no visible text in it, and a previous
    // element sibling. That sibling must be an img, or a blank wrapper holding exactly one img.
    // Replace moves the noscript's img into the placeholder's place before the noscript is
    // detached.
    if (imgs.size() == 1 && prev != kNone && t.IsBlank(ns)) {
      uint32_t placeholder = kNone;
      if (t.Is(prev, Tag::kImg)) {
        placeholder = prev;
      } else if (t.IsBlank(prev)) {
        std::vector<uint32_t> prev_imgs = t.Descendants(prev, Tag::kImg);
        if (prev_imgs.size() == 1) placeholder = prev_imgs[0];
      }
      if (placeholder != kNone) t.Replace(placeholder, imgs[0]);
    }
    t.Detach(ns);
  }
  // Break runs are handled last, once the removed elements are gone from the tree.
  for (uint32_t br : brs) ReplaceBrs(t, br);
}

// The walk starts at root itself, so the root's attributes are filtered too. SVG and foreign
// subtrees are skipped whole.
void CleanPresentation(WorkTree& t, uint32_t root) {
  for (uint32_t n = root; n != kNone;) {
    if (!t.IsElement(n)) {
      n = t.Next(n, root);
      continue;
    }
    if (t.Is(n, Tag::kSvg) || t[n].foreign) {
      n = t.Next(n, root, /*skip_children=*/true);
      continue;
    }
    // The filter keeps an attribute when it returns true, so width and height are dropped only on
    // table, th, td, hr and pre and kept everywhere else.
    const bool sized = t.IsAny(n, {Tag::kTable, Tag::kTh, Tag::kTd, Tag::kHr, Tag::kPre});
    t.FilterAttrs(n, [sized](std::string_view name) {
      if (name == "align" || name == "background" || name == "bgcolor" || name == "border" ||
          name == "cellpadding" || name == "cellspacing" || name == "frame" ||
          name == "hspace" || name == "rules" || name == "style" || name == "valign" ||
          name == "vspace") {
        return false;
      }
      return !(sized && (name == "width" || name == "height"));
    });
    n = t.Next(n, root);
  }
}

void FixLazyImages(WorkTree& t, uint32_t root) {
  for (uint32_t n : t.Descendants(root)) {
    if (!t.IsAny(n, {Tag::kImg, Tag::kPicture, Tag::kFigure})) continue;
    auto src = t.Attr(n, "src");
    // The 8 in the size check is the length of ";base64,", so the test measures the payload. A src
    // is dropped only when its payload is under 133 characters and another attribute names an
    // image file.
    if (src && src->rfind("data:", 0) == 0) {
      // A tiny base64 placeholder next to a real image URL in another
      // attribute.
      const size_t comma = src->find(";base64,");
      if (comma != std::string_view::npos && src->size() - comma - 8 < 133) {
        bool other_image = false;
        for (const WAttr* a = t.AttrsBegin(n); a != t.AttrsEnd(n); ++a) {
          if (a->name != "src" && ImageExtensionEnd(a->value) != std::string::npos) {
            other_image = true;
          }
        }
        if (other_image) t.RemoveAttr(n, "src");
      }
    }
    src = t.Attr(n, "src");
    // An element that already has a src or srcset is left alone unless its class mentions "lazy".
    // Images with no source, and lazy ones, get copies from attributes that look like a srcset or
    // a single image URL.
    const bool has_source = (src && !src->empty()) || t.HasAttr(n, "srcset");
    if (has_source && !ContainsIgnoreCase(t.AttrOr(n, "class"), "lazy")) continue;
    std::vector<std::pair<std::string, std::string>> copies;
    for (const WAttr* a = t.AttrsBegin(n); a != t.AttrsEnd(n); ++a) {
      if (a->name == "src" || a->name == "srcset" || a->name == "alt") continue;
      if (LooksLikeSrcset(a->value)) {
        copies.emplace_back("srcset", std::string(a->value));
      } else if (LooksLikeImageURL(a->value)) {
        copies.emplace_back("src", std::string(TrimSpace(a->value)));
      }
    }
    if (copies.empty()) continue;
    // A figure that already holds an img or picture is left alone. Otherwise it gets a new img
    // carrying the copied values.
    if (t.Is(n, Tag::kFigure)) {
      bool has_img = false;
      for (uint32_t d : t.Descendants(n)) {
        if (t.IsAny(d, {Tag::kImg, Tag::kPicture})) has_img = true;
      }
      if (has_img) continue;
      const uint32_t img = t.NewElement(Tag::kImg);
      for (const auto& [name, value] : copies) t.SetAttr(img, name, value);
      t.Append(n, img);
    } else {
      for (const auto& [name, value] : copies) t.SetAttr(n, name, value);
    }
  }
}

// A lone tbody is looked through. For example,
// <table><tbody><tr><td>text</td></tr></tbody></table> becomes <p>text</p>, and a cell holding any
// block child becomes a div.
void UnwrapSingleCellTables(WorkTree& t, uint32_t root) {
  for (uint32_t table : t.Descendants(root, Tag::kTable)) {
    // The table list is taken before any change, so a table that a previous replacement took out
    // from under root is skipped.
    if (!t.Contains(root, table)) continue;
    uint32_t rows = table;
    const uint32_t first = t.FirstElementChild(table);
    if (first != kNone && t.NextElementSibling(first) == kNone && t.Is(first, Tag::kTbody)) {
      rows = first;
    }
    const uint32_t tr = t.FirstElementChild(rows);
    if (!t.Is(tr, Tag::kTr) || t.NextElementSibling(tr) != kNone) continue;
    const uint32_t cell = t.FirstElementChild(tr);
    if (!t.Is(cell, Tag::kTd) || t.NextElementSibling(cell) != kNone) continue;
    bool phrasing = true;
    for (uint32_t c = t[cell].first; c != kNone; c = t[c].next) {
      if (!IsPhrasingContent(t, c)) phrasing = false;
    }
    t.Retag(cell, phrasing ? Tag::kP : Tag::kDiv);
    t.Replace(table, cell);
  }
}

// An empty div or section is removed with its subtree. A wrapper around a single div or section
// gives its missing attributes to that child and is replaced by it. The walk then resumes at the
// child, so chains of wrappers collapse one level at a time.
void SimplifyContent(WorkTree& t, uint32_t root) {
  for (uint32_t n = t.Next(root, root); n != kNone;) {
    if (t.IsAny(n, {Tag::kDiv, Tag::kSection}) && !t[n].foreign) {
      if (IsElementWithoutContent(t, n)) {
        const uint32_t next = t.Next(n, root, /*skip_children=*/true);
        t.Detach(n);
        n = next;
        continue;
      }
      if (HasSingleTagInside(t, n, Tag::kDiv) || HasSingleTagInside(t, n, Tag::kSection)) {
        const uint32_t child = t.FirstElementChild(n);
        std::vector<WAttr> attrs(t.AttrsBegin(n), t.AttrsEnd(n));
        for (const WAttr& a : attrs) {
          if (!t.HasAttr(child, a.name)) t.SetAttr(child, a.name, a.value);
        }
        t.Replace(n, child);
        n = child;
        continue;
      }
    }
    n = t.Next(n, root);
  }
  // Runs after all structural changes and includes root itself.
  for (uint32_t n = root; n != kNone; n = t.Next(n, root)) {
    if (t.IsElement(n)) t.RemoveAttr(n, "class");
  }
}

}  // namespace orbisk::extract::internal
