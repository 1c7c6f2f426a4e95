// Shapes of page furniture that both extractors drop from an article:
// picture captions and credits, boxes around text fields (sign-up, search
// and comment boxes), pop-up cards nested in sentences, short paragraphs
// that are all link ("Related: ...") and blocks that only print the page's
// own address. Each test is structural (tags, text and link measures,
// class words common to page templates), never a site's own names.
//
// Thread-safety: functions over a WorkTree the caller owns.

#ifndef ORBISK_EXTRACT_FURNITURE_H_
#define ORBISK_EXTRACT_FURNITURE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/signals.h"
#include "extract/work_tree.h"

namespace orbisk::extract::internal {

// Class and id words that mark an article body ("entry-content",
// "article-body", the token "story", ...).
const KeywordSet& ContentKeywords();

// <article>, <main>, role="main", itemprop="articleBody" or a content
// class: an element that says it holds the article.
bool IsMarkedArticle(const WorkTree& t, uint32_t node);

// An element that schema.org microdata marks as page furniture: an
// itemtype of WPSideBar, WPFooter, WPHeader, WPAdBlock,
// SiteNavigationElement, Comment or UserComments, or itemprop="comment".
bool IsMicrodataFurniture(const WorkTree& t, uint32_t node);

// Removes below `root` figcaption elements, elements of a caption or
// credit class (not id) with under 600 characters, and the words of figures that
// hold only a picture and under 600 characters (the picture stays).
// Figures with a quote, table, list or code keep everything but their
// figcaption. With `outside_figures_only`, figures and their captions are
// left alone and only the caption-class elements outside them go.
void RemoveCaptions(WorkTree& t, uint32_t root, bool outside_figures_only = false);

// Removes the box around each visible text field below `root`: the
// highest ancestor with under 400 characters that is not a marked article.
void RemoveFieldBoxes(WorkTree& t, uint32_t root);

// A span inside a paragraph that holds only phrasing content, a picture,
// three or more links and under 600 characters: a card shown on hover (a
// person's latest stories), not part of the sentence.
bool IsPopupCard(const WorkTree& t, uint32_t node);

// A p or div without nested blocks, under 200 characters, with a link,
// more than 70% link text and at most three words outside links, that is
// not in a list or table: a pointer elsewhere ("Related: ...", "READ MORE:
// ...").
bool IsLinkOnlyNote(const WorkTree& t, uint32_t node);

// Removes the dateline blocks (see LooksLikeDateline) that come before the
// first paragraph of prose below `root` (a block of 100 or more characters
// that is no dateline). Returns the number removed.
int RemoveLeadingDatelines(WorkTree& t, uint32_t root);

// True when most of the element's text (and 40 characters or more) is in
// blockquotes: an embedded post or a pull quote, which quotes content even
// when its wrapper's class says "social" or "media".
bool WrapsQuote(const WorkTree& t, uint32_t node);

// An http(s) address without its scheme and trailing slashes, for
// comparing a block's text with the page's address; "" for other text.
std::string AddressKey(std::string_view url);

}  // namespace orbisk::extract::internal

#endif  // ORBISK_EXTRACT_FURNITURE_H_
