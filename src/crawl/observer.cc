#include "crawl/observer.h"

namespace orbisk::crawl {

void ConsolePrinter::OnLine(std::string_view line) {
  absl::MutexLock lock(&mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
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
