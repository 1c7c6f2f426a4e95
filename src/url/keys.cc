#include "url/keys.h"

#include <libpsl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "common/text.h"

namespace orbisk::url {
namespace {

constexpr std::string_view kPublicSuffixListPath =
    "/usr/share/publicsuffix/public_suffix_list.dat";

// Paths that are never fetched or counted.
constexpr std::string_view kNonContentPrefixes[] = {"/cdn-cgi/"};

const psl_ctx_t* PublicSuffixList() {
  static const psl_ctx_t* const psl = [] {
    const psl_ctx_t* p = psl_load_file(std::string(kPublicSuffixListPath).c_str());
    if (p == nullptr) p = psl_builtin();
    return p;
  }();
  return psl;
}

bool IsHostScope(std::string_view scope) { return ToLowerUnicode(TrimSpace(scope)) == "host"; }

bool NonContentPath(std::string_view escaped, std::string_view decoded) {
  const std::string path = ToLowerASCII(escaped.empty() ? decoded : escaped);
  for (std::string_view prefix : kNonContentPrefixes) {
    if (path.compare(0, prefix.size(), prefix) == 0) return true;
    if (path == prefix.substr(0, prefix.size() - 1)) return true;
  }
  return false;
}

template <typename T>
bool HostVariantGroup(absl::Span<const T> urls) {
  std::string seen;
  bool any = false;
  for (const auto& u : urls) {
    std::string key = MergeKey(u);
    if (key.empty()) continue;
    if (!any) {
      seen = std::move(key);
      any = true;
    } else if (key != seen) {
      return false;
    }
  }
  return any;
}

// The canonical form of `host` when it is an IP address: IPv4 in any form
// a browser reads ("0x7f.1" is 127.0.0.1), or IPv6 with or without
// brackets (written without them). nullopt for a domain name.
std::optional<std::string> CanonicalIPAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.find(':') != std::string_view::npos) {
    absl::StatusOr<WhatwgURL> u = ParseWhatwg("http://[" + std::string(host) + "]/");
    if (!u.ok()) return std::nullopt;
    const std::string& h = u->hostname();
    return h.substr(1, h.size() - 2);
  }
  // A host is an IPv4 address when its last label is a number (decimal or
  // 0x hexadecimal), as the URL parser decides.
  std::string_view last = host;
  if (!last.empty() && last.back() == '.') last.remove_suffix(1);
  if (size_t dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
  if (last.empty()) return std::nullopt;
  const bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
  for (char c : hex ? last.substr(2) : last) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex_digit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(hex && hex_digit)) return std::nullopt;
  }
  absl::StatusOr<WhatwgURL> u = ParseWhatwg("http://" + std::string(host) + "/");
  if (!u.ok()) return std::nullopt;
  return u->hostname();
}

}  // namespace

std::string NormalizePath(std::string_view s) {
  s = TrimSpace(s);
  if (s.empty()) return "";
  std::string out;
  out.reserve(s.size() + 1);
  if (s[0] != '/') out.push_back('/');
  out.append(s);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string NormalizeURL(std::string_view s) {
  s = TrimSpace(s);
  if (s.empty()) return "";
  if (s.find("://") == std::string_view::npos) return NormalizePath(s);
  auto u = Parse(s);
  if (!u.ok()) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
  }
  u->fragment.clear();
  u->raw_fragment.clear();
  if (u->path == "/") {
    u->path.clear();
    u->raw_path.clear();
  } else if (!u->path.empty() && u->path.back() == '/') {
    u->path.pop_back();
    // Keep the escaped form in step, so escapes such as %2F survive.
    if (!u->raw_path.empty() && u->raw_path.back() == '/') {
      u->raw_path.pop_back();
    } else {
      u->raw_path.clear();
    }
  }
  return u->String();
}

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The merge key of a plain web address, worked out without parsing: an
// http or https URL whose host is letters, digits, dots and dashes, with at
// most a numeric port, and whose path (if any) holds only letters, digits,
// "-", ".", "_", "~" and "/" - no user information, query or fragment. For
// such an address parsing and serialising change nothing, so the key is
// "https://" + the lower-cased host without "www." and port + the path
// without one trailing "/". Other addresses give nullopt.
std::optional<std::string> PlainMergeKey(std::string_view s) {
  size_t host_start;
  if (s.size() > 7 && (s[0] | 0x20) == 'h' && (s[1] | 0x20) == 't' && (s[2] | 0x20) == 't' &&
      (s[3] | 0x20) == 'p') {
    if (s.substr(4, 3) == "://") {
      host_start = 7;
    } else if ((s[4] | 0x20) == 's' && s.substr(5, 3) == "://") {
      host_start = 8;
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  size_t i = host_start;
  std::string out = "https://";
  while (i < s.size() && s[i] != '/' && s[i] != ':') {
    const char c = s[i];
    if (!IsAsciiAlnum(c) && c != '.' && c != '-') return std::nullopt;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c);
    ++i;
  }
  if (i == host_start) return std::nullopt;
  if (i < s.size() && s[i] == ':') {
    const size_t port_start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == port_start || (i < s.size() && s[i] != '/')) return std::nullopt;
  }
  if (out.compare(8, 4, "www.") == 0) out.erase(8, 4);
  std::string_view path = s.substr(i);
  for (char c : path) {
    if (!IsAsciiAlnum(c) && c != '-' && c != '.' && c != '_' && c != '~' && c != '/') {
      return std::nullopt;
    }
  }
  // A path starting "//" would be read differently after serialising.
  if (path.substr(0, 2) == "//") return std::nullopt;
  if (path == "/") path = "";
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  out.append(path);
  return out;
}

}  // namespace

std::string MergeKey(std::string_view s) {
  if (std::optional<std::string> plain = PlainMergeKey(TrimSpace(s))) return *std::move(plain);
  const std::string n = NormalizeURL(s);
  if (n.empty()) return "";
  if (n.find("://") != std::string::npos) {
    auto u = Parse(n);
    if (u.ok()) {
      std::string host = ToLowerUnicode(u->Hostname());
      if (host.compare(0, 4, "www.") == 0) host.erase(0, 4);
      // An IPv6 literal keeps its brackets, so the key stays a valid URL.
      if (host.find(':') != std::string::npos) host = "[" + host + "]";
      u->host = std::move(host);
      if (u->scheme == "http" || u->scheme == "https") {
        u->scheme = "https";
      } else {
        u->scheme = ToLowerUnicode(u->scheme);
      }
      return u->String();
    }
  }
  return ToLowerUnicode(n);
}

bool IsHostVariantGroup(absl::Span<const std::string> urls) { return HostVariantGroup(urls); }
bool IsHostVariantGroup(absl::Span<const std::string_view> urls) { return HostVariantGroup(urls); }

bool HostInCrawlScope(std::string_view start_host, std::string_view candidate_host,
                      std::string_view scope) {
  const std::string a = ToLowerUnicode(TrimSpace(start_host));
  const std::string b = ToLowerUnicode(TrimSpace(candidate_host));
  if (a.empty() || b.empty()) return false;
  if (IsHostScope(scope)) return a == b;
  // An address has no registrable domain: 127.0.0.1 and 127.1.0.1 share
  // their last two numbers, not an owner. Only the address itself is in
  // scope, in whatever form it is written.
  std::optional<std::string> ip_a = CanonicalIPAddress(a);
  std::optional<std::string> ip_b = CanonicalIPAddress(b);
  if (ip_a.has_value() || ip_b.has_value()) return ip_a == ip_b;
  return SameRegistrableDomain(a, b);
}

bool URLInCrawlScope(std::string_view start_host, const GenericURL* u, std::string_view scope) {
  if (u == nullptr) return false;
  return HostInCrawlScope(start_host, u->Hostname(), scope);
}

bool URLInCrawlScope(std::string_view start_host, const WhatwgURL* u, std::string_view scope) {
  if (u == nullptr) return false;
  std::string_view host = u->hostname();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostInCrawlScope(start_host, host, scope);
}

bool IsNonContentURL(const GenericURL* u) {
  if (u == nullptr) return false;
  return NonContentPath(u->EscapedPath(), u->path);
}

bool IsNonContentURL(const WhatwgURL* u) {
  if (u == nullptr) return false;
  return NonContentPath(u->pathname(), u->pathname());
}

bool IsNonContentURL(std::string_view s) {
  auto u = Parse(s);
  if (!u.ok()) return false;
  return IsNonContentURL(&*u);
}

std::string naiveBaseDomain(std::string_view host) {
  // The last two of the dot-separated parts (empty parts included).
  const size_t last = host.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::string(host);
  const size_t prev = host.rfind('.', last - 1);
  if (prev == std::string_view::npos) return std::string(host);
  return std::string(host.substr(prev + 1));
}

std::optional<std::string> EffectiveTLDPlusOne(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos ||
      host.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const psl_ctx_t* psl = PublicSuffixList();
  if (psl == nullptr) return std::nullopt;
  const std::string z(host);
  const char* result = psl_registrable_domain(psl, z.c_str());
  if (result == nullptr) return std::nullopt;
  return std::string(result);
}

namespace {

std::string ComputeRegistrableDomain(std::string_view host) {
  std::string h = ToLowerUnicode(TrimSpace(host));
  if (h.empty()) return "";
  if (h[0] == '[') {
    const size_t end = h.find(']');
    if (end != std::string::npos && end > 1) return h.substr(1, end - 1);
  } else if (const size_t first = h.find(':');
             first != std::string::npos && h.find(':', first + 1) != std::string::npos) {
    return h;  // an IPv6 literal without brackets
  }
  if (const size_t colon = h.find(':'); colon != std::string::npos) h.resize(colon);
  if (h.empty()) return "";
  if (auto etld1 = EffectiveTLDPlusOne(h); etld1.has_value()) return *std::move(etld1);
  return naiveBaseDomain(h);
}

}  // namespace

std::string RegistrableDomain(std::string_view host) {
  // The public-suffix and IDNA lookups are costly, and the links of a site
  // name few hosts: each thread remembers its recent answers.
  constexpr size_t kRemembered = 1024;
  thread_local absl::flat_hash_map<std::string, std::string> known;
  std::string key(host);
  if (auto it = known.find(key); it != known.end()) return it->second;
  std::string domain = ComputeRegistrableDomain(host);
  if (known.size() >= kRemembered) known.clear();
  known.emplace(std::move(key), domain);
  return domain;
}

bool SameRegistrableDomain(std::string_view a, std::string_view b) {
  const std::string ra = RegistrableDomain(a);
  if (ra.empty()) return false;
  return ra == RegistrableDomain(b);
}

std::string NormalizeCrawlScope(std::string_view scope) {
  return IsHostScope(scope) ? "host" : "registrable";
}

}  // namespace orbisk::url
