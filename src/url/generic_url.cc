#include "url/generic_url.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "common/text.h"
#include "url/internal_strings.h"

namespace orbisk::url {
namespace {

enum class Mode {
  kPath,
  kPathSegment,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Whether byte c must be escaped in the given part of a URL: RFC 3986's
// reserved and unsafe characters, with the exceptions each part allows.
bool ShouldEscape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return false;
  }
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '[': case ']':
      case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';':
    case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
    }
  }
  return true;
}

absl::Status EscapeError(std::string_view s) {
  return absl::InvalidArgumentError(absl::StrCat("invalid URL escape ", Quote(s)));
}
absl::Status InvalidHostError(std::string_view s) {
  return absl::InvalidArgumentError(
      absl::StrCat("invalid character ", Quote(s), " in host name"));
}

absl::StatusOr<std::string> Unescape(std::string_view s, Mode mode) {
  size_t n = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      ++n;
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      const std::string_view seq = s.substr(i, 3);
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && seq != "%25") {
        return EscapeError(seq);
      }
      if (mode == Mode::kZone) {
        const auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        if (seq != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return EscapeError(seq);
        }
      }
      i += 3;
    } else if (c == '+') {
      has_plus = mode == Mode::kQueryComponent;
      ++i;
    } else {
      if ((mode == Mode::kHost || mode == Mode::kZone) &&
          static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(static_cast<unsigned char>(c), mode)) {
        return InvalidHostError(s.substr(i, 1));
      }
      ++i;
    }
  }
  if (n == 0 && !has_plus) return std::string(s);
  std::string out;
  out.reserve(s.size() - 2 * n);
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(mode == Mode::kQueryComponent ? ' ' : '+');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  size_t space_count = 0;
  size_t hex_count = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, mode)) {
      if (c == ' ' && mode == Mode::kQueryComponent) {
        ++space_count;
      } else {
        ++hex_count;
      }
    }
  }
  if (space_count == 0 && hex_count == 0) return std::string(s);
  std::string out;
  out.reserve(s.size() + 2 * hex_count);
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 15]);
    }
  }
  return out;
}

// Whether Escape(decoded, mode) == escaped, without building the escape.
bool EscapesTo(std::string_view decoded, std::string_view escaped, Mode mode) {
  size_t j = 0;
  for (char ch : decoded) {
    const auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      if (j >= escaped.size() || escaped[j] != ch) return false;
      ++j;
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      if (j >= escaped.size() || escaped[j] != '+') return false;
      ++j;
    } else {
      if (j + 3 > escaped.size() || escaped[j] != '%' || escaped[j + 1] != kUpperHex[c >> 4] ||
          escaped[j + 2] != kUpperHex[c & 15]) {
        return false;
      }
      j += 3;
    }
  }
  return j == escaped.size();
}

// Whether s is a valid escaped form for the mode (used to keep raw forms).
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
      case '+': case ',': case ';': case '=': case ':': case '@':
      case '[': case ']':
      case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

bool ContainsCTLByte(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7f) return true;
  }
  return false;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    const size_t i = base.rfind('/');
    full = internal::Concat(
        {i == std::string_view::npos ? std::string_view() : base.substr(0, i + 1), ref});
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    const size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = found ? remaining.substr(0, slash) : remaining;
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Drop the last element written after the leading '/'.
      const size_t index = std::string_view(dst).substr(1).rfind('/');
      if (index == std::string_view::npos) {
        dst.resize(1);
        first = true;
      } else {
        dst.resize(index + 1);
      }
    } else {
      if (!first) dst.push_back('/');
      dst.append(elem);
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

absl::StatusOr<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t i = host.rfind(']');
    if (i == std::string_view::npos) {
      return absl::InvalidArgumentError("missing ']' in host");
    }
    const std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return absl::InvalidArgumentError(
          absl::StrCat("invalid port ", Quote(colon_port), " after host"));
    }
    const size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto host1 = Unescape(host.substr(0, zone), Mode::kHost);
      if (!host1.ok()) return host1.status();
      auto host2 = Unescape(host.substr(zone, i - zone), Mode::kZone);
      if (!host2.ok()) return host2.status();
      auto host3 = Unescape(host.substr(i), Mode::kHost);
      if (!host3.ok()) return host3.status();
      return absl::StrCat(*host1, *host2, *host3);
    }
  } else if (const size_t i = host.rfind(':'); i != std::string_view::npos) {
    const std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return absl::InvalidArgumentError(
          absl::StrCat("invalid port ", Quote(colon_port), " after host"));
    }
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$':
      case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

absl::Status ParseAuthority(std::string_view authority, GenericURL* url) {
  const size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.status();
  url->host = std::move(*host);
  if (at == std::string_view::npos) return absl::OkStatus();
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) {
    return absl::InvalidArgumentError("net/url: invalid userinfo");
  }
  Userinfo user;
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) {
    auto name = Unescape(userinfo, Mode::kUserPassword);
    if (!name.ok()) return name.status();
    user.username = std::move(*name);
  } else {
    auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
    if (!name.ok()) return name.status();
    auto password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password.ok()) return password.status();
    user.username = std::move(*name);
    user.password = std::move(*password);
    user.password_set = true;
  }
  url->user = std::move(user);
  return absl::OkStatus();
}

// Splits off "scheme:"; an invalid first character means "no scheme".
absl::Status GetScheme(std::string_view raw, std::string_view* scheme, std::string_view* rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return absl::InvalidArgumentError("missing protocol scheme");
      *scheme = raw.substr(0, i);
      *rest = raw.substr(i + 1);
      return absl::OkStatus();
    }
    break;
  }
  *scheme = {};
  *rest = raw;
  return absl::OkStatus();
}

absl::StatusOr<GenericURL> ParseInternal(std::string_view raw, bool via_request) {
  if (ContainsCTLByte(raw)) {
    return absl::InvalidArgumentError("net/url: invalid control character in URL");
  }
  if (raw.empty() && via_request) return absl::InvalidArgumentError("empty url");
  GenericURL url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  std::string_view scheme;
  std::string_view rest;
  if (auto s = GetScheme(raw, &scheme, &rest); !s.ok()) return s;
  url.scheme.reserve(scheme.size());
  for (char c : scheme) {
    url.scheme.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      // Rootless paths are opaque.
      url.opaque = std::string(rest);
      return url;
    }
    if (via_request) return absl::InvalidArgumentError("invalid URI for request");
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.find(':') != std::string_view::npos) {
      return absl::InvalidArgumentError("first path segment in URL cannot contain colon");
    }
  }
  const bool has_authority = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/';
  const bool triple_slash = rest.size() >= 3 && rest.substr(0, 3) == "///";
  if ((!url.scheme.empty() || (!via_request && !triple_slash)) && has_authority) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    if (auto s = ParseAuthority(authority, &url); !s.ok()) return s;
  } else if (!url.scheme.empty() && !rest.empty() && rest[0] == '/') {
    url.omit_host = true;
  }
  if (auto s = url.SetPath(rest); !s.ok()) return s;
  return url;
}

absl::Status ParseError(std::string_view input, const absl::Status& inner) {
  return absl::InvalidArgumentError(
      absl::StrCat("parse ", Quote(input), ": ", inner.message()));
}

}  // namespace


std::string Userinfo::String() const {
  std::string s = Escape(username, Mode::kUserPassword);
  if (password_set) {
    s.push_back(':');
    s.append(Escape(password, Mode::kUserPassword));
  }
  return s;
}

std::string QueryValues::Get(std::string_view key) const {
  const auto it = values_.find(std::string(key));
  if (it == values_.end() || it->second.empty()) return "";
  return it->second.front();
}

std::string QueryValues::Encode() const {
  std::string out;
  for (const auto& [key, values] : values_) {
    const std::string escaped_key = QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out.append(escaped_key);
      out.push_back('=');
      out.append(QueryEscape(v));
    }
  }
  return out;
}

absl::Status ParseQuery(std::string_view query, QueryValues* out) {
  absl::Status err;
  while (!query.empty()) {
    std::string_view key;
    if (const size_t amp = query.find('&'); amp != std::string_view::npos) {
      key = query.substr(0, amp);
      query = query.substr(amp + 1);
    } else {
      key = query;
      query = {};
    }
    if (key.find(';') != std::string_view::npos) {
      err = absl::InvalidArgumentError("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    std::string_view value;
    if (const size_t eq = key.find('='); eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = Unescape(key, Mode::kQueryComponent);
    if (!k.ok()) {
      if (err.ok()) err = k.status();
      continue;
    }
    auto v = Unescape(value, Mode::kQueryComponent);
    if (!v.ok()) {
      if (err.ok()) err = v.status();
      continue;
    }
    out->Add(std::move(*k), std::move(*v));
  }
  return err;
}

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
absl::StatusOr<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, Mode::kPathSegment);
}
absl::StatusOr<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::kQueryComponent);
}

absl::StatusOr<GenericURL> Parse(std::string_view raw_url) {
  const size_t hash = raw_url.find('#');
  const std::string_view u = raw_url.substr(0, hash);
  auto url = ParseInternal(u, false);
  if (!url.ok()) return ParseError(u, url.status());
  if (hash == std::string_view::npos) return url;
  const std::string_view frag = raw_url.substr(hash + 1);
  if (frag.empty()) return url;
  if (auto s = url->SetFragment(frag); !s.ok()) return ParseError(raw_url, s);
  return url;
}

absl::StatusOr<GenericURL> ParseRequestURI(std::string_view raw_url) {
  auto url = ParseInternal(raw_url, true);
  if (!url.ok()) return ParseError(raw_url, url.status());
  return url;
}

absl::Status GenericURL::SetPath(std::string_view escaped) {
  auto decoded = Unescape(escaped, Mode::kPath);
  if (!decoded.ok()) return decoded.status();
  path = std::move(*decoded);
  if (EscapesTo(path, escaped, Mode::kPath)) {
    raw_path.clear();
  } else {
    raw_path = std::string(escaped);
  }
  return absl::OkStatus();
}

absl::Status GenericURL::SetFragment(std::string_view escaped) {
  auto decoded = Unescape(escaped, Mode::kFragment);
  if (!decoded.ok()) return decoded.status();
  fragment = std::move(*decoded);
  if (EscapesTo(fragment, escaped, Mode::kFragment)) {
    raw_fragment.clear();
  } else {
    raw_fragment = std::string(escaped);
  }
  return absl::OkStatus();
}

std::string GenericURL::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    auto p = Unescape(raw_path, Mode::kPath);
    if (p.ok() && *p == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string GenericURL::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    auto f = Unescape(raw_fragment, Mode::kFragment);
    if (f.ok() && *f == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

namespace {
void SplitHostPort(std::string_view host_port, std::string_view* host, std::string_view* port) {
  *host = host_port;
  *port = {};
  const size_t colon = host_port.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host_port.substr(colon))) {
    *host = host_port.substr(0, colon);
    *port = host_port.substr(colon + 1);
  }
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
}
}  // namespace

std::string GenericURL::Hostname() const {
  std::string_view h, p;
  SplitHostPort(host, &h, &p);
  return std::string(h);
}

std::string GenericURL::Port() const {
  std::string_view h, p;
  SplitHostPort(host, &h, &p);
  return std::string(p);
}

QueryValues GenericURL::Query() const {
  QueryValues v;
  ParseQuery(raw_query, &v).IgnoreError();
  return v;
}

std::string GenericURL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.size() >= 2 && result[0] == '/' && result[1] == '/') {
    result = absl::StrCat(scheme, ":", result);
  }
  if (force_query || !raw_query.empty()) absl::StrAppend(&result, "?", raw_query);
  return result;
}

std::string GenericURL::String() const {
  std::string buf;
  buf.reserve(scheme.size() + opaque.size() + host.size() + path.size() +
              raw_query.size() + fragment.size() + 8);
  if (!scheme.empty()) {
    buf.append(scheme);
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf.append(opaque);
  } else {
    if (!scheme.empty() || !host.empty() || user.has_value()) {
      if (omit_host && host.empty() && !user.has_value()) {
        // "scheme:/path": no empty authority.
      } else {
        if (!host.empty() || !path.empty() || user.has_value()) buf.append("//");
        if (user.has_value()) {
          buf.append(user->String());
          buf.push_back('@');
        }
        if (!host.empty()) buf.append(Escape(host, Mode::kHost));
      }
    }
    const std::string p = EscapedPath();
    if (!p.empty() && p[0] != '/' && !host.empty()) buf.push_back('/');
    if (buf.empty()) {
      // A first segment with a colon would read as a scheme.
      const std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      if (segment.find(':') != std::string_view::npos) buf.append("./");
    }
    buf.append(p);
  }
  if (force_query || !raw_query.empty()) {
    buf.push_back('?');
    buf.append(raw_query);
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf.append(EscapedFragment());
  }
  return buf;
}

std::string GenericURL::Redacted() const {
  if (!user.has_value() || !user->password_set) return String();
  GenericURL copy = *this;
  copy.user->password = "xxxxx";
  return copy.String();
}

GenericURL GenericURL::ResolveReference(const GenericURL& ref) const {
  GenericURL url = ref;
  if (ref.scheme.empty()) url.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.user.has_value()) {
    // Absolute URI or network-path reference.
    url.SetPath(ResolvePath(ref.EscapedPath(), "")).IgnoreError();
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = raw_query;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.raw_fragment = raw_fragment;
    }
  }
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  // Absolute-path or relative-path reference.
  url.host = host;
  url.user = user;
  url.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath())).IgnoreError();
  return url;
}

absl::StatusOr<GenericURL> GenericURL::Parse(std::string_view ref) const {
  auto r = orbisk::url::Parse(ref);
  if (!r.ok()) return r.status();
  return ResolveReference(*r);
}

}  // namespace orbisk::url
