/*
 * Tests the crawler's Scraper against loopback servers: a cpp-httplib site that counts hits per
 * path and keeps the last request headers, and a raw-socket site that sends exact bytes and can
 * reset the connection. Each test builds its site, registers handlers, runs Scraper::Crawl with
 * property id 7, a callback and often an observer, then checks request counts, the results handed
 * over or returned, and the observer's lines and events. Collected and Recorder capture deliveries
 * in arrival order. Finals and SortedLines reduce runs so concurrent and one-at-a-time crawls can
 * be compared. Later tests cover RetryAfterDelay, the event-sink observer and the console
 * printer's whole-line writes.
 */
#include "crawl/scraper.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "common/hash.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"
#include "net/test_codecs.h"
#include "support/loopback.h"

namespace orbisk::crawl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A loopback site on cpp-httplib that records every request it gets.
class Site {
 public:
  Site() {
    // The pre-routing handler runs before route matching for every request, including paths with
    // no route. Returning Unhandled lets the request go on to its Get handler, or to the server's
    // own 404 when there is none.
    server_.server().set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response&) {
          std::lock_guard<std::mutex> lock(mu_);
          // The counter and header map are written on server threads and read by the test thread,
          // so both stay under mu_. A path asked twice keeps only the headers of its latest
          // request.
          hits_[req.path]++;
          requests_[req.path] = req.headers;
          return httplib::Server::HandlerResponse::Unhandled;
        });
  }
  // Stopping the server in the body runs before any member is destroyed, so no handler can touch
  // mu_, hits_ or requests_ after they are gone.
  ~Site() { server_.Stop(); }

  // Serves `body` at `path` with the given type.
  void Page(const std::string& path, const std::string& body,
            const std::string& type = "text/html; charset=utf-8") {
    // body and type are captured by value, so the handler stays valid after the caller's strings
    // go away; c_str() points into the captured copy.
    server_.server().Get(path, [body, type](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, type.c_str());
    });
  }
  // Only the status and Location are set, with no body. A relative location such as "/r2" is left
  // for the client to resolve.
  void Redirect(const std::string& path, const std::string& location, int status = 302) {
    server_.server().Get(path, [location, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", location);
    });
  }
  void Status(const std::string& path, int status, const std::string& body = "") {
    // An empty body sets no content, so a 404 or 204 built this way carries nothing after its
    // headers.
    server_.server().Get(path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, "text/html");
    });
  }
  // Routes added through this accessor, such as regex paths, still pass through the recording
  // pre-routing handler.
  httplib::Server& server() { return server_.server(); }

  void Start() { server_.Start(); }
  int port() const { return server_.port(); }
  std::string URL(const std::string& path = "/") const { return server_.URL(path); }
  // The same site under the host name "localhost": another registrable
  // domain than 127.0.0.1, so out of scope.
  std::string Other(const std::string& path = "/") const {
    // The port is the same, so any request for an Other URL would land on this server and show up
    // in Hits; a zero count there proves the link was never fetched.
    return absl::StrCat("http://localhost:", server_.port(), path);
  }
  int Hits(const std::string& path) {
    // find rather than operator[], so asking about an unrequested path returns 0 without adding an
    // entry.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }
  // Returns an empty string both when the path was never requested and when the header was absent.
  std::string RequestHeader(const std::string& path, const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = requests_.find(path);
    if (it == requests_.end()) return "";
    auto h = it->second.find(name);
    return h == it->second.end() ? "" : h->second;
  }

 private:
  // Declared before the maps and mutex, so it is destroyed after them; the destructor's Stop is
  // what keeps handlers from outliving them.
  testing::HttpServer server_;
  std::mutex mu_;
  std::map<std::string, int> hits_;
  std::map<std::string, httplib::Headers> requests_;
};

// Lines and events of a crawl, events written as "name stage url msg" for
// progress, "name status url" for results and "name total" for the end.
class Recorder : public CrawlObserver {
 public:
  void OnLine(std::string_view line) override { lines.emplace_back(line); }
  // A JSON payload with "total" is the end-of-crawl event; any other JSON payload carries stage
  // and url, with msg and err appended in that order when present. For example a request event
  // becomes "crawl:progress request <url> Visiting <url>".
  void OnEvent(std::string_view name, const EventPayload& payload) override {
    if (const auto* j = std::get_if<nlohmann::json>(&payload)) {
      if (j->contains("total")) {
        events.push_back(absl::StrCat(std::string(name), " ", (*j)["total"].get<int64_t>()));
      } else {
        std::string s = absl::StrCat(std::string(name), " ", (*j)["stage"].get<std::string>(),
                                     " ", (*j)["url"].get<std::string>());
        if (j->contains("msg")) s += " " + (*j)["msg"].get<std::string>();
        if (j->contains("err")) s += " " + (*j)["err"].get<std::string>();
        events.push_back(s);
      }
      return;
    }
    // The only other alternative holds a Result reached through get(), written as name, status and
    // URL, e.g. "crawl:result 200 <url>".
    const model::Result& r = std::get<1>(payload).get();
    events.push_back(absl::StrCat(std::string(name), " ", r.status_code, " ", r.url));
  }

  std::vector<std::string> lines;
  std::vector<std::string> events;
};

// Every result handed to the callback, in order.
struct Collected {
  std::vector<model::Result> results;
  // The lambda captures this, so the Collected must outlive the crawl. It copies every result and
  // always returns OK, so the callback never stops a crawl; the link list is ignored.
  ResultCallback Callback() {
    return [this](int64_t property_id, const model::Result& r, const model::LinkList*) {
      // Every crawl in these tests passes 7 as the property id.
      EXPECT_EQ(property_id, 7);
      results.push_back(r);
      return absl::OkStatus();
    };
  }
  // The last result delivered for `url`.
  const model::Result* Last(const std::string& url) const {
    // Scanning from the back returns the full result that follows a page's header-phase result, or
    // nullptr when the URL was never delivered.
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
      if (it->url == url) return &*it;
    }
    return nullptr;
  }
  int Count(const std::string& url) const {
    // Counts every delivery for the URL: 2 means a header-phase result and a later one, 1 means a
    // single result.
    int n = 0;
    for (const auto& r : results) n += r.url == url;
    return n;
  }
};

// A background context that nothing cancels.
ContextPtr Bg() { return Context::Background(); }

// Builds a page titled "Page" with `extra` placed in the head and each href inserted verbatim,
// unescaped. Links({"/a"}) gives "<html><head><title>Page</title></head><body><a
// href=\"/a\">link</a>\n</body></html>".
std::string Links(const std::vector<std::string>& hrefs, const std::string& extra = "") {
  std::string body = "<html><head><title>Page</title>" + extra + "</head><body>";
  for (const std::string& h : hrefs) body += "<a href=\"" + h + "\">link</a>\n";
  return body + "</body></html>";
}

TEST(CrawlTest, FollowsLinksDepthFirstAndFetchesEachIdentityOnce) {
  Site site;
  // The site starts before any page is registered because several links below need its port.
  site.Start();
  // 127.1.0.1 shares the last two numbers of 127.0.0.1, not its owner.
  const std::string neighbour = absl::StrCat("http://127.1.0.1:", site.port(), "/n");
  // The home page mixes a self link, fragment-only and fragment-suffixed links, a mailto link,
  // another host, cdn-cgi paths in two cases, a neighbouring address and a directory page.
  site.Page("/", Links({"/", "/a", "#top", "mailto:x@y.z", site.Other("/ext"), "/a#frag",
                        "/cdn-cgi/l/email-protection", "/CDN-CGI", neighbour, "/b/"}));
  site.Page("/a", Links({"/c", "/", "/a/"}));
  site.Page("/c", "<html><body>no links</body></html>");
  // A directory page exists only with its slash: the link is fetched as
  // written, while /a/ (from /a) is the same page as /a.
  site.Page("/b/", Links({"/a", "/b"}));
  // /b answers 404, but it is never requested: it shares its identity with /b/.
  site.Status("/b", 404);
  auto rec = std::make_shared<Recorder>();
  Collected got;
  // Scheme and host only: the identity of the home page.
  std::string start = absl::StrCat("http://127.0.0.1:", site.port());
  // Arguments are the context, the property id, the start URL and the per-result callback.
  auto out = Scraper(rec).Crawl(Bg(), 7, start, got.Callback());
  ASSERT_TRUE(out.ok()) << out.status();

  // ElementsAre fixes the whole sequence: /c, reached through /a, is visited before the home
  // page's later links are dealt with, which is what depth first means here.
  EXPECT_THAT(rec->lines,
              ElementsAre("Visiting " + site.URL("/"), "Visiting " + site.URL("/a"),
                          "Visiting " + site.URL("/c"), "Skipping external link: ",
                          "Skipping external link: mailto:x@y.z",
                          "Skipping external link: " + site.Other("/ext"),
                          "Skipping external link: " + neighbour,
                          "Visiting " + site.URL("/b/")));
  EXPECT_EQ(site.Hits("/"), 1);
  EXPECT_EQ(site.Hits("/a"), 1);
  EXPECT_EQ(site.Hits("/a/"), 0);
  EXPECT_EQ(site.Hits("/b/"), 1);
  EXPECT_EQ(site.Hits("/b"), 0);
  // robots.txt is fetched once for the crawl.
  EXPECT_EQ(site.Hits("/robots.txt"), 1);
  EXPECT_EQ(site.Hits("/cdn-cgi/l/email-protection"), 0);
  EXPECT_EQ(site.Hits("/CDN-CGI"), 0);
  EXPECT_EQ(site.Hits("/ext"), 0);
  // Every page: a header-phase result, then its full result under one ID.
  ASSERT_EQ(got.results.size(), 8u);
  // The start was given without a path, yet the result carries the URL with "/" and its ID is the
  // URLUUID of that form.
  EXPECT_EQ(got.results[0].id, URLUUID(site.URL("/")));
  EXPECT_EQ(got.results[0].id, got.results[1].id);
  // The first delivery of a page is its header-phase result with no html; the second holds the
  // title and the raw html, skipped links included.
  EXPECT_THAT(got.results[0].html, IsEmpty());
  EXPECT_EQ(got.results[1].title, "Page");
  EXPECT_THAT(got.results[1].html, HasSubstr("mailto:x@y.z"));
  // For each page the events run request progress, header-phase result, response progress, full
  // result, mirroring the two callback calls.
  EXPECT_EQ(rec->events.front(), "crawl:progress request " + site.URL("/") + " Visiting " +
                                     site.URL("/"));
  EXPECT_EQ(rec->events[1], "crawl:result 200 " + site.URL("/"));
  EXPECT_EQ(rec->events[2], "crawl:progress response " + site.URL("/"));
  EXPECT_EQ(rec->events[3], "crawl:result 200 " + site.URL("/"));
  // The completion total counts pages (/, /a, /c, /b/), not the eight results.
  EXPECT_EQ(rec->events.back(), "crawl:complete 4");
  // With a callback the results are not kept.
  EXPECT_THAT(*out, IsEmpty());
}

TEST(CrawlTest, ResolvesLinksAgainstTheBaseElement) {
  Site site;
  site.Start();
  // With the base element "x" resolves to /sub/dir/x and "../y" to /sub/y; resolving against the
  // page URL would reach neither.
  site.Page("/", Links({"x", "../y"}, "<base href=\"/sub/dir/\">"));
  site.Page("/sub/dir/x", "<p>x</p>");
  site.Page("/sub/y", "<p>y</p>");
  Collected got;
  ASSERT_TRUE(Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback()).ok());
  EXPECT_EQ(site.Hits("/sub/dir/x"), 1);
  EXPECT_EQ(site.Hits("/sub/y"), 1);
}

struct RedirectCase {
  std::string name;
  // Path of the first URL requested in this case.
  std::string start;
  // Results kept at the end: URL path, status, redirect count, chain paths,
  // and for a fetch that failed the message of its "http" issue, with the
  // paths in it written as "{/path}".
  struct Want {
    std::string path;
    int status;
    int count;
    std::vector<std::string> chain;
    std::string failure = "";
  };
  std::vector<Want> want;
  // Number of callback calls the crawl makes in this case.
  int callbacks;
};

TEST(CrawlTest, KeepsRedirectChainsAndStopsAtTheLimit) {
  Site site;
  site.Start();
  site.Redirect("/r1", "/r2");
  site.Redirect("/r2", "/final", 301);
  site.Page("/final", "<title>final</title>");
  site.Redirect("/out", site.Other("/x"));
  site.Page("/x", "<title>x</title>");
  site.Redirect("/loop", "/loop2");
  site.Redirect("/loop2", "/loop");
  // /h/N redirects to /h/N-1 until /h/0 answers with a page, so /h/N needs exactly N redirects.
  site.server().Get(R"(/h/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("<title>end</title>", "text/html");
      return;
    }
    res.status = 302;
    res.set_header("Location", "/h/" + std::to_string(n - 1));
  });
  // /e/N always redirects to /e/N+1 with 307, so the chain never ends on its own.
  site.server().Get(R"(/e/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/e/" + std::to_string(std::stoi(req.matches[1]) + 1));
  });
  // Both links end at /final through different redirects, so /final is fetched twice and reported
  // under each chain.
  site.Page("/two", Links({"/d1", "/d2"}));
  site.Redirect("/d1", "/final");
  site.Redirect("/d2", "/final");

  // Worked example for "ten redirects": ten requests run from /h/10 down to /h/1, the ninth
  // redirect is recorded, the tenth Location (/h/0) is named in the message but not requested, and
  // the failed result keeps the start URL, status 0 and count 9.
  const std::vector<RedirectCase> cases = {
      {"in scope chain", "/r1", {{"/final", 200, 2, {"/r1", "/r2", "/final"}}}, 2},
      {"out of scope target not followed", "/out", {{"/out", 302, 0, {"/out"}}}, 1},
      {"loop",
       "/loop",
       {{"/loop", 0, 9,
         {"/loop", "/loop2", "/loop", "/loop2", "/loop", "/loop2", "/loop", "/loop2", "/loop",
          "/loop2"},
         "Redirect loop: {/loop} -> {/loop2} -> {/loop}"}},
       1},
      {"nine redirects", "/h/9",
       {{"/h/0", 200, 9, {"/h/9", "/h/8", "/h/7", "/h/6", "/h/5", "/h/4", "/h/3", "/h/2",
                          "/h/1", "/h/0"}}},
       2},
      {"ten redirects",
       "/h/10",
       {{"/h/10", 0, 9,
         {"/h/10", "/h/9", "/h/8", "/h/7", "/h/6", "/h/5", "/h/4", "/h/3", "/h/2", "/h/1"},
         "More than 9 redirects: {/h/10} -> {/h/9} -> {/h/8} -> {/h/7} -> {/h/6} -> {/h/5} -> "
         "{/h/4} -> {/h/3} -> {/h/2} -> {/h/1} -> {/h/0}"}},
       1},
      {"endless",
       "/e/0",
       {{"/e/0", 0, 9,
         {"/e/0", "/e/1", "/e/2", "/e/3", "/e/4", "/e/5", "/e/6", "/e/7", "/e/8", "/e/9"},
         "More than 9 redirects: {/e/0} -> {/e/1} -> {/e/2} -> {/e/3} -> {/e/4} -> {/e/5} -> "
         "{/e/6} -> {/e/7} -> {/e/8} -> {/e/9} -> {/e/10}"}},
       1},
      {"two URLs to one page",
       "/two",
       {{"/two", 200, 0, {"/two"}},
        {"/final", 200, 1, {"/d1", "/final"}},
        {"/final", 200, 1, {"/d2", "/final"}}},
       6},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    Collected got;
    // WithRetainResults keeps results in the return value even though a callback is given.
    auto out = Scraper().Crawl(Bg(), 7, site.URL(c.start), got.Callback(),
                               {WithRetainResults(true)});
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_EQ(static_cast<int>(got.results.size()), c.callbacks);
    // Only the final result of each page is retained, so a page with a header phase adds one entry
    // here but two callback calls.
    ASSERT_EQ(out->size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const model::Result& r = (*out)[i];
      EXPECT_EQ(r.url, site.URL(c.want[i].path));
      EXPECT_EQ(r.id, URLUUID(site.URL(c.want[i].path)));
      EXPECT_EQ(r.status_code, c.want[i].status);
      EXPECT_EQ(r.redirect_count, c.want[i].count);
      std::vector<std::string> chain;
      for (const std::string& p : c.want[i].chain) chain.push_back(site.URL(p));
      EXPECT_EQ(r.redirect_chain, chain);
      // A successful fetch must carry no issue in the "fetch" field.
      if (c.want[i].failure.empty()) {
        for (const model::VerificationIssue& issue : r.seo_verification_errors) {
          EXPECT_NE(issue.field, "fetch") << issue.message;
        }
        continue;
      }
      std::string message = c.want[i].failure;
      // Each "{/path}" is replaced by site.URL("/path"); the loop ends once no '{' remains,
      // because the URLs put in contain none.
      for (size_t at; (at = message.find('{')) != std::string::npos;) {
        const size_t end = message.find('}', at);
        message.replace(at, end - at + 1, site.URL(message.substr(at + 1, end - at - 1)));
      }
      // Fields in order: category, field, message, severity.
      EXPECT_THAT(r.seo_verification_errors,
                  ElementsAre(model::VerificationIssue{"http", "fetch", message, "error"}));
    }
    // The header phase comes first, with the page alone in its chain.
    if (!got.results.empty() && got.results[0].status_code != 0) {
      // Only a result with a status, i.e. not a failure, is checked: its header phase shows no
      // redirects even when the full result carries a chain.
      EXPECT_EQ(got.results[0].redirect_count, 0);
      EXPECT_EQ(got.results[0].redirect_chain, std::vector<std::string>{got.results[0].url});
    }
  }
  EXPECT_EQ(site.Hits("/x"), 0);
  // 10 requests at most per fetch.
  EXPECT_EQ(site.Hits("/loop") + site.Hits("/loop2"), 10);
  // /h/1 is hit twice, once by the nine- and once by the ten-redirect case, while /h/0 only by the
  // nine-redirect case.
  EXPECT_EQ(site.Hits("/h/10"), 1);
  EXPECT_EQ(site.Hits("/h/1"), 2);
  EXPECT_EQ(site.Hits("/h/0"), 1);
  EXPECT_EQ(site.Hits("/e/9"), 1);
  // The eleventh target of the endless chain appears only in the message and is never requested.
  EXPECT_EQ(site.Hits("/e/10"), 0);
}

TEST(CrawlTest, RecordsHttpErrorsAndKeepsHeaderPhaseOfOtherStatuses) {
  Site site;
  site.Start();
  // The 404 has a body with a link, which is neither kept as html nor followed.
  site.Status("/404", 404, "<title>Not found</title><a href=\"/never\">x</a>");
  site.Status("/500", 500);
  site.Status("/204", 204);
  site.Status("/203", 203, "<title>t</title>");
  struct Case {
    std::string path;
    int callbacks;
    // Events after the request event; "{U}" stands for the page URL.
    std::vector<std::string> events;
  };
  // 404 and 500 give two results with their status and then an error progress event "HTTP
  // <status>"; 204 and 203 give only their header-phase result and no error.
  const std::vector<Case> cases = {
      {"/404", 2, {"crawl:result 404 {U}", "crawl:result 404 {U}", "crawl:progress error {U} HTTP 404"}},
      {"/500", 2, {"crawl:result 500 {U}", "crawl:result 500 {U}", "crawl:progress error {U} HTTP 500"}},
      {"/204", 1, {"crawl:result 204 {U}"}},
      {"/203", 1, {"crawl:result 203 {U}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto rec = std::make_shared<Recorder>();
    Collected got;
    auto out = Scraper(rec).Crawl(Bg(), 7, site.URL(c.path), got.Callback(),
                                  {WithRetainResults(true)});
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(static_cast<int>(got.results.size()), c.callbacks);
    ASSERT_EQ(out->size(), 1u);
    // Even the 203 page with a title ends with empty html: only its header phase is kept.
    EXPECT_THAT((*out)[0].html, IsEmpty());
    std::string u = site.URL(c.path);
    std::vector<std::string> want = {"crawl:progress request " + u + " Visiting " + u};
    for (const std::string& e : c.events) want.push_back(absl::StrReplaceAll(e, {{"{U}", u}}));
    // Each of these crawls counts one page at the end.
    want.push_back("crawl:complete 1");
    EXPECT_EQ(rec->events, want);
  }
  EXPECT_EQ(site.Hits("/never"), 0);
}

// Answers each request with the raw bytes registered for its path.
class RawSite {
 public:
  // server_ is declared last, so the mutex and maps exist before it can run this handler and
  // outlive it on destruction.
  RawSite()
      : server_([this](int fd, const std::string& req) {
          // Takes the path from a request line that starts with a four-byte method such as "GET ":
          // "GET /gzip HTTP/1.1" gives "/gzip".
          std::string path = req.substr(4, req.find(' ', 4) - 4);
          std::string resp;
          bool reset = false;
          {
            std::lock_guard<std::mutex> lock(mu_);
            hits_[path]++;
            auto it = pages_.find(path);
            // An unregistered path gets a 404 text/plain "missing" response.
            resp = it == pages_.end() ? Response(404, "text/plain", "", "missing")
                                      : it->second;
            reset = resets_.contains(path);
          }
          // The response is copied under the lock and sent after releasing it, so a slow send or
          // the reset pause does not hold up other connections.
          testing::RawServer::Send(fd, resp);
          if (reset) {
            // Let the client read what was sent: a reset drops unread data.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            testing::RawServer::ResetOnClose(fd);
          }
        }) {}

  // Builds a full response with reason "X"; each header in `extra` must end in "\r\n".
  // Response(404, "text/plain", "", "missing") gives "HTTP/1.1 404 X\r\nContent-Type:
  // text/plain\r\nConnection: close\r\nContent-Length: 7\r\n\r\nmissing".
  static std::string Response(int status, const std::string& type, const std::string& extra,
                              const std::string& body) {
    return absl::StrCat("HTTP/1.1 ", status, " X\r\nContent-Type: ", type,
                        "\r\nConnection: close\r\nContent-Length: ", body.size(), "\r\n",
                        extra, "\r\n", body);
  }
  // Setting a path again replaces its bytes.
  void Set(const std::string& path, std::string raw) {
    std::lock_guard<std::mutex> lock(mu_);
    pages_[path] = std::move(raw);
  }
  // Sends `raw` and then resets the connection.
  void Reset(const std::string& path, std::string raw) {
    Set(path, std::move(raw));
    std::lock_guard<std::mutex> lock(mu_);
    resets_.insert(path);
  }
  // operator[] adds a zero entry for an unrequested path, so the result is 0.
  int Hits(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    return hits_[path];
  }
  std::string URL(const std::string& path = "/") const { return server_.URL(path); }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, int> hits_;
  // Paths whose connection is reset after their bytes are sent.
  std::set<std::string> resets_;
  testing::RawServer server_;
};

TEST(CrawlTest, DecodesBodiesAndCutsThemAtTenMebibytes) {
  RawSite site;
  const std::string page = "<html><head><title>Coded</title></head><body>coded body</body></html>";
  // The home page links every case, and /after comes last so the tail shows the crawl went on
  // after each failure.
  site.Set("/", RawSite::Response(200, "text/html", "",
                                  Links({"/gzip", "/br", "/badgzip", "/latin1", "/pdf", "/big",
                                         "/chunks", "/after"})));
  site.Set("/gzip", RawSite::Response(200, "text/html", "Content-Encoding: gzip\r\n",
                                      testing::Gzip(page)));
  site.Set("/br", RawSite::Response(200, "text/html", "Content-Encoding: br\r\n",
                                    testing::Brotli(page)));
  site.Set("/badgzip", RawSite::Response(200, "text/html", "Content-Encoding: gzip\r\n",
                                         "this is not gzip"));
  // The single Latin-1 byte in the body must come out in its two-byte UTF-8 form.
  site.Set("/latin1", RawSite::Response(200, "text/html; charset=iso-8859-1", "",
                                        "<title>caf\xe9</title><a href=\"/after\">x</a>"));
  site.Set("/pdf", RawSite::Response(200, "application/pdf", "",
                                     "%PDF-1.4\n<a href=\"/never\">x</a>"));
  // 11 << 20 is 11,534,336 bytes of filler, more than the 10 MiB cap.
  std::string big = "<html><body>" + std::string(11 << 20, 'w') + "</body></html>";
  // Plain text: the page builder gets it, the link reader does not.
  site.Set("/big", RawSite::Response(200, "text/plain", "", big));
  // The first chunk announces 5 bytes and gets "<html"; the next size line "zz" is not
  // hexadecimal, so the body breaks after the headers.
  site.Set("/chunks", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                      "Transfer-Encoding: chunked\r\n\r\n5\r\n<html\r\nzz\r\nbroken\r\n");
  site.Set("/after", RawSite::Response(200, "text/html", "", "<title>after</title>"));

  // The analysis of a 10 MiB page takes seconds; the size it gets is what
  // matters here.
  size_t big_analysed = 0;
  // An HTML page comes with the parse its links were read from, which must
  // be the parse of exactly the html handed over; other pages come without.
  std::map<std::string, bool> parse_handed;
  PageBuilder full = DefaultPageBuilder();
  // Records whether a parse came with each page, checks that it matches a fresh parse of the same
  // html, and sends pages under 1 MiB (1,048,576 bytes) to the real builder.
  PageBuilder builder = [&](analysis::PageInput page) -> absl::StatusOr<analysis::BuiltPage> {
    parse_handed[page.page_url] = page.document != nullptr;
    if (page.document != nullptr) {
      absl::StatusOr<html::Document> again = html::Document::Parse(page.html);
      EXPECT_TRUE(again.ok());
      if (again.ok()) {
        EXPECT_EQ(page.document->Root().OuterHTML(), again->Root().OuterHTML());
      }
    }
    if (page.html.size() < (1 << 20)) return full(std::move(page));
    // Larger pages only note their size and get a result holding just the URL.
    big_analysed = page.html.size();
    analysis::BuiltPage built;
    built.result.url = page.page_url;
    return built;
  };
  Collected got;
  // WithPageBuilder replaces the default analysis for every page in this crawl.
  auto out = Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback(), {WithPageBuilder(builder)});
  ASSERT_TRUE(out.ok()) << out.status();

  const model::Result* gz = got.Last(site.URL("/gzip"));
  ASSERT_NE(gz, nullptr);
  EXPECT_EQ(gz->html, page);
  EXPECT_EQ(gz->content_encoding, "gzip");
  // Two deliveries: the header-phase result and the decoded one.
  EXPECT_EQ(got.Count(site.URL("/gzip")), 2);
  const model::Result* br = got.Last(site.URL("/br"));
  ASSERT_NE(br, nullptr);
  EXPECT_EQ(br->html, page);
  EXPECT_EQ(br->content_encoding, "br");
  // A broken gzip header fails the exchange before the head is seen: the
  // page gets only its failure.
  EXPECT_EQ(got.Count(site.URL("/badgzip")), 1);
  // Status 0 marks the fetch failure, and a single request shows it was not retried.
  EXPECT_EQ(got.Last(site.URL("/badgzip"))->status_code, 0);
  EXPECT_EQ(site.Hits("/badgzip"), 1);
  const model::Result* latin = got.Last(site.URL("/latin1"));
  ASSERT_NE(latin, nullptr);
  EXPECT_THAT(latin->html, HasSubstr("caf\xc3\xa9"));
  // Other media types are built into results, but give no links.
  const model::Result* pdf = got.Last(site.URL("/pdf"));
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(got.Count(site.URL("/pdf")), 2);
  EXPECT_THAT(pdf->html, HasSubstr("%PDF-1.4"));
  EXPECT_EQ(site.Hits("/never"), 0);
  // The body handed over is cut to exactly kMaxBodyBytes, not the full 11 MiB.
  EXPECT_EQ(big_analysed, static_cast<size_t>(kMaxBodyBytes));
  EXPECT_EQ(got.Count(site.URL("/big")), 2);
  EXPECT_THAT(got.Last(site.URL("/big"))->seo_verification_errors,
              ElementsAre(model::VerificationIssue{
                  "http", "body_size",
                  "Body larger than 10 MiB; only the first 10 MiB were read and analysed",
                  "warning"}));
  // A body that breaks off replaces the header-phase result by a failure.
  EXPECT_EQ(got.Count(site.URL("/chunks")), 2);
  EXPECT_EQ(got.Last(site.URL("/chunks"))->status_code, 0);
  // /after is linked from both / and /latin1 but requested once, and it is reached after the
  // broken chunked body.
  EXPECT_EQ(site.Hits("/after"), 1);
  EXPECT_TRUE(parse_handed[site.URL("/gzip")]);
  EXPECT_TRUE(parse_handed[site.URL("/latin1")]);
  // Neither the PDF nor the plain-text page is parsed as HTML, so the builder gets no document for
  // them.
  EXPECT_FALSE(parse_handed[site.URL("/pdf")]);
  EXPECT_FALSE(parse_handed[site.URL("/big")]);
}

std::string ReadTestdata(const std::string& name) {
  // Binary mode keeps the encoded bytes intact; a missing file gives an empty string, which the
  // test asserts against.
  std::ifstream in(std::string(ORBISK_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Real pages in legacy encodings, made with iconv, each declaring its
// encoding the way such pages do: in a <meta> only, in the header only, or
// with a byte order mark that overrides a wrong header.
TEST(CrawlTest, DecodesPagesAsBrowsersDo) {
  struct Case {
    std::string path;
    std::string file;
    std::string content_type;
    std::string title;
    std::string heading;
  };
  // The GBK file is served with a GB2312 header and the UTF-16 file with a Latin-1 header, so the
  // decoder must go past the declared name.
  const Case cases[] = {
      {"/fr", "windows-1252.html", "text/html", "Café « Œuvre » – 5 €", "Crème brûlée"},
      {"/pl", "iso-8859-2.html", "text/html", "Zażółć gęślą jaźń", "Łódź i Kraków"},
      {"/ja", "shift_jis.html", "text/html", "日本語のページ", "東京都"},
      {"/zh", "gbk.html", "text/html; charset=GB2312", "中文网页", "北京欢迎你"},
      {"/el", "utf-16le-bom.html", "text/html; charset=iso-8859-1", "Ελληνικά και русский",
       "Καλημέρα κόσμε"},
  };
  Site site;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    const std::string body = ReadTestdata("charset/" + c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    site.Page(c.path, body, c.content_type);
    paths.push_back(c.path);
  }
  // Pages are registered before Start here; no link needs the port.
  site.Page("/", Links(paths));
  site.Start();
  Collected got;
  ASSERT_TRUE(Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback()).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const model::Result* r = got.Last(site.URL(c.path));
    ASSERT_NE(r, nullptr);
    // Titles and headings are compared as UTF-8, so each page must have been decoded into UTF-8.
    EXPECT_EQ(r->title, c.title);
    EXPECT_THAT(r->html, HasSubstr("<h1>" + c.heading + "</h1>"));
  }
}

TEST(CrawlTest, TimeoutEndsTheFetchAndTheCrawlGoesOn) {
  Site site;
  site.Page("/", Links({"/slowhead", "/slowbody", "/after"}));
  // No byte is sent for 700 ms, past the 250 ms timeout, so the fetch fails before any header
  // phase.
  site.server().Get("/slowhead", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    res.set_content("late", "text/html");
  });
  site.server().Get("/slowbody", [](const httplib::Request&, httplib::Response& res) {
    // The first call (offset 0) sends headers and "<html" at once; the second sleeps 700 ms, so
    // the timeout strikes while the body is being read.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(700));
      sink.write("<html>", 6);
      if (offset > 0) sink.done();
      return true;
    });
  });
  site.Page("/after", "<title>after</title>");
  site.Start();
  Collected got;
  // The timeout covers the body read too, not just the wait for headers.
  auto out = Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback(),
                             {WithRequestTimeout(absl::Milliseconds(250))});
  ASSERT_TRUE(out.ok());
  // Both pages are recorded as failures, /slowbody after its header phase.
  EXPECT_EQ(got.Count(site.URL("/slowhead")), 1);
  EXPECT_EQ(got.Count(site.URL("/slowbody")), 2);
  for (const char* path : {"/slowhead", "/slowbody"}) {
    const model::Result* r = got.Last(site.URL(path));
    EXPECT_EQ(r->status_code, 0) << path;
    ASSERT_EQ(r->seo_verification_errors.size(), 1u) << path;
    EXPECT_THAT(r->seo_verification_errors[0].message,
                ::testing::StartsWith("Request timed out: "));
  }
  // The crawl goes on after both timeouts.
  EXPECT_EQ(got.Count(site.URL("/after")), 2);
}

// Fetches that get no usable page become results with status 0 and one
// "http" issue saying what failed, in place of their header-phase result;
// the crawl goes on after each.
TEST(CrawlTest, FetchFailuresBecomeResultsThatSayWhatFailed) {
  RawSite site;
  // Two hundred paragraphs make the Brotli output long enough to cut and corrupt at fixed offsets.
  std::string page = "<html><head><title>Coded</title></head><body>";
  for (int i = 0; i < 200; ++i) page += absl::StrCat("<p>paragraph ", i, "</p>");
  page += "</body></html>";
  const std::string br = testing::Brotli(page);
  // Guards the slices below: bytes 10 to 59 of the Brotli stream are replaced, and the tail from
  // 60 is kept.
  ASSERT_GT(br.size(), 100u);
  struct Case {
    std::string path;
    std::string raw;
    bool reset;
    // False when the failure came before any headers were read, so the page gets a single result.
    bool head;            // the header phase came first
    std::string message;  // "{U}" stands for the page URL
  };
  // Expected messages are prefixes: the check uses StartsWith, leaving room for the decoder's own
  // detail after them.
  const std::vector<Case> cases = {
      {"/gzipcut",
       RawSite::Response(200, "text/html", "Content-Encoding: gzip\r\n",
                         testing::Gzip(page).substr(0, 30)),
       false, true, "Broken gzip stream: decode gzip body: unexpected EOF"},
      {"/brbad",
       RawSite::Response(200, "text/html", "Content-Encoding: br\r\n",
                         br.substr(0, 10) + std::string(50, '\xff') + br.substr(60)),
       false, true, "Broken brotli stream: decode br body: brotli: "},
      {"/brcut",
       RawSite::Response(200, "text/html", "Content-Encoding: br\r\n",
                         br.substr(0, br.size() / 2)),
       false, true, "Broken brotli stream: decode br body: unexpected EOF"},
      {"/short", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 500\r\n\r\n<p>",
       false, true, "Body cut short: unexpected EOF"},
      {"/reset", "", true, false, "Connection reset: Get \"{U}\": read: connection reset by peer"},
      {"/resetbody",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<p>half",
       true, true, "Connection reset: read: connection reset by peer"},
      {"/nothing", "", false, false,
       "Connection closed without a response: Get \"{U}\": EOF"},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    // An empty raw string with reset sends nothing and resets; with no reset the connection just
    // closes.
    if (c.reset) {
      site.Reset(c.path, c.raw);
    } else {
      site.Set(c.path, c.raw);
    }
    paths.push_back(c.path);
  }
  paths.push_back("/after");
  site.Set("/", RawSite::Response(200, "text/html", "", Links(paths)));
  site.Set("/after", RawSite::Response(200, "text/html", "", "<title>after</title>"));

  auto rec = std::make_shared<Recorder>();
  Collected got;
  ASSERT_TRUE(Scraper(rec).Crawl(Bg(), 7, site.URL("/"), got.Callback()).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string u = site.URL(c.path);
    // A page whose headers arrived gets the header phase and then the failure; one without gets
    // only the failure.
    EXPECT_EQ(got.Count(u), c.head ? 2 : 1);
    const model::Result* r = got.Last(u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status_code, 0);
    EXPECT_EQ(r->id, URLUUID(u));
    EXPECT_TRUE(r->html.empty());
    ASSERT_EQ(r->seo_verification_errors.size(), 1u);
    const model::VerificationIssue& issue = r->seo_verification_errors[0];
    EXPECT_EQ(issue.category, "http");
    EXPECT_EQ(issue.field, "fetch");
    EXPECT_EQ(issue.severity, "error");
    EXPECT_THAT(issue.message,
                ::testing::StartsWith(absl::StrReplaceAll(c.message, {{"{U}", u}})));
    // The error progress event carries the same message as the issue.
    EXPECT_THAT(rec->events, ::testing::Contains(::testing::StartsWith(
                                 absl::StrCat("crawl:progress error ", u, " ", issue.message))));
  }
  // The failure result still records the encoding named in the headers.
  EXPECT_EQ(got.Last(site.URL("/gzipcut"))->content_encoding, "gzip");
  EXPECT_EQ(got.Last(site.URL("/after"))->status_code, 200);
}

TEST(CrawlTest, CancellationStopsTheCrawlAndKeepsWhatWasGathered) {
  Site site;
  site.Page("/", Links({"/p1", "/p2", "/p3", "/p4"}));
  // Every /pN links to /p5, so /p5 is requested once and then counts as seen.
  for (const char* p : {"/p1", "/p2", "/p3", "/p4"}) site.Page(p, Links({"/p5"}));
  site.Page("/p5", "<title>p5</title>");
  site.Start();
  auto ctx = Context::WithCancel(Bg());
  auto rec = std::make_shared<Recorder>();
  int calls = 0;
  // Cancel once the full result of /p2 is in.
  auto out = Scraper(rec).Crawl(
      ctx, 7, site.URL("/"),
      [&](int64_t, const model::Result& r, const model::LinkList*) {
        ++calls;
        // Depth first the order is /, /p1, /p5, /p2; the cancel comes while /p2 is the current
        // page.
        if (r.url == site.URL("/p2") && !r.html.empty()) ctx->Cancel();
        return absl::OkStatus();
      },
      {WithRetainResults(true)});
  ASSERT_TRUE(out.ok());
  // The body already read is still built and stored.
  ASSERT_EQ(out->size(), 4u);
  // Retained results follow the same order, so /p2 is the fourth and still has its title.
  EXPECT_EQ((*out)[3].url, site.URL("/p2"));
  EXPECT_EQ((*out)[3].title, "Page");
  EXPECT_EQ(site.Hits("/p3"), 0);
  EXPECT_EQ(site.Hits("/p4"), 0);
  EXPECT_EQ(site.Hits("/p5"), 1);
  // A cancelled crawl emits no completion event.
  EXPECT_THAT(rec->events, Not(::testing::Contains(HasSubstr("crawl:complete"))));
  // Four pages, each delivered twice.
  EXPECT_EQ(calls, 8);
}

TEST(CrawlTest, RobotsTxtMarksResultsWithoutStoppingFetches) {
  Site site;
  // A group for every agent and one for "mybot".
  site.Page("/robots.txt",
            "User-agent: *\nDisallow: /private\n\nUser-agent: mybot\nDisallow: /mine\n",
            "text/plain");
  site.Page("/", Links({"/private/x", "/mine", "/public"}));
  for (const char* p : {"/private/x", "/mine", "/public"}) site.Page(p, "<title>t</title>");
  site.Start();
  struct Case {
    std::string agent;
    std::map<std::string, bool> disallowed;
  };
  // An empty agent falls back to the default, which is matched by the "*" group; "MyBot/2.0" is
  // matched by the "mybot" group and no longer by "*".
  const std::vector<Case> cases = {
      {"", {{"/", false}, {"/private/x", true}, {"/mine", false}, {"/public", false}}},
      {"MyBot/2.0", {{"/", false}, {"/private/x", false}, {"/mine", true}, {"/public", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    Collected got;
    ASSERT_TRUE(Scraper()
                    .Crawl(Bg(), 7, site.URL("/"), got.Callback(), {WithUserAgent(c.agent)})
                    .ok());
    for (const auto& [path, want] : c.disallowed) {
      const model::Result* r = got.Last(site.URL(path));
      ASSERT_NE(r, nullptr) << path;
      EXPECT_EQ(r->robots_disallowed, want) << path;
    }
    // The agent in effect is sent on both the robots.txt and the page requests.
    std::string agent = c.agent.empty() ? "Orbisk/1.0" : c.agent;
    EXPECT_EQ(site.RequestHeader("/robots.txt", "User-Agent"), agent);
    EXPECT_EQ(site.RequestHeader("/private/x", "User-Agent"), agent);
    EXPECT_EQ(site.RequestHeader("/private/x", "Accept"), "*/*");
  }
  // robots.txt is fetched once per crawl, and /private/x is fetched in both crawls despite being
  // disallowed.
  EXPECT_EQ(site.Hits("/robots.txt"), 2);
  EXPECT_EQ(site.Hits("/private/x"), 2);
}

// Builds a cookie with only its name and value set.
Cookie NamedCookie(std::string name, std::string value) {
  Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  return c;
}

TEST(CrawlTest, SendsConfiguredHeadersAndCookies) {
  Site site;
  site.Page("/", "<title>t</title>");
  site.Start();
  Collected got;
  ASSERT_TRUE(Scraper()
                  .Crawl(Bg(), 7, site.URL("/"), got.Callback(),
                         {WithUserAgent("   "),
                          WithHeaders({{"accept", "text/html"}, {"x-test", "1"}, {"cookie", "a=1"}}),
                          WithCookies({NamedCookie("b", "2"), NamedCookie("b", "3"),
                                       NamedCookie("", "x"), NamedCookie("c", "4")})})
                  .ok());
  EXPECT_EQ(site.RequestHeader("/", "User-Agent"), "Orbisk/1.0");
  EXPECT_EQ(site.RequestHeader("/", "Accept"), "text/html");
  EXPECT_EQ(site.RequestHeader("/", "X-Test"), "1");
  // The configured cookie header comes first, then the cookies in order; the second "b" and the
  // nameless cookie are left out.
  EXPECT_EQ(site.RequestHeader("/", "Cookie"), "a=1; b=2; c=4");
}

TEST(CrawlTest, VisitsSeedsFirstWithoutScopeTest) {
  Site site;
  site.Start();
  // "/in-other" resolves against the seed's host, which is out of scope, while the absolute link
  // leads back to the start host.
  site.Page("/seed", Links({"/in-other", site.URL("/from-seed")}));
  site.Page("/from-seed", "<title>x</title>");
  site.Page("/", "<title>home</title>");
  auto rec = std::make_shared<Recorder>();
  // The blank seed is ignored, the seed on the other host is visited anyway, and the cdn-cgi seed
  // is never requested.
  ASSERT_TRUE(Scraper(rec)
                  .Crawl(Bg(), 7, site.URL("/"), nullptr,
                         {WithSeedURLs({"  ", site.Other("/seed"), site.URL("/cdn-cgi/trace")})})
                  .ok());
  // The seed and the page it leads to are visited before the start URL.
  EXPECT_THAT(rec->lines, ElementsAre("Visiting " + site.Other("/seed"),
                                      "Skipping external link: " + site.Other("/in-other"),
                                      "Visiting " + site.URL("/from-seed"),
                                      "Visiting " + site.URL("/")));
  EXPECT_EQ(site.Hits("/cdn-cgi/trace"), 0);
}

TEST(CrawlTest, BuilderFailureLeavesAMinimalResult) {
  Site site;
  site.Page("/", Links({"/next"}));
  site.Page("/next", "<title>n</title>");
  site.Start();
  auto rec = std::make_shared<Recorder>();
  // Without a callback results are returned; every page build fails.
  auto out = Scraper(rec).Crawl(
      Bg(), 7, site.URL("/"), nullptr,
      {WithPageBuilder([](analysis::PageInput) -> absl::StatusOr<analysis::BuiltPage> {
        return absl::InvalidArgumentError("boom");
      })});
  ASSERT_TRUE(out.ok());
  // Each failure gives a console line, yet /next is still visited: links are read whether or not
  // the builder succeeds.
  EXPECT_THAT(rec->lines, ElementsAre("Visiting " + site.URL("/"),
                                      "Error building result from HTML: boom",
                                      "Visiting " + site.URL("/next"),
                                      "Error building result from HTML: boom"));
  EXPECT_THAT(rec->events, ::testing::Contains("crawl:progress error " + site.URL("/") +
                                               " Error building result from HTML boom"));
  ASSERT_EQ(out->size(), 2u);
  // The minimal result keeps the status and the ID but no html, and carries at least one issue.
  EXPECT_EQ((*out)[0].status_code, 200);
  EXPECT_EQ((*out)[0].id, URLUUID(site.URL("/")));
  EXPECT_THAT((*out)[0].html, IsEmpty());
  EXPECT_THAT((*out)[0].seo_verification_errors, Not(IsEmpty()));
}

TEST(CrawlTest, UnparsableStartURLFailsAtOnce) {
  auto rec = std::make_shared<Recorder>();
  // An unparsable start URL fails before any line or event is emitted.
  auto out = Scraper(rec).Crawl(Bg(), 7, "http://[::1", nullptr);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.status().message(), "parse \"http://[::1\": missing ']' in host");
  EXPECT_THAT(rec->lines, IsEmpty());
  EXPECT_THAT(rec->events, IsEmpty());
}

TEST(CrawlTest, JSRenderingNeedsAHeadlessCrawler) {
  Scraper s;
  // JS rendering with no headless crawler set returns Unimplemented.
  auto out = s.Crawl(Bg(), 7, "http://127.0.0.1:1/", nullptr, {WithJSRendering({})});
  EXPECT_EQ(out.status().code(), absl::StatusCode::kUnimplemented);
  std::string scope;
  // Once set, the headless crawler receives the whole crawl, including the start host and the
  // configuration.
  s.set_headless_crawler([&](const ContextPtr&, int64_t, const std::string&,
                             const std::string& host, const ResultCallback&, const std::string&,
                             const CrawlConfig& config, CrawlObserver*) {
    scope = config.js_render_opts->scope + " " + host;
    return std::vector<model::Result>{};
  });
  ASSERT_TRUE(s.Crawl(Bg(), 7, "http://127.0.0.1:1/", nullptr,
                      {WithScope(" HOST "), WithJSRendering({})})
                  .ok());
  // The scope " HOST " arrives trimmed and lower-cased, and the host is passed without the port.
  EXPECT_EQ(scope, "host 127.0.0.1");
}

// A proxy that cannot be reached is dropped and the page fetched directly;
// a working one (tinyproxy, when installed) carries the requests.
TEST(CrawlTest, GoesThroughTheProxyPool) {
  Site site;
  std::string list;
  site.server().Get("/proxies.txt", [&list](const httplib::Request&, httplib::Response& res) {
    // The pool loads through the process-wide transport, which would keep
    // the connection and hold the server's shutdown.
    res.set_header("Connection", "close");
    res.set_content(list, "text/plain");
  });
  site.server().Get("/", [](const httplib::Request& req, httplib::Response& res) {
    // The title echoes the Via header, so a page fetched directly gets an empty title and one
    // through a proxy shows the proxy.
    res.set_content("<title>" + req.get_header_value("Via") + "</title>", "text/html");
  });
  site.Start();

  // FreePort yields a port with nothing listening on it, so this proxy cannot be reached.
  list = absl::StrCat("http://127.0.0.1:", testing::FreePort(), "\n");
  auto pool = std::make_shared<net::Pool>();
  ASSERT_TRUE(pool->LoadFromURL(Bg(), site.URL("/proxies.txt")).ok());
  ASSERT_EQ(pool->Len(), 1);
  Collected got;
  ASSERT_TRUE(
      Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback(), {WithProxy(pool, nullptr)}).ok());
  ASSERT_NE(got.Last(site.URL("/")), nullptr);
  EXPECT_EQ(got.Last(site.URL("/"))->status_code, 200);
  // The unreachable proxy was removed from the pool after its failure.
  EXPECT_EQ(pool->Len(), 0);

  std::string bin = testing::FindProgram("tinyproxy");
  if (bin.empty()) GTEST_SKIP() << "tinyproxy is not installed";
  testing::TempDir dir;
  int port = testing::FreePort();
  std::string conf = dir.Write("tinyproxy.conf", absl::StrCat("Port ", port,
                                                              "\nListen 127.0.0.1\nTimeout 30\n"
                                                              "Allow 127.0.0.1\nLogLevel Critical\n"));
  // -d keeps tinyproxy in the foreground so the Subprocess owns it.
  testing::Subprocess proxy({bin, "-d", "-c", conf});
  ASSERT_TRUE(testing::WaitForPort(port));
  list = absl::StrCat("http://127.0.0.1:", port, "\n");
  auto fresh = std::make_shared<net::Pool>();
  ASSERT_TRUE(fresh->LoadFromURL(Bg(), site.URL("/proxies.txt")).ok());
  Collected via;
  ASSERT_TRUE(
      Scraper().Crawl(Bg(), 7, site.URL("/"), via.Callback(), {WithProxy(fresh, nullptr)}).ok());
  ASSERT_NE(via.Last(site.URL("/")), nullptr);
  EXPECT_THAT(via.Last(site.URL("/"))->title, HasSubstr("tinyproxy"));
  // The working proxy stays in the pool.
  EXPECT_EQ(fresh->Len(), 1);
}

TEST(CrawlTest, KeepsResultsOnlyWhenAskedOrWithoutCallback) {
  Site site;
  site.Page("/", Links({"/a"}));
  site.Page("/a", "<title>a</title>");
  site.Start();
  Collected got;
  // With a callback and no retain option the return value is empty, while the callback got four
  // results for two pages.
  auto dropped = Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback());
  ASSERT_TRUE(dropped.ok());
  EXPECT_THAT(*dropped, IsEmpty());
  EXPECT_EQ(got.results.size(), 4u);
  auto kept = Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback(), {WithRetainResults(true)});
  ASSERT_TRUE(kept.ok());
  // Retained results hold only each page's final result.
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[1].title, "a");
  auto no_callback = Scraper().Crawl(Bg(), 7, site.URL("/"), nullptr);
  ASSERT_TRUE(no_callback.ok());
  // Without a callback results are returned by default.
  EXPECT_EQ(no_callback->size(), 2u);
}

// ---------------------------------------------------------------------------
// Several requests at once, bounds and politeness.

// The paths of the lines that start with `prefix`, sorted.
std::vector<std::string> SortedLines(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
  // Keeps whole lines, prefix included, and sorts them so runs with different orders compare
  // equal.
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (absl::StartsWith(l, prefix)) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The last result of each URL, as "status words chain-length".
std::map<std::string, std::string> Finals(const Collected& got) {
  // Later results overwrite earlier ones, so each URL maps to its last delivery. For /landing
  // reached from /r1 the entry reads status 200, title "Landing", the word count, the three URLs
  // joined by commas, then 2.
  std::map<std::string, std::string> out;
  for (const model::Result& r : got.results) {
    out[r.url] = absl::StrCat(r.status_code, " ", r.title, " ", r.word_count, " ",
                              absl::StrJoin(r.redirect_chain, ","), " ", r.redirect_count);
  }
  return out;
}

TEST(ConcurrentCrawlTest, VisitsTheSamePagesWithTheSameResultsAsTheDepthFirstCrawl) {
  Site site;
  // Adds to the first test's home page a redirect chain, a 410 page and a chain of /d pages.
  site.Page("/", Links({"/", "/a", "#top", "mailto:x@y.z", site.Other("/ext"), "/a#frag",
                        "/cdn-cgi/l/email-protection", "/b/", "/r1", "/gone", "/d/1"}));
  site.Page("/a", Links({"/c", "/", "/a/", site.Other("/ext")}));
  site.Page("/c", "<html><body>no links</body></html>");
  site.Page("/b/", Links({"/a", "/b", "/d/2"}));
  site.Status("/b", 404);
  site.Status("/gone", 410);
  site.Redirect("/r1", "/r2");
  site.Redirect("/r2", "/landing");
  site.Page("/landing", "<title>Landing</title><p>one two three</p>");
  for (int i = 1; i <= 8; ++i) {
    // /d/i links to /d/(i+1) and /d/((3i mod 8)+1): /d/1 links /d/2 and /d/4, /d/8 links /d/9 and
    // /d/1, so the chain loops back on itself.
    site.Page(absl::StrCat("/d/", i),
              Links({absl::StrCat("/d/", i + 1), absl::StrCat("/d/", (i * 3) % 8 + 1)}));
  }
  site.Page("/d/9", "<title>end</title>");
  site.Start();

  struct Run {
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    Collected got;
  };
  auto crawl = [&](int n, Run& run) {
    std::atomic<int> inside = 0;
    std::atomic<bool> overlapped = false;
    auto callback = run.got.Callback();
    auto out = Scraper(run.rec).Crawl(
        Bg(), 7, site.URL("/"),
        [&](int64_t id, const model::Result& r, const model::LinkList* links) {
          // An atomic counter of callers inside the callback: above 1 means two threads ran it at
          // once.
          if (++inside > 1) overlapped = true;
          absl::Status s = callback(id, r, links);
          --inside;
          return s;
        },
        {WithConcurrency(n)});
    ASSERT_TRUE(out.ok()) << out.status();
    EXPECT_FALSE(overlapped) << "the callback ran on two threads at once";
  };
  Run one, four;
  crawl(1, one);
  crawl(4, four);

  EXPECT_EQ(SortedLines(four.rec->lines, "Visiting "), SortedLines(one.rec->lines, "Visiting "));
  EXPECT_EQ(SortedLines(four.rec->lines, "Skipping "), SortedLines(one.rec->lines, "Skipping "));
  // Fifteen visits: /, /a, /c, /b/, /r1, /gone and /d/1 to /d/9; /r2 and /landing are reached only
  // inside /r1's redirects.
  EXPECT_EQ(SortedLines(one.rec->lines, "Visiting ").size(), 15u);
  EXPECT_EQ(Finals(four.got), Finals(one.got));
  EXPECT_EQ(four.got.results.size(), one.got.results.size());
  // Both runs end with the same completion total.
  EXPECT_EQ(four.rec->events.back(), one.rec->events.back());
  // Every identity once per crawl, robots.txt once per crawl.
  for (const char* p : {"/", "/a", "/c", "/b/", "/r1", "/r2", "/landing", "/d/1", "/d/9",
                        "/robots.txt"}) {
    // Two hits per path: one from each crawl.
    EXPECT_EQ(site.Hits(p), 2) << p;
  }
  EXPECT_EQ(site.Hits("/a/"), 0);
  EXPECT_EQ(site.Hits("/cdn-cgi/l/email-protection"), 0);
  // A page's header-phase result comes before its full result.
  std::map<std::string, int> seen;
  for (const model::Result& r : four.got.results) {
    // The first delivery of each URL must be its header-phase result.
    if (++seen[r.url] == 1) {
      EXPECT_THAT(r.html, IsEmpty()) << r.url;
    }
  }
}

// A site whose pages answer after `delay`, counting the requests in flight.
class SlowSite {
 public:
  SlowSite(int pages, absl::Duration delay) {
    std::vector<std::string> links;
    for (int i = 0; i < pages; ++i) links.push_back(absl::StrCat("/s/", i));
    site.Page("/", Links(links));
    // The handler captures this; it starts running only after the constructor body calls Start,
    // once the atomics are initialised.
    site.server().Get(R"(/s/\d+)", [this, delay](const httplib::Request&, httplib::Response& res) {
      const int now = ++in_flight;
      int seen = max_in_flight.load();
      // Raises the recorded peak to `now` unless it is already higher; on failure
      // compare_exchange_weak reloads `seen`, so the loop ends once the peak is at least `now`.
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
      }
      absl::SleepFor(delay);
      --in_flight;
      res.set_content("<title>slow</title>", "text/html");
    });
    site.Start();
  }
  Site site;
  std::atomic<int> in_flight = 0;
  std::atomic<int> max_in_flight = 0;
};

TEST(ConcurrentCrawlTest, KeepsAtMostNRequestsInFlight) {
  struct Case {
    std::vector<CrawlOption> options;
    int most;
  };
  const std::vector<Case> cases = {
      {{WithConcurrency(4)}, 4},
      // A depth limit crawls breadth first, still one request at a time.
      {{WithConcurrency(1), WithMaxDepth(5)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.most);
    // Twelve pages at 100 ms each make concurrent requests overlap if the crawl allows them to.
    SlowSite slow(12, absl::Milliseconds(100));
    Collected got;
    ASSERT_TRUE(Scraper().Crawl(Bg(), 7, slow.site.URL("/"), got.Callback(), c.options).ok());
    // Thirteen URLs: the home page and its twelve links.
    EXPECT_EQ(Finals(got).size(), 13u);
    EXPECT_LE(slow.max_in_flight, c.most);
    // With four allowed, at least two must have overlapped, so concurrency was actually used.
    EXPECT_GE(slow.max_in_flight, c.most > 1 ? 2 : 1);
  }
}

TEST(ConcurrentCrawlTest, PageLimitStopsTheCrawlAfterThatManyPages) {
  Site site;
  std::vector<std::string> links;
  for (int i = 0; i < 10; ++i) links.push_back(absl::StrCat("/p", i));
  site.Page("/", Links(links));
  // Each /pN links back to /, which is already seen, so only the limit stops the crawl.
  for (int i = 0; i < 10; ++i) site.Page(absl::StrCat("/p", i), Links({"/"}));
  site.Start();
  for (int n : {1, 4}) {
    SCOPED_TRACE(n);
    auto rec = std::make_shared<Recorder>();
    Collected got;
    ASSERT_TRUE(Scraper(rec)
                    .Crawl(Bg(), 7, site.URL("/"), got.Callback(),
                           {WithConcurrency(n), WithMaxPages(3)})
                    .ok());
    EXPECT_EQ(Finals(got).size(), 3u);
    // Three pages, each with its header-phase and full result.
    EXPECT_EQ(got.results.size(), 6u);
    EXPECT_EQ(SortedLines(rec->lines, "Visiting ").size(), 3u);
    // It ends as a finished crawl.
    EXPECT_EQ(rec->events.back(), "crawl:complete 3");
  }
}

TEST(ConcurrentCrawlTest, DepthLimitCountsTheShortestPathFromTheStart) {
  Site site;
  // /p is one step from the start, and two through /a, which a depth-first
  // crawl would reach first.
  site.Page("/", Links({"/a", "/p"}));
  site.Page("/a", Links({"/p", "/a2"}));
  site.Page("/a2", Links({"/a3"}));
  site.Page("/a3", "<title>deep</title>");
  site.Page("/p", Links({"/q"}));
  site.Page("/q", "<title>q</title>");
  site.Start();
  struct Case {
    int depth;
    std::vector<std::string> fetched;
  };
  // Depth 0 sets no limit. With depth 1, /a and /p are one step away; with 2, /a2 and /q are
  // added, /q being reached through /p and not through /a.
  const std::vector<Case> cases = {
      {1, {"/", "/a", "/p"}},
      {2, {"/", "/a", "/a2", "/p", "/q"}},
      {0, {"/", "/a", "/a2", "/a3", "/p", "/q"}},
  };
  for (int n : {1, 4}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(absl::StrCat("concurrency ", n, ", depth ", c.depth));
      Collected got;
      ASSERT_TRUE(Scraper()
                      .Crawl(Bg(), 7, site.URL("/"), got.Callback(),
                             {WithConcurrency(n), WithMaxDepth(c.depth)})
                      .ok());
      std::vector<std::string> fetched;
      // Finals is a map, so the fetched paths come out sorted; removing the URL prefix of the
      // empty path leaves each path.
      for (const auto& [url, final] : Finals(got)) fetched.push_back(url.substr(site.URL("").size()));
      std::vector<std::string> want;
      for (const std::string& p : c.fetched) want.push_back(p);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(fetched, want);
    }
  }
}

TEST(ConcurrentCrawlTest, MaxRateSpacesTheRequestsOfAllConnections) {
  Site site;
  std::mutex mu;
  std::vector<absl::Time> arrivals;
  // This replaces the Site's own recording handler, so Hits is not used in this test.
  site.server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu);
    arrivals.push_back(absl::Now());
    return httplib::Server::HandlerResponse::Unhandled;
  });
  site.Page("/", Links({"/1", "/2", "/3", "/4", "/5"}));
  for (int i = 1; i <= 5; ++i) site.Page(absl::StrCat("/", i), "<title>t</title>");
  site.Start();
  Collected got;
  ASSERT_TRUE(Scraper()
                  .Crawl(Bg(), 7, site.URL("/"), got.Callback(),
                         {WithConcurrency(4), WithMaxRate(20)})
                  .ok());
  std::lock_guard<std::mutex> lock(mu);
  // Robots.txt, the home page and its five links.
  ASSERT_EQ(arrivals.size(), 7u);  // robots.txt and six pages
  // Handler threads may push out of order, so the times are sorted before the gaps are measured.
  std::sort(arrivals.begin(), arrivals.end());
  for (size_t i = 1; i < arrivals.size(); ++i) {
    // 50 ms apart, less what a scheduler may shift one arrival by.
    EXPECT_GE(arrivals[i] - arrivals[i - 1], absl::Milliseconds(35)) << i;
  }
}

TEST(ConcurrentCrawlTest, SlowDownAnswersAreAskedOnceMoreAfterTheirPause) {
  for (int n : {1, 4}) {
    SCOPED_TRACE(n);
    Site site;
    std::mutex mu;
    std::map<std::string, std::vector<absl::Time>> times;
    auto note = [&](const std::string& path) {
      std::lock_guard<std::mutex> lock(mu);
      times[path].push_back(absl::Now());
      // Returns how many requests the path has had so far, including this one.
      return times[path].size();
    };
    site.Page("/", Links({"/flaky", "/busy", "/down"}));
    site.server().Get("/flaky", [&](const httplib::Request&, httplib::Response& res) {
      // Only the first request fails with 503; the next one gets the page.
      if (note("/flaky") == 1) {
        res.status = 503;
        return;
      }
      res.set_content("<title>back</title>", "text/html");
    });
    site.server().Get("/busy", [&](const httplib::Request&, httplib::Response& res) {
      note("/busy");
      res.status = 429;
      // Every answer is 429 with a one-second pause.
      res.set_header("Retry-After", "1");
    });
    site.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
      note("/down");
      res.status = 503;
      res.set_content("<title>down</title>", "text/html");
    });
    site.Start();
    Collected got;
    // Runs both with one connection and with four; the retry rule must hold in each.
    ASSERT_TRUE(
        Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback(), {WithConcurrency(n)}).ok());
    std::lock_guard<std::mutex> lock(mu);
    // The first answer is not recorded; the second one is, whatever it is.
    EXPECT_EQ(got.Count(site.URL("/flaky")), 2);
    // The 503 was retried and replaced, and its two results are the header phase and the full
    // result of the second answer.
    EXPECT_EQ(got.Last(site.URL("/flaky"))->status_code, 200);
    EXPECT_EQ(got.Last(site.URL("/flaky"))->title, "back");
    for (const auto& [path, status] : {std::pair{"/busy", 429}, std::pair{"/down", 503}}) {
      // Each slow-down answer is asked exactly once more, and both results keep the status of
      // their answer.
      EXPECT_EQ(times[path].size(), 2u) << path;
      EXPECT_EQ(got.Count(site.URL(path)), 2) << path;
      for (const model::Result& r : got.results) {
        if (r.url == site.URL(path)) EXPECT_EQ(r.status_code, status) << path;
      }
    }
    // Retry-After: 1 held the next request for a second.
    ASSERT_EQ(times["/busy"].size(), 2u);
    EXPECT_GE(times["/busy"][1] - times["/busy"][0], absl::Milliseconds(950));
  }
}

TEST(ConcurrentCrawlTest, RetryAfterIsReadAsSecondsOrADateWithinAMinute) {
  const absl::Time now = absl::FromUnixSeconds(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::string value;
    absl::Duration want;
  };
  // Blank, negative, non-numeric or overflowing values give kDefaultRetryAfter; surrounding spaces
  // are ignored; 120 seconds and a date a day ahead are both capped at 60 seconds; a past date
  // gives zero.
  const std::vector<Case> cases = {
      {"", kDefaultRetryAfter},
      {"7", absl::Seconds(7)},
      {" 0 ", absl::ZeroDuration()},
      {"120", absl::Seconds(60)},
      {"99999999999999999999", kDefaultRetryAfter},
      {"-5", kDefaultRetryAfter},
      {"soon", kDefaultRetryAfter},
      {"Sun, 06 Nov 1994 08:49:47 GMT", absl::Seconds(10)},
      {"Sun, 06 Nov 1994 08:40:00 GMT", absl::ZeroDuration()},
      {"Mon, 07 Nov 1994 08:49:37 GMT", absl::Seconds(60)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryAfterDelay(c.value, now), c.want) << "\"" << c.value << "\"";
  }
}

class RobotsRecorder : public Recorder {
 public:
  // Records each URL the crawl declines to fetch because of robots.txt.
  void OnRobotsDisallowed(std::string_view url) override { disallowed.emplace_back(url); }
  std::vector<std::string> disallowed;
};

TEST(ConcurrentCrawlTest, RespectingRobotsLeavesDisallowedURLsUnfetched) {
  Site site;
  site.Page("/robots.txt", "User-agent: *\nDisallow: /private\n", "text/plain");
  site.Page("/", Links({"/private/x", "/public", "/go"}));
  site.Redirect("/go", "/private/y");
  for (const char* p : {"/private/x", "/private/y", "/public"}) site.Page(p, "<title>t</title>");
  site.Start();
  for (int n : {1, 4}) {
    SCOPED_TRACE(n);
    auto rec = std::make_shared<RobotsRecorder>();
    Collected got;
    // WithRespectRobots makes robots.txt stop fetches instead of only marking results.
    ASSERT_TRUE(Scraper(rec)
                    .Crawl(Bg(), 7, site.URL("/"), got.Callback(),
                           {WithConcurrency(n), WithRespectRobots(true)})
                    .ok());
    // Only the linked URL is reported; the redirect target below is not.
    EXPECT_THAT(rec->disallowed, ElementsAre(site.URL("/private/x")));
    EXPECT_EQ(site.Hits("/private/x"), 0);
    // A redirect into a disallowed path is not followed: the 3xx stays.
    EXPECT_EQ(site.Hits("/private/y"), 0);
    ASSERT_NE(got.Last(site.URL("/go")), nullptr);
    // The redirect into /private is not followed, so /go keeps its 302 as the final result.
    EXPECT_EQ(got.Last(site.URL("/go"))->status_code, 302);
    EXPECT_EQ(got.Last(site.URL("/public"))->title, "t");
  }
  // Without the option they are fetched and marked.
  Collected got;
  ASSERT_TRUE(Scraper().Crawl(Bg(), 7, site.URL("/"), got.Callback(), {WithConcurrency(4)}).ok());
  EXPECT_TRUE(got.Last(site.URL("/private/x"))->robots_disallowed);
  // Without the option, the page reached through the redirect is also fetched and marked.
  EXPECT_TRUE(got.Last(site.URL("/private/y"))->robots_disallowed);
}

TEST(ConcurrentCrawlTest, RequestsAtOnceShareTheProxyPoolAndItsFallback) {
  std::string bin = testing::FindProgram("tinyproxy");
  // This test needs a live proxy, so it is skipped when tinyproxy is absent.
  if (bin.empty()) GTEST_SKIP() << "tinyproxy is not installed";
  Site site;
  std::string list;
  site.server().Get("/proxies.txt", [&list](const httplib::Request&, httplib::Response& res) {
    res.set_header("Connection", "close");
    res.set_content(list, "text/plain");
  });
  std::vector<std::string> pages;
  for (int i = 0; i < 12; ++i) pages.push_back(absl::StrCat("/v/", i));
  site.Page("/", Links(pages));
  site.server().Get(R"(/v/\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("<title>" + req.get_header_value("Via") + "</title>", "text/html");
  });
  site.Start();
  testing::TempDir dir;
  const int port = testing::FreePort();
  std::string conf = dir.Write("tinyproxy.conf", absl::StrCat("Port ", port,
                                                              "\nListen 127.0.0.1\nTimeout 30\n"
                                                              "Allow 127.0.0.1\nLogLevel Critical\n"));
  testing::Subprocess proxy({bin, "-d", "-c", conf});
  ASSERT_TRUE(testing::WaitForPort(port));
  // A dead proxy beside the live one: drawn, it fails, leaves the pool, and
  // the request goes through the other one.
  list = absl::StrCat("http://127.0.0.1:", testing::FreePort(), "\nhttp://127.0.0.1:", port, "\n");
  // The dead proxy is listed first, the live one second.
  auto pool = std::make_shared<net::Pool>();
  ASSERT_TRUE(pool->LoadFromURL(Bg(), site.URL("/proxies.txt")).ok());
  ASSERT_EQ(pool->Len(), 2);
  Collected got;
  ASSERT_TRUE(Scraper()
                  .Crawl(Bg(), 7, site.URL("/"), got.Callback(),
                         {WithProxy(pool, nullptr), WithConcurrency(4)})
                  .ok());
  for (const std::string& p : pages) {
    const model::Result* r = got.Last(site.URL(p));
    ASSERT_NE(r, nullptr) << p;
    EXPECT_EQ(r->status_code, 200) << p;
    // Every page, including any whose request drew the dead proxy, came through the live proxy.
    EXPECT_THAT(r->title, HasSubstr("tinyproxy")) << p;
  }
  // Only the dead proxy was removed.
  EXPECT_EQ(pool->Len(), 1);
}

TEST(ConcurrentCrawlTest, CancellationStopsNewRequestsAndBuildsWhatWasRead) {
  // Thirty pages at 50 ms with four connections leave time to stop the crawl partway.
  SlowSite slow(30, absl::Milliseconds(50));
  auto ctx = Context::WithCancel(Bg());
  auto rec = std::make_shared<Recorder>();
  std::atomic<int> full = 0;
  auto out = Scraper(rec).Crawl(
      ctx, 7, slow.site.URL("/"),
      [&](int64_t, const model::Result& r, const model::LinkList*) {
        // Cancels after the third full result; header-phase results have empty html and do not
        // count.
        if (!r.html.empty() && ++full == 3) ctx->Cancel();
        return absl::OkStatus();
      },
      {WithConcurrency(4), WithRetainResults(true)});
  ASSERT_TRUE(out.ok());
  int fetched = 0;
  for (int i = 0; i < 30; ++i) fetched += slow.site.Hits(absl::StrCat("/s/", i));
  // Fewer than 20 of the 30 pages were requested, so cancelling stopped new requests.
  EXPECT_LT(fetched, 20);
  // One Visiting line per request that reached the server, plus the home page: every visit logged
  // was actually fetched.
  EXPECT_EQ(SortedLines(rec->lines, "Visiting ").size(), static_cast<size_t>(fetched) + 1);
  EXPECT_THAT(rec->events, Not(::testing::Contains(HasSubstr("crawl:complete"))));
}

TEST(ObserverTest, SinkGetsEventsAndConsoleGetsLines) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  std::vector<std::string> names;
  // Events go to the sink function and lines to a ConsolePrinter writing to the temporary file.
  EventSinkObserver obs(
      [&](std::string_view name, const EventPayload&) { names.emplace_back(name); },
      std::make_shared<ConsolePrinter>(out));
  obs.OnLine("Visiting http://a/");
  obs.OnEvent(kEventComplete, nlohmann::json{{"total", 1}});
  std::rewind(out);
  char buf[64] = {};
  // The line comes out with a newline added.
  ASSERT_NE(std::fgets(buf, sizeof(buf), out), nullptr);
  std::fclose(out);
  EXPECT_STREQ(buf, "Visiting http://a/\n");
  // Only the event reached the sink; the console line did not.
  EXPECT_THAT(names, ElementsAre("crawl:complete"));
  // Neither half is required.
  EventSinkObserver(nullptr, nullptr).OnEvent(kEventComplete, nlohmann::json{});
}

// The crawl command's saver writes its own lines to standard output from
// another thread; a console line must never be split by one of them.
TEST(ConsolePrinterTest, LinesStayWholeBesideOtherWritersOfTheSameStream) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ConsolePrinter printer(out);
  constexpr int kLines = 20000;
  // A second writer puts its own lines into the same FILE, flushing each one.
  std::thread other([out] {
    for (int i = 0; i < kLines; ++i) {
      std::fputs("Saved: x\n", out);
      std::fflush(out);
    }
  });
  // 20,000 lines from each side give interleaving many chances to split a line.
  for (int i = 0; i < kLines; ++i) printer.OnLine("Visiting y");
  other.join();
  std::rewind(out);
  char buf[64];
  int visiting = 0;
  int saved = 0;
  // Each line read back must be one of the two whole lines; a mixed line fails the test at once.
  while (std::fgets(buf, sizeof(buf), out) != nullptr) {
    const std::string line(buf);
    if (line == "Visiting y\n") {
      ++visiting;
    } else if (line == "Saved: x\n") {
      ++saved;
    } else {
      ADD_FAILURE() << "split line: " << line;
      break;
    }
  }
  std::fclose(out);
  // No line was lost from either writer.
  EXPECT_EQ(visiting, kLines);
  EXPECT_EQ(saved, kLines);
}

}  // namespace
}  // namespace orbisk::crawl
