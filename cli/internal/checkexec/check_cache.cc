/*
 * Keeps the tool caches of checks under a byte cap and clears temporary entries whose owners are
 * gone. PruneCheckCache walks the tree once and works from that snapshot of sizes and times, first
 * on files, then on folders. The temporary clean-ups read the owner from an entry's name;
 * CleanupOrphanedTempDirs alone falls back on age when there is none. Removals are first tried
 * plainly, and permissions change only after a failure.
 */
#include "cli/internal/checkexec/check_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "cli/internal/checkexec/build_marks.h"
#include "cli/internal/checkexec/host.h"
#include "contracts/checks/checks.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::checkexec {
namespace {

namespace fs = std::filesystem;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct CacheFile {
  std::string path;
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

struct CacheDir {
  std::string path;
  int64_t mtime_ns = 0;
};

// README and trim.txt directly inside a cache folder describe it and stay, as
// do the marks of image builds.
bool IsProtectedMetadata(const std::string& root, const std::string& path) {
  // Depth decides: go/README has two parts and stays, while npm/sub/trim.txt has three and is an
  // ordinary file.
  std::error_code ec;
  fs::path rel = fs::relative(path, root, ec);
  if (ec || rel.empty()) return false;
  std::vector<std::string> parts;
  for (const auto& p : rel) parts.push_back(p.string());
  // The marks of image builds are the orphan clean-up's, not a cache's.
  if (!parts.empty() && parts[0] == kBuildMarksFolder) return true;
  return parts.size() == 2 && (parts[1] == "README" || parts[1] == "trim.txt");
}

// Every folder and regular file below dir; unreadable entries are skipped.
void Walk(const std::string& dir, std::vector<CacheDir>* dirs,
          std::vector<CacheFile>* files) {
  auto names = platform::ReadDirNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    const std::string p = platform::Join(dir, name);
    // Lstat does not follow links, so the walk neither leaves the tree nor loops through one, and
    // a link is not counted or offered for removal.
    auto st = platform::Lstat(p);
    if (!st) continue;
    if (st->IsDir()) {
      dirs->push_back({p, st->mtime_ns});
      Walk(p, dirs, files);
    } else if (st->IsRegular()) {
      files->push_back({p, st->size, st->mtime_ns});
    }
  }
}

// Temporary entries whose names carry their owner's process id. The folders
// of container environment files are tagged too, so that the secrets a killed
// run left are removed at once rather than after an age.
constexpr std::string_view kTaggedPrefixes[] = {
    "vornwell-check-", "vn-check-home-", "vornwell-ci-env-",
    "vornwell-ci-build-", "vornwell-ci-context-"};
// Tried only after no owner could be read from the name, so entries matched here are judged by
// age.
constexpr std::string_view kUntaggedPrefixes[] = {
    "vornwell-check-", "vn-check-home-", "vornwell-ci-env-",
    "vornwell-ci-build-", "vornwell-ci-context-"};

}  // namespace

Result<int64_t> CheckCacheMaxBytes(const Host& host) {
  const std::string v(
      encoding::TrimSpace(host.Getenv("VORNWELL_CHECK_CACHE_MAX")));
  // The 4 is widened first, because 4 << 30 does not fit a 32-bit int.
  if (v.empty()) return int64_t{4} << 30;
  // PruneCheckCache takes a cap of 0 as no limit and leaves the cache alone.
  if (encoding::ToLowerASCII(v) == "off" || v == "0") return int64_t{0};
  return checks::ParseMemoryBytes(v);
}

// The prefix comes without its closing dash and must match an entry of kTaggedPrefixes, or
// ParseTaggedTempOwner will not recognise the folder later.
std::string CheckTempDirPattern(std::string_view prefix) {
  return fmt::format("{}-{}*", prefix, platform::SelfOwnerTag());
}

std::optional<platform::HostProcess> ParseTaggedTempOwner(
    std::string_view name) {
  for (std::string_view prefix : kTaggedPrefixes) {
    if (auto owner = platform::ParseOwnerTag(name, prefix)) return owner;
  }
  return std::nullopt;
}

int CleanupOrphanedTempDirs(const std::string& dir_in,
                            std::chrono::nanoseconds min_age) {
  const std::string dir =
      encoding::TrimSpace(dir_in).empty() ? ProcessHost().TempDir() : dir_in;
  auto names = platform::ReadDirNames(dir);
  if (!names) return 0;
  const int64_t now = NowNs();
  int removed = 0;
  for (const auto& name : *names) {
    const std::string p = platform::Join(dir, name);
    if (auto owner = ParseTaggedTempOwner(name)) {
      if (!platform::IsHostProcessAlive(*owner) && RemoveAllWritable(p))
        ++removed;
      // A tagged entry is settled here even when its owner lives, so the folder of a long check is
      // not removed for its age.
      continue;
    }
    bool known = false;
    for (std::string_view prefix : kUntaggedPrefixes) {
      if (name.starts_with(prefix)) known = true;
    }
    if (!known) continue;
    auto st = platform::Lstat(p);
    if (!st) continue;
    // A min_age of zero or less turns the age test off.
    if (min_age.count() > 0 && now - st->mtime_ns < min_age.count()) continue;
    if (RemoveAllWritable(p)) ++removed;
  }
  return removed;
}

void CleanupStaleEnvFiles(const std::string& dir) {
  auto names = platform::ReadDirNames(dir);
  if (!names) return;
  const std::string prefix = std::string(kEnvFilePrefix) + "-p";
  for (const auto& name : *names) {
    // Environment folders without a tag are left to CleanupOrphanedTempDirs, which can weigh their
    // age.
    if (!name.starts_with(prefix)) continue;
    auto owner = ParseTaggedTempOwner(name);
    if (owner && !platform::IsHostProcessAlive(*owner)) {
      (void)RemoveAllWritable(platform::Join(dir, name));
    }
  }
}

Result<std::string> CacheRoot(
    const std::function<std::string(std::string_view)>& getenv) {
  std::string set = getenv("VORNWELL_CHECK_CACHE_DIR");
  std::string_view trimmed = encoding::TrimSpace(set);
  if (!trimmed.empty()) return std::string(trimmed);
  auto dir = platform::UserCacheDir(getenv);
  if (!dir) return Fail(dir.error().Wrap("find a cache folder for checks"));
  return platform::Join(platform::Join(*dir, "vornwell"), "check-cache");
}

Status RemoveFileWritable(const std::string& path) {
  auto s = platform::Remove(path);
  if (s || platform::IsNotExist(s.error())) return Ok();
  (void)platform::Chmod(platform::Dir(path), 0700);
  (void)platform::Chmod(path, 0600);
  // Deleting a file needs write permission on its folder, which is why the folder's mode was
  // changed too. If this try fails as well, its error is the one reported.
  s = platform::Remove(path);
  if (s || platform::IsNotExist(s.error())) return Ok();
  return s;
}

Status RemoveAllWritable(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (!ec) return Ok();
  for (auto it = fs::recursive_directory_iterator(
           path, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    fs::permissions(it->path(),
                    it->is_directory(ignored)
                        ? fs::perms::owner_all
                        : fs::perms::owner_read | fs::perms::owner_write,
                    ignored);
  }
  (void)platform::Chmod(path, 0700);
  // A walk that stopped early is no failure in itself; the second removal decides.
  ec.clear();
  fs::remove_all(path, ec);
  if (ec) return Fail(Error("remove " + path + ": " + ec.message()));
  return Ok();
}

CheckCachePrune PruneCheckCache(const std::string& root, int64_t cap,
                                std::chrono::nanoseconds min_age,
                                bool dry_run) {
  CheckCachePrune out;
  if (cap <= 0 || encoding::TrimSpace(root).empty() || !platform::Stat(root)) {
    return out;
  }
  std::vector<CacheDir> dirs;
  std::vector<CacheFile> files;
  Walk(root, &dirs, &files);
  std::vector<CacheFile> candidates;
  for (auto& f : files) {
    // Protected files count towards the total but are no candidates, so the cache may end above
    // the cap.
    out.total_bytes += f.size;
    if (!IsProtectedMetadata(root, f.path)) candidates.push_back(std::move(f));
  }
  if (out.total_bytes <= cap) return out;
  std::sort(candidates.begin(), candidates.end(),
            [](const CacheFile& a, const CacheFile& b) {
              // The path breaks ties, so the order does not depend on how the folders were listed.
              return a.mtime_ns != b.mtime_ns ? a.mtime_ns < b.mtime_ns
                                              : a.path < b.path;
            });
  const int64_t now = NowNs();
  auto young = [&](int64_t mtime) {
    // A modification time in the future gives a negative age and counts as young.
    return min_age.count() > 0 && now - mtime < min_age.count();
  };
  int64_t remaining = out.total_bytes;
  for (const auto& f : candidates) {
    if (remaining <= cap) break;
    if (young(f.mtime_ns)) continue;
    // A file that cannot be removed is not counted, and the loop goes on to the next oldest. With
    // seven files of 100 bytes and a cap of 450, three go and 400 bytes remain.
    if (dry_run || RemoveFileWritable(f.path)) {
      ++out.files_removed;
      out.bytes_removed += f.size;
      remaining -= f.size;
    }
  }
  if (dry_run || out.files_removed == 0) return out;
  // A folder's path is longer than its parent's, so children are tried before the folder that
  // holds them.
  std::sort(dirs.begin(), dirs.end(), [](const CacheDir& a, const CacheDir& b) {
    return a.path.size() > b.path.size();
  });
  for (const auto& d : dirs) {
    std::error_code ec;
    fs::path rel = fs::relative(d.path, root, ec);
    // "go" has no parent path and stays as a cache folder; "go/a" has one and may be removed.
    if (ec || rel == "." || !rel.has_parent_path()) continue;
    // This is the time read before any file was removed. Removing files renews it, so a fresh
    // reading would make the emptied folders look young.
    if (young(d.mtime_ns)) continue;
    if (!platform::Remove(d.path)) {
      (void)platform::Chmod(d.path, 0700);
      (void)platform::Remove(d.path);
    }
  }
  return out;
}

}  // namespace vn::checkexec
