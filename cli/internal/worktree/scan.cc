#include "cli/internal/worktree/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/ignore.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/workspace/stat_cache.h"
#include "cli/internal/worktree/scan_files.h"
#include "cli/internal/worktree/scan_match.h"
#include "cli/internal/worktree/walk.h"
#include "core/base/discard.h"
#include "core/encoding/quote.h"
#include "core/objectid/objectid.h"
#include "core/paths/paths.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/heap.h"

namespace vn::worktree {

namespace {

using internal::BesideWalk;
using internal::BuildWorkingFiles;
using internal::CachePass;
using internal::EditedFiles;
using internal::HashOutdated;
using internal::HashViews;
using internal::KeptInCache;
using internal::MatchStatCache;
using internal::ReadBesideWalk;
using internal::RunParts;
using internal::StatCachePatch;

using Clock = std::chrono::steady_clock;

// How the stat cache read at the scan's start stands against the files
// found. A file the cache keeps (no link, not modified within 10 ms of the
// scan's start: its hash may already be stale) is out of date in it when it
// has no entry or an entry of another stat or hash, and racy when its entry
// has its stat but was written in the same clock tick as the file (so it is
// hashed again each time); an entry is stale when no such file matched it.
// A few files out of date go to the cache's patch, and the cache is written
// anew once its patch would hold more than one entry in kPatchShare.
constexpr size_t kPatchShare = 32;

// The stat cache's new entries: the kept files with their current stat and
// hash, written out in full, never as references to the base, so that the
// next scan, whatever base its caller compares with, reads the cache without
// decoding the workspace's snapshot for it. The entries go from the
// candidates, in path order, straight into the file.
std::unique_ptr<workspace::StatCacheWriter> StatCacheRewrite(
    const std::vector<Candidate*>& candidates, const HashViews& hashes,
    int64_t scan_start_ns) {
  size_t count = 0;
  for (const Candidate* c : candidates) count += KeptInCache(*c, scan_start_ns);
  auto next = std::make_unique<workspace::StatCacheWriter>(count, nullptr);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = *candidates[i];
    if (KeptInCache(c, scan_start_ns))
      next->Add(c.rel_path, c.size, c.mtime_ns, c.mode, hashes[i]);
  }
  return next;
}

// A shell word for the path, quoted when it holds more than plain
// characters.
std::string ShellWord(std::string_view path) {
  const bool plain = std::ranges::all_of(path, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+';
  });
  if (plain && !path.empty()) return std::string(path);
  std::string out = "'";
  for (char c : path)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int64_t WallNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

vn::Error UnreadableFilesError(const std::string& root,
                               const std::vector<std::string>& rel_paths) {
  const std::string first = rel_paths.empty() ? "" : rel_paths.front();
  const std::string abs = platform::Join(root, first);
  if (rel_paths.size() <= 1) {
    return clibase::UserError(
        "unreadable_file",
        fmt::format("cannot read {}: permission denied",
                    encoding::EscapeControls(first)),
        fmt::format("Make it readable (chmod u+r {}) or move it out of the "
                    "workspace; vn status lists what it cannot read.",
                    ShellWord(abs)));
  }
  constexpr size_t kNamed = 5;
  std::string names;
  for (size_t i = 0; i < rel_paths.size() && i < kNamed; ++i) {
    if (i > 0) names += ", ";
    names += encoding::EscapeControls(rel_paths[i]);
  }
  if (rel_paths.size() > kNamed)
    names += fmt::format(" and {} more", rel_paths.size() - kNamed);
  return clibase::UserError(
      "unreadable_file",
      fmt::format("cannot read {} files of the workspace (permission "
                  "denied): {}",
                  rel_paths.size(), names),
      fmt::format("Make them readable (chmod u+r {} ...) or move them out of "
                  "the workspace; vn status lists what it cannot read.",
                  ShellWord(abs)));
}

Result<WorkingFiles> ScanFiles(const Host& host, const Config& cfg,
                               const BaseSnapshotFiles* base) {
  return ScanFilesWithStats(Context::Background(), host, cfg,
                            DefaultHashWorkers(), base, nullptr);
}

namespace {

// Whether the files the cache did not settle are in the base alike.
bool LookedUpInBase(const WalkResult& walked, const CachePass& p,
                    const workspace::BaseFilesRef& files) {
  for (size_t i : p.look_up) {
    const Candidate& c = *walked.candidates[i];
    auto f = files.Find(walked.GlobalPath(c));
    if (!f || f->mode != c.mode || !(p.hashes[i] == f->hash)) return false;
  }
  return true;
}

// A file that stands at a path of the refused-path record is not the user's
// edit of that path: the path is the repository's, left out of this checkout,
// and whatever stands there (the user's own nested .git/config, say) is left
// out of the scan, so the path counts as the base's file unchanged.
void LeaveOutRefusedPaths(const std::set<std::string>& refused,
                          WalkResult* walked) {
  if (refused.empty()) return;
  // A candidate's account-rooted path is "/" and its relative path unless
  // cleaning changed it (then it is kept apart).
  std::set<std::string_view> rels;
  for (const std::string& p : refused)
    if (p.starts_with('/')) rels.insert(std::string_view(p).substr(1));
  std::erase_if(walked->candidates, [&](const Candidate* c) {
    const bool out =
        c->global >= 0
            ? refused.contains(
                  walked->odd_globals[static_cast<size_t>(c->global)])
            : rels.contains(c->rel_path);
    if (out) walked->bytes -= c->size;
    return out;
  });
}

// Leaves the candidates at the sorted indices out of the walk, their hashes
// with them, keeping the others' order.
void LeaveOutCandidates(const std::vector<size_t>& out, WalkResult* walked,
                        HashViews* hashes) {
  const size_t n = walked->candidates.size();
  HashViews kept(n - out.size());
  kept.Clear(0, n - out.size());
  std::vector<Candidate*> cands;
  cands.reserve(n - out.size());
  for (size_t i = 0, next = 0; i < n; ++i) {
    if (next < out.size() && out[next] == i) {
      walked->bytes -= walked->candidates[i]->size;
      ++next;
      continue;
    }
    kept[cands.size()] = (*hashes)[i];
    cands.push_back(walked->candidates[i]);
  }
  walked->candidates = std::move(cands);
  *hashes = std::move(kept);
}

void WarnBadNames(const Host& host, std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    HostStderr(host) << "warning: leaving out " << encoding::Quote(n)
                     << ": its name is not valid UTF-8, which no changeset "
                        "can hold; rename it, or list it in .gitignore\n";
  }
}

void WarnNested(const Host& host, std::vector<std::string>& nested) {
  std::sort(nested.begin(), nested.end());
  for (const std::string& n : nested) {
    HostStderr(host) << "warning: skipping " << n
                     << ": it is another vn workspace (it has its own .vn); "
                        "its files are not part of this one\n";
  }
}

// The files the user may not read, for a caller that can do without them:
// named in host.unreadable and counted with the base's files unchanged
// (as_base), and left out of the walk and its hashes. Without host.unreadable
// they fail the scan. The files gone since the walk listed them are left
// out too: not there, or, if tracked, removed.
Status SetUnreadAside(const Host& host, const std::string& root,
                      const std::vector<size_t>& unread,
                      const std::vector<size_t>& gone, WalkResult* walked,
                      CachePass* pass, std::set<std::string>* as_base) {
  std::vector<std::string> rels;
  for (size_t i : unread) {
    const Candidate& c = *walked->candidates[i];
    rels.emplace_back(c.rel_path);
    as_base->insert(walked->GlobalPath(c));
    if (host.unreadable != nullptr)
      host.unreadable->push_back(walked->GlobalPath(c));
  }
  if (!unread.empty() && host.unreadable == nullptr)
    return Fail(UnreadableFilesError(root, rels));
  std::vector<size_t> out;
  out.reserve(unread.size() + gone.size());
  std::merge(unread.begin(), unread.end(), gone.begin(), gone.end(),
             std::back_inserter(out));
  LeaveOutCandidates(out, walked, &pass->hashes);
  return Ok();
}

// Writes the stat cache for the next scan: a few entries out of date as a
// patch to the cache read (written at once), else the whole cache anew on
// the thread returned, its entries taken from the candidates here. root must
// outlive the thread.
std::jthread WriteStatCache(const std::string& root, const BesideWalk& beside,
                            const std::vector<Candidate*>& candidates,
                            CachePass& pass, int64_t scan_start_ns) {
  if (beside.previous.streamed() &&
      (pass.put.size() + pass.removed.size()) * kPatchShare <=
          pass.standing.entries) {
    workspace::WriteStatCachePatchBytes(
        root, StatCachePatch(candidates, pass)->FinishPatch());
    return {};
  }
  return std::jthread(
      [&root, w = StatCacheRewrite(candidates, pass.hashes, scan_start_ns)] {
        workspace::WriteStatCacheBytes(root, w->Finish());
      });
}

// The base a scan compares with, and how it reads it: the caller's, or the
// workspace's own (read_base) read into own; ready, standing and under are
// the caller's hooks of ScanFilesWithStats (base_ready, base_standing,
// base_under).
struct ScanBase {
  workspace::BaseFilesRef files;
  bool read_base;
  workspace::LazyBaseSnapshot& own;
  const std::function<void()>& ready;
  const std::function<bool()>& standing;
  const workspace::FillingBaseIndex* under;
};

// The walk of the checkout, with the workspace's snapshot (when the scan
// reads its own base) and the stat cache read on a second thread beside it
// into *beside; the ignore rules and the check against the base look files
// up in the base as it is read.
Result<WalkResult> WalkBesideBase(const Context& ctx, const Host& host,
                                  const Config& cfg, const std::string& root,
                                  const ScanBase& b, bool check_same,
                                  BesideWalk* beside) {
  std::optional<workspace::Ignore> ignore;
  auto new_ignore = [&](bool first) {
    ignore.emplace(root, std::vector<workspace::BaseFilesRef>{b.files}, cfg);
    ignore->before_tracked = [&] {
      beside->base_opened.wait();
      if (!b.read_base && b.ready) b.ready();
    };
    if (!b.read_base && b.ready && b.standing)
      ignore->tracked_standing = b.standing;
    // A patched base still being made from a base being read: the walk's
    // lookups are answered from the base below until the patch stands, and
    // the folders where the patch may change them are walked again.
    if (first && ignore->tracked_standing && b.under != nullptr &&
        b.files.patched() != nullptr) {
      ignore->filling_under = b.under;
      ignore->tracked_changes =
          [p = b.files.patched()]() -> const std::vector<std::string>& {
        return p->TrackedChanges();
      };
    }
  };
  new_ignore(true);
  // The workspace's snapshot is read into an index the walkers look up as
  // it fills: they walk the folders whose files are in while the rest is
  // read.
  if (b.read_base && !host.read_base_snapshot)
    ignore->filling = b.own.FillAsRead();
  const int arena = platform::CurrentHeapArena();
  std::jthread reader([&] {
    platform::UseHeapArena(arena);
    ReadBesideWalk(host, root, b.read_base, b.own, b.files, b.ready, check_same,
                   beside);
    b.own.SettleFill();
  });
  // The walk is bound by the kernel's stat of every file, not by hashing:
  // it takes a walker for each processor the run may use, whatever number
  // of hash workers the caller asked for.
  auto walked = WalkCheckout(ctx, &*ignore, cfg, root, 0);
  reader.join();
  if (!ignore->AnswersStand() && !beside->base_error && !ctx.Done()) {
    // The snapshot could not be taken as it was read (out of order, damaged
    // or with odd relative paths): the walk is done again with it read.
    new_ignore(false);
    walked = WalkCheckout(ctx, &*ignore, cfg, root, 0);
  }
  if (beside->base_error) return Fail(*beside->base_error);
  return walked;
}

// The scan's result from the files hashed: none when the checkout is its
// base (same), the edits only when removed is given, else every file, those
// at the as_base paths being the base's files. The walk's finds and the
// stat cache are let go of once the result holds its own copies.
WorkingFiles ScanResult(WalkResult& walked, CachePass& pass, BesideWalk& beside,
                        const ScanBase& b, bool same,
                        const std::set<std::string>& as_base,
                        const std::string& root_prefix,
                        std::vector<std::string>* removed,
                        std::jthread& cache_writer, ScanStats* stats) {
  // The walk's finds are the scan's largest allocation, and unmapping the
  // cache's file, whose pages every walker's processor has read, keeps the
  // kernel most of a millisecond on a large checkout: both go on a thread
  // of their own, after the cache writer, which reads both.
  auto let_go = [&] {
    if (cache_writer.joinable()) cache_writer.join();
    DiscardInBackground(
        std::make_pair(std::move(walked), std::move(beside.previous)));
  };
  if (same) {
    stats->same_as_base = true;
    let_go();
    return WorkingFiles{};
  }
  if (removed != nullptr) {
    if (!b.read_base && b.ready) b.ready();
    WorkingFiles edited = EditedFiles(walked, pass.hashes, b.files, as_base,
                                      root_prefix, removed);
    stats->edits_only = true;
    let_go();
    return edited;
  }
  WorkingFiles out = BuildWorkingFiles(walked, pass.hashes, root_prefix,
                                       platform::CurrentHeapArena());
  for (const std::string& p : as_base) {
    auto f = b.files.Find(p);
    if (!f) continue;
    const std::string hash = f->hash.ToText();
    out.insert_or_assign(p, WorkingFile{f->path, f->rel_path, hash,
                                        NormalizeMode(f->mode), f->size, ""});
  }
  let_go();
  return out;
}

}  // namespace

Result<WorkingFiles> ScanFilesWithStats(
    const Context& ctx, const Host& host, const Config& cfg, int workers,
    workspace::BaseFilesRef base, ScanStats* stats,
    workspace::LazyBaseSnapshot* own_base,
    const std::function<void()>& base_ready, bool omit_if_same,
    std::vector<std::string>* removed,
    const std::function<bool()>& base_standing,
    const workspace::FillingBaseIndex* base_under) {
  ScanStats local_stats;
  if (stats == nullptr) stats = &local_stats;
  *stats = {};
  VN_TRY(cache, HostObjectCache(host));
  VN_TRY(root, HostWorkspaceRoot(host));
  if (cfg.included_paths.empty()) {
    return Fail("workspace has no included paths");
  }
  // Without a base from the caller, the workspace's own snapshot is read and
  // checked, and then the stat cache read, beside the walk, the editable map
  // built only for a caller that asks for it.
  workspace::LazyBaseSnapshot local_own;
  workspace::LazyBaseSnapshot& own =
      own_base != nullptr ? *own_base : local_own;
  const bool read_base = base.null();
  const ScanBase b{read_base ? workspace::BaseFilesRef(&own) : base,
                   read_base,
                   own,
                   base_ready,
                   base_standing,
                   base_under};
  // Whether the checkout is its base exactly is asked of the stat cache
  // beside the walk, so that a clean checkout builds nothing. A caller that
  // takes the edits of a base of its own (a changeset's status, over its
  // parent's files) almost never finds its checkout so, and the pass over
  // the edited files that follows the match tells the same: that caller's
  // cache is read without the question, and without waiting for its base.
  const bool check_same = omit_if_same && (read_base || removed == nullptr);
  BesideWalk beside;
  const auto walk_start = Clock::now();
  const int64_t scan_start_ns = WallNowNs();
  auto walked = WalkBesideBase(ctx, host, cfg, root, b, check_same, &beside);
  stats->walk_duration = Clock::now() - walk_start;
  if (!walked) return Fail(walked.error());
  WarnNested(host, walked->nested);
  WarnBadNames(host, walked->bad_names);
  // Paths of the base the checkout could not hold count as the base's files
  // unchanged whatever stands at them (see workspace/refused.h); the record
  // is rarely there. A damaged one fails the scan, as its paths would read
  // as deleted.
  VN_TRY(refused, workspace::ReadRefusedPathSet(root));
  LeaveOutRefusedPaths(refused, &*walked);
  if (!refused.empty() && !read_base && base_ready) base_ready();
  size_t refused_in_base = 0;
  for (const std::string& p : refused)
    refused_in_base += b.files.Find(p) ? 1 : 0;

  const std::string root_prefix = RootPrefix(root);
  CachePass pass =
      MatchStatCache(*walked, beside, check_same,
                     check_same ? b.files.size() - refused_in_base : 0,
                     scan_start_ns, root_prefix, platform::CurrentHeapArena());
  std::vector<size_t> unread, gone;
  VN_CHECK_OK(HashOutdated(ctx, cache.get(), host.hash_only, workers, *walked,
                           &pass, stats, &unread, &gone));
  const bool same = unread.empty() && gone.empty() && pass.same &&
                    LookedUpInBase(*walked, pass, b.files);
  // Files the user may not read fail the scan, or, for a caller that can do
  // without them, count as the base's files unchanged as refused paths do;
  // files gone since the walk are not there. The stat cache is then left as
  // it was, so that such a file is read again once it is readable.
  std::set<std::string> as_base = refused;
  if (!unread.empty() || !gone.empty()) {
    VN_CHECK_OK(
        SetUnreadAside(host, root, unread, gone, &*walked, &pass, &as_base));
    if (!unread.empty() && !read_base && base_ready) base_ready();
  }
  // A scan that read the base for itself is done with it, unless refused
  // paths or the edits are still to be taken from it.
  if (read_base && own_base == nullptr && as_base.empty() && removed == nullptr)
    own.Drop();

  // The new entries are taken from the candidates before the result takes
  // their strings; compressing and writing them is left to a thread of its
  // own while the result is built.
  std::jthread cache_writer;
  if (pass.standing.NeedsRewrite() && unread.empty() && gone.empty()) {
    cache_writer =
        WriteStatCache(root, beside, walked->candidates, pass, scan_start_ns);
  }
  // What is left of the stat cache and the hashing is not needed for the
  // result, and the result is the scan's largest allocation.
  pass.links = {};
  pass.todo_paths = {};
  walked->link_targets = {};
  stats->file_count = static_cast<int>(walked->candidates.size());
  stats->byte_count = walked->bytes;
  return ScanResult(*walked, pass, beside, b, same, as_base, root_prefix,
                    removed, cache_writer, stats);
}

}  // namespace vn::worktree
