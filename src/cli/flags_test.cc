/*
 * Tests the option parser and its number readers with tables of inputs and expected results. A
 * TestSet builds a fresh FlagSet bound to plain variables and writing to a string stream, so each
 * case can compare both the bound values and the exact text written. kSummary is the summary that
 * set prints; every failing parse must write the error line followed by it. Death tests cover the
 * kExitOnError exit codes and the abort on a redefined option. Separate tables check ParseInteger,
 * ParseFloat64, ParseBool and FormatFloat directly, including the value each leaves behind on
 * kRange.
 */
#include "cli/flags.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::cli {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An option set shaped like the pages command, plus a one-letter boolean.
struct TestSet {
  // Declared before flags because members are built in declaration order and flags takes the
  // stream's address in its initializer.
  std::ostringstream out;
  // kContinueOnError makes Parse return its error instead of ending the test process.
  FlagSet flags{"pages", ErrorHandling::kContinueOnError, &out};
  std::string db;
  int64_t property_id = 0;
  int64_t limit = 0;
  double min_drop = 0;
  bool analytics = false;
  bool verbose = false;
  std::string output;

  // The help texts and defaults declared here are exactly what kSummary expects, so a change to
  // any of them must be made in kSummary too.
  TestSet() {
    flags.StringVar(&db, "db", "", "Path to SQLite DB (defaults to desktop app DB)");
    flags.Int64Var(&property_id, "property-id", 0, "Property ID (optional if default is set)");
    flags.IntVar(&limit, "limit", 50, "Items per page");
    flags.Float64Var(&min_drop, "min-drop", 20, "Minimum click drop percentage");
    flags.BoolVar(&analytics, "analytics", false, "Include GSC/GA metrics if available");
    // A one-letter boolean is the one kind of entry whose help stays on the option's line, as the
    // last line of kSummary shows.
    flags.BoolVar(&verbose, "v", false, "Verbose");
    flags.StringVar(&output, "o", "table", "Output format: table|csv|json|yaml");
  }
};

// Entries are sorted by name, not by declaration order. -db and -property-id show no default
// because theirs equal the type's zero value; -limit, -min-drop and -o do, the float through
// FormatFloat and the string in quotes. IntVar and Int64Var both print the type word int.
constexpr char kSummary[] =
    "Usage of pages:\n"
    "  -analytics\n"
    "    \tInclude GSC/GA metrics if available\n"
    "  -db string\n"
    "    \tPath to SQLite DB (defaults to desktop app DB)\n"
    "  -limit int\n"
    "    \tItems per page (default 50)\n"
    "  -min-drop float\n"
    "    \tMinimum click drop percentage (default 20)\n"
    "  -o string\n"
    "    \tOutput format: table|csv|json|yaml (default \"table\")\n"
    "  -property-id int\n"
    "    \tProperty ID (optional if default is set)\n"
    "  -v\tVerbose\n";

// One parse row. The fields after args default to what TestSet sets up, so a row lists values only
// up to the last field it changes, in this field order.
struct ParseCase {
  std::vector<std::string> args;
  // When error is empty the parse must succeed and rest holds the expected Args().
  std::string error;  // empty: parse succeeds
  std::vector<std::string> rest;
  int64_t property_id = 0;
  int64_t limit = 50;
  bool analytics = false;
  std::string output = "table";
  std::string db;
};

TEST(FlagSetTest, ParsesTable) {
  // Rows are aggregates in field order {args, error, rest, property_id, limit, analytics, output,
  // db}: for example {{"-o", "JSON"}, "", {}, 0, 50, false, "JSON"} repeats the defaults 0, 50 and
  // false only to reach output. In {"-analytics", "false"} the word stays positional because a
  // boolean takes a value only after '='.
  const ParseCase cases[] = {
      // Forms of an option with a value.
      {{"-limit", "7"}, "", {}, 0, 7},
      {{"--limit", "7"}, "", {}, 0, 7},
      {{"-limit=7"}, "", {}, 0, 7},
      {{"--limit=7"}, "", {}, 0, 7},
      {{"-o", "JSON"}, "", {}, 0, 50, false, "JSON"},
      {{"-o="}, "", {}, 0, 50, false, ""},
      {{"-db", "a=b"}, "", {}, 0, 50, false, "table", "a=b"},
      {{"-db=x=y"}, "", {}, 0, 50, false, "table", "x=y"},
      // A value may itself look like an option.
      {{"-db", "-limit"}, "", {}, 0, 50, false, "table", "-limit"},
      {{"-limit", "-3"}, "", {}, 0, -3},
      // Booleans take a value only after '='.
      {{"-analytics"}, "", {}, 0, 50, true},
      {{"-analytics", "false"}, "", {"false"}, 0, 50, true},
      {{"-analytics=false"}, "", {}, 0, 50, false},
      {{"-analytics=T"}, "", {}, 0, 50, true},
      {{"-analytics=0"}, "", {}, 0, 50, false},
      // Options stand anywhere among the positional arguments; "-" is
      // positional, and after "--" every argument is.
      {{"a", "-limit", "3"}, "", {"a"}, 0, 3},
      {{"-limit", "3", "a", "-o", "json", "b"}, "", {"a", "b"}, 0, 3, false, "json"},
      {{"-", "-limit", "3"}, "", {"-"}, 0, 3},
      {{"x", "--", "-limit", "3"}, "", {"x", "-limit", "3"}},
      {{"-limit", "3", "--"}, "", {}, 0, 3},
      {{"--", "--"}, "", {"--"}},
      {{""}, "", {""}},
      {{"a", "-nope", "b"}, "flag provided but not defined: -nope"},
      // Integers with base prefixes.
      {{"-property-id", "0x1F"}, "", {}, 31},
      {{"-property-id", "0o17"}, "", {}, 15},
      {{"-property-id", "017"}, "", {}, 15},
      {{"-property-id", "0b101"}, "", {}, 5},
      {{"-property-id", "1_000"}, "", {}, 1000},
      {{"-property-id", "+9223372036854775807"}, "", {}, 9223372036854775807},
      // Errors.
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-limit"}, "flag needs an argument: -limit"},
      {{"-limit", "x"}, "invalid value \"x\" for flag -limit: parse error"},
      {{"-limit="}, "invalid value \"\" for flag -limit: parse error"},
      {{"-limit", "08"}, "invalid value \"08\" for flag -limit: parse error"},
      {{"-limit", "1__0"}, "invalid value \"1__0\" for flag -limit: parse error"},
      {{"-limit", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -limit: value out of range"},
      {{"-min-drop", "abc"}, "invalid value \"abc\" for flag -min-drop: parse error"},
      {{"-min-drop", "1e400"}, "invalid value \"1e400\" for flag -min-drop: value out of range"},
      {{"-analytics=yes"}, "invalid value \"yes\" for flag -analytics: parse error"},
      {{"-o", "x", "-limit", "a\tb"}, "invalid value \"a\\tb\" for flag -limit: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const ParseCase& c : cases) {
    // Puts the failing row's arguments into every failure message of this iteration.
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new set for each row, since Parse changes the bound variables, Args() and the output
    // stream.
    TestSet set;
    absl::Status status = set.flags.Parse(c.args);
    // A failing row is checked only on the message and the written text, which must be the error
    // line followed by the whole summary; bound values are not compared.
    if (!c.error.empty()) {
      EXPECT_EQ(status.message(), c.error);
      EXPECT_EQ(set.out.str(), c.error + "\n" + kSummary);
      continue;
    }
    // ASSERT leaves the whole test, so rows after an unexpected failure are not run.
    ASSERT_TRUE(status.ok()) << status;
    // A successful parse writes nothing to the output.
    EXPECT_EQ(set.out.str(), "");
    EXPECT_THAT(set.flags.Args(), ElementsAreArray(c.rest));
    EXPECT_EQ(set.property_id, c.property_id);
    EXPECT_EQ(set.limit, c.limit);
    EXPECT_EQ(set.analytics, c.analytics);
    EXPECT_EQ(set.output, c.output);
    EXPECT_EQ(set.db, c.db);
  }
}

// Each spelling, including the double-dash and "=1" forms, must report help and write only the
// summary; the trailing "-nope" would be an error, yet no error line appears in the output.
TEST(FlagSetTest, HelpPrintsSummary) {
  for (const char* arg : {"-h", "-help", "--help", "--h", "-help=1"}) {
    SCOPED_TRACE(arg);
    TestSet set;
    absl::Status status = set.flags.Parse({arg, "-nope"});
    EXPECT_TRUE(IsHelpRequested(status)) << status;
    EXPECT_EQ(set.out.str(), kSummary);
  }
}

TEST(FlagSetTest, ChecksRejectValuesWithTheReason) {
  TestSet set;
  // The check receives the raw value and returns "" to accept it or the reason that goes into the
  // error message.
  set.flags.Check("o", [](std::string_view v) {
    return v == "csv" ? "" : std::string("choose csv");
  });
  // The first parse passes the check and writes nothing, so the output compared below holds only
  // the second parse's text.
  EXPECT_TRUE(set.flags.Parse({"-o", "csv"}).ok());
  EXPECT_EQ(set.out.str(), "");
  // The same set is parsed again: "x" is positional and "-o=xml" fails the check, which reports
  // the check's reason in place of "parse error".
  absl::Status status = set.flags.Parse({"x", "-o=xml"});
  EXPECT_EQ(status.message(), "invalid value \"xml\" for flag -o: choose csv");
  EXPECT_EQ(set.out.str(),
            std::string("invalid value \"xml\" for flag -o: choose csv\n") + kSummary);
  // The default is not checked.
  TestSet unset;
  // A check that rejects every value still lets an empty parse succeed, because the default is
  // never passed through it.
  unset.flags.Check("o", [](std::string_view) { return std::string("never"); });
  EXPECT_TRUE(unset.flags.Parse({}).ok());
}

// IsSet follows what was given, not whether the value changed: limit is given its own default 50
// and analytics false, and both count as set, while o is not.
TEST(FlagSetTest, IsSetRecordsGivenOptions) {
  TestSet set;
  // ASSERT stops the test here, since IsSet means nothing after a failed parse.
  ASSERT_TRUE(set.flags.Parse({"-limit", "50", "-analytics=false"}).ok());
  EXPECT_TRUE(set.flags.IsSet("limit"));
  EXPECT_TRUE(set.flags.IsSet("analytics"));
  EXPECT_FALSE(set.flags.IsSet("o"));
}

// A back-quoted word in the help text becomes the type word and loses its quotes (-ratio
// fraction), a newline in the help continues on a new indented line with the default after the
// last line, inner quotes of a string default are escaped, and a boolean default true is shown
// because it differs from false.
TEST(FlagSetTest, SummaryQuotesStringDefaultsAndUsesBackQuotedName) {
  std::ostringstream out;
  FlagSet flags("export webpages", ErrorHandling::kContinueOnError, &out);
  flags.String("output", "-", "Output file path (- for stdout)");
  flags.String("method", "say \"hi\"", "Similarity method: jaccard|semantic");
  flags.Float64("ratio", 0.5, "a `fraction` of pages\nsecond line");
  flags.Bool("force", true, "Force");
  flags.PrintUsage();
  EXPECT_EQ(out.str(),
            "Usage of export webpages:\n"
            "  -force\n"
            "    \tForce (default true)\n"
            "  -method string\n"
            "    \tSimilarity method: jaccard|semantic (default \"say \\\"hi\\\"\")\n"
            "  -output string\n"
            "    \tOutput file path (- for stdout) (default \"-\")\n"
            "  -ratio fraction\n"
            "    \ta fraction of pages\n"
            "    \tsecond line (default 0.5)\n");
}

// An empty set name gives the plain heading, and with no options nothing follows it.
TEST(FlagSetTest, UnnamedSetPrintsPlainUsage) {
  std::ostringstream out;
  FlagSet flags("", ErrorHandling::kContinueOnError, &out);
  flags.PrintUsage();
  EXPECT_EQ(out.str(), "Usage:\n");
}

TEST(FlagSetDeathTest, ExitOnErrorExitsTwoAndHelpZero) {
  // The lambda runs in a child process; reaching exit(7) would mean Parse returned, so exit codes
  // 2 and 0 show Parse ended the process itself. With no output stream given, the text goes to
  // standard error, which the matchers read.
  auto parse = [](std::vector<std::string> args) {
    FlagSet flags("pages", ErrorHandling::kExitOnError);
    flags.Int("limit", 50, "Items per page");
    (void)flags.Parse(args);
    std::exit(7);  // not reached
  };
  EXPECT_EXIT(parse({"-limit", "x"}), testing::ExitedWithCode(2),
              HasSubstr("invalid value \"x\" for flag -limit: parse error\nUsage of pages:\n"));
  EXPECT_EXIT(parse({"-h"}), testing::ExitedWithCode(0), StartsWith("Usage of pages:\n"));
}

TEST(FlagSetDeathTest, RedefinitionAborts) {
  FlagSet flags("x", ErrorHandling::kContinueOnError);
  flags.Int("limit", 1, "");
  // Declaring "limit" a second time aborts, and the death message names the option.
  EXPECT_DEATH(flags.Int("limit", 2, ""), "flag redefined: limit");
}

// For kNone and kRange, value is what must be written to the output; for kSyntax it is not
// compared.
struct IntCase {
  const char* text;
  int bits;
  int64_t value;
  NumError error;
};

TEST(ParseIntegerTest, Table) {
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // On kRange the output holds the limit on the side of the overflow for the given bit size:
  // "2147483648" at 32 bits gives 2147483647, and "-9223372036854775809" at 64 bits gives the
  // 64-bit minimum.
  const IntCase cases[] = {
      {"0", 64, 0, NumError::kNone},
      {"-0", 64, 0, NumError::kNone},
      {"42", 64, 42, NumError::kNone},
      {"+42", 64, 42, NumError::kNone},
      {"-42", 64, -42, NumError::kNone},
      {"0x2a", 64, 42, NumError::kNone},
      {"0X2A", 64, 42, NumError::kNone},
      {"-0x2a", 64, -42, NumError::kNone},
      {"0o52", 64, 42, NumError::kNone},
      {"052", 64, 42, NumError::kNone},
      {"0b101010", 64, 42, NumError::kNone},
      {"0B1", 64, 1, NumError::kNone},
      {"0x_2a", 64, 42, NumError::kNone},
      {"4_2", 64, 42, NumError::kNone},
      {"0_52", 64, 42, NumError::kNone},
      {"9223372036854775807", 64, kMax, NumError::kNone},
      {"-9223372036854775808", 64, kMin, NumError::kNone},
      {"0x7fffffffffffffff", 64, kMax, NumError::kNone},
      {"9223372036854775808", 64, kMax, NumError::kRange},
      {"-9223372036854775809", 64, kMin, NumError::kRange},
      {"99999999999999999999999", 64, kMax, NumError::kRange},
      // Overflow is noticed before a later bad character.
      {"99999999999999999999999x", 64, kMax, NumError::kRange},
      {"2147483647", 32, 2147483647, NumError::kNone},
      {"2147483648", 32, 2147483647, NumError::kRange},
      {"-2147483648", 32, -2147483648LL, NumError::kNone},
      {"", 64, 0, NumError::kSyntax},
      {"-", 64, 0, NumError::kSyntax},
      {"+-1", 64, 0, NumError::kSyntax},
      {"--1", 64, 0, NumError::kSyntax},
      {" 1", 64, 0, NumError::kSyntax},
      {"1 ", 64, 0, NumError::kSyntax},
      {"1.0", 64, 0, NumError::kSyntax},
      {"1e3", 64, 0, NumError::kSyntax},
      {"08", 64, 0, NumError::kSyntax},
      {"0x", 64, 0, NumError::kSyntax},
      {"0b", 64, 0, NumError::kSyntax},
      {"0b2", 64, 0, NumError::kSyntax},
      {"0xg", 64, 0, NumError::kSyntax},
      {"_1", 64, 0, NumError::kSyntax},
      {"1_", 64, 0, NumError::kSyntax},
      {"1__2", 64, 0, NumError::kSyntax},
      {"0x__1", 64, 0, NumError::kSyntax},
      {"\xef\xbc\x91", 64, 0, NumError::kSyntax},  // full-width digit one
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The output starts at -1 so a kNone row that wrote nothing would not match its expected
    // value.
    int64_t v = -1;
    NumError err = ParseInteger(c.text, c.bits, &v);
    EXPECT_EQ(err, c.error);
    // What a syntax error leaves in the output is not specified, so it is not compared.
    if (err != NumError::kSyntax) EXPECT_EQ(v, c.value);
  }
}

struct FloatCase {
  const char* text;
  double value;
  NumError error;
};

TEST(ParseFloat64Test, Table) {
  const double kInf = std::numeric_limits<double>::infinity();
  // Overflow gives a signed infinity with kRange while underflow to zero is kNone. A hexadecimal
  // form needs a p exponent because e is a hexadecimal digit: "0x1e3" is all digits and fails. A
  // trailing bad character turns even an overflowing number into kSyntax.
  const FloatCase cases[] = {
      {"20", 20, NumError::kNone},
      {"-1.5", -1.5, NumError::kNone},
      {"+.5", 0.5, NumError::kNone},
      {"5.", 5, NumError::kNone},
      {"1e3", 1000, NumError::kNone},
      {"1E-2", 0.01, NumError::kNone},
      {"1e+2", 100, NumError::kNone},
      {"1_000.5", 1000.5, NumError::kNone},
      {"0x1p-2", 0.25, NumError::kNone},
      {"0x1.8P1", 3, NumError::kNone},
      {"-0X_1p4", -16, NumError::kNone},
      {"0.1", 0.1, NumError::kNone},
      {"1e-400", 0, NumError::kNone},  // underflow is not an error
      {"inf", kInf, NumError::kNone},
      {"+Inf", kInf, NumError::kNone},
      {"-infinity", -kInf, NumError::kNone},
      {"INFINITY", kInf, NumError::kNone},
      {"1e309", kInf, NumError::kRange},
      {"-1e309", -kInf, NumError::kRange},
      {"0x1p1024", kInf, NumError::kRange},
      {"", 0, NumError::kSyntax},
      {".", 0, NumError::kSyntax},
      {"e1", 0, NumError::kSyntax},
      {"1e", 0, NumError::kSyntax},
      {"1e+", 0, NumError::kSyntax},
      {"1.2.3", 0, NumError::kSyntax},
      {"0x1", 0, NumError::kSyntax},  // hexadecimal needs an exponent
      {"0x1e3", 0, NumError::kSyntax},
      {"0x", 0, NumError::kSyntax},
      {"infin", 0, NumError::kSyntax},
      {"infx", 0, NumError::kSyntax},
      {"+nan", 0, NumError::kSyntax},
      {"_1", 0, NumError::kSyntax},
      {"1_", 0, NumError::kSyntax},
      {"1e400x", 0, NumError::kSyntax},
      {" 1", 0, NumError::kSyntax},
      {"1,5", 0, NumError::kSyntax},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.text);
    double v = -1;
    NumError err = ParseFloat64(c.text, &v);
    EXPECT_EQ(err, c.error);
    if (err != NumError::kSyntax) EXPECT_EQ(v, c.value);
  }
  // NaN is checked apart from the table because it never compares equal, so EXPECT_EQ cannot match
  // it.
  double v = 0;
  EXPECT_EQ(ParseFloat64("NaN", &v), NumError::kNone);
  EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(ParseFloat64("nan", &v), NumError::kNone);
  EXPECT_TRUE(std::isnan(v));
}

// Only the listed spellings are accepted; mixed case such as "tRUE", other words such as "yes" and
// "on", and any surrounding space fail with kSyntax.
TEST(ParseBoolTest, AcceptsExactlyTheBooleanWords) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool v = false;
    EXPECT_EQ(ParseBool(word, &v), NumError::kNone) << word;
    EXPECT_TRUE(v) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool v = true;
    EXPECT_EQ(ParseBool(word, &v), NumError::kNone) << word;
    EXPECT_FALSE(v) << word;
  }
  for (const char* word : {"", "yes", "tRUE", "2", " true", "on"}) {
    bool v = false;
    EXPECT_EQ(ParseBool(word, &v), NumError::kSyntax) << word;
  }
}

TEST(FormatFloatTest, ShortestForm) {
  // The form switches at decimal exponents below -4 or at least 6: 0.0001 has exponent -4 and
  // stays decimal while 0.00001 becomes "1e-05"; 123456 stays while 1e6 becomes "1e+06". The
  // exponent always has a sign and at least two digits, and negative zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {20, "20"},
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatFloat(v), text);
}

}  // namespace
}  // namespace orbisk::cli
