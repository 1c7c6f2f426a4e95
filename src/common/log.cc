/*
 * Routes every log line through one mutex-guarded sink. Emit either calls the installed function
 * or writes to standard error, so lines never interleave. FormatLine prefixes the local time and
 * guarantees a trailing line feed. ScopedLogCapture swaps in a sink that appends to a shared
 * buffer and restores the previous sink in its destructor, so nested captures must end in reverse
 * order.
 */
#include "common/log.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "common/time.h"

namespace orbisk {
namespace {

absl::Mutex& SinkMutex() {
  // The mutex and the sink are heap objects that are never deleted, so no destructor runs for them
  // at exit.
  static absl::Mutex* mu = new absl::Mutex();
  return *mu;
}

LogSink& CurrentSink() ABSL_EXCLUSIVE_LOCKS_REQUIRED(SinkMutex()) {
  static LogSink* sink = new LogSink();
  return *sink;
}

std::string FormatLine(std::string_view msg) {
  std::string line = FormatLogTime(Now());
  line.push_back(' ');
  line.append(msg);
  // The time prefix keeps the line non-empty, so back() is valid; a message already ending in a
  // line feed gets none added.
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Emit(std::string_view line) {
  absl::MutexLock lock(&SinkMutex());
  LogSink& sink = CurrentSink();
  if (sink) {
    sink(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void LogLine(std::string_view msg) { Emit(FormatLine(msg)); }

void Fatal(std::string_view msg) {
  Emit(FormatLine(msg));
  // Keep what the command already printed.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers, so the streams are flushed by hand first.
  std::_Exit(1);
}

LogSink SetLogSink(LogSink sink) {
  absl::MutexLock lock(&SinkMutex());
  LogSink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

struct ScopedLogCapture::Buffer {
  mutable absl::Mutex mu;
  std::string text ABSL_GUARDED_BY(mu);
};

ScopedLogCapture::ScopedLogCapture() : buffer_(std::make_shared<Buffer>()) {
  std::shared_ptr<Buffer> buffer = buffer_;
  // The lambda holds its own shared_ptr to the buffer, so the sink stays valid as long as any copy
  // of it exists.
  previous_ = SetLogSink([buffer](std::string_view line) {
    absl::MutexLock lock(&buffer->mu);
    buffer->text.append(line);
  });
}

ScopedLogCapture::~ScopedLogCapture() { SetLogSink(std::move(previous_)); }

std::string ScopedLogCapture::Text() const {
  absl::MutexLock lock(&buffer_->mu);
  return buffer_->text;
}

std::vector<std::string> ScopedLogCapture::Messages() const {
  std::vector<std::string> out;
  std::string text = Text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Drop "YYYY/MM/DD HH:MM:SS ".
    constexpr size_t kPrefix = 20;
    // 20 is the length of the date, time and space; shorter lines are kept whole.
    out.emplace_back(line.size() >= kPrefix ? line.substr(kPrefix) : line);
    start = end + 1;
  }
  return out;
}

}  // namespace orbisk
