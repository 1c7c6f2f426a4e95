/*
 * Prints a login form for logs, writing every field except the password, which appears as
 * "[redacted]" when set and as nothing when empty.
 */
#include "model/form_auth.h"

namespace orbisk::model {

std::ostream& operator<<(std::ostream& os, const CrawlFormAuth& auth) {
  return os << "{login_url: " << auth.login_url << ", username: " << auth.username
            << ", password: " << (auth.password.empty() ? "" : "[redacted]")
            << ", username_selector: " << auth.username_selector
            << ", password_selector: " << auth.password_selector
            << ", submit_selector: " << auth.submit_selector << "}";
}

}  // namespace orbisk::model
