#include "url/user_info.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orbisk::url {
namespace {

bool EndsAuthority(char c) {
  switch (c) {
    case '/': case '\\': case '?': case '#': case ' ': case '\t': case '\n': case '\r':
    case '\f': case '"': case '\'': case '<': case '>': case '`':
      return true;
    default:
      return false;
  }
}

bool SchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The user information of the URL whose "://" is at `sep`: [begin, end) with
// `end` at its "@"; false when the authority has none or no scheme precedes.
bool FindUserInfo(std::string_view text, size_t sep, size_t* begin, size_t* end) {
  if (sep == 0 || !SchemeChar(text[sep - 1])) return false;
  const size_t start = sep + 3;
  size_t stop = start;
  while (stop < text.size() && !EndsAuthority(text[stop])) ++stop;
  const size_t at = text.substr(start, stop - start).rfind('@');
  if (at == std::string_view::npos) return false;
  *begin = start;
  *end = start + at;
  return true;
}

}  // namespace

std::string MaskUserInfo(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t pos = 0;
  while (true) {
    const size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    pos = sep + 3;
    size_t begin = 0, end = 0;
    if (!FindUserInfo(text, sep, &begin, &end)) continue;
    out.append(text.substr(copied, begin - copied));
    const std::string_view info = text.substr(begin, end - begin);
    const size_t colon = info.find(':');
    if (colon != std::string_view::npos) out.append(info.substr(0, colon + 1));
    out.append("***");
    copied = end;
    pos = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string StripUserInfo(std::string_view url) {
  const size_t sep = url.find("://");
  size_t begin = 0, end = 0;
  if (sep == std::string_view::npos || !FindUserInfo(url, sep, &begin, &end)) {
    return std::string(url);
  }
  std::string out(url.substr(0, begin));
  out.append(url.substr(end + 1));
  return out;
}

}  // namespace orbisk::url
