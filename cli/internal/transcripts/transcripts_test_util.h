// Helpers for this package's tests: an environment of their own, and files
// with chosen modification times.
#ifndef VN_CLI_INTERNAL_TRANSCRIPTS_TRANSCRIPTS_TEST_UTIL_H_
#define VN_CLI_INTERNAL_TRANSCRIPTS_TRANSCRIPTS_TEST_UTIL_H_

#include <map>
#include <string>
#include <string_view>

#include "cli/internal/transcripts/internal.h"
#include "cli/internal/workspace/workspace_test_util.h"
#include "platform/fs.h"

namespace vn::transcripts::testenv {

using workspace::testutil::Get;
using workspace::testutil::Put;
using workspace::testutil::TempDir;

struct Env {
  std::map<std::string, std::string, std::less<>> vars;
  Getenv Fn() const {
    return [vars = vars](std::string_view name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
  }
};

// Writes the file and sets its modification time to the second given.
inline void PutAt(const std::string& path, std::string_view data,
                  int64_t unix_seconds) {
  Put(path, data);
  (void)platform::SetTimes(path, unix_seconds * 1000000000LL,
                           unix_seconds * 1000000000LL);
}

inline std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out += l;
    out += "\n";
  }
  return out;
}

}  // namespace vn::transcripts::testenv

#endif  // VN_CLI_INTERNAL_TRANSCRIPTS_TRANSCRIPTS_TEST_UTIL_H_
