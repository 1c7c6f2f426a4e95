// CSS selectors over a parsed Document.
//
// Supported: type (`a`, case-insensitive for HTML elements, as written for
// SVG/MathML), universal `*`, `#id`, `.class`, attribute selectors `[a]`,
// `[a=v]`, `[a='v']`, `[a="v"]`, `[a~=v]`, `[a|=v]`, `[a^=v]`, `[a$=v]`,
// `[a*=v]` with an optional ` i` (ASCII case-insensitive) or ` s` flag,
// compound selectors, the combinators descendant (white space), child `>`,
// adjacent sibling `+` and general sibling `~`, selector lists with commas,
// and the pseudo-classes :first-child, :last-child, :only-child,
// :first-of-type, :last-of-type, :only-of-type, :nth-child(an+b),
// :nth-last-child(an+b), :nth-of-type(an+b), :nth-last-of-type(an+b),
// :root, :empty, :not(list), :is(list) and :where(list). CSS escapes work in
// names and strings.
//
// Attribute values, ids and classes match exactly and case-sensitively
// (rel="Canonical" does not match [rel='canonical']); attribute names match
// the lower-case name of HTML elements. An attribute is looked up by its
// first occurrence on the element. An unquoted attribute value may be any run
// of name characters ([width=100]).
//
// Thread-safety: a compiled Selector is immutable and may be shared between
// threads; copies are cheap (shared representation).

#ifndef ORBISK_HTML_SELECTOR_H_
#define ORBISK_HTML_SELECTOR_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "html/document.h"

namespace orbisk::html {

class Selector {
 public:
  struct Compiled;

  // Compiles a selector list. Fails with InvalidArgument
  // "invalid selector \"<text>\": <reason>" for text that is not a supported
  // selector (empty text, pseudo-elements, namespaces, :has and unknown
  // pseudo-classes included).
  static absl::StatusOr<Selector> Compile(std::string_view text);

  // True when `node` is an element that matches one of the selectors.
  bool Matches(Node node) const;

  const std::string& text() const;

 private:
  explicit Selector(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace orbisk::html

#endif  // ORBISK_HTML_SELECTOR_H_
