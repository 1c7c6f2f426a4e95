/*
 * Defines one table of page columns that ties each column of a stored page row to a field of the
 * crawled result, with its SQL type, the select lists that include it, how an upsert writes it,
 * and the functions that encode a result into the row and decode the row back. PageColumns builds
 * the table on first use; PageSelect filters it by a set bitmask into an ordered list that both
 * builds the SELECT list and reads the statement, so both steps must use the same PageSelect.
 * UpsertColumns gives the written columns, which BindPageColumn binds from a row. Decoders leave a
 * result field untouched when its column is NULL or fails to decode.
 */
#include "storage/page_columns.h"

#include <map>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/hash.h"
#include "encoding/json.h"
#include "storage/page_rows.h"
#include "url/keys.h"

namespace orbisk::storage {
namespace {

// ---------------------------------------------------------------------------
// Encodings.

// Decodes `text` into a fresh value; true and *out replaced on success,
// *out untouched on any failure.
template <class T>
bool Decode(std::string_view text, T* out) {
  // Parsing into a fresh value means a parse that fails halfway never leaves *out partly filled.
  T value{};
  if (!encoding::FromJSON(text, &value).ok()) return false;
  *out = std::move(value);
  return true;
}

// Present, non-empty, and not an empty list, empty object or null.
bool HasJSONContent(const NullString& column) {
  // The comparisons are exact, so "[]" has no content but " []" with a space, or "[1]", counts as
  // content.
  return column.has_value() && !column->empty() && *column != "[]" && *column != "{}" &&
         *column != "null";
}

// A text: "" is NULL.
template <auto kRow, auto kRes>
void EncodeText(int64_t, const model::Result& r, ScrapeResult* row) {
  // kRow points to a member of the row and kRes to a member of the result; an empty text is stored
  // as NULL, so "" and NULL read back the same.
  const std::string& v = r.*kRes;
  row->*kRow = v.empty() ? NullString() : NullString(v);
}
template <auto kRow, auto kRes>
void DecodeText(const ScrapeResult& row, model::Result* r) {
  // A NULL column leaves the result's field as it was; a stored empty text is still assigned.
  if ((row.*kRow).has_value()) r->*kRes = *(row.*kRow);
}

// A number: 0 is NULL.
template <auto kRow, auto kRes>
void EncodeNumber(int64_t, const model::Result& r, ScrapeResult* row) {
  const int64_t v = r.*kRes;
  // A real value of 0, such as a status code of 0, is stored as NULL and so is not told apart from
  // a missing one.
  row->*kRow = v == 0 ? NullInt64() : NullInt64(v);
}
template <auto kRow, auto kRes>
void DecodeNumber(const ScrapeResult& row, model::Result* r) {
  using T = std::remove_reference_t<decltype(r->*kRes)>;
  // The stored 64-bit value is cast to the result field's own type, which may be narrower.
  if ((row.*kRow).has_value()) r->*kRes = static_cast<T>(*(row.*kRow));
}

// Compact JSON; `kFlags` as encoding::ToJSON takes them.
template <auto kRow, auto kRes, unsigned kFlags = encoding::kNoFlags>
void EncodeJSON(int64_t, const model::Result& r, ScrapeResult* row) {
  // The column is always overwritten with whatever ToJSON returns for the field, flags such as
  // kEmptyNotNull included.
  row->*kRow = encoding::ToJSON(r.*kRes, kFlags);
}
// Read whenever the column holds text that decodes.
template <auto kRow, auto kRes>
void DecodeJSON(const ScrapeResult& row, model::Result* r) {
  const NullString& column = row.*kRow;
  // Unlike DecodeJSONContent, text such as "[]" or "null" is still handed to the decoder.
  if (column.has_value() && !column->empty()) Decode(*column, &(r->*kRes));
}
// Read only when the column holds more than an empty list, object or null.
template <auto kRow, auto kRes>
void DecodeJSONContent(const ScrapeResult& row, model::Result* r) {
  if (HasJSONContent(row.*kRow)) Decode(*(row.*kRow), &(r->*kRes));
}

// The URL a page is stored under: normalised, else as given.
std::string StoredURL(const model::Result& r) {
  // An empty result from NormalizeURL is taken as failure, and the URL is kept exactly as crawled.
  std::string url = url::NormalizeURL(r.url);
  return url.empty() ? r.url : url;
}

void EncodeID(int64_t, const model::Result& r, ScrapeResult* row) {
  // The id is derived from the same stored URL that EncodeURL writes, so two crawled spellings
  // that normalise alike map to one row.
  row->id = URLUUID(StoredURL(r));
}
void DecodeID(const ScrapeResult& row, model::Result* r) { r->id = row.id; }

// The property id comes from the caller, not from the result; the table gives this column no
// decoder.
void EncodePropertyID(int64_t property_id, const model::Result&, ScrapeResult* row) {
  row->property_id = property_id;
}

void EncodeURL(int64_t, const model::Result& r, ScrapeResult* row) { row->url = StoredURL(r); }
void DecodeURL(const ScrapeResult& row, model::Result* r) { r->url = row.url; }

// Written NULL: the findings live in seo_verification_errors now.
void EncodeLegacyFindings(int64_t, const model::Result&, ScrapeResult* row) {
  // Each rewrite clears the legacy column, so only rows not rewritten since still rely on the
  // fallback in DecodeSEOIssues.
  row->jsonld_schema_errors = std::nullopt;
}

// The SEO issues, or the legacy JSON-LD findings when the list is empty.
void DecodeSEOIssues(const ScrapeResult& row, model::Result* r) {
  // A stored "[]" decodes to an empty list and so still lets the legacy findings stand in.
  std::vector<model::VerificationIssue> seo;
  if (row.seo_verification_errors.has_value() && !row.seo_verification_errors->empty()) {
    Decode(*row.seo_verification_errors, &seo);
  }
  if (seo.empty() && HasJSONContent(row.jsonld_schema_errors)) {
    std::vector<model::SchemaError> legacy;
    if (Decode(*row.jsonld_schema_errors, &legacy)) {
      for (const model::SchemaError& e : legacy) {
        model::VerificationIssue issue;
        issue.category = "jsonld";
        issue.field = e.field;
        // For example, a legacy error with field "name" and message "missing" becomes a "jsonld"
        // issue with message "name: missing" and error severity; an empty field keeps the message
        // alone.
        issue.message = e.field.empty() ? e.message : e.field + ": " + e.message;
        issue.severity = std::string(model::kSeverityError);
        seo.push_back(std::move(issue));
      }
    }
  }
  // Always assigned, so the result's list is replaced even when both columns yield nothing.
  r->seo_verification_errors = std::move(seo);
}

// Entities are written when the page named some, so the entities another
// writer of the database (the desktop application) stored for a page survive
// a crawl that finds none.
void EncodeEntities(int64_t, const model::Result& r, ScrapeResult* row) {
  // Paired in the table with W::kKeepWhenNull: a result without entities leaves the row's column
  // unset rather than writing NULL over it.
  if (r.extracted_entities.has_value()) {
    row->extracted_entities = encoding::ToJSON(r.extracted_entities);
  }
}
void DecodeEntities(const ScrapeResult& row, model::Result* r) {
  // An empty list, object or null, or text that does not parse, leaves the result's entities
  // absent.
  if (!HasJSONContent(row.extracted_entities)) return;
  model::ExtractedEntities entities;
  if (Decode(*row.extracted_entities, &entities)) r->extracted_entities = std::move(entities);
}

// The security grade is read only when non-empty.
void DecodeGrade(const ScrapeResult& row, model::Result* r) {
  // Unlike DecodeText, an empty stored grade does not overwrite the result's value.
  if (row.security_grade.has_value() && !row.security_grade->empty()) {
    r->security_grade = *row.security_grade;
  }
}

// The accessibility columns are written only for a scanned page, so that a
// crawl without the scan keeps the stored findings.
void EncodeAccessibility(int64_t, const model::Result& r, ScrapeResult* row) {
  // The unscanned case writes nothing, and the column's W::kKeepWhenNull mode keeps what is
  // stored.
  if (r.accessibility_scanned) row->accessibility_result = encoding::ToJSON(r.accessibility_result);
}
void EncodeAccessibilityIssues(int64_t, const model::Result& r, ScrapeResult* row) {
  if (r.accessibility_scanned) {
    row->accessibility_verification_errors = encoding::ToJSON(r.accessibility_verification_errors);
  }
}
// A scan without violations is not restored.
void DecodeAccessibility(const ScrapeResult& row, model::Result* r) {
  // For example, a stored scan that decodes with an empty violations list leaves the result's
  // accessibility_result as it was.
  if (!HasJSONContent(row.accessibility_result)) return;
  model::AccessibilityResult scan;
  if (Decode(*row.accessibility_result, &scan) && !scan.violations.empty()) {
    r->accessibility_result = std::move(scan);
  }
}

// The custom extractions carry the page's agent tools under kWebMCPToolsKey.
void EncodeExtractions(int64_t, const model::Result& r, ScrapeResult* row) {
  // Without tools the map is written as is, with no kWebMCPToolsKey entry.
  if (r.webmcp_tools.empty()) {
    row->custom_extractions = encoding::ToJSON(r.custom_extractions);
    return;
  }
  // A copy keeps the result unchanged; an extraction that already uses kWebMCPToolsKey as its name
  // is overwritten by the tools.
  std::map<std::string, std::string> with_tools = r.custom_extractions;
  // The tools are JSON text nested as a string value inside the JSON map, so they are encoded
  // twice and DecodeExtractions decodes them twice.
  with_tools[std::string(kWebMCPToolsKey)] = encoding::ToJSON(r.webmcp_tools);
  row->custom_extractions = encoding::ToJSON(with_tools);
}
void DecodeExtractions(const ScrapeResult& row, model::Result* r) {
  if (!HasJSONContent(row.custom_extractions)) return;
  std::map<std::string, std::string> extractions;
  if (!Decode(*row.custom_extractions, &extractions)) return;
  // The tools entry is removed even when its text fails to decode, so it never shows up as a
  // custom extraction.
  auto tools = extractions.find(std::string(kWebMCPToolsKey));
  if (tools != extractions.end()) {
    Decode(tools->second, &r->webmcp_tools);
    extractions.erase(tools);
  }
  // Replaces the result's extractions whole once the map decodes.
  r->custom_extractions = std::move(extractions);
}

// ---------------------------------------------------------------------------
// The table.

using W = PageColumnWrite;
using R = ScrapeResult;
using M = model::Result;

// Each set constant is a bit, and a column belongs to every list whose bit is in its sets mask.
constexpr uint32_t kFull = kFullSet | kFullSetWithoutRates;
// Every select list.
constexpr uint32_t kAll = kPageSet | kFull | kErrorSet | kLightSet | kLightIssueSet |
                          kSortedAnalyticsSet;
// The lists with page bodies.
constexpr uint32_t kBodies = kPageSet | kFull | kErrorSet;
// The page set and the full set only.
constexpr uint32_t kPageAndFull = kPageSet | kFull;
// The lists with counts and figures.
constexpr uint32_t kFullAndSorted = kFull | kSortedAnalyticsSet;
// The lists with the checks of a rendered page and the custom extractions.
constexpr uint32_t kChecked = kPageSet | kFull | kErrorSet | kSortedAnalyticsSet;
// The lists with the redirect chain and X-Robots-Tag.
constexpr uint32_t kRobots = kPageSet | kFull | kLightSet | kSortedAnalyticsSet;

// Builds a TEXT column written with W::kReplace; its fields follow the table order of name, type,
// member, expression, sets, write mode, encoder and decoder.
template <auto kRow, auto kRes>
PageColumn Text(std::string_view name, uint32_t sets) {
  return {name, "TEXT", kRow, {}, sets, W::kReplace, &EncodeText<kRow, kRes>,
          &DecodeText<kRow, kRes>};
}
// Same as Text for an INTEGER column with the number encoding, where 0 is NULL.
template <auto kRow, auto kRes>
PageColumn Number(std::string_view name, uint32_t sets) {
  return {name, "INTEGER", kRow, {}, sets, W::kReplace, &EncodeNumber<kRow, kRes>,
          &DecodeNumber<kRow, kRes>};
}

// The order of the entries fixes the order of every select list and of the upsert columns; the
// first three are the key columns. The analytics entries have no SQL type and select an expression
// from the joined cache under their own name instead of a table column.
std::vector<PageColumn> MakeColumns() {
  return {
      {"id", "TEXT", &R::id, {}, kAll, W::kKey, &EncodeID, &DecodeID},
      {"property_id", "INTEGER", &R::property_id, {}, kAll, W::kKey, &EncodePropertyID},
      {"url", "TEXT", &R::url, {}, kAll, W::kKey, &EncodeURL, &DecodeURL},
      Text<&R::title, &M::title>("title", kAll),
      Text<&R::description, &M::description>("description", kAll),
      Text<&R::html, &M::html>("html", kBodies),
      Text<&R::readable_html, &M::readable_html>("readable_html", kBodies),
      Text<&R::main_content_html, &M::main_content_html>("main_content_html", kPageAndFull),
      Text<&R::content_author, &M::content_author>("content_author", kPageAndFull),
      Text<&R::content_language, &M::content_language>("content_language", kPageAndFull),
      Text<&R::content_date, &M::content_date>("content_date", kPageAndFull),
      Text<&R::content_sitename, &M::content_sitename>("content_sitename", kPageAndFull),
      Text<&R::text, &M::text>("text", kBodies),
      {"open_graph_json", "TEXT", &R::open_graph_json, {}, kAll, W::kReplace,
       &EncodeJSON<&R::open_graph_json, &M::open_graph>,
       &DecodeJSON<&R::open_graph_json, &M::open_graph>},
      {"twitter_graph_json", "TEXT", &R::twitter_graph_json, {}, kAll, W::kReplace,
       &EncodeJSON<&R::twitter_graph_json, &M::twitter_graph>,
       &DecodeJSON<&R::twitter_graph_json, &M::twitter_graph>},
      // The text null, an empty list (as older versions stored pages without
      // JSON-LD) or text that does not parse leaves the JSON-LD absent.
      {"jsonld_json", "TEXT", &R::jsonld_json, {}, kAll, W::kReplace,
       &EncodeJSON<&R::jsonld_json, &M::jsonld>, &DecodeJSONContent<&R::jsonld_json, &M::jsonld>},
      {"jsonld_schema_errors", "TEXT", &R::jsonld_schema_errors, {}, kAll, W::kReplace,
       &EncodeLegacyFindings},
      Number<&R::status_code, &M::status_code>("status_code", kAll),
      Number<&R::redirect_count, &M::redirect_count>("redirect_count", kAll),
      Number<&R::response_time_ms, &M::response_time_ms>("response_time_ms", kAll),
      {"seo_verification_errors", "TEXT", &R::seo_verification_errors, {}, kAll, W::kReplace,
       &EncodeJSON<&R::seo_verification_errors, &M::seo_verification_errors>,
       &DecodeSEOIssues},
      Number<&R::h1_count, &M::h1_count>("h1_count", kAll),
      Text<&R::canonical_url, &M::canonical_url>("canonical_url", kAll),
      Number<&R::word_count, &M::word_count>("word_count", kFull | kLightSet |
                                                              kSortedAnalyticsSet),
      Number<&R::image_count, &M::image_count>("image_count", kFullAndSorted),
      Number<&R::internal_links_count, &M::internal_links_count>("internal_links_count",
                                                                 kFullAndSorted),
      Number<&R::external_links_count, &M::external_links_count>("external_links_count",
                                                                 kFullAndSorted),
      Text<&R::x_robots_tag, &M::x_robots_tag>("x_robots_tag", kRobots),
      {"redirect_chain", "TEXT", &R::redirect_chain, {}, kRobots, W::kReplace,
       &EncodeJSON<&R::redirect_chain, &M::redirect_chain, encoding::kEmptyNotNull>,
       &DecodeJSONContent<&R::redirect_chain, &M::redirect_chain>},
      {"security_headers", "TEXT", &R::security_headers, {}, kAll, W::kReplace,
       &EncodeJSON<&R::security_headers, &M::security_headers>,
       &DecodeJSONContent<&R::security_headers, &M::security_headers>},
      {"security_verification_errors", "TEXT", &R::security_verification_errors, {}, kAll,
       W::kReplace,
       &EncodeJSON<&R::security_verification_errors, &M::security_verification_errors>,
       &DecodeJSONContent<&R::security_verification_errors, &M::security_verification_errors>},
      {"security_grade", "TEXT", &R::security_grade, {}, kAll, W::kReplace,
       &EncodeText<&R::security_grade, &M::security_grade>, &DecodeGrade},
      Text<&R::content_hash, &M::content_hash>("content_hash", kAll),
      {"extracted_entities", "TEXT", &R::extracted_entities, {}, kAll, W::kKeepWhenNull,
       &EncodeEntities, &DecodeEntities},
      {"on_page_recommendations", "TEXT", &R::on_page_recommendations, {}, kFull},
      {"fanout_coverage", "TEXT", &R::fanout_coverage, {}, kFull},
      {"embedding", "TEXT", &R::embedding, {}, kFull},
      {"updated_at", "DATETIME", &R::updated_at, {}, kAll},
      {"accessibility_result", "TEXT", &R::accessibility_result, {}, kChecked,
       W::kKeepWhenNull, &EncodeAccessibility, &DecodeAccessibility},
      {"accessibility_verification_errors", "TEXT", &R::accessibility_verification_errors, {},
       kChecked, W::kKeepWhenNull, &EncodeAccessibilityIssues,
       &DecodeJSONContent<&R::accessibility_verification_errors,
                          &M::accessibility_verification_errors>},
      {"custom_extractions", "TEXT", &R::custom_extractions, {}, kChecked, W::kReplace,
       &EncodeExtractions, &DecodeExtractions},
      // Written for the desktop application's reports; not read back here.
      {"hreflang_links", "TEXT", &R::hreflang_links, {}, kFull, W::kReplace,
       &EncodeJSON<&R::hreflang_links, &M::hreflang_links, encoding::kEmptyNotNull>},
      // The analytics figures of the page's URL, from the joined cache.
      {"gsc_clicks", "", &AnalyticsRow::gsc_clicks, "ac_gsc.clicks", kFullAndSorted},
      {"gsc_impressions", "", &AnalyticsRow::gsc_impressions, "ac_gsc.impressions",
       kFullAndSorted},
      {"ga_sessions", "", &AnalyticsRow::ga_sessions, "ac_ga.sessions", kFullAndSorted},
      {"ga_page_views", "", &AnalyticsRow::ga_page_views, "ac_ga.page_views", kFullAndSorted},
      {"ga_bounce_rate", "", &AnalyticsRow::ga_bounce_rate, "ac_ga.bounce_rate",
       kFullSet | kSortedAnalyticsSet},
      {"ga_avg_session_duration", "", &AnalyticsRow::ga_avg_session_duration,
       "ac_ga.avg_session_duration", kFullSet | kSortedAnalyticsSet},
  };
}

}  // namespace

// Allocated once and never freed, so the PageColumn pointers held by PageSelect and returned by
// UpsertColumns stay valid for the life of the process; initialisation of the local static happens
// only once even under concurrent calls.
const std::vector<PageColumn>& PageColumns() {
  static const std::vector<PageColumn>* const columns =
      new std::vector<PageColumn>(MakeColumns());
  return *columns;
}

PageSelect::PageSelect(PageColumnSet set) {
  for (const PageColumn& column : PageColumns()) {
    // A column is kept when it belongs to any of the sets in `set`, and table order is preserved.
    if ((column.sets & set) != 0) columns_.push_back(&column);
  }
}

// The prefix is applied only to table columns and as given, so it must carry its own dot: with
// "p." the list starts "p.id, p.property_id, p.url" and yields "ac_gsc.clicks AS gsc_clicks" for
// the analytics figures.
std::string PageSelect::SelectList(std::string_view prefix) const {
  std::string out;
  for (const PageColumn* column : columns_) {
    if (!out.empty()) out += ", ";
    if (!column->expr.empty()) {
      out.append(column->expr).append(" AS ").append(column->name);
    } else {
      out.append(prefix).append(column->name);
    }
  }
  return out;
}

// The statement's column i is read into the member of columns_[i], which matches position i in
// SelectList only when the query was built from this same PageSelect.
void PageSelect::Read(const Statement& stmt, AnalyticsRow* row) const {
  for (size_t i = 0; i < columns_.size(); ++i) {
    const int col = static_cast<int>(i);
    // The variant holds a pointer to a member, and the branch is chosen at compile time from the
    // type of that member.
    std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(row->*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            row->*member = stmt.ColumnText(col);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            row->*member = stmt.ColumnInt64(col);
          } else if constexpr (std::is_same_v<T, NullString>) {
            row->*member = stmt.ColumnOptionalText(col);
          } else if constexpr (std::is_same_v<T, NullInt64>) {
            row->*member = stmt.ColumnOptionalInt64(col);
          } else {
            // The remaining member type, used by the double-valued analytics figures, is read as
            // an optional double.
            row->*member = stmt.ColumnOptionalDouble(col);
          }
        },
        columns_[i]->member);
  }
}

// Keeps table order, so a caller's bind indexes follow the same sequence as its column list.
std::vector<const PageColumn*> UpsertColumns() {
  std::vector<const PageColumn*> out;
  for (const PageColumn& column : PageColumns()) {
    if (column.write != PageColumnWrite::kNo) out.push_back(&column);
  }
  return out;
}

// Binds the row's value for one column at `index`; the analytics members belong only to
// AnalyticsRow and have no table column, so naming one returns an internal error with the column
// name instead of binding.
absl::Status BindPageColumn(Statement& stmt, int index, const PageColumn& column,
                            const ScrapeResult& row) {
  return std::visit(
      [&](auto member) -> absl::Status {
        if constexpr (std::is_same_v<decltype(member), NullInt64 AnalyticsRow::*> ||
                      std::is_same_v<decltype(member), NullDouble AnalyticsRow::*>) {
          return absl::InternalError("page column " + std::string(column.name) +
                                     " is not a table column");
        } else {
          // The Bind overload is picked by the member's type, so NULL optionals and plain values
          // each bind their own way.
          return stmt.Bind(index, row.*member);
        }
      },
      column.member);
}

}  // namespace orbisk::storage
