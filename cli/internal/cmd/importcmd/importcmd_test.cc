// The import's pieces on real git repositories and the in-memory server:
// the history reader, the edits, the blob upload, the retry rules, the
// GitHub repository forms and snippets, and the local pipeline's batches,
// resumption and lost answers.
#include "cli/internal/cmd/importcmd/importcmd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/importcmd/local.h"
#include "core/objectid/objectid.h"
#include "platform/process.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "rpc/channel.h"
#include "rpc/status.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::importcmd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives "" for an error that AsError does not recognise, so a wrong kind of error fails the
// comparison rather than crashing the test.
std::string CodeOf(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

// Runs git in dir with a fixed identity; the trimmed standard output.
std::string Git(const std::string& dir, std::vector<std::string> args,
                const std::string& input = "") {
  platform::Command c;
  // The -c settings must stand before the subcommand. They keep identity, signing and branch name
  // independent of the machine's git configuration.
  c.argv = {"git",
            "-c",
            "user.name=Ann",
            "-c",
            "user.email=ann@x.io",
            "-c",
            "commit.gpgsign=false",
            "-c",
            "init.defaultBranch=main"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.dir = dir;
  if (!input.empty()) c.stdin_data = input;
  auto r = platform::RunCommand(Context::Background(), c);
  // A failed command is recorded but does not stop the test; the message takes git's standard
  // error if it ran, else the error of starting it.
  EXPECT_TRUE(r && r->Success()) << strings::Join(args, " ") << ": "
                                 << (r ? r->stderr_data : r.error().Text());
  return r ? std::string(strings::Trim(r->stdout_data)) : "";
}

class RepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = tmp_ / "repo";
    std::filesystem::create_directories(repo_);
    Git(repo_, {"init", "-q"});
  }
  void Write(const std::string& rel, const std::string& data) {
    testutil::WriteFile(repo_ + "/" + rel, data);
  }
  // Stages everything in the working tree, then commits. Empty commits and messages are allowed,
  // so each call yields a commit, and its full id is returned.
  std::string Commit(const std::string& msg, const std::string& date = "") {
    std::vector<std::string> args = {"commit", "-q", "--allow-empty",
                                     "--allow-empty-message"};
    // Sets the author date, the one that AuthoredAt is checked against; the committer date stays
    // at the current time.
    if (!date.empty()) args.push_back("--date=" + date);
    args.insert(args.end(), {"-m", msg});
    Git(repo_, {"add", "-A"});
    Git(repo_, args);
    return Git(repo_, {"rev-parse", "HEAD"});
  }
  testutil::TempDir tmp_;
  std::string repo_;
  GitRunner git_;
  Context ctx_ = Context::Background();
};

TEST_F(RepoTest, ReadsHistoryMetadataTreesAndDeltas) {
  Write("a.txt", "a\n");
  // Committed without the execute bit, so that the later chmod is a change of mode alone and must
  // still appear as an upsert.
  Write("bin/run", "#!/bin/sh\n");
  const std::string c1 =
      Commit("first\n\nthe body\n", "2024-05-01T14:30:00+02:00");
  Git(repo_, {"mv", "a.txt", "b.txt"});
  std::filesystem::permissions(repo_ + "/bin/run",
                               std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::create_symlink("b.txt", repo_ + "/link");
  Git(repo_, {"add", "-A"});
  // A submodule is a tree entry of type commit: never a file.
  Git(repo_, {"update-index", "--add", "--cacheinfo", "160000," + c1 + ",sub"});
  // Commits directly rather than through Commit, whose add -A would stage sub as deleted because
  // no such folder exists on disk. The empty commit below avoids it for the same reason.
  Git(repo_, {"commit", "-q", "-m", "second"});
  const std::string c2 = Git(repo_, {"rev-parse", "HEAD"});
  Git(repo_,
      {"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""});
  const std::string c3 = Git(repo_, {"rev-parse", "HEAD"});

  // A limit of 0 means no limit, and the commits come oldest first.
  auto ids = localGitSelectedCommits(ctx_, git_, repo_, "deep", 0);
  ASSERT_TRUE(ids) << ids.error().Text();
  EXPECT_THAT(*ids, ElementsAre(c1, c2, c3));
  // A limit keeps the newest commits but still lists them oldest first.
  auto last2 = localGitSelectedCommits(ctx_, git_, repo_, "deep", 2);
  EXPECT_THAT(*last2, ElementsAre(c2, c3));
  EXPECT_THAT(*localGitSelectedCommits(ctx_, git_, repo_, "shallow", 0),
              ElementsAre(c3));

  auto meta = localGitCommitMetadata(ctx_, git_, repo_, c1);
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_EQ(meta->Subject, "first");
  EXPECT_EQ(meta->Body, "the body");
  EXPECT_EQ(meta->FullMessage, "first\n\nthe body");
  EXPECT_EQ(meta->AuthorName, "Ann");
  // The time is converted to UTC: 14:30 at +02:00 becomes 12:30Z.
  EXPECT_EQ(meta->AuthoredAt, "2024-05-01T12:30:00Z");
  auto empty = localGitCommitMetadata(ctx_, git_, repo_, c3);
  // A commit without a message gets a subject made from the first 12 characters of its id.
  EXPECT_EQ(empty->Subject, "Import git commit " + c3.substr(0, 12));

  std::map<std::string, localImportFile> snap;
  auto blobs =
      localGitSnapshotMetadata(ctx_, git_, repo_, c2, "/alice/r", snap);
  ASSERT_TRUE(blobs) << blobs.error().Text();
  std::vector<std::string> paths;
  for (const auto& [p, f] : snap) paths.push_back(p);
  // The map sorts by byte, so "b.txt" precedes "bin/run" ('.' is below 'i'). The submodule entry
  // sub is in the tree but absent here.
  EXPECT_THAT(paths, ElementsAre("/alice/r/b.txt", "/alice/r/bin/run",
                                 "/alice/r/link"));
  EXPECT_EQ(snap["/alice/r/bin/run"].Mode, 0100755u);
  EXPECT_EQ(snap["/alice/r/link"].Mode, 0120000u);

  std::vector<pendingLocalCommit> got;
  // Each range runs from a parent to its commit, and the results arrive in the order of the
  // ranges.
  ASSERT_TRUE(streamLocalGitDeltas(
      ctx_, git_, repo_, {{2, c1, c2}, {3, c2, c3}}, "/alice/r",
      [&](std::vector<std::string>, pendingLocalCommit c) {
        got.push_back(std::move(c));
        return Status();
      }));
  ASSERT_EQ(got.size(), 2u);
  // The rename comes apart into a deletion of the old path and an upsert of the new one.
  EXPECT_THAT(got[0].deleted, ElementsAre("a.txt"));
  EXPECT_THAT(got[0].upsertGitPaths, ElementsAre("b.txt", "bin/run", "link"));
  EXPECT_EQ(got[0].meta.Subject, "second");
  // A commit that changes nothing is still delivered, with both lists empty, so it keeps its place
  // in the history.
  EXPECT_TRUE(got[1].deleted.empty());
  EXPECT_TRUE(got[1].upsertGitPaths.empty());

  BlobMap map;
  for (const auto& [p, f] : got[0].snapshot) {
    // Keyed by git blob id. Invented values will do, since buildDeltaLocalEdits takes only the
    // lists and maps passed to it and never asks git or the server.
    map[f.GitBlobID] = {"id-" + f.GitPath, "hash-" + f.GitPath, 1};
  }
  auto edits = buildDeltaLocalEdits(
      "/alice/r", got[0].deleted, got[0].upsertGitPaths, got[0].snapshot, map);
  ASSERT_TRUE(edits) << edits.error().Text();
  std::vector<std::string> shown;
  for (const auto& e : *edits) shown.push_back(e.op() + " " + e.path());
  EXPECT_THAT(shown,
              ElementsAre("delete /alice/r/a.txt", "upsert /alice/r/b.txt",
                          "upsert /alice/r/bin/run", "upsert /alice/r/link"));
  // With no blobs known, the upsert must fail, and the error names the path under the mount, not
  // the one inside the repository.
  map.clear();
  EXPECT_THAT(
      buildDeltaLocalEdits("/alice/r", {}, {"b.txt"}, got[0].snapshot, map)
          .error()
          .Text(),
      HasSubstr("missing uploaded blob metadata for /alice/r/b.txt"));

  // A range of the wrong length is noticed.
  auto short_run = streamLocalGitDeltas(
      ctx_, git_, repo_, {{2, c1, c2}, {3, c2, "f00dbad"}}, "/alice/r",
      [](std::vector<std::string>, pendingLocalCommit) { return Status(); });
  // The second range names a commit that does not exist. The whole call has to fail even though
  // the first range is good.
  EXPECT_FALSE(short_run);
}

TEST_F(RepoTest, InitialSnapshotAgainstMountedFilesDeletesFirst) {
  // Each entry holds the account path, the path in the repository, the git blob id and the mode.
  // The files same and mode share blob g1, so only their modes tell them apart.
  std::map<std::string, localImportFile> snap = {
      {"/a/r/same", {"/a/r/same", "same", "g1", 0100644}},
      {"/a/r/mode", {"/a/r/mode", "mode", "g1", 0100755}},
      {"/a/r/x", {"/a/r/x", "x", "g2", 0100644}}};
  BlobMap blobs = {{"g1", {"b1", "h1", 1}}, {"g2", {"b2", "h2", 1}}};
  MountedFiles mounted = {{"/a/r/same", {"h1", 0100644}},
                          {"/a/r/mode", {"h1", 0100644}},
                          {"/a/r/x/y", {"h2", 0100644}},
                          {"/a/r/old", {"h2", 0100644}}};
  // same matches in hash and mode and gives no edit; mode has hash h1 on both sides but 0100755
  // against 0100644, so it is upserted; old is missing from the snapshot and is deleted.
  auto edits = diffInitialLocalSnapshot(mounted, snap, blobs);
  ASSERT_TRUE(edits);
  std::vector<std::string> shown;
  for (const auto& e : *edits) shown.push_back(e.op() + " " + e.path());
  // The folder x holding y becomes the file x: its file goes first.
  EXPECT_THAT(shown, ElementsAre("delete /a/r/old", "delete /a/r/x/y",
                                 "upsert /a/r/mode", "upsert /a/r/x"));
}

TEST(LocalImportPaths, StayBelowTheMountPath) {
  // A repository path that happens to start with the account's name is still relative to the
  // mount, so alice appears twice.
  EXPECT_EQ(*localImportAccountPath("/alice/vendor/repo", "alice/notes.txt"),
            "/alice/vendor/repo/alice/notes.txt");
  // A backslash counts as a path separator.
  EXPECT_EQ(*localImportAccountPath("/alice/r", "a\\b"), "/alice/r/a/b");
  // Refused are paths that climb with "..", absolute ones, a .vn segment at any depth, empty or
  // "." segments, and bytes that are not UTF-8.
  for (std::string bad :
       std::vector<std::string>{"../x", "a/../../x", "/etc/passwd", "a/.vn/x",
                                ".vn", "a//b", "./a", "a\xff"}) {
    auto got = localImportAccountPath("/alice/r", bad);
    EXPECT_FALSE(got) << bad;
  }
}

TEST(CommitMeta, ParsesGitText) {
  // Bad metadata does not fail the import: an unreadable date becomes "", and a blank subject is
  // replaced by one with the first 12 of the id's 16 characters.
  auto m = parseLocalImportCommitMeta("abcdef0123456789", " Ann ", "a@x ",
                                      "nonsense", " ", "\n\n");
  EXPECT_EQ(m.AuthorName, "Ann");
  EXPECT_EQ(m.AuthoredAt, "");
  EXPECT_EQ(m.Subject, "Import git commit abcdef012345");
  // Each byte that is not valid UTF-8 becomes one U+FFFD. The letters after \xe9 and \xf4 are not
  // hex digits, so each escape ends after its one byte.
  auto latin1 = parseLocalImportCommitMeta("c", "J\xe9r\xf4me", "", "",
                                           "caf\xe9", "caf\xe9\n\nbody\n");
  EXPECT_EQ(latin1.AuthorName, "J\uFFFDr\uFFFDme");
  EXPECT_EQ(latin1.Subject, "caf\uFFFD");
  EXPECT_EQ(latin1.Body, "body");
}

TEST(ImportRetries, ClassifiesFailures) {
  using rpc::Code;
  // Unavailable, DeadlineExceeded and Aborted are retried here whatever the text, while for
  // Internal, Unknown and Canceled the text decides. NotFound is final even with a transport
  // message, and so is an error without a status.
  struct Case {
    Error err;
    bool want;
  } cases[] = {
      {rpc::StatusError(Code::kUnavailable, "x"), true},
      {rpc::StatusError(Code::kDeadlineExceeded, "x"), true},
      {rpc::StatusError(Code::kAborted, "x"), true},
      {rpc::StatusError(Code::kInternal, "stream terminated by RST_STREAM"),
       true},
      {rpc::StatusError(Code::kUnknown, "unexpected EOF"), true},
      {rpc::StatusError(Code::kCanceled, "context canceled"), true},
      {rpc::StatusError(Code::kCanceled, "user pressed stop"), false},
      {rpc::StatusError(Code::kInternal, "boom"), false},
      {rpc::StatusError(Code::kNotFound, "transport is closing"), false},
      {Error("plain"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(importRetryable(c.err), c.want) << c.err.Text();
  }
  EXPECT_EQ(oneLineSummary(" a\nb \n"), "a b");
  // 196 bytes and three two-byte characters make 202, over the limit of 200. A cut at 197 would
  // split the first of them, so it moves back to 196 and the result is 199 bytes long.
  std::string long_text = std::string(196, 'x') + "\u00e9\u00e9\u00e9";
  std::string cut = oneLineSummary(long_text);
  EXPECT_EQ(cut, std::string(196, 'x') + "...");
  EXPECT_EQ(shortCommitID("sha256:" + std::string(64, 'a')),
            std::string(12, 'a'));
  // An id shorter than 12 characters is returned whole, without padding.
  EXPECT_EQ(shortCommitID("12345678"), "12345678");
}

class TimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = importTimingForTest();
    importTimingForTest().base_delay = std::chrono::milliseconds(2);
    // With these values the pauses run 2, 4, 8, 16 and 32 ms, and then stay at 60 because 64
    // exceeds the maximum.
    importTimingForTest().max_delay = std::chrono::milliseconds(60);
  }
  void TearDown() override { importTimingForTest() = saved_; }
  importTiming saved_;
};

TEST_F(TimingTest, ReconnectsWhileProgressIsMade) {
  const Context ctx = Context::Background();
  std::ostringstream notices;
  // No progress: nine attempts in all under 8 retries, pauses doubling.
  int calls = 0;
  // Leaves the progress untouched, so all its failures count towards the same run of retries.
  auto failing = [&](int64_t*,
                     bool*) -> Result<v1::ImportGitRepositoryResponse> {
    ++calls;
    return Fail(rpc::StatusError(rpc::Code::kUnavailable, "down\nnow"));
  };
  EXPECT_FALSE(importWithRetries(ctx, 8, true, &notices, failing));
  // The first attempt is not a retry: 1 + 8 = 9.
  EXPECT_EQ(calls, 9);
  EXPECT_THAT(notices.str(),
              HasSubstr("connection lost (down now); reconnecting in 2ms "
                        "(retry 1 of 8)...\n"));
  EXPECT_THAT(notices.str(), HasSubstr("reconnecting in 60ms (retry 8 of 8)"));
  calls = 0;
  // Zero retries still means one attempt, and the notices may be null.
  EXPECT_FALSE(importWithRetries(ctx, 0, true, nullptr, failing));
  EXPECT_EQ(calls, 1);

  // Progress before each drop starts a new run every time.
  notices.str("");
  int64_t step = 0;
  auto progressing = [&](int64_t* p,
                         bool*) -> Result<v1::ImportGitRepositoryResponse> {
    *p = ++step;
    // Eleven drops are survived with a limit of one retry, because each attempt raised the
    // progress and so reset the count and the pause.
    if (step < 12) return Fail(rpc::StatusError(rpc::Code::kUnavailable, "x"));
    return v1::ImportGitRepositoryResponse();
  };
  EXPECT_TRUE(importWithRetries(ctx, 1, true, &notices, progressing));
  EXPECT_THAT(notices.str(), HasSubstr("connection lost at commit 11 (x); "
                                       "reconnecting in 2ms (retry 1 of 1)"));

  // The third retry in a row after commit 5.
  notices.str("");
  int n = 0;
  auto stuck = [&](int64_t* p,
                   bool*) -> Result<v1::ImportGitRepositoryResponse> {
    *p = 5;
    // The first failure moves the progress from 0 to 5 and counts as retry 1 after 2 ms. The next
    // two add nothing, so retry 2 waits 4 ms and retry 3 waits 8.
    if (++n < 4) return Fail(rpc::StatusError(rpc::Code::kUnavailable, "x"));
    return v1::ImportGitRepositoryResponse();
  };
  EXPECT_TRUE(importWithRetries(ctx, 8, true, &notices, stuck));
  EXPECT_THAT(notices.str(),
              HasSubstr("at commit 5 (x); reconnecting in 8ms (retry 3 of 8)"));

  // Without resume a drop after published commits is not reconnected, nor
  // one that may have left a commit half made.
  auto published = [&](int64_t* p,
                       bool*) -> Result<v1::ImportGitRepositoryResponse> {
    *p = 3;
    return Fail(rpc::StatusError(rpc::Code::kUnavailable, "x"));
  };
  // Starting over without resume could publish the three commits again, so the drop is reported
  // with their count even though eight retries are allowed.
  auto r = importWithRetries(ctx, 8, false, nullptr, published);
  EXPECT_EQ(CodeOf(r.error()), "import_interrupted");
  EXPECT_THAT(r.error().Text(), HasSubstr("after 3 commit(s) were published"));
  auto submitting =
      [&](int64_t*, bool* maybe) -> Result<v1::ImportGitRepositoryResponse> {
    *maybe = true;
    return Fail(rpc::StatusError(rpc::Code::kUnavailable, "x"));
  };
  // The flag alone is enough to stop the retries: the progress is still 0, but the server may
  // already hold a commit.
  EXPECT_EQ(
      CodeOf(importWithRetries(ctx, 8, false, nullptr, submitting).error()),
      "import_interrupted");
  calls = 0;
  // When nothing was published and nothing is in doubt, retrying is allowed without resume too: 1
  // + 2 = 3 calls.
  EXPECT_FALSE(importWithRetries(ctx, 2, false, nullptr, failing));
  EXPECT_EQ(calls, 3);
}

TEST_F(TimingTest, LocalCallRetriesOnItsOwnCount) {
  std::vector<std::string> lines;
  int calls = 0;
  // The count covers this one call and, unlike importWithRetries, has no progress that could reset
  // it. Two retries make three calls, with pauses of 2 and 4 ms.
  auto st = retryLocalImportCall(
      Context::Background(), 2,
      [&](const std::string& l) { lines.push_back(l); }, "check blob status",
      [&]() -> Status {
        ++calls;
        return Fail(rpc::StatusError(rpc::Code::kUnavailable, "gone"));
      });
  EXPECT_FALSE(st);
  EXPECT_EQ(calls, 3);
  EXPECT_THAT(lines, ElementsAre("check blob status failed (gone); retrying in "
                                 "2ms (1/2)...",
                                 "check blob status failed (gone); retrying in "
                                 "4ms (2/2)..."));
  calls = 0;
  // InvalidArgument is not retryable, so the five permitted retries go unused. The empty notice
  // function is allowed.
  EXPECT_FALSE(retryLocalImportCall(
      Context::Background(), 5, nullptr, "x", [&]() -> Status {
        ++calls;
        return Fail(rpc::StatusError(rpc::Code::kInvalidArgument, "no"));
      }));
  EXPECT_EQ(calls, 1);
}

TEST(ImportReporter, ThrottlesLargeImports) {
  std::ostringstream out;
  importProgressReporter r(&out, false);
  v1::ImportGitRepositoryProgress p;
  p.set_phase("listed_commits");
  p.set_total(500);
  r.report(p);
  // The same message is reused, so the total of 500 set above stays in force. Of the 500 reports
  // only the first and the last leave a line.
  for (int i = 1; i <= 500; ++i) {
    p.set_phase("published");
    p.set_current(i);
    p.set_git_commit_id("sha256:" + std::string(64, 'b'));
    p.set_native_commit_id("n" + std::to_string(i));
    r.report(p);
  }
  p.set_phase("done");
  r.report(p);
  EXPECT_EQ(out.str(),
            "found 500 commit(s)\n"
            "published 1/500 bbbbbbbbbbbb -> n1 (0 changed path(s))\n"
            "published 500/500 bbbbbbbbbbbb -> n500 (0 changed path(s))\n"
            "import complete\n");
  std::ostringstream quiet;
  importProgressReporter q(&quiet, true);
  // p is still in the phase "done", which printed a line above; the quiet reporter writes nothing
  // for it.
  q.report(p);
  EXPECT_EQ(quiet.str(), "");
}

TEST(GitHubRepoSpec, AcceptedFormsAndRefusals) {
  // Surrounding spaces and slashes, a ".git" ending and the case of the host make no difference:
  // every form gives the same owner, repo and mirror address.
  for (std::string ok : std::vector<std::string>{
           "acme/app", "acme/app.git", "/acme/app/",
           "https://github.com/acme/app", "https://GitHub.com/acme/app.git",
           " acme/app "}) {
    auto s = ParseGitHubRepoSpec(ok, "github.com");
    ASSERT_TRUE(s) << ok;
    EXPECT_EQ(s->owner, "acme");
    EXPECT_EQ(s->repo, "app");
    EXPECT_EQ(s->mirror_url, "https://github.com/acme/app.git");
  }
  // Too few or too many segments, a page inside the repository, another host, a port that the
  // configured host lacks, and empty text all give the same code.
  for (std::string bad : std::vector<std::string>{
           "app", "a/b/c", "https://github.com/acme/app/tree/main",
           "https://gitlab.com/acme/app", "https://github.com:8443/acme/app",
           ""}) {
    auto s = ParseGitHubRepoSpec(bad, "github.com");
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(CodeOf(s.error()), "invalid_repo") << bad;
  }
  // The hint names the host that was passed in, not a fixed github.com.
  EXPECT_EQ(
      clibase::AsError(ParseGitHubRepoSpec("a/b/c", "gh.test").error())->hint,
      "Pass <owner>/<repo> or https://gh.test/<owner>/<repo>.");
  // A port is accepted when the configured host has the same one, and the mirror address keeps it.
  EXPECT_EQ(
      ParseGitHubRepoSpec("https://127.0.0.1:9/o/r", "127.0.0.1:9")->mirror_url,
      "https://127.0.0.1:9/o/r.git");
}

TEST(MigrateSnippets, Texts) {
  // An empty branch falls back to main and an empty prefix to vornwell/cs-, to which the snippet
  // adds the * that matches every ref under it.
  EXPECT_EQ(BuildMigrateWorkflowSnippet("", ""),
            "on:\n  pull_request:\n  push:\n    branches:\n      - main\n"
            "      - \"vornwell/cs-*\"\n");
  // The empty arguments take defaults for the check name, the secret and the template, and the
  // list of checks is trimmed before it is quoted.
  const std::string a = BuildMigrateAutomationsSnippet(
      "", "", "", " test,lint ", "api.github.com");
  EXPECT_THAT(a, HasSubstr("  github-ci:\n"));
  EXPECT_THAT(a, HasSubstr("      GITHUB_TOKEN: GITHUB_MIRROR_TOKEN\n"));
  EXPECT_THAT(a, HasSubstr("    network: [api.github.com]\n"));
  EXPECT_THAT(
      a, HasSubstr(
             "      uses: /vornwell/automations/github-actions-ci@v0.4.35\n"));
  EXPECT_TRUE(a.ends_with("        checks: \"test,lint\"\n"));
  const std::string b =
      BuildMigrateAutomationsSnippet("ci", "T", "/t@v1", "", "h");
  // Without a list of checks the line stays in the snippet as a YAML comment, so it sets nothing
  // but shows the user the option.
  EXPECT_TRUE(b.ends_with(
      "        # checks: \"test,lint\"  # optional; omit to require all GH "
      "check runs\n"));
}

}  // namespace
}  // namespace vn::cmd::importcmd
