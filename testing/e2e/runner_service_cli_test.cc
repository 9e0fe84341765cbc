// `vn runner install --print` and `vn runner uninstall` end to end: the unit a
// service manager would get, and refusals; nothing is installed or started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;

// Prints a unit and checks its text, then tries refused installs and uninstalls. The order matters
// at the end: uninstalling box fails because the earlier install with that name was just a print.
TEST(RunnerServiceCliTest, PrintShowsTheUnitAndUninstallRefuses) {
  Sandbox box;
  // Set so that the check for this value further down can prove that the token is kept out of the
  // printed unit.
  box.SetEnv("VORNWELL_API_TOKEN", "secret-token");
  box.SetEnv("VORNWELL_RUNNER_LABELS", "");
  RunResult printed =
      box.Vn({"runner", "install", "--print", "--name", "box", "--account",
              "acme", "--container-runtime", "podman", "--detach-after", "0"});
  ASSERT_TRUE(Succeeded(printed)) << Describe(printed);
  EXPECT_THAT(printed.out, ::testing::StartsWith("[Unit]\nDescription=Vornwell "
                                                 "runner box\n"));
  // The duration is normalized, so 0 becomes "0s". The container runtime is not passed as a flag
  // on this command line but as an environment entry of the unit.
  EXPECT_THAT(printed.out, HasSubstr(" runner start --name \"box\" --account "
                                     "\"acme\" --detach-after \"0s\"\n"));
  EXPECT_THAT(printed.out,
              HasSubstr("Environment=\"VORNWELL_CONTAINER_RUNTIME=podman\"\n"));
  EXPECT_THAT(printed.out,
              HasSubstr("Environment=\"VORNWELL_RUNNER_LABELS=\"\n"));
  EXPECT_THAT(printed.out, ::testing::Not(HasSubstr("secret-token")));
  EXPECT_THAT(printed.out, HasSubstr("WantedBy=default.target\n"));
  // Looks at the sandbox home, where a user unit directory would have been created.
  EXPECT_FALSE(std::filesystem::exists(box.home() / ".config/systemd"))
      << "--print writes nothing";

  // A name with a blank is refused even when the unit would just be printed.
  RunResult bad =
      box.Vn({"runner", "install", "--print", "--name", "my runner", "--json"});
  EXPECT_EQ(ErrorJSON(bad)["code"], "invalid_args");
  EXPECT_EQ(ErrorJSON(bad)["message"], "invalid runner name: my runner");
  RunResult lxc = box.Vn(
      {"runner", "install", "--print", "--container-runtime", "lxc", "--json"});
  EXPECT_EQ(ErrorJSON(lxc)["hint"],
            "Use --container-runtime auto, docker, or podman.");

  // The name is optional, so the limit is an upper bound: two names exceed it and are refused.
  RunResult two = box.Vn({"runner", "uninstall", "a", "b", "--json"});
  EXPECT_EQ(ErrorJSON(two)["message"], "expected at most 1 argument(s), got 2");
  EXPECT_EQ(ErrorJSON(two)["hint"], "Usage: vn runner uninstall [NAME]");
  RunResult missing = box.Vn({"runner", "uninstall", "box", "--json"});
  EXPECT_EQ(ErrorJSON(missing)["code"], "runner_not_installed");
  EXPECT_EQ(ErrorJSON(missing)["message"], "no installed runner named box");
}

}  // namespace
}  // namespace vn::e2e
