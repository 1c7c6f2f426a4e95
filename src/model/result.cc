/*
 * Turns extracted HTML into plain text, counts its words, and chooses a page's best extract: main
 * content first, then readable HTML, then body text. BestExtractedWordsUpTo follows the same order
 * as BestExtractedText, but counts with PlainTextWordsUpTo instead of building strings, so both
 * pick the same field.
 */
#include "model/result.h"

#include "common/text.h"

namespace orbisk::model {

VerificationIssue SchemaError::ToIssue() const {
  return VerificationIssue{"jsonld", field, message,
                           severity.empty() ? std::string(kSeverityError) : severity};
}

std::string htmlToPlainText(std::string_view html) {
  if (TrimSpace(html).empty()) return "";
  std::string stripped;
  stripped.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] == '<') {
      // A '<' with no later '>' is kept as text along with everything after it, so "x < y" stays
      // as written.
      size_t close = html.find('>', i + 1);
      if (close != std::string_view::npos) {
        // The blank keeps words on either side of a tag apart: "a<b>b</b>" becomes "a b".
        stripped.push_back(' ');
        i = close + 1;
        continue;
      }
    }
    stripped.push_back(html[i]);
    ++i;
  }
  return CollapseSpace(stripped);
}

size_t PlainTextWordsUpTo(std::string_view html, size_t limit) {
  // Each complete "<...>" is a blank, so no word runs across one; from a '<'
  // that no '>' follows, the rest is text.
  size_t words = 0;
  size_t i = 0;
  while (words < limit) {
    const size_t open = html.find('<', i);
    // When no '<' remains, close is set to npos, so the rest is counted as plain text.
    const size_t close = open == std::string_view::npos ? open : html.find('>', open + 1);
    if (close == std::string_view::npos) {
      // limit - words cannot underflow here, because the loop runs only while words < limit.
      return words + CountFieldsUpTo(html.substr(i), limit - words);
    }
    words += CountFieldsUpTo(html.substr(i, open - i), limit - words);
    i = close + 1;
  }
  return words;
}

size_t Result::BestExtractedWordsUpTo(size_t limit) const {
  // An extract whose text is blank has no words, and the next one is used.
  for (const std::string* html : {&main_content_html, &readable_html}) {
    // Zero words means blank text, the same case in which BestExtractedText moves on to the next
    // field.
    if (const size_t words = PlainTextWordsUpTo(*html, limit); words > 0) return words;
  }
  return CountFieldsUpTo(text, limit);
}

std::string Result::BestExtractedHTML() const {
  std::string_view main = TrimSpace(main_content_html);
  if (!main.empty()) return std::string(main);
  return std::string(TrimSpace(readable_html));
}

std::string Result::BestExtractedText() const {
  for (const std::string* html : {&main_content_html, &readable_html}) {
    std::string text = htmlToPlainText(*html);
    std::string_view trimmed = TrimSpace(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(TrimSpace(text));
}

}  // namespace orbisk::model
