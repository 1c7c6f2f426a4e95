// The headless crawl with a real Chromium (Debian's /usr/bin/chromium)
// against loopback sites: rendered content and links, the main document's
// status and headers, axe findings, the mobile checks, WebMCP tools, the
// login form and cookies, and pages that hang, crash the renderer or spam
// pop-ups and dialogs.
#include "crawl/headless.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "common/log.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/loopback.h"

namespace orbisk::crawl {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A loopback site: routes are added before Start.
class Site {
 public:
  // Sets release_ before stopping the server, so a Hang handler that is still looping sees the
  // flag within one 50 ms tick and returns. Stop is then not held back by a request that would
  // otherwise last up to 30 s.
  ~Site() {
    release_.store(true);
    server_.Stop();
  }
  // The lambda captures copies of path, body and headers, so the route keeps working after the
  // call returns. The multimap allows a header name to repeat. Each request is counted and its
  // Cookie header kept through Hit.
  void Page(const std::string& path, const std::string& body,
            std::multimap<std::string, std::string> headers = {}) {
    server_.server().Get(path, [this, path, body, headers](const httplib::Request& req,
                                                           httplib::Response& res) {
      Hit(path, req);
      for (const auto& [k, v] : headers) res.set_header(k, v);
      res.set_content(body, "text/html; charset=utf-8");
    });
  }
  // Answers every GET of path with the given status and a small HTML body. These requests are
  // still counted by Hit, so a test can check whether the crawler asked for the page.
  void Status(const std::string& path, int status) {
    server_.server().Get(path, [this, path, status](const httplib::Request& req,
                                                    httplib::Response& res) {
      Hit(path, req);
      res.status = status;
      res.set_content("<html><body>gone</body></html>", "text/html");
    });
  }
  // A resource that answers only once the site is torn down.
  void Hang(const std::string& path) {
    // The loop is bounded at 600 × 50 ms = 30 s, so the handler ends even if release_ is never
    // set. The destructor sets it to end the handler sooner.
    server_.server().Get(path, [this, path](const httplib::Request& req, httplib::Response& res) {
      Hit(path, req);
      for (int i = 0; i < 600 && !release_.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      res.set_content("x", "image/png");
    });
  }
  // Gives access to the raw server for routes that Page, Status and Hang cannot express, such as
  // robots.txt, redirects and the login POST. As with the other routes, these must be added before
  // Start.
  httplib::Server& server() { return server_.server(); }
  void Start() { server_.Start(); }
  std::string URL(const std::string& path = "/") const { return server_.URL(path); }
  int port() const { return server_.port(); }
  // operator[] inserts a zero under the lock, so a path that was never requested reads as 0 hits.
  int hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return hits_[path];
  }
  // The Cookie header of the latest request to path; empty when the path was never requested or
  // the request carried no cookie.
  std::string cookie_seen(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return cookies_[path];
  }

 private:
  // Runs on the server's worker threads, hence the mutex. Each request overwrites the cookie
  // entry, so only the most recent request's cookies are kept.
  void Hit(const std::string& path, const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    hits_[path]++;
    cookies_[path] = req.get_header_value("Cookie");
  }

  testing::HttpServer server_;
  // Atomic because the test thread writes it in the destructor while handler threads read it.
  std::atomic<bool> release_{false};
  std::mutex mu_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> cookies_;
};

// Records the events of a crawl (the thread they came on too).
class Recorder final : public CrawlObserver {
 public:
  // May be called from any thread, so it locks and records the caller's thread id;
  // PagesSideBySideGiveTheSameCrawl compares those ids with the test thread. JSON payloads are
  // stored as they are. The other alternative is reduced to {"result": url}.
  void OnEvent(std::string_view name, const EventPayload& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    threads.push_back(std::this_thread::get_id());
    if (const auto* j = std::get_if<nlohmann::json>(&payload)) {
      events.emplace_back(std::string(name), *j);
    } else {
      events.emplace_back(std::string(name),
                          nlohmann::json{{"result", std::get<1>(payload).get().url}});
    }
  }
  // The "msg" of the progress events about `url` with `stage`.
  std::vector<std::string> Messages(const std::string& stage, const std::string& url) {
    // Reads events without taking mu_; the tests call it only after Crawl has returned.
    std::vector<std::string> out;
    for (const auto& [name, j] : events) {
      // value() with defaults keeps events that lack stage, url or msg from throwing. The url must
      // match exactly, so callers pass Root(site) for the home page rather than site.URL("/").
      if (name == kEventProgress && j.value("stage", "") == stage && j.value("url", "") == url) {
        out.push_back(j.value("msg", ""));
      }
    }
    return out;
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::thread::id> threads;
};

// The outcome of one Crawl call. The recorder is a shared_ptr because the Scraper is constructed
// with it as its observer.
struct Crawled {
  absl::StatusOr<std::vector<model::Result>> results;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::vector<std::string> log;

  // Returns nullptr when the crawl failed or no result has exactly this URL. The pointer points
  // into results and is valid only while this Crawled is alive and results is unchanged.
  const model::Result* Find(const std::string& url) const {
    if (!results.ok()) return nullptr;
    for (const model::Result& r : *results) {
      if (r.url == url) return &r;
    }
    return nullptr;
  }
  // URLs in the order of the results vector; tests compare that order with ElementsAre, so it pins
  // the breadth-first order of the crawl.
  std::vector<std::string> URLs() const {
    std::vector<std::string> out;
    if (results.ok()) {
      for (const model::Result& r : *results) out.push_back(r.url);
    }
    return out;
  }
};

Crawled Crawl(const std::string& start, HeadlessOptions headless,
              std::vector<CrawlOption> options = {}) {
  Crawled c;
  ScopedLogCapture log;
  // The Scraper reports its events to this Crawled's recorder.
  Scraper scraper(c.recorder);
  // Installs the crawl that the Scraper hands the whole crawl to when JavaScript rendering is
  // requested.
  scraper.set_headless_crawler(NewHeadlessCrawler());
  // Appended after the caller's options, so every crawl made through this helper renders in the
  // browser.
  options.push_back(WithJSRendering(std::move(headless)));
  // Property id 1 and no result callback; results come back only through the returned StatusOr.
  c.results = scraper.Crawl(Context::Background(), 1, start, nullptr, options);
  // Read while the capture is still in scope, so every line logged during the crawl is kept.
  c.log = log.Messages();
  return c;
}

// NormalizeURL of the site's root: no trailing slash.
std::string Root(const Site& site) { return "http://127.0.0.1:" + std::to_string(site.port()); }

// True only when one issue matches both category and field exactly.
bool HasIssue(const std::vector<model::VerificationIssue>& issues, const std::string& category,
              const std::string& field) {
  for (const model::VerificationIssue& i : issues) {
    if (i.category == category && i.field == field) return true;
  }
  return false;
}

// ------------------------------------------------------------ pure parts

TEST(CookiesForPageTest, FillsDomainPathAndSecure) {
  // Cookie fields go name, value, domain, path, secure. On the http page the first cookie, which
  // has no domain or path, becomes domain "site.test" (the port is dropped), path "/", secure
  // false, with the page URL attached.
  std::vector<Cookie> cookies = {{"sid", "1", "", "", false},
                                 {"pref", "2", "example.com", "/shop", false},
                                 {"tls", "3", "", "", true}};
  std::optional<nlohmann::json> http = CookiesForPage("http://site.test:8080/a", cookies);
  ASSERT_TRUE(http.has_value());
  const nlohmann::json& list = (*http)["cookies"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (nlohmann::json{{"name", "sid"}, {"value", "1"}, {"domain", "site.test"},
                                     {"path", "/"}, {"secure", false},
                                     {"url", "http://site.test:8080/a"}}));
  EXPECT_EQ(list[1]["domain"], "example.com");
  EXPECT_EQ(list[1]["path"], "/shop");
  EXPECT_EQ(list[2]["secure"], true);

  // On an https page all three cookies are secure, including the first two, whose own flag is
  // false.
  std::optional<nlohmann::json> https = CookiesForPage("https://site.test/", cookies);
  for (const nlohmann::json& c : (*https)["cookies"]) EXPECT_EQ(c["secure"], true);

  // An empty cookie list and a URL that does not parse both give nullopt, so no Network.setCookies
  // request is built.
  EXPECT_FALSE(CookiesForPage("https://site.test/", {}).has_value());
  EXPECT_FALSE(CookiesForPage("::not a url", cookies).has_value());
}

TEST(ParseScriptedToolsTest, ReadsTheRecords) {
  // The answer is JSON text held in a JSON string. A null value, "[]" and text that is not valid
  // JSON all yield no tools.
  EXPECT_THAT(ParseScriptedTools(nlohmann::json()), IsEmpty());
  EXPECT_THAT(ParseScriptedTools("[]"), IsEmpty());
  EXPECT_THAT(ParseScriptedTools("{broken"), IsEmpty());
  // The entry 7 is skipped. {"name":"cart"} gets empty strings for its missing fields. The escaped
  // schema text is kept as a string, not re-parsed.
  std::vector<model::WebMCPTool> tools = ParseScriptedTools(
      R"([{"name":"search","description":"Find","input_schema":"{\"type\":\"object\"}"},)"
      R"(7,{"name":"cart"}])");
  EXPECT_THAT(tools, ElementsAre(model::WebMCPTool{"search", "Find", R"({"type":"object"})"},
                                 model::WebMCPTool{"cart", "", ""}));
}

// The form's "search" keeps its declared description and the scripted "search" is dropped as a
// duplicate, so only "checkout" is added. The old "webmcp" issue is replaced by checks of the
// merged tools, which flag checkout's blank description as field "tool:checkout". The unrelated
// "meta" issue stays first.
TEST(MergeScriptedToolsTest, KeepsFormToolsAndChecksTheMerge) {
  model::Result page;
  page.webmcp_tools = {{"search", "Declared search", "declarative"}};
  page.seo_verification_errors = {{"webmcp", "webmcp", "No WebMCP tools", "info"},
                                  {"meta", "title", "Missing", "error"}};
  MergeScriptedTools(page, {{"search", "Scripted search", "imperative"},
                            {"checkout", "", "imperative"}});
  EXPECT_THAT(page.webmcp_tools,
              ElementsAre(Field(&model::WebMCPTool::description, "Declared search"),
                          Field(&model::WebMCPTool::name, "checkout")));
  // The old webmcp finding is gone; the blank description is reported.
  EXPECT_THAT(page.seo_verification_errors,
              ElementsAre(Field(&model::VerificationIssue::category, "meta"),
                          AllOf(Field(&model::VerificationIssue::category, "webmcp"),
                                Field(&model::VerificationIssue::field, "tool:checkout"))));

  // With no scripted tools and no form tools the page still has no tools, so its existing "webmcp"
  // issue is left in place.
  model::Result bare;
  bare.seo_verification_errors = {{"webmcp", "webmcp", "No WebMCP tools", "info"}};
  MergeScriptedTools(bare, {});
  EXPECT_THAT(bare.webmcp_tools, IsEmpty());
  EXPECT_EQ(bare.seo_verification_errors.size(), 1u);
}

// Zero or unset fields get 2 pages, 1 s and 30 s. Fields that were set explicitly (5 pages and 200
// ms here) pass through unchanged.
TEST(EffectiveHeadlessOptionsTest, FillsDefaults) {
  HeadlessOptions o = EffectiveHeadlessOptions({});
  EXPECT_EQ(o.max_concurrency, 2);
  EXPECT_EQ(o.wait_after_load, absl::Seconds(1));
  EXPECT_EQ(o.navigation_timeout, absl::Seconds(30));
  HeadlessOptions set;
  set.max_concurrency = 5;
  set.wait_after_load = absl::Milliseconds(200);
  EXPECT_EQ(EffectiveHeadlessOptions(set).max_concurrency, 5);
  EXPECT_EQ(EffectiveHeadlessOptions(set).wait_after_load, absl::Milliseconds(200));
}

// ------------------------------------------------------- with the browser

constexpr char kSpaHome[] = R"(<!doctype html><html lang="en"><head>
<title>Northwind outdoor gear for every trail</title></head><body><div id="app"></div>
<script>
setTimeout(() => {
  document.getElementById('app').innerHTML =
    '<main><h1>Rendered by script</h1><p>Boots, tents and stoves for long walks in the hills.</p>' +
    '<a href="/about">About us</a> <a href="/missing">Old page</a></main>';
}, 50);
</script></body></html>)";

// Writes its text synchronously, while the home page fills #app from a 50 ms timer; both must
// appear only in the rendered DOM.
constexpr char kSpaAbout[] = R"(<!doctype html><html lang="en"><head><title>About</title></head>
<body><div id="app"></div><script>
document.getElementById('app').textContent = 'We have sold walking gear since nineteen eighty.';
</script></body></html>)";

// The plain HTTP crawl comes first to show that the shell has no links or h1 without rendering.
// The headless crawl then finds both script links in link order. The 404 page still yields a
// result. Only the home page sends security headers, hence the different grades.
TEST(HeadlessCrawlTest, RendersScriptContentFollowsItsLinksAndKeepsResponseHeaders) {
  Site site;
  site.Page("/", kSpaHome,
            {{"X-Frame-Options", "DENY"},
             {"X-Content-Type-Options", "nosniff"},
             {"Content-Security-Policy", "default-src 'self' 'unsafe-inline'"},
             {"Referrer-Policy", "no-referrer"},
             {"Permissions-Policy", "camera=()"},
             {"X-Robots-Tag", "noarchive"}});
  site.Page("/about", kSpaAbout);
  site.Status("/missing", 404);
  site.Start();

  // Plain HTTP sees an empty shell and no links.
  Scraper plain;
  absl::StatusOr<std::vector<model::Result>> http =
      plain.Crawl(Context::Background(), 1, site.URL("/"), nullptr, {WithRetainResults(true)});
  ASSERT_TRUE(http.ok());
  ASSERT_EQ(http->size(), 1u);
  EXPECT_EQ((*http)[0].internal_links_count, 0);
  EXPECT_EQ((*http)[0].h1_count, 0);

  Crawled c = Crawl(site.URL("/"), {});
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  // Breadth first: the root, then its links in document order. Result URLs are normalised, so the
  // root has no trailing slash.
  EXPECT_THAT(c.URLs(), ElementsAre(Root(site), site.URL("/about"), site.URL("/missing")));

  const model::Result* home = c.Find(Root(site));
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->status_code, 200);
  EXPECT_EQ(home->title, "Northwind outdoor gear for every trail");
  EXPECT_GT(home->word_count, 5);
  EXPECT_THAT(home->html, HasSubstr("Rendered by script"));
  EXPECT_EQ(home->internal_links_count, 2);
  EXPECT_EQ(home->h1_count, 1);
  // The main document's headers reach the checks.
  EXPECT_EQ(home->security_headers.at("X-Frame-Options"), "DENY");
  EXPECT_FALSE(HasIssue(home->security_verification_errors, "x_frame_options",
                        "X-Frame-Options"));
  EXPECT_EQ(home->x_robots_tag, "noarchive");
  // content_encoding is read from the main document's headers as the browser received them, not
  // from a separate plain request.
  EXPECT_FALSE(home->content_encoding.empty());
  EXPECT_FALSE(HasIssue(home->seo_verification_errors, "compression", "Content-Encoding"));
  EXPECT_TRUE(home->accessibility_scanned);

  const model::Result* about = c.Find(site.URL("/about"));
  ASSERT_NE(about, nullptr);
  EXPECT_THAT(about->text, HasSubstr("walking gear"));
  EXPECT_NE(about->security_grade, home->security_grade);

  const model::Result* missing = c.Find(site.URL("/missing"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->status_code, 404);
  // A status of 400 or more comes back at once with no HTML, so the error event carries only "HTTP
  // 404".
  EXPECT_THAT(c.recorder->Messages("error", site.URL("/missing")), ElementsAre("HTTP 404"));

  EXPECT_THAT(c.recorder->Messages("request", Root(site)),
              ElementsAre("Visiting " + Root(site)));
  const auto& last = c.recorder->events.back();
  EXPECT_EQ(last.first, kEventComplete);
  EXPECT_EQ(last.second["total"], 3);
  // total counts all 3 results; axe ran on 2 because the 404 page had no HTML to scan.
  EXPECT_EQ(last.second["axe_scanned"], 2);
  EXPECT_EQ(last.second["axe_failed"], 0);
}

// robots.txt is not respected by default, so /private is listed but never fetched. The blank seed
// is ignored and /seed follows the start URL. /away redirects to localhost, which is off site, so
// it stops there and the /deeper link is never queued.
TEST(HeadlessCrawlTest, RobotsRulesSeedsAndOffSiteRedirects) {
  Site site;
  site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
  });
  site.Page("/", R"(<html><body><a href="/private">p</a><a href="/away">away</a></body></html>)");
  site.Page("/private", "<html><body>secret</body></html>");
  site.Page("/seed", "<html><body>seed page</body></html>");
  site.Page("/elsewhere", R"(<html><body><a href="/deeper">deeper</a></body></html>)");
  site.Page("/deeper", "<html><body>deeper</body></html>");
  // localhost is another site than 127.0.0.1.
  site.server().Get("/away", [&site](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://localhost:" + std::to_string(site.port()) + "/elsewhere");
  });
  site.Start();

  // The queue starts with the start URL followed by the seeds, which is why /seed comes before the
  // links found on the root.
  Crawled c = Crawl(site.URL("/"), {}, {WithSeedURLs({site.URL("/seed"), "  "})});
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  ASSERT_THAT(c.URLs(), ElementsAre(Root(site), site.URL("/seed"), site.URL("/private"),
                                    site.URL("/away")));

  // A disallowed page is recorded without a request: no hit on the server, no request event and no
  // SEO issues, with status 200.
  const model::Result* priv = c.Find(site.URL("/private"));
  EXPECT_TRUE(priv->robots_disallowed);
  EXPECT_EQ(priv->status_code, 200);
  EXPECT_THAT(priv->seo_verification_errors, IsEmpty());
  EXPECT_EQ(site.hits("/private"), 0);
  EXPECT_THAT(c.recorder->Messages("request", site.URL("/private")), IsEmpty());

  const model::Result* away = c.Find(site.URL("/away"));
  // A page that ends outside the crawl scope is reported as 302, with the requested and final URLs
  // as a two-entry chain.
  EXPECT_EQ(away->status_code, 302);
  EXPECT_EQ(away->redirect_count, 1);
  EXPECT_THAT(away->redirect_chain,
              ElementsAre(site.URL("/away"),
                          "http://localhost:" + std::to_string(site.port()) + "/elsewhere"));
  EXPECT_THAT(c.recorder->Messages("response", site.URL("/away")),
              ElementsAre("Stopped at off-domain redirect"));
  EXPECT_EQ(site.hits("/deeper"), 0);
}

// With robots respected and depth 1, /private drops out entirely and /a (depth 1) is kept while /b
// (depth 2) is never fetched. With max pages 2 exactly two results come back and /c is never
// requested.
TEST(HeadlessCrawlTest, KeepsThePageAndDepthLimitsAndCanRespectRobots) {
  Site site;
  site.server().Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
  });
  site.Page("/", R"(<html><body><a href="/private">p</a><a href="/a">a</a></body></html>)");
  site.Page("/private", "<html><body>secret</body></html>");
  site.Page("/a", R"(<html><body><a href="/b">b</a></body></html>)");
  site.Page("/b", R"(<html><body><a href="/c">c</a></body></html>)");
  site.Page("/c", "<html><body>c</body></html>");
  site.Start();

  Crawled near = Crawl(site.URL("/"), {}, {WithRespectRobots(true), WithMaxDepth(1)});
  ASSERT_TRUE(near.results.ok()) << near.results.status();
  EXPECT_THAT(near.URLs(), ElementsAre(Root(site), site.URL("/a")));
  EXPECT_EQ(site.hits("/b"), 0);

  Crawled two = Crawl(site.URL("/"), {}, {WithMaxPages(2)});
  ASSERT_TRUE(two.results.ok()) << two.results.status();
  EXPECT_EQ(two.URLs().size(), 2u);
  EXPECT_EQ(site.hits("/c"), 0);
}

// The faulty page breaks four axe rules. Each violation id also appears as an "accessibility"
// issue whose field is the rule id. The clean page is scanned, but its accessibility_result is
// absent, and the log summary counts 2 scanned pages, 1 with issues.
TEST(HeadlessCrawlTest, AccessibilityFaultsNameTheirRules) {
  Site site;
  site.Page("/", R"(<!doctype html><html><head><title>Faulty page</title></head><body>
<img src="/photo.png">
<form><input type="text" name="q"></form>
<p style="color:#777;background:#888">Barely readable grey on grey text.</p>
<a href="/clean">clean</a></body></html>)");
  site.Page("/clean", R"(<!doctype html><html lang="en"><head><title>Clean page</title></head>
<body><main><h1>All good</h1><p>Plain readable text.</p></main></body></html>)");
  site.Start();

  Crawled c = Crawl(site.URL("/"), {});
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  const model::Result* faulty = c.Find(Root(site));
  ASSERT_NE(faulty, nullptr);
  ASSERT_TRUE(faulty->accessibility_result.has_value());
  std::vector<std::string> ids;
  for (const auto& v : faulty->accessibility_result->violations) ids.push_back(v.id);
  for (const char* rule : {"image-alt", "label", "color-contrast", "html-has-lang"}) {
    EXPECT_THAT(ids, Contains(rule));
    EXPECT_TRUE(HasIssue(faulty->accessibility_verification_errors, "accessibility", rule))
        << rule;
  }
  EXPECT_GT(faulty->accessibility_result->passes, 0);

  const model::Result* clean = c.Find(site.URL("/clean"));
  ASSERT_NE(clean, nullptr);
  EXPECT_TRUE(clean->accessibility_scanned);
  EXPECT_FALSE(clean->accessibility_result.has_value());
  EXPECT_THAT(clean->accessibility_verification_errors, IsEmpty());
  EXPECT_THAT(c.log, Contains("accessibility: scanned 2 pages, 1 with issues, 0 axe failures"));
}

// mobile_usability gives the tab a phone screen. The findings come in a fixed order: missing
// viewport, the 1500px div wider than the viewport, the 20×20 buttons under 48×48px, and buttons a
// space apart, closer than 8px. The second crawl, with default options, shows no "mobile"
// category.
TEST(HeadlessCrawlTest, MobileChecksRunWithAPhoneScreen) {
  Site site;
  site.Page("/", R"(<!doctype html><html lang="en"><head><title>Phone unfriendly</title></head>
<body style="margin:0">
<div style="width:1500px">A very wide banner</div>
<p style="font-size:9px">Tiny print that nobody can read on a phone.</p>
<button style="width:20px;height:20px">a</button> <button style="width:20px;height:20px">b</button>
<button style="width:20px;height:20px">c</button> <button style="width:20px;height:20px">d</button>
<a href="/fine">fine</a>
</body></html>)");
  site.Page("/fine", R"(<!doctype html><html lang="en"><head><title>Phone friendly</title>
<meta name="viewport" content="width=device-width, initial-scale=1"></head>
<body><p>Readable.</p></body></html>)");
  site.Start();

  HeadlessOptions phone;
  phone.mobile_usability = true;
  Crawled c = Crawl(site.URL("/"), phone);
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  const model::Result* bad = c.Find(Root(site));
  ASSERT_NE(bad, nullptr);
  std::vector<std::string> mobile;
  for (const auto& i : bad->seo_verification_errors) {
    if (i.category == "mobile") mobile.push_back(i.field + ": " + i.message);
  }
  EXPECT_THAT(mobile, ElementsAre("viewport: Missing viewport meta tag",
                                  HasSubstr("content_width: Content is wider than the viewport"),
                                  HasSubstr("interactive elements are smaller than 48×48px"),
                                  "tap_targets: Multiple tap targets are closer than 8px apart "
                                  "on mobile"));
  const model::Result* fine = c.Find(site.URL("/fine"));
  ASSERT_NE(fine, nullptr);
  for (const auto& i : fine->seo_verification_errors) EXPECT_NE(i.category, "mobile") << i.message;

  // Without the option no mobile check runs.
  Crawled desktop = Crawl(site.URL("/"), {});
  ASSERT_NE(desktop.Find(Root(site)), nullptr);
  for (const auto& i : desktop.Find(Root(site))->seo_verification_errors) {
    EXPECT_NE(i.category, "mobile");
  }
}

// The recorder is loaded before page script, so registrations on both navigator.modelContext and
// document.modelContext are seen. The one made after 700 ms falls within the default 1 s pause
// after load. The scripted "search" loses to the form tool with the same name, and the inputSchema
// object comes back as JSON text.
TEST(HeadlessCrawlTest, CapturesToolsRegisteredLate) {
  Site site;
  site.Page("/", R"(<!doctype html><html><head><title>Tools</title></head><body>
<form data-webmcp-tool="search" title="Search the shop"><input name="q"></form>
<script>
navigator.modelContext.registerTool({name: 'search', description: 'Scripted search'});
setTimeout(() => document.modelContext.registerTool({
  name: 'add_to_cart', description: 'Adds an item',
  inputSchema: {type: 'object', properties: {sku: {type: 'string'}}}}), 700);
</script></body></html>)");
  site.Start();

  Crawled c = Crawl(site.URL("/"), {});
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  const model::Result* page = c.Find(Root(site));
  ASSERT_NE(page, nullptr);
  EXPECT_THAT(page->webmcp_tools,
              ElementsAre(model::WebMCPTool{"search", "Search the shop", "declarative"},
                          model::WebMCPTool{"add_to_cart", "Adds an item",
                                            R"({"type":"object","properties":{"sku":{"type":"string"}}})"}));
}

// Each hostile page must fail or finish on its own while /after is still crawled. /never never
// fires load because its image hangs, which ends in a deadline error with status 0. /crash kills
// the renderer. /spam opens pop-ups and dialogs, yet its script still finishes and the pop-up URLs
// are never requested.
TEST(HeadlessCrawlTest, HostilePagesDoNotStopTheCrawl) {
  Site site;
  site.Page("/", R"(<html><body><h1>Start</h1>
<a href="/never">never</a> <a href="/crash">crash</a> <a href="/spam">spam</a>
<a href="/after">after</a></body></html>)");
  site.Page("/never", R"(<html><body>Waiting <img src="/hang.png"></body></html>)");
  site.Hang("/hang.png");
  // Layout of a document nested this deep overflows the renderer's stack.
  site.Page("/crash", R"(<html><body><script>
let n = document.body;
for (let i = 0; i < 20000; i++) { const d = document.createElement('div'); n.appendChild(d); n = d; }
</script></body></html>)");
  site.Page("/spam", R"(<html><head><title>Spam</title></head><body><p id="p">Spam page</p><script>
for (let i = 0; i < 50; i++) window.open('/spam?popup=' + i, '_blank');
for (let i = 0; i < 500; i++) alert('hello ' + i);
confirm('really?'); prompt('name?');
setInterval(() => alert('again'), 5);
document.getElementById('p').textContent = 'Spam page survived';
</script></body></html>)");
  site.Page("/after", "<html><head><title>After</title></head><body>Still crawling</body></html>");
  site.Start();

  HeadlessOptions opts;
  // Long enough for a page and its checks on a busy machine.
  opts.navigation_timeout = absl::Seconds(15);
  Crawled c = Crawl(site.URL("/"), opts);
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  // The streamed value is only a diagnostic printed when the assertion fails: the number of error
  // events for the root.
  ASSERT_THAT(c.URLs(), ElementsAre(Root(site), site.URL("/never"), site.URL("/crash"),
                                    site.URL("/spam"), site.URL("/after")))
      << c.recorder->Messages("error", Root(site)).size();

  const model::Result* never = c.Find(site.URL("/never"));
  EXPECT_EQ(never->status_code, 0);
  EXPECT_THAT(never->redirect_chain, ElementsAre(site.URL("/never")));
  EXPECT_THAT(c.recorder->Messages("error", site.URL("/never")),
              ElementsAre("wait load: context deadline exceeded"));

  EXPECT_EQ(c.Find(site.URL("/crash"))->status_code, 0);
  EXPECT_THAT(c.recorder->Messages("error", site.URL("/crash")),
              ElementsAre(HasSubstr("page crashed")));

  const model::Result* spam = c.Find(site.URL("/spam"));
  EXPECT_EQ(spam->status_code, 200);
  EXPECT_THAT(spam->text, HasSubstr("Spam page survived"));
  // Only the page itself was requested; none of the 50 window.open calls reached the server.
  EXPECT_EQ(site.hits("/spam"), 1) << "pop-ups were loaded";

  EXPECT_EQ(c.Find(site.URL("/after"))->title, "After");
}

// Three browser paths that fail in different ways: a missing file, a directory, and a program that
// exits without speaking the protocol. Each must end the crawl with an error, and none may emit a
// result or complete event.
TEST(HeadlessCrawlTest, ABrowserThatCannotStartEndsTheCrawl) {
  Site site;
  site.Page("/", "<html><body>hello</body></html>");
  site.Start();
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"/nonexistent/chrome", "launch browser: /nonexistent/chrome: no such file or directory"},
      {"/tmp", "launch browser: /tmp: is a directory"},
      // Starts, but never speaks the protocol.
      {"/bin/true", "connect to browser: the browser exited"},
  };
  for (const Case& k : cases) {
    HeadlessOptions opts;
    opts.browser_path = k.path;
    Crawled c = Crawl(site.URL("/"), opts);
    ASSERT_FALSE(c.results.ok()) << k.path;
    EXPECT_THAT(std::string(c.results.status().message()), HasSubstr(k.message));
    for (const auto& [name, j] : c.recorder->events) {
      EXPECT_NE(name, kEventResult) << k.path;
      EXPECT_NE(name, kEventComplete) << k.path;
    }
  }
}

TEST(HeadlessCrawlTest, LogsInWithTheFormAndSendsCookies) {
  const std::string password = "s3cret-Pa55word";
  Site site;
  site.Page("/login", R"(<html><body><form method="post" action="/login">
<input name="user" type="text"><input name="pw" type="password">
<button type="submit">Sign in</button></form></body></html>)");
  // The handler captures by reference. password is declared before site, so it is destroyed after
  // the server stops. The session cookie is set only for the right user and password, and the 303
  // to / is sent either way.
  site.server().Post("/login", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("user") == "ada" && req.get_param_value("pw") == password) {
      res.set_header("Set-Cookie", "session=ok; Path=/");
    }
    res.status = 303;
    res.set_header("Location", "/");
  });
  // The page shows "Welcome back, Ada" only with the login's session cookie and adds "(dark
  // theme)" only when the configured pref cookie also arrives, so one page text checks both cookie
  // paths.
  site.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    const bool in = absl::StrContains(req.get_header_value("Cookie"), "session=ok");
    const bool pref = absl::StrContains(req.get_header_value("Cookie"), "pref=dark");
    res.set_content(absl::StrCat("<html><head><title>Account</title></head><body>",
                                 in ? "Welcome back, Ada" : "Please sign in",
                                 pref ? " (dark theme)" : "", "</body></html>"),
                    "text/html");
  });
  site.Start();

  model::CrawlFormAuth auth;
  auth.login_url = site.URL("/login");
  auth.username = "ada";
  auth.password = password;
  auth.submit_selector = "button[type=submit]";
  Crawled c = Crawl(site.URL("/"), {},
                    {WithFormAuth(auth), WithCookies({{"pref", "dark", "", "", false}})});
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  const model::Result* home = c.Find(Root(site));
  ASSERT_NE(home, nullptr);
  EXPECT_THAT(home->text, HasSubstr("Welcome back, Ada (dark theme)"))
      << ::testing::PrintToString(c.log);
  // The password must appear in no log line and in no event payload.
  for (const std::string& line : c.log) EXPECT_THAT(line, Not(HasSubstr(password)));
  for (const auto& [name, j] : c.recorder->events) EXPECT_THAT(j.dump(), Not(HasSubstr(password)));

  // A form that is not there is logged (without the password) and the crawl
  // goes on without a session.
  auth.password_selector = "#no-such-field";
  // The second crawl passes no WithCookies. The unmatched password selector makes the login fail,
  // and the crawl goes on signed out.
  Crawled failed = Crawl(site.URL("/"), {}, {WithFormAuth(auth)});
  ASSERT_TRUE(failed.results.ok());
  ASSERT_NE(failed.Find(Root(site)), nullptr);
  EXPECT_THAT(failed.Find(Root(site))->text, HasSubstr("Please sign in"));
  EXPECT_THAT(failed.log,
              Contains("form login: no element matches the password selector"));
}

// Eight pages each link back to the root. With four pages open at once and a 100 ms pause, the
// crawl must still give 9 results, root first, each URL once, all 200. The observer's events must
// all arrive on the test's thread, where Crawl ran.
TEST(HeadlessCrawlTest, PagesSideBySideGiveTheSameCrawl) {
  Site site;
  std::string links;
  for (int i = 0; i < 8; ++i) {
    const std::string path = "/p" + std::to_string(i);
    links += "<a href=\"" + path + "\">" + path + "</a>";
    site.Page(path, "<html><head><title>Page " + std::to_string(i) +
                        "</title></head><body><a href=\"/\">home</a></body></html>");
  }
  site.Page("/", "<html><body>" + links + "</body></html>");
  site.Start();

  HeadlessOptions four;
  four.max_concurrency = 4;
  four.wait_after_load = absl::Milliseconds(100);
  Crawled c = Crawl(site.URL("/"), four);
  ASSERT_TRUE(c.results.ok()) << c.results.status();
  std::vector<std::string> urls = c.URLs();
  ASSERT_EQ(urls.size(), 9u);
  EXPECT_EQ(urls.front(), Root(site));
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(std::unique(urls.begin(), urls.end()), urls.end());
  for (const model::Result& r : *c.results) EXPECT_EQ(r.status_code, 200) << r.url;
  // Events reach the observer on the crawl's own thread.
  for (std::thread::id id : c.recorder->threads) EXPECT_EQ(id, std::this_thread::get_id());
}


// The callback cancels the context after the first result. The crawl still returns OK, neither /a
// nor /b is requested, and no complete event is sent.
TEST(HeadlessCrawlTest, CancellingStopsAtTheNextPage) {
  Site site;
  site.Page("/", R"(<html><body><a href="/a">a</a><a href="/b">b</a></body></html>)");
  site.Page("/a", "<html><body>a</body></html>");
  site.Page("/b", "<html><body>b</body></html>");
  site.Start();
  ContextPtr ctx = Context::WithCancel(Context::Background());
  auto recorder = std::make_shared<Recorder>();
  Scraper scraper(recorder);
  scraper.set_headless_crawler(NewHeadlessCrawler());
  std::vector<std::string> saved;
  absl::StatusOr<std::vector<model::Result>> out = scraper.Crawl(
      ctx, 1, site.URL("/"),
      [&](int64_t, const model::Result& r, const model::LinkList*) {
        saved.push_back(r.url);
        ctx->Cancel();
        return absl::OkStatus();
      },
      {WithJSRendering({})});
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_THAT(saved, ElementsAre(Root(site)));
  EXPECT_EQ(site.hits("/a") + site.hits("/b"), 0);
  for (const auto& [name, j] : recorder->events) EXPECT_NE(name, kEventComplete);
}

}  // namespace
}  // namespace orbisk::crawl
