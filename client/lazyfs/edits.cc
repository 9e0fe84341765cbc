// The listing of a layer's edits against its base: candidate paths from the
// local entries, one consistent pass under the state lock, then stats and
// hashes of locally written files outside it, started over when the layer
// changed meanwhile.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "client/lazyfs/errors.h"
#include "client/lazyfs/fs.h"

namespace vn::lazyfs {
namespace {

// A layer that changes under every pass this many times in a row is given up.
constexpr int kMaxEditPasses = 64;

// Calls fn once for each index below n and returns when all calls are done. Above eight items the
// calls run concurrently and in no fixed order, so fn may write only to the slot of its own index.
void RunParallel(size_t n, const std::function<void(size_t)>& fn) {
  if (n <= 8) {
    for (size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  // hardware_concurrency may return 0, hence the lower bound of one worker.
  size_t workers = std::max<size_t>(
      1, std::min<size_t>(std::thread::hardware_concurrency(), n));
  std::atomic<size_t> next{0};
  // Declared after next, so that the threads are destroyed, and thereby joined, while the counter
  // they use still exists.
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) fn(i);
    });
  }
}

}  // namespace

// Walks the base folders that CandidateEditPathsLocked will ask about, before the listing takes
// mu_. The roots are copied under the lock and walked after its release, so a slow walk does not
// hold up writers.
Status FS::PreloadEditSubtrees(const Context& ctx) {
  if (!is_lazy_) return Ok();
  std::vector<std::string> roots;
  {
    std::shared_lock l(mu_);
    for (const auto& [p, e] : index_.entries) {
      // One entry can add two roots: the base folder whose content it shows, and the base folder
      // it hides at its own path.
      if (e.kind == kLocalDir && !e.base_origin.empty())
        roots.push_back(e.base_origin);
      if (e.kind != kLocalDir || e.opaque) roots.push_back(p);
    }
  }
  for (const std::string& r : roots) {
    auto b = base_->Lookup(r);
    if (!b || b->kind != Kind::kDir) continue;
    VN_CHECK_OK(base_->WalkSubtree(ctx, r, nullptr));
  }
  return Ok();
}

// Gathers each path that may differ from the base; ListEditsLocked decides which do. The set
// removes duplicates and leaves the result sorted. The caller holds mu_.
Result<std::vector<std::string>> FS::CandidateEditPathsLocked(
    const Context& ctx) {
  std::set<std::string, std::less<>> out;
  for (const auto& [p, e] : index_.entries) {
    out.insert(p);
    if (e.kind == kLocalDir && !e.base_origin.empty()) {
      VN_TRY(files, base_->FilesUnder(ctx, e.base_origin));
      // Maps a base file to where it now appears: with p = /new and origin /old, /old/x/f becomes
      // /new/x/f.
      for (const BaseEntry& f : files)
        out.insert(p + f.path.substr(e.base_origin.size()));
    }
    // Such an entry hides a base folder at the same path, so the files beneath it must be
    // candidates to be reported as deleted.
    if (e.kind != kLocalDir || e.opaque) {
      auto b = base_->Lookup(p);
      if (b && b->kind == Kind::kDir) {
        VN_TRY(files, base_->FilesUnder(ctx, p));
        for (const BaseEntry& f : files) out.insert(f.path);
      }
    }
  }
  return std::vector<std::string>(out.begin(), out.end());
}

Result<std::vector<Edit>> FS::Edits(const Context& ctx) {
  VN_TRY(r, EditsWithEpoch(ctx));
  return std::move(r.edits);
}

// Takes mu_ itself, so the caller must not hold it. One shared lock spans the whole pass, so the
// epoch, base, files root and entries all describe the same state. Edits that need a content file
// read go to pending instead of res.
Status FS::ListEditsLocked(const Context& ctx, EditsResult& res,
                           std::vector<PendingHash>& pending,
                           std::shared_ptr<platform::RootDir>& files) {
  std::shared_lock l(mu_);
  res.epoch = mutation_epoch_;
  res.base = base_;
  files = files_root_;
  VN_TRY(candidates, CandidateEditPathsLocked(ctx));
  for (const std::string& p : candidates) {
    auto b = base_->Lookup(p);
    const bool base_file = b && b->kind != Kind::kDir;
    Resolved n = LookupMetaLocked(p, true);
    // A folder is not an edit in itself, but one standing where the base had a file still deletes
    // that file.
    if (!n.node || n.node->kind == Kind::kDir) {
      if (base_file) res.edits.push_back(Edit{"delete", p, "", 0, ""});
      continue;
    }
    const Node& node = *n.node;
    // A base node at its own path is unchanged. One showing at another path goes on and becomes an
    // upsert there.
    if (!node.from_local && node.at_base_path) continue;
    std::string hash;
    if (node.kind == Kind::kSymlink) {
      VN_TRY(h, content_->HashBytes(node.target));
      hash = std::move(h);
    } else if (!node.local.empty()) {
      // Copies all that the later comparison needs, since the lock is gone by then. The memo is
      // only a hint until StatPending has compared size and time.
      PendingHash ph{p,
                     node.local,
                     base_file ? b->content_hash : "",
                     base_file ? b->mode : 0u,
                     node.mode,
                     base_file,
                     std::nullopt};
      if (auto it = hashes_.find(node.local); it != hashes_.end())
        ph.memo = it->second;
      pending.push_back(std::move(ph));
      continue;
    } else {
      hash = node.hash;
    }
    // Content put back to what the base has is no edit; a changed mode alone is one.
    if (base_file && b->content_hash == hash && b->mode == node.mode) continue;
    res.edits.push_back(Edit{"upsert", p, hash, node.mode, ""});
  }
  return Ok();
}

// True means each slot is filled, false that the listing must start over. Each worker writes only
// stats[i], so the slots need no lock.
Result<bool> FS::StatPending(const std::shared_ptr<platform::RootDir>& files,
                             const std::vector<PendingHash>& pending,
                             std::vector<PendingStat>& stats) {
  stats.assign(pending.size(), PendingStat{});
  RunParallel(pending.size(), [&](size_t i) {
    const PendingHash& ph = pending[i];
    auto st = StatLocalWithRoot(files, ph.local);
    if (!st) {
      // A missing file is an error only while its path is still bound to it; otherwise the path
      // was rewritten after the listing.
      if (platform::IsNotExist(st.error()) &&
          !LocalStillBound(ph.path, ph.local)) {
        stats[i].stale = true;
      } else {
        stats[i].err = st.error();
      }
      return;
    }
    stats[i].size = st->size;
    stats[i].mtime = st->mod_time_ns;
    if (ph.memo && ph.memo->size == st->size &&
        ph.memo->mod_time_ns == st->mod_time_ns) {
      stats[i].hash = ph.memo->hash;
      stats[i].cached = true;
    }
  });
  // Scanned in index order after all workers finished, so the outcome does not depend on which of
  // them was first.
  for (const PendingStat& st : stats) {
    if (st.err) return Fail(*st.err);
    if (st.stale) return false;
  }
  return true;
}

// Looks again for memos, which another listing may have stored while this one waited for hash_mu_,
// and trims jobs to the files still to be read. On false, stats may be partly filled and the pass
// must be dropped.
bool FS::TakeMemoizedHashesLocked(const std::vector<PendingHash>& pending,
                                  std::vector<PendingStat>& stats,
                                  std::vector<size_t>& jobs) {
  std::vector<size_t> left;
  for (size_t i : jobs) {
    const PendingHash& ph = pending[i];
    const LocalEntry* e = index_.Find(ph.path);
    if (e == nullptr || e->kind != kLocalFile || e->local != ph.local)
      return false;
    auto it = hashes_.find(ph.local);
    if (it != hashes_.end() && it->second.size == stats[i].size &&
        it->second.mod_time_ns == stats[i].mtime) {
      stats[i].hash = it->second.hash;
    } else {
      left.push_back(i);
    }
  }
  jobs = std::move(left);
  return true;
}

// Result k belongs to jobs[k], not to pending[k]: with jobs {2, 5}, hashed[1] is the hash of
// pending[5]. Runs without mu_, so writers can go on during the reads.
std::vector<FS::HashedFile> FS::HashFiles(
    const std::shared_ptr<platform::RootDir>& files,
    const std::vector<PendingHash>& pending,
    const std::vector<PendingStat>& stats, const std::vector<size_t>& jobs) {
  std::vector<HashedFile> hashed(jobs.size());
  RunParallel(jobs.size(), [&](size_t k) {
    const size_t i = jobs[k];
    const PendingHash& ph = pending[i];
    auto h = content_->HashFile(files_dir_prefix_ + ph.local);
    if (!h) {
      if (platform::IsNotExist(h.error()) &&
          !LocalStillBound(ph.path, ph.local)) {
        hashed[k].stale = true;
      } else {
        hashed[k].err = h.error();
      }
      return;
    }
    hashed[k].hash = std::move(*h);
    auto st = StatLocalWithRoot(files, ph.local);
    // A size or time that moved during the read keeps the hash out of the memo, though this
    // listing still uses it.
    hashed[k].cacheable =
        st && st->size == stats[i].size && st->mod_time_ns == stats[i].mtime;
  });
  return hashed;
}

void FS::MemoizeHashes(const std::vector<PendingHash>& pending,
                       const std::vector<PendingStat>& stats,
                       const std::vector<size_t>& jobs,
                       const std::vector<HashedFile>& hashed) {
  std::unique_lock l(mu_);
  for (size_t k = 0; k < jobs.size(); ++k) {
    if (!hashed[k].cacheable || hashed[k].err || hashed[k].stale) continue;
    const PendingHash& ph = pending[jobs[k]];
    // The lock was free during hashing, so a memo is stored only if the path still has the same
    // content file.
    const LocalEntry* e = index_.Find(ph.path);
    if (e != nullptr && e->kind == kLocalFile && e->local == ph.local) {
      hashes_[ph.local] =
          HashMemo{stats[jobs[k]].size, stats[jobs[k]].mtime, hashed[k].hash};
    }
  }
}

Result<bool> FS::HashPending(const std::shared_ptr<platform::RootDir>& files,
                             const std::vector<PendingHash>& pending,
                             std::vector<PendingStat>& stats) {
  std::vector<size_t> jobs;
  for (size_t i = 0; i < stats.size(); ++i) {
    if (!stats[i].cached) jobs.push_back(i);
  }
  if (jobs.empty()) return true;
  // Lets one listing hash at a time, so that others find its memos instead of reading the same
  // files. It is taken before mu_; the opposite order elsewhere could deadlock.
  std::lock_guard hl(hash_mu_);
  {
    std::shared_lock l(mu_);
    if (!TakeMemoizedHashesLocked(pending, stats, jobs)) return false;
  }
  std::vector<HashedFile> hashed = HashFiles(files, pending, stats, jobs);
  std::optional<Error> first;
  bool again = false, any_cacheable = false;
  for (size_t k = 0; k < jobs.size(); ++k) {
    if (hashed[k].err) {
      // The error waits until the good hashes are memoized, so a retry need not read those files
      // again.
      if (!first) first = hashed[k].err;
      continue;
    }
    if (hashed[k].stale) {
      again = true;
      continue;
    }
    stats[jobs[k]].hash = hashed[k].hash;
    any_cacheable |= hashed[k].cacheable;
  }
  if (any_cacheable) MemoizeHashes(pending, stats, jobs, hashed);
  if (first) return Fail(*first);
  return !again;
}

Result<FS::EditsResult> FS::EditsWithEpoch(const Context& ctx) {
  VN_CHECK_OK(PreloadEditSubtrees(ctx));
  for (int pass = 0; pass < kMaxEditPasses; ++pass) {
    VN_CHECK_OK(ctx.Err());
    EditsResult res;
    std::vector<PendingHash> pending;
    std::shared_ptr<platform::RootDir> files;
    VN_CHECK_OK(ListEditsLocked(ctx, res, pending, files));
    // Already in path order here, because the candidates were sorted.
    if (pending.empty()) return res;

    // Stats and hashes outside the lock; a content file gone because its
    // path was rewritten meanwhile starts the listing over.
    std::vector<PendingStat> stats;
    VN_TRY(statted, StatPending(files, pending, stats));
    if (!statted) continue;
    VN_TRY(hashed, HashPending(files, pending, stats));
    if (!hashed) continue;

    // Makes the comparison with the base that ListEditsLocked had to put off until the hashes were
    // known.
    for (size_t i = 0; i < pending.size(); ++i) {
      const PendingHash& ph = pending[i];
      if (ph.in_base && ph.base_hash == stats[i].hash &&
          ph.base_mode == ph.mode)
        continue;
      res.edits.push_back(Edit{"upsert", ph.path, stats[i].hash, ph.mode,
                               files_dir_prefix_ + ph.local});
    }
    // The hashed files were appended after the edits found under the lock, so the two runs need
    // merging into path order.
    std::sort(res.edits.begin(), res.edits.end(),
              [](const Edit& a, const Edit& b) { return a.path < b.path; });
    return res;
  }
  return Fail("lazyfs: the local layer of " + dir_ +
              " kept changing; gave up listing its edits after " +
              std::to_string(kMaxEditPasses) + " passes");
}

}  // namespace vn::lazyfs
