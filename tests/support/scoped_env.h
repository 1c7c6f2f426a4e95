// For tests: an environment variable set or unset for the life of an object,
// and restored afterwards.
//
//   testing::ScopedEnv home("HOME", "/tmp/x");
//   testing::ScopedEnv none("XDG_CONFIG_HOME", std::nullopt);
//
// Thread-compatible: the environment is process-wide; use from the test
// thread while no other thread reads it.
#ifndef ORBISK_TESTS_SUPPORT_SCOPED_ENV_H_
#define ORBISK_TESTS_SUPPORT_SCOPED_ENV_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace orbisk::testing {

class ScopedEnv {
 public:
  // A null or absent value unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value.has_value()) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
  ~ScopedEnv() {
    if (old_.has_value()) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orbisk::testing

#endif  // ORBISK_TESTS_SUPPORT_SCOPED_ENV_H_
