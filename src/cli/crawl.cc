// The crawl command: crawls one property's site and stores every page row
// and the internal links of each page as the crawler hands the pages over,
// printing a "Saved" line per stored row.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "analysis/link_graph.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "cli/commands.h"
#include "cli/frame.h"
#include "common/status_macros.h"
#include "common/text.h"
#include "crawl/observer.h"
#include "crawl/headless.h"
#include "crawl/page_builder.h"
#include "crawl/scraper.h"
#include "html/document.h"
#include "model/result.h"
#include "net/proxy.h"
#include "storage/database.h"
#include "storage/page_links.h"
#include "storage/page_rows.h"
#include "storage/queries.h"
#include "storage/settings.h"
#include "url/whatwg_url.h"

namespace orbisk::cli {
namespace {

// Everything the save callback shares between its calls.
struct SaveContext {
  ContextPtr ctx;
  storage::Queries* q;
  storage::Database* db;
};

// The candidate links of pages, read by the page builder from the parse the
// crawl already made (so that saving does not parse each page again) and
// waiting for their page to be handed to the save callback. Thread-safe.
class LinkNotes {
 public:
  void Put(const std::string& page_url, std::vector<analysis::RawLink> links) {
    absl::MutexLock lock(&mu_);
    // Every built page reaches the callback; the bound only guards memory.
    if (notes_.size() >= kMaxNotes) notes_.clear();
    notes_.insert_or_assign(page_url, std::move(links));
  }
  std::optional<std::vector<analysis::RawLink>> Take(const std::string& page_url) {
    absl::MutexLock lock(&mu_);
    auto it = notes_.find(page_url);
    if (it == notes_.end()) return std::nullopt;
    std::vector<analysis::RawLink> links = std::move(it->second);
    notes_.erase(it);
    return links;
  }

 private:
  static constexpr size_t kMaxNotes = 64;
  absl::Mutex mu_;
  absl::flat_hash_map<std::string, std::vector<analysis::RawLink>> notes_ ABSL_GUARDED_BY(mu_);
};

// The default page builder, which also reads the page's candidate links
// from the parse it was given.
crawl::PageBuilder LinkReadingBuilder(LinkNotes* notes) {
  return [base = crawl::DefaultPageBuilder(),
          notes](analysis::PageInput page) -> absl::StatusOr<model::Result> {
    const html::Document* doc = page.document;
    absl::StatusOr<model::Result> built = base(std::move(page));
    if (built.ok() && doc != nullptr) notes->Put(built->url, analysis::CollectLinks(*doc));
    return built;
  };
}

// The internal links to store for `page`: the candidate links the builder
// read (`read`), else those of the page's HTML, resolved against the page and
// the property URL. Nothing when the page has no HTML.
std::optional<analysis::PageLinks> LinksToStore(
    const model::Result& page, const std::optional<std::vector<analysis::RawLink>>& read,
    const std::string& property_url) {
  if (page.html.empty() || property_url.empty()) return std::nullopt;
  if (read.has_value()) return analysis::ResolvePageLinks(*read, page.url, property_url);
  return analysis::ExtractPageLinks(page.html, page.url, property_url);
}

void PrintSaved(const model::Result& page) {
  const std::string line =
      absl::StrFormat("Saved: %s (status %d, %d words)\n", page.url, page.status_code,
                      page.word_count);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Stores one page the crawler created or replaced: the row first (waiting
// out other writers), then its internal links, then the "Saved" line. When
// the row cannot be written the page is skipped: no links, no line.
// `read` holds the page's candidate links when the builder read them.
absl::Status SavePage(const SaveContext& save, int64_t property_id, const model::Result& page,
                      const std::optional<std::vector<analysis::RawLink>>& read) {
  const storage::UpsertScrapeResultParams params = storage::ResultToUpsertParams(property_id, page);
  RETURN_IF_ERROR(storage::UpsertWithRetry(save.ctx, *save.q, params));
  absl::StatusOr<storage::Property> property = save.q->GetProperty(save.ctx, property_id);
  if (property.ok()) {
    // Links are best effort: the page row is what the crawl is for.
    if (std::optional<analysis::PageLinks> links = LinksToStore(page, read, property->url)) {
      storage::UpsertPageLinks(save.ctx, save.db, property_id, page.url, *links).IgnoreError();
    }
  }
  PrintSaved(page);
  return absl::OkStatus();
}

// Saves pages on a thread of its own, in the order they were handed over,
// so the crawl fetches and analyses the next page while the last ones are
// written. Pages are written in batches, one transaction each: every commit
// rewrites the index pages it touched, so a transaction per page would write
// the link indexes many times over. A batch is what is queued once the queue
// holds kBatch pages, kGatherTime passed or the crawl ended; its "Saved"
// lines follow its commit. A batch that cannot be written as one (the lock
// not to be had, a failure that ends the transaction) is saved page by page.
// At most kCapacity pages wait; a crawl that outruns the disk waits for
// room. Thread-safe.
class PageSaver {
 public:
  static constexpr size_t kBatch = 12;
  static constexpr size_t kCapacity = kBatch + kBatch / 3;
  static constexpr absl::Duration kGatherTime = absl::Milliseconds(200);

  explicit PageSaver(SaveContext save) : save_(std::move(save)), worker_([this] { Run(); }) {}
  ~PageSaver() { Finish(); }
  PageSaver(const PageSaver&) = delete;
  PageSaver& operator=(const PageSaver&) = delete;

  // Queues a copy of `page` with the links read from it, if any.
  void Add(int64_t property_id, const model::Result& page,
           std::optional<std::vector<analysis::RawLink>> links) {
    absl::MutexLock lock(&mu_, absl::Condition(this, &PageSaver::HasRoom));
    queue_.push_back({property_id, page, std::move(links)});
  }

  // Saves what is queued and stops the thread.
  void Finish() {
    {
      absl::MutexLock lock(&mu_);
      if (finished_) return;
      finished_ = true;
    }
    worker_.join();
  }

 private:
  struct Item {
    int64_t property_id;
    model::Result page;
    std::optional<std::vector<analysis::RawLink>> links;
  };

  bool HasRoom() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return queue_.size() < kCapacity; }
  bool HasWork() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !queue_.empty() || finished_;
  }
  bool BatchReady() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return queue_.size() >= kBatch || finished_;
  }

  void Run() {
    while (true) {
      std::vector<Item> batch;
      {
        absl::MutexLock lock(&mu_, absl::Condition(this, &PageSaver::HasWork));
        if (queue_.empty()) return;  // finished and drained
        mu_.AwaitWithTimeout(absl::Condition(this, &PageSaver::BatchReady), kGatherTime);
        while (!queue_.empty() && batch.size() < kBatch) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      std::vector<bool> stored;
      if (SaveTogether(batch, &stored)) {
        for (size_t i = 0; i < batch.size(); ++i) {
          if (stored[i]) PrintSaved(batch[i].page);
        }
      } else {
        // A page whose row cannot be written is skipped; the crawl goes on.
        for (const Item& item : batch) {
          SavePage(save_, item.property_id, item.page, item.links).IgnoreError();
        }
      }
      // The writer's page cache and file mapping only ever fill with pages
      // it wrote or read once; emptying them now and then keeps the
      // crawl's memory flat however large the file grows.
      const int64_t before = saved_;
      saved_ += static_cast<int64_t>(batch.size());
      if (saved_ / kReleaseEvery != before / kReleaseEvery) save_.db->ReleaseMemory();
    }
  }

  // Writes the batch in one transaction: each page's row, then its links
  // (best effort, as SavePage). A page whose row is refused is left out and
  // marked so in `stored`. Returns false, with nothing stored, when the
  // transaction cannot be started or committed or a failure ended it.
  bool SaveTogether(const std::vector<Item>& batch, std::vector<bool>* stored) {
    stored->assign(batch.size(), false);
    absl::StatusOr<storage::Transaction> tx =
        storage::Transaction::Begin(save_.db, storage::Transaction::Mode::kImmediate, save_.ctx);
    if (!tx.ok()) return false;
    const std::unique_ptr<storage::Queries> q = save_.q->WithTx(&*tx);
    std::optional<int64_t> property_id;
    std::string property_url;
    for (size_t i = 0; i < batch.size(); ++i) {
      const Item& item = batch[i];
      const absl::Status row =
          q->UpsertScrapeResult(save_.ctx, storage::ResultToUpsertParams(item.property_id, item.page));
      if (tx->Ended()) return false;
      if (!row.ok()) continue;
      (*stored)[i] = true;
      if (property_id != item.property_id) {
        absl::StatusOr<storage::Property> property = q->GetProperty(save_.ctx, item.property_id);
        if (tx->Ended()) return false;
        property_id = item.property_id;
        property_url = property.ok() ? property->url : std::string();
      }
      if (std::optional<analysis::PageLinks> links =
              LinksToStore(item.page, item.links, property_url)) {
        storage::UpsertPageLinks(*tx, item.property_id, item.page.url, *links).IgnoreError();
        if (tx->Ended()) return false;
      }
    }
    return tx->Commit().ok();
  }

  static constexpr int64_t kReleaseEvery = 16;
  const SaveContext save_;
  int64_t saved_ = 0;  // worker thread only
  absl::Mutex mu_;
  std::deque<Item> queue_ ABSL_GUARDED_BY(mu_);
  bool finished_ ABSL_GUARDED_BY(mu_) = false;
  std::thread worker_;
};

// The console lines of the crawl, plus a note of the first fetch that got
// no response at all, to explain a crawl that could store nothing.
class CrawlConsole final : public crawl::CrawlObserver {
 public:
  void OnLine(std::string_view line) override { printer_.OnLine(line); }
  void OnFetchFailed(std::string_view url, const absl::Status& error) override {
    if (first_failure_.ok()) {
      first_failure_ = Wrap(error, absl::StrFormat("fetch %s", url));
    }
  }
  const absl::Status& first_failure() const { return first_failure_; }

 private:
  crawl::ConsolePrinter printer_{stdout};
  absl::Status first_failure_;
};

// Only web pages can be crawled: an absolute http or https URL with a host.
// Text that looks like a URL but does not parse is left to the crawler,
// which names the fault.
absl::Status CheckStartURL(const std::string& start_url) {
  absl::StatusOr<url::WhatwgURL> parsed = url::ParseWhatwg(start_url);
  if (!parsed.ok() && start_url.find("://") != std::string::npos) return absl::OkStatus();
  if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https") ||
      parsed->hostname().empty()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("start URL %s is not an http or https address", Quote(start_url)));
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status RunCrawl(Command& cmd) {
  cmd.AddPropertyIDFlag();
  std::string* url_flag = cmd.flags().String("url", "", "Override property URL to crawl");
  bool* js_render = cmd.flags().Bool(
      "js-render", false, "Use headless browser to crawl JavaScript-rendered content (SPAs)");
  std::string* browser_path = cmd.flags().String(
      "browser-path", "", "Path to Chrome/Chromium executable (optional, for --js-render)");
  int64_t* render_concurrency = cmd.flags().Int(
      "render-concurrency", 1, "Pages rendered at once with --js-render");
  cmd.Parse();

  ASSIGN_OR_RETURN(StatementSet set, OpenStatementSet(cmd));
  // The statement set is closed on every way out, the fatal ones included.
  struct Closer {
    StatementSet& set;
    ~Closer() { set.Close(); }
  } closer{set};
  const ContextPtr& ctx = cmd.context();
  ASSIGN_OR_RETURN(const int64_t property_id, cmd.ResolvePropertyID(*set.db));
  absl::StatusOr<storage::Property> property = set.q->GetProperty(ctx, property_id);
  if (!property.ok()) return GetPropertyError(property_id, property.status());

  std::string start_url(TrimSpace(*url_flag));
  if (start_url.empty()) start_url = std::string(TrimSpace(property->url));
  if (start_url.empty()) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "property %d has empty URL; set one in the desktop app first", property_id));
  }
  RETURN_IF_ERROR(WriteStdout(absl::StrFormat("Starting crawl for property %d (%s) at %s\n",
                                              property_id, property->name, start_url)));

  if (absl::Status status = CheckStartURL(start_url); !status.ok()) {
    return Wrap(status, "crawl error");
  }

  std::vector<crawl::CrawlOption> options;
  bool proxies_enabled = false;
  std::string list_url;
  if (storage::GetProxySettings(ctx, set.db.get(), &proxies_enabled, &list_url).ok() &&
      proxies_enabled) {
    auto pool = std::make_shared<net::Pool>();
    // A list that cannot be loaded leaves the pool empty; the proxy layer
    // then reloads on demand or goes direct.
    if (!list_url.empty()) pool->LoadFromURL(ctx, list_url).IgnoreError();
    options.push_back(crawl::WithProxy(pool, [list_url] { return list_url; }));
  }
  if (*js_render) {
    crawl::HeadlessOptions headless;
    headless.browser_path = std::string(TrimSpace(*browser_path));
    headless.max_concurrency = static_cast<int>(std::clamp<int64_t>(*render_concurrency, 1, 64));
    options.push_back(crawl::WithJSRendering(std::move(headless)));
    RETURN_IF_ERROR(WriteStdout("JavaScript rendering enabled (headless browser).\n"));
  }

  LinkNotes link_notes;
  options.push_back(crawl::WithPageBuilder(LinkReadingBuilder(&link_notes)));

  auto console = std::make_shared<CrawlConsole>();
  crawl::Scraper scraper(console);
  scraper.set_headless_crawler(crawl::NewHeadlessCrawler());
  int64_t pages_seen = 0;
  PageSaver saver(SaveContext{ctx, set.q.get(), set.db.get()});
  absl::StatusOr<std::vector<model::Result>> outcome = scraper.Crawl(
      ctx, property_id, start_url,
      [&saver, &pages_seen, &link_notes](int64_t id, const model::Result& page) {
        ++pages_seen;
        saver.Add(id, page, link_notes.Take(page.url));
        return absl::OkStatus();
      },
      options);
  saver.Finish();
  if (!outcome.ok()) return Wrap(outcome.status(), "crawl error");
  // A crawl that got no page at all did not crawl the site: say why rather
  // than report it completed.
  if (pages_seen == 0 && !console->first_failure().ok()) {
    return Wrap(console->first_failure(), "crawl error");
  }

  return WriteStdout("Crawl completed.\n");
}

}  // namespace orbisk::cli
