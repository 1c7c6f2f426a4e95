// YAML forms of records, generated from their kFields descriptors: a block
// document with four-blank indentation (see yaml_writer.h for the layout and
// scalar styles).
//
// Record keys are the field's yaml_key, else its name in lower case
// ("TotalResults" -> "totalresults"). Every field that is not kSkip is
// written, empty or not: an empty list as [], an empty map as {}, an absent
// optional and a null JSON value as null. Map keys are sorted by
// YamlKeyLess. A top-level list of records is a block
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
#include "encoding/walk.h"
#include "encoding/yaml_writer.h"

namespace orbisk::encoding {

namespace yaml_internal {

// The YAML rules of the value walk (walk.h): an empty list or map is [] or
// {}, map keys in YamlKeyLess order, every field written, keys from
// yaml_key or the lower-cased name.
class YamlEvents {
 public:
  explicit YamlEvents(YamlWriter& w) : w_(w) {}

  void String(std::string_view s) { w_.String(s); }
  void Bool(bool v) { w_.Bool(v); }
  void Int(int64_t v) { w_.Int(v); }
  void Uint(uint64_t v) { w_.Uint(v); }
  void Double(double v) { w_.Double(v); }
  void Null() { w_.Null(); }
  void Json(const nlohmann::json& v) { w_.Json(v); }
  void BeginList() { w_.BeginSeq(); }
  void EndList() { w_.EndSeq(); }
  void BeginMap() { w_.BeginMap(); }
  void EndMap() { w_.EndMap(); }
  void Key(std::string_view key) { w_.Key(key); }

  void EmptyList(unsigned) { w_.EmptySeq(); }
  void EmptyMap(unsigned) { w_.EmptyMap(); }
  template <class M, class Fn>
  void MapEntries(const M& map, Fn fn) {
    std::vector<const typename M::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return YamlKeyLess(a->first, b->first); });
    for (const auto* entry : entries) fn(entry->first, entry->second);
  }
  template <class F, class V>
  bool WritesField(const F&, const V&) {
    return true;
  }
  template <class F>
  std::string FieldKey(const F& field) {
    return field.yaml_key.empty() ? ToLowerUnicode(field.name) : std::string(field.yaml_key);
  }

 private:
  YamlWriter& w_;
};

template <class T>
void Write(YamlWriter& w, const T& v) {
  YamlEvents events(w);
  WriteValue(events, v);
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
