/*
 * Tests the three decoders end to end against encoders from net/test_codecs.h. Whole-body and
 * byte-at-a-time decoding must agree, and damaged or truncated streams must fail with the
 * documented error prefixes. The gzip decoder must report its header done only once the full
 * header has arrived. A stream that expands far beyond its own size must stop soon after the emit
 * callback returns StopReading.
 */
#include "net/decoders.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "net/http_client.h"
#include "net/test_codecs.h"

namespace orbisk::net {
namespace {

using ::testing::StartsWith;
using testing::Brotli;
using testing::Gzip;
using testing::Zlib;

// About 5000 numbered lines, roughly 90 KB of text, which is more than one 64 KiB output piece.
std::string Text() {
  std::string s;
  for (int i = 0; i < 5000; ++i) s += "line " + std::to_string(i) + " of text\n";
  return s;
}

// Window bits of -15 is zlib's convention for a raw deflate stream with no zlib header or trailer,
// the case NewDeflateReader has to detect by itself.
std::string RawDeflate(const std::string& in) {
  std::string z = testing::Deflate(in, -15);
  return z;
}

struct RoundTrip {
  const char* name;
  const char* coding;
  std::string encoded;
  std::string want;
};

TEST(DecodersTest, DecodeWholeAndBytewise) {
  const std::string text = Text();
  const RoundTrip cases[] = {
      {"gzip", "gzip", Gzip(text), text},
      {"gzip members", "gzip", Gzip("first ") + Gzip("second"), "first second"},
      {"brotli", "br", Brotli(text), text},
      {"deflate zlib", "deflate", Zlib(text), text},
      {"deflate raw", "deflate", RawDeflate(text), text},
      {"empty gzip body", "gzip", "", ""},
      {"empty brotli body", "br", "", ""},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_TRUE(DecodeAll(c.coding, c.encoded, &out).ok());
    EXPECT_EQ(out, c.want);

    // Fed one byte at a time, the result is the same.
    std::unique_ptr<StreamDecoder> d = c.coding == std::string("gzip") ? NewGzipReader()
                                       : c.coding == std::string("br") ? NewBrotliReader()
                                                                       : NewDeflateReader();
    std::string bytewise;
    // Checked on every call, so one oversized piece anywhere in the stream fails the case.
    auto emit = [&](std::string_view p) {
      EXPECT_LE(p.size(), 64u * 1024);
      bytewise.append(p.data(), p.size());
      return absl::OkStatus();
    };
    // One byte per Write splits every header, block and trailer across calls.
    for (char ch : c.encoded) ASSERT_TRUE(d->Write(std::string_view(&ch, 1), emit).ok());
    ASSERT_TRUE(d->Finish(emit).ok());
    EXPECT_EQ(bytewise, c.want);
  }
}

struct BadStream {
  const char* name;
  const char* coding;
  std::string data;
  const char* error_prefix;
};

TEST(DecodersTest, BrokenStreams) {
  const std::string text = Text();
  std::string gz = Gzip(text);
  std::string bad_crc = gz;
  // Flips bits inside the trailer's CRC-32, which gzip stores in the eight bytes before the 4-byte
  // length, so only the checksum check can fail.
  bad_crc[bad_crc.size() - 6] ^= 0x55;
  std::string corrupt = gz;
  // Overwrites twenty bytes after gzip's fixed ten-byte header, so inflation fails rather than the
  // header or checksum check.
  for (size_t i = 20; i < 40; ++i) corrupt[i] = '\xff';
  std::string zl = Zlib(text);
  std::string zl_bad = zl;
  // zlib ends with a big-endian Adler-32; flipping its last bit leaves the deflate data intact.
  zl_bad[zl_bad.size() - 1] ^= 1;
  std::string br = Brotli(text);
  // Trailing garbage is read as the start of a further gzip member, hence a header error rather
  // than success.
  const BadStream cases[] = {
      {"not gzip", "gzip", "plain text, not gzip", "gzip: invalid header"},
      {"gzip checksum", "gzip", bad_crc, "gzip: invalid checksum"},
      {"gzip truncated", "gzip", gz.substr(0, gz.size() / 2), "unexpected EOF"},
      {"gzip header cut", "gzip", gz.substr(0, 5), "unexpected EOF"},
      {"gzip corrupt data", "gzip", corrupt, "flate: corrupt input before offset "},
      {"gzip trailing garbage", "gzip", gz + "garbage", "gzip: invalid header"},
      {"zlib checksum", "deflate", zl_bad, "zlib: invalid checksum"},
      {"brotli garbage", "br", std::string(64, '\xff'), "brotli: "},
      {"brotli truncated", "br", br.substr(0, br.size() / 2), "unexpected EOF"},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    absl::Status st = DecodeAll(c.coding, c.data, &out);
    ASSERT_FALSE(st.ok());
    EXPECT_THAT(std::string(st.message()), StartsWith(c.error_prefix));
  }
  std::string out;
  // Any coding other than gzip, br and deflate is rejected before decoding starts.
  EXPECT_EQ(DecodeAll("zstd", "x", &out).code(), absl::StatusCode::kInvalidArgument);
}

TEST(DecodersTest, GzipHeaderDoneOnlyAfterValidHeader) {
  auto d = NewGzipReader();
  auto emit = [](std::string_view) { return absl::OkStatus(); };
  std::string gz = Gzip("abc");
  // Nine bytes is one short of gzip's fixed ten-byte header, so HeaderDone stays false until the
  // rest arrives.
  ASSERT_TRUE(d->Write(gz.substr(0, 9), emit).ok());
  EXPECT_FALSE(d->HeaderDone());
  ASSERT_TRUE(d->Write(gz.substr(9), emit).ok());
  EXPECT_TRUE(d->HeaderDone());
}

TEST(DecodersTest, BombStopsWhenTheReaderStops) {
  // Once `got` passes kLimit the emit returns StopReading; with pieces of at most 64 KiB, `got` at
  // exactly 10 MiB plus one full piece gives kLimit + 65536, the bound checked below.
  const size_t kLimit = size_t{10} << 20;
  for (const char* coding : {"gzip", "br", "deflate"}) {
    SCOPED_TRACE(coding);
    const std::string& bomb = testing::Bomb(coding);
    ASSERT_LT(bomb.size(), size_t{1} << 20);  // under 1 MiB, 64 MiB decoded
    std::unique_ptr<StreamDecoder> d = coding == std::string("gzip") ? NewGzipReader()
                                       : coding == std::string("br") ? NewBrotliReader()
                                                                     : NewDeflateReader();
    size_t got = 0;
    // The whole bomb goes in one Write, so the decoder must hand output on piece by piece and
    // return the stop status unchanged.
    absl::Status st = d->Write(bomb, [&](std::string_view p) {
      got += p.size();
      return got > kLimit ? StopReading() : absl::OkStatus();
    });
    EXPECT_TRUE(IsStopReading(st)) << st;
    EXPECT_LE(got, kLimit + 64 * 1024);
  }
}

}  // namespace
}  // namespace orbisk::net
