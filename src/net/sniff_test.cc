/*
 * Checks the sniffer against a table of body prefixes and their expected types. It also checks
 * that MediaType prefers the Content-Type header over the sniffed body, trimming the value,
 * dropping its parameters and lower-casing it.
 */
#include "net/sniff.h"

#include <string>

#include "gtest/gtest.h"

namespace orbisk::net {
namespace {

TEST(SniffTest, DetectContentType) {
  // The cases cover whitespace and mixed case before an HTML tag, "<pre>" falling through to plain
  // text, a byte order mark, and binary input. Building with std::string(ptr, n) keeps embedded
  // NUL bytes that a plain C string would cut off.
  const std::pair<std::string, const char*> cases[] = {
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"  \n<HtMl lang=en>", "text/html; charset=utf-8"},
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<!-- c --><div>", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},  // not a signature: text
      {"<?xml version=\"1.0\"?><rss/>", "text/xml; charset=utf-8"},
      {"%PDF-1.7\n", "application/pdf"},
      {"\x89PNG\r\n\x1a\n rest", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {"wOF2....", "font/woff2"},
      {"\x1f\x8b\x08\x00", "application/x-gzip"},
      {"\xFE\xFFhello", "text/plain; charset=utf-16be"},
      {"just some text", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("bin\x00\x01", 5), "application/octet-stream"},
  };
  for (const auto& [data, want] : cases) {
    // Streaming the input into the failure message shows which case failed.
    EXPECT_EQ(DetectContentType(data), want) << data;
  }
}

TEST(SniffTest, MediaTypePrefersTheHeader) {
  HttpResponse r;
  r.body = "<html><body>x</body></html>";
  // With no headers the body is sniffed, and "text/html; charset=utf-8" is cut at ";" to give
  // "text/html".
  EXPECT_EQ(MediaType(r), "text/html");
  // A lower-case header name works here and "Content-Type" works below, so the name lookup ignores
  // case.
  r.headers = {{"content-type", " Application/XHTML+XML ; charset=utf-8"}};
  EXPECT_EQ(MediaType(r), "application/xhtml+xml");
  r.headers = {{"Content-Type", "application/pdf"}};
  EXPECT_EQ(MediaType(r), "application/pdf");
}

}  // namespace
}  // namespace orbisk::net
