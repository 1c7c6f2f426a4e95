// Link, duplicate and orphan reports, and near-duplicate groups.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "cli/render.h"
#include "cli/service.h"
#include "common/status_macros.h"
#include "encoding/csv.h"
#include "encoding/record.h"
#include "model/result.h"
#include "reports/near_duplicates.h"
#include "reports/page_lists.h"

namespace orbisk::cli {
namespace {

using encoding::kNoFlags;
using encoding::MakeField;


// One line of `report-redirects`.
struct RedirectRow {
  std::string url;
  int status_code = 0;
  int redirect_count = 0;
  std::string title;

  static constexpr auto kFields = std::make_tuple(
      MakeField("URL", &RedirectRow::url, "url", kNoFlags, "url"),
      MakeField("StatusCode", &RedirectRow::status_code, "status_code", kNoFlags, "status_code"),
      MakeField("RedirectCount", &RedirectRow::redirect_count, "redirect_count", kNoFlags,
                "redirect_count"),
      MakeField("Title", &RedirectRow::title, "title", kNoFlags, "title"));
};

// One line of `report-broken-links`: the broken page and the stored pages
// that link to it, so the bad link can be found.
struct BrokenRow {
  std::string url;
  int status_code = 0;
  std::string title;
  std::vector<std::string> linked_from;

  static constexpr auto kFields = std::make_tuple(
      MakeField("URL", &BrokenRow::url, "url", kNoFlags, "url"),
      MakeField("StatusCode", &BrokenRow::status_code, "status_code", kNoFlags, "status_code"),
      MakeField("Title", &BrokenRow::title, "title", kNoFlags, "title"),
      MakeField("LinkedFrom", &BrokenRow::linked_from, "linked_from", encoding::kEmptyNotNull,
                "linked_from"));
};

// The table shows this many linking pages per broken URL and counts the
// rest; CSV, JSON and YAML carry them all.
constexpr size_t kTableLinkedFrom = 5;

// The linking pages in one cell: URLs never hold a blank, so a blank
// separates them.
std::string LinkedFromCell(const std::vector<std::string>& urls, size_t limit) {
  if (urls.size() <= limit) return absl::StrJoin(urls, " ");
  std::vector<std::string> shown(urls.begin(), urls.begin() + static_cast<std::ptrdiff_t>(limit));
  return absl::StrCat(absl::StrJoin(shown, " "), " (+", urls.size() - limit, " more)");
}

// One group of `report-duplicates`.
struct DupRow {
  std::string content_hash;
  int64_t count = 0;
  std::vector<std::string> urls;

  static constexpr auto kFields = std::make_tuple(
      MakeField("ContentHash", &DupRow::content_hash, "content_hash", kNoFlags, "content_hash"),
      MakeField("Count", &DupRow::count, "count", kNoFlags, "count"),
      MakeField("URLs", &DupRow::urls, "urls", kNoFlags, "urls"));
};

// The paged-list commands share their options: -property-id, -page,
// -limit (100 per page) and -o.
struct ListOptions {
  const int64_t* limit = nullptr;
};

ListOptions AddListFlags(Command& cmd, std::string_view limit_help, int64_t default_limit) {
  cmd.AddPropertyIDFlag();
  cmd.AddPageFlag();
  ListOptions options;
  options.limit = cmd.flags().Int("limit", default_limit, limit_help);
  cmd.AddOutputFlag();
  cmd.Parse();
  return options;
}

using PageListFn = absl::StatusOr<reports::PagedResults> (*)(const ContextPtr&,
                                                             const storage::Queries&, int64_t,
                                                             int, int, reports::Total);

// Orphans: one url/status/title line per page.
absl::Status RunLinkList(Command& cmd, PageListFn list) {
  const ListOptions options = AddListFlags(cmd, "Items per page", 100);
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  ASSIGN_OR_RETURN(reports::PagedResults pages,
                   list(cmd.context(), *set.q, property_id, ClampToInt(cmd.page()),
                        ClampToInt(*options.limit), reports::Total::kSkip));
  RETURN_IF_ERROR(PrintList(cmd.output_format(), PageRows(pages.results), PageRowLayout()));
  return absl::OkStatus();
}

}  // namespace

absl::Status RunReportBrokenLinks(Command& cmd) {
  const ListOptions options = AddListFlags(cmd, "Items per page", 100);
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  ASSIGN_OR_RETURN(reports::PagedResults pages,
                   reports::ListBrokenLinks(cmd.context(), *set.q, property_id,
                                            ClampToInt(cmd.page()), ClampToInt(*options.limit),
                                            reports::Total::kSkip));
  ASSIGN_OR_RETURN(std::vector<std::vector<std::string>> linked_from,
                   reports::PagesLinkingTo(cmd.context(), *set.db, property_id, pages.results));
  std::vector<BrokenRow> rows;
  rows.reserve(pages.results.size());
  for (size_t i = 0; i < pages.results.size(); ++i) {
    const model::Result& r = pages.results[i];
    rows.push_back({r.url, r.status_code, r.title, std::move(linked_from[i])});
  }
  ListLayout<BrokenRow> layout;
  layout.csv_header = {"url", "status_code", "title", "linked_from"};
  layout.csv_row = [](const BrokenRow& r) {
    return std::vector<std::string>{r.url, encoding::CsvCell(r.status_code), r.title,
                                    absl::StrJoin(r.linked_from, " ")};
  };
  layout.table_line = [](const BrokenRow& r) {
    return absl::StrFormat("%s\t%d\t%s\t%s\n", r.url, r.status_code, r.title,
                           LinkedFromCell(r.linked_from, kTableLinkedFrom));
  };
  RETURN_IF_ERROR(PrintList(cmd.output_format(), rows, layout));
  set.Close();
  return absl::OkStatus();
}

absl::Status RunReportRedirects(Command& cmd) {
  const ListOptions options = AddListFlags(cmd, "Items per page", 100);
  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  ASSIGN_OR_RETURN(reports::PagedResults pages,
                   reports::ListRedirects(cmd.context(), *set.q, property_id,
                                          ClampToInt(cmd.page()), ClampToInt(*options.limit)));
  std::vector<RedirectRow> rows;
  rows.reserve(pages.results.size());
  for (const model::Result& r : pages.results) {
    rows.push_back({r.url, r.status_code, r.redirect_count, r.title});
  }
  ListLayout<RedirectRow> layout;
  layout.csv_header = {"url", "status_code", "redirect_count", "title"};
  layout.csv_row = [](const RedirectRow& r) {
    return std::vector<std::string>{r.url, encoding::CsvCell(r.status_code),
                                    encoding::CsvCell(r.redirect_count), r.title};
  };
  layout.table_line = [](const RedirectRow& r) {
    return absl::StrFormat("%s\t%d redirects\t%s\n", r.url, r.redirect_count, r.title);
  };
  RETURN_IF_ERROR(PrintList(cmd.output_format(), rows, layout));
  return absl::OkStatus();
}

absl::Status RunReportDuplicates(Command& cmd) {
  const ListOptions options = AddListFlags(cmd, "Groups per page", 50);
  ASSIGN_OR_RETURN(std::unique_ptr<storage::Database> db, cmd.OpenDatabase());
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*db));
  ASSIGN_OR_RETURN(reports::DuplicateGroupsPage groups,
                   reports::ListDuplicateContentGroups(cmd.context(), db.get(), property_id,
                                                       ClampToInt(cmd.page()),
                                                       ClampToInt(*options.limit)));
  std::vector<DupRow> rows;
  rows.reserve(groups.groups.size());
  for (reports::DuplicateContentGroup& g : groups.groups) {
    rows.push_back({std::move(g.content_hash), g.count, std::move(g.urls)});
  }
  ListLayout<DupRow> layout;
  layout.csv_header = {"content_hash", "count", "urls"};
  layout.csv_row = [](const DupRow& r) {
    return std::vector<std::string>{r.content_hash, encoding::CsvCell(r.count),
                                    absl::StrJoin(r.urls, ", ")};
  };
  layout.table_line = [](const DupRow& r) {
    return absl::StrFormat("%s\t%d\t%s\n", r.content_hash, r.count, absl::StrJoin(r.urls, ", "));
  };
  RETURN_IF_ERROR(PrintList(cmd.output_format(), rows, layout));
  db->Close().IgnoreError();
  return absl::OkStatus();
}

absl::Status RunReportOrphans(Command& cmd) {
  return RunLinkList(cmd, &reports::ListOrphanPages);
}

absl::Status RunReportNearDuplicates(Command& cmd) {
  cmd.AddPropertyIDFlag();
  const std::string* method =
      cmd.flags().String("method", "jaccard", "Similarity method: jaccard|semantic");
  cmd.AddOutputFlag();
  cmd.Parse();
  ASSIGN_OR_RETURN(ServiceSet s, OpenService(cmd));
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*s.set.db));
  ASSIGN_OR_RETURN(std::vector<reports::NearDuplicateGroup> groups,
                   s.service->GetNearDuplicateGroups(property_id, *method));
  // The method column shows the option as typed.
  const std::string typed = *method;
  ListLayout<reports::NearDuplicateGroup> layout;
  layout.csv_header = {"method", "similarity", "count", "urls"};
  layout.csv_row = [&typed](const reports::NearDuplicateGroup& g) {
    return std::vector<std::string>{typed, absl::StrFormat("%.3f", g.SimilarityScore),
                                    encoding::CsvCell(g.URLs.size()),
                                    absl::StrJoin(g.URLs, ", ")};
  };
  const std::string table_method = TableCell(typed);
  layout.table_line = [&table_method](const reports::NearDuplicateGroup& g) {
    return absl::StrFormat("%s\t%.2f\t%d\t%s\n", table_method, g.SimilarityScore,
                           g.URLs.size(), absl::StrJoin(g.URLs, ", "));
  };
  return PrintList(cmd.output_format(), groups, layout);
}

}  // namespace orbisk::cli
