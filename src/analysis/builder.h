// The page result builder: turns one fetched HTML page, together with what
// the fetch learned about it, into a complete model::Result — titles and
// meta data, Open Graph and Twitter card tags, counts, canonical URL, the
// reader-view and main-content extractions, decoded and validated JSON-LD,
// security header checks and grade, hreflang links, WebMCP form tools,
// custom extractions, a content hash, the people, places, organisations and
// events its structured data names (analysis/entities.h) and the full list
// of SEO issues — and
// lists the page's same-site links for link discovery and every link as read
// from the page for the link store.
//
// The page is parsed once and its links are read once; the checks, both
// content extractors and the CSS extractors read that one html::Document,
// the link figures that one link list. A caller that has already parsed the
// page and read its links (the crawler, for the pages to visit) hands both
// in and nothing is parsed or walked again. Only XPath extractors parse the HTML
// a second time (libxml2), and only when present.
//
// Thread-safety: BuildResultFromHTML is a pure function of its input and may
// run on several threads at once. The schema registry used by JSON-LD
// validation is the only shared state it touches; the registry has its own
// lock. Each call hands the reader view to a helper thread the process keeps
// (or works it out itself when the helper is busy) while it builds the
// rest, and waits for it before returning.
#ifndef ORBISK_ANALYSIS_BUILDER_H_
#define ORBISK_ANALYSIS_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "analysis/builder_extractors.h"
#include "analysis/jsonld_registry.h"
#include "analysis/security_headers.h"
#include "html/document.h"
#include "model/links.h"
#include "model/result.h"

namespace orbisk::analysis {

// One fetched page and what the fetch learned about it.
struct PageInput {
  // The page's HTML as received (HTTP path) or as rendered (headless path).
  std::string html;
  // The page's final URL.
  std::string page_url;
  // Registrable domain of the crawl's start host.
  std::string site_domain;
  // Custom extractors; may be empty.
  std::vector<ExtractorConfig> extractors;
  int status_code = 0;
  int redirect_count = 0;
  // URLs from the first request to the page URL.
  std::vector<std::string> redirect_chain;
  int64_t response_time_ms = 0;
  // Content coding the server used, or empty.
  std::string content_encoding;
  // First X-Robots-Tag header value, or empty.
  std::string x_robots_tag;
  // From CollectHeaders; nullopt when the fetch had no header list.
  std::optional<SecurityHeaderMap> security_headers;
  // The robots tester's answer for the page URL.
  bool robots_disallowed = false;
  // JSON-LD validation mode ("google" or "strict"; see ValidateOptions).
  std::string jsonld_mode;
  // Registry for JSON-LD validation; null means the process-wide registry.
  Registry* registry = nullptr;
  // html::Document::Parse(html), when the caller already has it; it must
  // outlive the call. Null: the builder parses `html` itself.
  const html::Document* document = nullptr;
  // ReadLinks(*document), when the caller already read them. Absent: the
  // builder reads them from its parse.
  std::optional<model::LinkList> links;
};

struct BuiltPage {
  model::Result result;
  // Same-site links of the page in document order (extractSameDomainLinks).
  std::vector<std::string> same_site_links;
  // Every link of the page as read from its tree, for the link store.
  model::LinkList links;
};

// Builds the page result of `input`. Every extractor and check failure is
// local and leaves its fields empty; the only error is the one of
// html::Document::Parse when the document cannot be parsed at all
// (InvalidArgument "html document too large" for 2 GiB or more).
absl::StatusOr<BuiltPage> BuildResultFromHTML(PageInput input);

// SHA-256 of `text` trimmed and with every run of Unicode white space
// collapsed to one blank, as 64 lower-case hexadecimal digits; "" when the
// text is blank.
std::string computeContentHash(std::string_view text);

// The WebMCP tools declared by forms (form[data-webmcp-tool],
// form[rel='webmcp-tool']), in document order, each with InputSchema
// "declarative". Name: a non-empty data-webmcp-tool, else the name attribute
// when present (even empty), else "unnamed_tool". Description: the title
// attribute when present (even empty), else aria-label when present, else
// "Declarative WebMCP form tool".
std::vector<model::WebMCPTool> extractWebMCPFormTools(const html::Document& doc);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_BUILDER_H_
