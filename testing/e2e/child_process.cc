/*
 * Stateless helpers around starting a program: they shape its argument list, name and read files,
 * and reduce its wait status to one number.
 */
#include "testing/e2e/child_process.h"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace vn::e2e::internal {
namespace fs = std::filesystem;

std::vector<char*> CStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  // exec's parameter type lacks const though it leaves the strings unchanged, hence the cast.
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string UniqueName() {
  std::random_device rd;
  return fmt::format("{}-{:08x}", getpid(), rd());
}

std::string ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  // An empty or unopened file sets only failbit here; str() still gives "".
  ss << in.rdbuf();
  return ss.str();
}

int ToExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL (9) gives 137, the same as a plain exit with 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace vn::e2e::internal
