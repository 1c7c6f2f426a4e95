// A Chrome DevTools protocol connection over the browser's debugging pipe
// (--remote-debugging-pipe): JSON messages, each ended by a NUL byte, read by
// the browser from its file descriptor 3 and written to its descriptor 4.
// Here both descriptors are the two ends of one Unix socket pair, so writes
// to a browser that died fail with an error instead of raising SIGPIPE.
//
// Commands are sent with Call, which waits for the answer, or Send, which
// does not. Events go first to the connection's hook (on the reader thread,
// for immediate replies such as dismissing a dialog) and then, for a page
// session someone subscribed to, into that session's inbox, where the page's
// code waits for them.
//
// Thread-safety: every method may be called from any thread. The hook runs
// on the reader thread and must not call Call (it would wait for an answer
// only the reader thread can deliver); Send is fine there.
#ifndef ORBISK_CRAWL_DEVTOOLS_H_
#define ORBISK_CRAWL_DEVTOOLS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "common/context.h"
#include "nlohmann/json.hpp"

namespace orbisk::crawl {

// One protocol event. `session_id` is empty for browser-level events.
struct DevToolsEvent {
  std::string session_id;
  std::string method;
  nlohmann::json params;
};

// The events of one page session that its subscriber asked to keep, oldest
// first, and why the session can no longer be used, if it cannot.
class EventInbox {
 public:
  // Waits for the oldest kept event for which `match` is true and takes it
  // out (other events stay). Fails with the session's failure once the page
  // crashed, was closed or the browser went away, and with ctx->Err() when
  // the context ends first.
  absl::StatusOr<DevToolsEvent> WaitFor(const ContextPtr& ctx,
                                        const std::function<bool(const DevToolsEvent&)>& match);
  // Every kept event for which `match` is true, oldest first, without
  // taking them out.
  std::vector<DevToolsEvent> Peek(const std::function<bool(const DevToolsEvent&)>& match);
  // Drops every kept event.
  void Clear();
  // OK, or why the session cannot be used any more.
  absl::Status failure();

 private:
  friend class DevToolsConnection;
  // At most this many events are kept; the oldest go first.
  static constexpr size_t kMaxEvents = 512;

  void Push(DevToolsEvent event);
  void Fail(absl::Status status);

  absl::Mutex mu_;
  std::deque<DevToolsEvent> events_ ABSL_GUARDED_BY(mu_);
  absl::Status failure_ ABSL_GUARDED_BY(mu_);
};

class DevToolsConnection {
 public:
  // Receives the connection too, so that it may Send from the reader thread.
  using EventHook = std::function<void(DevToolsConnection& conn, const DevToolsEvent& event)>;

  // Takes ownership of `fd`, this side of the socket pair, and starts
  // reading. `hook` (may be empty) sees every event.
  DevToolsConnection(int fd, EventHook hook);
  // Closes the socket and waits for the reader thread.
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Sends `method` with `params` (to the page session `session_id`, or to
  // the browser when empty) and waits for the answer's "result". Errors: the
  // browser's own error message (Unknown), Unavailable "browser connection
  // closed" once the browser went away, FailedPrecondition "page crashed"
  // when the session's renderer died, and ctx->Err() when the context ends
  // first (the late answer is then dropped).
  absl::StatusOr<nlohmann::json> Call(const ContextPtr& ctx, std::string_view method,
                                      nlohmann::json params = nlohmann::json::object(),
                                      const std::string& session_id = "");
  // Sends without waiting for the answer.
  absl::Status Send(std::string_view method, nlohmann::json params = nlohmann::json::object(),
                    const std::string& session_id = "");

  // Keeps the events of `session_id` for which `keep` is true (all when
  // empty) in a new inbox until Unsubscribe.
  std::shared_ptr<EventInbox> Subscribe(const std::string& session_id,
                                        std::function<bool(const DevToolsEvent&)> keep);
  void Unsubscribe(const std::string& session_id);

  // True once the browser's end of the socket closed.
  bool Closed();

 private:
  struct Pending {
    bool done = false;
    absl::StatusOr<nlohmann::json> result;
    std::string session_id;
  };
  struct Subscription {
    std::shared_ptr<EventInbox> inbox;
    std::function<bool(const DevToolsEvent&)> keep;
  };

  absl::Status Write(std::string_view message);
  void ReadLoop();
  void Dispatch(std::string_view message);
  void FailSession(const std::string& session_id, const absl::Status& status);

  const int fd_;
  const EventHook hook_;
  absl::Mutex write_mu_;
  absl::Mutex mu_;
  int64_t next_id_ ABSL_GUARDED_BY(mu_) = 1;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  absl::flat_hash_map<int64_t, std::shared_ptr<Pending>> pending_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<std::string, Subscription> subscriptions_ ABSL_GUARDED_BY(mu_);
  // Sessions whose renderer crashed or that were detached, with the reason.
  absl::flat_hash_map<std::string, absl::Status> dead_sessions_ ABSL_GUARDED_BY(mu_);
  std::thread reader_;
};

// Waits on `mu` until `cond` holds or the context ends; true when `cond`
// holds. `mu` must be held.
bool AwaitWithContext(absl::Mutex& mu, const absl::Condition& cond, const ContextPtr& ctx)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_DEVTOOLS_H_
