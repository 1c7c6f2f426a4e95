// JSON-LD validation figures:
//   BM_LoadVocabularyFromCache  the schema.org vocabulary (release 30.0,
//                               1.5 MB) read from a fresh cache file into a
//                               registry. Target: median below 60 ms.
//   BM_ValidateTypicalPage      one page's JSON-LD (Article, Organization,
//                               BreadcrumbList) validated on the loaded
//                               registry. Target: median below 50 us.
//
// Run: build/bench/jsonld_bench --benchmark_repetitions=10
//        --benchmark_report_aggregates_only=true
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "analysis/jsonld_registry.h"
#include "analysis/jsonld_validation.h"
#include "benchmark/benchmark.h"
#include "common/log.h"
#include "nlohmann/json.hpp"

namespace orbisk::analysis {
namespace {

namespace fs = std::filesystem;

// A copy of the vocabulary in a temporary cache directory, removed at exit.
class CacheFile {
 public:
  // mkdtemp replaces the XXXXXX in pattern in place; the process aborts if no directory can be
  // made, because every benchmark here needs the cache file.
  CacheFile() {
    char pattern[] = "/tmp/jsonld_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    path_ = dir_ / "schemaorg-all-https.jsonld";
    // ORBISK_TESTDATA gives the test data directory, and the vocabulary is copied under the name
    // the registry reads as its cache file.
    fs::copy_file(fs::path(ORBISK_TESTDATA) / "schemaorg" / "schemaorg-all-https.jsonld",
                  path_);
  }
  // Removes the whole directory, copy included; errors go to ec, so the destructor never throws.
  ~CacheFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path dir_;
  fs::path path_;
};

// Builds options that point the registry at the copy in the temporary directory; base_url names
// loopback port 1.
RegistryOptions CacheOnly(const CacheFile& cache) {
  RegistryOptions options;
  options.cache_path = cache.path();
  options.base_url = "http://127.0.0.1:1";  // never reached while the cache is fresh
  return options;
}

void BM_LoadVocabularyFromCache(benchmark::State& state) {
  CacheFile cache;
  // A no-op sink drops log output during the timed loads; SetLogSink(nullptr) after the loop ends
  // this.
  SetLogSink([](std::string_view) {});
  for (auto _ : state) {
    // A new registry each iteration, so every load starts empty and reads the whole file.
    auto registry = std::make_unique<Registry>(CacheOnly(cache));
    // A load that reports success but leaves the registry incomplete also fails the run.
    if (!registry->LoadDefinitions().ok() || registry->IsIncomplete()) {
      state.SkipWithError("vocabulary not loaded from the cache file");
      break;
    }
    // The registry is destroyed with timing paused, so only construction and loading are measured.
    state.PauseTiming();
    registry.reset();
    state.ResumeTiming();
  }
  SetLogSink(nullptr);
  state.SetLabel("release 30.0, 1.5 MB");
}
BENCHMARK(BM_LoadVocabularyFromCache)->Unit(benchmark::kMillisecond);

constexpr std::string_view kTypicalPage = R"([
  {
    "@context": "https://schema.org",
    "@type": "Article",
    "headline": "How we cut our build times in half",
    "description": "Caching, smaller targets and a faster linker.",
    "image": ["https://example.com/photos/1x1/photo.jpg",
              "https://example.com/photos/16x9/photo.jpg"],
    "datePublished": "2024-02-05T08:00:00+08:00",
    "dateModified": "2024-02-05T09:20:00+08:00",
    "author": [{"@type": "Person", "name": "Jane Doe",
                "url": "https://example.com/profile/jane"}],
    "publisher": {"@type": "Organization", "name": "Example Blog",
                  "logo": {"@type": "ImageObject", "url": "https://example.com/logo.png"}},
    "mainEntityOfPage": {"@type": "WebPage", "@id": "https://example.com/blog/build-times"}
  },
  {
    "@context": "https://schema.org",
    "@type": "Organization",
    "@id": "https://example.com/#organization",
    "name": "Example Inc.",
    "url": "https://example.com/",
    "logo": "https://example.com/logo.png",
    "sameAs": ["https://twitter.com/example", "https://www.linkedin.com/company/example"],
    "contactPoint": {"@type": "ContactPoint", "telephone": "+1-401-555-1212",
                     "contactType": "customer service"}
  },
  {
    "@context": "https://schema.org",
    "@type": "BreadcrumbList",
    "itemListElement": [
      {"@type": "ListItem", "position": 1, "name": "Blog", "item": "https://example.com/blog"},
      {"@type": "ListItem", "position": 2, "name": "Engineering",
       "item": "https://example.com/blog/engineering"},
      {"@type": "ListItem", "position": 3, "name": "Build times"}
    ]
  }
])";

// Loads the vocabulary once before the loop; each iteration times Validate alone, on the same
// registry and the same parsed page.
void BM_ValidateTypicalPage(benchmark::State& state) {
  CacheFile cache;
  SetLogSink([](std::string_view) {});
  Registry registry(CacheOnly(cache));
  if (!registry.LoadDefinitions().ok()) {
    state.SkipWithError("vocabulary not loaded from the cache file");
    return;
  }
  SetLogSink(nullptr);
  // Parsed once outside the loop, so JSON parsing is not counted in the validation time.
  const nlohmann::json page = nlohmann::json::parse(kTypicalPage);
  const ValidateOptions google{"google"};
  size_t findings = 0;
  for (auto _ : state) {
    auto errors = Validate(registry, page, google);
    findings = errors.size();
    benchmark::DoNotOptimize(errors);
  }
  // Number of findings from the last iteration's validation.
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_ValidateTypicalPage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orbisk::analysis

BENCHMARK_MAIN();
