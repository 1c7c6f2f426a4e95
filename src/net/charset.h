// Character sets of response bodies, decided as browsers decide them: a
// byte order mark, else the Content-Type charset, else the HTML prescan of
// the first 1024 bytes for a <meta> declaration, else UTF-8. Bodies are
// decoded to UTF-8 with the system's iconv converters (windows-1252 and
// x-user-defined by table, as the web's versions differ from iconv's);
// bytes that do not decode become U+FFFD.
//
// Thread-safety: pure functions.
#ifndef ORBISK_NET_CHARSET_H_
#define ORBISK_NET_CHARSET_H_

#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "net/http_client.h"

namespace orbisk::net {

// The canonical name of the encoding a WHATWG label stands for, lower-cased
// ("latin1" and "iso-8859-1" -> "windows-1252", "sjis" -> "shift_jis");
// empty for an unknown label. Surrounding white space and case are ignored.
std::string LookupEncoding(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; "" when absent.
std::string ContentTypeCharset(std::string_view content_type);

// The encoding a <meta charset> or <meta http-equiv="content-type"
// content="...; charset=..."> in the first 1024 bytes of `content` declares,
// found as the HTML standard's prescan finds it (comments and the attributes
// of other tags are skipped; UTF-16 means UTF-8, x-user-defined means
// windows-1252). "" when there is none or the label is unknown.
std::string PrescanEncoding(std::string_view content);

// "utf-8", "utf-16be" or "utf-16le" when `content` starts with that byte
// order mark, else "".
std::string BOMEncoding(std::string_view content);

// The encoding of an HTML page `content` served with `content_type`: its
// byte order mark, else the Content-Type charset when it names a known
// encoding, else PrescanEncoding, else "utf-8".
std::string DetermineEncoding(std::string_view content, std::string_view content_type);

// Decodes `body` from the encoding `name` (a canonical name) to UTF-8. A byte
// order mark overrides `name` and is dropped. Unimplemented "unsupported
// charset \"name\"" when the system cannot convert from that encoding.
absl::StatusOr<std::string> DecodeToUTF8(std::string_view body,
                                         std::string_view name);

// The crawler's rule for a fetched body. An HTML page (text/html or
// application/xhtml+xml, by header or sniffed) is decoded from the encoding
// DetermineEncoding gives; other bodies only when a byte order mark or a
// charset parameter names their encoding; images, video, audio and fonts
// never. Well-formed UTF-8 without a byte order mark is left untouched. The
// error is DecodeToUTF8's.
absl::Status TranscodeBodyToUTF8(HttpResponse& resp);

}  // namespace orbisk::net

#endif  // ORBISK_NET_CHARSET_H_
