// What a crawl tells the outside world while it runs: console lines
// ("Visiting ...", "Skipping external link: ...", "Error building result from
// HTML: ...") and progress events ("crawl:progress", "crawl:result",
// "crawl:complete"). The engine computes; an observer decides whether lines
// reach a terminal and events reach a receiver. Without an observer a crawl
// is silent.
//
// Thread-safety: the engine calls an observer one call at a time (from its
// workers' threads when it crawls concurrently); an observer must not call
// back into the crawl that calls it,
// and one shared by crawls running at once must be thread-safe itself.
// ConsolePrinter serialises its writes, so one printer may serve several
// crawls; EventSinkObserver is as thread-safe as its sink.
#ifndef ORBISK_CRAWL_OBSERVER_H_
#define ORBISK_CRAWL_OBSERVER_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "model/result.h"
#include "nlohmann/json.hpp"

namespace orbisk::crawl {

inline constexpr std::string_view kEventProgress = "crawl:progress";
inline constexpr std::string_view kEventResult = "crawl:result";
inline constexpr std::string_view kEventComplete = "crawl:complete";

// The payload of an event: a JSON object for "crawl:progress" (keys "stage",
// "url" and "msg", "title" or "err") and "crawl:complete" (key "total"), the
// page result itself for "crawl:result". The result is valid only during
// the call.
using EventPayload =
    std::variant<nlohmann::json, std::reference_wrapper<const model::Result>>;

// `emit`: receives every event of a crawl.
using EventSink =
    std::function<void(std::string_view name, const EventPayload& payload)>;

class CrawlObserver {
 public:
  virtual ~CrawlObserver() = default;
  // One console line, without its line feed.
  virtual void OnLine(std::string_view line) {}
  // One progress event.
  virtual void OnEvent(std::string_view name, const EventPayload& payload) {}
  // A fetch that ended without a usable response (refused connection,
  // unknown host, time-out, a body that broke off). The crawl records a
  // failure result for it and goes on; not called once the crawl is
  // cancelled.
  virtual void OnFetchFailed(std::string_view url, const absl::Status& error) {}
  // A URL left unfetched because robots.txt disallows it (only when the
  // crawl respects robots.txt).
  virtual void OnRobotsDisallowed(std::string_view url) {}
  // The answer to the crawl's one robots.txt request (the address asked for, with
  // the status and body of the answer after redirects); not called when the
  // request got no answer.
  virtual void OnRobotsTxt(std::string_view url, int status_code, std::string_view body) {}
};

// Writes each line and a line feed to `out` (standard output by default) and
// flushes, all under the stream's lock, so a line stays whole beside other
// threads writing to the same stream; ignores events.
class ConsolePrinter final : public CrawlObserver {
 public:
  explicit ConsolePrinter(std::FILE* out = stdout) : out_(out) {}
  void OnLine(std::string_view line) override;

 private:
  absl::Mutex mu_;
  std::FILE* out_ ABSL_GUARDED_BY(mu_);
};

// Passes events to `emit` (when set) and lines to `console` (when set).
class EventSinkObserver final : public CrawlObserver {
 public:
  EventSinkObserver(EventSink emit, std::shared_ptr<CrawlObserver> console)
      : emit_(std::move(emit)), console_(std::move(console)) {}
  void OnLine(std::string_view line) override;
  void OnEvent(std::string_view name, const EventPayload& payload) override;

 private:
  EventSink emit_;
  std::shared_ptr<CrawlObserver> console_;
};

// The observer of the product's crawls: console lines on standard output
// and, when `emit` is set, every event to it.
std::shared_ptr<CrawlObserver> StandardObserver(EventSink emit = nullptr);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_OBSERVER_H_
