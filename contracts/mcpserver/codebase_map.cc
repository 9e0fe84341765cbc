// codebase_map: a structured picture of a slice at one commit from directory
// listings alone: one summary per folder down to a depth (files, subfolders,
// bytes, languages, guide files) and totals, with recursive totals from an
// optional directory-statistics index.
#include <fmt/format.h>

#include <mutex>

#include "contracts/codesearch/language.h"
#include "contracts/mcpserver/args.h"
#include "contracts/mcpserver/backend.h"
#include "core/base/task_group.h"

namespace vn::mcpserver {
namespace {

// The map is made in three passes. CodebaseMap first walks the roots of the slice in turn, with
// one folder budget shared by all of them, and sums up each folder's direct contents in a map
// keyed by path. It then credits guide files found in .vornwell folders to the folders above and,
// where an index covers the commit, has FetchDirectoryStatsMap fetch recursive numbers in
// parallel. Last it writes the rows in path order and takes the totals from the index if every
// disjoint root has an answer there, otherwise from the walk.
constexpr int kStatsWorkers = 16;

// The numbers count only the folder's own entries. Recursive ones stay apart in the stats map, so
// a folder the index does not know still gets a row.
struct DirSummary {
  std::string path;
  int depth = 0;
  int64_t file_count = 0;
  int64_t dir_count = 0;
  int64_t total_bytes = 0;
  std::map<std::string, int64_t> languages;
  std::set<std::string> guide_files;
  bool truncated = false;
};

// Works on the text alone: "/a/b" gives "/a", while "/a" and a name without a slash both give "/",
// so the result is never empty.
std::string_view Parent(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Asks for each path in its own task. A failed lookup and an answer with only zeros are both left
// out of the result, so a missing key means "not known" and not "empty folder".
std::map<std::string, DirectoryStatsSummary> Backend::FetchDirectoryStatsMap(
    const Context& ctx, const pb::SliceRef& ref, std::string_view commit_id,
    const std::vector<std::string>& paths) const {
  std::map<std::string, DirectoryStatsSummary> out;
  std::mutex mu;
  TaskGroup group(ctx, kStatsWorkers);
  for (const std::string& p : paths) {
    // p is copied into the task, while out and mu are shared by reference; Wait below must
    // therefore run before out is returned.
    group.Go([&, p](const Context& task_ctx) -> Status {
      auto r = deps_.directory_stats->GetDirectoryStats(Ctx(task_ctx), ref,
                                                        commit_id, p);
      if (r &&
          (r->total_files != 0 || r->total_dirs != 0 || r->total_bytes != 0 ||
           r->direct_files != 0 || r->direct_dirs != 0)) {
        // std::map does not allow concurrent writes, so each insert takes the lock; the lookup
        // itself runs outside it.
        std::lock_guard<std::mutex> lock(mu);
        out[p] = *r;
      }
      return Ok();
    });
  }
  (void)group.Wait();
  return out;
}

ToolResult Backend::CodebaseMap(const Context& ctx,
                                std::string_view args) const {
  std::string slice_arg, commit_arg, path_arg;
  std::optional<int64_t> depth_arg;
  int64_t entries_arg = 0;
  VN_CHECK_OK(DecodeArguments(
      args, {StringField("slice", &slice_arg),
             StringField("commit", &commit_arg), StringField("path", &path_arg),
             OptionalIntField("max_depth", &depth_arg),
             IntField("max_entries", &entries_arg)}));
  if (depth_arg && *depth_arg < 0) {
    return FailUser("invalid_arguments", "max_depth must be non-negative",
                    "Use 0 for the target folder only, or up to 8.");
  }
  // A missing max_depth gives 3, 20 is cut to 8 and 0 stays 0. The cut is made in 64 bits before
  // narrowing, so a huge value cannot wrap.
  const int max_depth =
      depth_arg ? static_cast<int>(std::min<int64_t>(*depth_arg, 8)) : 3;
  // Missing, zero and negative values give 200, and 5000 is cut to 2000. The result is at least 1,
  // so the first root is never skipped.
  const int max_entries = static_cast<int>(
      entries_arg < 1 ? 200 : std::min<int64_t>(entries_arg, 2000));
  VN_TRY(slice, ResolveSlice(ctx, slice_arg));
  VN_TRY(roots, ResolveSliceRoots(slice, path_arg));
  VN_TRY(commit, ResolveCommit(ctx, commit_arg));

  std::map<std::string, DirSummary> dirs;
  std::set<std::string> guides;
  std::map<std::string, int64_t> languages;
  bool truncated = false;
  int64_t deeper = 0, walk_files = 0, walk_bytes = 0;
  for (const std::string& root : roots) {
    // The budget counts folders over all roots: with 200 allowed and 150 found, the next walk gets
    // 50. Running out with roots left marks the map as truncated.
    if (static_cast<int>(dirs.size()) >= max_entries) {
      truncated = true;
      break;
    }
    VN_TRY(walk, WalkTrees(ctx, slice, commit, root, max_depth,
                           max_entries - static_cast<int>(dirs.size()), nullptr,
                           false));
    truncated = truncated || walk.truncated;
    deeper += walk.deeper_dirs;
    // Taking over the commit the walk names makes later roots, the index lookup and the reported
    // commit_id agree.
    if (!walk.commit_id.empty()) commit = walk.commit_id;
    for (const pb::TreeSnapshot& snap : walk.snapshots) {
      std::string path = CleanRepoPath(snap.path());
      // Roots can overlap. A folder met under an earlier root is skipped whole, so its files are
      // not counted twice, and its depth stays relative to that earlier root.
      if (dirs.contains(path)) continue;
      DirSummary& d = dirs[path];
      d.path = path;
      d.depth = RelativeDepth(root, path);
      d.truncated = snap.truncated();
      for (const pb::TreeEntry& e : snap.entries()) {
        if (e.kind() == pb::ENTRY_KIND_DIRECTORY) {
          ++d.dir_count;
          continue;
        }
        // Symbolic links are neither folders nor files here and enter no count.
        if (e.kind() != pb::ENTRY_KIND_FILE) continue;
        std::string file = CleanRepoPath(e.path());
        ++d.file_count;
        d.total_bytes += e.size();
        std::string lang = codesearch::DetectLanguage(file);
        if (lang.empty()) lang = "Other";
        ++d.languages[lang];
        ++languages[lang];
        if (codesearch::IsGuideFile(file)) {
          d.guide_files.insert(std::string(LastSegment(file)));
          guides.insert(file);
        }
        ++walk_files;
        walk_bytes += e.size();
      }
    }
  }
  // A guide file inside a folder's own .vornwell also counts for that folder.
  for (const std::string& g : guides) {
    // For /a/.vornwell/x.md the parent is /a/.vornwell and the one above it /a, whose row gets
    // ".vornwell/x.md". No row is made for a folder the walk did not reach.
    std::string_view parent = Parent(g);
    if (LastSegment(parent) != ".vornwell") continue;
    if (auto it = dirs.find(std::string(Parent(parent))); it != dirs.end()) {
      it->second.guide_files.insert(".vornwell/" + std::string(LastSegment(g)));
    }
  }

  std::vector<std::string> disjoint = DisjointMapRoots(roots);
  std::map<std::string, DirectoryStatsSummary> stats;
  if (deps_.directory_stats && !commit.empty() &&
      deps_.directory_stats->SupportsCommit(commit)) {
    std::vector<std::string> ask;
    for (const auto& [p, d] : dirs) ask.push_back(p);
    // Roots the walk did not reach, for instance once the budget ran out, are asked for too, since
    // the index totals need every disjoint root.
    for (const std::string& r : disjoint) {
      if (!dirs.contains(r)) ask.push_back(r);
    }
    stats = FetchDirectoryStatsMap(ctx, slice.ref, commit, ask);
  }

  Json folders = Json::array();
  for (const auto& [p, d] : dirs) {
    Json o = Json::object();
    o["path"] = d.path;
    o["depth"] = d.depth;
    o["file_count"] = d.file_count;
    o["dir_count"] = d.dir_count;
    o["total_bytes"] = d.total_bytes;
    if (auto it = stats.find(p); it != stats.end()) {
      o["recursive_files"] = it->second.total_files;
      o["recursive_dirs"] = it->second.total_dirs;
      o["recursive_bytes"] = it->second.total_bytes;
    }
    if (d.file_count > 0) o["languages"] = d.languages;
    if (!d.guide_files.empty()) o["guide_files"] = d.guide_files;
    if (d.truncated) o["truncated"] = true;
    folders.push_back(std::move(o));
  }
  Json out = Json::object();
  bool from_index = !stats.empty() && !disjoint.empty();
  // One root without an answer sends all totals back to the walk, because recursive and
  // depth-limited numbers cannot be added up.
  for (const std::string& r : disjoint) {
    if (!stats.contains(r)) from_index = false;
  }
  if (from_index) {
    int64_t files = 0, dirs_total = 0, bytes = 0;
    for (const std::string& r : disjoint) {
      files += stats[r].total_files;
      // The 1 is the root itself: two roots with 3 and 4 folders below them give 3 + 1 + 4 + 1 =
      // 9.
      dirs_total += stats[r].total_dirs + 1;
      bytes += stats[r].total_bytes;
    }
    out["total_files"] = files;
    out["total_directories"] = dirs_total;
    out["total_bytes"] = bytes;
    out["stats_source"] = "fsnodes";
    out["returned_directories"] = folders.size();
  } else {
    // These totals cover only the folders walked, so the depth and entry limits lower them.
    out["total_directories"] = folders.size();
    out["total_files"] = walk_files;
    out["total_bytes"] = walk_bytes;
  }
  out["commit_id"] = commit;
  out["root_paths"] = roots;
  out["max_depth"] = max_depth;
  out["max_entries"] = max_entries;
  out["languages"] = languages.empty() ? Json::object() : Json(languages);
  out["guide_files"] = guides.empty() ? Json::array() : Json(guides);
  out["directories"] = std::move(folders);
  out["truncated"] = truncated;
  out["deeper_dirs"] = deeper;
  return out;
}

}  // namespace vn::mcpserver
