// Cookies a crawl sends with every request, and the Cookie header made of
// them. The headless browser crawl sets the same cookies in its pages.
//
// Thread-safety: plain values and a pure function.
#ifndef ORBISK_CRAWL_COOKIE_H_
#define ORBISK_CRAWL_COOKIE_H_

#include <string>
#include <vector>

namespace orbisk::crawl {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
};

// "name=value; name2=value2" for the cookies in order, skipping those with an
// empty name and every later cookie whose name was already used. Empty for an
// empty list.
std::string CookieHeaderFromCookies(const std::vector<Cookie>& cookies);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_COOKIE_H_
