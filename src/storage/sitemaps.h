// The property's sitemap files and the URLs they list (tables sitemaps and
// sitemap_urls), written as one set: a fresh discovery replaces every row
// of the property in a single transaction, so readers see the old set or
// the new one, never a mix.
//
// Thread-safety: safe for concurrent use; each call leases its own
// connection.
#ifndef ORBISK_STORAGE_SITEMAPS_H_
#define ORBISK_STORAGE_SITEMAPS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "common/context.h"
#include "storage/database.h"

namespace orbisk::storage {

struct SitemapURLRow {
  std::string url;
  std::optional<std::string> lastmod;
  std::optional<double> priority;
  std::optional<std::string> changefreq;
};

struct SitemapFileRow {
  std::string url;
  std::string type;    // "urlset" | "sitemapindex" | "unknown"
  std::string source;  // "robots" | "default" | "index"
  std::optional<int64_t> status_code;
  std::optional<std::string> raw_xml;
  std::optional<std::string> error;
  // URLs listed (for an index, the sitemaps it names); stored only for a
  // urlset, whose url_count is the number of distinct URLs stored.
  std::vector<SitemapURLRow> urls;
};

// Deletes the property's sitemaps (and with them their URLs) and inserts
// `files` with last_fetched_at set to the current time, in one
// transaction. A URL listed twice in one file is stored once; of two files
// with the same address the first wins. Database errors roll everything
// back and are returned.
absl::Status ReplacePropertySitemaps(const ContextPtr& ctx, Database* db, int64_t property_id,
                                     const std::vector<SitemapFileRow>& files);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_SITEMAPS_H_
