// The lazy workspaces' state on this machine: the mounts root and the
// daemon's runtime folder of the run, the record and manifest files under
// them, the daemon call, the services a mount server is handed, the base
// file fetch, and the serving entry points, which report mount_unsupported.
#include "cli/internal/cmd/mount/internal.h"
#include "cli/internal/transfer/transfer.h"
#include "cli/mountd/errors.h"
#include "cli/mountd/tree_loader.h"
#include "core/strings/strings.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"

namespace vn::cmd::mount {

// These are process-wide variables rather than plain functions, so the implementation behind them
// can be swapped at run time. A replacement affects every later call through them in the process.
std::function<bool(const std::string&)> is_mounted = mountd::IsMounted;
std::function<Status(const std::string&)> force_unmount = mountd::ForceUnmount;
std::function<Status(const std::string&, const std::vector<lazyfs::BaseEntry>&)>
    write_manifest = mountd::WriteManifest;

// The other helpers here derive their paths from this one on each call, so the record, its
// manifest and the state folder agree on one root as long as deps and the environment do not
// change in between.
std::string MountsRoot(clibase::App& app, const Deps& deps) {
  return mountd::MountsRoot(deps.Home, app.HomeDir(),
                            [&app](std::string_view k) { return app.Getenv(k); });
}

// Gives the redirect checks the two folders they have to know about: the user's home and the
// mounts root.
mountd::RedirectGuards RedirectGuardsOf(clibase::App& app, const Deps& deps) {
  return {app.HomeDir(), MountsRoot(app, deps)};
}

std::string RuntimeDir(clibase::App& app, const Deps& deps) {
  // Unlike the mounts root, this also depends on deps.Env. The daemon is looked up here, so a
  // caller and its daemon must arrive at the same folder to find each other.
  return mountd::RuntimeDir(
      deps.Home, app.HomeDir(), deps.Env,
      [&app](const std::string& k) { return app.Getenv(k); });
}

std::string StateDir(clibase::App& app, const Deps& deps, std::string_view id) {
  return mountd::StateDir(MountsRoot(app, deps), id);
}

std::string VnDir(clibase::App& app, const Deps& deps, std::string_view id) {
  return mountd::VnDir(MountsRoot(app, deps), id);
}

std::string ManifestPath(clibase::App& app, const Deps& deps,
                         std::string_view id, std::string_view commit) {
  return mountd::ManifestPath(MountsRoot(app, deps), id, commit);
}

Result<mountd::Record> ReadRecord(clibase::App& app, const Deps& deps,
                                  std::string_view id) {
  return mountd::ReadRecord(MountsRoot(app, deps), id);
}

Status WriteRecord(clibase::App& app, const Deps& deps,
                   const mountd::Record& rec) {
  return mountd::WriteRecord(MountsRoot(app, deps), rec);
}

Result<std::vector<mountd::Record>> Records(clibase::App& app,
                                            const Deps& deps) {
  return mountd::Records(MountsRoot(app, deps));
}

// The current folder is passed along with the target, which is how a command run inside a
// workspace can leave the target empty.
Result<mountd::Record> FindRecord(clibase::App& app, const Deps& deps,
                                  std::string_view target) {
  return mountd::FindRecord(MountsRoot(app, deps), app.Cwd(), target);
}

Result<ManifestPtr> LoadManifest(clibase::App& app, const Deps& deps,
                                 const mountd::Record& rec) {
  return mountd::LoadManifest(MountsRoot(app, deps), rec);
}

Status CallDaemon(clibase::App& app, const Deps& deps, std::string_view id,
                  const mountd::ControlRequest& req,
                  mountd::ControlReply* reply) {
  return mountd::CallDaemon(RuntimeDir(app, deps), id, req, reply);
}

worktree::DaemonViewDeps DaemonViewDepsOf(clibase::App& app, const Deps& deps) {
  worktree::DaemonViewDeps d;
  d.mounts_root = MountsRoot(app, deps);
  d.object_cache = deps.ObjectCache;
  // The runtime folder is worked out now and captured by value, so the callback stays valid after
  // app and deps are gone.
  d.call_daemon = [runtime = RuntimeDir(app, deps)](
                      std::string_view id, const mountd::ControlRequest& req,
                      mountd::ControlReply* reply) {
    return mountd::CallDaemon(runtime, id, req, reply);
  };
  return d;
}

// ---- The user configuration of a mount server ----

Result<UserConfig> UserConfigCache::Get() {
  // The cached configuration is reused only while everything it was read from looks the same: the
  // path, the token and server overrides, and the file's identity. These are collected before the
  // lock is taken; the lock guards the cached fields and is held during a reload, so concurrent
  // callers do not read the file side by side.
  const std::string path = app_->UserConfigPath();
  const std::string token = strings::Trim(app_->Getenv("VN_TOKEN"));
  const std::string server = clibase::ServerAddrOverride(app_->EnvLookup());
  // Must come before the file is read. If the file changes between the two, the stored details are
  // the older ones, so the next call sees a difference and reads again.
  auto info = platform::Stat(path);
  std::lock_guard lock(mu_);
  if (!info) {
    // Without a file only a token from the environment makes a result worth keeping. Otherwise,
    // and when the file cannot be examined, the read is repeated on each call and its own error
    // reaches the caller.
    if (!platform::IsNotExist(info.error()) || token.empty()) {
      return app_->ReadUserConfig();
    }
    // An empty info_ in a loaded cache means the entry was made while no file existed, so an entry
    // read from a file is not reused once that file is gone.
    if (loaded_ && !info_ && path_ == path && env_token_ == token &&
        env_server_ == server) {
      return cfg_;
    }
    VN_TRY(cfg, app_->ReadUserConfig());
    loaded_ = true;
    path_ = path;
    env_token_ = token;
    env_server_ = server;
    info_.reset();
    cfg_ = cfg;
    return cfg;
  }
  // Device and inode notice a file that was replaced by another one; size and modification time
  // notice an edit in place.
  if (loaded_ && path_ == path && env_token_ == token &&
      env_server_ == server && info_ && info_->dev == info->dev &&
      info_->ino == info->ino && info_->size == info->size &&
      info_->mtime_ns == info->mtime_ns) {
    return cfg_;
  }
  // A failed read returns here before any field is touched, so the earlier entry stays whole and
  // the failure is not cached.
  VN_TRY(cfg, app_->ReadUserConfig());
  loaded_ = true;
  path_ = path;
  env_token_ = token;
  env_server_ = server;
  info_ = *info;
  cfg_ = cfg;
  return cfg;
}

// The callbacks may run long after this returns, so they share ownership of a copy of deps and of
// one configuration cache instead of referring to the arguments.
MountEnvironment MountEnv(AppPtr app, const Context& ctx, const Deps& deps) {
  auto shared = std::make_shared<const Deps>(deps);
  auto users = std::make_shared<UserConfigCache>(app);
  MountEnvironment env;
  env.Home = deps.Home;
  env.MountsRoot = MountsRoot(*app, deps);
  env.RuntimeDir = RuntimeDir(*app, deps);
  // Either source is enough. The second is tested for being set first, since calling an empty
  // std::function throws.
  env.Insecure = deps.Insecure ||
                 (deps.InsecureFromContext && deps.InsecureFromContext(ctx));
  env.ObjectCache = deps.ObjectCache;
  env.PruneObjectCache = deps.PruneObjectCache;
  env.DialLazy = deps.DialLazy;
  env.FetchBaseFiles =
      [shared, users](const Context& c, Conn conn, const v1::SliceRef& ref,
                      std::string_view commit,
                      const std::vector<lazyfs::BaseEntry>& entries,
                      ObjectCachePtr cache) -> Result<mountd::FetchTotals> {
    // Asked for on each fetch, so a new sign-in is picked up while the server keeps running. A
    // configuration error fails this fetch alone.
    VN_TRY(cfg, users->Get());
    return FetchBaseFilesWithOptions(AuthContextOf(*shared, c, cfg), conn, ref,
                                     commit, entries, cache,
                                     BaseFetchOptions{true});
  };
  // Takes a copy of the root computed above, so the state is written to the same place the
  // environment reports.
  env.WriteWorkspaceState = [root = env.MountsRoot](
                                const lazyfs::Manifest& m,
                                const mountd::Record& rec) {
    return WriteLazyWorkspaceState(root, m, rec);
  };
  env.AuthContext = [shared, users](const Context& c) -> Result<Context> {
    VN_TRY(cfg, users->Get());
    return AuthContextOf(*shared, c, cfg);
  };
  return env;
}

// ---- Serving ----

Status ServeMount(AppPtr app, const Context& ctx, bool, const std::function<void()>&,
                  const Deps& deps, const mountd::Record&) {
  (void)MountEnv(std::move(app), ctx, deps);
  return Fail(mountd::MountUnsupported());
}

Status AttachViaSupervisor(AppPtr app, const Deps& deps,
                           const mountd::Record&) {
  (void)MountEnv(std::move(app), Context::Background(), deps);
  return Fail(mountd::MountUnsupported());
}

Status RunSupervisor(AppPtr app, const Context& ctx, const Deps& deps) {
  (void)MountEnv(std::move(app), ctx, deps);
  return Fail(mountd::MountUnsupported());
}

Status RunSupervisorTakeover(AppPtr app, const Context& ctx, const Deps& deps) {
  (void)MountEnv(std::move(app), ctx, deps);
  return Fail(mountd::MountUnsupported());
}

// ---- Fetching base files ----

Result<mountd::FetchTotals> FetchBaseFilesWithOptions(
    const Context& ctx, Conn conn, const v1::SliceRef& ref,
    std::string_view commit, std::span<const lazyfs::BaseEntry> entries,
    ObjectCachePtr cache, BaseFetchOptions opts) {
  transfer::FetchRequest req;
  req.commit_id = std::string(commit);
  for (const auto& e : entries) {
    // The hash and size come from the manifest entry, so the transfer knows what to expect for
    // each path without another listing.
    req.targets.push_back({e.path, e.content_hash, e.size});
  }
  req.skip_existing_check = opts.skip_existing_check;
  req.verify_existing_hashes = false;
  // One worker per call, because FetchConcurrently already runs parts side by side; more workers
  // here would multiply with that.
  req.workers = 1;
  v1::RepositoryServiceClient repo(conn);
  v1::BlobServiceClient blob(conn);
  // The manager only borrows the clients, the slice and the cache, which is fine as it is used up
  // within this function.
  transfer::Manager m{&repo, &blob, &ref, cache.get()};
  transfer::FetchResult res;
  Status st = m.FetchFilesToCache(ctx, req, &res);
  // Totals are returned only for a complete success; a count reached before the failure is
  // dropped.
  if (!st) return Fail(st.error());
  return mountd::FetchTotals{res.fetched_files, res.fetched_bytes};
}

Result<mountd::FetchTotals> FetchConcurrently(
    const Context& ctx, Conn conn, const v1::SliceRef& ref,
    std::string_view commit, const std::vector<lazyfs::BaseEntry>& entries,
    ObjectCachePtr cache) {
  return mountd::FetchConcurrently(
      ctx, entries,
      [&](const Context& c, std::span<const lazyfs::BaseEntry> part) {
        // May run for several parts at once. Each run makes its own request and clients and shares
        // only the connection and the cache, so keep changeable state out of this callback.
        return FetchBaseFilesWithOptions(c, conn, ref, commit, part, cache,
                                         BaseFetchOptions{true});
      });
}

}  // namespace vn::cmd::mount
