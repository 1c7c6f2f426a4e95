// Syntax check for URL references found in JSON-LD values ("url", "sameAs",
// "image", ...). A reference is accepted when it parses as an absolute URL or
// a relative reference; it is rejected for a control character, a malformed
// percent-escape, a malformed host or port, invalid user information, a
// leading colon, or a colon in the first segment of a scheme-less reference.
// Opaque references ("mailto:...") are only checked for control characters.
//
// Thread-safe: pure function.
#ifndef ORBISK_ANALYSIS_JSONLD_URL_REFERENCE_H_
#define ORBISK_ANALYSIS_JSONLD_URL_REFERENCE_H_

#include <string_view>

namespace orbisk::analysis {

// True when `ref` parses as a URL reference (see above).
bool ParsesAsURLReference(std::string_view ref);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_JSONLD_URL_REFERENCE_H_
