// url-conformance FILE...: checks the WHATWG URL parser against conformance
// data (urltestdata.json and toascii.json formats), prints every failing
// case and a closing "N passed, M failed" line. Exit status 0 when all pass,
// 1 otherwise (failures, unreadable files, no file given).
#include <cstdio>
#include <string>

#include "common/text.h"
#include "url/conformance.h"
#include "url/generic_url.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: url-conformance FILE...\n");
    return 1;
  }
  int passed = 0;
  int failed = 0;
  bool read_error = false;
  for (int i = 1; i < argc; ++i) {
    auto report = orbisk::url::RunConformanceFile(argv[i]);
    if (!report.ok()) {
      std::fprintf(stderr, "url-conformance: %s\n", std::string(report.status().message()).c_str());
      read_error = true;
      continue;
    }
    for (const auto& f : report->failures) {
      std::printf("FAIL %s: input %s base %s\n  expected: %s\n  got:      %s\n", argv[i],
                  orbisk::Quote(f.input).c_str(), f.base == "null" ? "null" : orbisk::Quote(f.base).c_str(),
                  f.expected.c_str(), f.got.c_str());
    }
    passed += report->passed;
    failed += report->failed;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return (failed == 0 && !read_error) ? 0 : 1;
}
