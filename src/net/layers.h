// Transport layers of the crawl's HTTP stack, each wrapping the next:
//
//   ContextRoundTripper      ties every exchange to the crawl's context
//   CompressionRoundTripper  asks for br/gzip/deflate, decodes the body as it
//                            arrives and records the coding per URL
//   ProxyRoundTripper        (optional, net/proxy.h) proxies from a Pool
//   base                     the libcurl transport (net/curl_transport.h)
//
// Thread-safety: the layers are immutable after construction and safe for
// concurrent exchanges; ContentEncodingMap is a concurrent map.
#ifndef ORBISK_NET_LAYERS_H_
#define ORBISK_NET_LAYERS_H_

#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "common/context.h"
#include "net/http_client.h"

namespace orbisk::net {

// `contextRoundTripper`: replaces the context of every exchange by its own,
// keeping the exchange's deadline (the client's timeout) when there is one.
class ContextRoundTripper final : public RoundTripper {
 public:
  ContextRoundTripper(ContextPtr ctx, std::shared_ptr<RoundTripper> base)
      : ctx_(std::move(ctx)), base_(std::move(base)) {}

  // FailedPrecondition "nil context" when constructed without a context.
  absl::Status RoundTrip(const ContextPtr& ctx, const HttpRequest& req,
                         ResponseSink& sink) override;

 private:
  ContextPtr ctx_;
  std::shared_ptr<RoundTripper> base_;
};

// `contentEncodingByURL`: URL text -> content coding, shared between the
// compression layer (writer) and the crawl engine (reader).
class ContentEncodingMap {
 public:
  void Store(const std::string& url, const std::string& coding);
  std::optional<std::string> Load(const std::string& url) const;
  // Returns the entry and removes it.
  std::optional<std::string> LoadAndDelete(const std::string& url);
  void Delete(const std::string& url);

 private:
  mutable absl::Mutex mu_;
  absl::flat_hash_map<std::string, std::string> map_ ABSL_GUARDED_BY(mu_);
};

// `compressionRoundTripper`.
//
// A request without Accept-Encoding asks for "br, gzip, deflate". When the
// response names a coding (first Content-Encoding value), it is stored in the
// map under the request URL and copied to "X-Original-Content-Encoding". The
// codings "br", "gzip" and "deflate" (exactly so written) are decoded while
// the body arrives; Content-Encoding is then removed and content_length set to
// -1. Other codings leave the body alone.
//
// A gzip body whose header is invalid fails the exchange with "failed to
// create gzip reader: <reason>" before the layers above see the head; later
// decoding errors, and a stream cut short, end the body read with DataLoss
// "decode <coding> body: <reason>" ("decode gzip body: unexpected EOF",
// "decode br body: brotli: ..."). A body that expands beyond the client's
// limit stops decoding there.
class CompressionRoundTripper final : public RoundTripper {
 public:
  // `encodings` may be null (nothing recorded).
  CompressionRoundTripper(std::shared_ptr<RoundTripper> base,
                          std::shared_ptr<ContentEncodingMap> encodings)
      : base_(std::move(base)), encodings_(std::move(encodings)) {}

  absl::Status RoundTrip(const ContextPtr& ctx, const HttpRequest& req,
                         ResponseSink& sink) override;

 private:
  std::shared_ptr<RoundTripper> base_;
  std::shared_ptr<ContentEncodingMap> encodings_;
};

}  // namespace orbisk::net

#endif  // ORBISK_NET_LAYERS_H_
