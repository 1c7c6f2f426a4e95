/*
 * Turns stored scrape rows into page results for the reports, and runs the paged read operations
 * over those rows. Each row goes through storage's row mapping and then RefreshJSONLDFindings,
 * which drops the stored JSON-LD validation findings and appends a fresh offline validation of the
 * page's JSON-LD in the caller's mode. The search and the analytics listing first count, then
 * normalize page and limit, then fetch one window of rows through the Queries statements and
 * convert the rows in order. The search passes an empty mode, while the listing reads the
 * property's own mode.
 */
#include "reports/stored_pages.h"

#include <utility>

#include "analysis/jsonld_validation.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
#include "storage/page_rows.h"
#include "storage/settings.h"

namespace orbisk::reports {
namespace {

// Rewrites the caller's copies in place so callers can report the values actually used. Zero and
// negative both count as unset, so page -3 with limit 0 becomes page 1 with limit 50.
void NormalizePaging(int* page, int* limit) {
  if (*limit <= 0) *limit = kDefaultPageLimit;
  if (*page <= 0) *page = 1;
}

int64_t Offset(int page, int limit) {
  // Both values are widened before subtracting and multiplying, so a large page times limit cannot
  // overflow int. For example, page 3 with limit 50 gives offset 100. The caller must pass page >=
  // 1, which NormalizePaging ensures.
  return (static_cast<int64_t>(page) - 1) * static_cast<int64_t>(limit);
}

// The issues a fresh validation does not reproduce: everything but JSON-LD
// findings, plus JSON-LD parse failures and informational notes.
bool SurvivesRefresh(const model::VerificationIssue& issue) {
  // Worked cases: {jsonld, @type, warning} fails all three tests and is dropped. {jsonld, parse,
  // error} passes the second test whatever its severity. {meta, description, warning} passes the
  // first.
  return issue.category != "jsonld" || issue.field == "parse" ||
         issue.severity == model::kSeverityInfo;
}

}  // namespace

std::optional<model::ExtractedEntities> DecodeStoredEntities(
    const std::optional<std::string>& column) {
  if (!column.has_value()) return std::nullopt;
  const std::string_view text = TrimSpace(*column);
  // These texts map to absent before decoding, so an empty object or list never becomes a present
  // but empty entities value.
  if (text.empty() || text == "{}" || text == "[]" || text == "null") return std::nullopt;
  model::ExtractedEntities entities;
  // A decode failure becomes absent instead of an error, so one malformed column does not fail the
  // whole row.
  if (!encoding::FromJSON(text, &entities).ok()) return std::nullopt;
  return entities;
}

void RefreshJSONLDFindings(std::string_view mode, model::Result* r) {
  std::vector<model::VerificationIssue>& seo = r->seo_verification_errors;
  // The filter runs before the null check, so a page without JSON-LD still loses its old
  // validation findings and keeps only the surviving ones.
  std::erase_if(seo, [](const model::VerificationIssue& i) { return !SurvivesRefresh(i); });
  if (r->jsonld.is_null()) return;
  analysis::ValidateOptions options;
  options.mode = std::string(mode);
  // Reading stored pages never waits for the network.
  options.source = analysis::VocabularySource::kOffline;
  // Fresh findings are appended after the survivors, which keep their stored order. The tests
  // depend on exactly this order.
  for (const model::SchemaError& e : analysis::Validate(r->jsonld, options)) {
    seo.push_back(e.ToIssue());
  }
}

model::Result rowToResult(const storage::ScrapeResult& row, std::string_view mode) {
  model::Result r = storage::RowToResult(row);
  RefreshJSONLDFindings(mode, &r);
  return r;
}

std::vector<model::Result> RowsToResultsWithMode(const std::vector<storage::ScrapeResult>& rows,
                                                 std::string_view mode) {
  std::vector<model::Result> results;
  results.reserve(rows.size());
  for (const storage::ScrapeResult& row : rows) results.push_back(rowToResult(row, mode));
  return results;
}

std::vector<model::Result> RowsWithAnalyticsToResultsWithMode(
    const std::vector<storage::AnalyticsRow>& rows, std::string_view mode) {
  std::vector<model::Result> results;
  results.reserve(rows.size());
  for (const storage::AnalyticsRow& row : rows) {
    model::Result r = storage::AnalyticsRowToResult(row);
    RefreshJSONLDFindings(mode, &r);
    results.push_back(std::move(r));
  }
  return results;
}

absl::StatusOr<PagedResults> SearchScrapeResultsForProperty(const ContextPtr& ctx,
                                                            const storage::Queries& q,
                                                            int64_t property_id,
                                                            std::string_view query, int page,
                                                            int limit, bool count_total) {
  PagedResults out;
  out.page = page;
  out.limit = limit;
  const std::string match = storage::PrepareFTSQuery(TrimSpace(query));
  // A query that PrepareFTSQuery reduces to nothing returns before any database call, with total 0
  // and the caller's raw page and limit.
  if (match.empty()) return out;
  if (count_total) {
    ASSIGN_OR_RETURN(out.total, q.CountSearchScrapeResultsByProperty(ctx, match, property_id));
  } else {
    // -1 marks a total that was never counted, which keeps it apart from a real count of 0.
    out.total = -1;
  }
  // Normalizing only after the blank-query return is what lets a blank search echo the
  // unnormalized page and limit.
  NormalizePaging(&page, &limit);
  out.page = page;
  out.limit = limit;
  ASSIGN_OR_RETURN(std::vector<storage::ScrapeResult> rows,
                   q.SearchScrapeResultsByProperty(ctx, match, property_id, limit,
                                                   Offset(page, limit)));
  // The empty mode is passed straight to the validator, which treats it as its default mode.
  out.results = RowsToResultsWithMode(rows, "");
  return out;
}

absl::StatusOr<PagedResults> ListStoredResultsWithAnalyticsForProperty(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id, int page, int limit) {
  PagedResults out;
  // The count runs first, so a count error returns before any rows are fetched.
  ASSIGN_OR_RETURN(out.total, q.CountScrapeResultsByProperty(ctx, property_id));
  NormalizePaging(&page, &limit);
  out.page = page;
  out.limit = limit;
  ASSIGN_OR_RETURN(std::vector<storage::AnalyticsRow> rows,
                   q.ListScrapeResultsWithAnalyticsByProperty(ctx, property_id, limit,
                                                              Offset(page, limit)));
  out.results = RowsWithAnalyticsToResultsWithMode(
      rows, storage::jsonldValidationMode(ctx, q.db(), property_id));
  return out;
}

absl::StatusOr<std::string> GetScrapeResultIDByPropertyAndURL(const ContextPtr& ctx,
                                                              const storage::Queries& q,
                                                              int64_t property_id,
                                                              std::string_view url) {
  return q.GetScrapeResultIDByPropertyAndURL(ctx, property_id, url);
}

}  // namespace orbisk::reports
