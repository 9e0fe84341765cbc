// The text files of the merge roads: numbered lines, some replaced.
#ifndef VN_TESTING_E2E_NUMBERED_LINES_H_
#define VN_TESTING_E2E_NUMBERED_LINES_H_

#include <map>
#include <string>
#include <string_view>

namespace vn::e2e {

// count lines, line i reading prefix and i unless changed replaces it.
inline std::string NumberedLines(int count,
                                 const std::map<int, std::string>& changed,
                                 std::string_view prefix = "line ") {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    auto it = changed.find(i);
    out += it != changed.end() ? it->second
                               : std::string(prefix) + std::to_string(i);
    out += "\n";
  }
  return out;
}

}  // namespace vn::e2e

#endif  // VN_TESTING_E2E_NUMBERED_LINES_H_
