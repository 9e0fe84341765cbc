// Helpers for this package's tests: temporary folders and running peer
// programs.
#ifndef VN_CLI_INTERNAL_WORKSPACE_WORKSPACE_TEST_UTIL_H_
#define VN_CLI_INTERNAL_WORKSPACE_WORKSPACE_TEST_UTIL_H_

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vn::workspace::testutil {

class TempDir {
 public:
  // mkdtemp fills in the X characters of the template in place, so it needs a writable local
  // string rather than a constant.
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vn-ws-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  // Adds the owner's rights back to the top folder first, because a test may have removed them and
  // removal would then fail. The error_code overloads keep a failed cleanup from throwing out of
  // the destructor.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const {
    return path_ + "/" + std::string(rel);
  }

 private:
  std::string path_;
};

// Creates missing parent folders and replaces earlier content. The temporary stream closes at the
// end of its statement.
inline void Put(const std::string& path, std::string_view data) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A missing file reads as an empty string, just like an empty one.
inline std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a shell command and gives its standard output; *status gets the exit
// code.
inline std::string RunShell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // *status stays untouched when the shell can't be started.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  // "exit 3" gives 3; a shell ended by a signal gives -1.
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace vn::workspace::testutil

#endif  // VN_CLI_INTERNAL_WORKSPACE_WORKSPACE_TEST_UTIL_H_
