/*
 * Turns a mangled type name into its unqualified demangled form, caching each result under a mutex
 * so every returned view stays valid.
 */
#include "encoding/traits.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"

namespace orbisk::encoding {

std::string_view DemangledTypeName(const char* mangled) {
  static absl::Mutex mu;
  // The values are heap strings, so a flat_hash_map rehash never moves the text behind a returned
  // view, and the map itself is never destroyed.
  static auto* names = new absl::flat_hash_map<std::string, std::unique_ptr<std::string>>();
  absl::MutexLock lock(&mu);
  auto& slot = (*names)[mangled];
  if (slot == nullptr) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string full = (status == 0 && demangled != nullptr) ? demangled : mangled;
    std::free(demangled);
    // Drop namespaces, but not inside template arguments.
    size_t angle = full.find('<');
    // The search stops at the first '<': "a::Box<b::In>" becomes "Box<b::In>".
    size_t colon = full.rfind("::", angle == std::string::npos ? std::string::npos : angle);
    slot = std::make_unique<std::string>(colon == std::string::npos ? full : full.substr(colon + 2));
  }
  return *slot;
}

}  // namespace orbisk::encoding
