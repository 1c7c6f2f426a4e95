/*
 * Reads page metadata from meta elements, JSON-LD scripts and markup, and normalizes dates.
 * MetaTags indexes meta values under normalized keys, ReadJsonLdArticle takes the first schema.org
 * article object from the ld+json scripts, and CleanTitle strips site names from the document
 * title; ReadPageMetadata takes each field from JSON-LD first, then from meta keys in a fixed
 * order, then from markup. ParseDate sends all-digit stamps, ISO-shaped text and worded dates to
 * separate parsers that all fill DateParts and validate it in Build; NormalizeDate prints the
 * result as RFC 3339 UTC, or "" when nothing parses.
 */
#include "extract/metadata.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "common/text.h"
#include "common/time.h"
#include "extract/signals.h"
#include "html/text.h"
#include "nlohmann/json.hpp"

namespace orbisk::extract {
namespace internal {
namespace {

using nlohmann::json;

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// Drops whitespace, lowercases ASCII and turns '.' into ':', so "DC.creator" and "dc:creator" land
// on one key.
std::string NormalizeKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
    if (c == '.') c = ':';
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
  return out;
}

// Deepest bracket nesting of a JSON text (strings skipped).
int JsonDepth(std::string_view s) {
  // Runs before parsing so overly nested scripts are skipped cheaply; a backslash inside a string
  // skips the next character, so an escaped quote does not end the string.
  int depth = 0;
  int max_depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      max_depth = std::max(max_depth, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return max_depth;
}

// Scripts nested deeper than this are skipped without parsing.
constexpr int kMaxJsonDepth = 64;

bool IsArticleType(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "Article",          "AdvertiserContentArticle", "NewsArticle",
      "AnalysisNewsArticle", "AskPublicNewsArticle",  "BackgroundNewsArticle",
      "OpinionNewsArticle", "ReportageNewsArticle",   "ReviewNewsArticle",
      "Report",           "SatiricalArticle",         "ScholarlyArticle",
      "MedicalScholarlyArticle", "SocialMediaPosting", "BlogPosting",
      "LiveBlogPosting",  "DiscussionForumPosting",   "TechArticle",
      "APIReference",     "WebPage",                  "Blog"};
  // Full IRIs ("http://schema.org/NewsArticle") name the same types.
  if (size_t slash = type.rfind('/'); slash != std::string_view::npos) {
    // Only the last path segment is compared, case-sensitively: a full schema.org IRI ending in
    // /BlogPosting matches, "blogposting" does not.
    type.remove_prefix(slash + 1);
  }
  for (std::string_view t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

// @type may be one string or an array; one matching string in the array is enough.
bool HasArticleType(const json& obj) {
  auto it = obj.find("@type");
  if (it == obj.end()) return false;
  if (it->is_string()) return IsArticleType(it->get_ref<const std::string&>());
  if (it->is_array()) {
    for (const json& t : *it) {
      if (t.is_string() && IsArticleType(t.get_ref<const std::string&>())) return true;
    }
  }
  return false;
}

bool IsWebPageType(const json& obj) {
  auto it = obj.find("@type");
  return it != obj.end() && it->is_string() &&
         (*it == "WebPage" || *it == "Blog");
}

// A schema.org context may be a string, an object's @vocab, or any string in an array; a substring
// test, so http and https forms both pass.
bool HasSchemaContext(const json& obj) {
  auto it = obj.find("@context");
  if (it == obj.end()) return false;
  if (it->is_string()) {
    return it->get_ref<const std::string&>().find("schema.org") != std::string::npos;
  }
  if (it->is_object()) {
    auto vocab = it->find("@vocab");
    return vocab != it->end() && vocab->is_string() &&
           vocab->get_ref<const std::string&>().find("schema.org") != std::string::npos;
  }
  if (it->is_array()) {
    for (const json& c : *it) {
      if (c.is_string() && c.get_ref<const std::string&>().find("schema.org") != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

// An array value yields its first item only when that item is a string; numbers and objects give
// "".
std::string StringValue(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return "";
  if (it->is_string()) return Trimmed(UnescapeEntities(it->get_ref<const std::string&>()));
  if (it->is_array() && !it->empty() && it->front().is_string()) {
    return Trimmed(UnescapeEntities(it->front().get_ref<const std::string&>()));
  }
  return "";
}

// A person or organization may be a bare string or an object with a name.
std::string NameOf(const json& v) {
  if (v.is_string()) return Trimmed(UnescapeEntities(v.get_ref<const std::string&>()));
  if (v.is_object()) return StringValue(v, "name");
  return "";
}

// Several authors join with ", " and nameless entries are skipped: [{"name":"A"},{},"B"] gives "A,
// B".
std::string AuthorNames(const json& obj) {
  auto it = obj.find("author");
  if (it == obj.end()) return "";
  if (it->is_array()) {
    std::string out;
    for (const json& a : *it) {
      std::string name = NameOf(a);
      if (name.empty()) continue;
      if (!out.empty()) out += ", ";
      out += name;
    }
    return out;
  }
  return NameOf(*it);
}

// Copies the fields a page result uses out of one schema.org object; articleBody is entity-decoded
// but not trimmed, so its text stays as stated.
JsonLdArticle FromObject(const json& obj, std::string_view document_title) {
  JsonLdArticle a;
  std::string name = StringValue(obj, "name");
  std::string headline = StringValue(obj, "headline");
  if (!name.empty() && !headline.empty() && name != headline) {
    // Some pages put the site name in "name": keep whichever matches the
    // document title better, the headline on a tie.
    a.title = TextSimilarity(name, document_title) > TextSimilarity(headline, document_title)
                  ? name
                  : headline;
  } else {
    // When only one of name and headline is set, or both are equal, that value is the title.
    a.title = !headline.empty() ? headline : name;
  }
  a.byline = AuthorNames(obj);
  a.excerpt = StringValue(obj, "description");
  if (auto pub = obj.find("publisher"); pub != obj.end()) a.site_name = NameOf(*pub);
  a.date_published = StringValue(obj, "datePublished");
  if (auto body = obj.find("articleBody"); body != obj.end() && body->is_string()) {
    a.article_body = UnescapeEntities(body->get_ref<const std::string&>());
  }
  return a;
}

}  // namespace

// One map from every meta element with non-empty content. A namespaced property's first value for
// a key overwrites a name stored under the same key and is not replaced later; names, itemprops
// and http-equivs use first-wins try_emplace, the last two under their own prefixes. So
// name="og:title" followed by property="og:title" keeps the property's value.
MetaTags::MetaTags(const html::Document& doc) {
  for (html::Node meta : doc.ElementsByTag("meta")) {
    auto content = meta.Attr("content");
    if (!content) continue;
    std::string value = Trimmed(*content);
    if (value.empty()) continue;
    // RDFa properties are namespaced ("og:title", "dc:creator") and win
    // over names of the same key; a bare property="author" is no name.
    if (auto property = meta.Attr("property")) {
      // A property attribute may list several space-separated keys, each stored with the same
      // value.
      for (std::string_view key : Fields(*property)) {
        std::string k = NormalizeKey(key);
        if (k.find(':') == std::string::npos) continue;
        if (!from_property_.contains(k)) {
          values_.insert_or_assign(k, value);
          from_property_.insert(k);
        }
      }
    }
    if (auto name = meta.Attr("name")) values_.try_emplace(NormalizeKey(*name), value);
    if (auto itemprop = meta.Attr("itemprop")) {
      values_.try_emplace("itemprop:" + NormalizeKey(*itemprop), value);
    }
    if (auto equiv = meta.Attr("http-equiv")) {
      values_.try_emplace("http-equiv:" + NormalizeKey(*equiv), value);
    }
  }
}

// Returns the first key present, so the argument order is the caller's priority; "" when none is.
std::string MetaTags::First(std::initializer_list<std::string_view> keys) const {
  for (std::string_view k : keys) {
    auto it = values_.find(std::string(k));
    if (it != values_.end()) return it->second;
  }
  return "";
}

// Scripts are read in document order and the first qualifying article object ends the search; a
// WebPage or Blog object met earlier is held only as a fallback.
std::optional<JsonLdArticle> ReadJsonLdArticle(const html::Document& doc,
                                               std::string_view document_title) {
  std::optional<JsonLdArticle> web_page;
  for (html::Node script : doc.ElementsByTag("script")) {
    if (script.AttrOr("type") != "application/ld+json") continue;
    std::string text = script.Text();
    std::string_view body = TrimSpace(text);
    // CDATA wrappers around the JSON are stripped before parsing.
    if (body.rfind("<![CDATA[", 0) == 0) body.remove_prefix(9);
    if (body.size() >= 3 && body.substr(body.size() - 3) == "]]>") body.remove_suffix(3);
    if (body.empty() || JsonDepth(body) > kMaxJsonDepth) continue;
    // Parses without exceptions: malformed JSON gives a discarded value and the script is skipped.
    json root = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) continue;
    // Candidates: the root object, the items of a root array, and the
    // items of an @graph.
    std::vector<const json*> objects;
    // @graph items are referenced in place, so `root` must stay alive while `objects` is read.
    auto add_graph = [&](const json& o) {
      auto g = o.find("@graph");
      if (g != o.end() && g->is_array()) {
        for (const json& item : *g) {
          if (item.is_object()) objects.push_back(&item);
        }
      }
    };
    if (root.is_object()) {
      objects.push_back(&root);
      add_graph(root);
    } else if (root.is_array()) {
      for (const json& item : root) {
        if (!item.is_object()) continue;
        objects.push_back(&item);
        add_graph(item);
      }
    }
    // A schema.org context on the root object covers everything below it; objects from a root
    // array need their own.
    const bool root_context = root.is_object() && HasSchemaContext(root);
    for (const json* o : objects) {
      if (!HasArticleType(*o)) continue;
      if (!root_context && !HasSchemaContext(*o)) continue;
      if (IsWebPageType(*o)) {
        // A plain web page object only serves when no article follows.
        if (!web_page) web_page = FromObject(*o, document_title);
        continue;
      }
      return FromObject(*o, document_title);
    }
  }
  // The fallback is built with the document title but its title is cleared below, so the title
  // comes from meta or CleanTitle.
  if (web_page) {
    // A web page's name is usually the site's, not the article's.
    web_page->title.clear();
    return web_page;
  }
  return std::nullopt;
}

// Strips site names from the document title. With separators it keeps the text before the last
// one, or after the first when that leaves under three words: "Caching in practice: a field guide
// | Dev Blog" gives the six-word headline. A colon title is split only when no h1 or h2 repeats it
// whole; a title shorter than 15 or longer than 150 characters with neither takes a lone h1.
std::string CleanTitle(const html::Document& doc, std::string_view document_title) {
  const std::string orig = CollapseSpace(document_title);
  std::string cur = orig;
  bool hierarchical = false;
  // The last four separators mark the title as hierarchical, which matters for the short-result
  // check at the end.
  static constexpr std::string_view kSeparators[] = {" | ", " - ", " \xE2\x80\x93 ",
                                                     " \xE2\x80\x94 ", " \\ ", " / ",
                                                     " > ", " \xC2\xBB "};
  // `first` and `last` are the earliest and latest positions over all separators together, so
  // mixed separators cut at the outermost ones.
  size_t first = std::string::npos;
  size_t first_len = 0;
  size_t last = std::string::npos;
  for (std::string_view sep : kSeparators) {
    size_t f = orig.find(sep);
    if (f == std::string::npos) continue;
    if (first == std::string::npos || f < first) {
      first = f;
      first_len = sep.size();
    }
    size_t l = orig.rfind(sep);
    if (last == std::string::npos || l > last) last = l;
    if (sep == " \\ " || sep == " / " || sep == " > " || sep == " \xC2\xBB ") hierarchical = true;
  }
  if (last != std::string::npos) {
    cur = std::string(TrimSpace(std::string_view(orig).substr(0, last)));
    if (WordCount(cur) < 3) cur = std::string(TrimSpace(std::string_view(orig).substr(first + first_len)));
  } else if (orig.find(": ") != std::string::npos) {
    bool heading_matches = false;
    for (std::string_view tag : {"h1", "h2"}) {
      for (html::Node h : doc.ElementsByTag(tag)) {
        if (CollapseSpace(h.Text()) == orig) heading_matches = true;
      }
    }
    if (!heading_matches) {
      // Text after the last colon; if it has under three words, text after the first colon
      // instead; if it is long enough but more than five words precede the first colon, the title
      // stays whole.
      const size_t last_colon = orig.rfind(':');
      cur = std::string(TrimSpace(std::string_view(orig).substr(last_colon + 1)));
      if (WordCount(cur) < 3) {
        cur = std::string(TrimSpace(std::string_view(orig).substr(orig.find(':') + 1)));
      } else if (WordCount(std::string_view(orig).substr(0, orig.find(':'))) > 5) {
        cur = orig;
      }
    }
  } else if (RuneCount(orig) > 150 || RuneCount(orig) < 15) {
    // Only a page with exactly one h1 can supply the title here.
    std::vector<html::Node> h1 = doc.ElementsByTag("h1");
    if (h1.size() == 1) cur = CollapseSpace(h1[0].Text());
  }
  cur = CollapseSpace(cur);
  const size_t words = WordCount(cur);
  // A result of four words or fewer reverts to the full title unless the title is hierarchical and
  // the result is exactly one word shorter, separators not counted. "Home | Site" is cut to
  // "Home", then, being under three words, to "Site"; it is not hierarchical, so "Home | Site"
  // comes back.
  if (words <= 4) {
    size_t orig_words = 0;
    for (std::string_view f : Fields(orig)) {
      bool sep = false;
      for (std::string_view s : kSeparators) {
        if (f == TrimSpace(s)) sep = true;
      }
      if (!sep) ++orig_words;
    }
    if (!hierarchical || words != orig_words - 1) cur = orig;
  }
  return cur;
}

// Decodes numeric references and a short list of named ones; any other '&' is copied as is, so
// "AT&T" and "&unknown;" stay unchanged. "&#65;" and "&#x41;" both append code point 65.
std::string UnescapeEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"},   {"lt", "<"},    {"gt", ">"},         {"quot", "\""},
      {"apos", "'"},  {"nbsp", "\xC2\xA0"}, {"ndash", "\xE2\x80\x93"}, {"mdash", "\xE2\x80\x94"},
      {"hellip", "\xE2\x80\xA6"}, {"rsquo", "\xE2\x80\x99"}, {"lsquo", "\xE2\x80\x98"},
      {"rdquo", "\xE2\x80\x9D"}, {"ldquo", "\xE2\x80\x9C"}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    size_t semi = s.find(';', i + 1);
    // A reference must close with ';' within twelve characters of the '&'; beyond that the '&' is
    // literal text.
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back(s[i++]);
      continue;
    }
    std::string_view ref = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (!ref.empty() && ref[0] == '#') {
      uint32_t cp = 0;
      bool ok = ref.size() > 1;
      if (ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X')) {
        ok = ref.size() > 2;
        for (char c : ref.substr(2)) {
          int v = (c >= '0' && c <= '9') ? c - '0'
                  : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                           : -1;
          // Stopping once cp passes the Unicode range keeps further digits from overflowing
          // uint32_t.
          if (v < 0 || cp > 0x10FFFF) {
            ok = false;
            break;
          }
          cp = cp * 16 + static_cast<uint32_t>(v);
        }
      } else {
        for (char c : ref.substr(1)) {
          if (c < '0' || c > '9' || cp > 0x10FFFF) {
            ok = false;
            break;
          }
          cp = cp * 10 + static_cast<uint32_t>(c - '0');
        }
      }
      // Code point zero and values past the Unicode range are left as written.
      if (ok && cp != 0 && cp <= 0x10FFFF) {
        AppendRune(&out, cp);
        done = true;
      }
    } else {
      for (const auto& [name, value] : kNamed) {
        if (ref == name) {
          out.append(value);
          done = true;
          break;
        }
      }
    }
    if (done) {
      i = semi + 1;
    } else {
      // Only the '&' is copied, so the rest of an undecoded reference is scanned again as plain
      // text.
      out.push_back(s[i++]);
    }
  }
  return out;
}

}  // namespace internal

// Each field falls back in order: JSON-LD, then meta keys in the listed order, then markup. Only
// the title has a markup fallback and only the language is read from the root element first.
PageMetadata ReadPageMetadata(const html::Document& doc) {
  using internal::MetaTags;
  PageMetadata m;
  const MetaTags meta(doc);
  const std::string document_title(TrimSpace(html::TitleText(doc)));
  std::optional<internal::JsonLdArticle> ld = internal::ReadJsonLdArticle(doc, document_title);

  if (ld) m.title = ld->title;
  if (m.title.empty()) {
    m.title = meta.First({"dc:title", "dcterm:title", "og:title", "weibo:article:title",
                          "weibo:webpage:title", "title", "twitter:title", "parsely-title"});
  }
  if (m.title.empty()) m.title = internal::CleanTitle(doc, document_title);

  if (ld) m.byline = ld->byline;
  if (m.byline.empty()) {
    m.byline = meta.First({"dc:creator", "dcterm:creator", "author", "parsely-author"});
  }
  if (m.byline.empty()) {
    // Some pages name the author as a plain Open Graph article property.
    std::string author = meta.First({"og:article:author"});
    // A value with "://" is taken to be a link, not a name, and is ignored.
    if (author.find("://") == std::string::npos) m.byline = author;
  }
  if (m.byline.empty()) {
    // article:author is often a profile URL rather than a name.
    std::string author = meta.First({"article:author"});
    if (author.find("://") == std::string::npos && author.rfind("www.", 0) != 0) {
      m.byline = author;
    }
  }

  if (ld) m.excerpt = ld->excerpt;
  if (m.excerpt.empty()) {
    m.excerpt = meta.First({"dc:description", "dcterm:description", "og:description",
                            "weibo:article:description", "weibo:webpage:description",
                            "description", "twitter:description"});
  }

  if (ld) m.site_name = ld->site_name;
  if (m.site_name.empty()) m.site_name = meta.First({"og:site_name"});

  if (ld) m.published_time = ld->date_published;
  if (m.published_time.empty()) {
    m.published_time = meta.First({"article:published_time", "parsely-pub-date"});
  }

  // The root element's lang attribute wins over every meta source; the blog fixture's lang="fr-CA"
  // comes back unchanged.
  if (html::Node root = doc.DocumentElement()) m.language = internal::Trimmed(root.AttrOr("lang"));
  if (m.language.empty()) {
    m.language = meta.First({"http-equiv:content-language", "language", "dc:language"});
  }
  // Moved, since `ld` is not read after this.
  if (ld) m.article_body = std::move(ld->article_body);
  return m;
}

// ---- Dates ----

namespace {

// -1 marks an unset year, month or day, and Build rejects it; time fields default to midnight and
// the offset to UTC.
struct DateParts {
  int64_t year = -1;
  int month = -1;
  int day = -1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // Minutes east: "+02:00" is 120, "-05:00" is -300.
  int offset_minutes = 0;  // east of UTC
};

// Range-checks every field, then subtracts the offset to get UTC: 03:04:05 at +02:00 becomes
// 01:04:05Z.
std::optional<absl::Time> Build(const DateParts& p) {
  if (p.year < 1000 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.hour < 0 || p.hour > 24 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 60) {
    return std::nullopt;
  }
  const absl::CivilDay day(p.year, p.month, p.day);
  // CivilDay normalizes impossible days (30 February becomes 2 March), so comparing the fields
  // back rejects them.
  if (day.year() != p.year || day.month() != p.month || day.day() != p.day) return std::nullopt;
  // A leap second 60 is clamped to 59; hour 24 passes the range check and CivilSecond rolls it
  // into 00:00 of the next day.
  const absl::CivilSecond cs(p.year, p.month, p.day, p.hour, p.minute, std::min(p.second, 59));
  return absl::FromCivil(cs, absl::UTCTimeZone()) - absl::Minutes(p.offset_minutes);
}

// Reads exactly n ASCII digits from pos; on failure *out is untouched.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// "+01:00", "+0100", "+01", "Z"; returns characters consumed or 0.
size_t ParseOffset(std::string_view s, size_t pos, int* minutes) {
  // "+01:00" consumes 6 characters, "+0100" 5 and "+01" 3; hours above 14 or minutes above 59 give
  // 0.
  if (pos >= s.size()) return 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    *minutes = 0;
    return 1;
  }
  if (s[pos] != '+' && s[pos] != '-') return 0;
  const int sign = s[pos] == '-' ? -1 : 1;
  int hh = 0;
  int mm = 0;
  if (!Digits(s, pos + 1, 2, &hh)) return 0;
  size_t used = 3;
  // After a colon two digits must follow, or the whole offset fails; with neither a colon nor
  // digits, only "+hh" is used.
  if (pos + 3 < s.size() && s[pos + 3] == ':') {
    if (!Digits(s, pos + 4, 2, &mm)) return 0;
    used = 6;
  } else if (Digits(s, pos + 3, 2, &mm)) {
    used = 5;
  }
  if (hh > 14 || mm > 59) return 0;
  *minutes = sign * (hh * 60 + mm);
  return used;
}

// ISO 8601 / RFC 3339 and the "YYYY/MM/DD" variant, with optional time.
std::optional<absl::Time> ParseIso(std::string_view s) {
  // The separator after the year must repeat between month and day: "2021/3/4" parses, "2021-3/4"
  // does not. A time needs hh:mm, with optional :ss and a fraction that is dropped, then an
  // offset, or UTC/GMT optionally followed by one. "2021-03-04T05:06:07-05:00" gives 10:06:07Z.
  DateParts p;
  int year = 0;
  if (!Digits(s, 0, 4, &year)) return std::nullopt;
  p.year = year;
  size_t i = 4;
  if (i >= s.size() || (s[i] != '-' && s[i] != '/' && s[i] != '.')) return std::nullopt;
  const char sep = s[i];
  // Month and day may have one or two digits after a separator.
  auto number = [&](size_t* pos, int* out) {
    size_t n = 0;
    int v = 0;
    while (*pos + n < s.size() && n < 2 && s[*pos + n] >= '0' && s[*pos + n] <= '9') {
      v = v * 10 + (s[*pos + n] - '0');
      ++n;
    }
    if (n == 0) return false;
    *pos += n;
    *out = v;
    return true;
  };
  ++i;
  if (!number(&i, &p.month)) return std::nullopt;
  if (i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  if (!number(&i, &p.day)) return std::nullopt;
  // If no hh:mm follows the 'T' or space, i stays on it and the trailing-text check below rejects
  // the string.
  if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
    size_t t = i + 1;
    while (t < s.size() && s[t] == ' ') ++t;
    int hh = 0;
    int mm = 0;
    if (Digits(s, t, 2, &hh) && t + 2 < s.size() && s[t + 2] == ':' && Digits(s, t + 3, 2, &mm)) {
      p.hour = hh;
      p.minute = mm;
      t += 5;
      int ss = 0;
      if (t < s.size() && s[t] == ':' && Digits(s, t + 1, 2, &ss)) {
        p.second = ss;
        t += 3;
        if (t < s.size() && (s[t] == '.' || s[t] == ',')) {
          ++t;
          while (t < s.size() && s[t] >= '0' && s[t] <= '9') ++t;
        }
      }
      while (t < s.size() && s[t] == ' ') ++t;
      size_t used = ParseOffset(s, t, &p.offset_minutes);
      if (used == 0 && t + 3 <= s.size() &&
          (s.substr(t, 3) == "UTC" || s.substr(t, 3) == "GMT")) {
        used = 3;
        size_t more = ParseOffset(s, t + 3, &p.offset_minutes);
        used += more;
      }
      t += used;
      i = t;
    }
  }
  // Trailing text other than white space means this was not an ISO date.
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i != s.size()) return std::nullopt;
  return Build(p);
}

// Accepts a full English month name or its first three letters in any case, plus "sept", with one
// trailing '.'; words under three letters never match.
int MonthFromWord(std::string_view w) {
  static constexpr std::array<std::string_view, 12> kFull = {
      "january", "february", "march", "april", "may", "june",
      "july", "august", "september", "october", "november", "december"};
  if (!w.empty() && w.back() == '.') w.remove_suffix(1);
  if (w.size() < 3) return -1;
  const std::string lower = ToLowerASCII(w);
  for (size_t m = 0; m < kFull.size(); ++m) {
    // "mar", "march" and "sept", but not "marketing".
    if (lower == kFull[m] || lower == kFull[m].substr(0, 3) || (m == 8 && lower == "sept")) {
      return static_cast<int>(m) + 1;
    }
  }
  return -1;
}

// Case-insensitive lookup of fixed abbreviations with offsets in minutes east; *known separates a
// real UTC match from an unknown word, both of which return 0.
int ZoneOffset(std::string_view w, bool* known) {
  static constexpr std::pair<std::string_view, int> kZones[] = {
      {"UTC", 0},       {"GMT", 0},       {"UT", 0},        {"Z", 0},
      {"EST", -5 * 60}, {"EDT", -4 * 60}, {"CST", -6 * 60}, {"CDT", -5 * 60},
      {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60}, {"PDT", -7 * 60},
      {"CET", 60},      {"CEST", 120},    {"BST", 60},      {"IST", 330},
      {"JST", 540}};
  std::string upper(w);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  for (const auto& [name, offset] : kZones) {
    if (upper == name) {
      *known = true;
      return offset;
    }
  }
  *known = false;
  return 0;
}

// Dates written with words: "Thu, 15 Oct 2015 08:00:26 GMT", "October 15,
// 2015 at 8:00 am EDT", "15. Oktober"... (English month names only).
std::optional<absl::Time> ParseLoose(std::string_view s) {
  // Scans left to right: the first hh:mm[:ss] is the time, other digit runs go to `numbers`, month
  // words set the month, am/pm and zone words adjust the time, and weekday and filler words are
  // skipped; any other word or non-ASCII byte rejects the text. "Thu, 15 Oct 2015 08:00:26 GMT"
  // gives year 2015, month 10, day 15 and 08:00:26 at offset 0.
  DateParts p;
  std::vector<int> numbers;
  bool pm = false;
  bool am = false;
  bool have_time = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j < s.size() && s[j] == ':' && !have_time) {
        // hh:mm[:ss]
        int hh = 0;
        int mm = 0;
        int ss = 0;
        // An hour of more than two digits, or a colon without two minute digits, rejects the text.
        if (j - i > 2 || !Digits(s, j + 1, 2, &mm)) return std::nullopt;
        for (size_t k = i; k < j; ++k) hh = hh * 10 + (s[k] - '0');
        j += 3;
        if (j < s.size() && s[j] == ':' && Digits(s, j + 1, 2, &ss)) j += 3;
        if (j < s.size() && s[j] == '.') {
          ++j;
          while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        }
        p.hour = hh;
        p.minute = mm;
        p.second = ss;
        have_time = true;
        i = j;
        continue;
      }
      // Digit runs over four characters cannot be a date part and reject the text.
      if (j - i > 4) return std::nullopt;
      int v = 0;
      for (size_t k = i; k < j; ++k) v = v * 10 + (s[k] - '0');
      numbers.push_back(j - i == 4 ? -v : v);  // negative marks a four-digit year
      i = j;
      continue;
    }
    // '-' before the time is taken as a date separator and skipped; '+' with no time yet is
    // skipped too.
    if (c == '+' || (c == '-' && have_time)) {
      int off = 0;
      size_t used = ParseOffset(s, i, &off);
      if (used > 0 && have_time) {
        p.offset_minutes = off;
        i += used;
        continue;
      }
      ++i;
      continue;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      size_t j = i;
      while (j < s.size() && ((s[j] >= 'a' && s[j] <= 'z') || (s[j] >= 'A' && s[j] <= 'Z'))) ++j;
      // One trailing '.' joins the word, so "Oct." and the "a." of "a.m." read as single words.
      if (j < s.size() && s[j] == '.') ++j;
      std::string_view word = s.substr(i, j - i);
      std::string_view bare = word.back() == '.' ? word.substr(0, word.size() - 1) : word;
      const std::string lower = ToLowerASCII(bare);
      if (int m = MonthFromWord(word); m > 0) {
        // A second month word makes the date ambiguous and rejects it.
        if (p.month > 0) return std::nullopt;
        p.month = m;
      } else if (lower == "am" || lower == "a") {
        am = true;
      } else if (lower == "pm" || lower == "p") {
        pm = true;
      } else if (lower == "m" && (am || pm)) {
        // "a.m." / "p.m."
      } else {
        bool known = false;
        int off = ZoneOffset(bare, &known);
        if (known) {
          p.offset_minutes = off;
        } else if (!(lower == "mon" || lower == "tue" || lower == "wed" || lower == "thu" ||
                     lower == "fri" || lower == "sat" || lower == "sun" || lower == "monday" ||
                     lower == "tuesday" || lower == "wednesday" || lower == "thursday" ||
                     lower == "friday" || lower == "saturday" || lower == "sunday" ||
                     lower == "at" || lower == "on" || lower == "the" || lower == "of" ||
                     lower == "published" || lower == "posted" || lower == "updated" ||
                     lower == "modified" || lower == "last" || lower == "date" ||
                     lower == "st" || lower == "nd" || lower == "rd" || lower == "th" ||
                     lower == "t")) {
          return std::nullopt;
        }
      }
      i = j;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    ++i;
  }
  // Sort the numbers into year, month and day.
  std::vector<int> small;
  // Exactly one four-digit year is required; with a month word one other number is the day,
  // otherwise exactly two numbers give month and day.
  for (int n : numbers) {
    if (n < 0) {
      if (p.year >= 0) return std::nullopt;
      p.year = -n;
    } else {
      small.push_back(n);
    }
  }
  if (p.year < 0) return std::nullopt;
  if (p.month > 0) {
    if (small.size() != 1) return std::nullopt;
    p.day = small[0];
  } else {
    if (small.size() != 2) return std::nullopt;
    // Numeric day and month: day first when the first cannot be a month,
    // month first otherwise (the common US order).
    if (small[0] > 12) {
      // "15/4/2021" is 15 April, while "3/4/2021" falls to the branch below and is 4 March.
      p.day = small[0];
      p.month = small[1];
    } else {
      p.month = small[0];
      p.day = small[1];
    }
  }
  // "8 pm" becomes 20 and "12 pm" stays 12, while "12 am" becomes 0. "October 15, 2015 at 8:00 am
  // EDT" has offset -240, so 08:00 becomes 12:00Z.
  if (pm && p.hour < 12) p.hour += 12;
  if (am && p.hour == 12) p.hour = 0;
  return Build(p);
}

}  // namespace

std::optional<absl::Time> ParseDate(std::string_view text) {
  std::string_view s = TrimSpace(text);
  // Empty text and text over 100 characters are rejected before any parser runs.
  if (s.empty() || s.size() > 100) return std::nullopt;
  bool all_digits = true;
  for (char c : s) {
    if (c < '0' || c > '9') all_digits = false;
  }
  if (all_digits) {
    // Eight digits are read as YYYYMMDD; every Digits call succeeds because the text is all
    // digits, and Build rejects bad months or days.
    if (s.size() == 8) {
      // 20150315
      DateParts p;
      int y = 0;
      Digits(s, 0, 4, &y);
      p.year = y;
      Digits(s, 4, 2, &p.month);
      Digits(s, 6, 2, &p.day);
      return Build(p);
    }
    // Ten digits are Unix seconds; thirteen are milliseconds truncated to seconds.
    if (s.size() == 10 || s.size() == 13) {
      int64_t v = 0;
      for (char c : s) v = v * 10 + (c - '0');
      if (s.size() == 13) v /= 1000;
      absl::Time t = absl::FromUnixSeconds(v);
      // Plausible publication times only: 1995 to 2100.
      if (v < 788918400 || v > 4102444800) return std::nullopt;
      return t;
    }
    return std::nullopt;
  }
  // Text that starts like an ISO date is one, or no date at all
  // ("2015-13-01" is not the 13th of January).
  if (s.size() >= 5 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9' &&
      s[2] >= '0' && s[2] <= '9' && s[3] >= '0' && s[3] <= '9' &&
      (s[4] == '-' || s[4] == '/' || s[4] == '.')) {
    // The first five characters match, so ParseIso decides alone; a failure there does not fall
    // back to ParseLoose.
    return ParseIso(s);
  }
  return ParseLoose(s);
}

// "" for anything ParseDate rejects; "2019-07-08" gives "2019-07-08T00:00:00Z".
std::string NormalizeDate(std::string_view text) {
  std::optional<absl::Time> t = ParseDate(text);
  if (!t) return "";
  return FormatRFC3339UTC(*t);
}

}  // namespace orbisk::extract
