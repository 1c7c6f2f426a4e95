#include "analysis/builder_jsonld.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "common/text.h"
#include "encoding/json_parse.h"
#include "html/document.h"
#include "re2/re2.h"

namespace orbisk::analysis {
namespace {

using nlohmann::json;

// The opening tag may carry anything before and after the type attribute;
// the content is the shortest text up to the next "</script>".
constexpr char kScriptPattern[] =
    R"re((?s)<script[^>]*type\s*=\s*["']application/ld\+json["'][^>]*>(.*?)</script>)re";

const RE2& ScriptPattern() {
  static const RE2* const re = [] {
    RE2::Options options;
    options.set_log_errors(false);
    // The whole page is searched; give the DFA room so it does not fall back
    // to the slower engines on large pages.
    options.set_max_mem(64 << 20);
    return new RE2(kScriptPattern, options);
  }();
  return *re;
}

std::string_view StripAffixes(std::string_view s, std::string_view prefix,
                              std::string_view suffix) {
  if (s.size() >= prefix.size() + suffix.size() && s.starts_with(prefix) &&
      s.ends_with(suffix)) {
    s.remove_prefix(prefix.size());
    s.remove_suffix(suffix.size());
  }
  return s;
}

// Turns every integer of `value` into a double, as decoding into untyped
// values does; iterative, since decoded values may nest deeply.
void NumbersToDoubles(json& value) {
  std::vector<json*> stack = {&value};
  while (!stack.empty()) {
    json* v = stack.back();
    stack.pop_back();
    if (v->is_number_unsigned()) {
      *v = static_cast<double>(v->get<uint64_t>());
    } else if (v->is_number_integer()) {
      *v = static_cast<double>(v->get<int64_t>());
    } else if (v->is_array()) {
      for (json& e : *v) stack.push_back(&e);
    } else if (v->is_object()) {
      for (auto& [key, e] : v->items()) stack.push_back(&e);
    }
  }
}

// The cleaned text of one script block, ready for decoding.
std::string CleanBlock(std::string_view content) {
  std::string_view s = TrimSpace(content);
  if (s.starts_with("{%") && s.ends_with("%}") && s.size() >= 4) {
    s = TrimSpace(StripAffixes(s, "{%", "%}"));
  }
  if (s.starts_with("<![CDATA[")) s.remove_prefix(9);
  if (s.ends_with("]]>")) s.remove_suffix(3);
  std::string text = DecodeCharacterReferences(TrimSpace(s));
  const size_t first = text.find_first_of("{[");
  const size_t last = text.find_last_of("}]");
  if (first != std::string::npos && last != std::string::npos && last > first) {
    text = std::string(TrimSpace(std::string_view(text).substr(first, last - first + 1)));
  }
  return text;
}

}  // namespace

std::string DecodeCharacterReferences(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // The HTML parser decodes references in the text of a textarea and
  // recognises no markup there. Every "<" is written as a reference so that
  // nothing can end the element, every CR as a reference so that line-break
  // normalisation leaves it alone, and a leading "x" keeps the parser from
  // dropping a first line feed.
  std::string markup = "<textarea>x";
  markup.reserve(text.size() + 32);
  for (char c : text) {
    if (c == '<') {
      markup += "&lt;";
    } else if (c == '\r') {
      markup += "&#13;";
    } else {
      markup.push_back(c);
    }
  }
  absl::StatusOr<html::Document> doc = html::Document::Parse(markup);
  if (!doc.ok()) return std::string(text);
  html::Node area = doc->SelectFirst("textarea");
  if (!area) return std::string(text);
  std::string decoded = area.Text();
  if (decoded.starts_with('x')) decoded.erase(0, 1);
  return decoded;
}

ExtractedJSONLD extractJSONLD(std::string_view html) {
  ExtractedJSONLD out;
  re2::StringPiece input(html.data(), html.size());
  re2::StringPiece content;
  int number = 0;
  while (RE2::FindAndConsume(&input, ScriptPattern(), &content)) {
    ++number;
    std::string text = CleanBlock(std::string_view(content.data(), content.size()));
    if (text.empty()) continue;
    absl::StatusOr<json> value = encoding::ParseJSON(text);
    if (!value.ok()) {
      out.issues.push_back(model::VerificationIssue{
          "jsonld", "parse",
          absl::StrFormat("JSON-LD script %d is not valid JSON: %s", number,
                          value.status().message()),
          std::string(model::kSeverityError)});
      continue;
    }
    NumbersToDoubles(*value);
    out.values.push_back(*std::move(value));
  }
  return out;
}

}  // namespace orbisk::analysis
