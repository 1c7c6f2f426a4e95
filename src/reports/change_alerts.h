// Change alerts: what changed on a property since its monitoring baseline
// was captured (a changed robots.txt, a shrinking sitemap, traffic pages
// that became noindex, mobile Core Web Vitals that regressed), and the
// capture of that baseline. Everything is read from the database; nothing
// is fetched from the network.
//
//   ChangeAlertsReport report;
//   RETURN_IF_ERROR(GetChangeAlerts(ctx, q, db, gsc_clicks, 3, &report));
//   storage::MonitorBaseline now = CaptureMonitorBaseline(ctx, q, db, 3);
//
// The checks themselves (CheckChanges) are a pure function of their
// inputs; the readers around them are best effort: a read that fails only
// disables its check.
//
// Thread-safety: the functions keep no state and lease their own
// connections from the Database.
#ifndef ORBISK_REPORTS_CHANGE_ALERTS_H_
#define ORBISK_REPORTS_CHANGE_ALERTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "common/context.h"
#include "encoding/record.h"
#include "google/analytics.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "storage/settings.h"

namespace orbisk::reports {

struct ChangeAlert {
  std::string Severity;  // "info", "warning" or "critical"
  std::string Category;  // "baseline", "robots", "sitemap", "noindex", "cwv", "ok"
  std::string Title;
  std::string Message;
  std::string URL;       // page alerts only
  std::string ResultID;  // page alerts only

  bool operator==(const ChangeAlert&) const = default;

  using R = ChangeAlert;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Severity", &R::Severity, "severity"),
      encoding::MakeField("Category", &R::Category, "category"),
      encoding::MakeField("Title", &R::Title, "title"),
      encoding::MakeField("Message", &R::Message, "message"),
      encoding::MakeField("URL", &R::URL, "url", encoding::kOmitEmpty),
      encoding::MakeField("ResultID", &R::ResultID, "result_id", encoding::kOmitEmpty));
};

struct ChangeAlertsReport {
  // Never empty on success.
  std::vector<ChangeAlert> Alerts;
  // The baseline's capture time as stored; empty without a baseline.
  std::string BaselineAt;
  // RFC 3339 UTC, seconds precision.
  std::string CheckedAt;
  bool NeedsGoogleReconnect = false;

  using R = ChangeAlertsReport;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Alerts", &R::Alerts, "alerts"),
      encoding::MakeField("BaselineAt", &R::BaselineAt, "baseline_at", encoding::kOmitEmpty),
      encoding::MakeField("CheckedAt", &R::CheckedAt, "checked_at"),
      encoding::MakeField("NeedsGoogleReconnect", &R::NeedsGoogleReconnect,
                          "needs_google_reconnect", encoding::kOmitEmpty));
};

// `hashText`: the first 8 bytes of the SHA-256 digest of `text`, as 16
// lowercase hexadecimal digits.
std::string hashText(std::string_view text);

// What the alerts know of one stored page.
struct scrapeMeta {
  std::string url;
  std::string title;  // NULL as ""
  std::string resultID;
  bool noindex = false;  // stored X-Robots-Tag holds "noindex" (any case)
  int status = 0;        // NULL as 0
};
// URL key (url::MergeKey) -> page.
using ScrapeMetaMap = absl::flat_hash_map<std::string, scrapeMeta>;

// Lines of `x_robots_tag` say noindex in any letter case.
bool IsNoindex(std::string_view x_robots_tag);

// `scrapeMetaByURLKey`: the property's 10000 most recently updated pages by
// URL key (of two pages sharing a key, the less recently updated wins).
// Empty when the pages cannot be read.
ScrapeMetaMap scrapeMetaByURLKey(const ContextPtr& ctx, storage::Database* db,
                                 int64_t property_id);

// One mobile page-speed measurement.
struct cwvSample {
  int64_t LCPMs = 0;
  bool Pass = false;  // assessment exactly "PASS"

  bool operator==(const cwvSample&) const = default;
};
// URL key -> sample.
using CWVSampleMap = absl::flat_hash_map<std::string, cwvSample>;

// `pagespeedSamplesByURL`: the mobile rows of pagespeed_cache by URL key;
// rows sharing a key keep the larger LCP and pass only if all pass. Rows
// that cannot be read are skipped; empty when the query fails.
CWVSampleMap pagespeedSamplesByURL(const ContextPtr& ctx, storage::Database* db);

// The sum of url_count over the property's sitemaps rows; 0 when none or
// when it cannot be read.
int64_t SitemapURLTotal(const ContextPtr& ctx, storage::Database* db, int64_t property_id);

// The current state the checks compare with the baseline.
struct ChangeCheckInputs {
  storage::MonitorBaseline baseline;
  // The stored robots.txt content; nullopt when it could not be read.
  std::optional<std::string> robots_content;
  int64_t sitemap_total = 0;
  ScrapeMetaMap pages;
  // Cached Search Console figures by URL key (clicks are used).
  google::CachedMetricsMap gsc;
  CWVSampleMap cwv;
};

// The alerts of the robots, sitemap, noindex and Core Web Vitals checks in
// that order (within the noindex and the CWV check, by URL), or the single
// "No critical changes" alert when none fires. The baseline must have a
// capture time.
std::vector<ChangeAlert> CheckChanges(const ChangeCheckInputs& in);

// The alert of a property without a baseline.
ChangeAlert NoBaselineAlert();

// The change alerts of the property at `checked_at` (RFC 3339 UTC). A
// baseline that cannot be read (a failed read, a document that does not
// decode) fails with that error; every other read only disables its check.
// `gsc_clicks` gives the cached Search Console figures of the property.
absl::Status GetChangeAlerts(const ContextPtr& ctx, storage::Database* db, int64_t property_id,
                             const google::CachedMetricsMap& gsc_clicks,
                             std::string_view checked_at, ChangeAlertsReport* out);

// The state of the property now, as a baseline captured at `captured_at`:
// the digest of the stored robots.txt record (empty when none is stored),
// the sitemap URL total, the URLs of the pages that are noindex, and the
// mobile page-speed samples of the property's pages by URL key.
storage::MonitorBaseline CaptureMonitorBaseline(const ContextPtr& ctx, storage::Database* db,
                                                int64_t property_id,
                                                std::string_view captured_at);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_CHANGE_ALERTS_H_
