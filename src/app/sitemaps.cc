/*
 * Runs sitemap discovery for a site, turns each fetched file and its entries into storage rows,
 * and replaces the property's stored sitemaps with them in one call. Progress and problems go to
 * the note callback. The returned SitemapIngestion counts files, URLs and failures, and stored is
 * set only once the write has succeeded.
 */
#include "app/sitemaps.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "storage/sitemaps.h"

namespace orbisk::app {
namespace {

// Gives, for example, "1 URL" or "28 URLs".
std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return absl::StrCat(n, " ", n == 1 ? absl::string_view(one.data(), one.size())
                                     : absl::string_view(many.data(), many.size()));
}

}  // namespace

SitemapIngestion IngestSitemaps(const ContextPtr& ctx, storage::Database& db,
                                int64_t property_id, const std::string& site_url,
                                const std::function<void(std::string_view)>& note,
                                const crawl::SitemapLimits& limits,
                                std::shared_ptr<net::RoundTripper> transport) {
  SitemapIngestion done;
  crawl::SitemapDiscovery found = crawl::DiscoverSitemaps(ctx, site_url, limits, transport);
  // A cancelled context returns with nothing stored and no note.
  if (ctx->Cancelled()) return done;
  if (!found.reached_site) {
    note("Sitemaps: the site did not answer; the stored sitemaps were kept.");
    return done;
  }
  std::vector<storage::SitemapFileRow> rows;
  rows.reserve(found.files.size());
  for (crawl::FetchedSitemap& file : found.files) {
    storage::SitemapFileRow row;
    row.url = file.url;
    row.type = file.type;
    row.source = file.source;
    // A status of 0 leaves the column unset.
    if (file.status_code != 0) row.status_code = file.status_code;
    // An empty body, or one over kMaxStoredSitemapXML, is stored without its text.
    if (!file.body.empty() && file.body.size() <= kMaxStoredSitemapXML) {
      row.raw_xml = std::move(file.body);
    }
    // A file with an error is still stored, and is counted as failed.
    if (!file.error.empty()) {
      row.error = file.error;
      ++done.failed;
      note(absl::StrCat("Sitemap ", file.url, ": ", file.error));
    }
    row.urls.reserve(file.entries.size());
    for (crawl::SitemapEntry& e : file.entries) {
      storage::SitemapURLRow u;
      u.url = std::move(e.loc);
      if (!e.lastmod.empty()) u.lastmod = std::move(e.lastmod);
      if (!e.changefreq.empty()) u.changefreq = std::move(e.changefreq);
      u.priority = e.priority;
      row.urls.push_back(std::move(u));
    }
    // Only urlset files add to the URL count, so entries of index files are stored but not
    // counted.
    if (row.type == "urlset") done.urls += static_cast<int64_t>(row.urls.size());
    rows.push_back(std::move(row));
    // The entries have been moved from, so they are cleared.
    file.entries.clear();
  }
  if (found.file_limit_reached) {
    note(absl::StrFormat("Sitemaps: stopped after %d files; the rest were not read.",
                         limits.max_files));
  }
  // On a write failure, stored stays false and files stays 0.
  if (absl::Status st = storage::ReplacePropertySitemaps(ctx, &db, property_id, rows); !st.ok()) {
    note(absl::StrCat("Sitemaps: could not store them (", st.message(),
                      "); the stored sitemaps were kept."));
    return done;
  }
  done.stored = true;
  done.files = static_cast<int>(rows.size());
  // With no rows, the earlier rows were replaced by none and no line is written.
  if (rows.empty()) return done;
  note(absl::StrCat("Sitemaps: stored ", Plural(done.urls, "URL", "URLs"), " from ",
                    Plural(done.files, "sitemap file", "sitemap files"), "."));
  return done;
}

}  // namespace orbisk::app
