// `vn hooks` end to end: the hooks files of a workspace's base read from the
// test server at the base commit, trust that lists the commands it enables and
// is lost when a landed file changes, untrust, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Starts a seeded fake server and runs the vn binary in a sandbox workspace whose state is written
// by hand instead of synced. SetUp brings up the server, the client config and the workspace
// folder; Land then publishes files and points the workspace's .vn files at the resulting head, so
// a test must call it before its first hooks command. Commands go through InWs, and results are
// checked on standard output, on standard error and in the trust store that Store reads. The
// expected texts spell out the hooks and rules of the two constants here, so they change together.
const std::string kHooks =
    "version: 1\nhooks:\n"
    "  - name: lint\n    events: [pre-create, commit-msg]\n"
    "    run: make lint\n"
    "  - name: fmt\n    paths: [\"*.go\"]\n    run: gofmt -l .\n";
const std::string kMerge =
    "version: 1\nrules:\n  - paths: [\"gen/*.pb.go\"]\n    merge: "
    "regenerate\n    command: make proto\n";

class HooksCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing binary gives this
    // one message and not a string of unrelated failures.
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    // The seeded token must equal the one written to config.json below, and account, slice and
    // included path must match what Land writes to slice.json.
    FakeServerProcess::Options o;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    // Written only after the server has started, because its address is not known before that.
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json({{"server_addr", server_->grpc_address()},
                         {"token", "vnsess_alice"}})
                       .dump());
    fs::create_directories(box_.work() / "ws");
    // canonical needs an existing path, hence the create_directories first. It also resolves
    // symbolic links, and the tests compare root_ exactly with the path vn reports and uses as its
    // store key.
    root_ = fs::canonical(box_.work() / "ws").string();
  }

  // Hashes with the sha256sum program, independently of vn's own code. The tool prints 64 hex
  // digits followed by the file name, so the first 64 characters are the hash. Each call
  // overwrites the same blob file.
  std::string Sha256(const std::string& data) {
    box_.WriteFile("blob", data);
    RunResult r = box_.Run("sha256sum", {box_.Path("blob").string()});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return r.out.substr(0, 64);
  }

  // Lands the files on the server and binds the workspace to that commit, as
  // a sync would.
  void Land(const std::map<std::string, std::string>& files) {
    // Starts as an object so that an empty map is sent as {} and not as null.
    json seed_files = json::object();
    for (const auto& [p, c] : files) seed_files[p] = c;
    // ASSERT returns only from Land itself, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(server_->Control("seed", {{"files", seed_files}}));
    auto head = server_->Control("head");
    ASSERT_TRUE(head);
    const std::string commit = (*head)["commit_id"];
    json snap = {{"commit_id", commit}, {"files", json::object()}};
    for (const auto& [p, c] : files) {
      // rel_path is the path without its leading slash: "/acme/web/app.go" becomes
      // "acme/web/app.go".
      snap["files"][p] = {{"path", p},
                          {"rel_path", p.substr(1)},
                          {"content_hash", "sha256:" + Sha256(c)},
                          {"mode", 33188},
                          {"size", c.size()}};
    }
    // slice.json and base_snapshot.json must name the same commit, so each Land rewrites both. The
    // landed files themselves are not written to the working copy; a test that wants one on disk
    // writes it.
    box_.WriteFile("work/ws/.vn/slice.json",
                   json({{"account", "acme"},
                         {"slice", "web"},
                         {"included_paths", {"/acme/web"}},
                         {"base_commit_id", commit}})
                       .dump());
    box_.WriteFile("work/ws/.vn/base_snapshot.json", snap.dump());
  }

  RunResult InWs(std::vector<std::string> args) const {
    return box_.Vn(args, {.cwd = "ws"});
  }
  // An error object without a code gives "", which then fails the caller's comparison in plain
  // sight.
  static std::string CodeOf(const RunResult& r) {
    return ErrorJSON(r).value("code", "");
  }
  // json::parse throws on malformed text, so this is for use after a successful trust or untrust;
  // Refusals reads its damaged store as raw text instead.
  json Store() const {
    return json::parse(
        box_.ReadFile(box_.home() / ".vornwell/trusted_hooks.json"));
  }

  // Declared before server_, so it is destroyed after it: the server process was started in this
  // sandbox.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::string root_;
};

// One long sequence in which each step starts from the trust state the previous one left, so steps
// cannot be reordered.
TEST_F(HooksCliTest, TrustFollowsTheLandedBytes) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.vornwell/hooks.yaml", kHooks},
                                {"/acme/web/.vornwell/merge.yaml", kMerge},
                                {"/acme/web/app.go", "package app\n"}}));
  RunResult status = InWs({"hooks"});
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  // The whole text is compared, which also fixes the order: hooks.yaml, then merge.yaml. The
  // configs[0] and configs[1] checks below rely on the same order.
  EXPECT_EQ(status.out,
            "/acme/web/.vornwell/hooks.yaml  untrusted  hooks: lint, fmt\n"
            "/acme/web/.vornwell/merge.yaml  untrusted  regenerate: "
            "gen/*.pb.go: make proto\n");

  // Trusting lists every command it lets run, then records the hashes.
  RunResult trust = InWs({"hooks", "trust"});
  ASSERT_TRUE(Succeeded(trust)) << Describe(trust);
  EXPECT_EQ(trust.out,
            "trusted /acme/web/.vornwell/hooks.yaml (lint, fmt)\n"
            "trusted /acme/web/.vornwell/merge.yaml (regenerate: gen/*.pb.go: "
            "make proto)\n");
  EXPECT_THAT(trust.err, HasSubstr("hook \"lint\" (pre-create, commit-msg): "
                                   "make lint\n"));
  // kHooks gives fmt no events, so the pair shown here is what vn applies by default.
  EXPECT_THAT(trust.err,
              HasSubstr("hook \"fmt\" (pre-create, pre-modify): gofmt -l .\n"));
  EXPECT_THAT(trust.err, HasSubstr("merge regenerate gen/*.pb.go: make proto"));
  // The store maps workspace root to file path to hash. The hash is bare hex here, without the
  // "sha256:" prefix that the snapshot's content_hash carries.
  EXPECT_EQ(Store(),
            json({{"workspaces",
                   {{root_,
                     {{"/acme/web/.vornwell/hooks.yaml", Sha256(kHooks)},
                      {"/acme/web/.vornwell/merge.yaml", Sha256(kMerge)}}}}}}));

  json st = OutputJSON(InWs({"hooks", "status", "--json"}));
  EXPECT_EQ(st["workspace"], root_);
  ASSERT_EQ(st["configs"].size(), 2u);
  EXPECT_EQ(st["configs"][0], json({{"path", "/acme/web/.vornwell/hooks.yaml"},
                                    {"dir", "/acme/web"},
                                    {"hash", Sha256(kHooks)},
                                    {"trusted", true},
                                    {"hooks", {"lint", "fmt"}}}));

  // A working-copy edit changes nothing; a landed change loses the trust of
  // that file only.
  box_.WriteFile("work/ws/acme/web/.vornwell/hooks.yaml", "edited locally\n");
  EXPECT_EQ(
      OutputJSON(InWs({"hooks", "status", "--json"}))["configs"][0]["trusted"],
      true);
  // The appended text works because kHooks ends inside its hooks list, so it becomes a third
  // entry.
  const std::string changed = kHooks + "  - name: more\n    run: make more\n";
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.vornwell/hooks.yaml", changed},
                                {"/acme/web/.vornwell/merge.yaml", kMerge}}));
  st = OutputJSON(InWs({"hooks", "status", "--json"}));
  EXPECT_EQ(st["configs"][0]["trusted"], false);
  EXPECT_EQ(st["configs"][0]["hooks"], json({"lint", "fmt", "more"}));
  // merge.yaml landed again with the same bytes under a new commit. Its trust holds because the
  // content hash still matches, whichever commit the base is.
  EXPECT_EQ(st["configs"][1]["trusted"], true);

  // Trusting again in JSON: the record of every file, now trusted, is all
  // of standard output; the commands it lets run stay on standard error.
  RunResult again = InWs({"hooks", "trust", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  // Parsing with exceptions off turns stray text on standard output into a discarded value, so the
  // next assertion fails and prints the run.
  const json trusted = json::parse(again.out, nullptr, false);
  ASSERT_TRUE(trusted.is_object()) << Describe(again);
  EXPECT_EQ(trusted["workspace"], root_);
  ASSERT_EQ(trusted["configs"].size(), 2u);
  for (const json& c : trusted["configs"]) EXPECT_EQ(c["trusted"], true);
  EXPECT_EQ(trusted["configs"][0]["hooks"], json({"lint", "fmt", "more"}));
  EXPECT_THAT(again.err, HasSubstr("hook \"more\" "));
  EXPECT_THAT(again.err, ::testing::Not(HasSubstr("\"configs\"")));

  RunResult untrust = InWs({"hooks", "untrust"});
  ASSERT_TRUE(Succeeded(untrust)) << Describe(untrust);
  EXPECT_EQ(untrust.out, "untrusted local hooks for " + root_ + "\n");
  // Untrust drops the workspace's entry but keeps the file, with an empty workspaces object.
  EXPECT_EQ(Store(), json({{"workspaces", json::object()}}));
  // Nothing is trusted any more at this point, and a repeated untrust still gives its normal
  // answer.
  EXPECT_EQ(OutputJSON(InWs({"hooks", "untrust", "--json"})),
            json({{"workspace", root_}, {"trusted", false}}));
}

// Sync runs merge.yaml regenerate commands only once trusted, so a workspace
// with no hooks.yaml can still trust them.
TEST_F(HooksCliTest, RegenerateCommandsAloneCanBeTrusted) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.vornwell/merge.yaml", kMerge},
                                {"/acme/web/app.go", "package app\n"}}));
  RunResult trust = InWs({"hooks", "trust"});
  ASSERT_TRUE(Succeeded(trust)) << Describe(trust);
  EXPECT_EQ(trust.out,
            "trusted /acme/web/.vornwell/merge.yaml (regenerate: gen/*.pb.go: "
            "make proto)\n");
  EXPECT_EQ(Store()["workspaces"][root_],
            json({{"/acme/web/.vornwell/merge.yaml", Sha256(kMerge)}}));
}

// A hook sees the environment a runner job sees: the credentials of the host
// (VN_TOKEN first) are left out, everything else is passed on.
TEST_F(HooksCliTest, HooksGetTheFilteredJobEnvironment) {
  // An absolute path, so the dump lands here whatever directory the hook runs in.
  const std::string seen = (box_.work() / "seen.txt").string();
  const std::string hooks =
      "version: 1\nhooks:\n  - name: envdump\n    events: [pre-create]\n"
      "    run: env > " + seen + "\n";
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.vornwell/hooks.yaml", hooks},
                                {"/acme/web/app.go", "package app\n"}}));
  // This puts app.go on disk with text that differs from the landed version, giving the workspace
  // an edit.
  box_.WriteFile("work/ws/acme/web/app.go", "package app // edited\n");
  RunResult trust = InWs({"hooks", "trust"});
  ASSERT_TRUE(Succeeded(trust)) << Describe(trust);
  // Calls Vn directly because InWs cannot pass an environment. Two variables hold credentials and
  // one is harmless, so both sides of the filter are tested.
  RunResult run = box_.Vn({"hooks", "run", "pre-create"},
                          {.cwd = "ws",
                           .env = {{"VN_TOKEN", "vnsess_alice"},
                                   {"VORNWELL_RUNNER_TOKEN", "runner-secret"},
                                   {"HOOK_VISIBLE", "kept"}}});
  ASSERT_TRUE(Succeeded(run)) << Describe(run);
  // Without a dump the two negative checks below would prove nothing.
  ASSERT_TRUE(fs::exists(seen)) << Describe(run);
  const std::string env = box_.ReadFile(seen);
  EXPECT_THAT(env, HasSubstr("HOOK_VISIBLE=kept\n"));
  // This variable is not in the environment passed above; vn adds it for the hook.
  EXPECT_THAT(env, HasSubstr("VN_HOOK_EVENT=pre-create\n"));
  EXPECT_THAT(env, ::testing::Not(HasSubstr("VN_TOKEN=")));
  // Searched by value, so the secret is caught even if it arrives under another name.
  EXPECT_THAT(env, ::testing::Not(HasSubstr("runner-secret")));
}

TEST_F(HooksCliTest, Refusals) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/app.go", "package app\n"}}));
  // Having no config files is a normal result for status but an error for trust.
  RunResult none = InWs({"hooks", "status"});
  ASSERT_TRUE(Succeeded(none)) << Describe(none);
  EXPECT_EQ(none.out, "no .vornwell/hooks.yaml files in workspace base\n");
  RunResult nothing = InWs({"hooks", "trust", "--json"});
  EXPECT_TRUE(ExitedWith(nothing, 1));
  EXPECT_EQ(CodeOf(nothing), "hooks_not_found");

  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/.vornwell/hooks.yaml", "version: 1\nhooks: [{}]\n"}}));
  RunResult invalid = InWs({"hooks", "trust", "--json"});
  EXPECT_TRUE(ExitedWith(invalid, 1));
  EXPECT_EQ(CodeOf(invalid), "invalid_hooks_config") << Describe(invalid);
  // A refused trust must leave no store behind. This check has to come before the damaged file is
  // written to the same path.
  EXPECT_FALSE(fs::exists(box_.home() / ".vornwell/trusted_hooks.json"));

  // A damaged store is named and never replaced.
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.vornwell/hooks.yaml", kHooks}}));
  box_.WriteFile(box_.home() / ".vornwell/trusted_hooks.json", "{damaged");
  RunResult damaged = InWs({"hooks", "trust"});
  EXPECT_TRUE(ExitedWith(damaged, 1));
  EXPECT_THAT(damaged.err, HasSubstr("trusted_hooks.json"));
  EXPECT_EQ(box_.ReadFile(box_.home() / ".vornwell/trusted_hooks.json"),
            "{damaged");

  // args leaves out --json, which the loop adds; text may appear in either the message or the
  // hint.
  struct Case {
    std::vector<std::string> args;
    std::string code, text;
  };
  // The damaged store is still in place during these cases, and the argument errors are reported
  // all the same.
  for (const Case& c : std::vector<Case>{
           {{"hooks", "status", "x"},
            "unexpected_args",
            "Usage: vn hooks status [--json]"},
           {{"hooks", "untrust", "a", "b"},
            "unexpected_args",
            "unexpected arguments: a b"},
           {{"hooks", "run", "post-create"},
            "invalid_args",
            "unknown hook event \"post-create\""},
       }) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = InWs(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(CodeOf(r), c.code) << Describe(r);
    const json e = ErrorJSON(r);
    EXPECT_THAT(e.value("message", "") + "\n" + e.value("hint", ""),
                HasSubstr(c.text))
        << Describe(r);
  }
  // No cwd is given, so vn runs outside the workspace folder.
  RunResult outside = box_.Vn({"hooks", "status", "--json"});
  EXPECT_TRUE(ExitedWith(outside, 1));
  EXPECT_EQ(CodeOf(outside), "not_in_workspace") << Describe(outside);
}

}  // namespace
}  // namespace vn::e2e
