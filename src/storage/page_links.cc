/*
 * Stores and reads the internal link rows of a property in two tables: page_links holds distinct
 * targets and page_link_anchors holds (target, anchor text) pairs. Every write goes through
 * WriteLinksOn, which deletes one source page's rows and inserts them again. The public upserts
 * run it either in their own immediate transaction or in a savepoint inside the caller's
 * transaction. Reads lease a connection, run a statement bound to the property and hand each row
 * to a callback; ScanCounts serves the inlink counts, the outlink counts and the anchor text
 * counts.
 */
#include "storage/page_links.h"

#include <utility>

#include "common/status_macros.h"
#include "url/keys.h"
#include "url/user_info.h"

namespace orbisk::storage {
namespace {

// Both deletes run before any insert, so a page whose new link set is empty ends up with no rows
// in either table.
constexpr std::string_view kDeleteLinksSQL =
    "DELETE FROM page_links WHERE property_id = ? AND from_url = ?";
constexpr std::string_view kDeleteAnchorsSQL =
    "DELETE FROM page_link_anchors WHERE property_id = ? AND from_url = ?";
// OR IGNORE skips a row that would break a uniqueness constraint of the table instead of failing
// the write, for example two targets that become equal once their user info is stripped.
constexpr std::string_view kInsertLinkSQL =
    "INSERT OR IGNORE INTO page_links(property_id, from_url, to_url) VALUES (?, ?, ?)";
constexpr std::string_view kInsertAnchorSQL =
    "INSERT OR IGNORE INTO page_link_anchors (property_id, from_url, to_url, anchor_text) "
    "VALUES (?, ?, ?, ?)";
// Counts rows per stored target; page_links has one row per source and target, so this counts
// linking pages, and a page linking to itself counts as well.
constexpr std::string_view kInlinkCountsSQL =
    "SELECT to_url, COUNT(*) FROM page_links WHERE property_id = ? GROUP BY to_url";
// DISTINCT counts a target reached through two anchor texts of one page only once; the anchors (/,
// a, "A"), (/, a, "Another A") and (/, b, "B") give 2.
constexpr std::string_view kOutlinkCountsSQL =
    "SELECT from_url, COUNT(DISTINCT to_url) FROM page_link_anchors WHERE property_id = ? "
    "GROUP BY from_url";
constexpr std::string_view kLinkSourcesSQL =
    "SELECT from_url FROM page_links WHERE property_id = ? AND to_url = ?";
constexpr std::string_view kAnchorFrequencySQL =
    "SELECT anchor_text, COUNT(*) FROM page_link_anchors WHERE property_id = ? "
    "GROUP BY anchor_text";
// max_rows binds the second placeholder; in SQLite a negative LIMIT sets no bound.
constexpr std::string_view kAnchorRowsSQL =
    "SELECT from_url, to_url, anchor_text FROM page_link_anchors WHERE property_id = ? "
    "ORDER BY from_url, to_url LIMIT ?";

// Runs `sql` with `args` bound on the connection and executes it.
template <class... Args>
absl::Status ExecBound(Connection& conn, std::string_view sql, const Args&... args) {
  ASSIGN_OR_RETURN(Statement * stmt, conn.Cached(sql));
  RETURN_IF_ERROR(stmt->BindAll(args...));
  return stmt->Exec();
}

// Replaces the page's rows on `conn`, inside the caller's transaction. URLs
// are stored without user names and passwords.
absl::Status WriteLinksOn(Connection& conn, int64_t property_id, std::string_view page_url,
                          const model::PageLinks& links) {
  const std::string from_url = url::StripUserInfo(page_url);
  RETURN_IF_ERROR(ExecBound(conn, kDeleteLinksSQL, property_id, from_url));
  RETURN_IF_ERROR(ExecBound(conn, kDeleteAnchorsSQL, property_id, from_url));
  // An empty target list skips getting the insert statement altogether.
  if (!links.targets.empty()) {
    ASSIGN_OR_RETURN(Statement * insert, conn.Cached(kInsertLinkSQL));
    for (const std::string& target : links.targets) {
      // Reset returns the reused insert statement to its start before each new binding, so one
      // statement serves every target.
      RETURN_IF_ERROR(insert->Reset());
      RETURN_IF_ERROR(insert->BindAll(property_id, from_url, url::StripUserInfo(target)));
      RETURN_IF_ERROR(insert->Exec());
    }
  }
  // Anchor rows come from links.anchors alone, so they are written even for a target missing from
  // links.targets.
  if (!links.anchors.empty()) {
    ASSIGN_OR_RETURN(Statement * insert, conn.Cached(kInsertAnchorSQL));
    for (const model::InternalLink& link : links.anchors) {
      RETURN_IF_ERROR(insert->Reset());
      RETURN_IF_ERROR(insert->BindAll(property_id, from_url, url::StripUserInfo(link.ToURL),
                                      link.AnchorText));
      RETURN_IF_ERROR(insert->Exec());
    }
  }
  return absl::OkStatus();
}

absl::Status WriteLinks(const ContextPtr& ctx, Database* db, int64_t property_id,
                        std::string_view from_url, const model::PageLinks& links) {
  // Immediate mode takes the write lock when the transaction begins, so concurrent page writes
  // queue at the start instead of partway through.
  ASSIGN_OR_RETURN(Transaction tx, Transaction::Begin(db, Transaction::Mode::kImmediate, ctx));
  // An early return leaves `tx` to roll back in its destructor.
  RETURN_IF_ERROR(WriteLinksOn(tx.conn(), property_id, from_url, links));
  return tx.Commit();
}

// Runs a two-column (text, count) query of the property and hands each row
// to `fn`. A failure to start the query comes back with `started` false.
template <class Fn>
absl::Status ScanCounts(const ContextPtr& ctx, Database* db, std::string_view sql,
                        int64_t property_id, bool* started, Fn fn) {
  *started = false;
  // Leasing, preparing and binding all count as starting, so a failure at any of them returns with
  // started still false.
  ASSIGN_OR_RETURN(Lease conn, db->Acquire(ctx));
  ScanCache scan(*conn);
  ASSIGN_OR_RETURN(Statement * stmt, conn->Cached(sql));
  RETURN_IF_ERROR(stmt->BindAll(property_id));
  *started = true;
  while (true) {
    // Each row is handed to fn before the next Step, so when a later step fails, fn has already
    // seen the earlier rows.
    absl::StatusOr<bool> row = stmt->Step();
    if (!row.ok()) return row.status();
    if (!*row) return absl::OkStatus();
    fn(stmt->ColumnText(0), stmt->ColumnInt64(1));
  }
}

}  // namespace

absl::Status UpsertPageLinks(const ContextPtr& ctx, Database* db, int64_t property_id,
                             std::string_view from_url, const model::PageLinks& links) {
  // A null database or an empty source URL returns success without touching either table.
  if (db == nullptr || from_url.empty()) return absl::OkStatus();
  return WriteLinks(ctx, db, property_id, from_url, links);
}

absl::Status UpsertPageLinks(Transaction& tx, int64_t property_id, std::string_view from_url,
                             const model::PageLinks& links) {
  // The connection comes from the caller's transaction, so there is no database to check for null;
  // an empty URL returns before any savepoint is created.
  if (from_url.empty()) return absl::OkStatus();
  Connection& conn = tx.conn();
  // A savepoint keeps a failure from leaving half of the page's links.
  RETURN_IF_ERROR(conn.Exec("SAVEPOINT page_links"));
  // The savepoint is nested in the caller's transaction: RELEASE on success folds the page's rows
  // into that transaction, and the caller still decides whether to commit.
  absl::Status status = WriteLinksOn(conn, property_id, from_url, links);
  if (!status.ok()) {
    // When the failure ended the transaction there is nothing to undo.
    if (!tx.Ended()) {
      // ROLLBACK TO undoes the page's deletes and inserts but leaves the savepoint open, so
      // RELEASE has to follow; its own error is dropped so that the write error is what comes
      // back.
      conn.Exec("ROLLBACK TO page_links; RELEASE page_links").IgnoreError();
    }
    return status;
  }
  return conn.Exec("RELEASE page_links");
}

absl::Status ComputeInlinkCounts(const ContextPtr& ctx, Database* db, int64_t property_id,
                                 URLCountMap* out) {
  // The map is cleared before the null check, so a null database also leaves it empty.
  out->clear();
  if (db == nullptr) return absl::OkStatus();
  bool started = false;
  absl::Status status = ScanCounts(ctx, db, kInlinkCountsSQL, property_id, &started,
                                   [&](const std::string& to_url, int64_t count) {
                                     (*out)[url::MergeKey(to_url)] += count;
                                   });
  // Nothing is added before started becomes true, so the map is empty after a lease, prepare or
  // bind failure; a failure in the middle of the rows keeps the partial counts and returns the
  // error.
  if (!started) out->clear();
  return status;
}

absl::Status CountOutlinks(const ContextPtr& ctx, Database* db, int64_t property_id,
                           URLCountMap* out) {
  out->clear();
  if (db == nullptr) return absl::OkStatus();
  bool started = false;
  // Plain assignment: of two sources sharing a merge key, the count read later stays, and GROUP BY
  // fixes no order that decides which one that is.
  absl::Status status = ScanCounts(ctx, db, kOutlinkCountsSQL, property_id, &started,
                                   [&](const std::string& from_url, int64_t count) {
                                     (*out)[url::MergeKey(from_url)] = count;
                                   });
  if (!started) out->clear();
  return status;
}

// to_url is bound exactly as given, so only targets stored in that exact spelling match; no merge
// key is applied.
absl::Status ScanLinkSources(const ContextPtr& ctx, Database* db, int64_t property_id,
                             std::string_view to_url,
                             absl::FunctionRef<void(std::string from_url)> fn) {
  if (db == nullptr) return absl::OkStatus();
  ASSIGN_OR_RETURN(Lease conn, db->Acquire(ctx));
  ASSIGN_OR_RETURN(Statement * stmt, conn->Cached(kLinkSourcesSQL));
  RETURN_IF_ERROR(stmt->BindAll(property_id, to_url));
  while (true) {
    absl::StatusOr<bool> row = stmt->Step();
    if (!row.ok()) return row.status();
    if (!*row) return absl::OkStatus();
    fn(stmt->ColumnText(0));
  }
}

absl::Status ScanAnchorTextUseCounts(
    const ContextPtr& ctx, Database* db, int64_t property_id,
    absl::FunctionRef<void(const std::string& text, int64_t count)> fn) {
  if (db == nullptr) return absl::OkStatus();
  bool started = false;
  // started is not passed on to the caller; fn gets each row as it is read.
  return ScanCounts(ctx, db, kAnchorFrequencySQL, property_id, &started, fn);
}

absl::Status ScanAnchorRows(
    const ContextPtr& ctx, Database* db, int64_t property_id, int64_t max_rows,
    absl::FunctionRef<void(std::string from_url, std::string to_url, std::string text)> fn) {
  if (db == nullptr) return absl::OkStatus();
  ASSIGN_OR_RETURN(Lease conn, db->Acquire(ctx));
  ASSIGN_OR_RETURN(Statement * stmt, conn->Cached(kAnchorRowsSQL));
  RETURN_IF_ERROR(stmt->BindAll(property_id, max_rows));
  while (true) {
    absl::StatusOr<bool> row = stmt->Step();
    if (!row.ok()) return row.status();
    if (!*row) return absl::OkStatus();
    // The three text columns, in the order of the select.
    fn(stmt->ColumnText(0), stmt->ColumnText(1), stmt->ColumnText(2));
  }
}

}  // namespace orbisk::storage
