// Indexation coverage of a 50,000-page property whose sitemap lists 50,000
// URLs and whose analytics caches hold figures for 20,000 pages: the whole
// operation (cache refresh without a service token, the sitemap set, the
// cache maps, reading the newest 10,000 pages, the rows, sort and counts).
// Target: under 500 ms.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "google/analytics.h"
#include "reports/indexation.h"
#include "storage/database.h"
#include "storage/queries.h"
#include "storage/sitemaps.h"
#include "storage/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace orbisk;

// Sizes of the fixture: pages crawled, URLs in the sitemap, and pages with cached analytics
// figures; the sitemap and cache loops below derive their URLs from these.
constexpr int kPages = 50000;
constexpr int kSitemapURLs = 50000;
constexpr int kCachedPages = 20000;

// Holds the one database every iteration reads: dir is the temporary directory main removes, and
// db must outlive q, which is prepared on it.
struct Fixture {
  std::string dir;
  std::unique_ptr<storage::Database> db;
  std::unique_ptr<storage::Queries> q;
  int64_t property_id = 0;
};

// The lambda runs on the first call only and the fixture is never freed, so every iteration and
// main share one database and one property id.
Fixture& Property() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    char tmpl[] = "/tmp/orbisk-coverage-bench-XXXXXX";
    // mkdtemp fills the XXXXXX of tmpl in place and returns it, so the name is copied into dir
    // before tmpl leaves scope.
    f->dir = mkdtemp(tmpl);
    f->db = *storage::Open(f->dir + "/orbisk.db");
    ContextPtr ctx = Context::Background();
    f->q = *storage::Queries::Prepare(ctx, f->db.get());
    f->property_id =
        f->q->CreateProperty(ctx, {"bench", "Bench", "https://shop.example/", "Globe"})->id;
    // Pages as a crawl leaves them: a title, a status, one SEO and one
    // security issue each; every 50th page sends noindex.
    {
      // One transaction around all 50,000 inserts, with one prepared statement reset for each row,
      // so the setup does not commit row by row.
      auto tx = *storage::Transaction::Begin(f->db.get());
      auto stmt = *storage::Statement::Prepare(
          tx.handle(),
          "INSERT INTO scrape_results (id, property_id, url, title, status_code, x_robots_tag, "
          "seo_verification_errors, security_verification_errors, text) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
      // Page 0 gets status 404 and noindex, page 97 only 404, and page 50 only noindex; ids, URLs,
      // titles and text all carry the page number.
      for (int i = 0; i < kPages; ++i) {
        (void)stmt.Reset();
        (void)stmt.BindAll(
            absl::StrCat("id-", i), f->property_id,
            absl::StrCat("https://shop.example/p/", i), absl::StrCat("Page ", i),
            i % 97 == 0 ? 404 : 200, i % 50 == 0 ? std::optional<std::string>("noindex") : std::nullopt,
            std::string(R"([{"category":"meta","field":"description","message":"Missing meta description","severity":"error"}])"),
            std::string(R"([{"category":"security","field":"csp","message":"Missing Content-Security-Policy","severity":"warning"}])"),
            absl::StrCat("Body text of page ", i));
        (void)stmt.Exec();
      }
      (void)tx.Commit();
    }
    // The sitemap: 45,000 crawled pages (as http://www. variants for a
    // fifth of them) and 5,000 pages never crawled.
    storage::SitemapFileRow sitemap;
    sitemap.url = "https://shop.example/sitemap.xml";
    sitemap.type = "urlset";
    sitemap.source = "robots";
    for (int i = 0; i < kSitemapURLs; ++i) {
      // Entries 0 to 44,999 name crawled pages 0 to 44,999; from entry 45,000 on, page is 50,000
      // plus i, so entry 45,000 names page 95,000, which has no row.
      const int page = i < 45000 ? i : kPages + i;
      sitemap.urls.emplace_back().url =
          i % 5 == 0 ? absl::StrCat("http://www.shop.example/p/", page, "/")
                     : absl::StrCat("https://shop.example/p/", page);
    }
    (void)storage::ReplacePropertySitemaps(ctx, f->db.get(), f->property_id, {sitemap});
    {
      auto tx = *storage::Transaction::Begin(f->db.get());
      auto stmt = *storage::Statement::Prepare(
          tx.handle(),
          "INSERT INTO analytics_page_cache (property_id, url, source, clicks, impressions, "
          "sessions, page_views) VALUES (?, ?, ?, ?, ?, ?, ?)");
      // Each cached page gets two rows, one per source: gsc fills clicks and impressions, ga4
      // fills sessions and page views, and the other columns stay null.
      for (int i = 0; i < kCachedPages; ++i) {
        // Only even pages are cached: i = 3 gives page 6, so pages 0 to 39,998 have figures.
        const std::string url = absl::StrCat("https://shop.example/p/", i * 2);
        (void)stmt.Reset();
        (void)stmt.BindAll(f->property_id, url, "gsc", i % 40, i % 900, nullptr, nullptr);
        (void)stmt.Exec();
        (void)stmt.Reset();
        (void)stmt.BindAll(f->property_id, url, "ga4", nullptr, nullptr, i % 70, i % 90);
        (void)stmt.Exec();
      }
      (void)tx.Commit();
    }
    return f;
  }();
  return *f;
}

void BM_IndexationCoverage(benchmark::State& state) {
  // Cleared before the service is built, so the analytics refresh inside the timed call runs
  // without a service token.
  unsetenv("ORBISK_SERVICE_TOKEN");
  Fixture& f = Property();
  ContextPtr ctx = Context::Background();
  google::AnalyticsService analytics(ctx, f.q.get(), f.db.get());
  for (auto _ : state) {
    // Asks for 200 rows; the check below marks the run as failed unless exactly 200 come back.
    absl::StatusOr<reports::IndexationCoverageSummary> s = reports::IndexationCoverageForProperty(
        ctx, *f.q, analytics, f.property_id, 200, "", "", "");
    if (!s.ok() || s->Rows.size() != 200) state.SkipWithError("coverage failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_IndexationCoverage)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // Property() builds the fixture here if no benchmark did, so the directory is made and then
  // removed; removal errors go to ec instead of throwing.
  if (!Property().dir.empty()) fs::remove_all(Property().dir, ec);
  return 0;
}
