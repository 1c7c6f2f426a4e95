// For benchmarks only: the real pages of the readability corpus
// (testdata/readability/<page>/source.html), read once, sorted by
// page name, the page a "typical 100 KB page" figure is measured on, and
// the thread-CPU clock and median the per-page figures are made with.
//
// Thread-safe: the corpus is read on first use and never changed.
#ifndef ORBISK_BENCH_SUPPORT_H_
#define ORBISK_BENCH_SUPPORT_H_

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace orbisk::bench {

struct CorpusPage {
  std::string name;  // the page's folder name, e.g. "iab-1"
  std::string html;
};

inline const std::vector<CorpusPage>& ReadabilityCorpus() {
  static const auto* pages = [] {
    auto* out = new std::vector<CorpusPage>;
    const std::filesystem::path dir = std::filesystem::path(ORBISK_TESTDATA) / "readability";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::ifstream in(entry.path() / "source.html", std::ios::binary);
      if (!in) continue;
      std::stringstream ss;
      ss << in.rdbuf();
      out->push_back({entry.path().filename().string(), ss.str()});
    }
    std::sort(out->begin(), out->end(),
              [](const CorpusPage& a, const CorpusPage& b) { return a.name < b.name; });
    return out;
  }();
  return *pages;
}

// The corpus page whose size is closest to 100 KB.
inline const CorpusPage& TypicalCorpusPage() {
  const auto& pages = ReadabilityCorpus();
  return *std::min_element(pages.begin(), pages.end(),
                           [](const CorpusPage& a, const CorpusPage& b) {
                             return std::llabs(static_cast<long long>(a.html.size()) - 100 * 1024) <
                                    std::llabs(static_cast<long long>(b.html.size()) - 100 * 1024);
                           });
}

// The time of `clock` in microseconds.
inline double ClockMicros(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Thread CPU time: per-page figures stay meaningful on a busy machine, where
// wall time also counts other processes.
inline double ThreadCpuMicros() { return ClockMicros(CLOCK_THREAD_CPUTIME_ID); }

// Process CPU time: also counts helper threads that work for the measured
// call.
inline double ProcessCpuMicros() { return ClockMicros(CLOCK_PROCESS_CPUTIME_ID); }

// Monotonic wall-clock time.
inline double WallMicros() { return ClockMicros(CLOCK_MONOTONIC); }

// The median of `v` (0 when empty).
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace orbisk::bench

#endif  // ORBISK_BENCH_SUPPORT_H_
