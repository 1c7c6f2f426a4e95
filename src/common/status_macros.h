// Status propagation helpers used by every subsystem.
//
//   RETURN_IF_ERROR(DoThing());
//   ASSIGN_OR_RETURN(auto rows, LoadRows(db));

//
// Wrapping follows the system's convention "context: inner text": use
// orbisk::Wrap(status, "get property 3") to get "get property 3: <inner>".
// Thread-safe: pure functions.
#ifndef ORBISK_COMMON_STATUS_MACROS_H_
#define ORBISK_COMMON_STATUS_MACROS_H_

#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "common/absl_view.h"

namespace orbisk {

// Returns a status with the same code whose message is "context: <message>".
// An OK status stays OK.
inline absl::Status Wrap(const absl::Status& status, std::string_view context) {
  if (status.ok()) return status;
  return absl::Status(status.code(),
                      absl::StrCat(AV(context), ": ",
                                   status.message()));
}

}  // namespace orbisk

#define ORBISK_STATUS_CONCAT_INNER_(a, b) a##b
#define ORBISK_STATUS_CONCAT_(a, b) ORBISK_STATUS_CONCAT_INNER_(a, b)

#define RETURN_IF_ERROR(expr)                        \
  do {                                               \
    ::absl::Status orbisk_status_ = (expr);          \
    if (!orbisk_status_.ok()) return orbisk_status_; \
  } while (0)

#define ORBISK_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).status();      \
  lhs = std::move(*tmp)

#define ASSIGN_OR_RETURN(lhs, expr) \
  ORBISK_ASSIGN_OR_RETURN_IMPL_(ORBISK_STATUS_CONCAT_(orbisk_statusor_, __LINE__), lhs, expr)

#endif  // ORBISK_COMMON_STATUS_MACROS_H_
