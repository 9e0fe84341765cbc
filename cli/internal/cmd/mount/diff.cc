// Layer diffs: per path, the entry a lazy workspace shows once its layer is
// replaced, or a removal. Built from a checkpoint's edits over the base it was
// taken on or over another base, and from a complete snapshot of files; the
// sizes and link targets an entry needs come from the object cache, the base
// manifest or the server, in that order.
#include "cli/internal/cmd/mount/diff_internal.h"

#include <algorithm>
#include <unordered_map>

#include "cli/internal/transfer/transfer.h"
#include "core/objectid/objectid.h"
#include "proto/core/v1/blob.vnrpc.h"

namespace vn::cmd::mount {

// Only the file type bits count, so a link mode with permission bits still qualifies: 0120755 &
// 0170000 gives 0120000. A mode of 0 or 0100644 does not.
bool IsSymlinkMode(uint32_t mode) { return (mode & 0170000) == 0120000; }

bool UnchangedFile(const std::optional<lazyfs::BaseEntry>& base,
                   std::string_view hash, uint32_t mode) {
  if (!base || base->kind != lazyfs::Kind::kFile) return false;
  if (base->content_hash != hash) return false;
  // A base entry of kind file can still carry a link mode; an input of 0100644 with the same hash
  // then counts as unchanged. Mode 0 is not turned into 0100644 here, so an edit without a mode
  // counts as a change even over an identical 0100644 file.
  return base->mode == mode || (IsSymlinkMode(base->mode) && mode == 0100644);
}

// Takes no mode, since the target text behind the hash is what identifies a link: an edit of mode
// 0120755 matches a base link of 0120000.
bool UnchangedLink(const std::optional<lazyfs::BaseEntry>& base,
                   std::string_view hash) {
  return base && base->kind == lazyfs::Kind::kSymlink &&
         base->content_hash == hash;
}

Result<std::string> ReadSnapshotContent(const Context& ctx,
                                        const v1::BlobServiceClient* blob,
                                        ::vn::cache::ObjectCache& cache,
                                        const v1::SliceRef& ref,
                                        std::string_view hash) {
  if (cache.Exists(hash)) return cache.Read(hash);
  // Reached only on a cache miss, so a null client is fine as long as the wanted content is
  // cached.
  if (blob == nullptr) {
    return Fail("connection is required to read symbolic link targets");
  }
  VN_TRY(data, transfer::ReadBlobStreamBytes(ctx, *blob, &ref, hash, 0, 0));
  VN_TRY(stored, cache.PutBytes(data));
  // The hash reported for the stored bytes is compared with the one asked for, so wrong content
  // from the stream ends in an error rather than in a link target.
  if (stored.content_hash != hash) {
    return Fail("content hash mismatch: got " + stored.content_hash + ", want " +
                std::string(hash));
  }
  return data;
}

// Keeps deps by reference, so the caller's Deps must outlive the builder.
DiffBuilder::DiffBuilder(const Context& ctx, Conn conn, const Deps& deps,
                         const UserConfig& user, const Config& cfg,
                         ObjectCachePtr cache)
    : ctx_(ctx),
      conn_(std::move(conn)),
      deps_(deps),
      user_(user),
      cache_(std::move(cache)) {
  ref_.set_account(cfg.account);
  ref_.set_slice(cfg.slice);
  // Without a connection blob_ stays null, and both ReadSnapshotContent and ResolveSizes test for
  // that before they turn to the server.
  if (conn_) blob_ = std::make_unique<v1::BlobServiceClient>(conn_);
}

// Defined here because the header only forward-declares BlobServiceClient, and destroying the
// unique_ptr needs the complete type.
DiffBuilder::~DiffBuilder() = default;

// Reads the target at once, so the entry leaves with its size set and needs nothing from the size
// table.
Result<lazyfs::BaseEntry> DiffBuilder::Link(const std::string& path,
                                            const std::string& hash) {
  const Context actx = AuthContextOf(deps_, ctx_, user_);
  auto data = ReadSnapshotContent(actx, blob_.get(), *cache_, ref_, hash);
  if (!data) return Fail(data.error().Wrap("symlink " + path));
  lazyfs::BaseEntry e;
  e.path = path;
  e.kind = lazyfs::Kind::kSymlink;
  // The edit's own permission bits are dropped: 0120755 comes out as 0120000.
  e.mode = 0120000;
  // Must come before the target is moved out of data below.
  e.size = static_cast<int64_t>(data->size());
  e.content_hash = hash;
  e.target = std::move(*data);
  return e;
}

lazyfs::BaseEntry DiffBuilder::File(const std::string& path,
                                    const std::string& hash, uint32_t mode) {
  lazyfs::BaseEntry e;
  e.path = path;
  e.kind = lazyfs::Kind::kFile;
  e.mode = mode == 0 ? 0100644 : mode;
  e.content_hash = hash;
  Candidate(hash);
  return e;
}

// Enters a hash in the size table at its first use, so two files with the same content cost one
// lookup. A size of -1 marks it unknown and goes together with a place in missing_.
void DiffBuilder::Candidate(const std::string& hash) {
  if (sizes_.contains(hash)) return;
  objectid::Digest d;
  // Only a hash that parses is looked up in the cache; one that does not is listed as missing.
  if (objectid::ParseHash(hash, &d)) {
    if (auto found = cache_->Lookup(hash)) {
      sizes_[hash] = found->info.size;
      return;
    }
  }
  sizes_[hash] = -1;
  missing_.push_back(hash);
}

// Call this before File for the same hash: Candidate then finds the hash and leaves it out of
// missing_. A later call sets the size, but the hash stays listed until DropKnown runs.
void DiffBuilder::KnowSize(const std::string& hash, int64_t size) {
  sizes_[hash] = size;
}

void DiffBuilder::DropKnown() {
  std::erase_if(missing_,
                [&](const std::string& h) { return sizes_[h] != -1; });
}

Status DiffBuilder::ResolveSizes(
    LayerDiff& diff, const std::function<Result<ManifestPtr>()>& base) {
  if (!missing_.empty() && base) {
    auto m = base();
    // A failed or null manifest is no error here; the missing sizes are then asked of the server.
    if (m && *m) {
      const lazyfs::Manifest& manifest = **m;
      for (const auto& [path, entry] : diff) {
        if (!entry || entry->kind != lazyfs::Kind::kFile) continue;
        if (sizes_[entry->content_hash] != -1) continue;
        // An edit that changes only the mode keeps its hash, so its size is found at the same
        // path.
        auto b = manifest.Lookup(path);
        if (b && b->kind == lazyfs::Kind::kFile &&
            b->content_hash == entry->content_hash) {
          sizes_[entry->content_hash] = b->size;
        }
      }
      DropKnown();
      if (!missing_.empty()) {
        // The scan by hash finds content the base holds under another path, such as a moved file.
        // It runs only if the lookups by path left something open.
        manifest.Files([&](const lazyfs::BaseEntry& f) {
          if (f.kind != lazyfs::Kind::kFile) return;
          auto it = sizes_.find(f.content_hash);
          if (it != sizes_.end() && it->second == -1) it->second = f.size;
        });
        DropKnown();
      }
    }
  }
  if (!missing_.empty()) {
    if (!blob_) return Fail("connection is required to resolve file sizes");
    std::vector<std::string> left = missing_;
    std::sort(left.begin(), left.end());
    const Context actx = AuthContextOf(deps_, ctx_, user_);
    // Asks in batches of 512: 1000 hashes make two requests, of 512 and 488.
    for (size_t i = 0; i < left.size(); i += 512) {
      v1::GetBlobStatusRequest req;
      for (size_t j = i; j < std::min(left.size(), i + 512); ++j) {
        req.add_content_hashes(left[j]);
      }
      *req.mutable_slice() = ref_;
      VN_TRY(resp, blob_->GetBlobStatus(actx, req));
      // A hash absent from the response keeps its -1 and fails the diff below.
      for (const auto& b : resp->blobs()) sizes_[b.content_hash()] = b.size();
    }
  }
  for (auto& [path, entry] : diff) {
    if (!entry || entry->kind != lazyfs::Kind::kFile) continue;
    auto it = sizes_.find(entry->content_hash);
    if (it == sizes_.end()) continue;
    if (it->second == -1) {
      return Fail(UserErr("content_unavailable",
                          "the server has no content " + entry->content_hash +
                              " for " + path,
                          "Run vn deps and vn cs show to check the changeset."));
    }
    entry->size = it->second;
  }
  return Ok();
}

Result<LayerDiff> LazyCheckpointEditsDiff(
    const Context& ctx, Conn conn, LazyWorkspace* ws, ManifestPtr base,
    const std::vector<CheckpointEdit>& edits, const Deps& deps,
    const UserConfig& user, const Config& cfg) {
  LayerDiff diff;
  // Returns before the cache is opened, so an empty checkpoint needs neither cache nor server.
  if (edits.empty()) return diff;
  VN_TRY(cache, ObjectCacheOf(deps));
  DiffBuilder b(ctx, conn, deps, user, cfg, cache);
  // Entries are keyed by path, so of two edits to one path the later wins. An op other than
  // "delete" is taken as a write.
  for (const CheckpointEdit& e : edits) {
    VN_CHECK_OK(EnsureNotReservedVnPath(e.path));
    if (e.op == "delete") {
      diff[e.path] = std::nullopt;
    } else if (IsSymlinkMode(e.mode)) {
      VN_TRY(link, b.Link(e.path, e.content_hash));
      diff[e.path] = std::move(link);
    } else {
      diff[e.path] = b.File(e.path, e.content_hash, e.mode);
    }
  }
  std::function<Result<ManifestPtr>()> provider;
  // A given base goes before the workspace's own. With neither, the provider stays empty and sizes
  // the cache lacks are asked of the server.
  if (base) {
    provider = [base]() -> Result<ManifestPtr> { return base; };
  } else if (ws != nullptr) {
    provider = [ws] { return ws->BaseManifest(); };
  }
  VN_CHECK_OK(b.ResolveSizes(diff, provider));
  return diff;
}

Result<LayerDiff> LazyCrossBaseCheckpointDiff(
    const Context& ctx, Conn conn, ManifestPtr source, ManifestPtr target,
    const std::vector<CheckpointEdit>& edits, const Deps& deps,
    const UserConfig& user, const Config& cfg) {
  if (!source || !target) {
    return Fail("source and target manifests are required");
  }
  // On this route edits are not compared with the target, so one that changes nothing still yields
  // an entry.
  if (source->CommitID() == target->CommitID()) {
    return LazyCheckpointEditsDiff(ctx, conn, nullptr, target, edits, deps,
                                   user, cfg);
  }
  std::unordered_map<std::string, const CheckpointEdit*> by_path;
  for (const CheckpointEdit& e : edits) {
    VN_CHECK_OK(EnsureNotReservedVnPath(e.path));
    by_path[e.path] = &e;
  }
  LayerDiff diff;
  source->Files([&](const lazyfs::BaseEntry& s) {
    // Edited paths are left to the loop over the edits, here and in the pass over the target.
    if (by_path.contains(s.path)) return;
    auto t = target->Lookup(s.path);
    const bool modes_agree =
        t && (t->mode == s.mode ||
              (IsSymlinkMode(t->mode) && s.mode == 0100644));
    if (t && t->kind == s.kind && t->content_hash == s.content_hash &&
        modes_agree) {
      return;
    }
    diff[s.path] = s;
  });
  target->Files([&](const lazyfs::BaseEntry& t) {
    if (by_path.contains(t.path)) return;
    auto s = source->Lookup(t.path);
    // A target file where the source has a directory is removed, so that the files below can show:
    // /acme/d goes when the source holds /acme/d/f.
    if (!s || s->kind == lazyfs::Kind::kDir) diff[t.path] = std::nullopt;
  });
  if (edits.empty()) return diff;
  VN_TRY(cache, ObjectCacheOf(deps));
  DiffBuilder b(ctx, conn, deps, user, cfg, cache);
  for (const CheckpointEdit& e : edits) {
    auto t = target->Lookup(e.path);
    if (e.op == "delete") {
      // A path that only the source has needs no removal: the copy pass skipped it, and the target
      // does not show it.
      if (t && t->kind != lazyfs::Kind::kDir) diff[e.path] = std::nullopt;
      continue;
    }
    if (IsSymlinkMode(e.mode)) {
      if (UnchangedLink(t, e.content_hash)) continue;
      VN_TRY(link, b.Link(e.path, e.content_hash));
      diff[e.path] = std::move(link);
      continue;
    }
    // The comparison is with the target, since that is what shows through where the layer has no
    // entry.
    if (UnchangedFile(t, e.content_hash, e.mode)) continue;
    auto s = source->Lookup(e.path);
    // When the edit kept the source's content, the size is known from there. It has to be recorded
    // before File would list the hash as missing.
    if (s && s->kind == lazyfs::Kind::kFile &&
        s->content_hash == e.content_hash) {
      b.KnowSize(e.content_hash, s->size);
    }
    diff[e.path] = b.File(e.path, e.content_hash, e.mode);
  }
  VN_CHECK_OK(b.ResolveSizes(diff, [target]() -> Result<ManifestPtr> {
    return target;
  }));
  return diff;
}

Result<LayerDiff> LazySnapshotDiff(const Context& ctx, Conn conn,
                                   const lazyfs::Manifest& base,
                                   const BaseSnapshotFiles& files,
                                   const Deps& deps, const UserConfig& user,
                                   const Config& cfg) {
  VN_TRY(cache, ObjectCacheOf(deps));
  DiffBuilder b(ctx, conn, deps, user, cfg, cache);
  // Seeds the size table from the whole base, which is why ResolveSizes gets no base provider
  // below: only content found in neither base nor cache is asked of the server.
  base.Files([&](const lazyfs::BaseEntry& e) {
    b.KnowSize(e.content_hash, e.size);
  });
  LayerDiff diff;
  // A path the workspace may not hold goes into the diff like any other:
  // the switch leaves it out of what it serves and names it.
  for (const auto& [path, f] : files) {
    auto e = base.Lookup(path);
    if (IsSymlinkMode(f.mode)) {
      if (UnchangedLink(e, f.content_hash)) continue;
      VN_TRY(link, b.Link(path, f.content_hash));
      diff[path] = std::move(link);
      continue;
    }
    if (UnchangedFile(e, f.content_hash, f.mode)) continue;
    diff[path] = b.File(path, f.content_hash, f.mode);
  }
  // The snapshot is complete, so a base path it lacks was removed.
  base.Files([&](const lazyfs::BaseEntry& e) {
    if (!files.contains(e.path)) diff[e.path] = std::nullopt;
  });
  VN_CHECK_OK(b.ResolveSizes(diff, nullptr));
  return diff;
}

}  // namespace vn::cmd::mount
