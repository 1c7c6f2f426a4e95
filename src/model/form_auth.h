// The login form a crawl submits before its first page, as the per-property
// crawl configuration stores it.
//
// Thread-safety: a plain value.
#ifndef ORBISK_MODEL_FORM_AUTH_H_
#define ORBISK_MODEL_FORM_AUTH_H_

#include <ostream>
#include <string>
#include <tuple>

#include "encoding/record.h"

namespace orbisk::model {

// A login form submitted before crawling. Holds a password: never print or
// log it (operator<< below leaves it out).
struct CrawlFormAuth {
  std::string login_url;
  std::string username;
  std::string password;
  std::string username_selector;  // CSS selector
  std::string password_selector;  // CSS selector
  std::string submit_selector;    // CSS selector

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("LoginURL", &CrawlFormAuth::login_url, "login_url"),
      encoding::MakeField("Username", &CrawlFormAuth::username, "username"),
      encoding::MakeField("Password", &CrawlFormAuth::password, "password"),
      encoding::MakeField("UsernameSelector", &CrawlFormAuth::username_selector,
                          "username_selector"),
      encoding::MakeField("PasswordSelector", &CrawlFormAuth::password_selector,
                          "password_selector"),
      encoding::MakeField("SubmitSelector", &CrawlFormAuth::submit_selector,
                          "submit_selector"));
};

// Writes the login URL, user name and selectors; the password as "[redacted]"
// when set.
std::ostream& operator<<(std::ostream& os, const CrawlFormAuth& auth);

}  // namespace orbisk::model

#endif  // ORBISK_MODEL_FORM_AUTH_H_
