/*
 * Checks the WHATWG URL parser against JSON conformance cases. RunConformance parses the text
 * without exceptions and sends each object case with a string "input" to the toascii checker when
 * it has an "output" key, and to the URL checker otherwise. Each checker adds exactly one pass or
 * one failure to the report, and a case passes exactly when its expected text stays empty.
 * RunConformanceFile reads the whole file and prefixes any parse error with the path.
 */
#include "url/conformance.h"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "common/text.h"
#include "nlohmann/json.hpp"
#include "url/generic_url.h"
#include "url/whatwg_url.h"

namespace orbisk::url {
namespace {

using nlohmann::json;

// Renders a parse result for a failure report: the error message, or the quoted href.
std::string Describe(const absl::StatusOr<WhatwgURL>& got) {
  if (!got.ok()) return absl::StrCat("failure (", got.status().message(), ")");
  return absl::StrCat("href ", Quote(got->href()));
}

// Compares one component; appends a mismatch to *diff.
void Compare(const json& c, const char* key, const std::string& got, std::string* want,
             std::string* have) {
  // A component the case does not list, or lists as a non-string, is not compared.
  if (!c.contains(key) || !c[key].is_string()) return;
  const std::string expected = c[key].get<std::string>();
  if (expected == got) return;
  // The separator goes in only after the first mismatch, so the two texts stay parallel, as in
  // want: href "a", port "8" and have: href "b", port "9".
  if (!want->empty()) {
    want->append(", ");
    have->append(", ");
  }
  absl::StrAppend(want, key, " ", Quote(expected));
  absl::StrAppend(have, key, " ", Quote(got));
}

void CheckURLCase(const json& c, ConformanceReport* report) {
  const std::string input = c["input"].get<std::string>();
  const bool has_base = c.contains("base") && c["base"].is_string();
  const std::string base_text = has_base ? c["base"].get<std::string>() : "";
  const bool expect_failure = c.value("failure", false);

  // got starts out as an error, so a base that fails to parse makes the whole case a parse
  // failure, and that counts as a pass when the case expects failure.
  absl::StatusOr<WhatwgURL> got = absl::InvalidArgumentError("invalid base URL");
  if (has_base) {
    auto base = ParseWhatwg(base_text);
    if (base.ok()) got = ParseWhatwg(input, &*base);
  } else {
    got = ParseWhatwg(input);
  }

  ConformanceFailure failure;
  failure.input = input;
  // "null" stands in the report for a case without a base.
  failure.base = has_base ? base_text : "null";
  if (expect_failure) {
    if (got.ok()) {
      failure.expected = "failure";
      failure.got = Describe(got);
    }
  } else if (!got.ok()) {
    // When the case gives no href, the expected text becomes an empty quoted string.
    failure.expected = absl::StrCat("href ", Quote(c.value("href", "")));
    failure.got = Describe(got);
  } else {
    Compare(c, "href", got->href(), &failure.expected, &failure.got);
    Compare(c, "protocol", got->protocol(), &failure.expected, &failure.got);
    Compare(c, "username", got->username(), &failure.expected, &failure.got);
    Compare(c, "password", got->password(), &failure.expected, &failure.got);
    Compare(c, "host", got->host(), &failure.expected, &failure.got);
    Compare(c, "hostname", got->hostname(), &failure.expected, &failure.got);
    Compare(c, "port", got->port(), &failure.expected, &failure.got);
    Compare(c, "pathname", got->pathname(), &failure.expected, &failure.got);
    Compare(c, "search", got->search(), &failure.expected, &failure.got);
    Compare(c, "hash", got->hash(), &failure.expected, &failure.got);
    Compare(c, "origin", got->origin(), &failure.expected, &failure.got);
  }
  // An empty expected text means no check recorded a mismatch.
  if (failure.expected.empty()) {
    ++report->passed;
  } else {
    ++report->failed;
    report->failures.push_back(std::move(failure));
  }
}

void CheckToASCIICase(const json& c, ConformanceReport* report) {
  const std::string input = c["input"].get<std::string>();
  // A null output means the host must be rejected.
  const bool expect_failure = c["output"].is_null();
  const std::string output = expect_failure ? "" : c["output"].get<std::string>();
  // The input becomes the host of an https URL with the fixed path /x, so the host is checked
  // through the full parser.
  auto got = ParseWhatwg(absl::StrCat("https://", input, "/x"));

  ConformanceFailure failure;
  failure.input = input;
  failure.base = "null";
  if (expect_failure) {
    if (got.ok()) {
      failure.expected = "failure";
      failure.got = absl::StrCat("host ", Quote(got->host()));
    }
  } else if (!got.ok()) {
    failure.expected = absl::StrCat("host ", Quote(output));
    failure.got = Describe(got);
  } else if (got->host() != output || got->hostname() != output || got->pathname() != "/x" ||
             got->href() != absl::StrCat("https://", output, "/x")) {
    failure.expected = absl::StrCat("host ", Quote(output));
    failure.got = absl::StrCat("host ", Quote(got->host()), ", href ", Quote(got->href()));
  }
  if (failure.expected.empty()) {
    ++report->passed;
  } else {
    ++report->failed;
    report->failures.push_back(std::move(failure));
  }
}

}  // namespace

absl::StatusOr<ConformanceReport> RunConformance(std::string_view json_text) {
  // With exceptions off, malformed JSON gives a discarded value instead of throwing.
  json doc = json::parse(json_text.begin(), json_text.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array()) {
    return absl::InvalidArgumentError("conformance data is not a JSON array");
  }
  ConformanceReport report;
  for (const json& c : doc) {
    // Entries that are not objects or lack a string input are skipped and counted neither as
    // passed nor as failed.
    if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
    if (c.contains("output")) {
      CheckToASCIICase(c, &report);
    } else {
      CheckURLCase(c, &report);
    }
  }
  return report;
}

absl::StatusOr<ConformanceReport> RunConformanceFile(const std::string& path) {
  // Binary mode reads the bytes unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return absl::NotFoundError(absl::StrCat("open ", path, ": cannot read file"));
  std::stringstream ss;
  ss << in.rdbuf();
  auto report = RunConformance(ss.str());
  if (!report.ok()) {
    // The error is rewrapped as InvalidArgument with the path in front of the message.
    return absl::InvalidArgumentError(absl::StrCat(path, ": ", report.status().message()));
  }
  return report;
}

}  // namespace orbisk::url
