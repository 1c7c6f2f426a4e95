// Checks and lookups for a new property: the URL validation and the
// discovery of the site's icon. AppService::CreateProperty uses both.
//
// Thread-safety: re-entrant.
#ifndef ORBISK_APP_PROPERTY_H_
#define ORBISK_APP_PROPERTY_H_

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "common/context.h"

namespace orbisk::app {

// The icon recorded for a property whose site shows none.
inline constexpr std::string_view kDefaultPropertyIcon = "Globe";

// Checks, in this order, stopping at the first failure:
//   the text parses as a URL reference, else "invalid URL: <parser error>";
//   without query and fragment it is not "", "http://" or "https://", else
//     "URL must include a host";
//   the scheme is "http" or "https", else "URL must use http or https";
//   it has a host (with or without port), else "URL must include a host";
//   the host name, trimmed, is not empty, else "URL must include a valid host";
//   the host name has no blank, tab or line feed, else "URL host must not
//     contain spaces".
// Errors are InvalidArgument.
absl::Status ValidateURL(std::string_view url);

// How FetchIconFromURL fetches the page.
struct IconFetchOptions {
  // Bound on the whole fetch, redirects included. Default: 15 s.
  absl::Duration timeout = absl::Seconds(15);
  // Bytes of the page read at most; the rest is ignored. Default: 512 KiB.
  int64_t max_body_bytes = 512 * 1024;
  // Redirects followed at most (one more fails the fetch). Default: 10.
  int max_redirects = 10;
};

// The absolute URL of the site's icon, or "" when none is found; never
// fails. Fetches `url` once (User-Agent "Mozilla/5.0 (compatible;
// FenMoor/1.0)", the proxy environment variables honoured) and, when the
// final status is 200, takes from the first 512 KiB of the page the first
// non-empty href of a link element whose rel is exactly "icon", "shortcut
// icon" or "apple-touch-icon" (document order), else the first non-empty
// content of a meta element with property "og:image". The value is
// resolved against `url` itself, not the URL reached after redirects.
std::string FetchIconFromURL(const ContextPtr& ctx, std::string_view url,
                             const IconFetchOptions& options = {});

}  // namespace orbisk::app

#endif  // ORBISK_APP_PROPERTY_H_
