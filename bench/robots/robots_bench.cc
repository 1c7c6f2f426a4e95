// Parse of a realistic 20 KB robots.txt, and Test of URLs against it.
//
//   build/bench/robots_bench --benchmark_repetitions=9
//       --benchmark_report_aggregates_only=true

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "crawl/robots.h"

namespace {

// A shop's robots.txt in the style large sites publish: a long "*" group of
// directory, parameter and file-type rules, groups for named crawlers and AI
// agents, comments and sitemaps, about 20 KB in all.
std::string ShopRobotsTxt() {
  std::string t =
      "# robots.txt for www.shop.example\r\n"
      "# Questions: webmaster@shop.example\r\n\r\n";
  // Seven User-agent lines stack into one group, so the single Disallow: / that follows applies to
  // all seven agents.
  for (const char* bot : {"GPTBot", "CCBot", "Google-Extended", "anthropic-ai",
                          "Bytespider", "PerplexityBot", "Amazonbot"}) {
    t += "User-agent: ";
    t += bot;
    t += "\r\n";
  }
  t += "Disallow: /\r\n\r\n";
  // Two agents share one group: Allow: / plus two Disallow lines for checkout and account.
  t += "User-agent: AdsBot-Google\r\nUser-agent: AdsBot-Google-Mobile\r\n"
       "Allow: /\r\nDisallow: /checkout/\r\nDisallow: /account/\r\n\r\n";

  t += "User-agent: *\r\n";
  const char* sections[] = {"checkout", "cart", "account", "wishlist", "compare",
                            "search", "api", "internal", "preview", "print"};
  for (const char* s : sections) {
    t += std::string("Disallow: /") + s + "/\r\n";
    t += std::string("Disallow: /*/") + s + "/\r\n";
  }
  const char* params[] = {"sort", "order", "dir", "limit", "mode", "price",
                          "color", "size", "brand", "sessionid", "utm_source",
                          "utm_medium", "utm_campaign", "ref", "filter", "page"};
  for (const char* p : params) {
    t += std::string("Disallow: /*?") + p + "=\r\n";
    t += std::string("Disallow: /*&") + p + "=\r\n";
  }
  // The trailing $ is the robots.txt end-of-URL anchor, so these rules only match URLs that end in
  // the extension.
  for (const char* ext : {"pdf", "doc", "xls", "zip", "json", "xml"}) {
    t += std::string("Disallow: /*.") + ext + "$\r\n";
  }
  const char* langs[] = {"en", "de", "fr", "it", "es", "nl", "pl", "sv"};
  const char* areas[] = {"customer", "sales/guest", "review/product/list",
                         "catalogsearch", "newsletter", "sendfriend",
                         "productalert", "downloadable", "giftcard", "rma"};
  // Eight languages times ten areas give 80 Disallow lines, plus three Allow lines per language,
  // 24 in all.
  for (const char* lang : langs) {
    for (const char* area : areas) {
      t += std::string("Disallow: /") + lang + "/" + area + "/\r\n";
    }
    t += std::string("Allow: /") + lang + "/catalogsearch/advanced/\r\n";
    t += std::string("Allow: /") + lang + "/*.css$\r\n";
    t += std::string("Allow: /") + lang + "/*.js$\r\n";
  }
  // Padding loop: it appends numbered legacy rules with inline comments until the text reaches
  // 19,000 bytes, and the last line may overshoot. The Googlebot-Image group and sitemaps that
  // follow bring the total near 20 KB. The counter i only keeps each line unique.
  for (int i = 0; t.size() < 19000; ++i) {
    t += "Disallow: /legacy/category-" + std::to_string(i) +
         "/*?filter=*&view=list  # retired listing\r\n";
  }
  // The leading empty line separates the padded * rules from the new User-agent group.
  t += "\r\nUser-agent: Googlebot-Image\r\nAllow: /media/catalog/\r\n"
       "Disallow: /media/tmp/\r\n\r\n";
  // One Sitemap line per language, placed after all groups.
  for (const char* lang : langs) {
    t += std::string("Sitemap: https://www.shop.example/") + lang +
         "/sitemap.xml\r\n";
  }
  return t;
}

const std::string& Text() {
  // Built on the first call and never freed, so every benchmark reuses the same bytes. The
  // function-local static makes that first call thread-safe.
  static const std::string* text = new std::string(ShopRobotsTxt());
  return *text;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    // Each iteration parses the whole text from scratch. DoNotOptimize keeps the otherwise unused
    // result from being removed.
    orbisk::robots::Rules rules = orbisk::robots::Parse(text, "Orbisk/1.0");
    benchmark::DoNotOptimize(rules);
  }
  // Throughput is iterations times text size: for example, 1,000 iterations of a 20,000-byte text
  // count as 20 MB.
  state.SetBytesProcessed(state.iterations() * text.size());
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Parse);

// A mix of crawl URLs: allowed product and category pages (every rule is
// tried), parameter and checkout pages (stopped by a rule).
void BM_Test(benchmark::State& state) {
  // Parsing happens once, outside the timed loop, so only Test is measured.
  orbisk::robots::Rules rules = orbisk::robots::Parse(Text(), "Orbisk/1.0");
  const std::vector<std::string> urls = {
      "https://www.shop.example/de/damen/schuhe/sneaker-weiss-1234.html",
      "https://www.shop.example/en/men/jackets?color=blue&sort=price",
      "https://www.shop.example/fr/customer/account/login/",
      "https://www.shop.example/en/catalogsearch/advanced/result/?name=x",
      "https://www.shop.example/media/catalog/product/a/b/ab123.jpg",
      "https://www.shop.example/it/brand/acme/page-2.html",
      "https://www.shop.example/downloads/size-chart.pdf",
      "https://www.shop.example/",
  };
  // The index walks the eight URLs round-robin, wrapping from 7 back to 0, so each URL gets an
  // equal share of iterations, give or take one.
  size_t i = 0;
  for (auto _ : state) {
    orbisk::robots::TestResult r = rules.Test(urls[i]);
    benchmark::DoNotOptimize(r);
    if (++i == urls.size()) i = 0;
  }
  // Reports how many rules the parser kept, so Test time can be read against rule count.
  state.counters["rules"] = static_cast<double>(rules.rules().size());
}
BENCHMARK(BM_Test);

}  // namespace

BENCHMARK_MAIN();
