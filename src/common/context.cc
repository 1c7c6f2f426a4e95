/*
 * Implements the context chain: each child holds a shared pointer to its parent, and queries walk
 * from the context up to the root. Err reports the first context in that walk that is cancelled or
 * past its deadline. Deadline returns the earliest deadline anywhere in the chain.
 */
#include "common/context.h"

namespace orbisk {

std::shared_ptr<Context> Context::Background() {
  static const std::shared_ptr<Context> background = std::make_shared<Context>();
  return background;
}

std::shared_ptr<Context> Context::WithCancel(std::shared_ptr<Context> parent) {
  auto ctx = std::make_shared<Context>();
  ctx->parent_ = std::move(parent);
  return ctx;
}

std::shared_ptr<Context> Context::WithTimeout(std::shared_ptr<Context> parent,
                                              Clock::duration timeout) {
  auto ctx = WithCancel(std::move(parent));
  ctx->deadline_ = Clock::now() + timeout;
  return ctx;
}

bool Context::Cancelled() const { return !Err().ok(); }

absl::Status Context::Err() const {
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    // Within one context the cancel flag is checked before the deadline, and nearer contexts
    // before their ancestors. So a child past its deadline under a cancelled parent reports
    // DeadlineExceeded.
    if (c->cancelled_.load(std::memory_order_acquire)) {
      return absl::CancelledError("context canceled");
    }
    if (c->deadline_ && Clock::now() >= *c->deadline_) {
      return absl::DeadlineExceededError("context deadline exceeded");
    }
  }
  return absl::OkStatus();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> best;
  for (const Context* c = this; c != nullptr; c = c->parent_.get()) {
    if (c->deadline_ && (!best || *c->deadline_ < *best)) best = c->deadline_;
  }
  return best;
}

}  // namespace orbisk
