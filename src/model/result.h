// The page result record: one crawled page with what was fetched, what was
// extracted from it and every issue the checks found, plus the small records
// that hang off it. Each record lists its fields once (kFields); every JSON,
// YAML and storage form is generated from that list.
//
// Thread-safety: plain values; copy freely, share read-only.
#ifndef ORBISK_MODEL_RESULT_H_
#define ORBISK_MODEL_RESULT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "encoding/record.h"
#include "nlohmann/json.hpp"

namespace orbisk::model {

using encoding::kOmitEmpty;
using encoding::kSkip;
using encoding::MakeField;

// "error", "warning" or "info". Filters treat an empty severity as "error".
inline constexpr std::string_view kSeverityError = "error";
inline constexpr std::string_view kSeverityWarning = "warning";
inline constexpr std::string_view kSeverityInfo = "info";

// One finding of a check.
struct VerificationIssue {
  std::string category;
  std::string field;
  std::string message;
  std::string severity;

  bool operator==(const VerificationIssue&) const = default;

  static constexpr auto kFields = std::make_tuple(
      MakeField("Category", &VerificationIssue::category, "category"),
      MakeField("Field", &VerificationIssue::field, "field", kOmitEmpty),
      MakeField("Message", &VerificationIssue::message, "message"),
      MakeField("Severity", &VerificationIssue::severity, "severity"));
};

// One JSON-LD validation finding.
struct SchemaError {
  std::string type;
  std::string field;
  std::string message;
  std::string severity;

  bool operator==(const SchemaError&) const = default;

  // The issue form: category "jsonld", the type dropped, severity "error"
  // when empty.
  VerificationIssue ToIssue() const;

  static constexpr auto kFields = std::make_tuple(
      MakeField("Type", &SchemaError::type, "type"),
      MakeField("Field", &SchemaError::field, "field", kOmitEmpty),
      MakeField("Message", &SchemaError::message, "message"),
      MakeField("Severity", &SchemaError::severity, "severity", kOmitEmpty));
};

// Open Graph tags of a page; its JSON keys are the field names.
struct OpenGraph {
  std::string title;
  std::string description;
  std::string image;
  std::string url;

  bool operator==(const OpenGraph&) const = default;

  static constexpr auto kFields = std::make_tuple(
      MakeField("Title", &OpenGraph::title), MakeField("Description", &OpenGraph::description),
      MakeField("Image", &OpenGraph::image), MakeField("URL", &OpenGraph::url));
};

// Twitter card tags of a page; its JSON keys are the field names.
struct TwitterGraph {
  std::string card;
  std::string handle;
  std::string title;
  std::string description;
  std::string image;
  std::string url;

  bool operator==(const TwitterGraph&) const = default;

  static constexpr auto kFields = std::make_tuple(
      MakeField("Card", &TwitterGraph::card), MakeField("Handle", &TwitterGraph::handle),
      MakeField("Title", &TwitterGraph::title),
      MakeField("Description", &TwitterGraph::description),
      MakeField("Image", &TwitterGraph::image), MakeField("URL", &TwitterGraph::url));
};

// One failed accessibility rule.
struct AccessibilityViolation {
  std::string id;
  std::string impact;
  std::string description;
  std::string nodes_summary;

  bool operator==(const AccessibilityViolation&) const = default;

  static constexpr auto kFields = std::make_tuple(
      MakeField("ID", &AccessibilityViolation::id, "id"),
      MakeField("Impact", &AccessibilityViolation::impact, "impact", kOmitEmpty),
      MakeField("Description", &AccessibilityViolation::description, "description", kOmitEmpty),
      MakeField("NodesSummary", &AccessibilityViolation::nodes_summary, "nodes_summary",
                kOmitEmpty));
};

// Outcome of an accessibility scan.
struct AccessibilityResult {
  std::vector<AccessibilityViolation> violations;
  int passes = 0;

  bool operator==(const AccessibilityResult&) const = default;

  static constexpr auto kFields = std::make_tuple(
      MakeField("Violations", &AccessibilityResult::violations, "violations", kOmitEmpty),
      MakeField("Passes", &AccessibilityResult::passes, "passes", kOmitEmpty));
};

// One alternate-language link.
struct HreflangLink {
  std::string lang;
  std::string href;

  bool operator==(const HreflangLink&) const = default;

  static constexpr auto kFields = std::make_tuple(MakeField("Lang", &HreflangLink::lang, "lang"),
                                                  MakeField("Href", &HreflangLink::href, "href"));
};

// One agent tool a page declares. InputSchema is the tool's input schema as
// JSON text, or "declarative" for a tool declared by an HTML form.
struct WebMCPTool {
  std::string name;
  std::string description;
  std::string input_schema;

  bool operator==(const WebMCPTool&) const = default;

  static constexpr auto kFields = std::make_tuple(
      MakeField("Name", &WebMCPTool::name, "name"),
      MakeField("Description", &WebMCPTool::description, "description"),
      MakeField("InputSchema", &WebMCPTool::input_schema, "input_schema"));
};

// Named entities of a page's content (written by the desktop application).
struct ExtractedEntities {
  std::vector<std::string> people;
  std::vector<std::string> places;
  std::vector<std::string> organizations;
  std::vector<std::string> events;
  std::string summary;

  bool operator==(const ExtractedEntities&) const = default;

  static constexpr auto kFields = std::make_tuple(
      MakeField("People", &ExtractedEntities::people, "people"),
      MakeField("Places", &ExtractedEntities::places, "places"),
      MakeField("Organizations", &ExtractedEntities::organizations, "organizations"),
      MakeField("Events", &ExtractedEntities::events, "events"),
      MakeField("Summary", &ExtractedEntities::summary, "summary", kOmitEmpty));
};

// The record of one crawled page.
struct Result {
  std::string id;
  std::string url;
  std::string title;
  std::string description;
  std::string html;
  std::string readable_html;
  std::string main_content_html;
  std::string content_author;
  std::string content_language;
  std::string content_date;
  std::string content_sitename;
  std::string text;
  // The page's JSON-LD blocks as a list of parsed values; null when the page
  // has none.
  nlohmann::json jsonld;
  OpenGraph open_graph;
  TwitterGraph twitter_graph;
  int status_code = 0;
  int redirect_count = 0;
  std::vector<std::string> redirect_chain;
  int64_t response_time_ms = 0;
  std::string x_robots_tag;
  std::string content_encoding;
  int h1_count = 0;
  std::string canonical_url;
  int word_count = 0;
  int image_count = 0;
  int internal_links_count = 0;
  int external_links_count = 0;
  std::vector<VerificationIssue> seo_verification_errors;
  std::map<std::string, std::string> security_headers;
  std::vector<VerificationIssue> security_verification_errors;
  std::optional<AccessibilityResult> accessibility_result;
  std::vector<VerificationIssue> accessibility_verification_errors;
  // True when an accessibility scan ran; decides whether the two
  // accessibility fields are written on storing. Never serialised.
  bool accessibility_scanned = false;
  std::map<std::string, std::string> custom_extractions;
  std::vector<HreflangLink> hreflang_links;
  std::string security_grade;
  std::optional<ExtractedEntities> extracted_entities;
  std::string content_hash;
  int64_t gsc_clicks = 0;
  int64_t gsc_impressions = 0;
  int64_t ga_sessions = 0;
  int64_t ga_page_views = 0;
  double ga_bounce_rate = 0;
  double ga_avg_duration = 0;
  bool robots_disallowed = false;
  std::vector<WebMCPTool> webmcp_tools;

  bool operator==(const Result&) const = default;

  // The page's best main-content HTML: MainContentHTML when it holds more
  // than white space, else ReadableHTML; trimmed either way.
  std::string BestExtractedHTML() const;
  // The page's best main-content plain text: the plain text of
  // MainContentHTML, else of ReadableHTML, else the trimmed body text.
  std::string BestExtractedText() const;
  // The number of words (runs of anything but Unicode white space) of
  // BestExtractedText(), counted up to `limit`, without building the text.
  size_t BestExtractedWordsUpTo(size_t limit) const;

  static constexpr auto kFields = std::make_tuple(
      MakeField("ID", &Result::id), MakeField("URL", &Result::url),
      MakeField("Title", &Result::title), MakeField("Description", &Result::description),
      MakeField("HTML", &Result::html), MakeField("ReadableHTML", &Result::readable_html),
      MakeField("MainContentHTML", &Result::main_content_html, "main_content_html", kOmitEmpty),
      MakeField("ContentAuthor", &Result::content_author, "content_author", kOmitEmpty),
      MakeField("ContentLanguage", &Result::content_language, "content_language", kOmitEmpty),
      MakeField("ContentDate", &Result::content_date, "content_date", kOmitEmpty),
      MakeField("ContentSitename", &Result::content_sitename, "content_sitename", kOmitEmpty),
      MakeField("Text", &Result::text), MakeField("JSONLD", &Result::jsonld),
      MakeField("OpenGraph", &Result::open_graph),
      MakeField("TwitterGraph", &Result::twitter_graph),
      MakeField("StatusCode", &Result::status_code, "status_code", kOmitEmpty),
      MakeField("RedirectCount", &Result::redirect_count, "redirect_count", kOmitEmpty),
      MakeField("RedirectChain", &Result::redirect_chain, "redirect_chain", kOmitEmpty),
      MakeField("ResponseTimeMs", &Result::response_time_ms, "response_time_ms", kOmitEmpty),
      MakeField("XRobotsTag", &Result::x_robots_tag, "x_robots_tag", kOmitEmpty),
      MakeField("ContentEncoding", &Result::content_encoding, "content_encoding", kOmitEmpty),
      MakeField("H1Count", &Result::h1_count, "h1_count", kOmitEmpty),
      MakeField("CanonicalURL", &Result::canonical_url, "canonical_url", kOmitEmpty),
      MakeField("WordCount", &Result::word_count, "word_count", kOmitEmpty),
      MakeField("ImageCount", &Result::image_count, "image_count", kOmitEmpty),
      MakeField("InternalLinksCount", &Result::internal_links_count, "internal_links_count",
                kOmitEmpty),
      MakeField("ExternalLinksCount", &Result::external_links_count, "external_links_count",
                kOmitEmpty),
      MakeField("SEOVerificationErrors", &Result::seo_verification_errors,
                "seo_verification_errors", kOmitEmpty),
      MakeField("SecurityHeaders", &Result::security_headers, "security_headers", kOmitEmpty),
      MakeField("SecurityVerificationErrors", &Result::security_verification_errors,
                "security_verification_errors", kOmitEmpty),
      MakeField("AccessibilityResult", &Result::accessibility_result, "accessibility_result",
                kOmitEmpty),
      MakeField("AccessibilityVerificationErrors", &Result::accessibility_verification_errors,
                "accessibility_verification_errors", kOmitEmpty),
      MakeField("AccessibilityScanned", &Result::accessibility_scanned, "", kSkip),
      MakeField("CustomExtractions", &Result::custom_extractions, "custom_extractions",
                kOmitEmpty),
      MakeField("HreflangLinks", &Result::hreflang_links, "hreflang_links", kOmitEmpty),
      MakeField("SecurityGrade", &Result::security_grade, "security_grade", kOmitEmpty),
      MakeField("ExtractedEntities", &Result::extracted_entities, "extracted_entities",
                kOmitEmpty),
      MakeField("ContentHash", &Result::content_hash, "content_hash", kOmitEmpty),
      MakeField("GscClicks", &Result::gsc_clicks, "gsc_clicks", kOmitEmpty),
      MakeField("GscImpressions", &Result::gsc_impressions, "gsc_impressions", kOmitEmpty),
      MakeField("GaSessions", &Result::ga_sessions, "ga_sessions", kOmitEmpty),
      MakeField("GaPageViews", &Result::ga_page_views, "ga_page_views", kOmitEmpty),
      MakeField("GaBounceRate", &Result::ga_bounce_rate, "ga_bounce_rate", kOmitEmpty),
      MakeField("GaAvgDuration", &Result::ga_avg_duration, "ga_avg_duration", kOmitEmpty),
      MakeField("RobotsDisallowed", &Result::robots_disallowed, "robots_disallowed",
                kOmitEmpty),
      MakeField("WebMCPTools", &Result::webmcp_tools, "webmcp_tools", kOmitEmpty));
};

// Strips tags (each "<...>" becomes one blank, across line breaks) and
// collapses runs of Unicode white space to single blanks. Entities are left
// as they are. Blank input gives "".
std::string htmlToPlainText(std::string_view html);

// The number of words of htmlToPlainText(html), counted up to `limit`,
// without building the text.
size_t PlainTextWordsUpTo(std::string_view html, size_t limit);

}  // namespace orbisk::model

#endif  // ORBISK_MODEL_RESULT_H_
