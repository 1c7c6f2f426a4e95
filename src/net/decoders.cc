/*
 * Streaming decoders for the gzip, deflate and br content codings. Each decoder takes input in
 * pieces through Write, passes decoded bytes to an Emit callback, and is closed by Finish, which
 * reports a stream that was started but never ended. Inflater wraps one zlib inflate stream and is
 * shared by the gzip and deflate readers. GzipReader moves through header, data and trailer states
 * and checks each member's CRC-32 and length. DeflateReader looks at the first two bytes to choose
 * between zlib-wrapped and raw deflate. DecodeAll picks a decoder by coding name and runs a single
 * Write and Finish over a whole buffer.
 */
#include "net/decoders.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "common/absl_view.h"
#include "common/text.h"

namespace orbisk::net {
namespace {

// Size of each output buffer, so one emit call carries at most 64 KiB. Inflater and BrotliReader
// hold this buffer inline in every instance.
constexpr size_t kOutChunk = 64 * 1024;

absl::Status UnexpectedEOF() { return absl::DataLossError("unexpected EOF"); }

// Inflates one deflate stream (raw or zlib-wrapped) and reports its end.
class Inflater {
 public:
  explicit Inflater(int window_bits) {
    std::memset(&strm_, 0, sizeof(strm_));
    // If initialisation fails, ok_ stays false: every Feed then returns InternalError and the
    // destructor skips inflateEnd.
    ok_ = inflateInit2(&strm_, window_bits) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&strm_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Feeds `in`; sets *consumed to the bytes taken and *ended when the stream
  // ended (the rest of `in` then belongs to what follows the stream).
  // `on_output` sees every decoded piece before it is emitted.
  absl::Status Feed(std::string_view in, size_t* consumed, bool* ended,
                    const StreamDecoder::Emit& emit,
                    const std::function<void(std::string_view)>& on_output,
                    std::string_view error_prefix) {
    *consumed = 0;
    *ended = false;
    if (!ok_) return absl::InternalError("flate: cannot initialise decoder");
    strm_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    strm_.avail_in = static_cast<uInt>(in.size());
    // Each pass refills the whole of out_. A large input can therefore emit several pieces before
    // Feed returns on stream end, on error, or when input runs out.
    while (true) {
      strm_.next_out = reinterpret_cast<Bytef*>(out_);
      strm_.avail_out = sizeof(out_);
      int rc = inflate(&strm_, Z_NO_FLUSH);
      size_t produced = sizeof(out_) - strm_.avail_out;
      *consumed = in.size() - strm_.avail_in;
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR ||
          rc == Z_STREAM_ERROR) {
        // The specific checksum and header messages are given only to zlib-wrapped streams, and
        // they are chosen by matching zlib's msg text exactly. Any other failure falls through to
        // the generic flate error.
        if (rc == Z_DATA_ERROR && error_prefix == "zlib" &&
            strm_.msg != nullptr &&
            std::string_view(strm_.msg) == "incorrect data check") {
          return absl::DataLossError("zlib: invalid checksum");
        }
        if (rc == Z_DATA_ERROR && error_prefix == "zlib" &&
            strm_.msg != nullptr &&
            (std::string_view(strm_.msg) == "incorrect header check" ||
             std::string_view(strm_.msg) == "unknown compression method" ||
             std::string_view(strm_.msg) == "invalid window size")) {
          return absl::DataLossError("zlib: invalid header");
        }
        // total_in counts the input of every Feed call on this stream, not only the current call's
        // input.
        return absl::DataLossError(absl::StrCat(
            "flate: corrupt input before offset ", strm_.total_in));
      }
      if (produced > 0) {
        std::string_view piece(out_, produced);
        if (on_output) on_output(piece);
        absl::Status st = emit(piece);
        if (!st.ok()) return st;
      }
      if (rc == Z_STREAM_END) {
        *ended = true;
        return absl::OkStatus();
      }
      // Z_BUF_ERROR: no progress possible without more input.
      if (rc == Z_BUF_ERROR || (strm_.avail_in == 0 && strm_.avail_out != 0)) {
        return absl::OkStatus();
      }
    }
  }

 private:
  z_stream strm_;
  bool ok_ = false;
  char out_[kOutChunk];
};

// Accepts concatenated gzip members. Each member's decoded bytes are checked against its trailer
// before the next member's header is read.
class GzipReader final : public StreamDecoder {
 public:
  absl::Status Write(std::string_view in, const Emit& emit) override {
    if (!in.empty()) saw_input_ = true;
    // Needed because after a header, `in` would otherwise point into buf_, which is cleared in the
    // next step.
    std::string carry;  // input left after a header, which buf_ held
    while (!in.empty()) {
      switch (state_) {
        case State::kHeader: {
          // Header bytes pile up in buf_ across Write calls. `in` is emptied, so an incomplete
          // header ends the loop.
          buf_.append(in.data(), in.size());
          in = {};
          size_t header_len = 0;
          absl::Status st = ParseHeader(&header_len);
          if (!st.ok()) return st;
          if (header_len == 0) break;  // need more bytes
          carry = buf_.substr(header_len);
          buf_.clear();
          in = carry;
          state_ = State::kData;
          header_done_ = true;
          // Raw deflate (-15), because the gzip header and trailer are parsed here and not by
          // zlib.
          inflater_ = std::make_unique<Inflater>(-15);
          crc_ = crc32(0L, Z_NULL, 0);
          size_ = 0;
          break;
        }
        case State::kData: {
          size_t consumed = 0;
          bool ended = false;
          absl::Status st = inflater_->Feed(
              in, &consumed, &ended, emit,
              [this](std::string_view piece) {
                crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()),
                             static_cast<uInt>(piece.size()));
                size_ += static_cast<uint32_t>(piece.size());
              },
              "flate");
          if (!st.ok()) return st;
          in.remove_prefix(consumed);
          if (ended) {
            inflater_.reset();
            state_ = State::kTrailer;
          }
          break;
        }
        case State::kTrailer: {
          // buf_ is empty on entry because the header path cleared it. A trailer split 3+5 across
          // two writes needs 8, takes 3, then needs 5 and takes 5.
          size_t need = 8 - buf_.size();
          size_t take = std::min(need, in.size());
          buf_.append(in.data(), take);
          in.remove_prefix(take);
          if (buf_.size() == 8) {
            uint32_t want_crc = Le32(buf_.data());
            uint32_t want_size = Le32(buf_.data() + 4);
            buf_.clear();
            // size_ wraps modulo 2^32, which matches the 32-bit size stored in the trailer for
            // inputs of 4 GiB or more.
            if (want_crc != static_cast<uint32_t>(crc_) || want_size != size_) {
              return absl::DataLossError("gzip: invalid checksum");
            }
            // Returning to kHeader lets another member follow. Any bytes after a trailer must
            // therefore start a valid gzip header.
            state_ = State::kHeader;
            members_done_ = true;
          }
          break;
        }
      }
    }
    return absl::OkStatus();
  }

  absl::Status Finish(const Emit&) override {
    if (!saw_input_) return absl::OkStatus();
    // Succeeds only after at least one member ended with nothing buffered after it. Empty input
    // succeeds as an empty body.
    if (state_ == State::kHeader && buf_.empty() && members_done_) {
      return absl::OkStatus();
    }
    return UnexpectedEOF();
  }

  bool HeaderDone() const override { return header_done_; }

 private:
  enum class State { kHeader, kData, kTrailer };

  static uint32_t Le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t{u[0]} | (uint32_t{u[1]} << 8) | (uint32_t{u[2]} << 16) |
           (uint32_t{u[3]} << 24);
  }

  // Sets *len to the header's length once buf_ holds a complete header, or
  // leaves it 0 when more bytes are needed.
  absl::Status ParseHeader(size_t* len) {
    const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
    size_t n = buf_.size();
    *len = 0;
    auto invalid = [] { return absl::DataLossError("gzip: invalid header"); };
    // Each fixed byte is checked as soon as it arrives, so a non-gzip body fails on its first byte
    // instead of waiting for 10.
    if (n >= 1 && b[0] != 0x1f) return invalid();
    if (n >= 2 && b[1] != 0x8b) return invalid();
    if (n >= 3 && b[2] != 8) return invalid();
    if (n < 10) return absl::OkStatus();
    unsigned flags = b[3];
    size_t pos = 10;
    if (flags & 0x04) {  // FEXTRA
      if (n < pos + 2) return absl::OkStatus();
      // The FEXTRA length is little-endian. Its data is skipped unread, once all of it is in buf_.
      size_t xlen = b[pos] | (size_t{b[pos + 1]} << 8);
      pos += 2 + xlen;
      if (n < pos) return absl::OkStatus();
    }
    for (unsigned flag : {0x08u, 0x10u}) {  // FNAME, FCOMMENT
      if (!(flags & flag)) continue;
      const void* nul = std::memchr(b + pos, 0, n - pos);
      if (nul == nullptr) return absl::OkStatus();
      pos = static_cast<const unsigned char*>(nul) - b + 1;
    }
    if (flags & 0x02) {  // FHCRC
      if (n < pos + 2) return absl::OkStatus();
      // The header CRC is the low 16 bits of the CRC-32 over every header byte before it.
      uint32_t crc = crc32(0L, b, static_cast<uInt>(pos)) & 0xffff;
      uint32_t want = b[pos] | (uint32_t{b[pos + 1]} << 8);
      if (crc != want) return invalid();
      pos += 2;
    }
    *len = pos;
    return absl::OkStatus();
  }

  State state_ = State::kHeader;
  std::string buf_;
  std::unique_ptr<Inflater> inflater_;
  uLong crc_ = 0;
  uint32_t size_ = 0;
  bool header_done_ = false;
  bool members_done_ = false;
  bool saw_input_ = false;
};

class DeflateReader final : public StreamDecoder {
 public:
  absl::Status Write(std::string_view in, const Emit& emit) override {
    // Input after the stream ended is dropped. Empty writes do not count as input seen.
    if (ended_ || in.empty()) return absl::OkStatus();
    saw_input_ = true;
    if (!inflater_) {
      // The zlib header: CM 8, a window of at most 32 KiB, FCHECK.
      head_.append(in.data(), in.size());
      if (head_.size() < 2) return absl::OkStatus();
      auto b0 = static_cast<unsigned char>(head_[0]);
      auto b1 = static_cast<unsigned char>(head_[1]);
      // The stream counts as zlib when CM is 8, the window field is at most 7, and the big-endian
      // 16-bit value is a multiple of 31. For 0x78 0x9c, 0x789c = 30876 = 31 × 996, so it is zlib;
      // anything else is inflated as raw deflate.
      zlib_ = (b0 & 0x0f) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
      inflater_ = std::make_unique<Inflater>(zlib_ ? 15 : -15);
      // head_ may hold more than two bytes. All of them are fed, so nothing buffered before the
      // choice is lost.
      std::string all = std::move(head_);
      head_.clear();
      return Feed(all, emit);
    }
    return Feed(in, emit);
  }

  absl::Status Finish(const Emit& emit) override {
    if (!saw_input_ || ended_) return absl::OkStatus();
    return UnexpectedEOF();
  }

 private:
  absl::Status Feed(std::string_view in, const Emit& emit) {
    size_t consumed = 0;
    // ended_ is set directly by Inflater. The consumed count is discarded, so any bytes after the
    // deflate stream are ignored.
    absl::Status st = inflater_->Feed(in, &consumed, &ended_, emit, nullptr,
                                      zlib_ ? "zlib" : "flate");
    return st;
  }

  std::unique_ptr<Inflater> inflater_;
  std::string head_;
  bool zlib_ = false;
  bool ended_ = false;
  bool saw_input_ = false;
};

class BrotliReader final : public StreamDecoder {
 public:
  BrotliReader()
      : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliReader() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }

  absl::Status Write(std::string_view in, const Emit& emit) override {
    if (state_ == nullptr) return absl::InternalError("brotli: out of memory");
    if (in.empty() || done_) return absl::OkStatus();
    saw_input_ = true;
    size_t avail_in = in.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    while (true) {
      size_t avail_out = sizeof(out_);
      uint8_t* next_out = reinterpret_cast<uint8_t*>(out_);
      BrotliDecoderResult r = BrotliDecoderDecompressStream(
          state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      size_t produced = sizeof(out_) - avail_out;
      if (produced > 0) {
        absl::Status st = emit(std::string_view(out_, produced));
        if (!st.ok()) return st;
      }
      switch (r) {
        case BROTLI_DECODER_RESULT_ERROR: {
          std::string reason =
              BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_));
          while (!reason.empty() && reason.front() == '_') reason.erase(0, 1);
          return absl::DataLossError(
              absl::StrCat("brotli: ", ToLowerASCII(reason)));
        }
        case BROTLI_DECODER_RESULT_SUCCESS:
          // done_ also makes later Write calls return at once without touching the decoder.
          done_ = true;  // anything after the stream is ignored
          return absl::OkStatus();
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          return absl::OkStatus();
        // out_ was filled completely, so the loop runs again with a fresh buffer to drain pending
        // output.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          break;
      }
    }
  }

  absl::Status Finish(const Emit&) override {
    if (!saw_input_ || done_) return absl::OkStatus();
    return UnexpectedEOF();
  }

 private:
  BrotliDecoderState* state_;
  bool done_ = false;
  bool saw_input_ = false;
  char out_[kOutChunk];
};

}  // namespace

std::unique_ptr<StreamDecoder> NewGzipReader() {
  return std::make_unique<GzipReader>();
}
std::unique_ptr<StreamDecoder> NewBrotliReader() {
  return std::make_unique<BrotliReader>();
}
std::unique_ptr<StreamDecoder> NewDeflateReader() {
  return std::make_unique<DeflateReader>();
}

// Appends to *out without clearing it. On an error, *out keeps whatever pieces were emitted before
// the failure.
absl::Status DecodeAll(std::string_view coding, std::string_view in,
                       std::string* out) {
  std::unique_ptr<StreamDecoder> d;
  if (coding == "gzip") {
    d = NewGzipReader();
  } else if (coding == "br") {
    d = NewBrotliReader();
  } else if (coding == "deflate") {
    d = NewDeflateReader();
  } else {
    return absl::InvalidArgumentError(
        absl::StrCat("unsupported content coding \"", AV(coding), "\""));
  }
  auto emit = [out](std::string_view piece) {
    out->append(piece.data(), piece.size());
    return absl::OkStatus();
  };
  // The whole input goes in one Write, so Finish then only has to check that the stream ended.
  absl::Status st = d->Write(in, emit);
  if (!st.ok()) return st;
  return d->Finish(emit);
}

}  // namespace orbisk::net
