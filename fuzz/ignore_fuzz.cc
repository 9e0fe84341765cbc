// Ignore files: the first part is the root's .gitignore, the second that of
// folder "a", the rest paths (one a line, "/" at the end for a folder) asked
// about.
#include "cli/internal/workspace/ignore.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = vn::fuzz::Parts(vn::fuzz::Bytes(data, size), 3);
  (void)vn::workspace::ParseGitignore(parts[0]);
  vn::workspace::Ignore ig("/nonexistent", {}, vn::workspace::Config{});
  ig.read = [&](std::string_view dir) {
    return std::string(dir.empty() ? parts[0] : dir == "a" ? parts[1] : "");
  };
  std::string_view paths = parts[2];
  while (!paths.empty()) {
    size_t nl = paths.find('\n');
    std::string_view line = paths.substr(0, nl);
    bool dir = line.ends_with('/');
    if (dir) line.remove_suffix(1);
    if (!line.empty() && !line.starts_with('/')) (void)ig.Skip(line, dir);
    if (nl == std::string_view::npos) break;
    paths.remove_prefix(nl + 1);
  }
  return 0;
}
