#include "analysis/jsonld_url_reference.h"

#include <string>

#include "gtest/gtest.h"

namespace orbisk::analysis {
namespace {

TEST(ParsesAsURLReferenceTest, Table) {
  struct Case {
    std::string ref;
    bool valid;
  };
  const Case cases[] = {
      {"https://example.com/a", true},
      {"https://example.com/blog/post?utm=1#top", true},
      {"/relative/path", true},
      {"relative/path?x=1#frag", true},
      {"images/logo.png", true},
      {"", true},
      {"//cdn.example.com/img.png", true},
      {"///triple", true},
      {"mailto:info@example.com", true},
      {"mailto:%zz", true},  // opaque: only control characters matter
      {"tel:+1-555-0100", true},
      {"https://example.com/a b", true},
      {"https://example.com/a{b}|c", true},
      {"https://example.com:/", true},
      {"https://example.com:8443/x", true},
      {"http://[::1]:8080/", true},
      {"http://[fe80::1%25eth0]/", true},
      {"https://user:pass@example.com/", true},
      {"https://example.com/?q=%zz", true},  // the query is not checked
      {"https://ex%C3%A9mple.com/", true},
      {"https://exämple.com/", true},
      {"https://en.wikipedia.org/wiki/Caf%C3%A9", true},
      {"https://exa mple.com/", false},
      {"https://exa{mple.com/", false},
      {"https://example.com:80a/", false},
      {"https://example.com:-1/", false},
      {"http://[::1/", false},
      {"http://[::1]x/", false},
      {"https://example.com/%zz", false},
      {"https://example.com/%", false},
      {"https://example.com/%4", false},
      {"https://example.com/#%zz", false},
      {"https://ex%41mple.com/", false},
      {"https://us er@example.com/", false},
      {"https://user:pa%ss@example.com/", false},
      {":foo", false},
      {"://example.com", false},
      {"1a:b", false},
      {"2024:01/x", false},
      {std::string("a\x01" "b"), false},
      {"https://example.com/\x7f", false},
      {"https://example.com/\nx", false},
      {"https://example.com/#a\tb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsesAsURLReference(c.ref), c.valid) << "ref: \"" << c.ref << "\"";
  }
}

}  // namespace
}  // namespace orbisk::analysis
