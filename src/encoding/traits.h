// Type classification shared by the JSON, YAML and CSV generators.
//
// Thread-safe: compile-time traits and pure functions only.
#ifndef ORBISK_ENCODING_TRAITS_H_
#define ORBISK_ENCODING_TRAITS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "encoding/record.h"
#include "nlohmann/json.hpp"

namespace orbisk::encoding {

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsJSONValue = std::is_same_v<T, nlohmann::json>;

template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The unqualified name of a record type: T::kRecordName when declared, else
// the C++ type name without namespaces ("VerificationIssue").
std::string_view DemangledTypeName(const char* mangled);

template <class T>
std::string_view RecordName() {
  if constexpr (HasRecordName<T>::value) {
    return T::kRecordName;
  } else {
    static const std::string_view name = DemangledTypeName(typeid(T).name());
    return name;
  }
}

// True for the values kOmitEmpty leaves out: false, 0, "", empty list or
// map, absent optional, null JSON value. Records are never empty.
template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (kIsJSONValue<T>) {
    return v.is_null();
  } else {
    return false;
  }
}

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_TRAITS_H_
