// The site's XML sitemaps: where they are (the Sitemap lines of robots.txt,
// else /sitemap.xml), fetching them with sitemap indexes followed and gzip
// files unpacked, and reading them.
//
// Reading is a streaming pass of libxml2 with network access and entity
// substitution off; a document with a DOCTYPE is refused before any of its
// entities could be expanded. The limits are the sitemaps protocol's own:
// 50,000 URLs and 50 MiB (unpacked) per file; a crawl reads at most 1,000
// files and follows indexes three levels deep. Only addresses on the site's
// own host (a leading "www." aside) are fetched or kept.
//
// Thread-safety: the functions keep no state and may run concurrently.
#ifndef ORBISK_CRAWL_SITEMAPS_H_
#define ORBISK_CRAWL_SITEMAPS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "net/http_client.h"

namespace orbisk::crawl {

struct SitemapEntry {
  std::string loc;
  std::string lastmod;
  std::string changefreq;
  std::optional<double> priority;
};

struct ParsedSitemap {
  std::string type;  // "urlset" or "sitemapindex"
  std::vector<SitemapEntry> entries;
  // True when the file listed more entries than were kept.
  bool truncated = false;
};

// Reads a sitemap or sitemap index. Errors (InvalidArgument): "sitemap has
// a DOCTYPE; refused", "not a sitemap: root element <name>", "sitemap is not
// well-formed XML: <reason>". Entries without a <loc> are skipped; at most
// `max_entries` are kept.
absl::StatusOr<ParsedSitemap> ParseSitemap(std::string_view xml, size_t max_entries = 50000);

// The addresses of the "Sitemap:" lines of a robots.txt (field name in any
// case), resolved against `robots_url`, in order, without repeats.
std::vector<std::string> RobotsSitemapURLs(std::string_view robots_txt,
                                           const std::string& robots_url);

struct SitemapLimits {
  int max_files = 1000;
  int max_depth = 3;  // index levels followed
  size_t max_urls_per_file = 50000;
  int64_t max_file_bytes = int64_t{50} << 20;
  absl::Duration timeout = absl::Seconds(30);  // per request
};

// One sitemap file as fetched and read.
struct FetchedSitemap {
  std::string url;
  std::string type;    // "urlset", "sitemapindex", or "unknown" when unread
  std::string source;  // "robots", "default" or "index"
  int status_code = 0;  // 0 without an answer
  std::string body;     // the (unpacked) document
  std::string error;    // why it was not read whole; "" when it was
  // For a urlset the site's own URLs; for an index the sitemaps it names.
  std::vector<SitemapEntry> entries;
  int skipped_other_host = 0;
};

struct SitemapDiscovery {
  std::vector<FetchedSitemap> files;
  // False when not one request got an answer (the site is unreachable).
  bool reached_site = false;
  // Set when the file limit stopped the discovery.
  bool file_limit_reached = false;
};

// Finds and reads the sitemaps of the site at `site_url`. A /sitemap.xml
// tried because robots.txt names none is left out when it is missing (404
// or 410) or is not XML. Never fails: each file carries its own error.
// `transport` null means the default transport.
SitemapDiscovery DiscoverSitemaps(const ContextPtr& ctx, const std::string& site_url,
                                  const SitemapLimits& limits = {},
                                  std::shared_ptr<net::RoundTripper> transport = nullptr);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_SITEMAPS_H_
