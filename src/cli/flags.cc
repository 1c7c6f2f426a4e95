/*
 * Declares typed command-line flags, parses an argument vector against them and prints their
 * usage. Each flag writes into storage the caller gives, or storage the set keeps in owned_. Parse
 * walks the arguments and sends each option to ParseOption, which converts text through the number
 * parsers here. Those parsers take base prefixes and underscores between digits. A failure prints
 * the message and the usage to the set's output. Then it either returns the error or ends the
 * process, as handling_ decides.
 */
#include "cli/flags.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "common/text.h"
#include "url/user_info.h"

namespace orbisk::cli {
namespace {

// Message of the Cancelled status that ParseOption returns for -help or -h when no flag of that
// name is declared. IsHelpRequested checks both the code and this text, and Parse exits 0 for it.
constexpr char kHelpRequested[] = "flag: help requested";

// ASCII letters fold to lower case; other bytes map to values that match no
// letter test below.
inline char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only stand between digits, or between a base prefix and a
// digit.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  size_t i = 0;
  // A sign is skipped, so "-1_000" is judged like "1_000".
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  // A base prefix counts as a digit, so "0x_ff" passes.
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // An underscore followed by a byte that is not a digit fails, e.g. "1_.5".
    if (saw == '_') return false;
    // A point or exponent letter resets the state, so "1._5" fails at the underscore.
    saw = '!';
  }
  // A trailing underscore, as in "1_", fails.
  return saw != '_';
}

// Unsigned integer of `bit_size` bits, base from the prefix.
NumError ParseUnsigned(std::string_view s, int bit_size, uint64_t* out) {
  *out = 0;
  if (s.empty()) return NumError::kSyntax;
  const std::string_view s0 = s;
  unsigned base = 10;
  // A leading 0 picks the base. 0b, 0o and 0x need at least one more byte; any other leading 0
  // means octal, so "017" is 15. A bare "0" leaves an empty digit string and gives 0. "0x" alone
  // becomes octal "x", which is a syntax error.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // Any n at or above cutoff overflows 64 bits once multiplied by base. For base 10, cutoff is
  // 1844674407370955162.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  // A shift by 64 is undefined, hence the separate branch for the full width.
  const uint64_t max_val =
      bit_size >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    // Underscores are only skipped here. Their placement is checked once after the loop, against
    // the text with its prefix.
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return NumError::kSyntax;
    }
    if (d >= base) return NumError::kSyntax;
    // On overflow the result saturates to max_val with kRange, and later bytes are not read. So
    // "99999999999999999999x" reports a range error, not a syntax error.
    if (n >= cutoff) {
      *out = max_val;
      return NumError::kRange;
    }
    n *= base;
    uint64_t n1 = n + d;
    // n1 < n catches wraparound from adding d, and n1 > max_val enforces bit_size. For example,
    // 256 with bit_size 8 is kRange with 255.
    if (n1 < n || n1 > max_val) {
      *out = max_val;
      return NumError::kRange;
    }
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return NumError::kSyntax;
  *out = n;
  return NumError::kNone;
}

// Length of the common prefix of `s` and the lower-case word `word`,
// ignoring ASCII case.
size_t CommonPrefixLenIgnoreCase(std::string_view s, std::string_view word) {
  size_t n = std::min(s.size(), word.size());
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != word[i]) return i;
  }
  return n;
}

// Reads the words inf, infinity (both with an optional sign) and nan at the
// start of `s`; returns the bytes consumed, 0 when there is none.
size_t SpecialFloat(std::string_view s, double* out) {
  // Only "nan" without a sign is read: "-nan" reaches the infinity match, fails, and returns 0.
  if (s.empty()) return 0;
  double sign = 1;
  size_t nsign = 0;
  std::string_view rest = s;
  if (s[0] == '+' || s[0] == '-') {
    if (s[0] == '-') sign = -1;
    nsign = 1;
    rest.remove_prefix(1);
  } else if (s[0] == 'n' || s[0] == 'N') {
    if (CommonPrefixLenIgnoreCase(s, "nan") == 3) {
      *out = std::numeric_limits<double>::quiet_NaN();
      return 3;
    }
    return 0;
  } else if (s[0] != 'i' && s[0] != 'I') {
    return 0;
  }
  size_t n = CommonPrefixLenIgnoreCase(rest, "infinity");
  if (n > 3 && n < 8) n = 3;  // "inf" followed by a partial "inity"
  // A match of 1 or 2 bytes, such as "in", is no word. "infin" counts as 3, so ParseFloat64
  // rejects it as trailing bytes.
  if (n == 3 || n == 8) {
    *out = sign * std::numeric_limits<double>::infinity();
    return nsign + n;
  }
  return 0;
}

// Length of the longest prefix of `s` that is a well-formed number (sign,
// digits with optional point, exponent; hexadecimal needs its p exponent),
// or 0 when there is none.
size_t ScanFloat(std::string_view s) {
  size_t i = 0;
  bool underscores = false;
  if (i >= s.size()) return 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  bool hex = false;
  char exp_char = 'e';
  // Hexadecimal needs at least one byte after "0x". Its exponent letter is then p, and e becomes a
  // mantissa digit.
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    exp_char = 'p';
    i += 2;
  }
  bool saw_dot = false;
  bool saw_digits = false;
  // A second point ends the scan, and underscores anywhere in the mantissa are judged later by
  // UnderscoreOK.
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw_digits = true;
    } else {
      break;
    }
  }
  // A sign or point with no digit is no number.
  if (!saw_digits) return 0;
  // An exponent letter needs at least one digit after its optional sign, or the result is 0 rather
  // than the shorter prefix, so "1e" is rejected. A hexadecimal mantissa without p is also
  // rejected: "0x1" fails while "0x1p0" is 1.
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i >= s.size()) return 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return 0;
  }
  if (underscores && !UnderscoreOK(s.substr(0, i))) return 0;
  return i;
}

// Word shown after the flag name in usage. Booleans show none since they take no separate
// argument, and Int64 flags show "int" too.
std::string_view TypeWord(bool is_bool, bool is_string, bool is_float) {
  if (is_bool) return "";
  if (is_string) return "string";
  if (is_float) return "float";
  return "int";
}

}  // namespace

// Text appended to "invalid value" messages. The final return covers values outside the enum.
std::string_view NumErrorText(NumError error) {
  switch (error) {
    case NumError::kNone:
      return "";
    case NumError::kSyntax:
      return "parse error";
    case NumError::kRange:
      return "value out of range";
  }
  return "";
}

// The sign is stripped and the magnitude parsed unsigned at the same bit_size, then checked
// against 2^(bit_size-1). A second sign, as in "+-5", reaches ParseUnsigned and is a syntax error.
NumError ParseInteger(std::string_view s, int bit_size, int64_t* out) {
  *out = 0;
  if (s.empty()) return NumError::kSyntax;
  bool neg = false;
  std::string_view digits = s;
  if (s[0] == '+') {
    digits.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    digits.remove_prefix(1);
  }
  uint64_t un = 0;
  NumError err = ParseUnsigned(digits, bit_size, &un);
  // kRange from the unsigned parse is not returned here. Its saturated magnitude fails the signed
  // bounds below, which then give the signed saturated value.
  if (err == NumError::kSyntax) return err;
  // For 64 bits, cutoff is 2^63: positive values up to 2^63-1 and negative values down to -2^63
  // pass.
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && un >= cutoff) {
    *out = static_cast<int64_t>(cutoff - 1);
    return NumError::kRange;
  }
  // A magnitude equal to cutoff passes only when negative, e.g. "-9223372036854775808" for 64
  // bits.
  if (neg && un > cutoff) {
    *out = -static_cast<int64_t>(cutoff - 1) - 1;
    return NumError::kRange;
  }
  // Two's complement negation also covers the most negative value.
  *out = neg ? static_cast<int64_t>(~un + 1) : static_cast<int64_t>(un);
  return NumError::kNone;
}

// The words inf, infinity and nan count only when they are the whole text. Otherwise ScanFloat
// must cover every byte before strtod converts.
NumError ParseFloat64(std::string_view s, double* out) {
  *out = 0;
  if (size_t n = SpecialFloat(s, out); n > 0) {
    if (n == s.size()) return NumError::kNone;
    *out = 0;
    return NumError::kSyntax;
  }
  size_t n = ScanFloat(s);
  if (n == 0 || n != s.size()) return NumError::kSyntax;
  // strtod does not read underscores, so they are removed only after ScanFloat has approved their
  // positions.
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  errno = 0;
  double v = std::strtod(clean.c_str(), nullptr);
  *out = v;
  // Underflow quietly gives zero or a subnormal; only overflow is an error.
  if (std::isinf(v)) return NumError::kRange;
  return NumError::kNone;
}

NumError ParseBool(std::string_view s, bool* out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    *out = true;
    return NumError::kNone;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    *out = false;
    return NumError::kNone;
  }
  return NumError::kSyntax;
}

// Default text of a float flag. It uses scientific notation when the exponent is below -4 or at
// least 6, else fixed, each with the shortest digits that round-trip. For example, 0.5 gives
// "0.5", 1000000 gives "1e+06", and 0 gives "0", which PrintDefaults then hides.
std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  size_t e = text.find('e');
  int exp = std::atoi(text.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return text;
  auto fixed = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

bool IsHelpRequested(const absl::Status& status) {
  return status.code() == absl::StatusCode::kCancelled && status.message() == kHelpRequested;
}

// A null output means standard error.
FlagSet::FlagSet(std::string name, ErrorHandling handling, std::ostream* output)
    : name_(std::move(name)), handling_(handling), output_(output ? output : &std::cerr) {}

// An empty name, one that starts with '-' or contains '=', or one declared twice aborts the
// process instead of returning an error.
FlagSet::Flag& FlagSet::Declare(std::string_view name, Kind kind, void* target,
                                std::string def_text, std::string_view usage) {
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos) {
    std::fprintf(stderr, "flag %.*s begins with - or contains =\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  if (flags_.find(name) != flags_.end()) {
    std::fprintf(stderr, "%s flag redefined: %.*s\n", name_.c_str(), static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  Flag flag{std::string(name), std::string(usage), kind, target, std::move(def_text), {}};
  return flags_.emplace(flag.name, std::move(flag)).first->second;
}

// Each Var function stores the default into target at once, so target holds it when the flag is
// never given. def_text keeps it as text for the usage listing.
void FlagSet::StringVar(std::string* target, std::string_view name, std::string_view def,
                        std::string_view usage) {
  *target = std::string(def);
  Declare(name, Kind::kString, target, std::string(def), usage);
}

void FlagSet::IntVar(int64_t* target, std::string_view name, int64_t def,
                     std::string_view usage) {
  *target = def;
  // Int and Int64 differ only in Kind: Set parses kInt at pointer width and kInt64 at 64 bits.
  Declare(name, Kind::kInt, target, absl::StrCat(def), usage);
}

void FlagSet::Int64Var(int64_t* target, std::string_view name, int64_t def,
                       std::string_view usage) {
  *target = def;
  Declare(name, Kind::kInt64, target, absl::StrCat(def), usage);
}

void FlagSet::Float64Var(double* target, std::string_view name, double def,
                         std::string_view usage) {
  *target = def;
  Declare(name, Kind::kFloat64, target, FormatFloat(def), usage);
}

void FlagSet::BoolVar(bool* target, std::string_view name, bool def, std::string_view usage) {
  *target = def;
  Declare(name, Kind::kBool, target, def ? "true" : "false", usage);
}

std::string* FlagSet::String(std::string_view name, std::string_view def,
                             std::string_view usage) {
  // The new owned_ element holds the value, and its address goes back to the caller to read after
  // Parse.
  auto* p = &std::get<std::string>(owned_.emplace_back(std::string()));
  StringVar(p, name, def, usage);
  return p;
}

int64_t* FlagSet::Int(std::string_view name, int64_t def, std::string_view usage) {
  auto* p = &std::get<int64_t>(owned_.emplace_back(int64_t{0}));
  IntVar(p, name, def, usage);
  return p;
}

int64_t* FlagSet::Int64(std::string_view name, int64_t def, std::string_view usage) {
  auto* p = &std::get<int64_t>(owned_.emplace_back(int64_t{0}));
  Int64Var(p, name, def, usage);
  return p;
}

double* FlagSet::Float64(std::string_view name, double def, std::string_view usage) {
  auto* p = &std::get<double>(owned_.emplace_back(0.0));
  Float64Var(p, name, def, usage);
  return p;
}

bool* FlagSet::Bool(std::string_view name, bool def, std::string_view usage) {
  auto* p = &std::get<bool>(owned_.emplace_back(false));
  BoolVar(p, name, def, usage);
  return p;
}

// True only for flags given on the command line whose value parsed and passed its check, never for
// defaults.
bool FlagSet::IsSet(std::string_view name) const { return actual_.count(name) > 0; }

// The number parsers write into the target even on failure, storing 0 or the saturated value.
// ParseBool leaves the target unchanged on failure.
NumError FlagSet::Set(const Flag& flag, std::string_view value) const {
  switch (flag.kind) {
    case Kind::kString:
      *static_cast<std::string*>(flag.target) = std::string(value);
      return NumError::kNone;
    case Kind::kInt:
      return ParseInteger(value, static_cast<int>(sizeof(void*) * 8),
                          static_cast<int64_t*>(flag.target));
    case Kind::kInt64:
      return ParseInteger(value, 64, static_cast<int64_t*>(flag.target));
    case Kind::kFloat64:
      return ParseFloat64(value, static_cast<double*>(flag.target));
    case Kind::kBool:
      return ParseBool(value, static_cast<bool*>(flag.target));
  }
  return NumError::kSyntax;
}

// The printed message has URL user info masked, but the returned InvalidArgument status carries
// the message unmasked.
absl::Status FlagSet::Fail(std::string message) const {
  *output_ << url::MaskUserInfo(message) << "\n";
  PrintUsage();
  return absl::InvalidArgumentError(message);
}

// The check runs after a value parses, and a non-empty return becomes the reason in the error. The
// flag must already be declared, or the process aborts.
void FlagSet::Check(std::string_view name,
                    std::function<std::string(std::string_view)> check) {
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    std::fprintf(stderr, "%s: check of undeclared flag %.*s\n", name_.c_str(),
                 static_cast<int>(name.size()), name.data());
    std::abort();
  }
  it->second.check = std::move(check);
}

// Parse calls this only for arguments of two bytes or more that start with '-', so reading s[1] is
// in bounds. It accepts -name, --name and -name=value. A non-boolean flag with no '=' takes the
// next argument whatever it is, even one starting with '-'.
absl::Status FlagSet::ParseOption(const std::vector<std::string>& args, size_t* i) {
  const std::string& s = args[*i];
  const size_t minuses = s[1] == '-' ? 2 : 1;
  std::string name = s.substr(minuses);
  // Rejects "---x", "-=x" and "--=x". A bare "--" never reaches here.
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Fail(absl::StrCat("bad flag syntax: ", s));
  }
  ++*i;
  bool has_value = false;
  std::string value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    // help and h work only when no flag of that name is declared. They print usage and return the
    // help status.
    if (name == "help" || name == "h") {
      PrintUsage();
      return absl::CancelledError(kHelpRequested);
    }
    return Fail(absl::StrCat("flag provided but not defined: -", name));
  }
  const Flag& flag = it->second;
  // A boolean never takes the next argument: "-v false" sets v to true and leaves "false"
  // positional, so false must be written "-v=false".
  if (flag.kind == Kind::kBool) {
    if (!has_value) value = "true";
  } else {
    if (!has_value && *i < args.size()) {
      value = args[*i];
      ++*i;
      has_value = true;
    }
    if (!has_value) return Fail(absl::StrCat("flag needs an argument: -", name));
  }
  if (NumError err = Set(flag, value); err != NumError::kNone) {
    return Fail(absl::StrCat("invalid value ", Quote(value), " for flag -", name, ": ",
                             std::string(NumErrorText(err))));
  }
  if (flag.check) {
    if (std::string reason = flag.check(value); !reason.empty()) {
      return Fail(absl::StrCat("invalid value ", Quote(value), " for flag -", name, ": ", reason));
    }
  }
  // Recorded only after the value parsed and passed its check, which is what IsSet reports.
  actual_.insert(name);
  return absl::OkStatus();
}

// Options and positional arguments may interleave. An argument not starting with '-', or exactly
// "-", goes to args_ and scanning continues. "--" sends everything after it to args_. The loop
// stops at the first error.
absl::Status FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  absl::Status status;
  for (size_t i = 0; i < args.size() && status.ok();) {
    const std::string& arg = args[i];
    if (arg == "--") {
      args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      args_.push_back(arg);
      ++i;
      continue;
    }
    status = ParseOption(args, &i);
  }
  // With kContinueOnError the error goes back to the caller. Otherwise both streams are flushed
  // and the process exits with 0 for help and 2 for any other error.
  if (status.ok() || handling_ == ErrorHandling::kContinueOnError) return status;
  output_->flush();
  std::fflush(stdout);
  std::exit(IsHelpRequested(status) ? 0 : 2);
}

void FlagSet::PrintUsage() const {
  if (name_.empty()) {
    *output_ << "Usage:\n";
  } else {
    *output_ << "Usage of " << name_ << ":\n";
  }
  PrintDefaults();
}

// Flags are listed in flags_ iteration order.
void FlagSet::PrintDefaults() const {
  std::string text;
  for (const auto& [name, flag] : flags_) {
    std::string line = absl::StrCat("  -", name);
    std::string usage = flag.usage;
    // A word in back quotes names the value in place of the type word.
    std::string word(TypeWord(flag.kind == Kind::kBool, flag.kind == Kind::kString,
                              flag.kind == Kind::kFloat64));
    // For example, usage "Write to `file`" lists as "-output file" with help "Write to file".
    if (size_t open = usage.find('`'); open != std::string::npos) {
      if (size_t close = usage.find('`', open + 1); close != std::string::npos) {
        word = usage.substr(open + 1, close - open - 1);
        usage = absl::StrCat(usage.substr(0, open), word, usage.substr(close + 1));
      }
    }
    if (!word.empty()) absl::StrAppend(&line, " ", word);
    // A one-letter boolean keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    // Continuation lines of a multi-line usage get the same indent.
    line += absl::StrReplaceAll(usage, {{"\n", "\n    \t"}});
    std::string_view zero;
    switch (flag.kind) {
      case Kind::kString:
        zero = "";
        break;
      case Kind::kBool:
        zero = "false";
        break;
      default:
        zero = "0";
        break;
    }
    // A default equal to its type's zero text is not shown. Because StrCat(0) and FormatFloat(0)
    // both give "0", zero numeric defaults stay hidden, as do empty strings and false.
    if (flag.def_text != zero) {
      absl::StrAppend(&line, " (default ",
                      flag.kind == Kind::kString ? Quote(flag.def_text) : flag.def_text, ")");
    }
    absl::StrAppend(&text, line, "\n");
  }
  *output_ << text;
}

}  // namespace orbisk::cli
