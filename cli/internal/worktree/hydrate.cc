#include "cli/internal/worktree/hydrate.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/cow.h"
#include "cli/internal/worktree/remote.h"
#include "core/encoding/utf8.h"
#include "core/objectid/objectid.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "rpc/status.h"

namespace vn::worktree {

namespace {

class NoopProgress : public transfer::ProgressSink {
 public:
  void Add(int64_t) override {}
  void Finish() override {}
};

}  // namespace

encoding::Json ToJson(const HydrateResult& r) {
  encoding::Json j = encoding::Json::object();
  j["file_count"] = r.file_count;
  j["cache_hits"] = r.cache_hits;
  j["cache_misses"] = r.cache_misses;
  if (r.cow_clones != 0) j["cow_clones"] = r.cow_clones;
  if (r.tree_cloned) j["tree_cloned"] = true;
  return j;
}

bool Hydrator::IsLink(const ListedEntry& e) {
  return e.kind() == v1::ENTRY_KIND_SYMLINK || IsSymlinkMode(e.mode());
}

// ---- Fill operations ----

Status Hydrator::MakeDirectory(const std::string& path) {
  if (encoding::TrimSpace(path) == "/") return Ok();
  VN_TRY(rel, worktree::RelPath(path, ws_));
  auto made = writer_->EnsureDir(rel);
  if (!made) return Fail(TranslateWorkspaceError(made.error()));
  return Ok();
}

Status Hydrator::QueueListed(const ListedEntry& e) {
  switch (e.kind()) {
    case v1::ENTRY_KIND_FILE:
    case v1::ENTRY_KIND_SYMLINK:
      pending_.push_back(&e);
      break;
    case v1::ENTRY_KIND_DIRECTORY:
      // A folder the writer refuses is left out; its files are refused, and
      // recorded, one by one.
      if (Status made = MakeDirectory(std::string(e.path()));
          !made && !workspace::IsRefusedPathError(made.error())) {
        return made;
      }
      break;
    default:
      break;
  }
  return Ok();
}

Status Hydrator::AddListed(const std::vector<v1::TreeEntry>& entries) {
  const size_t from = own_.size();
  for (const auto& e : entries) own_.Add(e);
  for (size_t i = from; i < own_.size(); ++i) VN_CHECK_OK(QueueListed(own_[i]));
  return Ok();
}

Status Hydrator::AddListed(const ListedEntries& entries, size_t from) {
  for (size_t i = from; i < entries.size(); ++i)
    VN_CHECK_OK(QueueListed(entries[i]));
  return Ok();
}

Status Hydrator::HydratePath(const Context& ctx, const std::string& path) {
  v1::ListDirectoryRequest req;
  req.set_commit_id(commit_id_);
  req.set_path(path);
  req.set_page_size(10000);
  req.set_recursive(true);
  bool recursive = false;
  auto listed = ListDirectoryPages(ctx, *repo_, &req, &recursive);
  if (!listed) {
    // A path that names a file or does not exist is told apart below.
    if (rpc::CodeOf(listed.error()) != rpc::Code::kNotFound &&
        rpc::CodeOf(listed.error()) != rpc::Code::kFailedPrecondition &&
        rpc::CodeOf(listed.error()) != rpc::Code::kInvalidArgument) {
      return Fail(listed.error());
    }
    listed = std::vector<v1::TreeEntry>{};
    recursive = true;
  }
  if (!recursive) {
    return Fail(fmt::format(
        "the server listed {} one level only; upgrade the server", path));
  }
  if (listed->size() == 1 && (*listed)[0].kind() == v1::ENTRY_KIND_FILE &&
      (*listed)[0].path() == path) {
    own_.Add((*listed)[0]);
    pending_.push_back(&own_[own_.size() - 1]);
    return Ok();
  }
  if (listed->empty()) {
    v1::ResolvePathRequest rreq;
    rreq.set_commit_id(commit_id_);
    rreq.set_path(path);
    auto r = repo_->ResolvePath(ctx, rreq);
    if (!r) {
      if (rpc::CodeOf(r.error()) == rpc::Code::kNotFound) return Ok();
      return Fail(r.error());
    }
    const auto& e = (*r)->entry();
    if (e.kind() == v1::ENTRY_KIND_FILE || e.kind() == v1::ENTRY_KIND_SYMLINK) {
      own_.Add(e);
      pending_.push_back(&own_[own_.size() - 1]);
      return Ok();
    }
    if (e.kind() != v1::ENTRY_KIND_DIRECTORY) return Ok();
  }
  VN_CHECK_OK(MakeDirectory(path));
  return AddListed(*listed);
}

void Hydrator::LeaveOut(const std::set<std::string>& paths) {
  if (paths.empty()) return;
  std::erase_if(pending_, [&](const ListedEntry* e) {
    return paths.contains(std::string(e->path()));
  });
}

// ---- Records ----

namespace {

// Of each run of equal neighbours (by key) in a sorted sequence, only the
// last is kept: what a map filled in that order would hold.
template <typename Seq, typename Key>
void KeepLastOfEach(Seq* v, Key key) {
  size_t out = 0;
  for (size_t i = 0; i < v->size(); ++i) {
    if (i + 1 < v->size() && key((*v)[i + 1]) == key((*v)[i])) continue;
    (*v)[out++] = (*v)[i];
  }
  v->resize(out);
}

}  // namespace

BaseSnapshotFile Hydrator::FileOf(const Recorded& r) {
  return BaseSnapshotFile{std::string(r.entry->path()), std::string(r.rel),
                          std::string(r.hash), r.mode, r.size};
}

void Hydrator::SortRecorded() {
  std::stable_sort(recorded_.begin(), recorded_.end(),
                   [](const Recorded& a, const Recorded& b) {
                     return a.entry->path() < b.entry->path();
                   });
  // A path placed twice keeps its last placement, as a map would.
  KeepLastOfEach(&recorded_, [](const Recorded& r) { return r.entry->path(); });
}

bool Hydrator::RecordedPath(std::string_view path) const {
  auto it = std::lower_bound(recorded_.begin(), recorded_.end(), path,
                             [](const Recorded& r, std::string_view p) {
                               return r.entry->path() < p;
                             });
  return it != recorded_.end() && it->entry->path() == path;
}

void Hydrator::MergeRecorded() {
  for (const Recorded& r : recorded_) {
    if (r.has_stat) {
      stats_[std::string(r.rel)] = workspace::StatCacheEntry{
          r.stat_size, r.stat_mtime_ns, r.stat_mode, std::string(r.stat_hash)};
    }
    base_.files[std::string(r.entry->path())] = FileOf(r);
  }
  recorded_.clear();
}

Status Hydrator::WriteRecorded(const Context& ctx,
                               const std::string& cache_root,
                               const std::string& key) const {
  // The snapshot's bytes are those of the map the records would make: paths
  // in byte order, each once.
  std::optional<BaseSnapshotFiles> as_map;
  VN_CHECK_OK(workspace::internal::WriteBaseSnapshotBytes(
      root_,
      [&] {
        workspace::internal::SnapshotEncoder enc(base_.commit_id,
                                                 recorded_.size());
        for (const Recorded& r : recorded_) {
          enc.Add(r.entry->path(), r.rel, objectid::HashView::Text(r.hash),
                  r.mode, r.size);
        }
        return enc.Finish();
      },
      [&]() -> const BaseSnapshotFiles* {
        // Only a stat cache of an older version asks for the map.
        if (!as_map) {
          as_map.emplace();
          for (const Recorded& r : recorded_) {
            (*as_map)[std::string(r.entry->path())] = FileOf(r);
          }
        }
        return &*as_map;
      },
      cache_root, key, !workspace::CowDisabled(ctx)));

  // The stat cache, keyed by relative path: in that order, each path once
  // (the last of the path order, as a map filled in that order keeps).
  std::vector<const Recorded*> stats;
  for (const Recorded& r : recorded_) {
    if (r.has_stat) stats.push_back(&r);
  }
  if (stats.empty()) return Ok();
  const auto by_rel = [](const Recorded* a, const Recorded* b) {
    return a->rel < b->rel;
  };
  if (!std::is_sorted(stats.begin(), stats.end(), by_rel)) {
    std::stable_sort(stats.begin(), stats.end(), by_rel);
  }
  KeepLastOfEach(&stats, [](const Recorded* r) { return r->rel; });
  // Hashes written out in full: a later scan against any base reads the
  // cache without decoding the workspace's snapshot for it.
  workspace::StatCacheWriter w(stats.size(), nullptr);
  for (const Recorded* r : stats) {
    w.Add(r->rel, r->stat_size, r->stat_mtime_ns, r->stat_mode, r->stat_hash);
  }
  workspace::WriteStatCacheBytes(root_, w.Finish());
  return Ok();
}

// ---- Runs ----

Result<std::unique_ptr<Hydration>> Hydration::Start(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const std::string& root, std::string_view commit_id,
    cache::ObjectCache* cache, bool fresh, const Config& cfg,
    std::unordered_map<std::string, bool>* fetched) {
  if (cache == nullptr) return Fail("object cache is required");
  VN_TRY(stored, workspace::ReadBaseSnapshot(root));
  std::unique_ptr<Hydration> run(new Hydration);
  run->root_ = root;
  run->cfg_ = cfg;
  run->cache_ = cache;
  run->fresh_ = fresh;
  run->had_files_ = !stored.files.empty();
  auto writer =
      workspace::ConfinedWriter::New(root, !workspace::CowDisabled(ctx));
  if (!writer) return Fail(TranslateWorkspaceError(writer.error()));
  run->writer_ = std::move(*writer);
  if (fresh && !run->had_files_) run->writer_->SetFreshRoot(true);
  run->repo_ = v1::NewRepositoryServiceClient(conn);
  run->blob_ = v1::NewBlobServiceClient(conn);
  run->noop_ = std::make_unique<NoopProgress>();

  Hydrator& h = run->h_;
  h.root_ = root;
  h.ws_ = cfg;
  h.writer_ = run->writer_.get();
  h.repo_ = run->repo_.get();
  h.blob_ = run->blob_.get();
  h.cache_ = cache;
  h.commit_id_ = std::string(commit_id);
  h.base_.commit_id =
      stored.commit_id.empty() ? std::string(commit_id) : stored.commit_id;
  h.base_.files = std::move(stored.files);
  h.progress_ = run->noop_.get();
  h.fetched_ = fetched;
  return run;
}

Hydration::~Hydration() {
  if (writer_) (void)writer_->Close();
}

Result<HydrateResult> Hydration::Finish(
    const Context& ctx, std::unordered_map<std::string, bool>* fetched) {
  Hydrator& h = h_;
  if (fetched != nullptr) h.fetched_ = fetched;
  // The progress line starts once the fill has listed what to place, so it
  // counts files done of that total (what was placed from bytes in hand as
  // the listing came is done already).
  h.QueueWaiting();
  progress_ = transfer::StartProgress(ctx, "hydrating", "files",
                                      static_cast<int64_t>(h.pending_.size()));
  if (progress_) h.progress_ = progress_.get();
  VN_CHECK_OK(h.Materialize(ctx));
  // Every file placed from bytes in hand was tried by the run too.
  h.queue_.insert(h.queue_.end(), h.placed_in_hand_.begin(),
                  h.placed_in_hand_.end());
  std::vector<const ListedEntry*>().swap(h.placed_in_hand_);
  // Only a hydration that placed every file is done; a progress line cut
  // short ends as stopped.
  h.progress_->Finish();
  h.SortRecorded();
  if (had_files_) h.MergeRecorded();
  // The record first: a kill before the snapshot leaves the record naming
  // paths the old snapshot may lack, which the scan passes over.
  VN_CHECK_OK(h.UpdateRefusedRecord());

  std::string cache_root, key;
  if (fresh_ && !had_files_) {
    key = workspace::BaseSnapshotCacheKey(
        cfg_.slice_id, cfg_.definition_hash, h.base_.commit_id,
        static_cast<int64_t>(h.recorded_.size()));
    cache_root = cache_->Root();
  }
  // A workspace without files gets its records written as they are; one with
  // files merges them into its own.
  if (!had_files_) {
    VN_CHECK_OK(h.WriteRecorded(ctx, cache_root, key));
    return h.result_;
  }
  VN_CHECK_OK(workspace::WriteBaseSnapshotCached(
      root_, h.base_.commit_id, &h.base_.files, cache_root, key,
      !workspace::CowDisabled(ctx)));
  if (!h.stats_.empty()) {
    // An entry the old file's time did not vouch for (its file changed in
    // the tick the cache was written) would be vouched for by the new
    // file's later time: it is left out, and its file hashed again.
    workspace::StatCache old =
        workspace::ReadStatCacheWithBase(root_, &h.base_.files);
    std::erase_if(old.files, [&](const auto& kv) {
      return !old.written_at_ns || kv.second.mtime_ns >= *old.written_at_ns;
    });
    workspace::StatCacheFiles out = std::move(old.files);
    for (auto& [rel, e] : h.stats_) out[rel] = e;
    // Hashes written out in full: a later scan against any base reads the
    // cache without decoding the workspace's snapshot for it.
    workspace::WriteStatCacheWithBase(root_, out, nullptr);
  }
  return h.result_;
}

Result<HydrateResult> HydrateWithRoot(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const std::string& root, std::string_view commit_id,
    cache::ObjectCache* cache, bool fresh, const Config& cfg,
    const HydrateFill& fill, std::unordered_map<std::string, bool>* fetched) {
  VN_TRY(run, Hydration::Start(ctx, std::move(conn), root, commit_id, cache,
                               fresh, cfg, fetched));
  VN_CHECK_OK(fill(run->hydrator()));
  return run->Finish(ctx);
}

Result<HydrateResult> HydrateWith(const Context& ctx,
                                  std::shared_ptr<rpc::Conn> conn,
                                  std::string_view commit_id,
                                  cache::ObjectCache* cache,
                                  const HydrateFill& fill, const Host& host,
                                  const Config& cfg) {
  VN_TRY(root, HostWorkspaceRoot(host));
  return HydrateWithRoot(ctx, std::move(conn), root, commit_id, cache, false,
                         cfg, fill);
}

Status AddReceivedListing(Hydrator& h, const ReceivedCheckout& checkout,
                          const Config& cfg, size_t told) {
  // A receive that kept the listing compact hands it over as it is; the
  // hydrator keeps entries compact itself (they stay the caller's).
  const ListedEntries* listed = checkout.listed.get();
  const auto any_under = [&](const std::string& prefix) {
    const auto under = [&](const auto& entries) {
      return std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return e.path().starts_with(prefix);
      });
    };
    return listed != nullptr ? under(*listed) : under(checkout.entries);
  };
  for (const std::string& inc : cfg.included_paths) {
    std::string p = inc;
    if (p.ends_with('/')) p.pop_back();
    if (any_under(p + "/")) VN_CHECK_OK(h.MakeDirectory(inc));
  }
  if (listed == nullptr) return h.AddListed(checkout.entries);
  return h.AddListed(*listed, told);
}

Result<HydrateResult> HydrateListing(const Context& ctx,
                                     std::shared_ptr<rpc::Conn> conn,
                                     const std::string& root,
                                     ReceivedCheckout* checkout,
                                     cache::ObjectCache* cache,
                                     const Config& cfg) {
  return HydrateWithRoot(
      ctx, std::move(conn), root, checkout->commit_id, cache, true, cfg,
      [&](Hydrator& h) { return AddReceivedListing(h, *checkout, cfg, 0); },
      &checkout->fetched);
}

Result<HydrateResult> HydrateWorkspacePaths(
    const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view commit_id, const std::vector<std::string>& paths,
    cache::ObjectCache* cache, const Host& host, const Config& cfg,
    const std::set<std::string>& left_out, const WorkingFiles* read) {
  return HydrateWith(
      ctx, std::move(conn), commit_id, cache,
      [&](Hydrator& h) -> Status {
        for (const auto& p : paths) {
          VN_TRY(global, InputToGlobalPath(p, cfg));
          VN_CHECK_OK(h.HydratePath(ctx, global));
        }
        h.LeaveOut(left_out);
        h.LookBefore(read);
        return Ok();
      },
      host, cfg);
}

}  // namespace vn::worktree
