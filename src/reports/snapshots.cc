#include "reports/snapshots.h"

#include <utility>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "common/time.h"
#include "reports/page_scan.h"
#include "storage/queries.h"
#include "storage/sqlite.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

absl::Status NoDatabase() { return absl::FailedPreconditionError("database not available"); }

// The number of elements of a stored issue list; NULL, blank text, "[]",
// "null", a value that is no array and text that is not JSON give 0 (a
// damaged column must not stop the snapshot).
std::string IssueCountSQL(std::string_view column) {
  return absl::StrFormat("CASE WHEN json_valid(%s) THEN json_array_length(%s) ELSE 0 END",
                         AV(column), AV(column));
}

absl::Status InsertSnapshotOnce(const ContextPtr& ctx, storage::Database* db,
                                int64_t property_id, std::string_view label, int64_t* id) {
  static const std::string* const kCopySQL = new std::string(absl::StrFormat(
      "INSERT INTO scrape_result_snapshots (snapshot_id, url, status_code, title, description, "
      "redirect_chain, issue_count) "
      "SELECT ?, url, status_code, title, description, redirect_chain, (%s) + (%s) "
      "FROM scrape_results WHERE property_id = ?",
      IssueCountSQL("seo_verification_errors"), IssueCountSQL("security_verification_errors")));
  ASSIGN_OR_RETURN(storage::Transaction tx,
                   storage::Transaction::Begin(db, storage::Transaction::Mode::kImmediate, ctx));
  ScanCache scan(tx.conn(), *db);
  {
    ASSIGN_OR_RETURN(storage::Statement * header,
                     tx.conn().Cached("INSERT INTO crawl_snapshots (property_id, label) "
                                      "VALUES (?, ?) RETURNING id"));
    RETURN_IF_ERROR(header->BindAll(property_id, label));
    RETURN_IF_ERROR(header->StepRow());
    *id = header->ColumnInt64(0);
    RETURN_IF_ERROR(header->Reset());
  }
  {
    ASSIGN_OR_RETURN(storage::Statement * copy, tx.conn().Cached(*kCopySQL));
    RETURN_IF_ERROR(copy->BindAll(*id, property_id));
    RETURN_IF_ERROR(copy->Exec());
  }
  return tx.Commit();
}

}  // namespace

absl::StatusOr<CrawlSnapshot> insertCrawlSnapshot(const ContextPtr& ctx, storage::Database* db,
                                                  int64_t property_id, std::string_view label) {
  if (db == nullptr) return NoDatabase();
  absl::Status last;
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    if (attempt > 0) absl::SleepFor(storage::UpsertRetryDelay(attempt - 1));
    if (ctx != nullptr && ctx->Cancelled()) return ctx->Err();
    int64_t id = 0;
    last = InsertSnapshotOnce(ctx, db, property_id, label, &id);
    if (last.ok()) {
      return CrawlSnapshot{id, property_id, FormatRFC3339Local(Now()), std::string(label)};
    }
    if (!storage::IsBusy(last)) return last;
  }
  return last;
}

absl::StatusOr<std::vector<CrawlSnapshot>> ListCrawlSnapshots(const ContextPtr& ctx,
                                                             storage::Database* db,
                                                             int64_t property_id) {
  if (db == nullptr) return NoDatabase();
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  ASSIGN_OR_RETURN(storage::Statement * s,
                   conn->Cached("SELECT id, property_id, created_at, label FROM crawl_snapshots "
                                "WHERE property_id = ? ORDER BY created_at DESC, id DESC"));
  RETURN_IF_ERROR(s->BindAll(property_id));
  std::vector<CrawlSnapshot> out;
  while (true) {
    ASSIGN_OR_RETURN(bool more, s->Step());
    if (!more) break;
    out.push_back({s->ColumnInt64(0), s->ColumnInt64(1), StoredTimeRFC3339(s->ColumnText(2)),
                   s->ColumnText(3)});
  }
  return out;
}

std::optional<snapshotMeta> latestSnapshotMeta(const ContextPtr& ctx, storage::Database* db,
                                               int64_t property_id) {
  if (db == nullptr) return std::nullopt;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return std::nullopt;
  absl::StatusOr<storage::Statement*> s =
      (*conn)->Cached("SELECT id, label FROM crawl_snapshots WHERE property_id = ? "
                      "ORDER BY created_at DESC, id DESC LIMIT 1");
  if (!s.ok() || !(*s)->BindAll(property_id).ok() || !(*s)->StepRow().ok()) return std::nullopt;
  return snapshotMeta{(*s)->ColumnInt64(0), (*s)->ColumnText(1)};
}

SnapshotIssueMap snapshotIssueCountsByURL(const ContextPtr& ctx, storage::Database* db,
                                          int64_t snapshot_id) {
  SnapshotIssueMap counts;
  if (snapshot_id == 0 || db == nullptr) return counts;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return counts;
  absl::StatusOr<storage::Statement*> s = (*conn)->Cached(
      "SELECT url, issue_count FROM scrape_result_snapshots WHERE snapshot_id = ?");
  if (!s.ok() || !(*s)->BindAll(snapshot_id).ok()) return counts;
  while (true) {
    absl::StatusOr<bool> more = (*s)->Step();
    if (!more.ok()) return SnapshotIssueMap();
    if (!*more) break;
    counts[url::MergeKey((*s)->ColumnText(0))] = static_cast<int>((*s)->ColumnInt64(1));
  }
  return counts;
}

absl::StatusOr<SnapshotSide> LoadSnapshotSide(const ContextPtr& ctx, storage::Database* db,
                                              int64_t property_id, int64_t snapshot_id) {
  if (db == nullptr) return NoDatabase();
  SnapshotSide side;
  side.id = snapshot_id;
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  {
    ASSIGN_OR_RETURN(storage::Statement * s,
                     conn->Cached("SELECT label FROM crawl_snapshots "
                                  "WHERE id = ? AND property_id = ?"));
    RETURN_IF_ERROR(s->BindAll(snapshot_id, property_id));
    absl::Status found = s->StepRow();
    if (storage::IsNoRows(found)) {
      return absl::NotFoundError(absl::StrFormat("snapshot %d not found for property %d",
                                                 snapshot_id, property_id));
    }
    RETURN_IF_ERROR(found);
    side.label = s->ColumnText(0);
    RETURN_IF_ERROR(s->Reset());
  }
  ASSIGN_OR_RETURN(storage::Statement * s,
                   conn->Cached("SELECT url, status_code, title, description, redirect_chain "
                                "FROM scrape_result_snapshots WHERE snapshot_id = ? ORDER BY url"));
  RETURN_IF_ERROR(s->BindAll(snapshot_id));
  while (true) {
    ASSIGN_OR_RETURN(bool more, s->Step());
    if (!more) break;
    side.pages.push_back({s->ColumnText(0), static_cast<int>(s->ColumnInt64(1)),
                          s->ColumnText(2), s->ColumnText(3), s->ColumnText(4)});
  }
  return side;
}

std::vector<CompareDiffItem> DiffSnapshots(const SnapshotSide& a, const SnapshotSide& b,
                                           const TrafficMap& traffic) {
  absl::flat_hash_map<std::string_view, const SnapshotPage*> in_b;
  in_b.reserve(b.pages.size());
  for (const SnapshotPage& page : b.pages) in_b.emplace(page.url, &page);
  absl::flat_hash_map<std::string_view, bool> in_a;
  in_a.reserve(a.pages.size());

  std::vector<CompareDiffItem> items;
  items.reserve(a.pages.size() + b.pages.size());
  auto broken = [](int status) { return status >= 400 && status <= 599; };
  for (const SnapshotPage& pa : a.pages) {
    in_a.emplace(pa.url, true);
    CompareDiffItem& item = items.emplace_back();
    item.URL = pa.url;
    item.StatusCodeA = pa.status_code;
    item.TitleA = pa.title;
    item.DescriptionA = pa.description;
    item.RedirectChainA = pa.redirect_chain;
    auto it = in_b.find(pa.url);
    if (it == in_b.end()) {
      item.InAOnly = true;
      continue;
    }
    const SnapshotPage& pb = *it->second;
    item.StatusCodeB = pb.status_code;
    item.TitleB = pb.title;
    item.DescriptionB = pb.description;
    item.RedirectChainB = pb.redirect_chain;
    item.NewBrokenInB = broken(pb.status_code) && pa.status_code < 400;
    item.TitleChanged = pa.title != pb.title && !TrimSpace(pb.title).empty();
  }
  for (const SnapshotPage& pb : b.pages) {
    if (in_a.contains(pb.url)) continue;
    CompareDiffItem& item = items.emplace_back();
    item.URL = pb.url;
    item.InBOnly = true;
    item.StatusCodeB = pb.status_code;
    item.TitleB = pb.title;
    item.DescriptionB = pb.description;
    item.RedirectChainB = pb.redirect_chain;
    item.NewBrokenInB = broken(pb.status_code);
  }
  if (!traffic.empty()) {
    for (CompareDiffItem& item : items) {
      if (const PageTraffic* t = Lookup(traffic, item.URL); t != nullptr) {
        item.GscClicks = t->clicks;
        item.GscImpressions = t->impressions;
      }
      item.TrafficLoss = item.GscClicks >= 1 && (item.NewBrokenInB || item.TitleChanged);
    }
  }
  return items;
}

std::string_view ChangeType(const CompareDiffItem& item) {
  if (item.InAOnly) return "removed";
  if (item.InBOnly) return "added";
  return "changed";
}

std::string StoredTimeRFC3339(std::string_view stored) {
  std::string text(stored);
  if (absl::EndsWith(text, "Z")) text.pop_back();
  static constexpr const char* kFormats[] = {
      "%Y-%m-%d %H:%M:%E*S%Ez", "%Y-%m-%dT%H:%M:%E*S%Ez", "%Y-%m-%d %H:%M:%E*S",
      "%Y-%m-%dT%H:%M:%E*S",    "%Y-%m-%d %H:%M",         "%Y-%m-%dT%H:%M",
      "%Y-%m-%d",
  };
  for (const char* format : kFormats) {
    absl::Time t;
    if (absl::ParseTime(format, text, absl::UTCTimeZone(), &t, nullptr)) {
      return FormatRFC3339UTC(t);
    }
  }
  return std::string(stored);
}

}  // namespace orbisk::reports
