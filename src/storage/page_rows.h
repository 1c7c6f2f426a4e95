// Conversion between a page result (model::Result) and its scrape_results
// row: the values the page upsert writes, and the result read back from a
// stored row as it was stored (reports/stored_pages.h works the JSON-LD
// findings out afresh on top).
//
// Each column's encoding is declared in the page table (page_columns.h):
// empty texts and zero numbers are NULL; structured fields are compact JSON
// (record keys in field order, map keys sorted, <, > and & escaped), which
// keeps the stored issue lists searchable for the exact text
// "severity":"error". Reading never fails: malformed or missing JSON gives
// empty or absent fields.
//
// Thread-safe: pure functions.
#ifndef ORBISK_STORAGE_PAGE_ROWS_H_
#define ORBISK_STORAGE_PAGE_ROWS_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "storage/queries.h"

namespace orbisk::storage {

// The key under which custom_extractions carries the page's agent tools (the
// JSON text of the tool list, as a string value).
inline constexpr std::string_view kWebMCPToolsKey = "__webmcp_tools";

// The row the page upsert writes for `result` under `property_id` (the
// columns the upsert does not write stay empty). The url is the page URL
// without its user name and password (url::StripUserInfo), normalised by
// url::NormalizeURL (the URL as it is when that is empty), and the id is the
// version-5 UUID of that url; the redirect chain and the URL of the Open
// Graph and Twitter records lose their user names and passwords too. open_graph_json and
// twitter_graph_json are always written; jsonld_json, the issue lists,
// security_headers and custom_extractions are the text null when empty;
// redirect_chain and hreflang_links are [] when empty; the accessibility
// columns are NULL unless the page was scanned; jsonld_schema_errors is
// always NULL.
ScrapeResult ResultToUpsertParams(int64_t property_id, const model::Result& result);

// The page result of a stored row, its issue lists as stored. Legacy
// JSON-LD findings in jsonld_schema_errors (errors, field prefixed to the
// message) are read when the SEO issue list is empty.
model::Result RowToResult(const ScrapeResult& row);

// RowToResult plus the six analytics figures (NULL gives 0).
model::Result AnalyticsRowToResult(const AnalyticsRow& row);

}  // namespace orbisk::storage

#endif  // ORBISK_STORAGE_PAGE_ROWS_H_
