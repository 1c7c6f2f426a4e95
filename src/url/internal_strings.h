// String concatenation over std::string_view for this library (Abseil's
// StrCat on this platform takes absl::string_view, a distinct type).
//
// Thread-safety: pure functions.
#ifndef ORBISK_URL_INTERNAL_STRINGS_H_
#define ORBISK_URL_INTERNAL_STRINGS_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace orbisk::url::internal {

inline std::string Concat(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  std::string out;
  out.reserve(n);
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace orbisk::url::internal

#endif  // ORBISK_URL_INTERNAL_STRINGS_H_
