// `vn intent` end to end against the test server: declaring with lifetimes
// and target forms, the overlap warnings another person's intent gives,
// listing, clearing only one's own intents, expiry, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/team_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the vn intent commands as two users, alice_ and bob_, against one test server, so that what
// one declares comes back to the other as a warning or a listed line. SetUp starts that server
// before each test. The tests then check the CLI's text, JSON and exit codes, and ask the server
// through Control and CallCount which requests reached it. Declared intents stay on the server for
// the length of a test, so the expected counts and warnings depend on the steps before them. Tests
// that need a workspace write its slice.json by hand or run vn init, then pass a cwd.
class IntentCliTest : public TeamFixture {
 protected:
  // api gives the tests a second slice with a single root. multi has two roots, so a relative
  // pattern in it has no single reading. The wrapper ends SetUp if StartTeam fails fatally.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartTeam(
        json::object(), {{{"account", "acme"},
                          {"name", "api"},
                          {"included_paths", {"/acme/api"}}},
                         {{"account", "acme"},
                          {"name", "multi"},
                          {"included_paths", {"/acme/svc", "/acme/lib"}}}}));
  }

  // The ttl_seconds of the last CreatePathIntent the server received.
  int64_t LastTTL() const {
    // Asks the server rather than the CLI, so the value checked is the one that was sent. Returns
    // -1 when no declaration arrived and 0 when the request carried no ttl_seconds, which keeps
    // the two cases apart.
    auto calls = server_->Control("calls", {{"method", "CreatePathIntent"}});
    // An EXPECT because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(calls);
    const json& list = (*calls)["calls"];
    if (list.empty()) return -1;
    const json& req = list.back()["requests"][0];
    // The JSON form of a protobuf 64-bit integer is a string, hence stoll instead of reading a
    // number.
    return req.contains("ttl_seconds")
               ? std::stoll(req["ttl_seconds"].get<std::string>())
               : 0;
  }
};

// One long story on shared state: Bob declares first, Alice overlaps him twice, then each clears
// their own. Moving or adding a declaration on acme:web changes the counts further down.
TEST_F(IntentCliTest, DeclareWarnListAndClear) {
  json bob = OutputJSON(bob_.Vn({"intent", "acme/web/src/**", "--for", "90m",
                                 "-m", "refactor billing", "--json"}));
  EXPECT_THAT(bob["id"].get<std::string>(), StartsWith("int_"));
  EXPECT_EQ(bob["pattern"], "/acme/web/src/**");
  EXPECT_EQ(bob["slice"], "acme:web");
  EXPECT_EQ(bob["username"], "bobby");
  EXPECT_EQ(bob["message"], "refactor billing");
  // Nobody else holds an intent yet, and then the field is left out altogether, not sent as an
  // empty array.
  EXPECT_FALSE(bob.contains("overlap_warnings"));
  // 90 minutes times 60 is 5400 seconds.
  EXPECT_EQ(LastTTL(), 5400);

  struct Lifetime {
    std::string flag;
    int64_t ttl;
  };
  // An empty --for gives the default of two hours, 7200 seconds. 1500ms is cut down to 1 whole
  // second, not rounded to 2. 1d12h adds up as 86400 + 43200 = 129600. All three go to acme:api,
  // so they stay out of the acme:web listings counted later.
  for (const Lifetime& l :
       std::vector<Lifetime>{{"", 7200}, {"1500ms", 1}, {"1d12h", 129600}}) {
    RunResult r =
        bob_.Vn({"intent", "acme:api/docs/", "--for", l.flag, "--quiet"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(LastTTL(), l.ttl) << l.flag;
  }

  // Alice's pattern overlaps Bob's intent: the warning names him.
  RunResult text = alice_.Vn({"intent", "/acme/web/src/billing/**"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.out, StartsWith("declared intent int_"));
  EXPECT_THAT(text.out, HasSubstr(" on /acme/web/src/billing/** (acme:web, "));
  EXPECT_THAT(text.out, HasSubstr("\nwarning: "));
  EXPECT_THAT(text.out, HasSubstr(bob["id"].get<std::string>() + " by bobby"));
  // Her own overlapping intent never warns her.
  json again =
      OutputJSON(alice_.Vn({"intent", "acme/web/src/billing/x.go", "--json"}));
  ASSERT_EQ(again["overlap_warnings"].size(), 1u);
  EXPECT_EQ(again["overlap_warnings"][0]["kind"], "intent");
  EXPECT_EQ(again["overlap_warnings"][0]["id"], bob["id"]);
  EXPECT_EQ(again["overlap_warnings"][0]["owner"], "bobby");

  json listed = OutputJSON(alice_.Vn({"intent", "ls", "acme/web", "--json"}));
  EXPECT_EQ(listed["slice"], "acme:web");
  // Bob's one and Alice's two. The three lifetime intents are on acme:api and do not count here.
  ASSERT_EQ(listed["intents"].size(), 3u);
  RunResult lines = alice_.Vn({"intent", "list", "--slice", "acme:web"});
  ASSERT_TRUE(Succeeded(lines)) << Describe(lines);
  // The text listing is one tab-separated line for each intent, with the message quoted at its
  // end. The tabs are part of what is checked, since scripts may split on them.
  EXPECT_THAT(lines.out, HasSubstr(bob["id"].get<std::string>() +
                                   "\t/acme/web/src/**\tbobby\t"));
  EXPECT_THAT(lines.out, HasSubstr("\t\"refactor billing\"\n"));
  // A slice that does not exist is an error, unlike a known slice with no intents, which lists as
  // empty with success further down.
  RunResult none = alice_.Vn({"intent", "list", "acme/nothing"});
  EXPECT_TRUE(ExitedWith(none, 1)) << Describe(none);

  // Clearing by pattern takes Alice's overlapping intents, never Bob's.
  RunResult cleared = alice_.Vn({"intent", "clear", "acme/web/src/**"});
  ASSERT_TRUE(Succeeded(cleared)) << Describe(cleared);
  EXPECT_THAT(cleared.out, StartsWith("cleared 2 intent(s): int_"));
  listed = OutputJSON(alice_.Vn({"intent", "list", "acme/web", "--json"}));
  ASSERT_EQ(listed["intents"].size(), 1u);
  EXPECT_EQ(listed["intents"][0]["id"], bob["id"]);
  json nothing = OutputJSON(
      alice_.Vn({"intent", "rm", "--all", "--slice", "acme/web", "--json"}));
  // Clearing when nothing is left succeeds with a zero count and an empty array, so a script can
  // repeat it without handling an error.
  EXPECT_EQ(nothing, json({{"deleted", 0},
                           {"deleted_ids", json::array()},
                           {"slice", "acme:web"}}));
  json by_id = OutputJSON(bob_.Vn({"intent", "delete", bob["id"], "--json"}));
  // An ID is enough to find the intent, so no slice is given and none is reported. The whole
  // object is compared, so an added slice key would fail here.
  EXPECT_EQ(by_id, json({{"deleted", 1}, {"deleted_ids", {bob["id"]}}}));
  RunResult empty = bob_.Vn({"intent", "list", "acme/web"});
  ASSERT_TRUE(Succeeded(empty)) << Describe(empty);
  EXPECT_EQ(empty.out, "no active path intents on acme:web\n");

  // Intents lapse at their expiry.
  ASSERT_TRUE(Succeeded(bob_.Vn({"intent", "acme/web/a", "--for", "30m"})));
  // The intent lives 30 minutes, 1800 seconds, and the server's clock moves 3600, well past the
  // expiry without any real waiting.
  ASSERT_TRUE(server_->Control("advance-clock", {{"seconds", 3600}}));
  EXPECT_EQ(
      OutputJSON(bob_.Vn({"intent", "list", "acme/web", "--json"}))["intents"],
      json::array());
}

TEST_F(IntentCliTest, SlowListingsCostAtMostTheirBudget) {
  ASSERT_TRUE(Succeeded(bob_.Vn({"intent", "acme/web/src/**"})));
  // The listing that would warn answers only after five minutes; the
  // declaration goes ahead without warnings once the short budget is spent.
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "ListPathIntents"}, {"delay_ms", 300000}}));
  // The 60 second limit is far below the 300 second delay, so a command that waited for the
  // listing could not pass.
  RunResult r = alice_.Vn({"intent", "acme/web/src/a.go", "--json"},
                          {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json out = json::parse(r.out);
  EXPECT_FALSE(out.contains("overlap_warnings"));
  // One call from Bob and one from Alice: the slow listing neither blocks the declaration nor
  // makes it go out twice.
  EXPECT_EQ(server_->CallCount("CreatePathIntent"), 2u);
}

TEST_F(IntentCliTest, InsideAWorkspace) {
  // This file alone makes ws a workspace for the command; no checkout is needed, as the patterns
  // here are worked out from the slice's included path.
  alice_.WriteFile("work/ws/.vn/slice.json",
                   json({{"account", "acme"},
                         {"slice", "web"},
                         {"included_paths", {"/acme/web"}}})
                       .dump());
  struct Case {
    std::string arg, pattern, slice;
  };
  for (const Case& c : std::vector<Case>{
           {"src/**", "/acme/web/src/**", "acme:web"},
           {"src/", "/acme/web/src/**", "acme:web"},
           {"acme/web", "/acme/web", "acme:web"},
           {"acme:api/lib", "/acme/api/lib", "acme:api"},
           {"acme/api/lib/**", "/acme/api/lib/**", "acme:api"},
       }) {
    json r = OutputJSON(alice_.Vn({"intent", c.arg, "--json"}, {.cwd = "ws"}));
    EXPECT_EQ(r["pattern"], c.pattern) << c.arg;
    EXPECT_EQ(r["slice"], c.slice) << c.arg;
  }
  json all = OutputJSON(
      alice_.Vn({"intent", "clear", "--all", "--json"}, {.cwd = "ws"}));
  EXPECT_EQ(all["deleted"], 3);
  EXPECT_EQ(all["slice"], "acme:web");
}

// A literal path is read from the workspace root; one typed from a subfolder
// that names a file only when read from there is refused with that reading,
// while a path that names nothing anywhere is a file to be made.
TEST_F(IntentCliTest, APathTypedFromASubfolderIsReadFromTheRoot) {
  alice_.WriteFile("work/ws/.vn/slice.json",
                   json({{"account", "acme"},
                         {"slice", "web"},
                         {"included_paths", {"/acme/web"}}})
                       .dump());
  // The file must exist on disk, since the refusal rests on finding pay.go in the folder the
  // command runs from and not at the root.
  alice_.WriteFile("work/ws/acme/web/src/billing/pay.go", "package billing\n");
  const RunOptions in_billing{.cwd = "ws/acme/web/src/billing"};
  RunResult misread = alice_.Vn({"intent", "pay.go", "--json"}, in_billing);
  EXPECT_EQ(misread.exit_code, 1) << Describe(misread);
  EXPECT_EQ(ErrorJSON(misread).value("code", ""), "path_not_found");
  EXPECT_EQ(ErrorJSON(misread).value("hint", ""),
            "Paths are read from the workspace root; from here that is "
            "acme/web/src/billing/pay.go.");
  // The refusal comes before anything is declared, so no intent on the wrong path is left behind.
  EXPECT_EQ(server_->CallCount("CreatePathIntent"), 0u);
  // The first path names a file from the root. refund.go exists in neither place, so it passes as
  // a file still to be made. *.go would match pay.go in this folder, but a glob is not held to
  // that check and is read from the root.
  for (const auto& [arg, pattern] :
       std::vector<std::pair<std::string, std::string>>{
           {"src/billing/pay.go", "/acme/web/src/billing/pay.go"},
           {"refund.go", "/acme/web/refund.go"},
           {"*.go", "/acme/web/*.go"}}) {
    RunResult r = alice_.Vn({"intent", arg, "--json"}, in_billing);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(OutputJSON(r)["pattern"], pattern) << arg;
  }
}

// A path that starts at "." or ".." is read from the folder you stand in,
// as every path flag reads it; a folder stands for what is below it.
TEST_F(IntentCliTest, APathFromHereIsReadFromTheFolderYouStandIn) {
  alice_.WriteFile("work/ws/.vn/slice.json",
                   json({{"account", "acme"},
                         {"slice", "web"},
                         {"included_paths", {"/acme/web"}}})
                       .dump());
  alice_.WriteFile("work/ws/acme/web/docs/guide.md", "# guide\n");
  alice_.WriteFile("work/ws/acme/web/README.md", "# web\n");
  struct Case {
    std::string arg, cwd, pattern;
  };
  for (const Case& c : std::vector<Case>{
           {"./guide.md", "ws/acme/web/docs", "/acme/web/docs/guide.md"},
           {"../README.md", "ws/acme/web/docs", "/acme/web/README.md"},
           {".", "ws/acme/web/docs", "/acme/web/docs/**"},
           {".", "ws", "/acme/web/**"},
       }) {
    RunResult r = alice_.Vn({"intent", c.arg, "--json"}, {.cwd = c.cwd});
    ASSERT_TRUE(Succeeded(r))
        << c.arg << " in " << c.cwd << ": " << Describe(r);
    EXPECT_EQ(OutputJSON(r)["pattern"], c.pattern) << c.arg << " in " << c.cwd;
  }
}

TEST_F(IntentCliTest, SlicePathsDecideRelativePatterns) {
  // The slice's own included paths make a relative pattern account-rooted;
  // with two roots the pattern is ambiguous.
  json dot = OutputJSON(
      alice_.Vn({"intent", "./src/", "--slice", "acme/web", "--json"}));
  // There is no workspace here, so "./" has no folder to refer to and the pattern goes below the
  // single included path of acme/web.
  EXPECT_EQ(dot["pattern"], "/acme/web/src/**");
  RunResult two =
      alice_.Vn({"intent", "src/**", "--slice", "acme/multi", "--json"});
  EXPECT_TRUE(ExitedWith(two, 1)) << Describe(two);
  EXPECT_EQ(ErrorJSON(two)["code"], "ambiguous_intent_pattern");
  // The example is built from the user's own pattern and the first of the two roots, so it can be
  // pasted as it is.
  EXPECT_EQ(ErrorJSON(two)["hint"], "Example: vn intent '/acme/svc/src/**'");
  json rooted = OutputJSON(alice_.Vn(
      {"intent", "acme/lib/x/**", "--slice", "acme/multi", "--json"}));
  // Starting with one of the two roots settles the ambiguity, and the pattern is taken from the
  // account down.
  EXPECT_EQ(rooted["pattern"], "/acme/lib/x/**");

  // Inside a workspace another slice is recognised only when the server
  // answers; otherwise the path stays inside the workspace's slice.
  alice_.WriteFile("work/ws/.vn/slice.json",
                   json({{"account", "acme"},
                         {"slice", "web"},
                         {"included_paths", {"/acme/web"}}})
                       .dump());
  ASSERT_TRUE(server_->Control(
      "fault",
      {{"method", "ResolveSlice"}, {"code", "Unavailable"}, {"times", 5}}));
  json fallback = OutputJSON(
      alice_.Vn({"intent", "acme/api/lib/**", "--json"}, {.cwd = "ws"}));
  EXPECT_EQ(fallback["slice"], "acme:web");
  EXPECT_EQ(fallback["pattern"], "/acme/web/acme/api/lib/**");
  // With the faults gone the server could confirm acme/api again, so the next result is owed to
  // the folder alone.
  ASSERT_TRUE(server_->Control("clear-faults"));
  // A folder of that name in the checkout keeps the path workspace-relative.
  fs::create_directories(alice_.work() / "ws/acme/web/acme");
  json local = OutputJSON(
      alice_.Vn({"intent", "acme/api/lib/**", "--json"}, {.cwd = "ws"}));
  EXPECT_EQ(local["slice"], "acme:web");
  EXPECT_EQ(local["pattern"], "/acme/web/acme/api/lib/**");
}

// Status names another person's intent on the paths it lists, in a plain
// checkout and in a changeset (whose status asks for the slice's intents
// while it finds its edits), and nothing once the paths are clean again.
TEST_F(IntentCliTest, StatusWarnsOfIntentsOnItsPaths) {
  // Both files must be on the server before the init, so that the later writes are edits of
  // tracked files.
  ASSERT_TRUE(server_->Control(
      "commit",
      {{"files", {{"/acme/web/a.txt", "a\n"}, {"/acme/web/b.txt", "b\n"}}}}));
  json bob = OutputJSON(bob_.Vn({"intent", "acme/web/a.txt", "--json"}));
  ASSERT_TRUE(Succeeded(alice_.Vn({"init", "acme/web", "ws"})));
  const fs::path files = alice_.work() / "ws/acme/web";
  auto status = [&] {
    return OutputJSON(alice_.Vn({"status", "--json"}, {.cwd = "ws"}));
  };
  // Gives an empty list when the field is absent, so a clean status and one with no overlap
  // compare alike.
  auto warned = [&](const json& out) {
    std::vector<std::string> ids;
    if (out.contains("overlap_warnings"))
      for (const json& w : out["overlap_warnings"]) ids.push_back(w["id"]);
    return ids;
  };
  const std::vector<std::string> bobs = {bob["id"]};

  alice_.WriteFile(files / "b.txt", "b2\n");
  // Bob's intent is on a.txt only; an edit to b.txt in the same slice must not bring it up.
  EXPECT_TRUE(warned(status()).empty());
  alice_.WriteFile(files / "a.txt", "a2\n");
  EXPECT_EQ(warned(status()), bobs);

  RunResult created =
      alice_.Vn({"create", "-m", "edit a", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(created)) << Describe(created);
  // Only b.txt is written after the create, yet the warning on a.txt is still expected: status in
  // a changeset looks at the changeset's edits too.
  alice_.WriteFile(files / "b.txt", "b3\n");
  json in_changeset = status();
  // Makes sure this status really ran in a changeset; otherwise the check below would only repeat
  // the plain checkout case.
  EXPECT_FALSE(in_changeset["changeset_id"].get<std::string>().empty());
  EXPECT_EQ(warned(in_changeset), bobs);
  RunResult text = alice_.Vn({"status"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr(bob["id"].get<std::string>() + " by bobby"));
}

TEST_F(IntentCliTest, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string code, text;
  };
  const size_t before = server_->CallCount("CreatePathIntent");
  for (const Case& c : std::vector<Case>{
           {{"intent"},
            "intent_pattern_required",
            "path or glob pattern is required"},
           {{"intent", "a/b/x", "c/d/y"},
            "unexpected_arguments",
            "vn intent takes 1 pattern argument, got 2"},
           {{"intent", "acme/web/x", "--for", "8d"}, "invalid_duration", ""},
           {{"intent", "acme/web/x", "--for", "-1h"}, "invalid_duration", ""},
           {{"intent", "src"},
            "slice_required",
            "outside a workspace, pattern must start with <account>/<slice>/"},
           {{"intent", "src/**"}, "invalid_slug", ""},
           {{"intent", "acme\\web\\x"},
            "invalid_intent_pattern",
            "intent pattern cannot contain backslashes"},
           {{"intent", "!acme/web/x"},
            "invalid_intent_pattern",
            "intent pattern negation ('!') is not supported"},
           {{"intent", "/x"},
            "invalid_intent_pattern",
            "canonical intent pattern must start with /<account>/<slice>"},
           {{"intent", "clear"},
            "intent_target_required",
            "pass an intent ID, a glob pattern, or --all"},
           {{"intent", "clear", "x", "--all"},
            "conflicting_flags",
            "cannot combine a target with --all"},
           {{"intent", "clear", "--all"},
            "slice_required",
            "slice is required outside a workspace"},
           {{"intent", "list", "a", "b"},
            "invalid_args",
            "expected at most 1 argument(s), got 2"},
       }) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = alice_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json e = ErrorJSON(r);
    EXPECT_EQ(e.value("code", ""), c.code) << Describe(r);
    EXPECT_THAT(e.value("message", ""), HasSubstr(c.text)) << Describe(r);
  }
  // Compared with the count taken before the loop: every case was turned down without a
  // declaration reaching the server.
  EXPECT_EQ(server_->CallCount("CreatePathIntent"), before);

  // The server's refusals get the package's codes and hints.
  RunResult outside =
      alice_.Vn({"intent", "/acme/api/x", "--slice", "acme/web", "--json"});
  EXPECT_TRUE(ExitedWith(outside, 1));
  // The pattern is well formed and acme/api exists, but --slice decides the slice, and the path
  // must lie in it.
  EXPECT_EQ(ErrorJSON(outside)["code"], "invalid_intent") << Describe(outside);
  EXPECT_THAT(ErrorJSON(outside).value("message", ""),
              HasSubstr("is outside slice acme/web"));
  // An ID that matches nothing is an error, whereas --all with nothing to clear succeeds.
  RunResult missing = alice_.Vn({"intent", "clear", "int_abc123", "--json"});
  EXPECT_TRUE(ExitedWith(missing, 1));
  EXPECT_EQ(ErrorJSON(missing)["hint"],
            "Check the slice reference or intent ID.")
      << Describe(missing);
}

}  // namespace
}  // namespace vn::e2e
