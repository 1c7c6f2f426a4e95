// Extractor benchmarks over the real pages of the readability corpus: the
// median time per page of the reader-view and of the main-content
// extractor (the document parsed beforehand, as the page result builder
// shares one parse), and both extractors on a typical 100 KB page.

#include <algorithm>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "support.h"
#include "extract/main_content.h"
#include "extract/readable.h"
#include "html/document.h"

namespace {

using orbisk::html::Document;

constexpr char kPageURL[] = "http://fakehost/test/page.html";

struct Page {
  std::string name;
  std::string html;
  Document doc;
};

const std::vector<Page>& Corpus() {
  static const auto* pages = [] {
    auto* out = new std::vector<Page>;
    for (const orbisk::bench::CorpusPage& page : orbisk::bench::ReadabilityCorpus()) {
      auto doc = Document::Parse(page.html);
      if (!doc.ok()) continue;
      out->push_back({page.name, page.html, *std::move(doc)});
    }
    return out;
  }();
  return *pages;
}

// The corpus page whose size is closest to 100 KB.
const Page& TypicalPage() {
  const std::string& name = orbisk::bench::TypicalCorpusPage().name;
  const auto& pages = Corpus();
  return *std::find_if(pages.begin(), pages.end(), [&](const Page& p) { return p.name == name; });
}

// Runs `extract` over every page once per iteration and reports the median
// (over pages) of each page's median CPU time, and the CPU time per 100 KB
// of HTML over the whole corpus.
template <typename Extract>
void RunCorpus(benchmark::State& state, Extract extract) {
  const auto& pages = Corpus();
  std::vector<std::vector<double>> times(pages.size());
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < pages.size(); ++i) {
      const double start = orbisk::bench::ThreadCpuMicros();
      extract(pages[i]);
      times[i].push_back(orbisk::bench::ThreadCpuMicros() - start);
      bytes += pages[i].html.size();
    }
  }
  std::vector<double> medians;
  double total_us = 0;
  size_t total_bytes = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    const double m = orbisk::bench::Median(times[i]);
    medians.push_back(m);
    total_us += m;
    total_bytes += pages[i].html.size();
  }
  state.counters["median_page_cpu_us"] = orbisk::bench::Median(medians);
  state.counters["cpu_us_per_100KB"] = total_us / (static_cast<double>(total_bytes) / (100 * 1024));
  state.counters["pages"] = static_cast<double>(pages.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ReaderCorpus(benchmark::State& state) {
  RunCorpus(state, [](const Page& p) {
    auto article = orbisk::extract::ExtractReadableContent(p.doc, kPageURL);
    benchmark::DoNotOptimize(article);
  });
}
BENCHMARK(BM_ReaderCorpus)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_MainCorpus(benchmark::State& state) {
  RunCorpus(state, [](const Page& p) {
    auto main = orbisk::extract::ExtractMainContent(p.doc, kPageURL);
    benchmark::DoNotOptimize(main);
  });
}
BENCHMARK(BM_MainCorpus)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Reader100KB(benchmark::State& state) {
  const Page& page = TypicalPage();
  state.SetLabel(page.name);
  for (auto _ : state) {
    auto article = orbisk::extract::ExtractReadableContent(page.doc, kPageURL);
    benchmark::DoNotOptimize(article);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.html.size()));
}
BENCHMARK(BM_Reader100KB)->Unit(benchmark::kMicrosecond);

void BM_Main100KB(benchmark::State& state) {
  const Page& page = TypicalPage();
  state.SetLabel(page.name);
  for (auto _ : state) {
    auto main = orbisk::extract::ExtractMainContent(page.doc, kPageURL);
    benchmark::DoNotOptimize(main);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.html.size()));
}
BENCHMARK(BM_Main100KB)->Unit(benchmark::kMicrosecond);

// For scale: the one parse the extractors share.
void BM_Parse100KB(benchmark::State& state) {
  const Page& page = TypicalPage();
  state.SetLabel(page.name);
  for (auto _ : state) {
    auto doc = Document::Parse(page.html);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.html.size()));
}
BENCHMARK(BM_Parse100KB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
