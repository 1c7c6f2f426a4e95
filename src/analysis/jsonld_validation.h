// JSON-LD validation: checks a page's structured data against the schema.org
// vocabulary (see jsonld_registry.h) and against rich-result rules for
// Article, Organization, WebPage/WebSite, BreadcrumbList, Person, Product,
// FAQPage and LocalBusiness, and reports each finding as a SchemaError.
//
// Validation never fails: bad structures become findings, and when no
// vocabulary can be loaded only basic structural checks run. Nesting is
// examined to a fixed depth (items below depth 10 are not validated), and no
// input, however deep or large, recurses on the C++ stack beyond that.
//
// Thread-safety: Validate may be called from several threads at once.
#ifndef ORBISK_ANALYSIS_JSONLD_VALIDATION_H_
#define ORBISK_ANALYSIS_JSONLD_VALIDATION_H_

#include <string>
#include <vector>

#include "analysis/jsonld_registry.h"
#include "model/result.h"
#include "nlohmann/json.hpp"

namespace orbisk::analysis {

struct ValidateOptions {
  // "google" (trimmed, any letter case) relaxes two rules the way Google's
  // rich-result test does; every other value, empty included, is strict.
  std::string mode;
  // Where the vocabulary may come from (see Registry::LoadDefinitions).
  VocabularySource source = VocabularySource::kAny;
};

// True when `options` selects google mode.
bool IsGoogleMode(const ValidateOptions& options);

// Validates `data`: normally the list of a page's decoded JSON-LD values (one
// per script element), or a single object. Loads the registry's vocabulary
// first (LoadDefinitions); when that fails it logs
// "Warning: Failed to load schema.org definitions: <error>" and returns the
// basic checks. Default mode: strict.
std::vector<model::SchemaError> Validate(Registry& registry, const nlohmann::json& data,
                                         const ValidateOptions& options = {});

// The same on the process-wide registry.
std::vector<model::SchemaError> Validate(const nlohmann::json& data,
                                         const ValidateOptions& options = {});

// Validates against `vocabulary` without loading anything; nullptr runs the
// basic checks only.
std::vector<model::SchemaError> ValidateWithVocabulary(const Vocabulary* vocabulary,
                                                       const nlohmann::json& data,
                                                       const ValidateOptions& options = {});

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_JSONLD_VALIDATION_H_
