// The structured data of a property: which schema.org types its pages
// declare in JSON-LD, on how many pages, how many of those pages have
// validation errors, which search-result features ("rich results") each type
// may earn, and the pages with structured data, worst first.
//
//   ASSIGN_OR_RETURN(reports::SchemaCoverage coverage,
//                    reports::SchemaCoverageForProperty(ctx, queries, property_id, 100));
//
// Stored JSON-LD is validated afresh in the property's validation mode with
// the vocabulary at hand (never waiting for the network, as every reader of
// stored pages).
//
// Thread-safety: pure functions, and a storage read as safe as the Queries
// given; validation uses the process-wide schema registry, which has its own
// lock.
#ifndef ORBISK_REPORTS_SCHEMA_COVERAGE_H_
#define ORBISK_REPORTS_SCHEMA_COVERAGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"
#include "model/result.h"
#include "nlohmann/json.hpp"
#include "storage/queries.h"

namespace orbisk::reports {

// One declared type.
struct SchemaCoverageRow {
  std::string schema_type;  // as declared
  int64_t page_count = 0;
  // Of those pages, the ones with at least one error-level schema error.
  int64_t error_count = 0;
  // The hints of every page declaring the type, sorted.
  std::vector<std::string> rich_results;
  // The first page seen with the type.
  std::string sample_url;

  bool operator==(const SchemaCoverageRow&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("SchemaType", &SchemaCoverageRow::schema_type, "schema_type"),
      encoding::MakeField("PageCount", &SchemaCoverageRow::page_count, "page_count"),
      encoding::MakeField("ErrorCount", &SchemaCoverageRow::error_count, "error_count"),
      encoding::MakeField("RichResults", &SchemaCoverageRow::rich_results, "rich_results",
                          encoding::kOmitEmpty),
      encoding::MakeField("SampleURL", &SchemaCoverageRow::sample_url, "sample_url",
                          encoding::kOmitEmpty));
};

// One page with structured data.
struct SchemaPageRow {
  std::string url;
  std::string title;
  std::string result_id;
  // In discovery order.
  std::vector<std::string> types;
  std::vector<model::SchemaError> errors;
  std::vector<std::string> rich_results;
  bool has_jsonld = false;

  bool operator==(const SchemaPageRow&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("URL", &SchemaPageRow::url, "url"),
      encoding::MakeField("Title", &SchemaPageRow::title, "title"),
      encoding::MakeField("ResultID", &SchemaPageRow::result_id, "result_id"),
      encoding::MakeField("Types", &SchemaPageRow::types, "types"),
      encoding::MakeField("Errors", &SchemaPageRow::errors, "errors", encoding::kOmitEmpty),
      encoding::MakeField("RichResults", &SchemaPageRow::rich_results, "rich_results",
                          encoding::kOmitEmpty),
      encoding::MakeField("HasJSONLD", &SchemaPageRow::has_jsonld, "has_jsonld"));
};

struct SchemaCoverage {
  int64_t pages_with_types = 0;
  int64_t pages_scanned = 0;
  // By page count (largest first), then type name in byte order.
  std::vector<SchemaCoverageRow> coverage;
  // By error-level errors, then all schema errors (most first), then URL.
  std::vector<SchemaPageRow> pages;

  bool operator==(const SchemaCoverage&) const = default;
};

// Calls `report` with each type name a JSON-LD value declares: an "@type"
// text, or the texts of an "@type" list; then the types of "@graph"; then
// those of every member whose value is an object with "@type" (objects held
// in lists are not visited). Lists are walked element by element; a text is
// read as JSON and walked when it parses. Walks iteratively, so any nesting
// the JSON reader accepts is safe.
void walkTypes(const nlohmann::json& value, const std::function<void(std::string_view)>& report);

// The distinct type names of a value (trimmed, empty ones dropped), in the
// order found. A null value gives none.
std::vector<std::string> ExtractSchemaTypes(const nlohmann::json& value);

// The rich-result hints of one type name, from a fixed table tested on the
// lower-cased name: the first row whose substring matches gives the hints.
std::vector<std::string> richHintsForType(std::string_view type);

// The hints of `types`, each once, in the order the types give them.
std::vector<std::string> RichResultHints(const std::vector<std::string>& types);

// Pages read, newest update first.
inline constexpr int64_t kSchemaCoveragePageLimit = 10000;
inline constexpr int kDefaultSchemaPageLimit = 100;

// The coverage of the property's newest kSchemaCoveragePageLimit pages.
// `page_limit` cuts the page rows (below 1: 100). `mode` is the JSON-LD
// validation mode ("google" or strict). The read's error is returned with
// an empty result.
absl::StatusOr<SchemaCoverage> SchemaCoverageForProperty(const ContextPtr& ctx,
                                                         const storage::Queries& q,
                                                         int64_t property_id, int32_t page_limit,
                                                         std::string_view mode);

}  // namespace orbisk::reports

#endif  // ORBISK_REPORTS_SCHEMA_COVERAGE_H_
