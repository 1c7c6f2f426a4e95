/*
 * Tests collection, verification and grading of security headers. Most verification cases start
 * from AllGood, which yields no issues over https, and overlay one header, so each expected list
 * holds only the issues that header causes. Grading is tested both through VerifySecurityHeaders,
 * so grades follow from real issues, and on hand-built issue lists that pin how
 * ComputeSecurityGrade reads categories and severities.
 */
#include "analysis/security_headers.h"

#include <string>
#include <vector>

#include "analysis/seo_test_printers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orbisk::analysis {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::Pair;

// Reduces issues to their categories so that order and membership can be checked without comparing
// messages.
std::vector<std::string> Categories(const std::vector<model::VerificationIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.category);
  return out;
}

// Headers that satisfy every check.
SecurityHeaderMap AllGood() {
  // X-XSS-Protection, Server and X-Powered-By are left out because their checks fire only when
  // those headers are present.
  return {{"X-Frame-Options", "DENY"},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "strict-origin-when-cross-origin"},
          {"Strict-Transport-Security", "max-age=63072000"},
          {"Content-Security-Policy", "default-src 'self'"},
          {"Permissions-Policy", "camera=()"}};
}

TEST(CollectHeadersTest, NullHeadersGiveNoMap) {
  EXPECT_EQ(CollectHeaders(nullptr), std::nullopt);
}

TEST(CollectHeadersTest, KeepsFirstNonEmptyValueUnderListedName) {
  // The two X-Frame-Options spellings show that the first value wins; the empty Server and the
  // unlisted content-type are dropped. Keys come out in their listed spelling and in std::map
  // order, not input order.
  const net::HeaderList headers = {
      {"x-frame-options", "DENY"},  {"X-FRAME-OPTIONS", "SAMEORIGIN"},
      {"Server", ""},               {"content-type", "text/html"},
      {"x-powered-by", "PHP/8.2"},  {"strict-transport-security", "max-age=1"},
  };
  EXPECT_THAT(CollectHeaders(&headers),
              Optional(ElementsAre(Pair("Strict-Transport-Security", "max-age=1"),
                                   Pair("X-Frame-Options", "DENY"),
                                   Pair("X-Powered-By", "PHP/8.2"))));
  const net::HeaderList none;
  // An empty list still gives a map, only an empty one, unlike the null case.
  EXPECT_THAT(CollectHeaders(&none), Optional(IsEmpty()));
}

TEST(VerifySecurityHeadersTest, NoHeadersOverHTTPS) {
  // With no headers, all six missing-header checks fire, while X-XSS-Protection, Server and
  // X-Powered-By stay silent since they need a value to report.
  const auto issues = VerifySecurityHeaders({}, "https");
  EXPECT_THAT(Categories(issues),
              ElementsAre("x_frame_options", "x_content_type_options", "referrer_policy",
                          "strict_transport_security", "content_security_policy",
                          "permissions_policy"));
  EXPECT_EQ(issues[0],
            (model::VerificationIssue{
                "x_frame_options", "X-Frame-Options",
                "Missing X-Frame-Options; set to DENY or SAMEORIGIN to reduce clickjacking risk",
                "warning"}));
  EXPECT_EQ(issues[3],
            (model::VerificationIssue{"strict_transport_security", "Strict-Transport-Security",
                                      "Missing Strict-Transport-Security on HTTPS; recommend "
                                      "max-age=63072000; includeSubDomains; preload",
                                      "warning"}));
  EXPECT_EQ(issues[5].message,
            "Missing Permissions-Policy; restrict browser features (e.g. geolocation=(), "
            "camera=())");
  EXPECT_EQ(issues[5].severity, "info");
  // Failing: x_frame_options, x_content_type_options and strict_transport_security (warnings); the
  // three info issues and x_xss_protection (no issue) pass.
  EXPECT_EQ(ComputeSecurityGrade({}, "https", issues), "D");  // 4*100/7 = 57
}

TEST(VerifySecurityHeadersTest, NoHeadersOverHTTP) {
  const auto issues = VerifySecurityHeaders({}, "http");
  EXPECT_THAT(Categories(issues),
              ElementsAre("x_frame_options", "x_content_type_options", "referrer_policy",
                          "content_security_policy", "permissions_policy"));
  // Over http strict_transport_security is neither required nor graded, so the two warnings leave
  // 4 of 6 passing.
  EXPECT_EQ(ComputeSecurityGrade({}, "http", issues), "C");  // 4*100/6 = 66
  // Only the exact lower-case "https" asks for Strict-Transport-Security.
  EXPECT_THAT(Categories(VerifySecurityHeaders({}, "HTTPS")),
              ::testing::Not(::testing::Contains("strict_transport_security")));
}

// Each case overlays AllGood with one header and expects only the issues that header adds over
// https.
TEST(VerifySecurityHeadersTest, ValueRules) {
  struct Case {
    SecurityHeaderMap headers;
    std::vector<model::VerificationIssue> want;  // issues beyond AllGood's none
  } cases[] = {
      {{{"X-Content-Type-Options", "NoSniff"}}, {}},
      {{{"X-Content-Type-Options", " sniff "}},
       {{"x_content_type_options", "X-Content-Type-Options",
         "X-Content-Type-Options should be nosniff (got: sniff)", "warning"}}},
      {{{"X-Content-Type-Options", " \t "}},
       {{"x_content_type_options", "X-Content-Type-Options",
         "Missing X-Content-Type-Options; set to nosniff to prevent MIME sniffing",
         "warning"}}},
      {{{"X-XSS-Protection", "0"}}, {}},
      {{{"X-XSS-Protection", " 0 "}}, {}},
      {{{"X-XSS-Protection", "   "}}, {}},
      {{{"X-XSS-Protection", "1; mode=block"}},
       {{"x_xss_protection", "X-XSS-Protection",
         "X-XSS-Protection is deprecated; set to 0 or remove and rely on "
         "Content-Security-Policy",
         "info"}}},
      {{{"Server", "nginx"}},
       {{"server", "Server",
         "Server header exposes software info; consider removing or using a generic value",
         "info"}}},
      {{{"X-Powered-By", "Express"}},
       {{"x_powered_by", "X-Powered-By", "X-Powered-By exposes technology; recommend removing",
         "info"}}},
      {{{"X-Frame-Options", "  "}},
       {{"x_frame_options", "X-Frame-Options",
         "Missing X-Frame-Options; set to DENY or SAMEORIGIN to reduce clickjacking risk",
         "warning"}}},
  };
  for (const Case& c : cases) {
    SecurityHeaderMap headers = AllGood();
    // headers[k] = v replaces AllGood's value for a key it already has and adds the others, so
    // cases can both override and add.
    for (const auto& [k, v] : c.headers) headers[k] = v;
    EXPECT_EQ(VerifySecurityHeaders(headers, "https"), c.want)
        << ::testing::PrintToString(c.headers);
  }
}

TEST(VerifySecurityHeadersTest, KeysMatchIgnoringCase) {
  // A blank value under one spelling does not hide a value under another.
  const SecurityHeaderMap headers = {{"x-frame-options", "DENY"},
                                     {"X-Frame-Options", " "},
                                     {"X-CONTENT-TYPE-OPTIONS", "nosniff"},
                                     {"server", "Apache"}};
  // x-frame-options is found by the scan despite the blank exact key, X-CONTENT-TYPE-OPTIONS
  // matches ignoring case, and the lower-case server is still reported.
  EXPECT_THAT(Categories(VerifySecurityHeaders(headers, "http")),
              ElementsAre("referrer_policy", "content_security_policy", "permissions_policy",
                          "server"));
}

// Traces: the first case has only info issues, so 7 of 7 pass; the second lacks only
// strict_transport_security, 6 of 7 = 85; the fourth fails x_content_type_options over http, 5 of
// 6 = 83; "ftp" misses both warning headers, 4 of 6 = 66.
TEST(ComputeSecurityGradeTest, Thresholds) {
  struct Case {
    SecurityHeaderMap headers;
    std::string scheme;
    std::string grade;
  } cases[] = {
      // Every warning-level header correct: A+ whatever the info issues.
      {{{"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Strict-Transport-Security", "max-age=1"},
        {"Server", "nginx"},
        {"X-XSS-Protection", "1"}},
       "https",
       "A+"},
      {{{"X-Frame-Options", "DENY"}, {"X-Content-Type-Options", "nosniff"}}, "https", "A"},
      {{{"X-Content-Type-Options", "nosniff"}}, "http", "B"},  // 5*100/6 = 83
      {{{"X-Content-Type-Options", "sniff"}, {"X-Frame-Options", "DENY"}}, "http", "B"},
      {{{"X-Content-Type-Options", "nosniff"}}, "https", "C"},  // 5*100/7 = 71
      {{}, "ftp", "C"},
  };
  for (const Case& c : cases) {
    // Grades come from real issues for the same map and scheme, as ComputeSecurityGrade expects.
    const auto issues = VerifySecurityHeaders(c.headers, c.scheme);
    EXPECT_EQ(ComputeSecurityGrade(c.headers, c.scheme, issues), c.grade)
        << ::testing::PrintToString(c.headers) << " " << c.scheme;
  }
}

TEST(ComputeSecurityGradeTest, GradesFromIssuesAlone) {
  using I = model::VerificationIssue;
  // The last issue of a category decides; an empty severity fails.
  EXPECT_EQ(ComputeSecurityGrade({}, "http",
                                 {I{"x_frame_options", "", "", "warning"},
                                  I{"x_frame_options", "", "", "info"}}),
            "A+");
  // One failing category out of six graded over http gives 5*100/6 = 83, a "B".
  EXPECT_EQ(ComputeSecurityGrade({}, "http", {I{"referrer_policy", "", "", ""}}), "B");
  // Ungraded categories never count.
  EXPECT_EQ(ComputeSecurityGrade({}, "https", {I{"server", "", "", "error"}}), "A+");
  // All seven failing.
  std::vector<I> all;
  // Every graded category with a warning gives 0 passes, the lowest grade.
  for (const char* c : {"x_frame_options", "x_content_type_options", "referrer_policy",
                        "strict_transport_security", "content_security_policy",
                        "x_xss_protection", "permissions_policy"}) {
    all.push_back(I{c, "", "", "warning"});
  }
  EXPECT_EQ(ComputeSecurityGrade({}, "https", all), "F");
  all.erase(all.begin(), all.begin() + 3);  // 3 of 7 pass: 42
  EXPECT_EQ(ComputeSecurityGrade({}, "https", all), "F");
  all.erase(all.begin());  // 4 of 7 pass, 57 (strict_transport_security gone)
  EXPECT_EQ(ComputeSecurityGrade({}, "https", all), "D");
}

}  // namespace
}  // namespace orbisk::analysis
