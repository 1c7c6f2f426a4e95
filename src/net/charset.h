// Character sets of response bodies: WHATWG encoding labels, the choice of a
// body's encoding (byte order mark, Content-Type charset, <meta> prescan,
// UTF-8 check, else windows-1252) and decoding to UTF-8 with iconv. Bytes that
// do not decode become U+FFFD, as browsers do.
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
std::string LookupEncoding(absl::string_view label);

// The encoding of `content` (its first 1024 bytes are looked at) served with
// `content_type`: a byte order mark, else a known charset parameter, else a
// <meta> charset declaration, else "utf-8" when the bytes are valid UTF-8 with
// some non-ASCII, else "windows-1252".
std::string DetermineEncoding(absl::string_view content,
                              absl::string_view content_type);

// Decodes `body` from the encoding `name` (a canonical name) to UTF-8. A byte
// order mark is dropped. Unimplemented "unsupported charset \"name\"" when the
// system cannot convert from that encoding.
absl::StatusOr<std::string> DecodeToUTF8(absl::string_view body,
                                         absl::string_view name);

// The crawler's rule for a fetched body: when Content-Type carries a charset
// parameter that is not UTF-8 and the type is not image, video, audio or font,
// the body is decoded (DetermineEncoding, DecodeToUTF8) and replaced. Bodies
// without a declared charset stay as they are. The error is DecodeToUTF8's.
absl::Status TranscodeBodyToUTF8(HttpResponse& resp);

}  // namespace orbisk::net

#endif  // ORBISK_NET_CHARSET_H_
