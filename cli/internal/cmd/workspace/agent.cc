// `workspace agent-setup`, which projects a slice's agent configuration into
// the coding agents' own settings, and `workspace agent-hook`, which coding
// agents call from their lifecycle hooks and which never fails them.
#include <fmt/format.h>

#include <istream>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/workspace/internal.h"
#include "cli/internal/transcripts/transcripts.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::workspacecmd {

namespace {

// The most of a hook payload that is read.
constexpr size_t kMaxHookPayload = 1 << 20;

}  // namespace

Status RunAgentSetup(clibase::App& app, const std::string& config_path,
                     const std::vector<std::string>& harnesses, bool dry_run,
                     bool conversation_hooks, const Deps& deps,
                     const clibase::Options& opts) {
  worktree::Host host = WorktreeHostOf(deps, &app);
  VN_TRY(out, worktree::RunAgentSetup(host, config_path, harnesses, dry_run,
                                      conversation_hooks));
  if (opts.JSONOutput()) {
    return clibase::WriteJSONOutput(app, opts, out);
  }
  if (!opts.quiet)
    worktree::FormatAgentSetupText(app.Stdout(), out, app.DefaultWebURL());
  return Ok();
}

Status RunAgentHook(clibase::App& app, std::string_view harness,
                    std::string_view event, const clibase::Options& opts) {
  std::string payload;
  std::istream& in = app.Stdin();
  if (in.good() && !clibase::IsTerminal(in)) {
    // The whole input is read, also past the limit, so that the agent that
    // writes it never meets a closed pipe; only then is an oversized one
    // refused.
    size_t total = 0;
    char buf[64 << 10];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      const size_t n = static_cast<size_t>(in.gcount());
      if (total + n <= kMaxHookPayload) payload.append(buf, n);
      total += n;
    }
    if (total > kMaxHookPayload) {
      return Fail(clibase::UserError(
          "hook_payload_too_large",
          fmt::format("the hook event is {} bytes, more than the {} bytes "
                      "one event may hold; it was not recorded",
                      total, kMaxHookPayload),
          "Send the agent's hook events to vn workspace agent-hook one at a "
          "time."));
    }
  }
  if (auto root = ::vn::workspace::FindRoot(app.Cwd());
      root && !encoding::TrimSpace(*root).empty()) {
    (void)transcripts::RecordHookEvent(*root, harness, event, payload);
  }
  if (opts.JSONOutput()) {
    encoding::Json rec = encoding::Json::object();
    rec["ok"] = true;
    return app.WriteJSONOutput(opts, rec);
  }
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
