// The schema.org vocabulary that JSON-LD validation checks against.
//
// A `Registry` holds the installed vocabulary: the full vocabulary file
// (downloaded from the vocabulary site and cached on disk for a day, or the
// release built into the program when neither gives one), or a reduced
// vocabulary read from the site's JSON-LD context document when no full file
// can be had (no class hierarchy, no property domains). The process has one
// registry, `GetRegistry()`; tests build their own.
//
// An installed vocabulary is an immutable `Vocabulary`; readers take a
// snapshot of it (a shared pointer) and look names up without further
// locking, so a reload never disturbs a validation in progress.
//
// Thread-safety: every Registry method may be called from any thread. The
// registry's readers-writer lock guards installation; it is never held across
// a download. Vocabulary is immutable and safe to share.
#ifndef ORBISK_ANALYSIS_JSONLD_REGISTRY_H_
#define ORBISK_ANALYSIS_JSONLD_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "analysis/builtin_vocabulary.h"
#include "encoding/record.h"
#include "nlohmann/json.hpp"

namespace orbisk::analysis {

// A vocabulary class. Only id, label and sub_class_of are filled.
struct SchemaDefinition {
  std::string id;
  std::vector<std::string> type;
  std::string label;
  std::string comment;
  std::vector<std::string> sub_class_of;  // normalised class names

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &SchemaDefinition::id, "@id", encoding::kOmitEmpty),
      encoding::MakeField("Type", &SchemaDefinition::type, "@type", encoding::kOmitEmpty),
      encoding::MakeField("Label", &SchemaDefinition::label, "rdfs:label", encoding::kOmitEmpty),
      encoding::MakeField("Comment", &SchemaDefinition::comment, "rdfs:comment",
                          encoding::kOmitEmpty),
      encoding::MakeField("SubClassOf", &SchemaDefinition::sub_class_of, "rdfs:subClassOf",
                          encoding::kOmitEmpty));
};

// A vocabulary property. Only id, label, domain_includes and range_includes
// are filled; the two lists hold the vocabulary's references as they stand
// (mostly {"@id": "schema:Thing"} objects).
struct SchemaProperty {
  std::string id;
  std::vector<std::string> type;
  std::string label;
  std::string comment;
  std::vector<nlohmann::json> domain_includes;
  std::vector<nlohmann::json> range_includes;

  static constexpr auto kFields = std::make_tuple(
      encoding::MakeField("ID", &SchemaProperty::id, "@id", encoding::kOmitEmpty),
      encoding::MakeField("Type", &SchemaProperty::type, "@type", encoding::kOmitEmpty),
      encoding::MakeField("Label", &SchemaProperty::label, "rdfs:label", encoding::kOmitEmpty),
      encoding::MakeField("Comment", &SchemaProperty::comment, "rdfs:comment",
                          encoding::kOmitEmpty),
      encoding::MakeField("DomainIncludes", &SchemaProperty::domain_includes,
                          "schema:domainIncludes", encoding::kOmitEmpty),
      encoding::MakeField("RangeIncludes", &SchemaProperty::range_includes,
                          "schema:rangeIncludes", encoding::kOmitEmpty));
};

using SchemaTypeMap = absl::flat_hash_map<std::string, SchemaDefinition>;
using SchemaPropertyMap = absl::flat_hash_map<std::string, SchemaProperty>;

// `text` without the prefixes "https://schema.org/", "http://schema.org/",
// "schema:" and "schema.org/", removed in that order, each only when present
// (case-sensitive): "https://schema.org/Article" -> "Article".
std::string NormalizeSchemaType(std::string_view text);
// The same as a view into `text`.
std::string_view NormalizeSchemaTypeView(std::string_view text);

// One installed vocabulary. Immutable after construction.
class Vocabulary {
 public:
  Vocabulary(SchemaTypeMap types, SchemaPropertyMap properties, bool incomplete);
  Vocabulary(const Vocabulary&) = delete;
  Vocabulary& operator=(const Vocabulary&) = delete;

  // True for the context-document fallback (no hierarchy, no domains).
  bool incomplete() const { return incomplete_; }
  const SchemaTypeMap& types() const { return types_; }
  const SchemaPropertyMap& properties() const { return properties_; }

  // The entry under `name`, else the one whose key equals `name` ignoring
  // ASCII letter case (the lexically smallest such key when several do);
  // nullptr when there is none.
  const SchemaDefinition* FindType(std::string_view name) const;
  const SchemaProperty* FindProperty(std::string_view name) const;

  // True when `type` equals `ancestor` or reaches it through the classes'
  // SubClassOf lists (both normalised first; false when either is empty).
  bool TypeIsOrSubclassOf(std::string_view type, std::string_view ancestor) const;

  // True when some reference (a string, or an object's "@id"), normalised
  // and non-empty, passes TypeIsOrSubclassOf(type, reference).
  bool TypeMatchesDomainIncludes(std::string_view type,
                                 std::span<const nlohmann::json> references) const;

  // Appends `type` (normalised) and every class name reachable from it
  // through SubClassOf, each once, to `out` (views into `type` and into this
  // vocabulary). Empty `type` appends nothing.
  void AppendAncestors(std::string_view type, std::vector<std::string_view>* out) const;

 private:
  SchemaTypeMap types_;
  SchemaPropertyMap properties_;
  // Lower-cased key -> entry, for lookups that miss the exact key.
  absl::flat_hash_map<std::string, const SchemaTypeMap::value_type*> types_folded_;
  absl::flat_hash_map<std::string, const SchemaPropertyMap::value_type*> properties_folded_;
  bool incomplete_;
};

// Decodes the full vocabulary file (a JSON object whose "@graph" lists the
// nodes). Errors: "decode vocabulary: <reason>" when the bytes are not a JSON
// object or "@graph" is not a list; "vocabulary @graph is empty".
absl::StatusOr<std::unique_ptr<Vocabulary>> DecodeVocabulary(std::string_view bytes);

// Decodes the context document into a reduced vocabulary (incomplete):
// capitalised terms become classes, the others properties. Error when the
// bytes are not a JSON object: "failed to decode schema.org context: <reason>".
absl::StatusOr<std::unique_ptr<Vocabulary>> DecodeContextVocabulary(std::string_view bytes);

// Path of the vocabulary cache file: <user cache directory>/orbisk/
// schemaorg-all-https.jsonld. The user cache directory is $XDG_CACHE_HOME
// (when absolute), else $HOME/.cache; when neither is set, $TMPDIR, or /tmp
// when that is empty, takes its place.
std::string VocabCachePath();

// Address of the vocabulary site: $ORBISK_SCHEMA_ORG_URL when set and not
// empty, else "https://schema.org"; trailing slashes removed.
std::string SchemaOrgBaseURL();

// Largest body accepted from either download (the full vocabulary is about
// 1.5 MB, the context document about 0.2 MB): 64 MiB.
inline constexpr int64_t kMaxVocabularyDownloadBytes = int64_t{64} << 20;

struct RegistryOptions {
  // Vocabulary site; empty means SchemaOrgBaseURL(), read at each download.
  std::string base_url;
  // Cache file; empty means VocabCachePath(), resolved at each load.
  std::string cache_path;
  // Freshness limit of the installed vocabulary and of the cache file.
  // Zero means 24 hours. Default: 24 hours.
  absl::Duration fetch_interval = absl::Hours(24);
  // Total time allowed for each download. Defaults: 120 s and 30 s.
  absl::Duration vocabulary_timeout = absl::Seconds(120);
  absl::Duration context_timeout = absl::Seconds(30);
  // Largest body accepted from either download; a larger one fails the
  // exchange. Default: kMaxVocabularyDownloadBytes (64 MiB).
  int64_t max_download_bytes = kMaxVocabularyDownloadBytes;
  // After both sources failed, how long later calls return that failure
  // without trying again (so reading many pages offline does not download
  // once per page). Default: 1 minute.
  absl::Duration retry_after_failure = absl::Minutes(1);
  // Clock for freshness decisions; empty means orbisk::Now().
  std::function<absl::Time()> clock;
  // The full vocabulary to fall back on before the context document (the
  // built-in release by default); empty means none.
  std::string_view builtin = BuiltinVocabulary();
};

// How LoadDefinitions may reach a vocabulary.
enum class VocabularySource {
  // Freshness as configured: the cache file, a download, then the fallbacks.
  kAny,
  // Never the network: an installed vocabulary of any age, else the cache
  // file of any age, else the built-in release (for readers of stored pages,
  // so that listings never wait for the network).
  kOffline,
};

class Registry {
 public:
  explicit Registry(RegistryOptions options = {});
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Makes sure a fresh vocabulary is installed. Returns at once while the
  // installed one (full or fallback) is younger than the freshness limit.
  // Otherwise uses the cache file when it is fresh, else downloads the full
  // vocabulary (falling back to any non-empty cache file when the exchange
  // fails) and refreshes the cache file; when that yields no usable
  // vocabulary it installs the built-in release (and writes it to the cache
  // file, marked stale so that the next load still tries the download),
  // else the context-document fallback. Returns an error only when every
  // source fails ("failed to fetch schema.org context: ...", "failed to
  // decode schema.org context: ..."); nothing is installed then, and until
  // `retry_after_failure` has passed later calls return the same error at
  // once. `*attempted` (when given) tells whether this call tried the
  // sources itself. With VocabularySource::kOffline no download is tried
  // (see there).
  absl::Status LoadDefinitions(bool* attempted = nullptr,
                               VocabularySource source = VocabularySource::kAny)
      ABSL_LOCKS_EXCLUDED(mu_);

  // Some vocabulary is installed.
  bool IsLoaded() const ABSL_LOCKS_EXCLUDED(mu_);
  // The installed vocabulary is the context-document fallback.
  bool IsIncomplete() const ABSL_LOCKS_EXCLUDED(mu_);
  // When the installed vocabulary was installed (InfinitePast when none).
  absl::Time LastFetch() const ABSL_LOCKS_EXCLUDED(mu_);

  // The installed vocabulary; nullptr when none is.
  std::shared_ptr<const Vocabulary> Snapshot() const ABSL_LOCKS_EXCLUDED(mu_);

  // As Vocabulary's, on the installed vocabulary (an empty one when none).
  bool TypeIsOrSubclassOf(std::string_view type, std::string_view ancestor) const;
  bool TypeMatchesDomainIncludes(std::string_view type,
                                 std::span<const nlohmann::json> references) const;

 private:
  struct VocabularyBytes {
    std::string bytes;
    bool downloaded = false;  // fetched just now; the cache file is stale
  };

  absl::Time Now() const;
  absl::Duration FreshnessLimit() const;
  std::string CachePath() const;
  std::string BaseURL() const;

  absl::StatusOr<VocabularyBytes> LoadVocabularyBytes(const std::string& cache_path) const;
  absl::Status LoadOffline(const std::string& cache_path) ABSL_LOCKS_EXCLUDED(mu_);
  // Installs the built-in release and writes it to the cache file, marked
  // stale; false when there is none or it does not decode.
  bool ApplyBuiltinFallback(const std::string& cache_path) ABSL_LOCKS_EXCLUDED(mu_);
  absl::Status ApplyContextFallback(const absl::Status& cause) ABSL_LOCKS_EXCLUDED(mu_);
  // Installs `vocabulary` unless a complete, fresh one is installed; returns
  // whether it did.
  bool Install(std::shared_ptr<const Vocabulary> vocabulary) ABSL_LOCKS_EXCLUDED(mu_);

  const RegistryOptions options_;

  mutable absl::Mutex mu_;
  std::shared_ptr<const Vocabulary> vocabulary_ ABSL_GUARDED_BY(mu_);
  bool loaded_ ABSL_GUARDED_BY(mu_) = false;
  bool incomplete_ ABSL_GUARDED_BY(mu_) = false;
  absl::Time last_fetch_ ABSL_GUARDED_BY(mu_) = absl::InfinitePast();
  // The last time both sources failed, and how.
  absl::Time last_failure_ ABSL_GUARDED_BY(mu_) = absl::InfinitePast();
  absl::Status last_failure_error_ ABSL_GUARDED_BY(mu_);
};

// The process-wide registry, created on first use with default options.
Registry& GetRegistry();

// The process-wide registry's operations.
absl::Status LoadDefinitions();
bool IsIncomplete();
bool TypeIsOrSubclassOf(std::string_view type, std::string_view ancestor);
bool TypeMatchesDomainIncludes(std::string_view type,
                               std::span<const nlohmann::json> references);

}  // namespace orbisk::analysis

#endif  // ORBISK_ANALYSIS_JSONLD_REGISTRY_H_
