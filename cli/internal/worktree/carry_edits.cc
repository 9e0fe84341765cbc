/*
 * Plans how a checkout's edits move from one snapshot to another, then applies the plan.
 * DifferingPaths finds the paths to look at, and CarryEditsAtPath turns each into queued writes,
 * backups and conflict records in a shared CarriedEdits without touching the checkout.
 * PlaceCarriedWrites then performs the writes, each guarded by what was read at its path.
 * DropSavedPaths last takes the files that changed in between out of the merged and conflict
 * lists.
 */
#include "cli/internal/worktree/carry_edits.h"

#include <fmt/format.h>

#include <set>

#include "cli/internal/transfer/transfer.h"
#include "cli/internal/worktree/conflict.h"
#include "cli/internal/worktree/remote.h"
#include "core/diffutil/merge3.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"

namespace vn::worktree {

// A path the snapshot lacks gives a side with exists false; two such sides compare equal whatever
// their hash and mode.
PathSide SnapshotSide(const BaseSnapshot& snap, const std::string& path) {
  auto it = snap.files.find(path);
  if (it == snap.files.end()) return PathSide{};
  return PathSide{true, it->second.content_hash, it->second.mode};
}

SnapshotDifference DifferingPaths(const BaseSnapshot& from,
                                  const BaseSnapshot& to) {
  SnapshotDifference out;
  // Both snapshots are walked, so a path that just one of them holds is found too, with an absent
  // side for the other.
  for (const auto* snap : {&from, &to}) {
    for (const auto& [path, f] : snap->files) {
      (void)f;
      if (out.contains(path)) continue;
      PathSide before = SnapshotSide(from, path);
      PathSide after = SnapshotSide(to, path);
      if (!(before == after)) out[path] = {std::move(before), std::move(after)};
    }
  }
  return out;
}

SideContent CachedOrFetched(const Context& actx, cache::ObjectCache* cache,
                            const v1::BlobServiceClient& blob,
                            const v1::SliceRef& slice) {
  // The returned function holds references to the context, client and slice, and the cache
  // pointer, so it must not outlive any of them.
  return [&actx, cache, &blob,
          &slice](const PathSide& s) -> Result<std::string> {
    // A failed cache read is treated like a miss: both fall through to the blob service.
    if (auto cached = transfer::ReadVerifiedCachedBytes(cache, s.hash);
        cached && cached->has_value()) {
      return std::move(**cached);
    }
    VN_TRY(data,
           transfer::ReadBlobStreamBytes(actx, blob, &slice, s.hash, 0, 0));
    VN_CHECK_OK(transfer::PutVerifiedCachedBytes(cache, s.hash, s.hash, data));
    return data;
  };
}

// Untouched here, the other side is taken; already the other side, nothing;
// changed on both sides, a three-way line merge of texts, else a conflict
// that keeps the local file.
Status CarryEditsAtPath(const std::string& root, const Config& cfg,
                        std::string_view commit, const std::string& path,
                        const PathSide& before, const PathSide& after,
                        const SideContent& content, CarriedEdits* into,
                        const WorkingFiles* read) {
  VN_TRY(rel, worktree::RelPath(path, cfg));
  auto local = ReadConfinedFile(root, rel);
  // A missing file is a valid state, the user's deletion, and leaves working absent. Any other
  // read failure stops the carry.
  if (!local && !platform::IsNotExist(local.error()))
    return Fail(local.error());
  PathSide working;
  // What stands at the path, as the write looks at it again: a link by its
  // target, where the carry reads the file it leads to.
  PathSide found;
  if (local) {
    // The file's own mode: a chmod the user made is an edit as a content
    // change is, and is carried onto the other side's content.
    const WorkingFile* scanned = nullptr;
    if (read != nullptr) {
      if (auto f = read->find(path); f != read->end()) scanned = &f->second;
    }
    uint32_t mode = 0;
    if (scanned != nullptr) {
      mode = scanned->mode;
    } else {
      auto info = platform::Lstat(root + "/" + rel);
      if (!info) return Fail(info.error());
      mode = info->mode;
      if (info->IsSymlink()) {
        VN_TRY(target, platform::Readlink(root + "/" + rel));
        found = PathSide{true, objectid::RawContentHash(target), kModeSymlink};
      }
    }
    // Any execute bit makes the file executable: 0755 & 0111 is nonzero, 0644 & 0111 is 0.
    working = PathSide{true, objectid::RawContentHash(*local),
                       (mode & 0111) != 0 ? kModeExecutable : kModeRegular};
    if (!found.exists) found = working;
  }
  // The mode a write takes: the local one where the user changed it from
  // the snapshot the checkout shows, the other side's otherwise.
  const uint32_t mode =
      working.exists && before.exists &&
              NormalizeMode(working.mode) != NormalizeMode(before.mode)
          ? working.mode
          : after.mode;
  // Also true when both are absent: a file that is new in the other snapshot and has nothing
  // standing here is fetched and written.
  if (working == before) {
    if (!after.exists) {
      into->writes.push_back(CarriedWrite{rel, std::nullopt, 0, found});
      return Ok();
    }
    VN_TRY(data, content(after));
    into->writes.push_back(
        CarriedWrite{rel, std::move(data), after.mode, found});
    return Ok();
  }
  // Covers a file deleted on both sides as well.
  if (working == after) return Ok();
  if (working.exists && before.exists && after.exists &&
      working.hash == before.hash) {
    // Only the mode is the user's: the other side's content takes it.
    VN_TRY(data, content(after));
    into->writes.push_back(CarriedWrite{rel, std::move(data), mode, found});
    return Ok();
  }
  // Same content reached on both sides, so just the mode is open and nothing is fetched. If the
  // snapshot had no such file, mode is the other side's: a local 0755 against 0644 becomes 0644.
  if (working.exists && after.exists && working.hash == after.hash) {
    into->writes.push_back(CarriedWrite{rel, *local, mode, found});
    return Ok();
  }
  // From here the contents differ on both sides, or one side deleted what the other changed. The
  // path counts as merged even if it ends in a conflict; a backup is queued only if there is a
  // local file.
  into->merged.push_back(path);
  if (local) into->backup.push_back(rel);
  std::string base_text, theirs_text;
  bool text = local && after.exists;
  // When both sides added the file there is no base, and base_text stays empty for the merge.
  if (text && before.exists) {
    VN_TRY(b, content(before));
    base_text = std::move(b);
  }
  if (text) {
    VN_TRY(t, content(after));
    theirs_text = std::move(t);
    text = IsTextConflictSide(*local) && IsTextConflictSide(base_text) &&
           IsTextConflictSide(theirs_text);
  }
  diffutil::Merge3Result merged;
  if (text) {
    merged = diffutil::Merge3WithHunks(base_text, *local, theirs_text,
                                       "vornwell local", "vornwell remote",
                                       "vornwell base");
    into->writes.push_back(CarriedWrite{rel, merged.merged, mode, found});
    // The merged text is queued either way. Without hunks the path is done; with them the queued
    // text carries the conflict regions and a record follows. Binary files and deletions queue no
    // write, so the local state stays.
    if (merged.hunks.empty()) return Ok();
  }
  SideInfo b{path, before.hash, before.mode, ""};
  SideInfo l{path, working.hash, working.mode, ""};
  SideInfo r{path, after.hash, after.mode, ""};
  Conflict c = NewConflict(commit, commit, path, before.exists, working.exists,
                           after.exists, b, l, r);
  for (const auto& h : merged.hunks) {
    c.hunks.push_back({h.start_line, h.end_line, h.base, h.ours, h.theirs, ""});
  }
  into->conflicts.push_back(std::move(c));
  return Ok();
}

Status PlaceCarriedWrites(const std::string& root,
                          const std::vector<CarriedWrite>& writes,
                          const WorkingFiles* read,
                          std::vector<std::string>* saved) {
  for (const CarriedWrite& w : writes) {
    // The scan is keyed by paths with a leading slash, while writes hold them without one.
    const workspace::ReadBefore before =
        read != nullptr ? ReadBeforeOf(*read, "/" + w.rel)
                        : workspace::ReadBefore{w.found.exists, w.found.hash,
                                                w.found.mode, -1};
    const workspace::ReadBefore* was = &before;
    Status st = Ok();
    if (!w.data) {
      st = workspace::RemoveConfinedFile(root, w.rel, was);
      // A file that is already gone needs no removal, so this counts as done.
      if (!st && platform::IsNotExist(st.error())) st = Ok();
    } else if (auto placed = workspace::WriteConfinedFile(
                   root, w.rel, NormalizeMode(w.mode), *w.data, was);
               !placed) {
      st = Fail(placed.error());
    }
    // Only a change since the read is passed over, and only if the caller collects such paths. Any
    // other failure ends the loop, with earlier writes left in place.
    if (!st && saved != nullptr &&
        st.error().Is(workspace::kErrChangedSinceRead)) {
      saved->push_back(w.rel);
      continue;
    }
    VN_CHECK_OK(st);
  }
  return Ok();
}

std::vector<std::string> DropSavedPaths(const std::vector<std::string>& saved,
                                        std::vector<std::string>* merged,
                                        std::vector<Conflict>* conflicts) {
  std::vector<std::string> out;
  for (const std::string& rel : saved) {
    // merged and conflicts hold slash-rooted paths, so "a/b.txt" has to become "/a/b.txt" before
    // it can match.
    std::string path = "/" + rel;
    std::erase(*merged, path);
    std::erase_if(*conflicts,
                  [&](const Conflict& c) { return c.path == path; });
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace vn::worktree
