// Indexation and sitemap coverage: the crawled pages, the URLs of the
// site's XML sitemaps (tables sitemaps and sitemap_urls) and the URLs that
// Search Console and GA4 report traffic for, compared by merge key. Gives
// the coverage table (a row per URL with its category and index status
// label), the three sitemap coverage counts, the sitemap URLs never
// crawled, and the site's own llms.txt.
//
// Thread-safety: as safe as the Queries and AnalyticsService given; the
// functions keep no state.
#ifndef ORBISK_REPORTS_INDEXATION_H_
#define ORBISK_REPORTS_INDEXATION_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "google/analytics.h"
#include "net/http_client.h"
#include "storage/queries.h"

namespace orbisk::reports {

struct IndexationCoverageRow {
  std::string URL;  // crawled URL as stored (trimmed), or a sitemap-only merge key
  std::string Title;
  std::string ResultID;
  int StatusCode = 0;
  bool InSitemap = false;
  bool InCrawl = false;
  bool HasGscData = false;
  int64_t GscClicks = 0;
  int64_t GscImpressions = 0;
  int64_t GaSessions = 0;
  int64_t GaPageViews = 0;
  std::string TopQuery;
  int64_t TopQueryClicks = 0;
  std::string IndexStatus;
  // "with_traffic", "in_gsc", "no_gsc", "crawl_only" or "sitemap_only".
  std::string Category;
  int IssueCount = 0;

  bool operator==(const IndexationCoverageRow&) const = default;

  using R = IndexationCoverageRow;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &R::URL, "url"),
      encoding::MakeField("Title", &R::Title, "title"),
      encoding::MakeField("ResultID", &R::ResultID, "result_id"),
      encoding::MakeField("StatusCode", &R::StatusCode, "status_code", encoding::kOmitEmpty),
      encoding::MakeField("InSitemap", &R::InSitemap, "in_sitemap"),
      encoding::MakeField("InCrawl", &R::InCrawl, "in_crawl"),
      encoding::MakeField("HasGscData", &R::HasGscData, "has_gsc_data"),
      encoding::MakeField("GscClicks", &R::GscClicks, "gsc_clicks", encoding::kOmitEmpty),
      encoding::MakeField("GscImpressions", &R::GscImpressions, "gsc_impressions",
                          encoding::kOmitEmpty),
      encoding::MakeField("GaSessions", &R::GaSessions, "ga_sessions", encoding::kOmitEmpty),
      encoding::MakeField("GaPageViews", &R::GaPageViews, "ga_page_views", encoding::kOmitEmpty),
      encoding::MakeField("TopQuery", &R::TopQuery, "top_query", encoding::kOmitEmpty),
      encoding::MakeField("TopQueryClicks", &R::TopQueryClicks, "top_query_clicks",
                          encoding::kOmitEmpty),
      encoding::MakeField("IndexStatus", &R::IndexStatus, "index_status"),
      encoding::MakeField("Category", &R::Category, "category"),
      encoding::MakeField("IssueCount", &R::IssueCount, "issue_count", encoding::kOmitEmpty));
};

struct IndexationCoverageSummary {
  // The seven counts are over all rows, before the category filter.
  int CrawledURLs = 0;        // page results read
  int InSitemapCount = 0;     // rows in the sitemap set
  int SitemapOnly = 0;        // in the sitemap, not crawled
  int CrawlOnly = 0;          // crawled, not in the sitemap
  int WithGscData = 0;        // rows with Search Console data
  int CrawledWithoutGsc = 0;  // crawled rows without it
  int WithTraffic = 0;        // rows with clicks or sessions
  std::vector<IndexationCoverageRow> Rows;  // filtered, then limited
  int TotalRows = 0;                        // filtered, before the limit
};

// `indexStatusLabel`, first match wins: "Noindex" (the trimmed, lower-cased
// X-Robots-Tag contains noindex); for crawled URLs "HTTP error" (status
// >= 400 or 0), "In GSC", "No GSC data" (in the sitemap), "Not in sitemap";
// for the others "In GSC (not crawled)" or "Sitemap only".
std::string indexStatusLabel(std::string_view x_robots_tag, int status_code, bool has_gsc,
                             bool crawled, bool in_sitemap);

// `filterIndexationRows`: "crawl_only" and "sitemap_only" keep that
// category; "with_traffic" keeps rows with clicks or sessions whatever
// their category; "no_gsc" keeps crawled rows without Search Console data;
// "" and any other value keep every row.
std::vector<IndexationCoverageRow> filterIndexationRows(std::vector<IndexationCoverageRow> rows,
                                                        std::string_view filter);

// `normalizedURLSet`: the non-empty merge keys of `urls`.
absl::flat_hash_set<std::string> normalizedURLSet(const std::vector<std::string>& urls);

// `sitemapURLSet`: the merge keys of the property's distinct sitemap URLs.
absl::StatusOr<absl::flat_hash_set<std::string>> sitemapURLSet(const ContextPtr& ctx,
                                                               const storage::Queries& q,
                                                               int64_t property_id);

// The coverage table of the property: the analytics caches refreshed for
// the dates (both non-blank, else the default analytics range), then the
// crawled rows (at most 10000 pages) and the sitemap-only rows, sorted by
// clicks plus sessions, then impressions, most first. A limit below 1
// means 200; `category` "all" means no filter. Errors: the property read,
// the sitemap read and the page read, as they are.
absl::StatusOr<IndexationCoverageSummary> IndexationCoverageForProperty(
    const ContextPtr& ctx, const storage::Queries& q, const google::AnalyticsService& analytics,
    int64_t property_id, int32_t limit, std::string_view start_date, std::string_view end_date,
    std::string_view category);

// Keys "covered", "sitemap_only", "crawl_only" over the merge keys of the
// property's sitemap URLs and stored page URLs; all 0 for property 0.
absl::StatusOr<std::map<std::string, int64_t>> SitemapCoverageForProperty(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id);

// The sitemap URLs, as the sitemap writes them (the first of each merge
// key), whose merge key no stored page has; at most `limit` when it is
// above 0. Empty for property 0.
absl::StatusOr<std::vector<std::string>> SitemapOnlyURLsForProperty(const ContextPtr& ctx,
                                                                    const storage::Queries& q,
                                                                    int64_t property_id,
                                                                    int32_t limit);

struct LlmTxt {
  std::string url;   // the address fetched, "" when none qualified
  std::string text;  // the body, untrimmed, at most kLlmTxtMaxBytes
};

inline constexpr int64_t kLlmTxtMaxBytes = 1048576;

// The first of /llms.txt, /llms-full.txt, /.well-known/llms.txt and
// /llm.txt on the property's scheme and host (https when the URL has no
// scheme) that answers below 400 with a body that is not blank. Each
// request has 15 seconds. Errors: the property read, "property URL is
// empty", the URL's parse error. `transport` null means the default.
absl::StatusOr<LlmTxt> PropertyLlmTxt(const ContextPtr& ctx, const storage::Queries& q,
                                      int64_t property_id,
                                      std::shared_ptr<net::RoundTripper> transport = nullptr);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_INDEXATION_H_
