// The one HTTP client of the system, on libcurl.
//
// A request goes through a chain of transport layers (`RoundTripper`), each
// wrapping the next; the innermost one is the libcurl transport
// (net/curl_transport.h). The `Client` on top follows redirects itself, so a
// redirect policy sees every hop, bounds the whole exchange by the request's
// timeout and keeps at most `max_body_bytes` of the (decoded) body.
//
// Responses stream upwards through `ResponseSink`s: every layer may wrap the
// sink of the layer above, to look at or edit the head, or to decode the body
// as it arrives (see net/compression.h).
//
// Errors read like the rest of the system's: `Get "http://x/": context
// deadline exceeded`, `Get "http://x/": dial tcp 127.0.0.1:1: connect:
// connection refused`. Failures while reading the body (after the head was
// delivered) are not wrapped: "unexpected EOF", "gzip: invalid checksum".
//
// Thread-safety: `Client` and the transports are safe for concurrent use;
// HttpRequest and HttpResponse are plain values.
#ifndef ORBISK_NET_HTTP_CLIENT_H_
#define ORBISK_NET_HTTP_CLIENT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "common/context.h"

namespace orbisk::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive header helpers over a list that keeps names as received.
// First value of `name`, empty when absent.
std::string GetHeader(const HeaderList& headers, std::string_view name);
// Every value of `name`, in order.
std::vector<std::string> HeaderValues(const HeaderList& headers,
                                      std::string_view name);
bool HasHeader(const HeaderList& headers, std::string_view name);
// Replaces every value of `name` by one value.
void SetHeader(HeaderList& headers, std::string_view name,
               std::string_view value);
void AddHeader(HeaderList& headers, std::string_view name,
               std::string_view value);
void DelHeader(HeaderList& headers, std::string_view name);
// "content-type" -> "Content-Type" (dash-separated words capitalised).
std::string CanonicalHeaderKey(std::string_view name);

struct HttpResponse;

// What to do with one redirect.
enum class RedirectDecision {
  kFollow,           // send the next request
  kUseLastResponse,  // stop and deliver the 3xx response itself
};

// Consulted before every redirect the client may follow. `next_url` is the
// resolved target, `via` the URLs requested so far, first one first. An error
// fails the fetch with `<Method> "<next_url>": <error text>`.
using RedirectPolicy = std::function<absl::StatusOr<RedirectDecision>(
    const std::string& next_url, const std::vector<std::string>& via)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;

  // Bound on the whole fetch: connection, redirects and body. Zero or less
  // means none (the context's deadline still applies). Default: 30 s.
  absl::Duration timeout = absl::Seconds(30);
  // Body bytes kept after decoding; the rest is cut off and `truncated` set.
  // Negative means no limit. Default: 10 MiB.
  int64_t max_body_bytes = int64_t{10} << 20;
  // Redirects followed at most; one more fails the fetch with "stopped after
  // N redirects". 0: redirects are not followed, the 3xx is the response.
  int max_redirects = 0;
  // When set, consulted before each redirect that `max_redirects` allows.
  RedirectPolicy redirect_policy;
  // Called once with the head of the final response (body still empty), after
  // the redirect decision and before the body is read.
  std::function<void(const HttpResponse& head)> on_headers;
  // Decode a body declared (Content-Type charset) in another character set to
  // UTF-8, after the body limit (net/charset.h). A failure fails the fetch.
  bool transcode_to_utf8 = false;

  std::string Header(std::string_view name) const {
    return GetHeader(headers, name);
  }
};

struct HttpResponse {
  int status_code = 0;
  std::string status;  // "200 OK"
  std::string proto;   // "HTTP/1.1", "HTTP/2"
  HeaderList headers;  // names as received, in order
  std::string body;
  std::string url;  // URL of the request that produced this response
  // Declared length of the body as received; -1 when unknown or when a layer
  // decoded the body.
  int64_t content_length = -1;
  // True when the body went beyond max_body_bytes and was cut.
  bool truncated = false;
  // True when the transport removed a content coding it asked for itself.
  bool uncompressed = false;
  // URLs requested before this response's, first one first.
  std::vector<std::string> redirect_via;

  std::string Header(std::string_view name) const {
    return GetHeader(headers, name);
  }
};

// Receives a response while it arrives. Layers wrap the sink of the layer
// above; all calls happen on the thread running the exchange.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The head is complete (the body is empty). Edits are seen by the layers
  // above. An error ends the exchange with it; StopReading() ends it cleanly
  // without a body.
  virtual absl::Status OnHead(HttpResponse& head) = 0;
  // The next piece of the body. StopReading() ends the transfer cleanly (OnEnd
  // is then not called); any other error ends the exchange with it.
  virtual absl::Status OnBody(std::string_view data) = 0;
  // The body is complete.
  virtual absl::Status OnEnd() = 0;
};

// The signal a sink returns to end a transfer without an error.
absl::Status StopReading();
bool IsStopReading(const absl::Status& status);

// One exchange: sends the request as given (no redirects followed) and feeds
// the response to `sink`. Returns the error that ended the exchange, if any.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual absl::Status RoundTrip(const ContextPtr& ctx, const HttpRequest& req,
                                 ResponseSink& sink) = 0;
};

// The process-wide direct transport: libcurl, connections kept alive, no
// proxy (the proxy environment variables are not consulted).
std::shared_ptr<RoundTripper> DefaultTransport();

class Client {
 public:
  // A null transport means DefaultTransport().
  explicit Client(std::shared_ptr<RoundTripper> transport = nullptr);

  // Sends `req`, follows redirects as the request allows and returns the final
  // response with its body. Cancelling `ctx` interrupts a transfer in flight.
  absl::StatusOr<HttpResponse> Do(const ContextPtr& ctx,
                                  const HttpRequest& req) const;

  const std::shared_ptr<RoundTripper>& transport() const { return transport_; }

 private:
  std::shared_ptr<RoundTripper> transport_;
};

// Client(DefaultTransport()).Do(ctx, req).
absl::StatusOr<HttpResponse> Fetch(const ContextPtr& ctx,
                                   const HttpRequest& req);

// What went wrong in a failed exchange, in words for a report: "Request
// timed out", "Connection reset", "Broken gzip stream", "Broken brotli
// stream", "Broken deflate stream", "Body cut short", "Connection closed
// without a response", "Host not found", "Could not connect", "TLS
// failure", "Too many redirects", else "Fetch failed". Reads the errors this
// client and its layers return.
std::string DescribeFetchError(const absl::Status& error);

// "GET" -> "Get": the operation word of error texts.
std::string MethodOp(std::string_view method);
// The URL with a password in its user information replaced by "***".
std::string RedactURL(std::string_view url);
// Resolves `ref` against the absolute URL `base` (RFC 3986). InvalidArgument
// when either cannot be parsed.
absl::StatusOr<std::string> ResolveReference(const std::string& base,
                                             const std::string& ref);

}  // namespace orbisk::net

#endif  // ORBISK_NET_HTTP_CLIENT_H_
