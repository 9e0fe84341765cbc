/*
 * Lets one command at a time change a workspace, or several read it, through an operating system
 * lock on the file .vn/lock under its root. LockWorkspace opens the file, looks it up in a
 * process-wide table and then tries the lock with growing pauses until the deadline. If this
 * process or an ancestor already holds it, the caller gets a NestedLock that owns nothing;
 * otherwise a HeldLock owns the open file and its entry in the table. An exclusive holder also
 * writes its pid and command into the file. That record decides nothing about who holds the lock;
 * it serves to recognize an ancestor and to name the holder in the busy error.
 */
#include "cli/internal/workspace/lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "cli/clibase/error.h"
#include "core/encoding/json.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/host_process.h"
#include "platform/process.h"

namespace vn::workspace {

namespace {

// The lock files this process holds, by device and inode, with the number
// of handles on each: a second take of the same workspace inside the process
// (one command running another) must not wait for itself, since flock locks
// of two open files conflict even within one process.
struct HeldKey {
  uint64_t dev = 0, ino = 0;
  // Gives the ordering std::map needs. Both parts count, as inode numbers repeat across devices.
  auto operator<=>(const HeldKey&) const = default;
};
// Allocated once and not freed, so a lock released while static objects are being destroyed still
// finds it.
std::mutex& HeldMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
// Every access must hold HeldMu.
std::map<HeldKey, int>& Held() {
  static auto* held = new std::map<HeldKey, int>;
  return *held;
}

// Made only once the lock on the file has been obtained; from then on it owns the file and one
// count in the table.
class HeldLock : public WorkspaceLock {
 public:
  HeldLock(std::string root, LockMode mode, platform::File file, HeldKey key)
      : root_(std::move(root)), mode_(mode), file_(std::move(file)), key_(key) {
    std::lock_guard<std::mutex> g(HeldMu());
    ++Held()[key_];
  }
  ~HeldLock() override {
    {
      std::lock_guard<std::mutex> g(HeldMu());
      // The entry goes with its last handle, since HeldByThisProcess tests only whether the key is
      // present.
      if (--Held()[key_] <= 0) Held().erase(key_);
    }
    if (!file_.valid()) return;
    // The record would name a finished command; readers find an empty file.
    if (mode_ == LockMode::kExclusive) static_cast<void>(file_.Truncate(0));
    // Closing lets go of the lock, so it comes after the truncation; the other way round, the
    // truncation could wipe the record of the next holder.
    static_cast<void>(file_.Close());
  }
  LockMode mode() const override { return mode_; }
  const std::string& root() const override { return root_; }

 private:
  std::string root_;
  LockMode mode_;
  platform::File file_;
  HeldKey key_;
};

// The lock a nested take gets: the outer holder's lock covers it.
class NestedLock : public WorkspaceLock {
 public:
  NestedLock(std::string root, LockMode mode)
      : root_(std::move(root)), mode_(mode) {}
  LockMode mode() const override { return mode_; }
  const std::string& root() const override { return root_; }

 private:
  std::string root_;
  LockMode mode_;
};

// Compares the file's identity and not its path, so two spellings of one root, say through a
// symbolic link, are recognized as the same workspace.
bool HeldByThisProcess(const HeldKey& key) {
  std::lock_guard<std::mutex> g(HeldMu());
  return Held().contains(key);
}

// Walks up from the parent: for process 300 with parent 200 and grandparent 100, pid 100 is found
// on the second step. The walk ends at pid 1 or after 64 steps, so it cannot go on forever.
bool IsAncestor(int pid) {
  int p = platform::Getpid();
  for (int i = 0; i < 64 && p > 1; ++i) {
    p = platform::ParentPid(p);
    if (p == pid) return true;
  }
  return false;
}

// Accepts any content: text that is not a JSON object gives an empty holder, and a field that is
// missing or of the wrong type keeps its default.
LockHolder ParseHolder(std::string_view data) {
  LockHolder h;
  auto j = encoding::ParseJSONOrDiscarded<nlohmann::json>(data);
  if (!j.is_object()) return h;
  if (auto it = j.find("pid"); it != j.end() && it->is_number_integer()) {
    h.pid = it->get<int>();
  }
  if (auto it = j.find("start_ticks");
      it != j.end() && it->is_number_unsigned()) {
    h.start_ticks = it->get<uint64_t>();
  }
  if (auto it = j.find("command"); it != j.end() && it->is_string()) {
    h.command = it->get<std::string>();
  }
  // A live process that took a gone holder's id later holds nothing.
  if (!platform::IsHostProcessAlive({h.pid, h.start_ticks})) h = {};
  return h;
}

// Call only while holding the exclusive lock, as it replaces the file's whole content.
Status WriteHolder(platform::File& f, std::string_view command) {
  encoding::Json j = encoding::Json::object();
  const platform::HostProcess self = platform::SelfHostProcess();
  j["pid"] = static_cast<int64_t>(self.pid);
  // Left out when zero, so the reader keeps its default for the field.
  if (self.start_ticks != 0) j["start_ticks"] = self.start_ticks;
  j["command"] = std::string(command);
  VN_CHECK_OK(f.Truncate(0));
  // Truncating does not move the file position, so the record is written from the start only after
  // a rewind.
  VN_CHECK_OK(f.Rewind());
  return f.WriteAll(encoding::MarshalJSON(j) + "\n");
}

}  // namespace

std::string WorkspaceLockPath(std::string_view root) {
  return std::string(root) + "/.vn/lock";
}

// Finds the nearest workspace at or above dir: from "/w/a" it tests /w/a/.vn, then /w/.vn, then
// /.vn. A plain file named .vn does not count, and an empty string means none was found.
std::string FindLockRoot(const std::string& dir) {
  std::string cur = dir;
  while (!cur.empty()) {
    auto info = platform::Stat(cur + "/.vn");
    if (info && info->IsDir()) return cur;
    if (cur == "/") break;
    std::string parent = platform::Dir(cur);
    if (parent == cur) break;
    cur = std::move(parent);
  }
  return "";
}

// Reads without taking the lock, so it may meet an empty or half-written record, which comes back
// as an empty holder.
LockHolder ReadLockHolder(std::string_view root) {
  auto data = platform::ReadFile(WorkspaceLockPath(root));
  if (!data) return {};
  return ParseHolder(*data);
}

// Without a live recorded holder the message speaks of another vn command; with a pid but no
// command it names vn.
Error WorkspaceBusyError(std::string_view root, const LockHolder& holder) {
  std::string who =
      holder.pid > 0
          ? fmt::format("`{}` (pid {})",
                        holder.command.empty() ? "vn" : holder.command,
                        holder.pid)
          : std::string("another vn command");
  return clibase::UserError(
      "workspace_busy",
      fmt::format("workspace {} is in use: {} is running there", root, who),
      "Wait for it to finish, then run this command again.");
}

Result<std::unique_ptr<WorkspaceLock>> LockWorkspace(
    const Context& ctx, const std::string& root, LockMode mode,
    std::string_view command, std::chrono::milliseconds wait) {
  const std::string path = WorkspaceLockPath(root);
  auto file = platform::Open(path, platform::OpenIntent::kReadWriteEnsure);
  if (!file && mode == LockMode::kShared) {
    // A workspace this user may read but not write: a reader goes on
    // without the lock when there is none to take.
    file = platform::Open(path, platform::OpenIntent::kRead);
    if (!file) {
      return std::unique_ptr<WorkspaceLock>(
          std::make_unique<NestedLock>(root, mode));
    }
  }
  if (!file) return Fail(file.error());
  // Taken from the open handle, so the key belongs to the very file that will be locked.
  VN_TRY(info, file->Info());
  const HeldKey key{info.dev, info.ino};
  if (HeldByThisProcess(key)) {
    return std::unique_ptr<WorkspaceLock>(
        std::make_unique<NestedLock>(root, mode));
  }
  // Never blocks, which leaves the waiting, the deadline and the context to the loop below.
  auto try_lock = [&] {
    return mode == LockMode::kExclusive ? file->TryLockExclusive()
                                        : file->TryLockShared();
  };
  // With a wait of zero the lock is still tried once before the busy error.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(10);
  bool checked_ancestor = false;
  while (!try_lock()) {
    // An ancestor waiting for this command to end would never let go of the lock, so waiting for
    // it would be useless. One look, after the first failed try, is enough.
    if (!checked_ancestor) {
      checked_ancestor = true;
      LockHolder holder = ReadLockHolder(root);
      if (holder.pid > 0 && IsAncestor(holder.pid)) {
        return std::unique_ptr<WorkspaceLock>(
            std::make_unique<NestedLock>(root, mode));
      }
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return Fail(WorkspaceBusyError(root, ReadLockHolder(root)));
    // Sleeps for the pause or the time left, whichever is shorter. With a wait of 100 ms the
    // sleeps are about 10, 20, 40 and 30 ms, followed by a last try at the deadline. An error from
    // the sleep ends the wait and is returned.
    VN_CHECK_OK(platform::Sleep(
        ctx, std::min<std::chrono::nanoseconds>(pause, deadline - now)));
    // Doubles up to 100 ms, so a long wait still notices a released lock soon.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
  // Shared holders write no record: several can hold the lock at once, and their handle may be
  // open for reading only.
  if (mode == LockMode::kExclusive) {
    // The record only lets a waiting command name this one.
    static_cast<void>(WriteHolder(*file, command));
  }
  return std::unique_ptr<WorkspaceLock>(
      std::make_unique<HeldLock>(root, mode, std::move(*file), key));
}

}  // namespace vn::workspace
