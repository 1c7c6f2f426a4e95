/*
 * Injects the axe-core accessibility engine into a browser page, runs it, and turns its answer
 * into model results. runAxe calls ensureAxeInjected first, which tests for axe with kLoadedScript
 * and evaluates the embedded bundle only when axe is absent. It then evaluates kRunScript, whose
 * body returns a JSON string. ParseAxeAnswer turns that string into an AxeResult, and
 * axeResultToAccessibility maps the result to an AccessibilityResult plus one verification issue
 * per violation.
 */
#include "crawl/axe.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "common/status_macros.h"

namespace orbisk::crawl {

namespace axe_data {
// Defined by the source generated from the npm package at build time.
extern const char kText[];
// Byte length of kText; AxeBundle builds its view from this length rather than from a terminator.
extern const std::size_t kSize;
}  // namespace axe_data

namespace {

// Runs axe over the document and answers with JSON text: the violations
// (with their first node only, all the mapping reads) and one entry per
// passed rule, or {"error": ...}. Only the violations need node details.
constexpr std::string_view kRunScript = R"js((async () => {
  const axe = window.axe;
  if (typeof axe === 'undefined' || axe === null || typeof axe.run !== 'function') {
    return JSON.stringify({error: 'axe not loaded'});
  }
  try {
    const r = await axe.run(document, {resultTypes: ['violations']});
    return JSON.stringify({
      violations: r.violations.map(v => ({
        id: v.id, impact: v.impact, description: v.description,
        nodes: (v.nodes || []).slice(0, 1).map(n => ({html: n.html}))
      })),
      passes: (r.passes || []).map(() => 0)
    });
  } catch (e) {
    return JSON.stringify({error: (e && e.message) ? String(e.message) : String(e)});
  }
})())js";

// Evaluates to a JSON boolean that is true only when window.axe exposes a run function.
constexpr std::string_view kLoadedScript =
    "typeof window.axe !== 'undefined' && window.axe !== null && "
    "typeof window.axe.run === 'function'";

// A missing or null member reads as an empty string; any other non-string value throws, and
// ParseAxeAnswer turns that into a DataLossError.
std::string StringMember(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::runtime_error(absl::StrCat("\"", key, "\" is not a string"));
  return it->get<std::string>();
}

}  // namespace

std::string_view AxeBundle() { return std::string_view(axe_data::kText, axe_data::kSize); }

absl::StatusOr<AxeResult> ParseAxeAnswer(const nlohmann::json& answer) {
  // The answer must be a JSON string holding the text that kRunScript produces, not an already
  // parsed object.
  if (!answer.is_string() || answer.get_ref<const std::string&>().empty()) {
    return absl::UnknownError("axe-core returned empty result");
  }
  // With exceptions disabled, bad input yields a discarded value instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(answer.get_ref<const std::string&>(), nullptr,
                                             /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return absl::DataLossError("parse axe-core result: invalid JSON");
  }
  // A non-empty error message from the script takes precedence over all other content and becomes
  // an UnknownError rather than a DataLossError.
  if (doc.is_object()) {
    if (auto err = doc.find("error"); err != doc.end() && err->is_string() &&
                                      !err->get_ref<const std::string&>().empty()) {
      return absl::UnknownError(err->get<std::string>());
    }
  }
  try {
    if (!doc.is_object()) throw std::runtime_error("not an object");
    AxeResult result;
    // A missing or null list counts as empty, but a present list of the wrong type fails the whole
    // parse.
    if (auto v = doc.find("violations"); v != doc.end() && !v->is_null()) {
      if (!v->is_array()) throw std::runtime_error("\"violations\" is not a list");
      for (const nlohmann::json& item : *v) {
        if (!item.is_object()) throw std::runtime_error("a violation is not an object");
        AxeViolation violation;
        violation.id = StringMember(item, "id");
        violation.impact = StringMember(item, "impact");
        violation.description = StringMember(item, "description");
        if (auto nodes = item.find("nodes"); nodes != item.end() && !nodes->is_null()) {
          if (!nodes->is_array()) throw std::runtime_error("\"nodes\" is not a list");
          for (const nlohmann::json& node : *nodes) {
            if (!node.is_object()) throw std::runtime_error("a node is not an object");
            violation.nodes.push_back(AxeNode{StringMember(node, "html")});
          }
        }
        result.violations.push_back(std::move(violation));
      }
    }
    if (auto p = doc.find("passes"); p != doc.end() && !p->is_null()) {
      if (!p->is_array()) throw std::runtime_error("\"passes\" is not a list");
      // Only the number of passed rules is kept; the script sends a 0 for each.
      result.passes = p->size();
    }
    return result;
  } catch (const std::exception& e) {
    return absl::DataLossError(absl::StrCat("parse axe-core result: ", e.what()));
  }
}

std::pair<std::optional<model::AccessibilityResult>, std::vector<model::VerificationIssue>>
axeResultToAccessibility(const AxeResult* result) {
  // No result, or no violations, gives no accessibility result and no issues, even when rules
  // passed.
  if (result == nullptr || result->violations.empty()) return {std::nullopt, {}};
  model::AccessibilityResult out;
  out.passes = static_cast<int>(result->passes);
  std::vector<model::VerificationIssue> issues;
  for (const AxeViolation& v : result->violations) {
    model::AccessibilityViolation av;
    av.id = v.id;
    av.impact = v.impact;
    av.description = v.description;
    if (!v.nodes.empty()) {
      const std::string& html = v.nodes.front().html;
      // Only the first node's HTML is summarised; when it is longer than kNodesSummaryMaxBytes it
      // is cut to that many bytes and "..." is appended.
      av.nodes_summary = html.size() > kNodesSummaryMaxBytes
                             ? absl::StrCat(html.substr(0, kNodesSummaryMaxBytes), "...")
                             : html;
    }
    out.violations.push_back(std::move(av));
    model::VerificationIssue issue;
    issue.category = "accessibility";
    issue.field = v.id;
    issue.message = v.id.empty() ? v.description : absl::StrCat("[", v.id, "] ", v.description);
    // Critical and serious impacts become errors; every other impact, an empty one included,
    // becomes a warning.
    issue.severity = (v.impact == "critical" || v.impact == "serious") ? "error" : "warning";
    issues.push_back(std::move(issue));
  }
  return {std::move(out), std::move(issues)};
}

bool axeLoaded(const ContextPtr& ctx, BrowserPage& page) {
  absl::StatusOr<nlohmann::json> v = page.Evaluate(ctx, kLoadedScript);
  return v.ok() && v->is_boolean() && v->get<bool>();
}

absl::Status ensureAxeInjected(const ContextPtr& ctx, BrowserPage& page,
                               std::string_view bundle) {
  // Checking first avoids evaluating the bundle again on a page that already has axe.
  if (axeLoaded(ctx, page)) return absl::OkStatus();
  if (bundle.empty()) return absl::FailedPreconditionError("axe-core bundle empty");
  // Evaluated through the protocol rather than added as a script element, so
  // a page's Content-Security-Policy cannot keep the engine out.
  if (absl::StatusOr<nlohmann::json> r = page.Evaluate(ctx, bundle); !r.ok()) {
    return absl::Status(r.status().code(),
                        absl::StrCat("inject axe-core: ", r.status().message()));
  }
  // Evaluating the bundle can succeed without defining axe, so loading is checked a second time.
  if (!axeLoaded(ctx, page)) {
    return absl::UnknownError("inject axe-core: axe not loaded after AddScriptTag");
  }
  return absl::OkStatus();
}

absl::StatusOr<AxeResult> runAxe(const ContextPtr& ctx, BrowserPage& page,
                                 std::string_view bundle) {
  RETURN_IF_ERROR(ensureAxeInjected(ctx, page, bundle));
  absl::StatusOr<nlohmann::json> answer = page.Evaluate(ctx, kRunScript);
  if (!answer.ok()) {
    return absl::Status(answer.status().code(),
                        absl::StrCat("run axe-core: ", answer.status().message()));
  }
  return ParseAxeAnswer(*answer);
}

}  // namespace orbisk::crawl
