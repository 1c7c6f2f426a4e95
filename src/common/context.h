// Cancellation context carried by every operation that waits on the network
// or a browser. A context is cancelled explicitly (Cancel) or by its deadline;
// children see their parent's cancellation.
//
// Thread-safe: Cancel, Cancelled and Err may be called from any thread.
#ifndef ORBISK_COMMON_CONTEXT_H_
#define ORBISK_COMMON_CONTEXT_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "absl/status/status.h"

namespace orbisk {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static std::shared_ptr<Context> Background();
  // A child of `parent` that can be cancelled on its own.
  static std::shared_ptr<Context> WithCancel(std::shared_ptr<Context> parent);
  // A child of `parent` that is cancelled once `timeout` has passed.
  static std::shared_ptr<Context> WithTimeout(std::shared_ptr<Context> parent,
                                              Clock::duration timeout);

  void Cancel() { cancelled_.store(true, std::memory_order_release); }

  // True once this context or an ancestor was cancelled or its deadline passed.
  bool Cancelled() const;

  // OK while live; Cancelled("context canceled") after Cancel,
  // DeadlineExceeded("context deadline exceeded") after the deadline.
  absl::Status Err() const;

  // The earliest deadline of this context and its ancestors, if any.
  std::optional<Clock::time_point> Deadline() const;

 private:
  std::shared_ptr<Context> parent_;
  std::optional<Clock::time_point> deadline_;
  std::atomic<bool> cancelled_{false};
};

using ContextPtr = std::shared_ptr<Context>;

}  // namespace orbisk

#endif  // ORBISK_COMMON_CONTEXT_H_
