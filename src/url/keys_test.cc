/*
 * Tests the URL key, crawl-scope, non-content and registrable-domain functions of keys.h. Most
 * tests are tables of inputs and expected results run in a loop, with each failure message
 * printing the offending input. Some tests compare two routes through the same code, so the routes
 * must agree rather than match a fixed answer. One test reads the public-suffix test list from the
 * test data directory, and the last feeds megabyte-long and odd-byte text to check that every
 * function still returns a value.
 */
#include "url/keys.h"

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace orbisk::url {
namespace {

// One input and its expected output, for functions that map one string to one string.
struct StringCase {
  const char* input;
  const char* want;
};

TEST(NormalizeTest, NormalizeURL) {
  const StringCase cases[] = {
      {"", ""},
      {"  \t ", ""},
      {"https://example.com/page?a=1#top", "https://example.com/page?a=1"},
      {"https://example.com/", "https://example.com"},
      {"https://example.com", "https://example.com"},
      {"https://example.com/blog/", "https://example.com/blog"},
      {"https://example.com/a//", "https://example.com/a/"},
      {"https://example.com/?q=1", "https://example.com?q=1"},
      {"HTTPS://Example.COM/A/", "https://Example.COM/A"},
      {"\u00a0https://example.com/x/\u3000", "https://example.com/x"},
      {"https://example.com/a%2Fb/", "https://example.com/a%2Fb"},
      {"https://example.com/caf%C3%A9/", "https://example.com/caf%C3%A9"},
      {"https://example.com/a b/", "https://example.com/a%20b"},
      {"http://a b.com/x//", "http://a b.com/x"},
      {"https://example.com/%zz///", "https://example.com/%zz"},
      {"/blog/", "/blog"},
      {"blog", "/blog"},
      {"/", "/"},
      {"mailto:someone@example.com", "/mailto:someone@example.com"},
  };
  for (const StringCase& c : cases) {
    EXPECT_EQ(NormalizeURL(c.input), c.want) << "input " << c.input;
  }
}

TEST(NormalizeTest, NormalizePath) {
  // "//" is longer than one character and ends in "/", so one "/" is popped, leaving "/". " /x/ "
  // is trimmed before the trailing "/" goes.
  const StringCase cases[] = {
      {"", ""}, {" ", ""}, {"/", "/"}, {"blog", "/blog"}, {"/blog/", "/blog"},
      {"/a//", "/a/"}, {" /x/ ", "/x"}, {"//", "/"},
  };
  for (const StringCase& c : cases) {
    EXPECT_EQ(NormalizePath(c.input), c.want) << "input " << c.input;
  }
}

TEST(MergeKeyTest, HostVariantsShareAKey) {
  const char* variants[] = {
      "http://example.com/pricing",       "https://example.com/pricing/",
      "https://www.example.com/pricing",  "http://WWW.Example.COM:8080/pricing#plans",
      "https://example.com:443/pricing/",
  };
  for (const char* v : variants) EXPECT_EQ(MergeKey(v), "https://example.com/pricing") << v;

  const StringCase cases[] = {
      {"", ""},
      {"https://example.com/Pricing", "https://example.com/Pricing"},
      {"https://example.com/?Q=A", "https://example.com?Q=A"},
      {"FTP://WWW.Example.com/x", "ftp://example.com/x"},
      {"https://www.www.example.com/", "https://www.example.com"},
      {"http://[::1]:8080/a/", "https://[::1]/a"},
      {"https://user:pw@www.example.com/", "https://user:pw@example.com"},
      {"/Blog/", "/blog"},
      {"http://a b.com/X/", "http://a b.com/x"},
  };
  for (const StringCase& c : cases) EXPECT_EQ(MergeKey(c.input), c.want) << c.input;
  EXPECT_NE(MergeKey("https://example.com/a"), MergeKey("https://example.com/A"));
}

// Plain addresses take a shortcut that must agree with the parsing route,
// which an empty fragment forces.
TEST(MergeKeyTest, PlainAddressesAgreeWithTheParsedForm) {
  // Appending "#" puts a character outside the plain set, so PlainMergeKey returns nullopt and
  // MergeKey parses instead. Several entries ("//x", an empty port ":/x") are rejected by the
  // shortcut either way and check that it backs off there.
  const char* urls[] = {
      "http://example.com",          "HTTPS://Example.COM/",       "https://www.example.com/a/b/",
      "http://WWW.EXAMPLE.com:8080", "https://example.com:443/x",  "https://a.b-c.example/~u/p.html",
      "https://www./x",              "https://example.com//x",     "https://example.com/a//",
      "http://127.0.0.1:8080/p/1/",  "https://example.com/a_b.c-d", "https://www.www.example.com/",
      "https://example.com:/x",
  };
  for (const char* u : urls) {
    EXPECT_EQ(MergeKey(u), MergeKey(std::string(u) + "#")) << u;
  }
  // Surrounding spaces are trimmed before the shortcut looks at the text.
  EXPECT_EQ(MergeKey(" https://Example.com/x/ "), "https://example.com/x");
}

TEST(MergeKeyTest, IsHostVariantGroup) {
  using V = std::vector<std::string>;
  // With no non-empty key, `any` stays false, so an empty group and a group of blank entries are
  // both false.
  EXPECT_FALSE(IsHostVariantGroup(V{}));
  EXPECT_FALSE(IsHostVariantGroup(V{"", "  "}));
  EXPECT_TRUE(IsHostVariantGroup(V{"https://example.com/a"}));
  EXPECT_TRUE(IsHostVariantGroup(V{"http://www.example.com/a/", "", "https://example.com/a#x"}));
  EXPECT_FALSE(IsHostVariantGroup(V{"https://example.com/a", "https://example.com/b"}));
  const std::vector<std::string_view> views = {"https://example.com/", "http://www.example.com"};
  EXPECT_TRUE(IsHostVariantGroup(views));
}

TEST(ScopeTest, HostInCrawlScope) {
  struct Case {
    const char* start;
    const char* candidate;
    const char* scope;
    bool want;
  };
  // "domain" and "" are not "host", so they mean registrable scope, while "HOST " trims to "host".
  // github.io and co.uk are public suffixes, so different names under them are out of scope.
  // "0x7f.0.0.1" ends in a numeric label and parses to 127.0.0.1. When only one side is an
  // address, one optional is empty and the result is false.
  const Case cases[] = {
      {"example.com", "shop.example.com", "registrable", true},
      {"example.com", "example.com", "registrable", true},
      {"example.com", "example.org", "registrable", false},
      {"shop-a.co.uk", "shop-b.co.uk", "registrable", false},
      {"www.shop-a.co.uk", "shop-a.co.uk", "", true},
      {"example.com", "shop.example.com", "domain", true},
      {"Example.COM", " example.com ", "host", true},
      {"example.com", "shop.example.com", "HOST ", false},
      {"example.com", "", "registrable", false},
      {"", "example.com", "host", false},
      {"alice.github.io", "bob.github.io", "registrable", false},
      {"127.0.0.1", "127.0.0.1", "registrable", true},
      {"::1", "::1", "registrable", true},
      // An address is its own scope: no neighbour shares it.
      {"127.0.0.1", "127.1.0.1", "registrable", false},
      {"127.0.0.1", "10.0.0.1", "", false},
      {"192.168.1.10", "192.168.1.11", "registrable", false},
      {"127.0.0.1", "0x7f.0.0.1", "registrable", true},
      {"[::1]", "0:0::1", "registrable", true},
      {"::1", "::2", "registrable", false},
      {"127.0.0.1", "localhost", "registrable", false},
      {"example.com", "93.184.216.34", "registrable", false},
      {"v1.example.com", "v2.example.com", "registrable", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostInCrawlScope(c.start, c.candidate, c.scope), c.want)
        << c.start << " / " << c.candidate << " / " << c.scope;
  }
}

TEST(ScopeTest, URLInCrawlScope) {
  // The cast picks an overload; a bare nullptr would match both pointer types.
  EXPECT_FALSE(URLInCrawlScope("example.com", static_cast<const GenericURL*>(nullptr), "host"));
  EXPECT_FALSE(URLInCrawlScope("example.com", static_cast<const WhatwgURL*>(nullptr), "host"));
  auto g = Parse("https://blog.example.com:8443/x");
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(URLInCrawlScope("example.com", &*g, "registrable"));
  EXPECT_FALSE(URLInCrawlScope("example.com", &*g, "host"));
  // The WHATWG hostname is "[::1]"; the brackets are stripped before it meets "::1" in host scope.
  auto w = ParseWhatwg("http://[::1]:8080/");
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(URLInCrawlScope("::1", &*w, "host"));
}

TEST(NonContentTest, CdnCgiPaths) {
  const struct {
    const char* url;
    bool want;
  } cases[] = {
      {"https://example.com/cdn-cgi", true},
      {"https://example.com/cdn-cgi/l/email-protection", true},
      {"https://example.com/CDN-CGI/x", true},
      {"https://example.com/cdn-cgi-x", false},
      {"https://example.com/blog/cdn-cgi/", false},
      {"https://example.com/", false},
      {"/cdn-cgi/trace", true},
      {"http://a b/cdn-cgi/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNonContentURL(std::string_view(c.url)), c.want) << c.url;
    // The WHATWG overload is checked only where that parser accepts the text.
    if (auto w = ParseWhatwg(c.url); w.ok()) {
      EXPECT_EQ(IsNonContentURL(&*w), c.want) << c.url;
    }
  }
  EXPECT_FALSE(IsNonContentURL(static_cast<const GenericURL*>(nullptr)));
  EXPECT_FALSE(IsNonContentURL(static_cast<const WhatwgURL*>(nullptr)));
}

TEST(RegistrableDomainTest, Hosts) {
  const StringCase cases[] = {
      {"", ""},
      {"localhost", "localhost"},
      {"192.168.1.20", "1.20"},
      {"example.com:8080", "example.com"},
      {" WWW.Example.COM ", "example.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"alice.github.io", "alice.github.io"},
      {"github.io", "github.io"},
      {"com", "com"},
      {".example.com", "example.com"},
      {"example.com.", "com."},
      {"[::1]:8080", "::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"bücher.de", "bücher.de"},
      {"www.食狮.公司.cn", "食狮.公司.cn"},
  };
  for (const StringCase& c : cases) EXPECT_EQ(RegistrableDomain(c.input), c.want) << c.input;
  EXPECT_TRUE(SameRegistrableDomain("blog.example.com", "EXAMPLE.com:443"));
  EXPECT_FALSE(SameRegistrableDomain("", ""));
  EXPECT_EQ(naiveBaseDomain("a.b.c"), "b.c");
  EXPECT_EQ(naiveBaseDomain("localhost"), "localhost");
  // The last dot is at index 2 and the one before it at index 1, so the result starts at index 2:
  // ".b". In ".com" the only dot is at index 0, so the host is returned whole.
  EXPECT_EQ(naiveBaseDomain("a..b"), ".b");
  EXPECT_EQ(naiveBaseDomain(".com"), ".com");
}

// The public-suffix test list; the host is lower-cased first, "null" means
// no registrable domain.
TEST(RegistrableDomainTest, PublicSuffixTestList) {
  // Each non-comment line is "host expected". Hosts spelled "null" are skipped, and only ASCII
  // letters are lower-cased. A nullopt result is compared as "null".
  std::ifstream in(std::string(ORBISK_TESTDATA) + "/psl/tests.txt");
  ASSERT_TRUE(in) << "missing psl/tests.txt";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const std::string input = line.substr(0, space);
    const std::string want = line.substr(space + 1);
    if (input == "null") continue;
    std::string lower = input;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    const std::optional<std::string> got = EffectiveTLDPlusOne(lower);
    EXPECT_EQ(got.value_or("null"), want) << "host " << input;
    ++checked;
  }
  // A low count means too few lines were read for the check to mean anything.
  EXPECT_GT(checked, 70);
}

TEST(KeysBadInputTest, NeverFailsOnHostileText) {
  const std::string big(1 << 20, 'a');
  const std::string slashes(1 << 20, '/');
  // A parsed path "/x" plus a megabyte of "/" loses exactly one "/".
  EXPECT_EQ(NormalizeURL("https://example.com/x" + slashes), "https://example.com/x" + slashes.substr(1));
  // The space in the host stops parsing, so every trailing "/" is stripped.
  EXPECT_EQ(NormalizeURL("https://exa mple.com/x" + slashes), "https://exa mple.com/x");
  EXPECT_EQ(MergeKey("http://www." + big + ".com/").size(), big.size() + 12);
  EXPECT_EQ(RegistrableDomain(big + ".example.com"), "example.com");
  EXPECT_EQ(RegistrableDomain(big), big);
  // The NUL byte makes EffectiveTLDPlusOne refuse, and naiveBaseDomain keeps the last two labels.
  EXPECT_EQ(RegistrableDomain(std::string("a\0b.example.com", 15)), "example.com");
  EXPECT_FALSE(RegistrableDomain("\xff\xfe.com").empty());
  EXPECT_EQ(NormalizeURL("https://example.com/\x01/"), "https://example.com/\x01");
  EXPECT_EQ(MergeKey("https://example.com/%zz/"), "https://example.com/%zz");
  EXPECT_FALSE(IsNonContentURL(std::string_view("https://example.com/cdn-cgi/\x7f")));
  EXPECT_FALSE(HostInCrawlScope("\xff", "\xff.example.com", "registrable"));
}

}  // namespace
}  // namespace orbisk::url
