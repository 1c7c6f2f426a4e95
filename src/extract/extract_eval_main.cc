// extract-eval DIR [--dump OUT] [--mismatches]: scores the reader-view and main-content
// extractors against a corpus of pages with known articles (see
// extract/eval.h) and prints per-page and corpus figures.

#include <cstdio>
#include <cstring>
#include <string>

#include "extract/eval.h"

int main(int argc, char** argv) {
  std::string dir;
  std::string dump;
  bool mismatches = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump = argv[++i];
    } else if (std::strcmp(argv[i], "--mismatches") == 0) {
      mismatches = true;
    } else if (argv[i][0] == '-' || !dir.empty()) {
      std::fprintf(stderr, "usage: extract-eval DIR [--dump OUT] [--mismatches]\n");
      return 2;
    } else {
      dir = argv[i];
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: extract-eval DIR [--dump OUT] [--mismatches]\n");
    return 2;
  }
  auto eval = orbisk::extract::EvaluateCorpus(dir, dump);
  if (!eval.ok()) {
    std::fprintf(stderr, "extract-eval: %s\n", std::string(eval.status().message()).c_str());
    return 1;
  }
  std::fputs(orbisk::extract::FormatEval(*eval, mismatches).c_str(), stdout);
  return 0;
}
