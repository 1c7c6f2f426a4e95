// HTML document layer benchmarks over the real pages of the readability
// corpus: parse throughput (raw gumbo and the full Document::Parse, median
// per page and whole corpus) and selector query time on a parsed page.

#include <gumbo.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "support.h"
#include "html/document.h"
#include "html/selector.h"
#include "html/text.h"

namespace {

using orbisk::html::Document;
using orbisk::html::Selector;

using Page = orbisk::bench::CorpusPage;

const std::vector<Page>& Corpus() { return orbisk::bench::ReadabilityCorpus(); }

// Total corpus size in bytes, used for the bytes processed in each iteration.
size_t CorpusBytes() {
  size_t n = 0;
  for (const Page& p : Corpus()) n += p.html.size();
  return n;
}

// Largest corpus page, for the query benchmarks.
const Page& LargestPage() {
  return *std::max_element(Corpus().begin(), Corpus().end(), [](const Page& a, const Page& b) {
    return a.html.size() < b.html.size();
  });
}

// CPU time of this thread: the benchmark machine is shared, so wall time
// would measure the neighbours.
double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Median over pages of each page's parse throughput (best of the
// iterations, thread CPU time), in MB/s.
template <typename ParseFn>
void MedianThroughput(benchmark::State& state, ParseFn parse) {
  // One slot per page, holding that page's best MB/s over all iterations; the median is taken over
  // these slots.
  std::vector<double> best(Corpus().size(), 0);
  for (auto _ : state) {
    for (size_t i = 0; i < Corpus().size(); ++i) {
      const std::string& html = Corpus()[i].html;
      const double start = ThreadCpuSeconds();
      parse(html);
      // Clamped to 1 ns, so a page that parses within the clock's resolution does not cause a
      // division by zero.
      const double took = std::max(ThreadCpuSeconds() - start, 1e-9);
      // A 200,000-byte page parsed in 2 ms gives 0.2 / 0.002 = 100 MB/s; best[i] keeps the larger
      // of this figure and those of earlier iterations.
      best[i] = std::max(best[i], html.size() / 1e6 / took);
    }
  }
  state.counters["median_MBps"] = orbisk::bench::Median(best);
  state.counters["pages"] = static_cast<double>(Corpus().size());
  // Each iteration parses the whole corpus once, so bytes processed is the iteration count times
  // the corpus size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

void BM_GumboParse(benchmark::State& state) {
  MedianThroughput(state, [](const std::string& html) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    // The output is freed inside the timed call, so each page's figure includes teardown and
    // memory does not build up across pages.
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  });
}
BENCHMARK(BM_GumboParse)->Unit(benchmark::kMillisecond);

void BM_DocumentParse(benchmark::State& state) {
  MedianThroughput(state, [](const std::string& html) {
    auto doc = Document::Parse(html);
    benchmark::DoNotOptimize(doc);
  });
}
BENCHMARK(BM_DocumentParse)->Unit(benchmark::kMillisecond);

// Parses the largest page and compiles the selector once, outside the loop, so only Select is
// timed; matches keeps the count from the last iteration.
void BM_Select(benchmark::State& state, const char* selector) {
  auto doc = Document::Parse(LargestPage().html);
  auto sel = Selector::Compile(selector);
  if (!doc.ok() || !sel.ok()) {
    state.SkipWithError("setup failed");
    return;
  }
  size_t matches = 0;
  for (auto _ : state) {
    matches = doc->Select(*sel).size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["nodes"] = static_cast<double>(doc->size());
  state.counters["matches"] = static_cast<double>(matches);
}
// Each capture registers BM_Select under its own name, with the selector string as its argument.
BENCHMARK_CAPTURE(BM_Select, links, "a[href]")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Select, meta_description, "meta[name='description']")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Select, icons,
                  "link[rel='icon'], link[rel='shortcut icon'], link[rel='apple-touch-icon']")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Select, descendant_chain, "body div div p a[href^='http']")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Select, nth_child, "li:nth-child(2n+1) > a:not([rel~=nofollow])")
    ->Unit(benchmark::kMicrosecond);

void BM_BodyText(benchmark::State& state) {
  auto doc = Document::Parse(LargestPage().html);
  for (auto _ : state) benchmark::DoNotOptimize(orbisk::html::BodyText(*doc));
}
BENCHMARK(BM_BodyText)->Unit(benchmark::kMicrosecond);

void BM_OuterHTML(benchmark::State& state) {
  auto doc = Document::Parse(LargestPage().html);
  for (auto _ : state) benchmark::DoNotOptimize(doc->Root().OuterHTML());
  // Bytes processed counts the input page size per iteration, not the length of the serialized
  // output.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LargestPage().html.size()));
}
BENCHMARK(BM_OuterHTML)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
