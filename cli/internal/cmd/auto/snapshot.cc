// The clean copy of a workspace that a container check of local CI runs in:
// its tracked files and its new files that no .gitignore excludes, never .vn
// or .git, placed through a confined writer on up to eight workers.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "cli/internal/checkexec/check_cache.h"
#include "cli/internal/cmd/auto/internal.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/ignore.h"
#include "platform/fs.h"
#include "platform/host_process.h"

namespace vn::cmd::autocmd {

namespace {

// Used both to name new snapshot directories and to recognise leftover ones. If it changes,
// directories left under the old prefix are no longer swept.
constexpr std::string_view kSnapshotPrefix = "vornwell-local-ci";

// Creation and sweeping both go through this function, so they agree on the directory when temp is
// empty.
std::string TempDir(const std::string& temp) {
  return temp.empty() ? std::string("/tmp") : temp;
}

struct Entry {
  std::string rel, src;
  platform::FileInfo info;
};

bool HostDependencyFolder(std::string_view name) {
  return name == "venv" || name == ".venv" || name == "__pycache__" ||
         name == "node_modules";
}

// Walks dir (relative rel) in lexical order.
Status Walk(const std::string& root, const std::string& rel,
            workspace::Ignore& ig, std::vector<Entry>* files,
            std::vector<Entry>* links, std::vector<std::string>* host_dirs) {
  std::error_code ec;
  const std::string dir = rel.empty() ? root : root + "/" + rel;
  std::vector<std::string> names;
  // The names are collected and sorted first because directory_iterator gives no fixed order. The
  // loop also ends on an error, so ec has to be tested before the list is used.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return Fail(fmt::format("read {}: {}", dir, ec.message()));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string r = rel.empty() ? name : rel + "/" + name;
    const std::string src = root + "/" + r;
    // Lstat doesn't follow links, so a symlink to a directory is recorded as a link and never
    // descended into, which also rules out cycles through links.
    VN_TRY(info, platform::Lstat(src));
    if (info.IsDir()) {
      if (name == ".vn" || name == ".git" || ig.Skip(r, true)) continue;
      // Folders such as node_modules are only noted here, when they hold nothing tracked. The walk
      // still goes into them, and their files are copied unless the ignore rules skip them.
      if (HostDependencyFolder(name) && !ig.IsTrackedDir(r))
        host_dirs->push_back(r);
      VN_CHECK_OK(Walk(root, r, ig, files, links, host_dirs));
      continue;
    }
    if (workspace::HasReservedVnSegment(r) || ig.Skip(r, false)) continue;
    if (info.IsSymlink())
      links->push_back({r, src, info});
    else if (info.IsRegular())
      files->push_back({r, src, info});
  }
  return Ok();
}

}  // namespace

// Removes the tree and, if that fails, makes it writable and tries again. An empty path does
// nothing, and a failure of the second try is not reported. Symlinks are passed over because
// changing permissions would act on their targets.
void RemoveSnapshotDir(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!ec) return;
  // Read-only entries: make the tree writable, then try once more.
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_symlink(e2)) continue;
    std::filesystem::permissions(it->path(),
                                 it->is_directory(e2)
                                     ? std::filesystem::perms::owner_all
                                     : std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write,
                                 e2);
  }
  // If the root itself couldn't be read, the loop above never started. Once the root is opened up,
  // this second pass gives each directory owner access before the iterator steps into it.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_symlink(e2) && it->is_directory(e2))
      std::filesystem::permissions(it->path(),
                                   std::filesystem::perms::owner_all, e2);
  }
  std::filesystem::remove_all(dir, ec);
}

void RemoveStaleSnapshots(const std::string& temp) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(TempDir(temp), ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The owning process is encoded in the directory name. Names that don't parse are left alone,
    // as are those whose process is still alive, so a check running in parallel keeps its
    // snapshot.
    const std::optional<platform::HostProcess> owner =
        platform::ParseOwnerTag(name, std::string(kSnapshotPrefix) + "-");
    if (!owner || platform::IsHostProcessAlive(*owner)) continue;
    RemoveSnapshotDir(it->path().string());
  }
}

Result<Snapshot> MaterializeCleanLocalCISnapshot(const std::string& root_in,
                                                 const workspace::Config& ws,
                                                 const std::string& temp) {
  std::error_code ec;
  std::string root = std::filesystem::absolute(root_in, ec).string();
  if (ec) return Fail(ec.message());
  auto made = platform::MkdirTemp(
      TempDir(temp), checkexec::CheckTempDirPattern(kSnapshotPrefix));
  if (!made) return Fail(made.error().Wrap("create local CI snapshot dir"));
  const std::string dir = *made;
  (void)platform::Chmod(dir, 0700);
  // Once the directory exists, every error return has to go through this helper so that no partial
  // copy is left behind. On success the directory stays, and its path is handed over in the
  // Snapshot.
  auto fail = [&](Error e) -> Result<Snapshot> {
    RemoveSnapshotDir(dir);
    return std::unexpected(std::move(e));
  };

  auto base = workspace::ReadBaseSnapshot(root);
  std::vector<workspace::BaseFilesRef> tracked;
  // A base snapshot that can't be read isn't an error; the ignore rules then start with no tracked
  // files. The reference points into base, so base has to outlive its use.
  if (base) tracked.push_back(&base->files);
  workspace::Ignore ig(root, tracked, ws);
  std::vector<Entry> files, links;
  Snapshot snap{dir, {}};
  if (Status st = Walk(root, "", ig, &files, &links, &snap.untracked_host_dirs);
      !st)
    return fail(st.error().Wrap("scan workspace for local CI snapshot"));

  auto writer = workspace::ConfinedWriter::New(dir, true);
  if (!writer) return fail(writer.error());
  (*writer)->SetFreshRoot(true);
  std::optional<Error> first;
  {
    // mu guards both next and first. Each worker takes one index at a time, so large files don't
    // hold up a fixed share of the list. Three files start three workers, and an empty list starts
    // none.
    std::mutex mu;
    size_t next = 0;
    const size_t workers = std::min<size_t>(files.size(), 8);
    std::vector<std::jthread> pool;
    for (size_t w = 0; w < workers; w++) {
      pool.emplace_back([&] {
        while (true) {
          size_t i;
          {
            std::lock_guard lock(mu);
            if (next >= files.size()) return;
            i = next++;
          }
          const Entry& e = files[i];
          // Permission bits of 0 are replaced by 0644; other modes are passed on as they are.
          uint32_t perm = e.info.Perm() == 0 ? 0644 : e.info.Perm();
          auto placed =
              (*writer)->CloneFromFileWithInfo(e.rel, perm, e.src, &e.info);
          if (!placed) {
            std::lock_guard lock(mu);
            if (!first)
              first = placed.error().Wrap(fmt::format("snapshot {}", e.rel));
          }
        }
      });
    }
  }
  // The jthreads were joined when the pool went out of scope, so first can be read without the
  // lock. It holds the first error recorded; the workers still went through the remaining files.
  if (first) {
    (void)(*writer)->Close();
    return fail(*first);
  }
  // Links are made only after all files are placed and the workers have ended. The target text is
  // copied unchanged, so a relative link resolves inside the snapshot and a dangling one stays
  // dangling.
  for (const Entry& l : links) {
    auto target = platform::Readlink(l.src);
    if (!target) {
      (void)(*writer)->Close();
      return fail(target.error().Wrap(fmt::format("readlink {}", l.rel)));
    }
    std::string parent = std::filesystem::path(l.rel).parent_path().string();
    // A folder that holds only links was not created by the file copies, so the parent is ensured
    // here. A link at the top level has an empty parent and needs none.
    if (!parent.empty()) {
      if (auto d = (*writer)->EnsureDir(parent); !d) {
        (void)(*writer)->Close();
        return fail(d.error().Wrap(fmt::format("mkdir {}", parent)));
      }
    }
    if (Status st = platform::Symlink(*target, dir + "/" + l.rel); !st) {
      (void)(*writer)->Close();
      return fail(st.error().Wrap(fmt::format("symlink {}", l.rel)));
    }
  }
  (void)(*writer)->Close();
  return snap;
}

}  // namespace vn::cmd::autocmd
