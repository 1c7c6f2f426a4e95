/*
 * Builds a property's structured-data report from the JSON-LD stored with its scraped pages.
 * walkTypes walks one JSON-LD value depth-first with an explicit stack, and ExtractSchemaTypes
 * turns its reports into distinct trimmed names. richHintsForType and RichResultHints map those
 * names to rich-result hints through a fixed substring table. SchemaCoverageForProperty reads the
 * stored rows, parses and validates each block offline, and tallies pages and error pages per
 * type. It then orders the type rows by page count and the page rows worst first.
 */
#include "reports/schema_coverage.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "analysis/jsonld_registry.h"
#include "analysis/jsonld_validation.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json_parse.h"

namespace orbisk::reports {
namespace {

// One table row: if any of `substrings` occurs in the lower-cased type name, `hints` are that
// name's hints.
struct HintRow {
  std::vector<std::string_view> substrings;
  std::vector<std::string_view> hints;
};

// Rows are tried in order and the first match wins, so order is priority: "ProductReview"
// lower-cases to "productreview", which matches the product row before the review row and gets
// only the product hints. The table is heap-allocated once and never destroyed.
const std::vector<HintRow>& HintTable() {
  static const auto* table = new std::vector<HintRow>{
      {{"faq"}, {"FAQPage markup (FAQ rich results mostly retired)"}},
      {{"product"}, {"Product rich result", "Merchant listings"}},
      {{"article", "newsarticle", "blogposting"}, {"Article rich result"}},
      {{"recipe"}, {"Recipe rich result"}},
      {{"event"}, {"Event rich result"}},
      {{"localbusiness", "restaurant", "store"}, {"Local business rich result"}},
      {{"organization"}, {"Organization knowledge panel (indirect)"}},
      {{"breadcrumb"}, {"Breadcrumb rich result"}},
      {{"review", "aggregaterating"}, {"Review snippet stars"}},
      {{"howto"}, {"HowTo markup (How-to rich results retired)"}},
      {{"videoobject"}, {"Video rich result"}},
      {{"jobposting"}, {"Job posting rich result"}},
  };
  return *table;
}

// A schema error with no severity counts as error-level, like one marked kSeverityError.
bool IsErrorLevel(const model::SchemaError& e) {
  return e.severity.empty() || e.severity == model::kSeverityError;
}

}  // namespace

// Children are pushed in reverse so they pop in discovery order, which makes the walk a
// depth-first preorder. For {"@type":"Product","aggregateRating":{"@type":"AggregateRating"}},
// Product is reported, then the member object is popped and AggregateRating is reported.
void walkTypes(const nlohmann::json& value, const std::function<void(std::string_view)>& report) {
  // Values parsed from texts live here while the walk needs them.
  std::deque<nlohmann::json> parsed;
  // Values parsed from strings go in a deque because emplace_back on a deque keeps earlier
  // elements in place, so pointers already on the stack stay valid.
  std::vector<const nlohmann::json*> stack = {&value};
  std::vector<const nlohmann::json*> children;
  while (!stack.empty()) {
    const nlohmann::json* v = stack.back();
    stack.pop_back();
    children.clear();
    if (v->is_array()) {
      for (const nlohmann::json& e : *v) children.push_back(&e);
    } else if (v->is_string()) {
      // A string that does not parse is dropped silently; one that parses is walked as if it stood
      // in its place.
      absl::StatusOr<nlohmann::json> inner = encoding::ParseJSON(v->get_ref<const std::string&>());
      if (inner.ok()) children.push_back(&parsed.emplace_back(*std::move(inner)));
    } else if (v->is_object()) {
      if (auto type = v->find("@type"); type != v->end()) {
        if (type->is_string()) {
          report(type->get_ref<const std::string&>());
        } else if (type->is_array()) {
          for (const nlohmann::json& t : *type) {
            if (t.is_string()) report(t.get_ref<const std::string&>());
          }
        }
      }
      // Every "@graph" value is pushed, whatever its kind, so a graph list has its elements
      // walked.
      if (auto graph = v->find("@graph"); graph != v->end()) children.push_back(&*graph);
      // Members are visited in the object's key order; arrays and objects without "@type" are
      // skipped here.
      for (const nlohmann::json& member : *v) {
        if (member.is_object() && member.contains("@type")) children.push_back(&member);
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

std::vector<std::string> ExtractSchemaTypes(const nlohmann::json& value) {
  std::vector<std::string> types;
  if (value.is_null()) return types;
  absl::flat_hash_set<std::string> seen;
  // The walk may report the same name more than once, for example when a nested object repeats it.
  // The set keeps only the first trimmed copy, and blank names are dropped.
  walkTypes(value, [&](std::string_view name) {
    std::string t(TrimSpace(name));
    if (t.empty() || !seen.insert(t).second) return;
    types.push_back(std::move(t));
  });
  return types;
}

// ToLowerUnicode makes the match case-blind, so "aggregateRating" and "AggregateRating" both hit
// the review row.
std::vector<std::string> richHintsForType(std::string_view type) {
  const std::string lower = ToLowerUnicode(type);
  for (const HintRow& row : HintTable()) {
    for (std::string_view s : row.substrings) {
      if (lower.find(s) != std::string::npos) {
        return std::vector<std::string>(row.hints.begin(), row.hints.end());
      }
    }
  }
  return {};
}

// The linear find keeps the first-seen order of each hint. Product then AggregateRating gives the
// two product hints, then "Review snippet stars".
std::vector<std::string> RichResultHints(const std::vector<std::string>& types) {
  std::vector<std::string> hints;
  for (const std::string& type : types) {
    for (std::string& h : richHintsForType(type)) {
      if (std::find(hints.begin(), hints.end(), h) == hints.end()) hints.push_back(std::move(h));
    }
  }
  return hints;
}

absl::StatusOr<SchemaCoverage> SchemaCoverageForProperty(const ContextPtr& ctx,
                                                         const storage::Queries& q,
                                                         int64_t property_id, int32_t page_limit,
                                                         std::string_view mode) {
  // At most kSchemaCoveragePageLimit rows are read, starting at offset 0. `page_limit` cuts only
  // the page rows returned at the end.
  ASSIGN_OR_RETURN(std::vector<storage::ScrapeResultJSONLDRow> rows,
                   q.ListScrapeResultJSONLDByProperty(ctx, property_id, kSchemaCoveragePageLimit, 0));
  SchemaCoverage out;
  // Every row read counts as scanned, including rows with no JSON-LD or with text that does not
  // parse.
  out.pages_scanned = static_cast<int64_t>(rows.size());

  struct TypeTally {
    int64_t pages = 0;
    int64_t pages_with_errors = 0;
    std::set<std::string> hints;
    std::string sample_url;
  };
  std::map<std::string, TypeTally> tallies;
  struct Ranked {
    SchemaPageRow row;
    int64_t error_level = 0;
  };
  std::vector<Ranked> pages;

  analysis::ValidateOptions options;
  options.mode = std::string(mode);
  options.source = analysis::VocabularySource::kOffline;
  analysis::Registry& registry = analysis::GetRegistry();

  for (storage::ScrapeResultJSONLDRow& row : rows) {
    nlohmann::json value;
    // Missing, blank or unparseable text leaves `value` null, so ExtractSchemaTypes finds no types
    // and the page is skipped below.
    if (row.jsonld_json.has_value() && !TrimSpace(*row.jsonld_json).empty()) {
      if (absl::StatusOr<nlohmann::json> parsed = encoding::ParseJSON(*row.jsonld_json);
          parsed.ok()) {
        value = *std::move(parsed);
      }
    }
    // Frees each stored text once it has been parsed; the rows themselves stay in `rows` until the
    // function returns.
    row.jsonld_json.reset();
    std::vector<std::string> types = ExtractSchemaTypes(value);
    if (types.empty()) continue;
    ++out.pages_with_types;
    std::vector<model::SchemaError> errors = analysis::Validate(registry, value, options);
    // A page counts toward pages_with_errors only through its error-level errors. Warnings still
    // appear in the page row's errors and in the sort below.
    const int64_t error_level = std::count_if(errors.begin(), errors.end(), IsErrorLevel);
    std::vector<std::string> hints = RichResultHints(types);
    for (const std::string& type : types) {
      // Every hint of the page is added to each of its types, so a type with no hint of its own,
      // such as Offer beside Product, gets the page's hints too.
      TypeTally& t = tallies[type];
      ++t.pages;
      // Rows come newest first, so the sample is the newest page declaring the type.
      if (t.sample_url.empty()) t.sample_url = row.url;
      if (error_level > 0) ++t.pages_with_errors;
      t.hints.insert(hints.begin(), hints.end());
    }
    Ranked ranked;
    ranked.row.url = std::move(row.url);
    ranked.row.title = row.title.value_or("");
    ranked.row.result_id = std::move(row.id);
    ranked.row.types = std::move(types);
    ranked.row.errors = std::move(errors);
    ranked.row.rich_results = std::move(hints);
    ranked.row.has_jsonld = true;
    ranked.error_level = error_level;
    pages.push_back(std::move(ranked));
  }

  // The map is walked in type-name byte order, and the stable sort on page_count keeps that order
  // for ties. The std::set makes each type's hints sorted.
  for (auto& [type, t] : tallies) {
    out.coverage.push_back({type, t.pages, t.pages_with_errors,
                            std::vector<std::string>(t.hints.begin(), t.hints.end()),
                            std::move(t.sample_url)});
  }
  std::stable_sort(out.coverage.begin(), out.coverage.end(),
                   [](const SchemaCoverageRow& a, const SchemaCoverageRow& b) {
                     return a.page_count > b.page_count;
                   });

  // Pages are ordered by error-level count, then by all errors, most first, then by URL ascending.
  std::sort(pages.begin(), pages.end(), [](const Ranked& a, const Ranked& b) {
    if (a.error_level != b.error_level) return a.error_level > b.error_level;
    if (a.row.errors.size() != b.row.errors.size()) {
      return a.row.errors.size() > b.row.errors.size();
    }
    return a.row.url < b.row.url;
  });
  // A page_limit of 0 or less falls back to kDefaultSchemaPageLimit.
  const size_t limit = static_cast<size_t>(page_limit < 1 ? kDefaultSchemaPageLimit : page_limit);
  if (pages.size() > limit) pages.resize(limit);
  out.pages.reserve(pages.size());
  for (Ranked& p : pages) out.pages.push_back(std::move(p.row));
  return out;
}

}  // namespace orbisk::reports
