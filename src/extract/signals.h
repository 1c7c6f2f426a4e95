// Content signals shared by the extractors: class/id keyword sets, class
// weights, visibility, byline candidates, phrasing content, data tables and
// embedded-video sources.
//
// Keyword matching is ASCII case-insensitive. A keyword matches either
// anywhere in the class and id text (substring keywords) or only as a whole
// token between separators (token keywords such as "ad", which would
// otherwise match "header" or "shadow").
//
// Thread-safety: pure functions over a WorkTree the caller owns.

#ifndef ORBISK_EXTRACT_SIGNALS_H_
#define ORBISK_EXTRACT_SIGNALS_H_

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "extract/work_tree.h"

namespace orbisk::extract::internal {

class KeywordSet {
 public:
  KeywordSet(std::initializer_list<std::string_view> substrings,
             std::initializer_list<std::string_view> tokens);
  // True when `text` (class and id) holds one of the keywords.
  bool Matches(std::string_view text) const;

 private:
  // Substring keywords by their first character.
  std::array<std::vector<std::string>, 256> by_first_;
  bool matches_empty_ = false;  // an empty keyword is in every text
  std::vector<std::string> tokens_;
};

// Containers that are rarely the article (comments, footers, menus, ...).
const KeywordSet& UnlikelyKeywords();
// Words that rescue an unlikely container ("article", "content", "main", ...).
const KeywordSet& MaybeCandidateKeywords();
const KeywordSet& PositiveKeywords();
const KeywordSet& NegativeKeywords();
// Share and social widgets.
const KeywordSet& ShareKeywords();
// Byline containers.
const KeywordSet& BylineKeywords();

// +25 for a positive and -25 for a negative class, the same for the id.
int ClassWeight(const WorkTree& t, uint32_t node);

// False for elements hidden by the hidden attribute, aria-hidden="true" or
// an inline display:none / visibility:hidden style.
bool IsProbablyVisible(const WorkTree& t, uint32_t node);

// ARIA roles of page furniture (menu, navigation, complementary, dialog...).
bool HasUnlikelyRole(const WorkTree& t, uint32_t node);

// True for a text node, a phrasing element, or an a/del/ins element whose
// children are all phrasing content.
bool IsPhrasingContent(const WorkTree& t, uint32_t node);

// A text node of white space only, or a br element.
bool IsWhitespaceNode(const WorkTree& t, uint32_t node);

// An element with no text and no children other than br and hr.
bool IsElementWithoutContent(const WorkTree& t, uint32_t node);

// True when some descendant is a block that should stop a div from being
// read as a paragraph (div, p, table, list, pre, blockquote, img...).
bool HasChildBlockElement(const WorkTree& t, uint32_t node);

// True when the element's only element child is `tag` and it has no text
// of its own.
bool HasSingleTagInside(const WorkTree& t, uint32_t node, Tag tag);

// Classifies every table below `root` as a data table (kept) or a layout
// table, setting WNode::data_table.
void MarkDataTables(WorkTree& t, uint32_t root);

// Teaser items: runs of three or more sibling list items or boxes (li,
// div, article, section or custom elements) of one kind (tag and class)
// that each lead with a headline link (a link of 15 or more
// characters that holds the item's first text or sits in a heading) and
// hold little text (under 800 characters) but more than the link (a
// summary, byline or picture) - the related, trending and "more from"
// lists around an article. Sets (*out)[item] for each item
// below `root` (`out` is resized to the tree's size).
void MarkTeasers(const WorkTree& t, uint32_t root, std::vector<bool>* out);

// True for a short line that only dates the page ("Updated 1:39 am EST,
// Wednesday, November 20, 2019", "By Ann Lee on Monday, May 4th, 2020 at
// 11:08 a.m.", "PUBLISHED: 10:48, Tue, Nov 19, 2019"): at most 160
// characters with a year or a clock time, a month, weekday, numeric date or
// clock time, and no more than five other words (names, agencies).
bool LooksLikeDateline(std::string_view text);

// True when a URL or attribute text points at a known video player.
bool IsVideoSource(std::string_view text);
// True for an embed, object or iframe element that plays a video.
bool IsVideoEmbed(const WorkTree& t, uint32_t node);

// Share of the words of `b` that also occur in `a`, 0-1 (case-insensitive,
// split at non-alphanumeric characters).
double TextSimilarity(std::string_view a, std::string_view b);

// Number of words (runs of non-white-space characters).
size_t WordCount(std::string_view s);

}  // namespace orbisk::extract::internal

#endif  // ORBISK_EXTRACT_SIGNALS_H_
