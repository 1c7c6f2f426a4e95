// Page result builder benchmarks over the real pages of the readability
// corpus: the median time per page of the whole builder (parse, both content
// extractors, JSON-LD extraction and validation against the real schema.org
// vocabulary read from a local cache file, checks, links, hash), the builder
// on a typical 100 KB page, the cost of each stage on that page, and a
// 10 MB page.
//
// Times are thread CPU time, so figures stay meaningful on a busy machine.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/builder.h"
#include "analysis/builder_extractors.h"
#include "analysis/builder_jsonld.h"
#include "analysis/builder_links.h"
#include "analysis/entities.h"
#include "analysis/hreflang.h"
#include "analysis/jsonld_registry.h"
#include "analysis/jsonld_validation.h"
#include "analysis/seo_checks.h"
#include "benchmark/benchmark.h"
#include "support.h"
#include "extract/main_content.h"
#include "extract/readable.h"
#include "html/document.h"
#include "html/xpath.h"

namespace {

namespace analysis = orbisk::analysis;
using orbisk::html::Document;

constexpr char kPageURL[] = "http://fakehost/test/page.html";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The real vocabulary, installed from a fresh local cache file; the base
// address is unreachable so nothing is ever downloaded.
analysis::Registry& BenchRegistry() {
  static analysis::Registry* registry = [] {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("builder_bench_vocab_" + std::to_string(::getpid()) + ".jsonld");
    std::ofstream(file, std::ios::binary)
        << ReadFile(std::filesystem::path(ORBISK_TESTDATA) / "schemaorg" /
                    "schemaorg-all-https.jsonld");
    analysis::RegistryOptions options;
    options.cache_path = file.string();
    options.base_url = "http://127.0.0.1:9";
    auto* r = new analysis::Registry(options);
    if (!r->LoadDefinitions().ok() || r->IsIncomplete()) std::abort();
    std::filesystem::remove(file);
    return r;
  }();
  return *registry;
}

using Page = orbisk::bench::CorpusPage;

const std::vector<Page>& Corpus() { return orbisk::bench::ReadabilityCorpus(); }
const Page& TypicalPage() { return orbisk::bench::TypicalCorpusPage(); }

analysis::PageInput Input(const std::string& html) {
  analysis::PageInput in;
  in.html = html;
  in.page_url = kPageURL;
  in.site_domain = "fakehost";
  in.status_code = 200;
  in.redirect_chain = {kPageURL};
  in.security_headers = analysis::SecurityHeaderMap{{"X-Frame-Options", "DENY"}};
  in.jsonld_mode = "strict";
  in.registry = &BenchRegistry();
  return in;
}

void Build(const std::string& html) {
  auto built = analysis::BuildResultFromHTML(Input(html));
  if (!built.ok()) std::abort();
  benchmark::DoNotOptimize(built);
}

// The whole builder on every corpus page once per iteration: the median over
// pages of each page's median CPU time, and CPU time per 100 KB of HTML.
// CPU time is the process's: the builder works out the reader view on a
// helper thread, whose time counts too.
void BM_BuilderCorpus(benchmark::State& state) {
  const auto& pages = Corpus();
  BenchRegistry();
  std::vector<std::vector<double>> times(pages.size());
  size_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < pages.size(); ++i) {
      const double start = orbisk::bench::ProcessCpuMicros();
      Build(pages[i].html);
      times[i].push_back(orbisk::bench::ProcessCpuMicros() - start);
      bytes += pages[i].html.size();
    }
  }
  std::vector<double> medians;
  double total_us = 0;
  size_t total_bytes = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    medians.push_back(orbisk::bench::Median(times[i]));
    total_us += medians.back();
    total_bytes += pages[i].html.size();
  }
  state.counters["median_page_cpu_us"] = orbisk::bench::Median(medians);
  state.counters["max_page_cpu_us"] = *std::max_element(medians.begin(), medians.end());
  state.counters["cpu_us_per_100KB"] =
      total_us / (static_cast<double>(total_bytes) / (100 * 1024));
  state.counters["pages"] = static_cast<double>(pages.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_BuilderCorpus)->Unit(benchmark::kMillisecond)->MinTime(3);

// The entity extraction alone (JSON-LD walk and microdata) over every corpus
// page once per iteration, the pages parsed and their JSON-LD decoded
// beforehand: its CPU time per pass set against BM_BuilderCorpus's is its
// share of the builder's cost.
void BM_EntitiesCorpus(benchmark::State& state) {
  struct Prepared {
    const Page* page;
    Document doc;
    nlohmann::json jsonld;
  };
  std::vector<Prepared> pages;
  for (const Page& page : Corpus()) {
    auto doc = Document::Parse(page.html);
    if (!doc.ok()) std::abort();
    nlohmann::json jsonld;
    for (auto& v : analysis::extractJSONLD(page.html).values) jsonld.push_back(std::move(v));
    pages.push_back({&page, *std::move(doc), std::move(jsonld)});
  }
  const auto vocabulary = BenchRegistry().Snapshot();
  int64_t named = 0;
  for (auto _ : state) {
    named = 0;
    for (const Prepared& p : pages) {
      auto e = analysis::ExtractEntities(p.jsonld, &p.doc, p.page->html, vocabulary.get());
      named += e.has_value() ? 1 : 0;
      benchmark::DoNotOptimize(e);
    }
  }
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["pages_naming_entities"] = static_cast<double>(named);
}
BENCHMARK(BM_EntitiesCorpus)->Unit(benchmark::kMillisecond);

// The whole builder on a typical 100 KB page. Target: under 5 ms. The
// argument adds one CSS, one regex and one XPath extractor (the XPath one
// costs a second parse, by libxml2).
void BM_Builder100KB(benchmark::State& state) {
  const Page& page = TypicalPage();
  BenchRegistry();
  state.SetLabel(page.name + " " + std::to_string(page.html.size() / 1024) + " KB");
  std::vector<double> times;
  std::vector<double> wall;
  for (auto _ : state) {
    analysis::PageInput in = Input(page.html);
    if (state.range(0) == 1) {
      in.extractors = {{"h1", "css", "h1"},
                       {"canonical", "regex", R"re(rel="canonical" href="([^"]*)")re"},
                       {"title", "xpath", "//title"}};
    }
    const double start = orbisk::bench::ProcessCpuMicros();
    const double wall_start = orbisk::bench::WallMicros();
    auto built = analysis::BuildResultFromHTML(std::move(in));
    wall.push_back(orbisk::bench::WallMicros() - wall_start);
    times.push_back(orbisk::bench::ProcessCpuMicros() - start);
    benchmark::DoNotOptimize(built);
  }
  // CPU time of the whole process (the reader view's helper thread
  // included), and the wall time a caller waits.
  state.counters["median_cpu_us"] = orbisk::bench::Median(times);
  state.counters["median_wall_us"] = orbisk::bench::Median(wall);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.html.size()));
}
BENCHMARK(BM_Builder100KB)->Unit(benchmark::kMicrosecond)->ArgName("extractors")->Arg(0)->Arg(1);

// A 10 MB page of short paragraphs with links and images: the largest body
// the crawler reads.
const std::string& BigPage() {
  static const std::string* big = [] {
    auto* s = new std::string("<html><head><title>Big</title></head><body>");
    for (int n = 0; s->size() < 10 * 1024 * 1024; ++n) {
      *s += "<p>Some words <a href=\"/p" + std::to_string(n % 5000) +
            "\">link</a> and <img src=i.png></p>\n";
    }
    *s += "</body></html>";
    return s;
  }();
  return *big;
}

// The stages of the builder, for finding where time goes: argument 0 runs
// on the typical 100 KB page, 1 on the 10 MB page.
template <typename Stage>
void RunStage(benchmark::State& state, Stage stage) {
  const std::string& html = state.range(0) == 0 ? TypicalPage().html : BigPage();
  BenchRegistry();
  auto doc = Document::Parse(html);
  if (!doc.ok()) std::abort();
  for (auto _ : state) stage(html, *doc);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_Stage_Parse(benchmark::State& state) {
  RunStage(state, [](const std::string& html, const Document&) {
    auto d = Document::Parse(html);
    benchmark::DoNotOptimize(d);
  });
}
// The parse with every text character going through the parser.
void BM_Stage_ParseAllText(benchmark::State& state) {
  RunStage(state, [](const std::string& html, const Document&) {
    auto d = Document::Parse(html, {.skip_text_runs = false});
    benchmark::DoNotOptimize(d);
  });
}
void BM_Stage_Reader(benchmark::State& state) {
  RunStage(state, [](const std::string&, const Document& doc) {
    auto a = orbisk::extract::ExtractReadableContent(doc, kPageURL);
    benchmark::DoNotOptimize(a);
  });
}
void BM_Stage_MainContent(benchmark::State& state) {
  RunStage(state, [](const std::string&, const Document& doc) {
    auto m = orbisk::extract::ExtractMainContent(doc, kPageURL);
    benchmark::DoNotOptimize(m);
  });
}
void BM_Stage_JSONLD(benchmark::State& state) {
  RunStage(state, [](const std::string& html, const Document&) {
    auto j = analysis::extractJSONLD(html);
    nlohmann::json list = nlohmann::json::array();
    for (auto& v : j.values) list.push_back(v);
    if (!list.empty()) {
      auto errors = analysis::Validate(BenchRegistry(), list, {});
      benchmark::DoNotOptimize(errors);
    }
    benchmark::DoNotOptimize(j);
  });
}
void BM_Stage_Links(benchmark::State& state) {
  RunStage(state, [](const std::string&, const Document& doc) {
    auto c = analysis::countLinksByDomain(doc, kPageURL, "fakehost");
    auto l = analysis::extractSameDomainLinks(doc, kPageURL, "fakehost");
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(l);
  });
}
void BM_Stage_Checks(benchmark::State& state) {
  auto built =
      analysis::BuildResultFromHTML(Input(state.range(0) == 0 ? TypicalPage().html : BigPage()));
  RunStage(state, [&](const std::string&, const Document& doc) {
    auto issues = analysis::Verify(built->result, &doc);
    auto hreflang = analysis::VerifyHreflang(doc, kPageURL);
    auto links = analysis::ExtractHreflang(doc, kPageURL);
    benchmark::DoNotOptimize(issues);
    benchmark::DoNotOptimize(hreflang);
    benchmark::DoNotOptimize(links);
  });
}
void BM_Stage_XPathParse(benchmark::State& state) {
  RunStage(state, [](const std::string& html, const Document&) {
    auto x = orbisk::html::XPathDocument::Parse(html);
    benchmark::DoNotOptimize(x);
  });
}
BENCHMARK(BM_Stage_Parse)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Stage_ParseAllText)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Stage_Reader)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Stage_MainContent)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Stage_JSONLD)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Stage_Links)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Stage_Checks)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_Stage_XPathParse)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);

// The whole builder on the 10 MB page.
void BM_Builder10MB(benchmark::State& state) {
  const std::string& big = BigPage();
  BenchRegistry();
  for (auto _ : state) Build(big);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * big.size()));
}
BENCHMARK(BM_Builder10MB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
