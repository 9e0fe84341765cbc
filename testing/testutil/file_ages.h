// Helpers for tests of caches and pruning: folder listings, inode numbers and
// files made to look old.
#ifndef VN_TESTING_TESTUTIL_FILE_AGES_H_
#define VN_TESTING_TESTUTIL_FILE_AGES_H_

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::testutil {

// The names in a folder, sorted; none when it is missing.
inline std::vector<std::string> Files(const std::string& dir) {
  auto names = platform::ReadDirNames(dir);
  if (!names) return {};
  std::sort(names->begin(), names->end());
  return *names;
}

inline ino_t Inode(const std::string& path) {
  struct stat s {};
  ::lstat(path.c_str(), &s);
  return s.st_ino;
}

// Sets the file's times to age ago; gives the new modification time.
inline int64_t AgeFile(const std::string& path, std::chrono::nanoseconds age) {
  int64_t t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch() - age)
                  .count();
  (void)platform::SetTimes(path, t, t);
  return t;
}

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_FILE_AGES_H_
