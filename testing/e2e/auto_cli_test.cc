// `vn auto` end to end against the test server: the listing of folder
// automations, runs and their records, logs of automation and check runs,
// reruns one by one and of every failed run, cancels, manual runs with their
// inputs and confirmation, and the approvals of a patchset.
#include <nlohmann/json.hpp>

#include "testing/e2e/auto_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Argument errors are checked on the process itself: exit code 1 plus, in JSON mode, an exact code
// and message, so rewording any of these messages means changing the table too.
TEST_F(AutoCliTest, TreeRefusesMissingSubcommandsAndBadArgumentCounts) {
  // Without a subcommand the output is split: usage goes to standard output and the reason to
  // standard error, yet the exit code is still 1.
  RunResult bare = box_.Vn({"auto"});
  EXPECT_TRUE(ExitedWith(bare, 1)) << Describe(bare);
  EXPECT_THAT(bare.out, HasSubstr("Usage:"));
  EXPECT_THAT(bare.err, HasSubstr("missing auto subcommand"));
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  } cases[] = {
      {{"automation", "ls", "a", "b"},
       "invalid_args",
       "expected at most 1 argument(s), got 2"},
      {{"auto", "runs", "x", "y"},
       "unexpected_args",
       "unexpected arguments: x y"},
      {{"auto", "logs", "a", "b", "c"},
       "invalid_args",
       "expected 0 to 2 argument(s), got 3"},
      {{"auto", "logs"},
       "invalid_args",
       "pass a run id or --changeset <id> [automation]"},
      {{"auto", "run", "x", "--secret", "A=b"},
       "invalid_argument",
       "--secret and --callback go with --local"},
      {{"auto", "run", "x", "--local", "--ref", "r"},
       "invalid_argument",
       "--local runs the workspace's files; it takes no --ref, --changeset or "
       "--from-changeset"},
      {{"auto", "rerun", "a", "b", "--failed"},
       "invalid_args",
       "cannot pass a specific run-id together with --failed"},
      {{"auto", "watch", "--once"},
       "invalid_args",
       "--once can only be used with --inbox"},
      {{"auto", "watch", "--inbox", "--event", "push"},
       "invalid_args",
       "--inbox cannot be combined with changeset, --run, or --event"},
      {{"auto", "watch", "cs_1", "--run", "arun_1"},
       "invalid_args",
       "cannot pass both a changeset and --run"},
      {{"auto", "watch", "--timeout", "-1s"},
       "invalid_args",
       "--timeout must be zero or positive"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The flag goes last, so it lands after flags that take a value. In the row ending in
    // "--event", "push" the value stays next to its flag, and --json is read as a flag of its own.
    args.push_back("--json");
    RunResult r = box_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json e = ErrorJSON(r);
    EXPECT_EQ(e.value("code", ""), c.code) << Describe(r);
    EXPECT_EQ(e.value("message", ""), c.message) << Describe(r);
  }
  // The hint spells the command as "automation" although it was called as "auto": usage text
  // follows the full name, not the alias that was typed.
  RunResult ls = box_.Vn({"auto", "ls", "a", "b", "--json"});
  EXPECT_EQ(ErrorJSON(ls).value("hint", ""),
            "Usage: vn automation ls [folder] [--ref <ref>]");
}

TEST_F(AutoCliTest, ListShowsTheAutomationsOfAFolderAndItsAncestors) {
  RunResult ls = box_.Vn({"auto", "ls", "/acme/web"});
  ASSERT_TRUE(Succeeded(ls)) << Describe(ls);
  // Fields are separated by tabs: id, triggers, then action. Several triggers are joined by a
  // comma without a space, as in "push,manual", so a script can split on tabs.
  EXPECT_THAT(ls.out,
              HasSubstr("lint\ton changeset.created\tbash base offline\n"));
  EXPECT_THAT(ls.out,
              HasSubstr("web/deploy\ton push,manual\tworker deploy.mjs\n"));
  EXPECT_THAT(ls.out, HasSubstr("web/pipeline\ton push\tsteps 2 steps\n"));
  // The server's names are shown escaped, as the other listings show them:
  // none drives the terminal or forges a line.
  ASSERT_TRUE(server_->Control(
      "commit", {{"files",
                  {{"/acme/two/.vornwell/automations.yaml",
                    "version: 1\nautomations:\n  \"ev\\e[31mil\":\n"
                    "    on: [push]\n    action: {bash: {run: make}}\n"}}}}));
  // The YAML above holds the two characters \e inside double quotes, which YAML decodes to the
  // escape byte 0x1b. The name therefore carries a real control byte only once the file has been
  // parsed, and the listing has to print it as the four characters \x1b.
  RunResult two = box_.Vn({"auto", "ls", "/acme/two"});
  ASSERT_TRUE(Succeeded(two)) << Describe(two);
  // Both streams are joined because the test does not fix which one shows the name; the raw byte
  // must appear in neither.
  EXPECT_THAT(two.out + two.err, HasSubstr("ev\\x1b[31mil")) << Describe(two);
  EXPECT_THAT(two.out + two.err, ::testing::Not(HasSubstr("\x1b")))
      << Describe(two);
  json j = OutputJSON(box_.Vn({"auto", "ls", "/acme/web", "--json"}));
  // Three entries are lint, web/deploy and web/pipeline. The id lint has no "web/" prefix because
  // it belongs to the ancestor /acme, whose own listing further down shows it too.
  ASSERT_EQ(j["automations"].size(), 3u) << j.dump();
  EXPECT_EQ(j["folder"], "/acme/web");
  EXPECT_EQ(j["problems"], json::array());
  EXPECT_FALSE(j["commit"].get<std::string>().empty());
  // If no id matches, this stays null. Indexing a null non-const json value creates null members
  // instead of throwing, so the expectations below would then fail with a readable difference.
  json deploy;
  for (const auto& a : j["automations"])
    if (a["id"] == "web/deploy") deploy = a;
  EXPECT_EQ(deploy["inputs"][0]["name"], "region");
  EXPECT_EQ(deploy["inputs"][0]["required"], true);
  EXPECT_EQ(deploy["manual"]["confirm"], "Deploy to production?");

  // A broken file is a problem on standard error, never a failure.
  RunResult broken = box_.Vn({"auto", "ls", "/acme/broken"});
  // The broken file costs only its own automations: lint, inherited from /acme, is still printed
  // and the exit code stays zero. The message on standard error starts with the path of the file,
  // so the reader knows where to look.
  ASSERT_TRUE(Succeeded(broken)) << Describe(broken);
  EXPECT_THAT(broken.out, HasSubstr("lint\t"));
  EXPECT_THAT(broken.err,
              StartsWith("/acme/broken/.vornwell/automations.yaml: "));
  RunResult none = box_.Vn({"auto", "ls", "/acme"});
  EXPECT_THAT(none.out, HasSubstr("lint\t"));

  // Without an argument, the folder of the working directory in a workspace.
  box_.WriteFile(box_.work() / ".vn/slice.json",
                 json({{"account", "acme"},
                       {"slice", "web"},
                       {"included_paths", {"/acme/web", "/acme/api"}}})
                     .dump());
  // The workspace root lies above the included folders /acme/web and /acme/api, so no single
  // folder follows from it and the command asks for a path instead of picking one.
  RunResult at_root = box_.Vn({"auto", "ls", "--json"});
  EXPECT_EQ(ErrorCodeOf(at_root), "path_required") << Describe(at_root);
  // The file is written so that the directory acme/web exists on disk and can serve as the working
  // directory of the next command, which maps it to the folder /acme/web.
  box_.WriteFile(box_.work() / "acme/web/x.txt", "x");
  json here = OutputJSON(
      box_.Vn({"auto", "ls", "--json"}, {.cwd = box_.work() / "acme/web"}));
  EXPECT_EQ(here["folder"], "/acme/web");

  // A server without the method says so plainly.
  ASSERT_TRUE(
      server_->Control("unimplemented", {{"method", "ListAutomations"}}));
  // The listings above need ListAutomations to answer, so the method is switched off only after
  // them. The client turns the refusal into its own message and hint rather than passing on the
  // raw status.
  RunResult old = box_.Vn({"auto", "ls", "/acme/web", "--json"});
  EXPECT_EQ(ErrorJSON(old).value("message", ""),
            "this server does not run automations");
  EXPECT_EQ(ErrorJSON(old).value("hint", ""), "Upgrade the server.");
}

TEST_F(AutoCliTest, RunsAreListedShownAndFilteredByEvent) {
  // The times are chosen to tell rounding apart from truncation: from 10:00:00 to 11:02:03.6 is
  // 3723.6 seconds, which JSON gives exactly as 3723600 ms and the text listing rounds up to
  // 1h02m04s. The error has two lines to show that a newline becomes a space, keeping one run on
  // one line.
  std::string a = NewRun({{"changeset", cs_},
                          {"automation_id", "web/deploy"},
                          {"event_kind", "Push"},
                          {"status", "failed"},
                          {"error", "boom\nsecond line"},
                          {"started_at", "2026-01-01T10:00:00Z"},
                          {"finished_at", "2026-01-01T11:02:03.6Z"}});
  // No event kind is given here, and the listing shows this run with changeset.updated.
  std::string b = NewRun({{"changeset", cs_},
                          {"automation_id", "lint"},
                          {"status", "running"},
                          {"triggered_by", "alice"}});
  RunResult text = box_.Vn({"auto", "runs", "--changeset", cs_});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  // Matching from the start of the output also fixes the order: this run was created second and is
  // listed first.
  EXPECT_THAT(text.out, StartsWith(b + "\trunning\tlint\tchangeset.updated\t"));
  EXPECT_THAT(text.out, HasSubstr("\tby alice\n"));
  EXPECT_THAT(text.out, HasSubstr(a + "\tfailed\tweb/deploy\tPush\t"));
  EXPECT_THAT(text.out, HasSubstr("\t1h02m04s\tboom second line\n"));

  json pushed = OutputJSON(box_.Vn(
      {"auto", "runs", "--changeset", cs_, "--event", "push", "--json"}));
  // The run was stored with the kind "Push" and asked for as "push", so the filter has to ignore
  // case.
  ASSERT_EQ(pushed["runs"].size(), 1u);
  EXPECT_EQ(pushed["runs"][0]["id"], a);
  EXPECT_EQ(pushed["runs"][0]["duration_ms"], 3723600);
  // JSON shows the short form of the changeset id: the first three characters are dropped and the
  // next ten are kept.
  EXPECT_EQ(pushed["runs"][0]["changeset"], cs_.substr(3, 10));
  EXPECT_EQ(LastRequest("ListAutomationRuns")["limit"], 200);

  json by_name = OutputJSON(box_.Vn({"auto", "runs", "--changeset", cs_,
                                     "--automation", "deploy", "--json"}));
  ASSERT_EQ(by_name["runs"].size(), 1u);
  // The short name "deploy" finds web/deploy although the request carries no automation_id. The
  // client therefore fetches the runs and matches names itself; sending the short name to the
  // server as an id would break this.
  EXPECT_FALSE(LastRequest("ListAutomationRuns").contains("automation_id"));

  RunResult empty =
      box_.Vn({"auto", "runs", "--account", "acme", "--automation", "nothing"});
  // An empty result is a plain sentence on standard output, not silence and not an error message.
  EXPECT_EQ(empty.out, "no automation runs\n");

  // A pipeline with its steps.
  std::string p = NewRun({{"account", "acme"},
                          {"automation_id", "web/pipeline"},
                          {"action", "steps"},
                          {"status", "running"}});
  NewRun({{"account", "acme"},
          {"automation_id", "web/pipeline"},
          {"parent_run_id", p},
          {"step_index", 1},
          {"step_id", "build"},
          {"status", "succeeded"},
          {"outputs", {{"sha", "abc"}}}});
  // This step has neither an index nor an id, to exercise the fallback: it is shown as "1.
  // step_1", next to "1. build", whose index 1 was given.
  NewRun({{"account", "acme"},
          {"automation_id", "web/pipeline"},
          {"parent_run_id", p},
          {"status", "failed"},
          {"error", "bad"}});
  RunResult show = box_.Vn({"auto", "show", p});
  ASSERT_TRUE(Succeeded(show)) << Describe(show);
  EXPECT_THAT(show.out, HasSubstr("run: " + p +
                                  "\nautomation: web/pipeline "
                                  "(steps)\nstatus: running\n"));
  EXPECT_THAT(show.out, HasSubstr("steps:\n"));
  EXPECT_THAT(show.out, HasSubstr("  1. build\tsucceeded\tbash\t"));
  // Step outputs are appended to the step's line as key=value, here from the object {"sha":
  // "abc"}.
  EXPECT_THAT(show.out, HasSubstr("\toutputs sha=abc\n"));
  EXPECT_THAT(show.out, HasSubstr("  1. step_1\tfailed\tbash\t"));
  json shown = OutputJSON(box_.Vn({"auto", "show", p, "--json"}));
  EXPECT_EQ(shown["steps"].size(), 2u);
  // The pipeline is still running and has no end time, so its duration is marked as unfinished by
  // three trailing dots.
  EXPECT_TRUE(shown["duration"].get<std::string>().ends_with("..."));

  // The server's names are shown escaped, as the other listings show them:
  // none drives the terminal or forges a line.
  std::string evil = NewRun({{"account", "acme"},
                             {"automation_id", "web/ev\x1b[31mil\nforged"},
                             {"status", "failed"}});
  RunResult listed = box_.Vn({"auto", "runs", "--account", "acme"});
  ASSERT_TRUE(Succeeded(listed)) << Describe(listed);
  // The newline in the id is printed as a backslash and an n. Left raw, "forged" would begin a
  // line of its own and could pass for another run. This differs from the error column above,
  // where a newline is flattened to a space.
  EXPECT_THAT(listed.out,
              HasSubstr(evil + "\tfailed\tweb/ev\\x1b[31mil\\nforged\t"));
  RunResult shown_evil = box_.Vn({"auto", "show", evil});
  ASSERT_TRUE(Succeeded(shown_evil)) << Describe(shown_evil);
  EXPECT_THAT(shown_evil.out,
              HasSubstr("automation: web/ev\\x1b[31mil\\nforged ("));
  for (const RunResult* r : {&listed, &shown_evil}) {
    EXPECT_THAT(r->out, ::testing::Not(HasSubstr("\x1b"))) << r->out;
  }
}

TEST_F(AutoCliTest, LogsOfAutomationRunsAndCheckRuns) {
  // The chunks alternate between streams, with the middle one on stderr, so the checks below can
  // tell whether the streams are kept apart or merged in order. The chunk without a stream name
  // next to it counts as standard output.
  std::string a = NewRun({{"changeset", cs_},
                          {"automation_id", "web/deploy"},
                          {"status", "succeeded"},
                          {"logs",
                           {{{"chunk", "one\ntwo\n"}},
                            {{"chunk", "oops\n"}, {"stream", "stderr"}},
                            {{"chunk", "three\nfour\n"}}}}});
  RunResult logs = box_.Vn({"auto", "logs", a});
  ASSERT_TRUE(Succeeded(logs)) << Describe(logs);
  // Without a filter each chunk goes to the matching stream of the command, so redirecting
  // standard output yields the run's standard output alone.
  EXPECT_EQ(logs.out, "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(logs.err, "oops\n");
  RunResult tail = box_.Vn({"auto", "logs", a, "--tail", "2"});
  EXPECT_EQ(tail.out, "three\nfour\n");
  RunResult grep =
      box_.Vn({"auto", "logs", a, "--grep", "o", "--context", "1"});
  // With --grep the streams are merged in log order on standard output. "one", "two", "oops" and
  // "four" contain an o; "three" does not and appears only as context of its neighbours.
  EXPECT_EQ(grep.out, "one\ntwo\noops\nthree\nfour\n");
  // The pattern is a regular expression, so a lone opening parenthesis does not compile. It has to
  // be reported as a bad argument, not searched for literally.
  RunResult bad = box_.Vn({"auto", "logs", a, "--grep", "(", "--json"});
  EXPECT_EQ(ErrorCodeOf(bad), "invalid_args");
  RunResult negative =
      box_.Vn({"auto", "logs", a, "--context", "-1", "--json"});
  EXPECT_EQ(ErrorJSON(negative).value("message", ""),
            "--context must be non-negative");
  json j = OutputJSON(box_.Vn({"auto", "logs", a, "--json"}));
  ASSERT_EQ(j["logs"].size(), 3u);
  EXPECT_EQ(j["logs"][1]["stream"], "stderr");
  // Sequence numbers start at 1, so the chunk at array index 1 has number 2.
  EXPECT_EQ(j["logs"][1]["seq"], 2);

  // By changeset: one run is found alone, a second makes it ambiguous.
  RunResult by_cs = box_.Vn({"auto", "logs", "--changeset", cs_});
  EXPECT_EQ(by_cs.out, "one\ntwo\nthree\nfour\n") << Describe(by_cs);
  // The error text matters: it names the run that replaced this one, and the client follows that
  // reference from the canceled run to the run that has the log.
  std::string superseded =
      NewRun({{"changeset", cs_},
              {"automation_id", "lint"},
              {"status", "canceled"},
              {"error", "superseded by newer queued run " + a}});
  // Two runs now belong to the changeset, and without an automation name the command refuses to
  // choose between them.
  RunResult amb = box_.Vn({"auto", "logs", "--changeset", cs_, "--json"});
  EXPECT_EQ(ErrorCodeOf(amb), "ambiguous_automation_run") << Describe(amb);
  RunResult named = box_.Vn({"auto", "logs", cs_, "lint"});
  ASSERT_TRUE(Succeeded(named)) << Describe(named);
  EXPECT_EQ(named.out, "one\ntwo\nthree\nfour\n");
  // The note about the switch goes to standard error ahead of the run's own stderr text, so
  // standard output still holds nothing but the log.
  EXPECT_EQ(named.err, "note: run " + superseded + " for changeset " + cs_ +
                           " was collapsed into " + a + " (showing " + a +
                           ")\noops\n");
  RunResult missing = box_.Vn({"auto", "logs", cs_, "arun_nope", "--json"});
  EXPECT_EQ(ErrorCodeOf(missing), "automation_run_not_found");

  // A check run's log, by id and by name; an automation run that produced
  // a check run shows the check's log.
  std::string linked = NewRun(
      {{"changeset", cs_}, {"automation_id", "lint"}, {"status", "failed"}});
  std::string chk = NewCheck({{"check", "ci/lint"},
                              {"status", "failed"},
                              {"automation_run_id", linked},
                              {"log", "a\nx\nb\nc\nd\nx\n"}});
  RunResult by_id = box_.Vn({"auto", "logs", chk});
  EXPECT_EQ(by_id.out, "a\nx\nb\nc\nd\nx\n") << Describe(by_id);
  RunResult ctx1 =
      box_.Vn({"auto", "logs", chk, "--grep", "x", "--context", "1"});
  EXPECT_EQ(ctx1.out, "a\nx\nb\n--\nd\nx\n");
  RunResult ctx0 = box_.Vn({"auto", "logs", chk, "--grep", "x"});
  // Without context no "--" is printed, even though the two matches are four lines apart.
  EXPECT_EQ(ctx0.out, "x\nx\n");
  RunResult via_run = box_.Vn({"auto", "logs", linked, "--tail", "1"});
  // The tail is taken from the check's log: its last line is the second "x".
  EXPECT_EQ(via_run.out, "x\n") << Describe(via_run);
  // Looking up a bare check name needs a changeset to search in, and no --changeset is passed
  // below, so the workspace has to be bound first. The name "lint" then matches ci/lint by its
  // last part.
  BindWorkspace();
  RunResult by_name = box_.Vn({"auto", "logs", "lint", "--tail", "2"});
  EXPECT_EQ(by_name.out, "d\nx\n") << Describe(by_name);
}

TEST_F(AutoCliTest, FollowPrintsUntilTheRunEndsAndFailsOnFailure) {
  std::string a = NewRun({{"changeset", cs_},
                          {"automation_id", "web/deploy"},
                          {"status", "running"},
                          {"logs", {{{"chunk", "start\n"}}}}});
  // The delay lets the command start following while the run is still open. The last chunk is sent
  // before the status changes, because following stops once the run has ended; in the opposite
  // order "end" could be lost.
  std::thread finisher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Control("automation-log", {{"run", a}, {"chunk", "end\n"}});
    Control("automation-update", {{"run", a},
                                  {"status", "failed"},
                                  {"error", "exit 2"},
                                  {"details_url", "https://ci.example/1"}});
  });
  RunResult f = box_.Vn({"auto", "logs", a, "--follow"});
  // The thread is joined before anything is asserted: it refers to locals of this test, and
  // destroying a std::thread that is still joinable terminates the process.
  finisher.join();
  // The command itself worked, but it exits with 1 because the followed run failed, so a script
  // can wait for a run and act on its result.
  EXPECT_TRUE(ExitedWith(f, 1)) << Describe(f);
  EXPECT_EQ(f.out, "start\nend\n");
  EXPECT_THAT(f.err, HasSubstr("details: https://ci.example/1\n"));
  EXPECT_THAT(f.err, HasSubstr("automation run " + a +
                               " ended with status failed: exit 2"));
}

TEST_F(AutoCliTest, ManualRunsTakeInputsAndConfirmation) {
  // Missing inputs are reported before the confirmation: this call lacks both the region and
  // --yes, and the error is about the region.
  RunResult missing =
      box_.Vn({"auto", "run", "web/deploy", "--account", "acme", "--json"});
  EXPECT_EQ(ErrorJSON(missing).value("message", ""),
            "required input \"region\" is missing")
      << Describe(missing);
  EXPECT_EQ(ErrorJSON(missing).value("hint", ""),
            "Pass --input region=<value>.");
  // "region=" passes an empty value, which is enough for a required input. The command therefore
  // gets as far as the confirmation and fails there with the question configured on the
  // automation.
  RunResult confirm = box_.Vn({"auto", "run", "web/deploy", "--account", "acme",
                               "-i", "region=", "--json"});
  EXPECT_EQ(ErrorCodeOf(confirm), "confirmation_required");
  EXPECT_EQ(ErrorJSON(confirm).value("message", ""), "Deploy to production?");
  // An input needs a name before the equals sign; "=x" has an empty one and is refused.
  RunResult bad = box_.Vn({"auto", "run", "web/deploy", "-i", "=x", "--json"});
  EXPECT_EQ(ErrorJSON(bad).value("message", ""), "--input =x is not key=value");

  // Two rules in one call: a value may contain a comma and a space without being split into
  // further inputs, and when a key is repeated the last value wins, so the server receives "us".
  RunResult ok = box_.Vn({"auto", "run", "web/deploy", "--account", "acme",
                          "-i", "region=eu, west", "-i", "region=us", "--yes"});
  ASSERT_TRUE(Succeeded(ok)) << Describe(ok);
  EXPECT_THAT(ok.out,
              MatchesRegex("queued run arun_[0-9a-z]+ of web/deploy\n"));
  json req = LastRequest("RunAutomation");
  EXPECT_EQ(req["inputs"]["region"], "us");
  EXPECT_EQ(req["account"], "acme");

  // Inside the workspace's folder a short name is found there.
  BindWorkspace();
  box_.WriteFile(box_.work() / "acme/web/x.txt", "x");
  json run = OutputJSON(box_.Vn({"auto", "run", "deploy", "-i", "region=eu",
                                 "-y", "--changeset", cs_, "--json"},
                                {.cwd = box_.work() / "acme/web"}));
  EXPECT_EQ(run["automation"], "web/deploy");
  EXPECT_EQ(run["status"], "queued");
  EXPECT_EQ(run["inputs"]["region"], "eu");
  std::string id = run["id"];
  RunResult cancel = box_.Vn({"auto", "cancel", id});
  EXPECT_EQ(cancel.out, "canceled run " + id + " of web/deploy\n");
  // Canceling is not repeatable: a run that has already been canceled makes the second attempt
  // fail.
  RunResult again = box_.Vn({"auto", "cancel", id, "--json"});
  EXPECT_TRUE(ExitedWith(again, 1));
}

TEST_F(AutoCliTest, RerunsOneRunOrEveryFailedRun) {
  // The order of creation is what matters here. The later success of a/x hides this failure from
  // --failed, which looks at the latest run of each automation, but the old run can still be rerun
  // by its id.
  std::string old_fail = NewRun(
      {{"changeset", cs_}, {"automation_id", "a/x"}, {"status", "failed"}});
  NewRun(
      {{"changeset", cs_}, {"automation_id", "a/x"}, {"status", "succeeded"}});
  // A canceled run does not count as failed, while the "errored" one below does.
  std::string canceled = NewRun(
      {{"changeset", cs_}, {"automation_id", "a/c"}, {"status", "canceled"}});
  std::string failed = NewRun(
      {{"changeset", cs_}, {"automation_id", "a/y"}, {"status", "errored"}});
  // A run id is enough to find the run, so the changeset value, which names nothing real, has no
  // effect.
  RunResult one =
      box_.Vn({"auto", "rerun", old_fail, "--changeset", "ignored"});
  EXPECT_THAT(one.out, MatchesRegex("queued run arun_[0-9a-z]+ of a/x\n"))
      << Describe(one);

  BindWorkspace();
  json all = OutputJSON(box_.Vn({"auto", "rerun", "--failed", "--json"}));
  EXPECT_EQ(all["changeset_id"], cs_);
  // Of the three automations only a/y is left: a/x has newer runs that did not fail, and a/c was
  // canceled.
  EXPECT_EQ(all["rerun_count"], 1) << all.dump();
  EXPECT_EQ(all["runs"][0]["automation_id"], "a/y");
  (void)canceled;
  (void)failed;

  // A refused rerun fails the command and names what was restarted.
  NewRun({{"changeset", cs_}, {"automation_id", "a/y"}, {"status", "failed"}});
  NewRun({{"changeset", cs_}, {"automation_id", "a/z"}, {"status", "failed"}});
  // Skipping one call lets the first rerun through and refuses the second, which produces a partly
  // finished command.
  ASSERT_TRUE(server_->Control("fault", {{"method", "RerunAutomationRun"},
                                         {"code", "PermissionDenied"},
                                         {"message", "not yours"},
                                         {"skip", 1}}));
  RunResult refused = box_.Vn({"auto", "rerun", "--failed"});
  EXPECT_TRUE(ExitedWith(refused, 1)) << Describe(refused);
  // The regular expression must match the whole output, so it also proves that a/z, the newest
  // failure, went first and that nothing was printed for the refused a/y.
  EXPECT_THAT(refused.out, MatchesRegex("queued run arun_[0-9a-z]+ of a/z\n"));
  EXPECT_THAT(refused.err, HasSubstr(": not yours; already restarted: arun_"));
}

TEST_F(AutoCliTest, FailedChecksAreRerunWhenNoAutomationFailed) {
  std::string lint = NewCheck({{"check", "ci/lint"}, {"status", "failed"}});
  NewCheck({{"check", "ci/build"}, {"status", "passed"}});
  // For checks a canceled run is rerun along with the failed ones, unlike a canceled automation
  // run under the same flag.
  std::string tests = NewCheck({{"check", "ci/tests"}, {"status", "canceled"}});
  BindWorkspace();
  // No automation runs exist in this test, which is what makes --failed turn to the checks of the
  // bound changeset.
  RunResult r = box_.Vn({"auto", "rerun", "--failed"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("rerunning ci/lint as run_"));
  EXPECT_THAT(r.out, HasSubstr("rerunning ci/tests as run_"));
  EXPECT_THAT(r.out, HasSubstr("(attempt 2)"));
  // By name: the latest run of lint is the rerun, which has not finished.
  RunResult named = box_.Vn({"auto", "rerun", "lint", "--json"});
  EXPECT_TRUE(ExitedWith(named, 1)) << Describe(named);
  RunResult ambiguous_free = box_.Vn({"auto", "rerun", "nothing", "--json"});
  // The hint lists the check names that do exist, so a mistyped name can be corrected without
  // another command.
  EXPECT_EQ(ErrorCodeOf(ambiguous_free), "check_not_found");
  EXPECT_THAT(ErrorJSON(ambiguous_free).value("hint", ""),
              HasSubstr("ci/build, ci/lint, ci/tests"));

  // Every failed check refused: non-zero, with the reasons.
  NewCheck({{"check", "ci/build"}, {"status", "failed"}});
  // The empty message is deliberate input: the client then has to show the name of the status
  // code, "FailedPrecondition", instead of ending the line after the colon.
  ASSERT_TRUE(server_->Control("fault", {{"method", "RerunCheck"},
                                         {"code", "FailedPrecondition"},
                                         {"message", ""},
                                         {"times", 0}}));
  RunResult refused = box_.Vn({"auto", "rerun", "--failed"});
  EXPECT_TRUE(ExitedWith(refused, 1)) << Describe(refused);
  EXPECT_THAT(refused.err, HasSubstr("could not rerun ci/build (run_"));
  EXPECT_THAT(refused.err, HasSubstr("): FailedPrecondition\n"));
  EXPECT_THAT(refused.out,
              HasSubstr("no failed automation runs on current patchset"));
  (void)lint;
  (void)tests;
}

TEST_F(AutoCliTest, AllowAndApproveCIForAPatchset) {
  // The two checks wait for different permissions, so each command can be seen to release its own:
  // allow queues the one that needs secrets, approve-ci the one awaiting approval.
  NewCheck({{"check", "ci/secret-test"}, {"status", "needs_secrets"}});
  NewCheck({{"check", "ci/external"}, {"status", "awaiting_approval"}});
  RunResult allow = box_.Vn({"auto", "allow", cs_});
  ASSERT_TRUE(Succeeded(allow)) << Describe(allow);
  // The name is padded to a column: "ci/secret-test" has 14 characters and is followed by 11
  // spaces, so the run id starts 25 characters after the name does. The count in braces needs a
  // full regular expression engine; googletest's simple syntax has no braces.
  EXPECT_THAT(
      allow.out,
      MatchesRegex("allowed secrets for [0-9a-z_]+ \\(ps_[0-9a-z_]+\\); "
                   "running 1 check\\(s\\):\n  queued     "
                   "ci/secret-test {11}run_[0-9a-z]+\n"));
  json allowed = OutputJSON(box_.Vn({"auto", "allow", cs_, "--json"}));
  json first = OutputJSON(box_.Vn({"auto", "approve-ci", cs_, "--json"}));
  // Allowing secrets beforehand does not count as approving CI: the approval is still newly
  // created here.
  EXPECT_EQ(first["created"], true);
  // Both records name the approver under allowed_by, and vn schema agrees.
  ASSERT_TRUE(allowed["allowed_by"].is_string()) << allowed.dump();
  EXPECT_NE(allowed["allowed_by"], "");
  EXPECT_EQ(first["allowed_by"], allowed["allowed_by"]);
  for (const std::string cmd : {"allow", "approve-ci"}) {
    json schema = OutputJSON(box_.Vn({"schema", "auto", cmd}));
    // The schema is kept in a named local because this reference points into it.
    const json& fields = schema["commands"][0]["machine_output"];
    EXPECT_NE(std::find(fields.begin(), fields.end(), "allowed_by"),
              fields.end())
        << cmd << ": " << fields.dump();
    // The longer field name must stay out of the schema, so that scripts written against it read
    // allowed_by.
    EXPECT_EQ(std::find(fields.begin(), fields.end(), "allowed_by_subject_id"),
              fields.end())
        << cmd << ": " << fields.dump();
  }
  EXPECT_EQ(first["queued_checks"][0]["name"], "ci/external");
  EXPECT_EQ(first["changeset"], cs_.substr(3, 10));
  RunResult again = box_.Vn({"auto", "approve-ci", cs_});
  // Approving twice succeeds without a second approval. In JSON, "created" is false and
  // "queued_checks" is left out altogether rather than given as an empty list, so a reader has to
  // test for the key.
  EXPECT_THAT(again.out, StartsWith("CI already approved for "));
  json j = OutputJSON(box_.Vn({"auto", "approve-ci", cs_, "--json"}));
  EXPECT_EQ(j["created"], false);
  EXPECT_FALSE(j.contains("queued_checks"));
  // This test never binds a workspace, so without an argument there is no current changeset to
  // fall back on.
  RunResult outside = box_.Vn({"auto", "allow", "--json"});
  EXPECT_TRUE(ExitedWith(outside, 1));
}

TEST_F(AutoCliTest, ValidateChecksAutomationFilesOnDisk) {
  box_.WriteFile(box_.work() / "svc/.vornwell/automations.yaml",
                 "version: 1\nautomations:\n  a:\n    on: [push]\n"
                 "    action: {worker: ./a.mjs}\n");
  // The worker path in the automation file is relative to that file's own folder, so the script
  // has to sit beside it for the validation to pass.
  box_.WriteFile(box_.work() / "svc/.vornwell/a.mjs", "export default {}\n");
  RunResult ok = box_.Vn({"auto", "validate", "--offline"});
  ASSERT_TRUE(Succeeded(ok)) << Describe(ok);
  EXPECT_EQ(ok.out,
            "ok\tsvc/.vornwell/automations.yaml\t(1 automation(s), local)\n");
  // "lint" is accepted as another name for "validate".
  json j = OutputJSON(box_.Vn({"auto", "lint", "--offline", "--json"}));
  EXPECT_EQ(j["valid"], true);
  EXPECT_EQ(j["files"][0]["automations"], json::array({"a"}));

  // The faulty file is added only after the runs without a path argument, which would otherwise
  // find it and fail as well.
  box_.WriteFile(box_.work() / "bad/.vornwell/automations.yaml",
                 "version: 1\nautomations:\n  b:\n    on: [push]\n"
                 "    action: {worker: ./missing.mjs}\n");
  RunResult bad = box_.Vn({"auto", "validate", "--offline", "bad"});
  EXPECT_TRUE(ExitedWith(bad, 1)) << Describe(bad);
  EXPECT_THAT(bad.err, HasSubstr("error: bad/.vornwell/automations.yaml: "));
  EXPECT_THAT(bad.err, HasSubstr("missing.mjs"));
  EXPECT_THAT(bad.err, HasSubstr("automation validation failed"));
  // The same file passes when its problems are lowered to warnings: the severity decides the exit
  // code. The upper-case value shows that case does not matter, while an unknown level such as
  // "fatal" below is refused.
  RunResult warn = box_.Vn(
      {"auto", "validate", "--offline", "bad", "--severity", "WARNING"});
  EXPECT_TRUE(Succeeded(warn)) << Describe(warn);
  RunResult sev = box_.Vn(
      {"auto", "validate", "--offline", "--severity", "fatal", "--json"});
  EXPECT_EQ(ErrorCodeOf(sev), "invalid_argument");
}

TEST_F(AutoCliTest, InspectShowsATemplate) {
  // The template is stored as deploy.yaml but addressed without the extension, with an optional
  // version after "@".
  ASSERT_TRUE(server_->Control(
      "seed", {{"files", {{"/acme/templates/deploy.yaml", "action: x\n"}}}}));
  RunResult r = box_.Vn({"auto", "inspect", "/acme/templates/deploy@v1"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out,
              StartsWith("template: /acme/templates/deploy\n"
                         "resolved_ref: /acme/templates/deploy@v1\ncommit: "));
  json j = OutputJSON(
      box_.Vn({"auto", "inspect", "/acme/templates/deploy", "--json"}));
  // This is the account that owns the template, taken from its path, and not the caller's account
  // checked below.
  EXPECT_EQ(j["account"], "acme");
  EXPECT_EQ(j["available_tags"], nullptr);
  EXPECT_EQ(j["template"]["folder"], "/acme/templates");
  // The caller's account: the active or personal one, else --account.
  EXPECT_EQ(LastRequest("InspectAutomationTemplate")["caller_account"],
            "alice");
  ASSERT_TRUE(Succeeded(box_.Vn(
      {"auto", "inspect", "/acme/templates/deploy", "--account", "ACME"})));
  // The account was typed as "ACME" and reaches the server in lower case.
  EXPECT_EQ(LastRequest("InspectAutomationTemplate")["caller_account"], "acme");
}

}  // namespace
}  // namespace vn::e2e
