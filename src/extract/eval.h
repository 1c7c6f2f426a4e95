// Quality measurement of the extractors against pages with known articles.
//
// A corpus directory holds one folder per page with source.html, the
// expected article as expected.html (its plain text is compared) or
// expected.txt, and optionally expected-metadata.json (title, byline,
// siteName, publishedTime, readerable and the page's url; without a url the
// page is taken to live at http://fakehost/test/page.html).
//
// Text quality is the F1 score of word 4-gram shingles (white space
// collapsed, counted with multiplicity) between extracted and expected text.
// Metadata fields match when they are equal after collapsing white space
// (dates: when they name the same instant; the main-content author also
// without a leading "By"), an absent value matching an empty one.
//
// Thread-safety: functions without shared state.

#ifndef ORBISK_EXTRACT_EVAL_H_
#define ORBISK_EXTRACT_EVAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace orbisk::extract {

struct ShingleScore {
  double precision = 0;
  double recall = 0;
  double f1 = 0;
};

// Word 4-gram shingle overlap of `actual` against `expected`. Texts of fewer
// than four words form one shingle. Two empty texts score 1.
ShingleScore ShingleF1(std::string_view expected, std::string_view actual);

struct PageEval {
  std::string name;
  bool readerable = true;
  std::string reader_error;  // the reader-view extractor's error, if any
  ShingleScore reader;
  ShingleScore main;
  // Metadata matches (reader: title, byline, site name, published time;
  // main: title, author against the byline, site name, date).
  bool reader_title = false, reader_byline = false, reader_site = false, reader_date = false;
  bool main_title = false, main_author = false, main_site = false, main_date = false;
  // Values compared, for reports: title, byline, site name, date.
  std::string expected_meta[4];
  std::string reader_meta[4];
  std::string main_meta[4];
  double reader_ms = 0;
  double main_ms = 0;
};

struct CorpusEval {
  std::vector<PageEval> pages;
  double reader_f1 = 0;  // means over the pages
  double main_f1 = 0;
  double reader_title = 0, reader_byline = 0, reader_site = 0, reader_date = 0;
  double main_title = 0, main_author = 0, main_site = 0, main_date = 0;
};

// Evaluates both extractors on every page folder of `dir` (sorted by name).
// With a non-empty `dump_dir`, writes <page>.reader.txt and <page>.main.txt
// there. Fails with NotFound when `dir` holds no page folder, and with the
// file error when a dump cannot be written; a page whose source cannot be
// read or parsed counts as extracted empty.
absl::StatusOr<CorpusEval> EvaluateCorpus(const std::string& dir, const std::string& dump_dir);

// A fixed-width table of the per-page scores followed by the corpus means;
// with `mismatches`, also every metadata value that did not match.
std::string FormatEval(const CorpusEval& eval, bool mismatches = false);

}  // namespace orbisk::extract

#endif  // ORBISK_EXTRACT_EVAL_H_
