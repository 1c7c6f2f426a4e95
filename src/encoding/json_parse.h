// JSON reading with fixed rules and error texts, the ones the desktop
// application sharing the database uses.
//
// The input is first checked as a whole ("invalid character 'x' looking for
// beginning of value", "unexpected end of JSON input", "invalid character
// '[' exceeded max depth" past 10,000 nested arrays or objects), so a
// syntax error never yields a partial value. In strings each invalid UTF-8
// byte and each unpaired surrogate escape becomes U+FFFD.
// Integer literals that fit int64 or uint64 stay integers (except "-0",
// a double so that it is written back as -0); every other number is a
// double.
//
// Thread-safe: pure functions.
#ifndef ORBISK_ENCODING_JSON_PARSE_H_
#define ORBISK_ENCODING_JSON_PARSE_H_

#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlohmann/json.hpp"

namespace orbisk::encoding {

// Maximum nesting of arrays and objects accepted by the reader.
inline constexpr int kMaxJSONDepth = 10000;

// Returns OK when `text` is exactly one JSON value (white space around it
// allowed), else InvalidArgument with the syntax error text ("invalid
// character 'x' after top-level value", "unexpected end of JSON input").
absl::Status CheckValidJSON(std::string_view text);

// Parses one JSON value. Errors: the syntax errors of CheckValidJSON, and
// "json: cannot unmarshal number 1e400 into Go value of type float64" for a
// number out of the double range.
absl::StatusOr<nlohmann::json> ParseJSON(std::string_view text);

namespace internal {
// Builds the value of text that passed CheckValidJSON. A number out of the
// double range becomes an infinity and sets *number_error (when still OK).
nlohmann::json BuildValidJSON(std::string_view text, absl::Status* number_error);
}  // namespace internal

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_JSON_PARSE_H_
