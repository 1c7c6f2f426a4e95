// Page metadata for the extractors: meta tags (Open Graph, Twitter cards,
// Dublin Core, Parse.ly, article:*), schema.org JSON-LD articles, the
// document title and language, and publication dates normalised to UTC.
//
// Thread-safety: pure functions; the Document is only read.

#ifndef ORBISK_EXTRACT_METADATA_H_
#define ORBISK_EXTRACT_METADATA_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/time/time.h"
#include "html/document.h"

namespace orbisk::extract {

// What the page says about itself, before looking at its content. Every
// field is trimmed; empty when the page does not say.
struct PageMetadata {
  std::string title;           // metadata title, else the cleaned document title
  std::string byline;          // author names from JSON-LD or meta tags
  std::string excerpt;         // description
  std::string site_name;
  std::string published_time;  // as written in the page
  std::string language;        // lang of the html element, else meta language
  // The article's text as the page states it (JSON-LD articleBody), a hint
  // for the extractors: it may be stale, truncated or carry markup.
  std::string article_body;
};

// Reads the metadata of a parsed page.
PageMetadata ReadPageMetadata(const html::Document& doc);

// Parses a date or date-time as pages write them: ISO 8601 / RFC 3339
// ("2015-10-15T08:00:26+00:00", "2021-11-01T10:52:50+0100",
// "2019-04-28 06:01:07", "2024-06-25"), RFC 1123 and RFC 2822
// ("Thu, 15 Oct 2015 08:00:26 GMT"), month-name dates ("October 15, 2015
// 8:00 am", "15 Oct 2015"), slashed dates ("2015/10/15") and Unix times in
// seconds or milliseconds. A time without zone is read as UTC; a date
// without time is midnight UTC. nullopt when the text is not a valid date
// between the years 1000 and 9999.
std::optional<absl::Time> ParseDate(std::string_view text);

// ParseDate written as RFC 3339 in UTC with seconds ("2015-10-15T08:00:26Z");
// "" when the text is not a date.
std::string NormalizeDate(std::string_view text);

namespace internal {

// Meta tags of a page by normalised key: the name or each word of the
// property attribute, lower-cased, white space removed and "." turned into
// ":" ("DC.title" -> "dc:title"). The first tag of a key wins.
class MetaTags {
 public:
  explicit MetaTags(const html::Document& doc);
  // Trimmed content of the first tag with one of `keys`, tried in order.
  std::string First(std::initializer_list<std::string_view> keys) const;

 private:
  absl::flat_hash_map<std::string, std::string> values_;
  absl::flat_hash_set<std::string> from_property_;
};

// The first schema.org article object of the page's JSON-LD scripts.
struct JsonLdArticle {
  std::string title;
  std::string byline;
  std::string excerpt;
  std::string site_name;
  std::string date_published;
  std::string article_body;
};
std::optional<JsonLdArticle> ReadJsonLdArticle(const html::Document& doc,
                                               std::string_view document_title);

// The document title reduced to the article's own title: drops site names
// joined by separators ("Title | Site", "Site: Title") when enough words
// remain, and falls back to the only h1 for very short or very long titles.
std::string CleanTitle(const html::Document& doc, std::string_view document_title);

// Decodes the HTML character references that JSON-LD values carry (&amp;,
// &quot;, &#39;, &#x27;, ...).
std::string UnescapeEntities(std::string_view s);

}  // namespace internal
}  // namespace orbisk::extract

#endif  // ORBISK_EXTRACT_METADATA_H_
