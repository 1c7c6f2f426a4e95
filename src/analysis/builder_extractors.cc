/*
 * Runs a page's custom extractors and keeps each non-empty result under the extractor's trimmed
 * name. The lower-cased type picks how a value is found: "css" applies a CSS selector to the
 * already parsed document, "regex" applies an RE2 pattern to the raw HTML, and "xpath" queries a
 * second parse that LazyXPathDocument makes only on the first XPath request and then shares. Any
 * failure, such as a bad selector, pattern or expression, no match, or an unknown type, gives ""
 * and that extractor is left out.
 */
#include "analysis/builder_extractors.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "common/text.h"
#include "html/selector.h"
#include "html/xpath.h"
#include "re2/re2.h"

namespace orbisk::analysis {
namespace {

// A selector that does not compile gives "" rather than an error.
std::string CSSValue(const html::Document& doc, std::string_view selector) {
  absl::StatusOr<html::Selector> compiled = html::Selector::Compile(selector);
  if (!compiled.ok()) return "";
  html::Node first = doc.SelectFirst(*compiled);
  if (!first) return "";
  return std::string(TrimSpace(first.Text()));
}

std::string RegexValue(std::string_view html, std::string_view pattern) {
  RE2::Options options;
  // Turning off error logging keeps a malformed user pattern quiet; it just yields "".
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) return "";
  re2::StringPiece groups[2];
  // With a capture group the value is group 1, otherwise the whole match: "id=(\d+)" on
  // "...&id=42" gives "42", while "id=\d+" gives "id=42".
  const int n = re.NumberOfCapturingGroups() > 0 ? 2 : 1;
  if (!re.Match(html, 0, html.size(), RE2::UNANCHORED, groups, n)) return "";
  return std::string(TrimSpace(std::string_view(groups[n - 1].data(), groups[n - 1].size())));
}

// The XPath form of the page, parsed on first use and shared by every XPath
// extractor of the call.
class LazyXPathDocument {
 public:
  explicit LazyXPathDocument(std::string_view html) : html_(html) {}

  const html::XPathDocument* Get() {
    // tried_ is set before parsing, so a page that fails to parse is not parsed again by later
    // XPath extractors; each of them gets null.
    if (!tried_) {
      tried_ = true;
      absl::StatusOr<html::XPathDocument> parsed = html::XPathDocument::Parse(html_);
      if (parsed.ok()) doc_.emplace(*std::move(parsed));
    }
    return doc_ ? &*doc_ : nullptr;
  }

 private:
  // A view only: the HTML must outlive this object, which holds because both live within one
  // runCustomExtractors call.
  std::string_view html_;
  bool tried_ = false;
  std::optional<html::XPathDocument> doc_;
};

std::string XPathValue(LazyXPathDocument& xpath_doc, std::string_view expression) {
  const html::XPathDocument* doc = xpath_doc.Get();
  if (doc == nullptr) return "";
  absl::StatusOr<std::vector<std::string>> values = doc->Query(expression);
  if (!values.ok() || values->empty()) return "";
  return std::string(TrimSpace(values->front()));
}

}  // namespace

std::optional<std::map<std::string, std::string>> runCustomExtractors(
    const html::Document& doc, std::string_view html,
    absl::Span<const ExtractorConfig> extractors) {
  std::map<std::string, std::string> values;
  LazyXPathDocument xpath_doc(html);
  for (const ExtractorConfig& extractor : extractors) {
    const std::string_view name = TrimSpace(extractor.name);
    // A blank name, a blank selector or an unknown type skips the entry without error.
    if (name.empty()) continue;
    const std::string_view selector = TrimSpace(extractor.selector);
    const std::string type = ToLowerASCII(extractor.type);
    std::string value;
    if (selector.empty()) continue;
    if (type == "css") {
      value = CSSValue(doc, selector);
    } else if (type == "regex") {
      value = RegexValue(html, selector);
    } else if (type == "xpath") {
      value = XPathValue(xpath_doc, selector);
    } else {
      continue;
    }
    // For duplicate names, a later non-empty value overwrites an earlier one, while an empty one
    // leaves it in place.
    if (!value.empty()) values[std::string(name)] = std::move(value);
  }
  // nullopt rather than an empty map, so the caller leaves custom_extractions untouched when
  // nothing matched.
  if (values.empty()) return std::nullopt;
  return values;
}

}  // namespace orbisk::analysis
