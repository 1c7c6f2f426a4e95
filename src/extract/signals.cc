/*
 * Computes the heuristic signals the readable extractor reads from its WorkTree: keyword tests on
 * class and id strings, class/id weights, visibility, ARIA role, phrasing and block checks, table
 * and teaser classification, dateline and video recognition, and token similarity. The keyword
 * sets are function-local statics built once and shared. KeywordSet::Matches reuses one
 * thread_local lower-case buffer, so concurrent extractions do not share it. Most functions only
 * read the tree. MarkDataTables writes each table's data_table flag. MarkTeasers fills a
 * caller-owned vector indexed by node id that is valid only for the tree it was built from.
 */
#include "extract/signals.h"

#include <algorithm>

#include "absl/container/flat_hash_set.h"
#include "common/text.h"

namespace orbisk::extract::internal {
namespace {

// Anything other than a lower-case ASCII letter, a digit or a non-ASCII byte is a separator.
// Upper-case letters therefore split words, which is why both callers lower-case their text first.
bool IsSeparator(char c) {
  return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           static_cast<unsigned char>(c) >= 0x80);
}

std::string_view StripAsciiSpace(std::string_view s) {
  // Space plus tab through carriage return (\t, \n, \v, \f, \r) count as white space.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Substring keywords are bucketed by their first byte, so Matches tries only the keywords that can
// start at each position. An empty substring cannot be bucketed; it sets matches_empty_, which
// makes every non-empty text match. Token keywords sit in a flat list and must equal a whole word.
KeywordSet::KeywordSet(std::initializer_list<std::string_view> substrings,
                       std::initializer_list<std::string_view> tokens) {
  for (auto s : substrings) {
    if (s.empty()) {
      matches_empty_ = true;
      continue;
    }
    by_first_[static_cast<unsigned char>(s.front())].emplace_back(s);
  }
  for (auto s : tokens) tokens_.emplace_back(s);
}

bool KeywordSet::Matches(std::string_view text) const {
  // Empty text never matches, even with matches_empty_ set.
  if (text.empty()) return false;
  if (matches_empty_) return true;
  // Called for most elements of a page: the lower-case copy reuses one
  // buffer per thread.
  thread_local std::string lower;
  // Only ASCII letters are lower-cased; other bytes are compared as they are.
  lower.assign(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  // One pass over the text; at each position only the keywords starting
  // with its character are tried.
  const std::string_view view(lower);
  // For example, with "sidebar" in the set, the class "Main-Sidebar" becomes "main-sidebar", and
  // at index 5 the 's' bucket yields a match.
  for (size_t i = 0; i < view.size(); ++i) {
    for (const std::string& k : by_first_[static_cast<unsigned char>(view[i])]) {
      if (view.substr(i, k.size()) == k) return true;
    }
  }
  // The word pass lets "ad" match the class "ad-slot" (words ad and slot) but not "loading" or
  // "shadow", where the letters sit inside a longer word.
  if (tokens_.empty()) return false;
  size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && IsSeparator(lower[i])) ++i;
    size_t j = i;
    while (j < lower.size() && !IsSeparator(lower[j])) ++j;
    if (j > i) {
      std::string_view token(lower.data() + i, j - i);
      for (const std::string& k : tokens_) {
        if (token == k) return true;
      }
    }
    i = j;
  }
  return false;
}

// The short keywords ad, ads, advert and nav are whole-word tokens, so they do not fire inside
// unrelated longer words.
const KeywordSet& UnlikelyKeywords() {
  static const KeywordSet set(
      {"banner", "breadcrumb", "combx", "comment", "community", "cover-wrap", "disqus", "extra",
       "footer", "gdpr", "header", "legends", "menu", "related", "remark", "replies", "rss",
       "shoutbox", "sidebar", "skyscraper", "social", "sponsor", "supplemental", "ad-break",
       "agegate", "pagination", "pager", "popup", "yom-remote", "newsletter", "cookie"},
      {"ad", "ads", "advert", "nav"});
  return set;
}

const KeywordSet& MaybeCandidateKeywords() {
  static const KeywordSet set(
      {"and", "article", "body", "column", "content", "main", "mathjax", "shadow"}, {});
  return set;
}

const KeywordSet& PositiveKeywords() {
  static const KeywordSet set({"article", "body", "content", "entry", "hentry", "h-entry",
                               "main", "page", "pagination", "post", "text", "blog", "story"},
                              {});
  return set;
}

// "-ad-" catches names such as "top-ad-slot" as a substring, while the tokens hid, ad and ads
// match only as whole words.
const KeywordSet& NegativeKeywords() {
  static const KeywordSet set(
      {"-ad-", "hidden", "banner", "combx", "comment", "com-", "contact", "footer", "footnote",
       "gdpr", "masthead", "media", "meta", "outbrain", "promo", "related", "scroll", "share",
       "shoutbox", "sidebar", "skyscraper", "sponsor", "shopping", "tags", "widget"},
      {"hid", "ad", "ads"});
  return set;
}

const KeywordSet& ShareKeywords() {
  // Tokens only: "share" matches "post-share" or "share tools" but not "shareholder".
  static const KeywordSet set({}, {"share", "sharedaddy"});
  return set;
}

const KeywordSet& BylineKeywords() {
  static const KeywordSet set({"byline", "author", "dateline", "writtenby", "p-author"}, {});
  return set;
}

// Each attribute adds -25 for a negative match and +25 for a positive one, so the result lies
// between -50 and +50. For example, class "post sidebar" gives -25 + 25 = 0, and id "main-content"
// adds 25, giving 25.
int ClassWeight(const WorkTree& t, uint32_t node) {
  int weight = 0;
  if (auto c = t.Attr(node, "class"); c && !c->empty()) {
    if (NegativeKeywords().Matches(*c)) weight -= 25;
    if (PositiveKeywords().Matches(*c)) weight += 25;
  }
  if (auto id = t.Attr(node, "id"); id && !id->empty()) {
    if (NegativeKeywords().Matches(*id)) weight -= 25;
    if (PositiveKeywords().Matches(*id)) weight += 25;
  }
  return weight;
}

bool IsProbablyVisible(const WorkTree& t, uint32_t node) {
  // Only elements can be hidden; text and other nodes always count as visible.
  if (!t.IsElement(node)) return true;
  if (t.HasAttr(node, "hidden")) return false;
  if (auto aria = t.Attr(node, "aria-hidden"); aria && StripAsciiSpace(*aria) == "true") {
    return false;
  }
  if (auto style = t.Attr(node, "style"); style && !style->empty()) {
    // White space is removed and ASCII is lower-cased first, so "Display : None" becomes
    // "display:none".
    std::string s;
    s.reserve(style->size());
    for (char c : *style) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
        s.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      }
    }
    // Look at declarations, not at substrings of other properties' values.
    size_t start = 0;
    // Checking start <= size also tests the last declaration after the final ';', or the only one
    // when there is none. When the last ';' ends the string, the empty remainder is harmless.
    while (start <= s.size()) {
      size_t end = s.find(';', start);
      if (end == std::string::npos) end = s.size();
      std::string_view decl(s.data() + start, end - start);
      // Declarations are tested by prefix, so "display:none!important" counts but
      // "background:url(display:none)" does not.
      if (decl.rfind("display:none", 0) == 0 || decl.rfind("visibility:hidden", 0) == 0) {
        return false;
      }
      start = end + 1;
    }
  }
  return true;
}

bool HasUnlikelyRole(const WorkTree& t, uint32_t node) {
  auto role = t.Attr(node, "role");
  if (!role) return false;
  // The role is trimmed and lower-cased, so " Navigation " still counts.
  std::string r = ToLowerASCII(StripAsciiSpace(*role));
  return r == "menu" || r == "menubar" || r == "complementary" || r == "navigation" ||
         r == "alert" || r == "alertdialog" || r == "dialog";
}

bool IsPhrasingContent(const WorkTree& t, uint32_t node) {
  if (t.IsText(node)) return true;
  const WNode& n = t[node];
  // Among foreign elements only svg and math count as phrasing. Unknown tags (kOther) never do.
  if (n.foreign) return n.tag == Tag::kSvg || n.tag == Tag::kMath;
  if (n.tag != Tag::kA && n.tag != Tag::kDel && n.tag != Tag::kIns) {
    return IsPhrasing(n.tag) && n.tag != Tag::kOther;
  }
  // a, del and ins are phrasing when their whole content is.
  for (uint32_t d = t.Next(node, node); d != kNone;) {
    if (t.IsElement(d)) {
      if (t[d].foreign) {
        d = t.Next(d, node, /*skip_children=*/true);
        continue;
      }
      if (!IsPhrasing(t[d].tag) || t[d].tag == Tag::kOther) return false;
    }
    d = t.Next(d, node);
  }
  return true;
}

bool IsWhitespaceNode(const WorkTree& t, uint32_t node) {
  // Only blank text and <br> count; any other element, even an empty one, does not.
  if (t.IsText(node)) return t.IsBlank(node);
  return t.Is(node, Tag::kBr);
}

bool IsElementWithoutContent(const WorkTree& t, uint32_t node) {
  if (!t.IsElement(node) || !t.IsBlank(node)) return false;
  // Besides the IsBlank test, every element child must be <br> or <hr>.
  for (uint32_t c = t[node].first; c != kNone; c = t[c].next) {
    if (t.IsElement(c) && !t.Is(c, Tag::kBr) && !t.Is(c, Tag::kHr)) return false;
  }
  return true;
}

bool HasChildBlockElement(const WorkTree& t, uint32_t node) {
  // The walk covers all descendants, not just the direct children; foreign elements themselves
  // never count.
  for (uint32_t d = t.Next(node, node); d != kNone; d = t.Next(d, node)) {
    if (!t.IsElement(d) || t[d].foreign) continue;
    switch (t[d].tag) {
      case Tag::kBlockquote:
      case Tag::kDl:
      case Tag::kDiv:
      case Tag::kImg:
      case Tag::kOl:
      case Tag::kP:
      case Tag::kPre:
      case Tag::kTable:
      case Tag::kUl:
        return true;
      default:
        break;
    }
  }
  return false;
}

bool HasSingleTagInside(const WorkTree& t, uint32_t node, Tag tag) {
  uint32_t only = kNone;
  // The result is true only for exactly one element child of the tag, with any text siblings
  // blank. No element children gives false.
  for (uint32_t c = t[node].first; c != kNone; c = t[c].next) {
    if (t.IsElement(c)) {
      if (only != kNone) return false;
      only = c;
    } else if (!t.IsBlank(c)) {
      return false;
    }
  }
  return only != kNone && t.Is(only, tag);
}

// Rules in order: role=presentation or datatable="0" means layout; summary means data; a non-empty
// caption or any col, colgroup, thead, tfoot or th means data; a nested table means layout; at
// least 10 rows or more than 4 columns means data; otherwise data when rows × columns > 10. For
// example, 3 rows × 4 columns = 12 is data, and 2 × 4 = 8 is layout.
void MarkDataTables(WorkTree& t, uint32_t root) {
  for (uint32_t table : t.Descendants(root, Tag::kTable)) {
    t.Invalidate(table);
    WNode& n = t[table];
    n.data_table = false;
    if (t.AttrOr(table, "role") == "presentation") continue;
    if (t.AttrOr(table, "datatable") == "0") continue;
    if (t.HasAttr(table, "summary")) {
      n.data_table = true;
      continue;
    }
    bool has_caption = false;
    bool has_header_parts = false;
    bool nested = false;
    size_t rows = 0;
    size_t columns = 0;
    for (uint32_t d = t.Next(table, table); d != kNone;) {
      if (!t.IsElement(d)) {
        d = t.Next(d, table);
        continue;
      }
      switch (t[d].tag) {
        case Tag::kCaption:
          if (t[d].first != kNone) has_caption = true;
          break;
        case Tag::kCol:
        case Tag::kColgroup:
        case Tag::kTfoot:
        case Tag::kThead:
        case Tag::kTh:
          has_header_parts = true;
          break;
        case Tag::kTable:
          // A nested table's rows are its own.
          nested = true;
          // Skipping the nested subtree keeps its rows and cells out of this table's counts. The
          // nested table gets its own pass from the outer loop.
          d = t.Next(d, table, /*skip_children=*/true);
          continue;
        case Tag::kTr: {
          ++rows;
          size_t cols = 0;
          for (uint32_t c = t[d].first; c != kNone; c = t[c].next) {
            if (t.Is(c, Tag::kTd) || t.Is(c, Tag::kTh)) {
              int span = 1;
              // Only leading digits are read, capped at 1000, so "2px" spans 2 columns, while "0",
              // "" and "abc" span 1.
              std::string_view cs = t.AttrOr(c, "colspan");
              if (!cs.empty()) {
                int v = 0;
                for (char ch : cs) {
                  if (ch < '0' || ch > '9') break;
                  v = std::min(v * 10 + (ch - '0'), 1000);
                }
                if (v > 0) span = v;
              }
              cols += static_cast<size_t>(span);
            }
          }
          // The column count is the widest row, summing the spans of its td and th cells.
          columns = std::max(columns, cols);
          break;
        }
        default:
          break;
      }
      d = t.Next(d, table);
    }
    if (has_caption || has_header_parts) {
      n.data_table = true;
      continue;
    }
    if (nested) continue;
    if (rows >= 10 || columns > 4) {
      n.data_table = true;
      continue;
    }
    n.data_table = rows * columns > 10;
  }
}

namespace {

// The link a teaser leads with: the link around the item's first text, or
// a link inside a heading of the item; kNone when neither is a headline
// (15 characters or more).
bool LeadsWithHeadline(const WorkTree& t, uint32_t item) {
  // The first non-blank text outside headings decides through its nearest <a> ancestor below item.
  // A link of 15 or more characters returns true. A shorter link, or none, leaves only headings,
  // whose links are checked and whose subtrees are then skipped.
  constexpr size_t kHeadline = 15;
  bool first_text = true;
  for (uint32_t d = t.Next(item, item); d != kNone;) {
    if (t.IsText(d)) {
      if (first_text && !t.IsBlank(d)) {
        first_text = false;
        for (uint32_t p = t[d].parent; p != kNone && p != item; p = t[p].parent) {
          if (t.Is(p, Tag::kA)) {
            if (t.Stats(p).chars >= kHeadline) return true;
            break;
          }
        }
      }
      d = t.Next(d, item);
      continue;
    }
    if (IsHeading(t[d].tag)) {
      for (uint32_t a : t.Descendants(d, Tag::kA)) {
        if (t.Stats(a).chars >= kHeadline) return true;
      }
      d = t.Next(d, item, /*skip_children=*/true);
      continue;
    }
    d = t.Next(d, item);
  }
  return false;
}

}  // namespace

// Sibling items of one tag and class form a group. A group of 3 or more is marked when at least 3
// members qualify and they make up at least 60% of the group; only the qualifying members are
// marked. For example, 3 qualifying out of 5 cards gives 3 ≥ 3.0, so those three are marked. 3 out
// of 6 gives 3 < 3.6, so none are.
void MarkTeasers(const WorkTree& t, uint32_t root, std::vector<bool>* out) {
  out->assign(t.size(), false);
  struct Kid {
    Tag tag;
    std::string_view cls;
    uint32_t node;
  };
  std::vector<Kid> kids;
  std::vector<uint32_t> items;
  // The walk includes root itself, so root's own children can form a group.
  for (uint32_t parent = root; parent != kNone; parent = t.Next(parent, root)) {
    if (!t.IsElement(parent) || t[parent].foreign) continue;
    kids.clear();
    for (uint32_t c = t.FirstElementChild(parent); c != kNone; c = t.NextElementSibling(c)) {
      // Teasers are list items and boxes, never rows, cells or paragraphs.
      if (!t[c].foreign && t.IsAny(c, {Tag::kLi, Tag::kDiv, Tag::kArticle, Tag::kSection,
                                       Tag::kOther})) {
        kids.push_back({t[c].tag, t.AttrOr(c, "class"), c});
      }
    }
    if (kids.size() < 3) continue;
    // Runs of one kind (tag and class), in document order within a run.
    std::stable_sort(kids.begin(), kids.end(), [](const Kid& a, const Kid& b) {
      return a.tag != b.tag ? a.tag < b.tag : a.cls < b.cls;
    });
    for (size_t i = 0; i < kids.size();) {
      size_t j = i;
      while (j < kids.size() && kids[j].tag == kids[i].tag && kids[j].cls == kids[i].cls) ++j;
      const size_t group = j - i;
      items.clear();
      for (size_t k = i; group >= 3 && k < j; ++k) {
        const uint32_t g = kids[k].node;
        const SubtreeInfo& info = t.Info(g);
        // A teaser holds more than its link (a summary, a byline, a
        // picture); plain link lists are judged as such elsewhere.
        const bool more = info.img > 0 || info.chars >= info.link_chars + 20;
        // An item qualifies with between 1 and 799 characters, a picture or at least 20 characters
        // outside links, and a leading headline link.
        if (info.chars > 0 && info.chars < 800 && more && LeadsWithHeadline(t, g)) {
          items.push_back(g);
        }
      }
      if (items.size() >= 3 && static_cast<double>(items.size()) >= 0.6 * static_cast<double>(group)) {
        for (uint32_t g : items) (*out)[g] = true;
      }
      i = j;
    }
  }
}

namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Day numbers with an ordinal suffix ("18th", "1st").
bool IsOrdinal(std::string_view s) {
  // One or two digits followed by st, nd, rd or th: "18th" passes, while "118th" and "th" do not.
  // Callers pass lower-cased words.
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 0 || i > 2) return false;
  std::string_view rest = s.substr(i);
  return rest == "st" || rest == "nd" || rest == "rd" || rest == "th";
}

bool IsMonthOrDay(std::string_view w) {
  static const absl::flat_hash_set<std::string_view> kNames = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "sept", "oct", "nov",
      "dec", "january", "february", "march", "april", "june", "july", "august", "september",
      "october", "november", "december", "mon", "tue", "tues", "wed", "thu", "thur", "thurs",
      "fri", "sat", "sun", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday",
      "sunday", "today", "yesterday"};
  return kNames.contains(w);
}

// Words a dateline carries besides the date itself.
bool IsDatelineWord(std::string_view w) {
  static const absl::flat_hash_set<std::string_view> kWords = {
      "by", "on", "at", "and", "updated", "update", "published", "posted", "last", "modified",
      "am", "pm", "a", "p", "m", "est", "edt", "cst", "cdt", "mst", "mdt", "pst", "pdt", "et",
      "pt", "ct", "gmt", "utc", "bst", "cet", "cest", "ist", "of", "de", "the", "hrs", "h"};
  return kWords.contains(w);
}

}  // namespace

// Words are runs of ASCII letters, digits and non-ASCII bytes, lower-cased. A four-digit number
// starting 19 or 20 sets year, a month, weekday or ordinal sets calendar, and words outside the
// dateline list count as other. For example, "Posted 9:02 am" sets clock from the ':' between
// digits, and the other words are known, so it is a dateline. A lone year with no calendar word or
// clock is not.
bool LooksLikeDateline(std::string_view text) {
  // Every dateline has a digit; most short blocks (menus, labels) have none.
  if (text.find_first_of("0123456789") == std::string_view::npos) return false;
  if (CharCount(text) > 160) return false;
  bool year = false;
  bool clock = false;
  bool calendar = false;  // month or weekday name, or numeric date
  int other = 0;
  std::string word;
  auto finish = [&]() {
    if (word.empty()) return;
    if (AllDigits(word)) {
      if (word.size() == 4 && (word.rfind("19", 0) == 0 || word.rfind("20", 0) == 0)) {
        year = true;
      }
    } else if (IsOrdinal(word) || IsMonthOrDay(word)) {
      calendar = true;
    } else if (!IsDatelineWord(word)) {
      ++other;
    }
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    if (digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        static_cast<unsigned char>(c) >= 0x80) {
      word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c);
      continue;
    }
    // Clock times ("9:02", "10.48") and numeric dates ("11/19/2019",
    // "2019-11-19") join digits with punctuation.
    if ((c == ':' || c == '/' || c == '-' || c == '.') && AllDigits(word) && !word.empty() &&
        i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      // Only ':' marks a clock and only '/' or '-' a numeric date; '.' between digits just ends
      // the word.
      if (c == ':') clock = true;
      if (c == '/' || c == '-') calendar = true;
      finish();
      continue;
    }
    finish();
  }
  finish();
  return (year || clock) && (calendar || clock) && other <= 5;
}

bool IsVideoSource(std::string_view text) {
  static constexpr std::string_view kHosts[] = {
      "youtube.com/",       "youtube-nocookie.com/", "youtu.be/",          "player.vimeo.com/",
      "v.qq.com/",          "archive.org/embed",     "upload.wikimedia.org/", "player.twitch.tv/",
      "bilibili.com/",      "dailymotion.com/",      "vimeo.com/video",    "facebook.com/plugins/video",
      "player.bilibili.com"};
  // Matching is an ASCII-case-insensitive substring search, so a host found anywhere in a value
  // counts, including inside a query string.
  std::string lower = ToLowerASCII(text);
  for (std::string_view h : kHosts) {
    if (lower.find(h) != std::string::npos) return true;
  }
  return false;
}

bool IsVideoEmbed(const WorkTree& t, uint32_t node) {
  for (const WAttr* a = t.AttrsBegin(node); a != t.AttrsEnd(node); ++a) {
    if (IsVideoSource(a->value)) return true;
  }
  // For <object>, the attributes of every descendant are searched too, such as those of its
  // <param> children.
  if (t.Is(node, Tag::kObject)) {
    for (uint32_t d : t.Descendants(node)) {
      for (const WAttr* a = t.AttrsBegin(d); a != t.AttrsEnd(d); ++a) {
        if (IsVideoSource(a->value)) return true;
      }
    }
  }
  return false;
}

namespace {

std::vector<std::string> Tokens(std::string_view s) {
  // Unicode lower-casing comes first, so non-ASCII letters compare case-insensitively; their bytes
  // stay inside tokens.
  std::string lower = ToLowerUnicode(s);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && IsSeparator(lower[i])) ++i;
    size_t j = i;
    while (j < lower.size() && !IsSeparator(lower[j])) ++j;
    if (j > i) out.emplace_back(lower.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// The measure is asymmetric: it is the share of b's text, counting token lengths plus one per gap,
// made of tokens that also occur in a. For example, a = "the quick fox" and b = "the slow fox"
// give total 3+4+3+2 = 12 and unique 4, so 1 − 4/12 ≈ 0.67. Repeated tokens of b count each time.
double TextSimilarity(std::string_view a, std::string_view b) {
  std::vector<std::string> ta = Tokens(a);
  std::vector<std::string> tb = Tokens(b);
  if (ta.empty() || tb.empty()) return 0;
  absl::flat_hash_set<std::string> in_a(ta.begin(), ta.end());
  size_t total = 0;
  size_t unique = 0;
  size_t unique_count = 0;
  for (const std::string& tok : tb) {
    total += tok.size();
    if (!in_a.contains(tok)) {
      unique += tok.size();
      ++unique_count;
    }
  }
  total += tb.size() - 1;
  if (unique_count > 0) unique += unique_count - 1;
  return 1.0 - static_cast<double>(unique) / static_cast<double>(total);
}

// The count is the number of pieces Fields splits s into.
size_t WordCount(std::string_view s) { return Fields(s).size(); }

}  // namespace orbisk::extract::internal
