#include "crawl/observer.h"

#include <stdio.h>

namespace orbisk::crawl {

void ConsolePrinter::OnLine(std::string_view line) {
  absl::MutexLock lock(&mu_);
  // The stream's own lock keeps the line whole beside other threads that
  // write to the same stream.
  flockfile(out_);
  fwrite_unlocked(line.data(), 1, line.size(), out_);
  putc_unlocked('\n', out_);
  fflush_unlocked(out_);
  funlockfile(out_);
}

void EventSinkObserver::OnLine(std::string_view line) {
  if (console_) console_->OnLine(line);
}

void EventSinkObserver::OnEvent(std::string_view name,
                                const EventPayload& payload) {
  if (emit_) emit_(name, payload);
}

std::shared_ptr<CrawlObserver> StandardObserver(EventSink emit) {
  return std::make_shared<EventSinkObserver>(std::move(emit),
                                             std::make_shared<ConsolePrinter>(stdout));
}

}  // namespace orbisk::crawl
