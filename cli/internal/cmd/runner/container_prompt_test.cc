/*
 * Runs the install offer against a made-up machine and compares what it prints and which package
 * manager commands it starts. Machine puts shell scripts in a temporary directory that is the
 * App's whole PATH; a script that runs appends its name and arguments to calls.log. That log is
 * the state the pieces share: the tests read it to see what ran, and the fake runtime detector
 * takes its existence as proof of an install. Answers are fed through the App's input and messages
 * are read back from its error stream.
 */
#include "cli/internal/cmd/runner/container_prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::runnercmd {
namespace {

using ::testing::HasSubstr;

// A machine without docker or podman whose package managers are fakes that
// record their calls; the prompt's answers come from the App's input.
struct Machine {
  testutil::TempDir bin;
  testutil::FakeApp app;
  Deps deps;
  bool ready_after = true;

  // The probes below capture this, so a Machine must stay where it was built while they are in
  // use; copying or moving it would leave them pointing at the old object.
  explicit Machine(std::vector<std::string> programs, bool tty = true) {
    for (const std::string& p : programs) {
      std::string path = bin / p;
      // The script needs nothing from PATH: the shell is named by its full path and echo is built
      // into it. With dnf the logged line becomes "dnf install -y podman".
      testutil::WriteFile(path, "#!/bin/sh\necho \"" + p + " $*\" >> " +
                                    (bin / "calls.log") + "\n");
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    app.env["PATH"] = bin.path();
    auto probes = std::make_shared<runnerops::ContainerInstallProbes>();
    probes->os_name = "linux";
    // Posing as root keeps sudo out of the planned command, which is why the expected texts start
    // with dnf.
    probes->uid = [] { return 0; };
    probes->detect_runtime = [this](const Context&) {
      checkexec::RuntimeInfo rt;
      // Before an install there is no log, so detection fails and the offer is made; afterwards
      // the same probe finds podman.
      if (std::filesystem::exists(bin / "calls.log") && ready_after) {
        rt.path = "/usr/bin/podman";
        rt.name = "podman";
      } else {
        rt.err = Error("no container runtime found");
      }
      return rt;
    };
    probes->interactive = [tty] { return tty; };
    deps.ContainerInstallProbes = probes;
    auto service = std::make_shared<runnerops::ServiceProbes>();
    // An empty environment hides the real one, so the tests still reach the prompt when they are
    // themselves started by a service manager.
    service->environ = [] { return std::vector<std::string>{}; };
    deps.ServiceProbes = service;
  }
  std::string Calls() { return testutil::ReadAll(bin / "calls.log"); }
};

TEST(ContainerPromptTest, AYesInstallsAndChecksAgain) {
  Machine m({"dnf"});
  // Capital letter and trailing space check that the answer is trimmed and lowercased before it is
  // compared.
  m.app.in.str("Yes \n");
  clibase::Options opts;
  MaybePromptInstallContainerRuntime(Context::Background(), m.app, "", m.deps,
                                     opts);
  EXPECT_EQ(m.app.err.str(),
            "No container runtime (docker or podman) was found; containerized "
            "CI checks (image/build) will not run on this runner.\n"
            "Install podman now via `dnf install -y podman`? [y/N]: "
            "Installed podman; containerized CI checks are now enabled.\n");
  EXPECT_EQ(m.Calls(), "dnf install -y podman\n");
}

TEST(ContainerPromptTest, AnythingButYesAndTheHintsInstallNothing) {
  // A fresh Machine for each answer keeps one run's log and output from leaking into the next.
  for (const char* answer : {"n\n", "\n", ""}) {
    Machine m({"dnf"});
    m.app.in.str(answer);
    MaybePromptInstallContainerRuntime(Context::Background(), m.app, "", m.deps,
                                       clibase::Options{});
    EXPECT_THAT(m.app.err.str(), HasSubstr("[y/N]: "));
    EXPECT_FALSE(std::filesystem::exists(m.bin / "calls.log")) << answer;
  }
  {
    Machine m({"dnf"});
    clibase::Options opts;
    opts.non_interactive = true;
    MaybePromptInstallContainerRuntime(Context::Background(), m.app, "", m.deps,
                                       opts);
    EXPECT_EQ(m.app.err.str(),
              "hint: no container runtime (docker or podman) found; install "
              "podman with \"dnf install -y podman\" to enable containerized "
              "CI checks.\n");
  }
  {
    // No terminal but also no --non-interactive: this reaches the hint that tells a program to ask
    // its user, with the command unquoted. The docker preference must carry through to the plan.
    Machine m({"dnf"}, /*tty=*/false);
    MaybePromptInstallContainerRuntime(Context::Background(), m.app, "docker",
                                       m.deps, clibase::Options{});
    EXPECT_EQ(m.app.err.str(),
              "hint: no container runtime (docker or podman) found; ask the "
              "user whether to install docker (dnf install -y docker) so "
              "containerized CI checks can run.\n");
  }
  // The unary plus turns both lambdas into plain function pointers, giving the braced list a
  // single element type.
  for (auto setup : {+[](clibase::Options& o) { o.quiet = true; },
                     +[](clibase::Options& o) { o.format = "json"; }}) {
    Machine m({"dnf"});
    clibase::Options opts;
    setup(opts);
    MaybePromptInstallContainerRuntime(Context::Background(), m.app, "", m.deps,
                                       opts);
    EXPECT_EQ(m.app.err.str(), "");
  }
  {
    Machine m({"dnf"});
    MaybePromptInstallContainerRuntime(Context::Background(), m.app, "lxc",
                                       m.deps, clibase::Options{});
    EXPECT_EQ(m.app.err.str(), "") << "an invalid preference says nothing";
  }
  {
    Machine m({"dnf"});
    auto service = std::make_shared<runnerops::ServiceProbes>();
    service->environ = [] {
      // systemd sets INVOCATION_ID for the services it starts, so its presence stands for running
      // as a service.
      return std::vector<std::string>{"INVOCATION_ID=abc"};
    };
    m.deps.ServiceProbes = service;
    MaybePromptInstallContainerRuntime(Context::Background(), m.app, "", m.deps,
                                       clibase::Options{});
    EXPECT_EQ(m.app.err.str(), "") << "under a service manager";
  }
  {
    // Not root and no sudo: no steps; at a terminal the manual line.
    Machine m({"dnf"});
    // Copying the probes changes the uid alone and keeps the fake detector, which still refers to
    // this Machine.
    auto p = std::make_shared<runnerops::ContainerInstallProbes>(
        *m.deps.ContainerInstallProbes);
    p->uid = [] { return 1000; };
    m.deps.ContainerInstallProbes = p;
    MaybePromptInstallContainerRuntime(Context::Background(), m.app, "", m.deps,
                                       clibase::Options{});
    EXPECT_THAT(m.app.err.str(),
                HasSubstr("Install podman manually: "
                          "https://podman.io/docs/installation\n"));
  }
}

}  // namespace
}  // namespace vn::cmd::runnercmd
