// Media types of responses: the WHATWG MIME sniffing rules for bodies served
// without a Content-Type (HTML signatures, XML, PDF, PostScript, byte order
// marks, images, audio and video, fonts, archives, text versus binary), and
// the media type the crawler acts on.
//
// Thread-safety: pure functions.
#ifndef ORBISK_NET_SNIFF_H_
#define ORBISK_NET_SNIFF_H_

#include <string>

#include "absl/strings/string_view.h"
#include "net/http_client.h"

namespace orbisk::net {

// The sniffed type of a body from its first 512 bytes, e.g.
// "text/html; charset=utf-8", "application/pdf", "image/png",
// "text/plain; charset=utf-8"; "application/octet-stream" when nothing fits.
std::string DetectContentType(std::string_view data);

// The response's media type: the Content-Type value up to the first ";",
// trimmed and lower-cased; without a Content-Type header, the same part of
// the type sniffed from the body.
std::string MediaType(const HttpResponse& resp);

}  // namespace orbisk::net

#endif  // ORBISK_NET_SNIFF_H_
