// vn feedback through the real binary against the test server: sending with
// the context trailer the client adds and reads back, listing with answers and
// filters, answering and reopening, the limits and refusals checked before any
// call, and the service failures in the command's own codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Drives vn feedback as three signed-in users, each with a Sandbox of their own, against one test
// server that they share. SetUp starts the server, points the boxes at it and saves a token in
// each home, so the choice of box is the choice of user. The tests run commands through Send or
// Vn, read stdout or the JSON error on stderr, and then ask the server which requests it received.
// That second look separates what the client changed or refused itself from what the service
// answered. Issue numbers follow the order of sending, so the order of the calls within a test
// matters.
class FeedbackCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(BuildBinary("vn-fakeserver")))
        << "vn-fakeserver is not built";
    FakeServerProcess::Options o;
    // keeper owns the organization and may close feedback, while alice and bobby are no members of
    // it and can file because the slices are public. The second slice lets a test file feedback
    // away from the default one.
    o.seed = {
        {"users",
         {{{"username", "alice"}, {"token", "vnsess_alice"}},
          {{"username", "bobby"}, {"token", "vnsess_bob"}},
          {{"username", "keeper"}, {"token", "vnsess_keeper"}}}},
        {"organizations",
         {{{"slug", "makers"}, {"members", {{"keeper", "owner"}}}}}},
        {"slices",
         {{{"account", "makers"},
           {"name", "inbox"},
           {"visibility", "public"},
           {"included_paths", {"/makers/inbox"}}},
          {{"account", "makers"},
           {"name", "beta"},
           {"visibility", "public"},
           {"included_paths", {"/makers/beta"}}}}},
    };
    auto s = FakeServerProcess::Start(alice_, o);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use server_
    // without checking it.
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    for (auto [box, token] : {std::pair{&alice_, "vnsess_alice"},
                              std::pair{&bob_, "vnsess_bob"},
                              std::pair{&keeper_, "vnsess_keeper"}}) {
      box->UseServer(*server_);
      // The built-in feedback slice names an account the test server
      // reserves; the tests file feedback on one of their own.
      box->SetEnv("VORNWELL_FEEDBACK_SLICE", " makers/inbox ");
      // The sign-in is saved as a file, not set as VN_TOKEN, so commands find their user the way
      // they do after a login.
      box->WriteFile(
          box->home() / ".vornwell/config.json",
          json({{"server_addr", server_->grpc_address()}, {"token", token}})
              .dump());
    }
  }

  static json JSONOf(const RunResult& r) {
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    // With exceptions off, bad JSON gives a discarded value, so the caller's comparisons fail
    // without a parse error being thrown.
    return json::parse(r.out, nullptr, false);
  }
  static json ErrorOf(const RunResult& r) {
    json j = json::parse(r.err, nullptr, false);
    // Stderr that is no JSON object gives an empty object; looking up "code" in it yields null,
    // which matches no expected text.
    return j.is_object() ? j["error"] : json::object();
  }
  // The requests the server received for the method, oldest first.
  std::vector<json> Requests(const std::string& method) const {
    auto calls = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(calls);
    std::vector<json> out;
    if (!calls) return out;
    // These calls carry a single request message, so the first entry is the whole request.
    for (const json& c : (*calls)["calls"]) out.push_back(c["requests"][0]);
    return out;
  }
  // Puts "feedback" in front and "--json" at the end, so args holds just the message and its
  // flags. The result is the feedback as the command reports it after sending.
  json Send(const Sandbox& box, std::vector<std::string> args,
            const RunOptions& ro = {}) {
    args.insert(args.begin(), "feedback");
    args.push_back("--json");
    return JSONOf(box.Vn(args, ro));
  }

  Sandbox alice_, bob_, keeper_;
  // Declared after the boxes, so it is destroyed before them: the server stops while alice_'s box,
  // where its log and port files lie, still exists.
  std::unique_ptr<FakeServerProcess> server_;
};

// "2026-03-10T14:05:33Z" as the text form prints it.
std::string Short(const std::string& t) {
  // The first 16 characters drop the seconds without rounding: "2026-03-10T14:05:33Z" becomes
  // "2026-03-10T14:05", then "2026-03-10 14:05 UTC".
  std::string s = t.substr(0, 16);
  s[s.find('T')] = ' ';
  return s + " UTC";
}

// Follows one message in both directions: the trailer is in the body the server received but gone
// from the body the command prints, where its entries appear as the context object.
TEST_F(FeedbackCliTest, SendAddsTheContextTrailerAndReadsItBack) {
  // This file is what makes notes a workspace. Its account and slice come back as the context
  // entry workspace=alice/notes.
  alice_.WriteFile(alice_.work() / "notes/.vn/slice.json",
                   json{{"account", "alice"}, {"slice", "notes"}}.dump());
  RunOptions in_workspace;
  in_workspace.cwd = "notes";
  // The three loose words are joined with spaces into one message, " Bug " is trimmed and
  // lowercased, and the given os replaces the one the client would fill in.
  json sent = Send(alice_,
                   {"vn", "sync", "hangs", "--category", " Bug ", "--context",
                    "command=vn sync --all", "--context", "os=plan9"},
                   in_workspace);
  EXPECT_THAT(sent["id"].get<std::string>(), StartsWith("iss_"));
  EXPECT_EQ(sent["number"], 1);
  EXPECT_EQ(sent["slice"], "makers/inbox");
  EXPECT_EQ(sent["title"], "vn sync hangs");
  EXPECT_EQ(sent["account"], "alice");
  EXPECT_EQ(sent["body"], "vn sync hangs");
  EXPECT_EQ(sent["category"], "bug");
  // The "feedback" label marks the issue as feedback, and it is the label the listing asks for;
  // the category travels as the second label.
  EXPECT_EQ(sent["labels"], (json{"feedback", "bug"}));
  EXPECT_EQ(sent["status"], "open");
  const json& ctx = sent["context"];
  EXPECT_EQ(ctx["os"], "plan9");
  EXPECT_EQ(ctx["workspace"], "alice/notes");
  EXPECT_EQ(ctx["command"], "vn sync --all");
  // Architecture and version depend on the build, so they are checked for being present and then
  // reused to form the expected body below.
  EXPECT_FALSE(ctx.value("arch", "").empty());
  EXPECT_FALSE(ctx.value("vn_version", "").empty());

  std::vector<json> created = Requests("CreateIssue");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["slice"]["account"], "makers");
  EXPECT_EQ(created[0]["slice"]["slice"], "inbox");
  EXPECT_EQ(created[0]["labels"], (json{"feedback", "bug"}));
  // The entries stand in the order of their keys, arch, command, os, vn_version, workspace, and
  // not in the order of the flags.
  EXPECT_EQ(created[0]["body"],
            "vn sync hangs\n\n---\n_Context: `arch=" + ctx["arch"].get<std::string>() +
                "` `command=vn sync --all` `os=plan9` `vn_version=" +
                ctx["vn_version"].get<std::string>() +
                "` `workspace=alice/notes`_");

  // Outside a workspace there is no workspace key; the text form thanks.
  RunResult r = alice_.Vn({"feedback", "send", "docs are thin"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The pattern has to match the whole output. The id differs from run to run, so it is left open,
  // while #2 and the default category "other" are fixed.
  EXPECT_THAT(r.out, MatchesRegex("sent feedback #2 \\(other, iss_[0-9a-f]+\\)\\. "
                                  "Thank you\\.\n"
                                  "The Vornwell team reads every piece; vn "
                                  "feedback list --mine shows their answer\\.\n"));
  // Index 1 is the second message. It was sent from the work directory, which lies above notes and
  // is no workspace itself.
  EXPECT_FALSE(Requests("CreateIssue")[1]["body"].get<std::string>().find(
                   "workspace=") != std::string::npos);
  // The message may follow "feedback" directly, without the word "send".
  r = alice_.Vn({"feedback", "quiet one", "--quiet"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "");
}

// Pairs the largest accepted value with the first refused one for the message length, the number
// of context entries, the key length and the value length.
TEST_F(FeedbackCliTest, LimitsAtTheirEdges) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::string code, message;  // empty code: accepted
  };
  // The automatic keys outside a workspace are arch, os and vn_version. With 17 given entries that
  // makes 20, and with 18 it makes 21.
  std::vector<std::string> twenty, twenty_one;  // 3 automatic keys + these
  for (int i = 0; i < 18; i++) {
    // The keys k0 to k17 differ, since a repeated key would replace the earlier one and not add to
    // the count.
    std::string e = "k" + std::to_string(i) + "=v";
    if (i < 17) twenty.insert(twenty.end(), {"--context", e});
    twenty_one.insert(twenty_one.end(), {"--context", e});
  }
  auto with = [](std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // One character in two bytes of UTF-8: 20000 of them are 40000 bytes, so a limit that counted
  // bytes would refuse the first case.
  std::string e_acute = "\xc3\xa9";
  std::string max_message, over_message;
  for (int i = 0; i < 20000; i++) max_message += e_acute;
  over_message = max_message + "x";
  // The key "k\t" in the last case is reported as "k", which shows that keys are trimmed before
  // the message is built.
  const Case cases[] = {
      {"20000 characters in 40000 bytes", {"--stdin"}, max_message, "", ""},
      {"20001 characters", {"--stdin"}, over_message, "feedback_rejected",
       "feedback is 20001 characters; the limit is 20000"},
      {"20 context keys", with({"m"}, twenty), "", "", ""},
      {"21 context keys", with({"m"}, twenty_one), "", "feedback_rejected",
       "context has 21 entries; the limit is 20"},
      {"64-character key", {"m", "--context", std::string(64, 'k') + "=v"}, "", "", ""},
      {"65-character key", {"m", "--context", std::string(65, 'k') + "=v"}, "",
       "feedback_rejected",
       "context key \"" + std::string(65, 'k') + "\" is longer than 64 characters"},
      {"1000-character value", {"m", "--context", "k=" + std::string(1000, 'v')}, "", "", ""},
      {"1001-character value", {"m", "--context", "k\t=" + std::string(1001, 'v')}, "",
       "feedback_rejected", "context value for \"k\" is longer than 1000 characters"},
  };
  // Running total of the messages that should have reached the server; it ends at 4, one for each
  // limit.
  size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = with({"feedback"}, c.args);
    args.push_back("--json");
    RunOptions ro;
    ro.stdin_data = c.stdin_data;
    RunResult r = alice_.Vn(args, ro);
    if (c.code.empty()) {
      ASSERT_TRUE(Succeeded(r)) << Describe(r);
      accepted++;
    } else {
      EXPECT_EQ(r.exit_code, 1) << Describe(r);
      EXPECT_EQ(ErrorOf(r)["code"], c.code) << r.err;
      EXPECT_EQ(ErrorOf(r)["message"], c.message) << r.err;
    }
    // Checked after refused cases too: the count must not move then, which shows that the client
    // refused the message before calling.
    EXPECT_EQ(server_->CallCount("IssueService/CreateIssue"), accepted);
  }
}

TEST_F(FeedbackCliTest, ContextEntriesAndTitles) {
  const std::string line120(120, 't');
  // 121 characters in 122 bytes, one character over the title limit. The two-byte first letter
  // shows whether the cut counts characters or bytes.
  const std::string line121 = "\xc3\xa9" + std::string(120, 't');
  // An entry is split at its first '=', so "q=a=b" is key q with value "a=b". The later q replaces
  // it with "c=d", a given vn_version replaces the automatic one, and an empty value is accepted.
  json a = Send(alice_, {"--context", "vn_version=9.9", "--context", "q=a=b",
                         "--context", "q=c=d", "--context", " empty =",
                         "--stdin"},
                [&] {
                  RunOptions ro;
                  // The blank lines in front and the newline at the end are trimmed from the
                  // message. The two spaces after the first line lie inside the body and stay
                  // there, but the title drops them.
                  ro.stdin_data = "\n  \n  " + line120 + "  \nsecond line\n";
                  return ro;
                }());
  EXPECT_EQ(a["title"], line120);
  EXPECT_EQ(a["body"], line120 + "  \nsecond line");
  EXPECT_EQ(a["context"]["vn_version"], "9.9");
  EXPECT_EQ(a["context"]["q"], "c=d");
  EXPECT_EQ(a["context"]["empty"], "");

  json b = Send(alice_, {line121});
  // A line that is too long keeps 119 characters and gets an ellipsis: one accented letter, 118
  // times t and the ellipsis make 120.
  EXPECT_EQ(b["title"], "\xc3\xa9" + std::string(118, 't') + "\xe2\x80\xa6");
  json c = Send(alice_, {line121, "--title", "  given  "});
  // A title that is given replaces the derived one and is trimmed.
  EXPECT_EQ(c["title"], "given");
}

// Takes one piece of feedback from open to answered to reopened, with bob's piece beside it to
// show that the filters and the answer touch just the one that was named.
TEST_F(FeedbackCliTest, ListResolveAndReopen) {
  // alice's piece becomes #1 and bob's #2; the selectors and the listings below rely on that
  // order.
  json mine = Send(alice_, {"progress lines please", "--category", "idea"});
  Send(bob_, {"crash on sync", "--category", "bug"});

  // keeper answers alice's feedback; the answer shows in her listing.
  RunResult r = keeper_.Vn({"feedback", "resolve", "#1", "--note",
                            "  progress lines ship in v0.4.4  "});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "resolved #1 (" + mine["id"].get<std::string>() +
                       "); alice sees the answer in vn feedback list --mine\n");
  // The answer is stored as a comment on the issue, trimmed of the spaces around the note. The
  // listing reads it back from there as the resolution.
  std::vector<json> comments = Requests("CreateIssueComment");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0]["body"], "progress lines ship in v0.4.4");

  json listed = JSONOf(alice_.Vn({"feedback", "list", "--mine", "--json"}));
  // bob's feedback is in the same slice, so a size of one shows that --mine keeps it out. alice's
  // closed piece appears although no status was asked for.
  ASSERT_EQ(listed["feedback"].size(), 1u) << listed.dump();
  const json& f = listed["feedback"][0];
  EXPECT_EQ(f["status"], "closed");
  EXPECT_EQ(f["resolution"], "progress lines ship in v0.4.4");
  EXPECT_EQ(f["resolved_by"], "keeper");
  EXPECT_EQ(f["body"], "progress lines please");
  EXPECT_EQ(f["category"], "idea");

  r = alice_.Vn({"feedback", "list", "--mine"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The JSON object yields its keys in sorted order, which is also the order the text form prints.
  // Building the line from it avoids fixing the architecture and version.
  std::string pairs;
  for (const auto& [k, v] : f["context"].items())
    pairs += (pairs.empty() ? "" : " ") + k + "=" + v.get<std::string>();
  EXPECT_EQ(r.out, "#1  " + f["id"].get<std::string>() + "  closed  idea  " +
                       Short(f["created_at"]) + "  from alice\n" +
                       "  progress lines please\n  context: " + pairs + "\n" +
                       "  answer from keeper, " + Short(f["resolved_at"]) +
                       ":\n    progress lines ship in v0.4.4\n");

  // The default listing is of open feedback: only bob's is left.
  json open = JSONOf(keeper_.Vn({"feedback", "list", "--json"}));
  // keeper wrote neither piece, so the listing without --mine is not limited to the caller's own
  // feedback.
  ASSERT_EQ(open["feedback"].size(), 1u);
  EXPECT_EQ(open["feedback"][0]["account"], "bobby");
  EXPECT_FALSE(open["feedback"][0].contains("resolution"));

  // Reopening by id leaves the answer and closes nothing.
  r = keeper_.Vn({"feedback", "resolve", mine["id"], "--reopen", "--json"});
  json reopened = JSONOf(r);
  EXPECT_EQ(reopened["status"], "open");
  // The reopened feedback is reported without a resolution, but the comment is not deleted: the
  // text listing at the end still prints keeper's answer under #1.
  EXPECT_FALSE(reopened.contains("resolution"));
  // Still the one comment from the resolve above; reopening posts none.
  EXPECT_EQ(Requests("CreateIssueComment").size(), 1u);
  // The issue is already open at this point, so this also shows that reopening twice succeeds,
  // here with a bare number as the selector.
  r = keeper_.Vn({"feedback", "resolve", "1", "--reopen"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "reopened #1 (" + mine["id"].get<std::string>() + ")\n");
  r = keeper_.Vn({"feedback", "list"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // Newest first, with an empty line between the entries. The ids, times and context values vary
  // and are matched by wildcards.
  EXPECT_THAT(r.out, MatchesRegex("#2  .*\n  crash on sync\n  context: .*\n\n"
                                  "#1  .*\n  progress lines please\n  context: .*\n"
                                  "  answer from keeper, .* UTC:\n    progress "
                                  "lines ship in v0.4.4\n"));
}

// Separates the filters sent to the server, which are status, author, label and limit, from the
// category, which the client applies to what comes back.
TEST_F(FeedbackCliTest, ListFiltersAsSentAndAfterTheLimit) {
  Send(alice_, {"a bug", "--category", "bug"});
  Send(alice_, {"an idea", "--category", "idea"});
  struct Case {
    std::vector<std::string> flags;
    std::string status, author;
    int limit;
  };
  // Without a status the plain listing asks for open feedback, but --mine asks for all of it,
  // unless --status says otherwise. An empty status also means all, and "resolved" is sent as
  // "closed" whatever its case.
  const Case cases[] = {
      {{}, "open", "", 50},
      {{"--mine"}, "all", "@me", 50},
      {{"--mine", "--status", "open"}, "open", "@me", 50},
      {{"--status", ""}, "all", "", 50},
      {{"--status", " Resolved "}, "closed", "", 50},
      {{"--status", "CLOSED", "--limit", "7"}, "closed", "", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args = {"feedback", "list", "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_TRUE(Succeeded(alice_.Vn(args)));
    // Requests lists the oldest first, so the last one belongs to the command just run.
    json req = Requests("ListIssues").back();
    // The default makes a field that is left out of the request equal to an empty one.
    EXPECT_EQ(req.value("status", ""), c.status);
    EXPECT_EQ(req.value("author", ""), c.author);
    EXPECT_EQ(req.value("label", ""), "feedback");
    EXPECT_EQ(req.value("limit", 0), c.limit);
  }
  // The newest issue is the idea: the bug filter sees only what the limit let
  // through.
  RunResult r = alice_.Vn({"feedback", "list", "--limit", "1", "--category", "BUG"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The limit of 1 lets through just "an idea", and the category filter then drops it, so nothing
  // is left although a bug exists.
  EXPECT_EQ(r.out, "no feedback\n");
  json both = JSONOf(alice_.Vn({"feedback", "list", "--category", "bug", "--json"}));
  // The same category with the default limit does find the bug.
  ASSERT_EQ(both["feedback"].size(), 1u);
  EXPECT_EQ(both["feedback"][0]["body"], "a bug");

  // The feedback slice: --slice before the environment before the built-in
  // one.
  RunOptions env;
  // Set for this run alone, over the box's own value. The colon form with spaces around it is
  // accepted and reported as makers/beta.
  env.env["VORNWELL_FEEDBACK_SLICE"] = " makers:beta ";
  json beta = Send(alice_, {"beta note"}, env);
  EXPECT_EQ(beta["slice"], "makers/beta");
  // Numbers count per slice: this is the first piece in beta, although inbox already holds two.
  EXPECT_EQ(beta["number"], 1);
  // The box's environment still names makers/inbox here, so finding the beta note shows that the
  // flag goes before it.
  json listed = JSONOf(alice_.Vn({"feedback", "list", "--slice", " makers/beta ", "--json"}));
  ASSERT_EQ(listed["feedback"].size(), 1u);
  EXPECT_EQ(listed["feedback"][0]["body"], "beta note");
  RunOptions unset;
  // A blank value counts as not set, so the built-in slice is used. The test server has no such
  // slice, and its refusal tells which one was asked for.
  unset.env["VORNWELL_FEEDBACK_SLICE"] = "  ";
  r = alice_.Vn({"feedback", "x", "--json"}, unset);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(ErrorOf(r)["code"], "feedback_rejected");
  EXPECT_EQ(ErrorOf(r)["message"], "slice not found");
  // The request did reach the server, and it names the built-in account and slice.
  json req = Requests("CreateIssue").back();
  EXPECT_EQ(req["slice"]["account"], "vornwell");
  EXPECT_EQ(req["slice"]["slice"], "vornwell");
}

// Goes through bad arguments to sending, listing and resolving, and then checks the server's
// record to show that the client turned them down by itself.
TEST_F(FeedbackCliTest, RefusalsComeBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    // An empty hint here means that the hint is not checked, not that there must be none.
    std::string code, message, hint;
  };
  // In the second case the blank argument counts as no message, and stdin is empty as well, so the
  // answer is the missing message and not the clash between argument and --stdin.
  const Case cases[] = {
      {{"feedback"}, "message_required", "feedback message required",
       "Run vn feedback \"what went wrong or what would help\", or pipe it in "
       "with --stdin."},
      {{"feedback", "send", "  ", "--stdin"}, "message_required",
       "feedback message required", ""},
      {{"feedback", "both", "--stdin"}, "invalid_args",
       "pass the feedback as an argument or with --stdin, not both", ""},
      {{"feedback", "x", "--category", "praise"}, "feedback_rejected",
       "category must be one of bug, idea, docs, other", ""},
      {{"feedback", "x", "--context", "novalue"}, "invalid_args",
       "--context takes key=value, got novalue",
       "Pass --context command=\"vn sync\"."},
      {{"feedback", "x", "--context", " =v"}, "invalid_args",
       "--context takes key=value, got  =v", ""},
      {{"feedback", "list", "--status", "pending"}, "feedback_rejected",
       "status must be open, closed, resolved or all", ""},
      {{"feedback", "list", "--category", "praise"}, "feedback_rejected",
       "category must be one of bug, idea, docs, other", ""},
      {{"feedback", "resolve", "1"}, "note_required",
       "resolving feedback needs --note",
       "Say what changed and where (for example \"progress lines ship in "
       "v0.4.4\"), or why nothing will."},
      {{"feedback", "resolve", "1", "--note", "x", "--reopen"}, "invalid_args",
       "use --note or --reopen, not both", ""},
      {{"feedback", "resolve", "   ", "--note", "x"}, "invalid_args",
       "invalid feedback selector:    ",
       "Pass an issue number (#42 or 42) or issue ID."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = alice_.Vn(args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(ErrorOf(r)["code"], c.code) << r.err;
    EXPECT_EQ(ErrorOf(r)["message"], c.message) << r.err;
    if (!c.hint.empty()) {
      EXPECT_EQ(ErrorOf(r)["hint"], c.hint) << r.err;
    }
  }
  // No method is named here, and the calls that come back are searched for IssueService. Calls to
  // other services would not fail the test.
  auto calls = server_->Control("calls", {{"method", ""}});
  ASSERT_TRUE(calls);
  for (const json& call : (*calls)["calls"])
    EXPECT_THAT(call.dump(), ::testing::Not(HasSubstr("IssueService"))) << call.dump();
}

// Provokes failures on the server's side, some by missing rights or unknown issues and some by
// injected faults, and checks the code the command gives each of them.
TEST_F(FeedbackCliTest, ServiceFailuresInTheCommandsTerms) {
  json mine = Send(alice_, {"keep this"});

  // bob may not close alice's issue; his note stays on it.
  RunResult r = bob_.Vn({"feedback", "resolve", "1", "--note", "me too", "--json"});
  // Resolving posts the note first and closes the issue second. bob may comment but not close, so
  // the command fails after the first step has taken effect.
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(ErrorOf(r)["code"], "feedback_permission_denied");
  EXPECT_EQ(ErrorOf(r)["message"], "changing an issue needs write access to the slice");
  json listed = JSONOf(alice_.Vn({"feedback", "list", "--json"}));
  ASSERT_EQ(listed["feedback"].size(), 1u);
  // The issue is open and yet has a resolution, because bob's comment went through before the
  // close was refused.
  EXPECT_EQ(listed["feedback"][0]["status"], "open");
  EXPECT_EQ(listed["feedback"][0]["resolution"], "me too");

  // Selectors that are no positive number are sent as ids.
  for (std::string sel : {"#0", "-5", "abc"}) {
    SCOPED_TRACE(sel);
    // The "--" ends the flags; without it "-5" would be read as an option and not as a selector.
    r = keeper_.Vn({"feedback", "resolve", "--note", "n", "--json", "--", sel});
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    EXPECT_EQ(ErrorOf(r)["code"], "feedback_rejected");
    EXPECT_EQ(ErrorOf(r)["message"], "issue not found");
    json req = Requests("CreateIssueComment").back();
    // "#0" goes out as it was typed, with its hash sign: since 0 is no issue number, the text is
    // not taken apart.
    EXPECT_EQ(req.value("issue_id", ""), sel);
    EXPECT_FALSE(req.contains("number"));
  }
  // The one call is bob's refused close. For the three unknown selectors the comment failed first,
  // so no close was tried after it.
  EXPECT_EQ(server_->CallCount("IssueService/UpdateIssue"), 1u);

  // Makes the server refuse a send with a message of its own. The client translates the code into
  // its own but passes the message on unchanged.
  ASSERT_TRUE(server_->Control("fault", {{"method", "IssueService/CreateIssue"},
                                         {"code", "PermissionDenied"},
                                         {"message", "feedback is closed"}}));
  r = alice_.Vn({"feedback", "x", "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(ErrorOf(r)["code"], "feedback_permission_denied");
  EXPECT_EQ(ErrorOf(r)["message"], "feedback is closed");

  r = alice_.Vn({"feedback", "list", "--limit", "500", "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  // A limit that is too large gives the same code as other rejected input.
  EXPECT_EQ(ErrorOf(r)["code"], "feedback_rejected");

  // Makes the method answer as a server without the issue service would, which the command reports
  // as unavailable, with a hint, and not as a rejection.
  ASSERT_TRUE(server_->Control("unimplemented", {{"method", "IssueService/ListIssues"}}));
  r = alice_.Vn({"feedback", "list", "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(ErrorOf(r)["code"], "feedback_unavailable");
  EXPECT_EQ(ErrorOf(r)["message"], "issues are not available on this server yet");
  EXPECT_EQ(ErrorOf(r)["hint"], "Upgrade the server, or file feedback another way.");

  // A failed comment listing drops only the answer.
  ASSERT_TRUE(server_->Control("unimplemented",
                               {{"method", "IssueService/ListIssues"}, {"on", false}}));
  ASSERT_TRUE(server_->Control("fault", {{"method", "IssueService/ListIssueComments"},
                                         {"code", "Internal"}}));
  // The comments cannot be read now, so bob's "me too", shown as the resolution earlier in this
  // test, is missing, while the listing itself succeeds and still holds the issue.
  listed = JSONOf(alice_.Vn({"feedback", "list", "--json"}));
  ASSERT_EQ(listed["feedback"].size(), 1u);
  EXPECT_EQ(listed["feedback"][0]["id"], mine["id"]);
  EXPECT_FALSE(listed["feedback"][0].contains("resolution"));
}

}  // namespace
}  // namespace vn::e2e
