// On-page SEO checks of one page result: title and meta description, Open
// Graph and Twitter card tags, thin content, HTTP status, redirects and
// response time, H1 count, canonical URL, JSON-LD presence, images without
// alt text, favicon, X-Robots-Tag, compression, robots.txt exclusion and
// WebMCP tools. Each check is a small pure function returning its issues;
// Verify runs them all in a fixed order. ValidateJSONLDErrors is the entry
// to the JSON-LD validator for callers that hold a single decoded value.
//
// Lengths count Unicode code points after trimming Unicode white space;
// "blank" means empty after that trimming.
//
// The checks that read markup take a parsed html::Document so that one parse
// of a page serves every consumer; the overloads taking HTML text parse it
// themselves (blank or unparsable HTML yields no issue).
//
// Thread-safety: every function is re-entrant and may run on several threads
// at once; ValidateJSONLDErrors shares the process-wide schema registry,
// which has its own lock.
#ifndef ORBISK_ANALYSIS_SEO_CHECKS_H_
#define ORBISK_ANALYSIS_SEO_CHECKS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/types/span.h"
#include "analysis/jsonld_registry.h"
#include "html/document.h"
#include "model/result.h"
#include "nlohmann/json.hpp"
#include "url/generic_url.h"

namespace orbisk::analysis {

// Every check below, in this order: VerifyMeta, VerifyOpenGraph,
// VerifyTwitterCard, VerifyContent (on BestExtractedText), VerifyHTTP, the
// H1 count, VerifyCanonical, JSON-LD presence, VerifyImageAlts, VerifyIcon,
// VerifyXRobotsTag, compression, robots.txt exclusion, VerifyWebMCP.
// `doc` is the parse of `result.html`; when null and the HTML is not blank,
// Verify parses it once itself. A blank `result.html` skips the image and
// icon checks whatever `doc` is.
std::vector<model::VerificationIssue> Verify(const model::Result& result,
                                             const html::Document* doc = nullptr);

// Missing (error), under 30 or over 60 characters (warning) title; missing
// (error), under 120 or over 160 characters (warning) description.
std::vector<model::VerificationIssue> VerifyMeta(std::string_view title,
                                                 std::string_view description);

// One info issue per blank og:title, og:description, og:image.
std::vector<model::VerificationIssue> VerifyOpenGraph(const model::OpenGraph& og);

// An info issue when twitter:card is blank.
std::vector<model::VerificationIssue> VerifyTwitterCard(const model::TwitterGraph& card);

// An info issue when `text` has fewer than 300 words (runs of
// non-white-space characters).
std::vector<model::VerificationIssue> VerifyContent(std::string_view text);

// An error for a status other than 0 and 200 (Field: the code in decimal),
// a warning for 3 redirects or more, a warning above 2000 ms.
std::vector<model::VerificationIssue> VerifyHTTP(int status_code, int redirect_count,
                                                 int64_t response_time_ms);

// Missing canonical, unparsable canonical, canonical on the other of the
// www/apex host pair (info), or canonical naming a different page. Relative
// canonicals resolve against `page_url`; an unparsable page URL gives no
// issue once the canonical itself parses.
std::vector<model::VerificationIssue> VerifyCanonical(std::string_view canonical,
                                                      std::string_view page_url);

// One warning counting the img elements whose alt attribute is missing or
// blank; nothing when there is none.
std::vector<model::VerificationIssue> VerifyImageAlts(const html::Document& doc);
std::vector<model::VerificationIssue> VerifyImageAlts(std::string_view html);

// An info issue unless some link element has a rel containing "icon"
// (lower-cased) and a non-blank href. The Document form reports a document
// without icon link even when it came from blank HTML.
std::vector<model::VerificationIssue> VerifyIcon(const html::Document& doc);
std::vector<model::VerificationIssue> VerifyIcon(std::string_view html);

// A warning naming the directives among noindex, none, nofollow, noarchive,
// nosnippet, noimageindex that occur (as substrings, ignoring case) in the
// header value.
std::vector<model::VerificationIssue> VerifyXRobotsTag(std::string_view value);

// One warning per tool whose description is blank (Field "tool:<name>").
std::vector<model::VerificationIssue> VerifyWebMCP(absl::Span<const model::WebMCPTool> tools);

// The comparison key of a canonical URL: the lower-cased host name without
// port, then the escaped path ("/" when empty; when longer than one byte,
// without its trailing slashes). http://Example.com:8080/a/ and
// https://example.com/a?x=1 share the key "example.com/a".
std::string canonicalKey(const url::GenericURL& u);

// True when both URLs are given, their paths match as in canonicalKey, their
// lower-cased host names differ, and the names are equal once one leading
// "www." is removed from each (leaving a non-empty name).
bool isWWWApexHostVariant(const url::GenericURL* a, const url::GenericURL* b);

// The schema errors of `data` (a page's list of decoded JSON-LD values or a
// single value) under the first of `modes` ("" when none is given). A null
// value gives no errors. The first form validates on the process-wide
// registry.
std::vector<model::SchemaError> ValidateJSONLDErrors(
    const nlohmann::json& data, absl::Span<const std::string_view> modes = {});
std::vector<model::SchemaError> ValidateJSONLDErrors(
    Registry& registry, const nlohmann::json& data,
    absl::Span<const std::string_view> modes = {});

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_SEO_CHECKS_H_
