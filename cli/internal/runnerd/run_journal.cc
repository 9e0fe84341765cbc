#include "cli/internal/runnerd/run_journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "cli/internal/checkexec/host.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::runnerd {
namespace {

bool PlainName(std::string_view s) {
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// This boot's identity, "-" when the system gives none.
std::string Boot() {
  const std::string& b = checkexec::BootID();
  return b.empty() ? "-" : b;
}

}  // namespace

std::string RunJournalDir(std::string_view home, std::string_view name) {
  // The runner's name as a file name: other bytes become "_".
  std::string file;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                       c == '.';
    file += plain ? c : '_';
  }
  if (file.empty() || file == "." || file == "..") file = "_" + file;
  return platform::Join(
      platform::Join(platform::Join(std::string(home), ".vornwell"),
                     "runner-runs"),
      file);
}

void JournalRunUpdate(const std::string& dir, std::string_view run_id,
                      int64_t seq) {
  if (dir.empty() || !PlainName(run_id)) return;
  if (!platform::MkdirAll(dir, 0700)) return;
  // A journal that cannot be written only loses the report of a run that a
  // killed runner leaves.
  (void)platform::WriteFileAtomic(
      platform::Join(dir, std::string(run_id)),
      fmt::format("{} {} {}\n", platform::Getpid(), Boot(), seq),
      {.mode = 0600});
}

void ForgetJournaledRun(const std::string& dir, std::string_view run_id) {
  if (dir.empty() || !PlainName(run_id)) return;
  (void)platform::Remove(platform::Join(dir, std::string(run_id)));
}

std::vector<LostRun> LostRuns(const std::string& dir) {
  std::vector<LostRun> out;
  auto names = platform::ReadDirNames(dir);
  if (!names) return out;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (!PlainName(name)) continue;
    auto text = platform::ReadFile(platform::Join(dir, name));
    if (!text) continue;
    std::istringstream in(*text);
    int pid = 0;
    std::string boot;
    int64_t seq = 0;
    if (!(in >> pid >> boot >> seq) || seq < 0) continue;
    const bool gone = boot != Boot() || (pid != platform::Getpid() &&
                                         !platform::ProcessAlive(pid));
    if (gone) out.push_back({name, seq});
  }
  return out;
}

}  // namespace vn::runnerd
