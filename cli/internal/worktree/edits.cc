/*
 * Filters file edits by exclude patterns, applies edit lists to base snapshots and derives edits
 * or patches by comparing a snapshot before and after. The snapshot code relies on the file map
 * being ordered by path: a folder has no entry and is handled as the run of keys that share its
 * prefix. To avoid copying a whole base, PatchOfFileEdits and EffectiveEditsOverBase first cut out
 * the files at the touched paths and apply the edits to that part. Edits take effect in list
 * order, so reordering a list can change the result.
 */
#include "cli/internal/worktree/edits.h"

#include <algorithm>
#include <set>

#include "cli/clibase/error.h"
#include "core/encoding/utf8.h"
#include "core/glob/glob.h"
#include "core/paths/paths.h"

namespace vn::worktree {

// ---- Exclude patterns ----

std::string NormalizeExcludePattern(std::string_view pattern) {
  // Slashes are unified before anything is trimmed, so ".\build\" becomes "./build/" and then
  // "build". As a result a backslash cannot serve as a glob escape. Only one "./" and one trailing
  // "/" are dropped, and "/" alone ends up empty, which the callers skip.
  std::string p(pattern);
  std::replace(p.begin(), p.end(), '\\', '/');
  p = std::string(encoding::TrimSpace(p));
  if (p.starts_with("./")) p.erase(0, 2);
  if (p.ends_with('/')) p.pop_back();
  return p;
}

Result<std::vector<std::string>> ValidateExcludePatterns(
    const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  for (const std::string& raw : patterns) {
    std::string p = NormalizeExcludePattern(raw);
    // A blank pattern is dropped rather than refused.
    if (p.empty()) continue;
    if (!glob::ValidPattern(p)) {
      // The error quotes the pattern as it was typed, while the returned list holds the normalized
      // form.
      vn::Error e(&kErrInvalidExclude, "invalid --exclude pattern: " + raw);
      e.With(std::make_shared<InvalidExcludeError>(raw));
      return Fail(std::move(e));
    }
    out.push_back(std::move(p));
  }
  return out;
}

namespace {
// Gives the same rooted path with or without a leading slash: "acct/a" and "/acct/a" both become
// "/acct/a".
std::string RootedClean(std::string_view p) {
  std::string s(encoding::TrimSpace(p));
  if (s.starts_with('/')) s.erase(0, 1);
  return paths::Clean("/" + s);
}
}  // namespace

std::vector<std::string> WorkspacePathCandidates(std::string_view path,
                                                 const Config& cfg) {
  // Collects the spellings a pattern may be written against. For "/acct/lib/x.cc" with "/acct"
  // included these are "/acct/lib/x.cc", "acct/lib/x.cc" and "lib/x.cc".
  std::vector<std::string> out;
  std::string global = RootedClean(path);
  out.push_back(global);
  out.push_back(global.substr(1));
  for (const std::string& inc : cfg.included_paths) {
    std::string root = RootedClean(inc);
    if (root.ends_with('/')) root.pop_back();
    // An included root would only repeat the form without the leading slash, which is already in
    // the list.
    if (root.empty() || root == "/") continue;
    // The slash test keeps "/acct2/x" from counting as below "/acct". The size test asks for at
    // least one character after the slash, so the included folder itself gets no relative form.
    if (global.size() > root.size() + 1 && global.starts_with(root) &&
        global[root.size()] == '/') {
      out.push_back(global.substr(root.size() + 1));
    }
  }
  return out;
}

bool MatchesAnyWorkspaceGlob(std::string_view path,
                             const std::vector<std::string>& patterns,
                             const Config& cfg) {
  if (patterns.empty()) return false;
  const auto candidates = WorkspacePathCandidates(path, cfg);
  for (const std::string& raw : patterns) {
    const std::string p = NormalizeExcludePattern(raw);
    if (p.empty()) continue;
    // A pattern that does not compile is still compared literally and as a folder name below.
    auto compiled = glob::Pattern::Compile(p);
    for (const std::string& c : candidates) {
      if (c == p) return true;
      // A plain name covers everything under it: "build" matches "build/x.o" but not
      // "builder/x.o".
      if (c.size() > p.size() && c.starts_with(p) && c[p.size()] == '/') {
        return true;
      }
      if (compiled && compiled->Match(c)) return true;
    }
  }
  return false;
}

FileEdits FilterExcludedEdits(FileEdits edits,
                              const std::vector<std::string>& patterns,
                              const Config& cfg) {
  if (patterns.empty() || edits.empty()) return edits;
  FileEdits out;
  for (auto& e : edits) {
    if (MatchesAnyWorkspaceGlob(e.path(), patterns, cfg)) continue;
    // An edit with two paths is dropped whole when either end is excluded, so a rename out of an
    // excluded folder does not survive as half an edit.
    if (!e.old_path().empty() &&
        MatchesAnyWorkspaceGlob(e.old_path(), patterns, cfg)) {
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// ---- Edit order ----

void SortFileEdits(FileEdits* edits) {
  // At equal paths the op text decides, which puts "delete" before "upsert".
  auto before = [](const v1::FileEdit& a, const v1::FileEdit& b) {
    if (a.path() != b.path()) return a.path() < b.path();
    return a.op() < b.op();
  };
  // A scan's edits come in path order already.
  if (std::is_sorted(edits->begin(), edits->end(), before)) return;
  // Stable, because edits with equal path and op still take effect in list order and the last one
  // wins.
  std::stable_sort(edits->begin(), edits->end(), before);
}

std::vector<std::string> ChangedPathsFromEdits(const FileEdits& edits) {
  std::vector<std::string> out;
  out.reserve(edits.size());
  for (const v1::FileEdit& e : edits) {
    if (!e.path().empty()) out.push_back(e.path());
    // A rename also empties its old path, so both ends changed. A copy leaves its source alone and
    // reports only the new path.
    if (e.op() == "rename" && !e.old_path().empty())
      out.push_back(e.old_path());
  }
  // Edits mostly come in path order already, without renames.
  if (!std::is_sorted(out.begin(), out.end()))
    std::sort(out.begin(), out.end());
  // unique drops only neighbouring duplicates, so it depends on the order established above.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- Snapshot arithmetic ----

vn::Error NoContentHashError() {
  return clibase::UserError(
      "invalid_patchset", "patchset file edit has no content hash",
      "Run vn update-dependents before switching or modifying it.");
}

namespace {

// The relative path is worked out first, so a path it refuses leaves the map untouched. The size
// is stored as 0; DiffSnapshots does not compare sizes.
Status Upsert(BaseSnapshotFiles* files, const v1::FileEdit& e,
              const Config& cfg) {
  VN_TRY(rel, worktree::RelPath(e.path(), cfg));
  (*files)[e.path()] = BaseSnapshotFile{
      e.path(), std::move(rel), e.content_hash(), NormalizeMode(e.mode()), 0};
  return Ok();
}

// Ends the path in exactly one slash, so "/a" and "/a//" both give "/a/". That slash keeps "/ab"
// out of the folder "/a".
std::string Prefix(std::string_view old_path) {
  std::string p(old_path);
  while (p.ends_with('/')) p.pop_back();
  return p + "/";
}

// The entries at or below old_path moved (or copied) to new_path, each with
// its new relative path; none of the originals is touched.
Result<std::vector<BaseSnapshotFile>> Moved(const BaseSnapshotFiles& files,
                                            std::string_view old_path,
                                            std::string_view new_path,
                                            const Config& cfg) {
  const std::string prefix = Prefix(old_path);
  std::string new_base(new_path);
  while (new_base.ends_with('/')) new_base.pop_back();
  std::vector<BaseSnapshotFile> out;
  auto add = [&](const BaseSnapshotFile& f, std::string key) -> Status {
    VN_TRY(rel, worktree::RelPath(key, cfg));
    BaseSnapshotFile m = f;
    m.path = std::move(key);
    m.rel_path = std::move(rel);
    out.push_back(std::move(m));
    return Ok();
  };
  // Covers old_path being a file; the loop below covers it being a folder. If neither finds an
  // entry the result is empty and not an error.
  if (auto it = files.find(std::string(old_path)); it != files.end()) {
    VN_CHECK_OK(add(it->second, std::string(new_path)));
  }
  // Keys with a common prefix are neighbours in the ordered map, so the walk starts at the first
  // candidate and stops at the first other key. Moving "/acct/lib" to "/acct/src" turns
  // "/acct/lib/x.cc" into "/acct/src/x.cc".
  for (auto it = files.lower_bound(prefix);
       it != files.end() && it->first.starts_with(prefix); ++it) {
    VN_CHECK_OK(
        add(it->second, new_base + "/" + it->first.substr(prefix.size())));
  }
  return out;
}

}  // namespace

// Removes the file at path and everything below it; a path with no entries is a no-op.
void DeleteSnapshotPath(BaseSnapshotFiles* files, std::string_view path) {
  files->erase(std::string(path));
  const std::string prefix = Prefix(path);
  auto it = files->lower_bound(prefix);
  while (it != files->end() && it->first.starts_with(prefix)) {
    // erase returns the next entry; the old iterator is invalid once its entry is gone.
    it = files->erase(it);
  }
}

Status RenameSnapshotPath(BaseSnapshotFiles* files, std::string_view old_path,
                          std::string_view new_path, const Config& cfg) {
  // The moved entries are built before anything is deleted, both because they are copied from the
  // old ones and so that a failure leaves the map unchanged. It also allows a move below itself,
  // such as "/a" to "/a/b".
  VN_TRY(moved, Moved(*files, old_path, new_path, cfg));
  DeleteSnapshotPath(files, old_path);
  for (auto& m : moved) (*files)[m.path] = std::move(m);
  return Ok();
}

Status CopySnapshotPath(BaseSnapshotFiles* files, std::string_view old_path,
                        std::string_view new_path, const Config& cfg) {
  // Collected in full before inserting: when "/a" is copied to "/a/b", the new entries fall inside
  // the range being walked and would otherwise be copied again.
  VN_TRY(copies, Moved(*files, old_path, new_path, cfg));
  for (auto& m : copies) (*files)[m.path] = std::move(m);
  return Ok();
}

Status ApplyFileEditsToSnapshot(BaseSnapshot* snapshot, const FileEdits& edits,
                                const Config& cfg) {
  // Each edit sees the result of those before it. An error stops the loop with the earlier edits
  // already applied, so a caller that needs the old state has to keep a copy.
  BaseSnapshotFiles* files = &snapshot->files;
  for (const v1::FileEdit& e : edits) {
    const std::string& op = e.op();
    // Snapshots list no folders, so there is nothing to record.
    if (op == "mkdir") continue;
    if (op == "delete") {
      DeleteSnapshotPath(files, e.path());
    } else if (op == "rename") {
      VN_CHECK_OK(RenameSnapshotPath(files, e.old_path(), e.path(), cfg));
      // A rename may also carry new content. The entry is moved first and then overwritten;
      // without a hash it keeps the one it had.
      if (!e.content_hash().empty()) VN_CHECK_OK(Upsert(files, e, cfg));
    } else if (op == "copy") {
      VN_CHECK_OK(CopySnapshotPath(files, e.old_path(), e.path(), cfg));
    } else {
      // Every op not named above lands here and is treated as an upsert, which cannot be recorded
      // without a hash.
      if (e.content_hash().empty()) return Fail(NoContentHashError());
      VN_CHECK_OK(Upsert(files, e, cfg));
    }
  }
  return Ok();
}

BaseSnapshotFile SnapshotFileOf(const workspace::BaseFileView& v) {
  return BaseSnapshotFile{std::string(v.path), std::string(v.rel_path),
                          v.hash.ToText(), v.mode, v.size};
}

BaseSnapshot BaseFilesAtPaths(const workspace::BaseFilesRef& files,
                              std::string_view commit_id,
                              const std::vector<std::string>& paths) {
  BaseSnapshot out;
  out.commit_id = std::string(commit_id);
  auto add = [&](const workspace::BaseFileView& v) {
    // Paths may overlap, as "/a" and "/a/x" do, and then reach the same file twice; the first
    // entry is kept.
    out.files.try_emplace(std::string(v.path), SnapshotFileOf(v));
  };
  // What lies below a folder path: from the path with one "/", and from
  // the path as written when it ends with more.
  auto add_below = [&](std::string_view prefix) {
    files.ForEachFrom(prefix, [&](const workspace::BaseFileView& v) {
      // Returning false ends the walk at the first path outside the folder.
      if (!v.path.starts_with(prefix)) return false;
      add(v);
      return true;
    });
  };
  std::string below;
  for (const std::string& p : paths) {
    if (auto f = files.Find(p)) add(*f);
    std::string_view trimmed = p;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    below.assign(trimmed);
    below += '/';
    add_below(below);
    if (p.ends_with('/') && p != below) add_below(p);
  }
  return out;
}

// Both ends count: the old path holds what is moved or copied, and the new path may hold files
// that the edit replaces.
void AddTouchedPaths(const v1::FileEdit& e, std::set<std::string>* out) {
  if (!e.path().empty()) out->insert(e.path());
  if (!e.old_path().empty()) out->insert(e.old_path());
}

namespace {

// Puts into *patch what turns the base's files at held (their paths) into
// edited: each held path edited lacks is removed, and edited's files move
// into the patch.
template <typename Paths>
void PutEditedFiles(const Paths& held, BaseSnapshotFiles&& edited,
                    workspace::BaseSnapshotPatch* patch) {
  // Has to run before the loop below, which moves the files out of edited. That loop puts every
  // file of edited, including those the edits left as they were.
  for (const auto& path : held) {
    if (!edited.contains(path)) patch->Remove(path);
  }
  for (auto& [path, f] : edited) {
    f.path = path;
    patch->Put(std::move(f));
  }
}

}  // namespace

void PutPartChanges(const BaseSnapshot& part, const BaseSnapshot& edited,
                    workspace::BaseSnapshotPatch* patch) {
  // These views point at the keys of part, which is const and outlives the call. The edited files
  // are copied because the helper consumes its argument.
  std::vector<std::string_view> held;
  held.reserve(part.files.size());
  for (const auto& entry : part.files) held.push_back(entry.first);
  PutEditedFiles(held, BaseSnapshotFiles(edited.files), patch);
}

Result<workspace::BaseSnapshotPatch> PatchOfFileEdits(
    const workspace::BaseFilesRef& base, const FileEdits& edits,
    const Config& cfg) {
  workspace::BaseSnapshotPatch patch;
  if (edits.empty()) return patch;
  std::set<std::string> touched;
  for (const v1::FileEdit& e : edits) AddTouchedPaths(e, &touched);
  // The base's files at the touched paths, edited in place: only the paths
  // the base held there are kept aside, for the removals, rather than a copy
  // of the files.
  BaseSnapshot edited = BaseFilesAtPaths(
      base, "", std::vector<std::string>(touched.begin(), touched.end()));
  // Full strings and not views, because applying the edits erases map entries together with their
  // keys.
  std::vector<std::string> held;
  held.reserve(edited.files.size());
  for (const auto& entry : edited.files) held.push_back(entry.first);
  VN_CHECK_OK(ApplyFileEditsToSnapshot(&edited, edits, cfg));
  // For a base file "/a/x" and a rename of "/a" to "/b", held has "/a/x" and edited has "/b/x", so
  // the patch removes the first and puts the second.
  PutEditedFiles(held, std::move(edited.files), &patch);
  return patch;
}

const v1::Patchset* CurrentPatchset(const v1::Changeset* cs) {
  // The result points into cs and is valid only as long as cs is unchanged. When no patchset has
  // the current id, the last one is used.
  if (cs == nullptr || cs->patchsets().empty()) return nullptr;
  for (const auto& p : cs->patchsets()) {
    if (p.id() == cs->current_patchset_id()) return &p;
  }
  return &cs->patchsets(cs->patchsets_size() - 1);
}

Status ApplyCurrentPatchsetToSnapshot(BaseSnapshot* snapshot,
                                      const v1::Changeset* changeset,
                                      const Config& cfg) {
  const v1::Patchset* p = CurrentPatchset(changeset);
  if (p == nullptr) return Ok();
  FileEdits edits(p->file_edits().begin(), p->file_edits().end());
  return ApplyFileEditsToSnapshot(snapshot, edits, cfg);
}

FileEdits DiffSnapshots(const BaseSnapshot& base, const BaseSnapshot& target) {
  FileEdits out;
  for (const auto& [path, t] : target.files) {
    auto it = base.files.find(path);
    // Equal content counts as unchanged if the modes agree, or if the base has a link and the
    // target a regular file. The reverse, a regular file that became a link, is an upsert.
    if (it != base.files.end() && it->second.content_hash == t.content_hash &&
        (it->second.mode == t.mode ||
         (IsSymlinkMode(it->second.mode) && t.mode == kModeRegular))) {
      continue;
    }
    v1::FileEdit e;
    e.set_op("upsert");
    e.set_path(path);
    e.set_content_hash(t.content_hash);
    e.set_mode(t.mode);
    out.push_back(std::move(e));
  }
  // What only the base has becomes a delete, so a rename shows up here as a delete and an upsert.
  for (const auto& [path, b] : base.files) {
    if (target.files.contains(path)) continue;
    v1::FileEdit e;
    e.set_op("delete");
    e.set_path(path);
    out.push_back(std::move(e));
  }
  // Each loop runs in path order, but the deletes follow all upserts, so the joined list still has
  // to be sorted.
  SortFileEdits(&out);
  return out;
}

Result<FileEdits> NetEditsOverPart(const BaseSnapshot& part,
                                   const FileEdits& ancestors,
                                   const FileEdits& edits, const Config& cfg) {
  // The comparison is with part as it was before the ancestors, so their changes are in the result
  // as well. Changes that cancel out vanish: a file added by an ancestor and deleted by edits
  // gives no edit.
  BaseSnapshot edited = part;
  VN_CHECK_OK(ApplyFileEditsToSnapshot(&edited, ancestors, cfg));
  VN_CHECK_OK(ApplyFileEditsToSnapshot(&edited, edits, cfg));
  return DiffSnapshots(part, edited);
}

Result<FileEdits> EffectiveEditsOverBase(const workspace::BaseFilesRef& base,
                                         const FileEdits& ancestors,
                                         const FileEdits& edits,
                                         const Config& cfg) {
  // Paths from both lists are needed. If the part lacked a base file that an ancestor deletes, the
  // comparison would yield no delete for it.
  std::set<std::string> touched;
  for (const FileEdits* list : {&ancestors, &edits}) {
    for (const v1::FileEdit& e : *list) AddTouchedPaths(e, &touched);
  }
  const BaseSnapshot part = BaseFilesAtPaths(
      base, "", std::vector<std::string>(touched.begin(), touched.end()));
  return NetEditsOverPart(part, ancestors, edits, cfg);
}

std::vector<std::string> ChangedPathsFromSnapshot(const BaseSnapshotFiles& base,
                                                  const WorkingFiles& working) {
  // One walk over the base in path order, each path looked up in the hash
  // map of the working files; working files outside the base (normally
  // none) are added and sorted in only when the matched count shows some.
  std::vector<std::string> out;
  // Counts the base paths that also exist in working. Keys are unique, so a count equal to
  // working.size() proves that no working file lies outside the base.
  size_t matched = 0;
  for (const auto& [path, b] : base) {
    auto it = working.find(path);
    if (it == working.end()) {
      out.push_back(path);
      continue;
    }
    ++matched;
    if (!SameAsBaseFile(b, it->second)) {
      out.push_back(path);
    }
  }
  if (matched != working.size()) {
    // The first in_base entries are already sorted, so only the added tail is sorted before the
    // merge. With a, b, c in the base and unchanged a, c plus a new d in working, matched is 2 of
    // 3; b is listed first, d is appended and the result is b, d.
    const size_t in_base = out.size();
    for (const auto& [path, w] : working) {
      if (!base.contains(path)) out.emplace_back(path);
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(in_base), out.end());
    std::inplace_merge(out.begin(),
                       out.begin() + static_cast<std::ptrdiff_t>(in_base),
                       out.end());
  }
  return out;
}

}  // namespace vn::worktree
