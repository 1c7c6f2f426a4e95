/*
 * Implements the service. Construction wires an emitter, loads the proxy pool once from the stored
 * settings, and starts a thread that reloads the pool on a ticker until the destructor sets
 * stop_refresh_ and cancels root_ctx_. Events go through EmitEvent to the emitter, and logCall
 * writes one line per call after checking the fields for non-finite numbers. toSafeExternalURL
 * filters URLs before openExternalURL hands them to the window. Report and Google-data methods
 * forward to the reports and analytics modules with the shared ctx_, queries_ and db_. The
 * anchor-text report then joins its rows to page result IDs through urlResultIDMap.
 */
#include "app/app_service.h"

#include <cmath>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "common/absl_view.h"
#include "common/log.h"
#include "common/text.h"
#include "encoding/json.h"
#include "reports/page_lists.h"
#include "storage/settings.h"
#include "storage/sqlite.h"
#include "url/generic_url.h"
#include "url/keys.h"

namespace orbisk::app {
namespace {

// The wording of the call log for a number JSON cannot carry.
std::string UnsupportedNumber(double v) {
  // Called only for non-finite values, so anything that is not NaN is an infinity and its sign
  // picks the wording.
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// The encoder's error for `value`, or OK. Walks the tree without recursion.
absl::Status CheckEncodable(const nlohmann::json& value) {
  // An explicit stack of pointers into `value`, which must outlive the walk. Popping is
  // last-in-first-out, so when several numbers are bad the one reported is the first met in that
  // order.
  std::vector<const nlohmann::json*> stack = {&value};
  while (!stack.empty()) {
    const nlohmann::json* v = stack.back();
    stack.pop_back();
    // Only floating numbers can be NaN or infinite; integers, strings and booleans always pass.
    if (v->is_number_float()) {
      double d = v->get<double>();
      if (!std::isfinite(d)) {
        return absl::InvalidArgumentError(
            absl::StrCat("json: unsupported value: ", UnsupportedNumber(d)));
      }
    } else if (v->is_structured()) {
      // Arrays and objects both iterate over their values; object keys are strings and need no
      // check.
      for (const nlohmann::json& child : *v) stack.push_back(&child);
    }
  }
  return absl::OkStatus();
}

}  // namespace

void WindowEventEmitter::Emit(std::string_view name, const nlohmann::json& value) {
  if (app_ == nullptr) return;
  // The window gets the value as a one-element argument list: Emit("x", 5) passes [5].
  app_->EmitWindowEvent(name, nlohmann::json::array({value}));
}

std::unique_ptr<AppService> NewAppService(WindowApplication* app, EventEmitter* emitter,
                                          storage::Queries* queries, storage::Database* db,
                                          AppServiceOptions options) {
  // Plain new is used because the constructor is private and NewAppService is its friend.
  return std::unique_ptr<AppService>(new AppService(app, emitter, queries, db, options));
}

AppService::AppService(WindowApplication* app, EventEmitter* emitter,
                       storage::Queries* queries, storage::Database* db,
                       AppServiceOptions options)
    : app_(app),
      emitter_(emitter),
      root_ctx_(Context::WithCancel(Context::Background())),
      ctx_(Context::Background()),
      queries_(queries),
      db_(db),
      proxy_pool_(std::make_shared<net::Pool>()),
      options_(options),
      analytics_(ctx_, queries, db) {
  // An emitter given by the caller wins. With neither an emitter nor an app, emitter_ stays null
  // and EmitEvent drops every event.
  if (emitter_ == nullptr && app_ != nullptr) {
    owned_emitter_ = std::make_unique<WindowEventEmitter>(app_);
    emitter_ = owned_emitter_.get();
  }
  // Runs synchronously, so construction waits for the first download to finish or fail.
  LoadProxiesIfEnabled();
  // Started last, after every member is initialised, because the thread reaches options_,
  // refresh_mu_ and the settings through `this`.
  refresh_thread_ = std::thread([this] { ProxyRefreshLoop(); });
}

AppService::~AppService() {
  {
    // Setting the flag under refresh_mu_ is what wakes the AwaitWithDeadline in the loop.
    absl::MutexLock lock(&refresh_mu_);
    stop_refresh_ = true;
  }
  // Cancelling interrupts a download in flight, which runs with the mutex released. The loop then
  // relocks, finds stop_refresh_ set and returns, so the join does not wait a whole interval.
  root_ctx_->Cancel();
  if (refresh_thread_.joinable()) refresh_thread_.join();
}

void AppService::LoadProxiesIfEnabled() {
  bool enabled = false;
  std::string list_url;
  // A failed settings read leaves the current pool untouched.
  if (!storage::GetProxySettings(root_ctx_, db_, &enabled, &list_url).ok()) return;
  if (!enabled || list_url.empty()) return;
  (void)proxy_pool_->LoadFromURL(root_ctx_, list_url);
}

void AppService::ProxyRefreshLoop() {
  const absl::Duration interval = options_.proxy_refresh_interval;
  absl::Time next_tick = absl::Now() + interval;
  // The thread holds refresh_mu_ except while reloading; AwaitWithDeadline releases it while
  // waiting.
  absl::MutexLock lock(&refresh_mu_);
  while (true) {
    // Returns at the deadline, or as soon as the destructor sets stop_refresh_.
    refresh_mu_.AwaitWithDeadline(absl::Condition(&stop_refresh_), next_tick);
    if (stop_refresh_) return;
    // Like a ticker: the next tick keeps the period, and ticks missed while
    // a reload ran long are dropped.
    next_tick += interval;
    // Released during the reload so that the destructor can take the lock and set the stop flag
    // without waiting for the download.
    refresh_mu_.Unlock();
    LoadProxiesIfEnabled();
    refresh_mu_.Lock();
    absl::Time now = absl::Now();
    // With a one-hour interval, the tick at 1:00 moves next_tick to 2:00. If the reload ends at
    // 2:30, next_tick becomes 3:30 instead of firing at once for the missed tick.
    if (next_tick < now) next_tick = now + interval;
  }
}

void AppService::EmitEvent(std::string_view name, const nlohmann::json& value) const {
  if (emitter_ != nullptr) emitter_->Emit(name, value);
}

void AppService::SetCrawlCancel(std::function<void()> cancel) {
  absl::MutexLock lock(&crawl_mu_);
  crawl_cancel_ = std::move(cancel);
}

bool AppService::CancelCrawl() {
  std::function<void()> cancel;
  {
    absl::MutexLock lock(&crawl_mu_);
    // Taken out under the lock and called outside it, so only one concurrent caller gets the
    // function, and it may call SetCrawlCancel without deadlock.
    cancel = std::move(crawl_cancel_);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly and
    // the next call returns false.
    crawl_cancel_ = nullptr;
  }
  if (!cancel) return false;
  cancel();
  return true;
}

void AppService::logCall(std::string_view method) const {
  LogLine(absl::StrCat("app_call method=", AV(method)));
}

void AppService::logCall(std::string_view method, const nlohmann::json& fields) const {
  // Null fields or {} give the short form "app_call method=X".
  if (fields.is_null() || (fields.is_object() && fields.empty())) {
    logCall(method);
    return;
  }
  const absl::string_view m = AV(method);
  // Checked before encoding, so a NaN or an infinity produces an error line instead of reaching
  // encoding::ToJSON.
  if (absl::Status status = CheckEncodable(fields); !status.ok()) {
    LogLine(absl::StrCat("app_call method=", m, " fields_encode_error=", status.message()));
    return;
  }
  LogLine(absl::StrCat("app_call method=", m, " fields=", encoding::ToJSON(fields)));
}

void AppService::openExternalURL(std::string_view url) const {
  if (app_ == nullptr) return;
  std::string safe = toSafeExternalURL(url);
  // An empty result means the URL was rejected, and nothing is opened.
  if (!safe.empty()) app_->OpenBrowser(safe);
}

std::string toSafeExternalURL(std::string_view raw) {
  std::string_view trimmed = TrimSpace(raw);
  // Whitespace-only input and a bare "#" both give "".
  if (trimmed.empty() || trimmed == "#") return "";
  absl::StatusOr<url::GenericURL> parsed = url::Parse(trimmed);
  // Only http and https pass; a "javascript:" or "file:" URL, for example, gives "".
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https")) return "";
  // Escaping works on the form re-serialised from the parsed URL, not on the raw text.
  std::string serialised = parsed->String();
  static constexpr std::string_view kUnsafe = ";|`$\\<>*{}[]()~! \t";
  std::string out;
  out.reserve(serialised.size());
  for (char c : serialised) {
    if (kUnsafe.find(c) == std::string_view::npos) {
      out.push_back(c);
    } else {
      // Each character found in kUnsafe goes through url::PathEscape on its own; every other
      // character is copied unchanged.
      out += url::PathEscape(std::string_view(&c, 1));
    }
  }
  return out;
}

// --- Reports -----------------------------------------------------------------

absl::Status AppService::GetPropertyDashboardMetrics(int64_t property_id,
                                                     reports::DashboardMetrics* out) const {
  // Uses ctx_, not root_ctx_, so the destructor's cancel does not cut off report reads.
  return reports::GetMetrics(ctx_, *queries_, db_, property_id, out);
}

absl::StatusOr<reports::PagedResults> AppService::ListBrokenLinksForProperty(int64_t property_id,
                                                                             int page,
                                                                             int page_size) const {
  return reports::ListBrokenLinks(ctx_, *queries_, property_id, page, page_size);
}

// --- Google data ---------------------------------------------------------------

absl::StatusOr<google::CallParams> AppService::gscCallParamsForProperty(
    int64_t property_id) const {
  return google::gscCallParamsForProperty(ctx_, db_, property_id);
}

absl::StatusOr<std::unique_ptr<net::Client>> AppService::analyticsProxyClient(
    int64_t property_id) const {
  return google::analyticsProxyClient(ctx_, db_, property_id);
}

absl::StatusOr<std::vector<google::SearchAnalyticsRow>>
AppService::GetSearchConsolePageAnalytics(int64_t property_id, std::string_view gsc_site,
                                          std::string_view start_date,
                                          std::string_view end_date) const {
  // analytics_ was bound to ctx_, the queries and the database at construction, so only the
  // per-call arguments are passed.
  return analytics_.GetSearchConsolePageAnalytics(property_id, gsc_site, start_date, end_date);
}

absl::StatusOr<google::AnalyticsPageMap> AppService::GetAnalyticsPageReport(
    int64_t property_id, std::string_view ga_property_id, std::string_view start_date,
    std::string_view end_date) const {
  return analytics_.GetAnalyticsPageReport(property_id, ga_property_id, start_date, end_date);
}

absl::StatusOr<google::AnalyticsReport> AppService::GetAnalyticsReport(
    int64_t property_id, std::string_view ga_property_id, std::string_view start_date,
    std::string_view end_date) const {
  return analytics_.GetAnalyticsReport(property_id, ga_property_id, start_date, end_date);
}

absl::StatusOr<std::vector<google::CannibalizationCluster>>
AppService::GetSearchConsoleCannibalizationClusters(int64_t property_id,
                                                    std::string_view gsc_site,
                                                    std::string_view start_date,
                                                    std::string_view end_date) const {
  return analytics_.GetSearchConsoleCannibalizationClusters(property_id, gsc_site, start_date,
                                                            end_date);
}

// --- Indexation and sitemap coverage --------------------------------------------

absl::StatusOr<reports::IndexationCoverageSummary> AppService::GetIndexationCoverageForProperty(
    int64_t property_id, int32_t limit, std::string_view start_date, std::string_view end_date,
    std::string_view category) const {
  // The call is logged before the precondition check, so calls on an uninitialised service still
  // appear in the log.
  logCall("GetIndexationCoverageForProperty",
          nlohmann::json{{"property_id", property_id},
                         {"limit", limit},
                         {"category", std::string(category)}});
  if (queries_ == nullptr) return absl::FailedPreconditionError("app not initialised");
  return reports::IndexationCoverageForProperty(ctx_, *queries_, analytics_, property_id, limit,
                                                start_date, end_date, category);
}

absl::StatusOr<std::map<std::string, int64_t>> AppService::GetSitemapCoverageForProperty(
    int64_t property_id) const {
  logCall("GetSitemapCoverageForProperty", nlohmann::json{{"property_id", property_id}});
  if (queries_ == nullptr || ctx_ == nullptr) {
    return absl::FailedPreconditionError("app not initialised");
  }
  return reports::SitemapCoverageForProperty(ctx_, *queries_, property_id);
}

absl::StatusOr<std::vector<std::string>> AppService::GetSitemapOnlyURLsForProperty(
    int64_t property_id, int32_t limit) const {
  logCall("GetSitemapOnlyURLsForProperty",
          nlohmann::json{{"property_id", property_id}, {"limit", limit}});
  if (queries_ == nullptr || ctx_ == nullptr) {
    return absl::FailedPreconditionError("app not initialised");
  }
  return reports::SitemapOnlyURLsForProperty(ctx_, *queries_, property_id, limit);
}

absl::StatusOr<reports::LlmTxt> AppService::GetPropertyLlmTxt(int64_t property_id) const {
  logCall("GetPropertyLlmTxt", nlohmann::json{{"property_id", property_id}});
  if (queries_ == nullptr || db_ == nullptr || ctx_ == nullptr) {
    return absl::FailedPreconditionError("app not initialised");
  }
  return reports::PropertyLlmTxt(ctx_, *queries_, property_id);
}

// --- Link graph --------------------------------------------------------------

absl::Status AppService::GetAnchorTextReportForProperty(int64_t property_id, int32_t limit,
                                                        reports::AnchorTextReport* out) const {
  logCall("GetAnchorTextReportForProperty",
          nlohmann::json{{"property_id", property_id}, {"limit", limit}});
  absl::Status status =
      reports::AnchorTextReportForProperty(ctx_, db_, property_id, limit, out);
  if (!status.ok()) {
    *out = reports::AnchorTextReport();
    return status;
  }
  // Built once per report, so each row costs two hash lookups instead of a query.
  URLResultIDMap ids = urlResultIDMap(property_id);
  for (model::AnchorTextRow& row : out->rows) {
    // A row whose URL has no stored page keeps its existing FromResultID and ToResultID.
    if (auto it = ids.find(url::MergeKey(row.FromURL)); it != ids.end()) {
      row.FromResultID = it->second;
    }
    if (auto it = ids.find(url::MergeKey(row.ToURL)); it != ids.end()) {
      row.ToResultID = it->second;
    }
  }
  return absl::OkStatus();
}

URLResultIDMap AppService::urlResultIDMap(int64_t property_id) const {
  // The rows of the page listing (newest update first, at most 10000),
  // without the page bodies that listing carries.
  static constexpr std::string_view kSQL =
      "SELECT id, url FROM scrape_results WHERE property_id = ? "
      "ORDER BY updated_at DESC LIMIT 10000";
  URLResultIDMap ids;
  // No database, no connection, or a failed prepare or bind all give an empty map instead of an
  // error.
  if (db_ == nullptr) return ids;
  absl::StatusOr<storage::Lease> conn = db_->Acquire(ctx_);
  if (!conn.ok()) return ids;
  absl::StatusOr<storage::Statement*> stmt = (*conn)->Cached(kSQL);
  if (!stmt.ok() || !(*stmt)->BindAll(property_id).ok()) return ids;
  std::vector<std::pair<std::string, std::string>> rows;
  while (true) {
    absl::StatusOr<bool> row = (*stmt)->Step();
    // A failed step discards the rows read so far, so the map is either complete or empty.
    if (!row.ok()) return URLResultIDMap();
    if (!*row) break;
    rows.emplace_back((*stmt)->ColumnText(0), (*stmt)->ColumnText(1));
  }
  // Rows arrive newest first and later assignments overwrite earlier ones. For pages sharing a
  // merge key the oldest row's id is kept: ids 7 (newer) then 3 (older) with the same key leave 3.
  for (auto& [id, page_url] : rows) ids[url::MergeKey(page_url)] = std::move(id);
  return ids;
}

}  // namespace orbisk::app
