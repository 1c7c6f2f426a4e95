// Security response headers of a page: which of nine headers a response
// carries (CollectHeaders), what is missing or wrong with them
// (VerifySecurityHeaders), and a letter grade from "A+" to "F"
// (ComputeSecurityGrade). The header map, the issues and the grade are stored
// with the page result.
//
// Thread-safety: pure functions without shared state.
#ifndef ORBISK_ANALYSIS_SECURITY_HEADERS_H_
#define ORBISK_ANALYSIS_SECURITY_HEADERS_H_

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "net/http_client.h"

namespace orbisk::analysis {

// Header name as listed in kSecurityHeaderNames -> its first value.
using SecurityHeaderMap = std::map<std::string, std::string>;

// The headers examined, in the order of collection and of the checks.
inline constexpr std::array<std::string_view, 9> kSecurityHeaderNames = {
    "X-Frame-Options",    "X-Content-Type-Options", "Referrer-Policy",
    "Strict-Transport-Security", "Content-Security-Policy", "X-XSS-Protection",
    "Permissions-Policy", "Server",                 "X-Powered-By",
};

// For each of kSecurityHeaderNames, the first value of that header in
// `headers` (names match ignoring ASCII case), stored under the name as
// listed when it is non-empty. nullopt when `headers` is null.
std::optional<SecurityHeaderMap> CollectHeaders(const net::HeaderList* headers);

// Checks the header map of a page fetched with `scheme` (lower case). Keys
// are looked up ignoring ASCII case (the exact spelling first; a blank value
// under one spelling does not hide a value under another) and values are
// trimmed; Strict-Transport-Security is required only when `scheme` is
// exactly "https". Issues come in the order of kSecurityHeaderNames; empty
// when all is well.
std::vector<model::VerificationIssue> VerifySecurityHeaders(const SecurityHeaderMap& headers,
                                                            std::string_view scheme);

// The grade of `issues`, which VerifySecurityHeaders returned for the same
// map and scheme: the share of the graded categories (x_frame_options,
// x_content_type_options, referrer_policy, strict_transport_security for
// https only, content_security_policy, x_xss_protection, permissions_policy)
// without a non-info issue, as an integer percentage: 95 and up "A+", 85 "A",
// 75 "B", 65 "C", 50 "D", below "F". Only the issues decide; `headers` is
// not consulted.
std::string ComputeSecurityGrade(const SecurityHeaderMap& headers, std::string_view scheme,
                                 const std::vector<model::VerificationIssue>& issues);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_SECURITY_HEADERS_H_
