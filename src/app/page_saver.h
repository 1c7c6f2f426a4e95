// The crawl's writer: stores each page result the crawl hands over — its row
// and the internal links read from it — on a thread of its own, so the crawl
// fetches and analyses the next pages while the last ones are written.
//
// Pages are written in batches, one transaction each: every commit rewrites
// the index pages it touched, so a transaction per page would write the link
// indexes many times over. A batch is what is queued once the queue holds
// kBatch pages or kMaxQueuedBytes, kGatherTime passed or the crawl ended;
// its pages are reported saved after its commit. A batch that cannot be
// written as one (the lock not to be had, a failure that ends the
// transaction) is saved page by page, each row with the busy retry of the
// page upsert. A page whose row cannot be written is reported as not saved
// and skipped; its links are not written. Links are best effort: a failed
// link write leaves the page saved.
//
// At most kCapacity pages wait, holding about kMaxQueuedBytes of page text
// at most (the batch being written included; one page may go beyond); a
// crawl that outruns the disk waits for room.
// Every kReleaseEvery pages the writer's page cache and file mapping are
// emptied, so memory stays flat however large the file grows.
//
// Thread-safety: Add may be called from any thread; the callbacks run on the
// saver's thread, in the order the pages were added.
#ifndef ORBISK_APP_PAGE_SAVER_H_
#define ORBISK_APP_PAGE_SAVER_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "common/context.h"
#include "model/links.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/queries.h"

namespace orbisk::app {

class PageSaver {
 public:
  static constexpr size_t kBatch = 12;
  static constexpr size_t kCapacity = kBatch + kBatch / 3;
  static constexpr absl::Duration kGatherTime = absl::Milliseconds(200);
  static constexpr int64_t kReleaseEvery = 16;
  static constexpr size_t kMaxQueuedBytes = size_t{24} << 20;

  // Called once per page after its row was written.
  using SavedFunc = std::function<void(const model::Result& page)>;
  // Called once per page whose row could not be written, with the error.
  using FailedFunc = std::function<void(const model::Result& page, const absl::Status& error)>;

  // `q` and `db` must outlive the saver. Pages are stored under
  // `property_id`; their links are resolved against `property_url` (the
  // property's stored URL) and skipped when it is empty.
  PageSaver(ContextPtr ctx, storage::Queries* q, storage::Database* db, int64_t property_id,
            std::string property_url, SavedFunc on_saved, FailedFunc on_failed);
  ~PageSaver() { Finish(); }
  PageSaver(const PageSaver&) = delete;
  PageSaver& operator=(const PageSaver&) = delete;

  // Queues a copy of `page` with the links read from it (null: none were).
  void Add(const model::Result& page, const model::LinkList* links);

  // Saves what is queued and stops the thread. Idempotent.
  void Finish();

 private:
  struct Item {
    model::Result page;
    std::optional<model::LinkList> links;
    size_t bytes = 0;  // the texts it holds, roughly
  };

  bool HasRoom() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return queue_.size() < kCapacity && held_bytes_ < kMaxQueuedBytes;
  }
  bool HasWork() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !queue_.empty() || finished_; }
  bool BatchReady() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return queue_.size() >= kBatch || finished_ || held_bytes_ >= kMaxQueuedBytes;
  }

  void Run();
  // Writes the batch in one transaction; see the .cc.
  bool SaveTogether(const std::vector<Item>& batch, std::vector<absl::Status>* rows);
  // Writes one page on its own: the row with the busy retry, then its links.
  absl::Status SaveOne(const Item& item);
  // The internal links to store for a page, when it has HTML and links.
  std::optional<model::PageLinks> LinksToStore(const Item& item) const;

  const ContextPtr ctx_;
  storage::Queries* const q_;
  storage::Database* const db_;
  const int64_t property_id_;
  const std::string property_url_;
  const SavedFunc on_saved_;
  const FailedFunc on_failed_;
  int64_t saved_ = 0;  // saver thread only

  absl::Mutex mu_;
  std::deque<Item> queue_ ABSL_GUARDED_BY(mu_);
  // Bytes of the queued pages and of the batch being written.
  size_t held_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  bool finished_ ABSL_GUARDED_BY(mu_) = false;
  std::thread worker_;
};

}  // namespace orbisk::app

#endif  // ORBISK_APP_PAGE_SAVER_H_
