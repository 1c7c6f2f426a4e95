// The schema.org vocabulary release compiled into the program (the file
// data/schemaorg/schemaorg-all-https.jsonld of the source tree), the last
// source of the JSON-LD checks' vocabulary when neither the cache file nor a
// download gives one.
//
// Thread-safe: constant data.
#ifndef ORBISK_ANALYSIS_BUILTIN_VOCABULARY_H_
#define ORBISK_ANALYSIS_BUILTIN_VOCABULARY_H_

#include <string_view>

namespace orbisk::analysis {

// The bytes of the built-in vocabulary file.
std::string_view BuiltinVocabulary();

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_BUILTIN_VOCABULARY_H_
