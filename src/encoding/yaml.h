// YAML forms of records, generated from their kFields descriptors: a block
// document with four-blank indentation laid out as Go's yaml.v3 encoder
// writes it (see yaml_writer.h for scalar styles).
//
// Record keys are the field's yaml_key, else its name in lower case
// ("TotalResults" -> "totalresults"). Every field that is not kSkip is
// written, empty or not: an empty list as [], an empty map as {}, an absent
// optional and a null JSON value as null. Map keys are sorted as yaml.v3
// sorts them (YamlKeyLess). A top-level list of records is a block
// sequence; an empty top-level list is "[]\n". The document ends with a
// line feed.
//
// Thread-safe: pure functions.
#ifndef ORBISK_ENCODING_YAML_H_
#define ORBISK_ENCODING_YAML_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/text.h"
#include "encoding/record.h"
#include "encoding/traits.h"
#include "encoding/yaml_writer.h"

namespace orbisk::encoding {

namespace yaml_internal {

template <class T>
void Write(YamlWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (kIsInteger<T> && std::is_signed_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (kIsInteger<T>) {
    w.Uint(static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (kIsJSONValue<T>) {
    w.Json(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v.has_value()) {
      Write(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) {
      w.EmptySeq();
      return;
    }
    w.BeginSeq();
    for (const typename T::value_type& e : v) Write(w, e);
    w.EndSeq();
  } else if constexpr (IsStringMap<T>::value) {
    if (v.empty()) {
      w.EmptyMap();
      return;
    }
    std::vector<const typename T::value_type*> entries;
    entries.reserve(v.size());
    for (const auto& entry : v) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return YamlKeyLess(a->first, b->first); });
    w.BeginMap();
    for (const auto* entry : entries) {
      w.Key(entry->first);
      Write(w, entry->second);
    }
    w.EndMap();
  } else if constexpr (kIsRecord<T>) {
    bool any = false;
    ForEachField<T>([&](const auto& field) { any = any || !field.Skipped(); });
    if (!any) {
      w.EmptyMap();
      return;
    }
    w.BeginMap();
    ForEachField<T>([&](const auto& field) {
      if (field.Skipped()) return;
      if (field.yaml_key.empty()) {
        w.Key(ToLowerUnicode(field.name));
      } else {
        w.Key(field.yaml_key);
      }
      Write(w, v.*(field.member));
    });
    w.EndMap();
  } else {
    static_assert(sizeof(T) == 0, "type has no YAML form");
  }
}

}  // namespace yaml_internal

// The YAML document of `v`, ending with a line feed.
template <class T>
std::string ToYAML(const T& v) {
  YamlWriter w;
  yaml_internal::Write(w, v);
  return w.Take();
}

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_YAML_H_
