// `workspace agent-setup`, which projects a slice's agent configuration into
// the coding agents' own settings, and `workspace agent-hook`, which coding
// agents call from their lifecycle hooks and which never fails them.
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
    payload.resize(kMaxHookPayload);
    in.read(payload.data(), static_cast<std::streamsize>(payload.size()));
    payload.resize(static_cast<size_t>(in.gcount()));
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
