#include "url/generic_url.h"

#include <string>

#include "common/text.h"
#include "gtest/gtest.h"

namespace orbisk::url {
namespace {

TEST(GenericParseTest, Components) {
  auto u = Parse("HTTP://j@ne:p%40ss@Example.com:8080/file%20one%26two?q=a+b&r=%2F#frag%20x");
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->scheme, "http");
  ASSERT_TRUE(u->user.has_value());
  EXPECT_EQ(u->user->username, "j@ne");
  EXPECT_EQ(u->user->password, "p@ss");
  EXPECT_TRUE(u->user->password_set);
  EXPECT_EQ(u->host, "Example.com:8080");
  EXPECT_EQ(u->Hostname(), "Example.com");
  EXPECT_EQ(u->Port(), "8080");
  EXPECT_EQ(u->path, "/file one&two");
  EXPECT_EQ(u->EscapedPath(), "/file%20one%26two");
  EXPECT_EQ(u->raw_query, "q=a+b&r=%2F");
  EXPECT_EQ(u->fragment, "frag x");
  EXPECT_EQ(u->Query().Get("q"), "a b");
  EXPECT_EQ(u->Query().Get("r"), "/");
  EXPECT_EQ(u->String(), "http://j%40ne:p%40ss@Example.com:8080/file%20one%26two?q=a+b&r=%2F#frag%20x");
  EXPECT_EQ(u->Redacted(), "http://j%40ne:xxxxx@Example.com:8080/file%20one%26two?q=a+b&r=%2F#frag%20x");
  EXPECT_EQ(u->RequestURI(), "/file%20one%26two?q=a+b&r=%2F");
}

TEST(GenericParseTest, StringRoundTrips) {
  const char* inputs[] = {
      "http://www.google.com",
      "http://www.google.com/",
      "http://www.google.com/a%2Fb?x#y",
      "http://user:password@google.com",
      "mailto:user@example.com",
      "mailto:?subject=hi",
      "http://[fe80::1%25en0]:8080/",
      "file:///etc/passwd",
      "https:/path-only",
      "//host.example/x",
      "/just/a/path",
      "a/relative?q",
      "./this:that",
      "http://example.com/?",
      "http://b%C3%BCcher.de/",
      "*",
      "",
  };
  for (const char* in : inputs) {
    auto u = Parse(in);
    ASSERT_TRUE(u.ok()) << in << ": " << u.status();
    EXPECT_EQ(u->String(), in);
  }
  auto u = Parse("http://bücher.de/ä b");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->String(), "http://b%C3%BCcher.de/%C3%A4%20b");
  auto ipv6 = Parse("http://[::1]:80/x");
  ASSERT_TRUE(ipv6.ok());
  EXPECT_EQ(ipv6->Hostname(), "::1");
  EXPECT_EQ(ipv6->Port(), "80");
}

TEST(GenericParseTest, ErrorsUseGoTexts) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[::1]:namedport", R"(parse "http://[::1]:namedport": invalid port ":namedport" after host)"},
      {"http://x.com:80a/", R"(parse "http://x.com:80a/": invalid port ":80a" after host)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1http://x", R"(parse "1http://x": first path segment in URL cannot contain colon)"},
      {"http://x.com/\n", R"(parse "http://x.com/\n": net/url: invalid control character in URL)"},
      {"http://x.com/%zz", R"(parse "http://x.com/%zz": invalid URL escape "%zz")"},
      {"http://x.com/%", R"(parse "http://x.com/%": invalid URL escape "%")"},
      {"http://%41:8080/", R"(parse "http://%41:8080/": invalid URL escape "%41")"},
      {"http://us\xc3\xa9r@x.com/", "parse \"http://us\xc3\xa9r@x.com/\": net/url: invalid userinfo"},
      {"http://x.com/a#%zz", R"(parse "http://x.com/a#%zz": invalid URL escape "%zz")"},
      {"http://x.com/a\x7f#frag", R"(parse "http://x.com/a\x7f": net/url: invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    auto u = Parse(c.input);
    ASSERT_FALSE(u.ok()) << c.input;
    EXPECT_EQ(u.status().message(), c.error);
  }
  EXPECT_EQ(ParseRequestURI("rel/path").status().message(),
            R"(parse "rel/path": invalid URI for request)");
  EXPECT_EQ(ParseRequestURI("").status().message(), R"(parse "": empty url)");
  auto req = ParseRequestURI("/a#b?c");
  ASSERT_TRUE(req.ok());
  EXPECT_EQ(req->path, "/a#b");
  EXPECT_EQ(req->raw_query, "c");
}

// Error texts quote the input with common/text.h's Quote.
TEST(GenericParseTest, QuotingOfInputs) {
  EXPECT_EQ(orbisk::Quote("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(orbisk::Quote("\t\n\x01\x7f"), R"("\t\n\x01\x7f")");
  EXPECT_EQ(orbisk::Quote("h\xc3\xa9 \xe2\x98\x83"), "\"h\xc3\xa9 \xe2\x98\x83\"");
  EXPECT_EQ(orbisk::Quote("\xff\xc2\xa0\xe2\x80\x8b"), R"("\xff\u00a0\u200b")");
}

// The reference resolution examples of RFC 3986 section 5.4.
TEST(GenericResolveTest, ReferenceResolution) {
  auto base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
      {"https://other/x/../y", "https://other/y"},
      {"a%2Fb/../c", "http://a/b/c/c"},
  };
  for (const Case& c : cases) {
    auto got = base->Parse(c.ref);
    ASSERT_TRUE(got.ok()) << c.ref << ": " << got.status();
    EXPECT_EQ(got->String(), c.want) << "ref " << c.ref;
  }
  auto opaque = Parse("mailto:a@b");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->Parse("?x")->String(), "mailto:a@b?x");
  auto hostless = Parse("/dir/page");
  ASSERT_TRUE(hostless.ok());
  EXPECT_EQ(hostless->Parse("other")->String(), "/dir/other");
}

TEST(GenericParseTest, HugeInputsStayLinear) {
  std::string dots = "http://a/";
  while (dots.size() < (1u << 20)) dots += "x/../";
  auto u = Parse(dots);
  ASSERT_TRUE(u.ok());
  auto base = Parse("http://a/b/c");
  ASSERT_TRUE(base.ok());
  std::string ups;
  while (ups.size() < (1u << 20)) ups += "../";
  EXPECT_EQ(base->Parse(ups + "z")->String(), "http://a/z");
  EXPECT_EQ(base->ResolveReference(*u).String(), "http://a/");
  EXPECT_TRUE(Parse("http://" + std::string(1 << 20, 'h') + "/").ok());
  EXPECT_FALSE(Parse("http://x/" + std::string(1 << 20, '%')).ok());
}

TEST(GenericQueryTest, ParseQueryAndEscaping) {
  QueryValues v;
  absl::Status s = ParseQuery("a=1&b=%zz&c=x+y&a=2&bad;semi=1&&=e", &v);
  // A later semicolon error replaces an earlier escape error.
  EXPECT_EQ(s.message(), "invalid semicolon separator in query");
  EXPECT_EQ(v.values().at("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(v.Get("c"), "x y");
  EXPECT_FALSE(v.Has("b"));
  EXPECT_EQ(v.Get(""), "e");
  EXPECT_EQ(v.Encode(), "=e&a=1&a=2&c=x+y");
  EXPECT_EQ(ParseQuery("b=%zz&d=1", &v).message(), R"(invalid URL escape "%zz")");
  EXPECT_EQ(v.Get("d"), "1");
  EXPECT_EQ(PathEscape("a b/c;d"), "a%20b%2Fc%3Bd");
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(*PathUnescape("a+b%20c"), "a+b c");
  EXPECT_EQ(*QueryUnescape("a+b%20c"), "a b c");
  EXPECT_EQ(QueryUnescape("%g1").status().message(), R"(invalid URL escape "%g1")");
}

}  // namespace
}  // namespace orbisk::url
