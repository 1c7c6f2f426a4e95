// Link figures of a page: how many distinct pages it links to inside and
// outside the site, and which same-site pages it links to.
//
// Links are the href values of a elements, resolved against the page URL as
// RFC 3986 references (a <base> element is not consulted). Empty hrefs,
// fragment-only hrefs ("#x"), "javascript:" hrefs, references that do not
// resolve or resolve to a URL without host (mailto:, tel:) and non-content
// URLs (url::IsNonContentURL) are ignored.
//
// Thread-safety: pure functions; the Document is only read.
#ifndef ORBISK_ANALYSIS_BUILDER_LINKS_H_
#define ORBISK_ANALYSIS_BUILDER_LINKS_H_

#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"
#include "model/links.h"

namespace orbisk::analysis {

struct LinkCounts {
  int internal = 0;
  int external = 0;
};

// Distinct link targets (by url::NormalizeURL of the resolved URL, else the
// resolved URL): internal when the host shares the registrable domain of
// `site_domain`, external otherwise. Both are 0 when `page_url` does not
// parse.
LinkCounts countLinksByDomain(const html::Document& doc, std::string_view page_url,
                              std::string_view site_domain);

// url::NormalizeURL of each link whose host has `site_domain` as its
// registrable domain, each once, in document order. Empty when `page_url`
// does not parse.
std::vector<std::string> extractSameDomainLinks(const html::Document& doc,
                                                std::string_view page_url,
                                                std::string_view site_domain);

// Both of the above from one pass over the page's links (ReadLinks).
struct LinkSummary {
  LinkCounts counts;
  std::vector<std::string> same_site_links;
};
LinkSummary SummarizeLinks(const model::LinkList& links, std::string_view page_url,
                           std::string_view site_domain);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_BUILDER_LINKS_H_
