// Crawl snapshots: the state of every stored page of a property frozen at
// one moment (URL, status, title, description, redirect chain and number
// of issues), in the tables crawl_snapshots and scrape_result_snapshots,
// and the comparison of two snapshots URL by URL.
//
//   ASSIGN_OR_RETURN(CrawlSnapshot s, insertCrawlSnapshot(ctx, db, 3, "before launch"));
//   ASSIGN_OR_RETURN(SnapshotSide a, LoadSnapshotSide(ctx, db, 3, s.ID));
//   std::vector<CompareDiffItem> items = DiffSnapshots(a, b, traffic);
//
// A snapshot is written in one transaction: it appears whole or not at
// all, and it holds the pages as one consistent state even while a crawl
// of the property is writing. Snapshots are never changed afterwards.
//
// Thread-safety: the functions keep no state and lease their own
// connections from the Database.
#ifndef ORBISK_REPORTS_SNAPSHOTS_H_
#define ORBISK_REPORTS_SNAPSHOTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "reports/traffic.h"
#include "storage/database.h"

namespace orbisk::reports {

struct CrawlSnapshot {
  int64_t ID = 0;
  int64_t PropertyID = 0;
  // RFC 3339: the local time of creation when just taken, the stored UTC
  // time when listed.
  std::string CreatedAt;
  std::string Label;

  bool operator==(const CrawlSnapshot&) const = default;

  using R = CrawlSnapshot;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &R::ID, "id"),
      encoding::MakeField("PropertyID", &R::PropertyID, "property_id"),
      encoding::MakeField("CreatedAt", &R::CreatedAt, "created_at"),
      encoding::MakeField("Label", &R::Label, "label"));
};

// One URL of a comparison of snapshot A with snapshot B.
struct CompareDiffItem {
  std::string URL;  // as stored in the snapshot
  bool InAOnly = false;
  bool InBOnly = false;
  int StatusCodeA = 0;  // 0 when absent or NULL
  int StatusCodeB = 0;
  std::string TitleA;
  std::string TitleB;
  std::string DescriptionA;
  std::string DescriptionB;
  // Broken (status 400-599) in B, and in A either absent or below 400.
  bool NewBrokenInB = false;
  std::string RedirectChainA;  // stored text
  std::string RedirectChainB;
  // In both, the titles differ (exactly) and B's is not blank.
  bool TitleChanged = false;
  int64_t GscClicks = 0;
  int64_t GscImpressions = 0;
  // At least one click, and NewBrokenInB or TitleChanged.
  bool TrafficLoss = false;

  bool operator==(const CompareDiffItem&) const = default;

  using R = CompareDiffItem;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &R::URL, "url"),
      encoding::MakeField("InAOnly", &R::InAOnly, "in_a_only"),
      encoding::MakeField("InBOnly", &R::InBOnly, "in_b_only"),
      encoding::MakeField("StatusCodeA", &R::StatusCodeA, "status_code_a"),
      encoding::MakeField("StatusCodeB", &R::StatusCodeB, "status_code_b"),
      encoding::MakeField("TitleA", &R::TitleA, "title_a"),
      encoding::MakeField("TitleB", &R::TitleB, "title_b"),
      encoding::MakeField("DescriptionA", &R::DescriptionA, "description_a"),
      encoding::MakeField("DescriptionB", &R::DescriptionB, "description_b"),
      encoding::MakeField("NewBrokenInB", &R::NewBrokenInB, "new_broken_in_b"),
      encoding::MakeField("RedirectChainA", &R::RedirectChainA, "redirect_chain_a"),
      encoding::MakeField("RedirectChainB", &R::RedirectChainB, "redirect_chain_b"),
      encoding::MakeField("TitleChanged", &R::TitleChanged, "title_changed", encoding::kOmitEmpty),
      encoding::MakeField("GscClicks", &R::GscClicks, "gsc_clicks", encoding::kOmitEmpty),
      encoding::MakeField("GscImpressions", &R::GscImpressions, "gsc_impressions",
                          encoding::kOmitEmpty),
      encoding::MakeField("TrafficLoss", &R::TrafficLoss, "traffic_loss", encoding::kOmitEmpty));
};

struct CompareResult {
  std::string SnapshotALabel;
  std::string SnapshotBLabel;
  std::vector<CompareDiffItem> Items;

  using R = CompareResult;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("SnapshotALabel", &R::SnapshotALabel, "snapshot_a_label"),
      encoding::MakeField("SnapshotBLabel", &R::SnapshotBLabel, "snapshot_b_label"),
      encoding::MakeField("Items", &R::Items, "items"));
};

struct snapshotMeta {
  int64_t ID = 0;
  std::string Label;
};

// URL key (merge key) -> issue count.
using SnapshotIssueMap = absl::flat_hash_map<std::string, int>;

// Tries of a snapshot while the database is busy with another writer (a
// crawl saving pages, the desktop application), each waiting up to the
// busy timeout, with the pauses of the page writes in between.
inline constexpr int kSnapshotAttempts = 20;

// `insertCrawlSnapshot`: in one transaction, the header row (property id
// and `label` as given, the database's time) and one page row per stored
// page of the property with its issue count (the elements of the SEO and
// security issue lists; NULL, blank, "[]", "null" and text that is not JSON
// count 0). Returns the new snapshot with the current local time. Retries
// while the database is busy; other errors, and the last busy error, are
// returned as they are and leave nothing behind. "database not available"
// without a database.
absl::StatusOr<CrawlSnapshot> insertCrawlSnapshot(const ContextPtr& ctx, storage::Database* db,
                                                  int64_t property_id, std::string_view label);

// The property's snapshots, newest first (created_at, then id). A stored
// time the database wrote ("2024-05-01 13:45:09") is given as RFC 3339 in
// UTC ("2024-05-01T13:45:09Z"); other text passes unchanged. "database not
// available" without a database; the first row or query error otherwise.
absl::StatusOr<std::vector<CrawlSnapshot>> ListCrawlSnapshots(const ContextPtr& ctx,
                                                             storage::Database* db,
                                                             int64_t property_id);

// The property's newest snapshot; nullopt when there is none or it cannot
// be read.
std::optional<snapshotMeta> latestSnapshotMeta(const ContextPtr& ctx, storage::Database* db,
                                               int64_t property_id);

// `snapshotIssueCountsByURL`: the snapshot's issue counts by URL key (the
// row read last wins a shared key). Empty for id 0, without a database or
// when the query fails.
SnapshotIssueMap snapshotIssueCountsByURL(const ContextPtr& ctx, storage::Database* db,
                                          int64_t snapshot_id);

// One page as a snapshot holds it.
struct SnapshotPage {
  std::string url;
  int status_code = 0;  // NULL as 0
  std::string title;    // NULL as ""
  std::string description;
  std::string redirect_chain;
};

// One side of a comparison: the snapshot's label and its pages by URL.
struct SnapshotSide {
  int64_t id = 0;
  std::string label;
  std::vector<SnapshotPage> pages;  // ordered by URL (byte order)
};

// The snapshot `snapshot_id` of the property. NotFound "snapshot <id> not
// found for property <property id>" when the property has no such snapshot
// (a snapshot of another property is not read); database errors as they
// are.
absl::StatusOr<SnapshotSide> LoadSnapshotSide(const ContextPtr& ctx, storage::Database* db,
                                              int64_t property_id, int64_t snapshot_id);

// One item per URL of A, then one per URL only in B, each group in URL
// order, with the clicks and impressions of `traffic` under each URL's
// merge key. The sides are consumed.
std::vector<CompareDiffItem> DiffSnapshots(SnapshotSide a, SnapshotSide b,
                                           const TrafficMap& traffic);

// "removed" for an item only in A, "added" for one only in B, else
// "changed".
std::string_view ChangeType(const CompareDiffItem& item);

// A time as the database stores it ("2024-05-01 13:45:09", also with "T",
// fractional seconds or a zone offset, or a date alone) in RFC 3339 UTC;
// other text unchanged.
std::string StoredTimeRFC3339(std::string_view stored);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_SNAPSHOTS_H_
