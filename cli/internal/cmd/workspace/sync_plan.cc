// The sync plan: the three-way classification of base, working and remote
// files, the merge strategy name, the prefetch of every content the plan will
// read, and the views of a lazy workspace's manifest as remote files or as a
// base snapshot.
#include <algorithm>
#include <memory>

#include "cli/clibase/error.h"
#include "cli/clibase/progress.h"
#include "cli/internal/cmd/workspace/sync.h"
#include "cli/internal/transfer/transfer.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::workspacecmd {

namespace {

// The two fields the plan compares, whatever record the side is.
struct Side {
  bool present = false;
  std::string_view hash;
  uint32_t mode = 0;
};

bool Same(const Side& a, const Side& b) {
  if (!a.present || !b.present) return a.present == b.present;
  return a.hash == b.hash &&
         worktree::NormalizeMode(a.mode) == worktree::NormalizeMode(b.mode);
}

}  // namespace

bool SameSide(const BaseSnapshotFile* a, const BaseSnapshotFile* b) {
  Side sa = a ? Side{true, a->content_hash, a->mode} : Side{};
  Side sb = b ? Side{true, b->content_hash, b->mode} : Side{};
  return Same(sa, sb);
}

namespace {

// The plan over the three sides; a null working stands for a checkout whose
// files are exactly the base's.
SyncPlan PlanSides(std::string_view old_base, std::string_view target,
                   const BaseSnapshot& base, const WorkingFiles* working_files,
                   const RemoteFiles& remote,
                   const std::vector<std::string>* removed) {
  static const WorkingFiles kNone;
  const WorkingFiles& working =
      working_files != nullptr ? *working_files : kNone;
  // The base snapshot is already in path order; only the paths that it does
  // not hold (new on either side, normally few) need sorting before the two
  // ordered sequences are walked together.
  size_t working_in_base = 0, remote_in_base = 0;
  for (const auto& [p, _] : base.files) {
    if (working_files != nullptr) working_in_base += working.contains(p) ? 1 : 0;
    remote_in_base += remote.contains(p) ? 1 : 0;
  }
  std::vector<std::string_view> extra;
  if (working_in_base != working.size()) {
    for (const auto& [p, _] : working) {
      if (!base.files.contains(p)) extra.push_back(p);
    }
  }
  if (remote_in_base != remote.size()) {
    for (const auto& [p, _] : remote) {
      if (!base.files.contains(p) && !working.contains(p)) extra.push_back(p);
    }
  }
  std::sort(extra.begin(), extra.end());

  SyncPlan plan;
  // A base path a filtered listing left out is the target's as the base
  // has it, unless the target removed it.
  auto gone = [&](const std::string& path) {
    return removed == nullptr ||
           std::binary_search(removed->begin(), removed->end(), path);
  };
  auto classify = [&](const std::string& path, Side b) {
    auto rit = remote.find(path);
    Side r = rit != remote.end()
                 ? Side{true, rit->second.content_hash, rit->second.mode}
             : b.present && !gone(path) ? b
                                        : Side{};
    // The target's side of the path is written over the checkout's.
    auto take_target = [&] {
      plan.updated_paths.push_back(path);
      if (r.present) {
        plan.remote_upserts.push_back(rit->second);
      } else {
        plan.remote_deletes.push_back(path);
      }
    };
    if (working_files == nullptr) {
      // The checkout shows the base: only the target's changes count.
      if (!Same(b, r)) take_target();
      return;
    }
    auto lit = working.find(path);
    Side l = lit == working.end()
                 ? Side{}
                 : Side{true, lit->second.content_hash, lit->second.mode};
    bool local_same = Same(b, l);
    // A link the checkout placed as a file holding its target is unchanged.
    if (!local_same && b.present && l.present && b.hash == l.hash) {
      auto bit = base.files.find(path);
      local_same = bit != base.files.end() &&
                   worktree::SameAsBaseFile(bit->second, lit->second);
    }
    const bool remote_same = Same(b, r);
    if (local_same && remote_same) return;
    if (local_same) {
      take_target();
      return;
    }
    if (remote_same) {
      plan.local_paths.push_back(path);
      return;
    }
    if (Same(l, r)) {
      // Deleted on both sides: nothing to record.
      if (l.present) plan.updated_paths.push_back(path);
      return;
    }
    plan.local_paths.push_back(path);
    auto side_of = [&](auto& files) {
      auto it = files.find(path);
      return it == files.end() ? worktree::SideInfo{}
                               : worktree::SideOf(it->second);
    };
    plan.conflicts.push_back(worktree::NewConflict(
        old_base, target, path, b.present, l.present, r.present,
        side_of(base.files), side_of(working), side_of(remote)));
  };
  auto bit = base.files.begin();
  auto eit = extra.begin();
  while (bit != base.files.end() || eit != extra.end()) {
    if (eit == extra.end() || (bit != base.files.end() && bit->first < *eit)) {
      classify(bit->first,
               Side{true, bit->second.content_hash, bit->second.mode});
      ++bit;
    } else {
      classify(std::string(*eit), Side{});
      ++eit;
    }
  }
  return plan;
}

}  // namespace

SyncPlan BuildSyncPlan(std::string_view old_base, std::string_view target,
                       const BaseSnapshot& base, const WorkingFiles& working,
                       const RemoteFiles& remote,
                       const std::vector<std::string>* removed) {
  return PlanSides(old_base, target, base, &working, remote, removed);
}

SyncPlan BuildSyncPlanOnBase(std::string_view old_base,
                             std::string_view target, const BaseSnapshot& base,
                             const RemoteFiles& remote,
                             const std::vector<std::string>* removed) {
  return PlanSides(old_base, target, base, nullptr, remote, removed);
}

namespace {

// Whether the listed file is the base's as a new base would hold it: every
// field alike.
bool ListedAsInBase(const ::vn::workspace::BaseFileView& b,
                    const worktree::RemoteFile& f) {
  const bool hash_same = b.hash.empty() ? f.content_hash.empty()
                                        : b.hash.Is(f.content_hash);
  return hash_same && b.path == f.path && b.rel_path == f.rel_path &&
         b.mode == f.mode && b.size == f.size;
}

// Looked up by path after the plan: every link once a link is written, the
// merge rules and their trust, and the caller's paths.
bool LookedUpLater(const worktree::RemoteFile& f,
                   const std::set<std::string>& also) {
  return worktree::IsSymlinkMode(f.mode) ||
         f.path.find("/.vornwell/") != std::string::npos ||
         also.contains(f.path);
}

}  // namespace

worktree::RemoteFileFilter SyncListingFilter(
    const BaseSnapshotFiles* base, std::set<std::string> also,
    std::vector<const BaseSnapshotFile*>* seen) {
  // The listing comes in path order, as the base is kept: the entry after
  // the last one found is tried before the base is searched.
  auto last = std::make_shared<BaseSnapshotFiles::const_iterator>(base->end());
  return [base, also = std::move(also), seen,
          last](const worktree::RemoteFile& f) -> bool {
    auto it = *last;
    if (it != base->end()) ++it;
    if (it == base->end() || it->first != f.path) it = base->find(f.path);
    if (it == base->end()) return true;
    *last = it;
    seen->push_back(&it->second);
    const BaseSnapshotFile& b = it->second;
    if (b.path != f.path || b.rel_path != f.rel_path ||
        b.content_hash != f.content_hash || b.mode != f.mode ||
        b.size != f.size) {
      return true;
    }
    return LookedUpLater(f, also);
  };
}

std::vector<std::string> RemovedFromBase(
    const BaseSnapshotFiles& base, const RemoteFiles& remote,
    std::vector<const BaseSnapshotFile*> seen) {
  const std::less<const BaseSnapshotFile*> before;
  std::sort(seen.begin(), seen.end(), before);
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  std::vector<std::string> out;
  if (seen.size() == base.size()) return out;
  for (const auto& [path, f] : base) {
    if (std::binary_search(seen.begin(), seen.end(), &f, before)) continue;
    if (!remote.contains(path)) out.push_back(path);
  }
  return out;
}

WorkingFiles BaseWorkingFilesOf(const BaseSnapshot& base, const SyncPlan& plan,
                                const std::set<std::string>& also) {
  return BaseWorkingFilesOf(::vn::workspace::BaseFilesRef(&base.files), plan,
                            also);
}

WorkingFiles BaseWorkingFilesOf(::vn::workspace::BaseFilesRef base,
                                const SyncPlan& plan,
                                const std::set<std::string>& also) {
  WorkingFiles out;
  out.reserve(plan.updated_paths.size() + also.size());
  auto take = [&](const std::string& path) {
    auto f = base.Find(path);
    if (!f) return;
    const std::string hash = f->hash.ToText();
    worktree::WorkingFile w;
    w.path = f->path;
    w.rel_path = f->rel_path;
    w.content_hash = hash;
    w.mode = worktree::NormalizeMode(f->mode);
    w.size = f->size;
    out.emplace(path, w);
  };
  for (const std::string& path : plan.updated_paths) take(path);
  for (const std::string& path : also) take(path);
  return out;
}

worktree::RemoteFileFilter SyncListingFilterOnIndex(
    const ::vn::workspace::BaseSnapshotIndex* base, std::set<std::string> also,
    std::vector<uint8_t>* seen) {
  // The listing comes in path order, as the index is kept: each search
  // starts where the last one ended.
  auto hint = std::make_shared<size_t>(0);
  return [base, also = std::move(also), seen,
          hint](const worktree::RemoteFile& f) -> bool {
    size_t i = base->LowerBoundFrom(f.path, *hint);
    if (i == base->size() || base->At(i).path != f.path) {
      // Out of order: search the whole index.
      i = base->LowerBound(f.path);
    }
    if (i == base->size()) return true;
    const ::vn::workspace::BaseFileView b = base->At(i);
    if (b.path != f.path) return true;
    *hint = i;
    (*seen)[i] = 1;
    return !ListedAsInBase(b, f) || LookedUpLater(f, also);
  };
}

std::vector<std::string> RemovedFromIndex(
    const ::vn::workspace::BaseSnapshotIndex& base, const RemoteFiles& remote,
    const std::vector<uint8_t>& seen) {
  std::vector<std::string> out;
  for (size_t i = 0; i < base.size(); ++i) {
    if (i < seen.size() && seen[i] != 0) continue;
    std::string path(base.At(i).path);
    if (!remote.contains(path)) out.push_back(std::move(path));
  }
  return out;
}

SyncPlan BuildSyncPlanOnBaseFiles(std::string_view old_base,
                                  std::string_view target,
                                  ::vn::workspace::BaseFilesRef base,
                                  const RemoteFiles& remote,
                                  const std::vector<std::string>& removed) {
  (void)old_base;
  (void)target;
  // The changed paths in path order, as the pass over the base gives them:
  // a listed file the base holds alike changes nothing.
  std::vector<std::pair<std::string_view, const worktree::RemoteFile*>> changed;
  for (const auto& [path, f] : remote) {
    if (auto b = base.Find(path)) {
      const bool same = (b->hash.empty() ? f.content_hash.empty()
                                         : b->hash.Is(f.content_hash)) &&
                        worktree::NormalizeMode(b->mode) ==
                            worktree::NormalizeMode(f.mode);
      if (same) continue;
    }
    changed.emplace_back(path, &f);
  }
  for (const std::string& path : removed) {
    if (!remote.contains(path) && base.Find(path)) {
      changed.emplace_back(path, nullptr);
    }
  }
  std::sort(changed.begin(), changed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  SyncPlan plan;
  for (const auto& [path, f] : changed) {
    plan.updated_paths.emplace_back(path);
    if (f != nullptr) {
      plan.remote_upserts.push_back(*f);
    } else {
      plan.remote_deletes.emplace_back(path);
    }
  }
  return plan;
}

Result<std::string> NormalizeSyncMergeStrategy(std::string_view text) {
  std::string s(encoding::TrimSpace(text));
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (s.empty()) return std::string("line");
  if (s == "line" || s == "ours" || s == "manual" || s == "theirs") return s;
  return Fail(clibase::UserError(
      "invalid_args", "invalid sync merge strategy " + s,
      "Use --merge line, --merge manual, --merge ours, or --merge theirs."));
}

Status PrefetchSyncPlanBlobs(const Context& ctx,
                             const v1::RepositoryServiceClient& repo,
                             const v1::BlobServiceClient& blob,
                             const v1::SliceRef& slice,
                             cache::ObjectCache* cache,
                             const RemoteFiles& remote,
                             const PrefetchInputs& in) {
  std::vector<transfer::RemoteReadTarget> base_targets, remote_targets;
  // A link whose target the listing gave is written from it: its content is
  // never read.
  auto listed_link = [](const worktree::RemoteFile& f) {
    return worktree::IsSymlinkMode(f.mode) && !f.symlink_target.empty();
  };
  if (!in.lazy) {
    for (const auto& f : in.plan->remote_upserts) {
      if (f.content_hash.empty() || listed_link(f)) continue;
      remote_targets.push_back({f.path, f.content_hash, f.size});
    }
  }
  for (const auto& c : in.plan->conflicts) {
    if (auto b = in.base->files.find(c.path);
        b != in.base->files.end() && !b->second.content_hash.empty()) {
      const bool by_content =
          in.base_by_content != nullptr && in.base_by_content->contains(c.path);
      base_targets.push_back({by_content ? std::string() : b->second.path,
                              b->second.content_hash, b->second.size});
    }
    if (auto r = remote.find(c.path);
        r != remote.end() && !r->second.content_hash.empty()) {
      remote_targets.push_back(
          {r->second.path, r->second.content_hash, r->second.size});
    }
  }
  // The fetch goes in slices of many batches each, so that a long one shows
  // how far it got.
  constexpr size_t kSlice = 4096;
  clibase::ProgressReporter progress = clibase::StartProgress(
      ctx, "fetching", "files",
      static_cast<int64_t>(base_targets.size() + remote_targets.size()));
  auto fetch =
      [&](std::string_view commit,
          const std::vector<transfer::RemoteReadTarget>& targets) -> Status {
    for (size_t i = 0; i < targets.size(); i += kSlice) {
      const size_t end = std::min(targets.size(), i + kSlice);
      const std::vector<transfer::RemoteReadTarget> part(
          targets.begin() + static_cast<std::ptrdiff_t>(i),
          targets.begin() + static_cast<std::ptrdiff_t>(end));
      VN_TRY(_, transfer::PrefetchRemoteFilesToCache(ctx, &repo, &blob, &slice,
                                                     cache, commit, part));
      progress.Add(static_cast<int64_t>(part.size()));
    }
    return Ok();
  };
  if (!base_targets.empty()) VN_CHECK_OK(fetch(in.old_base, base_targets));
  if (!remote_targets.empty()) VN_CHECK_OK(fetch(in.target, remote_targets));
  progress.Finish();
  return Ok();
}

Result<RemoteFiles> ManifestRemoteFiles(const lazyfs::Manifest& manifest,
                                        const Config& cfg) {
  RemoteFiles out;
  std::optional<Error> kept;
  manifest.Files([&](const lazyfs::BaseEntry& e) {
    auto rel = worktree::RelPath(e.path, cfg);
    if (!rel) {
      kept = rel.error();
      return;
    }
    worktree::RemoteFile f;
    f.path = e.path;
    f.rel_path = *rel;
    f.content_hash = e.content_hash;
    f.mode = worktree::NormalizeMode(e.mode);
    f.size = e.size;
    out[e.path] = std::move(f);
  });
  if (kept) return Fail(*kept);
  return out;
}

BaseSnapshot manifestSnapshot(const lazyfs::Manifest& manifest) {
  BaseSnapshot snap;
  snap.commit_id = manifest.CommitID();
  manifest.Files([&](const lazyfs::BaseEntry& e) {
    BaseSnapshotFile f;
    f.path = e.path;
    f.rel_path = e.path.starts_with("/") ? e.path.substr(1) : e.path;
    f.content_hash = e.content_hash;
    f.mode = e.mode;
    f.size = e.size;
    snap.files[e.path] = std::move(f);
  });
  return snap;
}

}  // namespace vn::cmd::workspacecmd
