/*
 * Checks planning and running of installs against a folder of small shell scripts instead of the
 * machine's real package managers. Program lookup and execution go through a host whose PATH is
 * that folder, while the user id, system name and runtime detection are fixed by the test. The
 * programs a test creates thus decide the plan, and the log they write shows what ran and in which
 * order.
 */
#include "cli/internal/runnerops/container_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/testutil/testutil.h"

namespace vn::runnerops {
namespace {

// A folder of fake package managers first (and only) on PATH: each records
// its arguments in calls.log and exits with the status its name is given in
// fail.
class FakeManagers {
 public:
  explicit FakeManagers(std::vector<std::string> programs,
                        std::string failing = "") {
    for (const std::string& p : programs) {
      std::string path = dir_ / p;
      // The line is logged before the exit, so a failing program shows up in the log too. The
      // script needs nothing from PATH: /bin/sh is named in full and echo is built into the shell.
      testutil::WriteFile(path, "#!/bin/sh\necho \"" + p + " $*\" >> " +
                                    (dir_ / "calls.log") + "\n" +
                                    (p == failing ? "exit 9\n" : "exit 0\n"));
      // Without execute permission the system would refuse to start the script.
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
  }
  checkexec::Host Host() const {
    return checkexec::EnvHost({"PATH=" + dir_.path()});
  }
  std::string Calls() const { return testutil::ReadAll(dir_ / "calls.log"); }

 private:
  testutil::TempDir dir_;
};

ContainerInstallProbes Probes(const FakeManagers& m, int uid,
                              std::string os = "linux") {
  ContainerInstallProbes o;
  o.os_name = os;
  o.uid = [uid] { return uid; };
  // Detection reports no runtime in every case, which leaves the answer to the program lookup.
  o.detect_runtime = [](const Context&) {
    checkexec::RuntimeInfo rt;
    rt.err = Error("no container runtime found");
    return rt;
  };
  // The pointer to the local o is used only during the merge, which copies the functions out of
  // it.
  return MergeContainerInstallProbes(&o, m.Host());
}

TEST(ContainerInstallTest, PlansFollowTheManagerUserAndSystem) {
  {
    // Both managers are present, and apt-get wins because it stands earlier in the list.
    FakeManagers m({"apt-get", "dnf", "sudo"});
    ContainerInstallPlan p = PlanContainerInstall(Probes(m, 1000), "");
    EXPECT_EQ(p.runtime, "podman");
    EXPECT_EQ(p.command,
              "sudo apt-get update && sudo apt-get install -y podman");
    // A preference is accepted in other letter case, and root gets no sudo although the program is
    // there.
    EXPECT_EQ(PlanContainerInstall(Probes(m, 0), "Docker").command,
              "apt-get update && apt-get install -y docker.io");
    EXPECT_FALSE(Probes(m, 0).missing_cgroup_controllers)
        << "own detection, no cgroup probe";
  }
  {
    FakeManagers m({"dnf"});
    EXPECT_EQ(PlanContainerInstall(Probes(m, 0), "docker").command,
              "dnf install -y docker");
    ContainerInstallPlan nosudo = PlanContainerInstall(Probes(m, 1000), "");
    EXPECT_FALSE(nosudo.CanRun()) << "no sudo, no steps";
    EXPECT_EQ(nosudo.docs_url, "https://podman.io/docs/installation");
  }
  {
    // There is no sudo in this folder and the user is not root: the brew steps do not depend on
    // it.
    FakeManagers m({"brew"});
    EXPECT_EQ(PlanContainerInstall(Probes(m, 501, "darwin"), "").command,
              "brew install podman && podman machine init && podman machine "
              "start");
    EXPECT_EQ(PlanContainerInstall(Probes(m, 501, "darwin"), "docker").command,
              "brew install --cask docker");
    // Having brew is not enough, as the system name decides first.
    EXPECT_FALSE(PlanContainerInstall(Probes(m, 501, "windows"), "").CanRun());
  }
}

TEST(ContainerInstallTest, MissingOnlyWithoutTheProgram) {
  FakeManagers none({});
  EXPECT_TRUE(
      MissingContainerRuntime(Context::Background(), "", Probes(none, 0))
          .first);
  EXPECT_FALSE(
      MissingContainerRuntime(Context::Background(), "lxc", Probes(none, 0))
          .first)
      << "an invalid preference is not a missing runtime";
  FakeManagers docker({"docker"});
  EXPECT_FALSE(
      MissingContainerRuntime(Context::Background(), "", Probes(docker, 0))
          .first)
      << "a docker whose daemon is down is not offered an install";
  // Docker is installed, but the preference asks for podman alone.
  EXPECT_TRUE(MissingContainerRuntime(Context::Background(), "podman",
                                      Probes(docker, 0))
                  .first);
}

TEST(ContainerInstallTest, StepsRunInOrderAndTheFirstFailureStops) {
  // The fake sudo only logs its arguments and does not start apt-get, so each step leaves one
  // line.
  FakeManagers m({"sudo", "apt-get"});
  ContainerInstallProbes p = Probes(m, 1000);
  ASSERT_TRUE(ExecuteContainerInstall(Context::Background(), p,
                                      PlanContainerInstall(p, "")));
  EXPECT_EQ(m.Calls(), "sudo apt-get update\nsudo apt-get install -y podman\n");

  FakeManagers failing({"dnf", "brew"}, "dnf");
  ContainerInstallProbes root = Probes(failing, 0);
  ContainerInstallPlan plan = PlanContainerInstall(root, "");
  // A step before the failing one and a step after it show that the first ran and the last did
  // not.
  plan.steps.insert(plan.steps.begin(), {"brew", {"first"}});
  plan.steps.push_back({"brew", {"never"}});
  Status st = ExecuteContainerInstall(Context::Background(), root, plan);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "dnf install -y podman: exit status 9");
  EXPECT_EQ(failing.Calls(), "brew first\ndnf install -y podman\n");
  ContainerInstallPlan empty;
  empty.runtime = "podman";
  EXPECT_EQ(ExecuteContainerInstall(Context::Background(), root, empty)
                .error()
                .Text(),
            "no automated installer available for podman on linux");
}

}  // namespace
}  // namespace vn::runnerops
