// The statement set over pages and properties: one named query per
// statement (prepared up front on the database, in table order), the further
// page queries that are run without a named handle (search, sorted and
// filtered listings, link reports), the row records they return, the page
// upsert with its busy retry, the full-text query builder and the SQL filter
// on stored issue lists.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<Queries> q, Queries::Prepare(ctx, db));
//   ASSIGN_OR_RETURN(Property p, q->GetProperty(ctx, 3));
//   RETURN_IF_ERROR(UpsertWithRetry(ctx, *q, ResultToUpsertParams(3, result)));
//   RETURN_IF_ERROR(q->Close());
//
// Statements run on a connection leased from the Database pool (or on the
// connection of the transaction given to WithTx). A prepared handle keeps
// its statement compiled on every connection that runs it; a query without
// a handle (never prepared, or closed) compiles its text for each call.
// User-supplied values (search words, categories, URLs) are always bound as
// parameters; only fixed fragments chosen by the code enter the SQL text.
//
// Single-row queries return NotFound("sql: no rows in result set") when no
// row matches (see IsNoRows in sqlite.h).
//
// Thread-safety: a Queries is safe for concurrent use when it has no
// transaction (each call leases its own connection); a Queries made by
// WithTx belongs to the thread that owns the transaction.
#ifndef ORBISK_STORAGE_QUERIES_H_
#define ORBISK_STORAGE_QUERIES_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "common/context.h"
#include "encoding/record.h"
#include "storage/database.h"
#include "storage/sqlite.h"

namespace orbisk::storage {

using NullString = std::optional<std::string>;
using NullInt64 = std::optional<int64_t>;
using NullDouble = std::optional<double>;

// ---------------------------------------------------------------------------
// Row records.

// A stored property (table properties).
struct Property {
  int64_t id = 0;
  std::string uuid;
  std::string name;
  std::string url;
  std::string icon;
  NullString gsc_site_url;
  NullString ga_property_id;
  // As the database stores it: UTC "2024-05-01 13:45:09".
  std::string created_at;

  bool operator==(const Property&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &Property::id, "id"),
      encoding::MakeField("Uuid", &Property::uuid, "uuid"),
      encoding::MakeField("Name", &Property::name, "name"),
      encoding::MakeField("Url", &Property::url, "url"),
      encoding::MakeField("Icon", &Property::icon, "icon"),
      encoding::MakeField("GscSiteUrl", &Property::gsc_site_url, "gsc_site_url"),
      encoding::MakeField("GaPropertyID", &Property::ga_property_id, "ga_property_id"),
      encoding::MakeField("CreatedAt", &Property::created_at, "created_at"));
};

// Every column of scrape_results. A query that selects fewer columns leaves
// the others NULL. How each column is selected, written and converted is
// declared in the page table (page_columns.h).
struct ScrapeResult {
  std::string id;
  int64_t property_id = 0;
  std::string url;
  NullString title;
  NullString description;
  NullString html;
  NullString readable_html;
  NullString main_content_html;
  NullString content_author;
  NullString content_language;
  NullString content_date;
  NullString content_sitename;
  NullString text;
  NullString open_graph_json;
  NullString twitter_graph_json;
  NullString jsonld_json;
  NullString jsonld_schema_errors;
  NullInt64 status_code;
  NullInt64 redirect_count;
  NullInt64 response_time_ms;
  NullString seo_verification_errors;
  NullInt64 h1_count;
  NullString canonical_url;
  NullInt64 word_count;
  NullInt64 image_count;
  NullInt64 internal_links_count;
  NullInt64 external_links_count;
  NullString x_robots_tag;
  NullString redirect_chain;
  NullString security_headers;
  NullString security_verification_errors;
  NullString security_grade;
  NullString content_hash;
  NullString extracted_entities;
  NullString on_page_recommendations;
  NullString fanout_coverage;
  NullString embedding;
  NullString accessibility_result;
  NullString accessibility_verification_errors;
  NullString custom_extractions;
  NullString hreflang_links;
  // As the database stores it: UTC "2024-05-01 13:45:09".
  std::string updated_at;

  bool operator==(const ScrapeResult&) const = default;
};

// A page row with the cached Search Console and GA4 figures of its URL.
struct ListScrapeResultsWithAnalyticsByPropertyRow : ScrapeResult {
  NullInt64 gsc_clicks;
  NullInt64 gsc_impressions;
  NullInt64 ga_sessions;
  NullInt64 ga_page_views;
  NullDouble ga_bounce_rate;
  NullDouble ga_avg_session_duration;

  bool operator==(const ListScrapeResultsWithAnalyticsByPropertyRow&) const = default;
};
using AnalyticsRow = ListScrapeResultsWithAnalyticsByPropertyRow;

struct ListUrlsAndErrorsByPropertyRow {
  std::string url;
  NullString seo_verification_errors;
  NullString security_verification_errors;
  NullString jsonld_json;
};

struct ScrapeResultJSONLDRow {
  std::string id;
  std::string url;
  NullString title;
  NullString jsonld_json;
};

// One row of analytics_page_cache.
struct AnalyticsPageCache {
  int64_t property_id = 0;
  std::string url;
  std::string source;  // "gsc" | "ga4"
  NullInt64 clicks;
  NullInt64 impressions;
  NullInt64 sessions;
  NullInt64 page_views;
  NullDouble bounce_rate;
  NullDouble avg_session_duration;
  std::string updated_at;
};

struct GetGAReportCacheRow {
  std::string payload_json;
  std::string updated_at;
};

struct GetAnalyticsTimeSeriesByUrlRow {
  std::string date;
  NullInt64 clicks;
  NullInt64 impressions;
  NullDouble ctr;
  NullDouble position;
};

// ---------------------------------------------------------------------------
// Parameters.

struct CreatePropertyParams {
  std::string uuid;
  std::string name;
  std::string url;
  std::string icon;
};

struct UpsertAnalyticsCacheParams {
  int64_t property_id = 0;
  std::string url;
  std::string source;
  NullInt64 clicks;
  NullInt64 impressions;
  NullInt64 sessions;
  NullInt64 page_views;
  NullDouble bounce_rate;
  NullDouble avg_session_duration;
};

struct UpsertAnalyticsTimeSeriesParams {
  int64_t property_id = 0;
  std::string url;
  std::string date;
  NullInt64 clicks;
  NullInt64 impressions;
  NullDouble ctr;
  NullDouble position;
};

struct GetAnalyticsTimeSeriesByUrlParams {
  int64_t property_id = 0;
  std::string url;
  std::string date;  // first date included, "2024-05-01"
};

// ---------------------------------------------------------------------------
// SQL helpers.

// The full-text match expression for a user's search words: the trimmed
// text split at white space, each word in double quotes (inner double quotes
// doubled), joined by single blanks, so every word must occur and operators
// or punctuation typed by the user match literally. Blank input gives "".
std::string PrepareFTSQuery(std::string_view user_text);

// A WHERE fragment and the values bound to its placeholders, in order.
struct SQLFilter {
  std::string sql;
  std::vector<std::string> args;
};

// The conditions that select rows whose JSON issue list in `column` (a
// fixed column reference such as "sr.seo_verification_errors", never user
// text) is non-empty and has at least one issue matching `severity` and
// `category`:
//   severity (trimmed, any case) "all": any issue; "info", "warning": that
//   severity; "improvement(s)": warning or info; anything else, empty
//   included: "error". A non-blank category must equal the issue's category
//   exactly (it is bound as given, untrimmed).
SQLFilter jsonIssuesWhere(std::string_view column, std::string_view category,
                          std::string_view severity);

// The ORDER BY clause of the sorted analytics listing, from a fixed list:
// "gsc_clicks", "gsc_impressions", "ga_views" sort by that figure then by
// newest; any other key by updated_at. Direction ASC when `direction` is
// "asc" in any letter case, else DESC.
std::string AnalyticsOrderBy(std::string_view sort_key, std::string_view direction);

// ---------------------------------------------------------------------------
// The statement set.

class Queries {
 public:
  // The named queries, in the order they are prepared and closed.
  enum Name : int {
    kCountScrapeResultsByProperty,
    kCountScrapeResultsWithSEOVerificationErrorsByProperty,
    kCountScrapeResultsWithSecurityVerificationErrorsByProperty,
    kCreateProperty,
    kDeleteOldAnalyticsTimeSeries,
    kDeleteProperty,
    kDeleteScrapeResultsByProperty,
    kGetAnalyticsCache,
    kGetAnalyticsTimeSeriesByUrl,
    kGetGAReportCache,
    kGetOnPageRecommendationsCached,
    kGetProperty,
    kGetScrapeResult,
    kGetScrapeResultWithAnalytics,
    kGetScrapeResultsWithAnalytics,
    kListProperties,
    kListScrapeResultsByProperty,
    kListScrapeResultsWithAnalyticsByProperty,
    kListScrapeResultsWithSEOVerificationErrorsByProperty,
    kListScrapeResultsWithSecurityVerificationErrorsByProperty,
    kUpdateEmbedding,
    kUpdateExtractedEntities,
    kUpdateOnPageRecommendations,
    kUpdatePropertyIntegrations,
    kUpdatePropertyName,
    kUpsertAnalyticsCache,
    kUpsertAnalyticsTimeSeries,
    kUpsertGAReportCache,
    kUpsertScrapeResult,
    kNumQueries,
  };

  // "UpsertScrapeResult".
  static std::string_view QueryName(Name name);
  // "upsertScrapeResultStmt".
  static std::string HandleName(Name name);
  // The statement text.
  static const std::string& QuerySQL(Name name);

  // Prepares every named query in table order on one connection of `db`
  // (which must outlive the result). The first failure stops:
  // "error preparing query <Name>: <database message>".
  static absl::StatusOr<std::unique_ptr<Queries>> Prepare(const ContextPtr& ctx, Database* db);

  // A set without prepared handles: every query compiles its text per call.
  explicit Queries(Database* db);

  Queries(const Queries&) = delete;
  Queries& operator=(const Queries&) = delete;

  // A set that runs every query inside `tx` (which must outlive it), with
  // the same handles as this one.
  std::unique_ptr<Queries> WithTx(Transaction* tx) const;

  // Closes every handle that exists, in table order. The statements belong
  // to the pool's connections, which finalise them when the database
  // closes; closing a handle only stops this set from using it, so this
  // never fails. Afterwards every query compiles its text per call.
  absl::Status Close();

  // Whether the named query has a prepared handle.
  bool HasHandle(Name name) const;

  Database* db() const { return db_; }

  // --- Named queries --------------------------------------------------------

  absl::StatusOr<int64_t> CountScrapeResultsByProperty(const ContextPtr& ctx,
                                                       int64_t property_id) const;
  // Pages whose SEO issue list holds at least one "severity":"error".
  absl::StatusOr<int64_t> CountScrapeResultsWithSEOVerificationErrorsByProperty(
      const ContextPtr& ctx, int64_t property_id) const;
  // Pages with a non-empty security issue list.
  absl::StatusOr<int64_t> CountScrapeResultsWithSecurityVerificationErrorsByProperty(
      const ContextPtr& ctx, int64_t property_id) const;
  // Inserts and returns the stored row; the unique-constraint error on uuid
  // as the database words it.
  absl::StatusOr<Property> CreateProperty(const ContextPtr& ctx,
                                          const CreatePropertyParams& params) const;
  absl::Status DeleteOldAnalyticsTimeSeries(const ContextPtr& ctx, std::string_view date) const;
  absl::Status DeleteProperty(const ContextPtr& ctx, int64_t id) const;
  absl::Status DeleteScrapeResultsByProperty(const ContextPtr& ctx, int64_t property_id) const;
  absl::StatusOr<std::vector<AnalyticsPageCache>> GetAnalyticsCache(const ContextPtr& ctx,
                                                                     int64_t property_id,
                                                                     std::string_view source) const;
  // Dates from params.date on, oldest first; URLs compared without trailing
  // slashes.
  absl::StatusOr<std::vector<GetAnalyticsTimeSeriesByUrlRow>> GetAnalyticsTimeSeriesByUrl(
      const ContextPtr& ctx, const GetAnalyticsTimeSeriesByUrlParams& params) const;
  absl::StatusOr<GetGAReportCacheRow> GetGAReportCache(const ContextPtr& ctx,
                                                       std::string_view cache_key) const;
  absl::StatusOr<NullString> GetOnPageRecommendationsCached(const ContextPtr& ctx,
                                                            std::string_view id) const;
  absl::StatusOr<Property> GetProperty(const ContextPtr& ctx, int64_t id) const;
  // Page set (no counts other than h1_count).
  absl::StatusOr<ScrapeResult> GetScrapeResult(const ContextPtr& ctx, std::string_view id) const;
  absl::StatusOr<AnalyticsRow> GetScrapeResultWithAnalytics(const ContextPtr& ctx,
                                                            std::string_view id) const;
  // Newest first; ga_bounce_rate and ga_avg_session_duration stay NULL.
  absl::StatusOr<std::vector<AnalyticsRow>> GetScrapeResultsWithAnalytics(
      const ContextPtr& ctx, int64_t property_id) const;
  // Newest created_at first.
  absl::StatusOr<std::vector<Property>> ListProperties(const ContextPtr& ctx) const;
  absl::StatusOr<std::vector<ScrapeResult>> ListScrapeResultsByProperty(const ContextPtr& ctx,
                                                                        int64_t property_id,
                                                                        int64_t limit,
                                                                        int64_t offset) const;
  absl::StatusOr<std::vector<AnalyticsRow>> ListScrapeResultsWithAnalyticsByProperty(
      const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset) const;
  absl::StatusOr<std::vector<ScrapeResult>> ListScrapeResultsWithSEOVerificationErrorsByProperty(
      const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset) const;
  absl::StatusOr<std::vector<ScrapeResult>>
  ListScrapeResultsWithSecurityVerificationErrorsByProperty(const ContextPtr& ctx,
                                                            int64_t property_id, int64_t limit,
                                                            int64_t offset) const;
  absl::Status UpdateEmbedding(const ContextPtr& ctx, const NullString& embedding,
                               std::string_view id) const;
  absl::Status UpdateExtractedEntities(const ContextPtr& ctx, const NullString& entities,
                                       std::string_view id) const;
  absl::Status UpdateOnPageRecommendations(const ContextPtr& ctx,
                                           const NullString& recommendations,
                                           std::string_view id) const;
  absl::Status UpdatePropertyIntegrations(const ContextPtr& ctx, const NullString& gsc_site_url,
                                          const NullString& ga_property_id, int64_t id) const;
  absl::Status UpdatePropertyName(const ContextPtr& ctx, std::string_view name, int64_t id) const;
  absl::Status UpsertAnalyticsCache(const ContextPtr& ctx,
                                    const UpsertAnalyticsCacheParams& params) const;
  absl::Status UpsertAnalyticsTimeSeries(const ContextPtr& ctx,
                                         const UpsertAnalyticsTimeSeriesParams& params) const;
  absl::Status UpsertGAReportCache(const ContextPtr& ctx, std::string_view cache_key,
                                   std::string_view payload_json) const;

  // The page upsert: one row per (property_id, url). A later write replaces
  // title … hreflang_links, keeps the stored accessibility columns and
  // entities when the new ones are NULL, clears on_page_recommendations and
  // refreshes updated_at; id, fanout_coverage and embedding stay.
  //
  // The id is the page URL's identifier, which is the same for every
  // property; when another property's row already holds it, the new row
  // gets AlternatePageID(id, property_id) instead, so two properties can
  // store the same URL. Database errors are returned as they are.
  // `row` holds the values to write (see ResultToUpsertParams in
  // page_rows.h); the columns the upsert does not write are ignored.
  absl::Status UpsertScrapeResult(const ContextPtr& ctx, const ScrapeResult& row) const;

  // --- Further queries ------------------------------------------------------

  // Light set of the pages matching `match` (see PrepareFTSQuery), best
  // match first.
  absl::StatusOr<std::vector<ScrapeResult>> SearchScrapeResultsByProperty(
      const ContextPtr& ctx, std::string_view match, int64_t property_id, int64_t limit,
      int64_t offset) const;
  absl::StatusOr<int64_t> CountSearchScrapeResultsByProperty(const ContextPtr& ctx,
                                                             std::string_view match,
                                                             int64_t property_id) const;
  // Light set plus the link counts, accessibility and custom-extraction
  // columns and the analytics figures, ordered by AnalyticsOrderBy.
  absl::StatusOr<std::vector<AnalyticsRow>> ListScrapeResultsWithAnalyticsByPropertySorted(
      const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset,
      std::string_view sort_key, std::string_view direction) const;
  // Ordered by url.
  absl::StatusOr<std::vector<ListUrlsAndErrorsByPropertyRow>> ListUrlsAndErrorsByProperty(
      const ContextPtr& ctx, int64_t property_id, int64_t limit) const;
  // Every page of the property, most recently updated first, with the
  // cached analytics figures of its URL (trailing slashes ignored on both
  // sides; of several cache rows of one source the one whose URL is the
  // page's exactly, else the first by URL), handed to `fn` one row at a
  // time from one read of the table, so memory stays flat whatever the
  // number of pages. The scan's connection keeps a small page cache. An
  // error of `fn` stops the scan and is returned; database errors are
  // returned as they are.
  absl::Status ForEachScrapeResultWithAnalyticsByProperty(
      const ContextPtr& ctx, int64_t property_id,
      absl::FunctionRef<absl::Status(const AnalyticsRow&)> fn) const;
  // The id of the property's row for `url`, trailing slashes ignored on both
  // sides; NotFound("sql: no rows in result set") when there is none.
  absl::StatusOr<std::string> GetScrapeResultIDByPropertyAndURL(const ContextPtr& ctx,
                                                                int64_t property_id,
                                                                std::string_view url) const;
  // Status >= 400 or missing; by status, then url.
  absl::StatusOr<std::vector<ScrapeResult>> ListBrokenLinksByProperty(const ContextPtr& ctx,
                                                                      int64_t property_id,
                                                                      int64_t limit,
                                                                      int64_t offset) const;
  absl::StatusOr<int64_t> CountBrokenLinksByProperty(const ContextPtr& ctx,
                                                     int64_t property_id) const;
  // redirect_count > 0; most redirects first, then url.
  absl::StatusOr<std::vector<ScrapeResult>> ListRedirectsByProperty(const ContextPtr& ctx,
                                                                    int64_t property_id,
                                                                    int64_t limit,
                                                                    int64_t offset) const;
  absl::StatusOr<int64_t> CountRedirectsByProperty(const ContextPtr& ctx,
                                                   int64_t property_id) const;
  // Pages no internal link points to; by url.
  absl::StatusOr<std::vector<ScrapeResult>> ListOrphanPagesByProperty(const ContextPtr& ctx,
                                                                      int64_t property_id,
                                                                      int64_t limit,
                                                                      int64_t offset) const;
  absl::StatusOr<int64_t> CountOrphanPagesByProperty(const ContextPtr& ctx,
                                                     int64_t property_id) const;
  // Distinct non-empty URLs.
  absl::StatusOr<std::vector<std::string>> ListDistinctScrapedURLsByProperty(
      const ContextPtr& ctx, int64_t property_id) const;
  absl::StatusOr<std::vector<std::string>> ListDistinctSitemapURLsByProperty(
      const ContextPtr& ctx, int64_t property_id) const;
  // The columns the coverage reports read (id, url, title, status_code,
  // x_robots_tag, jsonld_json and the two issue lists) of at most `limit`
  // pages, newest first. The cached traffic is looked up by URL key
  // instead, which a join on URL text cannot use an index for.
  absl::StatusOr<std::vector<ScrapeResult>> ListCoveragePagesByProperty(
      const ContextPtr& ctx, int64_t property_id, int64_t limit) const;
  // Pages whose SEO issues match jsonIssuesWhere(category, severity).
  absl::StatusOr<int64_t> CountScrapeResultsWithSEOVerificationIssuesByProperty(
      const ContextPtr& ctx, int64_t property_id, std::string_view category,
      std::string_view severity) const;
  absl::StatusOr<std::vector<ScrapeResult>> ListScrapeResultsWithSEOVerificationIssuesByProperty(
      const ContextPtr& ctx, int64_t property_id, std::string_view category,
      std::string_view severity, int64_t limit, int64_t offset) const;
  absl::StatusOr<int64_t> CountScrapeResultsWithSecurityVerificationIssuesByProperty(
      const ContextPtr& ctx, int64_t property_id, std::string_view severity) const;
  absl::StatusOr<std::vector<ScrapeResult>>
  ListScrapeResultsWithSecurityVerificationIssuesByProperty(const ContextPtr& ctx,
                                                            int64_t property_id,
                                                            std::string_view severity,
                                                            int64_t limit, int64_t offset) const;
  // Newest first.
  absl::StatusOr<std::vector<ScrapeResultJSONLDRow>> ListScrapeResultJSONLDByProperty(
      const ContextPtr& ctx, int64_t property_id, int64_t limit, int64_t offset) const;

 private:
  Queries(Database* db, Transaction* tx);

  // Runs `fn` with the statement for `sql` on a connection: the
  // transaction's, else one leased for the call. `cached` keeps the
  // statement compiled on that connection.
  absl::Status Run(const ContextPtr& ctx, std::string_view sql, bool cached,
                   absl::FunctionRef<absl::Status(Connection&, Statement&)> fn) const;
  absl::Status RunNamed(const ContextPtr& ctx, Name name,
                        absl::FunctionRef<absl::Status(Connection&, Statement&)> fn) const;

  Database* db_;
  Transaction* tx_ = nullptr;
  std::array<std::atomic<bool>, kNumQueries> prepared_{};
};

// The id given to a page row whose URL identifier is already held by another
// property's row: the version-5 UUID of the decimal property id in the
// namespace of the URL identifier. Deterministic, so later crawls of the
// property update the same row.
std::string AlternatePageID(std::string_view url_id, int64_t property_id);

// How UpsertWithRetry waits between attempts.
using SleepFunc = std::function<void(absl::Duration)>;

// The page upsert, tried up to 20 times while the database is busy (an
// error whose text contains "SQLITE_BUSY" or "database is locked"): before
// retry n (from 0) it sleeps min(10 ms * 2^n, 2 s). Any other error is
// returned at once; after the 20th busy failure the last error is returned.
// `sleep` defaults to absl::SleepFor.
absl::Status UpsertWithRetry(const ContextPtr& ctx, const Queries& q, const ScrapeResult& row,
                             const SleepFunc& sleep = nullptr);

// The pause before retry n (from 0).
absl::Duration UpsertRetryDelay(int retry);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_QUERIES_H_
