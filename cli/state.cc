// Local state files: the user configuration (and the VN_TOKEN credential
// mode), the workspace's .vn records, and the fixed order of committing a new
// base.
#include <sys/stat.h>

#include "cli/address.h"
#include "cli/clibase/error.h"
#include "cli/internal/cmd/cache/cache.h"
#include "cli/runner.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"

namespace vn::cli {

namespace {

// writeWorkspaceConfig matches this code to recognise a directory that has no workspace yet.
clibase::Error NotInWorkspace() {
  return clibase::UserError("not_in_workspace", "not in a vornwell workspace",
                            "Run vn init <slice|account:slice>.");
}

// The user errors of the workspace store's failures.
Error TranslateWorkspaceError(const Error& err) {
  // Each translated error keeps the original as its cause, so the underlying failure is not lost
  // behind the message for the user.
  if (auto* d = err.As<workspace::DamagedError>()) {
    clibase::Error e = clibase::UserError(
        "workspace_damaged",
        "found " + d->vn_dir +
            " without slice.json, so this workspace has lost its slice binding",
        "Restore .vn/slice.json, or move the files you want to keep out and "
        "run vn init <slice|account:slice> in a new empty directory.");
    e.cause = err;
    return e.ToError();
  }
  if (auto* p = err.As<workspace::ReservedPathError>()) {
    clibase::Error e = clibase::UserError(
        "reserved_path", "path refers to reserved .vn metadata: " + p->path,
        "Choose a path outside .vn.");
    e.cause = err;
    return e.ToError();
  }
  if (auto* o = err.As<workspace::OutsideSliceError>()) {
    clibase::Error e = clibase::UserError(
        "outside_slice", "path is outside the workspace slice: " + o->path,
        "Use a path under the workspace's bound slice.");
    e.cause = err;
    return e.ToError();
  }
  // This failure is a fixed error value and not a type with details, so it is matched with Is and
  // carries no path.
  if (err.Is(workspace::kErrNotInWorkspace)) {
    clibase::Error e = NotInWorkspace();
    e.cause = err;
    return e.ToError();
  }
  // Whatever is not recognised, such as an I/O failure, is passed on unchanged.
  return err;
}

std::string VnFile(const std::string& root, std::string_view name) {
  return platform::Join(platform::Join(root, ".vn"), name);
}

Status EnsureVnDir(const std::string& root) {
  return platform::MkdirAll(platform::Join(root, ".vn"), 0755);
}

}  // namespace

std::string Runner::userConfigPath() const {
  return platform::Join(platform::Join(homeDir(), ".vornwell"), "config.json");
}

// Derived from the config path so that both files stay in one directory: for the home /home/a it
// is /home/a/.vornwell/pending-agent-registration.json.
std::string Runner::PendingAgentRegistrationPath() const {
  return platform::Join(platform::Dir(userConfigPath()),
                        "pending-agent-registration.json");
}

// A missing file gives an empty configuration, and a file that is present may lack fields. Callers
// that need a usable sign-in must check the server address and token themselves, as readUserConfig
// does.
Result<workspace::UserConfig> Runner::readPartialUserConfig() const {
  const std::string path = userConfigPath();
  workspace::UserConfig cfg;
  Status s = workspace::ReadJSONFile(path, &cfg);
  if (!s) {
    if (platform::IsNotExist(s.error())) return workspace::UserConfig{};
    // A file that exists but cannot be read or decoded is an error of its
    // own: it never reads as "not signed in", so nothing replaces it
    // silently.
    clibase::Error e = clibase::UserError(
        "invalid_user_config",
        "invalid user config " + path + ": " + s.error().Text(),
        "Fix or remove " + path + ", then run vn auth login again.");
    e.cause = s.error();
    return Fail(e.ToError());
  }
  return cfg;
}

std::string Runner::envServerAddrOverride() const {
  return clibase::ServerAddrOverride(
      [this](std::string_view k) { return Getenv(k); });
}

std::string Runner::defaultServerAddr() const {
  return clibase::DefaultServerAddr(
      [this](std::string_view k) { return Getenv(k); });
}

Result<EnvUserConfig> Runner::readEnvUserConfig() const {
  std::string token(encoding::TrimSpace(Getenv("VN_TOKEN")));
  // A token of nothing but spaces counts as unset. The result then has in_force false, and the
  // caller goes on to the saved configuration.
  if (token.empty()) return EnvUserConfig{};
  // The saved file is read even though the token comes from the environment, so a damaged file
  // fails here too. A missing file does no harm.
  VN_TRY(saved, readPartialUserConfig());
  EnvUserConfig out;
  out.in_force = true;
  out.config.server_addr = envServerAddrOverride();
  if (out.config.server_addr.empty()) {
    out.config.server_addr =
        std::string(encoding::TrimSpace(saved.server_addr));
  }
  if (out.config.server_addr.empty()) {
    out.config.server_addr = defaultServerAddr();
  }
  out.config.token = token;
  // Only the aliases are carried over, besides the address. The saved active account is left out,
  // so the default account for this token is the personal one.
  out.config.aliases = saved.aliases;
  return out;
}

Result<workspace::UserConfig> Runner::readUserConfig() const {
  VN_TRY(env, readEnvUserConfig());
  if (env.in_force) return env.config;
  const std::string path = userConfigPath();
  // The file is looked for separately because readPartialUserConfig turns a missing file into an
  // empty configuration. Without this check, a user who never logged in would be told that the
  // configuration is invalid.
  auto info = platform::Stat(path);
  if (!info) {
    if (platform::IsNotExist(info.error())) {
      return Fail(clibase::UserError("not_logged_in", "not logged in",
                                     "Run vn auth login."));
    }
    return Fail(info.error());
  }
  VN_TRY(cfg, readPartialUserConfig());
  if (cfg.server_addr.empty() || cfg.token.empty()) {
    return Fail(clibase::UserError("invalid_user_config", "invalid user config",
                                   "Run vn auth login again."));
  }
  return cfg;
}

Status Runner::writeUserConfig(const workspace::UserConfig& cfg) const {
  const std::string path = userConfigPath();
  const std::string dir = platform::Dir(path);
  // MkdirAll does not change the mode of a directory that exists already, so the mode is set again
  // afterwards. A failure of that step is ignored. The file itself is written as 0600 because it
  // holds the token.
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  (void)platform::Chmod(dir, 0700);
  return workspace::WriteJSONFile(path, cfg, 0600);
}

Result<std::string> Runner::workspaceRoot() const {
  auto root = workspace::FindRoot(cwd());
  if (!root) return Fail(TranslateWorkspaceError(root.error()));
  return root;
}

Result<workspace::Config> Runner::readWorkspaceConfig() const {
  VN_TRY(root, workspaceRoot());
  workspace::Config cfg;
  Status s = workspace::ReadJSONFile(VnFile(root, "slice.json"), &cfg);
  if (!s) {
    // The root was found but slice.json is absent, which is reported in the same way as having no
    // workspace.
    if (platform::IsNotExist(s.error())) return Fail(NotInWorkspace());
    return Fail(s.error());
  }
  return cfg;
}

// Rewrites the binding of the enclosing workspace, or starts one in the current directory. From
// /w/sub inside a workspace at /w it writes /w/.vn/slice.json, not a nested one.
Status Runner::writeWorkspaceConfig(const workspace::Config& cfg) const {
  std::string root;
  if (auto found = workspaceRoot()) {
    // Only the absence of a workspace allows starting a new one. A damaged workspace stops here,
    // so a new binding is not written over its remains.
    root = *found;
  } else if (clibase::IsUserErrorCode(found.error(), "not_in_workspace")) {
    root = cwd();
  } else {
    return Fail(found.error());
  }
  VN_CHECK_OK(EnsureVnDir(root));
  return workspace::WriteJSONFile(VnFile(root, "slice.json"), cfg, 0644);
}

Result<workspace::State> Runner::readWorkspaceState() const {
  VN_TRY(root, workspaceRoot());
  workspace::State st;
  Status s = workspace::ReadJSONFile(VnFile(root, "state.json"), &st);
  if (!s) {
    // A workspace without a state file yet is valid and reads as an empty state. A file that
    // cannot be read or decoded is still an error.
    if (platform::IsNotExist(s.error())) return workspace::State{};
    return Fail(s.error());
  }
  return st;
}

Status Runner::writeWorkspaceState(const workspace::State& st) const {
  VN_TRY(root, workspaceRoot());
  VN_CHECK_OK(EnsureVnDir(root));
  return workspace::WriteJSONFile(VnFile(root, "state.json"), st, 0644);
}

Result<workspace::BaseSnapshot> Runner::readBaseSnapshot() const {
  VN_TRY(root, workspaceRoot());
  return workspace::ReadBaseSnapshot(root);
}

Status Runner::writeBaseSnapshot(const workspace::BaseSnapshot& snap) const {
  VN_TRY(root, workspaceRoot());
  return workspace::WriteBaseSnapshotCached(root, snap.commit_id, &snap.files,
                                            "", "");
}

// The flag says whether any conflict is open. A missing file and a file with an empty list both
// give false.
Result<std::pair<bool, workspace::ConflictState>>
Runner::readWorkspaceConflictState() const {
  VN_TRY(root, workspaceRoot());
  workspace::ConflictState cs;
  Status s = workspace::ReadJSONFile(VnFile(root, "conflicts.json"), &cs);
  if (!s) {
    if (platform::IsNotExist(s.error())) {
      return std::pair{false, workspace::ConflictState{}};
    }
    return Fail(s.error());
  }
  // Worked out before cs is moved into the result.
  bool any = !cs.conflicts.empty();
  return std::pair{any, std::move(cs)};
}

Status Runner::writeWorkspaceConflictState(
    const workspace::ConflictState& cs) const {
  VN_TRY(root, workspaceRoot());
  VN_CHECK_OK(EnsureVnDir(root));
  const std::string path = VnFile(root, "conflicts.json");
  VN_CHECK_OK(workspace::WriteJSONFile(path, cs, 0644));
  // Only this machine holds the contents an open conflict names: keep them
  // from the cache's prunes.
  if (!cs.conflicts.empty()) {
    // The pin is given the path of the conflicts file, so it comes after the write; pinning
    // earlier could work from the previous list. With no conflicts there is nothing to keep.
    cmd::cache::PinConflictContent(asApp().get(), path);
  }
  return Ok();
}

// Clearing twice is harmless, since a file that is already gone counts as success.
Status Runner::clearWorkspaceConflictState() const {
  VN_TRY(root, workspaceRoot());
  Status s = platform::Remove(VnFile(root, "conflicts.json"));
  if (!s && !platform::IsNotExist(s.error())) return s;
  return Ok();
}

// The order decides which problem is reported first: a user who is neither logged in nor in a
// workspace is told to log in.
Result<LocalState> Runner::loadLocalState() const {
  LocalState out;
  VN_TRY(user, readUserConfig());
  VN_TRY(ws, readWorkspaceConfig());
  VN_TRY(st, readWorkspaceState());
  out.user = std::move(user);
  out.workspace = std::move(ws);
  out.state = std::move(st);
  return out;
}

// All three records must be readable before a store is returned. A missing state file still
// passes, because it reads as an empty state.
Result<WorkspaceMetadataStore> Runner::openWorkspaceMetadataStore() const {
  VN_TRY(cfg, readWorkspaceConfig());
  VN_TRY(st, readWorkspaceState());
  VN_TRY(snap, readBaseSnapshot());
  return WorkspaceMetadataStore{*this, std::move(cfg), std::move(st),
                                std::move(snap)};
}

Status Runner::commitWorkspaceBase(const workspace::Config& cfg,
                                   const workspace::State& st,
                                   const workspace::BaseSnapshot& snap) const {
  // The store starts with empty records because CommitBase does not read them; it takes its input
  // from the arguments. Passing no conflict state leaves conflicts.json as it is.
  WorkspaceMetadataStore store{*this, {}, {}, {}};
  return store.CommitBase(cfg, st, snap, std::nullopt);
}

Status WorkspaceMetadataStore::CommitBase(
    workspace::Config cfg, workspace::State state, workspace::BaseSnapshot snap,
    const std::optional<workspace::ConflictState>& conflicts) {
  // One commit id is chosen and written into all three records so that they cannot disagree. The
  // snapshot's comes first, then the state's, then the configuration's: with "", "c1" and "c0" all
  // three become "c1". If none is set, the records stay without one.
  std::string commit = snap.commit_id;
  if (commit.empty()) commit = state.base_commit_id;
  if (commit.empty()) commit = cfg.base_commit_id;
  if (!commit.empty()) {
    snap.commit_id = commit;
    state.base_commit_id = commit;
    cfg.base_commit_id = commit;
  }
  // The configuration goes first because the other writers look for the workspace root, and in a
  // new directory this write creates the .vn directory and its binding. A failure at any step
  // returns at once and leaves the files written so far in place; nothing is rolled back.
  VN_CHECK_OK(r.writeWorkspaceConfig(cfg));
  VN_CHECK_OK(r.writeBaseSnapshot(snap));
  VN_CHECK_OK(r.writeWorkspaceState(state));
  // There are three cases: no value leaves the conflicts file alone, an empty list removes it, and
  // a list with entries replaces it.
  if (conflicts) {
    if (!conflicts->conflicts.empty()) {
      VN_CHECK_OK(r.writeWorkspaceConflictState(*conflicts));
    } else {
      VN_CHECK_OK(r.clearWorkspaceConflictState());
    }
  }
  // The store's own records change only after every write has succeeded, so after a failure they
  // still hold their earlier values.
  Config = std::move(cfg);
  State = std::move(state);
  Snapshot = std::move(snap);
  return Ok();
}

}  // namespace vn::cli
