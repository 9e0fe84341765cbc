// Helpers shared by package tests: a temporary folder removed with everything
// below it, whole-file writes and reads, and the wait for a process's end.
#ifndef VN_TESTING_TESTUTIL_TESTUTIL_H_
#define VN_TESTING_TESTUTIL_TESTUTIL_H_

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vn::testutil {

class TempDir {
 public:
  TempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "vn-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const {
    return path_ + "/" + std::string(rel);
  }

 private:
  std::string path_;
};

// Writes data to path, making its folders.
inline void WriteFile(const std::string& path, std::string_view data) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The id of a process of this machine whose argument vector is exactly argv,
// from /proc; 0 when there is none.
inline pid_t ProcessRunning(const std::vector<std::string>& argv) {
  std::string want;
  for (const auto& a : argv) want += a + '\0';
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadAll(e.path() / "cmdline") == want) return std::stoi(name);
  }
  return 0;
}

// Whether the process has ended within the time: gone, or a zombie waiting
// for its new parent.
inline bool ProcessGoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  // No pid (a pid file never written) names no process to wait for, and
  // kill() would take it for a process group.
  if (pid <= 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() &&
        line[close + 2] == 'Z')
      return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_TESTUTIL_H_
