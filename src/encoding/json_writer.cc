/*
 * Builds JSON text in out_. The free functions append escaped strings and formatted floats, and
 * JsonWriter keeps one member count per open container in counts_ to decide commas and, when
 * indenting, the newline depth. Key writes the separator itself and sets after_key_, so the value
 * that follows adds none. Json walks nlohmann values with an explicit stack and drives the same
 * Begin, End, Key and scalar calls.
 */
#include "encoding/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/text.h"
#include "encoding/json_scalar.h"

namespace orbisk::encoding {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// ASCII bytes that need no escaping inside a string (HTML-safe set).
constexpr bool IsSafeASCII(unsigned char c) {
  // 0x7f and every byte from 0x20 up pass through, except these five. Bytes from 0x80 up never
  // reach this test.
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void AppendJSONString(std::string* out, std::string_view s) {
  // Grows once up front to at least twice the capacity, with room for s, an eighth more for
  // escapes, and 16 bytes of slack.
  if (out->capacity() - out->size() < s.size() + 2) {
    out->reserve(std::max(out->capacity() * 2, out->size() + s.size() + s.size() / 8 + 16));
  }
  out->push_back('"');
  // Bytes that need no change are copied in runs: everything from start up to the byte being
  // escaped, at once.
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (IsSafeASCII(b)) {
        ++i;
        continue;
      }
      out->append(s, start, i - start);
      switch (b) {
        case '\\': out->append("\\\\"); break;
        case '"': out->append("\\\""); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        default:
          out->append("\\u00");
          out->push_back(kLowerHex[b >> 4]);
          out->push_back(kLowerHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      out->append(s, start, i - start);
      out->append("\\ufffd");
      start = ++i;
      continue;
    }
    // These two runes are valid UTF-8, yet they are written as escapes.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out->append(s, start, i - start);
      out->append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out->append(s, start, s.size() - start);
  out->push_back('"');
}

void AppendJSONFloat(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  const double abs = std::fabs(v);
  // A zero, including -0, stays in fixed form and prints as "0" or "-0".
  const bool exponent = abs != 0 && (abs < 1e-6 || abs >= 1e21);
  char buf[64];
  // With no precision given, to_chars writes the shortest text that reads back to v.
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  size_t n = static_cast<size_t>(res.ptr - buf);
  // Scientific output has at least two exponent digits, so a leading zero is dropped: "1e-07"
  // becomes "1e-7". "1e-100" does not match the pattern. Positive exponents here are always at
  // least 21, so they are never padded.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // "1e-07" -> "1e-7"
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out->append(buf, n);
}

void JsonWriter::Newline(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// A value right after a Key adds nothing, and a top-level value has no container. Otherwise it
// adds a comma after the first member, then a newline at the depth of the open containers.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_.push_back(',');
  if (indent_) Newline(counts_.size());
  ++counts_.back();
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::EndObject() {
  const size_t count = counts_.back();
  counts_.pop_back();
  // The newline comes only if members were written, so empty containers stay {} or [] on one line.
  // After the pop, counts_.size() is the opener's own depth.
  if (indent_ && count > 0) Newline(counts_.size());
  out_.push_back('}');
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::EndArray() {
  const size_t count = counts_.back();
  counts_.pop_back();
  if (indent_ && count > 0) Newline(counts_.size());
  out_.push_back(']');
}

void JsonWriter::Key(std::string_view key) {
  // Needs an open container: counts_.back() is read.
  if (counts_.back() > 0) out_.push_back(',');
  if (indent_) Newline(counts_.size());
  ++counts_.back();
  AppendJSONString(&out_, key);
  out_.push_back(':');
  if (indent_) out_.push_back(' ');
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJSONString(&out_, s);
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  // 24 bytes cover the 20 characters of INT64_MIN and of UINT64_MAX.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::Double(double v) {
  BeforeValue();
  AppendJSONFloat(&out_, v);
}

void JsonWriter::Bool(bool v) {
  BeforeValue();
  out_.append(v ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_.append("null");
}

void JsonWriter::Json(const nlohmann::json& root) {
  using Iter = nlohmann::json::const_iterator;
  // Holds a container and the next child to visit; object iterators yield keys in sorted order.
  struct Frame {
    const nlohmann::json* container;
    Iter it;
  };
  std::vector<Frame> stack;

  // Writes a scalar, or opens a container and pushes it.
  auto emit = [&](const nlohmann::json& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::object:
        BeginObject();
        stack.push_back({&v, v.cbegin()});
        break;
      case nlohmann::json::value_t::array:
        BeginArray();
        stack.push_back({&v, v.cbegin()});
        break;
      default:  // a scalar
        WriteJsonScalar(*this, v);
        break;
    }
  };

  emit(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.it == top.container->cend()) {
      if (top.container->is_object()) {
        EndObject();
      } else {
        EndArray();
      }
      stack.pop_back();
      continue;
    }
    const nlohmann::json* child;
    if (top.container->is_object()) {
      Key(top.it.key());
      child = &top.it.value();
    } else {
      child = &*top.it;
    }
    // The iterator advances before emit, because emit may push_back, reallocating stack and
    // leaving top dangling.
    ++top.it;
    emit(*child);  // may invalidate `top`
  }
}

}  // namespace orbisk::encoding
