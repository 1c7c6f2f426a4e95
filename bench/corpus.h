// For benchmarks only: the real pages of the readability corpus
// (../shared/data/readability/<page>/source.html), read once, sorted by
// page name, and the page a "typical 100 KB page" figure is measured on.
//
// Thread-safe: the corpus is read on first use and never changed.
#ifndef ORBISK_BENCH_CORPUS_H_
#define ORBISK_BENCH_CORPUS_H_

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
    const std::filesystem::path dir = std::filesystem::path(ORBISK_SHARED_DATA) / "readability";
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

}  // namespace orbisk::bench

#endif  // ORBISK_BENCH_CORPUS_H_
