// The temporary names of the confined writer's files and the removal of the
// ones a writer that is gone left behind.
#include "cli/internal/workspace/checkout_temps.h"

#include <string>
#include <vector>

#include "platform/dir_handle.h"
#include "platform/fs.h"
#include "platform/host_process.h"
#include "platform/process.h"

namespace vn::workspace {

bool IsCheckoutTempName(std::string_view name) {
  return name.starts_with(kCheckoutTempPrefix);
}

// True only when the name's owner is found to be gone; a name that parses in neither form is kept.
bool IsStaleCheckoutTemp(std::string_view name) {
  if (!IsCheckoutTempName(name)) return false;
  if (auto owner = platform::ParseOwnerTag(name, kCheckoutTempPrefix))
    return !platform::IsHostProcessAlive(*owner);
  // A name of an earlier vn: the writer's id alone, in hexadecimal.
  name.remove_prefix(kCheckoutTempPrefix.size());
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 8) return false;
  int pid = 0;
  for (char ch : name.substr(0, dash)) {
    const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                      : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                               : -1;
    if (digit < 0) return false;
    // Builds the id digit by digit: "1f-" gives 1, then 1 * 16 + 15 = 31.
    pid = pid * 16 + digit;
  }
  // An id since reused by another live process also keeps the file, so a leftover may stay until a
  // later call.
  return pid > 0 && pid != platform::Getpid() && !platform::ProcessAlive(pid);
}

// Walks the tree depth first with an explicit stack; a directory that can't be opened or listed is
// skipped, and failures are not reported.
void RemoveStaleCheckoutTemps(const std::string& root) {
  std::vector<std::string> dirs = {root};
  while (!dirs.empty()) {
    const std::string dir = std::move(dirs.back());
    dirs.pop_back();
    auto handle = platform::DirHandle::Open(dir);
    if (!handle) continue;
    auto names = handle->Names();
    if (!names) continue;
    for (const std::string& name : *names) {
      const std::string path = dir + "/" + name;
      if (IsStaleCheckoutTemp(name)) {
        (void)platform::Remove(path);
        continue;
      }
      // Skipped only at the top: directories of these names deeper down are walked.
      if (dir == root && (name == ".vn" || name == ".git")) continue;
      auto info = handle->Lstat(name);
      // Lstat doesn't follow symlinks, so a link to a directory is not queued.
      if (info && info->IsDir()) dirs.push_back(path);
    }
  }
}

}  // namespace vn::workspace
