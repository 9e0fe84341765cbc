// The base a sync commits: the target's listing in path order, or the old
// base patched with the files the target changed.
#include <algorithm>
#include <utility>

#include "cli/internal/cmd/workspace/sync_internal.h"

namespace vn::cmd::workspacecmd {

namespace {

// Inserted in path order, each at the end of the map; take gives the path,
// relative path and hash of a file, copied or moved. The order comes from the
// old base where it is given: most of a slice's paths are in both, and
// walking the old base's (ordered) paths costs one lookup each where sorting
// them all costs a string comparison at every step; only the paths new on
// the server are sorted and merged in.
template <typename Files, typename Take>
BaseSnapshot SortedBaseSnapshot(std::string_view target, Files& remote,
                                const BaseSnapshotFiles* order, Take take) {
  using Entry = decltype(&*remote.begin());
  auto by_path = [](const Entry a, const Entry b) { return a->first < b->first; };
  std::vector<Entry> files;
  files.reserve(remote.size());
  if (order != nullptr) {
    for (const auto& [path, _] : *order) {
      if (auto it = remote.find(path); it != remote.end()) files.push_back(&*it);
    }
    if (files.size() != remote.size()) {
      const auto known = static_cast<std::ptrdiff_t>(files.size());
      for (auto& entry : remote) {
        if (!order->contains(entry.first)) files.push_back(&entry);
      }
      std::sort(files.begin() + known, files.end(), by_path);
      std::inplace_merge(files.begin(), files.begin() + known, files.end(),
                         by_path);
    }
  } else {
    for (auto& entry : remote) files.push_back(&entry);
    std::sort(files.begin(), files.end(), by_path);
  }
  BaseSnapshot out;
  out.commit_id = std::string(target);
  for (auto* entry : files) {
    auto& f = entry->second;
    out.files.emplace_hint(
        out.files.end(), entry->first,
        BaseSnapshotFile{take(f.path), take(f.rel_path), take(f.content_hash),
                         f.mode, f.size});
  }
  return out;
}

}  // namespace

BaseSnapshot NewBaseSnapshot(std::string_view target,
                             const RemoteFiles& remote,
                             const BaseSnapshotFiles* order) {
  return SortedBaseSnapshot(target, remote, order,
                            [](const std::string& s) { return s; });
}

BaseSnapshot NewBaseSnapshot(std::string_view target, RemoteFiles&& remote,
                             const BaseSnapshotFiles* order) {
  return SortedBaseSnapshot(target, remote, order,
                            [](std::string& s) { return std::move(s); });
}

BaseSnapshot PatchedNewBase(std::string_view target, BaseSnapshot old_base,
                            RemoteFiles&& remote,
                            const std::vector<std::string>* removed) {
  BaseSnapshot out = std::move(old_base);
  out.commit_id = std::string(target);
  auto patch = [](BaseSnapshotFile& b, worktree::RemoteFile& f) {
    if (b.path != f.path) b.path = std::move(f.path);
    if (b.rel_path != f.rel_path) b.rel_path = std::move(f.rel_path);
    if (b.content_hash != f.content_hash) b.content_hash = std::move(f.content_hash);
    b.mode = f.mode;
    b.size = f.size;
  };
  if (removed != nullptr) {
    // The listing holds the changed files alone: a lookup each, not a pass
    // over the whole base.
    for (const std::string& path : *removed) out.files.erase(path);
    for (auto& [path, f] : remote) {
      auto [it, added] = out.files.try_emplace(path);
      if (added) {
        it->second = BaseSnapshotFile{std::move(f.path), std::move(f.rel_path),
                                      std::move(f.content_hash), f.mode,
                                      f.size};
      } else {
        patch(it->second, f);
      }
    }
    return out;
  }
  size_t kept = 0;
  for (auto it = out.files.begin(); it != out.files.end();) {
    auto r = remote.find(it->first);
    if (r == remote.end()) {
      it = out.files.erase(it);
      continue;
    }
    ++kept;
    BaseSnapshotFile& b = it->second;
    worktree::RemoteFile& f = r->second;
    patch(b, f);
    ++it;
  }
  if (kept != remote.size()) {
    for (auto& [path, f] : remote) {
      if (out.files.contains(path)) continue;
      out.files.emplace(path, BaseSnapshotFile{std::move(f.path),
                                               std::move(f.rel_path),
                                               std::move(f.content_hash),
                                               f.mode, f.size});
    }
  }
  return out;
}

}  // namespace vn::cmd::workspacecmd
