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
      size_t close = html.find('>', i + 1);
      if (close != std::string_view::npos) {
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
