// extract-eval: scores the reader-view and main-content extractors against a
// corpus of pages with known articles (see extract/eval.h) and prints the
// corpus figures of each extractor and its worst pages.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extract/eval.h"

namespace {

constexpr char kUsage[] =
    "usage: extract-eval DIR [--part all|dev|held-out] [--pages] [--worst N] [--mismatches]\n"
    "                        [--dump OUT] [--compare DIR [--compare-name NAME]]\n"
    "  --part        score every page (all, the default), only the development part, or\n"
    "                only the held-out part (every third page by name, from the third)\n"
    "  --pages       print every page's scores\n"
    "  --worst N     list the N worst pages of each extractor (default 10)\n"
    "  --mismatches  print every metadata value that did not match\n"
    "  --dump OUT    write each page's extracted and expected texts to OUT\n"
    "  --compare DIR score another extractor's outputs as well: DIR/<page>.html (read as\n"
    "                plain text) or DIR/<page>.txt; --compare-name labels them\n";

// Every argument error exits with 2. --help prints the same text to stdout and exits with 0
// instead.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  orbisk::extract::EvalOptions eval_options;
  orbisk::extract::FormatOptions format;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A value-taking flag given last fails this check. It then reaches the positional branch,
    // where its leading '-' makes it a usage error.
    const bool has_value = i + 1 < argc;
    if (arg == "--dump" && has_value) {
      eval_options.dump_dir = argv[++i];
    } else if (arg == "--part" && has_value) {
      const std::string part = argv[++i];
      if (part == "all") {
        eval_options.part = orbisk::extract::CorpusPart::kAll;
      } else if (part == "dev") {
        eval_options.part = orbisk::extract::CorpusPart::kDevelopment;
      } else if (part == "held-out") {
        eval_options.part = orbisk::extract::CorpusPart::kHeldOut;
      } else {
        std::fprintf(stderr, "extract-eval: unknown part \"%s\" (all, dev or held-out)\n",
                     part.c_str());
        return 2;
      }
    } else if (arg == "--worst" && has_value) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      // Rejects an empty value (end == start), trailing characters ("5x"), negatives and counts
      // above 100000, so the cast to int below cannot overflow.
      if (end == argv[i] || *end != '\0' || n < 0 || n > 100000) {
        std::fprintf(stderr, "extract-eval: --worst wants a count, got \"%s\"\n", argv[i]);
        return 2;
      }
      format.worst = static_cast<int>(n);
    } else if (arg == "--compare" && has_value) {
      eval_options.other_dir = argv[++i];
    } else if (arg == "--compare-name" && has_value) {
      format.other_name = argv[++i];
    } else if (arg == "--pages") {
      format.pages = true;
    } else if (arg == "--mismatches") {
      format.mismatches = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg.empty() || arg[0] == '-' || !dir.empty()) {
      return Usage();
    } else {
      dir = arg;
    }
  }
  if (dir.empty()) return Usage();
  // Evaluation errors (no page folder, an unwritable dump) exit with 1, which keeps them apart
  // from usage errors (2).
  auto eval = orbisk::extract::EvaluateCorpus(dir, eval_options);
  if (!eval.ok()) {
    std::fprintf(stderr, "extract-eval: %s\n", std::string(eval.status().message()).c_str());
    return 1;
  }
  // Only the report goes to stdout; every error message goes to stderr.
  std::fputs(orbisk::extract::FormatEval(*eval, format).c_str(), stdout);
  return 0;
}
