// Resolution of relative link and media URLs in extracted content, so the
// article stays usable away from its page.
//
// Thread-safety: functions over a WorkTree the caller owns.

#ifndef ORBISK_EXTRACT_LINKS_H_
#define ORBISK_EXTRACT_LINKS_H_

#include <string>
#include <string_view>

#include "extract/work_tree.h"
#include "html/document.h"
#include "url/whatwg_url.h"

namespace orbisk::extract::internal {

// The URL relative references of the page resolve against: the first
// <base href> resolved against the page URL, else the page URL itself.
url::WhatwgURL DocumentBase(const html::Document& doc, const url::WhatwgURL& page);

// Rewrites, below `root`, a[href], img/source/video/audio/track/iframe/embed
// [src], img/source[srcset], video[poster] and object[data] to absolute URLs
// against `base`. A fragment-only href ("#notes") stays as written when the
// base is the page itself. Links to "javascript:" URLs are replaced by their
// content. Values that do not resolve are kept as written.
void ResolveLinks(WorkTree& t, uint32_t root, const url::WhatwgURL& base, bool base_is_page);

// `ref` resolved against `base`, or `ref` itself when it does not resolve.
std::string ResolveURL(std::string_view ref, const url::WhatwgURL& base);

}  // namespace orbisk::extract::internal

#endif  // ORBISK_EXTRACT_LINKS_H_
