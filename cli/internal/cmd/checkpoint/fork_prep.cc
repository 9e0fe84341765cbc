// What a fork needs around the mount: a new mount id with its state folder,
// the base manifest of the checkpoint's commit (copied from the source mount,
// else listed on the server), the record and metadata of the new mount, the
// mount itself, and the commit of a new base into a lazy workspace's
// metadata.
#include <fmt/format.h>

#include <filesystem>

#include "cli/internal/cmd/checkpoint/internal.h"
#include "cli/internal/worktree/daemon_view.h"
#include "cli/mountd/served.h"
#include "cli/mountd/tree_loader.h"
#include "client/lazyfs/manifest_file.h"
#include "core/encoding/time.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace vn::cmd::checkpoint {

namespace {

// The offset is computed for the same instant that is formatted, so a change of daylight saving
// time cannot pair a time with the wrong offset.
std::string NowLocal() {
  const auto now = platform::Now();
  return encoding::FormatRFC3339(
      encoding::Time::FromSystem(now, platform::LocalOffset(now)));
}

// Looks for a file named for the commit first, then for the mount's plain "manifest" file. The
// result is a path that exists; whether it can be read is found out by
// CopyLocalManifestToWorkspace.
std::optional<std::string> LocalManifestPathForCommit(const LazyHandle& h,
                                                      std::string_view commit,
                                                      const Deps& deps) {
  if (!commit.empty()) {
    std::string p = MountManifestPathOf(deps, h.id, commit);
    if (platform::Stat(p)) return p;
  }
  // The plain file carries no commit in its name, so it is used only when the commit asked for is
  // the base in the mount's record.
  if (commit == h.rec.base_commit) {
    std::string p = MountStateDirOf(deps, h.id) + "/manifest";
    if (platform::Stat(p)) return p;
  }
  return std::nullopt;
}

// The listing of a commit from the server, kept in mount id's state folder.
Result<ManifestPtr> ListAndKeep(const Context& ctx, Conn conn,
                                const v1::SliceRef& ref,
                                std::string_view commit, std::string_view id,
                                const Deps& deps, ObjectCachePtr cache,
                                worktree::ReceivedCheckout* listing,
                                bool retry) {
  if (!deps.ReceiveCheckoutListingAt) {
    return Fail(UserErr("unsupported",
                        "checkout listing callback is not configured"));
  }
  // The listing is assigned only after a successful call, so a failed attempt leaves nothing of
  // itself for the next one.
  auto call = [&]() -> Status {
    auto got = deps.ReceiveCheckoutListingAt(ctx, conn, ref, commit, cache);
    if (!got) return Fail(got.error());
    *listing = std::move(*got);
    return Ok();
  };
  // PrepareInFolder asks for retries on its fresh connection; LazyListingAtOf makes a single
  // attempt.
  if (retry) {
    VN_CHECK_OK(rpc::RetryCall(
        ctx, mountd::ReadRetry(ListingRetryBackoffOf(deps)), call));
  } else {
    VN_CHECK_OK(call());
  }
  // ServedManifest fills these entries while it builds the manifest, so the file can be written
  // only after it.
  std::vector<lazyfs::BaseEntry> entries;
  VN_TRY(m, mountd::ServedManifest(listing->commit_id,
                                   mountd::ManifestEntries(listing->entries),
                                   &entries));
  // The file is named by the commit the server answered with, the same one that the manifest is
  // built from, and not by the commit asked for.
  VN_CHECK_OK(WriteManifestOf(
      deps, MountManifestPathOf(deps, id, listing->commit_id), entries));
  return ManifestPtr(m);
}

// Fills the record from one of two sources: the source mount's record if its manifest could be
// copied, else the server's listing. Both ways set the base commit and file count from the
// manifest obtained, so record and manifest agree. The state folder for id must exist already.
Result<PreparedFork> PrepareInFolder(clibase::App& app, const Context& ctx,
                                     const LazyHandle& source,
                                     const std::string& dir, const Deps& deps,
                                     const Record& cp, const std::string& id) {
  PreparedFork out;
  mountd::Record& rec = out.record;
  rec.id = id;
  rec.mount_path = dir;
  rec.created_at = NowLocal();
  rec.conversation_id = source.rec.conversation_id;
  if (auto m = CopyLocalManifestToWorkspace(source, id, cp.base_commit, deps)) {
    std::string server = source.rec.server_addr;
    // The local way needs no connection, so a user configuration that cannot be read is tolerated
    // and the address just stays empty.
    if (server.empty()) {
      if (auto user = app.ReadUserConfig()) server = user->server_addr;
    }
    rec.account = source.rec.account;
    rec.slice = source.rec.slice;
    rec.slice_id = source.rec.slice_id;
    rec.definition_hash = source.rec.definition_hash;
    rec.included_paths = source.rec.included_paths;
    rec.server_addr = server;
    rec.base_commit = m->CommitID();
    rec.files = static_cast<int64_t>(mountd::ManifestFileCount(*m));
    out.manifest = m;
  } else {
    // Here the configuration is required, because the address to dial comes from it; a read error
    // ends the preparation.
    VN_TRY(user, app.ReadUserConfig());
    VN_TRY(conn, app.DialServer(ctx, user.server_addr));
    rpc::ChannelCloser closer(conn);
    const Context actx = AuthContextOf(deps, ctx, user);
    VN_TRY(cache, ObjectCacheOf(deps));
    worktree::ReceivedCheckout listing;
    VN_TRY(listed, ListAndKeep(actx, conn, source.rec.Ref(), cp.base_commit,
                               id, deps, cache, &listing, true));
    // Without slice details in the listing, the account, slice, id, hash and included paths keep
    // their defaults.
    if (listing.slice) {
      rec.account = listing.slice->ref().account();
      rec.slice = listing.slice->ref().slice();
      rec.slice_id = listing.slice->id();
      rec.definition_hash = listing.slice->definition_hash();
      for (const auto& p : listing.slice->definition().included_paths()) {
        rec.included_paths.push_back(p);
      }
    }
    rec.server_addr = user.server_addr;
    rec.base_commit = listing.commit_id;
    rec.files = static_cast<int64_t>(mountd::ManifestFileCount(*listed));
    out.manifest = listed;
  }
  // Both writers are checked before either is called, so a record is not written when the state
  // that belongs with it could not be.
  if (!deps.WriteMountRecord || !deps.WriteLazyWorkspaceState) {
    return Fail(UserErr("unsupported", "mount record writers are not configured"));
  }
  VN_CHECK_OK(deps.WriteMountRecord(rec));
  VN_CHECK_OK(deps.WriteLazyWorkspaceState(*out.manifest, rec));
  return out;
}

}  // namespace

// Owns the new state folder until it returns successfully: an error in PrepareInFolder removes the
// folder with everything already written into it. After success the caller has to remove it, as
// ForkIntoNewDir does in its cleanup.
Result<PreparedFork> PrepareForkMountRecord(clibase::App& app,
                                            const Context& ctx,
                                            const LazyHandle& source,
                                            const std::string& dir,
                                            const Deps& deps,
                                            const Record& cp) {
  VN_TRY(id, mountd::NewID());
  const std::string state = MountStateDirOf(deps, id);
  // The folder is created first because the manifest copy or listing is written into it before the
  // record. Mode 0700 keeps it to the owner.
  VN_CHECK_OK(platform::MkdirAll(state, 0700));
  auto out = PrepareInFolder(app, ctx, source, dir, deps, cp, id);
  if (!out) {
    // The separate error code keeps a failed removal from throwing or replacing the error already
    // held in out.
    std::error_code ec;
    std::filesystem::remove_all(state, ec);
  }
  return out;
}

// Returns null for each kind of failure, whether no file, unreadable content or a failed write,
// and gives no reason. Callers treat null as "not available locally" and list the commit on the
// server.
ManifestPtr CopyLocalManifestToWorkspace(const LazyHandle& source,
                                         std::string_view id,
                                         std::string_view commit,
                                         const Deps& deps) {
  auto path = LocalManifestPathForCommit(source, commit, deps);
  if (!path) return nullptr;
  // The file is parsed for this commit before its bytes are copied, so a manifest that does not
  // parse is not spread to another mount. The copy takes the raw bytes rather than encoding the
  // manifest again.
  auto m = lazyfs::ReadManifestFile(*path, std::string(commit));
  if (!m) return nullptr;
  auto bytes = platform::ReadFile(*path);
  if (!bytes) return nullptr;
  // The copy is named for the commit even if it came from the plain "manifest" file, so the first
  // lookup in LocalManifestPathForCommit finds it from then on.
  if (!workspace::WriteAtomicFile(MountManifestPathOf(deps, id, commit), *bytes,
                                  0600)) {
    return nullptr;
  }
  return *m;
}

// Loads at most once per handle on success. Storing the manifest has an effect beyond speed:
// EffectiveBaseCommit then answers from it and no longer from base_commit or the record.
Result<ManifestPtr> LoadHandleManifest(LazyHandle& handle, const Deps& deps) {
  if (handle.manifest) return handle.manifest;
  if (!deps.LoadMountManifest) {
    return Fail(UserErr("unsupported", "manifest loader is not configured"));
  }
  VN_TRY(m, deps.LoadMountManifest(handle.rec));
  handle.manifest = m;
  return m;
}

// Tries three ways in order: the configured callback, the handle's own manifest if the commit is
// its present base, then the server. Only the last uses conn and writes a manifest file from here.
Result<ManifestPtr> LazyListingAtOf(const Context& ctx, Conn conn,
                                    LazyHandle& handle, std::string_view commit,
                                    const Deps& deps, const UserConfig& user) {
  if (deps.LazyListingAt) {
    return deps.LazyListingAt(ctx, conn, handle, commit, user);
  }
  if (commit == handle.EffectiveBaseCommit()) {
    return LoadHandleManifest(handle, deps);
  }
  VN_TRY(cache, ObjectCacheOf(deps));
  worktree::ReceivedCheckout listing;
  return ListAndKeep(AuthContextOf(deps, ctx, user), conn, handle.rec.Ref(),
                     commit, handle.id, deps, cache, &listing, false);
}

// Callers give either a source and an empty id, or an empty source and the id of a prepared
// record.
Status RunForkMount(const Context& ctx, std::string_view source,
                    const std::string& dir, std::string_view id,
                    const Deps& deps, const clibase::Options& opts) {
  if (!deps.RunMount) {
    return Fail(UserErr("unsupported", "mount fork is not configured"));
  }
  return deps.RunMount(ctx, source, dir, id, opts);
}

Result<Config> ReadWorkspaceConfigAt(clibase::App& app, const std::string& dir,
                                     const Deps& deps) {
  if (deps.ReadWorkspaceConfigAt) return deps.ReadWorkspaceConfigAt(dir);
  // The comparison is on the exact text, so another spelling of the current directory takes the
  // longer way through FindRoot below.
  if (dir.empty() || dir == app.Cwd()) return app.ReadWorkspaceConfig();
  auto root = workspace::FindRoot(dir);
  if (!root) return Fail(worktree::TranslateWorkspaceError(root.error()));
  Config cfg;
  auto st = workspace::ReadJSONFile(*root + "/.vn/slice.json", &cfg);
  if (!st) {
    // Only a missing file is reported as not being in a workspace; other read errors are passed on
    // unchanged.
    if (platform::IsNotExist(st.error())) {
      return Fail(UserErr("not_in_workspace", "not in a vornwell workspace",
                          "Run vn init <slice|account:slice>."));
    }
    return Fail(st.error());
  }
  return cfg;
}

// Takes the first base that is not blank, from commit, then state, then cfg, and writes it to all
// three files. With a blank commit, "abc" in the state and "def" in the configuration, all three
// get "abc". cfg and state are copies, so the caller's values do not change.
Status CommitLazyWorkspaceBase(const std::string& root, std::string_view commit,
                               const BaseSnapshotFiles& files, Config cfg,
                               State state) {
  std::string base;
  const std::string given(commit);
  for (const std::string* c : std::initializer_list<const std::string*>{
           &given, &state.base_commit_id, &cfg.base_commit_id}) {
    // Trimming only decides whether a value is blank; the chosen value is stored as given.
    if (!strings::Trim(*c).empty()) {
      base = *c;
      break;
    }
  }
  // If all three are blank, configuration and state are written as they came and the snapshot gets
  // an empty base.
  if (!base.empty()) {
    cfg.base_commit_id = base;
    state.base_commit_id = base;
  }
  const std::string vn = root + "/.vn";
  VN_CHECK_OK(workspace::WriteJSONFile(vn + "/slice.json", cfg, 0644));
  // A lazy workspace keeps its base as JSON; the binary snapshot of a
  // checkout is never written into it.
  VN_CHECK_OK(workspace::WriteBaseSnapshotJSON(vn + "/base_snapshot.json",
                                               workspace::BaseSnapshot{base, files}));
  // The state goes last: an earlier failure returns first, so state.json names the new base only
  // after the configuration and snapshot were written.
  return workspace::WriteJSONFile(vn + "/state.json", state, 0644);
}

Status CommitWorkspaceBaseAt(const std::string& dir, std::string_view commit,
                             const BaseSnapshotFiles& files, const Deps& deps,
                             const Config& cfg, const State& state) {
  if (deps.CommitWorkspaceBaseAt) {
    return deps.CommitWorkspaceBaseAt(dir, commit, files, cfg, state);
  }
  // FindRoot lets dir be a folder below the workspace root; the metadata is written at the root it
  // finds.
  auto root = workspace::FindRoot(dir);
  if (!root) return Fail(worktree::TranslateWorkspaceError(root.error()));
  return CommitLazyWorkspaceBase(*root, commit, files, cfg, state);
}

}  // namespace vn::cmd::checkpoint
