// URL parsing as web browsers do it (the WHATWG URL Standard's basic URL
// parser): special and non-special schemes, credentials, domain hosts with
// IDNA (ICU, UTS #46 non-transitional processing), IPv4 with hex, octal
// and short forms, IPv6 with compression and embedded IPv4, opaque hosts,
// percent-encoding per component, dot-segment and Windows drive letter
// handling, and resolution against a base URL.
//
// The crawler uses it to give every fetched URL its identity (parse and
// serialise again) and to resolve the links of a page.
//
// Input is UTF-8; invalid byte sequences count as U+FFFD, as the standard's
// input is a string of scalar values. Parsing is linear in the input length.
//
// Thread-safety: WhatwgURL is a value type; ParseWhatwg is re-entrant and may
// be called from any thread.
#ifndef ORBISK_URL_WHATWG_URL_H_
#define ORBISK_URL_WHATWG_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace orbisk::url {

class WhatwgURL;

// Parses `input`, relative to `base` when given. Returns InvalidArgument
// "invalid URL: <reason>" when the standard's parser returns failure; the
// reason is the standard's validation error name, for example
// "missing-scheme-non-relative-URL", "host-invalid-code-point",
// "port-out-of-range" or "domain-to-ASCII".
absl::StatusOr<WhatwgURL> ParseWhatwg(std::string_view input,
                                      const WhatwgURL* base = nullptr);

// A parsed URL record. The accessors return what the URL Standard's API
// getters of the same names return.
class WhatwgURL {
 public:
  WhatwgURL() = default;

  // The serialised URL.
  std::string href() const { return Serialize(); }
  // Scheme followed by ":", e.g. "https:".
  std::string protocol() const;
  // Scheme without ":", lower case.
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Host and port ("example.com:8080"); empty when there is no host.
  std::string host() const;
  // Serialised host: domain, dotted IPv4, bracketed IPv6 or opaque host;
  // empty when there is no host.
  const std::string& hostname() const { return host_; }
  // Decimal port; empty when absent or the scheme's default.
  std::string port() const;
  // Serialised path ("/a/b", or the opaque path of "mailto:x").
  const std::string& pathname() const { return path_; }
  // "?" followed by the query; empty when the query is absent or empty.
  std::string search() const;
  // "#" followed by the fragment; empty when absent or empty.
  std::string hash() const;
  // ASCII serialisation of the origin; "null" for opaque origins.
  std::string origin() const;

  // The URL serialiser; with `exclude_fragment` the fragment is left out.
  std::string Serialize(bool exclude_fragment = false) const;

  bool is_special() const { return special_; }
  bool has_host() const { return has_host_; }
  bool has_opaque_path() const { return opaque_path_; }
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }
  // Query and fragment without their "?" / "#"; empty when absent.
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  // The explicit port; nullopt when absent or equal to the default port.
  std::optional<uint16_t> port_number() const {
    if (port_ < 0) return std::nullopt;
    return static_cast<uint16_t>(port_);
  }
  void ClearFragment() {
    fragment_.clear();
    has_fragment_ = false;
  }

 private:
  friend class WhatwgParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  std::string path_;  // every segment prefixed by "/", unless opaque
  std::string query_;
  std::string fragment_;
  int32_t port_ = -1;
  bool special_ = false;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// The standard's "domain to ASCII" with beStrict false: ASCII input is
// lower-cased; other input goes through ICU's UTS #46 processing
// (non-transitional, CheckBidi and CheckJoiners on, CheckHyphens and
// VerifyDnsLength off). Returns nullopt on failure, and for an empty result.
// Exposed for tests and the conformance tool.
std::optional<std::string> DomainToASCII(std::string_view domain);

}  // namespace orbisk::url

#endif  // ORBISK_URL_WHATWG_URL_H_
