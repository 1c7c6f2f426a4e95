// Times the reader-view extractor on every page of a corpus folder (one
// sub-folder per page, each with a source.html) for the side-by-side
// comparison with Mozilla's Readability (bench/extract/readability_compare.sh,
// which times Readability with readability_time.mjs the same way).
//
// usage: reader-compare CORPUS_DIR [REPETITIONS]
//
// Per page and repetition: the HTML5 parse into a Document, then
// ExtractReadableContent on it. Prints, as one JSON object, the median over
// pages of each page's median and the sum over pages, in milliseconds of
// wall time, with the parse and without it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "extract/readable.h"
#include "html/document.h"
#include "support.h"

namespace {

constexpr char kPageURL[] = "http://fakehost/test/page.html";

double MillisSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader-compare CORPUS_DIR [REPETITIONS]\n");
    return 2;
  }
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
    if (std::filesystem::exists(entry.path() / "source.html")) {
      files.push_back(entry.path() / "source.html");
    }
  }
  if (ec || files.empty()) {
    std::fprintf(stderr, "reader-compare: no pages under %s\n", argv[1]);
    return 1;
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> pages;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    pages.push_back(ss.str());
  }

  // One untimed round, as the Node.js side warms its JIT.
  for (const std::string& html : pages) {
    auto doc = orbisk::html::Document::Parse(html);
    if (doc.ok()) (void)orbisk::extract::ExtractReadableContent(*doc, kPageURL);
  }

  std::vector<double> parse_ms, extract_ms;
  int found = 0;
  for (const std::string& html : pages) {
    std::vector<double> p, e;
    for (int r = 0; r < reps; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      auto doc = orbisk::html::Document::Parse(html);
      p.push_back(MillisSince(t0));
      if (!doc.ok()) continue;
      auto t1 = std::chrono::steady_clock::now();
      auto article = orbisk::extract::ExtractReadableContent(*doc, kPageURL);
      e.push_back(MillisSince(t1));
      if (r == 0 && article.ok() && !article->html.empty()) ++found;
    }
    parse_ms.push_back(orbisk::bench::Median(p));
    extract_ms.push_back(orbisk::bench::Median(e));
  }
  std::vector<double> both(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) both[i] = parse_ms[i] + extract_ms[i];
  auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
  std::printf(
      "{\"pages\":%zu,\"articles\":%d,\"median_ms_with_parse\":%.4f,"
      "\"median_ms_extract_only\":%.4f,\"total_ms_with_parse\":%.3f,"
      "\"total_ms_extract_only\":%.3f}\n",
      pages.size(), found, orbisk::bench::Median(both), orbisk::bench::Median(extract_ms),
      sum(both), sum(extract_ms));
  return 0;
}
