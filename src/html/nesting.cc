/*
 * Estimates the tree builder's stack of open elements in one left-to-right scan of the markup, and
 * cuts the start and end tags of elements that would sit too deep. Limiter::Scan tokenises the
 * input and passes each tag to StartTag or EndTag. These keep a stack of Entry records, a count of
 * open entries per name and a count of kept (live) entries, and record each tag to remove as a
 * byte range in drops_. Run then copies the input with those ranges left out. The flag table is
 * built once and tells each step which HTML rules apply to a tag name.
 */
#include "html/nesting.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "html/ascii.h"

namespace orbisk::html {
namespace {

// How far the implied-end-tag searches look down the stack; real pages close
// such elements within a few levels.
constexpr size_t kImpliedSearch = 64;
// How far an end tag looks for its element.
constexpr size_t kEndSearch = 1024;

// What the estimate needs to know about an element name, looked up once
// per tag.
enum Flag : uint16_t {
  kVoid = 1 << 0,
  kRawText = 1 << 1,
  kClosesP = 1 << 2,
  kHeading = 1 << 3,
  kScopeMarker = 1 << 4,  // stops the search for an open p ("button scope")
  kSpecial = 1 << 5,      // the HTML5 "special" category (a subset is enough)
  kFormatting = 1 << 6,
  kForeignBreakout = 1 << 7,  // HTML start tags that end SVG/MathML content
  kIntegrationPoint = 1 << 8,  // foreign elements whose children are HTML
};

// Built on first use and kept for the life of the process. Keys are string literals, so the map
// owns no name storage. A name may be added under several flags and |= merges them, so "table"
// ends up with kClosesP, kScopeMarker, kSpecial and kForeignBreakout.
const absl::flat_hash_map<std::string_view, uint16_t>& FlagTable() {
  static const auto* table = [] {
    auto* t = new absl::flat_hash_map<std::string_view, uint16_t>;
    auto add = [t](uint16_t flag, std::initializer_list<std::string_view> names) {
      for (std::string_view n : names) (*t)[n] |= flag;
    };
    add(kVoid, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                "image", "img", "input", "keygen", "link", "meta", "param", "source",
                "track", "wbr"});
    add(kRawText, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea",
                   "title", "plaintext"});
    add(kClosesP, {"address", "article", "aside", "blockquote", "center", "details",
                   "dialog", "dir", "div", "dl", "fieldset", "figcaption", "figure",
                   "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "search",
                   "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
                   "listing", "form", "plaintext", "table", "hr", "xmp", "li", "dd", "dt"});
    add(kHeading, {"h1", "h2", "h3", "h4", "h5", "h6"});
    add(kScopeMarker, {"applet", "caption", "html", "table", "td", "th", "marquee",
                       "object", "template", "button"});
    add(kSpecial,
        {"address", "applet",   "article",  "aside",     "blockquote", "body",     "button",
         "caption", "center",   "colgroup", "dd",        "details",    "dir",      "div",
         "dl",      "dt",       "fieldset", "figcaption", "figure",    "footer",   "form",
         "frameset", "h1",      "h2",       "h3",        "h4",         "h5",       "h6",
         "head",    "header",   "hgroup",   "html",      "iframe",     "li",       "listing",
         "main",    "marquee",  "menu",     "nav",       "noembed",    "noframes", "noscript",
         "object",  "ol",       "p",        "plaintext", "pre",        "script",   "search",
         "section", "select",   "style",    "summary",   "table",      "tbody",    "td",
         "template", "textarea", "tfoot",   "th",        "thead",      "title",    "tr",
         "ul",      "xmp"});
    add(kFormatting, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                      "strike", "strong", "tt", "u"});
    add(kForeignBreakout,
        {"b",    "big",  "blockquote", "body",  "br",     "center",  "code", "dd",   "div",
         "dl",   "dt",   "em",         "embed", "h1",     "h2",      "h3",   "h4",   "h5",
         "h6",   "head", "hr",         "i",     "img",    "li",      "listing", "menu",
         "meta", "nobr", "ol",         "p",     "pre",    "ruby",    "s",    "small",
         "span", "strong", "strike",   "sub",   "sup",    "table",   "tt",   "u",
         "ul",   "var"});
    add(kIntegrationPoint, {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
                            "annotation-xml"});
    return t;
  }();
  return *table;
}

// Names missing from the table, such as custom elements, get 0 and follow only the generic rules.
// Callers must pass lower-case names, since every key is lower case.
uint16_t FlagsOf(std::string_view name) {
  const auto& table = FlagTable();
  auto it = table.find(name);
  return it == table.end() ? 0 : it->second;
}

bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Limiter {
 public:
  Limiter(std::string_view in, int max_depth) : in_(in), max_depth_(max_depth) {}

  // Returns false with *out untouched when nothing was dropped. Otherwise it copies the input with
  // each dropped range cut out. This relies on drops_ being ascending and non-overlapping, which
  // holds because Scan records tags in the order it meets them. Example: drops (5,10) and (20,26)
  // on a 30-byte input keep bytes 0–4, 10–19 and 26–29.
  bool Run(std::string* out) {
    Scan();
    if (drops_.empty()) return false;
    out->clear();
    out->reserve(in_.size());
    size_t pos = 0;
    for (const auto& [begin, end] : drops_) {
      out->append(in_.data() + pos, begin - pos);
      pos = end;
    }
    out->append(in_.data() + pos, in_.size() - pos);
    return true;
  }

 private:
  // One estimated open element. Dropped entries stay on the stack so their end tags can be found
  // and cut, but they are not counted in live_ and never stop a search.
  struct Entry {
    std::string name;
    uint16_t flags;
    bool dropped;
    bool foreign;  // its children are SVG/MathML content
  };

  // Jumps from '<' to '<' with memchr, so text between tags costs little. Any construct left open
  // at the end of input (comment, quoted attribute, unfinished tag) stops the scan. The tail is
  // then copied unchanged and nothing after it is dropped.
  void Scan() {
    const size_t n = in_.size();
    size_t i = 0;
    while (i < n) {
      const void* lt = std::memchr(in_.data() + i, '<', n - i);
      if (lt == nullptr) return;
      const size_t p = static_cast<const char*>(lt) - in_.data();
      if (p + 1 >= n) return;
      const char c = in_[p + 1];
      // Comments, doctypes and bogus comments open nothing. CDATA sections count only inside
      // SVG/MathML; in HTML content "<![CDATA[" is a bogus comment ended by the first '>'.
      if (c == '!') {
        size_t e;
        if (in_.compare(p, 4, "<!--") == 0) {
          // Searching from p + 2 lets "<!-->" end at its own dashes, as the HTML tokenizer does.
          e = in_.find("-->", p + 2);
          if (e == std::string_view::npos) return;
          i = e + 3;
        } else if (Foreign() && in_.compare(p, 9, "<![CDATA[") == 0) {
          e = in_.find("]]>", p + 9);
          if (e == std::string_view::npos) return;
          i = e + 3;
        } else {
          e = in_.find('>', p + 2);
          if (e == std::string_view::npos) return;
          i = e + 1;
        }
        continue;
      }
      if (c == '?') {
        const size_t e = in_.find('>', p + 2);
        if (e == std::string_view::npos) return;
        i = e + 1;
        continue;
      }
      if (c == '/') {
        if (p + 2 >= n) return;
        // An end tag that does not start with a letter, such as "</ x>" or "</>", is a bogus
        // comment up to the next '>'.
        if (!IsAlpha(in_[p + 2])) {
          const size_t e = in_.find('>', p + 2);
          if (e == std::string_view::npos) return;
          i = e + 1;
          continue;
        }
        const size_t name_end = NameEnd(p + 2);
        bool self_closing = false;
        // End tags may carry attributes and "/>". Both are skipped, and the self-closing flag is
        // ignored.
        const size_t end = SkipAttributes(name_end, &self_closing);
        if (end == std::string_view::npos) return;
        std::string name = AsciiLower(in_.substr(p + 2, name_end - p - 2));
        EndTag(name, FlagsOf(name), p, end);
        i = end;
        continue;
      }
      // A '<' not followed by a letter is plain text, so scanning resumes one byte later.
      if (!IsAlpha(c)) {
        i = p + 1;
        continue;
      }
      const size_t name_end = NameEnd(p + 1);
      bool self_closing = false;
      const size_t end = SkipAttributes(name_end, &self_closing);
      if (end == std::string_view::npos) return;
      std::string name = AsciiLower(in_.substr(p + 1, name_end - p - 1));
      const uint16_t flags = FlagsOf(name);
      // The context is read before StartTag pushes the new entry, because raw-text rules apply
      // only when the tag itself appears in HTML content. A <title> inside <svg> is an ordinary
      // foreign element.
      const bool foreign = Foreign();
      StartTag(name, flags, p, end, self_closing);
      i = end;
      if (!foreign && (flags & kRawText) != 0) {
        // Everything after <plaintext> is text, so nothing later can open or close an element.
        if (name == "plaintext") return;
        // Jumps to the matching end tag, which the next loop iteration then reads as an end tag.
        i = RawTextEnd(name, end);
      }
    }
  }

  // A tag name ends only at whitespace, '/' or '>'. Any other byte, including '<', belongs to the
  // name.
  size_t NameEnd(size_t pos) const {
    while (pos < in_.size() && !IsTagSpace(in_[pos]) && in_[pos] != '/' && in_[pos] != '>') ++pos;
    return pos;
  }

  // Position just past the '>' that ends the tag, or npos at end of input.
  size_t SkipAttributes(size_t j, bool* self_closing) const {
    const size_t n = in_.size();
    while (j < n) {
      const char ch = in_[j];
      if (IsTagSpace(ch)) {
        ++j;
        continue;
      }
      if (ch == '>') return j + 1;
      if (ch == '/') {
        if (j + 1 < n && in_[j + 1] == '>') {
          *self_closing = true;
          return j + 2;
        }
        // A lone '/' between attributes is skipped.
        ++j;
        continue;
      }
      size_t k = j + 1;  // the first character may be '='
      while (k < n && !IsTagSpace(in_[k]) && in_[k] != '/' && in_[k] != '>' && in_[k] != '=') ++k;
      while (k < n && IsTagSpace(in_[k])) ++k;
      // An unquoted value runs until whitespace or '>'. So in "<div a=b/>" the value is "b/" and
      // the tag does not self-close.
      if (k < n && in_[k] == '=') {
        ++k;
        while (k < n && IsTagSpace(in_[k])) ++k;
        if (k < n && (in_[k] == '"' || in_[k] == '\'')) {
          const size_t q = in_.find(in_[k], k + 1);
          // An unclosed quote swallows the rest of the input, so the tag never ends and the scan
          // stops.
          if (q == std::string_view::npos) return std::string_view::npos;
          k = q + 1;
        } else {
          while (k < n && !IsTagSpace(in_[k]) && in_[k] != '>') ++k;
        }
      }
      j = k;
    }
    return std::string_view::npos;
  }

  // Position after the end tag of raw text element `name` whose content
  // starts at `pos` (the end tag itself is handled by the caller's loop).
  size_t RawTextEnd(const std::string& name, size_t pos) const {
    // Looks for "</" plus the name, ignoring case, followed by whitespace, '/', '>' or the end of
    // input. So "</scriptx>" does not end a script. With no such end tag the content runs to the
    // end of input, and returning n ends the scan.
    const size_t n = in_.size();
    while (true) {
      const size_t lt = in_.find("</", pos);
      if (lt == std::string_view::npos) return n;
      const size_t after = lt + 2 + name.size();
      if (after <= n && EqualsIgnoreAsciiCase(in_.substr(lt + 2, name.size()), name) &&
          (after == n || IsTagSpace(in_[after]) || in_[after] == '/' || in_[after] == '>')) {
        return lt;
      }
      pos = lt + 2;
    }
  }

  // The top entry's foreign flag describes its children, so this gives the context of whatever tag
  // comes next.
  bool Foreign() const { return !stack_.empty() && stack_.back().foreign; }

  // open_ keeps a count per name and erases a name when its count reaches zero, so IsOpen is a
  // plain key lookup.
  void Pop() {
    Entry& e = stack_.back();
    if (--open_[e.name] == 0) open_.erase(e.name);
    if (!e.dropped) --live_;
    stack_.pop_back();
  }

  bool IsOpen(const std::string& name) const { return open_.contains(name); }

  // Index of the nearest open entry accepted by `match`, searching at most
  // `limit` entries and giving up at an entry accepted by `stop`.
  template <typename Match, typename Stop>
  size_t Find(Match match, Stop stop, size_t limit) const {
    size_t looked = 0;
    // match is tested before stop, so an entry that satisfies both is found. Dropped entries can
    // be matched but never stop the search, because the tree builder never sees them. Giving up
    // after `limit` entries keeps each search bounded on very deep stacks.
    for (size_t k = stack_.size(); k > 0 && looked < limit; --k, ++looked) {
      const Entry& e = stack_[k - 1];
      if (match(e.name)) return k - 1;
      if (!e.dropped && stop(e)) break;
    }
    return std::string_view::npos;
  }

  // Pops the entry at `index` as well as everything above it.
  void PopTo(size_t index) {
    while (stack_.size() > index) Pop();
  }

  // Applies the implied end tags that come before inserting `name`. Each IsOpen test skips the
  // stack search when no element of that name is open at all.
  void CloseImplied(const std::string& name, uint16_t flags) {
    auto none = [](const Entry&) { return false; };
    // Special elements other than address, div and p end the search for an
    // open li, dd or dt.
    auto list_stop = [](const Entry& e) {
      return (e.flags & kSpecial) != 0 && e.name != "address" && e.name != "div" &&
             e.name != "p";
    };
    // Example: with the stack div, p, span, a <div> start tag pops span and p. With the stack div,
    // p, button, the button scope marker stops the search and p stays open.
    if ((flags & kClosesP) != 0 && IsOpen("p")) {
      const size_t k = Find([](std::string_view s) { return s == "p"; },
                            [](const Entry& e) { return (e.flags & kScopeMarker) != 0; },
                            kImpliedSearch);
      if (k != std::string_view::npos) PopTo(k);
    }
    // A heading directly inside a heading closes it; only the top entry is checked.
    if ((flags & kHeading) != 0 && !stack_.empty() && (stack_.back().flags & kHeading) != 0) {
      Pop();
    }
    if (name == "li" && IsOpen("li")) {
      const size_t k = Find([](std::string_view s) { return s == "li"; }, list_stop,
                            kImpliedSearch);
      if (k != std::string_view::npos) PopTo(k);
    } else if ((name == "dd" || name == "dt") && (IsOpen("dd") || IsOpen("dt"))) {
      const size_t k = Find([](std::string_view s) { return s == "dd" || s == "dt"; },
                            list_stop, kImpliedSearch);
      if (k != std::string_view::npos) PopTo(k);
    } else if ((name == "a" || name == "nobr" || name == "button") && IsOpen(name)) {
      const size_t k = Find([&](std::string_view s) { return s == name; }, none, kImpliedSearch);
      if (k != std::string_view::npos) PopTo(k);
    } else if (name == "option" || name == "optgroup") {
      // An option closes an option on top of the stack; an optgroup also closes an optgroup just
      // below it.
      if (!stack_.empty() && stack_.back().name == "option") Pop();
      if (name == "optgroup" && !stack_.empty() && stack_.back().name == "optgroup") Pop();
    } else if (name == "td" || name == "th" || name == "tr" || name == "tbody" ||
               name == "thead" || name == "tfoot") {
      // Rows and cells close their open siblings without crossing a table, so cells of a nested
      // table leave the outer cell alone. Cell searches also stop at tr.
      auto is_table = [](const Entry& e) { return e.name == "table"; };
      size_t k = std::string_view::npos;
      if (name == "td" || name == "th") {
        k = Find([](std::string_view s) { return s == "td" || s == "th"; },
                 [](const Entry& e) { return e.name == "table" || e.name == "tr"; },
                 kImpliedSearch);
      } else if (name == "tr") {
        k = Find([](std::string_view s) { return s == "tr"; }, is_table, kImpliedSearch);
      } else {
        k = Find([](std::string_view s) { return s == "tbody" || s == "thead" || s == "tfoot"; },
                 is_table, kImpliedSearch);
      }
      if (k != std::string_view::npos) PopTo(k);
    }
  }

  // Table rows and cells get the tbody and tr parents the tree builder adds.
  void PushImpliedTableParents(const std::string& name) {
    // Example: "<table><td>" leaves table, tbody, tr and td on the stack, which is four levels.
    if (stack_.empty()) return;
    const bool cell = name == "td" || name == "th";
    if (!cell && name != "tr") return;
    if (stack_.back().name == "table") PushImplied("tbody");
    if (cell && (stack_.back().name == "tbody" || stack_.back().name == "thead" ||
                 stack_.back().name == "tfoot")) {
      PushImplied("tr");
    }
  }

  // Implied entries have no markup to cut, so they are never dropped and always count as live,
  // even past the limit.
  void PushImplied(const std::string& name) {
    ++open_[name];
    ++live_;
    stack_.push_back(Entry{name, FlagsOf(name), false, false});
  }

  void StartTag(const std::string& name, uint16_t flags, size_t begin, size_t end,
                bool self_closing) {
    bool foreign = Foreign();
    // An HTML-only tag inside SVG/MathML pops every foreign entry, so the tag is handled in HTML
    // content.
    if (foreign && (flags & kForeignBreakout) != 0) {
      while (!stack_.empty() && stack_.back().foreign) Pop();
      foreign = false;
    }
    if (foreign) {
      // In foreign content "/>" really closes the element, so it adds no level.
      if (self_closing) return;
    } else {
      // These tags are never pushed, so they never count toward the depth.
      if (name == "html" || name == "head" || name == "body" || name == "frameset") return;
      // Void elements have no content and no end tag. In HTML a trailing "/>" on other elements is
      // ignored, so <div/> still opens a div.
      if ((flags & kVoid) != 0) return;
      CloseImplied(name, flags);
      PushImpliedTableParents(name);
    }
    // Example: with max_depth 3 and three live divs open, live_ is 3, so a fourth div is dropped.
    // Raw text elements are kept past the limit, so live_ can exceed max_depth_.
    const bool dropped = live_ >= max_depth_ && (flags & kRawText) == 0;
    bool child_foreign = foreign;
    // A dropped svg or math does not switch its children to foreign content, because the element
    // is cut from the markup. Its children inherit the parent's context.
    if (!dropped) {
      if (!foreign && (name == "svg" || name == "math")) child_foreign = true;
      if (foreign && (flags & kIntegrationPoint) != 0) child_foreign = false;
      ++live_;
    } else {
      // The dropped entry is still pushed below, so its end tag can be found and cut.
      drops_.emplace_back(begin, end);
    }
    ++open_[name];
    stack_.push_back(Entry{name, flags, dropped, child_foreign});
  }

  void EndTag(const std::string& name, uint16_t flags, size_t begin, size_t end) {
    // End tags of html, head and body never pop anything here. End tags with no open element of
    // that name are ignored.
    if (name == "html" || name == "head" || name == "body" || !IsOpen(name)) return;
    // Special and formatting end tags may close elements across special ones. Any other end tag
    // stops at the first kept special element and is then ignored.
    const bool pass_through = (flags & (kSpecial | kFormatting)) != 0;
    const size_t k = Find([&](std::string_view s) { return s == name; },
                          [&](const Entry& e) { return !pass_through && (e.flags & kSpecial) != 0; },
                          kEndSearch);
    if (k == std::string_view::npos) return;
    if (stack_[k].dropped) {
      // The tree builder never sees this element: drop its end tag too and
      // leave the rest of the stack alone.
      drops_.emplace_back(begin, end);
      Erase(k);
      return;
    }
    if ((flags & kFormatting) != 0) {
      // Adoption agency: with a special element open above the formatting
      // element, the formatting element leaves the stack and a clone of it
      // opens under that element, so the depth does not shrink.
      for (size_t j = k + 1; j < stack_.size(); ++j) {
        if (!stack_[j].dropped && (stack_[j].flags & kSpecial) != 0) {
          Erase(k);
          PushImplied(name);
          return;
        }
      }
    }
    // Closes the element together with everything opened inside it.
    PopTo(k);
  }

  // Like Pop, but for an entry anywhere in the stack; the entries above it keep their order.
  void Erase(size_t k) {
    Entry& e = stack_[k];
    if (--open_[e.name] == 0) open_.erase(e.name);
    if (!e.dropped) --live_;
    stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(k));
  }

  // Not owned; the input must outlive the Limiter.
  std::string_view in_;
  int max_depth_;
  std::vector<Entry> stack_;
  // Number of entries that are not dropped. It is compared with max_depth_ before each push.
  int live_ = 0;
  // Open entries per name, dropped ones included. A name leaves the map when its count reaches
  // zero.
  absl::flat_hash_map<std::string, int> open_;
  // Byte ranges [begin, end) of tags to cut, in ascending order.
  std::vector<std::pair<size_t, size_t>> drops_;
};

}  // namespace

// True for every kRawText name, including RCDATA elements such as textarea and title.
bool IsTextOnlyElement(std::string_view lower_name) {
  return (FlagsOf(lower_name) & kRawText) != 0;
}

// Each call builds its own Limiter, so calls share only the read-only flag table.
bool LimitNestingDepth(std::string_view html, int max_depth, std::string* out) {
  return Limiter(html, max_depth).Run(out);
}

}  // namespace orbisk::html
