// Streaming JSON writer. Compact form: no white space at all. Indented form:
// each member and element on its own line, two blanks per level, a blank
// after each colon, empty containers as {} and [].
//
// Strings: " and \ escaped, \n \r \t \b \f, other control characters as
// \u00XX (lower-case hex), <, > and & as \u003c, \u003e, \u0026, U+2028 and
// U+2029 as \u2028 and \u2029, and each invalid UTF-8 byte as \ufffd.
// Floating-point numbers: the shortest text that reads back to the same
// value, in plain notation unless the magnitude is below 1e-6 or at least
// 1e21 ("1e-7", "1e+21"); NaN and infinities are written as null.
//
// Thread-compatible: one writer per thread; the free functions are pure.
#ifndef ORBISK_ENCODING_JSON_WRITER_H_
#define ORBISK_ENCODING_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"

namespace orbisk::encoding {

// Appends `s` as a quoted JSON string.
void AppendJSONString(std::string* out, std::string_view s);

// Appends a finite double as the floats above are written; NaN and
// infinities append "null".
void AppendJSONFloat(std::string* out, double v);

// Writes one JSON value. Containers are opened and closed explicitly; object
// members are a Key call followed by one value.
class JsonWriter {
 public:
  // `indent`: the indented form; otherwise compact.
  explicit JsonWriter(bool indent = false) : indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  // Any JSON value, object keys sorted bytewise. Nesting of any depth is
  // written without recursion.
  void Json(const nlohmann::json& v);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Newline(size_t depth);

  std::string out_;
  bool indent_;
  bool after_key_ = false;
  // One entry per open container: the number of members written so far.
  std::vector<size_t> counts_;
};

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_JSON_WRITER_H_
