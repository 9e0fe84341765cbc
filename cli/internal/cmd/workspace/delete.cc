// `vn workspace delete`: removes a workspace from this machine, a checkout's
// directory or a lazy workspace's state, after making sure nothing is lost
// that the server does not hold: local edits that no changeset of the active
// dependency tree carries refuse the deletion, and so do a checkout's files
// that are not part of its base at all (untracked, ignored or outside the
// slice). --force deletes anyway.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/workspace/ignore.h"
#include "cli/internal/worktree/edits.h"
#include "cli/internal/worktree/overlay.h"
#include "cli/internal/worktree/source.h"
#include "cli/internal/worktree/tree_answer.h"
#include "cli/mountd/redirects.h"
#include "cli/mountd/tree_loader.h"
#include "client/lazyfs/journal.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::workspacecmd {

namespace {

namespace fs = std::filesystem;
namespace meta = ::vn::workspace;

// One budget for the whole of HeldEdits: the tree request and every follow-up changeset request
// run under the same deadline, so three missing changesets share these five seconds instead of
// getting five each.
constexpr auto kServerLimit = std::chrono::seconds(5);
// How many untracked files a refusal names.
constexpr size_t kNamedUntracked = 10;

using strings::Trim;

// The result that ReportWorkspaceDelete prints. Both delete paths fill it only after the removal
// has succeeded, which is why Deleted can start as true. Kind is "checkout" or "lazy", and Slice
// has the form account:slice.
struct DeleteOutput {
  std::string Path;
  std::string Kind;
  std::string Slice;
  bool Deleted = true;
  // Counts only edits that no changeset holds. Untracked files deleted by --force are not
  // included, and the count stays 0 when the edits could not be determined.
  int64_t Discarded = 0;

  static const clibase::FieldTable<DeleteOutput>& JSONFields();
};

const clibase::FieldTable<DeleteOutput>& DeleteOutput::JSONFields() {
  using F = clibase::FieldTable<DeleteOutput>;
  using R = DeleteOutput;
  // Built once, on the first call, and then shared, so returning a reference is fine. The quoted
  // names are the JSON output's keys and differ from the member names, for example discarded_edits
  // for Discarded.
  static const F table{F::Always("path", &R::Path), F::Always("kind", &R::Kind),
                       F::Always("slice", &R::Slice),
                       F::Always("deleted", &R::Deleted),
                       F::Always("discarded_edits", &R::Discarded)};
  return table;
}

// The text that identifies one edit when local and held edits are compared:
// the operation ("upsert" when empty), the path and, for anything but a
// deletion, the content hash and the mode, so that a changed mode is an edit
// of its own.
std::string EditKey(std::string_view op, std::string_view path,
                    std::string_view hash, uint32_t mode) {
  // An empty operation must give the same key as "upsert", or an edit recorded one way locally and
  // the other way in a patchset would look unheld.
  std::string o = op.empty() ? "upsert" : std::string(op);
  std::string key = o;
  // The NUL separators keep neighbouring fields apart, so a path ending in some characters cannot
  // produce the same key as a shorter path followed by a hash that begins with them.
  key.push_back('\0');
  key.append(path);
  // A deletion's key is just "delete", NUL and the path. Whatever hash or mode either side happens
  // to carry is left out, so two deletions of one path always match.
  if (o == "delete") return key;
  key.push_back('\0');
  key.append(hash);
  key.push_back('\0');
  // Keys from both sides pass through NormalizeMode here, so modes that normalize to the same
  // value do not count as a difference.
  key.append(std::to_string(worktree::NormalizeMode(mode)));
  return key;
}

std::string EditKey(const v1::FileEdit& e) {
  return EditKey(e.op(), e.path(), e.content_hash(), e.mode());
}

std::string EditKey(const lazyfs::Edit& e) {
  return EditKey(e.op, e.path, e.content_hash, e.mode);
}

// Used when the check itself failed, as opposed to finding edits. Not knowing is treated as a
// refusal, and the cause's text is kept in the message so that the user can judge whether to
// force.
Error EditsUnknownError(const std::string& dir, const Error& cause) {
  return clibase::UserError(
      "edits_unknown",
      "cannot tell whether " + dir + " has local edits: " + cause.Text(),
      "Run vn workspace delete " + dir +
          " --force to delete it anyway, discarding any.");
}

// Names at most five paths and counts the rest: with 7 paths, n is 7, five are joined with commas
// and the message ends in " and 2 more". Callers pass a non-empty list.
Error LocalEditsError(const std::string& dir,
                      const std::vector<std::string>& paths) {
  const size_t n = paths.size();
  // The min keeps the end iterator within paths when there are fewer than five.
  std::vector<std::string> shown(paths.begin(),
                                 paths.begin() + std::min<size_t>(n, 5));
  std::string rest;
  if (n > 5) rest = fmt::format(" and {} more", n - 5);
  std::string joined;
  for (const auto& p : shown) {
    if (!joined.empty()) joined += ", ";
    joined += p;
  }
  return clibase::UserError(
      "local_edits",
      fmt::format("{} has {} local {} that no changeset holds: {}{}", dir, n,
                  n == 1 ? "edit" : "edits", joined, rest),
      "Run vn create to keep them (or vn checkpoint, in a lazy workspace), or "
      "vn workspace delete " +
          dir + " --force to discard them.");
}

// Same shape as LocalEditsError but with its own code and advice, because creating a changeset is
// not offered as a way to keep these files. With 12 files, ten are named and " and 2 more"
// follows.
Error UntrackedFilesError(const std::string& dir,
                          const std::vector<std::string>& rel_paths) {
  const size_t n = rel_paths.size();
  std::string joined;
  for (size_t i = 0; i < std::min(n, kNamedUntracked); ++i) {
    if (!joined.empty()) joined += ", ";
    joined += rel_paths[i];
  }
  std::string rest;
  if (n > kNamedUntracked) {
    rest = fmt::format(" and {} more", n - kNamedUntracked);
  }
  return clibase::UserError(
      "untracked_files",
      fmt::format("{} holds {} {} that no changeset or base commit has "
                  "(untracked, ignored or outside the slice): {}{}",
                  dir, n, n == 1 ? "file" : "files", joined, rest),
      "Move them out of the workspace, or run vn workspace delete " + dir +
          " --force to delete them too.");
}

// The keys of the file edits that the current patchsets of the active
// dependency tree's changesets hold; empty without an active tree.
Result<std::set<std::string>> HeldEdits(clibase::App& app, const Context& ctx,
                                        Conn conn, const Deps& deps,
                                        const UserConfig& user,
                                        const State& state) {
  // Returned empty when no tree is active, which makes every local edit count as unheld.
  std::set<std::string> held;
  const std::string tree_id = Trim(state.active_stack_id);
  if (tree_id.empty()) return held;
  auto [actx, cancel] =
      Context::WithTimeout(AuthContextOf(deps, &app, ctx, user), kServerLimit);
  // Runs the cancel function on every way out, including the early returns inside VN_TRY, so that
  // the timeout context is released as soon as the function ends.
  struct Cancel {
    CancelFunc f;
    ~Cancel() { f(); }
  } done{cancel};
  v1::ChangesetStack tree;
  v1::ChangesetStackServiceClient stacks(conn);
  v1::GetStackRequest req;
  req.set_stack_id(tree_id);
  auto got = worktree::GetTree(actx, stacks, req);
  if (got) {
    tree = std::move(**got);
  } else if (IsOfflineError(got.error())) {
    auto cached = ReadCachedDependencyTree(app, tree_id);
    if (!cached) return std::unexpected(got.error());
    tree = std::move(*cached);
  } else {
    return std::unexpected(got.error());
  }
  v1::ChangesetServiceClient changesets(conn);
  // The entries are walked mutably because a changeset that came only as an id is fetched and
  // stored back into its entry; the patchset pointer below then points into that entry. A failed
  // fetch fails the whole function, so a partial set is never compared with local edits.
  for (auto& e : *tree.mutable_entries()) {
    if (!e.has_changeset()) {
      // An entry with neither a changeset nor an id has nothing to contribute.
      if (e.changeset_id().empty()) continue;
      v1::GetChangesetRequest creq;
      creq.set_changeset_id(e.changeset_id());
      VN_TRY(cs, changesets.GetChangeset(actx, creq));
      *e.mutable_changeset() = std::move(*cs);
    }
    const v1::Patchset* p = worktree::CurrentPatchset(&e.changeset());
    // A changeset without a current patchset holds no edits yet, so it cannot vouch for any local
    // one.
    if (p == nullptr) continue;
    for (const auto& fe : p->file_edits()) {
      // Only plain file writes and deletions become keys. Other operations are skipped, so they
      // never mark a local edit as held.
      if (fe.op() == "delete" || fe.op() == "upsert" || fe.op().empty()) {
        held.insert(EditKey(fe));
      }
    }
  }
  return held;
}

// What a checkout holds that the server does not: the slice paths of its
// unheld edits in scan order, and the relative paths of the files that the
// scan does not see at all (ignored, skipped or outside the slice), sorted.
struct CheckoutLeftovers {
  std::vector<std::string> unheld;
  std::vector<std::string> untracked;
};

// Every file and link below root, other than root's .vn, whose relative path
// is not among known.
Result<std::vector<std::string>> FilesOutside(
    const std::string& root, const std::set<std::string>& known) {
  std::vector<std::string> out;
  std::error_code ec;
  // Directory symlinks are not followed by default, so the walk stays below root and cannot loop
  // through a link.
  fs::recursive_directory_iterator it(
      root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return Fail(platform::SysErr("walk", root, ec.value()));
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Fail(platform::SysErr("walk", root, ec.value()));
    const fs::path& p = it->path();
    const std::string rel = p.lexically_relative(root).generic_string();
    // Only the top-level .vn is workspace metadata. One deeper down, such as sub/.vn, is walked
    // like any other folder and its files are reported. Without disable_recursion_pending, the
    // continue would skip the entry but still descend into it.
    if (it.depth() == 0 && rel == ".vn") {
      it.disable_recursion_pending();
      continue;
    }
    // A separate error code, so that a failed type query does not overwrite the walk's own ec.
    // Real directories are passed over, which means empty ones are not reported, while a link to a
    // directory counts as an entry to lose.
    std::error_code sec;
    if (it->is_directory(sec) && !it->is_symlink(sec)) continue;
    if (!known.contains(rel)) out.push_back(rel);
  }
  // An increment that fails turns the iterator into the end iterator and so ends the loop. This
  // check is what tells a broken walk from a finished one.
  if (ec) return Fail(platform::SysErr("walk", root, ec.value()));
  // Directory iteration order is unspecified; sorting makes the refusal message stable between
  // runs.
  std::sort(out.begin(), out.end());
  return out;
}

// app must be the one bound to the checkout, since its metadata and current directory decide what
// is compared. Any failure is returned as a whole rather than as a partial result, so the caller
// can refuse on it.
Result<CheckoutLeftovers> CheckoutEditPaths(clibase::App& app,
                                            const Context& ctx,
                                            const Deps& deps) {
  VN_TRY(ls, app.Workspace().LoadLocalState());
  VN_TRY(conn, DialServerLazyOf(deps, app, ctx, ls.user.server_addr));
  ConnCloser closer{conn};
  VN_TRY(base, ReadBaseSnapshot(app));
  const worktree::Host host = WorktreeHostOf(deps, &app);
  VN_TRY(edits, worktree::SnapshotEditsAgainstBase(ctx, conn, base, false, host,
                                                   ls.user, ls.workspace));
  CheckoutLeftovers out;
  // Collects the relative paths already accounted for, which FilesOutside then subtracts from what
  // is on disk. A base file without rel_path falls back to its global path without the leading
  // slash, so "/src/a.c" becomes "src/a.c", the form the walk produces.
  std::set<std::string> known;
  for (const auto& [path, f] : base.files) {
    if (!f.rel_path.empty()) {
      known.insert(f.rel_path);
    } else if (path.starts_with('/')) {
      known.insert(path.substr(1));
    }
  }
  // Files that the edit scan covers are judged by the edit comparison; without this a newly added
  // file could be reported a second time as untracked.
  for (const auto& [path, f] : edits.files) known.emplace(f.rel_path);
  // The server is asked for held edits only if there is something to compare.
  if (!edits.edits.empty()) {
    VN_TRY(held, HeldEdits(app, ctx, conn, deps, ls.user, ls.state));
    for (const auto& e : edits.edits) {
      if (!held.contains(EditKey(e))) out.unheld.push_back(e.path());
    }
  }
  VN_TRY(root, WorkspaceRootFrom(app.Cwd()));
  VN_TRY(outside, FilesOutside(root, known));
  out.untracked = std::move(outside);
  return out;
}

// Removes dir with everything in it; folders without write permission for
// their owner are opened up first, so that their contents can go too.
Status RemoveTree(const std::string& dir) {
  // The plain attempt comes first, so permissions are touched only if it fails. remove_all treats
  // a path that does not exist as success, so a missing directory is not an error.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!ec) return Ok();
  std::error_code walk;
  // The iterator yields a folder before entering it, so the chmod below takes effect in time for
  // the next increment to read that folder. Symlinks are excluded because chmod would otherwise
  // act on their target, possibly outside dir.
  for (fs::recursive_directory_iterator it(dir, walk), end; !walk && it != end;
       it.increment(walk)) {
    std::error_code sec;
    if (it->is_directory(sec) && !it->is_symlink(sec)) {
      (void)platform::Chmod(it->path().string(), 0700);
    }
  }
  (void)platform::Chmod(dir, 0700);
  // The result of the second attempt alone decides; failures of the walk or of a chmod show up
  // here if they still matter.
  ec.clear();
  fs::remove_all(dir, ec);
  if (ec) return Fail(platform::SysErr("remove", dir, ec.value()));
  return Ok();
}

// gone says whether the directory itself has disappeared; it affects only the text form. JSON is
// checked before quiet, so --quiet does not suppress it.
Status ReportWorkspaceDelete(clibase::App& app, bool gone,
                             const clibase::Options& opts,
                             const DeleteOutput& out) {
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << fmt::format("deleted {} workspace {} ({})", out.Kind, out.Path,
                   out.Slice);
  if (out.Discarded > 0) {
    w << fmt::format(", discarding {} local edit(s)", out.Discarded);
  }
  w << "\n";
  if (!gone) w << out.Path << " is not empty, so it was left in place\n";
  const std::string cwd = app.Cwd();
  // The added slash keeps siblings apart: with /w/a deleted, /w/a/src matches but /w/ab does not.
  if (cwd == out.Path || cwd.starts_with(out.Path + "/")) {
    w << "your shell was in it: cd somewhere else\n";
  }
  return Ok();
}

// Takes the checkout through fixed stages: refuse hopeless targets, bind to the directory, look
// for leftovers, then remove. The home and root refusals come before the force test, so --force
// does not lift them.
Status DeleteCheckoutWorkspace(clibase::App& app, const Context& ctx,
                               const std::string& root, bool force,
                               const Deps& deps, const clibase::Options& opts) {
  const std::string home = Trim(app.HomeDir());
  if (!home.empty() && paths::Clean(home) == root) {
    return Fail(clibase::UserError(
        "refuse_home", "refusing to delete your home directory",
        "Move the workspace out of your home directory's root first."));
  }
  // The parent of a path equals the path itself only at the filesystem root.
  if (platform::Dir(root) == root) {
    return Fail(
        clibase::UserError("refuse_root", "refusing to delete " + root, ""));
  }
  // bound owns the App that at refers to, so it has to live until the last use of at.
  VN_TRY(bound, WithDirOf(deps, root));
  clibase::App& at = *bound.first;
  // Read before RemoveTree, because the configuration lies in the .vn folder that is about to go
  // and the report still needs its account and slice.
  VN_TRY(cfg, at.ReadWorkspaceConfig());
  // Also computed under --force, where an error does not stop the deletion but the number of
  // unheld edits goes into the report.
  auto leftovers = CheckoutEditPaths(at, ctx, bound.second);
  if (!force) {
    if (!leftovers) return Fail(EditsUnknownError(root, leftovers.error()));
    if (!leftovers->unheld.empty()) {
      return Fail(LocalEditsError(root, leftovers->unheld));
    }
    if (!leftovers->untracked.empty()) {
      return Fail(UntrackedFilesError(root, leftovers->untracked));
    }
  }
  VN_CHECK_OK(RemoveTree(root));
  DeleteOutput out;
  out.Path = root;
  out.Kind = "checkout";
  out.Slice = cfg.account + ":" + cfg.slice;
  out.Discarded =
      leftovers ? static_cast<int64_t>(leftovers->unheld.size()) : 0;
  return ReportWorkspaceDelete(app, true, opts, out);
}

// ---- Lazy workspaces ----

// The workspace configuration kept in the mount's metadata folder.
std::optional<Config> MountConfig(const Deps& deps, const std::string& id) {
  if (!deps.MountVnDir) return std::nullopt;
  Config cfg;
  if (!meta::ReadJSONFile(platform::Join(deps.MountVnDir(id), "slice.json"),
                          &cfg)) {
    return std::nullopt;
  }
  return cfg;
}

}  // namespace

// Drops edits under the record's redirected paths, so they neither block a deletion nor count as
// discarded. The order of the remaining edits is kept.
std::vector<lazyfs::Edit> FilterRedirectedLazyEdits(
    std::vector<lazyfs::Edit> edits, const mountd::Record& rec) {
  if (rec.redirects.empty() || edits.empty()) return edits;
  std::vector<lazyfs::Edit> out;
  for (auto& e : edits) {
    if (!mountd::IsRedirectedPath(rec.redirects, e.path)) {
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Keeps an edit if it touches a tracked path, has no workspace-relative form, or is not ignored.
// The tracked test must come first: with build/ ignored but /build/x.txt in the base, a change to
// that file is still a real edit.
std::vector<lazyfs::Edit> DropIgnoredLazyEditsWithTracked(
    std::vector<lazyfs::Edit> edits,
    const std::function<bool(std::string_view)>& tracked,
    const std::function<Result<std::string>(std::string_view)>& read,
    const Config& cfg) {
  std::unique_ptr<meta::Ignore> matcher;
  std::vector<lazyfs::Edit> out;
  for (auto& e : edits) {
    if (tracked && tracked(e.path)) {
      out.push_back(std::move(e));
      continue;
    }
    auto rel = worktree::RelPath(e.path, cfg);
    if (!rel) {
      out.push_back(std::move(e));
      continue;
    }
    // Created on the first untracked edit and reused after that, so a list of tracked edits alone
    // reads no ignore files.
    if (!matcher) {
      matcher = std::make_unique<meta::Ignore>(
          "", std::vector<meta::BaseFilesRef>{}, cfg);
      // The matcher asks per directory: "" gives .gitignore and "src" gives src/.gitignore. A file
      // that cannot be read counts as having no rules, which keeps more edits rather than fewer.
      matcher->read = [read](std::string_view dir) {
        const std::string file = dir.empty() ? std::string(".gitignore")
                                             : std::string(dir) + "/.gitignore";
        auto data = read ? read(file) : Result<std::string>(Fail("no reader"));
        return data ? *data : std::string();
      };
    }
    if (matcher->Skip(*rel, false)) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// Gets the edits from the running daemon when mounted, and otherwise opens the local layer on disk
// itself. Both ways then apply the redirect filter and the ignore filter; without a readable
// slice.json the ignore filter is skipped and its edits are all kept.
Result<std::vector<lazyfs::Edit>> LazyWorkspaceEdits(
    clibase::App&, const Context& ctx, bool mounted, const Deps& deps,
    const mountd::Record& rec) {
  const std::optional<Config> cfg = MountConfig(deps, rec.id);
  if (mounted) {
    if (!deps.CallMountDaemon) return Fail(NotConfigured("mount daemon RPC"));
    mountd::ControlRequest req;
    req.op = "edits";
    VN_TRY(reply, deps.CallMountDaemon(rec.id, req));
    // The call can succeed while the daemon reports a failure in the reply, so both have to be
    // checked before the edits are used.
    if (!reply.error.empty()) return Fail(reply.error);
    std::vector<lazyfs::Edit> edits =
        FilterRedirectedLazyEdits(std::move(reply.edits), rec);
    if (edits.empty() || !cfg) return edits;
    std::function<bool(std::string_view)> tracked;
    // A non-empty digest is the sign that the reply carries the base file list; otherwise the
    // manifest is loaded to answer the same question.
    if (!reply.base_files_digest.empty()) {
      tracked = [files = reply.base_files](std::string_view p) {
        return files.contains(std::string(p));
      };
    } else if (deps.LoadMountManifest) {
      if (auto m = deps.LoadMountManifest(rec)) {
        tracked = [manifest = *m](std::string_view p) {
          return manifest && manifest->Lookup(p).has_value();
        };
      }
    }
    const std::string mount = rec.mount_path;
    auto read = [mount](std::string_view rel) {
      return platform::ReadFile(platform::Join(mount, rel));
    };
    return DropIgnoredLazyEditsWithTracked(std::move(edits), tracked, read,
                                           *cfg);
  }
  if (!deps.MountStateDir || !deps.LoadMountManifest) {
    return Fail("mount state callbacks are not configured");
  }
  const std::string layer = platform::Join(deps.MountStateDir(rec.id), "local");
  // The layer may have been recorded against another base commit than the mount record names. Its
  // edits are then computed against the recorded one, but only if that commit's manifest is
  // present on disk; otherwise the record's commit stands.
  mountd::Record base_rec = rec;
  if (auto recorded = lazyfs::RecordedBase(layer);
      recorded && !recorded->empty() && *recorded != rec.base_commit &&
      deps.MountManifestPath) {
    if (platform::Stat(deps.MountManifestPath(rec.id, *recorded))) {
      base_rec.base_commit = *recorded;
    }
  }
  VN_TRY(manifest, deps.LoadMountManifest(base_rec));
  VN_TRY(cache, ObjectCacheOf(deps, nullptr));
  lazyfs::Options fo;
  fo.no_sync = true;
  VN_TRY(layered,
         lazyfs::FS::Open(layer, manifest,
                          std::make_shared<mountd::CacheContent>(cache), fo));
  // Declared after layered, so it is destroyed first and closes the file system while the object
  // still exists. The raw view pointer below relies on the same scope: the filter finishes before
  // the close.
  struct Closer {
    lazyfs::FS* f;
    ~Closer() { (void)f->Close(); }
  } closer{layered.get()};
  (void)ctx;
  VN_TRY(raw, layered->Edits(Context::Background()));
  std::vector<lazyfs::Edit> edits =
      FilterRedirectedLazyEdits(std::move(raw), rec);
  if (edits.empty() || !cfg) return edits;
  auto tracked = [manifest](std::string_view p) {
    auto entry = manifest->Lookup(p);
    // Directories do not count as tracked here, so ignore rules still decide about an edit whose
    // path is a folder in the base.
    return entry && entry->kind != lazyfs::Kind::kDir;
  };
  lazyfs::FS* view = layered.get();
  const Config c = *cfg;
  // With nothing mounted, ignore files are read through the opened layer, which takes global
  // paths, so the relative path is converted first. Local changes to a .gitignore are thereby
  // respected.
  auto read = [view, c](std::string_view rel) -> Result<std::string> {
    VN_TRY(global, worktree::RelativePathToGlobalPath(rel, c));
    return view->ReadFile(Context::Background(), global);
  };
  return DropIgnoredLazyEditsWithTracked(std::move(edits), tracked, read, c);
}

namespace {

// Removes the edits that the active tree's changesets hold. Without a metadata folder callback, a
// state.json or an active tree there is nothing to compare with, so all edits come back as unheld
// and the server is not contacted.
Result<std::vector<lazyfs::Edit>> UnheldLazyEdits(
    clibase::App& app, const Context& ctx, std::vector<lazyfs::Edit> edits,
    const Deps& deps, const mountd::Record& rec) {
  if (!deps.MountVnDir) return edits;
  State state;
  Status s = meta::ReadJSONFile(
      platform::Join(deps.MountVnDir(rec.id), "state.json"), &state);
  if (!s) {
    // A missing state file just means no active tree, while an unreadable one is an error, since
    // it could name a tree that was not consulted.
    if (platform::IsNotExist(s.error())) return edits;
    return std::unexpected(s.error());
  }
  if (Trim(state.active_stack_id).empty()) return edits;
  VN_TRY(user, app.ReadUserConfig());
  VN_TRY(conn, DialServerLazyOf(deps, app, ctx, user.server_addr));
  ConnCloser closer{conn};
  VN_TRY(held, HeldEdits(app, ctx, conn, deps, user, state));
  std::vector<lazyfs::Edit> out;
  for (auto& e : edits) {
    if (!held.contains(EditKey(e))) out.push_back(std::move(e));
  }
  return out;
}

Status DeleteLazyWorkspace(clibase::App& app, const Context& ctx, bool force,
                           const Deps& deps, const clibase::Options& opts,
                           const mountd::Record& rec) {
  // Asked once, so that the way edits are read and the decision to unmount agree.
  const bool mounted = IsMountedOf(deps, rec.mount_path);
  auto edits = LazyWorkspaceEdits(app, ctx, mounted, deps, rec);
  if (edits && !edits->empty()) {
    // A failure here replaces the list with the error, so an unreachable server without a usable
    // cached tree leads to the edits_unknown refusal below unless --force is given.
    edits = UnheldLazyEdits(app, ctx, std::move(*edits), deps, rec);
  }
  if (!force) {
    if (!edits) return Fail(EditsUnknownError(rec.mount_path, edits.error()));
    if (!edits->empty()) {
      std::vector<std::string> paths;
      for (const auto& e : *edits) paths.push_back(e.path);
      return Fail(LocalEditsError(rec.mount_path, paths));
    }
  }
  if (mounted) {
    if (!deps.UnmountLazyWorkspace) {
      return Fail(NotConfigured("lazy workspace unmount"));
    }
    // Must succeed before the state is removed, since a live mount is still served from it. On
    // failure the function returns with the state untouched.
    VN_CHECK_OK(deps.UnmountLazyWorkspace(rec));
  }
  if (!deps.MountStateDir) return Fail(NotConfigured("mount state dir"));
  VN_CHECK_OK(RemoveTree(deps.MountStateDir(rec.id)));
  std::error_code ec;
  // remove deletes only an empty directory, so files left beneath the mount point survive. It also
  // returns false when the path was already missing, hence the second test, which counts that as
  // gone.
  const bool gone =
      fs::remove(rec.mount_path, ec) || !fs::exists(rec.mount_path);
  DeleteOutput out;
  out.Path = rec.mount_path;
  out.Kind = "lazy";
  out.Slice = rec.account + ":" + rec.slice;
  out.Discarded = edits ? static_cast<int64_t>(edits->size()) : 0;
  return ReportWorkspaceDelete(app, gone, opts, out);
}

}  // namespace

// Turns the argument into a clean absolute path and picks the kind of deletion. From /home/u, "w/"
// becomes /home/u/w; an empty argument means the current directory.
Status RunDelete(clibase::App& app, const Context& ctx, std::string_view dir,
                 bool force, const Deps& deps, const clibase::Options& opts) {
  std::string target = Trim(dir);
  if (target.empty()) {
    target = app.Cwd();
  } else if (!target.starts_with('/')) {
    target = platform::Join(app.Cwd(), target);
  }
  target = paths::Clean(target);
  if (deps.LazyWorkspaceAt) {
    if (auto rec = deps.LazyWorkspaceAt(target);
        rec && rec->mount_path == target) {
      return DeleteLazyWorkspace(app, ctx, force, deps, opts, *rec);
    }
  }
  VN_TRY(root, WorkspaceRootFrom(target));
  // Naming a subfolder must not delete the workspace around it, so the user is told the root and
  // has to pass it explicitly.
  if (root != target) {
    return Fail(clibase::UserError(
        "not_workspace_root", target + " is inside the workspace at " + root,
        "Pass the workspace's own directory: vn workspace delete " + root));
  }
  return DeleteCheckoutWorkspace(app, ctx, root, force, deps, opts);
}

}  // namespace vn::cmd::workspacecmd
