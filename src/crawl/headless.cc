/*
 * Renders pages in a headless browser and crawls a site with them. HeadlessPool shares one browser
 * among fetches, starting a new one when it dies, four starts at most, and logs in through a form
 * after each start when configured. FetchURL limits concurrent pages with a semaphore, sets up a
 * page, navigates, waits for the load and a pause, then reads status, headers, final URL,
 * accessibility, mobile and WebMCP results and the HTML. HeadlessCrawl's Run keeps the queue on
 * the calling thread, passes admitted URLs to worker threads through jobs_, takes PageOutcomes
 * back through outcomes_, records them and enqueues links by depth.
 */
#include "crawl/headless.h"

#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include "absl/cleanup/cleanup.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "analysis/builder.h"
#include "analysis/builder_links.h"
#include "analysis/security_headers.h"
#include "analysis/seo_checks.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "crawl/mobile.h"
#include "crawl/robots.h"
#include "html/document.h"
#include "net/curl_transport.h"
#include "net/layers.h"
#include "url/generic_url.h"
#include "url/keys.h"
#include "url/user_info.h"
#include "url/whatwg_url.h"

namespace orbisk::crawl {
namespace {

using Clock = std::chrono::steady_clock;

// Defaults, put in by EffectiveHeadlessOptions for a concurrency below one or a duration below one
// nanosecond.
constexpr int kDefaultMaxConcurrency = 2;
constexpr absl::Duration kDefaultWaitAfterLoad = absl::Seconds(1);
constexpr absl::Duration kDefaultNavigationTimeout = absl::Seconds(30);
constexpr absl::Duration kRobotsTimeout = absl::Seconds(15);
// How long a login form may take to lead to the next page.
constexpr absl::Duration kLoginNavigationWait = absl::Seconds(10);
// Starts of a new browser allowed per crawl (the first included).
constexpr int kMaxLaunches = 4;

// Runs before any page script: records the tools the page registers through
// the WebMCP API (document.modelContext, and navigator.modelContext where
// the browser has none of its own), then lets the registration go on.
constexpr std::string_view kWebMCPCaptureScript = R"js((() => {
  try {
    window.__orbisk_webmcp_tools = [];
    if (!document.modelContext) {
      Object.defineProperty(document, 'modelContext', {value: {}, configurable: true});
    }
    if (!navigator.modelContext) {
      Object.defineProperty(navigator, 'modelContext',
                            {value: document.modelContext, configurable: true});
    }
    const wrap = (ctx) => {
      if (!ctx || ctx.__orbisk_wrapped) return;
      const inner = ctx.registerTool;
      ctx.registerTool = function (tool) {
        try {
          const t = tool || {};
          const schema = t.inputSchema !== undefined ? t.inputSchema : t.input_schema;
          window.__orbisk_webmcp_tools.push({
            name: typeof t.name === 'string' ? t.name : '',
            description: typeof t.description === 'string' ? t.description : '',
            input_schema: schema === undefined || schema === null ? 'imperative'
                                                                  : JSON.stringify(schema)
          });
        } catch (e) {}
        if (typeof inner === 'function') return inner.apply(this, arguments);
      };
      try { Object.defineProperty(ctx, '__orbisk_wrapped', {value: true}); } catch (e) {}
    };
    wrap(document.modelContext);
    wrap(navigator.modelContext);
  } catch (e) {}
})();)js";

// Run after the load: gives late registrations 1.5 s, then answers with the
// JSON text of the tools, from the browser's own list when it has one.
constexpr std::string_view kWebMCPReadScript = R"js((async () => {
  await new Promise(r => setTimeout(r, 1500));
  const rec = (t) => {
    t = t || {};
    const schema = t.inputSchema !== undefined ? t.inputSchema : t.input_schema;
    return {
      name: typeof t.name === 'string' ? t.name : '',
      description: typeof t.description === 'string' ? t.description : '',
      input_schema: schema === undefined || schema === null ? 'imperative'
                    : (typeof schema === 'string' ? schema : JSON.stringify(schema))
    };
  };
  try {
    const mc = navigator.modelContext;
    if (mc && typeof mc.getTools === 'function') {
      const tools = await mc.getTools();
      return JSON.stringify(Array.from(tools || [], rec));
    }
  } catch (e) {}
  return JSON.stringify(window.__orbisk_webmcp_tools || []);
})())js";

// Run before any page script: a page cannot hold the crawl with modal
// dialogs (those that still open are accepted by the browser object).
constexpr std::string_view kDialogScript = R"js((() => {
  try {
    window.alert = function () {};
    window.confirm = function () { return true; };
    window.prompt = function () { return null; };
    window.print = function () {};
  } catch (e) {}
})();)js";

// Fills and submits a login form. Arguments: the three selectors (empty:
// the usual fields), the user name and the password. Answers "" or what
// was missing.
constexpr std::string_view kLoginFunction = R"js(function (userSel, passSel, submitSel, user, pass) {
  const pass_field = document.querySelector(passSel || 'input[type="password"]');
  if (!pass_field) return 'no element matches the password selector';
  const user_field = document.querySelector(userSel ||
      'input[type="email"], input[name*="user" i], input[name*="login" i], ' +
      'input[name*="email" i], input[type="text"]');
  if (!user_field && user) return 'no element matches the user name selector';
  const set = (el, v) => {
    el.focus();
    const d = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value');
    if (d && d.set) d.set.call(el, v); else el.value = v;
    el.dispatchEvent(new Event('input', {bubbles: true}));
    el.dispatchEvent(new Event('change', {bubbles: true}));
  };
  if (user_field) set(user_field, user);
  set(pass_field, pass);
  let submit = null;
  if (submitSel) {
    submit = document.querySelector(submitSel);
    if (!submit) return 'no element matches the submit selector';
  } else if (pass_field.form) {
    submit = pass_field.form.querySelector(
        'button[type="submit"], input[type="submit"], button:not([type])');
  }
  if (submit) { submit.click(); return ''; }
  if (pass_field.form) {
    if (pass_field.form.requestSubmit) pass_field.form.requestSubmit(); else pass_field.form.submit();
    return '';
  }
  return 'no submit button found';
})js";

// "" for a non-object, a missing key or a non-string value, so callers can compare without
// checking types.
std::string JsonText(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page events a fetch reads: the load of a document and the responses
// of documents. Everything else is dropped as it comes.
bool KeepPageEvent(const DevToolsEvent& e) {
  // Only "load" lifecycle events and Document responses reach the inbox, so its 512-event cap is
  // not spent on subresource traffic.
  if (e.method == "Page.lifecycleEvent") return JsonText(e.params, "name") == "load";
  if (e.method == "Network.responseReceived") return JsonText(e.params, "type") == "Document";
  return false;
}

// Sleeps in steps of at most 50 ms, returning ctx->Err() as soon as the context ends.
absl::Status SleepFor(const ContextPtr& ctx, absl::Duration d) {
  const absl::Time end = absl::Now() + d;
  while (true) {
    if (ctx->Cancelled()) return ctx->Err();
    const absl::Duration left = end - absl::Now();
    if (left <= absl::ZeroDuration()) return absl::OkStatus();
    absl::SleepFor(std::min(left, absl::Milliseconds(50)));
  }
}

Context::Clock::duration ToChrono(absl::Duration d) { return absl::ToChronoNanoseconds(d); }

// The WHATWG serialisation, to tell whether two URLs are the same page.
std::string Identity(const std::string& u) {
  // An unparsable URL compares as its raw text.
  absl::StatusOr<url::WhatwgURL> parsed = url::ParseWhatwg(u);
  return parsed.ok() ? parsed->Serialize() : u;
}

// The page's main frame and the loader of the blank document it opened
// with, so that a later load is told apart from that one.
struct FrameState {
  std::string frame_id;
  std::string blank_loader_id;
};

absl::StatusOr<FrameState> ReadFrame(const ContextPtr& ctx, BrowserPage& page) {
  ASSIGN_OR_RETURN(nlohmann::json tree, page.Call(ctx, "Page.getFrameTree"));
  // Missing keys give empty frame and loader ids rather than an error.
  const nlohmann::json frame =
      tree.value("frameTree", nlohmann::json::object()).value("frame", nlohmann::json::object());
  return FrameState{JsonText(frame, "id"), JsonText(frame, "loaderId")};
}

// Waits for the load event of a main-frame document other than `not_loader`.
absl::Status WaitLoad(const ContextPtr& ctx, BrowserPage& page, const FrameState& frame,
                      const std::string& not_loader) {
  // Matches any lifecycle event, but pages opened with KeepPageEvent only keep "load" ones;
  // WaitFor removes the matched event from the inbox.
  return page.events()
      .WaitFor(ctx,
               [&](const DevToolsEvent& e) {
                 return e.method == "Page.lifecycleEvent" &&
                        JsonText(e.params, "frameId") == frame.frame_id &&
                        JsonText(e.params, "loaderId") != not_loader;
               })
      .status();
}

// The last response the main frame received for a document: its status and
// headers (multi-valued headers come joined by line feeds).
struct DocumentResponse {
  int status = 0;
  net::HeaderList headers;
};

std::optional<DocumentResponse> LastDocumentResponse(BrowserPage& page,
                                                     const FrameState& frame) {
  // Peek leaves the responses in the inbox, so the status can be read again later; back() is the
  // latest, the final document after redirects.
  std::vector<DevToolsEvent> responses = page.events().Peek([&](const DevToolsEvent& e) {
    return e.method == "Network.responseReceived" &&
           JsonText(e.params, "frameId") == frame.frame_id;
  });
  if (responses.empty()) return std::nullopt;
  const nlohmann::json& response =
      responses.back().params.value("response", nlohmann::json::object());
  DocumentResponse out;
  if (auto s = response.find("status"); s != response.end() && s->is_number()) {
    // Read as a number of any kind and cast, so 404 and 404.0 both give 404.
    out.status = static_cast<int>(s->get<double>());
  }
  if (auto h = response.find("headers"); h != response.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) {
      if (!value.is_string()) continue;
      // One header entry per line: a Set-Cookie value "a=1\nb=2" gives two entries.
      for (absl::string_view v : absl::StrSplit(value.get_ref<const std::string&>(), '\n')) {
        out.headers.emplace_back(name, std::string(v));
      }
    }
  }
  return out;
}

// Gets a page ready before navigation: events, screen, user agent, cookies
// and the scripts that must run before the page's own.
absl::StatusOr<FrameState> SetUpPage(const ContextPtr& ctx, BrowserPage& page,
                                     const HeadlessOptions& opts, const std::string& url,
                                     const std::vector<Cookie>& cookies) {
  // Domains are enabled before anything loads: Page and lifecycle events for WaitLoad, Inspector
  // for the crash events that fail the session, Network for document responses.
  RETURN_IF_ERROR(page.Call(ctx, "Page.enable").status());
  RETURN_IF_ERROR(
      page.Call(ctx, "Page.setLifecycleEventsEnabled", {{"enabled", true}}).status());
  RETURN_IF_ERROR(page.Call(ctx, "Inspector.enable").status());
  // Caps the browser's response body buffers at 1 MiB in total and per resource.
  RETURN_IF_ERROR(page.Call(ctx, "Network.enable", {{"maxTotalBufferSize", 1 << 20},
                                                    {"maxResourceBufferSize", 1 << 20}})
                      .status());
  nlohmann::json metrics = {{"width", 1280},
                            {"height", 800},
                            {"deviceScaleFactor", 1},
                            {"mobile", false},
                            {"screenOrientation", {{"type", "landscapePrimary"}, {"angle", 0}}}};
  // Mobile usability swaps the desktop screen for a 375×812 phone screen at scale 2.
  if (opts.mobile_usability) {
    metrics = {{"width", 375}, {"height", 812}, {"deviceScaleFactor", 2}, {"mobile", true}};
  }
  RETURN_IF_ERROR(page.Call(ctx, "Emulation.setDeviceMetricsOverride", metrics).status());
  // The desktop user agent is sent even with phone metrics.
  RETURN_IF_ERROR(page.Call(ctx, "Emulation.setUserAgentOverride",
                            {{"userAgent", page.browser().desktop_user_agent()},
                             {"acceptLanguage", "en"}})
                      .status());
  if (std::optional<nlohmann::json> set = CookiesForPage(url, cookies)) {
    // A cookie failure is ignored; the page still loads, without them.
    page.Call(ctx, "Network.setCookies", *set).IgnoreError();
  }
  // The axe bundle is optional: an empty bundle is skipped and a failed preload only logged.
  if (std::string_view bundle = AxeBundle(); !bundle.empty()) {
    absl::Status preload =
        page.Call(ctx, "Page.addScriptToEvaluateOnNewDocument", {{"source", bundle}}).status();
    if (!preload.ok()) Logf("axe-core: EvalOnNewDocument preload: %s", preload.message());
  }
  // Both scripts are required; either failing aborts the page setup.
  for (std::string_view script : {kWebMCPCaptureScript, kDialogScript}) {
    RETURN_IF_ERROR(
        page.Call(ctx, "Page.addScriptToEvaluateOnNewDocument", {{"source", script}}).status());
  }
  // Read last, before any navigation, so blank_loader_id names the loader of the blank document
  // the page opened with.
  return ReadFrame(ctx, page);
}

}  // namespace

// ------------------------------------------------------------- helpers

CrawlOption WithFormAuth(model::CrawlFormAuth auth) {
  return [a = std::move(auth)](CrawlConfig& c) { c.form_auth = a; };
}

HeadlessOptions EffectiveHeadlessOptions(HeadlessOptions opts) {
  // A concurrency of 0 becomes 2; zero or negative durations take their defaults.
  if (opts.max_concurrency < 1) opts.max_concurrency = kDefaultMaxConcurrency;
  if (opts.wait_after_load < absl::Nanoseconds(1)) opts.wait_after_load = kDefaultWaitAfterLoad;
  if (opts.navigation_timeout < absl::Nanoseconds(1)) {
    opts.navigation_timeout = kDefaultNavigationTimeout;
  }
  return opts;
}

std::optional<nlohmann::json> CookiesForPage(const std::string& page_url,
                                             const std::vector<Cookie>& cookies) {
  // nullopt with no cookies or an unparsable page URL; the caller then sets none.
  if (cookies.empty()) return std::nullopt;
  absl::StatusOr<url::GenericURL> u = url::Parse(page_url);
  if (!u.ok()) return std::nullopt;
  nlohmann::json list = nlohmann::json::array();
  for (const Cookie& c : cookies) {
    list.push_back({{"name", c.name},
                    {"value", c.value},
                    {"domain", c.domain.empty() ? u->Hostname() : c.domain},
                    {"path", c.path.empty() ? "/" : c.path},
                    {"secure", c.secure || u->scheme == "https"},
                    {"url", page_url}});
  }
  return nlohmann::json{{"cookies", std::move(list)}};
}

std::vector<model::WebMCPTool> ParseScriptedTools(const nlohmann::json& answer) {
  if (!answer.is_string()) return {};
  const std::string& text = answer.get_ref<const std::string&>();
  // An empty string or "[]" short-cuts to no tools; text that is not a JSON array also gives none.
  if (text.empty() || text == "[]") return {};
  nlohmann::json list = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return {};
  std::vector<model::WebMCPTool> tools;
  for (const nlohmann::json& item : list) {
    if (!item.is_object()) continue;
    // Entries that are not objects are skipped; missing fields become "".
    tools.push_back({JsonText(item, "name"), JsonText(item, "description"),
                     JsonText(item, "input_schema")});
  }
  return tools;
}

void MergeScriptedTools(model::Result& page, const std::vector<model::WebMCPTool>& scripted) {
  // Tools declared in the HTML come first; a scripted tool is appended only when no declared tool
  // has its name, and scripted names are not checked against each other: declared {a} with
  // scripted {a, b, b} gives {a, b, b}.
  if (page.webmcp_tools.empty()) {
    page.webmcp_tools = scripted;
  } else {
    const size_t declared = page.webmcp_tools.size();
    for (const model::WebMCPTool& tool : scripted) {
      bool taken = false;
      for (size_t i = 0; i < declared; ++i) taken = taken || page.webmcp_tools[i].name == tool.name;
      if (!taken) page.webmcp_tools.push_back(tool);
    }
  }
  if (page.webmcp_tools.empty()) return;
  // Earlier WebMCP issues are replaced by those of the merged list; with no tools at all they stay
  // as they were.
  std::erase_if(page.seo_verification_errors,
                [](const model::VerificationIssue& i) { return i.category == "webmcp"; });
  for (model::VerificationIssue& issue : analysis::VerifyWebMCP(page.webmcp_tools)) {
    page.seo_verification_errors.push_back(std::move(issue));
  }
}

// ------------------------------------------------------------ HeadlessPool

// A counting semaphore whose waits end with the context.
class HeadlessPool::Slots {
 public:
  explicit Slots(int n) : free_(n) {}
  bool Acquire(const ContextPtr& ctx) {
    absl::MutexLock lock(&mu_);
    auto has_free = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return free_ > 0; };
    // False when the context ends before a slot frees; the count is then unchanged.
    if (!AwaitWithContext(mu_, absl::Condition(&has_free), ctx)) return false;
    --free_;
    return true;
  }
  void Release() {
    absl::MutexLock lock(&mu_);
    ++free_;
  }

 private:
  absl::Mutex mu_;
  int free_ ABSL_GUARDED_BY(mu_);
};

HeadlessPool::HeadlessPool(HeadlessOptions opts, std::vector<Cookie> cookies,
                           std::optional<model::CrawlFormAuth> login)
    : opts_(EffectiveHeadlessOptions(std::move(opts))),
      login_(std::move(login)),
      slots_(std::make_unique<Slots>(opts_.max_concurrency)),
      cookies_(std::move(cookies)) {}

HeadlessPool::~HeadlessPool() { close().IgnoreError(); }

void HeadlessPool::setCookies(std::vector<Cookie> cookies) {
  absl::MutexLock lock(&mu_);
  cookies_ = std::move(cookies);
}

absl::Status HeadlessPool::launch_error() {
  absl::MutexLock lock(&mu_);
  return launch_error_;
}

absl::Status HeadlessPool::close() {
  // The browser is taken out under mu_ and closed outside it, so getBrowser callers are not held
  // by a slow Close; the next getBrowser starts a new one, which counts as a launch.
  std::shared_ptr<Browser> browser;
  {
    absl::MutexLock lock(&mu_);
    browser = std::move(browser_);
  }
  return browser != nullptr ? browser->Close() : absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<Browser>> HeadlessPool::getBrowser(const ContextPtr& ctx) {
  absl::MutexLock lock(&mu_);
  // The shared browser is handed out while it is alive; otherwise a stored launch error wins over
  // trying again.
  if (browser_ != nullptr && browser_->Alive()) return browser_;
  if (!launch_error_.ok()) return launch_error_;
  if (browser_ != nullptr) {
    // It died under the crawl; pages still holding it let go of it later.
    browser_.reset();
  }
  // launches_ counts every start, the first included: after four, the next dead browser makes the
  // error permanent.
  if (launches_ >= kMaxLaunches) {
    launch_error_ = absl::UnavailableError(
        absl::StrCat("launch browser: the browser stopped ", launches_, " times"));
    return launch_error_;
  }
  ++launches_;
  absl::StatusOr<std::unique_ptr<Browser>> launched = Browser::Launch(ctx, opts_.browser_path);
  if (!launched.ok()) {
    // A launch cut short by the crawl's end is not stored, so it does not fail later calls.
    if (!ctx->Cancelled()) launch_error_ = launched.status();
    return launched.status();
  }
  browser_ = std::shared_ptr<Browser>(*std::move(launched));
  // The login runs with mu_ held, so other fetches wait in getBrowser until it ends; a failed
  // login is only logged and the crawl goes on without a session.
  if (login_.has_value() && !TrimSpace(login_->login_url).empty()) {
    if (absl::Status s = LogIn(ctx, *browser_); !s.ok()) {
      Logf("form login: %s", s.message());
    }
  }
  return browser_;
}

absl::Status HeadlessPool::LogIn(const ContextPtr& crawl_ctx, Browser& browser) {
  // The whole login shares one navigation timeout.
  ContextPtr ctx = Context::WithTimeout(crawl_ctx, ToChrono(opts_.navigation_timeout));
  // Only load events and document responses are kept on the login page.
  ASSIGN_OR_RETURN(std::unique_ptr<BrowserPage> page, browser.NewPage(ctx, KeepPageEvent));
  RETURN_IF_ERROR(page->Call(ctx, "Page.enable").status());
  RETURN_IF_ERROR(page->Call(ctx, "Page.setLifecycleEventsEnabled", {{"enabled", true}}).status());
  RETURN_IF_ERROR(page->Call(ctx, "Inspector.enable").status());
  RETURN_IF_ERROR(page->Call(ctx, "Emulation.setUserAgentOverride",
                             {{"userAgent", browser.desktop_user_agent()},
                              {"acceptLanguage", "en"}})
                      .status());
  RETURN_IF_ERROR(
      page->Call(ctx, "Page.addScriptToEvaluateOnNewDocument", {{"source", kDialogScript}})
          .status());
  ASSIGN_OR_RETURN(FrameState frame, ReadFrame(ctx, *page));
  const std::string login_url(TrimSpace(login_->login_url));
  ASSIGN_OR_RETURN(nlohmann::json nav, page->Call(ctx, "Page.navigate", {{"url", login_url}}));
  // A non-empty errorText means the navigation failed outright; user info is masked out of the URL
  // in the message.
  if (std::string err = JsonText(nav, "errorText"); !err.empty()) {
    return absl::UnavailableError(absl::StrCat("open ", url::MaskUserInfo(login_url), ": ", err));
  }
  const std::string form_loader = JsonText(nav, "loaderId");
  // Waits for the load of any document but the blank one the page opened with.
  if (absl::Status loaded = WaitLoad(ctx, *page, frame, frame.blank_loader_id); !loaded.ok()) {
    return Wrap(loaded, absl::StrCat("open ", url::MaskUserInfo(login_url)));
  }
  // Drops the form page's events, so the wait after submitting sees only later loads.
  page->events().Clear();
  ASSIGN_OR_RETURN(nlohmann::json answer,
                   page->CallFunction(ctx, kLoginFunction,
                                      nlohmann::json::array({login_->username_selector,
                                                             login_->password_selector,
                                                             login_->submit_selector,
                                                             login_->username,
                                                             login_->password})));
  // A non-empty string names what the form was missing.
  if (answer.is_string() && !answer.get<std::string>().empty()) {
    return absl::NotFoundError(answer.get<std::string>());
  }
  // A form that posts leads to a new page; one that logs in by script may
  // not. Either way the session cookie is in the browser afterwards.
  ContextPtr next = Context::WithTimeout(ctx, ToChrono(kLoginNavigationWait));
  // At most 10 s for a load from a loader other than the form's; no load is not an error, and
  // after a load the usual pause lets scripts store the session.
  if (WaitLoad(next, *page, frame, form_loader).ok()) {
    SleepFor(ctx, opts_.wait_after_load).IgnoreError();
  }
  return absl::OkStatus();
}

absl::StatusOr<HeadlessFetchResult> HeadlessPool::FetchURL(const ContextPtr& ctx,
                                                           const std::string& url,
                                                           const std::string& start_host) {
  // A slot is held for the whole fetch, axe and script reads included, and the Cleanup returns it
  // on every return path.
  if (!slots_->Acquire(ctx)) return ctx->Err();
  absl::Cleanup release = [this] { slots_->Release(); };
  // May wait while another fetch holds mu_ to launch a browser or log in.
  ASSIGN_OR_RETURN(std::shared_ptr<Browser> browser, getBrowser(ctx));

  ContextPtr page_ctx = Context::WithTimeout(ctx, ToChrono(opts_.navigation_timeout));
  absl::StatusOr<std::unique_ptr<BrowserPage>> opened = browser->NewPage(page_ctx, KeepPageEvent);
  if (!opened.ok()) return Wrap(opened.status(), "create page");
  BrowserPage& page = **opened;
  std::vector<Cookie> cookies;
  {
    absl::MutexLock lock(&mu_);
    // Copied under mu_, since setCookies may replace the list at any time.
    cookies = cookies_;
  }
  absl::StatusOr<FrameState> frame = SetUpPage(page_ctx, page, opts_, url, cookies);
  if (!frame.ok()) return Wrap(frame.status(), "create page");

  HeadlessFetchResult out;
  out.redirect_chain = {url};
  // Drops events from the setup, so the loads and responses read below belong to this navigation.
  page.events().Clear();
  const Clock::time_point start = Clock::now();
  auto elapsed_ms = [&start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  absl::StatusOr<nlohmann::json> nav = page.Call(page_ctx, "Page.navigate", {{"url", url}});
  if (!nav.ok()) return Wrap(nav.status(), "navigate");

  // A document answered with an error status is recorded as such, whatever
  // the browser shows in its place.
  auto error_status = [&]() -> bool {
    std::optional<DocumentResponse> doc = LastDocumentResponse(page, *frame);
    if (!doc.has_value() || doc->status < 400) return false;
    out.status = doc->status;
    out.headers = std::move(doc->headers);
    out.response_time_ms = elapsed_ms();
    return true;
  };
  // A document answered with 400 or more may already be known when navigate returns: its status
  // and headers are returned at once, without the load wait or any HTML.
  if (error_status()) return out;
  // errorText without an error status is a failed navigation, such as an unreachable host.
  if (std::string err = JsonText(*nav, "errorText"); !err.empty()) {
    return absl::UnavailableError(absl::StrCat("navigate: ", err));
  }
  if (absl::Status loaded = WaitLoad(page_ctx, page, *frame, frame->blank_loader_id);
      !loaded.ok()) {
    return Wrap(loaded, "wait load");
  }
  // The pause after load lets page scripts run before anything is read.
  RETURN_IF_ERROR(SleepFor(page_ctx, opts_.wait_after_load));
  out.response_time_ms = elapsed_ms();
  // Checked again, as an error response may only arrive after the load.
  if (error_status()) return out;

  std::string final_url = url;
  if (absl::StatusOr<std::string> current = page.CurrentURL(page_ctx);
      current.ok() && !current->empty()) {
    final_url = *current;
  }
  // Only the start URL and the final URL are recorded: a→b→c gives {a, c}.
  if (Identity(final_url) != Identity(url)) out.redirect_chain.push_back(final_url);
  if (!start_host.empty()) {
    absl::StatusOr<url::GenericURL> parsed = url::Parse(final_url);
    if (parsed.ok() && !url::URLInCrawlScope(start_host, &*parsed, opts_.scope)) {
      // A final URL out of crawl scope is reported as a 302 marked off-domain, with nothing read
      // from the page.
      out.status = 302;
      out.off_domain = true;
      return out;
    }
  }

  // An axe failure is kept as text and logged; the fetch goes on.
  absl::StatusOr<AxeResult> axe = runAxe(page_ctx, page, AxeBundle());
  if (axe.ok()) {
    out.accessibility = *std::move(axe);
  } else {
    out.accessibility_error = std::string(axe.status().message());
    Logf("axe-core: %s: %s", url, out.accessibility_error);
  }
  if (opts_.mobile_usability) out.mobile_issues = runMobileUsability(ctx, page);
  // The read script itself waits 1.5 s inside the page; a failed read leaves the tools empty.
  if (absl::StatusOr<nlohmann::json> tools = page.Evaluate(page_ctx, kWebMCPReadScript);
      tools.ok()) {
    out.webmcp_tools = ParseScriptedTools(*tools);
  }
  absl::StatusOr<std::string> html = page.OuterHTML(page_ctx);
  if (!html.ok()) return Wrap(html.status(), "get HTML");
  out.html = *std::move(html);
  // 200 when no document response was seen; otherwise its status when positive.
  out.status = 200;
  if (std::optional<DocumentResponse> doc = LastDocumentResponse(page, *frame)) {
    if (doc->status > 0) out.status = doc->status;
    out.headers = std::move(doc->headers);
  }
  return out;
}

// ------------------------------------------------------------ the crawl

namespace {

robots::RobotsTester BuildRobotsTester(const ContextPtr& ctx, const std::string& start_url,
                                       const std::string& user_agent, CrawlObserver* observer) {
  absl::StatusOr<url::GenericURL> u = url::Parse(start_url);
  // An unparsable start URL allows every URL.
  if (!u.ok()) return robots::AllowAllTester();
  net::Client client(std::make_shared<net::ContextRoundTripper>(ctx, net::NewCurlTransport()));
  net::HttpRequest req;
  // robots.txt sits at the start URL's scheme and host, whatever its path.
  req.url = absl::StrCat(u->scheme, "://", u->host, "/robots.txt");
  net::SetHeader(req.headers, "User-Agent", robots::RobotsUserAgent(user_agent));
  req.timeout = kRobotsTimeout;
  req.max_redirects = 10;
  req.max_body_bytes = static_cast<int64_t>(robots::kMaxFetchBytes);
  absl::StatusOr<net::HttpResponse> resp = client.Do(ctx, req);
  if (resp.ok() && observer != nullptr) {
    observer->OnRobotsTxt(req.url, resp->status_code, resp->body);
  }
  // A failed request is passed on as its status, so TesterFromFetch decides what a missing
  // robots.txt means.
  absl::StatusOr<robots::FetchedRobots> fetched =
      resp.ok() ? absl::StatusOr<robots::FetchedRobots>(
                      robots::FetchedRobots{resp->status_code, std::move(resp->body)})
                : absl::StatusOr<robots::FetchedRobots>(resp.status());
  return robots::TesterFromFetch(fetched, user_agent);
}

// What a worker learned about one URL, ready for the crawl thread.
struct PageOutcome {
  // The default kind is a failed fetch, the case Process returns without setting one.
  enum Kind { kFetchFailed, kHttpError, kOffDomain, kBuildFailed, kRendered } kind = kFetchFailed;
  std::string url;  // the normalised URL taken from the queue
  absl::Status error;
  model::Result result;
  // Same-site links to visit, and every link as read, for the link store.
  std::vector<std::string> links;
  std::optional<model::LinkList> page_links;
  // Counted into the accessibility totals on the crawl thread by Record.
  bool axe_failed = false;
  bool axe_scanned = false;
};

class HeadlessCrawl {
 public:
  // Workers number max_concurrency when js_render_opts sets it and one otherwise, while the pool's
  // slots default to two; results are kept when retain_results says so, or by default when there
  // is no callback.
  HeadlessCrawl(ContextPtr ctx, int64_t property_id, const ResultCallback& callback,
                const CrawlConfig& config, CrawlObserver* observer, std::string start_host,
                std::string site_domain)
      : ctx_(std::move(ctx)),
        property_id_(property_id),
        callback_(callback),
        config_(config),
        observer_(observer),
        start_host_(std::move(start_host)),
        site_domain_(std::move(site_domain)),
        opts_(EffectiveHeadlessOptions(config.js_render_opts.value_or(HeadlessOptions{}))),
        parallel_(config.js_render_opts && config.js_render_opts->max_concurrency >= 1
                      ? config.js_render_opts->max_concurrency
                      : 1),
        retain_(config.retain_results.value_or(!callback)),
        pool_(opts_, config.cookies, config.form_auth) {
    if (!config_.page_builder) config_.page_builder = DefaultPageBuilder();
    // The user agent is trimmed, and a blank one becomes the default.
    user_agent_ = TrimSpace(config_.user_agent).empty() ? std::string(kDefaultUserAgent)
                                                        : std::string(TrimSpace(config_.user_agent));
  }

  absl::StatusOr<std::vector<model::Result>> Run(const std::string& start_url) {
    // robots.txt is fetched once, before any page.
    robots_ = BuildRobotsTester(ctx_, start_url, user_agent_, observer_);
    Enqueue(start_url, 0);
    for (const std::string& seed : config_.seed_urls) {
      if (!TrimSpace(seed).empty()) Enqueue(seed, 0);
    }
    std::vector<std::thread> workers;
    // Workers start at once and wait on HasJobOrDone until jobs arrive.
    for (int i = 0; i < parallel_; ++i) workers.emplace_back([this] { Work(); });
    // Runs on every return: sets no_more_jobs_, joins the workers after their current job, then
    // closes the browser.
    absl::Cleanup stop_workers = [&] {
      {
        absl::MutexLock lock(&mu_);
        no_more_jobs_ = true;
      }
      for (std::thread& w : workers) w.join();
      pool_.close().IgnoreError();
    };

    int in_flight = 0;
    absl::Status fatal;
    // Admits URLs while fewer than parallel_ are in flight, so jobs_ never holds more; max_pages
    // counts pages in flight as well as delivered ones, e.g. with a limit of 10, 8 delivered and 2
    // in flight nothing more is admitted.
    while (true) {
      // A page limit counts the pages on their way too.
      while (fatal.ok() && in_flight < parallel_ && !queue_.empty() && !ctx_->Cancelled() &&
             (config_.max_pages <= 0 || total_ + in_flight < config_.max_pages)) {
        auto [next, depth] = std::move(queue_.front());
        queue_.pop_front();
        if (std::optional<std::string> u = Admit(next)) {
          // depth_of_ is crawl-thread state and needs no lock; mu_ guards only the job queue.
          depth_of_[*u] = depth;
          absl::MutexLock lock(&mu_);
          jobs_.push_back(*std::move(u));
          ++in_flight;
        }
      }
      // Nothing in flight after the fill means the queue is empty, the limit reached, the context
      // ended or a fatal error set.
      if (in_flight == 0) break;
      PageOutcome outcome;
      {
        absl::MutexLock lock(&mu_);
        // Outcomes come in the order workers finish, not the order URLs were admitted.
        mu_.Await(absl::Condition(
            +[](std::deque<PageOutcome>* d) { return !d->empty(); }, &outcomes_));
        outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
      }
      --in_flight;
      if (outcome.kind == PageOutcome::kFetchFailed) {
        // Once the browser cannot be started the crawl stops admitting and drops such outcomes,
        // draining the ones still in flight.
        if (absl::Status launch = pool_.launch_error(); !launch.ok()) {
          fatal = launch;
          continue;
        }
        // A fetch cut short by the end of the crawl learned nothing.
        if (ctx_->Cancelled()) continue;
      }
      Record(std::move(outcome));
    }
    // Stops the workers now, before results are returned; moving the cleanup out keeps it from
    // running a second time.
    std::move(stop_workers).Invoke();
    // A launch failure returns the error instead of partial results.
    if (!fatal.ok()) return fatal;

    if (axe_scanned_ + axe_failed_ > 0) {
      Logf("accessibility: scanned %d pages, %d with issues, %d axe failures", axe_scanned_,
           axe_with_issues_, axe_failed_);
    }
    // The completion event is sent only for a crawl that was not cancelled.
    if (observer_ != nullptr && !ctx_->Cancelled()) {
      observer_->OnEvent(kEventComplete, nlohmann::json{{"total", total_},
                                                        {"axe_scanned", axe_scanned_},
                                                        {"axe_failed", axe_failed_},
                                                        {"axe_pages_with_issues",
                                                         axe_with_issues_}});
    }
    return std::move(results_);
  }

 private:
  // `depth`: link steps from a start URL.
  void Enqueue(std::string raw, int depth) { queue_.emplace_back(std::move(raw), depth); }

  // The queue step before a fetch: the normalised URL to fetch, or nullopt
  // when the URL is skipped (visited, unparsable, out of scope, not
  // content) or disallowed by robots.txt (then its result is recorded here).
  std::optional<std::string> Admit(const std::string& raw) {
    std::string u = url::NormalizeURL(raw);
    // A URL is marked visited before the scope checks, so a skipped one is never looked at again;
    // an empty normalised form is skipped.
    if (u.empty() || !visited_.insert(u).second) return std::nullopt;
    absl::StatusOr<url::GenericURL> parsed = url::Parse(u);
    if (!parsed.ok() || !url::HostInCrawlScope(start_host_, parsed->Hostname(), opts_.scope) ||
        url::IsNonContentURL(&*parsed)) {
      return std::nullopt;
    }
    // True here means robots.txt disallows the URL.
    if (robots_(u)) {
      if (config_.respect_robots) {
        if (observer_ != nullptr) observer_->OnRobotsDisallowed(u);
        return std::nullopt;
      }
      // With robots.txt not respected the URL is still not fetched: a result with status 200 and
      // robots_disallowed set is delivered in its place.
      model::Result r;
      r.id = URLUUID(u);
      r.url = u;
      r.status_code = 200;
      r.redirect_chain = {u};
      r.robots_disallowed = true;
      Deliver(std::move(r));
      return std::nullopt;
    }
    Progress({{"stage", "request"}, {"url", u}, {"msg", absl::StrCat("Visiting ", u)}});
    return u;
  }

  void Work() {
    while (true) {
      std::string u;
      {
        absl::MutexLock lock(&mu_);
        // With no_more_jobs_ set a worker still takes any queued job, returning only when jobs_ is
        // empty.
        mu_.Await(absl::Condition(this, &HeadlessCrawl::HasJobOrDone));
        if (jobs_.empty()) return;
        u = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The page is processed outside the lock, so other workers and the crawl thread go on
      // meanwhile.
      PageOutcome outcome = Process(u);
      absl::MutexLock lock(&mu_);
      outcomes_.push_back(std::move(outcome));
    }
  }

  bool HasJobOrDone() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !jobs_.empty() || no_more_jobs_;
  }

  // Fetches and builds one page, on a worker thread.
  PageOutcome Process(const std::string& u) {
    PageOutcome out;
    out.url = u;
    absl::StatusOr<HeadlessFetchResult> fetched = pool_.FetchURL(ctx_, u, start_host_);
    // A failed fetch keeps the default kind, with a bare result that is still verified.
    if (!fetched.ok()) {
      out.error = fetched.status();
      out.result = BareResult(u, {u});
      out.result.seo_verification_errors = analysis::Verify(out.result);
      return out;
    }
    HeadlessFetchResult& f = *fetched;
    const std::vector<std::string> chain =
        f.redirect_chain.empty() ? std::vector<std::string>{u} : f.redirect_chain;
    // Hops in the chain: {a, c} gives 1, a lone URL 0.
    const int redirects = std::max(0, static_cast<int>(chain.size()) - 1);
    // Off-domain is checked before the status, since it comes with a 302.
    if (f.off_domain || f.status >= 400) {
      out.kind = f.off_domain ? PageOutcome::kOffDomain : PageOutcome::kHttpError;
      out.result = BareResult(u, chain);
      out.result.status_code = f.status;
      out.result.redirect_count = redirects;
      out.result.response_time_ms = f.response_time_ms;
      out.result.seo_verification_errors = analysis::Verify(out.result);
      return out;
    }

    analysis::PageInput input;
    // The page is analysed under the final URL of the chain.
    input.page_url = chain.back();
    input.site_domain = site_domain_;
    input.extractors = config_.extractors;
    input.status_code = f.status;
    input.redirect_count = redirects;
    input.redirect_chain = chain;
    input.response_time_ms = f.response_time_ms;
    if (f.headers.has_value()) {
      input.content_encoding = net::GetHeader(*f.headers, "Content-Encoding");
      input.x_robots_tag = net::GetHeader(*f.headers, "X-Robots-Tag");
      input.security_headers = analysis::CollectHeaders(&*f.headers);
    }
    input.jsonld_mode = config_.jsonld_mode;
    input.html = std::move(f.html);
    absl::StatusOr<html::Document> doc = html::Document::Parse(input.html);
    // The document is parsed once for the builder; when parsing fails the builder still runs,
    // without it.
    if (doc.ok()) input.document = &*doc;
    absl::StatusOr<analysis::BuiltPage> built = config_.page_builder(std::move(input));
    if (!built.ok()) {
      out.kind = PageOutcome::kBuildFailed;
      out.error = built.status();
      out.links.clear();
      out.result = BareResult(u, chain);
      out.result.status_code = f.status;
      out.result.response_time_ms = f.response_time_ms;
      out.result.seo_verification_errors = analysis::Verify(out.result);
      return out;
    }
    out.kind = PageOutcome::kRendered;
    // Links are followed only when the HTML parsed; the full link list is kept either way.
    if (doc.ok()) out.links = std::move(built->same_site_links);
    out.page_links = std::move(built->links);
    model::Result& r = built->result;
    // A failed scan is only counted; a completed one fills the result's accessibility fields.
    if (!f.accessibility_error.empty()) {
      out.axe_failed = true;
    } else if (f.accessibility.has_value()) {
      auto [result, issues] = axeResultToAccessibility(&*f.accessibility);
      r.accessibility_scanned = true;
      r.accessibility_result = std::move(result);
      r.accessibility_verification_errors = std::move(issues);
      out.axe_scanned = true;
    }
    // Mobile issues join the SEO verification errors.
    for (model::VerificationIssue& issue : f.mobile_issues) {
      r.seo_verification_errors.push_back(std::move(issue));
    }
    MergeScriptedTools(r, f.webmcp_tools);
    out.result = std::move(r);
    return out;
  }

  static model::Result BareResult(const std::string& u, std::vector<std::string> chain) {
    model::Result r;
    r.id = URLUUID(u);
    r.url = u;
    r.redirect_chain = std::move(chain);
    return r;
  }

  // Stores one page's outcome, on the crawl thread.
  void Record(PageOutcome o) {
    switch (o.kind) {
      case PageOutcome::kFetchFailed:
        Deliver(std::move(o.result));
        Progress({{"stage", "error"}, {"url", o.url}, {"msg", std::string(o.error.message())}});
        return;
      case PageOutcome::kHttpError: {
        const int status = o.result.status_code;
        Deliver(std::move(o.result));
        Progress({{"stage", "error"}, {"url", o.url}, {"msg", absl::StrCat("HTTP ", status)}});
        return;
      }
      case PageOutcome::kOffDomain:
        Deliver(std::move(o.result));
        Progress({{"stage", "response"},
                  {"url", o.url},
                  {"msg", "Stopped at off-domain redirect"}});
        return;
      case PageOutcome::kBuildFailed:
        Deliver(std::move(o.result));
        return;
      case PageOutcome::kRendered:
        break;
    }
    if (o.axe_failed) ++axe_failed_;
    if (o.axe_scanned) {
      ++axe_scanned_;
      if (!o.result.accessibility_verification_errors.empty()) ++axe_with_issues_;
    }
    Progress({{"stage", "response"}, {"url", o.result.url}, {"title", o.result.title}});
    Deliver(std::move(o.result), o.page_links ? &*o.page_links : nullptr);
    // One step below the page's own depth; a max_depth of 0 or less means no limit, and with 2 the
    // links of a depth-2 page are dropped.
    const int depth = depth_of_[o.url] + 1;
    if (config_.max_depth > 0 && depth > config_.max_depth) return;
    for (std::string& link : o.links) {
      // A cheap skip for links already visited; Admit checks again after normalising.
      if (visited_.contains(link)) continue;
      absl::StatusOr<url::GenericURL> parsed = url::Parse(link);
      if (!parsed.ok() || !url::HostInCrawlScope(start_host_, parsed->Hostname(), opts_.scope)) {
        continue;
      }
      Enqueue(std::move(link), depth);
    }
  }

  // Stores a result: to the list (when kept), the callback and the
  // "crawl:result" event.
  void Deliver(model::Result r, const model::LinkList* links = nullptr) {
    // total_ counts every delivered result, errors and robots-disallowed ones included.
    ++total_;
    // A failing callback does not stop the crawl.
    if (callback_) callback_(property_id_, r, links).IgnoreError();
    if (observer_ != nullptr) observer_->OnEvent(kEventResult, std::cref(r));
    if (retain_) results_.push_back(std::move(r));
  }

  void Progress(nlohmann::json payload) {
    if (observer_ != nullptr) observer_->OnEvent(kEventProgress, payload);
  }

  const ContextPtr ctx_;
  const int64_t property_id_;
  // A reference: the callback must outlive the crawl, as it does inside CrawlHeadless.
  const ResultCallback& callback_;
  CrawlConfig config_;
  CrawlObserver* const observer_;
  const std::string start_host_;
  const std::string site_domain_;
  const HeadlessOptions opts_;
  const int parallel_;
  const bool retain_;
  std::string user_agent_;
  robots::RobotsTester robots_;
  // Declared after opts_, so it is built from the options already given their defaults.
  HeadlessPool pool_;

  // Crawl thread only.
  std::deque<std::pair<std::string, int>> queue_;  // URL, depth
  absl::flat_hash_set<std::string> visited_;
  absl::flat_hash_map<std::string, int> depth_of_;  // depth of each admitted URL
  std::vector<model::Result> results_;
  int64_t total_ = 0;
  int axe_scanned_ = 0;
  int axe_failed_ = 0;
  int axe_with_issues_ = 0;

  absl::Mutex mu_;
  std::deque<std::string> jobs_ ABSL_GUARDED_BY(mu_);
  std::deque<PageOutcome> outcomes_ ABSL_GUARDED_BY(mu_);
  bool no_more_jobs_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace

// Runs the whole crawl on the calling thread and returns when it ends.
absl::StatusOr<std::vector<model::Result>> CrawlHeadless(
    const ContextPtr& ctx, int64_t property_id, const std::string& start_url,
    const std::string& start_host, const ResultCallback& callback,
    const std::string& site_domain, const CrawlConfig& config, CrawlObserver* observer) {
  HeadlessCrawl crawl(ctx, property_id, callback, config, observer, start_host, site_domain);
  return crawl.Run(start_url);
}

HeadlessCrawler NewHeadlessCrawler() { return CrawlHeadless; }

}  // namespace orbisk::crawl
