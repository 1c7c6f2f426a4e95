/*
 * Rewrites the URLs in a WorkTree subtree to absolute form so the extracted content keeps working
 * away from its page. DocumentBase picks the base URL, and ResolveLinks then walks the subtree
 * once and passes each href, src, srcset, poster and object data value through ResolveURL or
 * ResolveSrcset. Anchors whose href is a "javascript:" URL are collected during that walk and
 * replaced only after it ends, so the walk never runs over nodes it has already restructured.
 */
#include "extract/links.h"

#include <vector>

#include "common/text.h"

namespace orbisk::extract::internal {
namespace {

// Only the letters of `s` are lowered, so `prefix` must already be lowercase: "JavaScript:x()"
// matches "javascript:".
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string ResolveSrcset(std::string_view srcset, const url::WhatwgURL& base) {
  std::string out;
  size_t i = 0;
  while (i < srcset.size()) {
    while (i < srcset.size() && (srcset[i] == ' ' || srcset[i] == ',' || srcset[i] == '\n' ||
                                 srcset[i] == '\t' || srcset[i] == '\r')) {
      ++i;
    }
    if (i >= srcset.size()) break;
    size_t j = i;
    while (j < srcset.size() && srcset[j] != ' ' && srcset[j] != '\n' && srcset[j] != '\t') ++j;
    std::string_view candidate = srcset.substr(i, j - i);
    // A URL may end in a comma when no descriptor follows.
    bool trailing_comma = false;
    if (!candidate.empty() && candidate.back() == ',') {
      candidate.remove_suffix(1);
      trailing_comma = true;
    }
    size_t k = j;
    // When the URL itself ended in a comma, the candidate is over and it has no descriptor, so no
    // scan is made for one.
    if (!trailing_comma) {
      while (k < srcset.size() && srcset[k] != ',') ++k;
    }
    std::string_view descriptor = TrimSpace(srcset.substr(j, k - j));
    if (!out.empty()) out += ", ";
    out += ResolveURL(candidate, base);
    if (!descriptor.empty()) {
      out += ' ';
      out += descriptor;
    }
    // Steps past the comma, or past the single character at `k`, that ended this candidate.
    i = k + 1;
  }
  return out;
}

}  // namespace

std::string ResolveURL(std::string_view ref, const url::WhatwgURL& base) {
  std::string_view trimmed = TrimSpace(ref);
  // A blank reference is returned with its original white space, just like a reference that fails
  // to parse.
  if (trimmed.empty()) return std::string(ref);
  auto resolved = url::ParseWhatwg(trimmed, &base);
  if (!resolved.ok()) return std::string(ref);
  return resolved->href();
}

url::WhatwgURL DocumentBase(const html::Document& doc, const url::WhatwgURL& page) {
  // Only the first <base> that has an href is used: if it fails to parse, the loop breaks and the
  // page URL is used.
  for (html::Node base : doc.ElementsByTag("base")) {
    auto href = base.Attr("href");
    if (!href) continue;
    auto resolved = url::ParseWhatwg(TrimSpace(*href), &page);
    if (resolved.ok()) return *resolved;
    break;
  }
  return page;
}

void ResolveLinks(WorkTree& t, uint32_t root, const url::WhatwgURL& base, bool base_is_page) {
  std::vector<uint32_t> script_links;
  for (uint32_t n = root; n != kNone; n = t.Next(n, root)) {
    if (!t.IsElement(n)) continue;
    const Tag tag = t[n].tag;
    switch (tag) {
      case Tag::kA: {
        auto href = t.Attr(n, "href");
        if (!href) break;
        std::string_view h = TrimSpace(*href);
        // The prefix test runs on the trimmed href, so " JavaScript:x()" also counts as a script
        // link.
        if (StartsWithIgnoreCase(h, "javascript:")) {
          script_links.push_back(n);
        } else if (!(base_is_page && !h.empty() && h.front() == '#')) {
          t.SetAttr(n, "href", ResolveURL(*href, base));
        }
        break;
      }
      case Tag::kImg:
      case Tag::kSource:
      case Tag::kVideo:
      case Tag::kAudio:
      case Tag::kTrack:
      case Tag::kIframe:
      case Tag::kEmbed:
      case Tag::kObject:
      case Tag::kPicture: {
        if (auto src = t.Attr(n, "src")) t.SetAttr(n, "src", ResolveURL(*src, base));
        if (auto srcset = t.Attr(n, "srcset")) t.SetAttr(n, "srcset", ResolveSrcset(*srcset, base));
        if (auto poster = t.Attr(n, "poster")) t.SetAttr(n, "poster", ResolveURL(*poster, base));
        if (tag == Tag::kObject) {
          if (auto data = t.Attr(n, "data")) t.SetAttr(n, "data", ResolveURL(*data, base));
        }
        break;
      }
      default:
        break;
    }
  }
  for (uint32_t a : script_links) {
    // A link whose only child is one text node is replaced by that text; any other link becomes a
    // span that takes all of its children.
    if (t[a].first != kNone && t[a].first == t[a].last && t.IsText(t[a].first)) {
      t.Replace(a, t[a].first);
    } else {
      uint32_t span = t.NewElement(Tag::kSpan);
      while (t[a].first != kNone) t.Append(span, t[a].first);
      t.Replace(a, span);
    }
  }
}

}  // namespace orbisk::extract::internal
