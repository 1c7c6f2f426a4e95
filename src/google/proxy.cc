/*
 * Sends Search Console queries and GA4 report calls through a web service that forwards them to
 * Google, and turns the service's answers into rows, totals or per-page figures. Search Console
 * calls go out once through callProxyBody, which builds the POST with ServiceRequest after
 * CheckServiceURL accepts the address. GA4 calls go through a caller-supplied net::Client whose
 * GoogleProxyTransport rewrites each Google API request into the service's wrapped JSON shape. A
 * 401 from the service is checked for the re-authorisation marker: ErrFromProxyResponse turns it
 * into a ReauthError status for Search Console, while ReauthRewriteSink replaces the body with
 * Google's error shape for GA4, so RunReportCall reports it through GoogleAPIError.
 */
#include "google/proxy.h"

#include <charconv>
#include <utility>

#include "absl/strings/cord.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "common/text.h"
#include "google/service_config.h"
#include "url/generic_url.h"
#include "url/keys.h"

namespace orbisk::google {
namespace {

// Type URL of the payload that ReauthError attaches; IsReauthRequired checks for this payload
// before falling back to searching the message text.
constexpr char kReauthPayloadURL[] = "type.orbisk/google.ReauthError";

// Abseil's string_view is a type of its own in this build.
absl::string_view AV(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// The service's own error body.
struct ProxyErrorBody {
  std::string code;
  std::string message;

  // Field table the encoding library uses to map the JSON keys "code" and "message" onto the
  // members; ErrFromProxyResponse decodes a 401 body through it, and a failed decode simply skips
  // the structured check.
  static constexpr auto kFields =
      std::make_tuple(encoding::MakeField("Code", &ProxyErrorBody::code, "code"),
                      encoding::MakeField("Message", &ProxyErrorBody::message, "message"));
};

// Decode target of a Search Console answer; callProxy fills it, and an answer with no "rows" key
// leaves the vector empty.
struct SearchAnalyticsResponse {
  std::vector<SearchAnalyticsRow> rows;

  static constexpr auto kFields =
      std::make_tuple(encoding::MakeField("Rows", &SearchAnalyticsResponse::rows, "rows"));
};

// A request to the service as every call sends it.
net::HttpRequest ServiceRequest(std::string url, std::string_view token, std::string body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  // The bearer token authenticates the caller to the service; the JSON content type matches the
  // wrapped body every caller sends.
  req.headers = {{"Content-Type", "application/json"},
                 {"Authorization", absl::StrCat("Bearer ", AV(token))}};
  req.body = std::move(body);
  // RoundTrip overwrites both limits with the outgoing request's own values, while callProxyBody
  // keeps these defaults.
  req.timeout = absl::Seconds(kServiceTimeoutSeconds);
  req.max_body_bytes = kMaxServiceResponseBytes;
  return req;
}

// Checks that the service address can carry a request at all.
absl::Status CheckServiceURL(const std::string& url) {
  absl::StatusOr<orbisk::url::GenericURL> parsed = orbisk::url::Parse(url);
  if (!parsed.ok()) return parsed.status();
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return absl::InvalidArgumentError(
        absl::StrFormat("unsupported protocol scheme %s", Quote(parsed->scheme)));
  }
  if (parsed->host.empty()) return absl::InvalidArgumentError("no host in request URL");
  return absl::OkStatus();
}

absl::Status BodyTooLarge() {
  // The cap is converted to MiB by shifting right 20 bits, so a cap of 64 << 20 bytes reads
  // "larger than 64 MiB".
  return absl::ResourceExhaustedError(
      absl::StrFormat("response body larger than %d MiB", kMaxServiceResponseBytes >> 20));
}

// Go's strconv.ParseInt / ParseFloat strictness: the whole text must be the
// number; anything else reads 0.
int64_t ParseIntOrZero(std::string_view s) {
  int64_t v = 0;
  // from_chars stops at the first character it cannot use without reporting an error, so the
  // end-pointer check rejects partial parses: "12" gives 12, "1e3" stops at 'e' and gives 0, and
  // empty or overflowing text also gives 0.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

double ParseFloatOrZero(std::string_view s) {
  // SimpleAtod tolerates surrounding whitespace, so edge whitespace is refused here first: " 3"
  // reads 0 rather than 3.
  if (s.empty() || IsSpace(static_cast<unsigned char>(s.front())) ||
      IsSpace(static_cast<unsigned char>(s.back()))) {
    return 0;
  }
  double v = 0;
  // Any text SimpleAtod rejects, such as "x" or "NaNx", reads 0.
  if (!absl::SimpleAtod(absl::string_view(s.data(), s.size()), &v)) return 0;
  return v;
}

// The error a Google API client reports for a non-2xx answer.
absl::Status GoogleAPIError(const net::HttpResponse& resp) {
  absl::StatusOr<nlohmann::json> parsed = encoding::ParseJSON(resp.body);
  // A body shaped {"error":{"message":...}} gives "googleapi: Error <status>: <message>", with an
  // empty message when it is absent or not text; any other body, JSON or not, is quoted whole. The
  // rewritten re-authorisation body therefore reads "googleapi: Error 401:
  // google_reauth_required", which IsReauthRequired still recognises by its text.
  if (parsed.ok() && parsed->is_object() && parsed->contains("error") &&
      (*parsed)["error"].is_object()) {
    const nlohmann::json& err = (*parsed)["error"];
    std::string message;
    if (err.contains("message") && err["message"].is_string()) {
      message = err["message"].get<std::string>();
    }
    return absl::UnknownError(
        absl::StrFormat("googleapi: Error %d: %s", resp.status_code, message));
  }
  return absl::UnknownError(absl::StrFormat("googleapi: got HTTP response code %d with body: %s",
                                            resp.status_code, resp.body));
}

// One GA4 runReport call through `client`; the decoded answer.
absl::StatusOr<nlohmann::json> RunReportCall(const ContextPtr& ctx, const net::Client& client,
                                             std::string_view property,
                                             const nlohmann::json& body) {
  // This request carries no Authorization header and names the Google host directly; rerouting and
  // credentials are left to whatever transport `client` holds, such as GoogleProxyTransport.
  net::HttpRequest req;
  req.method = "POST";
  req.url = absl::StrCat("https://", kAnalyticsDataHost, "/v1beta/",
                         AV(property), ":runReport");
  req.headers = {{"Content-Type", "application/json"}};
  req.body = encoding::ToJSON(body);
  req.timeout = absl::Seconds(kServiceTimeoutSeconds);
  req.max_body_bytes = kMaxServiceResponseBytes;
  ASSIGN_OR_RETURN(net::HttpResponse resp, client.Do(ctx, req));
  // Truncation is checked before the status, so an oversized error answer is never parsed or
  // quoted.
  if (resp.truncated) return BodyTooLarge();
  if (resp.status_code < 200 || resp.status_code > 299) return GoogleAPIError(resp);
  ASSIGN_OR_RETURN(nlohmann::json parsed, encoding::ParseJSON(resp.body));
  return parsed;
}

nlohmann::json ReportBody(std::string_view start_date, std::string_view end_date,
                          bool per_page) {
  // With per_page false, a single row of totals is asked for with no dimension; with per_page
  // true, up to 10000 rows split by pagePath. The limit is sent as a JSON string. The metric order
  // fixes the indices that RunReport and RunPageReport read: 0 sessions, 1 page views, 2 average
  // duration, 3 bounce rate.
  nlohmann::json body = {
      {"dateRanges", nlohmann::json::array({{{"startDate", std::string(start_date)},
                                              {"endDate", std::string(end_date)}}})},
      {"metrics", nlohmann::json::array({{{"name", "sessions"}},
                                         {{"name", "screenPageViews"}},
                                         {{"name", "averageSessionDuration"}},
                                         {{"name", "bounceRate"}}})},
      {"limit", per_page ? "10000" : "1"},
  };
  if (per_page) body["dimensions"] = nlohmann::json::array({{{"name", "pagePath"}}});
  return body;
}

// The "value" texts of a list of {"value"} objects; a missing or non-text
// value is "".
std::vector<std::string> Values(const nlohmann::json& row, const char* key) {
  // Keeps one entry per array element, blanks included, so positions stay aligned with the metric
  // order; a missing or non-array key gives an empty vector.
  std::vector<std::string> out;
  if (!row.is_object() || !row.contains(key) || !row[key].is_array()) return out;
  for (const nlohmann::json& v : row[key]) {
    if (v.is_object() && v.contains("value") && v["value"].is_string()) {
      out.push_back(v["value"].get<std::string>());
    } else {
      out.emplace_back();
    }
  }
  return out;
}

const nlohmann::json& Rows(const nlohmann::json& answer) {
  // The fallback empty array is allocated once and never freed, so the returned reference stays
  // valid for any answer that lacks an array "rows".
  static const nlohmann::json* const kNone = new nlohmann::json(nlohmann::json::array());
  if (answer.is_object() && answer.contains("rows") && answer["rows"].is_array()) {
    return answer["rows"];
  }
  return *kNone;
}

// Holds back a 401 answer until its body is complete, to replace a
// re-authorisation body by the error shape Google APIs use.
class ReauthRewriteSink final : public net::ResponseSink {
 public:
  // `up` must outlive this sink; RoundTrip creates the sink on its stack around a single base
  // round trip.
  explicit ReauthRewriteSink(net::ResponseSink& up) : up_(up) {}

  absl::Status OnHead(net::HttpResponse& head) override {
    // Only 401 heads are held back; every other status streams straight through with no buffering.
    if (head.status_code != 401) return up_.OnHead(head);
    held_ = head;
    holding_ = true;
    return absl::OkStatus();
  }
  absl::Status OnBody(std::string_view data) override {
    if (!holding_) return up_.OnBody(data);
    // The held body is capped at the service body limit; going past it ends the exchange with an
    // error before anything reaches `up`.
    if (body_.size() + data.size() > static_cast<size_t>(kMaxServiceResponseBytes)) {
      return BodyTooLarge();
    }
    body_.append(data.data(), data.size());
    return absl::OkStatus();
  }
  absl::Status OnEnd() override {
    if (!holding_) return up_.OnEnd();
    // A body that ErrFromProxyResponse recognises as a re-authorisation answer is replaced
    // wholesale; any other 401 body is replayed unchanged.
    if (!ErrFromProxyResponse(401, body_).ok()) body_ = std::string(kReauthGoogleErrorBody);
    // Both length fields are set to the final body size and Content-Encoding is dropped, so the
    // replayed head describes the bytes that follow; for the replacement body the length is 57.
    held_.content_length = static_cast<int64_t>(body_.size());
    net::DelHeader(held_.headers, "Content-Encoding");
    net::SetHeader(held_.headers, "Content-Length", std::to_string(body_.size()));
    // Head, body and end reach `up` in that order, and an empty body skips OnBody.
    RETURN_IF_ERROR(up_.OnHead(held_));
    if (!body_.empty()) RETURN_IF_ERROR(up_.OnBody(body_));
    return up_.OnEnd();
  }

 private:
  net::ResponseSink& up_;
  // Set by OnHead on a 401; it decides whether OnBody and OnEnd buffer or forward.
  bool holding_ = false;
  net::HttpResponse held_;
  std::string body_;
};

}  // namespace

// --- Re-authorisation ----------------------------------------------------------

absl::Status ReauthError(std::string_view message) {
  // An empty message gives the bare marker; otherwise the result is marker, colon and message, so
  // "expired" gives "google_reauth_required: expired". A message that already contains the marker
  // is kept as it is, so the marker may appear twice.
  absl::Status status = absl::UnauthenticatedError(
      message.empty() ? std::string(kReauthMarker)
                      : absl::StrCat(kReauthMarker, ": ",
                                     AV(message)));
  status.SetPayload(kReauthPayloadURL, absl::Cord("1"));
  return status;
}

absl::Status ErrFromProxyResponse(int status_code, std::string_view body) {
  if (status_code != 401) return absl::OkStatus();
  ProxyErrorBody decoded;
  // Structured check first: a JSON body whose code equals the marker yields its message, which may
  // be empty.
  if (encoding::FromJSON(body, &decoded).ok() && decoded.code == kReauthMarker) {
    return ReauthError(decoded.message);
  }
  // Fallback: any body containing the marker, JSON or not, yields its whole whitespace-trimmed
  // text as the message; for example, {"code":"other","message":"google_reauth_required"} ends up
  // after the colon.
  std::string_view trimmed = TrimSpace(body);
  if (absl::StrContains(AV(trimmed), kReauthMarker)) {
    return ReauthError(trimmed);
  }
  return absl::OkStatus();
}

bool IsReauthRequired(const absl::Status& error) {
  if (error.ok()) return false;
  // The payload is checked first; the text search also catches statuses without the payload whose
  // message carries the marker, such as the googleapi error from a rewritten GA4 answer.
  if (error.GetPayload(kReauthPayloadURL).has_value()) return true;
  return absl::StrContains(error.message(), kReauthMarker);
}

// --- Search Console --------------------------------------------------------------

absl::StatusOr<std::string> callProxyBody(const ContextPtr& ctx, std::string_view token,
                                          std::string_view email, nlohmann::json request) {
  // `request` is taken by value, so the email key is added to this copy only.
  if (!email.empty()) request["google_email"] = std::string(email);
  std::string payload;
  try {
    // An exception from the JSON serialiser becomes InvalidArgument under "marshal request".
    payload = encoding::ToJSON(request);
  } catch (const std::exception& e) {
    return Wrap(absl::InvalidArgumentError(e.what()), "marshal request");
  }
  // The base is looked up on every call, then checked so that a bad address fails under "new
  // request".
  const std::string target = ServiceBaseURL() + "/api/proxy/gsc";
  RETURN_IF_ERROR(Wrap(CheckServiceURL(target), "new request"));
  absl::StatusOr<net::HttpResponse> resp =
      net::Client().Do(ctx, ServiceRequest(target, token, std::move(payload)));
  if (!resp.ok()) {
    // An error after the head was delivered happened while reading the body.
    const bool in_body = !absl::StartsWith(resp.status().message(), "Post \"");
    return Wrap(resp.status(), in_body ? "read response" : "do request");
  }
  if (resp->truncated) return Wrap(BodyTooLarge(), "read response");
  // Only exactly 200 counts as success; other 2xx codes fall through to the error path.
  if (resp->status_code == 200) return std::move(resp->body);
  // A 401 carrying the marker becomes a ReauthError; every other non-200 answer, including a 401
  // without the marker, reads "API returned <status>: <body>".
  if (absl::Status reauth = ErrFromProxyResponse(resp->status_code, resp->body); !reauth.ok()) {
    return reauth;
  }
  return absl::UnknownError(
      absl::StrFormat("API returned %d: %s", resp->status_code, resp->body));
}

std::string SearchAnalyticsURL(std::string_view gsc_site) {
  return absl::StrCat("https://", kSearchConsoleHost, "/webmasters/v3/sites/",
                      orbisk::url::PathEscape(gsc_site), "/searchAnalytics/query");
}

nlohmann::json SearchAnalyticsRequest(std::string_view gsc_site, int64_t row_limit,
                                      std::string_view page_filter, std::string_view start_date,
                                      std::string_view end_date,
                                      const std::vector<std::string>& dimensions) {
  // Clamp: 0 or -4 become 1000, 6000 becomes 5000, and 1 through 5000 pass unchanged.
  if (row_limit < 1) row_limit = 1000;
  if (row_limit > 5000) row_limit = 5000;
  nlohmann::json request = {
      {"url", SearchAnalyticsURL(gsc_site)},
      {"method", "POST"},
      {"startDate", std::string(start_date)},
      {"endDate", std::string(end_date)},
      {"dimensions", dimensions},
      {"rowLimit", row_limit},
  };
  if (!page_filter.empty()) {
    request["dimensionFilterGroups"] = nlohmann::json::array(
        {{{"filters", nlohmann::json::array({{{"dimension", "page"},
                                               {"operator", "equals"},
                                               {"expression", std::string(page_filter)}}})}}});
  }
  return request;
}

absl::StatusOr<std::vector<SearchAnalyticsRow>> QuerySearchAnalytics(
    const ContextPtr& ctx, std::string_view token, std::string_view email,
    std::string_view gsc_site, int64_t row_limit, std::string_view page_filter,
    std::string_view start_date, std::string_view end_date,
    const std::vector<std::string>& dimensions) {
  SearchAnalyticsResponse response;
  // The decoded answer fills `response`; without "rows" the vector stays empty and an empty result
  // is returned.
  RETURN_IF_ERROR(callProxy(
      ctx, token, email,
      SearchAnalyticsRequest(gsc_site, row_limit, page_filter, start_date, end_date, dimensions),
      &response));
  return std::move(response.rows);
}

// --- GA4 ---------------------------------------------------------------------------

GoogleProxyTransport::GoogleProxyTransport(std::string email,
                                           std::shared_ptr<net::RoundTripper> base,
                                           std::string token, std::string service_base_url)
    : email_(std::move(email)),
      base_(base ? std::move(base) : net::DefaultTransport()),
      token_(std::move(token)),
      service_base_url_(std::move(service_base_url)) {}

absl::Status GoogleProxyTransport::RoundTrip(const ContextPtr& ctx, const net::HttpRequest& req,
                                             net::ResponseSink& sink) {
  std::string host;
  // An unparsable URL leaves host empty, which matches no Google host, so the request goes to the
  // base transport unchanged.
  if (absl::StatusOr<orbisk::url::GenericURL> u = orbisk::url::Parse(req.url); u.ok()) {
    host = ToLowerASCII(u->Hostname());
  }
  std::string endpoint;
  // Matching is by substring of the lowercased host, so any host containing one of the Google API
  // names is routed to the service.
  if (absl::StrContains(host, kSearchConsoleHost)) {
    endpoint = "/api/proxy/gsc";
  } else if (absl::StrContains(host, kAnalyticsDataHost) ||
             absl::StrContains(host, kAnalyticsAdminHost)) {
    endpoint = "/api/proxy/ga4";
  } else {
    return base_->RoundTrip(ctx, req, sink);
  }

  // url and method go in first, then the body's top-level keys are copied over them, so a body key
  // named "url" or "method" replaces them; a body that is not a JSON object contributes nothing.
  nlohmann::json wrapped = nlohmann::json::object();
  wrapped["url"] = req.url;
  wrapped["method"] = req.method.empty() ? "GET" : req.method;
  if (!req.body.empty()) {
    absl::StatusOr<nlohmann::json> body = encoding::ParseJSON(req.body);
    if (body.ok() && body->is_object()) {
      for (auto& [key, value] : body->items()) wrapped[key] = value;
    }
  }
  // Set after the body keys, so the transport's email replaces any body key of the same name.
  if (!email_.empty()) wrapped["google_email"] = email_;

  const std::string target = service_base_url_ + endpoint;
  RETURN_IF_ERROR(CheckServiceURL(target));
  net::HttpRequest out = ServiceRequest(target, token_, encoding::ToJSON(wrapped));
  // The outgoing request's own timeout and body cap replace the defaults from ServiceRequest.
  out.timeout = req.timeout;
  out.max_body_bytes = req.max_body_bytes;
  // The rewrite sink wraps the caller's sink for this one round trip only.
  ReauthRewriteSink rewrite(sink);
  // A null context is replaced by the background context before the base round trip.
  return base_->RoundTrip(ctx ? ctx : Context::Background(), out, rewrite);
}

absl::StatusOr<AnalyticsReport> RunReport(const ContextPtr& ctx, const net::Client& client,
                                          std::string_view property, std::string_view start_date,
                                          std::string_view end_date) {
  absl::StatusOr<nlohmann::json> answer =
      RunReportCall(ctx, client, property, ReportBody(start_date, end_date, false));
  if (!answer.ok()) return Wrap(answer.status(), "analytics runReport");
  AnalyticsReport report;
  report.property_id = std::string(property);
  report.start_date = std::string(start_date);
  report.end_date = std::string(end_date);
  const nlohmann::json& rows = Rows(*answer);
  // With no rows, the report comes back with property and dates filled and every figure at zero.
  if (rows.empty()) return report;
  // Only the first row is read, and positions follow ReportBody's metric order; a row with fewer
  // values leaves the later totals at zero.
  const std::vector<std::string> metrics = Values(rows[0], "metricValues");
  if (metrics.size() > 0) report.total_sessions = ParseIntOrZero(metrics[0]);
  if (metrics.size() > 1) report.total_page_views = ParseIntOrZero(metrics[1]);
  if (metrics.size() > 2) report.average_session_duration = ParseFloatOrZero(metrics[2]);
  if (metrics.size() > 3) report.bounce_rate = ParseFloatOrZero(metrics[3]);
  return report;
}

absl::StatusOr<AnalyticsPageMap> RunPageReport(const ContextPtr& ctx, const net::Client& client,
                                               std::string_view property,
                                               std::string_view start_date,
                                               std::string_view end_date) {
  absl::StatusOr<nlohmann::json> answer =
      RunReportCall(ctx, client, property, ReportBody(start_date, end_date, true));
  if (!answer.ok()) return Wrap(answer.status(), "analytics runPageReport");
  AnalyticsPageMap pages;
  for (const nlohmann::json& row : Rows(*answer)) {
    const std::vector<std::string> dims = Values(row, "dimensionValues");
    const std::vector<std::string> metrics = Values(row, "metricValues");
    // Rows with no dimension value or fewer than four metric values are skipped entirely.
    if (dims.empty() || metrics.size() < 4) continue;
    // NormalizePath folds paths such as "/a/" and "/a" onto one key, and the map
    // default-constructs zeroed stats the first time a key is seen.
    AnalyticsPageStats& entry = pages[orbisk::url::NormalizePath(dims[0])];
    // Counts add up across merged rows, so sessions 3 and 4 give 7.
    entry.sessions += ParseIntOrZero(metrics[0]);
    entry.page_views += ParseIntOrZero(metrics[1]);
    // Rates are overwritten only by a positive value, so a later zero or unparsable value keeps
    // the earlier one: a bounce rate of 0.5 followed by 0 stays 0.5.
    if (double d = ParseFloatOrZero(metrics[2]); d > 0) entry.average_session_duration = d;
    if (double b = ParseFloatOrZero(metrics[3]); b > 0) entry.bounce_rate = b;
  }
  return pages;
}

}  // namespace orbisk::google
