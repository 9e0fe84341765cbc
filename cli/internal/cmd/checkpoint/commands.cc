// `vn checkpoint` and `vn checkpoint list`, the Deps fields with their
// fallbacks, and the first step every checkpoint command shares.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/checkpoint/internal.h"
#include "cli/internal/worktree/host.h"
#include "cli/mountd/errors.h"
#include "platform/fs.h"

namespace vn::cmd::checkpoint {

vn::Error UserErr(std::string code, std::string message, std::string hint) {
  return clibase::UserError(std::move(code), std::move(message),
                            std::move(hint));
}

// Unlike most of the lookups below there is no fallback: edited contents have to go into the
// cache, so a command without one must stop.
Result<ObjectCachePtr> ObjectCacheOf(const Deps& deps) {
  if (!deps.ObjectCache) {
    return Fail(UserErr("cache_unavailable", "object cache is not configured"));
  }
  return deps.ObjectCache();
}

// Tries the runner's own function, then the mounts root. With neither, the result is the bare id,
// a path relative to the process's working directory.
std::string MountStateDirOf(const Deps& deps, std::string_view id) {
  if (deps.MountStateDir) return deps.MountStateDir(id);
  if (deps.MountsRoot) return mountd::StateDir(deps.MountsRoot(), id);
  return std::string(id);
}

// MountsRoot comes before MountStateDir here, so a runner that sets both must have them agree, or
// the manifest and the other state end up in different folders. The last resort gives, for commit
// c1, manifest-c1 in the state folder.
std::string MountManifestPathOf(const Deps& deps, std::string_view id,
                                std::string_view commit) {
  if (deps.MountManifestPath) return deps.MountManifestPath(id, commit);
  if (deps.MountsRoot) {
    return mountd::ManifestPath(deps.MountsRoot(), id, commit);
  }
  return MountStateDirOf(deps, id) + "/manifest-" + std::string(commit);
}

Status WriteManifestOf(const Deps& deps, const std::string& path,
                       const std::vector<lazyfs::BaseEntry>& entries) {
  if (deps.WriteManifest) return deps.WriteManifest(path, entries);
  return mountd::WriteManifest(path, entries);
}

// Without a function this fails rather than reporting success, so a caller cannot take a directory
// that is still mounted for a free one.
Status ForceUnmountOf(const Deps& deps, const std::string& dir) {
  if (deps.ForceUnmount) return deps.ForceUnmount(dir);
  return Fail(mountd::MountUnsupported());
}

// With no way to ask, the directory counts as not mounted.
bool IsMountedOf(const Deps& deps, const std::string& dir) {
  return deps.IsMounted ? deps.IsMounted(dir) : false;
}

// Without a function the context passes through unchanged, so the call goes out with whatever it
// already carries.
Context AuthContextOf(const Deps& deps, const Context& ctx,
                      const UserConfig& user) {
  return deps.AuthContext ? deps.AuthContext(ctx, user) : ctx;
}

// An empty list means the defaults, three waits adding up to three seconds, so it does not turn
// waiting off. A caller that wants no delay has to give explicit zero entries.
std::vector<std::chrono::milliseconds> ListingRetryBackoffOf(const Deps& deps) {
  if (!deps.ListingRetryBackoff.empty()) return deps.ListingRetryBackoff;
  return {std::chrono::milliseconds(250), std::chrono::milliseconds(750),
          std::chrono::milliseconds(2000)};
}

Status EnsureNotReservedVnPath(std::string_view path) {
  return worktree::EnsureNotReservedVnPath(path);
}

Result<std::string> CleanConfinedRelPath(std::string_view path) {
  return worktree::CleanConfinedRelPath(path);
}

// Every field is written even when empty or false, so a script can read message and auto without
// testing for them. The table is built once, on first use.
const clibase::FieldTable<SummaryOutput>& SummaryOutput::JSONFields() {
  using F = clibase::FieldTable<SummaryOutput>;
  using O = SummaryOutput;
  static const F table{F::Always("number", &O::number),
                       F::Always("created_at", &O::created_at),
                       F::Always("message", &O::message),
                       F::Always("auto", &O::automatic),
                       F::Always("base_commit", &O::base_commit),
                       F::Always("edits", &O::edits)};
  return table;
}

// Initializes by position, so the order here must follow the declaration of SummaryOutput. The
// edits themselves are reduced to their count.
SummaryOutput Summary(const Record& r) {
  return SummaryOutput{r.number,      r.created_at,
                       r.message,     r.automatic,
                       r.base_commit, static_cast<int64_t>(r.edits.size())};
}

std::string EditCountText(size_t n) {
  return n == 1 ? "1 edit" : fmt::format("{} edits", n);
}

// Drops the seven characters of the prefix and keeps at most twelve of the rest:
// sha256:0123456789abcdef becomes 0123456789ab. A shorter id such as c1 comes back whole.
std::string ShortCommitLabel(std::string_view commit) {
  if (commit.starts_with("sha256:")) commit.remove_prefix(7);
  return std::string(commit.substr(0, 12));
}

Result<std::pair<LazyHandle, Config>> RequireLazyWorkspace(
    clibase::App& app, std::string_view command, const Deps& deps) {
  if (!deps.CurrentLazyWorkspace) {
    return Fail(
        UserErr("unsupported", "lazy workspace lookup is not configured"));
  }
  // A failed lookup returns here with its own error; only a lookup that succeeds and finds nothing
  // goes on to the full checkout message.
  VN_TRY(handle, deps.CurrentLazyWorkspace(app.Cwd()));
  if (!handle) {
    // This build makes no lazy workspace, so the way out is what keeps a
    // full checkout's edits.
    return Fail(UserErr(
        "checkpoints_unsupported",
        std::string(command) +
            " works in lazy workspaces only, and this is a full checkout",
        std::string(mountd::kNotServedHere) +
            ", so vn init --lazy makes none here: in a full checkout, vn "
            "create keeps your edits on the server as a draft changeset, and "
            "vn modify keeps each later state of them."));
  }
  // Read after the lazy check, so in a full checkout a config error cannot hide the message about
  // the wrong kind of workspace.
  VN_TRY(cfg, app.ReadWorkspaceConfig());
  return std::pair{std::move(*handle), std::move(cfg)};
}

// Passes false for automatic, so a record is written even with no edits or with the same ones as
// before. That is why taken.written is not looked at.
Status RunCheckpoint(AppPtr app, const Context& ctx, std::string_view message,
                     const Deps& deps, const clibase::Options& opts) {
  VN_TRY(ws, RequireLazyWorkspace(*app, "vn checkpoint", deps));
  VN_TRY(taken,
         TakeCheckpoint(*app, ctx, ws.first, message, false, deps, ws.second));
  const Record& r = taken.record;
  // Comes before the quiet test, so asking for JSON prints it even when quiet is set too.
  if (opts.JSONOutput())
    return clibase::WriteJSONOutput(*app, opts, Summary(r));
  if (opts.quiet) return Ok();
  app->Stdout() << fmt::format(
      "checkpoint {}: {}; vn rewind {} puts the workspace back to it\n",
      r.number, EditCountText(r.edits.size()), r.number);
  return Ok();
}

// Reads only what is stored on this machine and needs no context. JSON keeps the store's order and
// gives an empty array when there is nothing; the text form reverses the order and prints a hint
// instead.
Status RunCheckpointList(AppPtr app, const Deps& deps,
                         const clibase::Options& opts) {
  VN_TRY(ws, RequireLazyWorkspace(*app, "vn checkpoint list", deps));
  VN_TRY(list, ListCheckpoints(ws.first.id, deps));
  if (opts.JSONOutput()) {
    encoding::Json items = encoding::Json::array();
    for (const Record& r : list) {
      // Items are collected before anything is printed, so a failed conversion leaves no partial
      // JSON on the output.
      VN_TRY(j, clibase::ToJSON(Summary(r)));
      items.push_back(std::move(j));
    }
    return app->WriteJSONOutput(
        opts, encoding::Json{{"checkpoints", std::move(items)}});
  }
  std::ostream& w = app->Stdout();
  if (list.empty()) {
    w << "no checkpoints yet; vn checkpoint saves one\n";
    return Ok();
  }
  // Rewind refuses a checkpoint taken on another base, so rows whose base differs from this one
  // point to fork.
  const std::string base = ws.first.EffectiveBaseCommit();
  // Walking backwards gives the newest first, because the store lists by ascending number.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // The note about an older base is joined to the message without a tab, so a row has the same
    // four columns with or without it.
    w << fmt::format(
        "{}\t{}\t{}\t{}{}\n", it->number, it->created_at,
        EditCountText(it->edits.size()),
        it->message.empty() ? "(no message)" : it->message,
        it->base_commit != base ? " (older base; vn fork it)" : "");
  }
  return Ok();
}

}  // namespace vn::cmd::checkpoint
