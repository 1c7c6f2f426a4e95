// The rotating proxy pool and the proxy transport layer.
//
// A `Pool` holds proxy URLs loaded from a plain-text list on the web: one URL
// per line, blank lines and "#" comments skipped, only "http", "socks4" and
// "socks5" URLs (any letter case) with a host accepted, duplicates dropped.
// A proxy once removed never comes back, whatever later lists say; a failed
// list download empties the pool, so requests run direct until the next
// successful load.
//
// `ProxyRoundTripper` sends each request through a random proxy of the pool:
// at most three proxy attempts of at most 10 s each (the third after reloading
// the list, when a list address is known), then a direct exchange through the
// base transport. A proxy that fails or answers 407 or 5xx is removed. The
// caller sees a good proxied response or the outcome of the direct exchange;
// errors of proxy attempts are not reported.
//
// Thread-safety: Pool methods may be called from any thread (readers-writer
// lock; the list download runs outside the lock). The layer is safe for
// concurrent exchanges.
#ifndef ORBISK_NET_PROXY_H_
#define ORBISK_NET_PROXY_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "common/context.h"
#include "net/curl_transport.h"
#include "net/http_client.h"

namespace orbisk::net {

// Bytes of a proxy list read at most.
inline constexpr int64_t kMaxProxyListBytes = int64_t{2} << 20;

// The accepted proxy URLs of a list, in order, without duplicates. A URL's
// text is its scheme in lower case followed by the rest as written.
std::vector<std::string> ParseProxyList(std::string_view text);

class Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Downloads the list (30 s, up to 10 redirects, first 2 MiB) and replaces
  // the pool by its proxies minus the removed ones; logs "proxy pool: loaded
  // %d candidates (after filtering removed)". A failed download empties the
  // pool and returns the error; a status other than 200 empties it and
  // returns OK.
  absl::Status LoadFromURL(const ContextPtr& ctx, const std::string& list_url);
  // The same as LoadFromURL.
  absl::Status Refresh(const ContextPtr& ctx, const std::string& list_url);

  // A uniformly random proxy; absent when the pool is empty.
  std::optional<std::string> Next() const;
  // Adds the proxy to the removed set and drops its first occurrence from the
  // pool. An absent proxy does nothing.
  void Remove(const std::optional<std::string>& proxy);
  int Len() const;
  // The current proxies, in list order.
  std::vector<std::string> Snapshot() const;

 private:
  // Replaces the pool by `proxies` minus the removed ones; returns the count.
  int Install(std::vector<std::string> proxies);

  mutable absl::Mutex mu_;
  std::vector<std::string> pool_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_set<std::string> removed_ ABSL_GUARDED_BY(mu_);
};

// `proxyRoundTripper`.
class ProxyRoundTripper final : public RoundTripper {
 public:
  ProxyRoundTripper(std::shared_ptr<Pool> pool,
                    std::shared_ptr<RoundTripper> base);

  absl::Status RoundTrip(const ContextPtr& ctx, const HttpRequest& req,
                         ResponseSink& sink) override;

  // The outcome of one attempt.
  struct Attempt {
    absl::Status status;
    // The head went to the layers above: the exchange is theirs now, whatever
    // happens to its body.
    bool delivered = false;
    // The proxy answered 407 or 5xx.
    bool rejected = false;
    bool failed() const { return rejected || (!status.ok() && !delivered); }
  };
  // `roundTripWithProxy`: one attempt through `proxy` under the attempt
  // timeout; without a proxy, a plain exchange through the base transport.
  Attempt RoundTripWithProxy(const ContextPtr& ctx, const HttpRequest& req,
                             ResponseSink& sink,
                             const std::optional<std::string>& proxy);

  // Option setters (see the With... functions).
  void set_list_url_getter(std::function<std::string()> f) {
    get_list_url_ = std::move(f);
  }
  void set_timeout(absl::Duration d) { timeout_ = d; }
  void set_attempt_options(TransportOptions o) { attempt_options_ = std::move(o); }

 private:
  std::shared_ptr<Pool> pool_;
  std::shared_ptr<RoundTripper> base_;
  std::function<std::string()> get_list_url_;
  absl::Duration timeout_ = absl::Seconds(10);
  TransportOptions attempt_options_;
};

using ProxyOption = std::function<void(ProxyRoundTripper&)>;

// `getListURL`: where on-demand reloads get the list address from.
ProxyOption WithListURLGetter(std::function<std::string()> get_list_url);
// Per-attempt timeout. Default: 10 s.
ProxyOption WithAttemptTimeout(absl::Duration timeout);
// Settings for the transports of proxy attempts (trust anchors, ...); their
// proxy, timeouts and connection reuse are set per attempt.
ProxyOption WithAttemptTransportOptions(TransportOptions options);

std::shared_ptr<ProxyRoundTripper> NewRoundTripper(
    std::shared_ptr<Pool> pool, std::shared_ptr<RoundTripper> base,
    const std::vector<ProxyOption>& options = {});

}  // namespace orbisk::net

#endif  // ORBISK_NET_PROXY_H_
