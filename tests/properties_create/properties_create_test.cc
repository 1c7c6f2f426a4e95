// Runs the built `orbisk properties create` against a loopback site that
// serves its icon in various forms, and against URLs that must be refused.
// Every run gets a fresh temporary directory as working directory, HOME and
// XDG_CONFIG_HOME, so the user's own database is never touched.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "httplib.h"
#include "support/orbisk_runner.h"

namespace {

using orbisk::testing::FatalMessage;
using orbisk::testing::RunResult;

// The shared sandbox, plus a look at the stored properties.
class Sandbox : public orbisk::testing::Sandbox {
 public:
  // (name, url, icon, uuid) of every stored property, by id.
  std::vector<std::vector<std::string>> Properties() const {
    // With no database file there are no properties, so an empty result is returned without
    // querying the missing file.
    struct stat st;
    if (stat(DefaultDB().c_str(), &st) != 0) return {};
    return orbisk::testing::QueryRows(DefaultDB(),
                                      "SELECT name, url, icon, uuid FROM properties ORDER BY id");
  }
};

// A loopback site: "/" links its favicon, "/og/" names only an og:image,
// "/plain/" has no icon at all, "/moved" redirects to "/plain/deep/".
class Site {
 public:
  Site() {
    // Wraps the given head markup in a small page with a fixed title and body.
    auto page = [](const std::string& head) {
      return "<!doctype html><html><head><title>Site</title>" + head +
             "</head><body><h1>Welcome</h1></body></html>";
    };
    // The root page links its icon through rel="shortcut icon" with an absolute path.
    server_.Get("/", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"(<link rel="shortcut icon" href="/static/favicon.ico">)"),
                      "text/html");
    });
    // Here the only image is an og:image on another host, stored as given.
    server_.Get("/og/", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"(<meta property="og:image" content="https://cdn.example.net/og.png">)"),
                      "text/html");
    });
    // This page links an uppercase rel="ICON", and CreatesWithTheSiteIcon expects Globe for this
    // path.
    server_.Get("/plain/", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"(<link rel="ICON" href="/caps.ico">)"), "text/html");
    });
    // The redirect target links a relative touch.png; resolved against /moved it becomes
    // /touch.png, not /plain/deep/touch.png.
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/plain/deep/");
    });
    server_.Get("/plain/deep/", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(R"(<link rel="apple-touch-icon" href="touch.png">)"), "text/html");
    });
    // Each connection serves one request and is then closed.
    server_.set_keep_alive_max_count(1);
    // Binds a free port on loopback, which Origin then reports.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Serving runs on its own thread, and the loop waits up to 500 times 2 ms, one second, for it
    // to start.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Stopping ends listen_after_bind so the join returns.
  ~Site() {
    server_.stop();
    thread_.join();
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A stderr that is not one fatal line becomes a text that cannot equal message, and the failure
// shows the whole stderr.
void ExpectFatal(const RunResult& r, const std::string& message) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(FatalMessage(r.err).value_or("not one fatal line: " + r.err), message);
}

TEST(PropertiesCreateBinaryTest, MissingNameOrURLStopsBeforeTheDatabase) {
  const std::string message =
      "orbisk properties create: name and url are required (--name/--url or two arguments)\n";
  // Each case lacks a usable name or URL, and a name of only spaces counts as missing.
  const std::vector<std::vector<std::string>> cases = {
      {"properties", "create"},
      {"properties", "create", "OnlyName"},
      {"properties", "create", "-name", "Site", "https://example.com/"},
      {"properties", "create", "-url", "https://example.com/"},
      {"properties", "create", "-name", "  ", "-url", "https://example.com/"},
      {"properties", "create", " ", "https://example.com/"},
  };
  for (const auto& args : cases) {
    // A new sandbox for each case, so the file check below applies to that one run.
    Sandbox box;
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);
    struct stat st;
    // The argument check comes before the database is opened, so no file was created.
    EXPECT_NE(stat(box.DefaultDB().c_str(), &st), 0) << "database opened";
  }
}

TEST(PropertiesCreateBinaryTest, CreatesWithTheSiteIcon) {
  Site site;
  const std::string o = site.Origin();
  struct Case {
    std::string path;
    std::string icon;
  };
  // Expected stored icon per path: a link resolved against the origin, an og:image as given, or
  // Globe as the default.
  const std::vector<Case> cases = {
      {"/", o + "/static/favicon.ico"},
      {"/og/", "https://cdn.example.net/og.png"},
      {"/plain/", "Globe"},
      // Resolved against the URL given, not the one redirected to.
      {"/moved", o + "/touch.png"},
  };
  Sandbox box;
  // All cases share one sandbox, so ids count 1, 2, 3, 4 in case order.
  int id = 0;
  for (const Case& c : cases) {
    const std::string url = o + c.path;
    RunResult r = box.Run({"properties", "create", "Site " + c.path, url});
    ++id;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, absl::StrCat("Created property ", id, ": Site ", c.path, " (", url, ")\n"));
    EXPECT_EQ(r.err, "");
  }
  std::vector<std::vector<std::string>> rows = box.Properties();
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i][0], "Site " + cases[i].path);
    EXPECT_EQ(rows[i][1], o + cases[i].path);
    EXPECT_EQ(rows[i][2], cases[i].icon) << cases[i].path;
    // The uuid has version nibble 5 and variant bits 10, the layout of a name-based UUID.
    EXPECT_THAT(rows[i][3], ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  }
  // Different URLs give different uuids.
  EXPECT_NE(rows[0][3], rows[1][3]);
}

TEST(PropertiesCreateBinaryTest, OutputFormats) {
  Site site;
  const std::string url = site.Origin() + "/";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The name and URL are trimmed, the format name is trimmed and case-insensitive, and csv prints
  // the same line as the table form.
  const std::vector<Case> cases = {
      {{"-name", " Alpha ", "-url", " " + url + " ", "-o", "json"},
       "{\n  \"id\": 1,\n  \"name\": \"Alpha\",\n  \"url\": \"" + url + "\"\n}\n"},
      {{"-name", "Beta <&>", "-url", url + "b", "-o", " YAML "},
       "id: 2\nname: Beta <&>\nurl: " + url + "b\n"},
      {{"-o", "yml", "Gamma", url + "c"}, "id: 3\nname: Gamma\nurl: " + url + "c\n"},
      {{"-o", "csv", "-name", "Delta", "-url", url + "d"},
       "Created property 4: Delta (" + url + "d)\n"},
      // Options may follow the arguments.
      {{"Epsilon", url + "e", "-o", "json"},
       "{\n  \"id\": 5,\n  \"name\": \"Epsilon\",\n  \"url\": \"" + url + "e\"\n}\n"},
      {{"Zeta", "-o", "csv", url + "f"}, "Created property 6: Zeta (" + url + "f)\n"},
  };
  // One sandbox for all cases, so ids run 1 to 6 in case order.
  Sandbox box;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"properties", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(box.Properties().size(), cases.size());
  // With -name given, the first argument has no place.
  RunResult r = box.Run({"properties", "create", "-name", "Eta", "ignored", url + "g"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "orbisk properties create: unexpected argument \"ignored\" (orbisk properties "
            "create -h lists the options)\n");
  EXPECT_EQ(box.Properties().size(), cases.size());
}

TEST(PropertiesCreateBinaryTest, RefusedURLs) {
  struct Case {
    std::string url;
    std::string message;
  };
  // The scheme is checked before anything else; a space in the host fails URL parsing; an empty
  // host and a port with no host are refused separately.
  const std::vector<Case> cases = {
      {"example.com", "URL must use http or https"},
      {"ftp://example.com/pub/", "URL must use http or https"},
      {"http://exa mple.com/",
       R"(invalid URL: parse "http://exa mple.com/": invalid character " " in host name)"},
      {"http://", "URL must include a host"},
      {"https://?page=2", "URL must include a host"},
      {"http://:8080/", "URL must include a valid host"},
  };
  Sandbox box;
  for (const Case& c : cases) {
    ExpectFatal(box.Run({"properties", "create", "Bad", c.url}), c.message);
  }
  // None of the refused URLs stored anything.
  EXPECT_TRUE(box.Properties().empty());
}

TEST(PropertiesCreateBinaryTest, UnreachableHostGetsTheGlobeAndDuplicatesFail) {
  Sandbox box;
  // The .invalid top-level domain never resolves, so the icon lookup fails and the Globe default
  // is kept.
  const std::string url = "https://www.orbisk-test.invalid/";
  RunResult r = box.Run({"properties", "create", "-o", "json", "Nowhere", url});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"id\": 1,\n  \"name\": \"Nowhere\",\n  \"url\": \"" + url + "\"\n}\n");
  // Another URL text is another property.
  EXPECT_EQ(box.Run({"properties", "create", "Bare", "https://www.orbisk-test.invalid"}).status, 0);
  // The same text again is refused, naming the property that has it.
  r = box.Run({"properties", "create", "Again", url});
  EXPECT_EQ(r.status, 1);
  // The duplicate is caught by the unique uuid constraint, and the message names the property that
  // holds it.
  EXPECT_EQ(orbisk::testing::FatalMessageAndHint(r.err),
            std::make_pair("property URL " + url +
                               " is already registered as property 1 (\"Nowhere\"): UNIQUE "
                               "constraint failed: properties.uuid",
                           std::string("Use that property (orbisk properties use 1), or give "
                                       "another URL.")))
      << r.err;
  std::vector<std::vector<std::string>> rows = box.Properties();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "Globe");
  EXPECT_NE(rows[0][3], rows[1][3]);
}

}  // namespace
