// Runs URL conformance data: files in the format of the web-platform-tests
// urltestdata.json (parse input against base, compare href and every
// component, or expect failure) and toascii.json (parse "https://<input>/x"
// and compare the host, or expect failure). The format is detected from the
// content: toascii entries carry "output".
//
// Thread-safety: re-entrant; no shared state.
#ifndef ORBISK_URL_CONFORMANCE_H_
#define ORBISK_URL_CONFORMANCE_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace orbisk::url {

struct ConformanceFailure {
  std::string input;
  std::string base;      // "null" when the case has no base
  std::string expected;  // e.g. "failure" or "pathname \"/a\""
  std::string got;
};

struct ConformanceReport {
  int passed = 0;
  int failed = 0;
  std::vector<ConformanceFailure> failures;
};

// Checks every case of a JSON text. Returns InvalidArgument when the text is
// not a JSON array.
absl::StatusOr<ConformanceReport> RunConformance(std::string_view json_text);

// Reads and checks a file; NotFound when it cannot be read.
absl::StatusOr<ConformanceReport> RunConformanceFile(const std::string& path);

}  // namespace orbisk::url

#endif  // ORBISK_URL_CONFORMANCE_H_
