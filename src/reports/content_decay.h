// Content decay: pages whose Search Console clicks or impressions fell
// between the 28 days before last and the last 28 days, ranked by clicks
// lost, each with a likely cause (a title changed between the two newest
// crawl snapshots, a noindex directive, an error status, or a generic
// hint). The Search Console figures are fetched by the caller (the service
// object); this file turns two periods of page figures into the report.
//
//   DecayDates dates = decayDateRanges();
//   GscPageStatMap prior = PageStatsFromRows(prior_rows, base_url);
//   std::vector<DecayCandidate> c = DecayCandidates(prior, current, 20);
//   FillDecayRows(c, 100, decayCauseHints(ctx, db, 3, KeysOf(c)),
//                 scrapeMetaByURLKey(ctx, db, 3), &report);
//
// Thread-safety: pure functions, except decayCauseHints, which leases its
// own connection from the Database.
#ifndef ORBISK_REPORTS_CONTENT_DECAY_H_
#define ORBISK_REPORTS_CONTENT_DECAY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "common/context.h"
#include "encoding/record.h"
#include "google/proxy.h"
#include "reports/change_alerts.h"
#include "storage/database.h"

namespace orbisk::reports {

struct ContentDecayRow {
  // The stored page's URL, or the URL key when no stored page matches.
  std::string URL;
  std::string Title;
  std::string ResultID;
  int64_t PriorClicks = 0;
  int64_t CurrentClicks = 0;
  // (current - prior) / prior * 100; 0 when prior clicks are 0.
  double ClicksChangePct = 0;
  int64_t PriorImpressions = 0;
  int64_t CurrentImpressions = 0;
  double ImpressionsChangePct = 0;
  // max(0, prior clicks - current clicks).
  int64_t ClicksAtRisk = 0;
  std::string LikelyCause;

  bool operator==(const ContentDecayRow&) const = default;

  using R = ContentDecayRow;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &R::URL, "url"),
      encoding::MakeField("Title", &R::Title, "title"),
      encoding::MakeField("ResultID", &R::ResultID, "result_id", encoding::kOmitEmpty),
      encoding::MakeField("PriorClicks", &R::PriorClicks, "prior_clicks"),
      encoding::MakeField("CurrentClicks", &R::CurrentClicks, "current_clicks"),
      encoding::MakeField("ClicksChangePct", &R::ClicksChangePct, "clicks_change_pct"),
      encoding::MakeField("PriorImpressions", &R::PriorImpressions, "prior_impressions"),
      encoding::MakeField("CurrentImpressions", &R::CurrentImpressions, "current_impressions"),
      encoding::MakeField("ImpressionsChangePct", &R::ImpressionsChangePct,
                          "impressions_change_pct"),
      encoding::MakeField("ClicksAtRisk", &R::ClicksAtRisk, "clicks_at_risk"),
      encoding::MakeField("LikelyCause", &R::LikelyCause, "likely_cause",
                          encoding::kOmitEmpty));
};

struct ContentDecayReport {
  std::string CurrentStart;  // YYYY-MM-DD
  std::string CurrentEnd;
  std::string PriorStart;
  std::string PriorEnd;
  // At most the limit; [] when none.
  std::vector<ContentDecayRow> Rows;
  // Decaying pages found before the limit was applied.
  int64_t Total = 0;
  bool NeedsGoogleReconnect = false;

  using R = ContentDecayReport;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("CurrentStart", &R::CurrentStart, "current_start"),
      encoding::MakeField("CurrentEnd", &R::CurrentEnd, "current_end"),
      encoding::MakeField("PriorStart", &R::PriorStart, "prior_start"),
      encoding::MakeField("PriorEnd", &R::PriorEnd, "prior_end"),
      encoding::MakeField("Rows", &R::Rows, "rows", encoding::kEmptyNotNull),
      encoding::MakeField("Total", &R::Total, "total"),
      encoding::MakeField("NeedsGoogleReconnect", &R::NeedsGoogleReconnect,
                          "needs_google_reconnect", encoding::kOmitEmpty));
};

// Default threshold (percent) and row limit.
inline constexpr double kDefaultDecayMinDropPct = 20;
inline constexpr int kDefaultDecayLimit = 100;

// The generic cause of a decaying page.
inline constexpr std::string_view kGenericDecayCause =
    "Traffic fell — review content freshness, SERP snippet, and competitors";

struct DecayDates {
  std::string current_start, current_end, prior_start, prior_end;
};

// `decayDateRanges`: with Y = yesterday (local calendar, from Now()), the
// current period is Y-27 .. Y and the prior period Y-55 .. Y-28.
DecayDates decayDateRanges();

// Period totals of one page.
struct gscPageStat {
  int64_t Clicks = 0;
  int64_t Impressions = 0;
};
// URL key -> totals.
using GscPageStatMap = absl::flat_hash_map<std::string, gscPageStat>;

// Step 3 of `gscPageStatsForRange`: each row with a key, its first key
// trimmed, normalised when it holds "://" and joined to `base_url`
// (google::fullURLFromBaseAndPath) otherwise, stored under its URL key
// (figures truncated toward zero; a later row replaces an earlier one).
GscPageStatMap PageStatsFromRows(const std::vector<google::SearchAnalyticsRow>& rows,
                                 std::string_view base_url);

struct DecayCandidate {
  std::string key;
  ContentDecayRow row;  // figures filled, page fields empty
  int64_t loss = 0;     // prior clicks - current clicks
};

// The decaying pages of the prior period's map: at least 50 prior
// impressions, clicks or impressions fell by at least the threshold
// (`min_drop_pct` when above 0, else 20), and clicks were lost or
// impressions fell by at least 10. Sorted by loss, then prior clicks, most
// first (then by key).
std::vector<DecayCandidate> DecayCandidates(const GscPageStatMap& prior,
                                            const GscPageStatMap& current, double min_drop_pct);

// `decayCauseHints`: "Title changed since previous crawl snapshot" for each
// of `keys` whose title differs between the property's two newest
// snapshots (the newer one not blank). Empty without a database, without
// keys, or with fewer than two snapshots; rows that cannot be read lose
// their hints.
absl::flat_hash_map<std::string, std::string> decayCauseHints(const ContextPtr& ctx,
                                                              storage::Database* db,
                                                              int64_t property_id,
                                                              const std::vector<std::string>& keys);

// `likelyDecayCause`: `hint` when not empty; else "Page has noindex
// directive" for a noindex page; else "Page returns HTTP <status>" for a
// status of 400 or more; else "".
std::string likelyDecayCause(std::string_view page_url, std::string_view title,
                             std::string_view result_id, bool noindex, int status,
                             std::string_view hint);

// Sets out->Total and out->Rows from the first `limit` candidates (100
// when below 1), each matched with its stored page and given its cause.
void FillDecayRows(const std::vector<DecayCandidate>& candidates, int limit,
                   const absl::flat_hash_map<std::string, std::string>& hints,
                   const ScrapeMetaMap& pages, ContentDecayReport* out);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_CONTENT_DECAY_H_
