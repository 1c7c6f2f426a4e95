/*
 * Runs a DevTools protocol connection over one socket. A reader thread splits incoming bytes at
 * NUL bytes, answers waiting Calls by matching ids in the pending map, and hands events first to
 * the hook, then to the inbox of a subscribed session. Call registers its Pending under mu_ before
 * writing, and writers hold write_mu_ for a whole message. Crashed or detached sessions are
 * remembered with their reason, which fails their pending calls, their inbox and any later Call.
 * When the socket ends, every pending call and every inbox fails with "browser connection closed".
 */
#include "crawl/devtools.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"

namespace orbisk::crawl {
namespace {

// How often a waiter looks at its context between wake-ups.
constexpr absl::Duration kContextPoll = absl::Milliseconds(50);

absl::Status ConnectionClosed() { return absl::UnavailableError("browser connection closed"); }

}  // namespace

// Waits in slices of at most 50 ms, shorter near a deadline, so the context is looked at between
// slices; with 20 ms left the slice is 21 ms, ending just past the deadline rather than before it.
bool AwaitWithContext(absl::Mutex& mu, const absl::Condition& cond, const ContextPtr& ctx) {
  while (true) {
    absl::Duration wait = kContextPoll;
    if (std::optional<Context::Clock::time_point> deadline = ctx->Deadline()) {
      const auto left = *deadline - Context::Clock::now();
      wait = std::min(wait, absl::FromChrono(left) + absl::Milliseconds(1));
    }
    // Once the deadline has passed the slice is zero or negative and no wait is done; the
    // condition and the context are still checked below.
    if (wait > absl::ZeroDuration() && mu.AwaitWithTimeout(cond, wait)) return true;
    // Checked again after a timed-out or skipped wait, since the condition may have turned true as
    // the wait ended.
    if (cond.Eval()) return true;
    if (ctx->Cancelled()) return false;
  }
}

// ------------------------------------------------------------- EventInbox

absl::StatusOr<DevToolsEvent> EventInbox::WaitFor(
    const ContextPtr& ctx, const std::function<bool(const DevToolsEvent&)>& match) {
  // The condition is also true on failure, so a waiter wakes when the session dies instead of
  // waiting out its context.
  absl::MutexLock lock(&mu_);
  // Conditions may be evaluated any number of times: this one only looks.
  auto ready = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (!failure_.ok()) return true;
    for (const DevToolsEvent& e : events_) {
      if (match(e)) return true;
    }
    return false;
  };
  if (!AwaitWithContext(mu_, absl::Condition(&ready), ctx)) return ctx->Err();
  // A matching event wins even after a failure, so events that arrived before a crash can still be
  // taken; the failure is returned only when none matches.
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (match(*it)) {
      DevToolsEvent found = std::move(*it);
      events_.erase(it);
      return found;
    }
  }
  return failure_;
}

std::vector<DevToolsEvent> EventInbox::Peek(
    const std::function<bool(const DevToolsEvent&)>& match) {
  absl::MutexLock lock(&mu_);
  std::vector<DevToolsEvent> out;
  for (const DevToolsEvent& e : events_) {
    if (match(e)) out.push_back(e);
  }
  return out;
}

void EventInbox::Clear() {
  absl::MutexLock lock(&mu_);
  events_.clear();
}

absl::Status EventInbox::failure() {
  absl::MutexLock lock(&mu_);
  return failure_;
}

void EventInbox::Push(DevToolsEvent event) {
  absl::MutexLock lock(&mu_);
  // A full inbox drops its oldest event: with 512 kept, the 513th push evicts the first.
  if (events_.size() >= kMaxEvents) events_.pop_front();
  events_.push_back(std::move(event));
}

void EventInbox::Fail(absl::Status status) {
  absl::MutexLock lock(&mu_);
  // Only the first failure is kept, e.g. "page crashed" stays when "browser connection closed"
  // follows.
  if (failure_.ok()) failure_ = std::move(status);
}

// ------------------------------------------------------- DevToolsConnection

DevToolsConnection::DevToolsConnection(int fd, EventHook hook)
    : fd_(fd), hook_(std::move(hook)), reader_([this] { ReadLoop(); }) {}

// shutdown makes the reader's blocked recv return, so join ends; the descriptor is closed only
// after join, so the reader never reads a closed or reused one.
DevToolsConnection::~DevToolsConnection() {
  ::shutdown(fd_, SHUT_RDWR);
  reader_.join();
  ::close(fd_);
}

bool DevToolsConnection::Closed() {
  absl::MutexLock lock(&mu_);
  return closed_;
}

absl::Status DevToolsConnection::Write(std::string_view message) {
  absl::MutexLock lock(&write_mu_);
  size_t off = 0;
  while (off < message.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a partial send
    // loops until every byte is out, and EINTR retries.
    const ssize_t n = ::send(fd_, message.data() + off, message.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ConnectionClosed();
    }
    off += static_cast<size_t>(n);
  }
  return absl::OkStatus();
}

absl::Status DevToolsConnection::Send(std::string_view method, nlohmann::json params,
                                      const std::string& session_id) {
  // Send takes an id so the message is valid, but registers no Pending, so Dispatch drops its
  // answer.
  int64_t id;
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return ConnectionClosed();
    id = next_id_++;
  }
  nlohmann::json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) msg["sessionId"] = session_id;
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing; the NUL byte
  // then ends the message on the pipe.
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  return Write(text);
}

absl::StatusOr<nlohmann::json> DevToolsConnection::Call(const ContextPtr& ctx,
                                                        std::string_view method,
                                                        nlohmann::json params,
                                                        const std::string& session_id) {
  // A context already ended sends nothing and takes no id.
  if (ctx->Cancelled()) return ctx->Err();
  auto pending = std::make_shared<Pending>();
  pending->session_id = session_id;
  int64_t id;
  {
    absl::MutexLock lock(&mu_);
    if (closed_) return ConnectionClosed();
    if (!session_id.empty()) {
      // A call on a crashed or detached session fails at once with the stored reason, without
      // writing.
      if (auto it = dead_sessions_.find(session_id); it != dead_sessions_.end()) {
        return it->second;
      }
    }
    id = next_id_++;
    // Registered before the write, so an answer that arrives while the write is still returning
    // finds its Pending.
    pending_[id] = pending;
  }
  nlohmann::json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) msg["sessionId"] = session_id;
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  if (absl::Status written = Write(text); !written.ok()) {
    absl::MutexLock lock(&mu_);
    pending_.erase(id);
    return written;
  }
  absl::MutexLock lock(&mu_);
  // Waits under mu_, the lock Dispatch and ReadLoop hold when they set done; on a context end the
  // entry is removed so a late answer finds no id and is dropped.
  if (!AwaitWithContext(mu_, absl::Condition(&pending->done), ctx)) {
    pending_.erase(id);
    return ctx->Err();
  }
  return std::move(pending->result);
}

std::shared_ptr<EventInbox> DevToolsConnection::Subscribe(
    const std::string& session_id, std::function<bool(const DevToolsEvent&)> keep) {
  auto inbox = std::make_shared<EventInbox>();
  absl::MutexLock lock(&mu_);
  // Subscribing after the connection closed or the session died gives an inbox that already holds
  // the failure, so WaitFor returns at once.
  if (closed_) inbox->Fail(ConnectionClosed());
  if (auto it = dead_sessions_.find(session_id); it != dead_sessions_.end()) {
    inbox->Fail(it->second);
  }
  // A second Subscribe for the same session replaces the first; the old inbox receives nothing
  // more.
  subscriptions_[session_id] = Subscription{inbox, std::move(keep)};
  return inbox;
}

void DevToolsConnection::Unsubscribe(const std::string& session_id) {
  absl::MutexLock lock(&mu_);
  subscriptions_.erase(session_id);
  dead_sessions_.erase(session_id);
}

void DevToolsConnection::ReadLoop() {
  std::string buf;
  std::vector<char> chunk(1 << 16);
  while (true) {
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    // Every NUL-ended message in the buffer is dispatched and the unfinished tail kept for the
    // next recv: "A\0B" dispatches A and keeps B.
    for (size_t nul; (nul = buf.find('\0', start)) != std::string::npos; start = nul + 1) {
      Dispatch(std::string_view(buf).substr(start, nul - start));
    }
    buf.erase(0, start);
  }
  // End of stream or a read error: the connection is marked closed and every waiter and inbox is
  // woken with the closed status.
  absl::MutexLock lock(&mu_);
  closed_ = true;
  for (auto& [id, pending] : pending_) {
    pending->result = ConnectionClosed();
    pending->done = true;
  }
  pending_.clear();
  for (auto& [sid, sub] : subscriptions_) sub.inbox->Fail(ConnectionClosed());
}

void DevToolsConnection::FailSession(const std::string& session_id, const absl::Status& status) {
  absl::MutexLock lock(&mu_);
  dead_sessions_.emplace(session_id, status);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second->session_id == session_id) {
      it->second->result = status;
      it->second->done = true;
      // Post-increment moves the iterator on before the element it named is erased.
      pending_.erase(it++);
    } else {
      ++it;
    }
  }
  if (auto it = subscriptions_.find(session_id); it != subscriptions_.end()) {
    it->second.inbox->Fail(status);
  }
}

void DevToolsConnection::Dispatch(std::string_view message) {
  // Text that does not parse, or parses to something other than an object, is ignored.
  nlohmann::json msg = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return;
  // An integer id marks an answer; one with no pending entry, from Send or from a Call whose
  // context ended, is dropped.
  if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) {
    absl::MutexLock lock(&mu_);
    auto it = pending_.find(id->get<int64_t>());
    if (it == pending_.end()) return;
    Pending& p = *it->second;
    if (auto err = msg.find("error"); err != msg.end()) {
      // The error's "message" string when there is one, otherwise the whole error object as JSON
      // text.
      std::string text = err->is_object() && err->contains("message") && (*err)["message"].is_string()
                             ? (*err)["message"].get<std::string>()
                             : err->dump();
      p.result = absl::UnknownError(text);
    } else if (auto res = msg.find("result"); res != msg.end()) {
      p.result = std::move(*res);
    } else {
      // An answer with neither "error" nor "result" counts as an empty object.
      p.result = nlohmann::json::object();
    }
    p.done = true;
    pending_.erase(it);
    return;
  }
  auto method = msg.find("method");
  if (method == msg.end() || !method->is_string()) return;
  DevToolsEvent event;
  event.method = method->get<std::string>();
  if (auto sid = msg.find("sessionId"); sid != msg.end() && sid->is_string()) {
    event.session_id = sid->get<std::string>();
  }
  if (auto params = msg.find("params"); params != msg.end()) event.params = std::move(*params);
  // The hook sees each event on the reader thread before the session is failed and before any
  // inbox gets it.
  if (hook_) hook_(*this, event);

  // A crash arrives on the crashed page's own session; a detach names the detached session in its
  // params, so either event fails that session.
  if (event.method == "Inspector.targetCrashed" && !event.session_id.empty()) {
    FailSession(event.session_id, absl::FailedPreconditionError("page crashed"));
  } else if (event.method == "Target.detachedFromTarget") {
    if (event.params.is_object() && event.params.contains("sessionId") &&
        event.params["sessionId"].is_string()) {
      FailSession(event.params["sessionId"].get<std::string>(),
                  absl::FailedPreconditionError("page closed"));
    }
  }
  // Browser-level events have no session and go to no inbox.
  if (event.session_id.empty()) return;
  std::shared_ptr<EventInbox> inbox;
  {
    absl::MutexLock lock(&mu_);
    auto it = subscriptions_.find(event.session_id);
    if (it == subscriptions_.end()) return;
    // The subscriber's keep filter drops unwanted events here, before they take inbox space.
    if (it->second.keep && !it->second.keep(event)) return;
    inbox = it->second.inbox;
  }
  inbox->Push(std::move(event));
}

}  // namespace orbisk::crawl
