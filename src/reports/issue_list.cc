/*
 * Counts or enumerates the issues of a stored JSON issue list in one scan of the text, without
 * building records, and falls back to a full decode when the scan cannot be certain.
 * CountIssueList and ForEachIssue both validate the text first, then run ReadList with a sink.
 * ReadList walks the array elements with a Reader and hands each object to ReadIssue, which
 * matches members through FieldIndex. The outcome is a Reading. kCounted means the sink saw every
 * issue. kNotAList means decoding would fail. kUnsure makes the caller decode with
 * encoding::FromJSON and classify the records instead.
 */
#include "reports/issue_list.h"

#include <array>
#include <utility>
#include <vector>

#include "encoding/json.h"
#include "encoding/json_parse.h"
#include "model/result.h"

namespace orbisk::reports {
namespace {

enum class Reading { kCounted, kNotAList, kUnsure };

// Severities are compared exactly, so "Error" and an empty severity are counted under others.
void Classify(std::string_view severity, IssueListCounts* counts) {
  ++counts->issues;
  if (severity == model::kSeverityError) {
    ++counts->errors;
  } else if (severity == model::kSeverityWarning) {
    ++counts->warnings;
  } else {
    ++counts->others;
  }
}

// The members a record decodes into, matched ignoring ASCII letter case.
int FieldIndex(std::string_view key) {
  // Each field's position here is its index, and kCategory and kSeverity rely on those positions.
  // Only ASCII A-Z are folded, so "SEVERITY" gives 3.
  static constexpr std::array<std::string_view, 4> kFields = {"category", "field", "message",
                                                              "severity"};
  for (size_t f = 0; f < kFields.size(); ++f) {
    if (key.size() != kFields[f].size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      char c = key[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == kFields[f][i];
    }
    if (same) return static_cast<int>(f);
  }
  return -1;
}
constexpr int kCategory = 0;
constexpr int kSeverity = 3;

// A reader over text already known to be one valid JSON value.
class Reader {
 public:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  explicit Reader(std::string_view s) : s_(s) {}

  // Skips whitespace but does not consume the character. It returns '\0' at the end of the text.
  char Peek() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
    return i_ < s_.size() ? s_[i_] : '\0';
  }
  void Next() { ++i_; }
  // Matches at the current position without skipping whitespace, so callers call Peek first.
  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // At a '"': the raw content, and whether it holds an escape.
  std::string_view String(bool* escaped) {
    *escaped = false;
    // The reader must sit on the opening quote. Content starts after it, and the loop relies on
    // the text being valid JSON to find the closing quote.
    const size_t start = ++i_;
    while (s_[i_] != '"') {
      if (s_[i_] == '\\') {
        *escaped = true;
        // Skips the escaped character too, so \" does not end the string.
        ++i_;
      }
      ++i_;
    }
    // Returns the raw content with its escapes undecoded, and moves past the closing quote.
    return s_.substr(start, i_++ - start);
  }
  // Consumes exactly one value. A scalar is read up to the next delimiter with depth still 0, so
  // the loop ends after one pass. A container loops until its closing bracket brings depth back to
  // 0, and strings, including nested keys, are skipped whole.
  void SkipValue() {
    bool escaped;
    int depth = 0;
    do {
      const char c = Peek();
      if (c == '"') {
        String(&escaped);
      } else if (c == '{' || c == '[') {
        ++depth;
        Next();
      } else if (c == '}' || c == ']') {
        --depth;
        Next();
      } else if (c == ',' || c == ':') {
        Next();
      } else {
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' &&
               !IsSpace(s_[i_])) {
          ++i_;
        }
      }
    } while (depth > 0);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// FieldIndex folds only ASCII, so keys holding non-ASCII bytes are left to the full decode.
bool HasNonASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// One issue object, the reader at its '{'; `sink(category, severity)`
// takes it once it is read whole.
template <class Sink>
Reading ReadIssue(Reader& r, Sink& sink) {
  // Marks each of the four fields once. A repeat, even one differing only in letter case, makes
  // the result kUnsure.
  std::array<bool, 4> seen{};
  std::string_view category, severity;
  r.Next();
  // An empty object is counted with empty category and severity, which lands under others.
  if (r.Peek() == '}') {
    r.Next();
    sink(category, severity);
    return Reading::kCounted;
  }
  while (true) {
    bool escaped;
    r.Peek();
    const std::string_view key = r.String(&escaped);
    if (escaped || HasNonASCII(key)) return Reading::kUnsure;
    r.Peek();
    // Peek positions the reader on the ':' and Next consumes it.
    r.Next();  // ':'
    const int field = FieldIndex(key);
    if (field < 0) {
      r.SkipValue();
    } else {
      if (seen[static_cast<size_t>(field)]) return Reading::kUnsure;
      seen[static_cast<size_t>(field)] = true;
      const char c = r.Peek();
      // Every known field must be a string or null. The field and message values are read only to
      // move past them.
      if (c == '"') {
        const std::string_view value = r.String(&escaped);
        if (field == kSeverity || field == kCategory) {
          if (escaped) return Reading::kUnsure;
          (field == kSeverity ? severity : category) = value;
        }
      } else if (!r.Literal("null")) {
        // For example {"category":5} or {"severity":true}.
        return Reading::kNotAList;  // a member of the wrong type
      }
    }
    // After each member, the next non-space character is ',' or '}'.
    const char next = r.Peek();
    r.Next();
    if (next == '}') break;
  }
  // The sink runs only after the whole object is read, so an object that fails partway produces no
  // call for it.
  sink(category, severity);
  return Reading::kCounted;
}

template <class Sink>
Reading ReadList(std::string_view text, Sink& sink) {
  Reader r(text);
  r.Peek();
  // A top-level null counts as an empty list.
  if (r.Literal("null")) return Reading::kCounted;
  if (r.Peek() != '[') return Reading::kNotAList;
  r.Next();
  if (r.Peek() == ']') return Reading::kCounted;
  while (true) {
    const char c = r.Peek();
    // A null element is not settled by the scan and is left to the decoder.
    if (c == 'n') return Reading::kUnsure;  // a null element
    // Numbers, strings and nested arrays as elements make the text no list.
    if (c != '{') return Reading::kNotAList;
    if (Reading read = ReadIssue(r, sink); read != Reading::kCounted) return read;
    const char next = r.Peek();
    r.Next();
    if (next == ']') return Reading::kCounted;
  }
}

}  // namespace

std::optional<IssueListCounts> CountIssueList(std::string_view text) {
  // Validation must come first, because Reader assumes valid JSON and does not check bounds inside
  // strings.
  if (!encoding::CheckValidJSON(text).ok()) return std::nullopt;
  IssueListCounts counts;
  auto classify = [&counts](std::string_view, std::string_view severity) {
    Classify(severity, &counts);
  };
  // On kUnsure, counts may already hold earlier elements, which is why they are reset before the
  // fallback.
  switch (ReadList(text, classify)) {
    case Reading::kCounted:
      return counts;
    case Reading::kNotAList:
      return std::nullopt;
    case Reading::kUnsure:
      break;
  }
  std::vector<model::VerificationIssue> issues;
  if (!encoding::FromJSON(text, &issues).ok()) return std::nullopt;
  counts = IssueListCounts();
  for (const model::VerificationIssue& issue : issues) Classify(issue.severity, &counts);
  return counts;
}

bool ForEachIssue(std::string_view text,
                  absl::FunctionRef<void(std::string_view category, std::string_view severity)>
                      fn) {
  if (!encoding::CheckValidJSON(text).ok()) return false;
  // The issues are handed on only once the whole list has been read.
  std::vector<std::pair<std::string_view, std::string_view>> read;
  // The pairs are views into `text`. fn sees them only after ReadList returns kCounted, so a list
  // rejected partway produces no calls.
  auto keep = [&read](std::string_view category, std::string_view severity) {
    read.emplace_back(category, severity);
  };
  switch (ReadList(text, keep)) {
    case Reading::kCounted:
      for (const auto& [category, severity] : read) fn(category, severity);
      return true;
    case Reading::kNotAList:
      return false;
    case Reading::kUnsure:
      break;
  }
  std::vector<model::VerificationIssue> issues;
  if (!encoding::FromJSON(text, &issues).ok()) return false;
  // Here the views point into `issues` and stay valid only during each call.
  for (const model::VerificationIssue& issue : issues) fn(issue.category, issue.severity);
  return true;
}

}  // namespace orbisk::reports
