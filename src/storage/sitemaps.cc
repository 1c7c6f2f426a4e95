/*
 * Replaces a property's sitemap rows inside one immediate transaction. The old rows are deleted
 * first; then each file is inserted and, for a urlset, its URLs after it. The url_count is
 * corrected when duplicate URLs were ignored. Any failing step returns before Commit is reached.
 */
#include "storage/sitemaps.h"

#include "common/status_macros.h"
#include "storage/sqlite.h"

namespace orbisk::storage {

absl::Status ReplacePropertySitemaps(const ContextPtr& ctx, Database* db, int64_t property_id,
                                     const std::vector<SitemapFileRow>& files) {
  // Immediate mode takes the write lock when the transaction begins rather than at its first
  // write.
  ASSIGN_OR_RETURN(Transaction tx, Transaction::Begin(db, Transaction::Mode::kImmediate, ctx));
  Connection& conn = tx.conn();
  {
    ASSIGN_OR_RETURN(Statement* del, conn.Cached("DELETE FROM sitemaps WHERE property_id = ?"));
    RETURN_IF_ERROR(del->BindAll(property_id));
    RETURN_IF_ERROR(del->Exec());
  }
  // A second file with the same address hits ON CONFLICT DO NOTHING and returns no row, so the
  // first file with that address wins.
  ASSIGN_OR_RETURN(Statement* insert_file,
                   conn.Cached("INSERT INTO sitemaps (property_id, url, type, source, status_code, "
                               "last_fetched_at, url_count, raw_xml, error) "
                               "VALUES (?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ?, ?, ?) "
                               "ON CONFLICT(property_id, url) DO NOTHING RETURNING id"));
  ASSIGN_OR_RETURN(Statement* insert_url,
                   conn.Cached("INSERT OR IGNORE INTO sitemap_urls "
                               "(sitemap_id, url, lastmod, priority, changefreq) "
                               "VALUES (?, ?, ?, ?, ?)"));
  for (const SitemapFileRow& file : files) {
    const bool urlset = file.type == "urlset";
    RETURN_IF_ERROR(insert_file->Reset());
    // url_count starts as the listed count for a urlset and 0 for any other type; it is corrected
    // below if duplicate URLs were ignored.
    RETURN_IF_ERROR(insert_file->BindAll(property_id, file.url, file.type, file.source,
                                         file.status_code,
                                         static_cast<int64_t>(urlset ? file.urls.size() : 0),
                                         file.raw_xml, file.error));
    ASSIGN_OR_RETURN(bool inserted, insert_file->Step());
    if (!inserted) continue;
    const int64_t sitemap_id = insert_file->ColumnInt64(0);
    // Resetting after reading the id finishes the RETURNING statement before the URL inserts run.
    RETURN_IF_ERROR(insert_file->Reset());
    if (!urlset) continue;
    int64_t stored = 0;
    for (const SitemapURLRow& u : file.urls) {
      RETURN_IF_ERROR(insert_url->Reset());
      RETURN_IF_ERROR(
          insert_url->BindAll(sitemap_id, u.url, u.lastmod, u.priority, u.changefreq));
      RETURN_IF_ERROR(insert_url->Exec());
      // sqlite3_changes is 1 for a new URL and 0 for one ignored as a duplicate. For three URLs
      // with one repeated, stored ends at 2 and url_count is rewritten to 2.
      stored += sqlite3_changes(conn.handle());
    }
    if (stored != static_cast<int64_t>(file.urls.size())) {
      ASSIGN_OR_RETURN(Statement* count,
                       conn.Cached("UPDATE sitemaps SET url_count = ? WHERE id = ?"));
      RETURN_IF_ERROR(count->BindAll(stored, sitemap_id));
      RETURN_IF_ERROR(count->Exec());
    }
  }
  return tx.Commit();
}

}  // namespace orbisk::storage
