#include "net/proxy.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/random/random.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "common/absl_view.h"
#include "common/text.h"
#include "common/log.h"

namespace orbisk::net {
namespace {

bool ValidSchemeChar(char c, bool first) {
  if (absl::ascii_isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return absl::ascii_isdigit(static_cast<unsigned char>(c)) || c == '+' ||
         c == '-' || c == '.';
}

// The URL text of an accepted list line, or empty.
std::string AcceptProxyLine(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  for (size_t i = 0; i < colon; ++i) {
    if (!ValidSchemeChar(line[i], i == 0)) return "";
  }
  std::string scheme = ToLowerASCII(line.substr(0, colon));
  if (scheme != "http" && scheme != "socks4" && scheme != "socks5") return "";
  std::string_view rest = line.substr(colon + 1);
  if (!absl::StartsWith(AV(rest), "//")) return "";
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  std::string_view host =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty()) return "";
  for (char c : line) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return "";  // no white space or controls inside
  }
  // A port, when present, is all digits.
  std::string_view port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return "";
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return "";
      port = after.substr(1);
    }
  } else if (size_t pc = host.rfind(':'); pc != std::string_view::npos) {
    port = host.substr(pc + 1);
  }
  for (char c : port) {
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c))) return "";
  }
  return absl::StrCat(scheme, ":", AV(rest));
}

// Passes the exchange on unless the proxy answered 407 or 5xx.
class AttemptSink final : public ResponseSink {
 public:
  explicit AttemptSink(ResponseSink& up) : up_(up) {}

  absl::Status OnHead(HttpResponse& head) override {
    if (head.status_code == 407 ||
        (head.status_code >= 500 && head.status_code <= 599)) {
      rejected_ = true;
      return StopReading();
    }
    delivered_ = true;
    return up_.OnHead(head);
  }
  absl::Status OnBody(std::string_view data) override { return up_.OnBody(data); }
  absl::Status OnEnd() override { return up_.OnEnd(); }

  bool rejected() const { return rejected_; }
  bool delivered() const { return delivered_; }

 private:
  ResponseSink& up_;
  bool rejected_ = false;
  bool delivered_ = false;
};

}  // namespace

std::vector<std::string> ParseProxyList(std::string_view text) {
  std::vector<std::string> out;
  absl::flat_hash_set<std::string> seen;
  for (absl::string_view piece : absl::StrSplit(AV(text), '\n')) {
    const std::string_view line = SV(absl::StripAsciiWhitespace(piece));
    if (line.empty() || line.front() == '#') continue;
    std::string url = AcceptProxyLine(line);
    if (url.empty() || !seen.insert(url).second) continue;
    out.push_back(std::move(url));
  }
  return out;
}

// ---------------------------------------------------------------- Pool

absl::Status Pool::LoadFromURL(const ContextPtr& ctx, const std::string& list_url) {
  HttpRequest req;
  req.url = list_url;
  req.timeout = absl::Seconds(30);
  req.max_redirects = 10;
  req.max_body_bytes = kMaxProxyListBytes;
  absl::StatusOr<HttpResponse> resp = Client().Do(ctx, req);
  if (!resp.ok()) {
    Install({});
    return resp.status();
  }
  if (resp->status_code != 200) {
    Install({});
    return absl::OkStatus();
  }
  int loaded = Install(ParseProxyList(resp->body));
  Logf("proxy pool: loaded %d candidates (after filtering removed)", loaded);
  return absl::OkStatus();
}

absl::Status Pool::Refresh(const ContextPtr& ctx, const std::string& list_url) {
  return LoadFromURL(ctx, list_url);
}

int Pool::Install(std::vector<std::string> proxies) {
  absl::WriterMutexLock lock(&mu_);
  pool_.clear();
  for (std::string& p : proxies) {
    if (!removed_.contains(p)) pool_.push_back(std::move(p));
  }
  return static_cast<int>(pool_.size());
}

std::optional<std::string> Pool::Next() const {
  thread_local absl::BitGen gen;
  absl::ReaderMutexLock lock(&mu_);
  if (pool_.empty()) return std::nullopt;
  return pool_[absl::Uniform<size_t>(gen, 0, pool_.size())];
}

void Pool::Remove(const std::optional<std::string>& proxy) {
  if (!proxy) return;
  absl::WriterMutexLock lock(&mu_);
  removed_.insert(*proxy);
  for (auto it = pool_.begin(); it != pool_.end(); ++it) {
    if (*it == *proxy) {
      pool_.erase(it);
      break;
    }
  }
}

int Pool::Len() const {
  absl::ReaderMutexLock lock(&mu_);
  return static_cast<int>(pool_.size());
}

std::vector<std::string> Pool::Snapshot() const {
  absl::ReaderMutexLock lock(&mu_);
  return pool_;
}

// ---------------------------------------------------------------- layer

ProxyRoundTripper::ProxyRoundTripper(std::shared_ptr<Pool> pool,
                                     std::shared_ptr<RoundTripper> base)
    : pool_(std::move(pool)),
      base_(base ? std::move(base) : DefaultTransport()) {}

ProxyRoundTripper::Attempt ProxyRoundTripper::RoundTripWithProxy(
    const ContextPtr& ctx_in, const HttpRequest& req, ResponseSink& sink,
    const std::optional<std::string>& proxy) {
  Attempt out;
  if (!proxy) {
    out.status = base_->RoundTrip(ctx_in, req, sink);
    out.delivered = true;  // a direct outcome is final
    return out;
  }
  ContextPtr parent = ctx_in ? ctx_in : Context::Background();
  ContextPtr ctx =
      Context::WithTimeout(parent, absl::ToChronoNanoseconds(timeout_));
  std::string scheme = ToLowerASCII(proxy->substr(0, proxy->find(':')));
  AttemptSink attempt(sink);
  if (scheme == "http" || scheme == "socks4" || scheme == "socks5") {
    TransportOptions o = attempt_options_;
    o.proxy = *proxy;
    o.use_environment_proxy = false;
    o.reuse_connections = false;
    o.response_header_timeout = timeout_;
    o.dial_timeout = scheme == "http" ? timeout_ : absl::ZeroDuration();
    out.status = NewCurlTransport(std::move(o))->RoundTrip(ctx, req, attempt);
  } else {
    out.status = base_->RoundTrip(ctx, req, attempt);
  }
  out.rejected = attempt.rejected();
  out.delivered = attempt.delivered();
  return out;
}

absl::Status ProxyRoundTripper::RoundTrip(const ContextPtr& ctx,
                                          const HttpRequest& req,
                                          ResponseSink& sink) {
  std::optional<std::string> p1 = pool_->Next();
  if (!p1) return base_->RoundTrip(ctx, req, sink);
  Attempt a = RoundTripWithProxy(ctx, req, sink, p1);
  if (!a.failed()) return a.status;
  pool_->Remove(p1);

  if (std::optional<std::string> p2 = pool_->Next()) {
    a = RoundTripWithProxy(ctx, req, sink, p2);
    if (!a.failed()) return a.status;
    pool_->Remove(p2);
  }

  if (get_list_url_) {
    std::string list_url = get_list_url_();
    if (!list_url.empty()) {
      (void)pool_->LoadFromURL(ctx ? ctx : Context::Background(), list_url);
      if (pool_->Len() > 0) {
        std::optional<std::string> p3 = pool_->Next();
        a = RoundTripWithProxy(ctx, req, sink, p3);
        if (!a.failed()) return a.status;
        pool_->Remove(p3);
      }
    }
  }
  return base_->RoundTrip(ctx, req, sink);
}

ProxyOption WithListURLGetter(std::function<std::string()> get_list_url) {
  return [f = std::move(get_list_url)](ProxyRoundTripper& rt) {
    rt.set_list_url_getter(f);
  };
}

ProxyOption WithAttemptTimeout(absl::Duration timeout) {
  return [timeout](ProxyRoundTripper& rt) { rt.set_timeout(timeout); };
}

ProxyOption WithAttemptTransportOptions(TransportOptions options) {
  return [options = std::move(options)](ProxyRoundTripper& rt) {
    rt.set_attempt_options(options);
  };
}

std::shared_ptr<ProxyRoundTripper> NewRoundTripper(
    std::shared_ptr<Pool> pool, std::shared_ptr<RoundTripper> base,
    const std::vector<ProxyOption>& options) {
  auto rt = std::make_shared<ProxyRoundTripper>(std::move(pool), std::move(base));
  for (const ProxyOption& o : options) o(*rt);
  return rt;
}

}  // namespace orbisk::net
