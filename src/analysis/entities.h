// The named entities a page declares about itself: the people, places,
// organisations and events of its structured data (JSON-LD and microdata),
// read without guessing from the prose, so the result is deterministic and
// needs no network.
//
// An item counts when one of its types is Person, Place, Organization or
// Event, or a subclass of one of them in the vocabulary given (with an
// incomplete vocabulary, or none, only the four names themselves count). Of
// such items the page names:
//   - the top-level items (a JSON-LD block, its list elements and the
//     members of its "@graph"; a microdata item that is no property of
//     another), and
//   - the items held, at any depth, by one of the properties author,
//     publisher, location, performer, organizer, about and mentions.
// An item's entity is its `name` (a text, the first text of a list, or an
// object's "@value"), trimmed with inner white-space runs collapsed. A type
// that is both an organisation and a place (LocalBusiness and its kin)
// counts as an organisation. Each list keeps a name once (compared ignoring
// letter case, first spelling kept), in document order, and holds at most
// kMaxEntityNames names.
//
// Thread-safety: pure functions of their arguments; the vocabulary is
// immutable.
#ifndef ORBISK_ANALYSIS_ENTITIES_H_
#define ORBISK_ANALYSIS_ENTITIES_H_

#include <cstddef>
#include <optional>
#include <string_view>

#include "analysis/jsonld_registry.h"
#include "html/document.h"
#include "model/result.h"
#include "nlohmann/json.hpp"

namespace orbisk::analysis {

// Names kept per list, so a page listing thousands of items stays a small
// row.
inline constexpr size_t kMaxEntityNames = 100;

// The entities of a page whose decoded JSON-LD blocks are `jsonld` (a list,
// or null for none) and whose tree is `doc` (null: no microdata is read).
// `html` is the page's source, used to skip the microdata walk on pages
// that carry none. nullopt when the page names no entity.
std::optional<model::ExtractedEntities> ExtractEntities(const nlohmann::json& jsonld,
                                                        const html::Document* doc,
                                                        std::string_view html,
                                                        const Vocabulary* vocabulary);

// True when `html` may hold microdata items (an itemscope attribute).
bool MayHaveMicrodata(std::string_view html);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_ENTITIES_H_
