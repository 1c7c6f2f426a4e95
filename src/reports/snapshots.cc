/*
 * Records, reads and compares crawl snapshots of a property. insertCrawlSnapshot writes a
 * crawl_snapshots header and copies the property's scrape_results rows under its id in one
 * immediate transaction, retrying while the database is busy. The list and latest-snapshot readers
 * return headers newest first. The issue-count and page loaders read one snapshot's rows through
 * the rowid-block query kSnapshotRows. DiffSnapshots merges two loaded sides by URL into change
 * items and adds search traffic, and StoredTimeRFC3339 normalises stored timestamps for output.
 */
#include "reports/snapshots.h"

#include <algorithm>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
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

// Every entry point returns this, or an empty result, when given a null database.
absl::Status NoDatabase() { return absl::FailedPreconditionError("database not available"); }

// The page rows of snapshot ?1. They are written by one statement, so their
// row ids run in one block: reading that block in order costs far less than
// a lookup of each row through the (snapshot_id, url) index. The last test
// keeps out any row of another snapshot inside the block.
constexpr std::string_view kSnapshotRows =
    " FROM scrape_result_snapshots WHERE rowid BETWEEN "
    "(SELECT min(rowid) FROM scrape_result_snapshots WHERE snapshot_id = ?1) AND "
    "(SELECT max(rowid) FROM scrape_result_snapshots WHERE snapshot_id = ?1) "
    "AND +snapshot_id = ?1";

// The number of elements of a stored issue list; NULL, blank text, "[]",
// "null", a value that is no array and text that is not JSON give 0 (a
// damaged column must not stop the snapshot).
std::string IssueCountSQL(std::string_view column) {
  // The column name is pasted into the SQL text unquoted. In SQLite, json_valid of NULL is NULL,
  // so the CASE falls to 0, and json_array_length of a non-array is 0. For example, '["a","b"]'
  // gives 2.
  return absl::StrFormat("CASE WHEN json_valid(%s) THEN json_array_length(%s) ELSE 0 END",
                         AV(column), AV(column));
}

// An immediate transaction takes the write lock at Begin, so a busy database fails there before
// any row is written. The header and the copy commit together or not at all, with the copy using
// the id the header returns.
absl::Status InsertSnapshotOnce(const ContextPtr& ctx, storage::Database* db,
                                int64_t property_id, std::string_view label, int64_t* id) {
  // Built once. A page's issue_count is the sum of its SEO and security list lengths.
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
    // Reset leaves the cached statement ready for reuse after its RETURNING row has been read.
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

// Only busy errors are retried, up to kSnapshotAttempts tries. The wait before retry n is
// UpsertRetryDelay(n - 1), and cancellation is checked before every try. If all tries are busy,
// the last busy error is returned. created_at in the result is the local clock at return, not the
// stored value.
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

// A missing database, a lease or statement failure, or a property with no snapshot all give
// nullopt.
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

// Snapshot id 0, a missing database, or any failure gives an empty map; a step failure midway
// discards the counts already read. Keys are url::MergeKey values, so URLs sharing a key collapse
// and the last row read wins.
SnapshotIssueMap snapshotIssueCountsByURL(const ContextPtr& ctx, storage::Database* db,
                                          int64_t snapshot_id) {
  SnapshotIssueMap counts;
  if (snapshot_id == 0 || db == nullptr) return counts;
  absl::StatusOr<storage::Lease> conn = db->Acquire(ctx);
  if (!conn.ok()) return counts;
  ScanCache scan(**conn, *db);
  static const std::string* const kSQL =
      new std::string(absl::StrCat("SELECT url, issue_count", AV(kSnapshotRows)));
  absl::StatusOr<storage::Statement*> s = (*conn)->Cached(*kSQL);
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
  ScanCache scan(*conn, *db);
  {
    ASSIGN_OR_RETURN(storage::Statement * s,
                     conn->Cached("SELECT label FROM crawl_snapshots "
                                  "WHERE id = ? AND property_id = ?"));
    RETURN_IF_ERROR(s->BindAll(snapshot_id, property_id));
    // No header for this id and property means the snapshot is reported as not found, even if the
    // id exists under another property.
    absl::Status found = s->StepRow();
    if (storage::IsNoRows(found)) {
      return absl::NotFoundError(absl::StrFormat("snapshot %d not found for property %d",
                                                 snapshot_id, property_id));
    }
    RETURN_IF_ERROR(found);
    side.label = s->ColumnText(0);
    RETURN_IF_ERROR(s->Reset());
  }
  static const std::string* const kSQL = new std::string(
      absl::StrCat("SELECT url, status_code, title, description, redirect_chain",
                   AV(kSnapshotRows)));
  ASSIGN_OR_RETURN(storage::Statement * s, conn->Cached(*kSQL));
  RETURN_IF_ERROR(s->BindAll(snapshot_id));
  while (true) {
    ASSIGN_OR_RETURN(bool more, s->Step());
    if (!more) break;
    side.pages.push_back({s->ColumnText(0), static_cast<int>(s->ColumnInt64(1)),
                          s->ColumnText(2), s->ColumnText(3), s->ColumnText(4)});
  }
  // Sorted by URL so DiffSnapshots finds the sides already ordered and skips its own sort.
  std::sort(side.pages.begin(), side.pages.end(),
            [](const SnapshotPage& a, const SnapshotPage& b) { return a.url < b.url; });
  return side;
}

// The sides are taken by value so their strings can be moved into the items. The result lists A's
// pages in URL order, then the pages only in B, also in URL order.
std::vector<CompareDiffItem> DiffSnapshots(SnapshotSide a, SnapshotSide b,
                                           const TrafficMap& traffic) {
  auto by_url = [](const SnapshotPage& x, const SnapshotPage& y) { return x.url < y.url; };
  if (!std::is_sorted(a.pages.begin(), a.pages.end(), by_url)) {
    std::sort(a.pages.begin(), a.pages.end(), by_url);
  }
  if (!std::is_sorted(b.pages.begin(), b.pages.end(), by_url)) {
    std::sort(b.pages.begin(), b.pages.end(), by_url);
  }
  // Walk both lists in URL order: for each page of A its match in B, if
  // any, and the pages of B that A lacks.
  std::vector<size_t> match(a.pages.size(), b.pages.size());
  std::vector<bool> b_in_a(b.pages.size(), false);
  size_t b_only = b.pages.size();
  for (size_t i = 0, j = 0; i < a.pages.size() && j < b.pages.size();) {
    const int order = a.pages[i].url.compare(b.pages[j].url);
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      match[i++] = j;
      b_in_a[j++] = true;
      --b_only;
    }
  }

  std::vector<CompareDiffItem> items;
  items.reserve(a.pages.size() + b_only);
  auto broken = [](int status) { return status >= 400 && status <= 599; };
  for (size_t i = 0; i < a.pages.size(); ++i) {
    SnapshotPage& pa = a.pages[i];
    CompareDiffItem& item = items.emplace_back();
    item.URL = std::move(pa.url);
    item.StatusCodeA = pa.status_code;
    item.TitleA = std::move(pa.title);
    item.DescriptionA = std::move(pa.description);
    item.RedirectChainA = std::move(pa.redirect_chain);
    if (match[i] == b.pages.size()) {
      item.InAOnly = true;
      continue;
    }
    SnapshotPage& pb = b.pages[match[i]];
    item.StatusCodeB = pb.status_code;
    item.TitleB = std::move(pb.title);
    item.DescriptionB = std::move(pb.description);
    item.RedirectChainB = std::move(pb.redirect_chain);
    // Counts as newly broken only when B has a 4xx or 5xx status and A had a status below 400,
    // including 0.
    item.NewBrokenInB = broken(pb.status_code) && pa.status_code < 400;
    // A blank or whitespace-only title in B is not a title change; "Home" against "  " stays
    // unchanged.
    item.TitleChanged = item.TitleA != item.TitleB && !TrimSpace(item.TitleB).empty();
  }
  for (size_t j = 0; j < b.pages.size(); ++j) {
    if (b_in_a[j]) continue;
    SnapshotPage& pb = b.pages[j];
    CompareDiffItem& item = items.emplace_back();
    item.URL = std::move(pb.url);
    item.InBOnly = true;
    item.StatusCodeB = pb.status_code;
    item.TitleB = std::move(pb.title);
    item.DescriptionB = std::move(pb.description);
    item.RedirectChainB = std::move(pb.redirect_chain);
    item.NewBrokenInB = broken(pb.status_code);
  }
  // With no traffic, GscClicks keeps its default and TrafficLoss is never set. With traffic, a
  // page needs at least one click plus a new break or title change to count as a loss.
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

// InAOnly is checked first; an item with neither flag is one present in both sides.
std::string_view ChangeType(const CompareDiffItem& item) {
  if (item.InAOnly) return "removed";
  if (item.InBOnly) return "added";
  return "changed";
}

// The trailing Z is dropped so the offset-free formats can read the text, and formats are tried
// from most to least precise. Texts without an offset are read as UTC, and text matching no format
// is returned unchanged.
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
