/*
 * Builds the indexation and sitemap coverage reports by comparing three sources under
 * url::MergeKey: stored crawled pages, the property's distinct sitemap URLs, and the Search
 * Console and GA4 analytics caches. IndexationCoverageForProperty refreshes the caches for a date
 * range and makes one row per crawled page plus one per sitemap key no page has. It labels each
 * row with indexStatusLabel and a category, then sorts and counts the rows. Only after counting
 * does it filter them through filterIndexationRows and cut them to the limit.
 * SitemapCoverageForProperty and SitemapOnlyURLsForProperty use normalizedURLSet for the same set
 * comparison, and PropertyLlmTxt probes fixed paths on the property's host.
 */
#include "reports/indexation.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "reports/stored_pages.h"
#include "storage/settings.h"
#include "url/generic_url.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

// Pages read for the coverage table.
constexpr int64_t kCoveragePageLimit = 10000;
// Used when the caller passes a limit below 1.
constexpr int32_t kDefaultCoverageLimit = 200;

}  // namespace

std::string indexStatusLabel(std::string_view x_robots_tag, int status_code, bool has_gsc,
                             bool crawled, bool in_sitemap) {
  // Trimming and lower-casing let " NoIndex, nofollow " match the substring test below.
  const std::string robots = ToLowerUnicode(TrimSpace(x_robots_tag));
  // This check comes before the status and crawl checks, so an uncrawled URL or a page with an
  // error status that carries noindex is still labelled "Noindex".
  if (absl::StrContains(robots, "noindex")) return "Noindex";
  if (crawled) {
    // A status of 0 counts as an error just like 4xx and 5xx. 3xx statuses fall through to the GSC
    // and sitemap labels.
    if (status_code >= 400 || status_code == 0) return "HTTP error";
    if (has_gsc) return "In GSC";
    if (in_sitemap) return "No GSC data";
    return "Not in sitemap";
  }
  // Uncrawled URLs never get "HTTP error", whatever status_code is passed.
  return has_gsc ? "In GSC (not crawled)" : "Sitemap only";
}

std::vector<IndexationCoverageRow> filterIndexationRows(std::vector<IndexationCoverageRow> rows,
                                                        std::string_view filter) {
  std::function<bool(const IndexationCoverageRow&)> keep;
  if (filter == "crawl_only" || filter == "sitemap_only") {
    // The lambda holds a copy of the string_view, so it reads the caller's text and is valid only
    // during this call.
    keep = [filter](const IndexationCoverageRow& r) { return r.Category == filter; };
  } else if (filter == "with_traffic") {
    keep = [](const IndexationCoverageRow& r) { return r.GscClicks >= 1 || r.GaSessions >= 1; };
  } else if (filter == "no_gsc") {
    keep = [](const IndexationCoverageRow& r) { return r.InCrawl && !r.HasGscData; };
  } else {
    // "", "in_gsc" and any unknown value return the rows untouched, so "in_gsc" cannot narrow the
    // table.
    return rows;
  }
  // erase_if keeps the surviving rows in order, so the sort made by the caller still holds after
  // filtering.
  std::erase_if(rows, [&](const IndexationCoverageRow& r) { return !keep(r); });
  return rows;
}

absl::flat_hash_set<std::string> normalizedURLSet(const std::vector<std::string>& urls) {
  absl::flat_hash_set<std::string> keys;
  keys.reserve(urls.size());
  for (const std::string& u : urls) {
    std::string key = url::MergeKey(u);
    if (!key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

absl::StatusOr<absl::flat_hash_set<std::string>> sitemapURLSet(const ContextPtr& ctx,
                                                               const storage::Queries& q,
                                                               int64_t property_id) {
  ASSIGN_OR_RETURN(std::vector<std::string> urls,
                   q.ListDistinctSitemapURLsByProperty(ctx, property_id));
  return normalizedURLSet(urls);
}

absl::StatusOr<IndexationCoverageSummary> IndexationCoverageForProperty(
    const ContextPtr& ctx, const storage::Queries& q, const google::AnalyticsService& analytics,
    int64_t property_id, int32_t limit, std::string_view start_date, std::string_view end_date,
    std::string_view category) {
  // "all" becomes "", which filterIndexationRows treats as "keep every row".
  if (category == "all") category = "";
  ASSIGN_OR_RETURN(storage::Property property, q.GetProperty(ctx, property_id));

  google::DateRange range{std::string(start_date), std::string(end_date)};
  // If either date is blank, both are replaced by the default range; a half-given range is never
  // used.
  if (TrimSpace(start_date).empty() || TrimSpace(end_date).empty()) {
    range = google::defaultAnalyticsDateRange();
  }
  // Runs before analyticsCacheMaps so that the maps read below hold data for the chosen range.
  analytics.ensureAnalyticsCacheForProperty(property_id, range.start, range.end);

  ASSIGN_OR_RETURN(absl::flat_hash_set<std::string> sitemap,
                   sitemapURLSet(ctx, q, property_id));
  auto [gsc, ga4] = analytics.analyticsCacheMaps(property_id);
  google::TopQueryMap top;
  // Top queries are fetched only when the property has a non-blank GSC site URL. Otherwise `top`
  // stays empty and the TopQuery fields stay unset.
  if (property.gsc_site_url.has_value() && !TrimSpace(*property.gsc_site_url).empty()) {
    top = analytics.topQueriesByPageURL(property_id, *property.gsc_site_url, range.start,
                                        range.end);
  }

  ASSIGN_OR_RETURN(std::vector<storage::ScrapeResult> pages,
                   q.ListCoveragePagesByProperty(ctx, property_id, kCoveragePageLimit));
  const std::string mode = storage::jsonldValidationMode(ctx, q.db(), property_id);

  IndexationCoverageSummary summary;
  // Counts every page read, including pages with a blank URL that get no row below.
  summary.CrawledURLs = static_cast<int>(pages.size());
  std::vector<IndexationCoverageRow> rows;
  // Upper bound on rows: one per page plus one per sitemap key.
  rows.reserve(pages.size() + sitemap.size());
  absl::flat_hash_set<std::string> crawled;
  crawled.reserve(pages.size());

  // Looks up the key in the gsc, ga4 and top-query maps; any map without the key leaves its fields
  // at zero or empty.
  auto fill_metrics = [&](const std::string& key, IndexationCoverageRow& row) {
    if (auto it = gsc.find(key); it != gsc.end()) {
      row.GscClicks = it->second.clicks;
      row.GscImpressions = it->second.impressions;
    }
    if (auto it = ga4.find(key); it != ga4.end()) {
      row.GaSessions = it->second.sessions;
      row.GaPageViews = it->second.pageViews;
    }
    if (auto it = top.find(key); it != top.end()) {
      row.TopQuery = it->second.Query;
      row.TopQueryClicks = it->second.Clicks;
    }
  };

  for (const storage::ScrapeResult& page_row : pages) {
    const std::string page_url(TrimSpace(page_row.url));
    if (page_url.empty()) continue;
    const model::Result page = rowToResult(page_row, mode);
    const std::string key = url::MergeKey(page_url);
    // Records the key so the sitemap loop below skips URLs a page already covers. Two pages
    // sharing a key each still get their own row.
    crawled.insert(key);
    IndexationCoverageRow row;
    // The row keeps the trimmed stored URL, not the merge key.
    row.URL = page_url;
    row.Title = page.title;
    row.ResultID = page.id;
    row.StatusCode = page.status_code;
    row.InCrawl = true;
    row.InSitemap = sitemap.contains(key);
    fill_metrics(key, row);
    // Only Search Console figures set HasGscData, so a page with GA4 sessions alone is still "Not
    // in sitemap" or "No GSC data".
    row.HasGscData = row.GscClicks >= 1 || row.GscImpressions >= 1;
    row.IndexStatus =
        indexStatusLabel(page.x_robots_tag, page.status_code, row.HasGscData, true, row.InSitemap);
    // Sitemap membership is tested first, so a crawled page outside the sitemap is "crawl_only"
    // even with traffic. An example is a 404 page with 2 clicks.
    if (!row.InSitemap) {
      row.Category = "crawl_only";
    } else if (row.GscClicks >= 1 || row.GaSessions >= 1) {
      row.Category = "with_traffic";
    } else if (row.GscImpressions >= 1) {
      row.Category = "in_gsc";
    } else {
      row.Category = "no_gsc";
    }
    // Sums SEO and security issues: a page with two SEO issues and one security issue gets 3.
    row.IssueCount = static_cast<int>(page.seo_verification_errors.size() +
                                      page.security_verification_errors.size());
    rows.push_back(std::move(row));
  }

  // The order of a flat_hash_set is unspecified, and the sort below makes the final order
  // deterministic.
  for (const std::string& key : sitemap) {
    if (crawled.contains(key)) continue;
    IndexationCoverageRow row;
    row.URL = key;
    row.InSitemap = true;
    fill_metrics(key, row);
    row.HasGscData = row.GscClicks > 0 || row.GscImpressions > 0;
    // crawled=false keeps the status of 0 from giving "HTTP error".
    row.IndexStatus = indexStatusLabel("", 0, row.HasGscData, false, true);
    row.Category = "sitemap_only";
    rows.push_back(std::move(row));
  }

  // Sorts by clicks plus sessions, then by impressions, both highest first, then by URL ascending.
  // For example, 7 sessions rank above 3 clicks, and rows without traffic order by impressions, 12
  // before 5.
  std::sort(rows.begin(), rows.end(),
            [](const IndexationCoverageRow& a, const IndexationCoverageRow& b) {
              const int64_t ta = a.GscClicks + a.GaSessions, tb = b.GscClicks + b.GaSessions;
              if (ta != tb) return ta > tb;
              if (a.GscImpressions != b.GscImpressions) return a.GscImpressions > b.GscImpressions;
              return a.URL < b.URL;
            });

  // These counts cover every row, before the category filter and the limit.
  for (const IndexationCoverageRow& r : rows) {
    if (r.InSitemap) ++summary.InSitemapCount;
    if (r.InSitemap && !r.InCrawl) ++summary.SitemapOnly;
    if (r.InCrawl && !r.InSitemap) ++summary.CrawlOnly;
    if (r.HasGscData) ++summary.WithGscData;
    if (r.InCrawl && !r.HasGscData) ++summary.CrawledWithoutGsc;
    if (r.GscClicks > 0 || r.GaSessions > 0) ++summary.WithTraffic;
  }

  rows = filterIndexationRows(std::move(rows), category);
  // TotalRows is taken after the filter but before the limit, so it can exceed Rows.size().
  summary.TotalRows = static_cast<int>(rows.size());
  if (limit < 1) limit = kDefaultCoverageLimit;
  // Truncation keeps the head of the sorted list.
  if (rows.size() > static_cast<size_t>(limit)) rows.resize(static_cast<size_t>(limit));
  summary.Rows = std::move(rows);
  return summary;
}

absl::StatusOr<std::map<std::string, int64_t>> SitemapCoverageForProperty(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id) {
  // All three keys are present even when their counts are zero.
  std::map<std::string, int64_t> counts = {{"covered", 0}, {"sitemap_only", 0}, {"crawl_only", 0}};
  // Property 0 returns the zero counts without querying the store.
  if (property_id == 0) return counts;
  ASSIGN_OR_RETURN(std::vector<std::string> sitemap_urls,
                   q.ListDistinctSitemapURLsByProperty(ctx, property_id));
  ASSIGN_OR_RETURN(std::vector<std::string> page_urls,
                   q.ListDistinctScrapedURLsByProperty(ctx, property_id));
  const absl::flat_hash_set<std::string> sitemap = normalizedURLSet(sitemap_urls);
  const absl::flat_hash_set<std::string> crawled = normalizedURLSet(page_urls);
  // Each distinct key counts once per side. "covered" is counted from the crawled side, so it is
  // never also counted as sitemap_only.
  for (const std::string& key : crawled) {
    ++counts[sitemap.contains(key) ? "covered" : "crawl_only"];
  }
  for (const std::string& key : sitemap) {
    if (!crawled.contains(key)) ++counts["sitemap_only"];
  }
  return counts;
}

absl::StatusOr<std::vector<std::string>> SitemapOnlyURLsForProperty(const ContextPtr& ctx,
                                                                    const storage::Queries& q,
                                                                    int64_t property_id,
                                                                    int32_t limit) {
  std::vector<std::string> out;
  // Property 0 gives an empty list without querying.
  if (property_id == 0) return out;
  ASSIGN_OR_RETURN(std::vector<std::string> sitemap_urls,
                   q.ListDistinctSitemapURLsByProperty(ctx, property_id));
  ASSIGN_OR_RETURN(std::vector<std::string> page_urls,
                   q.ListDistinctScrapedURLsByProperty(ctx, property_id));
  // The first URL seen for each key, kept in the order first seen.
  absl::flat_hash_map<std::string, size_t> first;
  // Holds each key with the first sitemap spelling of it, in sitemap order; `first` only answers
  // whether a key was already seen.
  std::vector<std::pair<std::string, std::string>> by_key;
  for (const std::string& u : sitemap_urls) {
    std::string key = url::MergeKey(u);
    if (key.empty() || first.contains(key)) continue;
    first.emplace(key, by_key.size());
    by_key.emplace_back(std::move(key), u);
  }
  const absl::flat_hash_set<std::string> crawled = normalizedURLSet(page_urls);
  for (auto& [key, u] : by_key) {
    if (crawled.contains(key)) continue;
    // The limit is checked only after crawled keys are skipped, so it counts returned URLs; 0 or
    // below means no limit.
    if (limit > 0 && out.size() >= static_cast<size_t>(limit)) break;
    out.push_back(std::move(u));
  }
  return out;
}

absl::StatusOr<LlmTxt> PropertyLlmTxt(const ContextPtr& ctx, const storage::Queries& q,
                                      int64_t property_id,
                                      std::shared_ptr<net::RoundTripper> transport) {
  ASSIGN_OR_RETURN(storage::Property property, q.GetProperty(ctx, property_id));
  const std::string raw(TrimSpace(property.url));
  if (raw.empty()) return absl::InvalidArgumentError("property URL is empty");
  // "example.com" or "127.0.0.1:8080/" name a host only once read as a
  // network address.
  ASSIGN_OR_RETURN(url::GenericURL parsed,
                   url::Parse(absl::StrContains(raw, "://") ? raw : absl::StrCat("https://", raw)));
  if (parsed.scheme.empty()) parsed.scheme = "https";
  const net::Client client(std::move(transport));
  // Candidates are tried in this order, and the first one that qualifies is returned.
  for (const char* path : {"/llms.txt", "/llms-full.txt", "/.well-known/llms.txt", "/llm.txt"}) {
    net::HttpRequest req;
    // Only the scheme and host are used, so a property at ".../docs/?x=1" is probed at "/llm.txt"
    // on the same host.
    req.url = absl::StrCat(parsed.scheme, "://", parsed.host, path);
    req.headers = {{"User-Agent", "Orbisk/1.0"}};
    req.max_redirects = 10;
    // The body is capped at kLlmTxtMaxBytes, 1048576 bytes.
    req.max_body_bytes = kLlmTxtMaxBytes;
    req.timeout = absl::Seconds(15);
    absl::StatusOr<net::HttpResponse> resp = client.Do(ctx, req);
    // Transport errors and statuses of 400 or above move on to the next candidate and are never
    // returned, so an unreachable site still ends with an ok result.
    if (!resp.ok() || resp->status_code >= 400) continue;
    // A body of only whitespace is skipped, but a body that qualifies is returned untrimmed.
    if (TrimSpace(resp->body).empty()) continue;
    return LlmTxt{req.url, std::move(resp->body)};
  }
  // No candidate qualified: url and text are both empty and the status is ok.
  return LlmTxt{};
}

}  // namespace orbisk::reports
