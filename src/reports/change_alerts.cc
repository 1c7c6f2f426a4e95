/*
 * Compares a property's current state with its stored monitor baseline and turns the differences
 * into alerts. GetChangeAlerts loads the baseline and then gathers current inputs into
 * ChangeCheckInputs: robots.txt content, the sitemap URL total, page metadata keyed by
 * url::MergeKey, the caller's GSC clicks, and mobile PageSpeed samples (only when the baseline has
 * CWV references). CheckChanges then compares them without reading storage. CaptureMonitorBaseline
 * builds a baseline from the same sources. Storage failures in the helpers yield empty maps or
 * zero rather than errors.
 */
#include "reports/change_alerts.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_format.h"
#include "common/absl_view.h"
#include "common/hash.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "storage/sqlite.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

// Pages the alerts look at, most recently updated first.
constexpr int64_t kScrapeMetaLimit = 10000;

// The URL and result ID start empty; page alerts set both afterwards.
ChangeAlert Alert(std::string severity, std::string category, std::string title,
                  std::string message) {
  return ChangeAlert{std::move(severity), std::move(category), std::move(title),
                     std::move(message), "", ""};
}

// Orders page alerts by URL so the output does not follow hash-map iteration order.
bool ByURL(const ChangeAlert& a, const ChangeAlert& b) { return a.URL < b.URL; }

}  // namespace

// Keeps the first 8 bytes of the SHA-256 digest as 16 lower-case hex characters.
std::string hashText(std::string_view text) {
  const std::array<unsigned char, 32> digest = Sha256(text);
  return absl::BytesToHexString(
      absl::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

// Lower-cases first, so "NoIndex" counts, and any occurrence of "noindex" inside the tag matches.
bool IsNoindex(std::string_view x_robots_tag) {
  return absl::StrContains(AV(ToLowerUnicode(x_robots_tag)), "noindex");
}

// Reads the 10000 most recently updated results. Their status and noindex flag come from two
// earlier index scans, joined to the final query by rowid.
ScrapeMetaMap scrapeMetaByURLKey(const ContextPtr& ctx, storage::Database* db,
                                 int64_t property_id) {
  ScrapeMetaMap pages;
  if (db == nullptr) return pages;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return pages;
  // The status and the X-Robots-Tag lie behind the page bodies in a row;
  // they are read from the two indexes that hold them instead.
  absl::flat_hash_map<int64_t, int> status_by_row;
  absl::flat_hash_set<int64_t> noindex_rows;
  {
    absl::StatusOr<storage::Statement*> s = (*conn)->Cached(
        "SELECT rowid, status_code FROM scrape_results "
        "INDEXED BY idx_scrape_results_property_status_url "
        "WHERE property_id = ? AND status_code IS NOT NULL");
    // A failure in any of the three queries returns an empty map.
    if (!s.ok() || !(*s)->BindAll(property_id).ok()) return pages;
    while (true) {
      absl::StatusOr<bool> more = (*s)->Step();
      if (!more.ok()) return pages;
      if (!*more) break;
      status_by_row[(*s)->ColumnInt64(0)] = static_cast<int>((*s)->ColumnInt64(1));
    }
  }
  {
    absl::StatusOr<storage::Statement*> s = (*conn)->Cached(
        "SELECT rowid, x_robots_tag FROM scrape_results "
        "INDEXED BY idx_scrape_results_property_robots_tag "
        "WHERE property_id = ? AND x_robots_tag IS NOT NULL");
    if (!s.ok() || !(*s)->BindAll(property_id).ok()) return pages;
    while (true) {
      absl::StatusOr<bool> more = (*s)->Step();
      if (!more.ok()) return pages;
      if (!*more) break;
      // Only rows whose tag says noindex are recorded; a missing rowid reads as indexable.
      if (IsNoindex((*s)->ColumnText(1))) noindex_rows.insert((*s)->ColumnInt64(0));
    }
  }
  absl::StatusOr<storage::Statement*> s = (*conn)->Cached(
      "SELECT rowid, id, url, title FROM scrape_results "
      "WHERE property_id = ? ORDER BY updated_at DESC LIMIT ?");
  if (!s.ok() || !(*s)->BindAll(property_id, kScrapeMetaLimit).ok()) return pages;
  while (true) {
    absl::StatusOr<bool> more = (*s)->Step();
    // A step error discards the rows collected so far.
    if (!more.ok()) return ScrapeMetaMap();
    if (!*more) break;
    const int64_t rowid = (*s)->ColumnInt64(0);
    scrapeMeta meta;
    meta.resultID = (*s)->ColumnText(1);
    meta.url = (*s)->ColumnText(2);
    meta.title = (*s)->ColumnText(3);
    meta.noindex = noindex_rows.contains(rowid);
    if (auto it = status_by_row.find(rowid); it != status_by_row.end()) meta.status = it->second;
    // When several URLs share a merge key, the last row read wins. With updated_at DESC, that is
    // the least recently updated one.
    std::string key = url::MergeKey(meta.url);
    pages.insert_or_assign(std::move(key), std::move(meta));
  }
  return pages;
}

// Reads mobile samples from the whole cache, with no property filter. Duplicates under one key
// merge to the worst case: 2000 ms PASS and 3100 ms FAIL become 3100 ms, fail.
CWVSampleMap pagespeedSamplesByURL(const ContextPtr& ctx, storage::Database* db) {
  CWVSampleMap samples;
  if (db == nullptr) return samples;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return samples;
  absl::StatusOr<storage::Statement*> s = (*conn)->Cached(
      "SELECT url, crux_lcp_ms, core_web_vitals_assessment FROM pagespeed_cache "
      "WHERE strategy = 'mobile'");
  if (!s.ok()) return samples;
  while (true) {
    absl::StatusOr<bool> more = (*s)->Step();
    if (!more.ok()) return CWVSampleMap();
    if (!*more) break;
    // A NULL LCP stays 0, which CheckChanges treats as no sample.
    int64_t lcp = 0;
    switch ((*s)->ColumnType(1)) {
      case SQLITE_INTEGER:
        lcp = (*s)->ColumnInt64(1);
        break;
      case SQLITE_NULL:
        break;
      default:
        // Text that is a whole number reads as one; anything else skips
        // the row.
        if (!absl::SimpleAtoi(AV((*s)->ColumnText(1)), &lcp)) continue;
    }
    // Only the exact value "PASS" passes; anything else, including lower case, fails.
    const cwvSample sample{lcp, (*s)->ColumnText(2) == "PASS"};
    auto [it, inserted] = samples.try_emplace(url::MergeKey((*s)->ColumnText(0)), sample);
    if (!inserted) {
      it->second.LCPMs = std::max(it->second.LCPMs, sample.LCPMs);
      it->second.Pass = it->second.Pass && sample.Pass;
    }
  }
  return samples;
}

// Returns 0 when there are no sitemaps, no database or any error, so a failure looks the same as
// an empty total.
int64_t SitemapURLTotal(const ContextPtr& ctx, storage::Database* db, int64_t property_id) {
  if (db == nullptr) return 0;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return 0;
  absl::StatusOr<storage::Statement*> s = (*conn)->Cached(
      "SELECT COALESCE(SUM(url_count), 0) FROM sitemaps WHERE property_id = ?");
  if (!s.ok() || !(*s)->BindAll(property_id).ok() || !(*s)->StepRow().ok()) return 0;
  return (*s)->ColumnInt64(0);
}

ChangeAlert NoBaselineAlert() {
  return Alert("info", "baseline", "No baseline yet",
               "Run a crawl to capture a baseline — change alerts compare against the last "
               "completed crawl.");
}

// Alerts come in a fixed order: robots, sitemap, noindex sorted by URL, then CWV sorted by URL.
// When none fire, a single info "ok" alert is returned.
std::vector<ChangeAlert> CheckChanges(const ChangeCheckInputs& in) {
  const storage::MonitorBaseline& base = in.baseline;
  std::vector<ChangeAlert> alerts;

  // robots.txt. A missing stored record reads as empty content.
  if (in.robots_content.has_value() && !base.robots_hash.empty() &&
      base.robots_hash != hashText(*in.robots_content)) {
    // This fires only when current content was read and the baseline holds a hash; an empty stored
    // hash never alerts.
    alerts.push_back(Alert("warning", "robots", "robots.txt changed",
                           "robots.txt content differs from the last crawl baseline. Review "
                           "disallow rules and sitemap directives."));
  }

  // Sitemap size. A total of 0 on either side says nothing.
  const int64_t before = base.sitemap_url_count;
  const int64_t now = in.sitemap_total;
  if (before > 0 && now > 0) {
    // The drop is a percentage of the baseline: 1000 → 940 gives 6 and alerts, 1000 → 951 gives
    // 4.9 and does not, and growth is negative and never alerts.
    const double drop =
        static_cast<double>(before - now) / static_cast<double>(before) * 100.0;
    if (drop >= 5) {
      alerts.push_back(Alert(
          "warning", "sitemap", "Sitemap URL count dropped",
          absl::StrFormat("Sitemap URLs fell from %d to %d (%.0f%%). URLs may have been removed "
                          "or sitemaps failed to refresh.",
                          before, now, drop)));
    }
  }

  // Pages that became noindex while Search Console sends them clicks.
  absl::flat_hash_set<std::string> known_noindex;
  // Baseline URLs are stored raw, so they go through the same MergeKey as the page keys before
  // lookup.
  for (const std::string& u : base.noindex_urls) known_noindex.insert(url::MergeKey(u));
  std::vector<ChangeAlert> noindex;
  for (const auto& [key, page] : in.pages) {
    if (!page.noindex || known_noindex.contains(key)) continue;
    auto clicks = in.gsc.find(key);
    // A page needs a GSC entry under the same key with at least 5 clicks; pages without GSC data
    // never alert.
    if (clicks == in.gsc.end() || clicks->second.clicks < 5) continue;
    ChangeAlert a = Alert(
        "critical", "noindex", "New noindex on traffic page",
        absl::StrFormat("Page gained a noindex directive but had %d GSC clicks in cache.",
                        clicks->second.clicks));
    a.URL = page.url;
    a.ResultID = page.resultID;
    noindex.push_back(std::move(a));
  }
  std::sort(noindex.begin(), noindex.end(), ByURL);
  alerts.insert(alerts.end(), noindex.begin(), noindex.end());

  // Mobile Core Web Vitals against the reference of each page.
  std::vector<ChangeAlert> cwv;
  for (const auto& [key, ref] : base.page_cwv) {
    auto sample = in.cwv.find(key);
    // Skipped when there is no current sample or either LCP is 0 or below, which means unknown.
    if (sample == in.cwv.end() || sample->second.LCPMs <= 0 || ref.lcp_ms <= 0) continue;
    ChangeAlert a;
    // Pass to fail takes precedence. Otherwise the LCP must rise by 25% or more: a reference of
    // 2000 ms against 2500 ms gives 0.25 and alerts, while 2400 ms gives 0.2 and does not.
    if (ref.pass && !sample->second.Pass) {
      a = Alert("warning", "cwv", "Core Web Vitals regressed",
                absl::StrFormat("Mobile CWV went from pass to fail (LCP %dms → %dms).",
                                ref.lcp_ms, sample->second.LCPMs));
    } else if (static_cast<double>(sample->second.LCPMs - ref.lcp_ms) /
                   static_cast<double>(ref.lcp_ms) >=
               0.25) {
      a = Alert("warning", "cwv", "LCP slowed significantly",
                absl::StrFormat("Mobile LCP increased from %dms to %dms (≥25%% slower).",
                                ref.lcp_ms, sample->second.LCPMs));
    } else {
      continue;
    }
    auto page = in.pages.find(key);
    if (page != in.pages.end()) {
      a.URL = page->second.url;
      a.ResultID = page->second.resultID;
    } else {
      // Without a current page entry, the merge key serves as the URL and the result ID stays
      // empty.
      a.URL = key;
    }
    cwv.push_back(std::move(a));
  }
  std::sort(cwv.begin(), cwv.end(), ByURL);
  alerts.insert(alerts.end(), cwv.begin(), cwv.end());

  if (alerts.empty()) {
    alerts.push_back(Alert("info", "ok", "No critical changes",
                           "Nothing unusual compared to the last crawl baseline."));
  }
  return alerts;
}

// Only a baseline read error is returned; every later input is gathered best effort.
absl::Status GetChangeAlerts(const ContextPtr& ctx, storage::Database* db, int64_t property_id,
                             const google::CachedMetricsMap& gsc_clicks,
                             std::string_view checked_at, ChangeAlertsReport* out) {
  *out = ChangeAlertsReport();
  out->CheckedAt = std::string(checked_at);
  ChangeCheckInputs in;
  RETURN_IF_ERROR(storage::GetPropertyMonitorBaseline(ctx, db, property_id, &in.baseline));
  // An empty captured_at means no baseline, so only the info alert is returned and BaselineAt
  // stays empty.
  if (in.baseline.captured_at.empty()) {
    out->Alerts.push_back(NoBaselineAlert());
    return absl::OkStatus();
  }
  out->BaselineAt = in.baseline.captured_at;

  std::string content, fetched_at;
  // A failed read leaves robots_content unset, which skips the robots check.
  if (storage::GetPropertyRobotsFromStore(ctx, db, property_id, &content, &fetched_at).ok()) {
    in.robots_content = std::move(content);
  }
  in.sitemap_total = SitemapURLTotal(ctx, db, property_id);
  in.pages = scrapeMetaByURLKey(ctx, db, property_id);
  in.gsc = gsc_clicks;
  // PageSpeed samples are loaded only when the baseline has references to compare them with.
  if (!in.baseline.page_cwv.empty()) in.cwv = pagespeedSamplesByURL(ctx, db);
  out->Alerts = CheckChanges(in);
  return absl::OkStatus();
}

storage::MonitorBaseline CaptureMonitorBaseline(const ContextPtr& ctx, storage::Database* db,
                                                int64_t property_id,
                                                std::string_view captured_at) {
  storage::MonitorBaseline base;
  base.captured_at = std::string(captured_at);
  std::string content, fetched_at;
  // The hash is recorded only when the read succeeds and returns content or a fetch time;
  // otherwise robots_hash stays empty and later checks skip robots.
  if (storage::GetPropertyRobotsFromStore(ctx, db, property_id, &content, &fetched_at).ok() &&
      (!content.empty() || !fetched_at.empty())) {
    base.robots_hash = hashText(content);
  }
  base.sitemap_url_count = SitemapURLTotal(ctx, db, property_id);
  // Without a database, the noindex list and CWV references stay empty.
  if (db == nullptr) return base;

  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return base;
  absl::StatusOr<storage::Statement*> s = (*conn)->Cached(
      "SELECT url, x_robots_tag FROM scrape_results "
      "INDEXED BY idx_scrape_results_property_robots_tag "
      "WHERE property_id = ? AND x_robots_tag IS NOT NULL ORDER BY url");
  // URLs are stored raw in URL order; CheckChanges applies MergeKey when comparing.
  if (s.ok() && (*s)->BindAll(property_id).ok()) {
    while (true) {
      absl::StatusOr<bool> more = (*s)->Step();
      if (!more.ok() || !*more) break;
      if (IsNoindex((*s)->ColumnText(1))) base.noindex_urls.push_back((*s)->ColumnText(0));
    }
  }
  CWVSampleMap samples = pagespeedSamplesByURL(ctx, db);
  if (samples.empty()) return base;
  absl::flat_hash_set<std::string> page_keys;
  // Collects the merge keys of every result URL of the property.
  s = (*conn)->Cached(
      "SELECT url FROM scrape_results INDEXED BY idx_scrape_results_property_status_url "
      "WHERE property_id = ?");
  if (s.ok() && (*s)->BindAll(property_id).ok()) {
    while (true) {
      absl::StatusOr<bool> more = (*s)->Step();
      if (!more.ok() || !*more) break;
      page_keys.insert(url::MergeKey((*s)->ColumnText(0)));
    }
  }
  for (auto& [key, sample] : samples) {
    // Because the PageSpeed cache is not filtered by property, only samples whose key matches one
    // of this property's pages become references.
    if (page_keys.contains(key)) base.page_cwv[key] = storage::CWVRef{sample.LCPMs, sample.Pass};
  }
  return base;
}

}  // namespace orbisk::reports
