// Test-only: sets or unsets a process environment variable for a scope and
// restores its earlier state afterwards.
#ifndef VN_CLI_SCOPED_ENV_TEST_UTIL_H_
#define VN_CLI_SCOPED_ENV_TEST_UTIL_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace vn::cli {

class ScopedEnv {
 public:
  // v == nullptr unsets k.
  ScopedEnv(const char* k, const char* v) : k_(k) {
    if (const char* old = getenv(k)) old_ = old;
    if (v) {
      setenv(k, v, 1);
    } else {
      unsetenv(k);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(k_, old_->c_str(), 1);
    } else {
      unsetenv(k_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* k_;
  std::optional<std::string> old_;
};

}  // namespace vn::cli

#endif  // VN_CLI_SCOPED_ENV_TEST_UTIL_H_
