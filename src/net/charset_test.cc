#include "net/charset.h"

#include <string>

#include "gtest/gtest.h"
#include "net/curl_transport.h"
#include "support/loopback.h"

namespace orbisk::net {
namespace {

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
  const Case cases[] = {
      {"bom wins", "\xEF\xBB\xBFhi", "text/html; charset=iso-8859-2", "utf-8"},
      {"declared", "hi", "text/html; charset=\"ISO-8859-2\"", "iso-8859-2"},
      {"unknown label falls to meta", "<meta charset='koi8-r'>", "text/html; charset=bogus",
       "koi8-r"},
      {"http-equiv meta",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">",
       "text/html", "windows-1251"},
      {"meta utf-16 means utf-8", "<meta charset=utf-16>", "", "utf-8"},
      {"valid utf-8", "caf\xc3\xa9", "", "utf-8"},
      {"default", "caf\xe9", "", "windows-1252"},
      {"ascii default", "plain", "", "windows-1252"},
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
  const Case cases[] = {
      {"latin-1 page", "text/html; charset=ISO-8859-1", "<p>caf\xe9</p>",
       "<p>caf\xc3\xa9</p>"},
      {"utf-8 declared", "text/html; charset=utf-8", "caf\xe9", "caf\xe9"},
      {"no charset", "text/html", "caf\xe9", "caf\xe9"},
      {"image", "image/svg+xml; charset=iso-8859-1", "caf\xe9", "caf\xe9"},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.headers = {{"Content-Type", c.content_type}};
    r.body = c.body;
    ASSERT_TRUE(TranscodeBodyToUTF8(r).ok()) << c.name;
    EXPECT_EQ(r.body, c.want) << c.name;
  }
}

TEST(CharsetTest, Latin1PageFetchedAsUTF8) {
  testing::HttpServer server;
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>Gr\xfc\xdf" "e, \xa9 2024</body></html>",
                    "text/html; charset=latin1");
  });
  server.Start();
  Client client(NewCurlTransport());
  HttpRequest req;
  req.url = server.URL("/");
  req.transcode_to_utf8 = true;
  auto resp = client.Do(Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.status();
  EXPECT_EQ(resp->body, "<html><body>Gr\xc3\xbc\xc3\x9f" "e, \xc2\xa9 2024</body></html>");
}

}  // namespace
}  // namespace orbisk::net
