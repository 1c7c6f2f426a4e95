#include "google/service_config.h"

#include <cstdlib>

#include "common/text.h"

namespace orbisk::google {

std::string ServiceBaseURL() {
  const char* env = std::getenv(kServiceURLEnv);
  std::string base(TrimSpace(env != nullptr ? env : ""));
  if (!base.empty() && base.back() == '/') base.pop_back();
  if (base.empty()) return std::string(kDefaultServiceURL);
  return base;
}

absl::StatusOr<std::string> ServiceAccessToken() {
  const char* env = std::getenv(kServiceTokenEnv);
  std::string token(TrimSpace(env != nullptr ? env : ""));
  if (token.empty()) {
    return absl::FailedPreconditionError(
        "Google integration is not available: set ORBISK_SERVICE_TOKEN");
  }
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) {
      return absl::FailedPreconditionError(
          "Google integration is not available: ORBISK_SERVICE_TOKEN holds control characters");
    }
  }
  return token;
}

}  // namespace orbisk::google
