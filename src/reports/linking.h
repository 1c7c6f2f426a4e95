// Three reports on internal linking and topical focus:
//   - hub pages: pages many other pages link to, weighted by traffic;
//   - link opportunities: pages sharing a topic (a named entity of the page,
//     or its title) with a higher-traffic page they do not link to yet;
//   - topic coverage: per named entity, the pages with traffic that name it
//     and the traffic they bring.
//
//   ASSIGN_OR_RETURN(std::vector<reports::HubPageRow> hubs,
//                    reports::HubPages(ctx, db, property_id, traffic, 50));
//
// Traffic comes two ways: hub pages take a TrafficMap (reports/traffic.h)
// from the caller; the other two read each page's figures from the cached
// analytics rows of its URL (compared without trailing slashes), as the
// analytics page listing joins them.
//
// Thread-safety: safe for concurrent use; each call leases its own
// connections.
#ifndef ORBISK_REPORTS_LINKING_H_
#define ORBISK_REPORTS_LINKING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "model/result.h"
#include "reports/traffic.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::reports {

struct HubPageRow {
  std::string url;
  std::string title;
  std::string result_id;
  int64_t inlinks = 0;
  int64_t outlinks = 0;
  int64_t gsc_clicks = 0;
  int64_t ga_sessions = 0;
  // clicks + 10 x inlinks + sessions.
  int64_t hub_score = 0;

  bool operator==(const HubPageRow&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &HubPageRow::url, "url"),
      encoding::MakeField("Title", &HubPageRow::title, "title"),
      encoding::MakeField("ResultID", &HubPageRow::result_id, "result_id", encoding::kOmitEmpty),
      encoding::MakeField("Inlinks", &HubPageRow::inlinks, "inlinks"),
      encoding::MakeField("Outlinks", &HubPageRow::outlinks, "outlinks"),
      encoding::MakeField("GscClicks", &HubPageRow::gsc_clicks, "gsc_clicks"),
      encoding::MakeField("GaSessions", &HubPageRow::ga_sessions, "ga_sessions"),
      encoding::MakeField("HubScore", &HubPageRow::hub_score, "hub_score"));
};

inline constexpr std::string_view kLinkOpportunityReason =
    "Shares topic with higher-traffic page but no internal link";

struct LinkOpportunityRow {
  std::string source_url;  // the page that should add the link
  std::string target_url;  // the page to link to
  std::string source_title;
  std::string target_title;
  std::string source_result_id;
  std::string target_result_id;
  int64_t source_clicks = 0;
  int64_t source_sessions = 0;
  std::string topic;  // lower-cased
  std::string reason;
  int64_t target_clicks = 0;
  int64_t target_sessions = 0;

  bool operator==(const LinkOpportunityRow&) const = default;

  using R = LinkOpportunityRow;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("SourceURL", &R::source_url, "source_url"),
      encoding::MakeField("TargetURL", &R::target_url, "target_url"),
      encoding::MakeField("SourceTitle", &R::source_title, "source_title", encoding::kOmitEmpty),
      encoding::MakeField("TargetTitle", &R::target_title, "target_title", encoding::kOmitEmpty),
      encoding::MakeField("SourceResultID", &R::source_result_id, "source_result_id",
                          encoding::kOmitEmpty),
      encoding::MakeField("TargetResultID", &R::target_result_id, "target_result_id",
                          encoding::kOmitEmpty),
      encoding::MakeField("SourceClicks", &R::source_clicks, "source_clicks"),
      encoding::MakeField("SourceSessions", &R::source_sessions, "source_ga_sessions"),
      encoding::MakeField("Topic", &R::topic, "topic"),
      encoding::MakeField("Reason", &R::reason, "reason"),
      encoding::MakeField("TargetClicks", &R::target_clicks, "target_clicks"),
      encoding::MakeField("TargetSessions", &R::target_sessions, "target_ga_sessions"));
};

struct TopicCoverageRow {
  std::string topic;  // the entity name as first met, trimmed
  std::vector<std::string> pages;  // distinct URLs, sorted
  int64_t total_clicks = 0;
  int64_t total_impressions = 0;
  int64_t total_sessions = 0;

  bool operator==(const TopicCoverageRow&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Topic", &TopicCoverageRow::topic, "topic"),
      encoding::MakeField("Pages", &TopicCoverageRow::pages, "pages"),
      encoding::MakeField("TotalClicks", &TopicCoverageRow::total_clicks, "total_clicks"),
      encoding::MakeField("TotalImpressions", &TopicCoverageRow::total_impressions,
                          "total_impressions"),
      encoding::MakeField("TotalSessions", &TopicCoverageRow::total_sessions,
                          "total_sessions"));
};

// Pages read by the hub and opportunity reports (newest update first), and
// by topic coverage.
inline constexpr int64_t kLinkingPageLimit = 5000;
inline constexpr int64_t kTopicCoveragePageLimit = 100000;
inline constexpr int kDefaultHubLimit = 50;
inline constexpr int kDefaultOpportunityLimit = 100;

// The topics of a page: its people, places, organisations and events (when
// it has stored entities), then its trimmed title when not empty.
std::vector<std::string> collectTopics(const model::Result& page);

// Pages with more than one inlink whose score (clicks + 10 x inlinks +
// sessions, traffic by merge key from `traffic`) is above 9, highest score
// first (equal scores by URL); at most `limit` (below 1: 50). Inlink and
// outlink counts that cannot be read count 0; a failure to read the pages
// is returned.
absl::StatusOr<std::vector<HubPageRow>> HubPages(const ContextPtr& ctx, storage::Database* db,
                                                 int64_t property_id, const TrafficMap& traffic,
                                                 int32_t limit);

// For each topic (at least 3 bytes once trimmed and lower-cased; topics in
// byte order) shared by several pages: the page with the most clicks is the
// target, and every other page that has no stored link to it (URLs compared
// without trailing slashes) is a source. Each source and target pair (by
// merge keys) is listed once, under the first topic met; at most `limit`
// rows (below 1: 100). A failure to read the pages is returned; a failed
// link count counts as no link.
absl::StatusOr<std::vector<LinkOpportunityRow>> LinkOpportunities(const ContextPtr& ctx,
                                                                  const storage::Queries& q,
                                                                  int64_t property_id,
                                                                  int32_t limit);

// Per entity name (compared ignoring case; the first spelling met names the
// row), the pages with stored entities and any traffic that name it, with
// their summed clicks, impressions and sessions (a page naming the entity
// twice adds its traffic twice). By clicks, then sessions, then
// impressions (most first), then name in byte order. A failure to read the
// pages is returned.
absl::StatusOr<std::vector<TopicCoverageRow>> TopicCoverage(const ContextPtr& ctx,
                                                            const storage::Queries& q,
                                                            int64_t property_id);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_LINKING_H_
