// vn import through the real binary: repositories built here with the git
// program (renames, mode-only changes, links, merges, empty commits, a message
// that is not UTF-8, a large blob), imported locally and by the server, and
// every imported commit's tree compared with `git ls-tree -r` of its source
// commit; reconnects of the streamed import and the usage errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <nlohmann/json.hpp>

#include "core/objectid/objectid.h"
#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Builds a git repository in a sandbox, imports it with vn into a fake server and checks that both
// sides hold the same trees. SetUp leaves an initialised repository without commits; BuildHistory
// fills it, and a test that imports successfully calls that first. GitTree and ServerTree reduce
// the two sides to the same form, a map from relative path to mode and content hash.
// ExpectTreesMatch pairs them through the two commit ids in each entry of the JSON result, so it
// needs a run with --json. Separate imports use separate mounts, since commits already under a
// mount are not published again.
class ImportCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    // A user is enough here: the mounts the tests import to lie under /alice.
    o.seed = {{"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", "vnsess_alice"}}
                       .dump());
    repo_ = box_.work() / "src";
    std::filesystem::create_directories(repo_);
    // The branch is named explicitly because BuildHistory checks out main by name, whatever git's
    // configured default is.
    Git({"init", "-q", "-b", "main"});
  }

  std::string Git(std::vector<std::string> args,
                  const std::string& input = "") const {
    // git takes -c only before the subcommand, so these go in front. They supply an identity and
    // switch signing off, so commits do not depend on the host's git settings.
    args.insert(args.begin(), {"-c", "user.name=Ann", "-c",
                               "user.email=ann@x.io", "-c",
                               "commit.gpgsign=false"});
    RunOptions o;
    o.cwd = repo_;
    o.stdin_data = input;
    RunResult r = box_.Run("git", args, o);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    // Trailing newlines are gone by now, so a hash can be compared or embedded directly. Exact
    // file content must not be read through this method.
    return r.out;
  }
  void Write(const std::string& rel, const std::string& data) const {
    box_.WriteFile(repo_ / rel, data);
  }
  // add -A also stages deletions, which the folder-to-file step needs.
  std::string Commit(const std::string& msg) const {
    Git({"add", "-A"});
    Git({"commit", "-q", "--allow-empty", "-m", msg});
    return Git({"rev-parse", "HEAD"});
  }

  // A history with the cases that trip importers.
  void BuildHistory() const {
    Write("README.md", "# hello\n");
    Write("src/main.c", "int main() { return 0; }\n");
    Write("tools/run.sh", "#!/bin/sh\necho run\n");
    Commit("initial commit\n\nwith a body");
    // The content stays the same, so the two trees differ only in the path.
    Git({"mv", "src/main.c", "src/app.c"});
    Commit("rename main.c");
    // This sets the bit in the index only; the file on disk stays non-executable. The commit below
    // therefore bypasses Commit, whose add -A would take the old mode from disk and undo the
    // change.
    Git({"update-index", "--chmod=+x", "tools/run.sh"});
    Git({"commit", "-q", "-m", "mode only"});
    // Copies the new mode from the index to disk, so that add -A in later commits keeps it.
    Git({"checkout", "-q", "--", "."});
    std::filesystem::create_symlink("README.md", repo_ / "link.md");
    // 5 << 20 is 5,242,880 bytes. The pattern repeats every 256 bytes and, 7 being odd, covers
    // every byte value: 0, 7, 14, and at i = 37 the 259 wraps to 3.
    std::string big(5 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    Write("assets/big.bin", big);
    Commit("link and a large blob");
    Git({"checkout", "-q", "-b", "side"});
    Write("side.txt", "side\n");
    Commit("side work");
    Git({"checkout", "-q", "main"});
    // main changes README.md while side only added side.txt, so the branches have diverged and the
    // merge below makes a real merge commit without conflicts.
    Write("README.md", "# hello again\n");
    Commit("main work");
    Git({"merge", "-q", "--no-edit", "side"});
    Git({"commit", "-q", "--allow-empty", "-m", "empty commit"});
    // A message in Latin-1 without an encoding header, as older tools wrote
    // them (git commit itself would re-encode it).
    const std::string head = Git({"rev-parse", "HEAD"});
    // Reuses the tree of HEAD, so this commit changes the message and no file. The hex escapes end
    // at the following space and "v"; a hex digit placed right after one would be read as part of
    // it.
    const std::string raw = "tree " + Git({"rev-parse", "HEAD^{tree}"}) +
                            "\nparent " + head +
                            "\nauthor Ann <ann@x.io> 1700000000 +0000\n"
                            "committer Ann <ann@x.io> 1700000000 +0000\n\n"
                            "caf\xe9 na\xefve\n";
    const std::string id =
        Git({"hash-object", "-t", "commit", "-w", "--stdin"}, raw);
    // HEAD refers to main, so this moves the branch to the handmade commit. Index and working
    // files still fit, because the tree is the same.
    Git({"update-ref", "HEAD", id});
    // A folder that becomes a file.
    std::filesystem::remove_all(repo_ / "assets");
    Write("assets", "now a file\n");
    Commit("folder to file");
  }

  // path -> "mode content-hash" of a source commit, as git lists it.
  std::map<std::string, std::string> GitTree(const std::string& commit) const {
    std::map<std::string, std::string> out;
    // With -z, records end in a NUL byte and paths come unquoted, so unusual names need no
    // decoding.
    std::string ls = Git({"ls-tree", "-r", "-z", commit});
    size_t start = 0;
    while (start < ls.size()) {
      size_t end = ls.find('\0', start);
      // A last record without its NUL still counts; without this line the substr and the next
      // start would be computed from npos.
      if (end == std::string::npos) end = ls.size();
      std::string rec = ls.substr(start, end - start);
      start = end + 1;
      if (rec.empty()) continue;
      // A record reads "100644 blob <id>", a tab, then the path. Cutting at the first tab keeps
      // spaces in the path intact.
      size_t tab = rec.find('\t');
      std::istringstream fields(rec.substr(0, tab));
      std::string mode, type, id;
      fields >> mode >> type >> id;
      RunOptions o;
      o.cwd = repo_;
      // Runs git directly because Git() strips trailing newlines, which would change the hash of
      // nearly every text file.
      const std::string content = box_.Run("git", {"cat-file", "blob", id}, o).out;
      // git prints the mode in octal and the server answers a number, so "100644" becomes "33188"
      // to match.
      out[rec.substr(tab + 1)] =
          std::to_string(std::stoul(mode, nullptr, 8)) + " " +
          objectid::RawContentHash(content);
    }
    return out;
  }
  std::map<std::string, std::string> ServerTree(const std::string& commit,
                                                const std::string& mount) const {
    std::map<std::string, std::string> out;
    auto t = server_->Control("tree", {{"commit", commit}, {"path", mount}});
    // ASSERT cannot be used in a function that returns a value. On failure the empty map goes
    // back, and the caller's comparison fails too.
    EXPECT_TRUE(t) << (t ? "" : t.error().Text());
    if (!t) return out;
    for (const json& f : (*t)["files"]) {
      std::string p = f["path"];
      // Drops the mount and its slash: with mount "/alice/srv", 10 characters,
      // "/alice/srv/src/app.c" becomes "src/app.c".
      out[p.substr(mount.size() + 1)] =
          std::to_string(f["mode"].get<uint32_t>()) + " " +
          f["content_hash"].get<std::string>();
    }
    return out;
  }
  // Every commit of the result against its source.
  void ExpectTreesMatch(const json& result, const std::string& mount) const {
    // With no commits the loop would compare nothing and pass.
    ASSERT_FALSE(result["commits"].empty());
    for (const json& c : result["commits"]) {
      EXPECT_EQ(ServerTree(c["native_commit_id"], mount),
                GitTree(c["git_commit_id"]))
          << c.dump();
    }
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::filesystem::path repo_;
};

TEST_F(ImportCliTest, LocalImportMatchesEverySourceCommit) {
  BuildHistory();
  RunResult r = box_.Vn({"import", repo_.string(), "--mount",
                         "/alice/vendor/repo", "--deep", "--local", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json res = OutputJSON(r);
  EXPECT_EQ(res["mount_path"], "/alice/vendor/repo");
  EXPECT_EQ(res["mode"], "deep");
  EXPECT_EQ(res["source"], repo_.string());
  // rev-list counts both sides of the merge, so an import that followed first parents only would
  // fall short.
  EXPECT_EQ(res["commits"].size(),
            std::stoul(Git({"rev-list", "--count", "HEAD"})));
  ExpectTreesMatch(res, "/alice/vendor/repo");
  // The message that is not UTF-8 keeps its readable parts.
  bool found = false;
  // The Latin-1 byte after "caf" is not valid UTF-8 and must arrive as the replacement character
  // U+FFFD.
  for (const json& c : res["commits"]) {
    std::string m = c["message"];
    if (m.find("caf\uFFFD") != std::string::npos) found = true;
  }
  EXPECT_TRUE(found) << res.dump();
  EXPECT_EQ(r.err, "");

  // Running it again publishes nothing.
  RunResult again = box_.Vn({"import", repo_.string(), "--mount",
                             "/alice/vendor/repo", "--deep", "--local"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_THAT(again.err, HasSubstr("commit(s) were already imported"));
  EXPECT_THAT(again.out, HasSubstr("mount: /alice/vendor/repo\nmode: deep\n"));
}

TEST_F(ImportCliTest, LocalImportOfAClonedSourceShallowAndLimited) {
  BuildHistory();
  const std::string url = "file://" + repo_.string();
  RunResult shallow = box_.Vn({"import", url, "--mount", "/alice/shallow",
                               "--local", "--json"});
  ASSERT_TRUE(Succeeded(shallow)) << Describe(shallow);
  json s = OutputJSON(shallow);
  // Without --deep only the head commit is imported.
  ASSERT_EQ(s["commits"].size(), 1u);
  EXPECT_EQ(s["commits"][0]["git_commit_id"], Git({"rev-parse", "HEAD"}));
  ExpectTreesMatch(s, "/alice/shallow");
  RunResult three = box_.Vn({"import", url, "--mount", "/alice/three",
                             "--local", "--deep", "--max-commits", "3",
                             "--json"});
  ASSERT_TRUE(Succeeded(three)) << Describe(three);
  json t = OutputJSON(three);
  ASSERT_EQ(t["commits"].size(), 3u);
  // Even the oldest of the three must hold its full tree, including files added by commits that
  // were left out.
  ExpectTreesMatch(t, "/alice/three");
  // The temporary clone is gone.
  for (const auto& e : std::filesystem::directory_iterator(
           std::filesystem::temp_directory_path())) {
    // The temp directory is shared, so a matching folder counts only if it was modified in the
    // last 30 seconds; older leftovers are ignored.
    EXPECT_FALSE(e.path().filename().string().starts_with("vn-local-import-") &&
                 std::filesystem::last_write_time(e.path()) >
                     std::filesystem::file_time_type::clock::now() -
                         std::chrono::seconds(30))
        << e.path();
  }
}

TEST_F(ImportCliTest, ServerSideImportStreamsAndReconnects) {
  BuildHistory();
  RunResult r = box_.Vn({"import", repo_.string(), "--mount", "/alice/srv",
                         "--deep"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("cloning repository...\nlisting commits...\n"
                               "found "));
  EXPECT_THAT(r.err, HasSubstr("import complete\n"));
  EXPECT_THAT(r.out, HasSubstr("mount: /alice/srv\nmode: deep\n"));

  // The server drops the stream once, after two published commits, so the first retry can finish.
  ASSERT_TRUE(server_->Control("git-import-faults",
                               {{"drop_after_published", 2}, {"drops", 1}}));
  // A fresh mount, because under /alice/srv everything is already imported and nothing would be
  // published.
  RunResult again = box_.Vn({"import", repo_.string(), "--mount", "/alice/srv2",
                             "--deep"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_THAT(again.err, HasSubstr("connection lost at commit 2 (transport is "
                                   "closing); reconnecting in 2s (retry 1 of "
                                   "8)...\n"));
  // The two commits published before the drop are skipped after the reconnect, not made again.
  EXPECT_THAT(again.err, HasSubstr("skipped 2/"));
  // Asked again, the import answers every commit it made, none twice.
  RunResult listed = box_.Vn({"import", repo_.string(), "--mount",
                              "/alice/srv2", "--deep", "--json"});
  ASSERT_TRUE(Succeeded(listed)) << Describe(listed);
  json res = OutputJSON(listed);
  EXPECT_EQ(res["commits"].size(),
            std::stoul(Git({"rev-list", "--count", "HEAD"})));
  ExpectTreesMatch(res, "/alice/srv2");

  // The earlier fault allowed a single drop and is used up, so it is set again before each further
  // run.
  ASSERT_TRUE(server_->Control("git-import-faults",
                               {{"drop_after_published", 1}, {"drops", 1}}));
  RunResult nope = box_.Vn({"import", repo_.string(), "--mount", "/alice/srv3",
                            "--deep", "--retries", "0"});
  EXPECT_TRUE(ExitedWith(nope, 1));
  // With zero retries the first drop ends the import.
  EXPECT_THAT(nope.err, Not(HasSubstr("reconnecting")));
  ASSERT_TRUE(server_->Control("git-import-faults",
                               {{"drop_after_published", 1}, {"drops", 1}}));
  RunResult no_resume = box_.Vn({"import", repo_.string(), "--mount",
                                 "/alice/srv4", "--deep", "--resume=false"});
  // Without resume the error has to say how much was already published.
  EXPECT_THAT(no_resume.err, HasSubstr("the connection dropped after 1 "
                                       "commit(s) were published"));
}

TEST_F(ImportCliTest, RefusalsBeforeAnythingIsContacted) {
  // err is a part of the expected standard error. The last case relies on repo_ having no commits,
  // since this test never calls BuildHistory.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"import", "a", "b"}, "expected 1 argument(s), got 2"},
      {{"import", "a"}, "missing import mount path"},
      {{"import", "a", "--mount", "/alice"}, "invalid import mount path"},
      {{"import", "a", "--mount", "/alice/x", "--max-commits", "-1"},
       "max commits must be non-negative"},
      {{"import", repo_.string(), "--mount", "/alice/x", "--local", "--mode",
        "full"},
       "import mode must be shallow or deep"},
      {{"import", repo_.string(), "--mount", "/alice/x", "--local"},
       "list git commits: git rev-parse HEAD: "},
  };
  for (const Case& c : cases) {
    RunResult r = box_.Vn(c.args);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_THAT(r.err, HasSubstr(c.err));
  }
  // Checked once after the loop, so it covers all the cases: none may have started an import on
  // the server.
  EXPECT_EQ(server_->CallCount("RepositoryService/BeginGitImport"), 0u);
  EXPECT_EQ(server_->CallCount("RepositoryService/ImportGitRepositoryStream"),
            0u);
}

}  // namespace
}  // namespace vn::e2e
