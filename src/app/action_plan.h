// The AI action plan: the record the model returns and the caches keep, the
// in-app route table, the model call (`GeneratePropertyActionPlan`), and the
// cleaning of an answer (`SanitizePropertyActionPlan`): every source that
// the briefing does not support is dropped, and every text is capped.
//
// A plan is untrusted data written by a model: its texts may hold markup,
// script or any amount of text. It stays plain data here (whoever shows it
// escapes it); what leaves SanitizePropertyActionPlan is within these caps:
//
//   summary                 kMaxPlanSummaryChars characters
//   sections                kMaxPlanSections, each title kMaxPlanTitleChars
//   items per section       kMaxPlanItems, title kMaxPlanTitleChars,
//                           details kMaxPlanDetailsChars
//   sources per item        kMaxSourcesPerItem, label kMaxPlanLabelChars;
//                           routes from the route table, page URLs from the
//                           briefing
//   property name           kMaxPlanTitleChars
//
// The service operation that builds the briefing and keeps the caches
// (`GetPropertyActionPlan`) lives on the service object (app_service.h).
//
// Thread-safety: pure functions and plain records, except
// GeneratePropertyActionPlan, which reads the environment (the service
// address) and calls the network.
#ifndef ORBISK_APP_ACTION_PLAN_H_
#define ORBISK_APP_ACTION_PLAN_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "common/context.h"
#include "encoding/record.h"

namespace orbisk::app {

struct ActionPlanSource {
  std::string kind;   // "app" or "page"
  std::string route;  // in-app route of an "app" source
  std::string url;    // page URL of a "page" source
  std::string label;
  std::string result_id;  // stored page id of a "page" source, when found

  bool operator==(const ActionPlanSource&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Kind", &ActionPlanSource::kind, "kind"),
      encoding::MakeField("Route", &ActionPlanSource::route, "route", encoding::kOmitEmpty),
      encoding::MakeField("URL", &ActionPlanSource::url, "url", encoding::kOmitEmpty),
      encoding::MakeField("Label", &ActionPlanSource::label, "label", encoding::kOmitEmpty),
      encoding::MakeField("ResultID", &ActionPlanSource::result_id, "result_id",
                          encoding::kOmitEmpty));
};

struct ActionPlanItem {
  std::string title;
  std::string details;
  std::vector<ActionPlanSource> sources;

  bool operator==(const ActionPlanItem&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("Title", &ActionPlanItem::title, "title"),
      encoding::MakeField("Details", &ActionPlanItem::details, "details", encoding::kOmitEmpty),
      encoding::MakeField("Sources", &ActionPlanItem::sources, "sources", encoding::kOmitEmpty));
};

struct ActionPlanSection {
  std::string title;
  std::vector<ActionPlanItem> items;

  bool operator==(const ActionPlanSection&) const = default;

  static constexpr auto kFields =
      std::make_tuple(encoding::MakeField("Title", &ActionPlanSection::title, "title"),
                      encoding::MakeField("Items", &ActionPlanSection::items, "items"));
};

// `PropertyActionPlan`: what the model returns and what the caches hold.
struct PropertyActionPlan {
  int64_t property_id = 0;
  std::string property_name;
  std::string summary;
  std::vector<ActionPlanSection> sections;

  bool operator==(const PropertyActionPlan&) const = default;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("PropertyID", &PropertyActionPlan::property_id, "property_id"),
      encoding::MakeField("PropertyName", &PropertyActionPlan::property_name, "property_name"),
      encoding::MakeField("Summary", &PropertyActionPlan::summary, "summary"),
      encoding::MakeField("Sections", &PropertyActionPlan::sections, "sections"));
};

// Size caps of a cleaned plan (characters, or entries).
inline constexpr size_t kMaxPlanSummaryChars = 4000;
inline constexpr size_t kMaxPlanSections = 10;
inline constexpr size_t kMaxPlanItems = 20;
inline constexpr size_t kMaxPlanTitleChars = 300;
inline constexpr size_t kMaxPlanDetailsChars = 2000;
inline constexpr size_t kMaxPlanLabelChars = 200;
inline constexpr size_t kMaxSourcesPerItem = 4;

// The briefing sent to the model is cut to this many bytes.
inline constexpr size_t kMaxBriefingBytes = 160000;

// One entry of the route table: an in-app route and its display label.
struct ActionPlanRoute {
  std::string_view route;
  std::string_view label;
};

// The 16 in-app routes a source may name, in table order.
const std::vector<ActionPlanRoute>& ActionPlanRoutes();
// The display label of `route` ("verifications" -> "Verifications"), or ""
// when the route is not in the table.
std::string_view ActionPlanRouteLabel(std::string_view route);

// The fixed system prompt sent before the briefing; it ends with
// "=== PROPERTY BRIEFING ===\n".
std::string_view ActionPlanSystemPrompt();

// URL key -> the URL as the briefing writes it.
using BriefingURLMap = std::map<std::string, std::string>;

// `ExtractBriefingURLs`: every http(s) URL in the briefing (up to white
// space, ], ", ', < or >), without a trailing run of . , ) ; ], keyed by
// normalizeSourceURL; the first occurrence of a key wins.
BriefingURLMap ExtractBriefingURLs(std::string_view briefing);

// `normalizeSourceURL`: (key, canonical URL) of an http or https URL with a
// host: the canonical URL is the URL written back without its fragment and
// without a user name or password; the key is the lower-cased host, the
// lower-cased escaped path and "?" + the raw query when there is one. Both
// empty for anything else.
std::pair<std::string, std::string> normalizeSourceURL(std::string_view raw);

// `normalizeAppRoute`: lower-cased and trimmed, "/" trimmed at both ends,
// cut at the first "?"; the segment after the last "/" when that is a route
// of the table, otherwise the whole text.
std::string normalizeAppRoute(std::string_view route);

// `sanitizeSources`: at most 4 sources, in order: "app" sources whose route
// is in the table (each route once; label trimmed, else the table's
// label), and "page" sources whose URL key is in `briefing_urls` (each key
// once; URL in the briefing's form; label trimmed, else that URL). Other
// kinds are dropped; labels are capped.
std::vector<ActionPlanSource> sanitizeSources(const std::vector<ActionPlanSource>& sources,
                                              const BriefingURLMap& briefing_urls);

// `SanitizePropertyActionPlan`: the sources of every item replaced by
// sanitizeSources against the briefing's URLs, and the plan cut to the caps
// above (CapPropertyActionPlan).
PropertyActionPlan SanitizePropertyActionPlan(PropertyActionPlan plan, std::string_view briefing);

// Cuts every text and list of the plan to the caps above (texts at a
// character boundary, invalid UTF-8 replaced). Sources are left as they are
// apart from their count and label length.
void CapPropertyActionPlan(PropertyActionPlan* plan);

// The model's text without a code fence: a leading "```json" (else "```")
// and a trailing "```" removed, white space trimmed.
std::string StripCodeFence(std::string_view text);

// `GeneratePropertyActionPlan`: sends system prompt + briefing (trimmed; cut
// to kMaxBriefingBytes with "\n[... truncated ...]" appended) + "\n=== END
// BRIEFING ===\n" to the model through the product web service, and decodes
// the answer. A property id other than the requested one is replaced by it
// (the model does not choose the property), a blank name by `property_name`.
// Errors: "Gemini API key required" (empty token), "empty context for
// action plan", "create genai client: ...", "generate property action plan:
// ...", "empty response from model", "parse property action plan JSON: ...".
absl::StatusOr<PropertyActionPlan> GeneratePropertyActionPlan(const ContextPtr& ctx,
                                                              int64_t property_id,
                                                              std::string_view property_name,
                                                              std::string_view briefing,
                                                              std::string_view token);

// The prompt GeneratePropertyActionPlan sends for `briefing`.
std::string ActionPlanPrompt(std::string_view briefing);

}  // namespace orbisk::app

#endif  // ORBISK_APP_ACTION_PLAN_H_
