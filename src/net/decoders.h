// Streaming decoders for the content codings of HTTP bodies: gzip (RFC 1952,
// concatenated members included), Brotli (RFC 7932) and deflate (the zlib
// format of RFC 1950, or a bare RFC 1951 stream as some servers send).
//
// A decoder takes the body piece by piece and hands its output on in pieces of
// at most 64 KiB, so a caller that stops taking output (by returning
// StopReading() from `emit`) never holds more than it asked for, however much a
// small input would expand to.
//
// Error texts: "gzip: invalid header", "gzip: invalid checksum",
// "flate: corrupt input before offset N", "zlib: invalid header",
// "zlib: invalid checksum", "brotli: <reason>", and "unexpected EOF" for a
// stream that ends early. An empty body decodes to an empty body.
//
// Thread-safety: one decoder per body; not for concurrent use.
#ifndef ORBISK_NET_DECODERS_H_
#define ORBISK_NET_DECODERS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"

namespace orbisk::net {

class StreamDecoder {
 public:
  // Receives decoded output; a non-OK status (StopReading() included) stops
  // the decoder, which returns that status unchanged.
  using Emit = std::function<absl::Status(std::string_view)>;

  virtual ~StreamDecoder() = default;
  // Decodes the next piece of input.
  virtual absl::Status Write(std::string_view in, const Emit& emit) = 0;
  // End of input: an error when the stream is incomplete.
  virtual absl::Status Finish(const Emit& emit) = 0;
  // True once the stream's header was read and found valid (always true for
  // codings without a header of their own).
  virtual bool HeaderDone() const { return true; }
};

// `gzipReader`: gzip members, each checked against its CRC-32 and size.
std::unique_ptr<StreamDecoder> NewGzipReader();
// `brotliReader`.
std::unique_ptr<StreamDecoder> NewBrotliReader();
// zlib-wrapped deflate, or raw deflate when the first bytes are no zlib header.
std::unique_ptr<StreamDecoder> NewDeflateReader();

// Decodes a whole body at once (tests and small payloads). `coding` is "gzip",
// "br" or "deflate"; InvalidArgument for another coding.
absl::Status DecodeAll(std::string_view coding, std::string_view in,
                       std::string* out);

}  // namespace orbisk::net

#endif  // ORBISK_NET_DECODERS_H_
