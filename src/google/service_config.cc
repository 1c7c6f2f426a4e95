/*
 * Reads the service address and the access tokens from the process environment on every call,
 * trimming surrounding whitespace before any check. The address falls back to the built-in default
 * when nothing usable is left. The token readers return FailedPrecondition instead of a blank
 * token or one that holds control characters.
 */
#include "google/service_config.h"

#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "common/text.h"

namespace orbisk::google {

std::string ServiceBaseURL() {
  const char* env = std::getenv(kServiceURLEnv);
  std::string base(TrimSpace(env != nullptr ? env : ""));
  if (!base.empty() && base.back() == '/') base.pop_back();
  // This check runs after the slash is removed, so a value of just "/" also gives the default.
  if (base.empty()) return std::string(kDefaultServiceURL);
  return base;
}

namespace {

std::string EnvTrimmed(const char* name) {
  const char* env = std::getenv(name);
  return std::string(TrimSpace(env != nullptr ? env : ""));
}

bool HasControlCharacters(std::string_view token) {
  for (unsigned char c : token) {
    // c is unsigned, so only bytes below 0x20 and DEL count; bytes 0x80 and above pass.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

absl::StatusOr<std::string> ServiceAccessToken() {
  std::string token = EnvTrimmed(kServiceTokenEnv);
  if (token.empty()) {
    return absl::FailedPreconditionError(
        "Google integration is not available: set ORBISK_SERVICE_TOKEN");
  }
  if (HasControlCharacters(token)) {
    return absl::FailedPreconditionError(
        "Google integration is not available: ORBISK_SERVICE_TOKEN holds control characters");
  }
  return token;
}

absl::StatusOr<std::string> ModelAccessToken() {
  // The order sets precedence. The first non-blank variable decides the result even when it fails
  // the control-character check; a later variable is not tried.
  for (const char* name : {kServiceTokenEnv, kGeminiAPIKeyEnv, kGoogleAPIKeyEnv}) {
    std::string token = EnvTrimmed(name);
    if (token.empty()) continue;
    if (HasControlCharacters(token)) {
      return absl::FailedPreconditionError(
          absl::StrCat("AI action plan is not available: ", name, " holds control characters"));
    }
    return token;
  }
  return absl::FailedPreconditionError(
      "AI action plan is not available: set ORBISK_SERVICE_TOKEN");
}

}  // namespace orbisk::google
