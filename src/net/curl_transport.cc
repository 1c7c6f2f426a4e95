/*
 * Sends HTTP requests through libcurl and streams each response to a ResponseSink. RoundTrip
 * checks the scheme and header fields, then takes a Handle from an idle pool guarded by mu_. Run
 * sets up the easy handle and drives it through that Handle's multi handle, polling so the context
 * and the response-header timeout are checked between socket events. libcurl feeds head lines to
 * HeaderCallback and body chunks to WriteCallback, both working on a Transfer on Run's stack. That
 * Transfer builds the head, hands it to the sink at the closing blank line, and passes body bytes
 * through a gzip decoder when one applies. A stop or error from the sink outranks an interruption,
 * which outranks libcurl's result; TranslateError turns that result into error texts.
 */
#include "net/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "absl/synchronization/mutex.h"
#include "common/absl_view.h"
#include "common/text.h"
#include "net/decoders.h"

namespace orbisk::net {
namespace {

// Response heads larger than this are refused.
constexpr size_t kMaxHeaderBytes = size_t{1} << 20;
// How often a running transfer looks at its context.
constexpr int kPollMillis = 20;
// Idle handles kept per transport.
constexpr size_t kMaxIdleHandles = 8;

// call_once makes curl_global_init run once per process, whatever the number of transports or
// threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An easy handle with its own multi handle, which holds the connection cache.
struct Handle {
  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  CURL* easy;
  CURLM* multi;
};

// Frees the header list when Run returns, after the transfer that reads it is over.
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Supplies a missing reason phrase, as for "HTTP/2 200"; an unlisted code gives "", leaving the
// bare code.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// The c != 0 test is needed because strchr finds the terminating NUL when searching for 0.
bool IsTokenChar(unsigned char c) {
  if (absl::ascii_isalnum(c)) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// A CR or LF in a value would end early the header line libcurl sends, so bytes below 0x20 other
// than tab, and 0x7F, are refused.
absl::Status CheckHeaderField(const std::string& name, const std::string& value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(),
                   [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    return absl::InvalidArgumentError(
        absl::StrCat("net/http: invalid header field name \"", name, "\""));
  }
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return absl::InvalidArgumentError(absl::StrCat(
          "net/http: invalid header field value for \"", name, "\""));
    }
  }
  return absl::OkStatus();
}

// Lower-cased scheme of `url`, empty when there is none.
std::string SchemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string_view s = url.substr(0, colon);
  if (!absl::ascii_isalpha(static_cast<unsigned char>(s[0]))) return "";
  for (char c : s) {
    if (!absl::ascii_isalnum(static_cast<unsigned char>(c)) && c != '+' &&
        c != '-' && c != '.') {
      return "";
    }
  }
  return ToLowerASCII(s);
}

// host:port of `url` as written (used in dial error texts).
std::string HostPortOf(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(start + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view auth = rest.substr(0, end);
  // The authority ends at '/', '?' or '#'; user information up to its last '@' is dropped.
  size_t at = auth.rfind('@');
  if (at != std::string_view::npos) auth.remove_prefix(at + 1);
  std::string host(auth);
  // A host ending in ']' has no port, so "[::1]" gets the default, 443 for https and 80 otherwise,
  // while "[::1]:8080" keeps its own.
  bool has_port = !host.empty() && host.back() != ']' &&
                  host.find(':') != std::string::npos;
  if (!has_port) {
    host += absl::StartsWithIgnoreCase(AV(url), "https:") ? ":443" : ":80";
  }
  return host;
}

std::string HostOf(std::string_view url) {
  std::string hp = HostPortOf(url);
  size_t colon = hp.rfind(':');
  // "[::1]:8080" becomes "[::1]"; a string ending in ']' keeps its brackets.
  if (colon != std::string::npos && hp.back() != ']') hp.resize(colon);
  return hp;
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
  return absl::StrContains(AV(ToLowerASCII(haystack)),
                           ToLowerASCII(needle));
}

// The first letter is lower-cased so the text reads as the tail of "connect: ..." messages.
std::string ErrnoText(long err) {
  std::string s = std::strerror(static_cast<int>(err));
  if (!s.empty()) s[0] = absl::ascii_tolower(static_cast<unsigned char>(s[0]));
  return s;
}

// Per-exchange state shared with the libcurl callbacks.
struct Transfer {
  const HttpRequest* req = nullptr;
  ResponseSink* sink = nullptr;
  // Reset on every status line, so only the final head survives.
  HttpResponse head;
  // Set once the head reaches the sink; header lines after it are trailers and are ignored.
  bool head_done = false;
  // Counts all heads of the exchange, informational ones too, against kMaxHeaderBytes.
  size_t header_bytes = 0;
  bool requested_gzip = false;
  // Set only when this transport asked for gzip and the response came with Content-Encoding gzip.
  std::unique_ptr<StreamDecoder> decoder;
  // Set when a sink or a limit ended the transfer.
  bool stopped_clean = false;
  absl::Status stop_status;

  // Returns false to abort the transfer.
  bool Stop(absl::Status st) {
    // A status IsStopReading accepts is a requested stop and counts as success; any other is kept
    // as the error.
    if (IsStopReading(st)) {
      stopped_clean = true;
    } else {
      stop_status = std::move(st);
    }
    // Always false, so each caller returns 0 and libcurl aborts the transfer.
    return false;
  }

  bool DeliverHead() {
    head_done = true;
    head.url = req->url;
    std::string cl = GetHeader(head.headers, "Content-Length");
    int64_t n = -1;
    // The length is kept only when it parses as a non-negative integer and Transfer-Encoding is
    // not chunked.
    if (!cl.empty() && absl::SimpleAtoi(AV(cl), &n) && n >= 0 &&
        !ContainsIgnoreCase(GetHeader(head.headers, "Transfer-Encoding"),
                                     "chunked")) {
      head.content_length = n;
    }
    // The sink will see decompressed bytes, so the encoding and length headers no longer describe
    // them. A gzip body the caller asked for itself stays compressed.
    if (requested_gzip &&
        absl::EqualsIgnoreCase(AV(GetHeader(head.headers, "Content-Encoding")), AV("gzip"))) {
      DelHeader(head.headers, "Content-Encoding");
      DelHeader(head.headers, "Content-Length");
      head.content_length = -1;
      head.uncompressed = true;
      decoder = NewGzipReader();
    }
    absl::Status st = sink->OnHead(head);
    if (!st.ok()) return Stop(std::move(st));
    return true;
  }

  bool Body(std::string_view data) {
    absl::Status st;
    if (decoder) {
      st = decoder->Write(data, [this](std::string_view piece) {
        return sink->OnBody(piece);
      });
    } else {
      st = sink->OnBody(data);
    }
    if (!st.ok()) return Stop(std::move(st));
    return true;
  }
};

// Called once per head line, status lines and blank lines included; returning n accepts the line
// and 0 aborts.
size_t HeaderCallback(char* data, size_t size, size_t nitems, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t n = size * nitems;
  if (t->head_done) return n;  // trailers
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->Stop(absl::ResourceExhaustedError(absl::StrCat(
        "net/http: server response headers exceeded ", kMaxHeaderBytes,
        " bytes; aborted")));
    return 0;
  }
  std::string_view line(data, n);
  std::string_view trimmed = line;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
    trimmed.remove_suffix(1);
  }
  // "HTTP/2" and "HTTP/3" are stored as "HTTP/2.0" and "HTTP/3.0".
  if (absl::StartsWith(AV(line), "HTTP/")) {
    t->head = HttpResponse();
    size_t sp = trimmed.find(' ');
    std::string_view proto = trimmed.substr(0, sp);
    std::string_view rest =
        sp == std::string_view::npos ? "" : trimmed.substr(sp + 1);
    t->head.proto = std::string(proto);
    if (proto == "HTTP/2" || proto == "HTTP/3") absl::StrAppend(&t->head.proto, ".0");
    std::string_view code = rest.substr(0, rest.find(' '));
    int status = 0;
    (void)absl::SimpleAtoi(AV(code), &status);
    t->head.status_code = status;
    // "HTTP/1.1 404 Not Found" and "HTTP/2 404" both give "404 Not Found".
    std::string_view reason = SV(absl::StripAsciiWhitespace(AV(
        rest.size() > code.size() ? rest.substr(code.size() + 1) : "")));
    if (reason.empty()) reason = StatusText(status);
    t->head.status = reason.empty() ? std::string(code)
                                    : absl::StrCat(AV(code), " ", AV(reason));
    return n;
  }
  if (trimmed.empty()) {
    int code = t->head.status_code;
    // 1xx heads other than 101 are dropped; the next head is parsed in their place.
    if (code >= 100 && code < 200 && code != 101) {
      t->head = HttpResponse();  // informational; the real head follows
      return n;
    }
    if (code == 0) return n;  // CONNECT response of a proxy, suppressed
    return t->DeliverHead() ? n : 0;
  }
  // A line starting with white space is joined to the last header's value with one space.
  if (line[0] == ' ' || line[0] == '\t') {  // obsolete line folding
    if (!t->head.headers.empty()) {
      absl::StrAppend(&t->head.headers.back().second, " ",
                      absl::StripAsciiWhitespace(AV(trimmed)));
    }
    return n;
  }
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return n;
  // The name loses trailing white space only; the value loses it at both ends.
  t->head.headers.emplace_back(
      std::string(SV(absl::StripTrailingAsciiWhitespace(AV(trimmed.substr(0, colon))))),
      std::string(SV(absl::StripAsciiWhitespace(AV(trimmed.substr(colon + 1))))));
  return n;
}

size_t WriteCallback(char* data, size_t size, size_t nmemb, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  size_t n = size * nmemb;
  // Body bytes that arrive before a head was delivered are accepted and discarded.
  if (!t->head_done) return n;
  return t->Body(std::string_view(data, n)) ? n : 0;
}

class CurlTransport final : public RoundTripper {
 public:
  explicit CurlTransport(TransportOptions options)
      : options_(std::move(options)) {
    GlobalInit();
  }

  ~CurlTransport() override = default;

  absl::Status RoundTrip(const ContextPtr& ctx_in, const HttpRequest& req,
                         ResponseSink& sink) override {
    ContextPtr ctx = ctx_in ? ctx_in : Context::Background();
    if (absl::Status st = ctx->Err(); !st.ok()) return st;
    std::string scheme = SchemeOf(req.url);
    if (scheme != "http" && scheme != "https") {
      return absl::InvalidArgumentError(
          absl::StrCat("unsupported protocol scheme \"", scheme, "\""));
    }
    for (const auto& [name, value] : req.headers) {
      if (absl::Status st = CheckHeaderField(name, value); !st.ok()) return st;
    }

    std::unique_ptr<Handle> h = Acquire();
    if (h->easy == nullptr || h->multi == nullptr) {
      return absl::ResourceExhaustedError("curl: cannot create a handle");
    }
    // The handle is returned whatever the outcome; Run leaves it detached from its multi handle.
    absl::Status st = Run(*h, ctx, req, sink);
    Release(std::move(h));
    return st;
  }

 private:
  // Reuses the most recently released handle, whose multi handle may keep a live connection.
  std::unique_ptr<Handle> Acquire() {
    if (options_.reuse_connections) {
      absl::MutexLock lock(&mu_);
      if (!idle_.empty()) {
        std::unique_ptr<Handle> h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return std::make_unique<Handle>();
  }

  // Past kMaxIdleHandles, or with reuse off, h is destroyed here, closing its cached connections.
  void Release(std::unique_ptr<Handle> h) {
    if (!options_.reuse_connections) return;
    absl::MutexLock lock(&mu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
  }

  absl::Status Run(Handle& h, const ContextPtr& ctx, const HttpRequest& req,
                   ResponseSink& sink) {
    CURL* e = h.easy;
    // No option from this handle's previous request carries over.
    curl_easy_reset(e);
    // The callbacks get t's address; the transfer ends before Run returns.
    Transfer t;
    t.req = &req;
    t.sink = &sink;
    // Zeroed so an empty message means libcurl wrote none.
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals, which a multithreaded process cannot rely on.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // The proxy's CONNECT reply never reaches HeaderCallback.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A 3xx response goes to the sink as it is.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
    }
    // Proxy: explicit, from the environment, or none at all.
    std::string proxy = options_.proxy;
    // socks5h makes the proxy resolve host names instead of this process.
    if (absl::StartsWithIgnoreCase(AV(proxy), "socks5://")) {
      proxy = absl::StrCat("socks5h://", proxy.substr(9));
    }
    if (!proxy.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
      // The explicit proxy applies to every host, ignoring any no_proxy environment variable.
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    } else if (!options_.use_environment_proxy) {
      // An empty proxy string ignores the proxy environment variables; with use_environment_proxy
      // set, libcurl reads them.
      curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    if (!options_.reuse_connections) {
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    if (options_.dial_timeout > absl::ZeroDuration()) {
      // A sub-millisecond timeout would truncate to 0, which libcurl takes as its default, hence
      // the floor of 1 ms.
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(
                           1, absl::ToInt64Milliseconds(options_.dial_timeout))));
    }
    // The time left becomes the whole transfer's timeout. With under 1 ms left, the call fails
    // before connecting, with the context's own error if it has one.
    auto deadline = ctx->Deadline();
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - Context::Clock::now());
      if (left.count() <= 0) return ctx->Err().ok()
                                     ? absl::DeadlineExceededError("context deadline exceeded")
                                     : ctx->Err();
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }

    // Method and body.
    const std::string& m = req.method.empty() ? std::string("GET") : req.method;
    if (m == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m == "GET" && req.body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      // An empty body is still sent for POST, PUT and PATCH, as a zero length.
      if (!req.body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(req.body.size()));
      }
      // Other methods, such as DELETE or a GET with a body, are sent by name over the body set
      // above.
      if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
    }

    // Headers: the request's own, nothing libcurl would add on its own.
    curl_slist* list = nullptr;
    auto add = [&list](const std::string& line) {
      list = curl_slist_append(list, line.c_str());
    };
    for (const auto& [name, value] : req.headers) {
      // "Name;" is libcurl's form for an empty value; "Name:" would remove the header.
      add(value.empty() ? absl::StrCat(name, ";") : absl::StrCat(name, ": ", value));
    }
    if (!HasHeader(req.headers, "User-Agent") &&
        !options_.default_user_agent.empty()) {
      add(absl::StrCat("User-Agent: ", options_.default_user_agent));
    }
    // An empty "Name:" removes a header libcurl would add itself, such as "Expect: 100-continue"
    // or a form Content-Type for posted data.
    if (!HasHeader(req.headers, "Accept")) add("Accept:");
    if (!HasHeader(req.headers, "Content-Type")) add("Content-Type:");
    if (!HasHeader(req.headers, "Expect")) add("Expect:");
    // gzip is not requested under a Range, nor when the caller set Accept-Encoding. requested_gzip
    // then tells DeliverHead that decoding is this transport's job.
    if (!options_.disable_compression && m != "HEAD" &&
        !HasHeader(req.headers, "Accept-Encoding") &&
        !HasHeader(req.headers, "Range")) {
      add("Accept-Encoding: gzip");
      t.requested_gzip = true;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

    // Run the transfer, watching the context between socket events.
    CURLM* multi = h.multi;
    curl_multi_add_handle(multi, e);
    // PRETRANSFER time counts from the start, so started plus that time marks roughly when the
    // request began to go out.
    auto started = std::chrono::steady_clock::now();
    absl::Status interrupted;
    int running = 1;
    while (true) {
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        interrupted = absl::InternalError(curl_multi_strerror(mc));
        break;
      }
      if (running == 0) break;
      // Cancellation is noticed within about kPollMillis.
      if (ctx->Cancelled()) {
        interrupted = ctx->Err();
        break;
      }
      // Until pre is non-zero the connection is not set up, and only the dial and overall timeouts
      // apply.
      if (!t.head_done &&
          options_.response_header_timeout > absl::ZeroDuration()) {
        curl_off_t pre = 0;
        curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pre);
        if (pre > 0) {
          auto sent = started + std::chrono::microseconds(pre);
          if (std::chrono::steady_clock::now() - sent >
              absl::ToChronoMicroseconds(options_.response_header_timeout)) {
            interrupted = absl::DeadlineExceededError(
                "net/http: timeout awaiting response headers");
            break;
          }
        }
      }
      curl_multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
    }
    CURLcode code = CURLE_OK;
    int queued = 0;
    // After an early break no DONE message exists and code stays CURLE_OK, but interrupted is set
    // and is returned first.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        code = msg->data.result;
      }
    }
    // Detached so the easy handle can be reset and added again next time.
    curl_multi_remove_handle(multi, e);

    // A requested stop makes libcurl fail with an abort, so it is checked first and reported as
    // success.
    if (t.stopped_clean) return absl::OkStatus();
    if (!t.stop_status.ok()) return t.stop_status;
    if (!interrupted.ok()) return interrupted;
    if (code == CURLE_OK) {
      // A finished transfer without a head is reported as EOF.
      if (!t.head_done) return absl::UnavailableError("EOF");
      if (t.decoder) {
        // Flushes the decoder; a stop requested here also counts as success.
        absl::Status st = t.decoder->Finish(
            [&sink](std::string_view piece) { return sink.OnBody(piece); });
        if (IsStopReading(st)) return absl::OkStatus();
        if (!st.ok()) return st;
      }
      absl::Status st = sink.OnEnd();
      return IsStopReading(st) ? absl::OkStatus() : st;
    }
    return TranslateError(e, code, errbuf, ctx, req, t.head_done);
  }

  absl::Status TranslateError(CURL* e, CURLcode code, const char* errbuf,
                              const ContextPtr& ctx, const HttpRequest& req,
                              bool head_done) {
    // Uses libcurl's specific message when it wrote one, else the generic text for the code.
    std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(code);
    long os_errno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    // An environment proxy does not count here and is never named in messages.
    bool via_proxy = !options_.proxy.empty();
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: {
        if (!ctx->Err().ok()) return ctx->Err();
        auto deadline = ctx->Deadline();
        // A timeout within 50 ms of the deadline is treated as the context deadline, since
        // TIMEOUT_MS was derived from it.
        if (deadline && Context::Clock::now() + std::chrono::milliseconds(50) >=
                            *deadline) {
          return absl::DeadlineExceededError("context deadline exceeded");
        }
        curl_off_t connected = 0;
        curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected);
        // No connect time means the timeout struck while dialing; it is reported against the proxy
        // or the target.
        if (connected == 0) {
          return absl::DeadlineExceededError(absl::StrCat(
              via_proxy ? "proxyconnect tcp: " : "", "dial tcp ",
              via_proxy ? HostPortOf(options_.proxy) : HostPortOf(req.url),
              ": i/o timeout"));
        }
        return absl::DeadlineExceededError(detail);
      }
      case CURLE_ABORTED_BY_CALLBACK:
        return ctx->Err().ok() ? absl::CancelledError("context canceled")
                               : ctx->Err();
      case CURLE_COULDNT_RESOLVE_HOST:
        return absl::UnavailableError(absl::StrCat(
            "dial tcp: lookup ", HostOf(req.url), ": no such host"));
      case CURLE_COULDNT_RESOLVE_PROXY:
        return absl::UnavailableError(absl::StrCat(
            "proxyconnect tcp: dial tcp: lookup ", HostOf(options_.proxy),
            ": no such host"));
      case CURLE_COULDNT_CONNECT: {
        if (os_errno == 0) return absl::UnavailableError(detail);
        if (via_proxy) {
          return absl::UnavailableError(
              absl::StrCat("proxyconnect tcp: dial tcp ", HostPortOf(options_.proxy),
                           ": connect: ", ErrnoText(os_errno)));
        }
        char* ip = nullptr;
        long port = 0;
        curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(e, CURLINFO_PRIMARY_PORT, &port);
        // IPv6 addresses are bracketed, as in "[::1]:8080"; without a reported address, the URL's
        // host:port is used.
        std::string addr = (ip != nullptr && ip[0] != '\0' && port != 0)
                               ? (std::strchr(ip, ':') != nullptr
                                      ? absl::StrCat("[", ip, "]:", port)
                                      : absl::StrCat(ip, ":", port))
                               : HostPortOf(req.url);
        return absl::UnavailableError(absl::StrCat(
            "dial tcp ", addr, ": connect: ", ErrnoText(os_errno)));
      }
      case CURLE_GOT_NOTHING:
        return absl::UnavailableError("EOF");
      case CURLE_PARTIAL_FILE:
        return absl::DataLossError("unexpected EOF");
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
        // After the head, a receive error mentioning chunks means a broken chunked body.
        if (head_done && ContainsIgnoreCase(detail, "chunk")) {
          return absl::DataLossError("malformed chunked encoding");
        }
        if (os_errno == ECONNRESET) {
          return absl::UnavailableError(
              absl::StrCat(code == CURLE_RECV_ERROR ? "read" : "write",
                           ": connection reset by peer"));
        }
        // An error after the head means a truncated body and gives DataLoss; before the head it
        // gives Unavailable.
        if (head_done) return absl::DataLossError(detail);
        return absl::UnavailableError(detail);
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CACERT_BADFILE:
        return absl::UnavailableError(
            absl::StrCat("tls: failed to verify certificate: ", detail));
      case CURLE_UNSUPPORTED_PROTOCOL:
        return absl::InvalidArgumentError(detail);
      case CURLE_URL_MALFORMAT:
        return absl::InvalidArgumentError(detail);
      default:
        if (head_done) return absl::DataLossError(detail);
        return absl::UnavailableError(detail);
    }
  }

  const TransportOptions options_;
  absl::Mutex mu_;
  // Each idle Handle keeps its multi handle and so its cached connections.
  std::vector<std::unique_ptr<Handle>> idle_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

// Each transport has its own handle pool, shared by all holders of the returned pointer.
std::shared_ptr<RoundTripper> NewCurlTransport(TransportOptions options) {
  return std::make_shared<CurlTransport>(std::move(options));
}

}  // namespace orbisk::net
