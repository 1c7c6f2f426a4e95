// Plain text of HTML content as the extractors write it: one line per
// block (paragraph, heading, list item, table row...), white space collapsed
// within lines, blank lines dropped, script and style text left out.
//
// Thread-safety: pure functions; the Document is only read.

#ifndef ORBISK_EXTRACT_PLAIN_TEXT_H_
#define ORBISK_EXTRACT_PLAIN_TEXT_H_

#include <string>

#include "html/document.h"

namespace orbisk::extract {

// Plain text of `node` (an element or the document node) of `doc`.
std::string PlainText(const html::Document& doc, html::Node node);

}  // namespace orbisk::extract

#endif  // ORBISK_EXTRACT_PLAIN_TEXT_H_
