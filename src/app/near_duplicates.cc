// The near-duplicate operation of the service object.
#include <string>

#include "absl/strings/ascii.h"
#include "app/app_service.h"
#include "common/absl_view.h"
#include "common/text.h"
#include "google/service_config.h"

namespace orbisk::app {

// The method name is trimmed and lowercased, so " Semantic " selects semantic grouping; any other
// value, empty included, uses the default grouping. A failed service token lookup still runs
// semantic grouping, with an empty token.
absl::StatusOr<std::vector<reports::NearDuplicateGroup>> AppService::GetNearDuplicateGroups(
    int64_t property_id, std::string_view method) const {
  const std::string chosen = absl::AsciiStrToLower(AV(TrimSpace(method)));
  if (chosen == "semantic") {
    absl::StatusOr<std::string> token = google::ServiceAccessToken();
    return reports::ComputeSemanticNearDuplicateGroups(ctx_, db_, property_id,
                                                       token.ok() ? *token : std::string());
  }
  return reports::ComputeNearDuplicateGroups(ctx_, db_, property_id);
}

}  // namespace orbisk::app
