// CSV output: comma separator,
// records ending in "\n". A field is quoted when it contains a comma, a
// double quote, \r or \n, begins with a Unicode white-space character, or
// is exactly `\.`; quotes inside are doubled and line breaks are kept as
// they are; an empty field is never quoted.
//
// Thread-compatible: one writer per stream.
#ifndef ORBISK_ENCODING_CSV_H_
#define ORBISK_ENCODING_CSV_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "absl/status/status.h"

namespace orbisk::encoding {

class CsvWriter {
 public:
  // Writes to `out` (not owned), which must outlive the writer. `name`
  // appears in write errors ("write /dev/stdout: No space left on device").
  explicit CsvWriter(std::ostream* out, std::string name = "/dev/stdout");

  // Appends one record to the buffer; the buffer goes to the stream when it
  // grows past 64 KiB and on Flush.
  void Write(const std::vector<std::string>& record);

  // Writes the buffer and flushes the stream. Returns the first write error
  // (Unknown "write <name>: <reason>"), OK otherwise.
  absl::Status Flush();

 private:
  void Drain();

  std::ostream* out_;
  std::string name_;
  std::string buffer_;
  absl::Status error_;
};

// True when `field` must be quoted (see the rules above).
bool CsvFieldNeedsQuotes(std::string_view field);

// Appends `field`, quoted when it must be, inner quotes doubled.
void AppendCsvField(std::string* out, std::string_view field);

// Cell texts.
inline std::string CsvCell(bool v) { return v ? "true" : "false"; }
std::string CsvCell(int64_t v);
std::string CsvCell(uint64_t v);
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string CsvCell(T v) {
  if constexpr (std::is_signed_v<T>) {
    return CsvCell(static_cast<int64_t>(v));
  } else {
    return CsvCell(static_cast<uint64_t>(v));
  }
}
// `precision` digits after the point; -1 for the shortest text that reads
// back to the same value; always plain notation, never an exponent.
std::string CsvFloat(double v, int precision);

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_CSV_H_
