// Encoders for the net tests: gzip, zlib, raw deflate and Brotli bodies, and
// decompression bombs (64 MiB of zeros in well under 1 MiB).
//
// Thread-safety: Bomb() caches its results behind a function-local static
// initialised once per coding; call it from one test thread.
#ifndef ORBISK_NET_TEST_CODECS_H_
#define ORBISK_NET_TEST_CODECS_H_

#include <brotli/encode.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>

namespace orbisk::testing {

// Deflate with the given zlib window bits (31: gzip, 15: zlib, -15: raw),
// fed `repeat` times with `in`.
inline std::string Deflate(const std::string& in, int window_bits, int repeat = 1,
                           int level = 6) {
  z_stream s;
  std::memset(&s, 0, sizeof(s));
  deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buf[65536];
  for (int r = 0; r <= repeat; ++r) {
    bool last = r == repeat;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = last ? 0 : static_cast<uInt>(in.size());
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buf);
      s.avail_out = sizeof(buf);
      rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof(buf) - s.avail_out);
    } while (s.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&s);
  return out;
}

inline std::string Gzip(const std::string& in) { return Deflate(in, 31); }
inline std::string Zlib(const std::string& in) { return Deflate(in, 15); }

inline std::string Brotli(const std::string& in, int repeat = 1, int quality = 5) {
  BrotliEncoderState* s = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(s, BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality));
  std::string out;
  uint8_t buf[65536];
  for (int r = 0; r <= repeat; ++r) {
    bool last = r == repeat;
    size_t avail_in = last ? 0 : in.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
    while (true) {
      size_t avail_out = sizeof(buf);
      uint8_t* next_out = buf;
      BrotliEncoderCompressStream(s, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                  &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof(buf) - avail_out);
      if (last ? BrotliEncoderIsFinished(s) : (avail_in == 0 && !BrotliEncoderHasMoreOutput(s))) {
        break;
      }
    }
  }
  BrotliEncoderDestroyInstance(s);
  return out;
}

// 64 MiB of zero bytes in the coding "gzip", "br" or "deflate".
inline const std::string& Bomb(const std::string& coding) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(coding);
  if (it != cache.end()) return it->second;
  std::string zeros(1 << 20, '\0');
  std::string out = coding == "gzip" ? Deflate(zeros, 31, 64, 1)
                    : coding == "br" ? Brotli(zeros, 64, 1)
                                     : Deflate(zeros, 15, 64, 1);
  return cache[coding] = std::move(out);
}

}  // namespace orbisk::testing

#endif  // ORBISK_NET_TEST_CODECS_H_
