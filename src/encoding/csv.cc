/*
 * Writes CSV records through a per-writer buffer that goes to the stream once it reaches 64 KiB
 * and again on Flush. Quoting is decided per field. The first stream failure is kept as a sticky
 * status, and later output is then discarded. The number helpers format integers and doubles with
 * std::to_chars in fixed notation.
 */
#include "encoding/csv.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "absl/strings/str_format.h"
#include "common/text.h"

namespace orbisk::encoding {
namespace {

constexpr size_t kBufferLimit = 64 * 1024;

}  // namespace

bool CsvFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Only the first decoded character is checked, so a leading space, tab or no-break space forces
  // quotes and a trailing one does not.
  return IsSpace(DecodeRune(field).rune);
}

void AppendCsvField(std::string* out, std::string_view field) {
  if (!CsvFieldNeedsQuotes(field)) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    // Each inner quote is doubled: say "hi" becomes "say ""hi""".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

CsvWriter::CsvWriter(std::ostream* out, std::string name) : out_(out), name_(std::move(name)) {}

void CsvWriter::Write(const std::vector<std::string>& record) {
  for (size_t i = 0; i < record.size(); ++i) {
    if (i > 0) buffer_.push_back(',');
    AppendCsvField(&buffer_, record[i]);
  }
  buffer_.push_back('\n');
  // The check runs after the whole record is appended, so the buffer can exceed 64 KiB before it
  // is drained.
  if (buffer_.size() >= kBufferLimit) Drain();
}

void CsvWriter::Drain() {
  // Once an error is recorded, buffered output is thrown away, and later records are dropped as
  // well.
  if (!error_.ok() || buffer_.empty()) {
    buffer_.clear();
    return;
  }
  // errno is cleared so that a failure which sets no errno is reported as "write failed", not with
  // a stale reason.
  errno = 0;
  out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
  if (!*out_) {
    const int err = errno;
    error_ = absl::UnknownError("write " + name_ + ": " +
                                (err != 0 ? std::string(std::strerror(err)) : "write failed"));
  }
}

absl::Status CsvWriter::Flush() {
  Drain();
  if (error_.ok()) {
    errno = 0;
    out_->flush();
    if (!*out_) {
      const int err = errno;
      error_ = absl::UnknownError("write " + name_ + ": " +
                                  (err != 0 ? std::string(std::strerror(err)) : "write failed"));
    }
  }
  return error_;
}

std::string CsvCell(int64_t v) {
  // 24 bytes are enough: INT64_MIN needs 20 characters with its sign, and UINT64_MAX needs 20
  // digits.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string CsvCell(uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string CsvFloat(double v, int precision) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // The largest double has 309 integer digits, so a sign, 309 digits, a point and 60 decimals come
  // to 371 bytes and fit.
  char buf[400];
  if (precision > 60) precision = 60;
  std::to_chars_result res =
      precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  return std::string(buf, res.ptr);
}

}  // namespace orbisk::encoding
