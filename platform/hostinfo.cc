/*
 * Answers each question about the machine from a Linux source: text files read line by line, or a
 * single system call. The functions share no state and can be called in any order. Only the disk
 * query reports an error; the text queries fall back to an empty string and the memory query to 0.
 */
#include "platform/hostinfo.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/fs.h"

namespace vn::platform {

namespace {

std::string TrimText(std::string s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// The value of KEY=value in an os-release file, unquoted.
std::string OSReleaseValue(const std::string& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The key must be followed directly by '=', so PRETTY_NAME_X is not taken for PRETTY_NAME. The
    // size test comes first so that the index exists.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != '=')
      continue;
    std::string v = TrimText(line.substr(key.size() + 1));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
        v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}

}  // namespace

std::string OSVersion() {
  for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::string v = OSReleaseValue(p, "PRETTY_NAME");
    if (!v.empty()) return v;
  }
  struct utsname u;
  if (::uname(&u) != 0) return "";
  return TrimText(std::string(u.sysname) + " " + u.release);
}

std::string CPUModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    return TrimText(line.substr(colon + 1));
  }
  return "";
}

int64_t TotalMemoryBytes() {
  struct sysinfo si;
  if (::sysinfo(&si) != 0) return 0;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes give 17179869184. Both
  // factors are widened before the product is taken.
  return static_cast<int64_t>(si.totalram) * static_cast<int64_t>(si.mem_unit);
}

Result<uint64_t> FreeDiskBytes(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) {
    return Fail(SysErr("statvfs", path, errno));
  }
  // f_bavail is counted in blocks of f_frsize bytes, not of f_bsize.
  return static_cast<uint64_t>(st.f_bavail) *
         static_cast<uint64_t>(st.f_frsize);
}

int RealUserID() { return static_cast<int>(::getuid()); }
int RealGroupID() { return static_cast<int>(::getgid()); }

}  // namespace vn::platform
