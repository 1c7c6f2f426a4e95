/*
 * Implements two RoundTripper layers that wrap a base transport, and the mutex-guarded map from
 * URL to content coding. ContextRoundTripper swaps in its own context, narrowed to the exchange's
 * deadline when that deadline is earlier. CompressionRoundTripper adds Accept-Encoding when it is
 * missing and sends the response through DecodingSink, which decodes br, gzip or deflate as the
 * body arrives. For gzip the head is held back until the gzip header has been parsed, so an
 * invalid header fails before any layer above sees a head.
 */
#include "net/layers.h"

#include <chrono>
#include <string>

#include "absl/strings/str_cat.h"
#include "net/decoders.h"

namespace orbisk::net {

absl::Status ContextRoundTripper::RoundTrip(const ContextPtr& ctx,
                                            const HttpRequest& req,
                                            ResponseSink& sink) {
  // Checked on every call rather than at construction.
  if (!ctx_) return absl::FailedPreconditionError("nil context");
  ContextPtr use = ctx_;
  if (ctx) {
    auto theirs = ctx->Deadline();
    auto mine = ctx_->Deadline();
    // The earlier deadline wins. For example, with no deadline on ctx_ and a caller deadline 200
    // ms away, the exchange runs under a child of ctx_ with 200 ms left; cancellation of the
    // caller's context is not carried over.
    if (theirs && (!mine || *theirs < *mine)) {
      use = Context::WithTimeout(ctx_, *theirs - Context::Clock::now());
    }
  }
  return base_->RoundTrip(use, req, sink);
}

void ContentEncodingMap::Store(const std::string& url, const std::string& coding) {
  absl::MutexLock lock(&mu_);
  // A later Store for the same URL overwrites the earlier coding.
  map_[url] = coding;
}

std::optional<std::string> ContentEncodingMap::Load(const std::string& url) const {
  absl::MutexLock lock(&mu_);
  auto it = map_.find(url);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ContentEncodingMap::LoadAndDelete(
    const std::string& url) {
  // Lookup and removal happen under one lock, so two callers can never both receive the same
  // entry.
  absl::MutexLock lock(&mu_);
  auto it = map_.find(url);
  if (it == map_.end()) return std::nullopt;
  std::string v = std::move(it->second);
  map_.erase(it);
  return v;
}

void ContentEncodingMap::Delete(const std::string& url) {
  absl::MutexLock lock(&mu_);
  map_.erase(url);
}

namespace {

// Decodes the body for the layers above; a gzip head waits until the gzip
// header has been read and found valid.
class DecodingSink final : public ResponseSink {
 public:
  // url is kept by reference, so the string passed in must outlive the sink; RoundTrip keeps both
  // on its own stack.
  DecodingSink(ResponseSink& up, const std::string& url,
               ContentEncodingMap* encodings)
      : up_(up), url_(url), encodings_(encodings) {}

  absl::Status OnHead(HttpResponse& head) override {
    std::string coding = head.Header("Content-Encoding");
    if (!coding.empty()) {
      if (encodings_ != nullptr) encodings_->Store(url_, coding);
      SetHeader(head.headers, "X-Original-Content-Encoding", coding);
    }
    coding_ = coding;
    // Matching is exact and case-sensitive: "GZIP" or "gzip, br" gets no decoder and passes
    // through with Content-Encoding intact.
    if (coding == "br") {
      decoder_ = NewBrotliReader();
    } else if (coding == "gzip") {
      decoder_ = NewGzipReader();
    } else if (coding == "deflate") {
      decoder_ = NewDeflateReader();
    }
    if (!decoder_) return up_.OnHead(head);
    DelHeader(head.headers, "Content-Encoding");
    // The decoded size is unknown, so any length from the server no longer applies.
    head.content_length = -1;
    // Only gzip defers the head; br and deflate forward it at once.
    if (coding == "gzip") {
      head_ = head;
      head_pending_ = true;
      return absl::OkStatus();
    }
    return up_.OnHead(head);
  }

  absl::Status OnBody(std::string_view data) override {
    if (!decoder_) return up_.OnBody(data);
    bool from_above = false;
    // The callback forwards the pending head before the first decoded piece. It also records
    // whether a failure came from the sink above, so that failure is not rewrapped as a decode
    // error.
    absl::Status st = decoder_->Write(data, [this, &from_above](std::string_view piece) {
      absl::Status up;
      if (head_pending_) up = ForwardHead();
      if (up.ok()) up = up_.OnBody(piece);
      from_above = !up.ok();
      return up;
    });
    if (head_pending_) {
      // No output yet and the gzip header still incomplete: an OK or stop-reading status waits for
      // more data, and any other error is a header error.
      if (!decoder_->HeaderDone()) {
        if (st.ok() || IsStopReading(st)) return st;
        return GzipHeaderError(st);
      }
      // The header is parsed but has produced no output yet, so the head goes up now.
      if (absl::Status h = ForwardHead(); !h.ok()) return h;
    }
    return from_above ? st : DecodeError(st);
  }

  absl::Status OnEnd() override {
    if (decoder_) {
      bool from_above = false;
      absl::Status st =
          decoder_->Finish([this, &from_above](std::string_view piece) {
            absl::Status up = up_.OnBody(piece);
            from_above = !up.ok();
            return up;
          });
      if (head_pending_) {
        if (!st.ok()) return GzipHeaderError(st);
        // An empty body: nothing to decode.
        if (absl::Status h = ForwardHead(); !h.ok()) return h;
      }
      // Finish reports a stream that ends early; errors from the sink above pass through
      // unchanged.
      if (!st.ok()) return from_above ? st : DecodeError(st);
    }
    return up_.OnEnd();
  }

 private:
  absl::Status ForwardHead() {
    // The flag is cleared before forwarding, so the head goes up at most once even if the call
    // fails.
    head_pending_ = false;
    return up_.OnHead(head_);
  }

  static absl::Status GzipHeaderError(const absl::Status& st) {
    return absl::Status(st.code(), absl::StrCat("failed to create gzip reader: ",
                                                st.message()));
  }

  // A stream that does not decode, or ends before its end: "decode gzip
  // body: unexpected EOF".
  absl::Status DecodeError(const absl::Status& st) const {
    if (st.ok()) return st;
    return absl::DataLossError(
        absl::StrCat("decode ", coding_, " body: ", st.message()));
  }

  ResponseSink& up_;
  const std::string& url_;
  ContentEncodingMap* encodings_;
  // Null for codings that are not decoded; every callback then passes straight through to up_.
  std::unique_ptr<StreamDecoder> decoder_;
  std::string coding_;
  HttpResponse head_;
  bool head_pending_ = false;
};

}  // namespace

absl::Status CompressionRoundTripper::RoundTrip(const ContextPtr& ctx,
                                                const HttpRequest& req,
                                                ResponseSink& sink) {
  const HttpRequest* send = &req;
  HttpRequest with_accept;
  if (!HasHeader(req.headers, "Accept-Encoding")) {
    with_accept = req;
    // Only the copy is changed; the caller's request is left unmodified.
    SetHeader(with_accept.headers, "Accept-Encoding", "br, gzip, deflate");
    send = &with_accept;
  }
  DecodingSink decoding(sink, req.url, encodings_.get());
  return base_->RoundTrip(ctx, *send, decoding);
}

}  // namespace orbisk::net
