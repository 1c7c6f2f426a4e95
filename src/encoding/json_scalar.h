// One scalar of a parsed JSON value handed to a writer: both writers walk
// nlohmann values the same way and differ only in their containers.
//
// Thread-safety: a pure function.
#ifndef ORBISK_ENCODING_JSON_SCALAR_H_
#define ORBISK_ENCODING_JSON_SCALAR_H_

#include <cstdint>
#include <string>

#include "nlohmann/json.hpp"

namespace orbisk::encoding {

// Writes `v` through w.String, Bool, Int, Uint or Double; anything that is
// no string, boolean or number (null, binary, a container) is w.Null().
template <class Writer>
void WriteJsonScalar(Writer& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      w.String(v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      w.Bool(v.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      w.Int(v.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      w.Uint(v.get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      w.Double(v.get<double>());
      break;
    default:
      w.Null();
      break;
  }
}

}  // namespace orbisk::encoding

#endif  // ORBISK_ENCODING_JSON_SCALAR_H_
