// The runner management commands and the runner doctor end to end: the real
// vn against the test server's runner service, in temporary homes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/admin_fixture.h"

namespace vn::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test starts from the same three seeded runners, with the slice acme/web naming rn_1. A
// later seed inside a test adds runners to these and does not replace them, which the ambiguity
// cases rely on. alice_ manages the acme runners, carol_ has a runner of her own that is exposed
// to acme:web, and bob_ sees none.
class RunnerManageTest : public AdminCliTest {
 protected:
  void SetUp() override {
    AdminCliTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so it has to be looked
    // for here before server_ and alice_ are used.
    ASSERT_FALSE(HasFatalFailure());
    // The report served for the 24h window. Several counts and timings are left out on purpose,
    // such as canceled and queued runs or the mean and p95 values; the tests expect them to be
    // shown as zero.
    json stats = {
        {"window", "24h"},
        {"since", "2026-01-01T00:00:00Z"},
        {"until", "2026-01-02T00:00:00Z"},
        {"summary",
         {{"totalRuns", 12},
          {"passedRuns", 9},
          {"failedRuns", 1},
          {"erroredRuns", 1},
          {"runningRuns", 1},
          {"queueP50Ms", 1500},
          {"runP50Ms", 61000},
          {"totalExecMs", 3600000}}},
        {"checks",
         {{{"checkName", "lint"},
           {"totalRuns", 12},
           {"passedRuns", 11},
           {"queueP50Ms", 999}}}},
        {"recentRuns",
         {{{"id", "run_1"}, {"checkName", "lint"}, {"status", "passed"}}}}};
    // rn_1 carries every part a listing can show. rn_2 has no status, version, metadata or stats,
    // so it covers the empty columns and counts as offline. rn_3 belongs to another account and
    // reaches alice only through its exposure to acme:web.
    auto seeded = server_->Control(
        "seed",
        {{"runners",
          {{{"id", "rn_1"},
            {"name", "build-1"},
            {"account", "acme"},
            {"owner", "alice"},
            {"status", "online"},
            {"version", "v1.2.3"},
            {"labels", {"gpu"}},
            {"metadata",
             {{"os", "linux"},
              {"arch", "amd64"},
              {"osVersion", "Debian 12"},
              {"cpuCores", 8},
              {"memoryBytes", "17179869184"},
              {"containerRuntimes", {"podman"}},
              {"checkConcurrency", 2},
              {"labels", {"linux", "AMD64", "gpu"}}}},
            {"stats_24h",
             {{"totalRuns", 12}, {"runningRuns", 2}, {"queueP50Ms", 1500}}},
            {"stats", {{"24h", stats}}}},
           {{"id", "rn_2"},
            {"name", "spare"},
            {"account", "acme"},
            {"display_name", "builder"}},
           {{"id", "rn_3"},
            {"name", "carols-box"},
            {"account", "carol"},
            {"owner", "carol"},
            {"status", "online"},
            {"exposed_to", {"acme:web"}}}}}});
    ASSERT_TRUE(seeded) << seeded.error().Text();
    // acme/web names rn_1 as its runner.
    RunResult set = alice_.Vn({"slice", "set-runner", "acme/web", "rn_1"});
    ASSERT_TRUE(Succeeded(set)) << Describe(set);
  }
};

// Runs the listing as text, as JSON, with a slice and as other users. The two output forms are
// checked against the same seed, so a change to a seeded value has to be carried into both.
TEST_F(RunnerManageTest, StatusListsManagedAndExposedRunners) {
  RunResult text = alice_.Vn({"runner", "status"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  std::vector<std::string> lines;
  // Each pass takes the text up to a newline and drops it together with that newline, so output
  // that ends in a newline gives no extra empty line. The loop depends on that final newline.
  for (std::string_view rest = text.out; !rest.empty();) {
    size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  // The header, rn_1 and rn_2. rn_3 is left out because no slice was given. The check is fatal
  // because the lines are indexed below.
  ASSERT_EQ(lines.size(), 3u) << text.out;
  // Column widths follow the longest cell plus two blanks: "builder (spare)" has 15 characters, so
  // NAME is padded to 17. A longer seeded name would shift this header and the rows.
  EXPECT_THAT(lines[0], StartsWith("ID    NAME             ACCOUNT  RUNTIME"));
  EXPECT_THAT(lines[1],
              HasSubstr("rn_1  build-1          acme     automation  v1.2.3"));
  // The seeded memoryBytes, 17179869184, divided by 2^30 is 16 GiB; 8 cores become 8c and a
  // checkConcurrency of 2 becomes 2 slots.
  EXPECT_THAT(lines[1],
              HasSubstr("Debian 12 \u00b7 amd64 \u00b7 8c/16 GiB \u00b7 podman "
                        "\u00b7 2 slots"));
  // The numbers come from stats_24h, which has 2 running runs where the full report has 1. It has
  // no run median, hence r50 0s. The metadata labels linux and AMD64 repeat the system and
  // architecture, and the labels column shows gpu alone.
  EXPECT_THAT(lines[1], HasSubstr("12 runs (2 active) \u00b7 q50 1.5s \u00b7 "
                                  "r50 0s  gpu  "));
  // acme:web is here because SetUp made that slice name rn_1; the dash is the empty column after
  // it.
  EXPECT_THAT(lines[1], HasSubstr("acme:web  -"));
  // The display name comes first and the registered name follows in parentheses.
  EXPECT_THAT(lines[2], HasSubstr("rn_2  builder (spare)"));
  EXPECT_THAT(lines[2], HasSubstr("  -  "));  // no version, spec or runs

  json j = OutputJSON(alice_.Vn({"runner", "status", "--json"}));
  ASSERT_EQ(j["daemons"].size(), 2u);
  const json& d = j["daemons"][0];
  EXPECT_EQ(d["id"], "rn_1");
  // Being listed does not make a runner the caller's own: rn_1 has alice as owner, while rn_2 has
  // no owner and is reported below with mine set to false.
  EXPECT_EQ(d["mine"], true);
  EXPECT_EQ(d["manageable"], true);
  // The slice was set as acme/web but is reported in the account:slice form.
  EXPECT_EQ(d["ci_slices"], json({"acme:web"}));
  EXPECT_EQ(d["metadata"]["cpu_cores"], 8);
  EXPECT_EQ(d["stats_24h"]["total_runs"], 12);
  // Parts the runner never reported are left out of the JSON, not written as null or as empty
  // values.
  EXPECT_FALSE(j["daemons"][1].contains("metadata"));
  EXPECT_FALSE(j["daemons"][1].contains("labels"));
  EXPECT_EQ(j["daemons"][1]["mine"], false);

  // With a slice the user administers, runners exposed to it are listed too.
  json for_slice = OutputJSON(
      alice_.Vn({"runner", "status", "--slice", "acme/web", "--json"}));
  // The third entry is rn_3, whose exposed_to holds acme:web.
  ASSERT_EQ(for_slice["daemons"].size(), 3u);
  EXPECT_EQ(LastRequest("ListRunners")["for_slice"],
            json({{"account", "acme"}, {"slice", "web"}}));
  RunResult exposed = alice_.Vn({"runner", "status", "--slice", "acme/web"});
  EXPECT_THAT(exposed.out, HasSubstr("(exposed to you)"));

  EXPECT_EQ(carol_.Vn({"runner", "status"}).out.find("rn_1"),
            std::string::npos);
  EXPECT_EQ(bob_.Vn({"runner", "status"}).out, "no runners\n");
  EXPECT_EQ(alice_.Vn({"runner", "status", "--quiet"}).out, "");
}

// Covers how a runner is chosen when none is named, by id and by display name, and what is printed
// when there is nothing to report or the choice is unclear.
TEST_F(RunnerManageTest, StatsPicksTheOnlyOnlineRunner) {
  RunResult text = alice_.Vn({"runner", "stats"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  // rn_2 is offline and rn_3 is not among alice's runners, so rn_1 is the one candidate. The
  // request already carries its id, so the choice is made before the stats are asked for.
  EXPECT_EQ(LastRequest("GetRunnerStats")["daemon_id"], "rn_1");
  // The whole text is compared, so spacing counts as well. Durations are scaled by size: 999 gives
  // 999ms, 1500 gives 1.5s, 61000 gives 1m1s and 3600000 gives 1h0m. Values missing from the seed
  // appear as 0 or 0s.
  EXPECT_EQ(
      text.out,
      "runner: build-1 (rn_1)  status: online  window: 24h\n"
      "spec:   Debian 12 \u00b7 amd64 \u00b7 8c/16 GiB \u00b7 podman \u00b7 2 "
      "slots\n"
      "runs:   12 total (9 passed, 1 failed, 1 errored, 0 canceled, 1 running, "
      "0 queued)  busy: 1h0m\n"
      "queue:  p50=1.5s  mean=0s  p95=0s\n"
      "run:    p50=1m1s  mean=0s  p95=0s\n"
      "e2e:    p50=0s  mean=0s  p95=0s\n"
      "\n"
      "CHECK  RUNS  PASS  FAIL  ERR  QUEUE_P50  RUN_P50  RUN_P95  BUSY\n"
      "lint   12    11    0     0    999ms      0s       0s       0s\n");
  json j = OutputJSON(alice_.Vn({"runner", "stats", "rn_1", "--json"}));
  EXPECT_EQ(j["recent_runs"][0]["id"], "run_1");
  // Missing values are treated by kind: an unset time is omitted, while an empty list and a zero
  // count are still written, so readers of the JSON can rely on those keys.
  EXPECT_FALSE(j["recent_runs"][0].contains("started_at"));
  EXPECT_EQ(j["buckets"], json::array());
  EXPECT_EQ(j["summary"]["canceled_runs"], 0);

  // The runner is found by its display name, and offline does not matter once it is named. No
  // report is seeded for rn_2, so one line replaces the tables.
  RunResult spare = alice_.Vn({"runner", "stats", "builder", "--window", "7d"});
  EXPECT_EQ(spare.out,
            "runner: builder (rn_2)  status: offline  window: 7d\n"
            "no check runs recorded in the last 7d\n");
  EXPECT_EQ(ErrorCode(bob_.Vn({"runner", "stats", "--json"})),
            "daemon_not_found");
  // Two online runners leave the choice to the user.
  ASSERT_TRUE(server_->Control("seed", {{"runners",
                                         {{{"id", "rn_4"},
                                           {"name", "b2"},
                                           {"account", "acme"},
                                           {"status", "online"}}}}}));
  // rn_4 joins rn_1 as a second online runner, so leaving out the name is now an error.
  RunResult two = alice_.Vn({"runner", "stats", "--json"});
  EXPECT_EQ(ErrorCode(two), "ambiguous_daemon");
  EXPECT_EQ(ErrorJSON(two)["message"],
            "multiple runners available; specify a runner name or id");
}

// The steps build on each other: each command changes the state on the server that the next one
// expects, so they cannot be reordered freely.
TEST_F(RunnerManageTest, LabelsNamesAndExposure) {
  RunResult added = alice_.Vn({"runner", "label", "build-1", "CI", "--add"});
  ASSERT_TRUE(Succeeded(added)) << Describe(added);
  EXPECT_EQ(added.out, "build-1 (rn_1) labels: gpu, ci\n");
  // The request holds the complete new label set, not just the added label, and CI as typed. The
  // lower-case ci in the output therefore comes from the service's answer.
  EXPECT_EQ(LastRequest("SetRunnerLabels")["labels"], json({"gpu", "CI"}));
  // Blanks and case are ignored when a label is removed: " GPU " takes away gpu and leaves ci.
  EXPECT_EQ(alice_.Vn({"runner", "label", "rn_1", " GPU ", "--remove"}).out,
            "build-1 (rn_1) labels: ci\n");
  EXPECT_EQ(alice_.Vn({"runner", "label", "rn_1", "--clear"}).out,
            "build-1 (rn_1) labels cleared\n");
  RunResult both =
      alice_.Vn({"runner", "label", "rn_1", "x", "--clear", "--json"});
  EXPECT_EQ(ErrorCode(both), "invalid_args");
  EXPECT_EQ(ErrorJSON(both)["message"],
            "--clear cannot be combined with labels, --add, or --remove");

  // Renaming changes the shown name alone. The id and the registered name stay, so build-1 still
  // finds this runner further down.
  EXPECT_EQ(alice_.Vn({"runner", "rename", "rn_1", "fast"}).out,
            "rn_1 is now shown as fast (it still registers as build-1)\n");
  // The runner is found by its new name, fast. Spare is refused because it equals rn_2's
  // registered name apart from case, even though rn_2 is shown as builder.
  RunResult taken = alice_.Vn({"runner", "rename", "fast", "Spare", "--json"});
  EXPECT_EQ(ErrorCode(taken), "name_taken");
  EXPECT_EQ(ErrorJSON(taken)["hint"],
            "Pick another name; vn runner status lists the account's runners.");
  EXPECT_EQ(alice_.Vn({"runner", "rename", "fast", "--clear"}).out,
            "rn_1 is shown as build-1 again\n");
  // The count is taken before the faulty command, so that an unchanged count afterwards proves the
  // arguments were checked without a listing.
  const size_t lists = server_->CallCount("ListRunners");
  RunResult neither = alice_.Vn({"runner", "rename", "rn_1", "--json"});
  EXPECT_EQ(ErrorCode(neither), "invalid_args");
  EXPECT_EQ(server_->CallCount("ListRunners"), lists)
      << "refused before the service is asked";

  RunResult exposed = alice_.Vn({"runner", "expose", "build-1", "acme:api"});
  ASSERT_TRUE(Succeeded(exposed)) << Describe(exposed);
  EXPECT_EQ(exposed.out,
            "build-1 (rn_1) is exposed to acme:api: its owners and admins can "
            "choose it with vn slice set-runner\n");
  // Both acme:api and acme/web are accepted as slice arguments, and both are stored in the colon
  // form.
  json after =
      OutputJSON(alice_.Vn({"runner", "expose", "rn_1", "acme/web", "--json"}));
  EXPECT_EQ(after["exposed_to"], json({"acme:api", "acme:web"}));
  // The extra warning appears because acme/web has named rn_1 since SetUp. acme/api names no
  // runner, so the next call prints the first line alone.
  EXPECT_EQ(alice_.Vn({"runner", "unexpose", "rn_1", "acme/web"}).out,
            "build-1 (rn_1) is no longer exposed to acme:web\n"
            "that slice still names it, so its checks are refused until it "
            "names another runner\n");
  EXPECT_EQ(alice_.Vn({"runner", "unexpose", "rn_1", "acme/api"}).out,
            "build-1 (rn_1) is no longer exposed to acme:api\n");
  // The registered name Builder matches rn_2's display name builder when case is ignored, which
  // makes the next lookup ambiguous; an exact match gets no preference.
  ASSERT_TRUE(server_->Control(
      "seed",
      {{"runners",
        {{{"id", "rn_5"}, {"name", "Builder"}, {"account", "acme"}}}}}));
  RunResult two =
      alice_.Vn({"runner", "expose", "builder", "acme/web", "--json"});
  EXPECT_EQ(ErrorCode(two), "ambiguous_daemon");
  EXPECT_EQ(ErrorJSON(two)["message"],
            "builder names more than one runner: rn_2 (acme), rn_5 (acme)");
  EXPECT_EQ(
      ErrorCode(alice_.Vn({"runner", "expose", "nope", "acme/web", "--json"})),
      "daemon_not_found");
}

// Stopping is a matter of advice: the command tells the user how to do it and reports the status
// manual. The rest covers argument counts and the account's view of its runners.
TEST_F(RunnerManageTest, StopArgumentRulesAndTheAccountPool) {
  EXPECT_EQ(alice_.Vn({"runner", "stop"}).out,
            "runners stop when their vn runner start process receives Ctrl-C; "
            "installed runners stop with vn runner uninstall <name>\n");
  EXPECT_EQ(OutputJSON(alice_.Vn({"runner", "stop", "--json"}))["status"],
            "manual");
  RunResult extra = alice_.Vn({"runner", "stop", "extra", "--json"});
  EXPECT_EQ(ErrorCode(extra), "unexpected_args");
  EXPECT_EQ(ErrorJSON(extra)["message"], "unexpected arguments: extra");
  // The count covers the positional arguments after the subcommand: r1 alone is one of the two
  // needed, and the hint gives the usage line.
  RunResult one = alice_.Vn({"runner", "expose", "r1", "--json"});
  EXPECT_EQ(ErrorJSON(one)["message"], "expected 2 argument(s), got 1");
  EXPECT_EQ(ErrorJSON(one)["hint"],
            "Usage: vn runner expose <runner> <slice|account:slice>");
  RunResult alone = alice_.Vn({"runner"});
  EXPECT_THAT(alone.err, HasSubstr("missing runner subcommand"));
  EXPECT_NE(alone.exit_code, 0);

  // The account's pool shows what the runner service knows of its runners.
  EXPECT_EQ(alice_.Vn({"account", "runners", "acme"}).out,
            "account: acme\n  1. build-1 (rn_1)  [online] \u00b7 v1.2.3 \u00b7 "
            "Debian 12 \u00b7 amd64 \u00b7 8c/16 GiB \u00b7 podman \u00b7 2 "
            "slots \u00b7 labels: gpu\n");
}

// Runs the doctor in a sandbox with a controlled PATH, first without a sign-in, then with an
// expired one, then with a usable one. A failed check makes the command exit with 1; warnings
// alone are not counted as failures.
TEST(RunnerDoctorTest, ChecksAreReportedAndFailuresFailTheCommand) {
  Sandbox box;
  std::filesystem::path bin = box.Path("fakebin");
  std::filesystem::create_directories(bin);
  box.WriteFile(bin / "git", "#!/bin/sh\necho 'git version 2.39.2'\n");
  // This node runs but prints blanks, and the doctor is expected to list it as missing, just like
  // go, which does not exist here.
  box.WriteFile(bin / "node", "#!/bin/sh\necho '   '\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  std::filesystem::permissions(bin / "node", std::filesystem::perms::owner_all);
  // PATH is replaced, not extended, so tools installed on the host cannot change the result. The
  // scripts still run because they name /bin/sh by its full path.
  box.SetEnv("PATH", bin.string());
  // None of these nested directories exist, so the disk check has to cope with a cache path that
  // has yet to be created.
  box.SetEnv("VORNWELL_CHECK_CACHE_DIR", box.Path("cache/not/yet").string());

  RunResult none = box.Vn({"runner", "doctor"});
  EXPECT_EQ(none.exit_code, 1) << Describe(none);
  // One failure, the missing sign-in, although the runtime and toolchain lines are warnings.
  EXPECT_THAT(none.err, HasSubstr("1 check(s) failed"));
  std::vector<std::string> lines;
  for (std::string_view rest = none.out; !rest.empty();) {
    size_t nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  ASSERT_EQ(lines.size(), 4u) << none.out;
  EXPECT_EQ(lines[0], "fail  signed in  not signed in; run vn auth login");
  EXPECT_THAT(lines[1], StartsWith("warn  container runtime  "));
  EXPECT_THAT(lines[1], HasSubstr("; checks with image or build will error"));
  EXPECT_THAT(lines[2], StartsWith(""));
  // What follows is left unchecked because it depends on the machine running the test.
  EXPECT_THAT(lines[2], HasSubstr("  disk  temp: "));
  EXPECT_EQ(lines[3],
            "warn  host toolchains  git version 2.39.2; missing: go, node; "
            "checks without image or build run on this host and need them");

  // An expired signed session token fails the sign-in check even with a
  // subject id saved.
  box.WriteFile(box.home() / ".vornwell/config.json",
                json({{"server_addr", "127.0.0.1:1"},
                      {"token", "h.eyJleHAiOjEwMDB9.s"},
                      {"subject_id", "usr_1"}})
                    .dump());
  // The full report is still printed on stdout as JSON when a check fails, next to the error body.
  RunResult expired = box.Vn({"runner", "doctor", "--json"});
  EXPECT_EQ(expired.exit_code, 1);
  json j = json::parse(expired.out);
  ASSERT_EQ(j["checks"].size(), 4u);
  EXPECT_EQ(j["checks"][0],
            json({{"name", "signed in"},
                  {"status", "fail"},
                  {"detail", "saved sign-in has expired; run vn auth login"}}));
  EXPECT_EQ(ErrorJSON(expired)["code"], "runner_doctor_failed");

  box.WriteFile(box.home() / ".vornwell/config.json",
                json({{"server_addr", "127.0.0.1:1"},
                      {"token", "vnsess_x"},
                      {"subject_id", " usr_1 "}})
                    .dump());
  // The blanks around the saved subject id are trimmed before it is shown. The exit code is not
  // checked here, since the other checks depend on the host.
  json ok = json::parse(box.Vn({"runner", "doctor", "--json"}).out);
  EXPECT_EQ(ok["checks"][0]["detail"], "signed in as usr_1");
  // Arguments are refused before any check is reported, so stdout stays empty.
  RunResult args = box.Vn({"runner", "doctor", "now", "--json"});
  EXPECT_EQ(ErrorJSON(args)["code"], "unexpected_args");
  EXPECT_EQ(args.out, "");
}

}  // namespace
}  // namespace vn::e2e
