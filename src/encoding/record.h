// Records declared once.
//
// A record type lists its fields a single time, in a static constexpr tuple
// named kFields; every output form (compact storage JSON, indented JSON, JSON
// Lines, YAML, CSV cells) and JSON decoding are generated from that list.
//
//   struct HreflangLink {
//     std::string lang;
//     std::string href;
//     static constexpr auto kFields = std::make_tuple(
//         encoding::MakeField("Lang", &HreflangLink::lang, "lang"),
//         encoding::MakeField("Href", &HreflangLink::href, "href"));
//   };
//
// Field descriptor:
//   name      the field's own name ("MainContentHTML"); the JSON key when
//             json_key is empty, and (lower-cased) the YAML key when yaml_key
//             is empty.
//   json_key  the JSON key; empty means "use name".
//   flags     kOmitEmpty: left out of JSON when empty (false, 0, "", empty
//             list or map, absent optional, null JSON value);
//             kSkip: never written and never read (in-memory only fields);
//             kEmptyNotNull: an empty list or map is written as [] or {}
//             instead of null.
//   yaml_key  explicit YAML key; empty means the lower-cased name. YAML writes
//             every field that is not kSkip, empty or not.
//
// Supported member types: std::string, bool, int, int64_t, double,
// std::vector<T>, std::map<std::string, T>, std::optional<T>,
// nlohmann::json (any JSON value) and nested records with their own kFields.
//
// Thread-safe: descriptors are immutable constants.
#ifndef ORBISK_ENCODING_RECORD_H_
#define ORBISK_ENCODING_RECORD_H_

#include <string_view>
#include <tuple>
#include <type_traits>

namespace orbisk::encoding {

enum FieldFlags : unsigned {
  kNoFlags = 0,
  kOmitEmpty = 1u << 0,
  kSkip = 1u << 1,
  kEmptyNotNull = 1u << 2,
};

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  std::string_view name;
  M R::*member;
  std::string_view json_key;
  unsigned flags;
  std::string_view yaml_key;

  constexpr std::string_view JsonKey() const { return json_key.empty() ? name : json_key; }
  constexpr bool OmitEmpty() const { return (flags & kOmitEmpty) != 0; }
  constexpr bool Skipped() const { return (flags & kSkip) != 0; }
  constexpr bool EmptyNotNull() const { return (flags & kEmptyNotNull) != 0; }
};

template <class R, class M>
constexpr Field<R, M> MakeField(std::string_view name, M R::*member,
                                std::string_view json_key = {},
                                unsigned flags = kNoFlags,
                                std::string_view yaml_key = {}) {
  return Field<R, M>{name, member, json_key, flags, yaml_key};
}

// True for types that declare kFields.
template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(T::kFields)>> : std::true_type {};
template <class T>
inline constexpr bool kIsRecord = IsRecord<T>::value;

// A record may declare `static constexpr std::string_view kRecordName` to
// name itself in decoding errors; otherwise its unqualified C++ type name is
// used (see RecordName in json.h).
template <class T, class = void>
struct HasRecordName : std::false_type {};
template <class T>
struct HasRecordName<T, std::void_t<decltype(T::kRecordName)>> : std::true_type {};

// Calls fn(field) for each field descriptor of record type R, in order.
template <class R, class Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, R::kFields);
}

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_RECORD_H_
