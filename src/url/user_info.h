// User names and passwords inside URLs ("http://user:pass@host/") are
// secrets: every URL the program prints goes through MaskUserInfo, and page
// rows and links are stored without them (StripUserInfo).
//
// Both work on text, not on parsed URLs, so that they also reach URLs inside
// messages ("Get \"http://user:pass@host/\": EOF") and URLs that do not
// parse. The authority of a URL is what follows "://" up to the next "/",
// "\", "?", "#", white space, quote or angle bracket; its user information
// is what comes before the last "@" in it.
//
// Thread-safety: pure functions.
#ifndef ORBISK_URL_USER_INFO_H_
#define ORBISK_URL_USER_INFO_H_

#include <string>
#include <string_view>

namespace orbisk::url {

// `text` with the user information of every URL in it masked: a user name
// and password as "user:***@", a user name alone as "***@" (a lone user
// name is often a token). Text without user information is returned as it
// is.
std::string MaskUserInfo(std::string_view text);

// `url` without its user information and the "@" that ends it
// ("http://user:pass@host/x" -> "http://host/x"). Only the URL's own
// authority is looked at; other text is returned as it is.
std::string StripUserInfo(std::string_view url);

}  // namespace orbisk::url

#endif  // ORBISK_URL_USER_INFO_H_
