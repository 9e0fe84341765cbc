#include "cli/internal/worktree/scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <compare>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/workspace/base_snapshot_patch.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/ignore.h"
#include "cli/internal/workspace/refused.h"
#include "cli/internal/workspace/stat_cache.h"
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
using internal::CachePass;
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

// The record of the candidate, its texts written into text: the absolute path
// (the root's prefix and the relative path) with the account-rooted and the
// relative path viewing its end, and the hash after it; an account-rooted
// path that cleaning changed is written apart.
WorkingFile CandidateFile(const WalkResult& walked, const Candidate& c,
                          objectid::HashView hash, std::string_view root_prefix,
                          TextBlocks* text) {
  const bool slash_ends_prefix = root_prefix.ends_with('/');
  const std::string_view odd =
      c.global >= 0
          ? std::string_view(walked.odd_globals[static_cast<size_t>(c.global)])
          : std::string_view();
  const bool own_path = c.global >= 0 || !slash_ends_prefix;
  const size_t path_size =
      own_path ? (c.global >= 0 ? odd.size() : c.rel_path.size() + 1) : 0;
  const size_t abs_size = root_prefix.size() + c.rel_path.size();
  const size_t hash_size = hash.TextSize();
  char* const start = text->Take(abs_size + hash_size + path_size);
  char* at = std::copy(root_prefix.begin(), root_prefix.end(), start);
  at = std::copy(c.rel_path.begin(), c.rel_path.end(), at);
  WorkingFile f;
  f.abs_path = std::string_view(start, abs_size);
  f.rel_path = f.abs_path.substr(root_prefix.size());
  char* const hash_at = at;
  at = hash.WriteText(at);
  f.content_hash = std::string_view(hash_at, hash_size);
  if (!own_path) {
    f.path = f.abs_path.substr(root_prefix.size() - 1);
  } else if (c.global >= 0) {
    std::copy(odd.begin(), odd.end(), at);
    f.path = std::string_view(at, odd.size());
  } else {
    *at = '/';
    std::copy(c.rel_path.begin(), c.rel_path.end(), at + 1);
    f.path = std::string_view(at, path_size);
  }
  f.mode = c.mode;
  f.size = c.size;
  return f;
}

// Writes the records [from, to) of out from the candidates, their texts
// into text.
void FillWorkingFiles(const WalkResult& walked, const HashViews& hashes,
                      size_t from, size_t to, std::string_view root_prefix,
                      WorkingFiles* out, TextBlocks* text) {
  for (size_t i = from; i < to; ++i) {
    out->Fill(i, CandidateFile(walked, *walked.candidates[i], hashes[i],
                               root_prefix, text));
  }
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

// The scan's files. The records of a large checkout are written in two
// halves at once, each half's texts in blocks of its own.
WorkingFiles BuildWorkingFiles(const WalkResult& walked,
                               const HashViews& hashes,
                               const std::string& root_prefix, int arena) {
  WorkingFiles out;
  const size_t n = walked.candidates.size();
  out.ResizeForFill(n);
  TextBlocks first, second;
  const size_t halves = n >= 8192 ? 2 : 1;
  RunParts(halves, halves, arena, [&](size_t k) {
    FillWorkingFiles(walked, hashes, n * k / halves, n * (k + 1) / halves,
                     root_prefix, &out, k == 0 ? &first : &second);
  });
  out.Hold(std::move(first));
  out.Hold(std::move(second));
  out.Index();
  return out;
}

// Whether the candidate is the base's file f unchanged, as SameAsBaseFile
// tells (a link the checkout placed as text is read to tell).
bool SameAsBaseView(const workspace::BaseFileView& f, const Candidate& c,
                    objectid::HashView hash, const std::string& root_prefix) {
  if (!(hash == f.hash)) return false;
  if (NormalizeMode(f.mode) == NormalizeMode(c.mode)) return true;
  BaseSnapshotFile base{std::string(f.path), std::string(f.rel_path),
                        f.hash.ToText(), f.mode, f.size};
  const std::string abs = AbsPath(root_prefix, c.rel_path);
  const WorkingFile w{f.path, c.rel_path, base.content_hash,
                      c.mode, c.size,     abs};
  return SameAsBaseFile(base, w);
}

// Where the base's path stands against the candidate's account-rooted path
// "/" + rel, in byte order.
std::strong_ordering BaseAgainstPlain(std::string_view path,
                                      std::string_view rel) {
  if (path.empty()) return std::strong_ordering::less;
  if (path[0] != '/') {
    return static_cast<unsigned char>(path[0]) <=>
           static_cast<unsigned char>('/');
  }
  return path.substr(1).compare(rel) <=> 0;
}

// EditedFiles' pass of plain candidates in parts of at least this many, one
// thread each (up to kEditedPassParts): the pass reads every candidate and
// every file of the base, scattered in memory, and waits on the memory more
// than it computes.
constexpr size_t kEditedPassPartFrom = 4096;
constexpr int kEditedPassParts = 4;

// What one part of the pass found: the edited files (their records' texts in
// text) and the base's paths no candidate stands at, both in path order.
struct EditedPart {
  TextBlocks text;
  std::vector<WorkingFile> files;
  std::vector<std::string> removed;
};

// The part of the pass over candidates [begin, end): the base's files from
// the first whose path is not less than the part's first candidate's (from
// the first file for the first part) to those before the next part's first
// candidate (to the last file for the last part).
void EditedPlainPart(const WalkResult& walked, const HashViews& hashes,
                     const workspace::BaseFilesRef& files,
                     const std::set<std::string>& refused,
                     const std::string& root_prefix, size_t begin, size_t end,
                     EditedPart* out) {
  const auto& cands = walked.candidates;
  auto gone = [&](std::string_view path) {
    if (!refused.contains(std::string(path))) out->removed.emplace_back(path);
  };
  std::optional<workspace::BaseFilesRef::Cursor> cursor;
  if (begin == 0) {
    cursor.emplace(files);
  } else {
    cursor.emplace(files, "/" + std::string(cands[begin]->rel_path));
  }
  workspace::BaseFilesRef::Cursor& b = *cursor;
  for (size_t i = begin; i < end; ++i) {
    PrefetchCandidatesAfter(cands, i, end);
    const Candidate& c = *cands[i];
    // The base's file at the candidate's path, if it has one.
    std::optional<workspace::BaseFileView> at;
    for (; b.Valid(); b.Next()) {
      const workspace::BaseFileView f = b.Get();
      const auto order = BaseAgainstPlain(f.path, c.rel_path);
      if (order == 0) at = f;
      if (order >= 0) break;
      gone(f.path);
    }
    if (at) {
      const bool same = SameAsBaseView(*at, c, hashes[i], root_prefix);
      b.Next();
      if (same) continue;
    }
    out->files.push_back(
        CandidateFile(walked, c, hashes[i], root_prefix, &out->text));
  }
  if (end < cands.size()) {
    const std::string_view next = cands[end]->rel_path;
    for (; b.Valid() && BaseAgainstPlain(b.Get().path, next) < 0; b.Next())
      gone(b.Get().path);
  } else {
    for (; b.Valid(); b.Next()) gone(b.Get().path);
  }
}

// The scan's files that are not the base's file unchanged, and in *removed
// the base's paths that no file (and no refused path) stands at, in path
// order. The candidates' paths come in the base's order (both byte order of
// the account-rooted path), so the two are read side by side (in parts, one
// thread each, for a large checkout); only when one was cleaned into another
// form is each looked up, and a set of every path built.
WorkingFiles EditedFiles(WalkResult& walked, const HashViews& hashes,
                         const workspace::BaseFilesRef& files,
                         const std::set<std::string>& refused,
                         const std::string& root_prefix,
                         std::vector<std::string>* removed) {
  WorkingFiles out;
  // The records are written here first, then copied into out (only the
  // edited files come this way, normally few).
  TextBlocks text;
  const auto& cands = walked.candidates;
  const bool plain = std::ranges::all_of(
      cands, [](const Candidate* c) { return c->global < 0; });
  auto gone = [&](std::string_view path) {
    if (!refused.contains(std::string(path))) removed->emplace_back(path);
  };
  if (plain) {
    // The candidates are cut into parts of about the same size, each read
    // beside the base from where its first candidate stands in it; the
    // parts' finds are joined in order, so the result is the one pass's.
    const size_t parts =
        cands.size() < 2 * kEditedPassPartFrom
            ? 1
            : std::min<size_t>(
                  {cands.size() / kEditedPassPartFrom,
                   static_cast<size_t>(std::clamp(platform::AvailableCPUs(), 1,
                                                  kEditedPassParts))});
    std::vector<EditedPart> found(parts);
    RunParts(parts, parts, platform::CurrentHeapArena(), [&](size_t k) {
      EditedPlainPart(walked, hashes, files, refused, root_prefix,
                      cands.size() * k / parts, cands.size() * (k + 1) / parts,
                      &found[k]);
    });
    for (EditedPart& part : found) {
      for (const WorkingFile& w : part.files) out.emplace(w.path, w);
      for (std::string& p : part.removed) removed->push_back(std::move(p));
    }
    return out;
  }
  size_t matched = 0;
  for (size_t i = 0; i < cands.size(); ++i) {
    Candidate& c = *cands[i];
    auto f = files.Find(walked.GlobalPath(c));
    if (f) {
      ++matched;
      if (SameAsBaseView(*f, c, hashes[i], root_prefix)) continue;
    }
    const WorkingFile w =
        CandidateFile(walked, c, hashes[i], root_prefix, &text);
    out.emplace(w.path, w);
  }
  for (const std::string& p : refused) matched += files.Find(p) ? 1 : 0;
  if (matched == files.size()) return out;
  std::unordered_set<std::string> all;
  for (const Candidate* c : cands) all.insert(walked.GlobalPath(*c));
  for (workspace::BaseFilesRef::Cursor b(files); b.Valid(); b.Next()) {
    const std::string_view path = b.Get().path;
    if (!all.contains(std::string(path))) gone(path);
  }
  return out;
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
