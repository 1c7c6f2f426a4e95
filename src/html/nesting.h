// Bounds the element nesting depth of HTML before tree building.
//
// The HTML5 tree builder checks element scope by walking the stack of open
// elements, so its cost grows with the square of the nesting depth (100,000
// nested divs take many seconds). LimitNestingDepth tokenises the markup the
// way the HTML5 tokenizer does (comments, raw text and RCDATA elements,
// quoted attribute values), tracks an estimate of the stack of open elements
// with the common implied end tags, and removes the start tags (and their
// matching end tags) of elements that would open below `max_depth`; their
// content stays, attached to the element at the limit, as browsers do.
// Raw text elements (script, style, textarea, title, ...) are never removed.
//
// Thread-safety: pure function.

#ifndef ORBISK_HTML_NESTING_H_
#define ORBISK_HTML_NESTING_H_

#include <string>
#include <string_view>

namespace orbisk::html {

// Writes the rewritten markup to *out and returns true when some element
// would nest deeper than `max_depth`; returns false and leaves *out alone
// otherwise.
bool LimitNestingDepth(std::string_view html, int max_depth, std::string* out);

// True for the HTML elements whose content the tokenizer reads as text, not
// markup (script, style, textarea, title, ...); `lower_name` in lower case.
bool IsTextOnlyElement(std::string_view lower_name);

}  // namespace orbisk::html

#endif  // ORBISK_HTML_NESTING_H_
