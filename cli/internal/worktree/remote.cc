/*
 * Turns a commit's tree on the server into a map of file records keyed by global path, and puts
 * single results into the checkout. Listing tries one recursive request per included path and
 * falls back to resolving and listing folder by folder. The write and remove functions share one
 * pattern: resolve the relative path, look up what the scan recorded there, and pass both to the
 * confined writer, which can then compare before it touches the disk. Folders are cleaned up in a
 * separate step, after the file removals. No state is kept between calls; the scan's file map and
 * the object cache come from the caller.
 */
#include "cli/internal/worktree/remote.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "cli/internal/workspace/cow.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/worktree/checkout.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "rpc/status.h"

namespace vn::worktree {

Result<std::vector<v1::TreeEntry>> ListDirectoryPages(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    const v1::ListDirectoryRequest* req_in, bool* recursive) {
  // Works on a copy, because the loop overwrites the cursor and the caller's request must stay as
  // it was. A null req_in lists with a default request.
  v1::ListDirectoryRequest req;
  if (req_in != nullptr) req = *req_in;
  std::vector<v1::TreeEntry> out;
  bool all_recursive = true;
  for (;;) {
    auto resp = repo.ListDirectory(ctx, req);
    if (!resp) return Fail(resp.error());
    for (auto& e : *(*resp)->mutable_entries()) out.push_back(std::move(e));
    // A single page answered without recursion makes the whole result non-recursive, whatever the
    // other pages say.
    all_recursive = all_recursive && (*resp)->recursive();
    // The trimmed cursor only decides whether to stop, so one of nothing but whitespace ends the
    // listing. The comparison and the next request use the cursor exactly as the server sent it.
    std::string next(encoding::TrimSpace((*resp)->next_cursor()));
    if (next.empty()) break;
    // A server that hands back the cursor it was just given would be asked for the same page
    // forever, with out growing each time; this ends the loop with an error.
    if ((*resp)->next_cursor() == req.cursor()) {
      return Fail(fmt::format("directory pagination did not advance for {}",
                              req.path()));
    }
    req.set_cursor((*resp)->next_cursor());
  }
  // Reached only on success: after an error *recursive keeps the value the caller gave it.
  if (recursive != nullptr) *recursive = all_recursive;
  return out;
}

namespace {

// The entry's strings are moved into the record, and the rest of the entry
// is not kept: a listing of a whole slice is large, and each copy per file
// would add to what it holds. A path no checkout can hold (a NUL byte, a
// .vn segment) stays in the listing without a place of its own: its write is
// then refused by its path and recorded like any refused path, and the other
// paths still sync.
Status AddRemoteFile(v1::TreeEntry&& e, const Config& cfg,
                     const RemoteFileFilter& keep, RemoteFiles* out) {
  // Must run before the path is moved out of the entry below. A refused path is let through with
  // an empty rel_path; any other error ends the listing.
  auto rel = worktree::RelPath(e.path(), cfg);
  if (!rel && !workspace::IsRefusedPathError(rel.error()))
    return Fail(rel.error());
  RemoteFile f;
  f.path = std::move(*e.mutable_path());
  if (rel) f.rel_path = std::move(*rel);
  f.content_hash = std::move(*e.mutable_content_hash());
  f.mode = NormalizeMode(e.mode());
  f.size = static_cast<int64_t>(e.size());
  if (e.kind() == v1::ENTRY_KIND_SYMLINK) {
    // A link's content is its target text, as the scan hashes and sizes it.
    f.mode = kModeSymlink;
    f.symlink_target = std::move(*e.mutable_symlink_target());
    // A link listed without a hash gets one computed from its target text, so that it can be
    // compared by hash like any other file.
    if (f.content_hash.empty()) {
      f.content_hash = objectid::RawContentHash(f.symlink_target);
    }
    // The size becomes the target's length in bytes: "../lib/a" gives 8, whatever size was listed.
    // Without a target the listed size stands.
    if (!f.symlink_target.empty()) {
      f.size = static_cast<int64_t>(f.symlink_target.size());
    }
  }
  // The filter runs last so that it sees the normalized mode and the link's final hash and size.
  // An empty filter keeps every file.
  if (keep && !keep(f)) return Ok();
  // The key is a separate copy because the record, path included, is moved in the next statement.
  // A path listed twice, as with overlapping included paths, keeps the later record.
  std::string key = f.path;
  out->insert_or_assign(std::move(key), std::move(f));
  return Ok();
}

// Links are files of the sync too: leaving them out would read every link of
// the base as deleted on the server.
bool IsFileEntry(const v1::TreeEntry& e) {
  return e.kind() == v1::ENTRY_KIND_FILE || e.kind() == v1::ENTRY_KIND_SYMLINK;
}

v1::SliceRef RefOf(const Config& cfg) {
  v1::SliceRef r;
  r.set_account(cfg.account);
  r.set_slice(cfg.slice);
  return r;
}

// Whether the recursive listing settled the included path. Each page's
// entries go into the records as the page arrives: a whole slice's listing
// held as tree entries beside the records would double what the listing
// costs. A page answered without recursion drops what came before it, and
// the walk below lists the path instead.
Result<bool> FastListing(const Context& ctx,
                         const v1::RepositoryServiceClient& repo,
                         std::string_view commit, const std::string& inc,
                         const Config& cfg, const RemoteFileFilter& keep,
                         RemoteFiles* out) {
  v1::ListDirectoryRequest req;
  req.set_commit_id(std::string(commit));
  req.set_path(inc);
  req.set_page_size(10000);
  *req.mutable_slice() = RefOf(cfg);
  req.set_recursive(true);
  // Collected apart from out, so that giving up midway with false leaves no partial records behind
  // for the walk to mix with.
  RemoteFiles mine;
  size_t entries = 0;
  for (;;) {
    auto resp = repo.ListDirectory(ctx, req);
    if (!resp) {
      const auto code = rpc::CodeOf(resp.error());
      // Nothing stands at this path in the commit: that is a settled answer with no files, and a
      // walk would find the same. A server without the call, by contrast, sends the caller to the
      // walk.
      if (code == rpc::Code::kNotFound) return true;
      if (code == rpc::Code::kUnimplemented) return false;
      return Fail(resp.error());
    }
    v1::ListDirectoryResponse& page = **resp;
    if (!page.recursive()) return false;
    // Counted before the kind check and the filter, so a listing whose files were all filtered out
    // still counts as answered and does not start a needless walk.
    entries += static_cast<size_t>(page.entries_size());
    // A filtered listing keeps a few of the page's files.
    if (!keep) {
      mine.reserve(mine.size() + static_cast<size_t>(page.entries_size()));
    }
    for (auto& e : *page.mutable_entries()) {
      if (!IsFileEntry(e)) continue;
      VN_CHECK_OK(AddRemoteFile(std::move(e), cfg, keep, &mine));
    }
    std::string next(encoding::TrimSpace(page.next_cursor()));
    if (next.empty()) break;
    if (page.next_cursor() == req.cursor()) {
      return Fail(fmt::format("directory pagination did not advance for {}",
                              req.path()));
    }
    req.set_cursor(page.next_cursor());
  }
  // An answer without entries settles nothing, since the included path may itself be a file. The
  // walk resolves the path and finds out.
  if (entries == 0) return false;
  // The first settled path hands over its whole map without touching each record; later ones are
  // merged in, replacing records of the same path.
  if (out->empty()) {
    *out = std::move(mine);
  } else {
    out->reserve(out->size() + mine.size());
    for (auto& [path, f] : mine) out->insert_or_assign(path, std::move(f));
  }
  return true;
}

// Resolves path, then adds it if it is a file or link, or lists it and calls itself for each child
// if it is a directory. Every entry costs a ResolvePath call and every directory a listing
// besides, which is why the recursive listing is tried first.
Status SlowWalk(const Context& ctx, const v1::RepositoryServiceClient& repo,
                std::string_view commit, const std::string& path,
                const Config& cfg, const RemoteFileFilter& keep,
                RemoteFiles* out) {
  v1::ResolvePathRequest rreq;
  rreq.set_commit_id(std::string(commit));
  rreq.set_path(path);
  auto resolved = repo.ResolvePath(ctx, rreq);
  if (!resolved) {
    // A path the commit does not have adds no files and is not an error, matching what the
    // recursive listing does.
    if (rpc::CodeOf(resolved.error()) == rpc::Code::kNotFound) return Ok();
    return Fail(resolved.error());
  }
  if (!(*resolved)->has_entry()) return Ok();
  const v1::TreeEntry& e = (*resolved)->entry();
  // The entry is copied because the response is read here through a const reference, while
  // AddRemoteFile moves the strings out of what it gets.
  if (IsFileEntry(e)) return AddRemoteFile(v1::TreeEntry(e), cfg, keep, out);
  if (e.kind() != v1::ENTRY_KIND_DIRECTORY) return Ok();
  v1::ListDirectoryRequest req;
  req.set_commit_id(std::string(commit));
  req.set_path(path);
  req.set_page_size(1000);
  *req.mutable_slice() = RefOf(cfg);
  VN_TRY(children, ListDirectoryPages(ctx, repo, &req, nullptr));
  for (const auto& c : children) {
    VN_CHECK_OK(SlowWalk(ctx, repo, commit, c.path(), cfg, keep, out));
  }
  return Ok();
}

}  // namespace

// Each included path is settled by the fast listing or else walked, all into the same map. Any
// error drops the whole result, so a caller never takes a partial listing for the full set of
// files.
Result<RemoteFiles> RemoteWorkspaceFiles(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    std::string_view commit_id, const Config& cfg,
    const RemoteFileFilter& keep) {
  RemoteFiles out;
  for (const std::string& inc : cfg.included_paths) {
    VN_TRY(settled, FastListing(ctx, repo, commit_id, inc, cfg, keep, &out));
    if (!settled) {
      VN_CHECK_OK(SlowWalk(ctx, repo, commit_id, inc, cfg, keep, &out));
    }
  }
  return out;
}

Result<std::string> ResolveConfinedWorkspaceRel(const std::string& root,
                                                const WorkingFiles& working,
                                                std::string_view global,
                                                const Config& cfg) {
  auto it = working.find(global);
  if (it != working.end() && !it->second.abs_path.empty()) {
    VN_TRY(abs_root, platform::Absolute(root));
    VN_TRY(abs_file, platform::Absolute(std::string(it->second.abs_path)));
    if (!abs_file.starts_with(abs_root + "/")) {
      return Fail(OutsideSliceError(global));
    }
    return CleanConfinedRelPath(abs_file.substr(abs_root.size() + 1));
  }
  return worktree::RelPath(global, cfg);
}

workspace::ReadBefore ReadBeforeOf(const WorkingFiles& working,
                                   std::string_view global) {
  auto it = working.find(global);
  if (it == working.end()) return {};
  const WorkingFile& f = it->second;
  // A record without an absolute path passes -1 in place of its size; hash and mode are passed on
  // as recorded.
  return {true, f.content_hash, f.mode, f.abs_path.empty() ? -1 : f.size};
}

workspace::ReadBefore AsPlaced(workspace::ReadBefore before,
                               const std::string& root, std::string_view rel) {
  if (!before.present || !IsSymlinkMode(before.mode)) return before;
  // Lstat looks at the entry itself, not at what a link points to, so a real link keeps its link
  // mode. If the stat fails, before is returned unchanged.
  auto info = platform::Lstat(platform::Join(root, std::string(rel)));
  if (info && !info->IsSymlink() && !info->IsDir()) {
    before.mode = kModeRegular;
    before.size = -1;
  }
  return before;
}

Status RemoveWorkspaceFile(const std::string& root, const WorkingFiles& working,
                           std::string_view global, const Config& cfg) {
  VN_TRY(rel, ResolveConfinedWorkspaceRel(root, working, global, cfg));
  const workspace::ReadBefore before = ReadBeforeOf(working, global);
  return worktree::RemoveConfinedFile(root, rel, &before);
}

Status RemoveEmptiedFolders(const std::string& root,
                            const WorkingFiles& working,
                            const std::vector<std::string>& globals,
                            const Config& cfg) {
  // Every folder above a removed file, deepest first, so that a folder whose
  // only entries were folders goes after them.
  std::set<std::string> folders;
  for (const std::string& g : globals) {
    auto rel = ResolveConfinedWorkspaceRel(root, working, g, cfg);
    // A path that cannot be resolved to a place in the checkout has no folders here to clean up,
    // so it is skipped without failing the rest.
    if (!rel) continue;
    std::string_view f = *rel;
    // Cuts one segment at a time: a/b/c.txt adds a/b and then a. The checkout root is never added,
    // and the set holds a folder shared by several files once.
    for (size_t slash = f.rfind('/'); slash != std::string_view::npos;
         slash = f.rfind('/')) {
      f = f.substr(0, slash);
      folders.insert(std::string(f));
    }
  }
  std::vector<std::string> order(folders.begin(), folders.end());
  // The set yields a before a/b; sorting by the number of slashes puts a/b (one) ahead of a
  // (none), so a can be found empty once a/b is gone.
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) {
                     return std::count(a.begin(), a.end(), '/') >
                            std::count(b.begin(), b.end(), '/');
                   });
  for (const std::string& rel : order) {
    auto names = platform::ReadDirNames(platform::Join(root, rel));
    // Read only now, after the deeper folders were handled. A folder that cannot be listed, for
    // instance because it is already gone, is passed over like one that still has entries.
    if (!names || !names->empty()) continue;
    VN_CHECK_OK(worktree::RemoveConfinedFile(root, rel));
  }
  return Ok();
}

Result<std::optional<std::string>> ReadRemoteFileBytes(
    const Context& ctx, const v1::RepositoryServiceClient& repo,
    cache::ObjectCache* cache, std::string_view commit_id,
    std::string_view path, std::string_view content_hash) {
  using SideBytes = std::optional<std::string>;
  if (!content_hash.empty() && cache != nullptr &&
      cache->Lookup(content_hash)) {
    VN_TRY(data, cache->Read(content_hash));
    std::string got = objectid::RawContentHash(data);
    // A cached object whose bytes do not match its hash fails the read; it is not replaced by a
    // fetch from the server.
    if (got != content_hash) {
      return Fail(
          fmt::format("cached content hash mismatch for {}: got {}, "
                      "want {}",
                      path, got, content_hash));
    }
    return SideBytes(std::move(data));
  }
  v1::ReadFileRequest req;
  req.set_commit_id(std::string(commit_id));
  req.set_path(std::string(path));
  auto resp = repo.ReadFile(ctx, req);
  if (!resp) {
    // An empty optional means the server has no such file, which callers must tell apart from a
    // file of zero bytes.
    if (rpc::CodeOf(resp.error()) == rpc::Code::kNotFound) return SideBytes{};
    return Fail(resp.error());
  }
  std::string data = std::move(*(*resp)->mutable_data());
  std::string got;
  if (cache != nullptr) {
    // The cache reports the hash of what it stored, so the bytes are hashed here only when there
    // is no cache.
    VN_TRY(obj, cache->PutBytes(data));
    got = obj.content_hash;
  } else {
    got = objectid::RawContentHash(data);
  }
  if (!content_hash.empty() && got != content_hash) {
    return Fail(
        fmt::format("remote content hash mismatch for {}: got {}, want {}",
                    path, got, content_hash));
  }
  return SideBytes(std::move(data));
}

// Tries the cheapest source first: a link's listed target text, then a clone of the cached object,
// then a fetch. After the fetch it tries the clone again, as the object is now in the cache, and
// writes the bytes from memory only if that finds nothing to clone.
Status WriteWorkspaceRemoteFile(const Context& ctx,
                                const v1::RepositoryServiceClient& repo,
                                cache::ObjectCache* cache,
                                const std::string& root,
                                const WorkingFiles& working, const Config& cfg,
                                std::string_view commit_id,
                                const RemoteFile& file) {
  if (cache == nullptr) return Fail("object cache is required");
  VN_TRY(rel, ResolveConfinedWorkspaceRel(root, working, file.path, cfg));
  const workspace::ReadBefore before = ReadBeforeOf(working, file.path);
  const uint32_t mode = NormalizeMode(file.mode);
  const bool link = IsSymlinkMode(mode);
  // A cached object that does not fit the listed size is dropped before the
  // fetch; the one the fetch stored was checked against its hash, and is kept.
  auto clone_cached = [&](bool before_fetch) -> Result<bool> {
    // Without a hash there is no key to look up, and a link must be written from its target text,
    // not cloned as a file.
    if (file.content_hash.empty() || link) return false;
    auto found = before_fetch
                     ? TakeCachedEntry(cache, file.content_hash, file.size)
                     : LookupCachedEntry(cache, file.content_hash, file.size);
    if (!found) return false;
    VN_TRY(placed,
           worktree::CloneConfinedFile(root, rel, mode, found->path,
                                       !workspace::CowDisabled(ctx), &before));
    (void)placed;
    return true;
  };
  // A link listed without its target goes on to the fetch below, and the fetched bytes are then
  // written as its target.
  if (link && !file.symlink_target.empty()) {
    VN_TRY(placed, worktree::WriteConfinedFile(root, rel, mode,
                                               file.symlink_target, &before));
    (void)placed;
    return Ok();
  }
  VN_TRY(done, clone_cached(true));
  if (done) return Ok();
  VN_TRY(bytes, ReadRemoteFileBytes(ctx, repo, cache, commit_id, file.path,
                                    file.content_hash));
  // The listing named this file at the commit, so its absence is an error here and not a deletion.
  if (!bytes) {
    return Fail(fmt::format("remote file {} is missing on the server at {}",
                            file.path, commit_id));
  }
  VN_TRY(cloned, clone_cached(false));
  if (cloned) return Ok();
  VN_TRY(placed, worktree::WriteConfinedFile(root, rel, mode, *bytes, &before));
  (void)placed;
  return Ok();
}

Status WriteWorkspaceMergedFile(const std::string& root,
                                const WorkingFiles& working,
                                std::string_view global, std::string_view data,
                                uint32_t mode, const Config& cfg) {
  VN_TRY(rel, ResolveConfinedWorkspaceRel(root, working, global, cfg));
  // Merged bytes are file content and would make no sense as a link target, so a link's mode, like
  // a missing one, becomes the regular mode. Other modes pass through.
  if (mode == 0 || IsSymlinkMode(mode)) mode = kModeRegular;
  const workspace::ReadBefore before = ReadBeforeOf(working, global);
  VN_TRY(placed, worktree::WriteConfinedFile(root, rel, mode, data, &before));
  (void)placed;
  return Ok();
}

}  // namespace vn::worktree
