// Change alerts and content decay of the service object.
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "app/app_service.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "google/accounts.h"
#include "google/proxy.h"

namespace orbisk::app {
namespace {

// Rows a Search Console page query asks for.
constexpr int64_t kDecayRowLimit = 5000;

}  // namespace

// The first map of the property's analytics cache pair and the current UTC time go to
// GetChangeAlerts. An error from it is returned in place of a partial report.
absl::StatusOr<reports::ChangeAlertsReport> AppService::GetChangeAlertsForProperty(
    int64_t property_id) const {
  logCall("GetChangeAlertsForProperty", {{"property_id", property_id}});
  reports::ChangeAlertsReport report;
  RETURN_IF_ERROR(reports::GetChangeAlerts(ctx_, db_, property_id,
                                           analytics_.analyticsCacheMaps(property_id).first,
                                           FormatRFC3339UTC(Now()), &report));
  return report;
}

// Asks Search Console for page-level rows in one date range, capped at kDecayRowLimit rows, and
// turns them into a stat map using the property's trimmed URL as the base. A missing query object
// or a failed property lookup leaves the base empty rather than failing the call.
absl::StatusOr<reports::GscPageStatMap> AppService::gscPageStatsForRange(
    int64_t property_id, std::string_view gsc_site, std::string_view start_date,
    std::string_view end_date) const {
  ASSIGN_OR_RETURN(google::CallParams params,
                   google::gscCallParamsForProperty(ctx_, db_, property_id));
  ASSIGN_OR_RETURN(std::vector<google::SearchAnalyticsRow> rows,
                   google::QuerySearchAnalytics(ctx_, params.token, params.email, gsc_site,
                                                kDecayRowLimit, "", start_date, end_date,
                                                {"page"}));
  std::string base;
  if (queries_ != nullptr) {
    if (absl::StatusOr<storage::Property> p = queries_->GetProperty(ctx_, property_id); p.ok()) {
      base = std::string(TrimSpace(p->url));
    }
  }
  return reports::PageStatsFromRows(rows, base);
}

absl::Status AppService::GetContentDecayForProperty(int64_t property_id, int limit,
                                                    double min_drop_pct,
                                                    reports::ContentDecayReport* out) const {
  logCall("GetContentDecayForProperty",
          {{"property_id", property_id}, {"min_drop_pct", min_drop_pct}, {"limit", limit}});
  *out = reports::ContentDecayReport();
  // *out was already reset to a default report, so this and every later error return hand back an
  // empty report.
  if (queries_ == nullptr) return absl::FailedPreconditionError("app not initialised");
  ASSIGN_OR_RETURN(storage::Property property, queries_->GetProperty(ctx_, property_id));
  std::string site;
  // The Search Console site URL wins. When it is unset or blank after trimming, the property URL
  // is used; when both are blank, decay cannot be computed.
  if (property.gsc_site_url.has_value()) site = std::string(TrimSpace(*property.gsc_site_url));
  if (site.empty()) site = std::string(TrimSpace(property.url));
  if (site.empty()) {
    return absl::FailedPreconditionError(
        "connect Google Search Console for this property to detect content decay");
  }

  // The date ranges are copied into the report before any query. An ordinary query error returns
  // with them still set; only the reconnect case clears them.
  const reports::DecayDates dates = reports::decayDateRanges();
  out->CurrentStart = dates.current_start;
  out->CurrentEnd = dates.current_end;
  out->PriorStart = dates.prior_start;
  out->PriorEnd = dates.prior_end;

  absl::StatusOr<reports::GscPageStatMap> current =
      gscPageStatsForRange(property_id, site, dates.current_start, dates.current_end);
  absl::StatusOr<reports::GscPageStatMap> prior;
  // The prior range is queried only when the current one succeeded. Otherwise prior keeps its
  // default non-OK status, but the loop returns on current's error before it looks at prior.
  if (current.ok()) {
    prior = gscPageStatsForRange(property_id, site, dates.prior_start, dates.prior_end);
  }
  // Current is checked before prior. A reauthorisation error is not passed on: the call returns OK
  // with an empty report whose NeedsGoogleReconnect flag is set.
  for (const absl::Status& status : {current.status(), prior.status()}) {
    if (google::IsReauthRequired(status)) {
      *out = reports::ContentDecayReport();
      out->NeedsGoogleReconnect = true;
      return absl::OkStatus();
    }
    if (!status.ok()) return status;
  }

  std::vector<reports::DecayCandidate> candidates =
      reports::DecayCandidates(*prior, *current, min_drop_pct);
  std::vector<std::string> keys;
  keys.reserve(candidates.size());
  for (const reports::DecayCandidate& c : candidates) keys.push_back(c.key);
  // The cause hints are looked up with the candidate keys in sorted order. The candidates
  // themselves keep their own order when FillDecayRows fills at most limit rows.
  std::sort(keys.begin(), keys.end());
  reports::FillDecayRows(candidates, limit, reports::decayCauseHints(ctx_, db_, property_id, keys),
                         reports::scrapeMetaByURLKey(ctx_, db_, property_id), out);
  return absl::OkStatus();
}

}  // namespace orbisk::app
