// Lets the HTML parser skip over long runs of plain text. The parser spends
// most of its time on text, one character at a time; a run of plain text
// (no markup characters, no character references, no characters the parser
// would replace) leaves the parse in the same state whatever it holds, so
// each long run can stand in the parser's input as a single private-use
// character and be put back when the tree is copied out.
//
// A text run starts with a non-blank character right after white space or
// after the '>' of a tag, and holds only characters that no tokenizer state
// reads specially once it is in plain text. Quoted attribute values of
// start tags are treated alike: a long run at the start of the value (up
// to a character reference, the closing quote or a character the parser
// would replace) stands as one placeholder. A placeholder that comes back
// anywhere else than where it was put (the scan here is a light one and
// can mistake a comment for text, say), or not at all, marks the parse as
// incomplete and the caller parses the original input instead.
// Placeholders use code points U+F0000 and above, so documents holding
// such code points are left as they are.
//
// Thread-safety: a TextRuns is used by one parse at a time.
#ifndef ORBISK_HTML_TEXT_RUNS_H_
#define ORBISK_HTML_TEXT_RUNS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orbisk::html {

class TextRuns {
 public:
  // Runs shorter than this stay in the input.
  static constexpr size_t kMinRun = 8;

  // Writes `html` with every long run replaced by a placeholder into `*out`
  // and remembers the runs (views into `html`, which must outlive this).
  // False, with nothing remembered, when the document is not eligible or
  // has no long run.
  bool Compact(std::string_view html, std::string* out);

  // True when `text` may hold placeholders.
  static bool MayHold(std::string_view text);

  // Where a string of the parsed tree comes from.
  enum class Where { kText, kAttribute };

  // Appends `text` (a text node's data or an attribute value) to `*out`
  // with each placeholder replaced by its run.
  void Restore(std::string_view text, Where where, std::string* out);

  // True when every run was restored exactly once and nothing else looked
  // like a placeholder.
  bool Complete() const {
    return !failed_ && restored_ == runs_.size() + attr_runs_.size();
  }

  // Runs replaced in text and in attribute values.
  size_t size() const { return runs_.size(); }
  size_t attribute_runs() const { return attr_runs_.size(); }

 private:
  std::vector<std::string_view> runs_;
  std::vector<std::string_view> attr_runs_;
  std::vector<bool> seen_;
  size_t restored_ = 0;
  bool failed_ = false;
};

}  // namespace orbisk::html

#endif  // ORBISK_HTML_TEXT_RUNS_H_
