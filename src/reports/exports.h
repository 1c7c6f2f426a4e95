// The two machine-readable exports of a property: the dashboard summary as
// one indented JSON document, and every stored page as JSON Lines (one
// compact JSON object per page, analytics figures included). Both write to
// a byte sink the caller gives (a file, standard output, a buffer in tests).
//
//   StringSink sink;
//   RETURN_IF_ERROR(WriteWebpagesJSONL(ctx, q, 3, sink));
//
// JSON rules shared by both: map keys sorted, "<", ">" and "&" written as
// \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, and each byte that
// is not valid UTF-8 written as U+FFFD, so every line parses as JSON.
//
// Thread-safety: pure functions over the sink given; the page stream reads
// through the statement set (see storage/queries.h).
#ifndef ORBISK_REPORTS_EXPORTS_H_
#define ORBISK_REPORTS_EXPORTS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "absl/status/status.h"
#include "common/context.h"
#include "encoding/record.h"
#include "reports/dashboard.h"
#include "storage/queries.h"

namespace orbisk::reports {

// Where an export writes its bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends `data`. An error ends the export and is returned by it.
  virtual absl::Status Write(std::string_view data) = 0;
};

// A sink that keeps what it is given.
class StringSink final : public ByteSink {
 public:
  absl::Status Write(std::string_view data) override {
    text_.append(data);
    return absl::OkStatus();
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The dashboard summary document.
struct dashboardSummaryExport {
  std::string ExportedAt;  // RFC 3339 UTC
  int64_t PropertyID = 0;
  std::string PropertyName;
  int64_t TotalPages = 0;
  int64_t PagesWithIssues = 0;
  int64_t PagesWithWarnings = 0;
  int64_t PagesWithSuggestions = 0;
  int64_t PagesWithImprovements = 0;
  int64_t ImprovementOpportunityScore = 0;
  CountMap IssueCountBySeverity;
  int64_t Non200Count = 0;
  int64_t TotalWords = 0;
  double AvgWordsPerPage = 0;
  int64_t TotalImages = 0;
  int64_t InternalLinksCount = 0;
  int64_t ExternalLinksCount = 0;
  double AvgRedirects = 0;
  int64_t MaxRedirects = 0;
  double AvgResponseTimeMs = 0;
  int64_t MaxResponseTimeMs = 0;
  CountMap IssueCountByCategory;

  using R = dashboardSummaryExport;
  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ExportedAt", &R::ExportedAt, "exported_at"),
      encoding::MakeField("PropertyID", &R::PropertyID, "property_id"),
      encoding::MakeField("PropertyName", &R::PropertyName, "property_name"),
      encoding::MakeField("TotalPages", &R::TotalPages, "total_pages"),
      encoding::MakeField("PagesWithIssues", &R::PagesWithIssues, "pages_with_issues"),
      encoding::MakeField("PagesWithWarnings", &R::PagesWithWarnings, "pages_with_warnings"),
      encoding::MakeField("PagesWithSuggestions", &R::PagesWithSuggestions,
                          "pages_with_suggestions"),
      encoding::MakeField("PagesWithImprovements", &R::PagesWithImprovements,
                          "pages_with_improvements"),
      encoding::MakeField("ImprovementOpportunityScore", &R::ImprovementOpportunityScore,
                          "improvement_opportunity_score"),
      encoding::MakeField("IssueCountBySeverity", &R::IssueCountBySeverity,
                          "issue_count_by_severity"),
      encoding::MakeField("Non200Count", &R::Non200Count, "non_200_count"),
      encoding::MakeField("TotalWords", &R::TotalWords, "total_words"),
      encoding::MakeField("AvgWordsPerPage", &R::AvgWordsPerPage, "avg_words_per_page"),
      encoding::MakeField("TotalImages", &R::TotalImages, "total_images"),
      encoding::MakeField("InternalLinksCount", &R::InternalLinksCount, "internal_links_count"),
      encoding::MakeField("ExternalLinksCount", &R::ExternalLinksCount, "external_links_count"),
      encoding::MakeField("AvgRedirects", &R::AvgRedirects, "avg_redirects"),
      encoding::MakeField("MaxRedirects", &R::MaxRedirects, "max_redirects"),
      encoding::MakeField("AvgResponseTimeMs", &R::AvgResponseTimeMs, "avg_response_time_ms"),
      encoding::MakeField("MaxResponseTimeMs", &R::MaxResponseTimeMs, "max_response_time_ms"),
      encoding::MakeField("IssueCountByCategory", &R::IssueCountByCategory,
                          "issue_count_by_category"));
};

// `dashboardSummaryExportFromMetrics`: the figures copied from `m`; the
// export time is left empty.
dashboardSummaryExport dashboardSummaryExportFromMetrics(int64_t property_id,
                                                         std::string_view property_name,
                                                         const DashboardMetrics& m);

// The summary as the export writes it: indented by two blanks, no line
// feed after the closing brace.
std::string DashboardSummaryJSON(const dashboardSummaryExport& summary);

// Page rows per listing block: `on_block(page)` is called before the first
// row of each block of this many rows (page 1, 2, ...), and once more after
// a last block that was full, as a paged listing would ask for one more.
inline constexpr int kWebpagesBlockRows = 500;

// Writes every stored page of the property, most recently updated first,
// as one JSON line each (the page result with its analytics figures and
// JSON-LD findings worked out afresh in `jsonld_mode`), reading, encoding
// and writing one page at a time. Errors: "list results: <error>" when the
// pages cannot be read, "write: <error>" when the sink fails; lines written
// before a failure stay written.
absl::Status WriteWebpagesJSONL(const ContextPtr& ctx, const storage::Queries& q,
                                int64_t property_id, std::string_view jsonld_mode,
                                ByteSink& sink,
                                const std::function<void(int page)>& on_block = nullptr);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_EXPORTS_H_
