// The runner's implementation of the command contract: every operation
// forwards to the run's own machinery.
#include "cli/buildinfo.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/dial.h"
#include "cli/runner.h"
#include "cli/session.h"
#include "core/encoding/utf8.h"

namespace vn::cli {

namespace {

class RunnerApp : public clibase::App {
 public:
  explicit RunnerApp(RunPtr run) : run_(std::move(run)) {}

  bool ColorEnabled(const clibase::Options& opts) override {
    return inv().ColorEnabled(opts);
  }
  std::string Cwd() override { return inv().dir; }
  Result<std::shared_ptr<rpc::Channel>> DialServer(
      const Context& ctx, std::string_view addr) override {
    return cli::DialServer(inv(), ctx, addr);
  }
  std::string Getenv(std::string_view name) override {
    return inv().Getenv(name);
  }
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
    return cli::WithSession(*run_, ctx,
                            [&](RunnerSession& s) { return fn(s); });
  }
  Status WriteJSONOutput(const clibase::Options& opts,
                         const encoding::Json& value) override {
    return clibase::WriteJSONOutput(inv().Out(), value, opts);
  }
  Status WriteUserConfig(const workspace::UserConfig& cfg) override {
    return run_->store().WriteUserConfig(cfg);
  }

  const workspace::Store& Workspace() override { return run_->store(); }
  bool Insecure() override { return inv().insecure; }
  Context AuthContext(const Context& ctx,
                      const workspace::UserConfig& cfg) override {
    return cli::AuthContext(ctx, cfg);
  }
  Status WithConfigSession(const Context& ctx, const workspace::UserConfig& cfg,
                           const clibase::SessionFunc& fn) override {
    return cli::WithConfigSession(
        *run_, ctx, [&](RunnerSession& s) { return fn(s); }, cfg);
  }

 private:
  const Invocation& inv() const { return run_->inv(); }
  RunPtr run_;
};

// A log argument as an account-rooted path: absolute paths are cleaned;
// relative ones are read against the workspace's included paths.
Result<std::string> RunnerApp::ResolveCommitLogPath(std::string_view path) {
  std::string p(encoding::TrimSpace(path));
  if (p.empty()) return std::string();
  if (p.starts_with("/")) return workspace::CleanGlobalPath(p);
  auto ws = run_->store().ReadWorkspaceConfig();
  if (!ws) {
    if (clibase::IsUserErrorCode(ws.error(), "not_in_workspace")) {
      return Fail(clibase::UserError(
          "invalid_args", "relative log paths require a workspace",
          "Pass an absolute account-rooted path such as /account/project or "
          "run vn log from inside a workspace."));
    }
    return Fail(ws.error());
  }
  if (ws->included_paths.empty()) {
    return Fail(Error("workspace has no included paths"));
  }
  std::string first = workspace::CleanGlobalPath(ws->included_paths.front());
  if (p == ".") return first;
  std::string rel = p;
  for (char& c : rel) {
    if (c == '\\') c = '/';
  }
  std::string candidate = workspace::CleanGlobalPath(rel);
  if (!workspace::RelPath(candidate, *ws)) {
    candidate = workspace::CleanGlobalPath(first + "/" + rel);
  }
  auto inside = workspace::RelPath(candidate, *ws);
  if (!inside) {
    if (inside.error().Is(workspace::kErrReservedPath)) {
      return Fail(clibase::UserError(
          "reserved_path", "path refers to reserved .vn metadata: " + candidate,
          "Choose a path outside .vn."));
    }
    return Fail(clibase::UserError(
        "outside_slice", "path is outside the workspace slice: " + p,
        "Use a path under the workspace's bound slice."));
  }
  return candidate;
}

}  // namespace

std::shared_ptr<clibase::App> NewRunnerApp(RunPtr run) {
  return std::make_shared<RunnerApp>(std::move(run));
}

}  // namespace vn::cli
