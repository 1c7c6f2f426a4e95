/*
 * Tests the sitemap reader, the reader of robots.txt Sitemap lines, and discovery against a local
 * HTTP server. Helpers build urlset and index documents and gzip bodies. The fixture maps each
 * request path to a content type and body, and answers any other path with a 404 HTML page. The
 * discovery tests check, for each fetched file, its URL, type, source, entry count, error prefix
 * and off-host skip count. They also cover the /sitemap.xml fallback, the file limit and a site
 * that never answers.
 */
#include "crawl/sitemaps.h"

#include <zlib.h>

#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/loopback.h"

namespace orbisk::crawl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Copies the status message into a std::string so gmock matchers such as StartsWith can take it.
std::string Msg(const absl::Status& s) { return std::string(s.message()); }

// Builds a urlset with an XML declaration and one <url><loc> per address, one per line, in the
// given order.
std::string Urlset(const std::vector<std::string>& locs) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      "\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const std::string& loc : locs) absl::StrAppend(&xml, "<url><loc>", loc, "</loc></url>\n");
  return xml + "</urlset>\n";
}

// Builds a sitemap index without an XML declaration, so the reader is also tested on documents
// that start directly with the root element.
std::string Index(const std::vector<std::string>& locs) {
  std::string xml = "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (const std::string& loc : locs) {
    absl::StrAppend(&xml, "<sitemap><loc>", loc, "</loc></sitemap>");
  }
  return xml + "</sitemapindex>";
}

std::string Gzip(const std::string& data) {
  z_stream zs{};
  // A windowBits of 15 + 16 makes zlib write a gzip header and trailer rather than a zlib wrapper,
  // as a .gz sitemap on a server would have.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // compressBound covers the deflate data, and the extra 64 bytes leave room for the gzip header
  // and trailer, so a single Z_FINISH call can finish the stream.
  std::string out(compressBound(data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = data.size();
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = out.size();
  deflate(&zs, Z_FINISH);
  // Trims the buffer to the bytes deflate actually produced.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A single urlset covers several rules. The &amp; entity is decoded and the blanks around the loc
// are dropped. The image:loc extension element does not become the entry's loc. Both the
// lastmod-only <url> and the empty <url/> are skipped, which leaves 2 entries. The priority "high"
// cannot be read as a number, so it stays nullopt.
TEST(ParseSitemapTest, ReadsEntriesOfBothKinds) {
  absl::StatusOr<ParsedSitemap> urlset = ParseSitemap(R"(<?xml version="1.0"?>
<!-- made by hand -->
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"
        xmlns:image="http://www.google.com/schemas/sitemap-image/1.1">
  <url>
    <loc> https://shop.example/a?x=1&amp;y=2 </loc>
    <lastmod>2024-05-01</lastmod><changefreq>weekly</changefreq><priority>0.8</priority>
    <image:image><image:loc>https://shop.example/a.png</image:loc></image:image>
  </url>
  <url><lastmod>2024-05-02</lastmod></url>
  <url/>
  <url><loc>https://shop.example/b</loc><priority>high</priority></url>
</urlset>)");
  ASSERT_TRUE(urlset.ok()) << urlset.status();
  EXPECT_EQ(urlset->type, "urlset");
  ASSERT_EQ(urlset->entries.size(), 2u);
  EXPECT_EQ(urlset->entries[0].loc, "https://shop.example/a?x=1&y=2");
  EXPECT_EQ(urlset->entries[0].lastmod, "2024-05-01");
  EXPECT_EQ(urlset->entries[0].changefreq, "weekly");
  EXPECT_EQ(urlset->entries[0].priority, 0.8);
  EXPECT_EQ(urlset->entries[1].loc, "https://shop.example/b");
  EXPECT_EQ(urlset->entries[1].priority, std::nullopt);

  absl::StatusOr<ParsedSitemap> index = ParseSitemap(Index({"https://shop.example/s1.xml"}));
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(index->type, "sitemapindex");
  EXPECT_EQ(index->entries.at(0).loc, "https://shop.example/s1.xml");
}

TEST(ParseSitemapTest, HostileAndBrokenDocuments) {
  // Each of the 11 entity levels refers 10 times to the level below, so &l11; would expand to
  // 10^11 copies of "ha"; the test passes only if the DOCTYPE is refused before any expansion.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE urlset [\n<!ENTITY l0 \"ha\">\n";
  for (int i = 1; i < 12; ++i) {
    absl::StrAppend(&laughs, "<!ENTITY l", i, " \"");
    for (int j = 0; j < 10; ++j) absl::StrAppend(&laughs, "&l", i - 1, ";");
    laughs += "\">\n";
  }
  laughs += "]>\n<urlset><url><loc>&l11;</loc></url></urlset>";
  const std::pair<std::string, std::string> cases[] = {
      {laughs, "sitemap has a DOCTYPE; refused"},
      {"<!-- x --><!doctype urlset><urlset/>", "sitemap has a DOCTYPE; refused"},
      {Urlset({"https://x/a"}).substr(0, 90), "sitemap is not well-formed XML: "},
      {"<!DOCTYPE html><html><body>Not found</body></html>", "sitemap has a DOCTYPE; refused"},
      {"<html><body>Not found</body></html>", "not a sitemap: root element <html>"},
      {"User-agent: *\nDisallow:\n", "sitemap is not well-formed XML"},
      {"", "sitemap is not well-formed XML"},
      {std::string("<urlset>\0</urlset>", 18), "sitemap is not well-formed XML"},
  };
  for (const auto& [xml, error] : cases) {
    const absl::Time start = absl::Now();
    absl::StatusOr<ParsedSitemap> parsed = ParseSitemap(xml);
    // Each case must finish within 2 seconds, so an entity expansion or a hang fails the test.
    EXPECT_LT(absl::Now() - start, absl::Seconds(2));
    ASSERT_FALSE(parsed.ok()) << xml;
    // StartsWith is used because the well-formedness error appends the parser's own reason after
    // the fixed prefix.
    EXPECT_THAT(Msg(parsed.status()), ::testing::StartsWith(error)) << xml;
  }
}

// 60,000 entries against the default limit of 50,000. The first 50,000 are kept in document order,
// so the last kept entry is p49999, and truncated is set.
TEST(ParseSitemapTest, KeepsAtMostTheProtocolsLimit) {
  std::vector<std::string> locs;
  for (int i = 0; i < 60000; ++i) locs.push_back(absl::StrCat("https://shop.example/p", i));
  absl::StatusOr<ParsedSitemap> parsed = ParseSitemap(Urlset(locs));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->entries.size(), 50000u);
  EXPECT_TRUE(parsed->truncated);
  EXPECT_EQ(parsed->entries.back().loc, "https://shop.example/p49999");
}

TEST(RobotsSitemapURLsTest, ReadsSitemapLinesInAnyCase) {
  // The field name matches in any case, and a trailing \r is tolerated. The " # main" comment is
  // dropped and /s.xml is resolved against the robots URL. The repeated /s.xml is dropped, and an
  // empty "Sitemap:" and a "Sitemaps:" line are both ignored.
  EXPECT_THAT(RobotsSitemapURLs("User-agent: *\nDisallow: /x\r\nSITEMAP: /s.xml # main\n"
                                "sitemap:https://cdn.example/s.xml\nSitemap: /s.xml\nSitemap:\n"
                                "Sitemaps: /no.xml\n",
                                "https://shop.example/robots.txt"),
              ElementsAre("https://shop.example/s.xml", "https://cdn.example/s.xml"));
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each connection answers at most one request, so every fetch needs a connection of its own.
    site_.server().set_keep_alive_max_count(1);
    // The ".*" pattern sends every GET path to the files_ map.
    site_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("<html>missing</html>", "text/html");
        return;
      }
      // The map value is {type, body}, while set_content takes the body first.
      res.set_content(it->second.second, it->second.first);
    });
    site_.Start();
  }
  void Serve(const std::string& path, const std::string& body,
             const std::string& type = "application/xml") {
    files_[path] = {type, body};
  }
  std::string U(const std::string& path) { return site_.URL(path); }

  // Request path to {content type, body}.
  std::map<std::string, std::pair<std::string, std::string>> files_;
  orbisk::testing::HttpServer site_;
  ContextPtr ctx_ = Context::Background();
};

// The index lists itself, one off-host sitemap and a chain deeper -> deepest -> too-deep. The
// expected files show these outcomes. The self-reference is not fetched a second time. The
// off-host entry is counted as skipped, not kept. A 404 and a broken document are recorded with
// errors. deepest.xml is the third index level, so it gets the nesting error and too-deep.xml is
// never fetched.
TEST_F(DiscoveryTest, FollowsRobotsIndexesAndGzipOnTheSiteOnly) {
  Serve("/robots.txt",
        "Sitemap: /index.xml\nSitemap: https://elsewhere.example/s.xml\nSitemap: /index.xml\n",
        "text/plain");
  Serve("/index.xml", Index({U("/index.xml"), U("/a.xml.gz"), U("/broken.xml"), U("/missing.xml"),
                             "https://elsewhere.example/x.xml", U("/deeper.xml")}));
  Serve("/a.xml.gz",
        Gzip(Urlset({U("/"), U("/p1"), "https://elsewhere.example/p", "https://elsewhere.example/q"})),
        "application/gzip");
  Serve("/broken.xml", "<urlset><url><loc>" + U("/x"));
  Serve("/deeper.xml", Index({U("/deepest.xml")}));
  Serve("/deepest.xml", Index({U("/too-deep.xml")}));
  Serve("/too-deep.xml", Urlset({U("/never")}));

  // The start address is a page, not the site root, yet /robots.txt is still found.
  SitemapDiscovery found = DiscoverSitemaps(ctx_, U("/start"));
  EXPECT_TRUE(found.reached_site);
  std::vector<std::tuple<std::string, std::string, std::string, size_t, std::string>> got;
  for (const FetchedSitemap& f : found.files) {
    // Strips the server prefix from each URL and keeps 30 bytes of each error, so the comparison
    // does not depend on the port or on parser wording.
    got.emplace_back(f.url.substr(U("").size()), f.type, f.source, f.entries.size(),
                     f.error.substr(0, 30));
  }
  EXPECT_THAT(got,
              ElementsAre(std::make_tuple("/index.xml", "sitemapindex", "robots", 5u, ""),
                          std::make_tuple("/a.xml.gz", "urlset", "index", 2u, ""),
                          std::make_tuple("/broken.xml", "unknown", "index", 0u,
                                          "sitemap is not well-formed XML"),
                          std::make_tuple("/missing.xml", "unknown", "index", 0u, "HTTP 404"),
                          std::make_tuple("/deeper.xml", "sitemapindex", "index", 1u, ""),
                          std::make_tuple("/deepest.xml", "sitemapindex", "index", 1u,
                                          "sitemap index nested more than")));
  // a.xml.gz kept its 2 own-host URLs and skipped the 2 on elsewhere.example; the index skipped
  // its one off-host child.
  EXPECT_EQ(found.files[1].skipped_other_host, 2);
  EXPECT_EQ(found.files[0].skipped_other_host, 1);
}

TEST_F(DiscoveryTest, FallsBackToSitemapXmlAndIgnoresAWrongGuess) {
  // With no robots.txt and a 404 at /sitemap.xml, the site still counts as reached, but the
  // guessed file is left out.
  SitemapDiscovery none = DiscoverSitemaps(ctx_, U("/"));
  EXPECT_TRUE(none.reached_site);
  EXPECT_THAT(none.files, IsEmpty());

  // An HTML page served at /sitemap.xml is not XML, so the guess is dropped rather than reported
  // as an error.
  Serve("/sitemap.xml", "<!doctype html><html><body>app shell</body></html>", "text/html");
  EXPECT_THAT(DiscoverSitemaps(ctx_, U("/")).files, IsEmpty());

  Serve("/sitemap.xml", Urlset({U("/a")}));
  SitemapDiscovery one = DiscoverSitemaps(ctx_, U("/"));
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_EQ(one.files[0].source, "default");
  EXPECT_EQ(one.files[0].status_code, 200);
  EXPECT_EQ(one.files[0].entries.at(0).loc, U("/a"));
}

TEST_F(DiscoveryTest, FileLimitAndUnreachableSite) {
  std::vector<std::string> children;
  for (int i = 0; i < 5; ++i) {
    children.push_back(U(absl::StrCat("/s", i, ".xml")));
    Serve(absl::StrCat("/s", i, ".xml"), Urlset({U(absl::StrCat("/p", i))}));
  }
  // The index at /sitemap.xml names 5 children, but max_files of 3 allows only the index and its
  // first 2 children.
  Serve("/sitemap.xml", Index(children));
  SitemapLimits limits;
  limits.max_files = 3;
  SitemapDiscovery found = DiscoverSitemaps(ctx_, U("/"), limits);
  EXPECT_EQ(found.files.size(), 3u);
  EXPECT_TRUE(found.file_limit_reached);

  // The handler sends nothing, so no request gets an answer and reached_site stays false.
  orbisk::testing::RawServer closes([](int, const std::string&) {});
  SitemapDiscovery down = DiscoverSitemaps(ctx_, closes.URL());
  EXPECT_FALSE(down.reached_site);
}

}  // namespace
}  // namespace orbisk::crawl
