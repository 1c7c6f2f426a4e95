// Runs the built `orbisk` program with tables of argument lists and checks
// standard output, standard error and the exit status. Every run gets a
// fresh temporary directory as its working directory, HOME and
// XDG_CONFIG_HOME, so the user's own database is never touched.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "cli/usage.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/orbisk_runner.h"

namespace {


using orbisk::testing::RunResult;
using orbisk::testing::Sandbox;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The fatal line: local date and time, a blank, the message, a line feed.
constexpr char kTimestamp[] = R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )";

// Checks that `err` is exactly one fatal line carrying `message`.
void ExpectFatal(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, std::regex(std::string("^") + kTimestamp + "(.*)\n$")))
      << r.err;
  EXPECT_EQ(m[1].str(), message);
}

// Checks that `err` is the fatal line carrying `message`, then `hint`.
void ExpectFatalWithHint(const RunResult& r, const std::string& message, const std::string& hint) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(orbisk::testing::FatalMessageAndHint(r.err), std::make_pair(message, hint)) << r.err;
}

const std::string kNoProperty = "no property-id provided and no default property set";
const std::string kNoPropertyHint =
    "Set one with: orbisk properties use <id> (orbisk properties list shows the ids), or give "
    "-property-id.";

std::string NoSuchProperty(int id) {
  return "get property " + std::to_string(id) + ": sql: no rows in result set";
}
std::string NoSuchPropertyHint(int id) {
  return "No property has id " + std::to_string(id) +
         "; orbisk properties list shows the property ids.";
}

// Stores a property with id `id` in the sandbox's default database.
void AddProperty(const Sandbox& sandbox, int id);

// ---------------------------------------------------------------------------
// Dispatch.

struct DispatchCase {
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST(CliDispatchTest, UsageAndUnknownWords) {
  const std::string usage = orbisk::cli::UsageText();
  const DispatchCase cases[] = {
      {{}, 1, usage},
      {{"help"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"--help"}, 0, usage},
      {{"help", "pages"}, 0, usage},
      {{"-help"}, 1, "orbisk: unknown command \"-help\"\n" + usage},
      {{"Pages"}, 1, "orbisk: unknown command \"Pages\"\n" + usage},
      {{""}, 1, "orbisk: unknown command \"\"\n" + usage},
      {{"pa\tges\x01"}, 1, "orbisk: unknown command \"pa\\tges\\x01\"\n" + usage},
      {{"properties"},
       1,
       "orbisk properties: missing subcommand (list|create|use|default|configure|competitors)\n"},
      {{"issues"}, 1, "orbisk issues: missing subcommand (seo|security)\n"},
      {{"monitoring"}, 1, "orbisk monitoring: missing subcommand (alerts|decay)\n"},
      {{"export"},
       1,
       "orbisk export: missing subcommand (dashboard-summary|webpages|client-report)\n"},
      {{"snapshots"}, 1, "orbisk snapshots: missing subcommand (list|create|compare)\n"},
      {{"properties", "LIST"}, 1, "orbisk properties: unknown subcommand \"LIST\"\n"},
      {{"properties", "-h"}, 1, "orbisk properties: unknown subcommand \"-h\"\n"},
      {{"issues", "perf"}, 1, "orbisk issues: unknown subcommand \"perf\"\n"},
      {{"monitoring", ""}, 1, "orbisk monitoring: unknown subcommand \"\"\n"},
      {{"export", "pdf", "-output", "x"}, 1, "orbisk export: unknown subcommand \"pdf\"\n"},
      {{"snapshots", "délete"}, 1, "orbisk snapshots: unknown subcommand \"délete\"\n"},
  };
  Sandbox sandbox;
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = sandbox.Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // None of these touched a database.
  EXPECT_FALSE(Exists(sandbox.dir() + "/config"));
}

// ---------------------------------------------------------------------------
// Option sets: every command's summary, and its behaviour when it runs.

std::string Opt(const std::string& name, const std::string& type, const std::string& help,
                const std::string& def = "") {
  std::string line = "  -" + name + (type.empty() ? "" : " " + type) + "\n    \t" + help;
  if (!def.empty()) line += " (default " + def + ")";
  return line + "\n";
}

const std::string kDb = Opt("db", "string", "Path to SQLite DB (defaults to desktop app DB)");
const std::string kPid = Opt("property-id", "int", "Property ID (optional if default is set)");
const std::string kO = Opt("o", "string", "Output format: table|csv|json|yaml", "\"table\"");
const std::string kPage = Opt("page", "int", "Page number", "1");
const std::string kOutput =
    Opt("output", "string", "Output file path (- for stdout)", "\"-\"");

struct CommandCase {
  std::vector<std::string> words;
  std::string summary;  // the option lines, sorted by name
  bool takes_property;
};

std::vector<CommandCase> Commands() {
  auto limit = [](const char* def, const char* help) { return Opt("limit", "int", help, def); };
  return {
      {{"properties", "list"}, kDb + kO, false},
      {{"properties", "create"},
       kDb + Opt("name", "string", "Property name") + kO + Opt("url", "string", "Property URL"),
       false},
      {{"properties", "use"}, kDb + Opt("id", "int", "Property ID to set as default"), false},
      {{"properties", "default"}, kDb, false},
      {{"properties", "configure"},
       kDb + Opt("ga-property", "string", "GA4 property ID, e.g. 123456789 (empty clears it)") +
           Opt("gsc-site", "string",
               "Search Console site: URL prefix or sc-domain:<host> (empty clears it)") +
           kO + kPid,
       true},
      {{"properties", "competitors"}, kDb + kO + kPid, true},
      {{"crawl"},
       Opt("browser-path", "string",
           "Path to Chrome/Chromium executable (optional, for --js-render)") +
           Opt("competitors", "",
               "Crawl the property's selected competitors instead, each into a property of its "
               "own") +
           Opt("concurrency", "int", "Requests in flight at once (1: one at a time, depth first)",
               "4") +
           kDb +
           Opt("js-render", "", "Use headless browser to crawl JavaScript-rendered content (SPAs)") +
           Opt("max-depth", "int",
               "Follow links at most this many steps from the start URL (0: no limit)") +
           Opt("max-pages", "int", "Stop after this many pages are stored (0: no limit)") +
           Opt("max-rate", "float",
               "Requests per second at most, over all connections (0: no cap)") +
           kPid + Opt("render-concurrency", "int", "Pages rendered at once with --js-render", "1") +
           Opt("respect-robots", "", "Do not fetch URLs that robots.txt disallows") +
           Opt("url", "string", "Override property URL to crawl"),
       true},
      {{"pages"},
       Opt("analytics", "", "Include GSC/GA metrics if available") + kDb +
           limit("50", "Items per page") + kO + kPage + kPid,
       true},
      {{"search"},
       kDb + limit("50", "Items per page") + kO + kPage + kPid +
           Opt("q", "string", "Search query"),
       true},
      {{"dashboard"}, kDb + kO + kPid, true},
      {{"issues", "seo"},
       Opt("category", "string", "SEO issue category (meta, http, hreflang, etc.)") + kDb +
           limit("50", "Items per page") + kO + kPage + kPid +
           Opt("severity", "string", "Filter by severity (error, warning, info)"),
       true},
      {{"issues", "security"}, kDb + limit("50", "Items per page") + kO + kPage + kPid, true},
      {{"priority-fix"}, kDb + limit("50", "Maximum items") + kO + kPid, true},
      {{"monitoring", "alerts"}, kDb + kO + kPid, true},
      {{"monitoring", "decay"},
       kDb + limit("100", "Maximum rows") +
           Opt("min-drop", "float", "Minimum click drop percentage", "20") + kO + kPid,
       true},
      {{"export", "dashboard-summary"}, kDb + kOutput + kPid, true},
      {{"export", "webpages"}, kDb + kOutput + kPid, true},
      {{"export", "client-report"}, kDb + kOutput + kPid, true},
      {{"snapshots", "list"}, kDb + kO + kPid, true},
      {{"snapshots", "create"}, kDb + Opt("label", "string", "Snapshot label") + kO + kPid, true},
      {{"snapshots", "compare"},
       Opt("a", "int", "First snapshot ID") + Opt("b", "int", "Second snapshot ID") + kDb + kO +
           kPid,
       true},
      {{"report-broken-links"}, kDb + limit("100", "Items per page") + kO + kPage + kPid, true},
      {{"report-redirects"}, kDb + limit("100", "Items per page") + kO + kPage + kPid, true},
      {{"report-duplicates"}, kDb + limit("50", "Groups per page") + kO + kPage + kPid, true},
      {{"report-orphans"}, kDb + limit("100", "Items per page") + kO + kPage + kPid, true},
      {{"report-near-duplicates"},
       kDb + Opt("method", "string", "Similarity method: jaccard|semantic", "\"jaccard\"") + kO +
           kPid,
       true},
  };
}

std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

std::vector<std::string> With(std::vector<std::string> words, std::vector<std::string> more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(CliCommandTest, HelpAndUndefinedOptionPrintTheSummary) {
  Sandbox sandbox;
  for (const CommandCase& c : Commands()) {
    const std::string name = Joined(c.words);
    SCOPED_TRACE(name);
    const std::string usage = "Usage of " + name + ":\n" + c.summary;
    RunResult r = sandbox.Run(With(c.words, {"-h", "-nope"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
    r = sandbox.Run(With(c.words, {"-nope", "1"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "flag provided but not defined: -nope\n" + usage);
  }
  // The other spellings of help.
  for (const char* help : {"--help", "-help", "--h"}) {
    RunResult r = sandbox.Run({"monitoring", "decay", help});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, testing::StartsWith("Usage of monitoring decay:\n"));
  }
  EXPECT_FALSE(Exists(sandbox.dir() + "/config"));
}

void AddProperty(const Sandbox& sandbox, int id) {
  // Any run creates the database.
  (void)sandbox.Run({"properties", "list"});
  EXPECT_EQ(orbisk::testing::ExecSQL(
                sandbox.DefaultDB(),
                "INSERT INTO properties (id, uuid, name, url, icon) VALUES (" +
                    std::to_string(id) + ", 'uuid-" + std::to_string(id) + "', 'P" +
                    std::to_string(id) + "', 'http://127.0.0.1:9/" + std::to_string(id) +
                    "', 'Globe')"),
            "");
}

TEST(CliCommandTest, EveryCommandOpensTheDatabaseAndResolvesTheProperty) {
  Sandbox sandbox;
  // Commands that are built have whole-binary tests of their own.
  const std::set<std::string> built = {"properties list",     "properties use",
                                       "properties default",  "properties create",
                                       "properties configure",
                                       "properties competitors",
                                       "crawl",               "pages",
                                       "search",              "dashboard",
                                       "issues seo",          "issues security",
                                       "report-broken-links", "report-redirects",
                                       "report-duplicates",   "report-orphans",
                                       "priority-fix",        "snapshots list",
                                       "snapshots create",    "snapshots compare",
                                       "monitoring alerts",   "monitoring decay",
                                       "export dashboard-summary",
                                       "export webpages",     "report-near-duplicates",
                                       "export client-report"};
  bool ran_placeholder = false;
  for (const CommandCase& c : Commands()) {
    const std::string name = Joined(c.words);
    SCOPED_TRACE(name);
    if (built.count(name) != 0) continue;
    ran_placeholder = true;
    const std::string not_available = "orbisk " + name + ": not available in this build\n";
    if (c.takes_property) {
      // No -property-id and no stored default.
      ExpectFatalWithHint(sandbox.Run(c.words), kNoProperty, kNoPropertyHint);
      // A property that does not exist.
      ExpectFatalWithHint(sandbox.Run(With(c.words, {"-property-id", "0x10"})), NoSuchProperty(16),
                          NoSuchPropertyHint(16));
      AddProperty(sandbox, 16);
      RunResult r = sandbox.Run(With(c.words, {"-property-id", "0x10"}));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, not_available);
      ASSERT_EQ(orbisk::testing::ExecSQL(sandbox.DefaultDB(), "DELETE FROM properties"), "");
    } else {
      RunResult r = sandbox.Run(c.words);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, not_available);
    }
  }
  // A command not built yet still opened (and so created) the database.
  if (ran_placeholder) EXPECT_TRUE(Exists(sandbox.DefaultDB()));
}

// ---------------------------------------------------------------------------
// Bad options.

TEST(CliCommandTest, BadOptionsExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string set;  // option set shown after the message
  };
  const Case cases[] = {
      {{"pages", "-limit", "abc"}, "invalid value \"abc\" for flag -limit: parse error", "pages"},
      {{"pages", "--page=1.5"}, "invalid value \"1.5\" for flag -page: parse error", "pages"},
      {{"pages", "-analytics=maybe"}, "invalid value \"maybe\" for flag -analytics: parse error",
       "pages"},
      {{"dashboard", "-property-id", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -property-id: value out of range",
       "dashboard"},
      {{"monitoring", "decay", "-min-drop", "ten"},
       "invalid value \"ten\" for flag -min-drop: parse error", "monitoring decay"},
      {{"snapshots", "compare", "-a", "0x"}, "invalid value \"0x\" for flag -a: parse error",
       "snapshots compare"},
      {{"search", "-q"}, "flag needs an argument: -q", "search"},
      {{"export", "webpages", "-output"}, "flag needs an argument: -output", "export webpages"},
      {{"crawl", "---x"}, "bad flag syntax: ---x", "crawl"},
      {{"issues", "seo", "-=x"}, "bad flag syntax: -=x", "issues seo"},
      {{"properties", "use", "-id", "one"}, "invalid value \"one\" for flag -id: parse error",
       "properties use"},
      {{"report-orphans", "-o"}, "flag needs an argument: -o", "report-orphans"},
  };
  std::map<std::string, std::string> summaries;
  for (const CommandCase& c : Commands()) summaries[Joined(c.words)] = c.summary;
  Sandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = sandbox.Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "\nUsage of " + c.set + ":\n" + summaries[c.set]);
  }
  EXPECT_FALSE(Exists(sandbox.dir() + "/config"));
}

TEST(CliCommandTest, OptionsStandAnywhereAndExtraWordsAreRefused) {
  Sandbox sandbox;
  AddProperty(sandbox, 1);
  // Options after a positional word are options.
  RunResult r = sandbox.Run({"properties", "create", "Site", "http://127.0.0.1:9/", "-db",
                             "other.db", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"id\": 1,\n  \"name\": \"Site\",\n  \"url\": \"http://127.0.0.1:9/\"\n}\n");
  EXPECT_TRUE(Exists(sandbox.dir() + "/other.db"));
  // The format is read trimmed and in any case; "yml" is YAML. Property 1
  // has no pages, so the lists are empty.
  const std::pair<std::vector<std::string>, std::string> formats[] = {
      {{"priority-fix", "-o", " JSON ", "-property-id", "1"}, "null\n"},
      {{"priority-fix", "-o", "yml", "--property-id=1"}, "[]\n"},
  };
  for (const auto& [args, out] : formats) {
    SCOPED_TRACE(testing::PrintToString(args));
    r = sandbox.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }

  // A word the command has no use for: one line naming it, status 2, and
  // nothing opened.
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string word;
  };
  const Case extra[] = {
      {{"crawl", "http://example.com/"}, "crawl", "http://example.com/"},
      {{"dashboard", "2"}, "dashboard", "2"},
      {{"priority-fix", "-property-id", "1", "words", "-o", "json"}, "priority-fix", "words"},
      {{"priority-fix", "--", "-nope"}, "priority-fix", "-nope"},
      {{"issues", "seo", "-category", "meta", "error"}, "issues seo", "error"},
      {{"properties", "list", "all"}, "properties list", "all"},
      {{"properties", "create", "A", "http://a.test/", "again"}, "properties create", "again"},
      {{"properties", "create", "-name", "A", "-url", "http://a.test/", "B"}, "properties create",
       "B"},
      {{"properties", "use", "1", "2"}, "properties use", "2"},
      {{"snapshots", "create", "before", "after"}, "snapshots create", "after"},
      {{"snapshots", "compare", "1", "2", "3"}, "snapshots compare", "3"},
  };
  Sandbox fresh;
  for (const Case& c : extra) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    r = fresh.Run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbisk " + c.command + ": unexpected argument \"" + c.word + "\" (orbisk " +
                         c.command + " -h lists the options)\n");
  }
  // Options after a word are parsed, so an undefined one is refused as such.
  r = fresh.Run({"priority-fix", "extra", "-nope"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, testing::StartsWith("flag provided but not defined: -nope\n"));
  EXPECT_FALSE(Exists(fresh.dir() + "/config"));
}

TEST(CliCommandTest, UnknownOutputFormatIsABadOption) {
  std::map<std::string, std::string> summaries;
  for (const CommandCase& c : Commands()) summaries[Joined(c.words)] = c.summary;
  Sandbox sandbox;
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"pages"}, {"properties", "list"}, {"report-duplicates"},
        {"snapshots", "list"}}) {
    const std::string name = Joined(words);
    SCOPED_TRACE(name);
    for (const char* format : {"xml", "", "tables", "json5"}) {
      RunResult r = sandbox.Run(With(words, {"-o", format}));
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "invalid value \"" + std::string(format) +
                           "\" for flag -o: choose table, csv, json or yaml (or yml)\nUsage of " +
                           name + ":\n" + summaries[name]);
    }
  }
  EXPECT_FALSE(Exists(sandbox.dir() + "/config"));
}

// ---------------------------------------------------------------------------
// Database path and opening.

TEST(CliDatabaseTest, DefaultPathFollowsXdgConfigHomeThenHome) {
  Sandbox sandbox;
  EXPECT_EQ(sandbox.Run({"priority-fix", "-property-id", "1"}).status, 1);
  EXPECT_TRUE(Exists(sandbox.DefaultDB()));

  sandbox.SetEnv("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(sandbox.Run({"priority-fix", "-property-id", "1"}).status, 1);
  EXPECT_TRUE(Exists(sandbox.dir() + "/home/.config/orbask/orbask.db"));

  // An empty XDG_CONFIG_HOME counts as unset.
  sandbox.SetEnv("XDG_CONFIG_HOME", "");
  sandbox.SetEnv("HOME", sandbox.dir() + "/home2");
  EXPECT_EQ(sandbox.Run({"priority-fix", "-property-id", "1"}).status, 1);
  EXPECT_TRUE(Exists(sandbox.dir() + "/home2/.config/orbask/orbask.db"));
}

TEST(CliDatabaseTest, ConfigDirectoryErrorsAreFatal) {
  Sandbox sandbox;
  sandbox.SetEnv("XDG_CONFIG_HOME", "relative/config");
  ExpectFatal(sandbox.Run({"priority-fix", "-property-id", "1"}),
              "path in $XDG_CONFIG_HOME is relative");
  ExpectFatal(sandbox.Run({"properties", "list"}), "path in $XDG_CONFIG_HOME is relative");
  EXPECT_FALSE(Exists(sandbox.dir() + "/relative"));

  sandbox.SetEnv("XDG_CONFIG_HOME", std::nullopt);
  sandbox.SetEnv("HOME", std::nullopt);
  ExpectFatal(sandbox.Run({"priority-fix", "-property-id", "1"}),
              "neither $XDG_CONFIG_HOME nor $HOME are defined");

  // An explicit -db needs neither.
  ExpectFatalWithHint(sandbox.Run({"priority-fix", "-property-id", "1", "-db", "x.db"}),
                      NoSuchProperty(1), NoSuchPropertyHint(1));
  EXPECT_TRUE(Exists(sandbox.dir() + "/x.db"));
}

TEST(CliDatabaseTest, RelativeDbPathCreatesItsDirectory) {
  Sandbox sandbox;
  RunResult r = sandbox.Run({"properties", "list", "-db", "data/sub/orbisk.db"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Exists(sandbox.dir() + "/data/sub/orbisk.db"));
  EXPECT_FALSE(Exists(sandbox.DefaultDB()));
}

TEST(CliDatabaseTest, UnusableDbPathsAreNamedWithTheNextStep) {
  Sandbox sandbox;
  const std::string file = sandbox.dir() + "/plain";
  WriteFile(file, "not a directory");
  mkdir((sandbox.dir() + "/adir").c_str(), 0755);
  const std::string hint = "Check that the path is a writable file, or give another one with -db.";
  auto expect_named = [&](const RunResult& r, const std::string& path) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    auto lines = orbisk::testing::FatalMessageAndHint(r.err);
    ASSERT_TRUE(lines.has_value()) << r.err;
    EXPECT_THAT(lines->first, testing::StartsWith("open database " + path + ": "));
    EXPECT_EQ(lines->second, hint);
  };

  expect_named(sandbox.Run({"pages", "-property-id", "1", "-db", sandbox.dir() + "/adir"}),
               sandbox.dir() + "/adir");
  expect_named(sandbox.Run({"properties", "list", "-db", file + "/sub/x.db"}),
               file + "/sub/x.db");
  EXPECT_EQ(ReadFile(file), "not a directory");

  // A file of random bytes is not a database; it is left as it was.
  std::mt19937 rng(42);
  std::string noise(8192, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  const std::string junk = sandbox.dir() + "/junk.db";
  WriteFile(junk, noise);
  expect_named(sandbox.Run({"dashboard", "-property-id", "1", "-db", junk}), junk);
  expect_named(sandbox.Run({"properties", "default", "-db", junk}), junk);
  EXPECT_EQ(ReadFile(junk), noise);
}

// ---------------------------------------------------------------------------
// Property resolution from the stored default.

// Runs one SQL statement on the database file.
void ExecSQL(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST(CliPropertyTest, StoredDefaultIsUsedWhenNoneIsGiven) {
  Sandbox sandbox;
  // 0 counts as omitted.
  ExpectFatalWithHint(sandbox.Run({"priority-fix", "-property-id", "0"}), kNoProperty,
                      kNoPropertyHint);
  ExpectFatalWithHint(sandbox.Run({"priority-fix", "--property-id=-0"}), kNoProperty,
                      kNoPropertyHint);
  ExecSQL(sandbox.DefaultDB(),
          "INSERT INTO app_settings (key, value_json) VALUES "
          "('cli_default_property', '{\"property_id\":7}')");
  // A stored default that names no property any more.
  ExpectFatalWithHint(sandbox.Run({"priority-fix"}), NoSuchProperty(7),
                      "The default property 7 no longer exists; choose another with: orbisk "
                      "properties use <id>");
  AddProperty(sandbox, 7);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"priority-fix"}, {"priority-fix", "-property-id", "0"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = sandbox.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, testing::HasSubstr(
                           "app_call method=GetPriorityFixList fields={\"limit\":50,"
                           "\"property_id\":7}\n"));
  }
  // "-" is standard output, with no note about a written file.
  RunResult r = sandbox.Run({"export", "webpages", "-output", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, testing::HasSubstr("app_call method=ListStoredResultsWithAnalyticsForProperty "
                                        "fields={\"limit\":500,\"page\":1,\"property_id\":7}\n"));
  EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("Wrote")));
}

TEST(CliPropertyTest, UnreadableStoredDefaultIsFatal) {
  Sandbox sandbox;
  ASSERT_EQ(sandbox.Run({"priority-fix", "-property-id", "1"}).status, 1);
  ExecSQL(sandbox.DefaultDB(),
          "INSERT INTO app_settings (key, value_json) VALUES ('cli_default_property', '{bad')");
  RunResult r = sandbox.Run({"priority-fix"});
  auto lines = orbisk::testing::FatalMessageAndHint(r.err);
  ASSERT_TRUE(lines.has_value()) << r.err;
  EXPECT_THAT(lines->first,
              testing::StartsWith("read the default property (setting cli_default_property): "
                                  "invalid character"));
  EXPECT_EQ(lines->second, "Set it again with: orbisk properties use <id>");
  // A given -property-id does not read the stored default at all.
  AddProperty(sandbox, 2);
  const std::string uses_2 =
      "app_call method=GetPriorityFixList fields={\"limit\":50,\"property_id\":2}\n";
  r = sandbox.Run({"priority-fix", "-property-id", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr(uses_2));
  // Setting it again mends it.
  EXPECT_EQ(sandbox.Run({"properties", "use", "2"}).status, 0);
  r = sandbox.Run({"priority-fix"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, testing::HasSubstr(uses_2));
}

// ---------------------------------------------------------------------------
// The fatal line carries local time.

TEST(CliFatalLineTest, UsesLocalTime) {
  if (!Exists("/usr/share/zoneinfo/Pacific/Kiritimati")) GTEST_SKIP() << "no time zone data";
  Sandbox sandbox;
  sandbox.SetEnv("TZ", "Pacific/Kiritimati");  // UTC+14 all year
  const absl::TimeZone zone = absl::FixedTimeZone(14 * 3600);
  const std::string before = absl::FormatTime("%Y/%m/%d %H:%M", absl::Now(), zone);
  RunResult r = sandbox.Run({"pages"});
  const std::string after = absl::FormatTime("%Y/%m/%d %H:%M", absl::Now(), zone);
  ExpectFatalWithHint(r, kNoProperty, kNoPropertyHint);
  const std::string stamp = r.err.substr(0, 16);
  EXPECT_TRUE(stamp == before || stamp == after) << r.err << " vs " << before;
}

}  // namespace
