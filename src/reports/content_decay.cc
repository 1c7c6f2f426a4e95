/*
 * Turns two periods of Search Console page figures into a ranked content-decay report.
 * PageStatsFromRows folds API rows into per-URL-key totals. DecayCandidates walks the prior
 * period's map, looks each page up in the current one, keeps pages whose clicks or impressions
 * fell past a threshold, and sorts them by clicks lost. FillDecayRows cuts that list to a limit
 * and joins each candidate with its stored page and a cause chosen by likelyDecayCause. That cause
 * can come from decayCauseHints, which compares titles in the property's two newest crawl
 * snapshots.
 */
#include "reports/content_decay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "common/text.h"
#include "common/time.h"
#include "google/analytics.h"
#include "storage/sqlite.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

// Prior-period impressions a page needs to be judged at all.
constexpr int64_t kMinPriorImpressions = 50;
// An impressions fall that keeps a page without lost clicks.
constexpr int64_t kMinImpressionsFall = 10;

// likelyDecayCause returns any non-empty hint before checking noindex or status, so this text
// outranks both.
constexpr std::string_view kTitleChangedHint = "Title changed since previous crawl snapshot";

// Gives YYYY-MM-DD, the form held by the report's period fields.
std::string Day(absl::CivilDay d) { return absl::FormatCivilTime(d); }

int64_t Truncate(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Example: 200 to 120 gives (120 - 200) / 200 * 100 = -40. A zero prior returns 0 instead of
// dividing by zero, so such a figure never passes the drop test on its own.
double ChangePct(int64_t prior, int64_t current) {
  if (prior == 0) return 0;
  return static_cast<double>(current - prior) / static_cast<double>(prior) * 100;
}

// URL key -> title of one snapshot's pages; empty when it cannot be read.
absl::flat_hash_map<std::string, std::string> SnapshotTitles(storage::Connection& conn,
                                                             int64_t snapshot_id) {
  absl::flat_hash_map<std::string, std::string> titles;
  absl::StatusOr<storage::Statement*> s =
      conn.Cached("SELECT url, title FROM scrape_result_snapshots WHERE snapshot_id = ?");
  // A statement or bind failure gives the same empty map as a snapshot with no rows.
  if (!s.ok() || !(*s)->BindAll(snapshot_id).ok()) return titles;
  while (true) {
    absl::StatusOr<bool> more = (*s)->Step();
    // A step error discards rows already read, so a partly read snapshot yields no titles at all
    // rather than some.
    if (!more.ok()) return {};
    if (!*more) break;
    // URLs are folded to URL keys so they match the Search Console keys. When two rows fold to one
    // key, the later row's title wins.
    titles.insert_or_assign(url::MergeKey((*s)->ColumnText(0)), (*s)->ColumnText(1));
  }
  return titles;
}

}  // namespace

DecayDates decayDateRanges() {
  // Yesterday in the local zone, so the current period ends on the last full day.
  const absl::CivilDay y = absl::ToCivilDay(Now(), absl::LocalTimeZone()) - 1;
  // Example: Now on 2024-03-31 gives Y = 2024-03-30. The current period is then 03-03..03-30 and
  // the prior one 02-04..03-02, each 28 days inclusive with no gap.
  return DecayDates{Day(y - 27), Day(y), Day(y - 55), Day(y - 28)};
}

GscPageStatMap PageStatsFromRows(const std::vector<google::SearchAnalyticsRow>& rows,
                                 std::string_view base_url) {
  GscPageStatMap stats;
  for (const google::SearchAnalyticsRow& row : rows) {
    if (row.keys.empty()) continue;
    const std::string_view page = TrimSpace(row.keys[0]);
    const std::string full = page.find("://") != std::string_view::npos
                                 ? url::NormalizeURL(page)
                                 : google::fullURLFromBaseAndPath(base_url, page);
    std::string key = url::MergeKey(full);
    if (key.empty()) continue;
    // A later row with the same key replaces the earlier figures rather than adding to them.
    stats.insert_or_assign(std::move(key),
                           gscPageStat{Truncate(row.clicks), Truncate(row.impressions)});
  }
  return stats;
}

std::vector<DecayCandidate> DecayCandidates(const GscPageStatMap& prior,
                                            const GscPageStatMap& current, double min_drop_pct) {
  // A zero or negative threshold falls back to the default of 20.
  const double threshold = min_drop_pct > 0 ? min_drop_pct : kDefaultDecayMinDropPct;
  std::vector<DecayCandidate> out;
  for (const auto& [key, before] : prior) {
    // The loop runs over the prior map only, so pages that appear only in the current period are
    // never reported.
    if (before.Impressions < kMinPriorImpressions) continue;
    gscPageStat now;
    // A page missing from the current period keeps 0 clicks and 0 impressions, which is a -100%
    // change on both.
    if (auto it = current.find(key); it != current.end()) now = it->second;
    const double clicks_pct = ChangePct(before.Clicks, now.Clicks);
    const double impressions_pct = ChangePct(before.Impressions, now.Impressions);
    // The page is kept when either figure fell by at least the threshold. Example: clicks 100 to
    // 81 (-19%) and impressions 1000 to 900 (-10%) are both above -20, so the page is skipped.
    if (clicks_pct > -threshold && impressions_pct > -threshold) continue;
    const int64_t loss = before.Clicks - now.Clicks;
    // Example: clicks 10 to 15 (loss -5) with impressions 200 to 140 still passes, because
    // impressions fell by 60.
    if (loss <= 0 && before.Impressions - now.Impressions < kMinImpressionsFall) continue;
    DecayCandidate c;
    c.key = key;
    c.loss = loss;
    c.row.PriorClicks = before.Clicks;
    c.row.CurrentClicks = now.Clicks;
    c.row.ClicksChangePct = clicks_pct;
    c.row.PriorImpressions = before.Impressions;
    c.row.CurrentImpressions = now.Impressions;
    c.row.ImpressionsChangePct = impressions_pct;
    // loss keeps its sign for sorting, while ClicksAtRisk floors it at 0.
    c.row.ClicksAtRisk = std::max<int64_t>(0, loss);
    out.push_back(std::move(c));
  }
  // The final key comparison fixes the order of full ties, which flat_hash_map iteration would
  // otherwise leave arbitrary.
  std::sort(out.begin(), out.end(), [](const DecayCandidate& a, const DecayCandidate& b) {
    if (a.loss != b.loss) return a.loss > b.loss;
    if (a.row.PriorClicks != b.row.PriorClicks) return a.row.PriorClicks > b.row.PriorClicks;
    return a.key < b.key;
  });
  return out;
}

absl::flat_hash_map<std::string, std::string> decayCauseHints(
    const ContextPtr& ctx, storage::Database* db, int64_t property_id,
    const std::vector<std::string>& keys) {
  absl::flat_hash_map<std::string, std::string> hints;
  if (db == nullptr || keys.empty()) return hints;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return hints;
  std::vector<int64_t> ids;
  {
    // The id DESC part breaks ties between snapshots with the same created_at.
    absl::StatusOr<storage::Statement*> s =
        (*conn)->Cached("SELECT id FROM crawl_snapshots WHERE property_id = ? "
                        "ORDER BY created_at DESC, id DESC LIMIT 2");
    if (!s.ok() || !(*s)->BindAll(property_id).ok()) return hints;
    while (true) {
      absl::StatusOr<bool> more = (*s)->Step();
      if (!more.ok()) return hints;
      if (!*more) break;
      ids.push_back((*s)->ColumnInt64(0));
    }
  }
  // With fewer than two snapshots there is nothing to compare.
  if (ids.size() < 2) return hints;
  // ids[0] is the newest snapshot, as the query sorts newest first.
  const auto newer = SnapshotTitles(**conn, ids[0]);
  const auto older = SnapshotTitles(**conn, ids[1]);
  for (const std::string& key : keys) {
    auto n = newer.find(key);
    auto o = older.find(key);
    // Only keys present in both snapshots can show a changed title.
    if (n == newer.end() || o == older.end()) continue;
    // A blank newer title is not reported as a change.
    if (n->second != o->second && !TrimSpace(n->second).empty()) {
      hints[key] = std::string(kTitleChangedHint);
    }
  }
  return hints;
}

std::string likelyDecayCause(std::string_view page_url, std::string_view title,
                             std::string_view result_id, bool noindex, int status,
                             std::string_view hint) {
  if (!hint.empty()) return std::string(hint);
  if (noindex) return "Page has noindex directive";
  // Example: 404 gives "Page returns HTTP 404", while 399 falls through.
  if (status >= 400) return absl::StrFormat("Page returns HTTP %d", status);
  // An empty result means no specific cause; FillDecayRows then substitutes kGenericDecayCause.
  return "";
}

void FillDecayRows(const std::vector<DecayCandidate>& candidates, int limit,
                   const absl::flat_hash_map<std::string, std::string>& hints,
                   const ScrapeMetaMap& pages, ContentDecayReport* out) {
  // Total counts every candidate, including those cut by the limit.
  out->Total = static_cast<int64_t>(candidates.size());
  const size_t n = std::min(candidates.size(), static_cast<size_t>(
                                                   limit >= 1 ? limit : kDefaultDecayLimit));
  // Clearing the rows lets a second call on the same report replace the earlier rows instead of
  // appending to them.
  out->Rows.clear();
  out->Rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const DecayCandidate& c = candidates[i];
    ContentDecayRow row = c.row;
    std::string hint;
    if (auto h = hints.find(c.key); h != hints.end()) hint = h->second;
    if (auto p = pages.find(c.key); p != pages.end()) {
      const scrapeMeta& page = p->second;
      row.URL = page.url;
      row.Title = page.title;
      row.ResultID = page.resultID;
      row.LikelyCause =
          likelyDecayCause(page.url, page.title, page.resultID, page.noindex, page.status, hint);
    } else {
      // Without a stored page, the URL key stands in as the URL, and only the hint can supply a
      // cause.
      row.URL = c.key;
      row.LikelyCause = hint;
    }
    if (row.LikelyCause.empty()) row.LikelyCause = std::string(kGenericDecayCause);
    out->Rows.push_back(std::move(row));
  }
}

}  // namespace orbisk::reports
