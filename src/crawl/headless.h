// The crawl through a headless browser, which the Scraper hands the whole
// crawl to when JavaScript rendering is asked for (NewHeadlessCrawler).
//
// Pages are taken breadth first from a queue that starts with the start URL
// and the seed URLs. Each page is loaded in its own tab of one browser
// (started with the first page that is fetched, closed when the crawl ends,
// whatever the outcome), with a desktop screen of 1280 × 800 (or a phone's
// when the mobile-usability checks are on), the configured cookies, axe-core
// and a WebMCP tool recorder loaded before any page script. After the load
// event and a pause, axe runs, the mobile checks run when enabled, the tools
// the page registered are read, and the rendered DOM goes to the page
// builder together with the status code and response headers of the page's
// main document, as the browser received them. The same-site links of the
// rendered page feed the queue.
//
// `HeadlessOptions::max_concurrency` pages may be open at once; when it is
// set (1 or more) the crawl also fetches that many pages side by side, on
// worker threads, while the queue, the results, the callback and the events
// stay on the crawl's own thread. When it is not set, pages are fetched one
// at a time.
//
// A browser that cannot be started ends the crawl with the error ("launch
// browser: ..." or "connect to browser: ..."): no page could be rendered. A
// browser that dies in the middle is started again for the next page.
//
// A configured login form (CrawlConfig::form_auth) is submitted once in the
// browser before the first page; the session it opens serves the whole
// crawl. Its password goes to the page that asks for it and nowhere else.
//
// Thread-safety: a HeadlessCrawler may run several crawls at once; each
// crawl owns its browser.
#ifndef ORBISK_CRAWL_HEADLESS_H_
#define ORBISK_CRAWL_HEADLESS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "common/context.h"
#include "crawl/axe.h"
#include "crawl/browser.h"
#include "crawl/cookie.h"
#include "crawl/scraper.h"
#include "model/result.h"
#include "net/http_client.h"
#include "nlohmann/json.hpp"
#include "model/form_auth.h"

namespace orbisk::crawl {

// The crawl to install with Scraper::set_headless_crawler.
HeadlessCrawler NewHeadlessCrawler();

// Sets CrawlConfig::form_auth.
CrawlOption WithFormAuth(model::CrawlFormAuth auth);

// `HeadlessOptions` with the defaults filled in: 2 pages open at once, a
// pause of 1 s after the load event, 30 s for one page.
HeadlessOptions EffectiveHeadlessOptions(HeadlessOptions opts);

// `HeadlessFetchResult`: what one FetchURL learned about a page.
struct HeadlessFetchResult {
  // The rendered DOM serialised as HTML.
  std::string html;
  // The main document's status code; 200 when the browser reported none,
  // 302 for a page that ended outside the crawl scope.
  int status = 0;
  // The requested URL, then the browser's final URL when that differs.
  std::vector<std::string> redirect_chain;
  // From the start of navigation to the end of the pause after load.
  int64_t response_time_ms = 0;
  // The main document's response headers, when the browser reported its
  // response.
  std::optional<net::HeaderList> headers;
  std::optional<AxeResult> accessibility;
  std::string accessibility_error;
  std::vector<model::WebMCPTool> webmcp_tools;
  std::vector<model::VerificationIssue> mobile_issues;
  // The final URL is outside the crawl scope.
  bool off_domain = false;
};

// `headlessPool`: the browser of one headless crawl, started lazily, and the
// pages open in it.
class HeadlessPool {
 public:
  HeadlessPool(HeadlessOptions opts, std::vector<Cookie> cookies,
               std::optional<model::CrawlFormAuth> login);
  ~HeadlessPool();
  HeadlessPool(const HeadlessPool&) = delete;
  HeadlessPool& operator=(const HeadlessPool&) = delete;

  // Loads `url` and examines it (see the file comment). Errors: ctx->Err()
  // when the crawl ends while waiting for a free page; getBrowser's errors;
  // "create page: ", "navigate: ", "wait load: " or "get HTML: " followed by
  // the reason. A page answered with status 400 or more comes back at once,
  // with its status, headers and no HTML.
  absl::StatusOr<HeadlessFetchResult> FetchURL(const ContextPtr& ctx, const std::string& url,
                                               const std::string& start_host);

  // The crawl's browser, started (and logged in) on first use or when the
  // last one died. Errors: those of Browser::Launch.
  absl::StatusOr<std::shared_ptr<Browser>> getBrowser(const ContextPtr& ctx);

  // The last error of starting the browser, OK when it is running or was
  // never asked for.
  absl::Status launch_error();

  // Closes the browser, if any.
  absl::Status close();

  void setCookies(std::vector<Cookie> cookies);

 private:
  class Slots;

  absl::Status LogIn(const ContextPtr& ctx, Browser& browser);

  const HeadlessOptions opts_;
  const std::optional<model::CrawlFormAuth> login_;
  std::unique_ptr<Slots> slots_;
  absl::Mutex mu_;
  std::shared_ptr<Browser> browser_ ABSL_GUARDED_BY(mu_);
  std::vector<Cookie> cookies_ ABSL_GUARDED_BY(mu_);
  absl::Status launch_error_ ABSL_GUARDED_BY(mu_);
  int launches_ ABSL_GUARDED_BY(mu_) = 0;
};

// `applyCookiesToPage`'s request: the Network.setCookies parameters for
// `cookies` on the page `page_url`, or nullopt when there is nothing to set
// (no cookie, or a page URL that does not parse). A cookie without domain
// gets the page's host, without path "/"; it is secure when it says so or
// the page is https.
std::optional<nlohmann::json> CookiesForPage(const std::string& page_url,
                                             const std::vector<Cookie>& cookies);

// The tools of the WebMCP read script's answer (JSON text of a list of
// {"name", "description", "input_schema"}): empty for anything but a
// non-empty text other than "[]"; entries that cannot be read are skipped.
std::vector<model::WebMCPTool> ParseScriptedTools(const nlohmann::json& answer);

// Adds the tools a page registered by script to those its forms declare
// (skipping names a form already has; all of them when there are no form
// tools), and when the page then has tools, replaces its "webmcp" issues by
// the checks of those tools.
void MergeScriptedTools(model::Result& page, const std::vector<model::WebMCPTool>& scripted);

// `crawlHeadless`: the headless crawl of `start_url` (see the file comment).
// Fails only when the browser cannot be started.
absl::StatusOr<std::vector<model::Result>> CrawlHeadless(
    const ContextPtr& ctx, int64_t property_id, const std::string& start_url,
    const std::string& start_host, const ResultCallback& callback,
    const std::string& site_domain, const CrawlConfig& config, CrawlObserver* observer);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_HEADLESS_H_
