#include "storage/page_rows.h"

#include <map>
#include <string>
#include <utility>

#include "common/hash.h"
#include "encoding/json.h"
#include "url/keys.h"

namespace orbisk::storage {
namespace {

NullString TextOrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

NullInt64 NumberOrNull(int64_t n) {
  if (n == 0) return std::nullopt;
  return n;
}

// Present, non-empty, and not an empty list, empty object or null.
bool HasJSONContent(const NullString& column) {
  return column.has_value() && !column->empty() && *column != "[]" && *column != "{}" &&
         *column != "null";
}

// Decodes `text` into a fresh value; true and *out replaced on success,
// *out untouched on any failure.
template <class T>
bool Decode(std::string_view text, T* out) {
  T value{};
  if (!encoding::FromJSON(text, &value).ok()) return false;
  *out = std::move(value);
  return true;
}

template <class T>
bool DecodeColumn(const NullString& column, T* out) {
  if (!column.has_value() || column->empty()) return false;
  return Decode(*column, out);
}

std::string CustomExtractionsJSON(const model::Result& r) {
  if (r.webmcp_tools.empty()) return encoding::ToJSON(r.custom_extractions);
  std::map<std::string, std::string> with_tools = r.custom_extractions;
  with_tools[std::string(kWebMCPToolsKey)] = encoding::ToJSON(r.webmcp_tools);
  return encoding::ToJSON(with_tools);
}

}  // namespace

UpsertScrapeResultParams ResultToUpsertParams(int64_t property_id, const model::Result& r) {
  UpsertScrapeResultParams p;
  p.url = url::NormalizeURL(r.url);
  if (p.url.empty()) p.url = r.url;
  p.id = URLUUID(p.url);
  p.property_id = property_id;
  p.title = TextOrNull(r.title);
  p.description = TextOrNull(r.description);
  p.html = TextOrNull(r.html);
  p.readable_html = TextOrNull(r.readable_html);
  p.main_content_html = TextOrNull(r.main_content_html);
  p.content_author = TextOrNull(r.content_author);
  p.content_language = TextOrNull(r.content_language);
  p.content_date = TextOrNull(r.content_date);
  p.content_sitename = TextOrNull(r.content_sitename);
  p.text = TextOrNull(r.text);
  p.open_graph_json = encoding::ToJSON(r.open_graph);
  p.twitter_graph_json = encoding::ToJSON(r.twitter_graph);
  p.jsonld_json = encoding::ToJSON(r.jsonld);
  p.jsonld_schema_errors = std::nullopt;
  p.status_code = NumberOrNull(r.status_code);
  p.redirect_count = NumberOrNull(r.redirect_count);
  p.response_time_ms = NumberOrNull(r.response_time_ms);
  p.redirect_chain = encoding::ToJSON(r.redirect_chain, encoding::kEmptyNotNull);
  p.seo_verification_errors = encoding::ToJSON(r.seo_verification_errors);
  p.h1_count = NumberOrNull(r.h1_count);
  p.canonical_url = TextOrNull(r.canonical_url);
  p.word_count = NumberOrNull(r.word_count);
  p.image_count = NumberOrNull(r.image_count);
  p.internal_links_count = NumberOrNull(r.internal_links_count);
  p.external_links_count = NumberOrNull(r.external_links_count);
  p.x_robots_tag = TextOrNull(r.x_robots_tag);
  p.security_headers = encoding::ToJSON(r.security_headers);
  p.security_verification_errors = encoding::ToJSON(r.security_verification_errors);
  p.security_grade = TextOrNull(r.security_grade);
  p.content_hash = TextOrNull(r.content_hash);
  if (r.accessibility_scanned) {
    p.accessibility_result = encoding::ToJSON(r.accessibility_result);
    p.accessibility_verification_errors = encoding::ToJSON(r.accessibility_verification_errors);
  }
  p.custom_extractions = CustomExtractionsJSON(r);
  p.hreflang_links = encoding::ToJSON(r.hreflang_links, encoding::kEmptyNotNull);
  return p;
}

model::Result RowToResult(const ScrapeResult& row) {
  model::Result r;
  r.id = row.id;
  r.url = row.url;
  r.title = row.title.value_or("");
  r.description = row.description.value_or("");
  r.html = row.html.value_or("");
  r.readable_html = row.readable_html.value_or("");
  r.main_content_html = row.main_content_html.value_or("");
  r.content_author = row.content_author.value_or("");
  r.content_language = row.content_language.value_or("");
  r.content_date = row.content_date.value_or("");
  r.content_sitename = row.content_sitename.value_or("");
  r.text = row.text.value_or("");

  // JSON-LD: the text null, or text that does not parse, leaves it absent.
  DecodeColumn(row.jsonld_json, &r.jsonld);
  DecodeColumn(row.open_graph_json, &r.open_graph);
  DecodeColumn(row.twitter_graph_json, &r.twitter_graph);

  // SEO issues, or the legacy JSON-LD findings.
  std::vector<model::VerificationIssue> seo;
  DecodeColumn(row.seo_verification_errors, &seo);
  if (seo.empty() && row.jsonld_schema_errors.has_value() && !row.jsonld_schema_errors->empty() &&
      *row.jsonld_schema_errors != "[]" && *row.jsonld_schema_errors != "null") {
    std::vector<model::SchemaError> legacy;
    if (Decode(*row.jsonld_schema_errors, &legacy)) {
      for (const model::SchemaError& e : legacy) {
        model::VerificationIssue issue;
        issue.category = "jsonld";
        issue.field = e.field;
        issue.message = e.field.empty() ? e.message : e.field + ": " + e.message;
        issue.severity = std::string(model::kSeverityError);
        seo.push_back(std::move(issue));
      }
    }
  }
  r.seo_verification_errors = std::move(seo);

  if (HasJSONContent(row.extracted_entities)) {
    model::ExtractedEntities entities;
    if (Decode(*row.extracted_entities, &entities)) r.extracted_entities = std::move(entities);
  }

  if (row.status_code) r.status_code = static_cast<int>(*row.status_code);
  if (row.redirect_count) r.redirect_count = static_cast<int>(*row.redirect_count);
  if (row.response_time_ms) r.response_time_ms = *row.response_time_ms;
  if (row.h1_count) r.h1_count = static_cast<int>(*row.h1_count);
  if (row.word_count) r.word_count = static_cast<int>(*row.word_count);
  if (row.image_count) r.image_count = static_cast<int>(*row.image_count);
  if (row.internal_links_count) r.internal_links_count = static_cast<int>(*row.internal_links_count);
  if (row.external_links_count) r.external_links_count = static_cast<int>(*row.external_links_count);
  if (row.canonical_url) r.canonical_url = *row.canonical_url;
  if (row.x_robots_tag) r.x_robots_tag = *row.x_robots_tag;
  if (row.content_hash) r.content_hash = *row.content_hash;
  if (row.security_grade && !row.security_grade->empty()) r.security_grade = *row.security_grade;

  if (HasJSONContent(row.redirect_chain)) Decode(*row.redirect_chain, &r.redirect_chain);
  if (HasJSONContent(row.security_headers)) Decode(*row.security_headers, &r.security_headers);
  if (HasJSONContent(row.security_verification_errors)) {
    Decode(*row.security_verification_errors, &r.security_verification_errors);
  }
  if (HasJSONContent(row.accessibility_verification_errors)) {
    Decode(*row.accessibility_verification_errors, &r.accessibility_verification_errors);
  }
  if (HasJSONContent(row.accessibility_result)) {
    model::AccessibilityResult scan;
    // A scan without violations is not restored.
    if (Decode(*row.accessibility_result, &scan) && !scan.violations.empty()) {
      r.accessibility_result = std::move(scan);
    }
  }

  if (HasJSONContent(row.custom_extractions)) {
    std::map<std::string, std::string> extractions;
    if (Decode(*row.custom_extractions, &extractions)) {
      auto tools = extractions.find(std::string(kWebMCPToolsKey));
      if (tools != extractions.end()) {
        Decode(tools->second, &r.webmcp_tools);
        extractions.erase(tools);
      }
      r.custom_extractions = std::move(extractions);
    }
  }
  return r;
}

model::Result AnalyticsRowToResult(const AnalyticsRow& row) {
  model::Result r = RowToResult(row);
  r.gsc_clicks = row.gsc_clicks.value_or(0);
  r.gsc_impressions = row.gsc_impressions.value_or(0);
  r.ga_sessions = row.ga_sessions.value_or(0);
  r.ga_page_views = row.ga_page_views.value_or(0);
  r.ga_bounce_rate = row.ga_bounce_rate.value_or(0);
  r.ga_avg_duration = row.ga_avg_session_duration.value_or(0);
  return r;
}

}  // namespace orbisk::storage
