/*
 * Implements the header-list helpers, the stop-reading signal, URL helpers built on libcurl's URL
 * API, and the Client that runs its RoundTripper once per hop. Each hop builds a fresh ClientSink
 * bound to the original request, the current request and the URLs visited so far. In OnHead the
 * sink either prepares the next request, records a redirect error, or keeps the head and then the
 * body up to the size limit. After RoundTrip returns, Do reads the sink's state to loop onto the
 * next hop, return an error carrying the redacted URL, or return the response.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "common/absl_view.h"
#include "common/text.h"
#include "net/charset.h"
#include "net/curl_transport.h"

namespace orbisk::net {

// ---------------------------------------------------------------- headers

std::string GetHeader(const HeaderList& headers, std::string_view name) {
  // Linear scan in list order, so the first match wins; an absent name and an empty value both
  // give an empty string.
  for (const auto& [k, v] : headers) {
    if (absl::EqualsIgnoreCase(AV(k), AV(name))) return v;
  }
  return "";
}

std::vector<std::string> HeaderValues(const HeaderList& headers,
                                      std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (absl::EqualsIgnoreCase(AV(k), AV(name))) out.push_back(v);
  }
  return out;
}

bool HasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (absl::EqualsIgnoreCase(AV(k), AV(name))) return true;
  }
  return false;
}

void SetHeader(HeaderList& headers, std::string_view name,
               std::string_view value) {
  // The first match keeps its position and its name as spelled in the list; only its value
  // changes.
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (absl::EqualsIgnoreCase(AV(it->first), AV(name))) {
      it->second = std::string(value);
      // Drop any further values of the same name.
      for (auto jt = it + 1; jt != headers.end();) {
        // erase returns the iterator after the removed entry, so jt advances by hand only when
        // nothing was erased.
        jt = absl::EqualsIgnoreCase(AV(jt->first), AV(name)) ? headers.erase(jt) : jt + 1;
      }
      return;
    }
  }
  // No match: the header is appended under the name as given.
  headers.emplace_back(std::string(name), std::string(value));
}

void AddHeader(HeaderList& headers, std::string_view name,
               std::string_view value) {
  headers.emplace_back(std::string(name), std::string(value));
}

void DelHeader(HeaderList& headers, std::string_view name) {
  for (auto it = headers.begin(); it != headers.end();) {
    it = absl::EqualsIgnoreCase(AV(it->first), AV(name)) ? headers.erase(it) : it + 1;
  }
}

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  // `upper` holds for the first character and after each '-', e.g. "x-FORWARDED-for" becomes
  // "X-Forwarded-For".
  bool upper = true;
  for (char& c : out) {
    // Returns the original `name`, not the partly rewritten copy.
    if (c == ' ') return std::string(name);  // not a valid name: unchanged
    c = upper ? absl::ascii_toupper(static_cast<unsigned char>(c))
              : absl::ascii_tolower(static_cast<unsigned char>(c));
    upper = c == '-';
  }
  return out;
}

// ---------------------------------------------------------------- signals

namespace {
constexpr std::string_view kStopReading = "orbisk.net: stop reading";
}  // namespace

absl::Status StopReading() { return absl::AbortedError(AV(kStopReading)); }

// Both code and message must match, so an unrelated Aborted error is not taken for the stop
// signal.
bool IsStopReading(const absl::Status& status) {
  return status.code() == absl::StatusCode::kAborted &&
         status.message() == AV(kStopReading);
}

// ---------------------------------------------------------------- URLs

std::string DescribeFetchError(const absl::Status& error) {
  // Checks run in order and the first hit wins: a timeout beats everything, and the
  // coding-specific texts come before the generic "unexpected EOF".
  const std::string_view m = SV(error.message());
  if (error.code() == absl::StatusCode::kDeadlineExceeded ||
      absl::StrContains(AV(m), "i/o timeout")) {
    return "Request timed out";
  }
  if (absl::StrContains(AV(m), "connection reset")) return "Connection reset";
  if (absl::StrContains(AV(m), "gzip reader") || absl::StrContains(AV(m), "decode gzip body")) {
    return "Broken gzip stream";
  }
  if (absl::StrContains(AV(m), "decode br body")) return "Broken brotli stream";
  if (absl::StrContains(AV(m), "decode deflate body")) return "Broken deflate stream";
  if (absl::StrContains(AV(m), "unexpected EOF") ||
      absl::StrContains(AV(m), "malformed chunked encoding")) {
    return "Body cut short";
  }
  if (absl::EndsWith(AV(m), ": EOF") || m == "EOF") {
    return "Connection closed without a response";
  }
  if (absl::StrContains(AV(m), "no such host")) return "Host not found";
  if (absl::StrContains(AV(m), "connect: ")) return "Could not connect";
  if (absl::StrContains(AV(m), "tls: ") || absl::StrContains(AV(m), "SSL")) return "TLS failure";
  if (absl::StrContains(AV(m), "redirects")) return "Too many redirects";
  return "Fetch failed";
}

std::string MethodOp(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out = ToLowerASCII(method);
  // Only the first letter is raised after lower-casing: "POST" -> "Post".
  out[0] = absl::ascii_toupper(static_cast<unsigned char>(out[0]));
  return out;
}

std::string RedactURL(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  size_t auth_begin = start + 3;
  // The authority runs from after "://" to the first '/', '?' or '#', or to the end.
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos) auth_end = url.size();
  std::string_view auth = url.substr(auth_begin, auth_end - auth_begin);
  // The last '@' separates user information from the host, so an earlier '@' stays in the user
  // information.
  size_t at = auth.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  // Without a ':' in the user information there is no password, and the URL is kept as it is.
  size_t colon = auth.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return absl::StrCat(AV(url.substr(0, auth_begin + colon + 1)), "***",
                      AV(url.substr(auth_begin + at)));
}

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Accept schemes libcurl does not serve itself, tolerate spaces, and percent-encode where needed
// when a URL is set.
constexpr unsigned kUrlFlags =
    CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

std::string UrlPart(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  // A missing part and a failed lookup both give an empty string.
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return "";
  std::string s(out);
  // The string was allocated by libcurl and goes back through curl_free once copied.
  curl_free(out);
  return s;
}

// Lower-cased host of an absolute URL, empty when it has none.
std::string HostOfURL(const std::string& url) {
  CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), kUrlFlags) !=
                CURLUE_OK) {
    return "";
  }
  return ToLowerASCII(UrlPart(u.get(), CURLUPART_HOST));
}

}  // namespace

absl::StatusOr<std::string> ResolveReference(const std::string& base,
                                             const std::string& ref) {
  CurlUrl u(curl_url());
  if (!u) return absl::ResourceExhaustedError("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), kUrlFlags);
  if (rc != CURLUE_OK) {
    return absl::InvalidArgumentError(curl_url_strerror(rc));
  }
  // Setting a URL on a handle that already holds one resolves it as a reference: an absolute `ref`
  // replaces `base`, a relative one is merged with it.
  rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), kUrlFlags);
  if (rc != CURLUE_OK) {
    return absl::InvalidArgumentError(curl_url_strerror(rc));
  }
  std::string out = UrlPart(u.get(), CURLUPART_URL);
  if (out.empty()) return absl::InvalidArgumentError("invalid URL");
  return out;
}

// ---------------------------------------------------------------- client

std::shared_ptr<RoundTripper> DefaultTransport() {
  // Never destroyed: handles may still be idle at exit.
  static auto* transport = new std::shared_ptr<RoundTripper>(NewCurlTransport());
  // Each call hands out another shared owner of the same transport; the static is initialised
  // once, even under concurrent first calls.
  return *transport;
}

namespace {

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 ||
         code == 308;
}

// Bytes of a redirect response's body read (and dropped) before the next hop,
// so that a short body leaves the connection reusable.
constexpr size_t kRedirectSlurpBytes = 2 << 10;

// True when `to` is `from` or one of its subdomains.
bool SameOrSubdomain(const std::string& from, const std::string& to) {
  if (from == to) return true;
  // The dot check rejects a look-alike suffix: "x.host.test" is under "host.test", "badhost.test"
  // is not.
  return to.size() > from.size() && absl::EndsWith(AV(to), from) &&
         to[to.size() - from.size() - 1] == '.';
}

// Receives the response at the top of the chain: decides about redirects and
// keeps the head and up to max_body_bytes of the body.
class ClientSink final : public ResponseSink {
 public:
  // Holds references to Do's locals, so a sink lives for one hop only and is rebuilt on each loop
  // iteration.
  ClientSink(const HttpRequest& original, const HttpRequest& current,
             const std::vector<std::string>& via)
      : original_(original), current_(current), via_(via) {}

  absl::Status OnHead(HttpResponse& head) override {
    head_seen_ = true;
    if (IsRedirect(head.status_code) && original_.max_redirects > 0) {
      std::string loc = head.Header("Location");
      if (!loc.empty() && PrepareRedirect(head.status_code, loc)) {
        // A rejected redirect ends the transfer without a body; Do then reports redirect_error_
        // instead of the transport's status.
        if (!redirect_error_.ok()) return StopReading();
        // The followed response is never delivered; OnBody only drains its body.
        if (follow_) return absl::OkStatus();
      }
    }
    delivered_ = true;
    response_ = head;
    response_.body.clear();
    // on_headers runs only for the response that will be returned, never for a followed redirect.
    if (original_.on_headers) original_.on_headers(response_);
    return absl::OkStatus();
  }

  absl::Status OnBody(std::string_view data) override {
    if (follow_) {
      slurped_ += data.size();
      // Past the drain limit the transfer stops; Do ignores the status of a followed hop.
      return slurped_ > kRedirectSlurpBytes ? StopReading() : absl::OkStatus();
    }
    int64_t max = original_.max_body_bytes;
    // With max 10, 8 bytes kept and a 5-byte piece, 2 bytes are appended and the rest is dropped.
    if (max >= 0 && static_cast<int64_t>(response_.body.size() + data.size()) > max) {
      response_.body.append(data.data(), max - response_.body.size());
      response_.truncated = true;
      // Do treats the stop status as success, so the truncated body is still returned.
      return StopReading();
    }
    response_.body.append(data.data(), data.size());
    return absl::OkStatus();
  }

  absl::Status OnEnd() override { return absl::OkStatus(); }

  bool head_seen() const { return head_seen_; }
  bool delivered() const { return delivered_; }
  bool follow() const { return follow_; }
  const absl::Status& redirect_error() const { return redirect_error_; }
  const std::string& redirect_error_url() const { return redirect_error_url_; }
  HttpRequest& next() { return next_; }
  HttpResponse& response() { return response_; }

 private:
  // Decides about a redirect to `loc`. Returns false when the response is to
  // be delivered as it is.
  bool PrepareRedirect(int code, const std::string& loc) {
    // Relative Locations resolve against the hop that produced this response, not the first
    // request.
    auto target = ResolveReference(current_.url, loc);
    if (!target.ok()) {
      redirect_error_ = absl::InvalidArgumentError(
          absl::StrCat("failed to parse Location header \"", loc, "\": ",
                       target.status().message()));
      redirect_error_url_ = current_.url;
      return true;
    }
    // 307 and 308 repeat the method and body; the others turn into GET.
    std::string method = current_.method.empty() ? "GET" : current_.method;
    bool include_body = code == 307 || code == 308;
    // A POST answered with 303 becomes a GET without body; HEAD stays HEAD.
    if (!include_body && method != "GET" && method != "HEAD") method = "GET";

    // `via` now includes the current URL, so its size counts the redirects taken, this one
    // included.
    std::vector<std::string> via = via_;
    via.push_back(current_.url);
    // The policy is asked before the count check, so its error or kUseLastResponse also applies on
    // a hop the count would reject.
    if (original_.redirect_policy) {
      absl::StatusOr<RedirectDecision> d = original_.redirect_policy(*target, via);
      if (!d.ok()) {
        redirect_error_ = d.status();
        redirect_error_url_ = *target;
        return true;
      }
      if (*d == RedirectDecision::kUseLastResponse) return false;
    }
    // With max_redirects 2, the third redirect makes `via` three long and fails with "stopped
    // after 2 redirects".
    if (static_cast<int>(via.size()) > original_.max_redirects) {
      redirect_error_ = absl::FailedPreconditionError(
          absl::StrCat("stopped after ", original_.max_redirects, " redirects"));
      redirect_error_url_ = *target;
      return true;
    }

    // Starts from the current request, so its headers and body carry over unless removed below.
    next_ = current_;
    next_.url = *target;
    next_.method = method;
    if (!include_body) {
      next_.body.clear();
      DelHeader(next_.headers, "Content-Type");
      DelHeader(next_.headers, "Content-Length");
    }
    // Credentials stay with the host they were meant for.
    if (!SameOrSubdomain(HostOfURL(original_.url), HostOfURL(*target))) {
      // Hosts are compared with the original request's; once removed, these headers stay removed
      // on later hops, since each hop copies the previous one.
      for (const char* h : {"Authorization", "Www-Authenticate", "Cookie",
                            "Cookie2"}) {
        DelHeader(next_.headers, h);
      }
    }
    // Referer: the previous URL, unless that would leak https into http.
    if (!(absl::StartsWithIgnoreCase(AV(current_.url), "https:") &&
          absl::StartsWithIgnoreCase(AV(*target), "http:"))) {
      std::string ref = current_.url;
      // The fragment and any user information are kept out of the Referer.
      if (size_t hash = ref.find('#'); hash != std::string::npos) ref.resize(hash);
      SetHeader(next_.headers, "Referer", StripUserInfo(ref));
    }
    follow_ = true;
    return true;
  }

  static std::string StripUserInfo(const std::string& url) {
    size_t start = url.find("://");
    if (start == std::string::npos) return url;
    size_t end = url.find_first_of("/?#", start + 3);
    if (end == std::string::npos) end = url.size();
    // Searching back from the end of the authority ignores an '@' in the path or query.
    size_t at = url.rfind('@', end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start + 3) + url.substr(at + 1);
  }

  const HttpRequest& original_;
  const HttpRequest& current_;
  const std::vector<std::string>& via_;
  bool head_seen_ = false;
  bool delivered_ = false;
  bool follow_ = false;
  size_t slurped_ = 0;
  absl::Status redirect_error_;
  std::string redirect_error_url_;
  HttpRequest next_;
  HttpResponse response_;
};

absl::Status WithURL(const std::string& op, const std::string& url,
                     const absl::Status& st) {
  return absl::Status(st.code(), absl::StrCat(op, " \"", RedactURL(url), "\": ",
                                              st.message()));
}

}  // namespace

Client::Client(std::shared_ptr<RoundTripper> transport)
    : transport_(transport ? std::move(transport) : DefaultTransport()) {}

absl::StatusOr<HttpResponse> Client::Do(const ContextPtr& ctx_in,
                                        const HttpRequest& req) const {
  ContextPtr parent = ctx_in ? ctx_in : Context::Background();
  ContextPtr ctx = parent;
  // The timeout context is made once, so one deadline covers every hop and the body.
  if (req.timeout > absl::ZeroDuration()) {
    ctx = Context::WithTimeout(parent,
                               absl::ToChronoNanoseconds(req.timeout));
  }
  const std::string op = MethodOp(req.method);
  HttpRequest current = req;
  // Hop requests carry no callbacks; the sink calls them through the original `req`.
  current.redirect_policy = nullptr;
  current.on_headers = nullptr;
  std::vector<std::string> via;
  while (true) {
    ClientSink sink(req, current, via);
    absl::Status st = transport_->RoundTrip(ctx, current, sink);
    if (sink.follow()) {
      // Errors while dropping a redirect's body do not matter.
      via.push_back(current.url);
      // Moved out before the sink is destroyed at the end of the iteration.
      current = std::move(sink.next());
      continue;
    }
    // Checked before `st`, because the sink ended the transfer with StopReading to report it.
    if (!sink.redirect_error().ok()) {
      return WithURL(op, sink.redirect_error_url(), sink.redirect_error());
    }
    if (!st.ok() && !IsStopReading(st)) {
      // The client's own deadline, not the caller's, ran out.
      bool own_timeout = st.code() == absl::StatusCode::kDeadlineExceeded &&
                         st.message() == "context deadline exceeded" &&
                         parent->Err().ok() && ctx != parent;
      // Before delivery each error is wrapped with method and URL; after it, body errors are
      // returned as they are.
      if (!sink.delivered()) {
        if (own_timeout) {
          st = absl::DeadlineExceededError(
              "context deadline exceeded (Client.Timeout exceeded while "
              "awaiting headers)");
        }
        return WithURL(op, current.url, st);
      }
      if (own_timeout) {
        return absl::DeadlineExceededError(
            "context deadline exceeded (Client.Timeout or context "
            "cancellation while reading body)");
      }
      return st;
    }
    // The transfer ended cleanly or was stopped, but no head reached the caller.
    if (!sink.delivered()) {
      return WithURL(op, current.url, absl::UnavailableError("EOF"));
    }
    HttpResponse resp = std::move(sink.response());
    resp.redirect_via = std::move(via);
    // Runs on the body after the size limit, so a truncated body is transcoded as cut.
    if (req.transcode_to_utf8) {
      if (absl::Status cs = TranscodeBodyToUTF8(resp); !cs.ok()) return cs;
    }
    return resp;
  }
}

absl::StatusOr<HttpResponse> Fetch(const ContextPtr& ctx,
                                   const HttpRequest& req) {
  // A fresh Client per call on the shared default transport, whose connections outlive it.
  return Client().Do(ctx, req);
}

}  // namespace orbisk::net
