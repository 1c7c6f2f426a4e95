// Text helpers for page content: Unicode white space, trimming, collapsing
// and word counting over UTF-8 text.
//
// White space is the Unicode White_Space set: U+0009-U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. Invalid UTF-8 bytes are kept and never count as white space.
//
// Thread-safety: pure functions.

#ifndef ORBISK_HTML_TEXT_H_
#define ORBISK_HTML_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace orbisk::html {

class Document;

// True for a code point in the Unicode White_Space set.
bool IsUnicodeSpace(char32_t c);

// `s` without leading and trailing white space.
std::string_view TrimSpace(std::string_view s);

// Splits `s` at runs of white space and joins the pieces with one blank
// ("  a \n b\t" -> "a b"); blank input gives "".
std::string CollapseWhitespace(std::string_view s);

// Number of maximal runs of non-white-space characters.
size_t CountWords(std::string_view s);

// Text() of the body element, not trimmed ("" without body).
std::string BodyText(const Document& doc);

// VisibleText() of the body element with white space collapsed.
std::string VisibleBodyText(const Document& doc);

// Concatenated Text() of every element named "title" in document order, any
// namespace (an inline SVG title counts too), not trimmed.
std::string TitleText(const Document& doc);

// Appends `s` as HTML serialisation writes text: "&", "<", ">" and U+00A0
// escaped, and '"' too when `attribute` (the text is an attribute value).
void AppendEscapedHTML(std::string_view s, bool attribute, std::string* out);

// Elements of the HTML namespace whose text children are written unescaped.
bool IsRawTextElement(std::string_view name);

}  // namespace orbisk::html

#endif  // ORBISK_HTML_TEXT_H_
