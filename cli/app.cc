// The runner's implementation of the command contract: every operation
// forwards to the run's own machinery.
#include "cli/buildinfo.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/dial.h"
#include "cli/internal/cmd/history/history.h"
#include "cli/internal/worktree/host.h"
#include "cli/runner.h"
#include "cli/session.h"
#include "core/encoding/utf8.h"

namespace vn::cli {

namespace {

// Adapts one run to the clibase::App interface, so that command code can work without knowing the
// runner's types. Streams, environment, folders and flags come from the run's invocation,
// configuration goes through its store, and dialing and sessions go to the functions of vn::cli.
// The object keeps no state besides the run, so whatever changes in the run shows through at the
// next call.
class RunnerApp : public clibase::App {
 public:
  explicit RunnerApp(RunPtr run) : run_(std::move(run)) {}

  bool ColorEnabled(const clibase::Options& opts) override {
    return inv().ColorEnabled(opts);
  }
  std::string Cwd() override { return inv().dir; }
  Result<std::shared_ptr<rpc::Channel>> DialServer(
      const Context& ctx, std::string_view addr) override {
    // The cli:: qualifier is needed: inside the class the plain name finds this member, which
    // hides the namespace function. The same holds for WithSession, AuthContext and
    // WithConfigSession below.
    return cli::DialServer(inv(), ctx, addr);
  }
  std::string Getenv(std::string_view name) override {
    return inv().Getenv(name);
  }
  std::vector<std::string> Environ() override { return inv().Environ(); }
  std::string HomeDir() override { return inv().home; }
  Result<workspace::UserConfig> ReadPartialUserConfig() override {
    return run_->store().ReadPartialUserConfig();
  }
  Result<workspace::UserConfig> ReadUserConfig() override {
    return run_->store().ReadUserConfig();
  }
  Result<workspace::Config> ReadWorkspaceConfig() override {
    return run_->store().ReadWorkspaceConfig();
  }
  Result<std::string> ResolveCommitLogPath(std::string_view path) override;
  std::ostream& Stderr() override { return inv().Err(); }
  std::istream& Stdin() override { return inv().In(); }
  std::ostream& Stdout() override { return inv().Out(); }
  std::string UserConfigPath() override {
    return run_->store().UserConfigPath();
  }
  std::string Version() override { return AppVersion(); }
  Status WithSession(const Context& ctx,
                     const clibase::SessionFunc& fn) override {
    // The lambda bridges the two callback types by passing the RunnerSession on as the session
    // type that SessionFunc takes. It captures fn by reference, so it may only be called while
    // this call is still running.
    return cli::WithSession(*run_, ctx,
                            [&](RunnerSession& s) { return fn(s); });
  }
  Status WriteJSONOutput(const clibase::Options& opts,
                         const encoding::Json& value) override {
    // Writes to the invocation's output stream rather than straight to the process's standard
    // output, so redirected output covers JSON as well.
    return clibase::WriteJSONOutput(inv().Out(), value, opts);
  }
  Status WriteUserConfig(const workspace::UserConfig& cfg) override {
    return run_->store().WriteUserConfig(cfg);
  }

  // Returns a reference to the run's own store, not a copy, so callers must not keep it beyond the
  // life of the run.
  const workspace::Store& Workspace() override { return run_->store(); }
  bool Insecure() override { return inv().insecure; }
  Context AuthContext(const Context& ctx,
                      const workspace::UserConfig& cfg) override {
    return cli::AuthContext(ctx, cfg);
  }
  Status WithConfigSession(const Context& ctx, const workspace::UserConfig& cfg,
                           const clibase::SessionFunc& fn) override {
    // Works like WithSession, but with the user configuration that the caller supplies, passed
    // after the callback.
    return cli::WithConfigSession(
        *run_, ctx, [&](RunnerSession& s) { return fn(s); }, cfg);
  }

 private:
  // Dereferences run_ without a check, so the adapter must be built with a non-null run.
  const Invocation& inv() const { return run_->inv(); }
  RunPtr run_;
};

// A log argument as an account-rooted path, by the history commands' rules
// with the working tree's resolver of workspace paths.
Result<std::string> RunnerApp::ResolveCommitLogPath(std::string_view path) {
  // Only the path resolver is filled in here; the other members of deps keep their defaults. A
  // history function that comes to need another one must have it set here too.
  cmd::history::Deps deps;
  deps.WorkspaceInputToGlobalPath = [](const workspace::Config& cfg,
                                       std::string_view input) {
    // The argument order differs between the two sides: the hook receives the configuration first,
    // while the worktree function takes the input first.
    return worktree::InputToGlobalPath(input, cfg);
  };
  // Passes this object as the App, so the history code reaches the run through the same interface
  // that commands use.
  return cmd::history::ResolveCommitLogPath(*this, path, deps);
}

}  // namespace

// The one way to get the adapter from outside, since its class is local to this file; callers hold
// it as a clibase::App.
std::shared_ptr<clibase::App> NewRunnerApp(RunPtr run) {
  return std::make_shared<RunnerApp>(std::move(run));
}

}  // namespace vn::cli
