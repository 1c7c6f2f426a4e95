/*
 * Builds a Cookie header keeping the first cookie of each non-empty name in order: a=1, a=2, b=3
 * gives "a=1; b=3".
 */
#include "crawl/cookie.h"

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_cat.h"

namespace orbisk::crawl {

std::string CookieHeaderFromCookies(const std::vector<Cookie>& cookies) {
  std::string out;
  absl::flat_hash_set<std::string> seen;
  for (const Cookie& c : cookies) {
    if (c.name.empty() || !seen.insert(c.name).second) continue;
    if (!out.empty()) out += "; ";
    absl::StrAppend(&out, c.name, "=", c.value);
  }
  return out;
}

}  // namespace orbisk::crawl
