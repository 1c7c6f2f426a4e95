// Reader-view extraction: isolates the article of a page, as a browser's
// reader mode shows it, with its title, byline and other metadata.
//
// The extractor copies the page's body into a working tree, strips what is
// never content (scripts, styles, hidden nodes, page furniture whose class
// or id says so), turns loose text into paragraphs, and scores every
// container by the paragraphs it holds (text length, commas) and by its
// class and id hints, discounting link-heavy text. The best container and
// the siblings that look like part of the same article form the result,
// which is cleaned (forms, share widgets, link lists, datelines that open
// the article, caption boxes outside figures, pop-up cards inside
// sentences, empty and presentational markup dropped; embedded posts and
// quotes kept whatever their wrapper's class; relative URLs resolved
// against the page, honouring <base href>). When the result is too short the extraction is retried with
// progressively gentler cleaning, and the longest attempt wins.
//
// Thread-safety: pure function of its arguments; the Document is only read,
// so several extractions may share one Document.

#ifndef ORBISK_EXTRACT_READABLE_H_
#define ORBISK_EXTRACT_READABLE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "html/document.h"

namespace orbisk::extract {

struct ReadableArticle {
  std::string html;            // the article as an HTML fragment (one <div>)
  std::string text;            // its plain text, one line per block
  std::string title;
  std::string byline;
  std::string excerpt;         // description, else the first paragraph
  std::string site_name;
  std::string language;
  std::string published_time;  // as written in the page ("" when absent)
  std::string direction;       // "ltr" / "rtl" when the page says so
};

struct ReadableOptions {
  // Articles shorter than this (characters) trigger a gentler retry.
  // Default: 500.
  size_t char_threshold = 500;
  // Number of best-scoring containers compared when choosing the article.
  // Default: 5.
  int top_candidates = 5;
  // Pages with more elements than this are not extracted (0: no limit).
  // Default: 0.
  size_t max_elements = 0;
  // Fill only the article's markup (`html`) and the page metadata; `text`
  // stays empty and `excerpt` is only the page's description. For callers
  // that keep the markup alone. Default: false.
  bool html_only = false;
};

// Extracts the article of `doc`, fetched from `page_url`.
// Errors: InvalidArgument "parse page URL: <reason>" when `page_url` is not
// an absolute URL; NotFound "no readable content" when the page has no body
// text; ResourceExhausted "too many elements" past options.max_elements.
absl::StatusOr<ReadableArticle> ExtractReadableContent(const html::Document& doc,
                                                       std::string_view page_url,
                                                       const ReadableOptions& options = {});

}  // namespace orbisk::extract

#endif  // ORBISK_EXTRACT_READABLE_H_
