/*
 * Lays out HTML as an A4 PDF in a freshly launched headless browser. The HTML becomes the document
 * of a new page's main frame, the page is printed, and the base64 data of the answer is decoded
 * into bytes. Once launch succeeds, the browser is closed whatever the outcome.
 */
#include "crawl/pdf.h"

#include <memory>

#include "absl/strings/escaping.h"
#include "common/absl_view.h"
#include "common/status_macros.h"
#include "crawl/browser.h"

namespace orbisk::crawl {

absl::StatusOr<std::string> PrintHTMLToPDF(const ContextPtr& ctx, std::string_view browser_path,
                                           std::string_view html) {
  ASSIGN_OR_RETURN(std::unique_ptr<Browser> browser,
                   Browser::Launch(ctx, std::string(browser_path)));
  // Errors inside this lambda leave only the lambda, so Close below still runs.
  absl::StatusOr<std::string> pdf = [&]() -> absl::StatusOr<std::string> {
    ASSIGN_OR_RETURN(std::unique_ptr<BrowserPage> page, browser->NewPage(ctx));
    ASSIGN_OR_RETURN(nlohmann::json tree, page->Call(ctx, "Page.getFrameTree"));
    const std::string frame_id = tree["frameTree"]["frame"].value("id", "");
    if (frame_id.empty()) return absl::InternalError("no frame to print");
    RETURN_IF_ERROR(page->Call(ctx, "Page.setDocumentContent",
                               {{"frameId", frame_id}, {"html", std::string(html)}})
                        .status());
    // A4 in inches, backgrounds printed.
    ASSIGN_OR_RETURN(nlohmann::json printed,
                     page->Call(ctx, "Page.printToPDF",
                                {{"paperWidth", 8.27},
                                 {"paperHeight", 11.69},
                                 {"marginTop", 0.4},
                                 {"marginBottom", 0.4},
                                 {"marginLeft", 0.4},
                                 {"marginRight", 0.4},
                                 {"printBackground", true}}));
    std::string bytes;
    // Undecodable data and empty data both count as no PDF.
    if (!absl::Base64Unescape(AV(printed.value("data", "")), &bytes) || bytes.empty()) {
      return absl::InternalError("the browser returned no PDF");
    }
    return bytes;
  }();
  // A close failure is dropped so that the print result decides the return.
  browser->Close().IgnoreError();
  if (!pdf.ok()) return Wrap(pdf.status(), "print to PDF");
  return pdf;
}

}  // namespace orbisk::crawl
