#include "cli/internal/runnerd/run_journal.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "cli/internal/checkexec/host.h"
#include "cli/internal/workspace/journal.h"
#include "core/encoding/json.h"
#include "platform/fs.h"
#include "platform/host_process.h"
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

// A run's record: the runner process that sent its last update (its pid,
// start time and boot) and that update's sequence number.
constexpr workspace::RecordField kRunRecordFields[] = {
    {"pid", workspace::FieldKind::kCount, true,
     std::numeric_limits<int>::max()},
    // Absent from the record of a runner that named itself by its id alone.
    {"start_ticks", workspace::FieldKind::kCount, false},
    {"boot"},
    {"seq", workspace::FieldKind::kCount},
};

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
  encoding::Json record = encoding::Json::object();
  const platform::HostProcess self = platform::SelfHostProcess();
  record["pid"] = static_cast<int64_t>(self.pid);
  if (self.start_ticks != 0)
    record["start_ticks"] = static_cast<int64_t>(self.start_ticks);
  record["boot"] = Boot();
  record["seq"] = seq;
  // A journal that cannot be written only loses the report of a run that a
  // killed runner leaves.
  (void)workspace::WriteRecordFile(platform::Join(dir, std::string(run_id)),
                                   record, 0600);
}

void ForgetJournaledRun(const std::string& dir, std::string_view run_id) {
  if (dir.empty() || !PlainName(run_id)) return;
  (void)workspace::RemoveRecordFile(platform::Join(dir, std::string(run_id)));
}

LostRuns FindLostRuns(const std::string& dir) {
  LostRuns out;
  auto names = platform::ReadDirNames(dir);
  if (!names) return out;
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (!PlainName(name)) continue;
    auto record =
        workspace::ReadRecordFile(platform::Join(dir, name), kRunRecordFields);
    if (!record) {
      // Named once: the record is moved aside under a name no run has, so
      // that the next start does not name it again, and kept for whoever
      // looks into the run.
      const std::string path = platform::Join(dir, name);
      const std::string aside = path + ".damaged";
      std::string text = record.error().Text();
      if (platform::Rename(path, aside)) {
        text += "; the record was moved aside to " + aside;
      }
      out.damaged.push_back(std::move(text));
      continue;
    }
    if (!*record) continue;
    const nlohmann::json& j = **record;
    // A live process that took a gone runner's id later is not the runner.
    const platform::HostProcess runner{
        static_cast<int>(j.at("pid").get<int64_t>()),
        j.contains("start_ticks") ? j.at("start_ticks").get<uint64_t>() : 0};
    const bool gone = j.at("boot").get<std::string>() != Boot() ||
                      !platform::IsHostProcessAlive(runner);
    if (gone) out.runs.push_back({name, j.at("seq").get<int64_t>()});
  }
  return out;
}

}  // namespace vn::runnerd
