// libFuzzer target: arbitrary bytes through the JSON reader, the record
// decoder and every writer. Checks that accepted input survives a
// write-and-read round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "encoding/json.h"
#include "encoding/yaml.h"

namespace {

struct Leaf {
  std::string s;
  int64_t n = 0;
  static constexpr auto kFields = std::make_tuple(
      orbisk::encoding::MakeField("S", &Leaf::s, "s", orbisk::encoding::kOmitEmpty),
      orbisk::encoding::MakeField("N", &Leaf::n, "n"));
};

struct Root {
  std::string title;
  bool flag = false;
  int count = 0;
  double ratio = 0;
  std::vector<Leaf> leaves;
  std::map<std::string, std::string> tags;
  std::optional<Leaf> opt;
  nlohmann::json any;
  static constexpr auto kFields = std::make_tuple(
      orbisk::encoding::MakeField("Title", &Root::title),
      orbisk::encoding::MakeField("Flag", &Root::flag),
      orbisk::encoding::MakeField("Count", &Root::count),
      orbisk::encoding::MakeField("Ratio", &Root::ratio),
      orbisk::encoding::MakeField("Leaves", &Root::leaves),
      orbisk::encoding::MakeField("Tags", &Root::tags),
      orbisk::encoding::MakeField("Opt", &Root::opt),
      orbisk::encoding::MakeField("Any", &Root::any));
};

// True when the YAML node holds the same strings, keys and shape as `j`.
bool SameShape(const nlohmann::json& j, const YAML::Node& n) {
  switch (j.type()) {
    case nlohmann::json::value_t::object: {
      if (j.empty()) return n.IsMap() && n.size() == 0;
      if (!n.IsMap() || n.size() != j.size()) return false;
      for (auto it = j.begin(); it != j.end(); ++it) {
        const YAML::Node child = n[it.key()];
        if (!child.IsDefined() || !SameShape(it.value(), child)) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::array:
      if (!n.IsSequence() || n.size() != j.size()) return false;
      for (size_t i = 0; i < j.size(); ++i) {
        if (!SameShape(j[i], n[i])) return false;
      }
      return true;
    case nlohmann::json::value_t::string:
      return n.IsScalar() && n.Scalar() == j.get<std::string>();
    case nlohmann::json::value_t::null:
      return n.IsNull();
    default:
      return n.IsScalar();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbisk::encoding;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ParseJSON(text);
  if (parsed.ok()) {
    const std::string compact = ToJSON(*parsed);
    auto again = ParseJSON(compact);
    if (!again.ok() || *again != *parsed || ToJSON(*again) != compact) std::abort();
    auto indented = ParseJSON(ToJSONIndent(*parsed));
    if (!indented.ok() || *indented != *parsed) std::abort();
    const std::string yaml = ToYAML(*parsed);
    // Below the depth at which values are written as JSON text, the YAML
    // document must read back with the same strings and shape.
    if (size < 200) {
      YAML::Node doc;
      try {
        doc = YAML::Load(yaml);
      } catch (const YAML::Exception&) {
        std::abort();
      }
      if (!SameShape(*parsed, doc)) std::abort();
    }
  }
  Root root;
  (void)FromJSON(text, &root);  // type errors are expected; crashes are not
  (void)ToJSON(root);
  (void)ToYAML(root);
  return 0;
}
