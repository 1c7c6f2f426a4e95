// Custom extractors: values a property's configuration asks to pull out of
// every page, by CSS selector, RE2 regular expression or XPath expression.
//
// Thread-safety: pure functions; the Document is only read.
#ifndef ORBISK_ANALYSIS_BUILDER_EXTRACTORS_H_
#define ORBISK_ANALYSIS_BUILDER_EXTRACTORS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/types/span.h"
#include "html/document.h"

namespace orbisk::analysis {

// One custom extractor.
struct ExtractorConfig {
  // Key under which the value is stored (trimmed before use).
  std::string name;
  // "css", "regex" or "xpath", compared ignoring ASCII case (not trimmed).
  std::string type;
  // A CSS selector, a regular expression (RE2 syntax) or an XPath 1.0
  // expression (trimmed before use).
  std::string selector;
};

// Runs `extractors` in order over a page (`doc` is the parse of `html`):
//   css    the trimmed text of the first element matching the selector;
//   regex  searched in the raw html: the trimmed first capture group of the
//          first match when the expression has groups, else the trimmed
//          match;
//   xpath  the trimmed string value of the first node the expression
//          selects in the html parsed by libxml2.
// An extractor with a blank name, a blank selector, an unknown type, or a
// selector that does not compile gives no value; so does an empty value.
// Values are stored under the trimmed name (a later extractor with the same
// name overwrites). nullopt when no extractor gave a value.
std::optional<std::map<std::string, std::string>> runCustomExtractors(
    const html::Document& doc, std::string_view html,
    absl::Span<const ExtractorConfig> extractors);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_BUILDER_EXTRACTORS_H_
