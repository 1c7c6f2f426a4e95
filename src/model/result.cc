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

namespace {

// Words of `s` up to `limit`; with `skip_tags` every "<...>" counts as a
// blank, as htmlToPlainText makes it.
size_t WordsUpTo(std::string_view s, size_t limit, bool skip_tags) {
  size_t words = 0;
  bool in_word = false;
  bool closed_tags = skip_tags;  // false once no '>' follows
  size_t i = 0;
  while (i < s.size() && words < limit) {
    if (closed_tags && s[i] == '<') {
      const size_t close = s.find('>', i + 1);
      if (close != std::string_view::npos) {
        in_word = false;
        i = close + 1;
        continue;
      }
      closed_tags = false;
    }
    const DecodedRune r = DecodeRune(s.substr(i));
    const bool space = IsSpace(r.rune);
    if (!space && !in_word) ++words;
    in_word = !space;
    i += static_cast<size_t>(r.size);
  }
  return words;
}

}  // namespace

size_t PlainTextWordsUpTo(std::string_view html, size_t limit) {
  return WordsUpTo(html, limit, true);
}

size_t Result::BestExtractedWordsUpTo(size_t limit) const {
  // An extract whose text is blank has no words, and the next one is used.
  for (const std::string* html : {&main_content_html, &readable_html}) {
    if (const size_t words = PlainTextWordsUpTo(*html, limit); words > 0) return words;
  }
  return WordsUpTo(text, limit, false);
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
