// Whole-crawl measurement: crawls a site with the engine and full page
// analysis, handing every result to a callback that drops it, and prints
// pages per second, CPU seconds per 1,000 pages, the resident set after 500,
// 1,000 and 2,000 pages and the peak resident set.
//
// usage: crawl-bench START_URL [--retain | --no-analysis]
//   --retain       also keep every result in the returned list (the engine's
//                  memory-hungry mode), for comparison.
//   --no-analysis  replace the page builder by one that only copies the
//                  page, to measure the engine and the fetch alone.
//
// bench/crawl/run.sh builds a site, serves it and runs this beside wget.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/context.h"
#include "crawl/page_builder.h"
#include "crawl/scraper.h"

namespace {

// Current resident set in MiB, from /proc/self/status.
double RssMiB(const char* field = "VmRSS:") {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  }
  return 0;
}

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crawl-bench START_URL [--retain | --no-analysis]\n");
    return 2;
  }
  const std::string start = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "";
  const bool retain = mode == "--retain";
  const bool analyse = mode != "--no-analysis";

  int pages = 0;
  int64_t bytes = 0;
  std::map<int, double> rss_at;
  double build_cpu = 0;
  orbisk::crawl::PageBuilder full = orbisk::crawl::DefaultPageBuilder();
  if (!analyse) {
    full = [](orbisk::analysis::PageInput page) -> absl::StatusOr<orbisk::analysis::BuiltPage> {
      orbisk::analysis::BuiltPage built;
      built.result.url = std::move(page.page_url);
      built.result.html = std::move(page.html);
      return built;
    };
  }
  orbisk::crawl::PageBuilder timed = [&](orbisk::analysis::PageInput page) {
    double t0 = ThreadCpuSeconds();
    auto r = full(std::move(page));
    build_cpu += ThreadCpuSeconds() - t0;
    return r;
  };
  auto callback = [&](int64_t, const orbisk::model::Result& r, const orbisk::model::LinkList*) {
    // Full results carry the page; header-phase results do not.
    if (!r.html.empty()) {
      ++pages;
      bytes += static_cast<int64_t>(r.html.size());
      if (pages == 500 || pages == 1000 || pages == 2000) rss_at[pages] = RssMiB();
    }
    return absl::OkStatus();
  };

  std::vector<orbisk::crawl::CrawlOption> options = {orbisk::crawl::WithPageBuilder(timed)};
  if (retain) options.push_back(orbisk::crawl::WithRetainResults(true));

  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  auto out = orbisk::crawl::Scraper().Crawl(orbisk::Context::Background(), 1, start, callback,
                                            options);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  if (!out.ok()) {
    std::fprintf(stderr, "crawl error: %s\n", std::string(out.status().message()).c_str());
    return 1;
  }

  std::printf("orbisk crawl%s: %d pages, %.1f MB of HTML in %.2f s\n",
              retain ? " (results retained)" : analyse ? "" : " (no page analysis)", pages,
              bytes / 1e6, wall);
  std::printf("  pages/s            %.1f\n", pages / wall);
  std::printf("  CPU s / 1000 pages %.2f (page builder %.2f)\n", cpu * 1000 / pages,
              build_cpu * 1000 / pages);
  for (const auto& [n, mib] : rss_at) std::printf("  RSS after %4d     %.1f MiB\n", n, mib);
  std::printf("  peak RSS           %.1f MiB\n", RssMiB("VmHWM:"));
  std::printf("  returned results   %zu\n", out->size());
  return 0;
}
