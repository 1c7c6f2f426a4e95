// Quality measurement of the extractors against pages with known articles.
//
// A corpus directory holds one folder per page with source.html, the
// expected article as expected.html (its plain text is compared) or
// expected.txt, and optionally expected-metadata.json (title, byline,
// siteName, publishedTime, readerable and the page's url; without a url the
// page is taken to live at http://fakehost/test/page.html).
//
// Text quality is measured on word 4-gram shingles (white space collapsed,
// counted with multiplicity) of the extracted against the expected text, the
// way the public article-extraction benchmark scores extractors: per page
// the shared, extra and missed shingles are counted and scaled to sum to
// one (an empty text against an empty expectation is one shared shingle),
// then summed over the corpus; precision, recall and F1 come from the sums,
// so every page weighs the same whatever its length. The mean of the pages'
// own F1 scores is reported as well.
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
  // Shared, extra and missed shingles scaled to sum to 1 (all 0 only when
  // nothing was compared).
  double tp = 0, fp = 0, fn = 0;
};

// Word 4-gram shingle overlap of `actual` against `expected`. Texts of fewer
// than four words form one shingle. Two empty texts score 1.
ShingleScore ShingleF1(std::string_view expected, std::string_view actual);

// Precision, recall and F1 of the summed scaled counts of `pages`.
ShingleScore PoolScores(const std::vector<ShingleScore>& pages);

struct PageEval {
  std::string name;
  bool readerable = true;
  bool has_metadata = false;  // the corpus gives a title, byline, site name or date
  std::string reader_error;  // the reader-view extractor's error, if any
  ShingleScore reader;
  ShingleScore main;
  ShingleScore other;  // another extractor's saved output, when compared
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
  ShingleScore reader;   // pooled over the pages (see above)
  ShingleScore main;
  bool has_other = false;  // another extractor's outputs were compared
  ShingleScore other;
  double reader_f1 = 0;  // means over the pages
  double main_f1 = 0;
  // Metadata match rates over the pages that carry metadata.
  int metadata_pages = 0;
  double reader_title = 0, reader_byline = 0, reader_site = 0, reader_date = 0;
  double main_title = 0, main_author = 0, main_site = 0, main_date = 0;
};

// Which pages of a corpus to score. The held-out part is every third page
// in name order, starting with the third (0-based positions 2, 5, 8, ...):
// rules are tuned on the development part (the rest) and checked on it.
enum class CorpusPart { kAll, kDevelopment, kHeldOut };

struct EvalOptions {
  CorpusPart part = CorpusPart::kAll;
  // When non-empty, <page>.reader.txt, <page>.main.txt and
  // <page>.expected.txt are written there.
  std::string dump_dir;
  // When non-empty, another extractor's output for each page is read from
  // <page>.html there (compared as plain text, like expected.html) or else
  // <page>.txt, and scored alongside; a page without one counts as empty.
  std::string other_dir;
};

// Evaluates both extractors on the page folders of `dir` (sorted by name)
// that belong to `options.part`. Fails with NotFound when `dir` holds no
// page folder, and with the file error when a dump cannot be written; a
// page whose source cannot be read or parsed counts as extracted empty.
absl::StatusOr<CorpusEval> EvaluateCorpus(const std::string& dir, const EvalOptions& options = {});

struct FormatOptions {
  bool pages = false;       // the table of every page's scores
  bool mismatches = false;  // every metadata value that did not match
  int worst = 10;           // pages listed as the worst of each extractor
  std::string other_name = "other";  // label of the compared outputs
};

// The pooled precision, recall and F1 and the mean F1 of each extractor,
// the metadata match rates, and the worst pages of each extractor by F1.
std::string FormatEval(const CorpusEval& eval, const FormatOptions& options = {});

}  // namespace orbisk::extract

#endif  // ORBISK_EXTRACT_EVAL_H_
