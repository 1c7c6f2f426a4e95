/*
 * Validates parsed JSON-LD structured data and returns a list of SchemaError reports. Validate
 * loads the registry's definitions and then runs a Validator, either with the vocabulary snapshot
 * or, when loading fails, with a basic pass that only checks @context, @type and URL-valued
 * members. The full pass handles each top-level item with ValidateItem. That step checks the
 * @context, walks any @graph, and resolves @type into names. It then applies vocabulary checks,
 * per-type rules, URL checks and nested-object checks, and recurses into typed objects found
 * deeper in the tree. Every check appends to the one output vector, which Run or RunBasic moves
 * out at the end.
 */
#include "analysis/jsonld_validation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "analysis/jsonld_url_reference.h"
#include "common/log.h"
#include "common/text.h"

namespace orbisk::analysis {
namespace {

using json = nlohmann::json;
using model::SchemaError;

// Items nested deeper than this are not validated.
constexpr int kMaxItemDepth = 10;
// Objects at a deeper level are not searched for nested typed items.
constexpr int kMaxWalkDepth = 9;

// The two severity values every report is tagged with; checks choose one per message.
constexpr std::string_view kWarning = "warning";
constexpr std::string_view kNoSeverity = "";

// Returns a pointer into `object` rather than a copy, so the result lives only as long as the json
// it came from.
const json* Find(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Null both when the key is absent and when its value is not a string, so callers cannot tell
// those two cases apart.
const std::string* FindString(const json& object, std::string_view key) {
  const json* v = Find(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool IsNonEmptyString(const json& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty();
}

// True when `text` contains "schema.org" in any ASCII letter case.
bool MentionsSchemaOrg(std::string_view text) {
  constexpr std::string_view kNeedle = "schema.org";
  if (text.size() < kNeedle.size()) return false;
  // Tries every start offset with a short inner match, so a partial match such as "schema.or"
  // followed by another character just moves on to the next offset.
  for (size_t i = 0; i + kNeedle.size() <= text.size(); ++i) {
    size_t n = 0;
    while (n < kNeedle.size() &&
           absl::ascii_tolower(static_cast<unsigned char>(text[i + n])) == kNeedle[n]) {
      ++n;
    }
    if (n == kNeedle.size()) return true;
  }
  return false;
}

// True when some string anywhere inside `value` (itself included) mentions
// the vocabulary. Member names do not count.
bool AnyStringMentionsSchemaOrg(const json& value) {
  // Depth-first with an explicit stack, so deeply nested contexts cannot exhaust the C++ stack;
  // only strings and containers are pushed because numbers, booleans and null can never match.
  std::vector<const json*> stack = {&value};
  while (!stack.empty()) {
    const json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      if (MentionsSchemaOrg(v->get_ref<const std::string&>())) return true;
    } else if (v->is_structured()) {
      // Iterating an object yields its values only, so a context like {"schema.org": 1} has no
      // mentioning string and returns false.
      for (const json& child : *v) {
        if (child.is_structured() || child.is_string()) stack.push_back(&child);
      }
    }
  }
  return false;
}

// A list is well-formed when it is empty or one of its elements is: a string,
// an object or a well-formed list.
bool ListIsWellFormed(const json& list) {
  // Any nested list reached that is empty or holds a string or object makes the whole list
  // acceptable; for example [[1, []]] is well-formed through its inner empty list, while [1, 2] is
  // not.
  std::vector<const json*> stack = {&list};
  while (!stack.empty()) {
    const json* v = stack.back();
    stack.pop_back();
    // Checked before the loop, so the outer list itself counts as well-formed when empty.
    if (v->empty()) return true;
    for (const json& element : *v) {
      if (element.is_string() || element.is_object()) return true;
      if (element.is_array()) stack.push_back(&element);
    }
  }
  return false;
}

enum class ContextStatus { kMalformed, kOtherVocabulary, kSchemaOrg };

// Strings and objects are always well-formed; arrays need ListIsWellFormed; numbers, booleans and
// null are malformed. A well-formed context is then sorted by whether any string inside it
// mentions schema.org.
ContextStatus ClassifyContext(const json& context) {
  bool well_formed = false;
  if (context.is_string() || context.is_object()) {
    well_formed = true;
  } else if (context.is_array()) {
    well_formed = ListIsWellFormed(context);
  }
  if (!well_formed) return ContextStatus::kMalformed;
  return AnyStringMentionsSchemaOrg(context) ? ContextStatus::kSchemaOrg
                                             : ContextStatus::kOtherVocabulary;
}

// Member names a reference to another node may carry without a "@type".
bool IsReferenceLike(const json& object) {
  // An object whose members all come from this list passes as a reference. An object with no
  // members passes as well, because the loop never finds an unlisted key.
  static constexpr std::string_view kReferenceMembers[] = {
      "@id", "url", "contentUrl", "name", "width", "height", "caption", "logo", "sameAs",
      "alternateName"};
  for (auto it = object.cbegin(); it != object.cend(); ++it) {
    const std::string_view key = it.key();
    bool listed = false;
    // Linear scan over ten names; the flag stays set once any entry equals the key.
    for (std::string_view member : kReferenceMembers) listed = listed || key == member;
    if (!listed) return false;
  }
  return true;
}

// Members that name the node rather than describe it.
bool IsKeywordMember(std::string_view name) {
  // Only these six keywords are skipped; any other member beginning with '@' is still looked up as
  // a property in CheckTypesAndProperties.
  return name.starts_with('@') &&
         (name == "@context" || name == "@type" || name == "@id" || name == "@graph" ||
          name == "@value" || name == "@language");
}

// --- Dates ---------------------------------------------------------------

bool ReadDigits(std::string_view s, size_t pos, size_t count, int* out) {
  // Fails on a range past the end of `s` or on any non-digit, and leaves `*out` untouched in
  // either case.
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

// The month must be 1 to 12 because it indexes the table; ParseCalendarDate checks the range first
// and relies on && short-circuiting. A year divisible by 100 but not by 400 gets 28 days in
// February, and one divisible by 400 gets 29.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// YYYY-MM-DD at the start of `s`, with a real month and day.
bool ParseCalendarDate(std::string_view s) {
  int year, month, day;
  // Only the first ten characters are examined, which lets IsRFC3339DateTime reuse this for the
  // date part of a longer string.
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!ReadDigits(s, 0, 4, &year) || !ReadDigits(s, 5, 2, &month) ||
      !ReadDigits(s, 8, 2, &day)) {
    return false;
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)
bool IsRFC3339DateTime(std::string_view s) {
  // Twenty characters is the shortest full form: nineteen for the date and time plus a one-letter
  // "Z" zone.
  if (!ParseCalendarDate(s) || s.size() < 20 || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return false;
  }
  int hour, minute, second;
  if (!ReadDigits(s, 11, 2, &hour) || !ReadDigits(s, 14, 2, &minute) ||
      !ReadDigits(s, 17, 2, &second) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  size_t pos = 19;
  // A fraction is taken only when the separator is followed by at least one digit; a bare "."
  // leaves pos at 19 and then fails the zone check.
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',') && pos + 1 < s.size() &&
      absl::ascii_isdigit(static_cast<unsigned char>(s[pos + 1]))) {
    ++pos;
    while (pos < s.size() && absl::ascii_isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // Whatever follows the time and optional fraction must be exactly "Z" or a six-character ±hh:mm
  // offset; a lowercase "z" or a trailing space fails.
  const std::string_view zone = s.substr(pos);
  if (zone == "Z") return true;
  int zone_hour, zone_minute;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
         ReadDigits(zone, 1, 2, &zone_hour) && ReadDigits(zone, 4, 2, &zone_minute) &&
         zone_hour < 24 && zone_minute < 60;
}

bool IsDateOrDateTime(std::string_view s) {
  // A ten-character value must be a plain date. Anything else goes to the date-time check, which
  // also rejects a failed ten-character date because that is shorter than twenty.
  return (s.size() == 10 && ParseCalendarDate(s)) || IsRFC3339DateTime(s);
}

// --- Labels --------------------------------------------------------------

// " (@id: …)", else " (url: …)" when `with_url`, else " (name: …)", else "".
std::string LabelSuffix(const json& item, bool with_url) {
  // The preference order is fixed: "@id" first, then "url" when requested, then "name"; non-string
  // values are skipped so that a later candidate can be used.
  if (const std::string* id = FindString(item, "@id")) return absl::StrCat(" (@id: ", *id, ")");
  if (with_url) {
    if (const std::string* url = FindString(item, "url")) {
      return absl::StrCat(" (url: ", *url, ")");
    }
  }
  if (const std::string* name = FindString(item, "name")) {
    return absl::StrCat(" (name: ", *name, ")");
  }
  return "";
}

// --- Validator -----------------------------------------------------------

enum Rule : unsigned {
  // Each rule is one bit, so ApplyTypeRules can record which rules have already run in a single
  // unsigned mask.
  kArticleRule = 1u << 0,
  kOrganizationRule = 1u << 1,
  kWebPageRule = 1u << 2,
  kBreadcrumbListRule = 1u << 3,
  kPersonRule = 1u << 4,
  kProductRule = 1u << 5,
  kFAQPageRule = 1u << 6,
  kLocalBusinessRule = 1u << 7,
};

// Several type names share a rule (three article types, WebPage with WebSite); unlisted types map
// to 0, meaning no extra rule.
unsigned RuleFor(std::string_view type) {
  if (type == "Article" || type == "BlogPosting" || type == "NewsArticle") return kArticleRule;
  if (type == "Organization") return kOrganizationRule;
  if (type == "WebPage" || type == "WebSite") return kWebPageRule;
  if (type == "BreadcrumbList") return kBreadcrumbListRule;
  if (type == "Person") return kPersonRule;
  if (type == "Product") return kProductRule;
  if (type == "FAQPage") return kFAQPageRule;
  if (type == "LocalBusiness") return kLocalBusinessRule;
  return 0;
}

// Collects reports for one run. The && on Run and RunBasic restricts them to an rvalue Validator,
// because each moves its result out of out_.
class Validator {
 public:
  // `vocabulary` may be null for the basic checks.
  Validator(const Vocabulary* vocabulary, bool google)
      : vocabulary_(vocabulary), google_(google) {}

  std::vector<SchemaError> Run(const json& data) &&;
  std::vector<SchemaError> RunBasic(const json& data) &&;

 private:
  void Add(std::string_view type, std::string field, std::string_view severity,
           std::string message) {
    // SchemaError is built positionally as type, field, message, severity, so the severity comes
    // after the message despite the parameter order of Add.
    out_.push_back(SchemaError{std::string(type), std::move(field), std::move(message),
                               std::string(severity)});
  }

  // `depth` counts nesting levels and is compared with kMaxItemDepth; `top_level` controls only
  // whether a missing @context is reported.
  void ValidateItem(const json& item, const std::string& label, bool top_level, int depth);
  void ValidateGraph(const json& graph, const std::string& label, int depth);
  void CheckTypesAndProperties(const json& item, const std::vector<std::string_view>& types,
                               const std::string& label);
  void ApplyTypeRules(const json& item, const std::vector<std::string_view>& types,
                      const std::string& label);
  void ValidateArticle(const json& item, const std::string& label);
  void ValidateAuthor(const json& author, const std::string& label);
  void ValidateOrganization(const json& item, const std::string& label);
  void ValidateWebPage(const json& item, const std::string& label);
  void ValidateBreadcrumbList(const json& item, const std::string& label);
  void ValidateProduct(const json& item, const std::string& label);
  void ValidateFAQPage(const json& item, const std::string& label);
  void ValidateCommonProperties(const json& item, const std::string& label);
  void ValidateNestedObjects(const json& item, const std::string& label);
  void JudgeNestedObject(const json& object, const std::string& path, std::string_view expected,
                         bool report_non_string_type, const std::string& label);
  void WalkNestedTypedObjects(const json& item, const std::string& label, int depth);

  // Dereferenced without a null check in Run and CheckTypesAndProperties, so those paths need a
  // vocabulary; ValidateWithVocabulary sends a null one to RunBasic instead.
  const Vocabulary* const vocabulary_;
  const bool google_;
  std::vector<SchemaError> out_;
};

std::vector<SchemaError> Validator::Run(const json& data) && {
  // Added before the structure check, but the early return below builds a fresh vector, so for
  // non-object, non-array data this warning is not returned.
  if (vocabulary_->incomplete()) {
    Add("Common", "", kWarning,
        "Schema.org vocabulary is incomplete; property-domain checks were skipped");
  }
  if (!data.is_object() && !data.is_array()) {
    return {SchemaError{"Unknown", "", "Invalid JSON-LD structure: expected object or array", ""}};
  }
  // Non-object array elements each get one report and are not examined further; objects get labels
  // such as "Item 2 (@id: x)" for error messages.
  auto validate_element = [&](const json& element, size_t i) {
    if (!element.is_object()) {
      Add("Unknown", "", kNoSeverity, absl::StrFormat("Item %d: expected JSON object", i));
      return;
    }
    const std::string label =
        absl::StrCat(absl::StrFormat("Item %d", i), LabelSuffix(element, /*with_url=*/true));
    ValidateItem(element, label, /*top_level=*/true, /*depth=*/0);
  };
  // A single object is labelled as item 0, the same as the first element of an array.
  if (data.is_object()) {
    validate_element(data, 0);
  } else {
    size_t i = 0;
    for (const json& element : data) validate_element(element, i++);
  }
  return std::move(out_);
}

// Checks only the presence of @context and @type (an @graph stands in for @type) and the URL
// members; non-object elements are skipped without any report, and labels carry no @id, url or
// name suffix.
std::vector<SchemaError> Validator::RunBasic(const json& data) && {
  if (!data.is_object() && !data.is_array()) {
    return {SchemaError{"Unknown", "", "Invalid JSON-LD structure: expected object or array", ""}};
  }
  auto check = [&](const json& item, size_t i) {
    if (!item.is_object()) return;
    const std::string label = absl::StrFormat("Item %d", i);
    if (!item.contains("@context")) {
      Add("Common", "@context", kNoSeverity, absl::StrCat(label, ": missing @context property"));
    }
    if (!item.contains("@type") && !item.contains("@graph")) {
      Add("Unknown", "", kNoSeverity, absl::StrCat(label, ": missing @type property"));
    }
    ValidateCommonProperties(item, label);
  };
  if (data.is_object()) {
    check(data, 0);
  } else {
    size_t i = 0;
    for (const json& item : data) check(item, i++);
  }
  return std::move(out_);
}

void Validator::ValidateItem(const json& item, const std::string& label, bool top_level,
                             int depth) {
  // Items past kMaxItemDepth are dropped silently, with no report.
  if (depth > kMaxItemDepth) return;

  // A present @context is judged at any depth, but a missing one is reported only for top-level
  // items, since nested nodes inherit their context.
  if (const json* context = Find(item, "@context")) {
    switch (ClassifyContext(*context)) {
      case ContextStatus::kMalformed:
        Add("Common", "@context", kWarning,
            absl::StrCat(label, ": @context should be a string, object, or array"));
        break;
      case ContextStatus::kOtherVocabulary:
        Add("Common", "@context", kWarning,
            absl::StrCat(label, ": @context should reference schema.org"));
        break;
      case ContextStatus::kSchemaOrg:
        break;
    }
  } else if (top_level) {
    Add("Common", "@context", kNoSeverity,
        absl::StrCat(label, ": missing @context property (should be 'https://schema.org')"));
  }

  // The graph is validated before @type is examined, so graph elements are reported even when this
  // item's own @type is invalid.
  const json* graph = Find(item, "@graph");
  if (graph != nullptr) ValidateGraph(*graph, label, depth);

  const json* type = Find(item, "@type");
  if (type == nullptr) {
    // A node that only wraps an @graph needs no @type of its own.
    if (graph == nullptr) {
      Add("Unknown", "", kNoSeverity, absl::StrCat(label, ": missing @type property"));
    }
    return;
  }

  std::vector<std::string_view> types;
  if (type->is_string()) {
    const std::string_view name = NormalizeSchemaTypeView(type->get_ref<const std::string&>());
    if (!name.empty()) types.push_back(name);
  } else if (type->is_array()) {
    // One non-string entry makes the whole array invalid; names that normalize to empty are just
    // dropped, and if every name drops out the same error is reported.
    for (const json& t : *type) {
      if (!t.is_string()) {
        types.clear();
        break;
      }
      const std::string_view name = NormalizeSchemaTypeView(t.get_ref<const std::string&>());
      if (!name.empty()) types.push_back(name);
    }
  }
  if (types.empty()) {
    Add("Unknown", "", kNoSeverity,
        absl::StrCat(label, ": @type must be a string or array of strings"));
    return;
  }

  // These steps run in a fixed order on the same normalized type list; the walk last means reports
  // for nested typed items come after all of this item's own reports.
  CheckTypesAndProperties(item, types, label);
  ApplyTypeRules(item, types, label);
  ValidateCommonProperties(item, label);
  ValidateNestedObjects(item, label);
  WalkNestedTypedObjects(item, label, depth);
}

void Validator::ValidateGraph(const json& graph, const std::string& label, int depth) {
  // Non-object graph elements are skipped without a report; labels look like "Item 0.graph[1]
  // (name: X)", omitting url so the suffix names the node rather than its target.
  auto validate = [&](const json& element, size_t k) {
    if (!element.is_object()) return;
    const std::string element_label = absl::StrCat(
        label, absl::StrFormat(".graph[%d]", k), LabelSuffix(element, /*with_url=*/false));
    ValidateItem(element, element_label, /*top_level=*/false, depth + 1);
  };
  // A graph given as a single object is validated as element 0; graphs of any other non-array kind
  // are ignored.
  if (graph.is_object()) {
    validate(graph, 0);
  } else if (graph.is_array()) {
    size_t k = 0;
    for (const json& element : graph) validate(element, k++);
  }
}

void Validator::CheckTypesAndProperties(const json& item,
                                        const std::vector<std::string_view>& types,
                                        const std::string& label) {
  // When the vocabulary is incomplete, unknown type names are not reported and domain checks are
  // skipped, but properties missing from the vocabulary are still reported.
  const bool complete = !vocabulary_->incomplete();
  if (complete) {
    for (std::string_view type : types) {
      if (vocabulary_->FindType(type) == nullptr) {
        Add(type, "", kWarning,
            absl::StrFormat("%s: type '%s' not recognized (validation may be limited)", label,
                            type));
      }
    }
  }

  bool action_type = false;
  // In Google mode a type whose lowercase name ends in "action" may carry members ending in
  // "-input" or "-output", which are skipped rather than looked up.
  if (google_) {
    for (std::string_view type : types) {
      if (ToLowerASCII(type).ends_with("action")) action_type = true;
    }
  }

  // Each type with every class it descends from, computed on first need.
  std::vector<std::vector<std::string_view>> lineages;
  std::string joined_types;
  for (auto member = item.cbegin(); member != item.cend(); ++member) {
    const std::string& name = member.key();
    if (IsKeywordMember(name)) continue;
    if (action_type && (name.ends_with("-input") || name.ends_with("-output"))) continue;
    const SchemaProperty* property = vocabulary_->FindProperty(name);
    bool valid = property != nullptr;
    // Computed only for the first property that has domain data, then reused for all later members
    // of this item.
    if (valid && complete && !property->domain_includes.empty()) {
      if (lineages.empty()) {
        lineages.resize(types.size());
        for (size_t t = 0; t < types.size(); ++t) {
          vocabulary_->AppendAncestors(types[t], &lineages[t]);
        }
      }
      valid = false;
      // Domain entries may be plain strings or objects carrying "@id". The property is accepted
      // when any entry appears in the lineage of any of the item's types, so one matching type is
      // enough.
      for (const json& reference : property->domain_includes) {
        std::string_view domain;
        if (reference.is_string()) {
          domain = reference.get_ref<const std::string&>();
        } else if (const std::string* id =
                       reference.is_object() ? FindString(reference, "@id") : nullptr) {
          domain = *id;
        }
        domain = NormalizeSchemaTypeView(NormalizeSchemaTypeView(domain));
        if (domain.empty()) continue;
        for (const auto& lineage : lineages) {
          for (std::string_view ancestor : lineage) {
            if (ancestor == domain) valid = true;
          }
        }
        if (valid) break;
      }
    }
    if (!valid) {
      // Built once, on the first unrecognised property, as the type names joined by ", " (for
      // example "Article, NewsArticle"), and reused as both the report type and the message text.
      if (joined_types.empty()) {
        for (std::string_view type : types) {
          if (!joined_types.empty()) joined_types += ", ";
          joined_types += type;
        }
      }
      Add(joined_types, name, kNoSeverity,
          absl::StrCat(label, ": The property '", name,
                       "' is not recognised by the schema (e.g. schema.org) for an object of type ",
                       joined_types, "."));
    }
  }
}

void Validator::ApplyTypeRules(const json& item, const std::vector<std::string_view>& types,
                               const std::string& label) {
  // Bitmask of rules already applied, so an item typed ["Article", "NewsArticle"] runs
  // ValidateArticle once, not twice.
  unsigned done = 0;
  for (std::string_view type : types) {
    const unsigned rule = RuleFor(type);
    if (rule == 0 || (done & rule) != 0) continue;
    done |= rule;
    switch (rule) {
      case kArticleRule:
        ValidateArticle(item, label);
        break;
      case kOrganizationRule:
        ValidateOrganization(item, label);
        break;
      case kWebPageRule:
        ValidateWebPage(item, label);
        break;
      case kBreadcrumbListRule:
        ValidateBreadcrumbList(item, label);
        break;
      case kPersonRule:
        if (!item.contains("name")) {
          Add("Person", "name", kWarning,
              absl::StrCat(label, ": Person schema should have 'name' property"));
        }
        break;
      case kProductRule:
        ValidateProduct(item, label);
        break;
      case kFAQPageRule:
        ValidateFAQPage(item, label);
        break;
      case kLocalBusinessRule:
        if (!item.contains("name")) {
          Add("LocalBusiness", "name", kWarning,
              absl::StrCat(label, ": LocalBusiness schema should have 'name' property"));
        }
        break;
    }
  }
}

void Validator::ValidateArticle(const json& item, const std::string& label) {
  // A missing headline and an empty or non-string one get different messages, both with no
  // severity.
  if (const json* headline = Find(item, "headline"); headline == nullptr) {
    Add("Article", "headline", kNoSeverity,
        absl::StrCat(label,
                     ": Article schema missing required 'headline' property (required for "
                     "Google rich results)"));
  } else if (!IsNonEmptyString(*headline)) {
    Add("Article", "headline", kNoSeverity,
        absl::StrCat(label, ": Article 'headline' must be a non-empty string"));
  }
  if (!item.contains("image")) {
    Add("Article", "image", kWarning,
        absl::StrCat(label, ": Article should have 'image' for Google rich results"));
  }
  if (const json* date = Find(item, "datePublished"); date == nullptr) {
    Add("Article", "datePublished", kWarning,
        absl::StrCat(label, ": Article should have 'datePublished' for Google rich results"));
  } else if (IsNonEmptyString(*date) && !IsDateOrDateTime(date->get_ref<const std::string&>())) {
    Add("Article", "datePublished", kWarning,
        absl::StrCat(label, ": 'datePublished' should be in ISO 8601 or RFC3339 format"));
  }
  if (const json* author = Find(item, "author"); author == nullptr) {
    Add("Article", "author", kWarning,
        absl::StrCat(label, ": Article should have 'author' for Google rich results"));
  } else {
    ValidateAuthor(*author, label);
  }
}

void Validator::ValidateAuthor(const json& author, const std::string& label) {
  // Flags only objects whose @type is exactly the string "Person" (not normalized) and that lack
  // "name"; strings, arrays of strings, or an @type array never match.
  auto nameless_person = [](const json& v) {
    if (!v.is_object() || v.contains("name")) return false;
    const std::string* type = FindString(v, "@type");
    return type != nullptr && *type == "Person";
  };
  const std::string message = absl::StrCat(label, ": Author Person should have 'name' property");
  if (author.is_object()) {
    if (nameless_person(author)) Add("Article", "author.name", kNoSeverity, message);
  } else if (author.is_array()) {
    // The index counts every element, including non-objects, so the reported path matches the
    // element's position in the original array.
    size_t i = 0;
    for (const json& element : author) {
      if (nameless_person(element)) {
        Add("Article", absl::StrFormat("author[%d].%s", i, "name"), kNoSeverity, message);
      }
      ++i;
    }
  }
}

void Validator::ValidateOrganization(const json& item, const std::string& label) {
  // A missing name is only a warning, while a present but empty or non-string name is reported
  // without severity.
  if (const json* name = Find(item, "name"); name == nullptr) {
    Add("Organization", "name", kWarning,
        absl::StrCat(label, ": Organization schema should have 'name' property"));
  } else if (!IsNonEmptyString(*name)) {
    Add("Organization", "name", kNoSeverity,
        absl::StrCat(label, ": Organization 'name' must be a non-empty string"));
  }
}

void Validator::ValidateWebPage(const json& item, const std::string& label) {
  // Only a string url is checked; ValidateCommonProperties later checks the same member for every
  // typed item as well.
  const std::string* url = FindString(item, "url");
  if (url != nullptr && !ParsesAsURLReference(*url)) {
    Add("WebPage", "url", kNoSeverity, absl::StrCat(label, ": 'url' must be a valid URL"));
  }
}

void Validator::ValidateBreadcrumbList(const json& item, const std::string& label) {
  const json* elements = Find(item, "itemListElement");
  // A breadcrumb list without itemListElement draws no report here.
  if (elements == nullptr) return;
  if (!elements->is_array()) {
    Add("BreadcrumbList", "itemListElement", kNoSeverity,
        absl::StrCat(label, ": 'itemListElement' must be an array"));
    return;
  }
  const size_t count = elements->size();
  for (size_t i = 0; i < count; ++i) {
    const json& element = (*elements)[i];
    if (!element.is_object() || element.contains("item")) continue;
    // In Google mode the last crumb may omit "item"; for a list of three, index 2 is skipped while
    // indexes 0 and 1 are still checked.
    if (google_ && i + 1 == count) continue;
    Add("BreadcrumbList", absl::StrFormat("itemListElement[%d].item", i), kNoSeverity,
        absl::StrFormat("%s: BreadcrumbList item %d missing 'item' property", label, i));
  }
}

void Validator::ValidateProduct(const json& item, const std::string& label) {
  if (!item.contains("name")) {
    Add("Product", "name", kNoSeverity,
        absl::StrCat(label,
                     ": Product schema should have 'name' property (required for Google "
                     "Product rich results)"));
  }
  if (!item.contains("image")) {
    Add("Product", "image", kWarning,
        absl::StrCat(label, ": Product should have 'image' for Google Product rich results"));
  }
  // Either member satisfies the check; their contents are not inspected.
  if (!item.contains("offers") && !item.contains("aggregateOffer")) {
    Add("Product", "offers", kWarning,
        absl::StrCat(label,
                     ": Product should have 'offers' or 'aggregateOffer' for Google Product "
                     "rich results"));
  }
}

void Validator::ValidateFAQPage(const json& item, const std::string& label) {
  const json* main_entity = Find(item, "mainEntity");
  if (main_entity == nullptr) {
    Add("FAQPage", "mainEntity", kNoSeverity,
        absl::StrCat(label,
                     ": FAQPage must have a 'mainEntity' array of Question/Answer objects"));
    return;
  }
  if (!main_entity->is_array()) {
    Add("FAQPage", "mainEntity", kNoSeverity,
        absl::StrCat(label, ": FAQPage 'mainEntity' must be an array"));
    return;
  }
  size_t i = 0;
  // `i` counts every element, objects or not, so reported indexes match positions in mainEntity.
  for (const json& question : *main_entity) {
    if (!question.is_object()) {
      Add("FAQPage", absl::StrFormat("mainEntity[%d]", i), kNoSeverity,
          absl::StrFormat(
              "%s: FAQPage mainEntity[%d] must be an object (Question with acceptedAnswer)",
              label, i));
      ++i;
      continue;
    }
    if (!question.contains("name")) {
      Add("FAQPage", absl::StrFormat("mainEntity[%d].name", i), kNoSeverity,
          absl::StrFormat("%s: FAQPage item %d should have 'name' (question text)", label, i));
    }
    const json* answer = Find(question, "acceptedAnswer");
    if (answer == nullptr) {
      Add("FAQPage", absl::StrFormat("mainEntity[%d].acceptedAnswer", i), kNoSeverity,
          absl::StrFormat("%s: FAQPage item %d must have 'acceptedAnswer' (Answer with 'text')",
                          label, i));
    } else if (answer->is_object() && !answer->contains("text")) {
      Add("FAQPage", absl::StrFormat("mainEntity[%d].acceptedAnswer.text", i), kNoSeverity,
          absl::StrFormat("%s: FAQPage item %d acceptedAnswer should have 'text'", label, i));
    }
    ++i;
  }
}

void Validator::ValidateCommonProperties(const json& item, const std::string& label) {
  // Each of the three members may hold one string or an array; non-string array elements are
  // ignored but still advance the index used in paths like "sameAs[2]".
  for (std::string_view property : {"url", "sameAs", "image"}) {
    const json* value = Find(item, property);
    if (value == nullptr) continue;
    if (value->is_string()) {
      if (!ParsesAsURLReference(value->get_ref<const std::string&>())) {
        Add("Common", std::string(property), kNoSeverity,
            absl::StrFormat("%s: '%s' must be a valid URL", label, property));
      }
    } else if (value->is_array()) {
      size_t j = 0;
      for (const json& element : *value) {
        if (element.is_string() && !ParsesAsURLReference(element.get_ref<const std::string&>())) {
          Add("Common", absl::StrFormat("%s[%d]", property, j), kNoSeverity,
              absl::StrFormat("%s: '%s[%d]' must be a valid URL", label, property, j));
        }
        ++j;
      }
    }
  }
}

void Validator::JudgeNestedObject(const json& object, const std::string& path,
                                  std::string_view expected, bool report_non_string_type,
                                  const std::string& label) {
  // Any object carrying @type ends here, whether or not a report is made, so the reference-like
  // test below only sees untyped objects.
  if (const json* type = Find(object, "@type")) {
    if (!type->is_string()) {
      // Only direct member objects report a non-string @type; array elements pass `false` and are
      // silently accepted.
      if (report_non_string_type) {
        Add("Unknown", path, kNoSeverity,
            absl::StrFormat("%s: The property '%s' has an object with @type that must be a "
                            "string.",
                            label, path));
      }
    } else if (!expected.empty() &&
               NormalizeSchemaTypeView(type->get_ref<const std::string&>()) != expected) {
      Add("Unknown", path, kWarning,
          absl::StrFormat("%s: The property '%s' should have @type '%s' but found '%s'.", label,
                          path, expected, type->get_ref<const std::string&>()));
    }
    return;
  }
  // Untyped objects made only of reference members (for example {"@id": ..., "url": ...}) are
  // allowed without a @type.
  if (IsReferenceLike(object)) return;
  if (expected.empty()) {
    Add("Unknown", path, kWarning,
        absl::StrFormat("%s: The property '%s' contains an object that requires a @type "
                        "property (e.g. ImageObject, Person, Organization).",
                        label, path));
  } else {
    Add("Unknown", path, kWarning,
        absl::StrFormat("%s: The property '%s' contains an object that requires @type '%s'.",
                        label, path, expected));
  }
}

void Validator::ValidateNestedObjects(const json& item, const std::string& label) {
  // Members with an expected @type; an empty string means any @type is acceptable as long as one
  // is present.
  static constexpr std::pair<std::string_view, std::string_view> kExpected[] = {
      {"image", "ImageObject"}, {"logo", "ImageObject"}, {"author", ""}};
  for (const auto& [member, expected] : kExpected) {
    const json* value = Find(item, member);
    if (value == nullptr) continue;
    // Only a direct object or objects directly inside an array are judged; nested arrays inside
    // these members are not searched here.
    if (value->is_object()) {
      JudgeNestedObject(*value, std::string(member), expected, /*report_non_string_type=*/true,
                        label);
    } else if (value->is_array()) {
      size_t k = 0;
      for (const json& element : *value) {
        if (element.is_object()) {
          JudgeNestedObject(element, absl::StrFormat("%s[%d]", member, k), expected,
                            /*report_non_string_type=*/false, label);
        }
        ++k;
      }
    }
  }

  // The same test as JudgeNestedObject with no expected type, applied to every other member.
  auto untyped_object = [](const json& v) {
    return v.is_object() && !v.contains("@type") && !IsReferenceLike(v);
  };
  auto report = [&](const std::string& path) {
    Add("Unknown", path, kWarning,
        absl::StrFormat("%s: The property '%s' contains an object that requires a @type "
                        "property (e.g. ImageObject, Person, Organization).",
                        label, path));
  };
  for (auto member = item.cbegin(); member != item.cend(); ++member) {
    const std::string_view name = member.key();
    const json& value = member.value();
    // Keywords and the three members already judged above are skipped, so each offending object is
    // reported once.
    if (name.starts_with('@') || name == "image" || name == "logo" || name == "author") continue;
    if (untyped_object(value)) {
      report(std::string(name));
    } else if (value.is_array()) {
      size_t k = 0;
      for (const json& element : value) {
        if (untyped_object(element)) report(absl::StrFormat("%s[%d]", name, k));
        ++k;
      }
    }
  }
}

// Searches the members of `item` for typed objects and validates each as a
// nested item. An explicit stack keeps lists nested in lists (which do not
// count as a level) off the C++ stack; each frame keeps only its own path
// segment, and a full path is built only for an item found.
void Validator::WalkNestedTypedObjects(const json& item, const std::string& label, int depth) {
  // Called with the depth of the item itself; its member objects are therefore at depth+1.
  if (depth > kMaxWalkDepth) return;
  struct Frame {
    const json* container;
    json::const_iterator next;
    size_t index;
    std::string segment;  // path piece from the parent frame
    int depth;            // objects: members sit one level deeper; lists: same level
  };
  std::vector<Frame> stack;
  // The root frame's segment is empty, so paths start with the label, for example label +
  // ".offers" + "[0]".
  stack.push_back(Frame{&item, item.cbegin(), 0, "", depth});
  while (!stack.empty()) {
    // `frame` is a reference into the vector and push_back at the bottom may reallocate, so it is
    // not used after the push; each iteration takes a fresh reference from back().
    Frame& frame = stack.back();
    if (frame.next == frame.container->cend()) {
      stack.pop_back();
      continue;
    }
    const json& child = *frame.next;
    std::string segment;
    int child_depth;
    if (frame.container->is_object()) {
      const std::string& key = frame.next.key();
      // The iterator is advanced before any `continue`, so skipped members, such as keywords and
      // scalars, never stall the loop.
      ++frame.next;
      if (absl::StartsWith(key, "@") || !child.is_structured()) continue;
      segment = absl::StrCat(".", key);
      child_depth = frame.depth + 1;
    } else {
      const size_t k = frame.index++;
      ++frame.next;
      if (!child.is_structured()) continue;
      segment = absl::StrFormat("[%d]", k);
      // Elements of a list stay at their list's depth, so [[[{...}]]] costs no levels for the
      // inner lists.
      child_depth = frame.depth;
    }
    if (child.is_object()) {
      // A typed object is handed to ValidateItem, which runs its own walk below it, so this walk
      // does not descend into it; its path is built from every frame's segment plus the new one.
      if (child.contains("@type")) {
        std::string path = label;
        for (const Frame& f : stack) path += f.segment;
        path += segment;
        ValidateItem(child, path, /*top_level=*/false, child_depth);
        continue;
      }
      // Only untyped objects stop at the depth limit; lists are always pushed, and their typed
      // children are still found.
      if (child_depth > kMaxWalkDepth) continue;
    }
    stack.push_back(Frame{&child, child.cbegin(), 0, std::move(segment), child_depth});
  }
}

}  // namespace

// Surrounding spaces and letter case are ignored, so " Google " selects Google mode; every other
// value gives the default rules.
bool IsGoogleMode(const ValidateOptions& options) {
  return ToLowerASCII(TrimSpace(options.mode)) == "google";
}

std::vector<SchemaError> ValidateWithVocabulary(const Vocabulary* vocabulary, const json& data,
                                                const ValidateOptions& options) {
  Validator validator(vocabulary, IsGoogleMode(options));
  // A null vocabulary selects the basic checks, so Run is never reached without one.
  if (vocabulary == nullptr) return std::move(validator).RunBasic(data);
  return std::move(validator).Run(data);
}

std::vector<SchemaError> Validate(Registry& registry, const json& data,
                                  const ValidateOptions& options) {
  bool attempted = false;
  // `attempted` reports whether this call actually tried to load; on failure the data still gets
  // the basic checks instead of no checks at all.
  if (absl::Status status = registry.LoadDefinitions(&attempted, options.source); !status.ok()) {
    // A failure remembered from an earlier call was reported then.
    if (attempted) Logf("Warning: Failed to load schema.org definitions: %s", status.message());
    return ValidateWithVocabulary(nullptr, data, options);
  }
  // The shared_ptr keeps this snapshot alive for the whole run, even if the registry replaces its
  // vocabulary meanwhile.
  const std::shared_ptr<const Vocabulary> vocabulary = registry.Snapshot();
  return ValidateWithVocabulary(vocabulary.get(), data, options);
}

std::vector<SchemaError> Validate(const json& data, const ValidateOptions& options) {
  // Uses the registry returned by GetRegistry(), so definitions loaded once are shared by later
  // calls.
  return Validate(GetRegistry(), data, options);
}

}  // namespace orbisk::analysis
