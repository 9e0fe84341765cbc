// The agent skill document end to end: `vn skill print` and `vn skill install`
// against the test server's HTTPS side (the document, its entity tag and the
// checks of what came back), `vn onboard --install-skill`, and the refresh of
// installed copies by `vn upgrade`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "rpc/testing/certs.h"
#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// The served document must open with a `---` block and carry `name: vornwell`; the refusal test
// breaks one of these at a time. Printed and installed copies are compared with it byte for byte,
// last newline included.
const std::string kDoc =
    "---\nname: vornwell\ndescription: Use vn.\n---\n\n# Vornwell\n\nRun vn.\n";

// Gives each test its own sandbox and its own TLS server process already serving kDoc. Tests run
// the command through box_ and look at the server's side through server_.
class SkillCliTest : public ::testing::Test {
 protected:
  // The steps build on each other: the certificates go into the server's options, the sandbox is
  // pointed at the running server, and only then can a document be served. A failed ASSERT here
  // keeps the test body from running, so tests may use server_ unchecked.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    auto certs = rpc::testing::MakeTestCerts(box_.root().string());
    ASSERT_TRUE(certs) << certs.error().Text();
    FakeServerProcess::Options o;
    o.tls_cert = certs->server_cert_file;
    o.tls_key = certs->server_key_file;
    o.tls_ca = certs->ca_file;
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    ASSERT_TRUE(server_->http_base().starts_with("https://"));
    // The expected source_url values are built from this same base plus "/SKILL.md".
    box_.SetEnv("VN_WEB_URL", server_->http_base());
    etag_ = Serve(kDoc);
  }

  // Serves the document; gives its entity tag.
  std::string Serve(const std::string& doc) {
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // On failure the test is marked failed and an empty tag comes back.
    auto r = server_->Control("skill-document", {{"content", doc}});
    EXPECT_TRUE(r) << r.error().Text();
    return r ? (*r)["etag"].get<std::string>() : "";
  }
  // Takes a skill root's parent such as ~/.agents, not the skills folder itself.
  std::string Installed(const fs::path& base) const {
    return box_.ReadFile(base / "skills/vornwell/SKILL.md");
  }
  // A missing code reads as "", so a test fails on the comparison instead of on a JSON exception.
  static std::string CodeOf(const RunResult& r) {
    return ErrorJSON(r).value("code", "");
  }

  // Declared before server_, so it is destroyed after it and the server never outlives its
  // sandbox.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::string etag_;
};

TEST_F(SkillCliTest, PrintGivesTheDocumentAsServed) {
  RunResult text = box_.Vn({"skill", "print"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_EQ(text.out, kDoc);

  json j = OutputJSON(box_.Vn({"skill", "print", "--json"}));
  EXPECT_EQ(j, json({{"name", "vornwell"},
                     {"source_url", server_->http_base() + "/SKILL.md"},
                     {"content", kDoc}}));
  auto calls = server_->Control("calls", {{"method", "Http/skill"}});
  ASSERT_TRUE(calls);
  // One call for the text form and one for --json: each print fetches anew. The size is asserted
  // because the next line indexes the array.
  ASSERT_EQ((*calls)["calls"].size(), 2u);
  EXPECT_EQ((*calls)["calls"][0]["user_agent"], "vornwell-cli");
}

// The steps share one home folder, and the roots left by one decide where the next installs, so
// their order matters.
TEST_F(SkillCliTest, InstallTargets) {
  const fs::path home = box_.home();
  // No skill root yet: ~/.agents, and the check state records the tag.
  RunResult first = box_.Vn({"skill", "install"});
  ASSERT_TRUE(Succeeded(first)) << Describe(first);
  const fs::path agents = home / ".agents/skills/vornwell/SKILL.md";
  EXPECT_EQ(first.out, "installed vornwell skill to " + agents.string() + "\n");
  EXPECT_EQ(Installed(home / ".agents"), kDoc);
  json state = json::parse(box_.ReadFile(home / ".vornwell/update-check.json"));
  EXPECT_TRUE(state.contains("skill_checked_at"));
  EXPECT_EQ(state["skill_etag"], etag_);

  // Every existing root, in root order.
  fs::remove_all(home / ".agents");
  // Made in the opposite order to the expected list, so the result cannot merely follow creation
  // order.
  fs::create_directories(home / ".codex");
  fs::create_directories(home / ".claude");
  json both = OutputJSON(box_.Vn({"skill", "install", "--json"}));
  EXPECT_EQ(both["skill"], "vornwell");
  EXPECT_EQ(both["source_url"], server_->http_base() + "/SKILL.md");
  EXPECT_EQ(both["installed"],
            json({(home / ".claude/skills/vornwell/SKILL.md").string(),
                  (home / ".codex/skills/vornwell/SKILL.md").string()}));
  // ~/.agents is the fallback for a home without any root; with others present it is not made
  // again.
  EXPECT_FALSE(fs::exists(home / ".agents"));

  // --project: the working folder, no check state; a named root stays a
  // root, a folder is taken below the working folder.
  fs::remove(home / ".vornwell/update-check.json");
  const fs::path work = box_.work();
  struct Case {
    std::vector<std::string> args;
    fs::path want;
  };
  // Root names match in any case and need not exist yet. A plain folder gets no "skills" level:
  // some/dir gives some/dir/vornwell/SKILL.md, while CLAUDE gives
  // .claude/skills/vornwell/SKILL.md.
  for (const Case& c : std::vector<Case>{
           {{"--project"}, work / ".agents/skills/vornwell/SKILL.md"},
           {{"--project", "--target", "CLAUDE"},
            work / ".claude/skills/vornwell/SKILL.md"},
           {{"--target", "some/dir"}, work / "some/dir/vornwell/SKILL.md"},
           {{"--target", "Gemini"}, home / ".gemini/skills/vornwell/SKILL.md"},
       }) {
    // `update`, and `upgrade` further down, are accepted in place of `install`.
    std::vector<std::string> args = {"skill", "update", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    json r = OutputJSON(box_.Vn(args));
    EXPECT_EQ(r["installed"], json({c.want.string()})) << c.args[0];
    EXPECT_EQ(box_.ReadFile(c.want), kDoc);
  }
  EXPECT_FALSE(fs::exists(work / ".vornwell/update-check.json"));

  RunResult quiet = box_.Vn({"skill", "upgrade", "--quiet"});
  ASSERT_TRUE(Succeeded(quiet)) << Describe(quiet);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(SkillCliTest, RefusedDocumentsAndArguments) {
  // Compared again after both mistakes, to show that bad arguments are refused before any fetch.
  const size_t calls_before = server_->CallCount("Http/skill");
  RunResult extra = box_.Vn({"skill", "install", "extra", "--json"});
  EXPECT_TRUE(ExitedWith(extra, 1)) << Describe(extra);
  EXPECT_EQ(CodeOf(extra), "unexpected_args");
  EXPECT_THAT(extra.err, HasSubstr("Usage: vn skill install [--target"));
  RunResult group = box_.Vn({"skill"});
  EXPECT_TRUE(ExitedWith(group, 1));
  EXPECT_THAT(group.err, HasSubstr("missing skill subcommand"));
  EXPECT_EQ(server_->CallCount("Http/skill"), calls_before);

  struct Case {
    std::string doc;
    std::string code;
  };
  // Exactly 1,048,577 bytes, one more than 1 MiB. It starts with kDoc, so its front matter is good
  // and size alone can refuse it.
  const std::string big = kDoc + std::string((1 << 20) + 1 - kDoc.size(), 'x');
  // The second document has the right name but no `---` block; the third has the block but another
  // name.
  for (const Case& c : std::vector<Case>{
           {big, "skill_fetch_failed"},
           {"# Vornwell\nname: vornwell\n", "skill_invalid"},
           {"---\nname: other\n---\n", "skill_invalid"},
       }) {
    Serve(c.doc);
    RunResult r = box_.Vn({"skill", "install", "--json"});
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(CodeOf(r), c.code) << Describe(r);
    // A refused document leaves no trace, not even the root folder.
    EXPECT_FALSE(fs::exists(box_.home() / ".agents")) << c.code;
  }

  // Plain http only to this machine: a remote host is refused unasked.
  const size_t before = server_->CallCount("Http/skill");
  // The flag wins over the VN_WEB_URL set in SetUp, which would have been accepted.
  RunResult plain = box_.Vn(
      {"skill", "print", "--web-url", "http://docs.example.com", "--json"});
  EXPECT_TRUE(ExitedWith(plain, 1)) << Describe(plain);
  EXPECT_EQ(CodeOf(plain), "invalid_web_url");
  EXPECT_EQ(server_->CallCount("Http/skill"), before);
}

TEST_F(SkillCliTest, OnboardInstallsTheSkill) {
  // The server speaks TLS on its gRPC port too.
  const std::string addr = "grpcs://" + server_->grpc_address();
  box_.SetEnv("VN_SERVER_ADDR", addr);
  // The token here must equal the one seeded below, and both must be in place before onboard runs.
  box_.WriteFile(
      box_.home() / ".vornwell/config.json",
      json({{"server_addr", addr}, {"token", "vnsess_alice-token"}}).dump());
  ASSERT_TRUE(server_->Control(
      "seed",
      {{"users", {{{"username", "alice"}, {"token", "vnsess_alice-token"}}}}}));
  json ob = OutputJSON(box_.Vn({"onboard", "--install-skill", "--json"}));
  const std::string path =
      (box_.home() / ".agents/skills/vornwell/SKILL.md").string();
  EXPECT_EQ(ob["skill_installed"], json({path}));
  EXPECT_EQ(box_.ReadFile(path), kDoc);
  // With the skill just installed, the suggested next steps must not ask for it again.
  for (const auto& c : ob["next_commands"]) EXPECT_NE(c, "vn skill install");
}

}  // namespace
}  // namespace vn::e2e
