// Page upsert throughput: realistic page rows (about 100 KB of real HTML, its
// visible text of about 16 KB, issue lists, headers) written one page at a
// time into a file database with the full-text triggers on, as a crawl
// writes them.
// Target: at least 300 pages per second, for new pages and for re-crawls.
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/hash.h"
#include "model/result.h"
#include "storage/database.h"
#include "storage/page_rows.h"
#include "storage/queries.h"

namespace {

namespace fs = std::filesystem;
using orbisk::storage::Database;
using orbisk::storage::Queries;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Real pages of the readability corpus, cut or joined to about 100 KB.
std::vector<std::string> Pages() {
  std::vector<std::string> pages;
  const fs::path root = fs::path(ORBISK_TESTDATA) / "readability";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (fs::exists(entry.path() / "source.html")) files.push_back(entry.path() / "source.html");
  }
  std::sort(files.begin(), files.end());
  std::string current;
  for (const fs::path& f : files) {
    current += ReadFile(f);
    if (current.size() >= 100 * 1024) {
      pages.push_back(current.substr(0, 100 * 1024));
      current.clear();
    }
  }
  return pages;
}

// The page without its script, style and noscript elements: the text a
// browser shows, which is what a crawl stores as the page text.
std::string VisibleHTML(const std::string& html) {
  std::string lower = html;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string out;
  size_t pos = 0;
  while (pos < html.size()) {
    size_t open = std::string::npos;
    std::string close;
    for (const char* tag : {"script", "style", "noscript"}) {
      size_t at = lower.find(std::string("<") + tag, pos);
      if (at < open) {
        open = at;
        close = std::string("</") + tag;
      }
    }
    if (open == std::string::npos) break;
    out.append(html, pos, open - pos);
    size_t end = lower.find(close, open);
    if (end == std::string::npos) return out;
    pos = lower.find('>', end);
    pos = pos == std::string::npos ? html.size() : pos + 1;
  }
  if (pos < html.size()) out.append(html, pos, std::string::npos);
  return out;
}

orbisk::model::Result PageResult(const std::string& html, int n) {
  orbisk::model::Result r;
  r.url = "https://www.example.com/articles/" + std::to_string(n) + "/";
  r.title = "Article number " + std::to_string(n);
  r.description = "A realistic description of the article, about one sentence long.";
  r.html = html;
  r.text = orbisk::model::htmlToPlainText(VisibleHTML(html));
  r.readable_html = html.substr(0, html.size() / 3);
  r.main_content_html = html.substr(0, html.size() / 4);
  r.status_code = 200;
  r.response_time_ms = 180;
  r.h1_count = 1;
  r.word_count = 5400;
  r.image_count = 12;
  r.internal_links_count = 80;
  r.external_links_count = 9;
  r.canonical_url = r.url;
  r.content_hash = orbisk::Sha256Hex(r.text);
  r.open_graph = {r.title, r.description, "https://www.example.com/og.png", r.url};
  r.jsonld = nlohmann::json::parse(
      R"([{"@context":"https://schema.org","@type":"Article","headline":"Article","author":{"@type":"Person","name":"Ann"}}])");
  for (int i = 0; i < 8; ++i) {
    r.seo_verification_errors.push_back(
        {i % 2 ? "meta" : "images", "field" + std::to_string(i), "A finding about <this> page & its markup", i % 3 ? "warning" : "error"});
  }
  r.security_headers = {{"Content-Security-Policy", "default-src 'self'"},
                        {"Strict-Transport-Security", "max-age=31536000"},
                        {"X-Frame-Options", "DENY"}};
  r.security_verification_errors = {{"headers", "permissions-policy", "Missing Permissions-Policy", "warning"}};
  r.security_grade = "B";
  r.hreflang_links = {{"en", r.url}, {"de", r.url + "?lang=de"}};
  return r;
}

class Fixture {
 public:
  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "orbisk-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) abort();
    dir_ = tmpl;
    db_ = *orbisk::storage::Open((dir_ / "orbisk.db").string());
    q_ = *Queries::Prepare(nullptr, db_.get());
    if (!db_->Exec("INSERT INTO properties (uuid, name, url) VALUES ('u', 'n', 'https://www.example.com/')").ok()) {
      abort();
    }
  }
  ~Fixture() {
    q_->Close().IgnoreError();
    db_->Close().IgnoreError();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const Queries& q() const { return *q_; }

 private:
  fs::path dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<Queries> q_;
};

// New pages: each iteration converts and stores a page never seen before.
void BM_UpsertNewPages(benchmark::State& state) {
  const std::vector<std::string> html = Pages();
  if (html.empty()) {
    state.SkipWithError("no pages in the readability corpus");
    return;
  }
  // The page bodies are made once; each iteration stores one under a new URL.
  std::vector<orbisk::model::Result> bodies;
  for (size_t i = 0; i < html.size(); ++i) bodies.push_back(PageResult(html[i], static_cast<int>(i)));
  Fixture f;
  int n = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    orbisk::model::Result& r = bodies[n % bodies.size()];
    r.url = "https://www.example.com/articles/" + std::to_string(n) + "/";
    auto params = orbisk::storage::ResultToUpsertParams(1, r);
    bytes += static_cast<int64_t>(params.html->size() + params.text->size());
    if (auto s = orbisk::storage::UpsertWithRetry(nullptr, f.q(), params); !s.ok()) {
      state.SkipWithError(std::string(s.message()).c_str());
      return;
    }
    ++n;
  }
  state.SetItemsProcessed(n);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_UpsertNewPages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Re-crawl: the same 200 pages stored again and again, so every write is an
// update that replaces the page's full-text entry.
void BM_UpsertRecrawl(benchmark::State& state) {
  const std::vector<std::string> html = Pages();
  if (html.empty()) {
    state.SkipWithError("no pages in the readability corpus");
    return;
  }
  Fixture f;
  constexpr int kPages = 200;
  std::vector<orbisk::storage::ScrapeResult> params;
  for (int i = 0; i < kPages; ++i) {
    params.push_back(orbisk::storage::ResultToUpsertParams(1, PageResult(html[i % html.size()], i)));
    if (!orbisk::storage::UpsertWithRetry(nullptr, f.q(), params.back()).ok()) abort();
  }
  int n = 0;
  for (auto _ : state) {
    if (auto s = orbisk::storage::UpsertWithRetry(nullptr, f.q(), params[n % kPages]); !s.ok()) {
      state.SkipWithError(std::string(s.message()).c_str());
      return;
    }
    ++n;
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_UpsertRecrawl)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
