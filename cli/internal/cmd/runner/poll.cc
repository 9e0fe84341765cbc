// `vn runner poll` (hidden): the HTTP job poller on its own, for runners that
// claim action.bash runs_on jobs without the daemon.
#include <fmt/format.h>

#include <chrono>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/internal/checkexec/host.h"
#include "cli/internal/cmd/runner/commands.h"
#include "cli/internal/runnerops/poller.h"
#include "cli/internal/runnerops/upgrade.h"
#include "cli/internal/workspace/metadata.h"
#include "core/strings/strings.h"

namespace vn::cmd::runnercmd {

namespace {

constexpr std::string_view kPollUsage =
    "vn runner poll --account <account> [--daemon-id <id>] [--label "
    "<label>]... [--poll-interval 5s] [--once] [--no-auto-upgrade] "
    "[--auto-upgrade-interval DURATION]";

struct PollFlags {
  std::string account, daemon_id, server_url;
  std::vector<std::string> labels;
  std::chrono::nanoseconds poll_interval = std::chrono::seconds(5);
  bool once = false;
  bool no_auto_upgrade = false;
  std::chrono::nanoseconds auto_upgrade_interval = std::chrono::hours(1);
  bool auto_upgrade_interval_set = false;
};

Status RunPoll(const Builder& b, const Context& ctx, const PollFlags& f) {
  clibase::App& app = b.app();
  const std::string account = strings::Trim(f.account);
  if (account.empty()) {
    return Fail(clibase::UserError(
        "invalid_args", "--account is required",
        "Usage: vn runner poll --account <account> [--daemon-id <id>] "
        "[--label <label>]"));
  }
  VN_TRY(cfg, app.ReadUserConfig());
  if (strings::Blank(cfg.token)) {
    return Fail(clibase::UserError(
        "not_logged_in", "no saved auth token",
        "Sign in with vn auth login or vn auth use-key first."));
  }
  std::shared_ptr<runnerops::AutoUpgrader> upgrader;
  if (!f.once) {
    auto [cfg_up, st] = runnerops::ResolveAutoUpgradeConfig(
        f.no_auto_upgrade, f.auto_upgrade_interval, f.auto_upgrade_interval_set,
        app.Version(), app.HomeDir(), b.deps().ReleasePublicKey, &app.Stderr(),
        b.options().quiet, app.EnvLookup());
    VN_CHECK_OK(st);
    upgrader = std::make_shared<runnerops::AutoUpgrader>(std::move(cfg_up));
  }
  runnerops::PollSettings s;
  if (upgrader) {
    s.maybe_upgrade = [upgrader](const Context& c) {
      return upgrader->MaybeUpgrade(c).upgraded;
    };
  }
  std::string base = strings::Trim(f.server_url);
  while (base.ends_with("/")) base.pop_back();
  s.base_url = base.empty() ? runnerops::ServerHTTPBaseURL(
                                  cfg.server_addr,
                                  b.options().insecure || b.deps().Insecure)
                            : base;
  s.token = strings::Trim(cfg.token);
  s.account = account;
  s.daemon_id = strings::Trim(f.daemon_id);
  s.labels = f.labels;
  s.poll_interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(f.poll_interval);
  s.once = f.once;
  s.version = app.Version();
  s.quiet = b.options().quiet;
  s.err = &app.Stderr();
  s.host = checkexec::EnvHost(app.Environ());
  return runnerops::RunPollLoop(ctx, s);
}

}  // namespace

std::unique_ptr<command::Command> NewPollCommand(const Builder& b) {
  auto cmd = b.New("poll",
                   "Run a lightweight HTTP poller for action.bash runs_on jobs "
                   "(prefer vn runner start --account)",
                   clibase::NoArgs(std::string(kPollUsage)));
  cmd->Hidden = true;
  cmd->Long =
      "Poll Vornwell over outbound HTTPS for queued action.bash runs_on "
      "jobs\nmatching this runner's identity (agent ID, daemon ID, "
      "@account/group\nmemberships, username, or optional --label). For "
      "normal runners, prefer the\nunified command: vn runner start --account "
      "<account> [--label <label>].";
  auto f = std::make_shared<PollFlags>();
  command::FlagSet& fl = cmd->Flags();
  fl.String(&f->account, "account", "",
            "account slug to claim runs_on jobs for");
  fl.String(&f->daemon_id, "daemon-id", "",
            "optional runner daemon ID to claim jobs targeted at that runner");
  fl.StringArray(&f->labels, "label", {},
                 "optional runner label(s) matching action.bash.runs_on "
                 "(admin-authorized)");
  fl.Duration(&f->poll_interval, "poll-interval", std::chrono::seconds(5),
              "poll interval when no job is queued");
  fl.Bool(&f->once, "once", false, "claim and run at most one job, then exit");
  fl.String(&f->server_url, "server-url", "",
            "override HTTP(S) base URL (defaults to signed-in server)");
  fl.Bool(&f->no_auto_upgrade, "no-auto-upgrade", false,
          "disable automatic self-upgrade to newer vn releases while idle "
          "(env VN_RUNNER_AUTO_UPGRADE=0)");
  fl.Duration(&f->auto_upgrade_interval, "auto-upgrade-interval",
              std::chrono::hours(1),
              "how often to check for a newer vn release while idle (env "
              "VN_RUNNER_AUTO_UPGRADE_INTERVAL)");
  cmd->Run = [b, f](command::Command& c, const std::vector<std::string>&) {
    f->auto_upgrade_interval_set = c.Flags().Changed("auto-upgrade-interval");
    return RunPoll(b, c.Context(), *f);
  };
  return cmd;
}

}  // namespace vn::cmd::runnercmd
