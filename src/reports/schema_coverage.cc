#include "reports/schema_coverage.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "analysis/jsonld_registry.h"
#include "analysis/jsonld_validation.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json_parse.h"

namespace orbisk::reports {
namespace {

struct HintRow {
  std::vector<std::string_view> substrings;
  std::vector<std::string_view> hints;
};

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

bool IsErrorLevel(const model::SchemaError& e) {
  return e.severity.empty() || e.severity == model::kSeverityError;
}

// The property's newest kSchemaCoveragePageLimit pages with their stored
// JSON-LD: identity and title from the rows (their first bytes), the JSON-LD
// from the index of the pages that have some (in the rows it is stored
// behind the page bodies), matched on the rowid.
absl::StatusOr<std::vector<storage::ScrapeResultJSONLDRow>> ReadNewestWithJSONLD(
    const ContextPtr& ctx, storage::Database* db, int64_t property_id) {
  static constexpr std::string_view kPages =
      "SELECT rowid, id, url, title FROM scrape_results WHERE property_id = ? "
      "ORDER BY updated_at DESC LIMIT ?";
  static constexpr std::string_view kJSONLD =
      "SELECT rowid, jsonld_json FROM scrape_results "
      "INDEXED BY idx_scrape_results_property_jsonld "
      "WHERE property_id = ? AND jsonld_json IS NOT NULL";
  std::vector<storage::ScrapeResultJSONLDRow> rows;
  absl::flat_hash_map<int64_t, size_t> index;
  ASSIGN_OR_RETURN(storage::Lease conn, db->Acquire(ctx));
  {
    ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kPages));
    RETURN_IF_ERROR(stmt->BindAll(property_id, kSchemaCoveragePageLimit));
    while (true) {
      ASSIGN_OR_RETURN(bool row, stmt->Step());
      if (!row) break;
      index[stmt->ColumnInt64(0)] = rows.size();
      storage::ScrapeResultJSONLDRow r;
      r.id = stmt->ColumnText(1);
      r.url = stmt->ColumnText(2);
      r.title = stmt->ColumnOptionalText(3);
      rows.push_back(std::move(r));
    }
  }
  if (rows.empty()) return rows;
  ASSIGN_OR_RETURN(storage::Statement * stmt, conn->Cached(kJSONLD));
  RETURN_IF_ERROR(stmt->BindAll(property_id));
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt->Step());
    if (!row) break;
    auto it = index.find(stmt->ColumnInt64(0));
    if (it != index.end()) rows[it->second].jsonld_json = stmt->ColumnOptionalText(1);
  }
  return rows;
}

}  // namespace

void walkTypes(const nlohmann::json& value, const std::function<void(std::string_view)>& report) {
  // Values parsed from texts live here while the walk needs them.
  std::deque<nlohmann::json> parsed;
  std::vector<const nlohmann::json*> stack = {&value};
  std::vector<const nlohmann::json*> children;
  while (!stack.empty()) {
    const nlohmann::json* v = stack.back();
    stack.pop_back();
    children.clear();
    if (v->is_array()) {
      for (const nlohmann::json& e : *v) children.push_back(&e);
    } else if (v->is_string()) {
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
      if (auto graph = v->find("@graph"); graph != v->end()) children.push_back(&*graph);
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
  walkTypes(value, [&](std::string_view name) {
    std::string t(TrimSpace(name));
    if (t.empty() || !seen.insert(t).second) return;
    types.push_back(std::move(t));
  });
  return types;
}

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
  ASSIGN_OR_RETURN(std::vector<storage::ScrapeResultJSONLDRow> rows,
                   ReadNewestWithJSONLD(ctx, q.db(), property_id));
  SchemaCoverage out;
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
  // Loaded once before the pages are checked side by side.
  registry.LoadDefinitions(nullptr, analysis::VocabularySource::kOffline).IgnoreError();

  // Each page's types, findings and hints, worked out on two threads (the
  // validation dominates), then tallied in page order.
  struct Checked {
    std::vector<std::string> types;
    std::vector<model::SchemaError> errors;
    int64_t error_level = 0;
  };
  std::vector<Checked> checked(rows.size());
  auto check = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      storage::ScrapeResultJSONLDRow& row = rows[i];
      nlohmann::json value;
      if (row.jsonld_json.has_value() && !TrimSpace(*row.jsonld_json).empty()) {
        if (absl::StatusOr<nlohmann::json> parsed = encoding::ParseJSON(*row.jsonld_json);
            parsed.ok()) {
          value = *std::move(parsed);
        }
      }
      row.jsonld_json.reset();
      checked[i].types = ExtractSchemaTypes(value);
      if (checked[i].types.empty()) continue;
      checked[i].errors = analysis::Validate(registry, value, options);
      checked[i].error_level =
          std::count_if(checked[i].errors.begin(), checked[i].errors.end(), IsErrorLevel);
    }
  };
  const size_t half = rows.size() / 2;
  std::thread helper;
  try {
    helper = std::thread(check, half, rows.size());
  } catch (const std::system_error&) {
    check(half, rows.size());
  }
  check(0, half);
  if (helper.joinable()) helper.join();

  for (size_t i = 0; i < rows.size(); ++i) {
    storage::ScrapeResultJSONLDRow& row = rows[i];
    std::vector<std::string>& types = checked[i].types;
    if (types.empty()) continue;
    ++out.pages_with_types;
    const int64_t error_level = checked[i].error_level;
    std::vector<std::string> hints = RichResultHints(types);
    for (const std::string& type : types) {
      TypeTally& t = tallies[type];
      ++t.pages;
      if (t.sample_url.empty()) t.sample_url = row.url;
      if (error_level > 0) ++t.pages_with_errors;
      t.hints.insert(hints.begin(), hints.end());
    }
    Ranked ranked;
    ranked.row.url = std::move(row.url);
    ranked.row.title = row.title.value_or("");
    ranked.row.result_id = std::move(row.id);
    ranked.row.types = std::move(types);
    ranked.row.errors = std::move(checked[i].errors);
    ranked.row.rich_results = std::move(hints);
    ranked.row.has_jsonld = true;
    ranked.error_level = error_level;
    pages.push_back(std::move(ranked));
  }

  for (auto& [type, t] : tallies) {
    out.coverage.push_back({type, t.pages, t.pages_with_errors,
                            std::vector<std::string>(t.hints.begin(), t.hints.end()),
                            std::move(t.sample_url)});
  }
  std::stable_sort(out.coverage.begin(), out.coverage.end(),
                   [](const SchemaCoverageRow& a, const SchemaCoverageRow& b) {
                     return a.page_count > b.page_count;
                   });

  std::sort(pages.begin(), pages.end(), [](const Ranked& a, const Ranked& b) {
    if (a.error_level != b.error_level) return a.error_level > b.error_level;
    if (a.row.errors.size() != b.row.errors.size()) {
      return a.row.errors.size() > b.row.errors.size();
    }
    return a.row.url < b.row.url;
  });
  const size_t limit = static_cast<size_t>(page_limit < 1 ? kDefaultSchemaPageLimit : page_limit);
  if (pages.size() > limit) pages.resize(limit);
  out.pages.reserve(pages.size());
  for (Ranked& p : pages) out.pages.push_back(std::move(p.row));
  return out;
}

}  // namespace orbisk::reports
