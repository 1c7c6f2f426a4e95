// The bridge between the string views of our interfaces and Abseil's.
//
// This platform's Abseil is built with its own string_view class rather than
// std::string_view, so Abseil's string functions (StrCat, StrSplit,
// StripAsciiWhitespace, SimpleAtoi, ...) do not take a std::string_view
// directly. Our interfaces use std::string_view throughout; AV() converts at
// the call into Abseil and SV() converts a result back.
//
// Thread-safety: pure functions.
#ifndef ORBISK_COMMON_ABSL_VIEW_H_
#define ORBISK_COMMON_ABSL_VIEW_H_

#include <string_view>

#include "absl/strings/string_view.h"

namespace orbisk {

constexpr absl::string_view AV(std::string_view s) { return absl::string_view(s.data(), s.size()); }
constexpr std::string_view SV(absl::string_view s) { return std::string_view(s.data(), s.size()); }

}  // namespace orbisk

#endif  // ORBISK_COMMON_ABSL_VIEW_H_
