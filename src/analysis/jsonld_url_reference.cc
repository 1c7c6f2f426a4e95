#include "analysis/jsonld_url_reference.h"

#include <string_view>

namespace orbisk::analysis {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Characters a host may hold unescaped: unreserved, sub-delimiters, ':' and
// the brackets of IP literals, plus '<', '>' and '"' which common clients
// tolerate. Bytes from 0x80 up (UTF-8 host names) pass as well.
bool HostByteAllowed(unsigned char c) {
  if (c >= 0x80 || IsAlnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
    case '+': case ',': case ';': case '=': case ':': case '[': case ']':
    case '<': case '>': case '"':
      return true;
    default:
      return false;
  }
}

// Every '%' starts a two-digit hexadecimal escape.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Host text (a registered name or the inside of an IP literal, zone
// included): valid escapes, only escapes of non-ASCII bytes or of '%'
// itself, and only allowed characters.
bool ValidHostText(std::string_view s, bool in_literal) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      const bool is_percent = s.substr(i, 3) == "%25";
      if (!is_percent && HexValue(s[i + 1]) < 8 && !in_literal) return false;
      i += 2;
      continue;
    }
    if (!HostByteAllowed(c)) return false;
  }
  return true;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(host.substr(close + 1))) return false;
    return ValidHostText(host.substr(1, close - 1), /*in_literal=*/true);
  }
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && !ValidOptionalPort(host.substr(colon))) {
    return false;
  }
  return ValidHostText(host, /*in_literal=*/false);
}

bool ValidUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$':
      case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return ValidEscapes(s);
}

bool ValidAuthority(std::string_view authority) {
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return ValidHost(authority);
  return ValidHost(authority.substr(at + 1)) && ValidUserinfo(authority.substr(0, at));
}

}  // namespace

bool ParsesAsURLReference(std::string_view ref) {
  for (unsigned char c : ref) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string_view rest = ref;
  std::string_view fragment;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (!ValidEscapes(fragment)) return false;

  // Scheme: a letter followed by letters, digits, '+', '-' or '.', ended by
  // ':'. Any other character before the first ':' means there is none.
  bool has_scheme = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return false;  // missing scheme
      has_scheme = true;
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (has_scheme) return true;  // opaque reference such as mailto:x
    const std::string_view first_segment = rest.substr(0, rest.find('/'));
    if (first_segment.find(':') != std::string_view::npos) return false;
  }
  if (rest.substr(0, 2) == "//" && (has_scheme || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    std::string_view path;
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      path = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!ValidAuthority(authority)) return false;
    rest = path;
  }
  return ValidEscapes(rest);
}

}  // namespace orbisk::analysis
