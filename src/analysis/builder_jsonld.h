// JSON-LD extraction from the raw HTML of a page: finds the
// <script type="application/ld+json"> blocks by a textual search (so blocks
// a browser would not run, or markup the HTML parser would reshape, are
// still read), cleans each block of template delimiters, CDATA wrappers and
// character references, and decodes it as one JSON value.
//
// Thread-safety: pure functions; the compiled search pattern is built once
// and shared read-only.
#ifndef ORBISK_ANALYSIS_BUILDER_JSONLD_H_
#define ORBISK_ANALYSIS_BUILDER_JSONLD_H_

#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "nlohmann/json.hpp"

namespace orbisk::analysis {

struct ExtractedJSONLD {
  // Decoded values in document order; every number is a double.
  std::vector<nlohmann::json> values;
  // One "jsonld"/"parse" error per block that is not valid JSON, with the
  // message "JSON-LD script N is not valid JSON: <decoder error>".
  std::vector<model::VerificationIssue> issues;
};

// Finds every script element whose opening tag carries
// type = "application/ld+json" (single or double quotes, white space
// around "=" allowed, case-sensitive) and whose content runs to the next
// "</script>"; blocks are numbered from 1 in document order, empty ones
// included. Each block is trimmed, loses "{%" ... "%}" template delimiters
// and a "<![CDATA[" ... "]]>" wrapper, is trimmed again, has its character
// references decoded, is cut to the span from the first "{" or "[" to the
// last "}" or "]", and is decoded unless it is empty.
ExtractedJSONLD extractJSONLD(std::string_view html);

// Decodes the HTML character references of `text` (the full HTML5 table,
// numeric references, legacy names without ";") as in element text.
std::string DecodeCharacterReferences(std::string_view text);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_BUILDER_JSONLD_H_
