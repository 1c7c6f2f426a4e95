/*
 * Turns a model's JSON answer into a bounded action plan. GeneratePropertyActionPlan builds the
 * prompt from the fixed system prompt and the briefing, calls the model, strips any code fence and
 * decodes the JSON. SanitizePropertyActionPlan then rebuilds every item's sources against the
 * route table and the URLs found in that same briefing. CapPropertyActionPlan cuts texts and lists
 * to the header's caps. Both steps need the briefing text the prompt was built from, since a page
 * source is accepted only when its URL key appears in it. No state is kept between calls apart
 * from two statics built on first use and never freed: the route table and the URL pattern.
 */
#include "app/action_plan.h"

#include <set>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "encoding/json.h"
#include "google/gemini.h"
#include "re2/re2.h"
#include "url/generic_url.h"

namespace orbisk::app {
namespace {

// Appended after a briefing cut to kMaxBriefingBytes, so the model can tell the text was
// shortened.
constexpr std::string_view kTruncatedMark = "\n[... truncated ...]";
// Closes the briefing section that the system prompt's last line opens.
constexpr std::string_view kEndBriefing = "\n=== END BRIEFING ===\n";

// `s` as valid UTF-8 of at most `max_chars` characters.
void CapText(std::string* s, size_t max_chars) {
  // Invalid sequences are replaced first, so the counting below can rely on well-formed lead and
  // continuation bytes.
  if (!IsValidUTF8(*s)) *s = ToValidUTF8(*s, "\xEF\xBF\xBD");
  // Each character takes at least one byte, so a string no longer in bytes than max_chars is
  // already within the cap.
  if (s->size() <= max_chars) return;  // bytes >= characters
  size_t chars = 0;
  for (size_t i = 0; i < s->size(); ++i) {
    // Continuation bytes (10xxxxxx) do not start a character and are not counted.
    if ((static_cast<unsigned char>((*s)[i]) & 0xC0) == 0x80) continue;
    // Reached at the lead byte of character number max_chars + 1, so cutting there keeps exactly
    // max_chars whole characters. Example: "aéb" is 4 bytes; with max 2 the loop stops at the 'b'
    // (index 3) and keeps "aé".
    if (chars == max_chars) {
      s->resize(i);
      return;
    }
    ++chars;
  }
}

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

// The first `n` bytes of `s`, not cutting a character in two.
std::string_view BytePrefix(std::string_view s, size_t n) {
  // Past this check s[n] exists, so the loop can step back while the byte at n is a continuation
  // byte. The prefix then ends just before a lead byte and may be up to three bytes shorter than
  // n.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

const std::vector<ActionPlanRoute>& ActionPlanRoutes() {
  // Built on first call and never freed. The route strings are literals, so the string_views stay
  // valid for the program's life.
  static const auto* const kRoutes = new std::vector<ActionPlanRoute>{
      {"verifications", "Verifications"}, {"sitemaps", "Sitemaps"},
      {"robots", "robots.txt"},           {"search-console", "Search Console"},
      {"analytics", "Analytics"},         {"linking", "Internal linking"},
      {"entities", "Entities"},           {"competitors", "Competitors"},
      {"indexation", "Indexation"},       {"llm-txt", "llms.txt"},
      {"results", "Pages"},               {"graph", "Site graph"},
      {"in-search", "In Search"},         {"schema", "Schema"},
      {"templates", "Templates"},         {"monitoring", "Monitoring"},
  };
  return *kRoutes;
}

std::string_view ActionPlanRouteLabel(std::string_view route) {
  // A linear scan over the table. An unknown route, including an empty one, yields "", which
  // callers use as the not-in-table test.
  for (const ActionPlanRoute& r : ActionPlanRoutes()) {
    if (r.route == route) return r.label;
  }
  return "";
}

// --- Source URLs and routes --------------------------------------------------------

std::pair<std::string, std::string> normalizeSourceURL(std::string_view raw) {
  // Surrounding white space is ignored. A parse failure, a missing host or a scheme other than
  // http or https yields the empty pair, which callers read as rejection.
  absl::StatusOr<url::GenericURL> u = url::Parse(TrimSpace(raw));
  if (!u.ok() || u->host.empty() || (u->scheme != "http" && u->scheme != "https")) {
    return {"", ""};
  }
  // Fragment and user info are dropped before either result is made, so neither the key nor the
  // canonical URL carries them.
  u->fragment.clear();
  u->raw_fragment.clear();
  u->user.reset();
  std::string key = absl::StrCat(AV(ToLowerASCII(u->host)), AV(ToLowerASCII(u->EscapedPath())));
  if (!u->raw_query.empty()) absl::StrAppend(&key, "?", u->raw_query);
  return {std::move(key), u->String()};
}

BriefingURLMap ExtractBriefingURLs(std::string_view briefing) {
  // Matches from the scheme up to white space, ], ", ', < or >. It is compiled once and never
  // freed.
  static const RE2* const kURL = new RE2(R"((https?://[^\s\]"'<>]+))");
  BriefingURLMap urls;
  re2::StringPiece input(briefing.data(), briefing.size());
  re2::StringPiece match;
  // FindAndConsume advances `input` past each match, so every URL is visited once, in text order.
  while (RE2::FindAndConsume(&input, *kURL, &match)) {
    std::string_view found(match.data(), match.size());
    while (!found.empty() && std::string_view(".,);]").find(found.back()) != std::string_view::npos) {
      found.remove_suffix(1);
    }
    auto [key, canonical] = normalizeSourceURL(found);
    if (key.empty()) continue;
    // emplace leaves an existing key alone, so the first spelling of a URL in the briefing is the
    // one kept.
    urls.emplace(std::move(key), std::move(canonical));
  }
  return urls;
}

std::string normalizeAppRoute(std::string_view route) {
  std::string r = ToLowerASCII(TrimSpace(route));
  r = Trimmed(r);
  size_t start = r.find_first_not_of('/');
  // Text made only of slashes, or empty text, gives "", which is not in the table.
  if (start == std::string::npos) return "";
  size_t end = r.find_last_not_of('/');
  r = r.substr(start, end - start + 1);
  if (size_t q = r.find('?'); q != std::string::npos) r.resize(q);
  const size_t slash = r.rfind('/');
  // Only the last segment is tried against the table: "/Property/12/Sitemaps/" becomes
  // "property/12/sitemaps" and then "sitemaps". Otherwise the whole text is returned, and
  // sanitizeSources rejects it unless it is itself a table route.
  if (slash != std::string::npos) {
    std::string last = r.substr(slash + 1);
    if (!ActionPlanRouteLabel(last).empty()) return last;
  }
  return r;
}

std::vector<ActionPlanSource> sanitizeSources(const std::vector<ActionPlanSource>& sources,
                                              const BriefingURLMap& briefing_urls) {
  std::vector<ActionPlanSource> out;
  std::set<std::string> seen;
  for (const ActionPlanSource& source : sources) {
    // The cap counts accepted sources, so rejected ones do not use up any of the places.
    if (out.size() >= kMaxSourcesPerItem) break;
    // Kind is matched without regard to case or surrounding white space, but the output always
    // carries the lower-case form.
    const std::string kind = ToLowerASCII(TrimSpace(source.kind));
    // A fresh record: only kind, label and route or url are filled in, so anything else the model
    // set, such as result_id, is dropped.
    ActionPlanSource accepted;
    if (kind == "app") {
      std::string route = normalizeAppRoute(source.route);
      const std::string_view table_label = ActionPlanRouteLabel(route);
      // The "app:" and "page:" prefixes let one seen-set serve both kinds without a route
      // colliding with a URL key.
      if (table_label.empty() || !seen.insert("app:" + route).second) continue;
      accepted.kind = "app";
      accepted.label = Trimmed(source.label);
      if (accepted.label.empty()) accepted.label = std::string(table_label);
      accepted.route = std::move(route);
    } else if (kind == "page") {
      // The model's URL is used only to find its key. The URL stored is the briefing's canonical
      // form, so a page source never names a URL the briefing lacks.
      const std::string key = normalizeSourceURL(source.url).first;
      auto it = briefing_urls.find(key);
      if (key.empty() || it == briefing_urls.end() || !seen.insert("page:" + key).second) {
        continue;
      }
      accepted.kind = "page";
      accepted.url = it->second;
      accepted.label = Trimmed(source.label);
      if (accepted.label.empty()) accepted.label = it->second;
    } else {
      continue;
    }
    // Labels are capped here as they are accepted; the later CapPropertyActionPlan pass leaves
    // them unchanged.
    CapText(&accepted.label, kMaxPlanLabelChars);
    out.push_back(std::move(accepted));
  }
  return out;
}

// Only truncates and replaces invalid UTF-8; it never rejects a plan, and it leaves property_id as
// it is. Lists that are too long keep their first entries.
void CapPropertyActionPlan(PropertyActionPlan* plan) {
  CapText(&plan->property_name, kMaxPlanTitleChars);
  CapText(&plan->summary, kMaxPlanSummaryChars);
  if (plan->sections.size() > kMaxPlanSections) plan->sections.resize(kMaxPlanSections);
  for (ActionPlanSection& section : plan->sections) {
    CapText(&section.title, kMaxPlanTitleChars);
    if (section.items.size() > kMaxPlanItems) section.items.resize(kMaxPlanItems);
    for (ActionPlanItem& item : section.items) {
      CapText(&item.title, kMaxPlanTitleChars);
      CapText(&item.details, kMaxPlanDetailsChars);
      if (item.sources.size() > kMaxSourcesPerItem) item.sources.resize(kMaxSourcesPerItem);
      for (ActionPlanSource& source : item.sources) {
        CapText(&source.kind, kMaxPlanLabelChars);
        CapText(&source.route, kMaxPlanLabelChars);
        CapText(&source.label, kMaxPlanLabelChars);
        CapText(&source.result_id, kMaxPlanLabelChars);
        // A URL is kept whole or not at all: a cut URL points elsewhere.
        if (source.url.size() > kMaxBriefingBytes || !IsValidUTF8(source.url)) source.url.clear();
      }
    }
  }
}

PropertyActionPlan SanitizePropertyActionPlan(PropertyActionPlan plan,
                                              std::string_view briefing) {
  // The URL map is built once per plan and shared by every item.
  const BriefingURLMap urls = ExtractBriefingURLs(briefing);
  for (ActionPlanSection& section : plan.sections) {
    for (ActionPlanItem& item : section.items) item.sources = sanitizeSources(item.sources, urls);
  }
  // Capping runs after source cleaning, so it works only on the sources that survived.
  CapPropertyActionPlan(&plan);
  return plan;
}

// --- The model call ------------------------------------------------------------------

std::string StripCodeFence(std::string_view text) {
  std::string_view t = TrimSpace(text);
  // "```json" is tested first because "```" is its prefix. A fence with another language tag keeps
  // that tag in the text, and only one closing fence is removed.
  if (absl::StartsWith(AV(t), "```json")) {
    t.remove_prefix(7);
  } else if (absl::StartsWith(AV(t), "```")) {
    t.remove_prefix(3);
  }
  if (absl::EndsWith(AV(t), "```")) t.remove_suffix(3);
  return Trimmed(t);
}

std::string ActionPlanPrompt(std::string_view briefing) {
  // The cut is made after trimming and at a character boundary, so the prompt stays valid UTF-8
  // when the briefing is.
  std::string_view trimmed = TrimSpace(briefing);
  std::string prompt(ActionPlanSystemPrompt());
  if (trimmed.size() > kMaxBriefingBytes) {
    absl::StrAppend(&prompt, AV(BytePrefix(trimmed, kMaxBriefingBytes)), AV(kTruncatedMark));
  } else {
    absl::StrAppend(&prompt, AV(trimmed));
  }
  absl::StrAppend(&prompt, AV(kEndBriefing));
  return prompt;
}

absl::StatusOr<PropertyActionPlan> GeneratePropertyActionPlan(const ContextPtr& ctx,
                                                              int64_t property_id,
                                                              std::string_view property_name,
                                                              std::string_view briefing,
                                                              std::string_view token) {
  // Both checks run before any client is made, so a missing key or a blank briefing never reaches
  // the network.
  if (token.empty()) return absl::FailedPreconditionError("Gemini API key required");
  if (TrimSpace(briefing).empty()) {
    return absl::InvalidArgumentError("empty context for action plan");
  }
  absl::StatusOr<std::unique_ptr<google::GeminiClient>> client =
      google::NewGeminiClient(ctx, token);
  if (!client.ok()) return Wrap(client.status(), "create genai client");
  absl::StatusOr<std::string> text =
      (*client)->GenerateText(ctx, google::kActionPlanModel, ActionPlanPrompt(briefing));
  if (!text.ok()) return Wrap(text.status(), "generate property action plan");
  // A blank reply gets its own error rather than a JSON parse failure.
  if (TrimSpace(*text).empty()) return absl::UnknownError("empty response from model");
  PropertyActionPlan plan;
  // The model's text is decoded as it is; nothing is sanitized here. GetPropertyActionPlan does
  // that afterwards through finalizeActionPlan, using the same briefing.
  RETURN_IF_ERROR(
      Wrap(encoding::FromJSON(StripCodeFence(*text), &plan), "parse property action plan JSON"));
  // The id is always overwritten, so a decoded plan can never name another property.
  plan.property_id = property_id;
  if (TrimSpace(plan.property_name).empty()) plan.property_name = std::string(property_name);
  return plan;
}

}  // namespace orbisk::app
