/*
 * Builds the record through which the runner commands dial, authenticate and write check trees.
 * Closures that need the run or the App share ownership of it, so they stay valid after the record
 * is returned and read the invocation when they are called. The release key and the insecure flag
 * are instead copied once, while the record is built. Check trees can be written in two ways: by
 * calls that each name their destination, or through a writer bound to one fresh root.
 */
#include "cli/wiring/runner_deps.h"

#include "cli/address.h"
#include "cli/buildinfo.h"
#include "cli/internal/cmd/doctor/doctor.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/store.h"
#include "cli/invocation.h"
#include "cli/wiring/run_cache.h"
#include "cli/wiring/worktree_host.h"

namespace vn::cli {

cmd::runnercmd::Deps RunnerDeps(const CommandEnv& env) {
  RunPtr run = env.run;
  std::shared_ptr<clibase::App> app = env.app;
  cmd::runnercmd::Deps d;
  d.ReleasePublicKey = std::string(BuildReleasePublicKey());
  d.ObjectCache = [run] { return ObjectCacheOf(run); };
  d.Dial = [run](const Context& ctx, std::string_view addr) {
    return DialServer(run->inv(), ctx, addr);
  };
  // This copies the function held by Dial, so it must come after that assignment; a later change
  // to Dial would not reach it.
  d.DialStream = d.Dial;
  d.DialLazy = [run](std::string_view addr, bool plaintext) {
    // The caller passes no context, so no deadline or cancellation of its own reaches this dial.
    // The plaintext choice travels as a marker on the context.
    Context ctx = Context::Background();
    if (plaintext) ctx = WithInsecureMarker(ctx);
    return DialServerLazy(run->inv(), ctx, addr);
  };
  d.AuthContext = [app](const Context& ctx, const workspace::UserConfig& cfg) {
    return app->AuthContext(ctx, cfg);
  };
  d.UsesNonLoopbackTLS = [run](std::string_view addr) {
    return run->inv().ParseDialTarget(addr, run->inv().insecure)
        .NonLoopbackTLS();
  };
  d.InsecureFromContext = [](const Context& ctx) {
    return InsecureFromContext(ctx);
  };
  d.EnvServerAddr = [app] {
    return clibase::ServerAddrOverride(app->EnvLookup());
  };
  d.CheckTreeWriter.EnsureDir = [](const std::string& dest,
                                   std::string_view rel) {
    return EnsureConfinedDir(dest, rel);
  };
  d.CheckTreeWriter.WriteFile =
      [](const std::string& dest, std::string_view rel, uint32_t mode,
         std::string_view content) -> Result<runnerd::WrittenFile> {
    VN_TRY(placed, WriteConfinedWorkspaceFile(dest, rel, mode, content));
    return runnerd::WrittenFile{placed.abs_path, placed.written};
  };
  // A check's workspace is made empty for its tree: one writer holds it open
  // and makes each file at its own name, where a write of its own would open
  // the folder, walk its parents, look at the path, and write a temporary
  // file renamed over it.
  d.CheckTreeWriter.ForFreshRoot = [](const std::string& dest)
      -> Result<std::shared_ptr<const runnerd::CheckTreeWriter>> {
    auto made = workspace::ConfinedWriter::New(dest, false);
    if (!made) return Fail(workspace::TranslateWorkspaceError(made.error()));
    (*made)->SetFreshRoot(true);
    // Both closures below share this one writer, which lives until the last of them is gone.
    std::shared_ptr<workspace::ConfinedWriter> w = std::move(*made);
    auto bound = std::make_shared<runnerd::CheckTreeWriter>();
    // The destination argument is ignored, here and in WriteFile, because the writer is already
    // bound. After ForFreshRoot("/a"), a WriteFile call naming "/b" and "x" still writes x under
    // /a.
    bound->EnsureDir = [w](const std::string&,
                           std::string_view rel) -> Result<std::string> {
      auto dir = w->EnsureDir(rel);
      if (!dir) return Fail(workspace::TranslateWorkspaceError(dir.error()));
      return dir;
    };
    bound->WriteFile =
        [w](const std::string&, std::string_view rel, uint32_t mode,
            std::string_view content) -> Result<runnerd::WrittenFile> {
      auto placed = w->WriteFromReader(rel, mode, workspace::ReaderOf(content));
      if (!placed)
        return Fail(workspace::TranslateWorkspaceError(placed.error()));
      return runnerd::WrittenFile{placed->abs_path, placed->written};
    };
    return bound;
  };
  d.Insecure = run->inv().insecure;
  d.DescribeToken = [](std::string_view token) {
    cmd::doctor::TokenDescription t = cmd::doctor::DescribeToken(token);
    // The pair's order is the contract here: kind first, expiry second.
    return std::make_pair(t.Kind, t.Expiry);
  };
  return d;
}

}  // namespace vn::cli
