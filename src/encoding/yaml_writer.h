// Block-style YAML writer, four blanks of indentation per level:
//
//   title: hello
//   tags:
//       - a
//   items:
//       - name: x
//         count: 1
//   empty: []
//   notes: |-
//       first line
//       second line
//
// Strings are written plain when that reads back as the same string, else
// single- or double-quoted; a string that would read back as another type
// ("true", "123", "null", "", "yes", "1:20") is double-quoted; multi-line
// text is a literal block when it can be, else double-quoted with escapes;
// text that is not valid UTF-8 is written as !!binary base64. Floats use
// the shortest text that reads back to the same value, in exponent form
// with at least two exponent digits when the decimal exponent is below -4 or
// 6 and more ("1e+06", "1e-05"); ".inf", "-.inf", ".nan" for the special
// values.
// Lines are never folded.
//
// Thread-compatible: one writer per thread.
#ifndef ORBISK_ENCODING_YAML_WRITER_H_
#define ORBISK_ENCODING_YAML_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"

namespace orbisk::encoding {

class YamlWriter {
 public:
  // A mapping or sequence with at least one entry; empty ones are written
  // with EmptyMap / EmptySeq.
  void BeginMap();
  void EndMap();
  void BeginSeq();
  void EndSeq();
  void EmptyMap();
  void EmptySeq();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Any JSON value; object keys in YamlKeyLess order. Values nested deeper than kMaxYamlJSONDepth levels below
  // `v` are written as one line of JSON, which is also valid YAML.
  void Json(const nlohmann::json& v);

  // The document; ends with a line feed.
  std::string Take();

 private:
  struct Level {
    bool map;
    int indent;
  };
  // Writes what precedes a node at the current position and returns the
  // indentation a block scalar there would use.
  int BeforeNode(bool block_collection);
  void WriteScalar(std::string_view text);
  void WriteStringNode(std::string_view s, bool is_key);

  std::string out_;
  std::vector<Level> stack_;
  bool after_key_ = false;   // a key was written; its value comes next
  bool same_line_ = false;   // the next node follows "- " on this line
  bool started_ = false;
  int base_indent_ = 0;      // indentation of the node holding the last one
};

// The order of map keys: runs of digits compare by number value, letters
// sort before other characters.
bool YamlKeyLess(std::string_view a, std::string_view b);

// The shortest text that reads back to `v` (see the floats above), with
// ".inf", "-.inf", ".nan".
std::string FormatYAMLFloat(double v);

inline constexpr int kMaxYamlJSONDepth = 100;

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_YAML_WRITER_H_
