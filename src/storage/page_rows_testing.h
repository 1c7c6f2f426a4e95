// For tests only: a page result with every stored field set, and the row
// its upsert would store as a read returns it.
#ifndef ORBISK_STORAGE_PAGE_ROWS_TESTING_H_
#define ORBISK_STORAGE_PAGE_ROWS_TESTING_H_

#include "model/result.h"
#include "storage/page_rows.h"
#include "storage/queries.h"

namespace orbisk::storage::testing {

inline model::Result RichResult() {
  model::Result r;
  r.url = "https://Example.com/a/b/?q=<1>&x=2#frag";
  r.title = "Caf\u00e9 <b> & \"q\"";
  r.description = "desc";
  r.html = "<html><body>x</body></html>";
  r.readable_html = "<p>x</p>";
  r.main_content_html = "<main>x</main>";
  r.content_author = "Ann";
  r.content_language = "fr";
  r.content_date = "2024-01-02";
  r.content_sitename = "Site";
  r.text = "x";
  r.jsonld = nlohmann::json::parse(
      R"([{"@context":"https://schema.org","@type":"Organization","name":"A & B","url":"https://example.com/"}])");
  r.open_graph = {"OG <t>", "", "https://example.com/i.png", ""};
  r.twitter_graph = {"summary", "@h", "", "", "", ""};
  r.status_code = 200;
  r.redirect_count = 2;
  r.redirect_chain = {"http://example.com/a", "https://example.com/a/"};
  r.response_time_ms = 123;
  r.x_robots_tag = "noindex";
  r.h1_count = 1;
  r.canonical_url = "https://example.com/a";
  r.word_count = 345;
  r.image_count = 3;
  r.internal_links_count = 4;
  r.external_links_count = 5;
  r.seo_verification_errors = {{"meta", "title", "Title <too> long", "warning"},
                               {"http", "", "Slow", "info"}};
  r.security_headers = {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "a&b"}};
  r.security_verification_errors = {{"headers", "hsts", "Missing HSTS", "error"}};
  r.accessibility_scanned = true;
  r.accessibility_result = model::AccessibilityResult{{{"image-alt", "critical", "d", "2 nodes"}}, 7};
  r.accessibility_verification_errors = {{"accessibility", "image-alt", "m", "error"}};
  r.custom_extractions = {{"price", "9 \u20ac"}, {"sku", "A1"}};
  r.webmcp_tools = {{"search", "Search the site", "declarative"}};
  r.hreflang_links = {{"de", "https://example.com/de"}};
  r.security_grade = "B";
  r.content_hash = "abc123";
  return r;
}

inline ScrapeResult RowOf(const model::Result& r) { return ResultToUpsertParams(1, r); }

}  // namespace orbisk::storage::testing

#endif  // ORBISK_STORAGE_PAGE_ROWS_TESTING_H_
