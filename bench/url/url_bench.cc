// Speed of the URL work done for every link of every crawled page: WHATWG
// parse and serialise, link resolution, generic parse, URL keys and
// registrable domains.
#include <string>

#include "benchmark/benchmark.h"
#include "url/generic_url.h"
#include "url/keys.h"
#include "url/whatwg_url.h"

namespace orbisk::url {
namespace {

// One typical link with a path, query and fragment, shared by the WHATWG, generic, normalisation
// and merge-key benchmarks so their timings are comparable.
constexpr const char* kTypical =
    "https://www.example.com/blog/2024/05/some-article-title?utm_source=newsletter&id=42#comments";

void BM_WhatwgParseSerialize(benchmark::State& state) {
  for (auto _ : state) {
    auto u = ParseWhatwg(kTypical);
    // DoNotOptimize keeps the serialised string, so the compiler cannot drop the parse and
    // serialise as unused work.
    benchmark::DoNotOptimize(u->Serialize());
  }
}
BENCHMARK(BM_WhatwgParseSerialize);

void BM_WhatwgResolveLink(benchmark::State& state) {
  // The base is parsed once outside the loop, so each iteration times only resolving the relative
  // link against it and serialising the result.
  const auto base = ParseWhatwg("https://www.example.com/blog/2024/05/article.html");
  for (auto _ : state) {
    auto u = ParseWhatwg("../../images/photo.jpg?w=640", &*base);
    benchmark::DoNotOptimize(u->Serialize(true));
  }
}
BENCHMARK(BM_WhatwgResolveLink);

void BM_WhatwgParseIDN(benchmark::State& state) {
  for (auto _ : state) {
    // A non-ASCII host and path, so the timing includes the WHATWG host conversion to ASCII and
    // the path's percent-encoding.
    auto u = ParseWhatwg("https://bücher.example/straße");
    benchmark::DoNotOptimize(u->Serialize());
  }
}
BENCHMARK(BM_WhatwgParseIDN);

void BM_GenericParseString(benchmark::State& state) {
  for (auto _ : state) {
    auto u = Parse(kTypical);
    benchmark::DoNotOptimize(u->String());
  }
}
BENCHMARK(BM_GenericParseString);

void BM_NormalizeURL(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(NormalizeURL(kTypical));
}
BENCHMARK(BM_NormalizeURL);

void BM_MergeKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MergeKey(kTypical));
}
BENCHMARK(BM_MergeKey);

void BM_RegistrableDomain(benchmark::State& state) {
  // Keeps the one-time loading cost out of the timed loop, so iterations measure lookups only.
  RegistrableDomain("warm.example.com");  // loads the list once
  // The host sits under a two-label suffix, so the lookup has to look past its final label.
  for (auto _ : state) benchmark::DoNotOptimize(RegistrableDomain("shop.blog.example.co.uk"));
}
BENCHMARK(BM_RegistrableDomain);

}  // namespace
}  // namespace orbisk::url

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
