/*
 * Reads JSON text in two passes. Scanner walks the bytes once as a state machine that only accepts
 * or rejects, and its states choose the wording of each error. BuildValidJSON then walks the same
 * text again with an explicit stack of frames to build an nlohmann::json value, trusting the first
 * pass so it can skip nearly all checks. ReadString and ReadNumber decode single literals for the
 * builder: they replace bad UTF-8 and unpaired surrogate escapes with kRuneError, and they choose
 * integer, unsigned or double for numbers. ParseJSON runs the two passes in that order, and
 * BuildValidJSON's precondition is text that passed CheckValidJSON, since its readers index past
 * tokens without bounds checks.
 */
#include "encoding/json_parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "common/text.h"

namespace orbisk::encoding {
namespace {

// Only the four white-space bytes of the JSON grammar count; form feed or vertical tab fail as
// invalid characters.
inline bool IsJSONSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

inline bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The byte as the error texts quote it: the code point with that value, in
// single quotes, with \' for a quote and \xXX-style escapes for controls.
std::string QuoteChar(unsigned char c) {
  // Both quote bytes are handled before Quote is called: a single quote comes out as \' and a
  // double quote appears bare inside the single quotes.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string code_point;
  // The byte is taken as a code point, not as UTF-8, so a byte at or above 0x80 is quoted as that
  // code point; the substr drops the first and last characters of Quote's result before the single
  // quotes go on.
  AppendRune(&code_point, c);
  std::string q = Quote(code_point);
  return absl::StrCat("'", q.substr(1, q.size() - 2), "'");
}

// A byte-at-a-time state machine over the JSON grammar, used only to
// validate; its states decide the wording of each syntax error.
class Scanner {
 public:
  // Stops at the first failing byte, so the error always names the earliest bad byte and later
  // bytes are never examined.
  absl::Status Check(std::string_view text) {
    for (unsigned char c : text) {
      Step(c);
      if (state_ == State::kError) return absl::InvalidArgumentError(error_);
    }
    // End of input: a pending number or the top-level value may complete.
    if (!end_top_) Step(' ');
    if (state_ == State::kError) return absl::InvalidArgumentError(error_);
    // Still inside a container or string after the final space, as with "[1,2" or "{": the input
    // ended early.
    if (!end_top_) return absl::InvalidArgumentError("unexpected end of JSON input");
    return absl::OkStatus();
  }

 private:
  enum class State {
    kBeginValue, kBeginValueOrEmpty, kBeginStringOrEmpty, kBeginString,
    kEndValue, kEndTop, kInString, kInStringEsc, kInStringEscU,
    kInStringEscU1, kInStringEscU12, kInStringEscU123, kNeg, k1, k0, kDot,
    kDot0, kE, kESign, kE0, kT, kTr, kTru, kF, kFa, kFal, kFals, kN, kNu,
    kNul, kError,
  };
  // parse_ holds one entry per open container, saying what its next token must be, so its size is
  // the current nesting depth.
  enum class Parse { kObjectKey, kObjectValue, kArrayValue };

  void Fail(unsigned char c, std::string_view context) {
    state_ = State::kError;
    error_ = "invalid character " + QuoteChar(c) + " " + std::string(context);
  }

  // The frame is pushed before the check, so the container that reaches depth kMaxJSONDepth + 1
  // fails, quoting its opening bracket: 10,000 nested '[' pass and the 10,001st fails.
  void Push(unsigned char c, Parse p) {
    parse_.push_back(p);
    if (parse_.size() > static_cast<size_t>(kMaxJSONDepth)) Fail(c, "exceeded max depth");
  }

  // Closing the outermost container completes the top-level value, after which only white space
  // may follow.
  void Pop() {
    parse_.pop_back();
    if (parse_.empty()) {
      state_ = State::kEndTop;
      end_top_ = true;
    } else {
      state_ = State::kEndValue;
    }
  }

  // Picks the state from the first byte of a value; leading white space keeps the current state. A
  // '+', an 'N', a quote mark other than '"' and any other unlisted byte fail with "looking for
  // beginning of value".
  void BeginValue(unsigned char c) {
    if (IsJSONSpace(c)) return;
    switch (c) {
      case '{': state_ = State::kBeginStringOrEmpty; Push(c, Parse::kObjectKey); return;
      case '[': state_ = State::kBeginValueOrEmpty; Push(c, Parse::kArrayValue); return;
      case '"': state_ = State::kInString; return;
      case '-': state_ = State::kNeg; return;
      case '0': state_ = State::k0; return;
      case 't': state_ = State::kT; return;
      case 'f': state_ = State::kF; return;
      case 'n': state_ = State::kN; return;
      default: break;
    }
    if (c >= '1' && c <= '9') {
      state_ = State::k1;
      return;
    }
    Fail(c, "looking for beginning of value");
  }

  // Handles the byte after a value. With no open container the value was the top-level one and c
  // itself is checked as trailing content; numbers arrive here with the byte that ended them, so
  // that byte still works as a separator, as the ',' does in "[1,2]".
  void EndValue(unsigned char c) {
    if (parse_.empty()) {
      state_ = State::kEndTop;
      end_top_ = true;
      EndTop(c);
      return;
    }
    if (IsJSONSpace(c)) {
      state_ = State::kEndValue;
      return;
    }
    // The top frame decides which byte is allowed: ':' after a key, ',' or '}' after a member
    // value, ',' or ']' after an array element.
    switch (parse_.back()) {
      case Parse::kObjectKey:
        if (c == ':') {
          parse_.back() = Parse::kObjectValue;
          state_ = State::kBeginValue;
          return;
        }
        Fail(c, "after object key");
        return;
      case Parse::kObjectValue:
        if (c == ',') {
          parse_.back() = Parse::kObjectKey;
          // kBeginString, not kBeginStringOrEmpty, so a trailing comma as in {"a":1,} fails on the
          // '}'.
          state_ = State::kBeginString;
          return;
        }
        if (c == '}') {
          Pop();
          return;
        }
        Fail(c, "after object key:value pair");
        return;
      case Parse::kArrayValue:
        if (c == ',') {
          // kBeginValue, not kBeginValueOrEmpty, so "[1,]" fails on the ']'.
          state_ = State::kBeginValue;
          return;
        }
        if (c == ']') {
          Pop();
          return;
        }
        Fail(c, "after array element");
        return;
    }
  }

  void EndTop(unsigned char c) {
    if (!IsJSONSpace(c)) Fail(c, "after top-level value");
  }

  void Literal(unsigned char c, char expected, State next, std::string_view context) {
    if (c == static_cast<unsigned char>(expected)) {
      state_ = next;
      return;
    }
    Fail(c, context);
  }

  void Step(unsigned char c) {
    switch (state_) {
      case State::kBeginValue:
        BeginValue(c);
        return;
      case State::kBeginValueOrEmpty:
        if (IsJSONSpace(c)) return;
        // An empty array: ']' goes straight to EndValue, whose kArrayValue case pops the frame.
        if (c == ']') {
          EndValue(c);
          return;
        }
        BeginValue(c);
        return;
      case State::kBeginStringOrEmpty:
        if (IsJSONSpace(c)) return;
        if (c == '}') {
          // The frame still says kObjectKey; switching it to kObjectValue lets EndValue's '}' case
          // close the empty object.
          parse_.back() = Parse::kObjectValue;
          EndValue(c);
          return;
        }
        // Any byte other than '}' is checked as the start of a key.
        [[fallthrough]];
      case State::kBeginString:
        if (IsJSONSpace(c)) return;
        if (c == '"') {
          state_ = State::kInString;
          return;
        }
        Fail(c, "looking for beginning of object key string");
        return;
      case State::kEndValue:
        EndValue(c);
        return;
      case State::kEndTop:
        EndTop(c);
        return;
      case State::kInString:
        if (c == '"') {
          state_ = State::kEndValue;
        } else if (c == '\\') {
          state_ = State::kInStringEsc;
        } else if (c < 0x20) {
          Fail(c, "in string literal");
        }
        return;
      case State::kInStringEsc:
        switch (c) {
          case 'b': case 'f': case 'n': case 'r': case 't': case '\\': case '/': case '"':
            state_ = State::kInString;
            return;
          case 'u':
            state_ = State::kInStringEscU;
            return;
          default:
            Fail(c, "in string escape code");
            return;
        }
      case State::kInStringEscU:
      case State::kInStringEscU1:
      case State::kInStringEscU12:
      case State::kInStringEscU123:
        if (!IsHex(c)) {
          Fail(c, "in \\u hexadecimal character escape");
          return;
        }
        state_ = state_ == State::kInStringEscU    ? State::kInStringEscU1
                 : state_ == State::kInStringEscU1 ? State::kInStringEscU12
                 : state_ == State::kInStringEscU12 ? State::kInStringEscU123
                                                    : State::kInString;
        return;
      case State::kNeg:
        if (c == '0') {
          state_ = State::k0;
        } else if (c >= '1' && c <= '9') {
          state_ = State::k1;
        } else {
          Fail(c, "in numeric literal");
        }
        return;
      case State::k1:
        // A number starting 1-9 takes more digits, one starting with 0 does not, so in "01" the
        // '1' reaches EndValue and fails as trailing content.
        if (IsDigit(c)) return;
        [[fallthrough]];
      case State::k0:
        if (c == '.') {
          state_ = State::kDot;
        } else if (c == 'e' || c == 'E') {
          state_ = State::kE;
        } else {
          EndValue(c);
        }
        return;
      case State::kDot:
        if (IsDigit(c)) {
          state_ = State::kDot0;
        } else {
          Fail(c, "after decimal point in numeric literal");
        }
        return;
      case State::kDot0:
        if (IsDigit(c)) return;
        if (c == 'e' || c == 'E') {
          state_ = State::kE;
        } else {
          EndValue(c);
        }
        return;
      case State::kE:
        if (c == '+' || c == '-') {
          state_ = State::kESign;
          return;
        }
        // Without a sign the first exponent byte must already be a digit.
        [[fallthrough]];
      case State::kESign:
        if (IsDigit(c)) {
          state_ = State::kE0;
        } else {
          Fail(c, "in exponent of numeric literal");
        }
        return;
      case State::kE0:
        if (IsDigit(c)) return;
        EndValue(c);
        return;
      case State::kT: Literal(c, 'r', State::kTr, "in literal true (expecting 'r')"); return;
      case State::kTr: Literal(c, 'u', State::kTru, "in literal true (expecting 'u')"); return;
      case State::kTru: Literal(c, 'e', State::kEndValue, "in literal true (expecting 'e')"); return;
      case State::kF: Literal(c, 'a', State::kFa, "in literal false (expecting 'a')"); return;
      case State::kFa: Literal(c, 'l', State::kFal, "in literal false (expecting 'l')"); return;
      case State::kFal: Literal(c, 's', State::kFals, "in literal false (expecting 's')"); return;
      case State::kFals: Literal(c, 'e', State::kEndValue, "in literal false (expecting 'e')"); return;
      case State::kN: Literal(c, 'u', State::kNu, "in literal null (expecting 'u')"); return;
      case State::kNu: Literal(c, 'l', State::kNul, "in literal null (expecting 'l')"); return;
      case State::kNul: Literal(c, 'l', State::kEndValue, "in literal null (expecting 'l')"); return;
      case State::kError:
        return;
    }
  }

  State state_ = State::kBeginValue;
  // Becomes true only when '}' or ']' closes the outermost container or a byte after a top-level
  // scalar is seen, so a bare "true" still needs Check's final space.
  bool end_top_ = false;
  std::vector<Parse> parse_;
  std::string error_;
};

// Returns the value of the four hex digits at s[i] to s[i+3], 0 to 0xFFFF, or -1 when fewer than
// four bytes remain or one is not a hex digit.
int Hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// Decodes the string literal starting at text[*i] == '"' (already validated)
// and leaves *i after its closing quote.
std::string ReadString(std::string_view text, size_t* i) {
  std::string out;
  size_t p = *i + 1;
  while (true) {
    // p needs no bounds check because the validated literal always has its closing quote before
    // the text ends.
    const unsigned char c = static_cast<unsigned char>(text[p]);
    if (c == '"') break;
    if (c == '\\') {
      const char e = text[p + 1];
      p += 2;
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t r = static_cast<char32_t>(Hex4(text, p));
          p += 4;
          if (r >= 0xD800 && r < 0xE000) {
            const bool pair = r < 0xDC00 && p + 1 < text.size() && text[p] == '\\' &&
                              text[p + 1] == 'u';
            const int r2 = pair ? Hex4(text, p + 2) : -1;
            if (r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<char32_t>(r2) - 0xDC00);
              p += 6;
            } else {
              r = kRuneError;
            }
          }
          AppendRune(&out, r);
          break;
        }
        default:  // \\ \/ \"
          out.push_back(e);
          break;
      }
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    // A valid multibyte sequence is copied byte for byte; when DecodeRune reports an error of size
    // one, kRuneError is appended and p moves one byte, so two bad bytes give two replacements.
    DecodedRune d = DecodeRune(text.substr(p));
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(&out, kRuneError);
    } else {
      out.append(text.substr(p, d.size));
    }
    p += d.size;
  }
  *i = p + 1;
  return out;
}

nlohmann::json ReadNumber(std::string_view lit, absl::Status* number_error) {
  // A literal without '.', 'e' or 'E' is tried as int64, then as uint64 when not negative; one
  // that fits neither, like 18446744073709551616, falls through to double.
  const bool integral = lit.find_first_of(".eE") == std::string_view::npos;
  const char* first = lit.data();
  const char* last = lit.data() + lit.size();
  if (integral) {
    int64_t v;
    auto res = std::from_chars(first, last, v);
    if (res.ec == std::errc() && res.ptr == last) {
      // "-0" keeps its sign, as a double, so that it is written back as -0.
      if (v == 0 && lit[0] == '-') return nlohmann::json(-0.0);
      return nlohmann::json(v);
    }
    if (lit[0] != '-') {
      uint64_t u;
      res = std::from_chars(first, last, u);
      if (res.ec == std::errc() && res.ptr == last) return nlohmann::json(u);
    }
  }
  double d = 0;
  auto res = std::from_chars(first, last, d);
  // from_chars reports out_of_range for magnitudes that are too large and too small alike, so the
  // literal is inspected to choose between an infinity with an error and a signed zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: tell them apart by the decimal exponent.
    const size_t e = lit.find_first_of("eE");
    std::string_view mantissa = lit.substr(0, e);
    long exp10 = 0;
    if (e != std::string_view::npos) {
      std::string_view exp_text = lit.substr(e + 1);
      if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
      long parsed = 0;
      auto er = std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), parsed);
      // An exponent too long for long counts as plus or minus 100000, beyond any double exponent.
      exp10 = er.ec == std::errc() ? parsed : (exp_text[0] == '-' ? -100000 : 100000);
    }
    // Position of the first significant digit relative to the point.
    const size_t point = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, point);
    // magnitude counts the integer digits after the sign and leading zeros, or is minus the number
    // of zeros right after the point when the integer part is all zero; a positive magnitude +
    // exp10 means overflow. "1e400": 1 + 400 > 0; "1e-400": 1 - 400 gives zero; "-123456789e400":
    // 9 + 400, a negative infinity.
    size_t lead = int_part.find_first_not_of("-0");
    long magnitude;
    if (lead != std::string_view::npos) {
      magnitude = static_cast<long>(int_part.size() - lead);
    } else {
      std::string_view frac = point == std::string_view::npos ? "" : mantissa.substr(point + 1);
      size_t nz = frac.find_first_not_of('0');
      // An all-zero mantissa gets -100000, so it always counts as underflow.
      magnitude = nz == std::string_view::npos ? -100000 : -static_cast<long>(nz);
    }
    const bool negative = lit[0] == '-';
    if (magnitude + exp10 > 0) {
      // Only the first out-of-range number sets the error; the infinity is still returned and
      // stored by the builder.
      if (number_error != nullptr && number_error->ok()) {
        *number_error = absl::InvalidArgumentError("json: cannot unmarshal number " +
                                                   std::string(lit) +
                                                   " into Go value of type float64");
      }
      return nlohmann::json(negative ? -std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::infinity());
    }
    // Underflow keeps the literal's sign and sets no error.
    return nlohmann::json(negative ? -0.0 : 0.0);
  }
  return nlohmann::json(d);
}

}  // namespace

// A fresh Scanner per call, so no state carries over between inputs.
absl::Status CheckValidJSON(std::string_view text) { return Scanner().Check(text); }

namespace internal {

// Containers live in stack frames, not in recursion, so the 10,000-deep input the scanner allows
// costs no call depth; each token is recognized by its first byte alone.
nlohmann::json BuildValidJSON(std::string_view text, absl::Status* number_error) {
  struct Frame {
    nlohmann::json value;
    std::string key;
    // expect_key marks that the next string in this object is a key: true when the object opens
    // and again after each ','.
    bool expect_key = false;
  };
  std::vector<Frame> stack;
  nlohmann::json result;

  // Stores a finished value as the result when no container is open, else appends it to the array
  // or stores it under the pending key; operator[] overwrites, so a duplicated key keeps its last
  // value.
  auto add = [&](nlohmann::json v) {
    if (stack.empty()) {
      result = std::move(v);
      return;
    }
    Frame& top = stack.back();
    if (top.value.is_array()) {
      top.value.push_back(std::move(v));
    } else {
      top.value[top.key] = std::move(v);
    }
  };

  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // ':' needs no action, because the key is already stored in the frame.
      case ' ': case '\t': case '\r': case '\n': case ':':
        ++i;
        break;
      case ',':
        // Commas in arrays change nothing; in an object they make the next string a key.
        if (!stack.empty() && stack.back().value.is_object()) stack.back().expect_key = true;
        ++i;
        break;
      case '{':
        stack.push_back({nlohmann::json::object(), {}, true});
        ++i;
        break;
      case '[':
        stack.push_back({nlohmann::json::array(), {}, false});
        ++i;
        break;
      case '}':
      // Validated text closes containers in order, so either bracket pops the top frame and hands
      // its value to the parent.
      case ']': {
        nlohmann::json done = std::move(stack.back().value);
        stack.pop_back();
        add(std::move(done));
        ++i;
        break;
      }
      case '"': {
        std::string s = ReadString(text, &i);
        if (!stack.empty() && stack.back().expect_key) {
          stack.back().key = std::move(s);
          stack.back().expect_key = false;
        } else {
          add(nlohmann::json(std::move(s)));
        }
        break;
      }
      // Literals are skipped by their fixed lengths: 4 for true and null, 5 for false.
      case 't':
        add(nlohmann::json(true));
        i += 4;
        break;
      case 'f':
        add(nlohmann::json(false));
        i += 5;
        break;
      case 'n':
        add(nlohmann::json(nullptr));
        i += 4;
        break;
      // Any other byte starts a number, which extends over digits, signs, '.', 'e' and 'E';
      // validation guarantees the run ends at a delimiter or at text end.
      default: {
        size_t end = i;
        while (end < text.size() &&
               (IsDigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E')) {
          ++end;
        }
        add(ReadNumber(text.substr(i, end - i), number_error));
        i = end;
        break;
      }
    }
  }
  return result;
}

}  // namespace internal

// Validation runs first, so a syntax error never reaches the builder; on a number error the built
// value is dropped and the error returned.
absl::StatusOr<nlohmann::json> ParseJSON(std::string_view text) {
  absl::Status status = CheckValidJSON(text);
  if (!status.ok()) return status;
  absl::Status number_error;
  nlohmann::json v = internal::BuildValidJSON(text, &number_error);
  if (!number_error.ok()) return number_error;
  return v;
}

}  // namespace orbisk::encoding
