// Sitemap ingestion after a crawl: the site's sitemaps are found and read
// (crawl/sitemaps.h) and replace the property's rows in the sitemaps and
// sitemap_urls tables, which the coverage reports compare with the crawl.
//
// Thread-safety: one call at a time per property; the observer is called on
// the calling thread.
#ifndef ORBISK_APP_SITEMAPS_H_
#define ORBISK_APP_SITEMAPS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/context.h"
#include "crawl/sitemaps.h"
#include "net/http_client.h"
#include "storage/database.h"

namespace orbisk::app {

// Documents up to this size are kept in sitemaps.raw_xml; larger ones are
// stored without their text.
inline constexpr size_t kMaxStoredSitemapXML = 1 << 20;

struct SitemapIngestion {
  int files = 0;     // sitemap files stored
  int64_t urls = 0;  // URLs stored
  int failed = 0;    // files with an error
  bool stored = false;
};

// Finds, reads and stores the sitemaps of `site_url` for the property.
// Each file that could not be read whole gets one line through `note`
// ("Sitemap <url>: <reason>"), and the outcome one more ("Sitemaps: stored
// 28 URLs from 1 file."); a site without sitemaps says nothing. When the
// site could not be reached at all, or the rows cannot be written, the
// stored rows stay as they were (and a line says so). Never fails.
SitemapIngestion IngestSitemaps(const ContextPtr& ctx, storage::Database& db,
                                int64_t property_id, const std::string& site_url,
                                const std::function<void(std::string_view)>& note,
                                const crawl::SitemapLimits& limits = {},
                                std::shared_ptr<net::RoundTripper> transport = nullptr);

}  // namespace orbisk::app

#endif  // ORBISK_APP_SITEMAPS_H_
