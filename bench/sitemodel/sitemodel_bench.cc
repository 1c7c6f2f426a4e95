// The site model operations of the service object on a large property: URL
// templates, hub pages, link opportunities, topic coverage, schema coverage
// and the three competitor comparisons, each timed as the service runs it
// (wall time, the storage reads included) with the process's peak resident
// memory after it.
//
//   ORBISK_BENCH_DB=<file> sitemodel_bench [--benchmark_filter=...]
//
// The database is the one run.sh prepares: property 1 is the 50,000-page
// property of gen_property, with three competitors of 10,000 pages each
// configured. Run each benchmark in a process of its own (run.sh does) for
// its own peak memory.
//
//   ORBISK_BENCH_DUMP=<file>  also writes the result of the last run as
//                             JSON, to compare the output of two builds.
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_service.h"
#include "benchmark/benchmark.h"
#include "encoding/json.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace {

using orbisk::app::AppService;

constexpr int64_t kProperty = 1;

AppService* Service() {
  static AppService* service = [] () -> AppService* {
    const char* path = std::getenv("ORBISK_BENCH_DB");
    if (path == nullptr || *path == '\0') return nullptr;
    auto db = orbisk::storage::Open(path);
    if (!db.ok()) return nullptr;
    auto* database = db->release();
    auto queries = orbisk::storage::Queries::Prepare(orbisk::Context::Background(), database);
    if (!queries.ok()) return nullptr;
    return orbisk::app::NewAppService(nullptr, nullptr, queries->release(), database).release();
  }();
  return service;
}

double PeakRSSMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

template <class T>
std::string Document(const T& result) {
  return orbisk::encoding::ToJSON(result);
}
std::string Document(const orbisk::reports::SchemaCoverage& result) {
  return std::to_string(result.pages_with_types) + " " + std::to_string(result.pages_scanned) +
         "\n" + orbisk::encoding::ToJSON(result.coverage) + "\n" +
         orbisk::encoding::ToJSON(result.pages);
}

template <class Op>
void Run(benchmark::State& state, Op op) {
  AppService* service = Service();
  if (service == nullptr) {
    state.SkipWithError("set ORBISK_BENCH_DB to a database prepared by bench/sitemodel/run.sh");
    return;
  }
  for (auto _ : state) {
    auto result = op(*service);
    if (!result.ok()) {
      state.SkipWithError(std::string(result.status().message()).c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
    if (const char* dump = std::getenv("ORBISK_BENCH_DUMP"); dump != nullptr && *dump != '\0') {
      std::ofstream(dump, std::ios::binary | std::ios::trunc) << Document(*result);
    }
  }
  state.counters["peak_rss_mb"] = PeakRSSMegabytes();
}

void BM_UrlTemplates(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetUrlTemplatesForProperty(kProperty); });
}
void BM_HubPages(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetHubPagesForProperty(kProperty, 50); });
}
void BM_LinkOpportunities(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetLinkOpportunitiesForProperty(kProperty, 100); });
}
void BM_TopicCoverage(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetTopicCoverageForProperty(kProperty); });
}
void BM_SchemaCoverage(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetSchemaCoverageForProperty(kProperty, 100); });
}
void BM_CompetitorEntityGap(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetCompetitorEntityGapAnalysis(kProperty); });
}
void BM_CompetitorTemplateGap(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetCompetitorTemplateGap(kProperty); });
}
void BM_CompetitorQuality(benchmark::State& state) {
  Run(state, [](AppService& s) { return s.GetCompetitorQualityComparison(kProperty); });
}

#define SITE_MODEL_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)
SITE_MODEL_BENCHMARK(BM_UrlTemplates);
SITE_MODEL_BENCHMARK(BM_HubPages);
SITE_MODEL_BENCHMARK(BM_LinkOpportunities);
SITE_MODEL_BENCHMARK(BM_TopicCoverage);
SITE_MODEL_BENCHMARK(BM_SchemaCoverage);
SITE_MODEL_BENCHMARK(BM_CompetitorEntityGap);
SITE_MODEL_BENCHMARK(BM_CompetitorTemplateGap);
SITE_MODEL_BENCHMARK(BM_CompetitorQuality);

}  // namespace

BENCHMARK_MAIN();
