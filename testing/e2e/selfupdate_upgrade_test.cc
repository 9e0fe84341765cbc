// `vn upgrade` run as the real program against the test server's releases
// area, with release archives made by tar and sums made by sha256sum.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;

// A program that answers "version --json" like vn does.
std::string FakeVn(const std::string& version) {
  // The script never looks at its arguments, so every call prints the same JSON line. The version
  // is pasted in unescaped and must hold no quotes: "v1.0.0" gives {"version":"v1.0.0"}.
  return "#!/bin/sh\necho '{\"version\":\"" + version + "\"}'\n";
}

// Each test gets a new fixture, and so its own sandbox and server. A test publishes a release,
// puts a program at install/vn, runs the upgrade on it, then compares output, file contents and
// folder listing.
class UpgradeE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use server_
    // without a null check.
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    RunResult probe = box_.Vn({"upgrade", "--help"});
    ASSERT_TRUE(Succeeded(probe)) << probe.err;
    auto server = FakeServerProcess::Start(box_);
    ASSERT_TRUE(server) << server.error().Text();
    server_ = std::move(*server);
    box_.UseServer(*server_);
    // With this variable set, vn upgrade exits with 1 before installing, as
    // CheckReportsWithoutInstalling shows, so it must be absent for the other runs.
    box_.UnsetEnv("VN_DISABLE_SELF_UPDATE");
    box_.SetEnv("VN_NO_UPDATE_CHECK", "1");
  }

  // Publishes a release whose program reports the tag; a corrupt release
  // lists the sum of other bytes.
  void Publish(const std::string& tag, bool corrupt = false) {
    const fs::path dir = box_.Path("releases/" + tag);
    box_.WriteFile(dir / "vn", FakeVn(tag));
    fs::permissions(dir / "vn", fs::perms(0755));
    // The -C option stores the program under the bare name "vn" instead of its full sandbox path.
    ASSERT_TRUE(Succeeded(
        box_.Run("tar", {"-czf", (dir / "vn_linux_amd64.tar.gz").string(), "-C",
                         dir.string(), "vn"})));
    // sha256sum prints the file name as it was given, so running it inside the folder makes
    // checksums.txt list the bare archive name.
    RunResult sum = box_.Run(
        "sh",
        {"-c", "cd '" + dir.string() + "' && sha256sum vn_linux_amd64.tar.gz"});
    ASSERT_TRUE(Succeeded(sum)) << Describe(sum);
    // Swaps the first hex digit for one that surely differs: '0' becomes '1', anything else
    // becomes '0'. The line keeps its length and form, so the upgrade fails on the comparison and
    // not on reading the list.
    if (corrupt) sum.out[0] = sum.out[0] == '0' ? '1' : '0';
    box_.WriteFile(dir / "checksums.txt", sum.out);
    // The server is told where each file lies on disk, not its bytes, so the files must stay in
    // place while the release is in use.
    nlohmann::json files = {
        {"vn_linux_amd64.tar.gz",
         {{"path", (dir / "vn_linux_amd64.tar.gz").string()}}},
        {"checksums.txt", {{"path", (dir / "checksums.txt").string()}}}};
    ASSERT_TRUE(server_->Control("release", {{"tag", tag}, {"files", files}}));
    ASSERT_TRUE(server_->Control("latest-release", {{"tag", tag}}));
  }

  // Directory iteration has no fixed order, so the names are sorted before tests compare them with
  // an exact list. Comparing the whole list also catches temporary files left beside the program.
  std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the server goes before the sandbox it was started
  // in.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(UpgradeE2ETest, ReplacesTheRunningProgramKeepingOld) {
  Publish("v99.0.0");
  const fs::path installed = box_.Path("install/vn");
  fs::create_directories(installed.parent_path());
  // The upgrade replaces the file it runs from, so the test works on a copy and leaves the built
  // program alone.
  fs::copy_file(VnBinary(), installed);
  // Taken before the upgrade, since afterwards this path holds the small script and the original
  // is at vn.old.
  const auto original_size = fs::file_size(installed);
  RunResult cur = box_.Run(installed.string(), {"version", "--json"});
  ASSERT_TRUE(Succeeded(cur)) << Describe(cur);
  const std::string current = nlohmann::json::parse(cur.out)["version"];

  RunResult r = box_.Run(installed.string(), {"upgrade", "--non-interactive"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The message names the resolved path, which differs from the sandbox path if a parent folder is
  // a symbolic link.
  const std::string path = fs::canonical(installed).string();
  EXPECT_EQ(r.out, "upgraded vn " + current + " -> v99.0.0 (" + path + ")\n");
  EXPECT_EQ(box_.ReadFile(installed), FakeVn("v99.0.0"));
  EXPECT_EQ(fs::file_size(installed.string() + ".old"), original_size);
  EXPECT_EQ(Listing(installed.parent_path()),
            (std::vector<std::string>{"vn", "vn.old"}));
}

TEST_F(UpgradeE2ETest, BadChecksumLeavesTheInstalledProgramUntouched) {
  Publish("v99.1.0", /*corrupt=*/true);
  const fs::path installed = box_.Path("install/vn");
  box_.WriteFile(installed, FakeVn("v1.0.0"));
  fs::permissions(installed, fs::perms(0755));

  // Here the built vn does the work on another file, named by --path, so the installed program can
  // be a script of known content.
  RunResult r = box_.Vn({"upgrade", "--path", installed.string()});
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("checksum mismatch for vn_linux_amd64.tar.gz"),
            std::string::npos)
      << Describe(r);
  EXPECT_EQ(box_.ReadFile(installed), FakeVn("v1.0.0"));
  // No vn.old either: the mismatch is found before the old program is moved aside.
  EXPECT_EQ(Listing(installed.parent_path()), (std::vector<std::string>{"vn"}));

  // The same failure can be run again because the first attempt changed nothing. With --json the
  // error object goes to stderr.
  r = box_.Vn({"upgrade", "--path", installed.string(), "--json"});
  EXPECT_TRUE(ExitedWith(r, 1));
  auto body = nlohmann::json::parse(r.err);
  EXPECT_EQ(body["error"]["code"], "checksum_mismatch");
  EXPECT_EQ(
      body["error"]["hint"],
      "The download was damaged or tampered with; nothing was installed.");
}

TEST_F(UpgradeE2ETest, CheckReportsWithoutInstalling) {
  Publish("v99.2.0");
  const fs::path installed = box_.Path("install/vn");
  box_.WriteFile(installed, FakeVn("v1.0.0"));
  fs::permissions(installed, fs::perms(0755));

  RunResult r = box_.Vn({"upgrade", "--check", "--path", installed.string()});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out,
            "vn v1.0.0 is installed; v99.2.0 is available. Run vn upgrade.\n");
  r = box_.Vn({"upgrade", "--check", "--json", "--path", installed.string()});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // Comparing parsed values ignores key order but still fails on an extra or missing key.
  EXPECT_EQ(
      nlohmann::json::parse(r.out),
      nlohmann::json::parse(R"({"current": "v1.0.0", "latest": "v99.2.0",
                "target": "v99.2.0", "path": ")" +
                            fs::canonical(installed).string() +
                            R"(", "upgraded": false, "up_to_date": false})"));
  EXPECT_EQ(box_.ReadFile(installed), FakeVn("v1.0.0"));

  // The variable is passed for this run only, as SetUp removed it from the sandbox's environment.
  RunResult off = box_.Vn({"upgrade", "--path", installed.string()},
                          {.env = {{"VN_DISABLE_SELF_UPDATE", "1"}}});
  EXPECT_TRUE(ExitedWith(off, 1));
  EXPECT_NE(off.err.find("self-update is disabled by VN_DISABLE_SELF_UPDATE"),
            std::string::npos)
      << Describe(off);
}

TEST_F(UpgradeE2ETest, RefreshesInstalledSkillsLeavingChangedCopies) {
  box_.SetEnv("VN_WEB_URL", server_->http_base());
  const fs::path home = box_.home();
  // Both tool folders exist before the install, so each receives a copy of the skill: one to stay
  // as installed, one to be edited.
  fs::create_directories(home / ".claude");
  fs::create_directories(home / ".codex");
  RunResult install = box_.Vn({"skill", "install"});
  ASSERT_TRUE(Succeeded(install)) << Describe(install);
  const fs::path claude = home / ".claude/skills/vornwell/SKILL.md";
  const fs::path codex = home / ".codex/skills/vornwell/SKILL.md";
  // Edited after the install, so this copy no longer matches what vn wrote and must survive the
  // refresh.
  box_.WriteFile(codex, "---\nname: vornwell\n---\nmy own notes\n");
  const std::string doc = "---\nname: vornwell\n---\nnew text\n";
  auto served = server_->Control("skill-document", {{"content", doc}});
  ASSERT_TRUE(served);

  // The published tag equals the installed version, so the program is up to date and the test
  // shows that skills are refreshed even then.
  Publish("v1.0.0");
  const fs::path installed = box_.Path("install/vn");
  box_.WriteFile(installed, FakeVn("v1.0.0"));
  fs::permissions(installed, fs::perms(0755));
  RunResult r = box_.Vn({"upgrade", "--path", installed.string(), "--json",
                         "--non-interactive"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  auto out = nlohmann::json::parse(r.out);
  EXPECT_EQ(out["up_to_date"], true);
  EXPECT_EQ(out["skills_updated"], nlohmann::json({claude.string()}));
  EXPECT_EQ(box_.ReadFile(claude), doc);
  EXPECT_EQ(box_.ReadFile(codex), "---\nname: vornwell\n---\nmy own notes\n");
  EXPECT_NE(r.err.find(codex.string() + " was changed since vn installed it"),
            std::string::npos)
      << Describe(r);
  auto state =
      nlohmann::json::parse(box_.ReadFile(home / ".vornwell/update-check.json"));
  // The etag of the served document is kept in the state file.
  EXPECT_EQ(state["skill_etag"], (*served)["etag"]);

  // Nothing changed since: nothing is rewritten.
  r = box_.Vn({"upgrade", "--path", installed.string(), "--json",
               "--non-interactive"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The key is absent when no skill was rewritten, not present with an empty list.
  EXPECT_FALSE(nlohmann::json::parse(r.out).contains("skills_updated"));
}

}  // namespace
}  // namespace vn::e2e
