// vn browse through the real binary: the link of every kind of target with
// --print, the server checks of slice links and changeset pages, the
// refusals, and the browser opener (a stand-in xdg-open on the PATH).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Runs the vn binary in a sandbox against a fake server process and compares exit status, stdout
// and stderr. The fixture seeds one user, one organization and three slices, points the sandbox at
// the server and fixes the web address to the constant here. It leaves the sandbox signed out and
// without a workspace, so a test that needs either sets it up itself, at the point where the
// expected output should change. Links are expected on stdout and remarks on stderr, which is why
// the tests compare the two streams separately.
constexpr char kWeb[] = "http://web.test:8082";

class BrowseCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    // The slices are shaped for the link rules: all covers the whole account and is the only one
    // marked public, while web and web2 cover the same path and so tie. web comes before web2 both
    // in this list and by name, and the expected links depend on that.
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"files", {{"/acme/web/docs/a.md", "a\n"}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "all"},
           {"included_paths", {"/acme"}},
           {"visibility", "public"}},
          {{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}},
          {{"account", "acme"},
           {"name", "web2"},
           {"included_paths", {"/acme/web"}}}}},
    };
    // A fatal failure here ends SetUp and googletest then skips the test body, so no test runs
    // with a null server_.
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.SetEnv("VN_WEB_URL", kWeb);
  }

  // Writes the saved sign-in directly, with the token seeded for alice. Each vn run is a new
  // process, so a test can call this halfway and the next command is signed in.
  void SignIn() const {
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", "vnsess_alice"}}
                       .dump());
  }

  // The workspace records web2, not web. A path opened from inside it must therefore link to web2,
  // while the same path opened from outside resolves to web, which shows which rule chose the
  // slice.
  void MakeWorkspace() const {
    box_.WriteFile(box_.work() / "ws/.vn/slice.json",
                   json{{"account", "acme"},
                        {"slice", "web2"},
                        {"included_paths", {"/acme/web"}}}
                       .dump());
    box_.WriteFile(box_.work() / "ws/acme/web/docs/a.md", "a\n");
  }

  // Declared before server_, so it is destroyed after it: the server process goes away while the
  // sandbox it was started in still exists.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(BrowseCliTest, PrintsTheLinkOfEveryKindOfTarget) {
  SignIn();
  MakeWorkspace();
  const std::string w = kWeb;
  // cwd is relative to the sandbox's work directory. With an empty cwd the command runs outside
  // ws, so the workspace made above has no say in the link.
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    std::string url;
  };
  // For /acme/web/docs, all matches with /acme but web and web2 match with the longer /acme/web,
  // and web wins the tie. /acme/other is held by all alone, and /nobody/x by no slice, so it falls
  // back to the account's home slice. A relative path is taken from cwd below the workspace root:
  // docs/a.md in ws/acme/web becomes /acme/web/docs/a.md. Slashes in the path parameter are
  // written as %2F.
  const Case cases[] = {
      {{}, "", w + "/"},
      {{}, "ws/acme", w + "/slices/acme/web2"},
      {{"acme:web", "--path", "/acme/web/docs/a.md"},
       "",
       w + "/slices/acme/web?path=%2Facme%2Fweb%2Fdocs%2Fa.md"},
      // A source path opens in the visible slice with the longest included
      // path holding it; the first listed wins a tie.
      {{"/acme/web/docs"},
       "",
       w + "/slices/acme/web?path=%2Facme%2Fweb%2Fdocs"},
      {{"/acme/other"}, "", w + "/slices/acme/all?path=%2Facme%2Fother"},
      {{"/nobody/x"}, "", w + "/slices/nobody/home?path=%2Fnobody%2Fx"},
      // Inside the workspace its own slice holds the path.
      {{"docs/a.md"},
       "ws/acme/web",
       w + "/slices/acme/web2?path=%2Facme%2Fweb%2Fdocs%2Fa.md"},
      {{"acme:web", "--path", "docs"},
       "ws/acme/web",
       w + "/slices/acme/web?path=%2Facme%2Fweb%2Fdocs"},
      {{"slices/acme/web/tree?path=/acme/web/docs"},
       "",
       w + "/slices/acme/web?path=%2Facme%2Fweb%2Fdocs"},
      {{"slices/new"}, "", w + "/slices/new"},
      {{"slices/acme"}, "", w + "/slices/acme"},
      {{"/doc/guide?tab=2"}, "", w + "/doc/guide?tab=2"},
      {{"cs/abc123/x"}, "", w + "/cs/abc123/x"},
      {{"claims"}, "", w + "/claims"},
      {{"acme:web", "--web-url", "https://other.test/base"},
       "",
       "https://other.test/base/slices/acme/web"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"browse", "--print"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // All cases fail on the same source lines, so the trace with the arguments is what tells them
    // apart.
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = box_.Vn(args, {.cwd = c.cwd});
    // The fatal form leaves the whole test, so cases after a failed command are not run.
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_EQ(r.out, c.url + "\n");
  }
}

// The server check of a slice link only advises: a missing slice, a missing path or a server that
// cannot be reached still leaves the link on stdout and exit status 0. The steps depend on their
// order, because each rewrite of the config file changes what the later runs see.
TEST_F(BrowseCliTest, NotesAboutSliceLinks) {
  RunResult r = box_.Vn({"browse", "--print", "acme:web"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.err,
            "note: not signed in, so acme/web was not checked. If it is "
            "private, the link only works for signed-in members of acme.\n");
  SignIn();
  // Two findings at once, so this also fixes their order: the missing path first, then the note
  // about the private slice.
  r = box_.Vn({"browse", "--print", "acme:web", "--path", "/acme/web/gone"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.err,
            "warning: /acme/web/gone does not exist in acme/web at the latest "
            "published commit (unsubmitted or still-publishing changes are not "
            "visible yet).\n"
            "note: acme/web is private: the link only works for signed-in "
            "members of acme; others see a sign-in prompt.\n"
            "      To share it with anyone: vn slice update acme:web "
            "--visibility public\n");
  // A public slice that exists, with no path to look up, gives nothing to remark on.
  r = box_.Vn({"browse", "--print", "acme:all"});
  EXPECT_EQ(r.err, "");
  r = box_.Vn({"browse", "--print", "acme:nope"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, std::string(kWeb) + "/slices/acme/nope\n");
  EXPECT_EQ(
      r.err,
      "warning: slice acme/nope does not exist or is not visible to you; "
      "the link will not work. Check the name with vn slice list acme.\n");
  // --quiet drops the warning of the run before but not the link.
  r = box_.Vn({"browse", "--print", "--quiet", "acme:nope"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string(kWeb) + "/slices/acme/nope\n");
  // An unreachable server only adds a note.
  box_.WriteFile(box_.home() / ".vornwell/config.json",
                 json{{"server_addr", "127.0.0.1:1"}, {"token", "t"}}.dump());
  r = box_.Vn({"browse", "--print", "acme:web"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // Only the start of the note is compared, since the text after the last colon gives the cause of
  // the failed connection.
  EXPECT_THAT(r.err, HasSubstr("note: could not reach 127.0.0.1:1 to check "
                               "acme/web: "));
}

// Unlike a slice link, a changeset page that the server does not know is an error. Signed out, no
// check is made and the id is linked as typed.
TEST_F(BrowseCliTest, ChangesetPagesAreChecked) {
  RunResult r = box_.Vn({"browse", "--print", "cs/abc123"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, std::string(kWeb) + "/cs/abc123\n");
  EXPECT_EQ(r.err,
            "note: not signed in, so changeset abc123 was not checked.\n");

  SignIn();
  auto head = server_->Control("head");
  ASSERT_TRUE(head);
  // The changeset is made by a raw rpc, so no workspace is needed; the server's current head
  // serves as its base commit.
  r = box_.Vn(
      {"rpc", "call", "ChangesetService/CreateChangeset",
       json{{"authoring_slice", {{"account", "acme"}, {"slice", "web"}}},
            {"target_ref", "refs/global/main"},
            {"base_commit_id", (*head)["commit_id"]},
            {"title", "t"}}
           .dump()});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const std::string id = json::parse(r.out)["id"];
  // Also guards the substr below, which throws when the string is shorter than its start offset of
  // 3.
  ASSERT_TRUE(id.starts_with("cs_")) << id;
  // Skips the three characters of cs_ and keeps the next ten: cs_0123456789abcdef would give
  // 0123456789.
  const std::string short_id = id.substr(3, 10);
  // The full id, and the page spelled with a leading "/", link the short form.
  for (const std::string& target : {"cs/" + id, "/cs/" + id + "?tab=files"}) {
    r = box_.Vn({"browse", "--print", target});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    // Compares a prefix because the second target carries a query, and what becomes of it is left
    // open here.
    EXPECT_TRUE(r.out.starts_with(std::string(kWeb) + "/cs/" + short_id))
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Stdout must stay empty on failure, so a script that captures it gets no dead link.
  r = box_.Vn({"browse", "--print", "cs/deadbeef00"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("no changeset or landed commit deadbeef00"));
}

TEST_F(BrowseCliTest, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string code, message;
  };
  // docs/a.md is refused because the command runs outside a workspace here; the same argument is a
  // valid path when given inside one. An empty message means that only the code is compared.
  const Case cases[] = {
      {{"https://web.test/x"},
       "invalid_args",
       "vn browse takes a slice, path, or page, not a full URL"},
      {{"doc/guide", "--path", "/acme/x"},
       "invalid_args",
       "--path needs a slice target"},
      {{"docs/a.md"},
       "invalid_path",
       "\"docs/a.md\" is not a slice (account:slice), a source path "
       "(/account/...), or a web page"},
      {{"/.."}, "invalid_path", "path escapes root: \"/..\""},
      {{"acme:"}, "invalid_slice_ref", ""},
      {{"a", "b"}, "invalid_args", "expected at most 1 argument(s), got 2"},
      {{"acme:web", "--web-url", "ftp://x"},
       "invalid_web_url",
       "web-url must use http or https"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"browse", "--print", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    RunResult r = box_.Vn(args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ErrorJSON(r)["code"], c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(ErrorJSON(r)["message"], c.message);
    }
  }
  MakeWorkspace();
  // From ws/acme the first .. reaches ws and the second leaves it, so x would lie beside the
  // workspace and has no source path.
  RunResult r = box_.Vn({"browse", "--print", "../../x"}, {.cwd = "ws/acme"});
  EXPECT_TRUE(ExitedWith(r, 1));
  EXPECT_THAT(r.err, HasSubstr("\"../../x\" is outside the current workspace"));
}

TEST_F(BrowseCliTest, OpensTheBrowser) {
  const auto bin = box_.Path("bin");
  std::filesystem::create_directories(bin);
  const auto log = box_.Path("opened.txt");
  box_.WriteFile(bin / "xdg-open",
                 "#!/bin/sh\nprintf '%s|' \"$@\" > " + log.string() + "\n");
  // Without the execute bit the script could not be run as a command.
  std::filesystem::permissions(bin / "xdg-open",
                               std::filesystem::perms::owner_all);
  const std::string path = bin.string() + ":/usr/bin:/bin";
  RunResult r = box_.Vn({"browse", "doc/guide"}, {.env = {{"PATH", path}}});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "opened " + std::string(kWeb) + "/doc/guide\n");
  // The opener is not waited for.
  for (int i = 0; i < 200 && !std::filesystem::exists(log); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The wait above ends as soon as the log exists, or after 200 pauses of 25 ms, about 5 seconds.
  EXPECT_EQ(box_.ReadFile(log), std::string(kWeb) + "/doc/guide|");
  r = box_.Vn({"browse", "--quiet", "doc/guide"}, {.env = {{"PATH", path}}});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.err, "");

  // Without an opener the command says how to print the link instead.
  const auto empty = box_.Path("empty");
  std::filesystem::create_directories(empty);
  // PATH names only an empty directory, so no opener can be found.
  r = box_.Vn({"browse", "--json", "doc/guide"},
              {.env = {{"PATH", empty.string()}}});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "browser_open_failed");
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              HasSubstr("could not open browser: "));
  EXPECT_EQ(ErrorJSON(r)["hint"],
            "Run vn browse --print doc/guide to print the URL.");
  // With no target the hint must leave out the argument too, so that it can be pasted as it
  // stands.
  r = box_.Vn({"browse", "--json"}, {.env = {{"PATH", empty.string()}}});
  EXPECT_EQ(ErrorJSON(r)["hint"], "Run vn browse --print to print the URL.");
  EXPECT_THAT(r.err, Not(HasSubstr("opened")));
}

}  // namespace
}  // namespace vn::e2e
