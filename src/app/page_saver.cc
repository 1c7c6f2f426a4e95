/*
 * Runs the crawl's page writes on a worker thread that the constructor starts. Add queues copies
 * of pages under a page-count and byte limit. Run gathers queued pages into batches and writes
 * each in one transaction, falling back to page-by-page writes. Finish marks the end and joins the
 * thread. The queue, held_bytes_ and finished_ are shared under mu_, while saved_ is touched only
 * by the worker. Finish, also called by the destructor, stops the thread before the members it
 * uses go away.
 */
#include "app/page_saver.h"

#include <memory>
#include <utility>

#include "analysis/link_graph.h"
#include "common/status_macros.h"
#include "storage/page_links.h"
#include "storage/page_rows.h"

namespace orbisk::app {

// worker_ is declared last, so the thread starts only after mu_, the queue and every other member
// are initialised, and Run can use them at once.
PageSaver::PageSaver(ContextPtr ctx, storage::Queries* q, storage::Database* db,
                     int64_t property_id, std::string property_url, SavedFunc on_saved,
                     FailedFunc on_failed)
    : ctx_(std::move(ctx)),
      q_(q),
      db_(db),
      property_id_(property_id),
      property_url_(std::move(property_url)),
      on_saved_(std::move(on_saved)),
      on_failed_(std::move(on_failed)),
      worker_([this] { Run(); }) {}

namespace {

// The memory a queued page holds, roughly: its texts and its links.
size_t ApproxBytes(const model::Result& page, const model::LinkList* links) {
  // Counts the struct plus its text fields. For example, a page with 100 KB of html, 20 KB of text
  // and no links counts about 120 KB plus sizeof(model::Result).
  size_t n = sizeof(model::Result) + page.html.size() + page.readable_html.size() +
             page.main_content_html.size() + page.text.size() + page.title.size() +
             page.description.size();
  if (links != nullptr) {
    for (const model::RawLink& link : links->links) {
      n += sizeof(link) + link.href.size() + link.anchor.size();
    }
  }
  return n;
}

}  // namespace

// The size is computed before locking. The lock waits until HasRoom holds, so a queue of kCapacity
// (16) pages or kMaxQueuedBytes blocks the caller. A single page larger than the byte limit is
// still taken once the held bytes drop below it.
void PageSaver::Add(const model::Result& page, const model::LinkList* links) {
  const size_t bytes = ApproxBytes(page, links);
  absl::MutexLock lock(&mu_, absl::Condition(this, &PageSaver::HasRoom));
  queue_.push_back(
      Item{page, links != nullptr ? std::optional<model::LinkList>(*links) : std::nullopt, bytes});
  held_bytes_ += bytes;
}

// Setting finished_ satisfies the worker's HasWork and BatchReady waits. A repeated call returns
// before join, so the thread is joined once.
void PageSaver::Finish() {
  {
    absl::MutexLock lock(&mu_);
    if (finished_) return;
    finished_ = true;
  }
  worker_.join();
}

void PageSaver::Run() {
  while (true) {
    std::vector<Item> batch;
    {
      // Waits until a page is queued or Finish was called. An empty queue at this point can only
      // mean finished, so the thread ends.
      absl::MutexLock lock(&mu_, absl::Condition(this, &PageSaver::HasWork));
      if (queue_.empty()) return;  // finished and drained
      // Then waits up to kGatherTime (200 ms) for kBatch (12) pages, the byte limit or Finish. A
      // slow trickle of pages is therefore still written about every 200 ms, in batches of up to
      // 12.
      mu_.AwaitWithTimeout(absl::Condition(this, &PageSaver::BatchReady), kGatherTime);
      while (!queue_.empty() && batch.size() < kBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    std::vector<absl::Status> rows;
    // When the transaction committed, the per-page statuses decide each callback. When it did not,
    // nothing from it is stored, so every page in the batch is written again on its own.
    if (SaveTogether(batch, &rows)) {
      for (size_t i = 0; i < batch.size(); ++i) {
        if (rows[i].ok()) {
          on_saved_(batch[i].page);
        } else {
          on_failed_(batch[i].page, rows[i]);
        }
      }
    } else {
      for (const Item& item : batch) {
        if (absl::Status status = SaveOne(item); status.ok()) {
          on_saved_(item.page);
        } else {
          on_failed_(item.page, status);
        }
      }
    }
    const int64_t count = static_cast<int64_t>(batch.size());
    size_t written = 0;
    for (const Item& item : batch) written += item.bytes;
    batch.clear();
    {
      absl::MutexLock lock(&mu_);
      // Bytes are released only after the batch is written, so held_bytes_ covers the batch in
      // flight and a full Add keeps waiting until then.
      held_bytes_ -= written;
    }
    const int64_t before = saved_;
    saved_ += count;
    // Releases memory whenever the running count crosses a multiple of kReleaseEvery. For example,
    // saved_ going from 10 to 22 crosses 16 and releases once.
    if (saved_ / kReleaseEvery != before / kReleaseEvery) db_->ReleaseMemory();
  }
}

std::optional<model::PageLinks> PageSaver::LinksToStore(const Item& item) const {
  // Links are skipped when the page has no HTML, when there is no property URL to resolve them
  // against, or when none were read.
  if (item.page.html.empty() || property_url_.empty() || !item.links.has_value()) {
    return std::nullopt;
  }
  return analysis::ResolvePageLinks(*item.links, item.page.url, property_url_);
}

absl::Status PageSaver::SaveOne(const Item& item) {
  RETURN_IF_ERROR(storage::UpsertWithRetry(
      ctx_, *q_, storage::ResultToUpsertParams(property_id_, item.page)));
  if (std::optional<model::PageLinks> links = LinksToStore(item)) {
    // Link errors are dropped; the page counts as saved once its row is stored.
    storage::UpsertPageLinks(ctx_, db_, property_id_, item.page.url, *links).IgnoreError();
  }
  return absl::OkStatus();
}

// Each page's row, then its links. A page whose row is refused is left out,
// its error in `rows`. Returns false, with nothing stored, when the
// transaction cannot be started or committed or a failure ended it.
bool PageSaver::SaveTogether(const std::vector<Item>& batch, std::vector<absl::Status>* rows) {
  rows->assign(batch.size(), absl::OkStatus());
  absl::StatusOr<storage::Transaction> tx =
      storage::Transaction::Begin(db_, storage::Transaction::Mode::kImmediate, ctx_);
  // A transaction that cannot begin sends the whole batch to the page-by-page path.
  if (!tx.ok()) return false;
  const std::unique_ptr<storage::Queries> q = q_->WithTx(&*tx);
  for (size_t i = 0; i < batch.size(); ++i) {
    const Item& item = batch[i];
    const absl::Status row =
        q->UpsertScrapeResult(ctx_, storage::ResultToUpsertParams(property_id_, item.page));
    // A failure that ended the transaction discards the batch so far. Returning false makes Run
    // write each page alone.
    if (tx->Ended()) return false;
    if (!row.ok()) {
      (*rows)[i] = row;
      continue;
    }
    if (std::optional<model::PageLinks> links = LinksToStore(item)) {
      storage::UpsertPageLinks(*tx, property_id_, item.page.url, *links).IgnoreError();
      if (tx->Ended()) return false;
    }
  }
  // A failed commit also returns false, and then even the rows marked OK are written again one by
  // one.
  return tx->Commit().ok();
}

}  // namespace orbisk::app
