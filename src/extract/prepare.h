// Document preparation and output clean-up shared by the extractors.
//
// Thread-safety: functions over a WorkTree the caller owns.

#ifndef ORBISK_EXTRACT_PREPARE_H_
#define ORBISK_EXTRACT_PREPARE_H_

#include <cstdint>

#include "extract/work_tree.h"

namespace orbisk::extract::internal {

// Removes what is never content (script, style, template, noscript after
// lending its image to a lazy-loading placeholder, link, meta), turns font
// elements into spans, and turns runs of two or more <br> into paragraph
// breaks.
void PrepareBody(WorkTree& t, uint32_t root);

// Drops presentational attributes (style, align, bgcolor, border, ...) below
// `root`, and width/height on tables and cells.
void CleanPresentation(WorkTree& t, uint32_t root);

// Gives lazily loaded images their real source from data-src-like
// attributes and drops tiny data: placeholders.
void FixLazyImages(WorkTree& t, uint32_t root);

// Replaces tables of one cell by the cell's content (a p for phrasing
// content, else a div).
void UnwrapSingleCellTables(WorkTree& t, uint32_t root);

// Final tidying of extracted content: removes empty divs and sections,
// collapses a div or section that only wraps another one, and drops class
// attributes.
void SimplifyContent(WorkTree& t, uint32_t root);

}  // namespace orbisk::extract::internal

#endif  // ORBISK_EXTRACT_PREPARE_H_
