// The remote shell against the in-memory server: path rules and projection,
// the command words, changes through a recording mutator, completion and the
// plain loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/remoteshell/remoteshell.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/bearer_token.h"

namespace vn::remoteshell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Bearer = ::vn::testutil::BearerToken;

// Lands each change as a commit of the server, so the shell moves on.
class RecordingMutator : public Mutator {
 public:
  explicit RecordingMutator(fakeserver::FakeServer& s) : server_(s) {}
  // Only the first edit is recorded, as op, edit op, then old path and new path around a ">"; the
  // edits are not carried out. The commit touches just /alice/project/.marker, so after an mv or
  // rm the server still holds the files as they were, and tests can check the recorded call but
  // not the resulting tree.
  Result<MutationResult> Apply(const Context&, std::string_view op,
                               std::vector<v1::FileEdit> edits) override {
    calls.push_back(std::string(op) + " " + edits[0].op() + " " +
                    edits[0].old_path() + ">" + edits[0].path());
    return land("/alice/project/.marker");
  }
  // Unlike Apply, this commits the real bytes at the real path, so a later cat in the same test
  // reads back what was written.
  Result<MutationResult> WriteFile(const Context&, std::string_view path,
                                   std::string_view data) override {
    calls.push_back("write " + std::string(path) + " [" + std::string(data) +
                    "]");
    return land(std::string(path), std::string(data));
  }
  // One string per change that reached the mutator, in order. A command the shell refuses on its
  // own leaves no trace here.
  std::vector<std::string> calls;
  // When false, results carry an empty commit id, which leaves the shell to find the new head by
  // itself.
  bool report_ref = true;

 private:
  // Each call makes a new commit, so Head() differs before and after any change. A failed commit
  // is returned by VN_TRY and no result is built.
  Result<MutationResult> land(std::string path, std::string data = "x") {
    VN_TRY(id, server_.Commit({{.path = path, .content = data}}, "change"));
    return MutationResult{"abcd123456", "https://web.test/cs/abcd123456",
                          report_ref ? id : ""};
  }
  fakeserver::FakeServer& server_;
};

// Every test gets its own server, seeded tree and channel. Shells hold raw pointers to out_, err_
// and repo_, so they are locals of the test body and are gone before the fixture is.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::move(*fakeserver::FakeServer::Start());
    auto alice = server_->AddUser("alice");
    ASSERT_TRUE(alice);
    // Three names under docs begin with "re", one of them a folder, to give completion something
    // to tell apart. /alice/other and /bob lie outside the scope the shells are given, and main.go
    // has no final newline, which the cat checks rely on.
    ASSERT_TRUE(server_->Seed(nlohmann::json::parse(R"({
      "files": {"/alice/project/docs/readme.md": "read me\n",
                "/alice/project/docs/ref/api.md": "api",
                "/alice/project/docs/remote.txt": "r",
                "/alice/project/empty.txt": "",
                "/alice/project/src/main.go": "package main",
                "/alice/other/x": "x",
                "/bob/y": "y"}})")));
    rpc::DialOptions d;
    d.target = server_->address();
    d.credentials = std::make_shared<Bearer>(alice->token);
    channel_ = *rpc::Dial(ctx_, d);
    repo_ = v1::NewRepositoryServiceClient(channel_);
    mutator_ = std::make_shared<RecordingMutator>(*server_);
  }
  // The channel is closed while its server is still up, then the server stops.
  void TearDown() override {
    channel_->Close();
    server_->Shutdown();
  }
  // Reads the head at the time of the call. A shell is pinned to the value it was built with until
  // one of its own changes moves it on.
  std::string Head() {
    return server_->state().With(
        [](fakeserver::Model& m) { return m.HeadCommitId(); });
  }
  // A shell confined to a workspace whose root is /alice/project.
  std::unique_ptr<Shell> WorkspaceShell(bool mutable_ = true) {
    ShellConfig c;
    c.stdout_stream = &out_;
    c.stderr_stream = &err_;
    c.repo = repo_.get();
    // Without this the mutator stays null, which is how a read-only shell is set up.
    if (mutable_) c.mutator = mutator_;
    c.root = "/alice/project";
    c.commit_id = Head();
    c.scope = "alice:project";
    c.scoped = true;
    return Shell::New(std::move(c));
  }
  // A shell over an explicit slice projected to /alice/project.
  std::unique_ptr<Shell> ProjectedShell() {
    ShellConfig c;
    c.stdout_stream = &out_;
    c.stderr_stream = &err_;
    c.repo = repo_.get();
    // The root is the whole repository here, and projection does the narrowing instead. No mutator
    // is set, so changes are refused.
    c.root = "/";
    c.commit_id = Head();
    c.scope = "alice:project";
    c.scoped = true;
    c.projection = {"/alice/project"};
    return Shell::New(std::move(c));
  }
  // Clears out_ first, so the result is the output of this line alone, and folds a failure into
  // "error: ..." so that both outcomes compare as one string. The flag Exec returns for quitting
  // is dropped; a test that needs it calls Exec directly.
  std::string Run(Shell& sh, std::string_view line) {
    out_.str("");
    auto r = sh.Exec(ctx_, line);
    if (!r) return "error: " + r.error().Text();
    return out_.str();
  }

  Context ctx_ = Context::Background();
  std::unique_ptr<fakeserver::FakeServer> server_;
  std::shared_ptr<rpc::Channel> channel_;
  std::unique_ptr<v1::RepositoryServiceClient> repo_;
  std::shared_ptr<RecordingMutator> mutator_;
  std::ostringstream out_, err_;
};

// A want that starts with "!" is the expected error text. A path that already carries the root is
// kept, while another absolute path such as /docs is taken from the root; /alice/other is refused,
// and ".." is refused because it climbs to /alice.
TEST_F(ShellTest, ResolvesTypedPathsInAWorkspaceScope) {
  auto sh = WorkspaceShell();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "/alice/project"},
      {".", "/alice/project"},
      {"/docs", "/alice/project/docs"},
      {"/alice", "/alice/project/alice"},
      {"/alice/project/src", "/alice/project/src"},
      {"docs/../src", "/alice/project/src"},
      {"/", "/alice/project"},
      {"/alice/other", "!path is outside the workspace slice: /alice/other"},
      {"..", "!path is outside the workspace slice: /alice"},
  };
  for (const Case& c : cases) {
    auto got = sh->resolve(c.in);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.want.substr(1)) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
  EXPECT_EQ(sh->shellPath("/alice/project"), "/");
  EXPECT_EQ(sh->shellPath("/alice/project/docs"), "/docs");
  EXPECT_EQ(Run(*sh, "cd docs"), "");
  EXPECT_EQ(Run(*sh, "pwd"), "/docs\n");
  EXPECT_EQ(Run(*sh, "cd /"), "");
  EXPECT_EQ(Run(*sh, "pwd"), "/\n");
  EXPECT_EQ(sh->prompt(), "vn alice:project:/> ");
}

TEST_F(ShellTest, ProjectionShowsOnlyTheWayToTheIncludedPaths) {
  auto sh = ProjectedShell();
  EXPECT_EQ(Run(*sh, "ls /"), "alice/\n");
  EXPECT_EQ(Run(*sh, "ls /alice"), "project/\n");
  // /bob exists in the seed, so the refusal comes from the projection and not from a missing path.
  EXPECT_EQ(Run(*sh, "ls /bob"),
            "error: path is outside the attached slice: /bob");
  EXPECT_EQ(Run(*sh, "cd /alice/other"),
            "error: path is outside the attached slice: /alice/other");
  EXPECT_EQ(Run(*sh, "cd .."), "");
  EXPECT_EQ(Run(*sh, "pwd"), "/\n");
  EXPECT_EQ(Run(*sh, "mkdir /alice/project/x"),
            "error: mutations are unavailable in this shell scope");

  // A projected folder that does not exist yet still shows on the way.
  ShellConfig c;
  c.stdout_stream = &out_;
  c.stderr_stream = &err_;
  c.repo = repo_.get();
  c.commit_id = Head();
  c.scope = "carol:home";
  c.projection = {"/carol/new"};
  // The seed has no /carol, so this entry is what lets ls / show it; the directory kind gives the
  // trailing slash. The projected folder below it can be entered and lists as empty.
  c.synthetic_dirs["/carol"] = v1::TreeEntry();
  c.synthetic_dirs["/carol"].set_path("/carol");
  c.synthetic_dirs["/carol"].set_name("carol");
  c.synthetic_dirs["/carol"].set_kind(v1::ENTRY_KIND_DIRECTORY);
  auto home = Shell::New(std::move(c));
  EXPECT_EQ(Run(*home, "ls /"), "carol/\n");
  EXPECT_EQ(Run(*home, "cd /carol/new"), "");
  EXPECT_EQ(Run(*home, "ls"), "");
}

TEST_F(ShellTest, ReadingWords) {
  auto sh = WorkspaceShell();
  EXPECT_EQ(Run(*sh, "ls"), "docs/\nempty.txt\nsrc/\n");
  EXPECT_EQ(Run(*sh, "ls docs/readme.md"), "readme.md\n");
  EXPECT_EQ(Run(*sh, "cat docs/readme.md"), "read me\n");
  // The file ends without a newline and cat adds one, while readme.md, which has its own, gets no
  // second. By the same rule an empty file prints a lone newline.
  EXPECT_EQ(Run(*sh, "cat src/main.go"), "package main\n");
  EXPECT_EQ(Run(*sh, "cat empty.txt"), "\n");
  EXPECT_EQ(Run(*sh, "cat docs"), "error: /docs is not a file");
  EXPECT_EQ(Run(*sh, "cd docs/readme.md"),
            "error: /docs/readme.md is not a directory");
  EXPECT_EQ(Run(*sh, "ls nope"), "error: path not found: /nope");
  EXPECT_EQ(Run(*sh, "cat"), "error: usage: cat <file>");
  EXPECT_EQ(Run(*sh, "pwd x"), "error: usage: pwd");
  EXPECT_EQ(Run(*sh, "frob"), "error: unknown command \"frob\"");
  // A blank line is neither a command nor an error.
  EXPECT_EQ(Run(*sh, "   "), "");
  EXPECT_THAT(Run(*sh, "help me"), HasSubstr("  <tab>            complete"));
  EXPECT_THAT(
      Run(*sh, "stat docs/readme.md"),
      HasSubstr("path: /alice/project/docs/readme.md\nshell_path: "
                "/docs/readme.md\nkind: file\nmode: 100644\nsize: 8\n"));
  EXPECT_EQ(Run(*sh, "stat /"),
            "path: /alice/project\nshell_path: /\nkind: directory\n");
  EXPECT_EQ(Run(*sh, "ref"), Head() + "\n");
  // Words after exit are ignored, and the true result is what tells a caller to stop.
  auto quit = sh->Exec(ctx_, "exit now");
  ASSERT_TRUE(quit);
  EXPECT_TRUE(*quit);
}

TEST_F(ShellTest, ChangesGoThroughTheMutatorAndMoveTheCommit) {
  auto sh = WorkspaceShell();
  const std::string before = Head();
  // Runs of blanks between words collapse, so "one   two three" is stored as "one two three". The
  // recorded call below shows no newline in the data; the one seen from cat is added on output.
  EXPECT_EQ(Run(*sh, "write notes.txt one   two three"),
            "ok wrote through changeset abcd123456 "
            "https://web.test/cs/abcd123456\n");
  EXPECT_NE(sh->commitID(), before);
  EXPECT_EQ(sh->commitID(), Head());
  EXPECT_EQ(Run(*sh, "cat notes.txt"), "one two three\n");
  // touch keeps an existing file's content; a missing one is made empty.
  EXPECT_EQ(Run(*sh, "touch notes.txt"),
            "/notes.txt already exists; left unchanged\n");
  // With no commit id in the result, the shell must still end up on the server's new head, which
  // the check after the touch confirms.
  mutator_->report_ref = false;
  EXPECT_THAT(Run(*sh, "touch fresh.txt"), HasSubstr("ok wrote through"));
  EXPECT_EQ(sh->commitID(), Head());
  EXPECT_THAT(Run(*sh, "mv docs/readme.md /docs/guide.md"),
              HasSubstr("ok moved through changeset"));
  EXPECT_THAT(Run(*sh, "rm src"), HasSubstr("ok removed"));
  EXPECT_THAT(Run(*sh, "mkdir /alice/other/z"),
              HasSubstr("outside the workspace slice"));
  // Four calls for six commands: the touch of an existing file and the mkdir outside the slice
  // stop before the mutator.
  EXPECT_THAT(mutator_->calls,
              ElementsAre("write /alice/project/notes.txt [one two three]",
                          "write /alice/project/fresh.txt []",
                          "mv rename /alice/project/docs/readme.md>"
                          "/alice/project/docs/guide.md",
                          "rm delete >/alice/project/src"));
}

TEST_F(ShellTest, CompletesWordsAndVisiblePaths) {
  auto sh = WorkspaceShell();
  auto all = sh->CompleteLine(ctx_, "");
  ASSERT_EQ(all.size(), 15u);
  EXPECT_EQ(all[0], "?");
  // Words that take an argument are offered with a trailing space, such as "cat "; the others,
  // such as "exit", are offered bare.
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(),
                    [](const std::string& w) { return w.ends_with(" "); }),
      9);
  EXPECT_THAT(sh->CompleteLine(ctx_, "c"), ElementsAre("cat ", "cd "));
  EXPECT_THAT(sh->CompleteLine(ctx_, "ex"), ElementsAre("exit"));
  // cd is offered folders only, so empty.txt is left out here and readme.md and remote.txt below.
  EXPECT_THAT(sh->CompleteLine(ctx_, "cd "),
              ElementsAre("cd docs/", "cd src/"));
  EXPECT_THAT(sh->CompleteLine(ctx_, "cd docs/re"),
              ElementsAre("cd docs/ref/"));
  EXPECT_THAT(sh->CompleteLine(ctx_, "cat docs/re"),
              ElementsAre("cat docs/readme.md", "cat docs/ref/",
                          "cat docs/remote.txt"));
  // mv completes its second path too, whereas cat stops after one.
  EXPECT_THAT(sh->CompleteLine(ctx_, "mv docs/readme.md e"),
              ElementsAre("mv docs/readme.md empty.txt"));
  EXPECT_THAT(sh->CompleteLine(ctx_, "cat docs/readme.md e"), IsEmpty());
  EXPECT_THAT(sh->CompleteLine(ctx_, "pwd "), IsEmpty());
  EXPECT_THAT(sh->CompleteLine(ctx_, "ls /"),
              ElementsAre("ls /docs/", "ls /empty.txt", "ls /src/"));
  // A folder that cannot be listed gives no candidates instead of an error.
  EXPECT_THAT(sh->CompleteLine(ctx_, "ls /nope/"), IsEmpty());
}

TEST_F(ShellTest, PlainLoopPrintsOnlyOutputAndErrorsWhenQuiet) {
  auto sh = WorkspaceShell(false);
  // Covers a CRLF ending, a blank line, an unknown command that must not end the loop, and a pwd
  // after exit that must not run: three pwd lines go in and two answers come out.
  std::istringstream in("pwd\r\n\nfrob\ncd docs\npwd\nexit\npwd\n");
  ASSERT_TRUE(sh->RunScanner(ctx_, in, true));
  EXPECT_EQ(out_.str(), "/\n/docs\n");
  EXPECT_EQ(err_.str(), "error: unknown command \"frob\"\n");

  std::istringstream lines("pwd\n");
  out_.str("");
  // The same shell is still in /docs. When not quiet, the prompt is printed before each read, so a
  // last one appears before the end of input is seen.
  ASSERT_TRUE(sh->RunScanner(ctx_, lines, false));
  EXPECT_EQ(out_.str(),
            "vn alice:project:/docs> /docs\nvn alice:project:/docs> ");

  // A single line of 70000 bytes makes the loop fail instead of being run or cut short.
  std::istringstream huge(std::string(70000, 'x'));
  EXPECT_FALSE(sh->RunScanner(ctx_, huge, true));
}

TEST(ShellFrontEnd, TokensAndPathParts) {
  auto t = shellLineTokens(" cd\tdocs  x");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].value, "docs");
  // Offsets count bytes of the raw line and end is exclusive: the blank, "cd" and the tab fill 0
  // to 3, so "docs" spans 4 to 8.
  EXPECT_EQ(t[1].start, 4u);
  EXPECT_EQ(t[1].end, 8u);
  // dir is the folder to list, prefix is what names in it must start with, and kept is the typed
  // text put back before a match. For "docs/re" these are "docs", "re" and "docs/".
  struct Case {
    std::string in, dir, prefix, kept;
  } cases[] = {{"", ".", "", ""},
               {"docs/", "docs/", "", "docs/"},
               {"re", ".", "re", ""},
               {"/re", "/", "re", "/"},
               {"docs/re", "docs", "re", "docs/"}};
  for (const Case& c : cases) {
    auto p = shellCompletionPathParts(c.in);
    EXPECT_EQ(p.dir, c.dir) << c.in;
    EXPECT_EQ(p.prefix, c.prefix) << c.in;
    EXPECT_EQ(p.kept, c.kept) << c.in;
  }
  // The "sha256:" prefix is dropped before cutting to 12 characters; a shorter id passes through
  // whole.
  EXPECT_EQ(shortID("sha256:" + std::string(64, 'a')), std::string(12, 'a'));
  EXPECT_EQ(shortID("abcdefgh"), "abcdefgh");
}

}  // namespace
}  // namespace vn::remoteshell
