// Per-page check cost on a parsed typical page (iab-1 of the readability
// corpus, 100 KB): Verify, the hreflang checks and extraction, and the
// security headers with their grade, each alone and all together as the page
// builder runs them. The parse itself is measured once for scale; the checks
// never parse again when handed the document.
//
//   build/bench/checks_bench --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true   (one command line)

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "analysis/hreflang.h"
#include "analysis/security_headers.h"
#include "analysis/seo_checks.h"
#include "benchmark/benchmark.h"
#include "html/document.h"
#include "html/text.h"

namespace {

using namespace orbisk;

constexpr char kPageURL[] = "http://fakehost/test/page.html";

struct Fixture {
  std::string html;
  html::Document doc;
  model::Result result;
  analysis::SecurityHeaderMap headers;
};

std::string ReadPage(const char* name) {
  std::ifstream in(std::filesystem::path(ORBISK_TESTDATA) / "readability" / name /
                       "source.html",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const Fixture& Page() {
  static const Fixture* fixture = [] {
    std::string html = ReadPage("iab-1");
    auto doc = html::Document::Parse(html);
    if (!doc.ok()) std::abort();
    auto* f = new Fixture{html, *std::move(doc), {}, {}};
    model::Result& r = f->result;
    r.url = kPageURL;
    r.html = f->html;
    r.title = html::TitleText(f->doc);
    r.description = f->doc.SelectFirst("meta[name='description']").AttrOr("content");
    r.text = html::BodyText(f->doc);
    r.jsonld = nlohmann::json::array();
    r.h1_count = static_cast<int>(f->doc.ElementsByTag("h1").size());
    r.canonical_url = f->doc.SelectFirst("link[rel='canonical']").AttrOr("href");
    r.status_code = 200;
    f->headers = {{"X-Frame-Options", "SAMEORIGIN"}, {"Server", "nginx"}};
    return f;
  }();
  return *fixture;
}

void BM_Parse(benchmark::State& state) {
  const Fixture& f = Page();
  for (auto _ : state) benchmark::DoNotOptimize(html::Document::Parse(f.html));
  state.SetBytesProcessed(state.iterations() * f.html.size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Verify(benchmark::State& state) {
  const Fixture& f = Page();
  for (auto _ : state) benchmark::DoNotOptimize(analysis::Verify(f.result, &f.doc));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

void BM_Hreflang(benchmark::State& state) {
  const Fixture& f = Page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(analysis::VerifyHreflang(f.doc, kPageURL));
    benchmark::DoNotOptimize(analysis::ExtractHreflang(f.doc, kPageURL));
  }
}
BENCHMARK(BM_Hreflang)->Unit(benchmark::kMicrosecond);

void BM_Security(benchmark::State& state) {
  const Fixture& f = Page();
  for (auto _ : state) {
    auto issues = analysis::VerifySecurityHeaders(f.headers, "https");
    benchmark::DoNotOptimize(analysis::ComputeSecurityGrade(f.headers, "https", issues));
  }
}
BENCHMARK(BM_Security)->Unit(benchmark::kMicrosecond);

// What the page builder spends on checks per page, the parse excluded.
void BM_AllChecks(benchmark::State& state) {
  const Fixture& f = Page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(analysis::Verify(f.result, &f.doc));
    benchmark::DoNotOptimize(analysis::VerifyHreflang(f.doc, kPageURL));
    benchmark::DoNotOptimize(analysis::ExtractHreflang(f.doc, kPageURL));
    auto issues = analysis::VerifySecurityHeaders(f.headers, "https");
    benchmark::DoNotOptimize(analysis::ComputeSecurityGrade(f.headers, "https", issues));
  }
  state.SetBytesProcessed(state.iterations() * f.html.size());
}
BENCHMARK(BM_AllChecks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
