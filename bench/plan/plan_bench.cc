// The briefing of the AI action plan on a large property, built as
// GetPropertyActionPlan builds it (every report it reads, the storage reads
// included) but without the model call, with the process's peak resident
// memory after it.
//
//   ORBISK_BENCH_DB=<file> plan_bench [--benchmark_filter=...]
//
// The database is the one bench/reports/gen_property makes: property 1 has
// 50,000 pages. No product web service is configured (ORBISK_SERVICE_TOKEN
// is cleared), so the analytics refreshes the briefing's reports ask for
// send nothing and the briefing uses the cached figures.
//
//   ORBISK_BENCH_DUMP=<file>  also writes the briefing text of the last run,
//                             to compare the output of two builds.
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_service.h"
#include "benchmark/benchmark.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace {

using orbisk::app::AppService;

constexpr int64_t kProperty = 1;

AppService* Service() {
  static AppService* service = []() -> AppService* {
    const char* path = std::getenv("ORBISK_BENCH_DB");
    if (path == nullptr || *path == '\0') return nullptr;
    unsetenv("ORBISK_SERVICE_TOKEN");
    unsetenv("GEMINI_API_KEY");
    unsetenv("GOOGLE_API_KEY");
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

void BM_ActionPlanBriefing(benchmark::State& state) {
  AppService* service = Service();
  if (service == nullptr) {
    state.SkipWithError("set ORBISK_BENCH_DB to a database made by bench/reports/gen_property");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto briefing = service->buildActionPlanBriefing(kProperty);
    if (!briefing.ok()) {
      state.SkipWithError(std::string(briefing.status().message()).c_str());
      return;
    }
    bytes = briefing->text.size();
    benchmark::DoNotOptimize(briefing);
    if (const char* dump = std::getenv("ORBISK_BENCH_DUMP"); dump != nullptr && *dump != '\0') {
      std::ofstream(dump, std::ios::binary | std::ios::trunc) << briefing->text;
    }
  }
  state.counters["briefing_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_mb"] = PeakRSSMegabytes();
}

BENCHMARK(BM_ActionPlanBriefing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
