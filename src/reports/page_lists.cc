/*
 * Paged list reports over a property's scrape results and duplicate-content groups. Most list
 * functions hand a count query and a list query to CountAndList. It corrects the paging with
 * CorrectPaging, counts unless told to skip, reads one page of rows only when the offset lies
 * before the count, and converts the rows; the verification lists then narrow each result's errors
 * to the same filter. Duplicate groups are counted and read by SQL sharing kDuplicateWhere, so the
 * count and the groups agree. PagesLinkingTo gathers, for each page, the sources linking to its
 * normalised URL or any redirect hop.
 */
#include "reports/page_lists.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/functional/function_ref.h"
#include "absl/strings/str_cat.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "model/result.h"
#include "reports/issue_filter.h"
#include "reports/stored_pages.h"
#include "storage/page_links.h"
#include "storage/sqlite.h"
#include "url/keys.h"

namespace orbisk::reports {
namespace {

// Results of the lists are converted with the default JSON-LD mode.
constexpr std::string_view kDefaultJSONLDMode = "";

using CountFn = absl::FunctionRef<absl::StatusOr<int64_t>()>;
using ListFn =
    absl::FunctionRef<absl::StatusOr<std::vector<storage::ScrapeResult>>(int64_t, int64_t)>;

// Count (unless skipped), correct the paging, read one page of rows and
// convert them.
absl::StatusOr<reports::PagedResults> CountAndList(int page, int page_size, Total total,
                                                   CountFn count, ListFn list) {
  // -1 stays as the reported total when counting is skipped.
  int64_t matches = -1;
  if (total == Total::kCount) {
    ASSIGN_OR_RETURN(matches, count());
  }
  const Paging paging = CorrectPaging(page, page_size, kDefaultListPageSize);
  reports::PagedResults out;
  // With kSkip the rows are always read. With kCount, 25 matches and a page size of 10, page 3
  // (offset 20) reads rows, while page 4 (offset 30) skips the query and returns no results but
  // still reports the total.
  if (total == Total::kSkip || paging.offset < matches) {
    ASSIGN_OR_RETURN(std::vector<storage::ScrapeResult> rows,
                     list(paging.page_size, paging.offset));
    out.results = RowsToResultsWithMode(rows, kDefaultJSONLDMode);
  }
  out.total = matches;
  out.page = paging.page;
  out.limit = paging.page_size;
  return out;
}

// Blank or whitespace-only hashes are excluded, so pages without a real hash never gather into one
// large group.
constexpr std::string_view kDuplicateWhere =
    "property_id = ? AND content_hash IS NOT NULL AND TRIM(content_hash) != ''";

std::string GroupKind(const std::vector<std::string>& urls) {
  return std::string(url::IsHostVariantGroup(urls) ? kKindHostVariant : kKindDuplicate);
}

// The groups (hash and page count) from the index alone, largest first.
absl::StatusOr<std::vector<DuplicateContentGroup>> QueryGroups(const ContextPtr& ctx,
                                                               storage::Database* db,
                                                               int64_t property_id,
                                                               int64_t limit, int64_t offset) {
  // Ties in group size are broken by hash, so LIMIT/OFFSET pages follow a fixed order and neither
  // overlap nor skip groups.
  static const std::string kGroupsSQL = absl::StrCat(
      "SELECT content_hash, COUNT(*) FROM scrape_results WHERE ", std::string(kDuplicateWhere),
      " GROUP BY content_hash HAVING COUNT(*) > 1 ORDER BY COUNT(*) DESC, content_hash ASC"
      " LIMIT ? OFFSET ?");
  static const std::string kURLsSQL =
      "SELECT url FROM scrape_results WHERE property_id = ? AND content_hash = ?";
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  storage::ScanCache scan(*conn);
  std::vector<DuplicateContentGroup> groups;
  {
    // All group rows are read before the URL statement runs for any of them.
    ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kGroupsSQL));
    RETURN_IF_ERROR(stmt->BindAll(property_id, limit, offset));
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, stmt->Step());
      if (!has_row) break;
      DuplicateContentGroup group;
      group.content_hash = stmt->ColumnText(0);
      group.count = stmt->ColumnInt64(1);
      groups.push_back(std::move(group));
    }
  }
  ASSIGN_OR_RETURN(storage::Statement * urls, conn->Cached(kURLsSQL));
  for (DuplicateContentGroup& group : groups) {
    // The same cached statement serves every group, so it is reset before being rebound.
    RETURN_IF_ERROR(urls->Reset());
    RETURN_IF_ERROR(urls->BindAll(property_id, group.content_hash));
    for (;;) {
      ASSIGN_OR_RETURN(bool has_row, urls->Step());
      if (!has_row) break;
      const std::string text = urls->ColumnText(0);
      // URLs are trimmed and blank ones dropped, so a group's url list can be shorter than its
      // count.
      const std::string_view u = TrimSpace(text);
      if (!u.empty()) group.urls.emplace_back(u);
    }
    // Sorting gives a fixed URL order both for the output and for the host-variant check.
    std::sort(group.urls.begin(), group.urls.end());
    group.kind = GroupKind(group.urls);
  }
  return groups;
}

}  // namespace

// page 0 and page_size 0 with default_size 50 give page 1, size 50 and offset 0; page 3 with size
// 20 gives offset 40.
Paging CorrectPaging(int page, int page_size, int default_size) {
  Paging p;
  p.page = page < 1 ? 1 : page;
  p.page_size = page_size < 1 ? default_size : page_size;
  // Both are at most 2^31 - 1, so the product fits in 64 bits.
  p.offset = static_cast<int64_t>(p.page - 1) * static_cast<int64_t>(p.page_size);
  return p;
}

absl::StatusOr<reports::PagedResults> ListResultsWithSEOVerificationErrors(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id, int page,
    int page_size, std::string_view category, std::string_view severity, Total total) {
  ASSIGN_OR_RETURN(
      reports::PagedResults out,
      CountAndList(
          page, page_size, total,
          [&] {
            return q.CountScrapeResultsWithSEOVerificationIssuesByProperty(ctx, property_id,
                                                                           category, severity);
          },
          [&](int64_t limit, int64_t offset) {
            return q.ListScrapeResultsWithSEOVerificationIssuesByProperty(
                ctx, property_id, category, severity, limit, offset);
          }));
  // The rows were chosen by their issues; each result's error list is then narrowed to the same
  // category and severity, so only matching errors are shown.
  for (model::Result& r : out.results) {
    r.seo_verification_errors = Filter(r.seo_verification_errors, category, severity);
  }
  return out;
}

absl::StatusOr<reports::PagedResults> ListResultsWithSecurityVerificationErrors(
    const ContextPtr& ctx, const storage::Queries& q, int64_t property_id, int page,
    int page_size, std::string_view severity, Total total) {
  ASSIGN_OR_RETURN(
      reports::PagedResults out,
      CountAndList(
          page, page_size, total,
          [&] {
            return q.CountScrapeResultsWithSecurityVerificationIssuesByProperty(ctx, property_id,
                                                                                severity);
          },
          [&](int64_t limit, int64_t offset) {
            return q.ListScrapeResultsWithSecurityVerificationIssuesByProperty(
                ctx, property_id, severity, limit, offset);
          }));
  for (model::Result& r : out.results) {
    // The empty category leaves the category unfiltered here; only severity narrows the list.
    r.security_verification_errors = Filter(r.security_verification_errors, "", severity);
  }
  return out;
}

absl::StatusOr<reports::PagedResults> ListBrokenLinks(const ContextPtr& ctx,
                                                      const storage::Queries& q,
                                                      int64_t property_id, int page,
                                                      int page_size, Total total) {
  return CountAndList(
      page, page_size, total, [&] { return q.CountBrokenLinksByProperty(ctx, property_id); },
      [&](int64_t limit, int64_t offset) {
        return q.ListBrokenLinksByProperty(ctx, property_id, limit, offset);
      });
}

// One list per input page, in input order, each holding the sorted, distinct URLs of the pages
// linking to it.
absl::StatusOr<std::vector<std::vector<std::string>>> PagesLinkingTo(
    const ContextPtr& ctx, storage::Database& db, int64_t property_id,
    const std::vector<model::Result>& pages) {
  std::vector<std::vector<std::string>> out(pages.size());
  if (pages.empty()) return out;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Link targets are stored normalised.
    std::vector<std::string> targets = {url::NormalizeURL(pages[i].url)};
    for (const std::string& hop : pages[i].redirect_chain) {
      targets.push_back(url::NormalizeURL(hop));
    }
    // Sorting and removing duplicate targets keeps a target shared by the URL and a hop from being
    // scanned twice.
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    std::vector<std::string>& from = out[i];
    for (const std::string& target : targets) {
      // A URL that normalises to empty is never looked up.
      if (target.empty()) continue;
      RETURN_IF_ERROR(storage::ScanLinkSources(ctx, &db, property_id, target,
                                               [&from](std::string from_url) {
                                                 from.push_back(std::move(from_url));
                                               }));
    }
    // One source may link to several of the page's targets, so the sources are deduplicated.
    std::sort(from.begin(), from.end());
    from.erase(std::unique(from.begin(), from.end()), from.end());
  }
  return out;
}

absl::StatusOr<reports::PagedResults> ListRedirects(const ContextPtr& ctx,
                                                    const storage::Queries& q,
                                                    int64_t property_id, int page,
                                                    int page_size) {
  // Redirects are always counted; no caller can skip the count.
  return CountAndList(
      page, page_size, Total::kCount, [&] { return q.CountRedirectsByProperty(ctx, property_id); },
      [&](int64_t limit, int64_t offset) {
        return q.ListRedirectsByProperty(ctx, property_id, limit, offset);
      });
}

absl::StatusOr<reports::PagedResults> ListOrphanPages(const ContextPtr& ctx,
                                                      const storage::Queries& q,
                                                      int64_t property_id, int page,
                                                      int page_size, Total total) {
  return CountAndList(
      page, page_size, total, [&] { return q.CountOrphanPagesByProperty(ctx, property_id); },
      [&](int64_t limit, int64_t offset) {
        return q.ListOrphanPagesByProperty(ctx, property_id, limit, offset);
      });
}

absl::StatusOr<DuplicateGroupsPage> ListDuplicateContentGroups(const ContextPtr& ctx,
                                                              storage::Database* db,
                                                              int64_t property_id, int page,
                                                              int page_size) {
  DuplicateGroupsPage out;
  // Without a database, a default page and no error are returned.
  if (db == nullptr) return out;
  static const std::string kCountSQL = absl::StrCat(
      "SELECT COUNT(*) FROM (SELECT 1 FROM scrape_results WHERE ", std::string(kDuplicateWhere),
      " GROUP BY content_hash HAVING COUNT(*) > 1)");
  int64_t total = 0;
  {
    ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
    storage::ScanCache scan(*conn);
    ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kCountSQL));
    RETURN_IF_ERROR(stmt->BindAll(property_id));
    RETURN_IF_ERROR(stmt->StepRow());
    total = stmt->ColumnInt64(0);
  }
  const Paging paging = CorrectPaging(page, page_size, kDefaultDuplicateGroupPageSize);
  // An offset at or past the number of groups skips the group query, leaving groups empty while
  // still reporting the total.
  if (paging.offset < total) {
    ASSIGN_OR_RETURN(out.groups,
                     QueryGroups(ctx, db, property_id, paging.page_size, paging.offset));
  }
  out.total = total;
  out.page = paging.page;
  out.page_size = paging.page_size;
  return out;
}

absl::StatusOr<std::vector<DuplicateContentGroup>> AllDuplicateContentGroups(
    const ContextPtr& ctx, storage::Database* db, int64_t property_id) {
  // Without a database, no groups and no error; otherwise every group, ordered as in the paged
  // list.
  if (db == nullptr) return std::vector<DuplicateContentGroup>{};
  // LIMIT -1: no limit.
  return QueryGroups(ctx, db, property_id, -1, 0);
}

}  // namespace orbisk::reports
