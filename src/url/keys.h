// The shared rules about URLs and hosts that the crawler and every report
// agree on: comparison keys (NormalizeURL, NormalizePath, MergeKey,
// IsHostVariantGroup), crawl scope (HostInCrawlScope, URLInCrawlScope),
// non-content URLs (IsNonContentURL) and registrable domains on the Public
// Suffix List (RegistrableDomain, SameRegistrableDomain, naiveBaseDomain).
//
// Nothing here fails: unparsable input falls back as documented per
// function. "Parses" means the generic parser of generic_url.h.
//
// Thread-safety: all functions are safe to call from any thread. The Public
// Suffix List is loaded once, on first use, from
// /usr/share/publicsuffix/public_suffix_list.dat (libpsl's built-in list
// when that file cannot be read).
#ifndef ORBISK_URL_KEYS_H_
#define ORBISK_URL_KEYS_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/types/span.h"
#include "url/generic_url.h"
#include "url/whatwg_url.h"

namespace orbisk::url {

// Trims; empty stays empty. Text without "://" goes through NormalizePath.
// Text that does not parse loses all trailing "/". Otherwise the fragment
// is dropped, a path of exactly "/" becomes empty, another path ending in
// "/" loses one "/", and the URL is serialised again (scheme, host, query
// and letter case otherwise unchanged).
std::string NormalizeURL(std::string_view s);

// Trims; empty stays empty. Adds a leading "/" when missing; "/" stays "/";
// otherwise one trailing "/" is removed.
std::string NormalizePath(std::string_view s);

// NormalizeURL, then for URLs that parse: host lower-cased without port and
// without one leading "www.", scheme http/https folded to "https" (others
// lower-cased); anything else lower-cased whole. Empty for empty input.
std::string MergeKey(std::string_view s);

// True when the non-empty merge keys of `urls` are all the same and there is
// at least one.
bool IsHostVariantGroup(absl::Span<const std::string> urls);
bool IsHostVariantGroup(absl::Span<const std::string_view> urls);

// Whether `candidate_host` belongs to a crawl started on `start_host`. Both
// are compared trimmed and lower-cased, without port; empty gives false.
// `scope` "host" (trimmed, any case) means the same host; anything else
// means the same registrable domain, except that when either host is an IP
// address only that same address (in any spelling) is in scope.
bool HostInCrawlScope(std::string_view start_host, std::string_view candidate_host,
                      std::string_view scope);
// HostInCrawlScope with the URL's host name; a null URL gives false.
bool URLInCrawlScope(std::string_view start_host, const GenericURL* u, std::string_view scope);
bool URLInCrawlScope(std::string_view start_host, const WhatwgURL* u, std::string_view scope);

// A crawl scope setting as the crawl applies it, trimmed and lower-cased:
// "host" stays "host"; anything else, including empty, gives "registrable".
std::string NormalizeCrawlScope(std::string_view scope);

// True for URLs never fetched or counted: paths equal to "/cdn-cgi" or below
// "/cdn-cgi/" (any letter case). A null URL gives false.
bool IsNonContentURL(const GenericURL* u);
bool IsNonContentURL(const WhatwgURL* u);
// Parses `s` first; text that does not parse gives false.
bool IsNonContentURL(std::string_view s);

// The registrable domain (public suffix plus one label) of a host, trimmed
// and lower-cased, with any port cut off. Hosts that are public suffixes
// themselves, have empty labels or leading/trailing dots fall back to
// naiveBaseDomain. IPv6 literals (bracketed or not) are their own
// registrable domain, without brackets. Empty for empty input.
std::string RegistrableDomain(std::string_view host);

// Both registrable domains non-empty and equal.
bool SameRegistrableDomain(std::string_view a, std::string_view b);

// The last two dot-separated labels of `host`, or `host` when it has one.
std::string naiveBaseDomain(std::string_view host);

// The Public Suffix List's eTLD+1 of a lower-case host (private rules
// included, unlisted TLDs count as one-label suffixes); nullopt when the
// host is itself a public suffix, is empty, has an empty label or a
// leading or trailing dot.
std::optional<std::string> EffectiveTLDPlusOne(std::string_view host);

}  // namespace orbisk::url

#endif  // ORBISK_URL_KEYS_H_
