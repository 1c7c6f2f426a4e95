// The process log on standard error: each line carries the local date and
// time ("2024/05/01 13:45:09 message"). Fatal writes one such line and ends
// the process with status 1.
//
// Tests can capture the lines with ScopedLogCapture instead of letting them
// reach standard error.
//
// Thread-safe: lines from several threads never interleave; the sink may be
// swapped at any time.
#ifndef ORBISK_COMMON_LOG_H_
#define ORBISK_COMMON_LOG_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/str_format.h"

namespace orbisk {

// Receives complete log lines, each ending with "\n".
using LogSink = std::function<void(std::string_view line)>;

// Writes "<FormatLogTime(Now())> msg" plus a line feed unless `msg` already
// ends with one.
void LogLine(std::string_view msg);

template <typename... Args>
void Logf(const absl::FormatSpec<Args...>& format, const Args&... args) {
  LogLine(absl::StrFormat(format, args...));
}

// Writes the line as LogLine does, flushes standard output and standard
// error, and exits with status 1 without running destructors or exit
// handlers.
[[noreturn]] void Fatal(std::string_view msg);

template <typename... Args>
[[noreturn]] void Fatalf(const absl::FormatSpec<Args...>& format, const Args&... args) {
  Fatal(absl::StrFormat(format, args...));
}

// Installs `sink` for all later lines; an empty function restores standard
// error. Returns the previous sink (empty when it was standard error).
LogSink SetLogSink(LogSink sink);

// Collects log lines in memory while alive, restoring the previous sink on
// destruction.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // All captured text, lines in order, each with its time prefix.
  std::string Text() const;
  // The captured lines without their time prefix and line feed.
  std::vector<std::string> Messages() const;

 private:
  struct Buffer;
  std::shared_ptr<Buffer> buffer_;
  LogSink previous_;
};

}  // namespace orbisk

#endif  // ORBISK_COMMON_LOG_H_
