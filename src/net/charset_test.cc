/*
 * Exercises the charset functions through their public entry points. It covers label lookup,
 * decoding per encoding, and the precedence DetermineEncoding gives a byte order mark, the
 * Content-Type charset and <meta>. It also checks which bodies TranscodeBodyToUTF8 touches, and
 * runs one end-to-end fetch through the curl transport from a loopback server. Each table case
 * reports its name or label on failure.
 */
#include "net/charset.h"

#include <string>

#include "gtest/gtest.h"
#include "net/curl_transport.h"
#include "support/loopback.h"

namespace orbisk::net {
namespace {

// Covers case and surrounding white space, and aliases that land on another canonical name, such
// as "latin1" and "us-ascii" on windows-1252. An unknown or empty label must give "".
TEST(CharsetTest, Labels) {
  const std::pair<const char*, const char*> cases[] = {
      {"latin1", "windows-1252"},   {" ISO-8859-1 ", "windows-1252"},
      {"us-ascii", "windows-1252"}, {"UTF8", "utf-8"},
      {"sjis", "shift_jis"},        {"iso-8859-9", "windows-1254"},
      {"koi8-r", "koi8-r"},         {"gb2312", "gbk"},
      {"utf-16", "utf-16le"},       {"iso-2022-kr", "replacement"},
      {"bogus", ""},                {"", ""},
  };
  for (const auto& [label, want] : cases) {
    EXPECT_EQ(LookupEncoding(label), want) << label;
  }
}

TEST(CharsetTest, Decoding) {
  struct Case {
    const char* encoding;
    std::string in;
    std::string want;
  };
  // The utf-16le input is built with an explicit length of 6 because it holds NUL bytes that a
  // plain C string would stop at; its mark is dropped before decoding. The euc-jp case ends in a
  // cut sequence, which gives one U+FFFD.
  const Case cases[] = {
      {"windows-1252", "caf\xe9 \x80 \x81", "caf\xc3\xa9 \xe2\x82\xac \xc2\x81"},
      {"iso-8859-2", "\xb1", "\xc4\x85"},                       // ą
      {"koi8-r", "\xf0\xd2\xc9", "\xd0\x9f\xd1\x80\xd0\xb8"},   // При
      {"shift_jis", "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},  // 日本
      {"utf-16le", std::string("\xff\xfe" "A\0B\0", 6), "AB"},
      {"utf-8", "ok \xff end", "ok \xef\xbf\xbd end"},
      {"euc-jp", "a\x8e", "a\xef\xbf\xbd"},                     // cut sequence
      {"replacement", "anything", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    auto out = DecodeToUTF8(c.in, c.encoding);
    ASSERT_TRUE(out.ok()) << c.encoding << ": " << out.status();
    EXPECT_EQ(*out, c.want) << c.encoding;
  }
  // An encoding iconv cannot open yields an error whose message names that encoding in quotes.
  auto bad = DecodeToUTF8("x", "no-such-encoding");
  EXPECT_EQ(bad.status().message(), "unsupported charset \"no-such-encoding\"");
}

TEST(CharsetTest, DetermineEncoding) {
  struct Case {
    const char* name;
    std::string content;
    const char* content_type;
    const char* want;
  };
  // Pushes the "<meta" of one case past the 1024 bytes the prescan reads.
  const std::string filler(1100, 'x');
  // Cases run from the strongest source to the weakest. "header label in a quoted string" checks
  // that a charset inside a quoted parameter value is not read, so the page falls back to utf-8.
  const Case cases[] = {
      {"utf-8 bom wins", "\xEF\xBB\xBFhi", "text/html; charset=iso-8859-2", "utf-8"},
      {"utf-16 bom wins over the header", "\xFF\xFE<", "text/html; charset=koi8-r",
       "utf-16le"},
      {"header", "hi", "text/html; charset=\"ISO-8859-2\"", "iso-8859-2"},
      {"header wins over meta", "<meta charset=koi8-r>", "text/html;charset=gb2312", "gbk"},
      {"header label in a quoted string", "x", "text/html; q=\"a;charset=koi8-r\"", "utf-8"},
      {"unknown header label falls to meta", "<meta charset='koi8-r'>",
       "text/html; charset=bogus", "koi8-r"},
      {"meta charset", "<!doctype html><html><head><META CHARSET=\" Windows-1251 \">", "",
       "windows-1251"},
      {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-u\">",
       "text/html", "koi8-u"},
      {"content before http-equiv",
       "<meta content='text/html; charset=\"euc-jp\"' http-equiv=content-type>", "", "euc-jp"},
      {"content without http-equiv", "<meta content=\"text/html; charset=koi8-r\">", "",
       "utf-8"},
      {"first of a repeated attribute",
       "<meta http-equiv=refresh http-equiv=content-type content=\"charset=koi8-r\">", "",
       "utf-8"},
      {"meta in a comment", "<!-- <meta charset=koi8-r> --><meta charset=iso-8859-7>", "",
       "iso-8859-7"},
      {"short comment", "<!--><meta charset=iso-8859-7>", "", "iso-8859-7"},
      {"meta in another tag's attribute",
       "<div title='<meta charset=koi8-r>'><meta charset=shift_jis>", "", "shift_jis"},
      {"unknown meta label, then a good one", "<meta charset=nope><meta charset=big5>", "",
       "big5"},
      {"metadata is not meta", "<metadata charset=koi8-r>", "", "utf-8"},
      {"meta utf-16 means utf-8", "<meta charset=utf-16>", "", "utf-8"},
      {"meta x-user-defined means windows-1252", "<meta charset=x-user-defined>", "",
       "windows-1252"},
      {"meta past 1024 bytes", "<p>" + filler + "<meta charset=koi8-r>", "", "utf-8"},
      {"unfinished tag", "<meta charset=koi8-r", "", "utf-8"},
      {"nothing declared", "caf\xe9", "", "utf-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetermineEncoding(c.content, c.content_type), c.want) << c.name;
  }
}

TEST(CharsetTest, TranscodeBodyRules) {
  struct Case {
    const char* name;
    const char* content_type;
    std::string body;
    std::string want;
  };
  // "declared in the page" shows the <meta> itself kept in the output while the body is
  // re-encoded.
  const Case cases[] = {
      {"latin-1 page", "text/html; charset=ISO-8859-1", "<p>caf\xe9</p>",
       "<p>caf\xc3\xa9</p>"},
      {"declared in the page", "text/html", "<meta charset=latin1><p>caf\xe9",
       "<meta charset=latin1><p>caf\xc3\xa9"},
      {"utf-8 page", "text/html", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"undecodable utf-8", "text/html; charset=utf-8", "caf\xe9!", "caf\xef\xbf\xbd!"},
      {"bom dropped", "text/html", "\xEF\xBB\xBFok", "ok"},
      {"text with a charset", "text/plain; charset=windows-1252", "\x93q\x94",
       "\xe2\x80\x9cq\xe2\x80\x9d"},
      {"text without one stays", "text/plain", "caf\xe9", "caf\xe9"},
      {"json meta is no declaration", "application/json", "<meta charset=latin1>\xe9",
       "<meta charset=latin1>\xe9"},
      {"image", "image/svg+xml; charset=iso-8859-1", "caf\xe9", "caf\xe9"},
  };
  for (const Case& c : cases) {
    // Each response carries only a Content-Type header and the body; every case must succeed
    // before the body is compared.
    HttpResponse r;
    r.headers = {{"Content-Type", c.content_type}};
    r.body = c.body;
    ASSERT_TRUE(TranscodeBodyToUTF8(r).ok()) << c.name;
    EXPECT_EQ(r.body, c.want) << c.name;
  }
}

TEST(CharsetTest, Latin1PageFetchedAsUTF8) {
  testing::HttpServer server;
  // Serves Latin-1 bytes labelled "latin1", which LookupEncoding maps to windows-1252.
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>Gr\xfc\xdf" "e, \xa9 2024</body></html>",
                    "text/html; charset=latin1");
  });
  server.Start();
  Client client(NewCurlTransport());
  HttpRequest req;
  req.url = server.URL("/");
  // Asks the client to transcode; the check below expects each high byte as its two-byte UTF-8
  // form.
  req.transcode_to_utf8 = true;
  auto resp = client.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "<html><body>Gr\xc3\xbc\xc3\x9f" "e, \xc2\xa9 2024</body></html>");
}

}  // namespace
}  // namespace orbisk::net
