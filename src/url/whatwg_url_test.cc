#include "url/whatwg_url.h"

#include <map>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "url/conformance.h"

namespace orbisk::url {
namespace {

using ::testing::HasSubstr;

const std::string kDataDir = std::string(ORBISK_TESTDATA) + "/url/";

// Cases the parser is known to get wrong, with the reason. Every one is a
// change of the UTS #46 mapping table in Unicode 15.1 that the system's ICU
// (72, Unicode 15.0) does not have yet.
const std::map<std::string, std::string>& KnownIDNAFailures() {
  static const auto* known = new std::map<std::string, std::string>{
      {"look\u180eout.net", "U+180E became ignored in UTS #46 15.1"},
      {"look\u206bout.net", "U+206B became ignored in UTS #46 15.1"},
      {"\u04c0.com", "U+04C0 became mapped in UTS #46 15.1"},
      {"\U0002f868.com", "U+2F868 became mapped in UTS #46 15.1"},
      {"\u2183.com", "U+2183 became mapped in UTS #46 15.1"},
  };
  return *known;
}

void ExpectOnlyKnownFailures(const std::string& file, int min_passed) {
  auto report = RunConformanceFile(kDataDir + file);
  ASSERT_TRUE(report.ok()) << report.status();
  for (const ConformanceFailure& f : report->failures) {
    EXPECT_TRUE(KnownIDNAFailures().count(f.input))
        << "input " << f.input << " base " << f.base << "\n  expected: " << f.expected
        << "\n  got:      " << f.got;
  }
  EXPECT_GE(report->passed, min_passed);
}

TEST(WhatwgConformanceTest, UrlTestData) { ExpectOnlyKnownFailures("urltestdata.json", 891); }

TEST(WhatwgConformanceTest, ToASCII) { ExpectOnlyKnownFailures("toascii.json", 82); }

TEST(WhatwgConformanceTest, DetectsMismatchesAndBadFiles) {
  auto report = RunConformance(R"([
    "comment",
    {"input": "http://a/b", "base": null, "href": "http://a/c", "pathname": "/c"},
    {"input": "http://a/b", "base": null, "failure": true},
    {"input": "nope", "base": null, "failure": true},
    {"input": "EXAMPLE.com", "output": "example.com"},
    {"input": "a b", "output": null}
  ])");
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->passed, 3);
  EXPECT_EQ(report->failed, 2);
  EXPECT_FALSE(RunConformance("{}").ok());
  EXPECT_FALSE(RunConformance("[").ok());
  EXPECT_FALSE(RunConformanceFile("/nonexistent/urls.json").ok());
}

TEST(WhatwgURLTest, Accessors) {
  auto u = ParseWhatwg("HTTPS://User:Pa%20ss@EXAMPLE.com:8443/a/./b/../c?q=1 2#frag ment");
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->href(), "https://User:Pa%20ss@example.com:8443/a/c?q=1%202#frag%20ment");
  EXPECT_EQ(u->protocol(), "https:");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "Pa%20ss");
  EXPECT_EQ(u->host(), "example.com:8443");
  EXPECT_EQ(u->hostname(), "example.com");
  EXPECT_EQ(u->port(), "8443");
  EXPECT_EQ(u->port_number(), 8443);
  EXPECT_EQ(u->pathname(), "/a/c");
  EXPECT_EQ(u->search(), "?q=1%202");
  EXPECT_EQ(u->hash(), "#frag%20ment");
  EXPECT_EQ(u->origin(), "https://example.com:8443");
  EXPECT_EQ(u->Serialize(/*exclude_fragment=*/true),
            "https://User:Pa%20ss@example.com:8443/a/c?q=1%202");
  EXPECT_TRUE(u->is_special());
}

TEST(WhatwgURLTest, IdentityOfCrawledURLs) {
  struct Case {
    const char* input;
    const char* want;
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com/"},
      {"HTTP://Example.COM:80/a/../b", "http://example.com/b"},
      {"https://example.com:443/?", "https://example.com/?"},
      {"https://bücher.example/ü?ü#ü", "https://xn--bcher-kva.example/%C3%BC?%C3%BC#%C3%BC"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/"},
      {"  https://example.com/a\tb\n  ", "https://example.com/ab"},
      {"sc://a\\b@c/x\\y", "sc://a%5Cb@c/x\\y"},
  };
  for (const Case& c : cases) {
    auto u = ParseWhatwg(c.input);
    ASSERT_TRUE(u.ok()) << c.input << ": " << u.status();
    EXPECT_EQ(u->href(), c.want) << c.input;
  }
}

TEST(WhatwgURLTest, ResolvesLinksAgainstBase) {
  auto base = ParseWhatwg("https://example.com/dir/page.html?x=1#top");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* href;
    const char* want;  // serialised without fragment
  };
  const Case cases[] = {
      {"other.html", "https://example.com/dir/other.html"},
      {"../up", "https://example.com/up"},
      {"/abs?q", "https://example.com/abs?q"},
      {"//cdn.example.net/x", "https://cdn.example.net/x"},
      {"?y=2", "https://example.com/dir/page.html?y=2"},
      {"#frag", "https://example.com/dir/page.html?x=1"},
      {"", "https://example.com/dir/page.html?x=1"},
      {"mailto:a@example.com", "mailto:a@example.com"},
      {"\\\\evil.example\\x", "https://evil.example/x"},
  };
  for (const Case& c : cases) {
    auto u = ParseWhatwg(c.href, &*base);
    ASSERT_TRUE(u.ok()) << c.href << ": " << u.status();
    EXPECT_EQ(u->Serialize(true), c.want) << c.href;
  }
  auto mailto = ParseWhatwg("mailto:a@example.com");
  ASSERT_TRUE(mailto.ok());
  EXPECT_FALSE(mailto->has_host());
  EXPECT_TRUE(mailto->has_opaque_path());
  EXPECT_FALSE(ParseWhatwg("relative", &*mailto).ok());
}

TEST(WhatwgURLTest, FailuresNameTheReason) {
  struct Case {
    const char* input;
    const char* reason;
  };
  const Case cases[] = {
      {"no-scheme", "missing-scheme-non-relative-URL"},
      {"http://", "host-missing"},
      {"http://a b/", "domain-invalid-code-point"},
      {"http://ex%00ample/", "domain-invalid-code-point"},
      {"http://example.com:65536/", "port-out-of-range"},
      {"http://example.com:8o/", "port-invalid"},
      {"http://example.com:99999999999999999999/", "port-out-of-range"},
      {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
      {"http://256.0.0.1/", "IPv4-out-of-range-part"},
      {"http://[::1/", "IPv6-unclosed"},
      {"http://[1::2::3]/", "IPv6-multiple-compression"},
      {"http://[g::]/", "IPv6-invalid-code-point"},
      {"sc://a^b/", "host-invalid-code-point"},
      {"http://xn--a.\xC3\x9F/", "domain-to-ASCII"},
  };
  for (const Case& c : cases) {
    auto u = ParseWhatwg(c.input);
    ASSERT_FALSE(u.ok()) << c.input << " parsed as " << u->href();
    EXPECT_EQ(u.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(u.status().message(), HasSubstr(c.reason)) << c.input;
  }
}

TEST(WhatwgURLTest, InvalidUtf8CountsAsReplacementCharacter) {
  auto u = ParseWhatwg(std::string("https://example.com/a\xff\xc3\x28?\xed\xa0\x80#\xf8"));
  ASSERT_TRUE(u.ok()) << u.status();
  EXPECT_EQ(u->href(),
            "https://example.com/a%EF%BF%BD%EF%BF%BD(?%EF%BF%BD%EF%BF%BD%EF%BF%BD#%EF%BF%BD");
  // In a host, U+FFFD fails IDNA.
  EXPECT_FALSE(ParseWhatwg(std::string("https://ex\xff.com/")).ok());
  EXPECT_FALSE(ParseWhatwg("https://ex%ff.com/").ok());
}

TEST(WhatwgURLTest, HugeAndHostileInputStayLinear) {
  const std::string big(1 << 20, 'a');
  auto path = ParseWhatwg("https://example.com/" + big);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->pathname().size(), big.size() + 1);

  std::string dots = "https://example.com/";
  while (dots.size() < (1u << 20)) dots += "a/../";
  auto dotted = ParseWhatwg(dots);
  ASSERT_TRUE(dotted.ok());
  EXPECT_EQ(dotted->pathname(), "/");

  EXPECT_TRUE(ParseWhatwg("https://" + std::string(1 << 20, '@') + "x/").ok());
  EXPECT_TRUE(ParseWhatwg("https://" + big + ".com/").ok());
  EXPECT_FALSE(ParseWhatwg("https://x:" + std::string(1 << 20, '9') + "/").ok());
  std::string umlauts;
  for (int i = 0; i < (1 << 18); ++i) umlauts += "\xC3\xBC";
  EXPECT_FALSE(ParseWhatwg("https://" + umlauts + "/").ok());
  EXPECT_FALSE(ParseWhatwg("https://[" + std::string(1 << 20, ':') + "]/").ok());
  auto controls = ParseWhatwg("https://example.com/" + std::string(1 << 16, '\x01') + "x");
  ASSERT_TRUE(controls.ok());
  EXPECT_EQ(controls->pathname().size(), 2 + 3 * (1u << 16));
}

TEST(WhatwgURLTest, DomainToASCII) {
  EXPECT_EQ(DomainToASCII("EXAMPLE.com"), "example.com");
  EXPECT_EQ(DomainToASCII("faß.de"), "xn--fa-hia.de");
  EXPECT_EQ(DomainToASCII("Bücher。de"), "xn--bcher-kva.de");
  EXPECT_EQ(DomainToASCII("-x.ß"), "-x.xn--zca");
  EXPECT_EQ(DomainToASCII(""), std::nullopt);
  EXPECT_EQ(DomainToASCII("xn--a.ß"), std::nullopt);
}

}  // namespace
}  // namespace orbisk::url
