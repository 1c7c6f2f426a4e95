// Impact ranking and the prioritised fix list.
//
// The impact score weighs a page's issues by its search traffic; the
// ranking keeps the pages that score above 0, highest first. The fix list
// draws, in this order, from the high-impact ranking, the broken pages, the
// orphan pages and the query cannibalisation clusters, keeps each page once
// (by merge key), and explains every entry: its traffic, index status, top
// query, fix category, effort hint, issue-count change since the latest
// crawl snapshot and why it matters now.
//
//   reports::PriorityFixSources sources;        // gathered by the service
//   sources.high_impact = reports::RankByImpact(pages);
//   std::vector<reports::PriorityFixItem> items =
//       reports::BuildPriorityFixList(sources, 50, result_id_for_url);
//
// Everything here is pure computation over the values given, except
// ReadImpactCandidates, which reads pages through the statement set.
//
// Thread-safety: the functions keep no state; ReadImpactCandidates is as
// safe as the Queries given.
#ifndef ORBISK_REPORTS_PRIORITY_FIX_H_
#define ORBISK_REPORTS_PRIORITY_FIX_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "google/analytics.h"
#include "model/result.h"
#include "reports/snapshots.h"
#include "reports/traffic.h"
#include "storage/queries.h"

namespace orbisk::reports {

// Reasons an entry is on the fix list.
inline constexpr std::string_view kReasonHighImpact = "high_impact";
inline constexpr std::string_view kReasonBroken = "broken";
inline constexpr std::string_view kReasonOrphan = "orphan";
inline constexpr std::string_view kReasonCannibalization = "cannibalization";

struct PriorityFixItem {
  std::string URL;  // trimmed
  std::string Title;
  std::string ResultID;  // stored page ID; may be empty
  std::string Reason;    // one of the kReason* texts
  int IssueCount = 0;    // SEO plus security issues
  int StatusCode = 0;
  int64_t GscClicks = 0;
  int64_t GscImpressions = 0;
  int64_t GaSessions = 0;
  int64_t GaPageViews = 0;
  std::string TopQuery;
  int64_t TopQueryClicks = 0;
  double TopQueryPosition = 0;
  std::string IndexStatus;
  std::string WhyNow;
  // "technical", "internal_links", "consolidation" or "content".
  std::string FixCategory;
  std::string EffortHint;
  // Issue count now minus the count in the latest snapshot; 0 (and left
  // out) when the page is not in a snapshot.
  int NewIssuesDelta = 0;
  std::string PrimaryIssue;

  bool operator==(const PriorityFixItem&) const = default;

  using R = PriorityFixItem;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &R::URL, "url"),
      encoding::MakeField("Title", &R::Title, "title"),
      encoding::MakeField("ResultID", &R::ResultID, "result_id"),
      encoding::MakeField("Reason", &R::Reason, "reason"),
      encoding::MakeField("IssueCount", &R::IssueCount, "issue_count", encoding::kOmitEmpty),
      encoding::MakeField("StatusCode", &R::StatusCode, "status_code", encoding::kOmitEmpty),
      encoding::MakeField("GscClicks", &R::GscClicks, "gsc_clicks", encoding::kOmitEmpty),
      encoding::MakeField("GscImpressions", &R::GscImpressions, "gsc_impressions",
                          encoding::kOmitEmpty),
      encoding::MakeField("GaSessions", &R::GaSessions, "ga_sessions", encoding::kOmitEmpty),
      encoding::MakeField("GaPageViews", &R::GaPageViews, "ga_page_views", encoding::kOmitEmpty),
      encoding::MakeField("TopQuery", &R::TopQuery, "top_query", encoding::kOmitEmpty),
      encoding::MakeField("TopQueryClicks", &R::TopQueryClicks, "top_query_clicks",
                          encoding::kOmitEmpty),
      encoding::MakeField("TopQueryPosition", &R::TopQueryPosition, "top_query_position",
                          encoding::kOmitEmpty),
      encoding::MakeField("IndexStatus", &R::IndexStatus, "index_status", encoding::kOmitEmpty),
      encoding::MakeField("WhyNow", &R::WhyNow, "why_now", encoding::kOmitEmpty),
      encoding::MakeField("FixCategory", &R::FixCategory, "fix_category", encoding::kOmitEmpty),
      encoding::MakeField("EffortHint", &R::EffortHint, "effort_hint", encoding::kOmitEmpty),
      encoding::MakeField("NewIssuesDelta", &R::NewIssuesDelta, "new_issues_delta",
                          encoding::kOmitEmpty),
      encoding::MakeField("PrimaryIssue", &R::PrimaryIssue, "primary_issue",
                          encoding::kOmitEmpty));
};

// --- Impact ----------------------------------------------------------------

// `impactScoreForResult`: 0 for a page without SEO and security issues;
// otherwise ln(1 + max(0, 1.5 x clicks + sessions + 0.5 x page views)) x
// (min(weight, 40) / 10 + 1), where the weight sums 3 / 1 / 0.25 per SEO
// error / warning / info, 4 / 2 / 0.5 per security error / warning / info,
// 4 for a status other than 0 and 200, 1.5 for more than two redirects and
// 1 for a response slower than 2 s. A page without traffic scores 0.
double impactScoreForResult(const model::Result& r);

// The issue weight alone (uncapped), or 0 for a page without issues: ranks
// the pages of a property for which no traffic figures are known at all.
double crawlOnlyScoreForResult(const model::Result& r);

// `RankByImpact`: the pages scoring above 0, highest score first (equal
// scores keep their input order).
std::vector<model::Result> RankByImpact(std::vector<model::Result> pages);

// The same ranking with another score.
std::vector<model::Result> RankByScore(std::vector<model::Result> pages,
                                       const std::function<double(const model::Result&)>& score);

// `priorityFixMetricsByURL`: the traffic map of the property from its
// cached analytics rows (the largest figures per merge key; Search Console
// rows give clicks and impressions, GA4 rows sessions and page views), read
// in one pass. Empty when the rows cannot be read.
TrafficMap PriorityFixTraffic(const ContextPtr& ctx, storage::Database* db, int64_t property_id);

// Pages read for the high-impact ranking.
inline constexpr int64_t kImpactPageLimit = 5000;

// Up to kImpactPageLimit of the property's pages, newest first, as page
// results in the property's JSON-LD mode, with each page's traffic figures
// taken from `traffic` by the merge key of its URL. The pages carry what
// the ranking and the fix list read (identity, title, status, redirects,
// response time, X-Robots-Tag and the issue lists), no bodies. Database
// errors are returned.
absl::StatusOr<std::vector<model::Result>> ReadImpactCandidates(const ContextPtr& ctx,
                                                               const storage::Queries& q,
                                                               int64_t property_id,
                                                               const TrafficMap& traffic);

// The first `k` pages of RankByImpact(ReadImpactCandidates(...)), equal
// scores in the same order, for `k` >= 1. Reads the issue lists (which lie
// behind the page bodies in a row) only of the pages that can still rank
// among the first k, highest traffic first. Empty without traffic or for k
// < 1. Database errors are returned.
absl::StatusOr<std::vector<model::Result>> TopImpactResults(const ContextPtr& ctx,
                                                           const storage::Queries& q,
                                                           int64_t property_id,
                                                           const TrafficMap& traffic, int k);

// --- Entry details ---------------------------------------------------------

// The stored page a cannibalisation URL names: its ID, and the status and
// X-Robots-Tag its index status label reads.
struct StoredPageRef {
  std::string id;
  int status_code = 0;
  std::string x_robots_tag;
};

// `applyExpertPageMetrics`: with a result, its four traffic figures; then,
// from the traffic map, clicks and impressions when both are still 0 and
// sessions and page views when both are still 0; the index status label
// (crawled when there is a result or a result ID, always in the sitemap);
// the top query from the top-query map. An entry without a result (a
// cannibalisation URL) carries no status of its own: its label reads the
// status and X-Robots-Tag of `stored` when given.
void applyExpertPageMetrics(PriorityFixItem* item, const model::Result* result,
                            const TrafficMap& traffic, const google::TopQueryMap& top_queries,
                            const StoredPageRef* stored = nullptr);

// `enrichPriorityFixItem`: primary issue, fix category, effort hint, the
// issue-count change when `previous_issue_count` >= 0, and the why-now text.
void enrichPriorityFixItem(PriorityFixItem* item, const model::Result* result,
                           int previous_issue_count);

// `primaryIssueFromResult`: the message of the first SEO error with a
// message, else of the first SEO issue with one, else of the first security
// issue with one; "" when none has.
std::string primaryIssueFromResult(const model::Result& r);

// `effortHintForItem`: "Needs dev — server error", "Restore page or add
// redirect", ... (first matching rule).
std::string effortHintForItem(const PriorityFixItem& item, const model::Result* result);

// `buildWhyNow`: the traffic, new-issue and reason parts; one part alone,
// several after "High impact: " joined by " · "; with none, "%d issue(s) on
// page" for an item with issues, else "".
std::string buildWhyNow(const PriorityFixItem& item);

// `formatCompactInt`: the decimal below 1000, else n / 1000 as "%.1fk".
std::string formatCompactInt(int64_t n);

// --- The list --------------------------------------------------------------

struct PriorityFixSources {
  std::vector<model::Result> high_impact;  // ranked
  std::vector<model::Result> broken;
  std::vector<model::Result> orphans;
  std::vector<google::CannibalizationCluster> clusters;
  TrafficMap traffic;
  google::TopQueryMap top_queries;
  SnapshotIssueMap snapshot_issues;  // of the latest snapshot
};

// The stored page whose URL equals `url` ignoring trailing slashes;
// nullopt when there is none (or it cannot be read).
using StoredPageLookup = std::function<std::optional<StoredPageRef>(std::string_view url)>;

// The fix list from the sources: the high-impact, broken and orphan pages
// in that order, then the first page of each cluster, at most `limit`
// entries (below 1: 50). A page whose trimmed URL or merge key is empty, or
// whose merge key is already listed, is skipped; a cluster page whose exact
// trimmed URL is already listed is skipped. `lookup` may be empty.
std::vector<PriorityFixItem> BuildPriorityFixList(const PriorityFixSources& sources, int limit,
                                                  const StoredPageLookup& lookup);

// Default size of the fix list and of the high-impact page.
inline constexpr int kDefaultPriorityFixLimit = 50;

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_PRIORITY_FIX_H_
