// Where the product web service is and how this program identifies itself
// to it: the base address (environment setting ORBISK_SERVICE_URL) and the
// service access token (ORBISK_SERVICE_TOKEN). Both are read afresh on each
// call, so every operation sees the current environment.
//
// The token is a secret: it is sent only in the Authorization header of
// requests to the service and never printed, logged or stored.
//
// Thread-safety: the functions read the process environment; call them while
// no other thread changes it.
#ifndef ORBISK_GOOGLE_SERVICE_CONFIG_H_
#define ORBISK_GOOGLE_SERVICE_CONFIG_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace orbisk::google {

// The built-in address of the product web service, used when
// ORBISK_SERVICE_URL is unset or blank.
inline constexpr std::string_view kDefaultServiceURL = "https://service.orbisk.app";

inline constexpr char kServiceURLEnv[] = "ORBISK_SERVICE_URL";
inline constexpr char kServiceTokenEnv[] = "ORBISK_SERVICE_TOKEN";

// Time allowed for one request to the service. Default: 60 s.
inline constexpr int kServiceTimeoutSeconds = 60;
// Largest response body accepted from the service; a larger one fails the
// call. 64 MiB.
inline constexpr int64_t kMaxServiceResponseBytes = int64_t{64} << 20;

// ORBISK_SERVICE_URL trimmed, with one trailing "/" removed; the built-in
// default when that leaves nothing.
std::string ServiceBaseURL();

// ORBISK_SERVICE_TOKEN trimmed. FailedPrecondition "Google integration is
// not available: set ORBISK_SERVICE_TOKEN" when it is unset or blank, and
// "Google integration is not available: ORBISK_SERVICE_TOKEN holds control
// characters" when it could not travel in a header as it is.
absl::StatusOr<std::string> ServiceAccessToken();

inline constexpr char kGeminiAPIKeyEnv[] = "GEMINI_API_KEY";
inline constexpr char kGoogleAPIKeyEnv[] = "GOOGLE_API_KEY";

// The token of model calls: ORBISK_SERVICE_TOKEN, else GEMINI_API_KEY, else
// GOOGLE_API_KEY, the first that is set and not blank, trimmed. It is sent
// to the product web service like the service access token, and is as
// secret. FailedPrecondition "AI action plan is not available: set
// ORBISK_SERVICE_TOKEN" when none is set, and "... holds control
// characters" (naming the variable) when the one found could not travel in
// a header.
absl::StatusOr<std::string> ModelAccessToken();

}  // namespace orbisk::google

#endif  // ORBISK_GOOGLE_SERVICE_CONFIG_H_
