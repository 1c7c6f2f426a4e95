#include "crawl/scraper.h"

#include <array>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <deque>
#include <thread>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/numeric/int128.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "analysis/link_graph.h"
#include "analysis/security_headers.h"
#include "analysis/seo_checks.h"
#include "common/hash.h"
#include "common/text.h"
#include "crawl/robots.h"
#include "html/document.h"
#include "net/charset.h"
#include "net/curl_transport.h"
#include "net/http_client.h"
#include "net/layers.h"
#include "net/sniff.h"
#include "url/generic_url.h"
#include "url/keys.h"
#include "url/user_info.h"
#include "url/whatwg_url.h"

namespace orbisk::crawl {

// ---------------------------------------------------------------- options

CrawlOption WithProxy(std::shared_ptr<net::Pool> pool,
                      std::function<std::string()> get_list_url) {
  return [pool = std::move(pool), get = std::move(get_list_url)](CrawlConfig& c) {
    c.proxy_pool = pool;
    c.get_list_url = get;
  };
}

CrawlOption WithJSRendering(HeadlessOptions options) {
  return [o = std::move(options)](CrawlConfig& c) { c.js_render_opts = o; };
}

CrawlOption WithUserAgent(std::string user_agent) {
  return [v = std::move(user_agent)](CrawlConfig& c) { c.user_agent = v; };
}

CrawlOption WithHeaders(std::map<std::string, std::string> headers) {
  return [v = std::move(headers)](CrawlConfig& c) { c.headers = v; };
}

CrawlOption WithSeedURLs(std::vector<std::string> seed_urls) {
  return [v = std::move(seed_urls)](CrawlConfig& c) { c.seed_urls = v; };
}

CrawlOption WithExtractors(std::vector<ExtractorConfig> extractors) {
  return [v = std::move(extractors)](CrawlConfig& c) { c.extractors = v; };
}

CrawlOption WithScope(std::string scope) {
  return [v = std::move(scope)](CrawlConfig& c) { c.scope = v; };
}

CrawlOption WithCookies(std::vector<Cookie> cookies) {
  return [v = std::move(cookies)](CrawlConfig& c) { c.cookies = v; };
}

CrawlOption WithJSONLDMode(std::string mode) {
  return [v = std::move(mode)](CrawlConfig& c) { c.jsonld_mode = v; };
}

CrawlOption WithRetainResults(bool retain) {
  return [retain](CrawlConfig& c) { c.retain_results = retain; };
}

CrawlOption WithRequestTimeout(absl::Duration timeout) {
  return [timeout](CrawlConfig& c) { c.request_timeout = timeout; };
}

CrawlOption WithPageBuilder(PageBuilder builder) {
  return [b = std::move(builder)](CrawlConfig& c) { c.page_builder = b; };
}

CrawlOption WithConcurrency(int concurrency) {
  return [concurrency](CrawlConfig& c) { c.concurrency = concurrency; };
}

CrawlOption WithMaxPages(int64_t max_pages) {
  return [max_pages](CrawlConfig& c) { c.max_pages = max_pages; };
}

CrawlOption WithMaxDepth(int max_depth) {
  return [max_depth](CrawlConfig& c) { c.max_depth = max_depth; };
}

CrawlOption WithMaxRate(double requests_per_second) {
  return [requests_per_second](CrawlConfig& c) { c.max_rate = requests_per_second; };
}

CrawlOption WithRespectRobots(bool respect) {
  return [respect](CrawlConfig& c) { c.respect_robots = respect; };
}

absl::Duration RetryAfterDelay(std::string_view value, absl::Time now) {
  const std::string_view v = TrimSpace(value);
  if (v.empty()) return kDefaultRetryAfter;
  absl::Duration d;
  if (int64_t seconds = 0; absl::SimpleAtoi(absl::string_view(v.data(), v.size()), &seconds)) {
    if (seconds < 0) return kDefaultRetryAfter;
    d = seconds >= absl::ToInt64Seconds(kMaxRetryAfter) ? kMaxRetryAfter
                                                         : absl::Seconds(seconds);
  } else {
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (the obsolete forms are
    // taken as unreadable).
    absl::Time at;
    std::string err;
    if (!absl::ParseTime("%a, %d %b %Y %H:%M:%S GMT", std::string(v), absl::UTCTimeZone(),
                         &at, &err)) {
      return kDefaultRetryAfter;
    }
    d = at - now;
  }
  return std::clamp(d, absl::ZeroDuration(), kMaxRetryAfter);
}

namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
      .count();
}

// A 128-bit digest of a URL text (SHA-256, cut): the crawl's bookkeeping
// keys, so that it does not grow with the length of the URLs.
absl::uint128 UrlKey(std::string_view s) {
  const std::array<unsigned char, 32> md = Sha256(s);
  uint64_t hi = 0, lo = 0;
  std::memcpy(&hi, md.data(), 8);
  std::memcpy(&lo, md.data() + 8, 8);
  return absl::MakeUint128(hi, lo);
}

// The identities visited so far.
class VisitedSet {
 public:
  // True when `identity` was not there yet.
  bool Insert(std::string_view identity) { return keys_.insert(UrlKey(identity)).second; }
  bool Contains(std::string_view identity) const { return keys_.contains(UrlKey(identity)); }

 private:
  absl::flat_hash_set<absl::uint128> keys_;
};

// The URL identity: the WHATWG serialisation. nullopt when it does not parse.
std::optional<std::string> Identity(std::string_view raw) {
  absl::StatusOr<url::WhatwgURL> u = url::ParseWhatwg(raw);
  if (!u.ok()) return std::nullopt;
  return u->Serialize();
}

// The texts the pending links of a crawl refer to, each kept once however
// many pages link to it, and dropped when no pending link refers to it any
// more. Depth-first crawling keeps the unvisited links of every page on the
// current path, and that path grows with the site; the table keeps the cost
// of a pending link at four bytes plus its text once.
class LinkTable {
 public:
  uint32_t Intern(std::string_view text) {
    auto it = index_.find(text);
    if (it != index_.end()) {
      ++slots_[it->second].refs;
      return it->second;
    }
    uint32_t id;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      id = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot& slot = slots_[id];
    slot.text.assign(text);
    slot.refs = 1;
    // Slots never move (deque), so the key may view the slot's text.
    index_.emplace(std::string_view(slot.text), id);
    return id;
  }
  // Valid while the id holds a reference.
  std::string_view Text(uint32_t id) const { return slots_[id].text; }
  void Release(uint32_t id) {
    Slot& slot = slots_[id];
    if (--slot.refs > 0) return;
    index_.erase(std::string_view(slot.text));
    std::string().swap(slot.text);
    free_.push_back(id);
  }

 private:
  struct Slot {
    std::string text;
    uint32_t refs = 0;
  };
  std::deque<Slot> slots_;
  std::vector<uint32_t> free_;
  absl::flat_hash_map<std::string_view, uint32_t> index_;
};

// The links of one page still to be looked at, in document order: each is
// either a URL to visit or the text of a "Skipping external link:" line.
class LinkFrame {
 public:
  void Add(bool visit, uint32_t id) { links_.push_back(id << 1 | (visit ? 1u : 0u)); }
  bool Done() const { return next_ >= links_.size(); }
  // The next link: whether to visit it, and its id in the LinkTable.
  std::pair<bool, uint32_t> Next() {
    uint32_t v = links_[next_++];
    return {(v & 1u) != 0, v >> 1};
  }
  bool empty() const { return links_.empty(); }

 private:
  std::vector<uint32_t> links_;
  size_t next_ = 0;
};

// Redirect bookkeeping of one fetch: count and chain stored under the URLs
// the redirect policy saw.
struct Redirects {
  int count = 0;
  std::vector<std::string> chain;
};

struct FetchState {
  Clock::time_point start;
  // When the exchange ended: the body read, or the failure.
  Clock::time_point done;
  // Time the exchange stood still while its header-phase result was handed
  // over (a full saver queue holds the callback): not the server's time.
  Clock::duration held{};
  absl::flat_hash_map<std::string, Redirects> redirects;
  // Every URL requested, for dropping their content-encoding entries.
  std::vector<std::string> urls;
  // The fetch made its header-phase result (or, failing, its failure
  // result).
  bool recorded = false;
  // The response whose head arrived (and got its header-phase result).
  std::optional<std::string> head_url;
  std::string head_encoding;
  // A redirect the policy refused: the URLs requested and the target.
  std::vector<std::string> refused_chain;
};

// One URL fetched: the request and what came back. `state` is on the heap
// because the exchange's handlers point at it.
struct Fetched {
  std::string request_url;
  int depth = 0;
  std::unique_ptr<FetchState> state;
  absl::StatusOr<net::HttpResponse> resp = absl::UnknownError("not fetched");
};

// The answers that ask a crawler to slow down.
bool AsksToSlowDown(int status) { return status == 429 || status == 503; }

// The result list of a crawl: the order in which responses first arrived,
// and the position of each result still waiting for its replacement.
class ResultStore {
 public:
  explicit ResultStore(bool retain) : retain_(retain) {}

  void Append(const model::Result& r) {
    absl::uint128 key = UrlKey(r.url);
    absl::MutexLock lock(&mu_);
    pending_[key] = total_;
    AppendLocked(r);
  }

  void Replace(const model::Result& r) {
    absl::uint128 key = UrlKey(r.url);
    absl::MutexLock lock(&mu_);
    auto it = pending_.find(key);
    if (it == pending_.end()) {
      AppendLocked(r);
      return;
    }
    if (retain_) results_[static_cast<size_t>(it->second)] = r;
    pending_.erase(it);
  }

  int64_t total() const {
    absl::MutexLock lock(&mu_);
    return total_;
  }

  std::vector<model::Result> Take() {
    absl::MutexLock lock(&mu_);
    return std::move(results_);
  }

 private:
  void AppendLocked(const model::Result& r) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    ++total_;
    if (retain_) results_.push_back(r);
  }

  const bool retain_;
  mutable absl::Mutex mu_;
  int64_t total_ ABSL_GUARDED_BY(mu_) = 0;
  std::vector<model::Result> results_ ABSL_GUARDED_BY(mu_);
  // URL key -> position.
  absl::flat_hash_map<absl::uint128, int64_t> pending_ ABSL_GUARDED_BY(mu_);
};

// When the next request may be sent: at most one per interval when a rate
// is set, and none before the end of a pause a 429 or 503 answer asked for.
class Pacer {
 public:
  explicit Pacer(double rate)
      : interval_(rate > 0 ? absl::Seconds(1.0 / rate) : absl::ZeroDuration()) {}

  // Waits for the next request's turn; false when `ctx` was cancelled first.
  bool Wait(const ContextPtr& ctx) {
    absl::Time at;
    {
      absl::MutexLock lock(&mu_);
      at = std::max(absl::Now(), not_before_);
      if (interval_ > absl::ZeroDuration()) {
        at = std::max(at, next_);
        next_ = at + interval_;
      }
    }
    while (true) {
      if (ctx->Cancelled()) return false;
      const absl::Duration left = at - absl::Now();
      if (left <= absl::ZeroDuration()) return true;
      absl::SleepFor(std::min(left, absl::Milliseconds(50)));
    }
  }

  // No request is sent before `d` from now.
  void PauseFor(absl::Duration d) {
    absl::MutexLock lock(&mu_);
    not_before_ = std::max(not_before_, absl::Now() + d);
  }

 private:
  const absl::Duration interval_;
  absl::Mutex mu_;
  absl::Time next_ ABSL_GUARDED_BY(mu_) = absl::InfinitePast();
  absl::Time not_before_ ABSL_GUARDED_BY(mu_) = absl::InfinitePast();
};

// What a link's absolute URL means to the crawl.
struct LinkFacts {
  enum Kind { kSkip, kOutOfScope, kInScope } kind = kSkip;
  std::string target;  // in scope: the URL to visit, as linked
  std::string id;      // in scope: the identity of its normalised form
};

// Sorts a page's links into visits and skipped external links. What a link
// means depends on its URL alone, and a site's pages link to the same URLs
// over and over, so the answers are remembered. One sorter per thread.
class LinkSorter {
 public:
  LinkSorter(std::string start_host, std::string scope)
      : start_host_(std::move(start_host)), scope_(std::move(scope)) {}

  // The URL the links of a page resolve against: the href of its base
  // element resolved against the page URL, else the page URL. nullopt when
  // the page URL does not parse.
  static std::optional<url::WhatwgURL> Base(const std::string& page_url,
                                            const model::LinkList& list) {
    absl::StatusOr<url::WhatwgURL> page = url::ParseWhatwg(page_url);
    if (!page.ok()) return std::nullopt;
    if (list.base_href.has_value()) {
      absl::StatusOr<url::WhatwgURL> bu = url::ParseWhatwg(*list.base_href, &*page);
      if (bu.ok()) return *std::move(bu);
    }
    return *std::move(page);
  }

  // The link's absolute URL without fragment; empty for fragment-only links
  // and links that do not resolve.
  static std::string Resolve(std::string_view href, const url::WhatwgURL& base) {
    if (!href.empty() && href.front() == '#') return "";
    absl::StatusOr<url::WhatwgURL> u = url::ParseWhatwg(href, &base);
    if (!u.ok()) return "";
    u->ClearFragment();
    return u->Serialize();
  }

  const LinkFacts& FactsOf(const std::string& abs) {
    auto it = link_facts_.find(abs);
    if (it != link_facts_.end()) return it->second;
    if (link_facts_.size() >= kMaxRememberedLinks) link_facts_.clear();
    LinkFacts facts;
    absl::StatusOr<url::GenericURL> u = url::Parse(abs);
    if (u.ok() && !url::IsNonContentURL(&*u)) {
      if (!HostInScope(u->Hostname())) {
        facts.kind = LinkFacts::kOutOfScope;
      } else if (std::string normalized = url::NormalizeURL(abs); !normalized.empty()) {
        if (std::optional<std::string> id = Identity(normalized)) {
          facts.kind = LinkFacts::kInScope;
          facts.target = abs;
          facts.id = *std::move(id);
        }
      }
    }
    return link_facts_.emplace(abs, std::move(facts)).first->second;
  }

 private:
  // HostInCrawlScope for the crawl's start host and scope, remembered per
  // host (a site's links name few hosts).
  bool HostInScope(const std::string& host) {
    auto it = host_in_scope_.find(host);
    if (it != host_in_scope_.end()) return it->second;
    if (host_in_scope_.size() >= kMaxRememberedHosts) host_in_scope_.clear();
    bool in = url::HostInCrawlScope(start_host_, host, scope_);
    host_in_scope_.emplace(host, in);
    return in;
  }

  const std::string start_host_;
  const std::string scope_;
  static constexpr size_t kMaxRememberedHosts = 4096;
  absl::flat_hash_map<std::string, bool> host_in_scope_;
  static constexpr size_t kMaxRememberedLinks = 8192;
  absl::flat_hash_map<std::string, LinkFacts> link_facts_;
};

// One call of Crawl over HTTP.
class HttpCrawl {
 public:
  HttpCrawl(ContextPtr ctx, int64_t property_id, ResultCallback callback,
            CrawlConfig config, CrawlObserver* observer, std::string start_host,
            std::string site_domain)
      : ctx_(std::move(ctx)),
        property_id_(property_id),
        callback_(std::move(callback)),
        config_(std::move(config)),
        observer_(observer),
        start_host_(std::move(start_host)),
        site_domain_(std::move(site_domain)),
        encodings_(std::make_shared<net::ContentEncodingMap>()),
        pacer_(config_.max_rate),
        store_(config_.retain_results.value_or(!callback_)),
        sorter_(start_host_, config_.scope) {
    if (!config_.page_builder) config_.page_builder = DefaultPageBuilder();
    config_.concurrency = std::clamp(config_.concurrency, 1, kMaxConcurrency);
    user_agent_ = TrimSpace(config_.user_agent).empty() ? std::string(kDefaultUserAgent)
                                                        : config_.user_agent;
    std::shared_ptr<net::RoundTripper> t = net::NewCurlTransport();
    if (config_.proxy_pool) {
      std::vector<net::ProxyOption> opts = {net::WithAttemptTimeout(absl::Seconds(10))};
      if (config_.get_list_url) opts.push_back(net::WithListURLGetter(config_.get_list_url));
      t = net::NewRoundTripper(config_.proxy_pool, t, opts);
    }
    t = std::make_shared<net::CompressionRoundTripper>(t, encodings_);
    t = std::make_shared<net::ContextRoundTripper>(ctx_, t);
    client_ = net::Client(t);
  }

  void Run(const std::string& start_url) {
    robots_ = BuildRobotsTester(start_url);
    std::vector<std::string> starts;
    for (const std::string& seed : config_.seed_urls) {
      if (!TrimSpace(seed).empty()) starts.push_back(seed);
    }
    starts.push_back(start_url);
    if (config_.concurrency == 1 && config_.max_depth <= 0) {
      for (const std::string& start : starts) VisitTree(start);
    } else {
      RunConcurrent(starts);
    }
    if (observer_ != nullptr && !ctx_->Cancelled()) {
      Event(kEventComplete, nlohmann::json{{"total", store_.total()}});
    }
  }

  std::vector<model::Result> TakeResults() { return store_.Take(); }

 private:
  // ------------------------------------------------------------ robots.txt

  robots::RobotsTester BuildRobotsTester(const std::string& start_url) {
    absl::StatusOr<url::GenericURL> u = url::Parse(start_url);
    if (!u.ok()) return robots::AllowAllTester();
    net::HttpRequest req;
    req.url = absl::StrCat(u->scheme, "://", u->host, "/robots.txt");
    net::SetHeader(req.headers, "User-Agent", robots::RobotsUserAgent(user_agent_));
    req.timeout = config_.request_timeout;
    req.max_body_bytes = static_cast<int64_t>(robots::kMaxFetchBytes);
    FetchState state;
    SetRedirectPolicy(req, state, /*check_robots=*/false);
    pacer_.Wait(ctx_);
    absl::StatusOr<net::HttpResponse> resp = client_.Do(ctx_, req);
    ForgetEncodings(req.url, state, resp.ok() ? &*resp : nullptr);
    absl::StatusOr<robots::FetchedRobots> fetched;
    if (resp.ok()) {
      if (observer_ != nullptr) observer_->OnRobotsTxt(req.url, resp->status_code, resp->body);
      fetched = robots::FetchedRobots{resp->status_code, std::move(resp->body)};
    } else {
      fetched = resp.status();
    }
    return robots::TesterFromFetch(fetched, user_agent_);
  }

  // ------------------------------------------------------------ depth first

  // Visits `url` and then, depth first, every link reached from it. The
  // pages on the current path keep only their pending links.
  void VisitTree(std::string_view url) {
    std::vector<LinkFrame> stack;
    if (LinkFrame f = Visit(url); !f.empty()) stack.push_back(std::move(f));
    while (!stack.empty()) {
      if (PageLimitReached()) return;
      if (stack.back().Done()) {
        stack.pop_back();
        continue;
      }
      auto [visit, id] = stack.back().Next();
      // The link handler does nothing once the crawl is cancelled.
      if (!ctx_->Cancelled()) {
        if (!visit) {
          Line(std::string("Skipping external link: ").append(links_.Text(id)));
        } else if (LinkFrame f = Visit(std::string(links_.Text(id))); !f.empty()) {
          stack.push_back(std::move(f));
        }
      }
      links_.Release(id);
    }
  }

  // Fetches one URL unless its identity was visited; returns the page's
  // links when it was an HTML page (else an empty frame).
  LinkFrame Visit(std::string_view raw) {
    absl::StatusOr<url::WhatwgURL> parsed = url::ParseWhatwg(raw);
    if (!parsed.ok()) return {};
    // A page is known by its normalised URL, but fetched as it was linked:
    // many servers answer /dir with 404 where /dir/ is the page.
    std::optional<std::string> identity = Identity(url::NormalizeURL(raw));
    if (!visited_.Insert(identity.value_or(parsed->Serialize()))) return {};
    if (PageLimitReached()) return {};

    std::optional<Fetched> fetched = Fetch(*std::move(parsed), 0);
    if (!fetched) return {};
    Fetched& f = *fetched;
    LinkFrame links;
    if (Settle(f)) {
      // An HTML page is parsed once and its links are read once: the links
      // to visit come from that list before the page goes to the builder,
      // which takes the body, the parse and the list. Reading the links
      // touches nothing the response handler uses.
      std::optional<html::Document> doc;
      std::optional<model::LinkList> page_links;
      if (Prepare(f, doc, page_links)) {
        if (page_links) links = PageLinks(f.resp->url, *page_links);
        OnResponse(*f.resp, *f.state, doc ? &*doc : nullptr, std::move(page_links));
      }
    }
    EndFetch(f);
    return links;
  }

  // HTML handler: the page's a[href] links, resolved against the page's
  // base and sorted into visits and skipped external links. Links whose
  // identity is already visited would do nothing and are left out.
  LinkFrame PageLinks(const std::string& page_url, const model::LinkList& list) {
    std::optional<url::WhatwgURL> base = LinkSorter::Base(page_url, list);
    if (!base) return {};
    LinkFrame frame;
    absl::flat_hash_set<std::string> queued;
    for (const model::RawLink& link : list.links) {
      const std::string abs = LinkSorter::Resolve(link.href, *base);
      const LinkFacts& facts = sorter_.FactsOf(abs);
      switch (facts.kind) {
        case LinkFacts::kSkip:
          break;
        case LinkFacts::kOutOfScope:
          frame.Add(false, links_.Intern(abs));
          break;
        case LinkFacts::kInScope:
          if (visited_.Contains(facts.id) || !queued.insert(facts.id).second) break;
          frame.Add(true, links_.Intern(facts.target));
          break;
      }
    }
    return frame;
  }

  // ------------------------------------------------------------ concurrent

  // A URL waiting in the frontier, `depth` link steps from a start.
  struct Task {
    std::string url;
    int depth = 0;
  };

  // Fetch workers take URLs from the frontier, up to the current
  // concurrency at once; fetched pages wait in `ready_` (a few at most, so
  // that bodies do not pile up) for the analysis workers, which add the
  // page's links to the frontier and build the page. The crawl ends when
  // nothing is queued or may start and nothing is under way.
  void RunConcurrent(const std::vector<std::string>& starts) {
    const int analysers = std::clamp<int>(static_cast<int>(std::thread::hardware_concurrency()),
                                          1, std::min(config_.concurrency, 4));
    {
      absl::MutexLock lock(&mu_);
      concurrent_ = true;
      allowed_ = config_.concurrency;
      ready_capacity_ = static_cast<size_t>(analysers);
      for (const std::string& start : starts) {
        absl::StatusOr<url::WhatwgURL> parsed = url::ParseWhatwg(start);
        if (!parsed.ok()) continue;
        std::optional<std::string> identity = Identity(url::NormalizeURL(start));
        if (visited_.Insert(identity.value_or(parsed->Serialize()))) {
          queue_.push_back(Task{start, 0});
        }
      }
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < config_.concurrency; ++i) workers.emplace_back([this] { FetchLoop(); });
    for (int i = 0; i < analysers; ++i) workers.emplace_back([this] { AnalysisLoop(); });
    for (std::thread& w : workers) w.join();
  }

  bool Stopping() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return ctx_->Cancelled() || (config_.max_pages > 0 && recorded_ >= config_.max_pages);
  }
  bool CanStart() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !queue_.empty() && fetching_ < allowed_ && !ctx_->Cancelled() &&
           (config_.max_pages <= 0 || recorded_ + reserved_ < config_.max_pages);
  }
  bool Finished() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return outstanding_ == 0 && (queue_.empty() || Stopping());
  }
  bool CanStartOrFinished() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return CanStart() || Finished();
  }
  bool ReadyOrFinished() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !ready_.empty() || Finished();
  }
  bool ReadyHasRoom() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return ready_.size() < ready_capacity_;
  }

  // Waits for `cond`, looking at the context's cancellation (which does not
  // wake waiters) and the end of a slow-down at least every 100 ms.
  void AwaitLocked(bool (HttpCrawl::*cond)() const) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    while (true) {
      RestoreConcurrency();
      if ((this->*cond)()) return;
      mu_.AwaitWithTimeout(absl::Condition(this, cond), absl::Milliseconds(100));
      if ((this->*cond)()) return;
    }
  }

  void FetchLoop() {
    while (true) {
      Task task;
      {
        absl::MutexLock lock(&mu_);
        AwaitLocked(&HttpCrawl::CanStartOrFinished);
        if (!CanStart()) return;  // finished
        task = std::move(queue_.front());
        queue_.pop_front();
        ++fetching_;
        ++outstanding_;
        ++reserved_;
      }
      std::optional<Fetched> fetched;
      if (absl::StatusOr<url::WhatwgURL> parsed = url::ParseWhatwg(task.url); parsed.ok()) {
        fetched = Fetch(*std::move(parsed), task.depth);
      }
      const bool analyse = fetched && Settle(*fetched);
      {
        absl::MutexLock lock(&mu_);
        --fetching_;
        if (!fetched || !fetched->state->recorded) --reserved_;
        if (analyse) {
          // Wait for room; a cancelled crawl still builds what it read.
          while (!ReadyHasRoom() && !ctx_->Cancelled()) {
            mu_.AwaitWithTimeout(absl::Condition(this, &HttpCrawl::ReadyHasRoom),
                                 absl::Milliseconds(100));
          }
          ready_.push_back(*std::move(fetched));
          continue;
        }
      }
      if (fetched) EndFetch(*fetched);
      absl::MutexLock lock(&mu_);
      --outstanding_;
    }
  }

  void AnalysisLoop() {
    LinkSorter sorter(start_host_, config_.scope);
    while (true) {
      Fetched f;
      size_t bytes = 0;
      {
        absl::MutexLock lock(&mu_);
        AwaitLocked(&HttpCrawl::ReadyOrFinished);
        if (ready_.empty()) return;  // finished
        f = std::move(ready_.front());
        ready_.pop_front();
        // Analysing a page takes some thirty times its size: large pages
        // are analysed while no other page is.
        bytes = f.resp.ok() ? f.resp->body.size() : 0;
        const auto room = [this, bytes]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
          return analysing_ == 0 || analysing_bytes_ + bytes <= kAnalysisBytes;
        };
        mu_.Await(absl::Condition(&room));
        analysing_bytes_ += bytes;
        ++analysing_;
      }
      {
        std::optional<html::Document> doc;
        std::optional<model::LinkList> page_links;
        if (Prepare(f, doc, page_links)) {
          if (page_links) Follow(sorter, f.resp->url, *page_links, f.depth + 1);
          OnResponse(*f.resp, *f.state, doc ? &*doc : nullptr, std::move(page_links));
        }
        EndFetch(f);
      }
      f = Fetched();
      absl::MutexLock lock(&mu_);
      analysing_bytes_ -= bytes;
      --analysing_;
      --outstanding_;
    }
  }

  // The link handler of the concurrent crawl: in-scope links join the
  // frontier at `depth` (within the depth limit) unless their identity was
  // seen; external ones are reported.
  void Follow(LinkSorter& sorter, const std::string& page_url, const model::LinkList& list,
              int depth) {
    if (ctx_->Cancelled()) return;
    std::optional<url::WhatwgURL> base = LinkSorter::Base(page_url, list);
    if (!base) return;
    const bool follow = config_.max_depth <= 0 || depth <= config_.max_depth;
    std::vector<LinkFacts> visits;
    std::vector<std::string> skipped;
    for (const model::RawLink& link : list.links) {
      std::string abs = LinkSorter::Resolve(link.href, *base);
      const LinkFacts& facts = sorter.FactsOf(abs);
      if (facts.kind == LinkFacts::kOutOfScope) {
        skipped.push_back(std::move(abs));
      } else if (facts.kind == LinkFacts::kInScope && follow) {
        visits.push_back(facts);
      }
    }
    if (!visits.empty()) {
      absl::MutexLock lock(&mu_);
      if (!Stopping()) {
        for (LinkFacts& v : visits) {
          if (visited_.Insert(v.id)) queue_.push_back(Task{std::move(v.target), depth});
        }
      }
    }
    for (const std::string& s : skipped) Line(absl::StrCat("Skipping external link: ", s));
  }

  // A 429 or 503 answer: half the requests at once for a while. Answers
  // that come within a second of the last halving count as one.
  void SlowDown() {
    absl::MutexLock lock(&mu_);
    const absl::Time now = absl::Now();
    if (now - last_halving_ >= absl::Seconds(1)) {
      allowed_ = std::max(1, allowed_ / 2);
      last_halving_ = now;
    }
    restore_at_ = now + kBackoffWindow;
  }

  // Doubles the concurrency back, step by step, once a slow-down is over.
  void RestoreConcurrency() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (allowed_ >= config_.concurrency) return;
    const absl::Time now = absl::Now();
    if (now < restore_at_) return;
    allowed_ = std::min(config_.concurrency, allowed_ * 2);
    restore_at_ = now + kBackoffWindow;
  }

  // ------------------------------------------------------------ one fetch

  bool PageLimitReached() {
    if (config_.max_pages <= 0) return false;
    absl::MutexLock lock(&mu_);
    return recorded_ >= config_.max_pages;
  }

  // Counts the page whose header-phase result was just made.
  void CountPage(FetchState& state) {
    state.recorded = true;
    absl::MutexLock lock(&mu_);
    ++recorded_;
    if (concurrent_) --reserved_;
  }

  // The request handler and the exchange, sent once more after a 429 or 503
  // answer. nullopt when no request was sent.
  std::optional<Fetched> Fetch(url::WhatwgURL target, int depth) {
    if (ctx_->Cancelled() || url::IsNonContentURL(&target)) return std::nullopt;
    target.ClearFragment();
    net::HttpRequest req;
    req.url = target.Serialize();
    if (config_.respect_robots && robots_(req.url)) {
      if (observer_ != nullptr) {
        absl::MutexLock lock(&report_mu_);
        observer_->OnRobotsDisallowed(req.url);
      }
      return std::nullopt;
    }
    net::SetHeader(req.headers, "User-Agent", user_agent_);
    net::SetHeader(req.headers, "Accept", "*/*");
    for (const auto& [name, value] : config_.headers) {
      net::SetHeader(req.headers, net::CanonicalHeaderKey(name), value);
    }
    if (!config_.cookies.empty()) {
      std::string c = CookieHeaderFromCookies(config_.cookies);
      std::string existing = req.Header("Cookie");
      net::SetHeader(req.headers, "Cookie",
                     TrimSpace(existing).empty() ? c : absl::StrCat(existing, "; ", c));
    }
    req.timeout = config_.request_timeout;
    req.max_body_bytes = kMaxBodyBytes;

    for (int attempt = 0;; ++attempt) {
      if (!pacer_.Wait(ctx_)) return std::nullopt;
      auto state = std::make_unique<FetchState>();
      state->start = Clock::now();
      Line(absl::StrCat("Visiting ", req.url));
      Progress({{"stage", "request"},
                {"url", req.url},
                {"msg", absl::StrCat("Visiting ", req.url)}});
      SetRedirectPolicy(req, *state, config_.respect_robots);
      // A first answer that asks to slow down is asked again, not recorded.
      const bool may_retry = attempt == 0;
      req.on_headers = [this, s = state.get(), may_retry](const net::HttpResponse& head) {
        if (may_retry && AsksToSlowDown(head.status_code)) return;
        const Clock::time_point before = Clock::now();
        OnHeaders(head, *s);
        s->held += Clock::now() - before;
      };
      absl::StatusOr<net::HttpResponse> resp = client_.Do(ctx_, req);
      state->done = Clock::now();
      if (may_retry && resp.ok() && AsksToSlowDown(resp->status_code) && !ctx_->Cancelled()) {
        pacer_.PauseFor(RetryAfterDelay(resp->Header("Retry-After"), absl::Now()));
        if (concurrent_) SlowDown();
        ForgetEncodings(req.url, *state, &*resp);
        continue;
      }
      Fetched f;
      f.request_url = req.url;
      f.depth = depth;
      f.state = std::move(state);
      f.resp = std::move(resp);
      return f;
    }
  }

  // The handlers of a fetch that ended without a page to analyse: a
  // failure, or an error status. True when the page goes on to the
  // response handler.
  bool Settle(Fetched& f) {
    if (!f.resp.ok()) {
      if (!ctx_->Cancelled()) {
        if (observer_ != nullptr) {
          absl::MutexLock lock(&report_mu_);
          observer_->OnFetchFailed(f.request_url, f.resp.status());
        }
        OnFetchFailure(f.request_url, f.resp.status(), *f.state);
      }
      return false;
    }
    if (f.resp->status_code >= 203) {
      OnError(*f.resp, *f.state);
      return false;
    }
    return true;
  }

  // Decodes the body to UTF-8 and, for an HTML page, parses it and reads
  // its links. False when the body cannot be decoded: the fetch ends there.
  static bool Prepare(Fetched& f, std::optional<html::Document>& doc,
                      std::optional<model::LinkList>& links) {
    net::HttpResponse& resp = *f.resp;
    if (!net::TranscodeBodyToUTF8(resp).ok()) return false;
    std::string media = net::MediaType(resp);
    if (media == "text/html" || media == "application/xhtml+xml") {
      if (absl::StatusOr<html::Document> parsed = html::Document::Parse(resp.body);
          parsed.ok()) {
        doc.emplace(*std::move(parsed));
        links = analysis::ReadLinks(*doc);
      }
    }
    return true;
  }

  void EndFetch(const Fetched& f) {
    ForgetEncodings(f.request_url, *f.state, f.resp.ok() ? &*f.resp : nullptr);
  }

  // The redirect policy of every exchange: at most 9 redirects, followed
  // only while they stay in scope (and, when robots.txt is respected, are
  // allowed by it), each recorded under the new URL and the first one, and
  // each sent in its turn.
  void SetRedirectPolicy(net::HttpRequest& req, FetchState& state, bool check_robots) {
    req.max_redirects = kMaxRequestsPerFetch;
    req.redirect_policy = [this, &state, check_robots](const std::string& next,
                                                       const std::vector<std::string>& via)
        -> absl::StatusOr<net::RedirectDecision> {
      if (static_cast<int>(via.size()) >= kMaxRequestsPerFetch) {
        state.refused_chain = via;
        state.refused_chain.push_back(next);
        return absl::FailedPreconditionError("too many redirects");
      }
      Redirects r;
      r.count = static_cast<int>(via.size());
      r.chain = via;
      r.chain.push_back(next);
      state.urls.push_back(next);
      if (!via.empty()) state.redirects[via.front()] = r;
      state.redirects[next] = std::move(r);
      absl::StatusOr<url::GenericURL> u = url::Parse(next);
      const url::GenericURL* target = u.ok() ? &*u : nullptr;
      if (!url::URLInCrawlScope(start_host_, target, config_.scope) ||
          (check_robots && robots_(next))) {
        return net::RedirectDecision::kUseLastResponse;
      }
      if (!pacer_.Wait(ctx_)) return ctx_->Err();
      return net::RedirectDecision::kFollow;
    };
  }

  // Drops the content codings recorded for the URLs of one fetch.
  void ForgetEncodings(const std::string& first, const FetchState& state,
                       const net::HttpResponse* resp) {
    encodings_->Delete(first);
    for (const std::string& u : state.urls) encodings_->Delete(u);
    if (resp != nullptr) encodings_->Delete(resp->url);
  }

  // ------------------------------------------------------------ handlers

  std::string ContentEncoding(const net::HttpResponse& resp) {
    if (std::optional<std::string> e = encodings_->LoadAndDelete(resp.url)) return *e;
    return resp.Header("X-Original-Content-Encoding");
  }

  // Header handler: the header-phase result.
  void OnHeaders(const net::HttpResponse& head, FetchState& state) {
    if (ctx_->Cancelled()) return;
    model::Result r;
    r.id = URLUUID(head.url);
    r.url = head.url;
    r.status_code = head.status_code;
    r.redirect_chain = {head.url};
    r.content_encoding = ContentEncoding(head);
    state.head_url = head.url;
    state.head_encoding = r.content_encoding;
    r.robots_disallowed = robots_(head.url);
    r.response_time_ms = MillisSince(state.start);
    r.seo_verification_errors = analysis::Verify(r);
    store_.Append(r);
    CountPage(state);
    Deliver(r);
  }

  Redirects TakeRedirects(const std::string& page_url, FetchState& state) {
    auto it = state.redirects.find(page_url);
    if (it == state.redirects.end()) return Redirects{0, {page_url}};
    Redirects r = std::move(it->second);
    state.redirects.erase(it);
    if (r.chain.size() > 1 && r.chain.front() != page_url) {
      state.redirects.erase(r.chain.front());
    }
    return r;
  }

  static int64_t ResponseTimeMs(const FetchState& state) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(state.done - state.start -
                                                                 state.held)
        .count();
  }

  // The result of a page that has only what the fetch learned.
  model::Result FetchOnlyResult(const net::HttpResponse& resp, FetchState& state) {
    Redirects redirects = TakeRedirects(resp.url, state);
    model::Result r;
    r.id = URLUUID(resp.url);
    r.url = resp.url;
    r.status_code = resp.status_code;
    r.redirect_count = redirects.count;
    r.redirect_chain = std::move(redirects.chain);
    r.response_time_ms = ResponseTimeMs(state);
    r.content_encoding = ContentEncoding(resp);
    r.robots_disallowed = robots_(resp.url);
    r.seo_verification_errors = analysis::Verify(r);
    return r;
  }

  // Response handler: status below 203, body read. Takes the body; `doc`
  // is its parse and `page_links` the links read from it when the page is
  // HTML (else null and absent).
  void OnResponse(net::HttpResponse& resp, FetchState& state, const html::Document* doc,
                  std::optional<model::LinkList> page_links) {
    Redirects redirects = TakeRedirects(resp.url, state);
    analysis::PageInput page;
    page.page_url = resp.url;
    page.site_domain = site_domain_;
    page.extractors = config_.extractors;
    page.status_code = resp.status_code;
    page.redirect_count = redirects.count;
    page.redirect_chain = std::move(redirects.chain);
    page.response_time_ms = ResponseTimeMs(state);
    page.x_robots_tag = resp.Header("X-Robots-Tag");
    page.content_encoding = ContentEncoding(resp);
    page.robots_disallowed = robots_(resp.url);
    page.security_headers = analysis::CollectHeaders(&resp.headers);
    page.jsonld_mode = config_.jsonld_mode;
    page.html = std::move(resp.body);
    page.document = doc;
    page.links = std::move(page_links);
    resp.body.clear();

    // Kept for the minimal result should the builder fail.
    const int redirect_count = page.redirect_count;
    std::vector<std::string> chain = page.redirect_chain;
    const int64_t response_time_ms = page.response_time_ms;
    std::string content_encoding = page.content_encoding;
    const bool robots_disallowed = page.robots_disallowed;

    absl::StatusOr<analysis::BuiltPage> built = config_.page_builder(std::move(page));
    if (built.ok()) {
      if (resp.truncated) built->result.seo_verification_errors.push_back(CutBodyIssue());
      Progress({{"stage", "response"}, {"url", resp.url}, {"title", built->result.title}});
      store_.Replace(built->result);
      Deliver(built->result, &built->links);
      return;
    }
    std::string err(built.status().message());
    Line(absl::StrCat("Error building result from HTML: ", err));
    Progress({{"stage", "error"},
              {"url", resp.url},
              {"msg", "Error building result from HTML"},
              {"err", err}});
    model::Result r;
    r.id = URLUUID(resp.url);
    r.url = resp.url;
    r.status_code = resp.status_code;
    r.redirect_count = redirect_count;
    r.redirect_chain = std::move(chain);
    r.response_time_ms = response_time_ms;
    r.content_encoding = std::move(content_encoding);
    r.robots_disallowed = robots_disallowed;
    r.seo_verification_errors = analysis::Verify(r);
    store_.Replace(r);
    Deliver(r);
  }

  // Error handler: status 203 and above (failures without a response
  // record nothing).
  void OnError(const net::HttpResponse& resp, FetchState& state) {
    if (ctx_->Cancelled() || resp.status_code < 400) return;
    model::Result r = FetchOnlyResult(resp, state);
    store_.Replace(r);
    Deliver(r);
    Progress({{"stage", "error"},
              {"url", resp.url},
              {"msg", absl::StrCat("HTTP ", resp.status_code)}});
  }

  // A fetch that got no usable response: the connection failed or was
  // reset, the exchange timed out, the redirects did not end, or the body
  // broke off or did not decode. Its result has status 0 and one "http"
  // issue saying what failed, and replaces the header-phase result when the
  // head had arrived.
  void OnFetchFailure(const std::string& requested, const absl::Status& error,
                      FetchState& state) {
    const std::string url = state.head_url.value_or(requested);
    Redirects redirects = TakeRedirects(url, state);
    model::Result r;
    r.id = URLUUID(url);
    r.url = url;
    r.redirect_count = redirects.count;
    r.redirect_chain = std::move(redirects.chain);
    r.response_time_ms = ResponseTimeMs(state);
    r.content_encoding = state.head_encoding;
    r.robots_disallowed = robots_(url);
    model::VerificationIssue issue;
    issue.category = "http";
    issue.field = "fetch";
    issue.severity = "error";
    issue.message = FailureMessage(error, state.refused_chain);
    r.seo_verification_errors = {issue};
    store_.Replace(r);
    if (!state.recorded) CountPage(state);
    Deliver(r);
    Progress({{"stage", "error"},
              {"url", url},
              {"msg", issue.message},
              {"err", std::string(error.message())}});
  }

  // "Redirect loop: A -> B -> A", "More than 9 redirects: A -> ... -> K",
  // else what the client says ("Request timed out: <error>"); user names
  // and passwords in the URLs masked, as the message is stored.
  static std::string FailureMessage(const absl::Status& error,
                                    const std::vector<std::string>& refused_chain) {
    return url::MaskUserInfo(DescribeFailure(error, refused_chain));
  }
  static std::string DescribeFailure(const absl::Status& error,
                                     const std::vector<std::string>& refused_chain) {
    if (!refused_chain.empty()) {
      // The first URL the chain comes back to closes the loop.
      absl::flat_hash_set<std::string_view> seen;
      for (size_t i = 0; i < refused_chain.size(); ++i) {
        if (seen.insert(refused_chain[i]).second) continue;
        size_t first = 0;
        while (refused_chain[first] != refused_chain[i]) ++first;
        std::vector<std::string> loop(refused_chain.begin() + first,
                                      refused_chain.begin() + i + 1);
        return absl::StrCat("Redirect loop: ", absl::StrJoin(loop, " -> "));
      }
      return absl::StrCat("More than ", kMaxRequestsPerFetch - 1,
                          " redirects: ", absl::StrJoin(refused_chain, " -> "));
    }
    return absl::StrCat(net::DescribeFetchError(error), ": ", error.message());
  }

  static model::VerificationIssue CutBodyIssue() {
    model::VerificationIssue issue;
    issue.category = "http";
    issue.field = "body_size";
    issue.severity = "warning";
    issue.message = absl::StrCat("Body larger than ", kMaxBodyBytes >> 20,
                                 " MiB; only the first ", kMaxBodyBytes >> 20,
                                 " MiB were read and analysed");
    return issue;
  }

  // ------------------------------------------------------------ reporting
  // One call at a time, whichever thread reports.

  void Deliver(const model::Result& r, const model::LinkList* links = nullptr) {
    absl::MutexLock lock(&report_mu_);
    if (callback_) callback_(property_id_, r, links).IgnoreError();
    if (observer_ != nullptr) observer_->OnEvent(kEventResult, std::cref(r));
  }

  void Event(std::string_view name, const EventPayload& payload) {
    if (observer_ == nullptr) return;
    absl::MutexLock lock(&report_mu_);
    observer_->OnEvent(name, payload);
  }

  void Progress(nlohmann::json payload) { Event(kEventProgress, payload); }

  void Line(std::string_view line) {
    if (observer_ == nullptr) return;
    absl::MutexLock lock(&report_mu_);
    observer_->OnLine(line);
  }

  const ContextPtr ctx_;
  const int64_t property_id_;
  const ResultCallback callback_;
  CrawlConfig config_;
  CrawlObserver* const observer_;
  const std::string start_host_;
  const std::string site_domain_;
  std::string user_agent_;
  std::shared_ptr<net::ContentEncodingMap> encodings_;
  net::Client client_;
  robots::RobotsTester robots_;
  Pacer pacer_;
  ResultStore store_;
  absl::Mutex report_mu_;

  // The depth-first crawl's own state (its thread only).
  LinkSorter sorter_;
  LinkTable links_;

  // Shared by the workers of the concurrent crawl; the depth-first crawl
  // uses the visited set and the page count without contention.
  absl::Mutex mu_;
  VisitedSet visited_;  // under mu_ in the concurrent crawl
  std::deque<Task> queue_ ABSL_GUARDED_BY(mu_);
  std::deque<Fetched> ready_ ABSL_GUARDED_BY(mu_);
  size_t ready_capacity_ ABSL_GUARDED_BY(mu_) = 1;
  bool concurrent_ = false;  // set before the workers start
  int allowed_ ABSL_GUARDED_BY(mu_) = 1;
  absl::Time restore_at_ ABSL_GUARDED_BY(mu_) = absl::InfinitePast();
  absl::Time last_halving_ ABSL_GUARDED_BY(mu_) = absl::InfinitePast();
  int fetching_ ABSL_GUARDED_BY(mu_) = 0;
  // Body bytes of the pages under analysis, and their number.
  static constexpr size_t kAnalysisBytes = size_t{3} << 20;
  size_t analysing_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  int analysing_ ABSL_GUARDED_BY(mu_) = 0;
  // Taken from the queue and not yet fetched and analysed.
  int outstanding_ ABSL_GUARDED_BY(mu_) = 0;
  // Pages recorded, and fetches under way that have not recorded theirs.
  int64_t recorded_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t reserved_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace

// ---------------------------------------------------------------- Scraper

Scraper::Scraper() : Scraper(nullptr) {}

Scraper::Scraper(std::shared_ptr<CrawlObserver> observer)
    : ctx_(Context::Background()), observer_(std::move(observer)) {}

absl::StatusOr<std::vector<model::Result>> Scraper::Crawl(
    const ContextPtr& ctx_in, int64_t property_id, std::string_view start_url,
    ResultCallback callback, absl::Span<const CrawlOption> options) const {
  ContextPtr ctx = ctx_in ? ctx_in : Context::Background();
  CrawlConfig config;
  for (const CrawlOption& option : options) {
    if (option) option(config);
  }
  config.scope = url::NormalizeCrawlScope(config.scope);

  absl::StatusOr<url::GenericURL> start = url::Parse(start_url);
  if (!start.ok()) return start.status();
  std::string start_host = start->Hostname();
  std::string site_domain = url::RegistrableDomain(start_host);

  if (config.js_render_opts) {
    config.js_render_opts->scope = config.scope;
    if (!headless_) {
      return absl::UnimplementedError("JavaScript rendering is not available");
    }
    return headless_(ctx, property_id, std::string(start_url), start_host, callback,
                     site_domain, config, observer_.get());
  }

  HttpCrawl crawl(ctx, property_id, std::move(callback), std::move(config),
                  observer_.get(), std::move(start_host), std::move(site_domain));
  crawl.Run(std::string(start_url));
  return crawl.TakeResults();
}

}  // namespace orbisk::crawl
