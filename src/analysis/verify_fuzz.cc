// libFuzzer entry for the page checks over the document layer: the input
// supplies a page URL, a canonical, an X-Robots-Tag value, two response
// headers and the page HTML. The page is parsed once, filled the way the page
// builder fills a result, and run through Verify, the hreflang checks and
// extraction, and the security-header grade. Beyond crashes and sanitizer
// reports it traps on broken invariants: the shared document and a fresh
// parse give the same issues, every issue has a known severity, every
// extracted link has a code and a target, and the grade is one of six.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/hreflang.h"
#include "analysis/security_headers.h"
#include "analysis/seo_checks.h"
#include "html/document.h"
#include "html/text.h"

namespace {

using namespace orbisk;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string page_url = in.ConsumeRandomLengthString(128);
  const std::string canonical = in.ConsumeRandomLengthString(128);
  const std::string x_robots = in.ConsumeRandomLengthString(64);
  const std::string header_name = in.ConsumeRandomLengthString(32);
  const std::string header_value = in.ConsumeRandomLengthString(64);
  const bool https = in.ConsumeBool();
  const std::string html = in.ConsumeRemainingBytesAsString();

  auto doc = html::Document::Parse(html);
  if (!doc.ok()) return 0;

  model::Result r;
  r.url = page_url;
  r.html = html;
  r.title = html::TitleText(*doc);
  r.description = doc->SelectFirst("meta[name='description']").AttrOr("content");
  r.text = html::BodyText(*doc);
  r.open_graph.title = doc->SelectFirst("meta[property='og:title']").AttrOr("content");
  r.twitter_graph.card = doc->SelectFirst("meta[name='twitter:card']").AttrOr("content");
  r.h1_count = static_cast<int>(doc->ElementsByTag("h1").size());
  r.canonical_url = canonical.empty()
                        ? std::string(doc->SelectFirst("link[rel='canonical']").AttrOr("href"))
                        : canonical;
  r.x_robots_tag = x_robots;
  r.status_code = static_cast<int>(size % 600);

  const auto issues = analysis::Verify(r, &*doc);
  for (const auto& issue : issues) {
    Check(issue.severity == "error" || issue.severity == "warning" || issue.severity == "info");
    Check(!issue.category.empty() && !issue.message.empty());
  }
  // A fresh parse of the same text must see the same page (small inputs only,
  // to keep the rate up).
  if (html.size() < 4096) Check(analysis::Verify(r) == issues);

  for (const auto& issue : analysis::VerifyHreflang(*doc, page_url)) {
    Check(issue.category == "hreflang");
  }
  for (const auto& link : analysis::ExtractHreflang(*doc, page_url)) {
    Check(!link.lang.empty() && !link.href.empty());
  }

  net::HeaderList headers = {{header_name, header_value}, {"X-Content-Type-Options", x_robots}};
  const auto map = analysis::CollectHeaders(&headers);
  Check(map.has_value());
  const std::string_view scheme = https ? "https" : "http";
  const auto security = analysis::VerifySecurityHeaders(*map, scheme);
  const std::string grade = analysis::ComputeSecurityGrade(*map, scheme, security);
  Check(grade == "A+" || grade == "A" || grade == "B" || grade == "C" || grade == "D" ||
        grade == "F");
  return 0;
}
