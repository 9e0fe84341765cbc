// The local import from the first git call to the completed import, against
// the in-memory server: batches, resumption, a batch whose answer was lost,
// the chunks of the blob upload, and the trees that land.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/importcmd/importcmd.h"
#include "cli/internal/cmd/importcmd/local.h"
#include "platform/process.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"
#include "testing/testutil/bearer_token.h"

namespace vn::cmd::importcmd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Falls back to "" when AsError finds no user-facing error, so comparing with an expected code
// fails the check instead of dereferencing null.
std::string UserCode(const Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

using Bearer = ::vn::testutil::BearerToken;

// The App of a signed-in user of the in-process server.
class ImportApp : public testutil::FakeApp {
 public:
  // SetUp fills in the address and the token. DialServer reads the token at each call, so it has
  // to be set before anything dials.
  workspace::UserConfig cfg;
  Result<workspace::UserConfig> ReadUserConfig() override { return cfg; }
  Result<std::shared_ptr<rpc::Channel>> DialServer(
      const Context& ctx, std::string_view addr) override {
    rpc::DialOptions d;
    d.target = std::string(addr);
    d.credentials = std::make_shared<Bearer>(cfg.token);
    return rpc::Dial(ctx, d);
  }
};

// A repository written with `git fast-import`: commit i changes file i % n.
void FastImport(const std::string& dir, int commits, int files,
                size_t file_size = 8) {
  std::string s;
  for (int c = 1; c <= commits; ++c) {
    std::string msg = "commit " + std::to_string(c);
    // Marks count from 1, and each commit is dated one second after the one before it.
    s += "commit refs/heads/main\nmark :" + std::to_string(c) +
         "\ncommitter Ann <ann@x.io> " + std::to_string(1700000000 + c) +
         " +0000\ndata " + std::to_string(msg.size()) + "\n" + msg + "\n";
    // Commit 1 has no parent; each later one names the mark before it, which makes the history a
    // single line.
    if (c > 1) s += "from :" + std::to_string(c - 1) + "\n";
    for (int f = 0; f < files; ++f) {
      // Commit 1 writes every file and commit c only file c % files, so with 10 files commit 251
      // rewrites f1 and the file count stays at 10.
      if (c > 1 && f != c % files) continue;
      std::string body = std::to_string(c) + "/" + std::to_string(f) + "\n";
      // Pads but never shortens: "1/0\n" grows from 4 to 8 bytes. The commit and file numbers in
      // front keep every blob's contents distinct.
      body.resize(std::max(body.size(), file_size), 'x');
      s += "M 100644 inline d" + std::to_string(f % 7) + "/f" +
           std::to_string(f) + "\ndata " + std::to_string(body.size()) + "\n" +
           body + "\n";
    }
  }
  platform::Command init;
  init.argv = {"git", "init", "-q", "--bare", dir};
  ASSERT_TRUE(platform::RunCommand(Context::Background(), init)->Success());
  platform::Command fi;
  fi.argv = {"git", "fast-import", "--quiet"};
  fi.dir = dir;
  fi.stdin_data = s;
  auto r = platform::RunCommand(Context::Background(), fi);
  ASSERT_TRUE(r && r->Success()) << (r ? r->stderr_data : "");
  platform::Command head;
  // The branch that init picks for HEAD depends on git's configuration, while the imports read
  // HEAD, so it is pointed at the branch written above.
  head.argv = {"git", "symbolic-ref", "HEAD", "refs/heads/main"};
  head.dir = dir;
  ASSERT_TRUE(platform::RunCommand(Context::Background(), head)->Success());
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timing is one object shared by the whole process; TearDown puts this copy back so that
    // the short pause does not reach other tests.
    saved_ = importTimingForTest();
    importTimingForTest().base_delay = std::chrono::milliseconds(2);
    server_ = std::move(*fakeserver::FakeServer::Start());
    auto alice = server_->AddUser("alice");
    ASSERT_TRUE(alice);
    app_ = std::make_shared<ImportApp>();
    app_->dir = tmp_.path();
    app_->cfg.server_addr = server_->address();
    app_->cfg.token = alice->token;
    app_->env["PATH"] = std::getenv("PATH");
    app_->env["HOME"] = tmp_.path();
  }
  void TearDown() override {
    server_->Shutdown();
    importTimingForTest() = saved_;
  }
  // Defaults to "deep", unlike importOptions, whose mode starts as "shallow". Clears out but not
  // err, so a test that reads err clears it itself.
  Status Import(const std::string& source, int batch = 250,
                std::string mode = "deep") {
    importOptions o;
    o.mount = "/alice/vendor/repo";
    o.mode = mode;
    o.batchSize = batch;
    o.Options.quiet = true;
    app_->out.str("");
    return runLocalGitImport(*app_, Deps{}, Context::Background(), source, o);
  }
  size_t Calls(std::string_view m) {
    return server_->controls().Calls(m).size();
  }
  std::vector<int> BatchSizes() {
    std::vector<int> out;
    for (const auto& c : server_->controls().Calls("ImportGitCommitBatch")) {
      // The downcast is unchecked and holds because the list was selected by this method's name.
      // Sizes come out in the order in which the calls were recorded.
      out.push_back(
          static_cast<const v1::ImportGitCommitBatchRequest&>(*c.requests[0])
              .commits_size());
    }
    return out;
  }
  // Counts the commits of the whole server, not just those under the mount, so tests compare it
  // with a count taken beforehand.
  size_t CommitCount() {
    return server_->state().With(
        [](fakeserver::Model& m) { return m.commit_order.size(); });
  }

  importTiming saved_;
  testutil::TempDir tmp_;
  std::unique_ptr<fakeserver::FakeServer> server_;
  std::shared_ptr<ImportApp> app_;
};

TEST_F(PipelineTest, PublishesInBatchesAndResumes) {
  const std::string repo = tmp_ / "big.git";
  // One commit more than the batch size of 250, which forces a second batch holding a single
  // commit.
  FastImport(repo, 251, 10);
  const size_t before = CommitCount();
  ASSERT_TRUE(Import(repo));
  EXPECT_THAT(BatchSizes(), ElementsAre(250, 1));
  EXPECT_EQ(CommitCount(), before + 251);
  // The last imported tree is the repository's HEAD tree.
  auto tree = server_->Control("tree", {{"path", "/alice/vendor/repo"}});
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)["files"].size(), 10u);
  EXPECT_EQ((*tree)["message"], "commit 251");

  server_->controls().ClearCalls();
  // Built by hand because Import sets quiet, and this run checks the notice written to err.
  importOptions o;
  o.mount = "/alice/vendor/repo";
  o.mode = "deep";
  app_->err.str("");
  ASSERT_TRUE(runLocalGitImport(*app_, Deps{}, Context::Background(), repo, o));
  EXPECT_THAT(app_->err.str(),
              HasSubstr("all 251 commit(s) were already imported"));
  EXPECT_EQ(Calls("ImportGitCommitBatch"), 0u);
  // The import is completed even though no batch had to be sent.
  EXPECT_EQ(Calls("CompleteGitImport"), 1u);
  // 251 commits less the 241 elided leaves ten that are listed one by one.
  EXPECT_THAT(app_->out.str(), HasSubstr("  ... (241 more commits)\n"));
  EXPECT_EQ(CommitCount(), before + 251);
}

TEST_F(PipelineTest, BatchSizesAreClamped) {
  const std::string repo = tmp_ / "r.git";
  FastImport(repo, 3, 2);
  // A batch size of 0 neither fails nor sends commits singly: all three travel in one batch.
  ASSERT_TRUE(Import(repo, 0));
  EXPECT_THAT(BatchSizes(), ElementsAre(3));
  EXPECT_EQ(UserCode(Import(repo, 1, "full").error()), "invalid_mode");
}

TEST_F(PipelineTest, ALostBatchAnswerIsNotAppliedTwice) {
  const std::string repo = tmp_ / "r.git";
  FastImport(repo, 6, 3);
  // Arms the fault for one answer. The server still applies that batch, so sending it again would
  // show up as extra commits in the count below.
  ASSERT_TRUE(
      server_->Control("git-import-faults", {{"lost_batch_answers", 1}}));
  const size_t before = CommitCount();
  ASSERT_TRUE(Import(repo, 4));
  EXPECT_EQ(CommitCount(), before + 6);
  // The lost batch was asked about, not sent again.
  EXPECT_THAT(BatchSizes(), ElementsAre(4, 2));
  // One call opens the import; the other follows the lost answer and lets the client go on with
  // the remaining two commits.
  EXPECT_EQ(Calls("BeginGitImport"), 2u);
}

TEST_F(PipelineTest, ShallowImportsHeadAgainstMountedFiles) {
  const std::string repo = tmp_ / "r.git";
  FastImport(repo, 4, 3);
  // This file is in the mount but not in the repository, so the exact list below also proves that
  // the import deletes it.
  ASSERT_TRUE(server_->Commit(
      {{.path = "/alice/vendor/repo/stale", .content = "s"}}, "stale"));
  ASSERT_TRUE(Import(repo, 250, "shallow"));
  auto tree = server_->Control("tree", {{"path", "/alice/vendor/repo"}});
  std::vector<std::string> paths;
  for (const auto& f : (*tree)["files"]) paths.push_back(f["path"]);
  EXPECT_THAT(
      paths, ElementsAre("/alice/vendor/repo/d0/f0", "/alice/vendor/repo/d1/f1",
                         "/alice/vendor/repo/d2/f2"));
}

TEST_F(PipelineTest, UploadsChunksOfAThousandBlobs) {
  const std::string repo = tmp_ / "wide.git";
  // Each body carries its file number, so this makes 1001 different blobs, one more than fits in a
  // chunk of 1000.
  FastImport(repo, 1, 1001, 1024);
  ASSERT_TRUE(Import(repo));
  EXPECT_EQ(Calls("UploadBlobs"), 2u);
  EXPECT_EQ(Calls("GetBlobStatus"), 2u);
  // A second import of the same contents elsewhere uploads nothing.
  server_->controls().ClearCalls();
  importOptions o;
  o.mount = "/alice/copy";
  o.Options.quiet = true;
  ASSERT_TRUE(runLocalGitImport(*app_, Deps{}, Context::Background(), repo, o));
  // The blobs are already on the server from the first import, and the new mount path does not
  // matter to them.
  EXPECT_EQ(Calls("UploadBlobs"), 0u);
}

TEST_F(PipelineTest, MissingObjectsAndBadRepositories) {
  const std::string repo = tmp_ / "r.git";
  FastImport(repo, 1, 1);
  BlobMap blobs;
  std::mutex mu;
  auto ch = app_->DialServer(Context::Background(), server_->address());
  auto blob = v1::NewBlobServiceClient(*ch);
  transfer::Manager m;
  // The manager takes a raw pointer, so the client stays in a local variable until the upload has
  // returned.
  m.blob = blob.get();
  // Forty hex digits form a valid object id that the repository lacks. git cat-file then reports
  // it as missing instead of giving a type and size, and that line must be refused as a header.
  auto st =
      uploadLocalImportBlobs(Context::Background(), GitRunner{}, repo,
                             {std::string(40, 'e')}, blobs, mu, m, 0, nullptr);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Text(), HasSubstr("unexpected git cat-file header"));
  (*ch)->Close();
  std::filesystem::create_directories(tmp_ / "plain");
  auto bad = Import(tmp_ / "plain");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), HasSubstr("is not a git repository"));
}

}  // namespace
}  // namespace vn::cmd::importcmd
