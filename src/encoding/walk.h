// One walk over a value for every document writer. WriteValue visits a
// value of any supported type (see record.h) and hands a writer events —
// scalars, the start and end of lists and maps, keys — in document order;
// the writer decides the few rules in which the formats differ through its
// hooks:
//
//   EmptyList(flags), EmptyMap(flags)  an empty list or map (JSON: null
//                                      unless kEmptyNotNull; YAML: [] or {})
//   MapEntries(map, fn)                calls fn(key, value) for each entry of
//                                      a map, in output order
//   WritesField(field, member)         whether a record field is written
//   FieldKey(field)                    a record field's key
//
// besides the events String, Bool, Int, Uint, Double, Null, Json (any JSON
// value), BeginList, EndList, BeginMap, EndMap and Key. A record with no
// field that can be written is an empty map.
//
// Thread-safety: pure; as thread-safe as the writer.
#ifndef ORBISK_ENCODING_WALK_H_
#define ORBISK_ENCODING_WALK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "encoding/record.h"
#include "encoding/traits.h"

namespace orbisk::encoding {

template <class Writer, class T>
void WriteValue(Writer& w, const T& v, unsigned flags = kNoFlags) {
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
      WriteValue(w, *v, flags);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) {
      w.EmptyList(flags);
      return;
    }
    w.BeginList();
    for (const typename T::value_type& e : v) WriteValue(w, e, kNoFlags);
    w.EndList();
  } else if constexpr (IsStringMap<T>::value) {
    if (v.empty()) {
      w.EmptyMap(flags);
      return;
    }
    w.BeginMap();
    w.MapEntries(v, [&w](const std::string& key, const typename T::mapped_type& value) {
      w.Key(key);
      WriteValue(w, value, kNoFlags);
    });
    w.EndMap();
  } else if constexpr (kIsRecord<T>) {
    bool any = false;
    ForEachField<T>([&](const auto& field) { any = any || !field.Skipped(); });
    if (!any) {
      w.EmptyMap(kEmptyNotNull);
      return;
    }
    w.BeginMap();
    ForEachField<T>([&](const auto& field) {
      if (field.Skipped()) return;
      const auto& member = v.*(field.member);
      if (!w.WritesField(field, member)) return;
      w.Key(w.FieldKey(field));
      WriteValue(w, member, field.flags);
    });
    w.EndMap();
  } else {
    static_assert(sizeof(T) == 0, "type has no document form");
  }
}

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_WALK_H_
