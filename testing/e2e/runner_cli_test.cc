// The runner through the real vn binary: global flags, the JSON error body and
// exit codes, help with its groups and topics, flag hints, -C, aliases and
// completion scripts loaded in real shells.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the vn binary with right and wrong command lines and checks exit codes, output and error
// text. Tests that expect a JSON error pass the result through this helper, which parses the whole
// of stderr, so stray text around the body fails the test. Parsing is told not to throw; a failure
// yields null, and the caller's comparisons then fail instead of aborting. No fake server is
// started, and each test has its own sandbox, so configuration written by one does not reach
// another.
nlohmann::json ErrorBodyOf(const RunResult& r) {
  auto j = nlohmann::json::parse(r.err, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << Describe(r);
  return j.is_discarded() ? nlohmann::json() : j["error"];
}

TEST(RunnerCliTest, HelpListsTheFiveGroupsAndTheTopics) {
  Sandbox box;
  RunResult r = box.Vn({"help"});
  ASSERT_TRUE(Succeeded(r));
  size_t last = 0;
  for (std::string_view title :
       {"Quick File Ops (Home Slice):", "Workspaces & History:",
        "Changesets & Stacking:", "Accounts, Slices & Automations:",
        "Configuration & Diagnostics:", "Additional Commands:",
        "HELP TOPICS"}) {
    size_t at = r.out.find(title);
    ASSERT_NE(at, std::string::npos) << title << "\n" << r.out;
    // A title must lie beyond the one before it, which pins the order as well as the presence. As
    // last starts at 0, the first group must also have some text ahead of it.
    EXPECT_GT(at, last) << title;
    last = at;
  }
  EXPECT_THAT(r.out,
              HasSubstr("  environment:  Environment variables used by vn\n"));
  // The padding lines the descriptions up: "environment:" is 12 characters plus 2 spaces and
  // "exit-codes:" is 11 plus 3, so both descriptions start 14 characters after the name does.
  EXPECT_THAT(r.out, HasSubstr("  exit-codes:   Exit codes returned by vn\n"));

  struct Topic {
    std::string name, title;
  };
  for (const Topic& t : std::vector<Topic>{{"environment", "Environment"},
                                           {"formatting", "Formatting"},
                                           {"exit-codes", "Exit Codes"},
                                           {"paths", "Paths"},
                                           {"slices", "Slices"},
                                           {"automations", "Automations"},
                                           {"secrets", "Secrets"}}) {
    RunResult topic = box.Vn({"help", t.name});
    ASSERT_TRUE(Succeeded(topic)) << t.name;
    EXPECT_THAT(topic.out, StartsWith(t.title + "\n\n")) << t.name;
    EXPECT_FALSE(topic.out.ends_with("\n\n")) << t.name;
  }
  RunResult none = box.Vn({});
  EXPECT_TRUE(ExitedWith(none, 1));
  EXPECT_THAT(none.out, HasSubstr("Usage:"));
  EXPECT_EQ(
      none.err,
      "missing command\nhint: Run vn --help to list available commands.\n");
}

TEST(RunnerCliTest, ErrorsAsTextOrJSONWithTheirExitCodes) {
  Sandbox box;
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string code, message;
  };
  // The failures are read as JSON even where the format flags themselves are wrong. In the last
  // case the relative directory is reported joined to the sandbox's work folder, which is where vn
  // runs.
  const std::vector<Case> cases = {
      {{"--json", "--format", "yaml"}, 1, "missing_command", ""},
      {{"--format", "yaml", "--jq", ".", "help"},
       1,
       "invalid_format",
       "invalid output format yaml"},
      {{"--format", "json", "--jq", ".", "--template", "x", "help"},
       1,
       "invalid_format",
       "cannot use --jq and --template together"},
      {{"--json=a,,b", "--format", "JSON", "help"},
       1,
       "invalid_json_fields",
       "empty JSON field selector"},
      {{"--json", "help", "nosuch"},
       1,
       "unknown_help_topic",
       "unknown help topic or command: nosuch"},
      {{"--json", "--limt", "5"}, 1, "invalid_flag", "unknown flag: --limt"},
      {{"--json", "-C", "missing", "help"},
       1,
       "invalid_args",
       "-C " + box.work().string() + "/missing: no such directory"},
  };
  for (const Case& c : cases) {
    RunResult r = box.Vn(c.args);
    EXPECT_TRUE(ExitedWith(r, c.exit)) << c.args[0];
    if (c.code == "missing_command") {
      // --json given alone makes the format json: no format error, and the
      // root's failure comes back as a JSON body.
      EXPECT_EQ(ErrorBodyOf(r)["code"], "missing_command") << Describe(r);
      continue;
    }
    nlohmann::json body = ErrorBodyOf(r);
    EXPECT_EQ(body["code"], c.code) << Describe(r);
    EXPECT_EQ(body["message"], c.message) << Describe(r);
    EXPECT_EQ(body["retriable"], false);
  }
  RunResult hint = box.Vn({"--jsn=a,b"});
  EXPECT_TRUE(ExitedWith(hint, 1));
  EXPECT_EQ(hint.err,
            "unknown flag: --jsn\nhint: Did you mean --json? Run vn --help to "
            "list supported flags.\n");
  // The JSON body has exactly the fixed keys, in order; an unknown command
  // says where the commands are listed.
  RunResult unknown = box.Vn({"--json", "nosuch"});
  EXPECT_TRUE(ExitedWith(unknown, 1));
  // Compared as raw text because nlohmann::json keeps object keys sorted, so a parsed body would
  // no longer show the order in which vn wrote them.
  EXPECT_EQ(unknown.err,
            "{\n  \"error\": {\n    \"code\": \"unknown_command\",\n    "
            "\"message\": \"unknown command \\\"nosuch\\\" for \\\"vn\\\"\",\n"
            "    \"hint\": \"Run vn --help to list its commands.\",\n"
            "    \"retriable\": false\n  }\n}\n");
}

TEST(RunnerCliTest, AliasesAndTheUserConfiguration) {
  Sandbox box;
  box.WriteFile("home/.vornwell/config.json",
                R"({"server_addr":"127.0.0.1:1","token":"t",)"
                R"("subject_id":"u","aliases":{"topics":"help slices",)"
                R"("st":"help paths","empty":"''"}})");
  // topics expands to "help slices", so the output is that topic's page. The leading --quiet shows
  // that a global flag before the alias does not stop the expansion.
  RunResult r = box.Vn({"--quiet", "topics"});
  ASSERT_TRUE(Succeeded(r));
  EXPECT_THAT(r.out, StartsWith("Slices\n"));
  RunResult empty = box.Vn({"empty"});
  EXPECT_TRUE(ExitedWith(empty, 1));
  EXPECT_EQ(empty.err,
            "alias empty has an empty expansion\nhint: Run vn alias set empty "
            "'<command>' to replace it.\n");

  // A configuration that exists but does not parse is refused (exit 4), and
  // reserved command words never read it.
  box.WriteFile("home/.vornwell/config.json", "{broken");
  // Finding out what topics means takes the configuration, so the broken file surfaces here, while
  // help below works without it. The last check makes sure vn has left the file as it was.
  RunResult broken = box.Vn({"--json", "topics"});
  EXPECT_TRUE(ExitedWith(broken, 4)) << Describe(broken);
  EXPECT_EQ(ErrorBodyOf(broken)["code"], "invalid_user_config");
  EXPECT_TRUE(Succeeded(box.Vn({"help", "paths"})));
  EXPECT_EQ(box.ReadFile("home/.vornwell/config.json"), "{broken");
}

TEST(RunnerCliTest, DirectoryOptionsAreConsumedBeforeParsing) {
  Sandbox box;
  box.WriteFile("work/sub/keep", "");
  box.WriteFile("work/other/keep", "");
  // The second -C is taken from where the first one led: work/sub and then ../other gives
  // work/other. Taken from work, ../other would be a sibling of work, which this test does not
  // create.
  EXPECT_TRUE(
      Succeeded(box.Vn({"-C", "sub", "-C", "../other", "help", "paths"})));
  EXPECT_TRUE(Succeeded(box.Vn({"help", "-Csub", "paths"})));
  RunResult lone = box.Vn({"help", "-C"});
  EXPECT_TRUE(ExitedWith(lone, 1));
  EXPECT_EQ(lone.err,
            "-C needs a directory\nhint: Use vn -C <dir> <command>.\n");
}

// Runs a shell script with vn on PATH.
RunResult InShell(const Sandbox& box, const std::string& shell,
                  const std::string& script) {
  // The tested binary's folder goes first, so vn inside the script is this build and not one
  // installed on the machine. The override is passed for this run and leaves the box's own
  // environment alone.
  RunOptions o;
  const std::string* path = box.GetEnv("PATH");
  o.env["PATH"] = VnBinary().parent_path().string() + ":" +
                  (path ? *path : std::string("/usr/bin:/bin"));
  return box.Run(shell, {"-c", script}, o);
}

TEST(RunnerCliTest, CompletionScriptsAnswerThroughTheProgram) {
  Sandbox box;
  // Sets by hand what bash hands to a completion function: the words, the index of the one being
  // completed (2, "sl"), the line, and the cursor at its end. The candidates come back in
  // COMPREPLY.
  RunResult bash = InShell(box, "bash", R"(
source <(vn completion bash) || exit 9
COMP_WORDS=(vn help sl); COMP_CWORD=2; COMP_LINE="vn help sl"; COMP_POINT=${#COMP_LINE}
__start_vn
printf '%s\n' "${COMPREPLY[@]}")");
  ASSERT_TRUE(Succeeded(bash));
  EXPECT_THAT(bash.out, HasSubstr("slices"));

  // compdef and _describe belong to zsh's completion system, which is not loaded here, so both are
  // stubbed. The second prints the array whose name it is given, which exposes the candidates. zsh
  // arrays count from 1, so CURRENT=2 is "he".
  RunResult zsh = InShell(box, "zsh", R"(
compdef() { :; }
_describe() { local name=$2; print -l -- "${(@P)name}"; }
source <(vn completion zsh) || exit 9
words=(vn he); CURRENT=2
_vn)");
  ASSERT_TRUE(Succeeded(zsh));
  EXPECT_THAT(zsh.out, HasSubstr("help:Help about any command or topic"));

  RunResult fish = InShell(box, "fish", R"(
vn completion fish | source; or exit 9
complete -C 'vn help exi')");
  ASSERT_TRUE(Succeeded(fish));
  EXPECT_THAT(fish.out, HasSubstr("exit-codes\tExit codes returned by vn"));
}

}  // namespace
}  // namespace vn::e2e
