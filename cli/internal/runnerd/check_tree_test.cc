// Check trees: the path rules, the account mapping, the materialisation of a
// tree from the test server by its checkout stream and by listings, and the
// capture of declared outputs.
#include "cli/internal/runnerd/check_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/internal/runnerd/checks.h"
#include "client/cache/object_cache.h"
#include "platform/fs.h"
#include "rpc/channel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/testutil/bearer_token.h"

namespace vn::runnerd {
namespace {

namespace fs = std::filesystem;

// The whole file is read byte for byte. A file that cannot be opened gives an empty string, so the
// comparison at the caller fails and nothing is thrown.
std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// These rules work on strings alone, so the test needs no server and no files.
TEST(CheckTreePaths, NormalisedPrefixesAndPlaces) {
  // The empty path, "." and "/" all name the root. A backslash is an ordinary character of a name
  // and a trailing blank belongs to the name, so neither may be turned into a separator or
  // trimmed.
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "/"}, {".", "/"}, {"/", "/"}, {"src\\app//x/./y", "src\\app/x/y"},
           {"b.txt ", "b.txt "},
           {"/a/b/", "a/b"}}) {
    EXPECT_EQ(*NormalizeCheckMaterializePath(in), want) << in;
  }
  EXPECT_EQ(NormalizeCheckMaterializePath("a/../b").error().Text(),
            "check materialize path \"a/../b\" contains .. segment");
  EXPECT_EQ(NormalizeCheckMaterializePath("x/.vn/y").error().Text(),
            "path refers to reserved .vn metadata: x/.vn/y");
  // A prefix that lies below another one is dropped, as is a repeated one: "src" covers "src/app"
  // and the second "src". "srcx" stays, because covering goes by whole segments and not by leading
  // characters.
  EXPECT_EQ(*NormalizeCheckMaterializePrefixes({"src/app", "src", "srcx", "src"}),
            (std::vector<std::string>{"src", "srcx"}));
  EXPECT_EQ(*NormalizeCheckMaterializePrefixes({"a", "/", "b"}),
            std::vector<std::string>{"/"});

  // The inner client may be null here because only the path mapping is used. Blanks and slashes
  // around the account are dropped, so " /acme/ " maps like "acme".
  CheckTreeRepoClient c(nullptr, " /acme/ ");
  EXPECT_EQ(c.StoragePath("docs/a.md"), "/acme/docs/a.md");
  EXPECT_EQ(c.StoragePath("/"), "/acme");
  EXPECT_EQ(c.LogicalPath("/acme/docs/a.md"), "/docs/a.md");
  EXPECT_EQ(c.LogicalPath("/acme"), "/");
  // "/acmex/y" shares its first letters with the account's folder but is not inside it, so it
  // comes back unchanged.
  EXPECT_EQ(c.LogicalPath("/acmex/y"), "/acmex/y");

  EXPECT_EQ(*CheckTreeLocalPath("/d", "/"), "/d");
  EXPECT_EQ(*CheckTreeLocalPath("/d", "a/b"), "/d/a/b");
  // The root has a local place, the destination itself, but it is not a valid target for a write.
  EXPECT_FALSE(CheckTreeTarget("/d", "/"));
}

// The test user's token on every call.
class Token : public ::vn::testutil::BearerToken {
 public:
  Token() : BearerToken("t") {}
};

class CheckTreeServer : public ::testing::Test {
 protected:
  // The server is seeded before the client dials it. Two accounts are seeded, and the repository
  // client is bound to "acme", so a file of "other" showing up in a result would mean that the
  // mapping leaks.
  void SetUp() override {
    auto s = fakeserver::FakeServer::Start();
    ASSERT_TRUE(s);
    server_ = std::move(*s);
    auto seeded = server_->Control(
        "seed", {{"users", {{{"username", "acme"}, {"token", "t"}}}},
                 {"files",
                  {{"/acme/src/a.txt", "alpha\n"},
                   {"/acme/src/deep/b.txt", "beta\n"},
                   // Names that a backslash or a blank sets apart from
                   // src/deep/b.txt and src/a.txt.
                   {"/acme/src/deep\\b.txt", "backslash\n"},
                   {"/acme/src/a.txt ", "blank\n"},
                   {"/acme/tools/run.sh", {{"content", "echo\n"}, {"mode", 0100755}}},
                   {"/other/secret.txt", "not mine\n"}}}});
    ASSERT_TRUE(seeded) << seeded.error().Text();
    rpc::DialOptions o;
    o.target = server_->address();
    o.credentials = std::make_shared<Token>();
    auto ch = rpc::Dial(Context::Background(), o);
    ASSERT_TRUE(ch);
    conn_ = *ch;
    repo_ = std::make_shared<CheckTreeRepoClient>(RepositoryRepoClient(conn_), "acme");
    auto cache = cache::ObjectCache::New((root_ / "cache").string());
    ASSERT_TRUE(cache);
    cache_ = *cache;
  }
  // The tree id is looked up in the server's own model from the head commit, as the
  // materialisation takes a tree id and not a commit.
  std::string RootTree() {
    auto head = server_->Control("head", {});
    std::string commit = (*head)["commit_id"];
    return server_->state().With(
        [&](fakeserver::Model& m) { return m.FindCommit(commit)->root_tree_id(); });
  }

  // The random suffix keeps test runs at the same time apart. The object cache and the
  // destinations lie below this folder, so removing it cleans up all of them.
  fs::path root_ = fs::temp_directory_path() /
                   ("vn-check-tree-" + platform::RandomHex(6));
  std::unique_ptr<fakeserver::FakeServer> server_;
  std::shared_ptr<rpc::Channel> conn_;
  std::shared_ptr<CheckTreeRepoClient> repo_;
  std::shared_ptr<cache::ObjectCache> cache_;
  void TearDown() override {
    // With an error code the removal does not throw, for example when SetUp stopped early.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
};

Context Authed() {
  return Context::Background();
}

TEST_F(CheckTreeServer, TheStreamAndTheListingWalkWriteTheSameTree) {
  const std::string tree = RootTree();
  for (bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "checkout stream" : "listing walk");
    // Once the server refuses Checkout, materialisation has to fall back to listings. The setting
    // stays on, so the partial tree at the end of this test is also written from listings.
    if (!stream) {
      server_->controls().SetUnimplemented("Checkout", true);
    }
    // Each pass has its own destination; with a shared one, files left by the stream could hide a
    // listing walk that wrote nothing.
    fs::path dest = root_ / (stream ? "s" : "w");
    Status st = MaterializeCheckTree(Authed(), repo_.get(),
                                     stream ? cache_.get() : nullptr, nullptr, {},
                                     tree, {}, dest.string());
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(Read(dest / "src/a.txt"), "alpha\n");
    EXPECT_EQ(Read(dest / "src/deep/b.txt"), "beta\n");
    EXPECT_EQ(Read(dest / "src/deep\\b.txt"), "backslash\n");
    EXPECT_EQ(Read(dest / "src/a.txt "), "blank\n");
    struct stat sb {};
    ASSERT_EQ(::stat((dest / "tools/run.sh").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0755u);
    EXPECT_FALSE(fs::exists(dest / "other")) << "only the account's folder";
  }
  // The second prefix lies inside the first, so the result is just the src/deep subtree, without
  // its siblings in src or the tools folder.
  fs::path part = root_ / "part";
  ASSERT_TRUE(MaterializeCheckTree(Authed(), repo_.get(), nullptr, nullptr, {}, tree,
                                   {"src/deep", "src/deep/b.txt"}, part.string()));
  EXPECT_TRUE(fs::exists(part / "src/deep/b.txt"));
  EXPECT_FALSE(fs::exists(part / "src/a.txt"));
  EXPECT_FALSE(fs::exists(part / "tools"));
}

TEST_F(CheckTreeServer, WritesNeverLeaveTheDestination) {
  fs::path dest = root_ / "d";
  fs::create_directories(dest);
  // With this link in place, a write to src/a.txt that followed it would land at a.txt in root_.
  // The test therefore checks both the refusal and that no such file appeared.
  fs::create_symlink(root_, dest / "src");
  Status st = MaterializeCheckTree(Authed(), repo_.get(), cache_.get(), nullptr, {},
                                   RootTree(), {}, dest.string());
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("refusing to traverse non-directory ancestor"),
            std::string::npos)
      << st.error().Text();
  EXPECT_FALSE(fs::exists(root_ / "a.txt"));
}

// A server whose listings never end the walk by themselves: each listing is
// answered by the case's function.
class EndlessTree : public RepoClient {
 public:
  using Answer = std::function<void(const pbr::ListDirectoryRequest&,
                                    pbr::ListDirectoryResponse*)>;
  explicit EndlessTree(Answer answer) : answer_(std::move(answer)) {}
  Result<std::unique_ptr<pbr::ListDirectoryResponse>> ListDirectory(
      const Context&, const pbr::ListDirectoryRequest& req) const override {
    ++calls;
    auto resp = std::make_unique<pbr::ListDirectoryResponse>();
    answer_(req, resp.get());
    return resp;
  }
  // No case is meant to get as far as file contents; a walk that did would fail with a text that
  // matches none of the expected ones.
  Result<std::unique_ptr<pbr::ReadFileResponse>> ReadFile(
      const Context&, const pbr::ReadFileRequest&) const override {
    return Fail("no files here");
  }
  // Mutable because ListDirectory is const, and atomic so that listings made from several threads
  // are counted correctly.
  mutable std::atomic<int> calls = 0;

 private:
  Answer answer_;
};

void AddDir(pbr::ListDirectoryResponse* resp, const std::string& path) {
  pbr::TreeEntry* e = resp->add_entries();
  e->set_path(path);
  // The name is what follows the last slash: "/a/a" gives "a", and "/" gives an empty name.
  e->set_name(path.substr(path.rfind('/') + 1));
  e->set_kind(pbr::ENTRY_KIND_DIRECTORY);
}

TEST(CheckTreeWalk, AServerThatListsWithoutEndIsStopped) {
  std::atomic<int> fresh = 0;
  struct Case {
    std::string name;
    EndlessTree::Answer answer;
    std::string want;  // the failure, or empty for success
  } cases[] = {
      {"a folder inside itself, and its parent inside it",
       [](const pbr::ListDirectoryRequest& req, pbr::ListDirectoryResponse* r) {
         // Whatever is asked for, the answer names the folder itself, "/a" and "/". Only "/" and
         // "/a" are distinct, so a walk that remembers visited folders ends after two listings.
         AddDir(r, req.path());
         AddDir(r, "/a");
         AddDir(r, "/");
       },
       ""},
      {"ever deeper",
       [](const pbr::ListDirectoryRequest& req, pbr::ListDirectoryResponse* r) {
         // The root is replaced by an empty string so that its child is "/a" and not "//a". Each
         // listing adds one entry and one level, so the default depth of 256 is passed long before
         // 5000 entries.
         AddDir(r, (req.path() == "/" ? "" : req.path()) + "/a");
       },
       "check tree is deeper than 256 folders at "},
      {"ever more folders",
       [&fresh](const pbr::ListDirectoryRequest&,
                pbr::ListDirectoryResponse* r) {
         // The counter makes every name new, so remembering visited folders does not help. All
         // folders are one level deep, so only the entry limit can stop this: five listings give
         // 5000 entries and the sixth exceeds it.
         for (int i = 0; i < 1000; ++i)
           AddDir(r, "/d" + std::to_string(++fresh));
       },
       "check tree lists more than 5000 entries"},
      {"pages without end",
       [](const pbr::ListDirectoryRequest& req, pbr::ListDirectoryResponse* r) {
         for (int i = 0; i < 1000; ++i) {
           pbr::TreeEntry* e = r->add_entries();
           e->set_path("/f" + std::to_string(i));
           e->set_kind(pbr::ENTRY_KIND_FILE);
         }
         // The cursor alternates between "x" and "y", so it is never empty and never equals the
         // one just sent. Comparing neighbouring cursors would not end the paging; the count of
         // entries does, within one folder.
         r->set_next_cursor(req.cursor() == "x" ? "y" : "x");
       },
       "check tree lists more than 5000 entries in /"},
  };
  const fs::path root =
      fs::temp_directory_path() / ("vn-endless-tree-" + platform::RandomHex(6));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndlessTree server(c.answer);
    Status st = MaterializeCheckTree(
        Context::Background(), &server, nullptr, nullptr, {}, "tree", {},
        (root / "dest").string(), {.entries = 5000});
    if (c.want.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(server.calls, 2) << "each folder is listed once";
      EXPECT_TRUE(fs::is_directory(root / "dest/a"));
    } else {
      ASSERT_FALSE(st);
      // Only the start is compared, since the depth message goes on with the path where the walk
      // stopped.
      EXPECT_TRUE(st.error().Text().starts_with(c.want)) << st.error().Text();
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

TEST(CheckCapture, DeclaredOutputsAreCapturedOnceAndConfined) {
  fs::path ws = fs::temp_directory_path() / ("vn-capture-" + platform::RandomHex(6));
  fs::create_directories(ws / "out");
  std::ofstream(ws / "out/a.txt") << "A";
  std::ofstream(ws / "x") << "X";
  fs::create_symlink("/etc/passwd", ws / "link");
  // Four entries give three results: the first two clean to the same path, "out/gone" does not
  // exist and is reported as deleted, and "../x" becomes "x".
  auto got = CaptureCheckOutputs(ws.string(), {"out/a.txt", "/out/a.txt", "out/gone", "../x"});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].path(), "out/a.txt");
  EXPECT_EQ((*got)[0].content(), "A");
  // In octal this is 0100644, the mode given to a file without any execute bit.
  EXPECT_EQ((*got)[0].mode(), 33188u);
  EXPECT_TRUE((*got)[1].deleted());
  EXPECT_EQ((*got)[2].path(), "x") << "climbing out is clipped at the root";
  // "/" and "." leave nothing after cleaning, and "..x" is refused for its two leading dots. The
  // message quotes the entry as it was given.
  for (std::string bad : {"/", ".", "..x"}) {
    auto r = CaptureCheckOutputs(ws.string(), {bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "invalid capture path \"" + bad + "\"");
  }
  EXPECT_EQ(CaptureCheckOutputs(ws.string(), {"link"}).error().Text(),
            "captured path \"link\" is a symlink (not permitted)");
  EXPECT_EQ(CaptureCheckOutputs(ws.string(), {"out"}).error().Text(),
            "captured path \"out\" is not a regular file");
  {
    // The inner block closes the stream, so all 8388608 bytes are on disk before the capture.
    // Exactly 8 MiB is accepted, and the one byte appended afterwards is too much.
    std::ofstream big(ws / "big");
    big << std::string(8 << 20, 'b');
  }
  EXPECT_TRUE(CaptureCheckOutputs(ws.string(), {"big"}));
  std::ofstream(ws / "big", std::ios::app) << "b";
  EXPECT_EQ(CaptureCheckOutputs(ws.string(), {"big"}).error().Text(),
            "captured file \"big\" exceeds 8 MiB limit");
  std::error_code ec;
  fs::remove_all(ws, ec);
}

}  // namespace
}  // namespace vn::runnerd
