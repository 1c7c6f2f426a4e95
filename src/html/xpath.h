// XPath queries over HTML, for the custom XPath extractors.
//
// XPathDocument parses HTML with libxml2's forgiving HTML parser (recovery
// on, no network access, no entity loading, the document's own encoding
// declaration ignored: input is UTF-8) and evaluates XPath 1.0 expressions
// over the result. Each selected node yields its string value: the text of
// all text descendants of an element (comments excluded), the value of an
// attribute, the data of a text node. An expression with a scalar result
// (string(), count(), a comparison) yields that one value as text.
//
// Thread-safety: libxml2 is initialised once for the process; its error
// output is silenced per calling thread. One XPathDocument must not be
// queried from two threads at once; separate documents may be used in
// parallel.

#ifndef ORBISK_HTML_XPATH_H_
#define ORBISK_HTML_XPATH_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"

namespace orbisk::html {

class XPathDocument {
 public:
  // Fails with InvalidArgument "parse html for xpath: empty document" when
  // the parser yields no document (blank input).
  static absl::StatusOr<XPathDocument> Parse(std::string_view html);

  XPathDocument(XPathDocument&&) noexcept;
  XPathDocument& operator=(XPathDocument&&) noexcept;
  ~XPathDocument();

  // String values of the nodes `expression` selects, in document order.
  // Fails with InvalidArgument "invalid xpath expression \"<expr>\": <reason>"
  // when the expression does not compile or cannot be evaluated (unknown
  // function, evaluation limit exceeded).
  absl::StatusOr<std::vector<std::string>> Query(std::string_view expression) const;

 private:
  struct Impl;
  explicit XPathDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Parses `html` and runs one query; the errors of both steps.
absl::StatusOr<std::vector<std::string>> XPathQuery(std::string_view html,
                                                     std::string_view expression);

}  // namespace orbisk::html

#endif  // ORBISK_HTML_XPATH_H_
