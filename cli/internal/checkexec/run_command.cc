/*
 * Runs a check's command under a deadline and turns the ways it can end into one CheckResult.
 * Output flows chunk by chunk into a capped log, while the process result carries just the exit
 * facts. Those facts are then read together with the state of the derived context, whose expiry
 * outranks whatever status the command returned. A second entry point applies the same
 * process-group settings to a command the caller built.
 */
#include "cli/internal/checkexec/run_command.h"

#include "cli/internal/checkexec/capped_log.h"
#include "core/encoding/duration.h"

namespace vn::checkexec {
namespace {

// The exit status that a kill of the whole group gives every process of it.
constexpr int kGroupKillStatus = 1;

CheckResult Classified(std::string status, int32_t code, std::string summary) {
  CheckResult r;
  r.status = std::move(status);
  r.exit_code = code;
  r.summary = std::move(summary);
  return r;
}

}  // namespace

CheckResult RunCheckCommand(const Context& ctx, const PreparedCommand& cmd,
                            std::chrono::nanoseconds limit,
                            const std::function<void()>& on_stop,
                            std::chrono::nanoseconds wait_delay) {
  auto [run_ctx, cancel] = Context::WithTimeout(ctx, limit);
  CappedBuffer log;
  platform::Command c;
  c.argv = cmd.argv;
  c.env = cmd.env;
  c.dir = cmd.dir;
  c.stdin_mode = platform::Stdio::kNull;
  c.stdout_mode = platform::Stdio::kCapture;
  c.merge_stderr = true;
  c.on_stdout = [&log](std::string_view chunk) { log.Write(chunk); };
  c.max_capture = 1;  // the capped log keeps the output, not the result
  c.wait_delay = wait_delay;
  c.own_process_group = true;
  c.kill_group_on_exit = true;
  c.end_with_caller = true;

  bool stopped = false;
  // More than one branch below may call this for the same run, so the flag keeps on_stop to a
  // single call.
  auto stop = [&] {
    if (stopped) return;
    stopped = true;
    if (on_stop) on_stop();
  };

  const auto start = std::chrono::steady_clock::now();
  auto ran = platform::RunCommand(run_ctx, c);
  const int64_t run_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();

  bool exited_ok = ran && ran->exit_code == 0;
  // The note is written for exit 0 alone; a failing command's log gets no such line.
  if (ran && ran->output_abandoned && exited_ok) {
    log.Write(
        "\nvornwell: the check exited but processes it started kept its "
        "output open for " +
        encoding::FormatDuration(wait_delay) + "; stopped them\n");
  }

  CheckResult r;
  const bool ctx_done = run_ctx.Done();
  const bool deadline =
      ctx_done && run_ctx.Err().error().Is(kErrDeadlineExceeded);
  // Tested first: a command that exits 0 just as the limit passes still counts as timed out.
  if (deadline) {
    stop();
    r = Errored("timed out after " + encoding::FormatDuration(limit));
  } else {
    // After a cancellation on_stop runs even if the command managed to exit 0, which is still
    // classified as passed.
    if (ctx_done) stop();
    if (ran && !exited_ok) {
      stop();
      // A group kill gives 1, another signal gives -1, and a plain exit 3 stays 3 with the summary
      // "exit 3".
      int32_t code = ran->killed        ? kGroupKillStatus
                     : ran->signal != 0 ? -1
                                        : ran->exit_code;
      std::string summary = "exit " + std::to_string(code);
      if (ran->guard_killed) {
        summary = "killed the process that ran it";
      }
      r = Classified(std::string(kStatusFailed), code, std::move(summary));
    } else if (!ran && ctx_done) {
      stop();
      r = Errored(run_ctx.Err().error().Text());
    } else if (!ran) {
      stop();
      r = Errored("failed to start check: " + ran.error().Text());
    } else {
      r = Classified(std::string(kStatusPassed), 0, "exit 0");
    }
  }
  r.log = log.String();
  r.run_ms = run_ms;
  cancel();
  return r;
}

Status RunManagedCommand(const Context& ctx, platform::Command cmd) {
  cmd.own_process_group = true;
  cmd.kill_group_on_exit = true;
  cmd.end_with_caller = true;
  VN_TRY(res, platform::RunCommand(ctx, cmd));
  return res.Err();
}

}  // namespace vn::checkexec
