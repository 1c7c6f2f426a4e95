// Runs the built `orbisk` with the properties subcommands list, use and
// default, and checks standard output, standard error and the exit status.
// Every test gets a fresh temporary directory as working directory, HOME and
// XDG_CONFIG_HOME, so the user's own database is never touched.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "storage/settings.h"
#include "support/orbisk_runner.h"

namespace {

using orbisk::storage::Database;
using orbisk::storage::Queries;

using orbisk::testing::FatalMessage;
using orbisk::testing::FatalMessageAndHint;
using orbisk::testing::RunResult;

// The shared sandbox, plus direct access to its database.
class Sandbox : public orbisk::testing::Sandbox {
 public:
  // Properties are inserted through the storage layer instead of the CLI so created_at can be set:
  // each call restarts day at 1 and gives each following property the next day, which fixes the
  // newest-first order; because the day is one digit after a fixed 0, a call should pass at most
  // nine properties.
  std::vector<int64_t> AddProperties(
      const std::vector<std::pair<std::string, std::string>>& name_url) const {
    std::vector<int64_t> ids;
    // Dereferencing the StatusOr assumes the open succeeds; the tests open the same DefaultDB file
    // the binary uses.
    std::unique_ptr<Database> db = *orbisk::storage::Open(DefaultDB());
    std::unique_ptr<Queries> q = *Queries::Prepare(nullptr, db.get());
    int day = 1;
    for (const auto& [name, url] : name_url) {
      absl::StatusOr<orbisk::storage::Property> p =
          q->CreateProperty(nullptr, {orbisk::URLUUID(url), name, url, "Globe"});
      EXPECT_TRUE(p.ok()) << p.status();
      // A failed insert is reported and skipped, which leaves ids shorter than name_url; callers
      // catch that by comparing ids.
      if (!p.ok()) continue;
      EXPECT_TRUE(db->Exec("UPDATE properties SET created_at = '2024-01-0" + std::to_string(day++) +
                           " 10:00:00' WHERE id = " + std::to_string(p->id))
                      .ok());
      ids.push_back(p->id);
    }
    // Queries are closed before the database they were prepared on.
    q->Close().IgnoreError();
    db->Close().IgnoreError();
    return ids;
  }

  // Reads the CLI default straight from the database; it returns -1 if the read leaves id unset.
  int64_t StoredDefault() const {
    std::unique_ptr<Database> db = *orbisk::storage::Open(DefaultDB());
    int64_t id = -1;
    EXPECT_TRUE(orbisk::storage::GetCLIDefaultPropertyID(nullptr, db.get(), &id).ok());
    db->Close().IgnoreError();
    return id;
  }

};

// Only stat's success is used; tests use this to check the database file was never created.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Success means exit 0, an empty stderr and exactly the expected stdout.
void ExpectOK(const RunResult& r, const std::string& out) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out);
}

// One fatal line: local date and time, a blank, the message.
void ExpectFatal(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A stderr that is not one fatal line becomes a text that cannot equal message, so the failure
  // prints the whole stderr.
  EXPECT_EQ(FatalMessage(r.err).value_or("not one fatal line: " + r.err), message);
}

// The fatal line, then one line with the next step.
void ExpectFatalWithHint(const RunResult& r, const std::string& message,
                         const std::string& hint) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // FatalMessageAndHint gives nullopt when stderr does not have the fatal-line-plus-hint shape, so
  // both the shape and the two texts are checked.
  EXPECT_EQ(FatalMessageAndHint(r.err),
            std::make_optional(std::make_pair(message, hint)))
      << r.err;
}

// An empty list prints a message in table form, only the header in CSV, null in JSON and [] in
// YAML.
TEST(PropertiesListTest, NoPropertiesInEveryFormat) {
  Sandbox sandbox;
  ExpectOK(sandbox.Run({"properties", "list"}), "No properties found.\n");
  ExpectOK(sandbox.Run({"properties", "list", "-o", "csv"}), "id,name,url,is_default\n");
  ExpectOK(sandbox.Run({"properties", "list", "-o", "json"}), "null\n");
  ExpectOK(sandbox.Run({"properties", "list", "-o", "yaml"}), "[]\n");
  // The format name is trimmed and matched without regard to case, and yml is accepted as yaml.
  ExpectOK(sandbox.Run({"properties", "list", "-o", " YML "}), "[]\n");
  // A format that is none of these is a bad option.
  RunResult r = sandbox.Run({"properties", "list", "-o", "xml"});
  // A bad flag value exits 2, not 1, and stderr goes on to the usage text.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith(
                         "invalid value \"xml\" for flag -o: choose table, csv, json or yaml "
                         "(or yml)\nUsage of properties list:\n"));
}

TEST(PropertiesListTest, RowsInEveryFormat) {
  Sandbox sandbox;
  std::vector<int64_t> ids = sandbox.AddProperties(
      {{"Old site", "https://old.test"}, {"B, \"quoted\" <&>", "https://b.test/x?y=1&z=2"},
       {"Caf\u00e9\nline", "https://caf\u00e9.test"}});
  // A fresh database numbers properties from 1, in insertion order.
  ASSERT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
  // Making the middle row the default shows the mark follows the id, not the position.
  ExpectOK(sandbox.Run({"properties", "use", "2"}), "Default property set to 2\n");

  // Newest first; the default is marked. A table row stays one line.
  ExpectOK(sandbox.Run({"properties", "list"}),
           "  3\tCaf\u00e9 line\thttps://caf\u00e9.test\n"
           "* 2\tB, \"quoted\" <&>\thttps://b.test/x?y=1&z=2\n"
           "  1\tOld site\thttps://old.test\n");
  // CSV quotes a field that holds a comma, quote or newline and doubles inner quotes; the newline
  // stays inside the quoted field, while the table turned it into a space.
  ExpectOK(sandbox.Run({"properties", "list", "-o", "csv"}),
           "id,name,url,is_default\n"
           "3,\"Caf\u00e9\nline\",https://caf\u00e9.test,false\n"
           "2,\"B, \"\"quoted\"\" <&>\",https://b.test/x?y=1&z=2,true\n"
           "1,Old site,https://old.test,false\n");
  ExpectOK(sandbox.Run({"properties", "list", "-o", "JSON"}),
           "[\n"
           "  {\n"
           "    \"id\": 3,\n"
           "    \"name\": \"Caf\u00e9\\nline\",\n"
           "    \"url\": \"https://caf\u00e9.test\",\n"
           "    \"is_default\": false\n"
           "  },\n"
           "  {\n"
           "    \"id\": 2,\n"
           "    \"name\": \"B, \\\"quoted\\\" \\u003c\\u0026\\u003e\",\n"
           "    \"url\": \"https://b.test/x?y=1\\u0026z=2\",\n"
           "    \"is_default\": true\n"
           "  },\n"
           "  {\n"
           "    \"id\": 1,\n"
           "    \"name\": \"Old site\",\n"
           "    \"url\": \"https://old.test\",\n"
           "    \"is_default\": false\n"
           "  }\n"
           "]\n");
  // YAML writes the two-line name as a |- block scalar and leaves the other strings plain, quotes
  // and <&> included.
  ExpectOK(sandbox.Run({"properties", "list", "-o", "yaml"}),
           "- id: 3\n"
           "  name: |-\n"
           "    Caf\u00e9\n"
           "    line\n"
           "  url: https://caf\u00e9.test\n"
           "  is_default: false\n"
           "- id: 2\n"
           "  name: B, \"quoted\" <&>\n"
           "  url: https://b.test/x?y=1&z=2\n"
           "  is_default: true\n"
           "- id: 1\n"
           "  name: Old site\n"
           "  url: https://old.test\n"
           "  is_default: false\n");
}

// A default that names a deleted or never-created property must neither crash list nor mark a row.
TEST(PropertiesListTest, StaleDefaultMarksNothing) {
  Sandbox sandbox;
  sandbox.AddProperties({{"A", "https://a.test"}});
  {
    std::unique_ptr<Database> db = *orbisk::storage::Open(sandbox.DefaultDB());
    // The default is set to 9 directly, and no property has that id.
    ASSERT_TRUE(orbisk::storage::SetCLIDefaultPropertyID(nullptr, db.get(), 9).ok());
    db->Close().IgnoreError();
  }
  // With the stale default no row is marked, and default fails with a hint to choose another id.
  ExpectOK(sandbox.Run({"properties", "list", "-o", "csv"}),
           "id,name,url,is_default\n1,A,https://a.test,false\n");
  ExpectFatalWithHint(sandbox.Run({"properties", "default"}),
                      "get property 9: sql: no rows in result set",
                      "The default property 9 no longer exists; choose another with: orbisk "
                      "properties use <id>");
}

TEST(PropertiesDefaultTest, UseAndDefaultRoundTrip) {
  Sandbox sandbox;
  // Before any property exists, default is not an error: it exits 0 with a message.
  ExpectOK(sandbox.Run({"properties", "default"}), "No default property set.\n");
  sandbox.AddProperties({{"Site A", "https://a.test"}, {"Site B", "https://b.test/"}});

  ExpectOK(sandbox.Run({"properties", "use", "1"}), "Default property set to 1\n");
  // default prints id, name and URL separated by tabs, the URL exactly as stored, trailing slash
  // included.
  ExpectOK(sandbox.Run({"properties", "default"}), "Default property: 1\tSite A\thttps://a.test\n");
  ExpectOK(sandbox.Run({"properties", "use", "-id", "2"}), "Default property set to 2\n");
  ExpectOK(sandbox.Run({"properties", "default"}), "Default property: 2\tSite B\thttps://b.test/\n");
  // The default set by use is the one stored in the database.
  EXPECT_EQ(sandbox.StoredDefault(), 2);

  // The argument is read as a number up to the first character that cannot
  // continue it, with an optional sign and base prefix.
  struct Case {
    std::string arg;
    int64_t id;
  } cases[] = {{"0x1", 1}, {"2abc", 2}, {" +1", 1}, {"0b10", 2}, {"0o1", 1}, {"01", 1}, {"1_0x", 10}};
  // Eight more rows bring the ids up to 10, so every id in cases exists.
  sandbox.AddProperties({{"C", "https://c.test"}, {"D", "https://d.test"}, {"E", "https://e.test"},
                         {"F", "https://f.test"}, {"G", "https://g.test"}, {"H", "https://h.test"},
                         {"I", "https://i.test"}, {"J", "https://j.test"}});
  for (const Case& c : cases) {
    ExpectOK(sandbox.Run({"properties", "use", c.arg}),
             "Default property set to " + std::to_string(c.id) + "\n");
  }
  // Options may follow the argument; an argument beside -id is one too many.
  ExpectOK(sandbox.Run({"properties", "use", "4", "-db", sandbox.DefaultDB()}),
           "Default property set to 4\n");
  // An extra argument beside -id exits 2 and leaves the stored default at 4, as checked below.
  RunResult r = sandbox.Run({"properties", "use", "-id", "3", "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "orbisk properties use: unexpected argument \"5\" (orbisk properties use -h lists "
            "the options)\n");
  EXPECT_EQ(sandbox.StoredDefault(), 4);
}

TEST(PropertiesUseTest, Errors) {
  Sandbox sandbox;
  // Missing ids are caught before the database is opened.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"properties", "use"}, {"properties", "use", "0"},
        {"properties", "use", "-id", "0"}, {"properties", "use", "--", "-0x0"}, {"properties", "use", "08"}}) {
    // Each of these reads as 0 or has no id, and 0 counts as missing: "08" reads as 0 because 8
    // cannot continue the octal number, and "-0x0" is negative zero.
    RunResult r = sandbox.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orbisk properties use: property id is required\n") << args.back();
  }
  // These checks run before the database is opened, so its file does not exist yet.
  EXPECT_FALSE(Exists(sandbox.DefaultDB()));

  // Worked failures: "" and "-" end before any digit, "--1" has a second sign, "0x" has a prefix
  // with no digits, "1__2" has two underscores in a row, 20 nines exceed int64, and the byte 0xff
  // is echoed in escaped form.
  struct Case {
    std::string arg;
    std::string message;
  } cases[] = {
      {"abc", "invalid property id \"abc\": expected integer"},
      {"", "invalid property id \"\": unexpected EOF"},
      {"-", "invalid property id \"-\": unexpected EOF"},
      {"--1", "invalid property id \"--1\": expected integer"},
      {"0x", "invalid property id \"0x\": strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"1__2", "invalid property id \"1__2\": strconv.ParseInt: parsing \"1__2\": invalid syntax"},
      {"99999999999999999999",
       "invalid property id \"99999999999999999999\": strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {"\xff", "invalid property id \"\\xff\": expected integer"},
  };
  // After "--" an argument that looks like an option is the id.
  for (const Case& c : cases) ExpectFatal(sandbox.Run({"properties", "use", "--", c.arg}), c.message);
  // Invalid ids are also rejected before the database is opened.
  EXPECT_FALSE(Exists(sandbox.DefaultDB()));

  // An id that does not exist leaves the stored default alone.
  sandbox.AddProperties({{"A", "https://a.test"}});
  // A valid default is set first, so the later failures can be shown to leave it unchanged.
  ExpectOK(sandbox.Run({"properties", "use", "1"}), "Default property set to 1\n");
  // An id that parses but is absent fails at the lookup with a hint pointing to list.
  ExpectFatalWithHint(sandbox.Run({"properties", "use", "7"}),
                      "get property 7: sql: no rows in result set",
                      "No property has id 7; orbisk properties list shows the property ids.");
  // A negative id is valid syntax after "--" and fails only at the lookup.
  ExpectFatalWithHint(sandbox.Run({"properties", "use", "--", "-5"}),
                      "get property -5: sql: no rows in result set",
                      "No property has id -5; orbisk properties list shows the property ids.");
  EXPECT_EQ(sandbox.StoredDefault(), 1);
}

}  // namespace
