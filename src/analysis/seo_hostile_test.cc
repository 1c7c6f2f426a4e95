// The checks on hostile pages: deep nesting, NUL bytes, invalid UTF-8, huge
// attributes and huge alternate-link lists. They must finish, not crash, and
// still count what the markup holds.
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "analysis/hreflang.h"
#include "analysis/security_headers.h"
#include "analysis/seo_checks.h"
#include "analysis/seo_test_printers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "html/document.h"

namespace orbisk::analysis {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using namespace std::string_literals;

constexpr char kPage[] = "https://example.com/page";

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

model::Result PageWith(std::string html) {
  model::Result r;
  r.url = kPage;
  r.html = std::move(html);
  return r;
}

std::vector<std::string> Messages(const std::vector<model::VerificationIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

const char kNoIcon[] =
    "No favicon or app icon found in HTML (add link rel=\"icon\" or apple-touch-icon if not "
    "relying on root /favicon.ico)";

std::string AltMessage(int n) {
  return (n == 1 ? std::string("1 image") : std::to_string(n) + " images") +
         " is missing or has empty alt text; add alt attributes for accessibility and SEO";
}

// Parses `html` once and runs every check on the shared document.
struct Checked {
  std::vector<model::VerificationIssue> issues;
  std::vector<model::VerificationIssue> hreflang;
  std::vector<model::HreflangLink> links;
};

Checked CheckPage(const std::string& html) {
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  EXPECT_TRUE(doc.ok()) << doc.status();
  if (!doc.ok()) return {};
  return {Verify(PageWith(html), &*doc), VerifyHreflang(*doc, kPage), ExtractHreflang(*doc, kPage)};
}

TEST(HostilePagesTest, DeepNesting) {
  // 100,000 nested divs with an image and an icon link at the bottom.
  const Checked deep = CheckPage(
      absl::StrCat(Repeat("<div>", 100000), "<img src=x><link rel=icon href=/i.ico>",
                   "<link rel=alternate hreflang=de_DE href=/de>", Repeat("</div>", 100000)));
  EXPECT_THAT(Messages(deep.issues), Contains(AltMessage(1)));
  EXPECT_THAT(Messages(deep.issues), ::testing::Not(Contains(kNoIcon)));
  EXPECT_EQ(deep.hreflang.size(), 1u);
  EXPECT_EQ(deep.links.size(), 1u);
  // Unclosed, interleaved formatting and table elements.
  const Checked messy = CheckPage(absl::StrCat(Repeat("<b><i><p><table><td><a>", 5000), "<img>"));
  EXPECT_THAT(Messages(messy.issues), Contains(AltMessage(1)));
}

TEST(HostilePagesTest, NulBytesAndInvalidUTF8) {
  std::string html =
      "<title>\xff\xfe\0x</title><img alt='\0'><img alt=\"\xc3\">"
      "<link rel='ic\0on' href=a><link rel='\xe2\x80' href=b>"
      "<link rel=alternate hreflang='e\0n' href='/\xff'>\0\0<img\0>"s;
  const auto issues = Verify(PageWith(html));
  // The NUL in alt becomes U+FFFD, which is not blank; "\xc3" likewise.
  for (const auto& i : issues) EXPECT_NE(i.category, "images") << i.message;
  EXPECT_THAT(Messages(issues), Contains(kNoIcon));
  const auto hreflang = VerifyHreflang(std::string_view(html), kPage);
  ASSERT_EQ(hreflang.size(), 1u);
  EXPECT_EQ(hreflang[0].field, "hreflang");
  // Invalid UTF-8 in the checked texts themselves.
  EXPECT_THAT(VerifyMeta(Repeat("\xff", 45), Repeat("\xc3", 140)), IsEmpty());
  EXPECT_EQ(VerifyXRobotsTag("\xffNOINDEX\xfe").size(), 1u);
  EXPECT_EQ(VerifyCanonical(std::string("\0", 1), kPage)[0].message,
            std::string("Canonical URL is not parseable: \0", 33));
  EXPECT_EQ(VerifySecurityHeaders({{"X-Content-Type-Options", "\xff"}}, "http")[1].message,
            "X-Content-Type-Options should be nosniff (got: \xff)");
}

TEST(HostilePagesTest, HugeAttribute) {
  // 10 MB in one attribute, 1 MB in a few others.
  const std::string huge(10 << 20, 'a');
  const std::string big(1 << 20, 'b');
  const Checked page = CheckPage(absl::StrCat(
      "<img alt='", huge, "'><img src='", big, "'><link rel=alternate hreflang=en href='/", big,
      "'>", "<link rel='", big, "icon' href=x>"));
  EXPECT_THAT(Messages(page.issues), Contains(AltMessage(1)));
  EXPECT_THAT(Messages(page.issues), ::testing::Not(Contains(kNoIcon)));
  ASSERT_EQ(page.links.size(), 1u);
  EXPECT_EQ(page.links[0].href, absl::StrCat("https://example.com/", big));
  EXPECT_THAT(page.hreflang, IsEmpty());
  // A 10 MB canonical, title and description.
  EXPECT_EQ(VerifyCanonical(absl::StrCat("/", huge), kPage).size(), 1u);
  EXPECT_EQ(VerifyMeta(huge, huge).size(), 2u);
}

TEST(HostilePagesTest, GiganticHreflangList) {
  // 50,000 alternates: half repeat an earlier link, a tenth have bad codes.
  std::string html = "<head>";
  for (int i = 0; i < 50000; ++i) {
    const int n = i % 25000;
    absl::StrAppend(&html, "<link rel=alternate hreflang=", n % 10 == 0 ? "x_" : "lx",
                    "-p", n, " href=/p/", n, ">");
  }
  absl::StatusOr<html::Document> doc = html::Document::Parse(html);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(ExtractHreflang(*doc, kPage).size(), 25000u);
  // Codes like "lx-p12345" are valid; "x_-p0" is not. Each bad link is reported.
  EXPECT_EQ(VerifyHreflang(*doc, kPage).size(), 5000u);
}

TEST(HostilePagesTest, ManyHeaders) {
  net::HeaderList headers;
  for (int i = 0; i < 100000; ++i) headers.emplace_back(absl::StrCat("X-Junk-", i), "v");
  headers.emplace_back("x-frame-options", "DENY");
  const auto map = CollectHeaders(&headers);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->size(), 1u);
}

}  // namespace
}  // namespace orbisk::analysis
