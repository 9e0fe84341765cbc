// A lazy workspace on disk for tests, made with the lazy file system's own
// writer: its state folder under a mounts root (record, base manifest,
// metadata folder, local layer) and its mount directory as a mount would
// present it (.vn standing for the metadata folder, the layer's files in
// place), with every base content in an object cache.
#ifndef VN_CLI_INTERNAL_CMD_MOUNT_LAZY_TEST_UTIL_H_
#define VN_CLI_INTERNAL_CMD_MOUNT_LAZY_TEST_UTIL_H_

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/cmd/mount/mount.h"
#include "cli/mountd/records.h"
#include "cli/mountd/served.h"
#include "cli/mountd/tree_loader.h"
#include "client/cache/object_cache.h"
#include "client/lazyfs/fs.h"
#include "core/base/error.h"
#include "platform/fs.h"

namespace vn::cmd::mount::testing {

class LazyWorkspaceOnDisk {
 public:
  struct Options {
    std::string mounts_root;  // <home>/.local/share/vornwell/mounts normally
    std::string cache_root;
    std::string mount_path;
    std::string id = "00000000000000aa";
    std::string account = "acme";
    std::string slice = "web";
    std::vector<std::string> included_paths = {"/acme/web"};
    std::string base_commit = "c1";
    std::string server_addr;
    // Base files: account-rooted path to content. A path ending in "@" is a
    // symbolic link whose target is the content.
    std::map<std::string, std::string> files;
  };

  static Result<std::unique_ptr<LazyWorkspaceOnDisk>> Make(Options o) {
    auto ws = std::unique_ptr<LazyWorkspaceOnDisk>(new LazyWorkspaceOnDisk);
    ws->opts_ = o;
    VN_TRY(cache, ::vn::cache::ObjectCache::New(o.cache_root));
    ws->cache_ = cache;
    VN_CHECK_OK(platform::MkdirAll(mountd::StateDir(o.mounts_root, o.id), 0700));
    VN_TRY(m, ws->AddManifest(o.base_commit, o.files));
    mountd::Record& rec = ws->rec_;
    rec.id = o.id;
    rec.account = o.account;
    rec.slice = o.slice;
    rec.mount_path = o.mount_path;
    rec.server_addr = o.server_addr;
    rec.base_commit = o.base_commit;
    rec.files = static_cast<int64_t>(mountd::ManifestFileCount(*m));
    rec.created_at = "2026-01-01T00:00:00Z";
    rec.included_paths = o.included_paths;
    VN_CHECK_OK(mountd::WriteRecord(o.mounts_root, rec));
    VN_CHECK_OK(WriteLazyWorkspaceState(o.mounts_root, *m, rec));
    ws->base_ = m;
    // An empty layer, so that offline reads find it.
    VN_CHECK_OK(ws->WithLayer([](lazyfs::FS&) { return Ok(); }));
    VN_CHECK_OK(platform::MkdirAll(o.mount_path, 0755));
    std::error_code ec;
    std::filesystem::create_directory_symlink(mountd::VnDir(o.mounts_root, o.id),
                                              o.mount_path + "/.vn", ec);
    if (ec) return Fail("symlink .vn: " + ec.message());
    return ws;
  }

  // Writes the manifest of another commit of the slice into the state folder.
  Result<std::shared_ptr<lazyfs::Manifest>> AddManifest(
      const std::string& commit, const std::map<std::string, std::string>& files) {
    std::vector<lazyfs::BaseEntry> entries;
    std::map<std::string, bool> dirs;
    for (const auto& [p, content] : files) {
      const bool link = p.ends_with('@');
      const std::string path = link ? p.substr(0, p.size() - 1) : p;
      VN_TRY(obj, cache_->PutBytes(content));
      entries.push_back({path, link ? lazyfs::Kind::kSymlink : lazyfs::Kind::kFile,
                         link ? 0120000u : 0100644u,
                         static_cast<int64_t>(content.size()), obj.content_hash,
                         link ? content : ""});
      for (size_t i = path.find('/', 1); i != std::string::npos;
           i = path.find('/', i + 1)) {
        dirs[path.substr(0, i)] = true;
      }
    }
    for (const auto& [d, _] : dirs) {
      entries.push_back({d, lazyfs::Kind::kDir, 040755, 0, "", ""});
    }
    // Built as a workspace made from the server's listing is: what the
    // workspace may not hold is left out of the manifest and its file.
    std::vector<lazyfs::BaseEntry> served;
    VN_TRY(m, mountd::ServedManifest(commit, std::move(entries), &served));
    VN_CHECK_OK(mountd::WriteManifest(
        mountd::ManifestPath(opts_.mounts_root, opts_.id, commit), served));
    return m;
  }

  // One change of the local layer, mirrored in the mount directory as a
  // served mount would show it.
  Status Write(const std::string& path, std::string_view content,
               uint32_t mode = 0100644) {
    VN_CHECK_OK(WithLayer(
        [&](lazyfs::FS& fs) { return fs.WriteFile(path, content, mode); }));
    const std::string local = opts_.mount_path + path;
    VN_CHECK_OK(platform::MkdirAll(platform::Dir(local), 0755));
    return platform::WriteFileAtomic(local, content, {.mode = mode & 0777});
  }
  Status Remove(const std::string& path) {
    VN_CHECK_OK(WithLayer([&](lazyfs::FS& fs) { return fs.Remove(path); }));
    (void)platform::Remove(opts_.mount_path + path);
    return Ok();
  }
  Status Symlink(const std::string& path, const std::string& target) {
    VN_CHECK_OK(
        WithLayer([&](lazyfs::FS& fs) { return fs.Symlink(target, path); }));
    const std::string local = opts_.mount_path + path;
    VN_CHECK_OK(platform::MkdirAll(platform::Dir(local), 0755));
    return platform::Symlink(target, local);
  }
  Result<std::vector<lazyfs::Edit>> Edits() {
    std::vector<lazyfs::Edit> out;
    VN_CHECK_OK(WithLayer([&](lazyfs::FS& fs) -> Status {
      VN_TRY(e, fs.Edits(Context::Background()));
      out = std::move(e);
      return Ok();
    }));
    return out;
  }

  Status WithLayer(const std::function<Status(lazyfs::FS&)>& fn) {
    lazyfs::Options o;
    o.no_sync = true;
    VN_TRY(fs, lazyfs::FS::Open(LayerDir(), base_,
                                std::make_shared<mountd::CacheContent>(cache_),
                                o));
    Status st = fn(*fs);
    Status closed = fs->Close();
    if (!st) return st;
    return closed;
  }

  std::string LayerDir() const {
    return mountd::StateDir(opts_.mounts_root, opts_.id) + "/local";
  }
  std::string StateDir() const {
    return mountd::StateDir(opts_.mounts_root, opts_.id);
  }
  const mountd::Record& record() const { return rec_; }
  std::shared_ptr<lazyfs::Manifest> base() const { return base_; }
  std::shared_ptr<::vn::cache::ObjectCache> cache() const { return cache_; }
  const std::string& id() const { return opts_.id; }
  const std::string& mount_path() const { return opts_.mount_path; }

 private:
  LazyWorkspaceOnDisk() = default;
  Options opts_;
  std::shared_ptr<::vn::cache::ObjectCache> cache_;
  mountd::Record rec_;
  std::shared_ptr<lazyfs::Manifest> base_;
};

}  // namespace vn::cmd::mount::testing

#endif  // VN_CLI_INTERNAL_CMD_MOUNT_LAZY_TEST_UTIL_H_
