// Single-dash command-line option parsing for the commands of `orbisk`.
//
// A FlagSet is a named set of typed options (string, int, int64, float64,
// bool). Parse reads `-name`, `--name`, `-name=value` and `-name value`
// (booleans take a value only in the `=` form) anywhere among the arguments;
// the arguments that are not options (a lone "-" included) are the
// positional ones, in order, and after a lone "--" every argument is.
// Numbers follow the usual base prefixes (0x, 0o, 0b, a leading 0 for octal,
// `_` digit separators); floats accept decimal, exponent and hexadecimal
// notation and the words inf, infinity and nan.
//
//   FlagSet flags("pages", ErrorHandling::kExitOnError);
//   int64_t limit = 0;
//   flags.IntVar(&limit, "limit", 50, "Items per page");
//   flags.Parse(args);                       // exits 2 on a bad option
//   const std::vector<std::string>& rest = flags.Args();
//
// On an error Parse writes the error line and the option summary to the
// output stream; with kExitOnError it then ends the process (status 2, or 0
// for -h / -help).
//
// Thread-compatible: a FlagSet and the variables bound to it belong to one
// thread.
#ifndef ORBISK_CLI_FLAGS_H_
#define ORBISK_CLI_FLAGS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace orbisk::cli {

// Why a number or boolean text could not be read.
enum class NumError {
  kNone,
  kSyntax,  // printed as "parse error"
  kRange,   // printed as "value out of range"
};

// "parse error", "value out of range" (empty for kNone).
std::string_view NumErrorText(NumError error);

// Reads a signed integer of `bit_size` bits (1-64) with the base taken from
// its prefix: 0b / 0B binary, 0o / 0O or a bare leading 0 octal, 0x / 0X
// hexadecimal, else decimal. One leading + or - is allowed, and `_` may
// separate digits. Out-of-range values give kRange.
NumError ParseInteger(std::string_view s, int bit_size, int64_t* out);

// Reads a 64-bit float: decimal with optional fraction and exponent,
// hexadecimal with a mandatory p exponent ("0x1.8p3"), `_` digit separators,
// and the case-insensitive words inf, infinity and nan (inf and infinity
// with an optional sign). A finite text whose value overflows gives kRange.
NumError ParseFloat64(std::string_view s, double* out);

// Reads 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
NumError ParseBool(std::string_view s, bool* out);

// The shortest text that reads back as `v`, in exponent form when the
// decimal exponent is below -4 or at least 6: "20", "0.5", "123456",
// "1e+06", "1.5e-07", "+Inf", "NaN". This is how float defaults are shown.
std::string FormatFloat(double v);

enum class ErrorHandling {
  kContinueOnError,  // Parse returns the error
  kExitOnError,      // Parse exits: 0 for help, 2 for any other error
};

// True for the status Parse returns when -h or -help was asked for.
bool IsHelpRequested(const absl::Status& status);

class FlagSet {
 public:
  // `name` is shown in the option summary ("Usage of <name>:"). Messages go
  // to `output` (standard error when null).
  explicit FlagSet(std::string name,
                   ErrorHandling handling = ErrorHandling::kExitOnError,
                   std::ostream* output = nullptr);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  const std::string& name() const { return name_; }

  // Declaring binds an option to `*target`, stores the default there and
  // keeps the help text. A name that is empty, starts with '-', contains '='
  // or is declared twice is a programming error and aborts the process.
  void StringVar(std::string* target, std::string_view name, std::string_view def,
                 std::string_view usage);
  // A platform-size integer; this build reads it as 64 bits.
  void IntVar(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  void Int64Var(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  void Float64Var(double* target, std::string_view name, double def, std::string_view usage);
  void BoolVar(bool* target, std::string_view name, bool def, std::string_view usage);

  // The same, with storage owned by the set; the pointer stays valid for the
  // life of the set.
  std::string* String(std::string_view name, std::string_view def, std::string_view usage);
  int64_t* Int(std::string_view name, int64_t def, std::string_view usage);
  int64_t* Int64(std::string_view name, int64_t def, std::string_view usage);
  double* Float64(std::string_view name, double def, std::string_view usage);
  bool* Bool(std::string_view name, bool def, std::string_view usage);

  // Adds a check of the values given to option `name` (declared before):
  // `check` returns "" for a good value, else the reason, which fails the
  // parse with "invalid value \"v\" for flag -name: <reason>".
  void Check(std::string_view name, std::function<std::string(std::string_view)> check);

  // Parses `args` (the arguments after the command word). Returns OK,
  // a status for which IsHelpRequested is true, or InvalidArgument with one
  // of "flag provided but not defined: -x", "invalid value \"v\" for flag -x:
  // parse error", "flag needs an argument: -x", "bad flag syntax: ---x"; the
  // message and the summary are written to the output first. With
  // kExitOnError it never returns on failure.
  absl::Status Parse(const std::vector<std::string>& args);

  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }
  // True when the option was given on the command line.
  bool IsSet(std::string_view name) const;

  // Writes "Usage of <name>:" (or "Usage:" for an empty name) and
  // PrintDefaults.
  void PrintUsage() const;
  // Writes one entry per option, sorted by name:
  //   "  -limit int\n    \tItems per page (default 50)\n"
  // Booleans have no type word; a one-letter boolean keeps its help on the
  // same line ("  -v\thelp\n"). The default is shown when it differs from the
  // type's zero value, quoted for strings.
  void PrintDefaults() const;

 private:
  enum class Kind { kString, kInt, kInt64, kFloat64, kBool };
  struct Flag {
    std::string name;
    std::string usage;
    Kind kind;
    void* target;
    std::string def_text;  // the default as it is printed
    std::function<std::string(std::string_view)> check;
  };

  Flag& Declare(std::string_view name, Kind kind, void* target, std::string def_text,
                std::string_view usage);
  // Reads the option at args[*i], and its value, moving *i past them.
  absl::Status ParseOption(const std::vector<std::string>& args, size_t* i);
  NumError Set(const Flag& flag, std::string_view value) const;
  absl::Status Fail(std::string message) const;

  std::string name_;
  ErrorHandling handling_;
  std::ostream* output_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::set<std::string, std::less<>> actual_;
  std::vector<std::string> args_;
  std::deque<std::variant<std::string, int64_t, double, bool>> owned_;
};

}  // namespace orbisk::cli

#endif  // ORBISK_CLI_FLAGS_H_
