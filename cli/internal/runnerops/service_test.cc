/*
 * Checks runner naming, quoting, environment filtering, and service install and uninstall for
 * systemd and launchd without calling the host's service manager. FakeMachine holds the shared
 * state: a test sets its home, environ and answers, passes its probes to InstallService or
 * UninstallService, then compares the recorded command lines, the printed text and the files
 * written under a temporary directory. The written files are also read by outside programs,
 * systemd-analyze for the unit and python3 for the property list, so the machine running the tests
 * needs both.
 */
#include "cli/internal/runnerops/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/clibase/error.h"
#include "testing/testutil/testutil.h"

namespace vn::runnerops {
namespace {

using ::testing::HasSubstr;

// An error that AsError can't convert gives an empty code, so a comparison fails with a readable
// mismatch.
std::string CodeOf(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}
std::string MessageOf(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->message : e.Text();
}

// Probes of a machine where nothing is installed or started: commands are
// recorded and answered from a table.
struct FakeMachine {
  std::string home;
  std::vector<std::string> environ;
  std::vector<std::string> ran;
  // The pair is the output and whether the program succeeded. The key is the program alone, so one
  // entry for systemctl answers daemon-reload and enable alike. A program without an entry
  // succeeds with no output.
  std::map<std::string, std::pair<std::string, bool>> answers;  // by program

  // The lambdas hold this rather than copies: changes to environ, home or answers after the call
  // still take effect, and the FakeMachine must outlive the probes.
  ServiceProbes Probes(std::string os = "linux") {
    ServiceProbes p;
    p.os_name = os;
    p.executable = [] { return Result<std::string>("/opt/vn/bin/vn"); };
    p.eval_symlinks = [](const std::string& s) {
      return Result<std::string>(s);
    };
    // With nothing found on the path, ServiceExecutable has only the executable probe to go by,
    // hence /opt/vn/bin/vn in the expected units.
    p.look_path = [](std::string_view) -> Result<std::string> {
      return Fail("not found");
    };
    p.command = [this](const Context&, const std::string& program,
                       const std::vector<std::string>& args) {
      std::string line = program;
      for (const auto& a : args) line += " " + a;
      // Recorded before the answer is looked up, so failing commands are logged too. Arguments are
      // joined by plain spaces, which hides where one that contains a space begins and ends.
      ran.push_back(line);
      auto it = answers.find(program);
      if (it == answers.end()) return std::make_pair(std::string(), Status());
      Status st = it->second.second ? Status() : Status(Fail("exit status 1"));
      return std::make_pair(it->second.first, st);
    };
    p.environ = [this] { return environ; };
    p.uid = [] { return 501; };
    p.user_name = [] { return std::string("alice"); };
    p.user_home = [this] { return Result<std::string>(home); };
    return p;
  }
};

TEST(RunnerServiceTest, NamesQuotingAndInstallCommands) {
  EXPECT_EQ(*NormalizedServiceName(" box-1 "), "box-1");
  EXPECT_TRUE(NormalizedServiceName(std::string(64, 'a')));
  // 65 letters is one past the longest accepted name; the last two fail on their first character
  // alone.
  for (std::string bad : {std::string("my runner"), std::string(65, 'a'),
                          std::string("-x"), std::string(".x")}) {
    auto r = NormalizedServiceName(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(MessageOf(r.error()), "invalid runner name: " + bad);
    EXPECT_EQ(CodeOf(r.error()), "invalid_args");
  }
  EXPECT_EQ(ShellArg(""), "''");
  EXPECT_EQ(ShellArg("a/b:c@d"), "a/b:c@d");
  // A single quote can't be escaped inside single quotes, so the quoting closes, adds an escaped
  // quote and opens again.
  EXPECT_EQ(ShellArg("it's"), "'it'\\''s'");
  InstallOptions o;
  o.name = "box";
  o.account = "team a";
  o.labels = {"gpu", " ", "o'k"};
  o.container_runtime = "AUTO";
  o.poll_interval = std::chrono::seconds(5);
  o.events_only = true;
  // The blank label, the AUTO runtime and events_only leave no trace in the command.
  EXPECT_EQ(FormatInstallCommand(o),
            "vn runner install --name box --account 'team a' --label gpu "
            "--label 'o'\\''k' --poll-interval 5s");
  // The percent sign is doubled because systemd expands % specifiers in unit values.
  EXPECT_EQ(SystemdQuote("a\\b\"c%d"), "\"a\\\\b\\\"c%%d\"");
  // The byte 0x01 isn't allowed in XML 1.0 and 0xff is never valid UTF-8, so each becomes the
  // replacement character.
  EXPECT_EQ(XMLEscape("<a&'\"\t\n\r>\x01\xff"),
            "&lt;a&amp;&#39;&#34;&#x9;&#xA;&#xD;&gt;\uFFFD\uFFFD");
  EXPECT_TRUE(RunningUnderServiceManager({"INVOCATION_ID=abc"}));
  EXPECT_FALSE(RunningUnderServiceManager({"INVOCATION_ID= "}));
  // Here the value matters, not just its presence: surrounding space is ignored, but another job's
  // name doesn't count.
  EXPECT_TRUE(
      RunningUnderServiceManager({"XPC_SERVICE_NAME= io.vornwell.runner.box"}));
  EXPECT_FALSE(RunningUnderServiceManager({"XPC_SERVICE_NAME=com.other"}));
}

TEST(RunnerServiceTest, EnvironmentKeepsNoCredentials) {
  testutil::TempDir tmp;
  std::filesystem::create_directories(tmp / "go/bin");
  auto env = ServiceEnvironment(
      tmp.path(), {"PATH=/usr/bin:/usr/bin/:/bin", "VORNWELL_API_TOKEN=t",
                   "VORNWELL_DB_DSN=d", "VORNWELL_KEYRING=k",
                   "VORNWELL_RUNNER_LABELS=", "VN_SERVER_ADDR=x:1",
                   "DOCKER_HOST=", "CONTAINERS_CONF=/c.conf", "NOEQUALS",
                   "VORNWELL_CHECK_CONCURRENCY=2"});
  EXPECT_EQ(env["HOME"], tmp.path());
  // The trailing slash is ignored when comparing, so /usr/bin/ is a duplicate of /usr/bin and
  // three entries shrink to two, still in their first order.
  EXPECT_THAT(env["PATH"], ::testing::StartsWith("/usr/bin:/bin"));
  EXPECT_THAT(env["PATH"], HasSubstr(tmp.path() + "/go/bin"));
  // Absence is tested with count because operator[] would insert the missing key.
  EXPECT_EQ(env.count("VORNWELL_API_TOKEN"), 0u);
  EXPECT_EQ(env.count("VORNWELL_DB_DSN"), 0u);
  EXPECT_EQ(env.count("VORNWELL_KEYRING"), 0u);
  EXPECT_EQ(env.count("VN_SERVER_ADDR"), 0u);
  // An empty DOCKER_HOST is dropped, unlike the empty VORNWELL_RUNNER_LABELS below.
  EXPECT_EQ(env.count("DOCKER_HOST"), 0u);
  ASSERT_EQ(env.count("VORNWELL_RUNNER_LABELS"), 1u) << "carried even empty";
  EXPECT_EQ(env["CONTAINERS_CONF"], "/c.conf");
  EXPECT_EQ(env["VORNWELL_CHECK_CONCURRENCY"], "2");
}

TEST(RunnerServiceTest, SystemdUnitIsWrittenEnabledAndVerifies) {
  testutil::TempDir tmp;
  FakeMachine m;
  m.home = tmp / "home";
  m.environ = {"PATH=/usr/bin", "VORNWELL_X=a\"b"};
  // The answer to the linger query; "no" is what brings out the enable-linger hint in the output.
  m.answers["loginctl"] = {"no\n", true};
  InstallOptions o;
  o.name = "box";
  o.account = " acme ";
  o.container_runtime = "Podman";
  o.detach_after = std::chrono::seconds(0);
  // Marks the zero above as a given value, so it reaches the unit as "0s".
  o.detach_set = true;
  o.concurrency = 3;
  std::ostringstream out;
  // The space stays unquoted in WorkingDirectory, while the percent sign is doubled.
  const std::string wd = tmp / "wd 100%";
  ASSERT_TRUE(InstallService(Context::Background(), m.home, wd, false, out,
                             m.Probes(), o));
  const std::string unit =
      m.home + "/.config/systemd/user/vn-runner-box.service";
  const std::string text = testutil::ReadAll(unit);
  EXPECT_THAT(text, HasSubstr("ExecStart=\"/opt/vn/bin/vn\" runner start "
                              "--name \"box\" --account \"acme\" --concurrency "
                              "\"3\" --detach-after \"0s\"\n"));
  EXPECT_THAT(text,
              HasSubstr("WorkingDirectory=" + tmp.path() + "/wd 100%%\n"));
  EXPECT_THAT(text,
              HasSubstr("Environment=\"VORNWELL_CONTAINER_RUNTIME=podman\"\n"));
  EXPECT_THAT(text, HasSubstr("Environment=\"VORNWELL_X=a\\\"b\"\n"));
  struct stat st;
  ASSERT_EQ(::stat(unit.c_str(), &st), 0);
  // The unit carries environment values, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The order matters: systemd must reload to see the new file before it can enable the unit.
  EXPECT_EQ(m.ran, (std::vector<std::string>{
                       "systemctl --user daemon-reload",
                       "systemctl --user enable --now vn-runner-box.service",
                       "loginctl show-user alice -p Linger --value"}));
  EXPECT_EQ(out.str(),
            std::string(kHostChecksNote) +
                "\nrun \"sudo loginctl enable-linger alice\" so it also runs "
                "while you are logged out\nlogs: journalctl --user -u "
                "vn-runner-box.service -f\n");
  // An empty home falls back to the user_home probe, which leads to the same unit file.
  EXPECT_TRUE(IsServiceInstalled("", "box", m.Probes()));

  // systemd's own reading of the unit. The program it names must exist.
  std::filesystem::create_directories(tmp / "verify");
  std::string verify_unit = text;
  size_t at = verify_unit.find("\"/opt/vn/bin/vn\"");
  // 16 is the length of the quoted path, 14 characters plus two quotes, and must change along with
  // it.
  verify_unit.replace(at, 16, "/bin/true");
  testutil::WriteFile(tmp / "verify/vn-runner-box.service", verify_unit);
  std::string cmd = "systemd-analyze verify --man=no " + tmp.path() +
                    "/verify/vn-runner-box.service > " + tmp.path() +
                    "/verify.log 2>&1";
  int rc = std::system(cmd.c_str());
  std::string log = testutil::ReadAll(tmp / "verify.log");
  EXPECT_EQ(rc, 0) << log;
  // Verification can warn and still exit with 0, so the log must not mention this unit either.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("vn-runner-box.service:"))) << log;

  // Uninstall stops the unit and removes the file; a second time finds none.
  m.ran.clear();
  out.str("");
  ASSERT_TRUE(UninstallService(Context::Background(), "", "box", false, out,
                               m.Probes()));
  // The unit is stopped and disabled first; the reload then makes systemd forget the removed file.
  EXPECT_EQ(m.ran, (std::vector<std::string>{
                       "systemctl --user disable --now vn-runner-box.service",
                       "systemctl --user daemon-reload"}));
  EXPECT_EQ(out.str(), "uninstalled runner box\n");
  auto again = UninstallService(Context::Background(), "", "box", false, out,
                                m.Probes());
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOf(again.error()), "runner_not_installed");
  EXPECT_EQ(MessageOf(again.error()), "no installed runner named box");
}

TEST(RunnerServiceTest, FailuresPrintAndUnsupportedSystems) {
  testutil::TempDir tmp;
  FakeMachine m;
  m.home = tmp.path();
  m.answers["systemctl"] = {"Failed to connect to bus\n", false};
  InstallOptions o;
  o.name = "box";
  std::ostringstream out;
  Status failed = InstallService(Context::Background(), m.home, m.home, true,
                                 out, m.Probes(), o);
  ASSERT_FALSE(failed);
  // Command line, status and output are joined by colons, with the output's final newline trimmed.
  EXPECT_EQ(failed.error().Text(),
            "systemctl --user daemon-reload: exit status 1: Failed to connect "
            "to bus");
  EXPECT_TRUE(std::filesystem::exists(
      tmp / ".config/systemd/user/vn-runner-box.service"))
      << "the file stays for the next try";

  o.print = true;
  o.container_runtime = "auto";
  m.environ = {"VORNWELL_CONTAINER_RUNTIME=docker"};
  m.ran.clear();
  ASSERT_TRUE(InstallService(Context::Background(), m.home, m.home, false, out,
                             m.Probes(), o));
  // The stream is the one passed to the failed quiet install, so this also shows that the earlier
  // call printed nothing.
  EXPECT_THAT(out.str(), ::testing::StartsWith("[Unit]\n"));
  // Choosing auto overrides the inherited docker value by leaving the variable out altogether.
  EXPECT_THAT(out.str(),
              ::testing::Not(HasSubstr("VORNWELL_CONTAINER_RUNTIME")));
  EXPECT_TRUE(m.ran.empty()) << "--print runs nothing";

  Status windows = InstallService(Context::Background(), m.home, m.home, false,
                                  out, m.Probes("windows"), o);
  ASSERT_FALSE(windows);
  EXPECT_EQ(CodeOf(windows.error()), "unsupported_platform");
  o.container_runtime = "lxc";
  EXPECT_EQ(CodeOf(InstallService(Context::Background(), m.home, m.home, false,
                                  out, m.Probes(), o)
                       .error()),
            "invalid_args");
  o.container_runtime = "";
  // Unit files are read line by line, so a newline in the path could start a directive of its own.
  EXPECT_EQ(MessageOf(InstallService(Context::Background(), m.home, "a\nb",
                                     false, out, m.Probes(), o)
                          .error()),
            "working directory must not contain newline characters");
}

TEST(RunnerServiceTest, LaunchdPropertyListReadsBack) {
  testutil::TempDir tmp;
  FakeMachine m;
  m.home = tmp.path();
  m.environ = {"PATH=/usr/bin", "VORNWELL_NOTE=<&>"};
  InstallOptions o;
  o.name = "mac1";
  o.labels = {"gpu"};
  std::ostringstream out;
  ASSERT_TRUE(InstallService(Context::Background(), m.home, "/Users/a b", false,
                             out, m.Probes("darwin"), o));
  const std::string plist =
      tmp / "Library/LaunchAgents/io.vornwell.runner.mac1.plist";
  // The bootout clears any job already loaded under this label, which would make the bootstrap
  // fail.
  EXPECT_EQ(m.ran, (std::vector<std::string>{
                       "launchctl bootout gui/501/io.vornwell.runner.mac1",
                       "launchctl bootstrap gui/501 " + plist}));
  const std::string log = tmp / "Library/Logs/vornwell/runner-mac1.log";
  EXPECT_EQ(out.str(), std::string(kHostChecksNote) + "\nlogs: " + log + "\n");

  // A runner whose unit keeps every check in a container says nothing of
  // host checks.
  m.environ.push_back("VORNWELL_CHECKS_REQUIRE_CONTAINER=1");
  std::ostringstream contained;
  ASSERT_TRUE(InstallService(Context::Background(), m.home, "/Users/a b", false,
                             contained, m.Probes("darwin"), o));
  EXPECT_EQ(contained.str(), "logs: " + log + "\n");
  EXPECT_EQ(testutil::ReadAll(tmp / ".vornwell/docker-config/config.json"),
            "{}\n");
  // Reading the file with a real property list parser tests the escaping by its result:
  // VORNWELL_NOTE must come back as <&>.
  testutil::WriteFile(tmp / "check.py", R"PY(
import plistlib, sys, json
with open(sys.argv[1], "rb") as f:
    p = plistlib.load(f)
print(json.dumps(p, sort_keys=True))
)PY");
  std::string cmd = "python3 " + (tmp / "check.py") + " " + plist + " > " +
                    (tmp / "plist.json");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto j = nlohmann::json::parse(testutil::ReadAll(tmp / "plist.json"));
  EXPECT_EQ(j["Label"], "io.vornwell.runner.mac1");
  // Each argument is its own array element, so none carries the quotes seen in the systemd unit.
  EXPECT_EQ(j["ProgramArguments"],
            nlohmann::json({"/opt/vn/bin/vn", "runner", "start", "--name",
                            "mac1", "--label", "gpu"}));
  EXPECT_EQ(j["WorkingDirectory"], "/Users/a b");
  EXPECT_EQ(j["EnvironmentVariables"]["VORNWELL_NOTE"], "<&>");
  EXPECT_EQ(j["EnvironmentVariables"]["DOCKER_CONFIG"],
            tmp / ".vornwell/docker-config");
  EXPECT_EQ(j["RunAtLoad"], true);
  EXPECT_EQ(j["KeepAlive"], true);
  EXPECT_EQ(j["StandardErrorPath"], log);
}

TEST(RunnerServiceTest, TheExecutableIsThePathEntryWhenItIsThisProgram) {
  ServiceProbes p = MergeServiceProbes(nullptr);
  p.executable = [] { return Result<std::string>("/real/vn"); };
  p.eval_symlinks = [](const std::string& s) -> Result<std::string> {
    // Only the /usr/local/bin/vn link resolves to the running program; other paths resolve to
    // themselves.
    return s == "/usr/local/bin/vn" ? std::string("/real/vn") : s;
  };
  p.look_path = [](std::string_view) {
    return Result<std::string>("/usr/local/bin/vn");
  };
  // Both resolve to /real/vn, so the unresolved path entry is returned. Below, /other/vn resolves
  // to a different program and the executable's own path is used.
  EXPECT_EQ(*ServiceExecutable(p), "/usr/local/bin/vn");
  p.look_path = [](std::string_view) {
    return Result<std::string>("/other/vn");
  };
  EXPECT_EQ(*ServiceExecutable(p), "/real/vn");
}

}  // namespace
}  // namespace vn::runnerops
