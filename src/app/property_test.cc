/*
 * Tests ValidateURL's error messages and their order, FetchIconFromURL's choice of icon against a
 * loopback server, and AppService::CreateProperty end to end on a temporary database. IconSite
 * serves the pages a test sets per path, plus fixed routes for a redirect, a redirect loop and a
 * 404 page that still carries an icon link. It also records the User-Agent of the latest request.
 * Every fetch failure is expected to give "". The CreateProperty cases check trimming, the stored
 * row, the uniqueness of its identifier and the fallback icon when the site cannot be reached.
 */
#include "app/property.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_service.h"
#include "common/hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/loopback.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "storage/temp_database_testing.h"

namespace orbisk::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each case goes through the whole check, so its message shows which step failed first.
TEST(ValidateURLTest, MessagesInOrder) {
  struct Case {
    std::string url;
    std::string want;  // "" for success
  };
  const std::vector<Case> cases = {
      {"https://example.com", ""},
      {"http://example.com:8080/path?q=1#top", ""},
      {"http://[::1]:8080/", ""},
      {"http://127.0.0.1/", ""},
      {"http://exa mple.com/",
       R"(invalid URL: parse "http://exa mple.com/": invalid character " " in host name)"},
      {"http://example.com/\n", R"(invalid URL: parse "http://example.com/\n": net/url: invalid control character in URL)"},
      {"http://[::1/", R"(invalid URL: parse "http://[::1/": missing ']' in host)"},
      {"", "URL must include a host"},
      {"http://", "URL must include a host"},
      {"https://", "URL must include a host"},
      {"https://?q=1", "URL must include a host"},
      {"https://#frag", "URL must include a host"},
      {"example.com", "URL must use http or https"},
      {"example.com/path", "URL must use http or https"},
      {"ftp://example.com/file.txt", "URL must use http or https"},
      {"mailto:someone@example.com", "URL must use http or https"},
      {"HTTP:/path-only", "URL must include a host"},
      {"http://:8080/", "URL must include a valid host"},
      {"http://user@:80/", "URL must include a valid host"},
  };
  for (const Case& c : cases) {
    absl::Status status = ValidateURL(c.url);
    // An empty want means the URL must pass; otherwise only the message is compared, not the
    // status code.
    if (c.want.empty()) {
      EXPECT_TRUE(status.ok()) << c.url << ": " << status;
    } else {
      EXPECT_EQ(status.message(), c.want) << c.url;
    }
  }
}

// A loopback site whose pages the test sets per path.
class IconSite {
 public:
  // One handler serves every path, so the fixed routes below take precedence over anything set
  // with Set.
  IconSite() {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // Overwritten on each request, so it holds only the last request's header.
      user_agent_ = req.get_header_value("User-Agent");
      if (req.path == "/old") {
        // A relative redirect target, used to show that icons resolve against the URL asked for
        // rather than the one reached.
        res.set_redirect("/new/page");
        return;
      }
      if (req.path == "/loop") {
        // Redirects to itself forever, so the fetch goes past its redirect bound and yields "".
        res.set_redirect("/loop");
        return;
      }
      if (req.path == "/missing") {
        // The page has an icon link but a 404 status, which shows that icons are taken only from a
        // 200 response.
        res.status = 404;
        res.set_content(Page(R"(<link rel="icon" href="/404.ico">)"), "text/html");
        return;
      }
      auto it = pages_.find(req.path);
      if (it == pages_.end()) {
        // Paths that were never set answer 404 with no body.
        res.status = 404;
        return;
      }
      // "/image" is served with an image content type and a binary body, so no markup can be found
      // in it.
      res.set_content(it->second, req.path == "/image" ? "image/png" : "text/html");
    });
    // One request per connection, so stopping never waits on a kept-alive one.
    server_.server().set_keep_alive_max_count(1);
    // The handler and the keep-alive limit are set before the server starts.
    server_.Start();
  }

  // Wraps a head fragment in a minimal document, so each case states only the elements under test.
  static std::string Page(const std::string& head) {
    return "<!doctype html><html><head><title>t</title>" + head +
           "</head><body><p>Hello</p></body></html>";
  }

  void Set(const std::string& path, std::string body) { pages_[path] = std::move(body); }
  std::string URL(const std::string& path) const { return server_.URL(path); }
  // Expected icon URLs are absolute, so the cases build them on this origin.
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  const std::string& user_agent() const { return user_agent_; }

 private:
  testing::HttpServer server_;
  std::map<std::string, std::string> pages_;
  std::string user_agent_;
};

TEST(FetchIconFromURLTest, FindsTheIcon) {
  IconSite site;
  const std::string o = site.Origin();
  struct Case {
    std::string path;
    std::string body;
    std::string want;  // with {o} standing for the site's origin
  };
  // 600 KiB is more than the 512 KiB read by default, so an icon placed after the padding is never
  // seen, while one placed before it is.
  const std::string padding(600 * 1024, 'x');
  // "/order" shows that the first matching link wins whatever its rel type. "/dir/page" skips an
  // empty href and resolves "s.ico" to "/dir/s.ico". "/capitals" gives "" because rel must match
  // exactly. "/in-body" finds an unquoted link outside the head, and its scheme-relative href
  // takes the page's http scheme.
  const std::vector<Case> cases = {
      {"/", IconSite::Page(R"(<link rel="icon" href="/favicon.ico">)"), o + "/favicon.ico"},
      {"/order",
       IconSite::Page(R"(<link rel="apple-touch-icon" href="/apple.png"><link rel="icon" href="/i.ico">)"),
       o + "/apple.png"},
      {"/dir/page",
       IconSite::Page(R"(<link rel="icon" href=""><link rel="shortcut icon" href="s.ico">)"),
       o + "/dir/s.ico"},
      {"/og", IconSite::Page(R"(<meta property="og:image" content="https://cdn.example.org/og.png">)"),
       "https://cdn.example.org/og.png"},
      {"/og-after-empty-icon",
       IconSite::Page(R"(<link rel="icon"><meta property="og:image" content=""><meta property="og:image" content="/og.jpg">)"),
       o + "/og.jpg"},
      {"/capitals", IconSite::Page(R"(<link rel="ICON" href="/caps.ico"><link rel="icon shortcut" href="/two.ico">)"),
       ""},
      {"/none", IconSite::Page(""), ""},
      {"/in-body", "<html><body><link rel=icon href=//static.example.net/i.png></body></html>",
       "http://static.example.net/i.png"},
      {"/huge-late", "<html><head><title>t</title>" + padding + R"(<link rel="icon" href="/late.ico">)",
       ""},
      {"/huge-early", R"(<html><head><link rel="icon" href="/early.ico">)" + padding, o + "/early.ico"},
      {"/image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), ""},
  };
  // Every page is set before any fetch, so no request finds a path still unset.
  for (const Case& c : cases) site.Set(c.path, c.body);
  for (const Case& c : cases) {
    EXPECT_EQ(FetchIconFromURL(Context::Background(), site.URL(c.path)), c.want) << c.path;
  }
  // Checked once at the end, because each fetch overwrites the recorded header.
  EXPECT_EQ(site.user_agent(), "Mozilla/5.0 (compatible; FenMoor/1.0)");
}

TEST(FetchIconFromURLTest, FailuresGiveNothing) {
  IconSite site;
  site.Set("/new/page", IconSite::Page(R"(<link rel="icon" href="icon.png">)"));
  // Resolved against the URL asked for, not the one redirected to.
  EXPECT_EQ(FetchIconFromURL(Context::Background(), site.URL("/old")),
            site.Origin() + "/icon.png");
  // A redirect loop gives "" rather than an error.
  EXPECT_EQ(FetchIconFromURL(Context::Background(), site.URL("/loop")), "");
  EXPECT_EQ(FetchIconFromURL(Context::Background(), site.URL("/missing")), "");
  EXPECT_EQ(FetchIconFromURL(Context::Background(), "http://no-such-host.invalid/"), "");
  // A scheme other than http or https gives "".
  EXPECT_EQ(FetchIconFromURL(Context::Background(), "ftp://127.0.0.1/"), "");
  EXPECT_EQ(FetchIconFromURL(Context::Background(), "not a url"), "");
}

// The fixture supplies queries_ and db_ over a temporary database.
class CreatePropertyTest : public storage::TempDatabaseTest {};

// Counts properties-menu rebuilds and ignores the other window calls.
class MenuWindow : public WindowApplication {
 public:
  void EmitWindowEvent(std::string_view, const nlohmann::json&) override {}
  void RebuildPropertiesMenu() override { ++rebuilds; }
  void OpenBrowser(const std::string&) override {}
  int rebuilds = 0;
};

TEST_F(CreatePropertyTest, StoresTheProperty) {
  IconSite site;
  site.Set("/", IconSite::Page(R"(<link rel="icon" href="/favicon.ico">)"));
  // A null window here shows that CreateProperty succeeds without one.
  std::unique_ptr<AppService> service =
      NewAppService(nullptr, nullptr, queries_.get(), db_.get());

  const std::string url = site.URL("/");
  // Whitespace around the name and the URL is trimmed before validation and storage, as the next
  // checks show.
  absl::StatusOr<storage::Property> p = service->CreateProperty("  My Site \n", "  " + url + " ");
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_GT(p->id, 0);
  EXPECT_EQ(p->name, "My Site");
  EXPECT_EQ(p->url, url);
  // The identifier comes from the URL text, so two spellings of one page get different
  // identifiers.
  EXPECT_EQ(p->uuid, URLUUID(url));
  EXPECT_EQ(p->icon, site.Origin() + "/favicon.ico");
  EXPECT_FALSE(p->created_at.empty());
  absl::StatusOr<storage::Property> stored = queries_->GetProperty(Context::Background(), p->id);
  ASSERT_TRUE(stored.ok());
  // The row read back equals the returned one field by field.
  EXPECT_EQ(*stored, *p);

  // The same URL text again violates the unique identifier; without the
  // trailing slash it is another property.
  absl::StatusOr<storage::Property> again = service->CreateProperty("Again", url);
  // The duplicate fails with the database's unique-constraint error on properties.uuid passed
  // through in the message.
  EXPECT_THAT(again.status().message(), HasSubstr("UNIQUE constraint failed: properties.uuid"));
  std::string bare = url.substr(0, url.size() - 1);
  absl::StatusOr<storage::Property> other = service->CreateProperty("Bare", bare);
  ASSERT_TRUE(other.ok()) << other.status();
  EXPECT_NE(other->uuid, p->uuid);
  // The bare URL asks for the same page.
  EXPECT_EQ(other->icon, site.Origin() + "/favicon.ico");
}

TEST_F(CreatePropertyTest, ErrorsAndFallbackIcon) {
  MenuWindow window;
  std::unique_ptr<AppService> service =
      NewAppService(&window, nullptr, queries_.get(), db_.get());
  // Each invalid input fails before anything is stored.
  EXPECT_EQ(service->CreateProperty(" \t", "https://example.com").status().message(),
            "name is required");
  EXPECT_EQ(service->CreateProperty("Site", "  ").status().message(), "URL is required");
  EXPECT_EQ(service->CreateProperty("Site", "example.com").status().message(),
            "URL must use http or https");
  // Failed creations never rebuild the menu.
  EXPECT_EQ(window.rebuilds, 0);

  // The .invalid host cannot be fetched, so creation still succeeds with kDefaultPropertyIcon and
  // one menu rebuild.
  absl::StatusOr<storage::Property> p =
      service->CreateProperty("Nowhere", "https://www.nowhere.invalid/");
  ASSERT_TRUE(p.ok()) << p.status();
  EXPECT_EQ(p->icon, "Globe");
  EXPECT_EQ(window.rebuilds, 1);
  absl::StatusOr<std::vector<storage::Property>> all =
      queries_->ListProperties(Context::Background());
  ASSERT_TRUE(all.ok());
  // Only the successful property was stored.
  EXPECT_EQ(all->size(), 1u);
}

}  // namespace
}  // namespace orbisk::app
