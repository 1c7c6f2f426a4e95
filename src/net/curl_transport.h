// The base transport: one HTTP exchange over libcurl.
//
// Idle libcurl handles (and with them their open connections, DNS cache and
// TLS sessions) are kept for the next request, so a crawl through one
// transport reuses its keep-alive connection. TLS certificates are always
// verified. Only http and https URLs are fetched.
//
// When a request carries no Accept-Encoding (and no Range) the transport asks
// for gzip itself and decodes it, removing Content-Encoding and Content-Length
// from the head and setting `uncompressed`; a request with its own
// Accept-Encoding gets the body as the server sent it.
//
// Thread-safety: a transport may be used from many threads at once; each
// exchange takes its own handle.
#ifndef ORBISK_NET_CURL_TRANSPORT_H_
#define ORBISK_NET_CURL_TRANSPORT_H_

#include <memory>
#include <string>

#include "absl/time/time.h"
#include "net/http_client.h"

namespace orbisk::net {

struct TransportOptions {
  // Proxy for every request: "http://[user:pass@]host:port" (https targets go
  // through a CONNECT tunnel), "socks4://host:port", "socks5://[user:pass@]
  // host:port" (host names are resolved by the SOCKS5 proxy). Empty: direct.
  std::string proxy;
  // Honour http_proxy, https_proxy, all_proxy and no_proxy from the
  // environment when `proxy` is empty. Default: false.
  bool use_environment_proxy = false;
  // Time allowed for connecting (TCP, proxy and TLS handshakes). Zero: bounded
  // only by the context.
  absl::Duration dial_timeout = absl::ZeroDuration();
  // Time allowed between sending the request and the end of the response head.
  // Zero: bounded only by the context.
  absl::Duration response_header_timeout = absl::ZeroDuration();
  // Keep connections open for later requests. Default: true.
  bool reuse_connections = true;
  // Do not ask for gzip on requests without Accept-Encoding. Default: false.
  bool disable_compression = false;
  // Extra trust anchors (PEM file) instead of the system's. Verification
  // itself cannot be turned off.
  std::string ca_file;
  // User-Agent sent when the request has none. Default: "Orbisk/1.0".
  std::string default_user_agent = "Orbisk/1.0";
};

std::shared_ptr<RoundTripper> NewCurlTransport(TransportOptions options = {});

}  // namespace orbisk::net

#endif  // ORBISK_NET_CURL_TRANSPORT_H_
