// The settings store: JSON documents in the app_settings table, one row per
// key. The desktop application edits most of them; this program reads them
// and writes only its own default property (cli_default_property).
//
// Every getter fills *out with the default when there is no database, no
// property id (0), no row, a NULL or an empty value, and returns OK. A failed
// read gives the default and the database error; a malformed document gives
// the record as far as it was decoded and the decoding error ("decode proxy
// settings: ..." for the proxy key). Output pointers must not be null.
//
// Thread-safety: the functions are safe to call concurrently; they lease
// connections from the Database pool. Records are plain values.
#ifndef ORBISK_STORAGE_SETTINGS_H_
#define ORBISK_STORAGE_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "common/context.h"
#include "model/form_auth.h"
#include "encoding/record.h"
#include "storage/database.h"

namespace orbisk::storage {

// Built-in address of the proxy list used when the proxy settings name none:
// a public plain-text list of free HTTP proxies, one host:port per line,
// refreshed several times a day.
inline constexpr std::string_view kDefaultProxyListURL =
    "https://raw.githubusercontent.com/TheSpeedX/PROXY-List/master/http.txt";

// Keys. Per-property keys are the prefix followed by the decimal id.
inline constexpr std::string_view kCLIDefaultPropertyKey = "cli_default_property";
inline constexpr std::string_view kPropertyCrawlConfigKeyPrefix = "property_crawl_config:";
inline constexpr std::string_view kPropertyCompetitorsKeyPrefix = "property_competitors:";
inline constexpr std::string_view kPropertyMonitorBaselineKeyPrefix =
    "property_monitor_baseline:";
inline constexpr std::string_view kPropertyRobotsTxtKeyPrefix = "property_robots_txt:";
inline constexpr std::string_view kPropertyGoogleConnectionKeyPrefix =
    "property_google_connection:";
inline constexpr std::string_view kProxySettingsKey = "proxy";

// The login form of a crawl (see model/form_auth.h).
using CrawlFormAuth = model::CrawlFormAuth;

// Per-property crawl configuration (property_crawl_config:<id>).
struct PropertyCrawlConfig {
  std::string user_agent;
  std::map<std::string, std::string> headers;
  bool js_rendering = false;
  std::string browser_path;
  std::string scope = "registrable";  // "registrable" | "host"
  std::string cookie_header;
  std::optional<CrawlFormAuth> form_auth;
  // "strict" | "google" once read from a stored document; empty by default.
  std::string jsonld_validation_mode;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("UserAgent", &PropertyCrawlConfig::user_agent, "user_agent"),
      encoding::MakeField("Headers", &PropertyCrawlConfig::headers, "headers",
                          encoding::kEmptyNotNull),
      encoding::MakeField("JSRendering", &PropertyCrawlConfig::js_rendering, "js_rendering"),
      encoding::MakeField("BrowserPath", &PropertyCrawlConfig::browser_path, "browser_path"),
      encoding::MakeField("Scope", &PropertyCrawlConfig::scope, "scope"),
      encoding::MakeField("CookieHeader", &PropertyCrawlConfig::cookie_header, "cookie_header",
                          encoding::kOmitEmpty),
      encoding::MakeField("FormAuth", &PropertyCrawlConfig::form_auth, "form_auth",
                          encoding::kOmitEmpty),
      encoding::MakeField("JSONLDValidationMode", &PropertyCrawlConfig::jsonld_validation_mode,
                          "jsonld_validation_mode", encoding::kOmitEmpty));
};

// A competitor of a property (property_competitors:<id> holds a list).
struct PropertyCompetitor {
  std::string domain;
  std::string name;
  std::string reason;
  std::string source;
  std::string added_at;
  bool selected = false;
  int64_t crawl_property_id = 0;  // the property holding the competitor's crawl
  std::string crawl_status;
  std::string last_crawl_error;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Domain", &PropertyCompetitor::domain, "domain"),
      encoding::MakeField("Name", &PropertyCompetitor::name, "name", encoding::kOmitEmpty),
      encoding::MakeField("Reason", &PropertyCompetitor::reason, "reason", encoding::kOmitEmpty),
      encoding::MakeField("Source", &PropertyCompetitor::source, "source"),
      encoding::MakeField("AddedAt", &PropertyCompetitor::added_at, "added_at",
                          encoding::kOmitEmpty),
      encoding::MakeField("Selected", &PropertyCompetitor::selected, "selected",
                          encoding::kOmitEmpty),
      encoding::MakeField("CrawlPropertyID", &PropertyCompetitor::crawl_property_id,
                          "crawl_property_id", encoding::kOmitEmpty),
      encoding::MakeField("CrawlStatus", &PropertyCompetitor::crawl_status, "crawl_status",
                          encoding::kOmitEmpty),
      encoding::MakeField("LastCrawlError", &PropertyCompetitor::last_crawl_error,
                          "last_crawl_error", encoding::kOmitEmpty));
};

// Core Web Vitals reference of one URL in the monitoring baseline.
struct CWVRef {
  int64_t lcp_ms = 0;  // largest contentful paint, milliseconds
  bool pass = false;   // Core Web Vitals passed

  static constexpr auto kFields =
      std::make_tuple(encoding::MakeField("LCPMs", &CWVRef::lcp_ms, "lcp_ms"),
                      encoding::MakeField("Pass", &CWVRef::pass, "pass"));
};

// The state captured after the last crawl (property_monitor_baseline:<id>).
struct MonitorBaseline {
  std::string captured_at;
  std::string robots_hash;
  int64_t sitemap_url_count = 0;
  std::vector<std::string> noindex_urls;
  std::map<std::string, CWVRef> page_cwv;  // URL -> reference

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("CapturedAt", &MonitorBaseline::captured_at, "captured_at"),
      encoding::MakeField("RobotsHash", &MonitorBaseline::robots_hash, "robots_hash"),
      encoding::MakeField("SitemapURLCount", &MonitorBaseline::sitemap_url_count,
                          "sitemap_url_count"),
      encoding::MakeField("NoindexURLs", &MonitorBaseline::noindex_urls, "noindex_urls",
                          encoding::kOmitEmpty),
      encoding::MakeField("PageCWV", &MonitorBaseline::page_cwv, "page_cwv",
                          encoding::kOmitEmpty));
};

// The Google account connected to a property (property_google_connection:<id>).
struct PropertyGoogleConnectionConfig {
  int64_t google_account_id = 0;  // id of an integration_accounts row

  static constexpr auto kFields = std::make_tuple(encoding::MakeField(
      "GoogleAccountID", &PropertyGoogleConnectionConfig::google_account_id,
      "google_account_id"));
};

// Proxy configuration (key "proxy").
struct ProxySettings {
  bool enabled = false;
  std::string list_url = std::string(kDefaultProxyListURL);

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Enabled", &ProxySettings::enabled, "enabled"),
      encoding::MakeField("ListURL", &ProxySettings::list_url, "list_url"));
};

// The command-line default property; 0 when none is set.
absl::Status GetCLIDefaultPropertyID(const ContextPtr& ctx, Database* db, int64_t* out);

// Stores {"property_id": id} under cli_default_property (insert or replace).
// Without a database it does nothing. Returns the database error.
absl::Status SetCLIDefaultPropertyID(const ContextPtr& ctx, Database* db, int64_t id);

// A decoded document has its scope and JSON-LD mode normalised (an absent mode
// becomes "strict"); the default has scope "registrable" and an empty mode.
absl::Status GetPropertyCrawlConfig(const ContextPtr& ctx, Database* db, int64_t property_id,
                                    PropertyCrawlConfig* out);

// Default: empty list.
absl::Status GetPropertyCompetitors(const ContextPtr& ctx, Database* db, int64_t property_id,
                                    std::vector<PropertyCompetitor>* out);

// Changes the property's competitor list in one write transaction: reads
// the stored list (a malformed document fails with the decoding error and
// changes nothing), hands it to `edit`, and stores what `edit` leaves
// (compact JSON, [] for none) unless `edit` fails, whose error is returned.
// Without a database, or with property id 0, nothing is read or written and
// the result is OK.
absl::Status UpdatePropertyCompetitors(
    const ContextPtr& ctx, Database* db, int64_t property_id,
    const std::function<absl::Status(std::vector<PropertyCompetitor>&)>& edit);

// Default: empty texts, count 0, no URLs, empty page map.
absl::Status GetPropertyMonitorBaseline(const ContextPtr& ctx, Database* db,
                                        int64_t property_id, MonitorBaseline* out);

// The robots.txt stored by the desktop application and when it was fetched.
// Default: both empty.
absl::Status GetPropertyRobotsFromStore(const ContextPtr& ctx, Database* db, int64_t property_id,
                                        std::string* content, std::string* fetched_at);

// Stores the monitoring baseline of the property (insert or replace), as
// compact JSON. Without a database or with property id 0 it does nothing.
// Returns the database error.
absl::Status SetPropertyMonitorBaseline(const ContextPtr& ctx, Database* db, int64_t property_id,
                                        const MonitorBaseline& baseline);

// Stores the property's robots.txt record {"content", "fetched_at"} (insert
// or replace). Without a database or with property id 0 it does nothing.
// Returns the database error.
absl::Status SetPropertyRobotsInStore(const ContextPtr& ctx, Database* db, int64_t property_id,
                                      std::string_view content, std::string_view fetched_at);

// The integration_accounts id of the property's Google account; 0 when none.
absl::Status GetPropertyGoogleConnection(const ContextPtr& ctx, Database* db,
                                         int64_t property_id, int64_t* account_id);

// Default: disabled, kDefaultProxyListURL; an empty stored address reads as
// kDefaultProxyListURL. Decoding errors read "decode proxy settings: <error>".
absl::Status GetProxySettings(const ContextPtr& ctx, Database* db, bool* enabled,
                              std::string* list_url);

// Trimmed and lower-cased: "google" stays "google"; anything else gives
// "strict".
std::string NormalizeJsonldValidationMode(std::string_view mode);

// The normalised JSON-LD mode of the property's crawl configuration:
// "google" or "strict". "strict" without a database, without a property id,
// or when the configuration cannot be read.
std::string jsonldValidationMode(const ContextPtr& ctx, Database* db, int64_t property_id);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_SETTINGS_H_
