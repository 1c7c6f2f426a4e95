// The client of the product web service's Google proxy: every Search Console
// and GA4 request is a JSON POST to the service, which holds the user's
// Google authorisation and forwards the request to the Google API named in
// its "url". This file holds the wire records, the Search Console query
// (`QuerySearchAnalytics` over `callProxy`), the transport that re-wraps GA4
// API requests for the service (`GoogleProxyTransport`), the two GA4 reports
// and the recognition of a lapsed Google authorisation.
//
//   ASSIGN_OR_RETURN(std::vector<SearchAnalyticsRow> rows,
//                    QuerySearchAnalytics(ctx, token, email, "https://example.com/", 5000,
//                                         "", "2024-05-01", "2024-05-28", {"page"}));
//
// Every request carries "Authorization: Bearer <token>" and, when known, the
// Google e-mail of the property's linked account. Requests are bounded by
// kServiceTimeoutSeconds and bodies by kMaxServiceResponseBytes; cancelling
// the context ends a call in flight. Nothing is retried here.
//
// Thread-safety: the functions and the transport are safe for concurrent
// use; records are plain values.
#ifndef ORBISK_GOOGLE_PROXY_H_
#define ORBISK_GOOGLE_PROXY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "common/status_macros.h"
#include "encoding/json.h"
#include "encoding/record.h"
#include "net/http_client.h"
#include "nlohmann/json.hpp"

namespace orbisk::google {

// Host names of the Google APIs inside the wrapped "url".
inline constexpr char kSearchConsoleHost[] = "searchconsole.googleapis.com";
inline constexpr char kAnalyticsDataHost[] = "analyticsdata.googleapis.com";
inline constexpr char kAnalyticsAdminHost[] = "analyticsadmin.googleapis.com";

// The marker of a lapsed Google authorisation in the service's answers.
inline constexpr char kReauthMarker[] = "google_reauth_required";

// One Search Console result row.
struct SearchAnalyticsRow {
  std::vector<std::string> keys;  // one per requested dimension, in order
  double clicks = 0;
  double impressions = 0;
  double ctr = 0;
  double position = 0;

  bool operator==(const SearchAnalyticsRow&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Keys", &SearchAnalyticsRow::keys, "keys"),
      encoding::MakeField("Clicks", &SearchAnalyticsRow::clicks, "clicks"),
      encoding::MakeField("Impressions", &SearchAnalyticsRow::impressions, "impressions"),
      encoding::MakeField("CTR", &SearchAnalyticsRow::ctr, "ctr"),
      encoding::MakeField("Position", &SearchAnalyticsRow::position, "position"));
};

// GA4 metrics of one page path.
struct AnalyticsPageStats {
  int64_t sessions = 0;
  int64_t page_views = 0;
  double average_session_duration = 0;  // seconds
  double bounce_rate = 0;               // a fraction, as GA4 reports it

  bool operator==(const AnalyticsPageStats&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Sessions", &AnalyticsPageStats::sessions, "sessions"),
      encoding::MakeField("PageViews", &AnalyticsPageStats::page_views, "page_views"),
      encoding::MakeField("AverageSessionDuration", &AnalyticsPageStats::average_session_duration,
                          "average_session_duration"),
      encoding::MakeField("BounceRate", &AnalyticsPageStats::bounce_rate, "bounce_rate"));
};

// Normalised page path -> its figures.
using AnalyticsPageMap = std::map<std::string, AnalyticsPageStats>;

// GA4 totals of one property and date range.
struct AnalyticsReport {
  std::string property_id;  // "properties/123"
  std::string start_date;   // YYYY-MM-DD
  std::string end_date;
  int64_t total_sessions = 0;
  int64_t total_page_views = 0;
  double average_session_duration = 0;
  double bounce_rate = 0;
  bool needs_google_reconnect = false;

  bool operator==(const AnalyticsReport&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &AnalyticsReport::property_id, "property_id"),
      encoding::MakeField("StartDate", &AnalyticsReport::start_date, "start_date"),
      encoding::MakeField("EndDate", &AnalyticsReport::end_date, "end_date"),
      encoding::MakeField("TotalSessions", &AnalyticsReport::total_sessions, "total_sessions"),
      encoding::MakeField("TotalPageViews", &AnalyticsReport::total_page_views,
                          "total_page_views"),
      encoding::MakeField("AverageSessionDuration", &AnalyticsReport::average_session_duration,
                          "average_session_duration"),
      encoding::MakeField("BounceRate", &AnalyticsReport::bounce_rate, "bounce_rate"),
      encoding::MakeField("NeedsGoogleReconnect", &AnalyticsReport::needs_google_reconnect,
                          "needs_google_reconnect", encoding::kOmitEmpty));
};

// --- Re-authorisation --------------------------------------------------------

// `ReauthError`: Unauthenticated, text "google_reauth_required" or
// "google_reauth_required: <message>", marked so IsReauthRequired knows it.
absl::Status ReauthError(std::string_view message);

// The ReauthError a service answer stands for, or OK. Only status 401 is
// examined: a JSON body whose "code" is "google_reauth_required" gives its
// "message"; otherwise a body whose trimmed text contains the marker gives
// that trimmed text.
absl::Status ErrFromProxyResponse(int status_code, std::string_view body);

// False for OK; true for a ReauthError and for any error whose text contains
// "google_reauth_required" (which covers wrapped ones).
bool IsReauthRequired(const absl::Status& error);

// --- Search Console ----------------------------------------------------------

// The raw exchange of callProxy: POSTs `request` (plus "google_email" when
// `email` is not empty) to <base>/api/proxy/gsc and returns the body of a
// 200 answer. Errors: "marshal request: ...", "new request: ...", "do
// request: ...", "read response: ..." (a body over the cap included), a
// ReauthError, or "API returned <status>: <body>".
absl::StatusOr<std::string> callProxyBody(const ContextPtr& ctx, std::string_view token,
                                          std::string_view email, nlohmann::json request);

// `callProxy`: callProxyBody, then the body decoded into `*target` when
// `target` is not null ("decode response: <error>").
template <class T>
absl::Status callProxy(const ContextPtr& ctx, std::string_view token, std::string_view email,
                       nlohmann::json request, T* target) {
  ASSIGN_OR_RETURN(std::string body, callProxyBody(ctx, token, email, std::move(request)));
  if (target == nullptr) return absl::OkStatus();
  return Wrap(encoding::FromJSON(body, target), "decode response");
}

// The "url" of a Search Console query for `gsc_site`: the site escaped as
// one path segment ("/" becomes %2F, ":" stays).
std::string SearchAnalyticsURL(std::string_view gsc_site);

// The wrapped Search Console request (before "google_email" is added):
// "url", "method" "POST", "startDate", "endDate", "dimensions", "rowLimit"
// (below 1 -> 1000, above 5000 -> 5000) and, for a non-empty page filter,
// "dimensionFilterGroups" with one page-equals filter.
nlohmann::json SearchAnalyticsRequest(std::string_view gsc_site, int64_t row_limit,
                                      std::string_view page_filter, std::string_view start_date,
                                      std::string_view end_date,
                                      const std::vector<std::string>& dimensions);

// `QuerySearchAnalytics`: the rows in response order; an answer without
// "rows" gives none. Errors are callProxy's.
absl::StatusOr<std::vector<SearchAnalyticsRow>> QuerySearchAnalytics(
    const ContextPtr& ctx, std::string_view token, std::string_view email,
    std::string_view gsc_site, int64_t row_limit, std::string_view page_filter,
    std::string_view start_date, std::string_view end_date,
    const std::vector<std::string>& dimensions);

// --- GA4 ---------------------------------------------------------------------

// `googleProxyTransport`. A request to the Search Console host goes to
// <base>/api/proxy/gsc, one to the Analytics Data or Admin host to
// <base>/api/proxy/ga4, as {"url", "method", the top-level keys of its JSON
// body, "google_email" when known}; any other request passes to the base
// transport unchanged. A 401 answer whose body is a re-authorisation answer
// reaches the caller as exactly {"error":{"message":"google_reauth_required",
// "code":401}}; other answers pass through untouched.
class GoogleProxyTransport final : public net::RoundTripper {
 public:
  GoogleProxyTransport(std::string email, std::shared_ptr<net::RoundTripper> base,
                       std::string token, std::string service_base_url);

  absl::Status RoundTrip(const ContextPtr& ctx, const net::HttpRequest& req,
                         net::ResponseSink& sink) override;

 private:
  std::string email_;
  std::shared_ptr<net::RoundTripper> base_;
  std::string token_;
  std::string service_base_url_;
};

// The body the transport gives a re-authorisation answer (57 bytes).
inline constexpr std::string_view kReauthGoogleErrorBody =
    R"({"error":{"message":"google_reauth_required","code":401}})";

// `RunReport`: the GA4 totals (sessions, page views, average session
// duration, bounce rate) of `property` ("properties/123") for the dates,
// through `client`. Values that are missing or do not parse read 0.
// Errors: "analytics runReport: <error>", where an API error reads
// "googleapi: Error <code>: <message>".
absl::StatusOr<AnalyticsReport> RunReport(const ContextPtr& ctx, const net::Client& client,
                                          std::string_view property, std::string_view start_date,
                                          std::string_view end_date);

// `RunPageReport`: the figures per normalised page path (at most 10000
// rows asked for); rows whose paths normalise alike are merged (sessions
// and page views added, the rates taken from the later row when above 0).
// Errors: "analytics runPageReport: <error>".
absl::StatusOr<AnalyticsPageMap> RunPageReport(const ContextPtr& ctx, const net::Client& client,
                                               std::string_view property,
                                               std::string_view start_date,
                                               std::string_view end_date);

}  // namespace orbisk::google

#endif  // ORBISK_GOOGLE_PROXY_H_
