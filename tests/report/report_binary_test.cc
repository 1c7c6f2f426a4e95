// Runs the built `orbisk export client-report` and `orbisk
// report-near-duplicates` over a crawl of a copy of the bundled sample site,
// to which a page of hostile content is added (markup, a script, an
// onerror handler and a javascript: link in its title and links, U+2028, a
// byte that is not UTF-8). The loopback stand-in of the product web service
// supplies traffic. The report is then opened in headless Chromium, as a
// reader would open the file.
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "common/context.h"
#include "crawl/browser.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "support/orbisk_runner.h"
#include "support/service_standin.h"

namespace orbisk::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splitting "a\nb\n" gives "a", "b", "", and the empty last piece is dropped; empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = absl::StrSplit(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream truncates the file and is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The page of hostile content. Its title is RCDATA: every tag in it is
// text the crawl stores as the title.
constexpr char kEvilPage[] =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<title><script>window.__pwned=1</script>\"><img src=x onerror=\"window.__pwned=2\">"
    " line\xE2\x80\xA8separator bad\xFF byte</title>"
    "<meta name=\"description\" content=\"<b>bold</b> &lt;i&gt;\">"
    "</head><body><h1>Hostile</h1><p>Text with a <a href=\"javascript:window.__pwned=3\">"
    "script link</a> and an <a href='/\"><img src=x onerror=window.__pwned=4>.html'>odd "
    "link</a>.</p></body></html>";

class ReportBinaryTest : public ::testing::Test {
 protected:
  // Each test gets its own copy of the demo site, with the hostile page added and linked from the
  // index so the crawl finds it.
  void SetUp() override {
    root_ = box_.dir() + "/site";
    std::filesystem::copy(ORBISK_SOURCE_DIR "/demo/site", root_,
                          std::filesystem::copy_options::recursive);
    WriteFile(root_ + "/evil.html", kEvilPage);
    const std::string index = ReadFile(root_ + "/index.html");
    // The link is added only if the index holds exactly this Privacy anchor; otherwise the text is
    // left as it was and evil.html is not linked.
    WriteFile(root_ + "/index.html",
              absl::StrReplaceAll(index, {{"<a href=\"/privacy.html\">Privacy</a>",
                                           "<a href=\"/privacy.html\">Privacy</a> "
                                           "<a href=\"/evil.html\">Notes</a>"}}));
    // The sample site serves the copy through -root, not the bundled files.
    site_ = std::make_unique<SampleSite>(std::vector<std::string>{"-root", root_});
    ASSERT_FALSE(site_->url().empty());
    site_->ServeVocabularyTo(box_);
  }

  void CrawlWithTraffic() {
    std::vector<PageTraffic> traffic = SampleSiteTraffic();
    // Adds a traffic row for the hostile page to the sample site's traffic.
    traffic.push_back({"/evil.html", 40, 900, 6.5, 30, 44, 0.5, 40, {{"evil", 40, 900, 6.5}}});
    service_ = std::make_unique<ServiceStandin>(ServiceStandin::Options{.traffic = traffic});
    ASSERT_TRUE(service_->Start());
    // These variables reach the binary in every later Run of this sandbox.
    box_.SetEnv("ORBISK_SERVICE_URL", service_->URL());
    box_.SetEnv("ORBISK_SERVICE_TOKEN", "standin-token");
    ASSERT_EQ(box_.Run({"properties", "create", "Northwind", site_->url()}).status, 0);
    ASSERT_EQ(box_.Run({"properties", "use", "1"}).status, 0);
    ASSERT_EQ(box_.Run({"properties", "configure", "-gsc-site", site_->url(), "-ga-property",
                        "123456"})
                  .status,
              0);
    RunResult crawl = box_.Run({"crawl"});
    ASSERT_EQ(crawl.status, 0) << crawl.err;
    ASSERT_EQ(box_.Run({"snapshots", "create", "baseline"}).status, 0);
  }

  Sandbox box_;
  std::string root_;
  std::unique_ptr<SampleSite> site_;
  std::unique_ptr<ServiceStandin> service_;
};

// What the browser made of a report file.
struct Rendered {
  // The browser's own file load counts too, so a report with no outside requests has exactly one
  // entry.
  std::vector<std::string> requests;  // every URL the page asked for
  std::vector<std::string> console_errors;
  nlohmann::json facts;  // the answer of kFacts
};

// Read in the page after it loaded: does anything overflow, is the ring
// drawn, which sections are there, did any hostile markup become an
// element or run.
constexpr char kFacts[] = R"js((() => {
  const doc = document.documentElement;
  const ring = document.querySelector('.ring-svg');
  const arcs = ring ? ring.querySelectorAll('circle').length : 0;
  const box = ring ? ring.getBoundingClientRect() : {width: 0, height: 0};
  let handlers = 0;
  for (const el of document.querySelectorAll('*')) {
    for (const a of el.attributes) if (a.name.startsWith('on')) handlers++;
  }
  const wide = [];
  for (const el of document.querySelectorAll('body *')) {
    const r = el.getBoundingClientRect();
    if (r.right > doc.clientWidth + 1 && !el.closest('.table-wrap')) wide.push(el.className || el.tagName);
  }
  return {
    width: window.innerWidth,
    overflow: doc.scrollWidth > doc.clientWidth,
    wide: wide.slice(0, 5),
    arcs: arcs,
    ringWidth: box.width,
    sections: Array.from(document.querySelectorAll('h2')).map(
        h => Array.from(h.childNodes).filter(n => n.nodeType === 3).map(n => n.textContent).join('')),
    scripts: document.querySelectorAll('script, img, iframe, object, embed').length,
    handlers: handlers,
    jsLinks: document.querySelectorAll('a[href^="javascript" i]').length,
    pwned: window.__pwned === undefined ? 0 : window.__pwned,
    text: document.body.innerText,
  };
})())js";

// Launches a headless browser, enables the event domains, sets the viewport, opens the file, waits
// for the load event, runs kFacts, then sorts the buffered events into requests and errors.
absl::StatusOr<Rendered> Render(const std::string& path, int width) {
  // One 60-second deadline covers every step, so a hung browser fails the call instead of the
  // test.
  ContextPtr ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  auto browser = crawl::Browser::Launch(ctx, "");
  if (!browser.ok()) return browser.status();
  auto page = (*browser)->NewPage(ctx);
  if (!page.ok()) return page.status();
  // The domains are enabled before navigation so events from the first request are already
  // recorded.
  for (const char* domain : {"Page.enable", "Network.enable", "Runtime.enable", "Log.enable"}) {
    if (auto s = (*page)->Call(ctx, domain); !s.ok()) return s.status();
  }
  // Widths under 600 are emulated as mobile, so 390 is a phone and 1280 is not.
  const bool mobile = width < 600;
  if (auto s = (*page)->Call(ctx, "Emulation.setDeviceMetricsOverride",
                             {{"width", width}, {"height", 900}, {"deviceScaleFactor", 1},
                              {"mobile", mobile}});
      !s.ok()) {
    return s.status();
  }
  const std::string url = "file://" + path;
  if (auto s = (*page)->Call(ctx, "Page.navigate", {{"url", url}}); !s.ok()) return s.status();
  // kFacts needs layout and styles in place, so it runs only after the load event.
  auto loaded = (*page)->events().WaitFor(
      ctx, [](const crawl::DevToolsEvent& e) { return e.method == "Page.loadEventFired"; });
  if (!loaded.ok()) return loaded.status();
  auto facts = (*page)->Evaluate(ctx, kFacts);
  if (!facts.ok()) return facts.status();
  Rendered out;
  out.facts = *facts;
  // A predicate that is always true returns every buffered event; errors are collected from
  // console calls, uncaught exceptions and log entries.
  for (const crawl::DevToolsEvent& e :
       (*page)->events().Peek([](const crawl::DevToolsEvent&) { return true; })) {
    if (e.method == "Network.requestWillBeSent") {
      out.requests.push_back(e.params["request"].value("url", ""));
    } else if (e.method == "Runtime.consoleAPICalled" && e.params.value("type", "") == "error") {
      out.console_errors.push_back(e.params.dump());
    } else if (e.method == "Runtime.exceptionThrown") {
      out.console_errors.push_back(e.params.dump());
    } else if (e.method == "Log.entryAdded" && e.params["entry"].value("level", "") == "error") {
      out.console_errors.push_back(e.params["entry"].value("text", ""));
    }
  }
  // The page goes before its browser.
  page.value().reset();
  (*browser)->Close().IgnoreError();
  // Any step that fails returns its status, so a test cannot read facts from a page that did not
  // load.
  return out;
}

// The section titles of the file, as written.
std::vector<std::string> SectionsInFile(const std::string& html) {
  // Captures the heading text after the icon span; &amp; is turned back into & so the titles
  // compare with the DOM text.
  std::vector<std::string> out;
  const std::regex h2(R"(<h2 class="section-title"><span class="icon"[^>]*>[^<]*</span>([^<]*)</h2>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), h2); it != std::sregex_iterator();
       ++it) {
    std::string title = (*it)[1];
    out.push_back(absl::StrReplaceAll(title, {{"&amp;", "&"}}));
  }
  return out;
}

TEST_F(ReportBinaryTest, ReportOpensCleanlyInABrowserAtDesktopAndPhoneWidths) {
  CrawlWithTraffic();
  const std::string path = box_.dir() + "/report.html";
  // Writing to a file puts only the confirmation on stderr and nothing on stdout.
  RunResult r = box_.Run({"export", "client-report", "-output", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_THAT(r.err, HasSubstr("Wrote client report to " + path + "\n"));
  const std::string html = ReadFile(path);
  // The same bytes on standard output (but for the date, which is the same
  // within a test).
  RunResult to_stdout = box_.Run({"export", "client-report", "-output", "-"});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, html);
  EXPECT_THAT(to_stdout.err, Not(HasSubstr("Wrote client report")));

  // Each listed section must be in the file, and the browser must show the same titles.
  const std::vector<std::string> sections = SectionsInFile(html);
  for (const char* want :
       {"Executive Summary", "Site Health Overview", "Key Metrics", "Optimization Overview",
        "AI-Generated Action Plan", "Fix This Week", "High-Impact Pages", "Schema & SERP Readiness",
        "Indexation & Sitemap Coverage", "Issues by Category", "HTTP Status Distribution",
        "Broken Pages", "Template Health", "Recommendations"}) {
    EXPECT_THAT(sections, ::testing::Contains(want));
  }
  EXPECT_THAT(html, HasSubstr("Snapshot: baseline"));
  EXPECT_THAT(html, HasSubstr("GSC clicks (cached)"));
  // The hostile title reached the report, as text.
  EXPECT_THAT(html, HasSubstr("&lt;script&gt;window.__pwned=1&lt;/script&gt;"));

  // 1280 is rendered as desktop and 390 as mobile, and every check below must hold at both.
  for (int width : {1280, 390}) {
    absl::StatusOr<Rendered> page = Render(path, width);
    ASSERT_TRUE(page.ok()) << page.status();
    SCOPED_TRACE(absl::StrCat("width ", width));
    const nlohmann::json& f = page->facts;
    EXPECT_EQ(f["width"], width);
    // The only request is the report file itself, so nothing is loaded from outside.
    EXPECT_THAT(page->requests, ::testing::ElementsAre("file://" + path));
    EXPECT_THAT(page->console_errors, IsEmpty());
    // On failure, wide lists up to five elements outside .table-wrap that stick out past the page
    // width.
    EXPECT_EQ(f["overflow"], false) << f["wide"].dump();
    EXPECT_GE(f["arcs"].get<int>(), 2);
    // The ring is 160 wide at both widths.
    EXPECT_EQ(f["ringWidth"], 160);
    EXPECT_EQ(f["sections"].get<std::vector<std::string>>(), sections);
    // No script, img, iframe, object or embed element and no on* attribute exists, and __pwned was
    // never set.
    EXPECT_EQ(f["scripts"], 0);
    EXPECT_EQ(f["handlers"], 0);
    EXPECT_EQ(f["jsLinks"], 0);
    EXPECT_EQ(f["pwned"], 0);
    // innerText shows the hostile title as literal text.
    EXPECT_THAT(f["text"].get<std::string>(), HasSubstr("<script>window.__pwned=1</script>"));
  }
}

TEST_F(ReportBinaryTest, PropertyWithoutPagesAndFailures) {
  // The property is created but never crawled.
  ASSERT_EQ(box_.Run({"properties", "create", "Empty", site_->url()}).status, 0);
  RunResult r = box_.Run({"export", "client-report", "-property-id", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("No crawl data for this property yet."));
  EXPECT_THAT(r.out, Not(HasSubstr("Key Metrics")));

  // An existing file survives a failed export untouched, and no temporary
  // file is left behind.
  const std::string kept = box_.dir() + "/kept.html";
  WriteFile(kept, "old report");
  // Property 7 does not exist, so the export fails after -output was given.
  r = box_.Run({"export", "client-report", "-property-id", "7", "-output", kept});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(FatalMessage(r.err).value_or(r.err), HasSubstr("7"));
  EXPECT_EQ(ReadFile(kept), "old report");
  // Every file in the sandbox directory is checked for a .tmp- part in its name.
  for (const auto& entry : std::filesystem::directory_iterator(box_.dir())) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp-")));
  }
  // A directory that does not exist: a clear error.
  r = box_.Run({"export", "client-report", "-property-id", "1", "-output",
                box_.dir() + "/no/such/dir/r.html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("open " + box_.dir() + "/no/such/dir/r.html"));
}

TEST_F(ReportBinaryTest, PdfThroughTheBrowser) {
  CrawlWithTraffic();
  // The name ends in .PDF in capitals, and the output is still a PDF.
  const std::string pdf = box_.dir() + "/report.PDF";
  RunResult r = box_.Run({"export", "client-report", "-output", pdf});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = ReadFile(pdf);
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  // A4: 595 x 842 points.
  EXPECT_TRUE(std::regex_search(bytes, std::regex(R"(MediaBox \[0 0 59[56][.0-9]* 84[12][.0-9]*\])")));

  // No browser to be found: a clear error, and nothing written.
  box_.SetEnv("PATH", box_.dir());
  // With PATH set to the sandbox directory no browser can be launched.
  const std::string none = box_.dir() + "/none.pdf";
  r = box_.Run({"export", "client-report", "-output", none});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("launch browser"));
  // The failed launch leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(none));
}

// The crawl includes the copied waxing article, so at least one group exists.
TEST_F(ReportBinaryTest, NearDuplicatesInEveryFormat) {
  CrawlWithTraffic();
  RunResult table = box_.Run({"report-near-duplicates"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The two copies of the waxing article are one group.
  bool waxing = false;
  for (const std::string& line : Lines(table.out)) {
    // A table line holds the method, a similarity starting with 0.9, the count 2 and both URLs.
    if (line.starts_with("jaccard\t0.9") && line.find("\t2\t") != std::string::npos &&
        line.find("/blog/waxing-jackets-copy.html") != std::string::npos &&
        line.find("/blog/waxing-jackets.html") != std::string::npos) {
      waxing = true;
    }
  }
  EXPECT_TRUE(waxing) << table.out;
  // The method is matched without regard to case, and CSV echoes it as given.
  RunResult csv = box_.Run({"report-near-duplicates", "-o", "csv", "-method", "Jaccard"});
  ASSERT_EQ(csv.status, 0);
  EXPECT_THAT(csv.out, ::testing::StartsWith("method,similarity,count,urls\n"));
  EXPECT_THAT(csv.out, ::testing::ContainsRegex("\nJaccard,0\\.9[0-9]{2},2,\""));
  RunResult json = box_.Run({"report-near-duplicates", "-o", "json"});
  // With exceptions off, invalid JSON parses to a discarded value, so is_array fails with the
  // output shown instead of throwing.
  const nlohmann::json groups = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(groups.is_array()) << json.out;
  for (const nlohmann::json& g : groups) {
    // Every group has at least two URLs and a similarity above 0.5.
    EXPECT_GE(g["urls"].size(), 2u);
    EXPECT_GT(g["similarity_score"].get<double>(), 0.5);
  }
  RunResult yaml = box_.Run({"report-near-duplicates", "-o", "yaml"});
  // The YAML key is similarityscore, while JSON writes similarity_score.
  EXPECT_THAT(yaml.out, HasSubstr("similarityscore: "));

  // Semantic: embeddings asked of the stand-in, the method shown as typed.
  service_->ClearRequests();
  // The method is matched after trimming and without regard to case, and shown with its leading
  // space.
  RunResult semantic = box_.Run({"report-near-duplicates", "-method", " SEMANTIC"});
  ASSERT_EQ(semantic.status, 0) << semantic.err;
  EXPECT_THAT(semantic.out, HasSubstr(" SEMANTIC\t"));
  bool asked = false;
  for (const auto& req : service_->Requests()) {
    // The token must not appear in any request body or in stderr.
    if (req.path == "/api/proxy/gemini") asked = true;
    EXPECT_THAT(req.body, Not(HasSubstr("standin-token")));
  }
  EXPECT_TRUE(asked);
  EXPECT_THAT(semantic.err, Not(HasSubstr("standin-token")));
}

TEST_F(ReportBinaryTest, NearDuplicatesOfAnEmptyProperty) {
  ASSERT_EQ(box_.Run({"properties", "create", "Empty", site_->url()}).status, 0);
  // An empty property prints nothing in table form, only the header in CSV, null in JSON and [] in
  // YAML, and exits 0.
  EXPECT_EQ(box_.Run({"report-near-duplicates", "-property-id", "1"}).out, "");
  EXPECT_EQ(box_.Run({"report-near-duplicates", "-property-id", "1", "-o", "csv"}).out,
            "method,similarity,count,urls\n");
  EXPECT_EQ(box_.Run({"report-near-duplicates", "-property-id", "1", "-o", "json"}).out, "null\n");
  EXPECT_EQ(box_.Run({"report-near-duplicates", "-property-id", "1", "-o", "yaml"}).out, "[]\n");
}

}  // namespace
}  // namespace orbisk::testing
