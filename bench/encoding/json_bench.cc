// Speed of the record encoders on a page-sized record: compact JSON (the
// storage form), indented JSON, decoding, and YAML.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "encoding/json.h"
#include "encoding/yaml.h"

namespace orbisk::encoding {
namespace {

// The encoders read kFields, a tuple in which each MakeField ties a member to its label and, where
// given, a key and the kOmitEmpty flag.
struct Issue {
  std::string category, field, message, severity;
  static constexpr auto kFields = std::make_tuple(
      MakeField("Category", &Issue::category, "category"),
      MakeField("Field", &Issue::field, "field", kOmitEmpty),
      MakeField("Message", &Issue::message, "message"),
      MakeField("Severity", &Issue::severity, "severity"));
};

// A page-sized record that mixes plain strings, nested JSON, integers, a double, a string list, a
// list of nested records and a string map, so each kind of field goes through the encoders.
struct Page {
  std::string id, url, title, description, html, text;
  nlohmann::json jsonld;
  int status_code = 0;
  int64_t response_time_ms = 0;
  double bounce_rate = 0;
  std::vector<std::string> redirect_chain;
  std::vector<Issue> issues;
  std::map<std::string, std::string> headers;
  static constexpr auto kFields = std::make_tuple(
      MakeField("ID", &Page::id), MakeField("URL", &Page::url), MakeField("Title", &Page::title),
      MakeField("Description", &Page::description), MakeField("HTML", &Page::html),
      MakeField("Text", &Page::text), MakeField("JSONLD", &Page::jsonld),
      MakeField("StatusCode", &Page::status_code, "status_code", kOmitEmpty),
      MakeField("ResponseTimeMs", &Page::response_time_ms, "response_time_ms", kOmitEmpty),
      MakeField("GaBounceRate", &Page::bounce_rate, "ga_bounce_rate", kOmitEmpty),
      MakeField("RedirectChain", &Page::redirect_chain, "redirect_chain", kOmitEmpty),
      MakeField("SEOVerificationErrors", &Page::issues, "seo_verification_errors", kOmitEmpty),
      MakeField("SecurityHeaders", &Page::headers, "security_headers", kOmitEmpty));
};

// The HTML loop appends a fixed snippet until the size reaches 200 * 1024 bytes, so the page ends
// a little over 200 KB. Multi-byte UTF-8, markup, ampersands, quotes, tabs and newlines in the
// strings push the encoders through their escaping paths.
Page MakePage() {
  Page p;
  p.id = "dd2c1780-811a-5296-81c5-178a0ef488bc";
  p.url = "https://example.com/products/widget?color=blue&size=l";
  p.title = "Widget \xe2\x80\x94 Example Store";
  p.description = "The best widget in the world, now with <b>more</b> & better \"quotes\".";
  std::string html;
  while (html.size() < 200 * 1024) {
    html += "<div class=\"product\"><p>Caf\xc3\xa9 widget &amp; gadget</p>\n\t<a href=\"/x\">x</a></div>\n";
  }
  p.html = html;
  p.text = std::string(20 * 1024, 'w');
  p.jsonld = nlohmann::json::parse(
      R"([{"@context":"https://schema.org","@type":"Product","name":"Widget","offers":{"@type":"Offer","price":19.99,"priceCurrency":"EUR"}}])");
  p.status_code = 200;
  p.response_time_ms = 123;
  p.bounce_rate = 0.4321;
  p.redirect_chain = {"http://example.com/products/widget", "https://example.com/products/widget"};
  // Twenty identical issues, to time a repeated nested record.
  for (int i = 0; i < 20; ++i) p.issues.push_back({"meta", "description", "Description too long", "warning"});
  p.headers = {{"content-security-policy", "default-src 'self'"}, {"x-frame-options", "DENY"}};
  return p;
}

// Throughput counts the bytes of JSON written on each iteration, not the size of the record.
void BM_ToJSON(benchmark::State& state) {
  const Page p = MakePage();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = ToJSON(p);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ToJSON);

// Sets no byte count, so only the time per call is reported.
void BM_ToJSONIndent(benchmark::State& state) {
  const Page p = MakePage();
  for (auto _ : state) benchmark::DoNotOptimize(ToJSONIndent(p));
}
BENCHMARK(BM_ToJSONIndent);

// The compact text is encoded once, outside the timed loop. Each iteration decodes into a fresh
// Page, so no state carries over from the previous decode, and throughput counts the input text.
void BM_FromJSON(benchmark::State& state) {
  const std::string text = ToJSON(MakePage());
  for (auto _ : state) {
    Page p;
    benchmark::DoNotOptimize(FromJSON(text, &p));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FromJSON);

void BM_ToYAML(benchmark::State& state) {
  Page p = MakePage();
  // Only the first 4096 bytes of HTML are kept, so this figure can't be set beside the JSON ones,
  // which run on the full 200 KB page.
  p.html = p.html.substr(0, 4096);
  for (auto _ : state) benchmark::DoNotOptimize(ToYAML(p));
}
BENCHMARK(BM_ToYAML);

}  // namespace
}  // namespace orbisk::encoding

BENCHMARK_MAIN();
