// Main-content extraction: the page's main text with the boilerplate
// (navigation, headers and footers, comment sections, link lists, share and
// related-content widgets) removed, plus the metadata a page result keeps
// (author, language, site name, publication date).
//
// The extractor reads the page as a sequence of text blocks (paragraphs,
// headings, list items, cells...). Each block counts for the container that
// holds it: prose (long enough, few links) counts for it, link-heavy or
// stray fragments and datelines count against it, prose inside furniture
// regions (footers, sidebars, teaser lists found by their repeated shape)
// counts for little, and semantic markers (article bodies, <article>,
// <main>) weigh in. When the page states its article's text (JSON-LD
// articleBody) and most of it is on the page, blocks it holds count more,
// and when it reaches the article's end, blocks it does not hold go. The
// element with the best balance is the main content; inside it, furniture
// is pruned (navigation, asides, forms and boxes around text fields,
// comment, share and related blocks, teaser and link lists, short
// link-only paragraphs, captions and credits, hidden nodes), while
// headings, paragraphs, lists, tables, quotes, code and pictures stay.
// Relative URLs are resolved against the page URL.
//
// Thread-safety: pure function of its arguments; the Document is only read.

#ifndef ORBISK_EXTRACT_MAIN_CONTENT_H_
#define ORBISK_EXTRACT_MAIN_CONTENT_H_

#include <string>
#include <string_view>

#include "html/document.h"

namespace orbisk::extract {

// Every field is trimmed; all are empty when the page has no main content.
struct MainContent {
  std::string html;       // outer HTML of the content element
  std::string text;       // its plain text, one line per block
  std::string title;
  std::string author;     // "" when the page names none
  std::string language;   // as the page declares it ("en-US")
  std::string site_name;
  std::string date;       // publication date, RFC 3339 in UTC ("2015-10-15T08:00:26Z")
};

// Extracts the main content of `doc`. `page_url` resolves relative links;
// when it is not an absolute URL, links are kept as written. Never fails:
// a page without content gives an empty result.
MainContent ExtractMainContent(const html::Document& doc, std::string_view page_url);

}  // namespace orbisk::extract

#endif  // ORBISK_EXTRACT_MAIN_CONTENT_H_
