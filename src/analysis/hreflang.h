// Alternate-language links of a page (<link rel="alternate" hreflang=...>):
// extraction into HreflangLink records and checks of their language codes
// and targets.
//
// A link counts when its tag is "link" (any letter case), its first rel
// attribute, lower-cased, contains "alternate", and its trimmed hreflang or
// href is not blank. The Document forms share one parse of the page; the
// forms taking HTML text parse it themselves (blank or unparsable HTML gives
// nothing).
//
// Thread-safety: re-entrant; the compiled language-code pattern is built on
// first use and read-only afterwards.
#ifndef ORBISK_ANALYSIS_HREFLANG_H_
#define ORBISK_ANALYSIS_HREFLANG_H_

#include <string_view>
#include <vector>

#include "html/document.h"
#include "model/result.h"

namespace orbisk::analysis {

// Issues in document order, for each alternate link with a non-blank
// hreflang: a code that is neither "x-default" nor a 2-8 letter primary tag
// with at most one 2-8 letter-or-digit subtag (ignoring case), then a blank
// href or one that looksLikeValidURL rejects.
std::vector<model::VerificationIssue> VerifyHreflang(const html::Document& doc,
                                                     std::string_view page_url);
std::vector<model::VerificationIssue> VerifyHreflang(std::string_view html,
                                                     std::string_view page_url);

// Alternate links with both a non-blank hreflang and a non-blank href, in
// document order: Lang is the trimmed code as written, Href the href
// resolved against `page_url` (the trimmed href when either does not parse).
// A link whose lower-cased code and normalised href repeat an earlier link's
// is dropped. Codes are not validated.
std::vector<model::HreflangLink> ExtractHreflang(const html::Document& doc,
                                                 std::string_view page_url);
std::vector<model::HreflangLink> ExtractHreflang(std::string_view html,
                                                 std::string_view page_url);

// False when `href` is empty, `base` does not parse, or `href` does not
// parse as a reference; otherwise true when the resolved URL has a scheme or
// `href` starts with "/" or "#".
bool looksLikeValidURL(std::string_view base, std::string_view href);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_HREFLANG_H_
