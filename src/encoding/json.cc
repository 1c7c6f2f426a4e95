/*
 * Gives the word that names the kind of a JSON value in decoding errors; numbers carry their
 * value, such as "number 300".
 */
#include "encoding/json.h"

namespace orbisk::encoding::json_internal {

std::string KindWord(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::number_integer:
      return absl::StrCat("number ", j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return absl::StrCat("number ", j.get<uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double d = j.get<double>();
      // NaN or an infinity gives the bare word "number", with no value after it.
      if (!std::isfinite(d)) return "number";
      std::string out = "number ";
      AppendJSONFloat(&out, d);
      return out;
    }
    // Null and any type not listed above give "null".
    default:
      return "null";
  }
}

}  // namespace orbisk::encoding::json_internal
