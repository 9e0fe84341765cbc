// Host checks under the real bash and dash: outcomes, time limits that stop
// the whole process group, the capped log, the environment filter and the
// confinement of the working folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "cli/internal/checkexec/checkexec.h"
#include "cli/internal/checkexec/confine.h"
#include "contracts/secretmask/secretmask.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "testing/testutil/testutil.h"

namespace vn::checkexec {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

// A host over the process's environment plus extras, whose shells are the
// real dash and bash whatever PATH says.
Host TestHost(std::vector<std::string> extra = {}) {
  // Extras go after the process's entries because EnvHost lets the last entry of a name win, so a
  // test can override a variable the process already has.
  std::vector<std::string> env = platform::Environ();
  env.insert(env.end(), extra.begin(), extra.end());
  Host h = EnvHost(std::move(env));
  h.look_path = [](std::string_view name) -> Result<std::string> {
    if (name == "sh") return std::string("/bin/dash");
    if (name == "bash") return std::string("/bin/bash");
    return Fail(kErrNotFound, "exec: not found: " + std::string(name));
  };
  return h;
}

checks::CheckSpec Spec(std::string run) {
  checks::CheckSpec s;
  s.name = "unit";
  s.run = std::move(run);
  return s;
}

// Whether the process named in the file still runs (a zombie waiting for
// init to reap it does not), allowing a moment for the kill to land.
bool PidAlive(const std::string& pidfile) {
  std::string text = testutil::ReadAll(pidfile);
  // std::stoi throws on empty text, so an empty pid file is answered here as not running.
  if (text.empty()) return false;
  const std::string stat = "/proc/" + std::to_string(std::stoi(text)) + "/stat";
  // Up to 40 looks 50 ms apart give the kill about two seconds to take effect before the process
  // counts as alive.
  for (int i = 0; i < 40; ++i) {
    std::string s = testutil::ReadAll(stat);
    // The program name stands in brackets and may hold brackets itself, so the last one is sought
    // and the state letter is two characters on: in "7 (sleep) S 1" the bracket is at 8 and S at
    // 10.
    size_t paren = s.rfind(')');
    if (s.empty() || paren == std::string::npos || s.size() < paren + 3 ||
        s[paren + 2] == 'Z' || s[paren + 2] == 'X') {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Each row goes through Run with the shell picked by VORNWELL_HOST_SHELL, so one command can show
// how the shells differ: false | true passes under sh, where the last command decides, and fails
// under bash with pipefail.
TEST(HostCheck, OutcomesUnderDashAndBash) {
  TempDir ws;
  struct Case {
    std::string shell, run, status;
    int code;
  };
  const Case cases[] = {
      {"sh", "true", "passed", 0},
      {"sh", "exit 3", "failed", 3},
      {"sh", "false | true", "passed", 0},  // no pipefail in sh -c
      {"bash", "false | true", "failed", 1},
      {"bash", "echo $UNSET_VARIABLE_X", "failed", 1},  // -u
      {"bash", "exit 0", "passed", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell + ": " + c.run);
    Host h = TestHost({"VORNWELL_HOST_SHELL=" + c.shell});
    auto r = checkexec::Run(Context::Background(), h, ws.path(), Spec(c.run));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->exit_code, c.code);
    EXPECT_EQ(r->summary, "exit " + std::to_string(c.code));
    EXPECT_EQ(r->runtime, "host");
  }
}

TEST(HostCheck, TimeLimitStopsTheWholeGroup) {
  TempDir ws;
  // The background shell starts a sleep of its own, so the process whose id is written is a
  // grandchild of the check's shell; stopping only the direct child would leave it running.
  checks::CheckSpec s = Spec(
      "sh -c 'sleep 300 & echo $! > grandchild.pid; wait' & echo started; "
      "sleep 300");
  s.timeout = std::chrono::milliseconds(1500);
  auto r = checkexec::Run(Context::Background(), TestHost(), ws.path(), s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, "errored");
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->summary, "timed out after 1.5s");
  EXPECT_EQ(r->log, "started\n");
  // Both sleeps last 300 seconds, so a run of under ten shows that the limit ended it and nothing
  // waited for them.
  EXPECT_LT(r->run_ms, 10000);
  EXPECT_FALSE(PidAlive(ws / "grandchild.pid"));
}

TEST(HostCheck, ProcessesHoldingTheOutputAreStoppedAfterTheWaitDelay) {
  TempDir ws;
  // The background sleep inherits the shell's output and keeps it open after the shell has exited,
  // which is what makes the run wait. ${CODE} is left for the shell to expand, so one prepared
  // command serves both exit codes.
  auto cmd = *HostShellCommand(
      TestHost(), "sleep 300 & echo $! > " + ws / "bg.pid" + "; echo out; exit " +
                      "${CODE}");
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    PreparedCommand c = cmd;
    c.dir = ws.path();
    c.env = {"CODE=" + std::to_string(code), "PATH=/usr/bin:/bin"};
    CheckResult r = RunCheckCommand(Context::Background(), c,
                                    std::chrono::seconds(60), nullptr,
                                    std::chrono::milliseconds(700));
    EXPECT_FALSE(PidAlive(ws / "bg.pid"));
    EXPECT_GE(r.run_ms, 600);
    if (code == 0) {
      EXPECT_EQ(r.status, "passed");
      // The note on stopped processes is added for the passing check; the failing one, below,
      // keeps its log as written.
      EXPECT_EQ(r.log,
                "out\n\nvornwell: the check exited but processes it started "
                "kept its output open for 700ms; stopped them\n");
    } else {
      EXPECT_EQ(r.status, "failed");
      EXPECT_EQ(r.summary, "exit 1");
      EXPECT_EQ(r.log, "out\n");
    }
  }
}

TEST(HostCheck, CancellingStopsTheGroupAndRunsTheStopAction) {
  TempDir ws;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cancel();
  });
  PreparedCommand c = *HostShellCommand(TestHost(), "sleep 300");
  c.dir = ws.path();
  int stops = 0;
  CheckResult r =
      RunCheckCommand(ctx, c, std::chrono::seconds(60), [&] { ++stops; });
  // Cancelling counts as a failure with exit 1, unlike a time limit, which gives errored and -1.
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.summary, "exit 1");
  EXPECT_EQ(stops, 1);

  // The stop action also runs when the program cannot be started, so the count goes from 1 to 2.
  PreparedCommand missing{{"/nonexistent/program"}, ws.path(), {}};
  r = RunCheckCommand(Context::Background(), missing, std::chrono::seconds(5),
                      [&] { ++stops; });
  EXPECT_EQ(r.status, "errored");
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_TRUE(r.summary.starts_with("failed to start check: ")) << r.summary;
  EXPECT_EQ(stops, 2);
}

TEST(HostCheck, LongLogsAreCappedAndSecretsCanBeMaskedWhole) {
  TempDir ws;
  // The secret is printed before and after 2 MiB of filler, so one copy lies in the kept head and
  // the other in the kept tail.
  checks::CheckSpec s = Spec(
      "printf 'token=%s\\n' \"$SECRET\"; head -c 2097152 /dev/zero | tr '\\0' "
      "a; printf '\\nlast token=%s\\n' \"$SECRET\"");
  s.env = checks::Env{{"SECRET", "s3cr3t-value-42"}};
  auto r = checkexec::Run(Context::Background(), TestHost(), ws.path(), s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, "passed");
  // The first line is 6 + 15 + 1 = 22 bytes, the filler is 2097152, and the last part is a
  // newline, 11 bytes of text, the 15-byte value and a newline, 28 in all.
  const size_t total = 22 + 2097152 + 28;
  EXPECT_NE(r->log.find("\n[check log truncated: " +
                        std::to_string(total - CappedBuffer::kHeadBytes -
                                       CappedBuffer::kTailBytes) +
                        " bytes omitted]\n"),
            std::string::npos);
  EXPECT_TRUE(r->log.starts_with("token=s3cr3t-value-42\n"));
  std::vector<std::string> secrets = {"s3cr3t-value-42"};
  std::string masked = secretmask::Mask(secretmask::New(secrets), r->log);
  EXPECT_EQ(masked.find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(masked.ends_with("last token=***\n"));
}

TEST(HostCheck, EnvironmentIsFiltered) {
  TempDir ws;
  Host h = TestHost({"LD_PRELOAD=/evil.so", "BASH_ENV=/evil.sh",
                     "VN_TOKEN=host-token", "VORNWELL_RUNNER_TOKEN=rt",
                     "KEEP_ME=yes", "Dyld_Insert_Libraries=x"});
  checks::CheckSpec s = Spec("env");
  // KEEP_ME is set on both sides: the check's value replaces the host's, so KEEP_ME=yes must not
  // appear next to it.
  s.env = checks::Env{{"CHECK_VAR", "1"}, {"KEEP_ME", "overridden"}};
  auto r = checkexec::Run(Context::Background(), h, ws.path(), s);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  for (std::string_view gone :
       {"LD_PRELOAD", "BASH_ENV", "VN_TOKEN", "VORNWELL_RUNNER_TOKEN",
        "Dyld_Insert_Libraries", "KEEP_ME=yes"}) {
    EXPECT_EQ(r->log.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(r->log.find("CHECK_VAR=1\n"), std::string::npos);
  EXPECT_NE(r->log.find("KEEP_ME=overridden\n"), std::string::npos);

  // The switch lets VN_TOKEN through; its value is trimmed and read without regard to case.
  Host allow = TestHost({"VN_TOKEN=host-token", "VN_AGENT_ALLOW_VN_TOKEN= TRUE "});
  r = checkexec::Run(Context::Background(), allow, ws.path(), Spec("env"));
  EXPECT_NE(r->log.find("VN_TOKEN=host-token\n"), std::string::npos);

  // A blocked name that the check itself sets is refused with an error, whereas LD_PRELOAD and
  // BASH_ENV from the host were dropped above without one.
  for (std::string blocked : {"ld_preload", "LD_LIBRARY_PATH", "IFS", "BASH_ENV"}) {
    checks::CheckSpec b = Spec("true");
    b.env = checks::Env{{blocked, "x"}};
    auto err = checkexec::Run(Context::Background(), h, ws.path(), b);
    ASSERT_FALSE(err.has_value()) << blocked;
    EXPECT_EQ(err.error().Text(), "env variable \"" + blocked +
                                      "\" is not permitted in check "
                                      "environment");
  }
  // An entry is dropped for a DYLD_ name, a newline in its value or an empty name, which leaves
  // one of the four.
  auto client = ContainerClientEnv(
      EnvHost({"DYLD_X=1", "BAD=a\nb", "=x", "OK=1"}));
  EXPECT_EQ(client, std::vector<std::string>{"OK=1"});
}

TEST(HostCheck, ManagedCommandsLeaveNothingRunning) {
  TempDir t;
  auto script = HostScriptCommand(
      TestHost(), t.path(), "sleep 300 & echo $! > " + t / "bg.pid" + "\nexit 0\n");
  ASSERT_TRUE(script.has_value()) << script.error().Text();
  platform::Command c;
  c.argv = script->first.argv;
  c.dir = t.path();
  c.stdout_mode = platform::Stdio::kNull;
  c.stderr_mode = platform::Stdio::kNull;
  EXPECT_TRUE(RunManagedCommand(Context::Background(), c).has_value());
  EXPECT_FALSE(PidAlive(t / "bg.pid"));

  // A managed command that overruns its context gives an error that can be told apart as a
  // deadline; a non-zero exit gives one with the status in its text.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(),
                                            std::chrono::milliseconds(300));
  c.argv = {"/bin/sh", "-c", "sleep 300"};
  auto s = RunManagedCommand(ctx, c);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(s.error().Is(kErrDeadlineExceeded)) << s.error().Text();
  c.argv = {"/bin/sh", "-c", "exit 4"};
  EXPECT_EQ(RunManagedCommand(Context::Background(), c).error().Text(),
            "exit status 4");
}

TEST(HostCheck, ShellChoice) {
  // This lookup knows only sh, so an unset choice settles on sh, while an explicit bash fails
  // instead of falling back to it.
  auto look = [](std::string_view n) -> Result<std::string> {
    if (n == "sh") return std::string("/bin/sh");
    return Fail(kErrNotFound, "not found");
  };
  EXPECT_EQ(ResolveHostShell("", look)->kind, "sh");
  EXPECT_EQ(ResolveScriptShell("", look)->kind, "sh");
  auto none = [](std::string_view) -> Result<std::string> {
    return Fail(kErrNotFound, "not found");
  };
  EXPECT_EQ(ResolveScriptShell("", none)->program, "bash");
  EXPECT_EQ(ResolveHostShell(" Bash ", TestHost().look_path)->kind, "bash");
  EXPECT_EQ(ResolveHostShell("zsh", look).error().Text(),
            "invalid host shell \"zsh\" (expected sh or bash)");
  EXPECT_EQ(ResolveHostShell("pwsh", look).error().Text(),
            "invalid host shell \"pwsh\" (expected sh or bash)");
  EXPECT_EQ(ResolveHostShell("bash", look).error().Text(),
            "configured host shell \"bash\" not found on PATH "
            "(VORNWELL_HOST_SHELL=bash)");

  TempDir t;
  auto script = ResolveScriptShell("bash", TestHost().look_path)
                    ->ScriptCommand(t.path(), "echo hi\n");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->first.argv,
            (std::vector<std::string>{"/bin/bash", "-euo", "pipefail",
                                      t / "script.sh"}));
  EXPECT_EQ(platform::Stat(t / "script.sh")->Perm(), 0700u);
}

TEST(HostCheck, HostRunsCanBeForbidden) {
  TempDir ws;
  for (std::string v : {"True", " 1 "}) {
    // Both values are accepted, since the switch is trimmed and lower-cased before the comparison;
    // yes, further down, is not among the accepted words.
    Host h = TestHost({"VORNWELL_CHECKS_REQUIRE_CONTAINER=" + v});
    auto r = checkexec::Run(Context::Background(), h, ws.path(), Spec("true"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(),
              "check \"unit\" must declare an image or setup: host-mode "
              "execution is disabled on this daemon");
    // RunHost and HostScriptCommand keep the ban themselves, so calling them without going through
    // Run does not get past it.
    EXPECT_FALSE(RunHost(Context::Background(), h, ws.path(),
                         std::chrono::seconds(5), Spec("true"))
                     .has_value());
    EXPECT_FALSE(HostScriptCommand(h, ws.path(), "true").has_value());
    checks::CheckSpec svc = Spec("true");
    svc.services.push_back({.name = "db", .image = "busybox"});
    auto sr = checkexec::Run(Context::Background(), h, ws.path(), svc);
    // A host check with services gives a result with a summary here, not an error as the plain
    // check above does.
    ASSERT_TRUE(sr.has_value());
    EXPECT_EQ(sr->summary,
              "services need a containerized check (image or build)");
  }
  Host yes = TestHost({"VORNWELL_CHECKS_REQUIRE_CONTAINER=yes"});
  EXPECT_EQ(checkexec::Run(Context::Background(), yes, ws.path(), Spec("true"))->status,
            "passed");
}

TEST(HostCheck, WorkingFolderStaysInsideTheWorkspace) {
  TempDir t;
  // The temporary folder may itself lie behind a symbolic link; the expected paths are built from
  // the resolved root because WorkspaceDir returns resolved paths.
  const std::string root = *platform::Realpath(t.path());
  WriteFile(root + "/ws/etc/x", "");
  WriteFile(root + "/outside/y", "");
  ASSERT_TRUE(platform::Symlink(root + "/outside", root + "/ws/out").has_value());
  ASSERT_TRUE(platform::Symlink("etc", root + "/ws/in").has_value());
  const std::string ws = root + "/ws";

  // Leading .. steps stop at the workspace root, so ../../etc means the workspace's own etc
  // folder.
  EXPECT_EQ(*WorkspaceDir(ws, "../../etc"), ws + "/etc");
  EXPECT_EQ(*WorkspaceDir(ws, ""), ws);
  EXPECT_EQ(*WorkspaceDir(ws, "/"), ws);
  EXPECT_EQ(*WorkspaceDir(ws, "in"), ws + "/etc");
  EXPECT_EQ(*WorkspaceDir(ws, "not/yet"), ws + "/not/yet");
  // The link out leads to the outside folder, where sub does not exist, so the part of the path
  // that does exist has to be resolved and compared; the message names that part.
  EXPECT_EQ(WorkspaceDir(ws, "out/sub").error().Text(),
            "working directory escapes workspace: " + root + "/outside");
  EXPECT_EQ(WorkspaceDir(" ", "x").error().Text(), "workspace root is required");
  EXPECT_EQ(WorkspaceDir(ws, "a\nb").error().Text(),
            "working directory contains control characters");
  EXPECT_EQ(ContainerWorkingDir("../../etc"), "/workspace/etc");
  EXPECT_EQ(ContainerWorkingDir("."), "/workspace");

  checks::CheckSpec s = Spec("pwd");
  s.working_dir = "in";
  auto r = checkexec::Run(Context::Background(), TestHost(), ws, s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->log, ws + "/etc\n");
  s.working_dir = "out";
  EXPECT_FALSE(checkexec::Run(Context::Background(), TestHost(), ws, s).has_value());
}

TEST(HostCheck, NotesAndLines) {
  EXPECT_EQ(WithNotes({"", "   ", "built image x in 2s"}, "ok\n"),
            "[vornwell] built image x in 2s\nok\n");
  EXPECT_EQ(WithNotes({""}, "ok\n"), "ok\n");
  EXPECT_EQ(OneLine("  first\nsecond "), "first");
  // Trailing blanks and newlines are trimmed before the last line is taken; otherwise the answer
  // here would be empty.
  EXPECT_EQ(LastLine("a\nb\nlast \n"), "last");
  EXPECT_EQ(RandomContainerName()->size(), 13u + 16u);
}

}  // namespace
}  // namespace vn::checkexec
