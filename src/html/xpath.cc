/*
 * Runs XPath queries over HTML with libxml2. Parse reads the markup once with libxml2's recovering
 * HTML parser; Impl owns the resulting document and frees it. Query compiles and evaluates one
 * expression against that document and returns strings: one per node for a node set, or a single
 * string for any other result. Both calls silence libxml2's error output on the calling thread
 * first, and Query puts the first error message it receives into its failure status. XPathQuery
 * does both steps for a one-off query.
 */
#include "html/xpath.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "html/ascii.h"
#include "absl/strings/str_cat.h"

namespace orbisk::html {
namespace {

// Bounds the work of one expression (steps of the evaluator).
constexpr unsigned long kOpLimit = 10'000'000;

// These no-op handlers replace libxml2's default error printing.
void SilentGeneric(void*, const char*, ...) {}
void SilentStructured(void*, xmlErrorPtr) {}

// Only the first error that carries a message is kept; later calls leave the string as it is.
void RecordError(void* user, xmlErrorPtr err) {
  auto* out = static_cast<std::string*>(user);
  if (out->empty() && err != nullptr && err->message != nullptr) {
    *out = std::string(StripAsciiSpace(err->message));
  }
}

// Initialises libxml2 once and silences its global error output on the
// calling thread (libxml2 keeps the handlers per thread).
void PrepareLibxml() {
  static std::once_flag once;
  // call_once runs xmlInitParser a single time across all threads, before any parse or query.
  std::call_once(once, [] { xmlInitParser(); });
  thread_local bool silenced = false;
  if (!silenced) {
    xmlSetGenericErrorFunc(nullptr, &SilentGeneric);
    xmlSetStructuredErrorFunc(nullptr, &SilentStructured);
    silenced = true;
  }
}

// These deleters let unique_ptr free each libxml2 object with its matching free function on every
// return path of Query.
struct XPathContextDeleter {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct CompExprDeleter {
  void operator()(xmlXPathCompExpr* c) const { xmlXPathFreeCompExpr(c); }
};
struct ObjectDeleter {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

// Copies a string that libxml2 allocated, then frees the original; null yields an empty string.
std::string TakeString(xmlChar* s) {
  if (s == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(s));
  xmlFree(s);
  return out;
}

}  // namespace

struct XPathDocument::Impl {
  ~Impl() {
    if (doc != nullptr) xmlFreeDoc(doc);
  }
  htmlDocPtr doc = nullptr;
};

XPathDocument::XPathDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XPathDocument::XPathDocument(XPathDocument&&) noexcept = default;
XPathDocument& XPathDocument::operator=(XPathDocument&&) noexcept = default;
XPathDocument::~XPathDocument() = default;

absl::StatusOr<XPathDocument> XPathDocument::Parse(std::string_view html) {
  PrepareLibxml();
  // htmlReadMemory takes an int length, so larger inputs are refused rather than cut short.
  if (html.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return absl::InvalidArgumentError("parse html for xpath: document too large");
  }
  // The options recover from broken markup, print no errors or warnings and fetch nothing from the
  // network. IGNORE_ENC ignores encoding declarations in the document, so the input is read as the
  // UTF-8 passed below.
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;
  htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                  options);
  if (doc == nullptr) return absl::InvalidArgumentError("parse html for xpath: empty document");
  auto impl = std::make_unique<Impl>();
  impl->doc = doc;
  return XPathDocument(std::move(impl));
}

absl::StatusOr<std::vector<std::string>> XPathDocument::Query(std::string_view expression) const {
  PrepareLibxml();
  auto fail = [&](std::string_view why) {
    return absl::InvalidArgumentError(
        absl::StrCat("invalid xpath expression \"", std::string(expression), "\": ", std::string(why)));
  };
  // The expression reaches libxml2 as a C string, where an embedded NUL would silently end it
  // early.
  if (expression.find('\0') != std::string_view::npos) return fail("NUL byte in expression");
  std::unique_ptr<xmlXPathContext, XPathContextDeleter> ctx(xmlXPathNewContext(impl_->doc));
  if (ctx == nullptr) return absl::ResourceExhaustedError("xpath: cannot create context");
  std::string error;
  // error lives until Query returns, so RecordError can fill it during both compilation and
  // evaluation.
  ctx->userData = &error;
  ctx->error = &RecordError;
  // With this limit set, an expression that needs more than kOpLimit evaluator steps stops with an
  // error instead of running on.
  ctx->opLimit = kOpLimit;
  const std::string expr(expression);
  std::unique_ptr<xmlXPathCompExpr, CompExprDeleter> comp(
      xmlXPathCtxtCompile(ctx.get(), reinterpret_cast<const xmlChar*>(expr.c_str())));
  if (comp == nullptr) return fail(error.empty() ? "does not compile" : error);
  std::unique_ptr<xmlXPathObject, ObjectDeleter> obj(xmlXPathCompiledEval(comp.get(), ctx.get()));
  if (obj == nullptr) return fail(error.empty() ? "cannot be evaluated" : error);
  std::vector<std::string> out;
  // A node set gives each node's string value in set order, for example an element's text content.
  // Numbers, booleans and strings are cast to one string, so count(//p) on three paragraphs gives
  // "3".
  if (obj->type == XPATH_NODESET) {
    // A null node set is read as an empty one and yields an empty vector.
    if (obj->nodesetval != nullptr) {
      for (int i = 0; i < obj->nodesetval->nodeNr; ++i) {
        out.push_back(TakeString(xmlXPathCastNodeToString(obj->nodesetval->nodeTab[i])));
      }
    }
  } else {
    out.push_back(TakeString(xmlXPathCastToString(obj.get())));
  }
  return out;
}

// This parses the page on every call; to run several expressions against one page, Parse it once
// and call Query on the result.
absl::StatusOr<std::vector<std::string>> XPathQuery(std::string_view html,
                                                     std::string_view expression) {
  auto doc = XPathDocument::Parse(html);
  if (!doc.ok()) return doc.status();
  return doc->Query(expression);
}

}  // namespace orbisk::html
