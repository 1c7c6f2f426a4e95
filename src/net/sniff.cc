#include "net/sniff.h"

#include <cstdint>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "common/absl_view.h"
#include "common/text.h"

namespace orbisk::net {
namespace {

constexpr size_t kSniffLen = 512;

bool IsWS(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

std::string_view SkipWS(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && IsWS(static_cast<unsigned char>(d[i]))) ++i;
  return d.substr(i);
}

// An HTML tag name at the start (case-insensitive) followed by a space or ">".
bool HTMLSig(std::string_view d, std::string_view sig) {
  d = SkipWS(d);
  if (d.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(d[i]);
    unsigned char s = static_cast<unsigned char>(sig[i]);
    if (absl::ascii_isupper(s)) c = absl::ascii_toupper(c);
    if (c != s) return false;
  }
  unsigned char end = static_cast<unsigned char>(d[sig.size()]);
  return end == ' ' || end == '>';
}

bool Masked(std::string_view d, std::string_view pat, std::string_view mask,
            bool skip_ws) {
  if (skip_ws) d = SkipWS(d);
  if (d.size() < pat.size()) return false;
  for (size_t i = 0; i < pat.size(); ++i) {
    if ((static_cast<unsigned char>(d[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pat[i])) {
      return false;
    }
  }
  return true;
}

bool MP4(std::string_view d) {
  if (d.size() < 12) return false;
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(d[i])); };
  uint32_t box = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (uint32_t st = 8; st < box; st += 4) {
    if (st == 12) continue;
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool Binary(std::string_view d) {
  for (char ch : d) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) ||
        (c >= 0x1C && c <= 0x1F)) {
      return true;
    }
  }
  return false;
}


}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  static constexpr const char* kHTML[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",
      "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P",
      "<!--"};
  for (const char* sig : kHTML) {
    if (HTMLSig(data, sig)) return "text/html; charset=utf-8";
  }
  if (absl::StartsWith(AV(SkipWS(data)), "<?xml")) return "text/xml; charset=utf-8";
  struct Exact {
    std::string_view sig;
    const char* type;
  };
  static const Exact kExact[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
  };
  for (const Exact& e : kExact) {
    if (absl::StartsWith(AV(data), AV(e.sig))) return e.type;
  }
  if (absl::StartsWith(AV(data), "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (absl::StartsWith(AV(data), "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (absl::StartsWith(AV(data), "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  static const Exact kMagic[] = {
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"ID3", "audio/mpeg"},
      {std::string_view("OggS\x00", 5), "application/ogg"},
      {std::string_view("MThd\x00\x00\x00\x06", 8), "audio/midi"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"OTTO", "font/otf"},
      {"ttcf", "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
  };
  static const std::string_view kRiffMask("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14);
  if (Masked(data, std::string_view("RIFF\x00\x00\x00\x00WEBPVP", 14), kRiffMask, false)) {
    return "image/webp";
  }
  if (Masked(data, std::string_view("FORM\x00\x00\x00\x00" "AIFF", 12), kRiffMask.substr(0, 12), false)) {
    return "audio/aiff";
  }
  if (Masked(data, std::string_view("RIFF\x00\x00\x00\x00" "AVI ", 12), kRiffMask.substr(0, 12), false)) {
    return "video/avi";
  }
  if (Masked(data, std::string_view("RIFF\x00\x00\x00\x00WAVE", 12), kRiffMask.substr(0, 12), false)) {
    return "audio/wave";
  }
  for (const Exact& e : kMagic) {
    if (absl::StartsWith(AV(data), AV(e.sig))) return e.type;
  }
  if (MP4(data)) return "video/mp4";
  if (data.size() >= 36 && data.substr(34, 2) == "LP" &&
      data.substr(0, 34).find_first_not_of('\0') == std::string_view::npos) {
    return "application/vnd.ms-fontobject";
  }
  if (!Binary(data)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string MediaType(const HttpResponse& resp) {
  std::string type;
  if (HasHeader(resp.headers, "Content-Type")) {
    type = resp.Header("Content-Type");
  } else {
    type = DetectContentType(resp.body);
  }
  type = type.substr(0, type.find(';'));
  return ToLowerASCII(SV(absl::StripAsciiWhitespace(AV(type))));
}

}  // namespace orbisk::net
