// The edits of a changeset and its ancestors folded into one delta of the
// files they leave behind, and the layer diff of that delta.
#include <map>

#include "cli/internal/cmd/mount/diff_internal.h"

namespace vn::cmd::mount {

namespace {

using Delta = std::map<std::string, std::optional<BaseSnapshotFile>>;
using BaseProvider = std::function<Result<ManifestPtr>()>;

// The closing slash keeps a sibling from matching: "/a" and "/a/" both give "/a/", which "/a/x"
// starts with and "/ab" does not. The root gives "/".
std::string DirPrefix(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p) + "/";
}

// The root becomes an empty string, so a suffix such as "/x" can be appended without doubling the
// slash.
std::string TrimTrailing(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return std::string(p);
}

// Every file and link below dir, at any depth.
std::vector<lazyfs::BaseEntry> ManifestFilesUnderDir(const lazyfs::Manifest& m,
                                                     const std::string& dir) {
  std::vector<lazyfs::BaseEntry> out;
  // Directories wait on this stack instead of being recursed into, so the result is in no sorted
  // order. The callers here put it into maps, where that does not matter.
  std::vector<std::string> stack{dir};
  while (!stack.empty()) {
    std::string d = std::move(stack.back());
    stack.pop_back();
    for (const std::string& name : m.Children(d)) {
      std::string child = d == "/" ? "/" + name : d + "/" + name;
      auto e = m.Lookup(child);
      if (!e) continue;
      if (e->kind == lazyfs::Kind::kDir) {
        stack.push_back(child);
      } else {
        out.push_back(*e);
      }
    }
  }
  return out;
}

// The relative path is the absolute one without its leading slash: "/src/a.c" becomes "src/a.c".
BaseSnapshotFile FromBase(const lazyfs::BaseEntry& e) {
  return BaseSnapshotFile{e.path, e.path.starts_with('/') ? e.path.substr(1)
                                                          : e.path,
                          e.content_hash, e.mode, e.size};
}

// What a rename or copy from old_path moves.
std::map<std::string, BaseSnapshotFile> CollectBaseEntriesMatching(
    const lazyfs::Manifest& base, const Delta& delta,
    const std::string& old_path) {
  // A base file counts only if the delta has no entry for it, since even an empty entry, a
  // deletion, overrides the base. The delta's live files are added afterwards. With /d/a and /d/b
  // in the base, and a delta that deletes /d/a and adds /d/c, a rename of /d moves /d/b and /d/c.
  std::map<std::string, BaseSnapshotFile> out;
  auto e = base.Lookup(old_path);
  if (e && e->kind == lazyfs::Kind::kDir) {
    for (const auto& f : ManifestFilesUnderDir(base, old_path)) {
      if (!delta.contains(f.path)) out[f.path] = FromBase(f);
    }
  } else if (e && !delta.contains(old_path)) {
    out[old_path] = FromBase(*e);
  }
  const std::string prefix = DirPrefix(old_path);
  for (const auto& [k, v] : delta) {
    if (v && (k == old_path || k.starts_with(prefix))) out[k] = *v;
  }
  return out;
}

// A mode of 0 means a regular file, 0100644. The size is left at 0, because the diff gets its
// sizes from ResolveSizes.
Result<BaseSnapshotFile> FileFromEdit(const v1::FileEdit& e,
                                      const Config& cfg) {
  VN_TRY(rel, WorkspaceRelPath(e.path(), cfg));
  return BaseSnapshotFile{e.path(), rel, e.content_hash(),
                          e.mode() == 0 ? 0100644u : e.mode(), 0};
}

Status MoveOrCopy(const v1::FileEdit& e, bool move, const BaseProvider& base,
                  const Config& cfg, Delta& delta) {
  VN_TRY(m, base());
  auto moved = CollectBaseEntriesMatching(*m, delta, e.old_path());
  const std::string from = TrimTrailing(e.old_path());
  const std::string to = TrimTrailing(e.path());
  std::vector<BaseSnapshotFile> aside;
  for (auto& [key, f] : moved) {
    // For a rename of "/a" to "/b", the key "/a/x.c" keeps its tail "/x.c" and lands at "/b/x.c".
    // A key equal to the old path takes the new path as given.
    std::string dest = key == e.old_path() ? e.path() : to + key.substr(from.size());
    VN_TRY(rel, WorkspaceRelPath(dest, cfg));
    if (move) delta[key] = std::nullopt;
    f.path = dest;
    f.rel_path = rel;
    aside.push_back(std::move(f));
  }
  // Destinations are written only after all sources are marked deleted, because one path can be
  // both. Renaming /a to /a/b sends /a/a to /a/b/a, itself a source if it exists; written inside
  // the loop, it would then be deleted again.
  for (auto& f : aside) delta[f.path] = std::move(f);
  // A rename that carries a content hash also changed the file, so the edit's hash and mode
  // replace the moved ones.
  if (move && !e.content_hash().empty()) {
    VN_TRY(f, FileFromEdit(e, cfg));
    delta[e.path()] = std::move(f);
  }
  return Ok();
}

// Edits are applied in order, each seeing what the earlier ones left. An empty value marks a
// deleted path, while an absent key means the base still holds.
Result<Delta> ApplyAncestorEditsDelta(const std::vector<v1::FileEdit>& edits,
                                      const BaseProvider& base,
                                      const Config& cfg) {
  Delta delta;
  for (const v1::FileEdit& e : edits) {
    const std::string& op = e.op();
    if (op == "mkdir") continue;
    if (op == "delete") {
      const std::string prefix = DirPrefix(e.path());
      // Entries are emptied, not erased, since erasing one would let the base file show through
      // again.
      for (auto& [k, v] : delta) {
        if (k.starts_with(prefix)) v = std::nullopt;
      }
      auto own = delta.find(e.path());
      // A live entry at this very path is a file, so the base is not asked. Otherwise the path may
      // be a base directory, and each file below it needs its own deletion mark.
      if (own == delta.end() || !own->second) {
        VN_TRY(m, base());
        auto d = m->Lookup(e.path());
        if (d && d->kind == lazyfs::Kind::kDir) {
          for (const auto& f : ManifestFilesUnderDir(*m, e.path())) {
            delta[f.path] = std::nullopt;
          }
        }
      }
      delta[e.path()] = std::nullopt;
      continue;
    }
    if (op == "rename" || op == "copy") {
      VN_CHECK_OK(MoveOrCopy(e, op == "rename", base, cfg, delta));
      continue;
    }
    if (e.content_hash().empty()) {
      return Fail(UserErr("invalid_patchset",
                          "patchset file edit has no content hash",
                          "Run vn update-dependents before switching or "
                          "modifying it."));
    }
    VN_TRY(f, FileFromEdit(e, cfg));
    delta[e.path()] = std::move(f);
  }
  return delta;
}

}  // namespace

Result<LayerDiff> LazyFileEditsDiff(const Context& ctx, Conn conn,
                                    LazyWorkspace* ws, ManifestPtr base,
                                    const std::vector<v1::FileEdit>& edits,
                                    const Deps& deps, const UserConfig& user,
                                    const Config& cfg) {
  LayerDiff diff;
  // Returns before the base or the object cache is asked for.
  if (edits.empty()) return diff;
  BaseProvider provider;
  // A base passed in wins over the workspace's own. Having neither is an error only once something
  // asks for the base.
  if (base) {
    provider = [base]() -> Result<ManifestPtr> { return base; };
  } else if (ws != nullptr) {
    provider = [ws] { return ws->BaseManifest(); };
  } else {
    provider = []() -> Result<ManifestPtr> {
      return Fail("lazy workspace base manifest is unavailable");
    };
  }
  // The base is asked once, however many edits need it.
  std::optional<Result<ManifestPtr>> memo;
  BaseProvider once = [&]() -> Result<ManifestPtr> {
    // A failure is remembered like a success, so later calls get the same error without another
    // attempt.
    if (!memo) memo = provider();
    return *memo;
  };
  VN_TRY(delta, ApplyAncestorEditsDelta(edits, once, cfg));
  VN_TRY(cache, ObjectCacheOf(deps));
  DiffBuilder b(ctx, conn, deps, user, cfg, cache);
  for (const auto& [path, f] : delta) {
    // Deleted paths are checked as well, and one reserved path fails the whole diff.
    VN_CHECK_OK(EnsureNotReservedVnPath(path));
    if (!f) {
      diff[path] = std::nullopt;
    } else if (IsSymlinkMode(f->mode)) {
      VN_TRY(link, b.Link(path, f->content_hash));
      diff[path] = std::move(link);
    } else {
      diff[path] = b.File(path, f->content_hash, f->mode);
    }
  }
  // Runs after the loop because it works on the finished diff; File was given only a path, hash
  // and mode.
  VN_CHECK_OK(b.ResolveSizes(diff, once));
  return diff;
}

}  // namespace vn::cmd::mount
