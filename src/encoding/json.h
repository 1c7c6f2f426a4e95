// JSON forms of records, generated from their kFields descriptors. The
// output is byte for byte what the desktop application sharing the database
// writes and reads (see json_writer.h for strings and numbers).
//
//   ToJSON(v)        compact, as stored in the database ("{"a":1}")
//   ToJSONIndent(v)  two blanks per level, no prefix, no trailing line feed
//   ToJSONLine(v)    compact plus "\n" (JSON Lines)
//   FromJSON(text, &v), FromJSONValue(json, &v)  into a record (rules below)
//
// Writing: record keys in field order, map keys sorted bytewise; kOmitEmpty
// leaves out false, 0, "", empty lists and maps, absent optionals and null
// JSON values; kSkip fields are never written; an empty list or map is null
// unless the field has kEmptyNotNull; an absent optional is null. `flags`
// given to ToJSON apply to the top-level value (kEmptyNotNull: an empty
// top-level list is [] instead of null). String and number rules: see
// json_writer.h. nlohmann::json values are written with the same rules,
// without recursion.
//
// Reading: record keys are matched exactly, else case-insensitively;
// unknown keys are ignored. JSON null empties a list, map, optional or JSON
// value and leaves any other member unchanged. A list is replaced; map
// entries are added to the existing map; records and optionals are filled
// in place. A value of the wrong type leaves its member unchanged, decoding
// goes on, and the first such error is returned: "json: cannot unmarshal
// string into Go struct field Result.status_code of type int" (object
// members are visited in sorted key order, so "first" follows that order;
// of two keys that fold to the same field, the later in that order wins).
// A syntax error leaves *out untouched (see json_parse.h for its texts).
//
// Thread-safe: pure functions.
#ifndef ORBISK_ENCODING_JSON_H_
#define ORBISK_ENCODING_JSON_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "common/text.h"
#include "encoding/json_parse.h"
#include "encoding/json_writer.h"
#include "encoding/record.h"
#include "encoding/traits.h"
#include "encoding/walk.h"
#include "nlohmann/json.hpp"

namespace orbisk::encoding {

namespace json_internal {

// The JSON rules of the value walk (walk.h): an empty list or map is null
// unless kEmptyNotNull, map keys in bytewise order, kOmitEmpty fields left
// out when empty, keys from JsonKey.
class JsonEvents {
 public:
  explicit JsonEvents(JsonWriter& w) : w_(w) {}

  void String(std::string_view s) { w_.String(s); }
  void Bool(bool v) { w_.Bool(v); }
  void Int(int64_t v) { w_.Int(v); }
  void Uint(uint64_t v) { w_.Uint(v); }
  void Double(double v) { w_.Double(v); }
  void Null() { w_.Null(); }
  void Json(const nlohmann::json& v) { w_.Json(v); }
  void BeginList() { w_.BeginArray(); }
  void EndList() { w_.EndArray(); }
  void BeginMap() { w_.BeginObject(); }
  void EndMap() { w_.EndObject(); }
  void Key(std::string_view key) { w_.Key(key); }

  void EmptyList(unsigned flags) {
    if ((flags & kEmptyNotNull) == 0) {
      w_.Null();
      return;
    }
    w_.BeginArray();
    w_.EndArray();
  }
  void EmptyMap(unsigned flags) {
    if ((flags & kEmptyNotNull) == 0) {
      w_.Null();
      return;
    }
    w_.BeginObject();
    w_.EndObject();
  }
  // std::map iterates its keys in bytewise order already.
  template <class M, class Fn>
  void MapEntries(const M& map, Fn fn) {
    for (const auto& [key, value] : map) fn(key, value);
  }
  template <class F, class V>
  bool WritesField(const F& field, const V& member) {
    return !(field.OmitEmpty() && IsEmptyValue(member));
  }
  template <class F>
  std::string_view FieldKey(const F& field) {
    return field.JsonKey();
  }

 private:
  JsonWriter& w_;
};

template <class T>
void Write(JsonWriter& w, const T& v, unsigned flags) {
  JsonEvents events(w);
  WriteValue(events, v, flags);
}

// The type's name in decoding errors ("string", "int64", "[]string",
// "map[string]int", "*bool", a record's name).
template <class T>
std::string GoTypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, int>) {
    return "int";
  } else if constexpr (kIsInteger<T>) {
    return absl::StrCat(std::is_signed_v<T> ? "int" : "uint", sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (kIsJSONValue<T>) {
    return "interface {}";
  } else if constexpr (IsOptional<T>::value) {
    return "*" + GoTypeName<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return "[]" + GoTypeName<typename T::value_type>();
  } else if constexpr (IsStringMap<T>::value) {
    return "map[string]" + GoTypeName<typename T::mapped_type>();
  } else {
    return std::string(RecordName<T>());
  }
}

// Decoding state: where in the record tree the decoder is, and the first
// type error.
struct DecodeState {
  std::vector<std::string_view> field_stack;
  std::string_view struct_name;
  absl::Status first_error;

  void TypeError(const std::string& value, const std::string& type) {
    if (!first_error.ok()) return;
    std::string text = "json: cannot unmarshal " + value;
    if (!struct_name.empty() || !field_stack.empty()) {
      text += " into Go struct field ";
      text.append(struct_name);
      for (size_t i = 0; i < field_stack.size(); ++i) {
        text.push_back('.');
        text.append(field_stack[i]);
      }
    } else {
      text += " into Go value of type ";
      text += type;
      first_error = absl::InvalidArgumentError(text);
      return;
    }
    text += " of type ";
    text += type;
    first_error = absl::InvalidArgumentError(text);
  }
};

// The word for the kind of a JSON value in decoding errors ("string",
// "number", "bool", "array", "object").
std::string KindWord(const nlohmann::json& j);

template <class T>
void Read(const nlohmann::json& j, T* out, DecodeState& st) {
  if (j.is_null()) {
    if constexpr (IsOptional<T>::value || IsVector<T>::value || IsStringMap<T>::value) {
      *out = T();
    } else if constexpr (kIsJSONValue<T>) {
      *out = nullptr;
    }
    return;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_string()) {
      *out = j.get_ref<const std::string&>();
    } else {
      st.TypeError(j.is_number() ? "number" : KindWord(j), GoTypeName<T>());
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean()) {
      *out = j.get<bool>();
    } else {
      st.TypeError(j.is_number() ? "number" : KindWord(j), GoTypeName<T>());
    }
  } else if constexpr (kIsInteger<T>) {
    bool ok = false;
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      const int64_t n = j.get<int64_t>();
      if (n >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
          (n < 0 || static_cast<uint64_t>(n) <= static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        *out = static_cast<T>(n);
        ok = true;
      }
    } else if (j.is_number_unsigned()) {
      const uint64_t n = j.get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        *out = static_cast<T>(n);
        ok = true;
      }
    }
    if (j.is_number_float() && j.get<double>() == 0) {
      *out = 0;  // "-0"
      ok = true;
    }
    if (!ok) st.TypeError(KindWord(j), GoTypeName<T>());
  } else if constexpr (std::is_floating_point_v<T>) {
    if (j.is_number() && std::isfinite(j.get<double>())) {
      *out = static_cast<T>(j.get<double>());
    } else {
      st.TypeError(KindWord(j), GoTypeName<T>());
    }
  } else if constexpr (kIsJSONValue<T>) {
    *out = j;
  } else if constexpr (IsOptional<T>::value) {
    if (!out->has_value()) out->emplace();
    Read(j, &**out, st);
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) {
      st.TypeError(KindWord(j), GoTypeName<T>());
      return;
    }
    T items(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      typename T::value_type item{};
      Read(j[i], &item, st);
      items[i] = std::move(item);
    }
    *out = std::move(items);
  } else if constexpr (IsStringMap<T>::value) {
    if (!j.is_object()) {
      st.TypeError(KindWord(j), GoTypeName<T>());
      return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type value{};
      Read(it.value(), &value, st);
      (*out)[it.key()] = std::move(value);
    }
  } else if constexpr (kIsRecord<T>) {
    if (!j.is_object()) {
      st.TypeError(KindWord(j), GoTypeName<T>());
      return;
    }
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      bool matched = false;
      auto decode_field = [&](const auto& field) {
        const size_t depth = st.field_stack.size();
        const std::string_view saved_struct = st.struct_name;
        st.field_stack.push_back(field.JsonKey());
        st.struct_name = RecordName<T>();
        Read(it.value(), &(out->*(field.member)), st);
        st.field_stack.resize(depth);
        st.struct_name = saved_struct;
        matched = true;
      };
      ForEachField<T>([&](const auto& field) {
        if (!matched && !field.Skipped() && field.JsonKey() == key) decode_field(field);
      });
      ForEachField<T>([&](const auto& field) {
        if (!matched && !field.Skipped() && EqualFoldUnicode(field.JsonKey(), key)) {
          decode_field(field);
        }
      });
    }
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form");
  }
}

}  // namespace json_internal

// Compact JSON.
template <class T>
std::string ToJSON(const T& v, unsigned flags = kNoFlags) {
  JsonWriter w(false);
  json_internal::Write(w, v, flags);
  return w.Take();
}

// Indented JSON: two blanks per level, no prefix, no trailing line feed.
template <class T>
std::string ToJSONIndent(const T& v, unsigned flags = kNoFlags) {
  JsonWriter w(true);
  json_internal::Write(w, v, flags);
  return w.Take();
}

// One JSON Lines record: compact JSON plus "\n".
template <class T>
std::string ToJSONLine(const T& v, unsigned flags = kNoFlags) {
  JsonWriter w(false);
  json_internal::Write(w, v, flags);
  std::string out = w.Take();
  out.push_back('\n');
  return out;
}

// The value as a nlohmann::json tree (what ToJSON writes, read back).
template <class T>
nlohmann::json ToJSONValue(const T& v, unsigned flags = kNoFlags) {
  return internal::BuildValidJSON(ToJSON(v, flags), nullptr);
}

// Decodes `value` into *out by the reading rules above; returns the first
// type error, OK otherwise.
template <class T>
absl::Status FromJSONValue(const nlohmann::json& value, T* out) {
  json_internal::DecodeState st;
  json_internal::Read(value, out, st);
  return st.first_error;
}

// Parses `text` and decodes it into *out. A syntax error returns
// InvalidArgument with its text (see json_parse.h) and leaves *out
// untouched.
template <class T>
absl::Status FromJSON(std::string_view text, T* out) {
  absl::Status status = CheckValidJSON(text);
  if (!status.ok()) return status;
  absl::Status number_error;
  nlohmann::json value = internal::BuildValidJSON(text, &number_error);
  status = FromJSONValue(value, out);
  if (status.ok()) status = number_error;
  return status;
}

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_JSON_H_
