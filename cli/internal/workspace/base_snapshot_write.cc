// The write of a workspace's new base snapshot, which keeps the stat cache
// that refers to the old one true.
#include "cli/internal/workspace/base_snapshot_write.h"

#include <cstdio>
#include <optional>

#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/stat_cache.h"
#include "platform/fs.h"

namespace vn::workspace {

namespace internal {

Status WriteBaseSnapshotBytes(
    const std::string& root, const std::function<std::string()>& encode,
    const std::function<const BaseSnapshotFiles*()>& new_files,
    const std::string& cache_root, const std::string& cache_key, bool clone) {
  const std::string vn = platform::Join(root, ".vn");
  VN_CHECK_OK(platform::MkdirAll(vn, 0755));
  const std::string target = BaseSnapshotPath(root);

  // The base being replaced, when a stat cache may refer to it. The file is
  // only opened here: it is replaced by a rename, so the open descriptor
  // still reads the old bytes, and they are read and decoded only when the
  // cache holds an entry stored by reference.
  bool have_stat_cache =
      static_cast<bool>(platform::Lstat(StatCachePath(root)));
  std::optional<Result<platform::File>> old_file;
  std::optional<Result<BaseSnapshot>> old;
  if (have_stat_cache) {
    old_file = platform::Open(target, platform::OpenIntent::kRead);
    if (!*old_file && platform::IsNotExist(old_file->error())) {
      old = ReadBaseSnapshot(root);
    }
  }
  auto old_files = [&]() -> const BaseSnapshotFiles* {
    if (!old) {
      old = [&]() -> Result<BaseSnapshot> {
        if (!*old_file) return Fail(old_file->error());
        VN_TRY(data, (*old_file)->ReadAll());
        return DecodeBaseSnapshot(data);
      }();
    }
    return *old ? &(*old)->files : nullptr;
  };
  auto written = [&]() -> Status {
    std::remove(LegacyBaseSnapshotPath(root).c_str());
    if (have_stat_cache) RebaseStatCache(root, old_files, new_files);
    return Ok();
  };

  if (!cache_root.empty() && !cache_key.empty()) {
    const std::string dir = platform::Join(cache_root, "snapshots/v1");
    const std::string cached = platform::Join(dir, cache_key + ".bin");
    auto info = platform::Lstat(cached);
    if (!info || !info->IsRegular()) {
      std::string data = encode();
      if (!platform::MkdirAll(dir, 0700)) {
        VN_CHECK_OK(WriteAtomicFile(target, data, 0644));
        return written();
      }
      (void)WriteAtomicFile(cached, data, 0400);
    }
    if (CloneMetadataFile(cached, target, 0644, clone)) return written();
  }
  VN_CHECK_OK(WriteAtomicFile(target, encode(), 0644));
  return written();
}

}  // namespace internal

Status WriteBaseSnapshotCached(const std::string& root,
                               std::string_view commit_id,
                               const BaseSnapshotFiles* files,
                               const std::string& cache_root,
                               const std::string& cache_key, bool clone) {
  static const BaseSnapshotFiles kEmpty;
  const BaseSnapshotFiles& fs = files != nullptr ? *files : kEmpty;
  return internal::WriteBaseSnapshotBytes(
      root, [&] { return EncodeBaseSnapshot(commit_id, &fs); },
      [&] { return &fs; }, cache_root, cache_key, clone);
}

}  // namespace vn::workspace
