/*
 * Keeps the user's config.json under the home directory and the JSON records in a workspace's .vn
 * folder, and turns workspace failures into user errors with hints. The Store's workspace methods
 * find the root from dir_ on each call and then address one record below it, so no root or record
 * is cached in the Store. The ways to commit a new base meet in one helper, which settles on one
 * commit id and writes the files in a fixed order. The update functions hold a lock file from
 * before the read until after the write, while the plain write methods take no such lock
 * themselves.
 */
#include "cli/internal/workspace/store.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/clibase/dial_target.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/base_snapshot_write.h"
#include "cli/internal/workspace/journal.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::workspace {

namespace {

std::string VnFile(const std::string& root, std::string_view name) {
  return platform::Join(platform::Join(root, ".vn"), name);
}

Status EnsureVnDir(const std::string& root) {
  return platform::MkdirAll(platform::Join(root, ".vn"), 0755);
}

clibase::Error NotInWorkspace() {
  return clibase::UserError("not_in_workspace", "not in a vornwell workspace",
                            "Run vn init <slice|account:slice>.");
}

}  // namespace

Error NotInWorkspaceError() { return NotInWorkspace().ToError(); }

// Tests the typed errors one after another, and the first match decides the user error. An error
// that matches nothing is returned as it came, so a caller can pass any failure through here.
Error TranslateWorkspaceError(const Error& err) {
  // Every translated error keeps the original as its cause, so the detail is not lost behind the
  // user text.
  auto with_cause = [&err](clibase::Error e) {
    e.cause = err;
    return e.ToError();
  };
  if (auto* d = err.As<DamagedError>()) {
    return with_cause(clibase::UserError(
        "workspace_damaged",
        "found " + d->vn_dir +
            " without slice.json, so this workspace has lost its slice binding",
        "Restore .vn/slice.json, or move the files you want to keep out and "
        "run vn init <slice|account:slice> in a new empty directory."));
  }
  // The .git case has to come before the general reserved path test below, which matches the same
  // type whatever its git flag and would report the path as .vn metadata.
  if (auto* p = err.As<ReservedPathError>(); p != nullptr && p->git) {
    return with_cause(clibase::UserError(
        "reserved_path",
        "path holds a .git folder, which is never written into a checkout: " +
            p->path,
        "A .git folder from the repository would make your own git run the "
        "commands its configuration names; remove it from the repository."));
  }
  if (auto* p = err.As<ReservedPathError>()) {
    return with_cause(clibase::UserError(
        "reserved_path", "path refers to reserved .vn metadata: " + p->path,
        "Choose a path outside .vn."));
  }
  if (auto* o = err.As<OutsideSliceError>()) {
    return with_cause(clibase::UserError(
        "outside_slice", "path is outside the workspace slice: " + o->path,
        "Use a path under the workspace's bound slice."));
  }
  if (err.Is(kErrNotInWorkspace)) {
    return with_cause(NotInWorkspace());
  }
  // The message is the error's own text and the hint stays empty.
  if (err.As<InvalidPathError>() != nullptr) {
    return with_cause(clibase::UserError("invalid_path", err.Text(), ""));
  }
  return err;
}

Store::Store(std::string home, std::string dir, EnvReader env,
             ConflictsWritten conflicts_written)
    : home_(std::move(home)),
      dir_(std::move(dir)),
      env_(std::move(env)),
      conflicts_written_(std::move(conflicts_written)) {}

// The copy is made as a shared_ptr, which OpenWorkspaceMetadataStore needs when it calls
// shared_from_this.
std::shared_ptr<const Store> Store::WithDir(std::string dir) const {
  return std::make_shared<const Store>(home_, std::move(dir), env_,
                                       conflicts_written_);
}

// ---- The user configuration ----

std::string Store::UserConfigPath() const {
  return platform::Join(platform::Join(home_, ".vornwell"), "config.json");
}

// Derived from the directory of config.json, so the two files stay side by side if that path
// changes.
std::string Store::PendingAgentRegistrationPath() const {
  return platform::Join(platform::Dir(UserConfigPath()),
                        "pending-agent-registration.json");
}

Result<UserConfig> Store::ReadPartialUserConfig() const {
  const std::string path = UserConfigPath();
  UserConfig cfg;
  Status s = ReadJSONFile(path, &cfg);
  if (!s) {
    if (platform::IsNotExist(s.error())) return UserConfig{};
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

std::string Store::EnvServerAddrOverride() const {
  return clibase::ServerAddrOverride(env_);
}

std::string Store::DefaultServerAddr() const {
  return clibase::DefaultServerAddr(env_);
}

// VN_TOKEN is trimmed first, so a value of blanks counts as unset. With a token, the address comes
// from the environment, else from the saved file, else from the default: no variable and a saved "
// s:1 " gives "s:1". Only the address and the aliases are taken from the saved record; its other
// fields stay at their defaults. A saved file that exists but cannot be read fails the call even
// though the token is set.
Result<EnvUserConfig> Store::ReadEnvUserConfig() const {
  std::string token(encoding::TrimSpace(env_("VN_TOKEN")));
  if (token.empty()) return EnvUserConfig{};
  VN_TRY(saved, ReadPartialUserConfig());
  EnvUserConfig out;
  out.in_force = true;
  out.config.server_addr = EnvServerAddrOverride();
  if (out.config.server_addr.empty()) {
    out.config.server_addr =
        std::string(encoding::TrimSpace(saved.server_addr));
  }
  if (out.config.server_addr.empty()) {
    out.config.server_addr = DefaultServerAddr();
  }
  out.config.token = token;
  out.config.aliases = saved.aliases;
  return out;
}

Result<UserConfig> Store::ReadUserConfig() const {
  VN_TRY(env, ReadEnvUserConfig());
  if (env.in_force) return env.config;
  const std::string path = UserConfigPath();
  // ReadPartialUserConfig answers a missing file with an empty record, so this Stat is what
  // separates "not logged in" from a file that lacks its fields.
  auto info = platform::Stat(path);
  if (!info) {
    if (platform::IsNotExist(info.error())) {
      return Fail(clibase::UserError("not_logged_in", "not logged in",
                                     "Run vn auth login."));
    }
    return Fail(info.error());
  }
  // A file removed since the Stat reads as an empty record here and is stopped by the check below.
  VN_TRY(cfg, ReadPartialUserConfig());
  if (cfg.server_addr.empty() || cfg.token.empty()) {
    return Fail(clibase::UserError("invalid_user_config", "invalid user config",
                                   "Run vn auth login again."));
  }
  return cfg;
}

// Replaces the whole record and takes no lock, which lets UpdateUserConfig call it while holding
// one. To change single fields, go through UpdateUserConfig.
Status Store::WriteUserConfig(const UserConfig& cfg) const {
  const std::string path = UserConfigPath();
  const std::string dir = platform::Dir(path);
  // The mode is set again after creation so that a directory that was already there also ends up
  // as 0700. A failing Chmod is ignored and does not stop the write.
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  (void)platform::Chmod(dir, 0700);
  return WriteJSONFile(path, cfg, 0600);
}

Status Store::UpdateUserConfig(
    const std::function<Status(UserConfig&)>& fn) const {
  const std::string path = UserConfigPath();
  const std::string dir = platform::Dir(path);
  // The directory must exist before the lock is taken, because the lock file lives in it.
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  (void)platform::Chmod(dir, 0700);
  // The lock lasts until the function returns and so covers the read, fn and the write. If the
  // read came first, two writers could start from the same record and the later write would drop
  // the earlier change.
  VN_TRY(lock, platform::LockFile(path + ".lock", 0600));
  VN_TRY(cfg, ReadPartialUserConfig());
  VN_CHECK_OK(fn(cfg));
  return WriteUserConfig(cfg);
}

// ---- The workspace's .vn records ----

Result<std::string> Store::WorkspaceRoot() const {
  // The failure is translated here, so callers can test for the code "not_in_workspace" instead of
  // the lower-level error.
  auto root = FindRoot(dir_);
  if (!root) return Fail(TranslateWorkspaceError(root.error()));
  return root;
}

// A slice.json that is missing when it is read gives the same error code as a failed search for
// the root, so callers have a single code to check.
Result<Config> Store::ReadWorkspaceConfig() const {
  VN_TRY(root, WorkspaceRoot());
  Config cfg;
  Status s = ReadJSONFile(VnFile(root, "slice.json"), &cfg);
  if (!s) {
    if (platform::IsNotExist(s.error())) return Fail(NotInWorkspaceError());
    return Fail(s.error());
  }
  return cfg;
}

Status Store::WriteWorkspaceConfig(const Config& cfg) const {
  std::string root;
  // Only "not_in_workspace" falls back to the working directory, which is how a first binding gets
  // written. Any other failure, such as a damaged workspace, is returned, so a new binding is not
  // put over it.
  if (auto found = WorkspaceRoot()) {
    root = *found;
  } else if (clibase::IsUserErrorCode(found.error(), "not_in_workspace")) {
    root = dir_;
  } else {
    return Fail(found.error());
  }
  VN_CHECK_OK(EnsureVnDir(root));
  return WriteJSONFile(VnFile(root, "slice.json"), cfg, 0644);
}

// Uses root as given, without searching upwards, and creates no .vn folder.
Status UpdateWorkspaceConfigAt(const std::string& root,
                               const std::function<Result<bool>(Config&)>& fn) {
  const std::string path = VnFile(root, "slice.json");
  VN_TRY(lock, platform::LockFile(path + ".lock", 0644));
  Config cfg;
  // A missing slice.json is an error here, not an empty record, so an update cannot create a
  // binding that holds only what fn sets.
  VN_CHECK_OK(ReadJSONFile(path, &cfg));
  VN_TRY(write, fn(cfg));
  if (!write) return Ok();
  return WriteJSONFile(path, cfg, 0644);
}

// A missing state.json reads as an empty State, so a workspace that has a binding but no state yet
// is valid.
Result<State> Store::ReadWorkspaceState() const {
  VN_TRY(root, WorkspaceRoot());
  State st;
  Status s = ReadJSONFile(VnFile(root, "state.json"), &st);
  if (!s) {
    if (platform::IsNotExist(s.error())) return State{};
    return Fail(s.error());
  }
  return st;
}

Status Store::WriteWorkspaceState(const State& st) const {
  VN_TRY(root, WorkspaceRoot());
  VN_CHECK_OK(EnsureVnDir(root));
  return WriteJSONFile(VnFile(root, "state.json"), st, 0644);
}

Result<PreparedFile> Store::PrepareWorkspaceState(const State& st) const {
  VN_TRY(root, WorkspaceRoot());
  VN_CHECK_OK(EnsureVnDir(root));
  return PrepareJSONFile(VnFile(root, "state.json"), ToJson(st), 0644);
}

Result<BaseSnapshot> Store::ReadBaseSnapshot() const {
  VN_TRY(root, WorkspaceRoot());
  return workspace::ReadBaseSnapshot(root);
}

Status Store::WriteBaseSnapshot(const BaseSnapshot& snap) const {
  return WriteBaseSnapshotAs(snap.commit_id, snap.files);
}

Status Store::WriteBaseSnapshotAs(std::string_view commit_id,
                                  const BaseSnapshotFiles& files) const {
  VN_TRY(root, WorkspaceRoot());
  return WriteBaseSnapshotCached(root, commit_id, &files, "", "");
}

// The flag is false both when there is no file and when the file lists no conflicts.
Result<std::pair<bool, ConflictState>> Store::ReadWorkspaceConflictState()
    const {
  VN_TRY(root, WorkspaceRoot());
  ConflictState cs;
  Status s = ReadJSONFile(VnFile(root, "conflicts.json"), &cs);
  if (!s) {
    if (platform::IsNotExist(s.error())) {
      return std::pair{false, ConflictState{}};
    }
    return Fail(s.error());
  }
  // Has to be computed before the next line moves cs away.
  bool any = !cs.conflicts.empty();
  return std::pair{any, std::move(cs)};
}

Status Store::WriteWorkspaceConflictState(const ConflictState& cs) const {
  VN_TRY(root, WorkspaceRoot());
  VN_CHECK_OK(EnsureVnDir(root));
  const std::string path = VnFile(root, "conflicts.json");
  VN_CHECK_OK(WriteJSONFile(path, cs, 0644));
  // Runs only after the write succeeded and only when conflicts are open. The callback may be
  // unset.
  if (!cs.conflicts.empty() && conflicts_written_) conflicts_written_(path);
  return Ok();
}

// A file that is already gone counts as success, so clearing twice is harmless.
Status Store::ClearWorkspaceConflictState() const {
  VN_TRY(root, WorkspaceRoot());
  Status s = platform::Remove(VnFile(root, "conflicts.json"));
  if (!s && !platform::IsNotExist(s.error())) return s;
  return Ok();
}

// The user configuration is read first, so someone who is neither signed in nor in a workspace is
// told about the sign-in.
Result<LocalState> Store::LoadLocalState() const {
  LocalState out;
  VN_TRY(user, ReadUserConfig());
  VN_TRY(ws, ReadWorkspaceConfig());
  VN_TRY(st, ReadWorkspaceState());
  out.user = std::move(user);
  out.workspace = std::move(ws);
  out.state = std::move(st);
  return out;
}

// The store must be owned by a shared_ptr, since shared_from_this throws std::bad_weak_ptr
// otherwise. The result shares that ownership and keeps the store alive.
Result<WorkspaceMetadataStore> Store::OpenWorkspaceMetadataStore() const {
  VN_TRY(cfg, ReadWorkspaceConfig());
  VN_TRY(st, ReadWorkspaceState());
  VN_TRY(snap, ReadBaseSnapshot());
  return WorkspaceMetadataStore{shared_from_this(), std::move(cfg),
                                std::move(st), std::move(snap)};
}

namespace {

// The writes of WorkspaceMetadataStore::CommitBase. The snapshot is only read:
// a workspace's base holds every file of the slice, and the one-off commit of
// a command has no use for a copy of it.
Status WriteCommittedBaseWith(const Store& r, Config* cfg, State* state,
                              std::string_view snap_commit,
                              const Store::SnapshotWriter& write,
                              const std::optional<ConflictState>& conflicts) {
  // The first non-empty id wins: the snapshot's, then the state's, then the binding's. With "",
  // "c2" and "c1" in that order, both records and the snapshot get "c2". If all three are empty,
  // the records stay as they are and the writer receives an empty id.
  std::string commit(snap_commit);
  if (commit.empty()) commit = state->base_commit_id;
  if (commit.empty()) commit = cfg->base_commit_id;
  if (!commit.empty()) {
    state->base_commit_id = commit;
    cfg->base_commit_id = commit;
  }
  // The binding goes first because it can create .vn in the working directory. The root lookup
  // below and the later writes depend on a workspace being there.
  VN_CHECK_OK(r.WriteWorkspaceConfig(*cfg));
  VN_CHECK_OK(r.FaultAfter("slice.json"));
  VN_TRY(root, r.WorkspaceRoot());
  VN_CHECK_OK(write(root, commit));
  VN_CHECK_OK(r.FaultAfter("base_snapshot.bin"));
  // The state follows the snapshot, so state.json names the new commit only once the snapshot
  // write has succeeded.
  VN_CHECK_OK(r.WriteWorkspaceState(*state));
  VN_CHECK_OK(r.FaultAfter("state.json"));
  // No value leaves conflicts.json untouched, an empty record removes the file, and a record with
  // conflicts replaces it.
  if (conflicts) {
    if (!conflicts->conflicts.empty()) {
      VN_CHECK_OK(r.WriteWorkspaceConflictState(*conflicts));
    } else {
      VN_CHECK_OK(r.ClearWorkspaceConflictState());
    }
    VN_CHECK_OK(r.FaultAfter("conflicts.json"));
  }
  return Ok();
}

// Adapts a snapshot held in memory to the writer form. The commit is passed on separately because
// it may have been filled in from the state or the binding when the snapshot's own id is empty.
Status WriteCommittedBase(const Store& r, Config* cfg, State* state,
                          const BaseSnapshot& snap,
                          const std::optional<ConflictState>& conflicts) {
  return WriteCommittedBaseWith(
      r, cfg, state, snap.commit_id,
      [&](const std::string&, std::string_view commit) {
        return r.WriteBaseSnapshotAs(commit, snap.files);
      },
      conflicts);
}

}  // namespace

Status Store::CommitWorkspaceBase(
    const Config& cfg, const State& st, const BaseSnapshot& snap,
    const std::optional<ConflictState>& conflicts) const {
  // The helper writes the chosen commit id into both records, so it works on copies. The caller's
  // records do not show that id afterwards.
  Config c = cfg;
  State s = st;
  return WriteCommittedBase(*this, &c, &s, snap, conflicts);
}

Status Store::CommitWorkspaceBaseWith(
    const Config& cfg, const State& st, std::string_view commit_id,
    const SnapshotWriter& write,
    const std::optional<ConflictState>& conflicts) const {
  Config c = cfg;
  State s = st;
  return WriteCommittedBaseWith(*this, &c, &s, commit_id, write, conflicts);
}

std::string SyncJournalPathOf(std::string_view root) {
  return JournalPath(root, kSyncJournal);
}

Status TestFaultAfter(std::string_view setting, std::string_view stage) {
#ifndef VN_TEST_HOOKS
  // A build without tests has no fault points: the setting is never read.
  (void)setting;
  (void)stage;
  return Ok();
#endif
  // Reached only in builds with VN_TEST_HOOKS.
  if (setting.empty() || stage.empty()) return Ok();
  if (setting == stage) {
    return Fail("injected failure after " + std::string(stage));
  }
  if (setting.starts_with("kill:") && setting.substr(5) == stage) {
    platform::KillSelf();
  }
  if (setting.starts_with("sleep:")) {
    // For "sleep:250:state.json", rest is "250:state.json" and the colon is at index 3, so the
    // stage is "state.json" and the pause 250 ms. If no number can be parsed, ms stays 0 and there
    // is no pause.
    std::string_view rest = setting.substr(6);
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos && rest.substr(colon + 1) == stage) {
      int ms = 0;
      std::from_chars(rest.data(), rest.data() + colon, ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }
  return Ok();
}

Status Store::FaultAfter(std::string_view stage) const {
  // A store built without an environment reader passes an empty setting, which means no fault.
  return TestFaultAfter(env_ ? env_(kTestFailAfterEnv) : std::string(), stage);
}

Status WorkspaceMetadataStore::CommitBase(
    workspace::Config cfg, workspace::State state, workspace::BaseSnapshot snap,
    const std::optional<workspace::ConflictState>& conflicts) {
  // The members change only after all writes succeeded. On a failure they keep the previous base,
  // even if some files already hold the new one.
  VN_CHECK_OK(WriteCommittedBase(*r, &cfg, &state, snap, conflicts));
  // The helper has put the chosen commit into state, so an unnamed snapshot takes its id from
  // there and matches what was written.
  if (snap.commit_id.empty()) snap.commit_id = state.base_commit_id;
  Config = std::move(cfg);
  State = std::move(state);
  Snapshot = std::move(snap);
  return Ok();
}

// ---- The folder a command is about ----

namespace {

vn::Result<std::string> Canonical(std::string_view server_path) {
  auto p = vn::paths::CanonicalPrefix(server_path);
  if (!p)
    return vn::Fail(clibase::UserError("invalid_argument", p.error().Text()));
  return *p;
}

vn::Error NoFolder(std::string message) {
  return clibase::UserError("path_required", std::move(message),
                            "Pass a canonical folder, such as /acme/services.");
}

}  // namespace

vn::Result<std::string> WorkspaceFolder(std::string_view cwd,
                                        std::string_view folder) {
  std::string_view trimmed = vn::encoding::TrimSpace(folder);
  // A path with a leading slash needs no workspace. Trimming matters only for this case; a
  // relative argument is joined below exactly as given.
  if (trimmed.starts_with("/")) return Canonical(trimmed);
  std::filesystem::path local(cwd);
  // Appending an empty path would add a trailing separator, so an empty argument is skipped.
  if (!folder.empty()) local /= std::filesystem::path(folder);
  local = local.lexically_normal();
  auto root = FindRoot(local.string());
  if (!root) return vn::Fail(NoFolder("not in a vornwell workspace"));
  std::filesystem::path rel = local.lexically_normal().lexically_relative(
      std::filesystem::path(*root).lexically_normal());
  // Normalizing can leave a slash at the end: "acme/services/api" joined with ".." becomes
  // "acme/services/". The loop strips it before the checks below.
  std::string r = rel.generic_string();
  while (r.size() > 1 && r.ends_with('/')) r.pop_back();
  // The root itself gives "." and names no account folder, and an empty result means that no
  // relative path could be formed.
  if (r.empty() || r == "." || r.starts_with("..")) {
    return vn::Fail(NoFolder("cannot tell which folder that is"));
  }
  // On POSIX, generic_string keeps a backslash as an ordinary character, so it is turned into a
  // slash here.
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  return Canonical("/" + r);
}

}  // namespace vn::workspace
