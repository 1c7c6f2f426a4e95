// Printing an HTML document to PDF in headless Chromium (the browser of
// browser.h, driven over its DevTools pipe): A4 pages with backgrounds
// printed, the page's own print style sheet applied.
//
//   ASSIGN_OR_RETURN(std::string pdf, crawl::PrintHTMLToPDF(ctx, "", html));
//
// Thread-safety: each call starts and closes its own browser.
#ifndef ORBISK_CRAWL_PDF_H_
#define ORBISK_CRAWL_PDF_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "common/context.h"

namespace orbisk::crawl {

// The PDF bytes of `html`, laid out by the browser found by
// FindBrowser(`browser_path`). The document is handed to the page directly:
// nothing is written to disk. Errors: the browser's ("launch browser: ...")
// and "print to PDF: <reason>".
absl::StatusOr<std::string> PrintHTMLToPDF(const ContextPtr& ctx, std::string_view browser_path,
                                           std::string_view html);

}  // namespace orbisk::crawl

#endif  // ORBISK_CRAWL_PDF_H_
