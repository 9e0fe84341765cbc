// `vn sync` end to end: the real vn against the test server in a temporary
// home. A workspace is checked out with `vn init`, the main line moves with
// commits of the server's control endpoint, and each test looks at the
// checkout, the .vn records, the server's changesets and the exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/e2e/sync_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// Runs one checkout through both outcomes of a sync: first with nothing to fetch, then with a
// remote commit that changes one file, deletes one and adds an executable in a new folder.
// keep.txt is in neither commit's changes after the checkout, so it must stay out of the count.
TEST_F(SyncTest, UpToDateThenRemoteChangesAreWritten) {
  // A failed ASSERT inside a helper returns from that helper alone. ASSERT_NO_FATAL_FAILURE ends
  // the test here too, so the later steps do not run on a half-built setup.
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"},
                                {"/acme/web/gone.txt", "bye\n"},
                                {"/acme/web/keep.txt", "k\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  // Head() follows the main line, so the commit the checkout stands on has to be saved before the
  // next Land moves it. It is needed twice: as previous_base_commit_id and as the "from" id of the
  // text report.
  const std::string base = Head();

  RunResult same = Sync("ws", {"--json"});
  ASSERT_TRUE(Succeeded(same)) << Describe(same);
  json out = OutputJSON(same);
  EXPECT_EQ(out["status"], "up_to_date");
  EXPECT_EQ(out["updated_paths"], json::array());
  EXPECT_EQ(out["previous_base_commit_id"], base);

  // In a Land map a string is the new content, nullptr deletes the path, and an object gives
  // content together with a mode. The mode is octal: 0100755 is a regular file with the execute
  // bits set.
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "a2\n"},
            {"/acme/web/gone.txt", nullptr},
            {"/acme/web/new/b.sh",
             {{"content", "#!/bin/sh\n"}, {"mode", 0100755}}}}));
  const std::string target = Head();
  RunResult moved = Sync("ws");
  ASSERT_TRUE(Succeeded(moved)) << Describe(moved);
  // Ids are shown without their "sha256:" prefix (7 characters) and cut to 12:
  // "sha256:0123456789abcdef" becomes "0123456789ab". An id without the prefix is cut from its
  // start.
  auto short_id = [](std::string id) {
    if (id.starts_with("sha256:")) id = id.substr(7);
    return id.substr(0, 12);
  };
  // The whole of standard output is compared, so an extra line in the report fails here. The 3
  // paths are the changed a.txt, the deleted gone.txt and the added new/b.sh, so a deletion counts
  // as an update.
  EXPECT_EQ(moved.out, "synced acme:web from " + short_id(base) + " to " +
                           short_id(target) + "\nupdated 3 remote path(s)\n");
  EXPECT_EQ(Read("ws", "a.txt"), "a2\n");
  EXPECT_FALSE(fs::exists(FilePath("ws", "gone.txt")));
  EXPECT_EQ(Read("ws", "new/b.sh"), "#!/bin/sh\n");
  // Only the owner's execute bit is looked at, as the umask of the machine may take the bits of
  // group and others away.
  EXPECT_NE(fs::status(FilePath("ws", "new/b.sh")).permissions() &
                fs::perms::owner_exec,
            fs::perms::none);
  // The base commit is recorded in two files, which must agree once a sync is over. A finished
  // sync also leaves no journal behind.
  EXPECT_EQ(VnFile("ws", "state.json")["base_commit_id"], target);
  EXPECT_EQ(VnFile("ws", "slice.json")["base_commit_id"], target);
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));
}

// Many files at once, most of them in folders the checkout does not have
// yet and several in each folder, so that the writers share the folders they
// make; a local edit elsewhere keeps the sync on the road of a changed
// checkout, whose writes are the same. Every file holds its own content.
TEST_F(SyncTest, ManyFilesInNewFoldersAreAllWritten) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/old/0.txt", "0\n"}, {"/acme/web/mine.txt", "m\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  // This second checkout gets no local edit, so the loop below covers the sync of an unchanged
  // checkout beside that of the edited "ws" with the same remote commit.
  ASSERT_NO_FATAL_FAILURE(Checkout("clean"));
  json files = json::object();
  // Spreads the files over 7 * 3 = 21 folders, since i % 7 and i % 3 together repeat only after 21
  // steps; each folder gets 11 or 12 of the 240 files. For i = 10 the path is "tree/3/1/f10.txt".
  // The number in the file name keeps the paths distinct.
  auto name = [](int i) {
    return "tree/" + std::to_string(i % 7) + "/" + std::to_string(i % 3) +
           "/f" + std::to_string(i) + ".txt";
  };
  for (int i = 0; i < 240; ++i) {
    files["/acme/web/" + name(i)] = "file " + std::to_string(i) + "\n";
  }
  // Deletes the one file of the folder "old", so that the same sync that makes many folders also
  // has one to remove.
  files["/acme/web/old/0.txt"] = nullptr;
  ASSERT_NO_FATAL_FAILURE(Land(files));
  Write("ws", "mine.txt", "edited\n");
  for (const std::string ws : {"ws", "clean"}) {
    RunResult r = Sync(ws, {"--json"});
    ASSERT_TRUE(Succeeded(r)) << ws << ": " << Describe(r);
    // 241 is the 240 new files plus the deleted old/0.txt. The locally edited mine.txt did not
    // change on the main line and is not counted, so the number is the same for both checkouts.
    EXPECT_EQ(OutputJSON(r)["updated_paths"].size(), 241u) << ws;
    for (int i = 0; i < 240; ++i) {
      // The content names the file's own number, so a mix-up between writers shows as a wrong
      // number. ASSERT stops at the first bad file instead of printing up to 240 failures.
      ASSERT_EQ(Read(ws, name(i)), "file " + std::to_string(i) + "\n")
          << ws << " " << name(i);
    }
    EXPECT_FALSE(fs::exists(FilePath(ws, "old"))) << ws;
    EXPECT_EQ(VnFile(ws, "state.json")["base_commit_id"], Head()) << ws;
  }
  EXPECT_EQ(Read("ws", "mine.txt"), "edited\n");
  // Asks status in the checkout without edits: a path under tree/ in its output would mean that
  // the files on disk and the recorded new base do not agree.
  RunResult status = box_.Vn({"status", "--json"}, {.cwd = "clean"});
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr("tree/")));
}

// A folder the main line replaced by a file, and a file replaced by a
// folder: the folder's entries go first, then the file is written, and no
// emptied folder stays behind.
TEST_F(SyncTest, AFolderReplacedByAFileAndTheReverseSync) {
  // The folder has a nested subfolder, so making room for the file "d" takes more than deleting
  // the direct entries: d/sub has to be emptied and removed before d itself can go.
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/d/a.txt", "a\n"},
                                {"/acme/web/d/sub/b.txt", "b\n"},
                                {"/acme/web/f", "f\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  // Two commits on the main line, one sync over both.
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/d", nullptr}, {"/acme/web/f", nullptr}}));
  // The checkout never stands on the commit between, where both names are absent. To the sync, d
  // turns from a folder into a file and f from a file into a folder in one step.
  ASSERT_NO_FATAL_FAILURE(Land(
      {{"/acme/web/d", "now a file\n"}, {"/acme/web/f/inside.txt", "in\n"}}));
  RunResult r = Sync("ws");
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(Read("ws", "d"), "now a file\n");
  EXPECT_EQ(Read("ws", "f/inside.txt"), "in\n");
  RunResult st = box_.Vn({"status", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(st)) << Describe(st);
  // An empty change list shows that the records match the disk: no leftover of d/sub is reported
  // as added and neither replaced path as changed.
  EXPECT_EQ(OutputJSON(st)["changes"], json::array()) << st.out;
}

// A sign-in token sent in clear to another machine is warned about once by
// every command that reaches the server, as vn log does.
TEST_F(SyncTest, PlaintextTokenToANonLoopbackHostIsWarnedAboutOnce) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  // "127.1" reaches 127.0.0.1 but is not a loopback host by the address rule.
  const std::string addr =
      "grpc://127.1:" + std::to_string(server_->grpc_port());
  // The same address goes into the config file beside the token and into VN_SERVER_ADDR of each
  // run, so the two sources cannot name different hosts.
  box_.WriteFile(
      box_.home() / ".vornwell/config.json",
      json({{"server_addr", addr}, {"token", "vnsess_alice"}}).dump());
  const RunOptions plain{.cwd = "ws", .env = {{"VN_SERVER_ADDR", addr}}};
  const std::string warning =
      "warning: sending the sign-in token over a plaintext connection to "
      "127.1\n";
  // Runs vn init directly, not through Checkout, because it must use the 127.1 address and its own
  // standard error is one of the outputs checked below.
  RunResult init =
      box_.Vn({"init", "acme/web", "ws"}, {.env = {{"VN_SERVER_ADDR", addr}}});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  // Moves the main line before the loop so that the sync among the commands has contents to fetch;
  // the last line of the test checks that they arrived.
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a2\n"}}));
  std::vector<std::pair<std::string, RunResult>> runs = {{"init", init}};
  for (const char* cmd : {"status", "sync", "log"}) {
    runs.emplace_back(cmd, box_.Vn({cmd}, plain));
  }
  for (const auto& [cmd, r] : runs) {
    ASSERT_TRUE(Succeeded(r)) << cmd << "\n" << Describe(r);
    EXPECT_NE(r.err.find(warning), std::string::npos) << cmd << "\n"
                                                      << Describe(r);
    // The first and the last occurrence being the same place means that the warning is there once.
    // Both searches would also agree on npos if it were absent, which the check before this one
    // rules out.
    EXPECT_EQ(r.err.find(warning), r.err.rfind(warning)) << cmd;
  }
  EXPECT_EQ(Read("ws", "a.txt"), "a2\n");
}

// The two sides change different files, so nothing has to be merged: the local path is kept and
// copied to the backup, the remote one is written.
TEST_F(SyncTest, LocalEditsAreBackedUpAndKeptWhileTheBaseMoves) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/mine.txt", "1\n"}, {"/acme/web/theirs.txt", "1\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  Write("ws", "mine.txt", "local\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/theirs.txt", "2\n"}}));

  RunResult r = Sync("ws", {"--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json out = OutputJSON(r);
  EXPECT_EQ(out["local_paths"], json::array({"/acme/web/mine.txt"}));
  EXPECT_EQ(out["updated_paths"], json::array({"/acme/web/theirs.txt"}));
  // Must be an ASSERT: operator[] on a missing key of this non-const object would add a null, and
  // turning null into a string throws.
  ASSERT_TRUE(out.contains("backup_dir"));
  const std::string dir = out["backup_dir"];
  EXPECT_THAT(dir, HasSubstr(".vn/sync-backup/"));
  // backup_dir is relative to the workspace. Inside it a copy lies under its full repository path
  // without the leading slash, so /acme/web/mine.txt is found at acme/web/mine.txt.
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws" / dir / "acme/web/mine.txt"),
            "local\n");
  EXPECT_EQ(Read("ws", "mine.txt"), "local\n");
  EXPECT_EQ(Read("ws", "theirs.txt"), "2\n");

  // The edits are backed up on every sync that finds any, even an
  // up-to-date one.
  RunResult again = Sync("ws");
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_THAT(again.out, HasSubstr("preserved 1 local path(s)\n"));
  EXPECT_THAT(again.out, HasSubstr("your uncommitted edits were copied to "));
}

// The expected text is not written out here but made by git merge-file from the same three inputs,
// so the two mergers are held to the same bytes.
TEST_F(SyncTest, BothSidesMergeCleanlyAsGitMergeFileDoes) {
  std::string base, local, remote;
  for (int i = 0; i < 30; ++i) base += "line " + std::to_string(i) + "\n";
  local = base;
  local.replace(local.find("line 3\n"), 7, "line 3 local\n");
  remote = base;
  remote.replace(remote.find("line 25\n"), 8, "line 25 remote\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", base}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  Write("ws", "f.txt", local);
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", remote}}));

  RunResult r = Sync("ws", {"--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json out = OutputJSON(r);
  EXPECT_EQ(out["merged_paths"], json::array({"/acme/web/f.txt"}));
  EXPECT_EQ(out["conflict_count"], 0);

  box_.WriteFile("b", base);
  box_.WriteFile("l", local);
  box_.WriteFile("r", remote);
  // git merge-file takes its files in the order current, base, other, here local, base, remote.
  // With -p the result goes to standard output instead of over the first file. Its exit code is
  // the number of conflicts, so success also means that git found none.
  RunResult git =
      box_.Run("git", {"merge-file", "-p", box_.Path("l").string(),
                       box_.Path("b").string(), box_.Path("r").string()});
  ASSERT_TRUE(Succeeded(git)) << Describe(git);
  EXPECT_EQ(Read("ws", "f.txt"), git.out);
}

// Both sides add a member after the same one: the lines conflict, and the
// JSON merger joins the two by key, each where its side put it (theirs'
// first).
TEST_F(SyncTest, ALineConflictOfAJSONFileMergesByKey) {
  const std::string base = "{\n  \"name\": \"web\",\n  \"version\": \"1\"\n}\n";
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/package.json", base}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  Write("ws", "package.json",
        "{\n  \"name\": \"web\",\n  \"a\": 1,\n  \"version\": \"1\"\n}\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/package.json",
                                 "{\n  \"name\": \"web\",\n  \"b\": 2,\n"
                                 "  \"version\": \"1\"\n}\n"}}));

  RunResult r = Sync("ws", {"--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json out = OutputJSON(r);
  EXPECT_EQ(out["merged_paths"], json::array({"/acme/web/package.json"}));
  // A path merged by structure is listed twice, in merged_paths and in structural_paths; the
  // second list is what tells it from a line merge.
  EXPECT_EQ(out["structural_paths"], json::array({"/acme/web/package.json"}));
  EXPECT_EQ(out["conflict_count"], 0);
  // Compared as text, not as parsed JSON, so the member order and the indentation of the merged
  // file are checked as well.
  EXPECT_EQ(Read("ws", "package.json"),
            "{\n  \"name\": \"web\",\n  \"b\": 2,\n  \"a\": 1,\n"
            "  \"version\": \"1\"\n}\n");
}

// Line conflicts in files of kinds merged by structure: each comes out
// merged right or left to the user, never merged wrong.
TEST_F(SyncTest, StructuralMergesAreRightOrRefused) {
  // In the XML and properties cases both sides insert different names at the same spot, and both
  // entries are wanted, theirs first. The XML holds "<<EOF" inside CDATA, text the merger must
  // carry through unchanged. In the properties file the comment must stay above the entries put in
  // after it.
  struct Case {
    std::string file, base, local, remote;
    // Markdown: each side puts a new "##" section before "### C", which moves C under O on one
    // side and under T on the other, so no single order keeps both. Go: K is the constant "k", so
    // the entries K: 3 and "k": 4 give one key two values, although their spelling differs.
    std::optional<std::string> want;  // nullopt: a conflict
  } cases[] = {
      {"README.md", "# A\ntext a\n## B\ntext b\n### C\ntext c\n",
       "# A\ntext a\n## B\ntext b\n## O\ntext o\n### C\ntext c\n",
       "# A\ntext a\n## B\ntext b\n## T\ntext t\n### C\ntext c\n",
       std::nullopt},
      {"m.go",
       "package m\n\nvar K = \"k\"\n\nfunc F() map[string]int {\n"
       "\treturn map[string]int{\n\t\t\"a\": 1,\n\t}\n}\n",
       "package m\n\nvar K = \"k\"\n\nfunc F() map[string]int {\n"
       "\treturn map[string]int{\n\t\t\"a\": 1,\n\t\tK: 3,\n\t}\n}\n",
       "package m\n\nvar K = \"k\"\n\nfunc F() map[string]int {\n"
       "\treturn map[string]int{\n\t\t\"a\": 1,\n\t\t\"k\": 4,\n\t}\n}\n",
       std::nullopt},
      {"build.xml",
       "<project>\n  <target name=\"a\"><![CDATA[cat <<EOF\nEOF\n]]></target>\n"
       "  <target name=\"z\"/>\n</project>\n",
       "<project>\n  <target name=\"a\"><![CDATA[cat <<EOF\nEOF\n]]></target>\n"
       "  <target name=\"o\"/>\n  <target name=\"z\"/>\n</project>\n",
       "<project>\n  <target name=\"a\"><![CDATA[cat <<EOF\nEOF\n]]></target>\n"
       "  <target name=\"t\"/>\n  <target name=\"z\"/>\n</project>\n",
       "<project>\n  <target name=\"a\"><![CDATA[cat <<EOF\nEOF\n]]></target>\n"
       "  <target name=\"t\"/>\n  <target name=\"o\"/>\n  <target "
       "name=\"z\"/>\n</project>\n"},
      {"app.properties", "a=1\n# The parser.\nparser=x\n",
       "a=1\n# The parser.\nours=1\nparser=x\n",
       "a=1\n# The parser.\ntheirs=2\nparser=x\n",
       "a=1\n# The parser.\ntheirs=2\nours=1\nparser=x\n"},
  };
  // Each case has its own workspace and its own file name. The files of earlier cases are already
  // on the main line when a later one is checked out, and as they do not move again they take no
  // part in its sync.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string ws = "ws" + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/" + c.file, c.base}}));
    ASSERT_NO_FATAL_FAILURE(Checkout(ws));
    Write(ws, c.file, c.local);
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/" + c.file, c.remote}}));
    RunResult r = Sync(ws, {"--json"});
    if (c.want) {
      ASSERT_TRUE(Succeeded(r)) << c.file << ": " << Describe(r);
      EXPECT_EQ(OutputJSON(r)["conflict_count"], 0) << c.file;
      EXPECT_EQ(Read(ws, c.file), *c.want) << c.file;
    } else {
      // None of these workspaces has a draft changeset, so a conflict makes the sync refuse with
      // exit code 1. The file must then hold the local text exactly, with no markers in it.
      EXPECT_TRUE(ExitedWith(r, 1)) << c.file << ": " << Describe(r);
      EXPECT_EQ(ErrorJSON(r)["code"], "sync_needs_changeset") << c.file;
      EXPECT_EQ(Read(ws, c.file), c.local) << c.file;
    }
  }
}

// A sync that merges one file by lines and another by its structure says
// which it did for each.
TEST_F(SyncTest, TheReportTellsStructuralMergesFromLineMerges) {
  const std::string json_base =
      "{\n  \"name\": \"web\",\n  \"version\": \"1\"\n}\n";
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/package.json", json_base},
                                {"/acme/web/f.txt", "a\nb\nc\nd\ne\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  Draft("ws");
  Write("ws", "package.json",
        "{\n  \"name\": \"web\",\n  \"a\": 1,\n  \"version\": \"1\"\n}\n");
  // The local side changes the first line and the remote side the last, with three unchanged lines
  // between, so this file merges by lines. In package.json both sides insert after "name", which a
  // line merge cannot settle.
  Write("ws", "f.txt", "A\nb\nc\nd\ne\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/package.json",
                                 "{\n  \"name\": \"web\",\n  \"b\": 2,\n"
                                 "  \"version\": \"1\"\n}\n"},
                                {"/acme/web/f.txt", "a\nb\nc\nd\nE\n"}}));
  RunResult r = Sync("ws");
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // Each of the two report lines counts 1. The text report thus leaves the structural merge out of
  // the line count, while merged_paths in the JSON report includes such paths.
  EXPECT_THAT(r.out, HasSubstr("merged 1 path(s) with line strategy\n"));
  EXPECT_THAT(r.out, HasSubstr("merged 1 path(s) by structure\n"));
  EXPECT_EQ(Read("ws", "f.txt"), "A\nb\nc\nd\nE\n");
}

// A refusal is for the whole sync: g.txt changed only on the main line and could be written
// without trouble, yet it must stay at "1\n" because f.txt conflicts.
TEST_F(SyncTest, ConflictWithoutAChangesetRefusesAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/f.txt", "a\nb\nc\n"}, {"/acme/web/g.txt", "1\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  Write("ws", "f.txt", "a\nlocal\nc\n");
  ASSERT_NO_FATAL_FAILURE(Land(
      {{"/acme/web/f.txt", "a\nremote\nc\n"}, {"/acme/web/g.txt", "2\n"}}));
  // Keeps the raw text of the record so that it can be compared byte for byte after the refusal;
  // comparing parsed values would miss a rewrite with the same content.
  const std::string state = box_.ReadFile(box_.work() / "ws/.vn/state.json");

  RunResult r = Sync("ws", {"--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  json err = ErrorJSON(r);
  EXPECT_EQ(err["code"], "sync_needs_changeset");
  EXPECT_EQ(err["message"],
            "the latest commit conflicts with 1 of your uncommitted edits "
            "(/acme/web/f.txt); nothing was changed");
  EXPECT_EQ(Read("ws", "f.txt"), "a\nlocal\nc\n");
  EXPECT_EQ(Read("ws", "g.txt"), "1\n");
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/.vn/state.json"), state);
  // Not even the backup folder is made. An edit is copied only by a sync that goes ahead, unlike
  // this one.
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/sync-backup"));
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));
}

TEST_F(SyncTest, ConflictOnADraftChangesetIsRecordedInASyncPatchset) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "a\nb\nc\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  const std::string cs = Draft("ws");
  Write("ws", "f.txt", "a\nlocal\nc\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "a\nremote\nc\n"}}));

  RunResult r = Sync("ws", {"--json"});
  // Exit code 3 means that the sync was carried out and left conflicts: the base has moved and the
  // marker file is written. Code 1 in the test before stands for a sync that changed nothing.
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  json out = json::parse(r.out);
  EXPECT_EQ(out["status"], "conflicts");
  EXPECT_EQ(out["conflict_paths"], json::array({"/acme/web/f.txt"}));
  EXPECT_EQ(out["changeset_id"], cs);
  ASSERT_EQ(out["conflicts"].size(), 1u);
  ASSERT_EQ(out["conflicts"][0]["hunks"].size(), 1u);
  // A hunk holds just the lines that differ. The shared "a" and "c" around the conflict are in
  // neither side.
  EXPECT_EQ(out["conflicts"][0]["hunks"][0]["ours"], "local\n");
  EXPECT_EQ(out["conflicts"][0]["hunks"][0]["theirs"], "remote\n");

  const std::string file = Read("ws", "f.txt");
  EXPECT_THAT(file, HasSubstr("<<<<<<< vornwell local\n"));
  EXPECT_THAT(file, HasSubstr("local\n"));
  EXPECT_THAT(file, HasSubstr("remote\n"));
  json conflicts = VnFile("ws", "conflicts.json");
  EXPECT_EQ(conflicts["changeset_id"], cs);
  EXPECT_EQ(conflicts["patchset_id"], out["patchset_id"]);
  json state = VnFile("ws", "state.json");
  // The new patchset id has to be the same in three places: the report, conflicts.json and
  // state.json. A difference would tie the recorded conflicts to another patchset than the current
  // one.
  EXPECT_EQ(state["current_patchset_id"], out["patchset_id"]);

  json server = Changeset(cs);
  // The first patchset is there from the draft, and index 1 is the one the sync added.
  ASSERT_EQ(server["patchsets"].size(), 2u);
  json ps = server["patchsets"][1];
  EXPECT_EQ(ps["kind"], "sync");
  EXPECT_EQ(ps["base_commit_id"], Head());
  ASSERT_EQ(ps["file_edits"].size(), 1u);
  // The server's copy is the file with its conflict markers in it, the same bytes as on disk, so
  // the hash is taken of the text read back above.
  EXPECT_EQ(ps["file_edits"][0]["content_hash"], Sha256(file));
  ASSERT_EQ(ps["conflicts"].size(), 1u);

  // Syncing again with nothing new keeps the marker file as a local edit.
  RunResult again = Sync("ws");
  // The base is already at the head, so there is nothing to merge again. The exit code is 0
  // although the markers are still in the file, and no third patchset is made.
  EXPECT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_THAT(again.out, HasSubstr("preserved 1 local path(s)\n"));
  EXPECT_EQ(Read("ws", "f.txt"), file);
  EXPECT_EQ(Changeset(cs)["patchsets"].size(), 2u);
}

// Four checkouts of one base get the same edit, and one remote commit conflicts with each of them,
// so the results differ only by the strategy given.
TEST_F(SyncTest, EachStrategyResolvesTheSameConflict) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "a\nb\nc\n"}}));
  for (const std::string ws : {"ours", "theirs", "manual", "line"}) {
    ASSERT_NO_FATAL_FAILURE(Checkout(ws));
    Write(ws, "f.txt", "a\nlocal\nc\n");
  }
  // Only this workspace needs a draft: "ours" and "theirs" settle the conflict and have nothing to
  // record, while "manual" leaves it open and would otherwise be refused.
  const std::string manual_cs = Draft("manual");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "a\nremote\nc\n"}}));

  // The capital letter is deliberate input: the strategy name is accepted in this spelling too.
  RunResult ours = Sync("ours", {"--merge", "Ours"});
  EXPECT_TRUE(Succeeded(ours)) << Describe(ours);
  EXPECT_EQ(Read("ours", "f.txt"), "a\nlocal\nc\n");

  RunResult theirs = Sync("theirs", {"--merge", "theirs", "--json"});
  EXPECT_TRUE(Succeeded(theirs)) << Describe(theirs);
  EXPECT_EQ(Read("theirs", "f.txt"), "a\nremote\nc\n");
  // Taking their side leaves the file equal to the new base, so it is reported as an updated path.
  EXPECT_EQ(OutputJSON(theirs)["updated_paths"],
            json::array({"/acme/web/f.txt"}));

  RunResult manual = Sync("manual", {"--merge", "manual", "--json"});
  EXPECT_TRUE(ExitedWith(manual, 3)) << Describe(manual);
  json mout = json::parse(manual.out);
  // A manual conflict is listed without hunks, and the file shows the base text as a section of
  // its own beside the two sides.
  EXPECT_FALSE(mout["conflicts"][0].contains("hunks"));
  EXPECT_THAT(Read("manual", "f.txt"), HasSubstr("vornwell base"));

  // A union merge can be asked for by a rule in merge.yaml, as the next test does, but not with
  // --merge. The bad value is turned down before the waiting conflict touches the file.
  RunResult bad = Sync("line", {"--merge", "union"});
  EXPECT_TRUE(ExitedWith(bad, 1)) << Describe(bad);
  EXPECT_THAT(bad.err, HasSubstr("invalid sync merge strategy union"));
  EXPECT_EQ(Read("line", "f.txt"), "a\nlocal\nc\n");
}

// Each rule gives a result the plain line merge would not. The edits of locked.txt are at its
// first and last line and would merge, but "fail" makes them a conflict. Both sides append to
// notes.txt, which would conflict, but "union" keeps both lines, theirs first.
TEST_F(SyncTest, MergeRulesDecideBeforeTheLineMerge) {
  ASSERT_NO_FATAL_FAILURE(Land(
      {{"/acme/web/.vornwell/merge.yaml",
        "version: 1\nrules:\n  - paths: [\"locked.txt\"]\n    merge: fail\n"
        "  - paths: [\"notes.txt\"]\n    merge: union\n"},
       {"/acme/web/locked.txt", "a\nb\nc\nd\ne\n"},
       {"/acme/web/notes.txt", "one\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  // Without a draft the conflict in locked.txt would refuse the whole sync, and the merged
  // notes.txt could not be seen.
  Draft("ws");
  Write("ws", "locked.txt", "A\nb\nc\nd\ne\n");
  Write("ws", "notes.txt", "one\nmine\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/locked.txt", "a\nb\nc\nd\nE\n"},
                                {"/acme/web/notes.txt", "one\ntheirs\n"}}));
  RunResult r = Sync("ws");
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  EXPECT_THAT(r.out,
              HasSubstr("  /acme/web/locked.txt (merge: fail \u2014 manual "
                        "resolution required)\n"));
  // A union merge is counted with the line merges; the file under the "fail" rule is not.
  EXPECT_THAT(r.out, HasSubstr("merged 1 path(s) with line strategy\n"));
  EXPECT_EQ(Read("ws", "notes.txt"), "one\ntheirs\nmine\n");
}

// A regenerate command comes from repository content: it runs only for a
// trusted merge.yaml and only when nothing else conflicts. Otherwise the
// target keeps its local file, stays a conflict, and the sync patchset holds
// that same local file.
TEST_F(SyncTest, RegenerateRunsOnlyWhenTrustedAndAloneElseKeepsTheLocalFile) {
  const std::string yaml =
      "version: 1\nrules:\n  - paths: [\"gen.txt\"]\n    merge: regenerate\n"
      "    command: echo regenerated > gen.txt\n";
  // Trust covers the hooks and merge rules of the base together.
  const std::string hooks =
      "version: 1\nhooks:\n  - name: lint\n    run: true\n";
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.vornwell/merge.yaml", yaml},
                                {"/acme/web/.vornwell/hooks.yaml", hooks},
                                {"/acme/web/gen.txt", "v1\n"},
                                {"/acme/web/other.txt", "a\nb\nc\n"}}));
  // The three workspaces take the rule's two conditions apart: "untrusted" lacks the trust,
  // "elsewhere" is trusted but has a second conflict in other.txt, and "trusted" meets both and
  // runs the command.
  for (const std::string ws : {"untrusted", "elsewhere", "trusted"}) {
    ASSERT_NO_FATAL_FAILURE(Checkout(ws));
    Write(ws, "gen.txt", "local v1\n");
  }
  // The two workspaces expected to end in conflict need a draft to record it in. "trusted" has
  // none, because the regenerated file settles its conflict.
  const std::string untrusted_cs = Draft("untrusted");
  Draft("elsewhere");
  Write("elsewhere", "other.txt", "a\nlocal\nc\n");
  RunResult trust = box_.Vn({"hooks", "trust", "--yes"}, {.cwd = "trusted"});
  ASSERT_TRUE(Succeeded(trust)) << Describe(trust);
  RunResult trust2 = box_.Vn({"hooks", "trust", "--yes"}, {.cwd = "elsewhere"});
  ASSERT_TRUE(Succeeded(trust2)) << Describe(trust2);
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/gen.txt", "v2\n"},
                                {"/acme/web/other.txt", "a\nremote\nc\n"}}));

  for (const std::string ws : {"untrusted", "elsewhere"}) {
    RunResult r = Sync(ws);
    EXPECT_TRUE(ExitedWith(r, 3)) << ws << "\n" << Describe(r);
    EXPECT_THAT(r.out, HasSubstr("  /acme/web/gen.txt (merge: regenerate "
                                 "\u2014 regeneration required)\n"))
        << ws;
    // The file holds neither the remote "v2" nor conflict markers, so the local text stays usable
    // until someone regenerates it.
    EXPECT_EQ(Read(ws, "gen.txt"), "local v1\n") << ws;
    if (ws == "untrusted") {
      EXPECT_THAT(r.err,
                  HasSubstr("warning: not running regenerate command \"echo "
                            "regenerated > gen.txt\" of /acme/web/.vornwell/"
                            "merge.yaml: the file is not trusted for this "
                            "workspace; run 'vn hooks trust' to trust it\n"));
    }
    json conflicts = VnFile(ws, "conflicts.json");
    // Searches the list instead of taking its first entry, since "elsewhere" has other.txt among
    // its conflicts too. The |= keeps an early match from being lost to a later entry.
    bool recorded = false;
    for (const auto& c : conflicts["conflicts"])
      recorded |= c["path"] == "/acme/web/gen.txt" &&
                  c["conflict_class"] == "sync_regenerate";
    EXPECT_TRUE(recorded) << ws;
  }
  // The sync's patchset is the last one. Its entry for gen.txt must carry the hash of the local
  // text, or the server and the checkout would hold different files under one patchset.
  json ps = Changeset(untrusted_cs)["patchsets"].back();
  bool holds_local = false;
  for (const auto& e : ps["file_edits"])
    holds_local |= e["path"] == "/acme/web/gen.txt" &&
                   e["content_hash"] == Sha256("local v1\n");
  EXPECT_TRUE(holds_local) << ps.dump(2);

  RunResult ran = Sync("trusted", {"--json"});
  ASSERT_TRUE(Succeeded(ran)) << Describe(ran);
  EXPECT_EQ(OutputJSON(ran)["regenerated_paths"],
            json::array({"/acme/web/gen.txt"}));
  // The command writes with ">", so neither the local line nor "v2" is left in the file.
  EXPECT_EQ(Read("trusted", "gen.txt"), "regenerated\n");
}

// With --quiet the exit code answers whether something changed. The second sync has no local edit
// and no conflict, and still exits with 1 after writing the new content, so a caller cannot read
// this 1 as a refusal.
TEST_F(SyncTest, QuietReportsAnyChangeThroughTheExitCode) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "a\nb\nc\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  RunResult same = Sync("ws", {"--quiet"});
  EXPECT_TRUE(Succeeded(same)) << Describe(same);
  EXPECT_EQ(same.out, "");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/f.txt", "a\nb\nC\n"}}));
  RunResult moved = Sync("ws", {"--quiet"});
  EXPECT_TRUE(ExitedWith(moved, 1)) << Describe(moved);
  EXPECT_EQ(moved.out, "");
  EXPECT_THAT(moved.err, HasSubstr("workspace sync changed local state"));
}

// A sync cut short after each of its write stages leaves a workspace that
// the next sync finishes: one sync patchset on the server, the local edit
// kept, the conflict file and the new base in place.
TEST_F(SyncTest, EveryInterruptedStageIsFinishedByTheNextSync) {
  // These are the values VN_TEST_FAIL_AFTER takes in this test. Each also names a workspace, so
  // "state.json" below is a folder as well as a stage.
  const std::vector<std::string> stages = {"sync_patchset", "checkout",
                                           "slice.json",    "base_snapshot.bin",
                                           "state.json",    "conflicts.json"};
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/mine.txt", "1\n"},
                                {"/acme/web/both.txt", "a\nb\nc\n"},
                                {"/acme/web/theirs.txt", "1\n"}}));
  std::map<std::string, std::string> changesets;
  // Every stage gets its own checkout and draft, made before the remote commit, so that each cut
  // starts from the same old base and leaves no trace in the next one.
  for (const std::string& stage : stages) {
    ASSERT_NO_FATAL_FAILURE(Checkout(stage));
    changesets[stage] = Draft(stage);
    Write(stage, "mine.txt", "local\n");
    Write(stage, "both.txt", "a\nlocal\nc\n");
  }
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/both.txt", "a\nremote\nc\n"},
                                {"/acme/web/theirs.txt", "2\n"}}));
  const std::string target = Head();

  for (const std::string& stage : stages) {
    SCOPED_TRACE(stage);
    RunOptions fail;
    // Makes vn stop with an error once the named stage is done. The variable is set for this one
    // run alone; the recovering sync below runs without it.
    fail.env["VN_TEST_FAIL_AFTER"] = stage;
    RunResult cut = Sync(stage, {}, fail);
    EXPECT_TRUE(ExitedWith(cut, 1)) << Describe(cut);
    EXPECT_THAT(cut.err, HasSubstr("injected failure after " + stage));

    RunResult next = Sync(stage, {"--json"});
    // The recovering sync ends as an uncut one would, with exit code 3 and the same conflict in
    // its report.
    EXPECT_TRUE(ExitedWith(next, 3)) << Describe(next);
    json out = json::parse(next.out, nullptr, false);
    EXPECT_EQ(out["conflict_paths"], json::array({"/acme/web/both.txt"}));

    json server = Changeset(changesets[stage]);
    // Two patchsets, the draft's and one from the sync, whatever stage was cut. After
    // "sync_patchset" this shows that the recovery goes on with the patchset already made and does
    // not add another.
    ASSERT_EQ(server["patchsets"].size(), 2u) << server.dump(2);
    const std::string ps = server["patchsets"][1]["id"];
    EXPECT_EQ(VnFile(stage, "state.json")["current_patchset_id"], ps);
    EXPECT_EQ(VnFile(stage, "state.json")["base_commit_id"], target);
    EXPECT_EQ(VnFile(stage, "conflicts.json")["patchset_id"], ps);
    EXPECT_EQ(Read(stage, "mine.txt"), "local\n");
    EXPECT_EQ(Read(stage, "theirs.txt"), "2\n");
    const std::string both = Read(stage, "both.txt");
    EXPECT_THAT(both, HasSubstr("<<<<<<< vornwell local\n"));
    // One marker block only. Merging the already written marker file once more would put a second
    // block into it.
    EXPECT_EQ(both.find("<<<<<<<"), both.rfind("<<<<<<<")) << both;
    EXPECT_FALSE(fs::exists(box_.work() / stage / ".vn/sync-journal.json"));

    // And the workspace is then simply up to date.
    RunResult after = Sync(stage, {"--json"});
    EXPECT_TRUE(Succeeded(after)) << Describe(after);
    EXPECT_EQ(Changeset(changesets[stage])["patchsets"].size(), 2u);
  }
}

// A planned path that holds neither its content from before the cut-short
// run nor the new one holds an edit the user made since (the run's writes
// replace a file whole): the next sync copies it to the backup folder and
// makes it a conflict with the new base, never writes over it.
TEST_F(SyncTest, APathHoldingNeitherSideIsKeptAsTheUsersEdit) {
  ASSERT_NO_FATAL_FAILURE(Land(
      {{"/acme/web/both.txt", "a\nb\nc\n"}, {"/acme/web/theirs.txt", "1\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("ws"));
  const std::string changeset = Draft("ws");
  Write("ws", "both.txt", "a\nlocal\nc\n");
  // The remote side appends a line and the local side changes the second, so the two do not touch
  // the same line. The conflicts expected later come from the edits made after the cut.
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/both.txt", "a\nb\nc\nd\n"},
                                {"/acme/web/theirs.txt", "2\n"}}));
  RunOptions fail;
  fail.env["VN_TEST_FAIL_AFTER"] = "sync_patchset";
  RunResult cut = Sync("ws", {}, fail);
  ASSERT_TRUE(ExitedWith(cut, 1)) << Describe(cut);
  // "a\nlo" looks like a half-written "a\nlocal\nc\n", but it is neither the text from before the
  // cut nor the planned one. The empty theirs.txt is likewise neither "1\n" nor "2\n". Both must
  // be taken as the user's own edits.
  Write("ws", "both.txt", "a\nlo");
  Write("ws", "theirs.txt", "");

  RunResult next = Sync("ws", {"--json"});
  ASSERT_TRUE(ExitedWith(next, 3)) << Describe(next);
  // The local text ends in "lo" without a newline; one is added after it so that the next marker
  // starts on a line of its own.
  EXPECT_THAT(Read("ws", "both.txt"),
              HasSubstr("<<<<<<< vornwell local\nlo\n"));
  EXPECT_THAT(Read("ws", "theirs.txt"),
              HasSubstr("=======\n2\n>>>>>>> vornwell remote\n"));
  EXPECT_EQ(json::parse(next.out)["conflict_paths"],
            json({"/acme/web/both.txt", "/acme/web/theirs.txt"}));
  // Collects the contents of the backup files rather than their paths, so the test need not know
  // the name of the backup folder or which sync made it. The empty string is in the set only if an
  // empty file was really copied.
  std::set<std::string> backed_up;
  for (const auto& e :
       fs::recursive_directory_iterator(box_.work() / "ws/.vn/sync-backup")) {
    if (e.is_regular_file()) backed_up.insert(box_.ReadFile(e.path()));
  }
  EXPECT_TRUE(backed_up.contains("a\nlo")) << Describe(next);
  EXPECT_TRUE(backed_up.contains("")) << Describe(next);
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));
  // The recovery made no further patchset, although the conflicts it found were not in the plan of
  // the cut run.
  EXPECT_EQ(Changeset(changeset)["patchsets"].size(), 2u);
}

// A regenerating sync cut short after its checkout writes, before its
// commands ran, is finished by the next sync: the commands run then, exactly
// once, and the one sync patchset carries their result; cut short after the
// commands, the next sync does not run them again. A recovering sync given
// --no-regenerate leaves the target as the new base has it.
TEST_F(SyncTest, AnInterruptedRegeneratingSyncRunsItsCommandsOnRecovery) {
  // The command appends with ">>", which makes the number of runs visible: none leaves "v2\n", one
  // gives "v2\nregenerated\n", and two would add the line twice. The leading "v2" also shows that
  // the file held the new base's content when the command ran.
  const std::string yaml =
      "version: 1\nrules:\n  - paths: [\"gen.txt\"]\n    merge: regenerate\n"
      "    command: echo regenerated >> gen.txt\n";
  const std::string hooks =
      "version: 1\nhooks:\n  - name: lint\n    run: true\n";
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.vornwell/merge.yaml", yaml},
                                {"/acme/web/.vornwell/hooks.yaml", hooks},
                                {"/acme/web/gen.txt", "v1\n"},
                                {"/acme/web/mine.txt", "1\n"}}));
  struct Case {
    std::string ws;
    // Whether the workspace has a draft changeset, and so whether a sync patchset is there to be
    // checked.
    bool draft;
    std::string stage;
    std::vector<std::string> recover_args;
    std::string gen;  // gen.txt after the recovery
  };
  // "plain" and "draft" are cut before the commands and differ in the changeset. "ran" is cut
  // after them, where a second run would show as a second line. "skipped" recovers with
  // --no-regenerate.
  const std::vector<Case> cases = {
      {"plain", false, "checkout", {}, "v2\nregenerated\n"},
      {"draft", true, "checkout", {}, "v2\nregenerated\n"},
      {"ran", true, "regenerate", {}, "v2\nregenerated\n"},
      {"skipped", false, "checkout", {"--no-regenerate"}, "v2\n"},
  };
  std::map<std::string, std::string> changesets;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(Checkout(c.ws));
    RunResult trust = box_.Vn({"hooks", "trust", "--yes"}, {.cwd = c.ws});
    ASSERT_TRUE(Succeeded(trust)) << Describe(trust);
    if (c.draft) changesets[c.ws] = Draft(c.ws);
    // Both sides change the one line of gen.txt, so the regenerate rule has to decide it. mine.txt
    // changes only locally and must come through the cut and the recovery untouched.
    Write(c.ws, "gen.txt", "local v1\n");
    Write(c.ws, "mine.txt", "local\n");
  }
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/gen.txt", "v2\n"}}));
  const std::string target = Head();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.ws);
    RunOptions fail;
    fail.env["VN_TEST_FAIL_AFTER"] = c.stage;
    RunResult cut = Sync(c.ws, {}, fail);
    EXPECT_TRUE(ExitedWith(cut, 1)) << Describe(cut);
    EXPECT_THAT(cut.err, HasSubstr("injected failure after " + c.stage));

    std::vector<std::string> args = c.recover_args;
    args.push_back("--json");
    RunResult next = Sync(c.ws, args);
    ASSERT_TRUE(Succeeded(next)) << Describe(next);
    json out = OutputJSON(next);
    EXPECT_EQ(Read(c.ws, "gen.txt"), c.gen);
    EXPECT_EQ(Read(c.ws, "mine.txt"), "local\n");
    // The expected text "v2\n" marks the case recovered with --no-regenerate. The key may then be
    // missing or hold an empty list, hence the default; standard error must say that the commands
    // were not run.
    if (c.gen == "v2\n") {
      EXPECT_EQ(out.value("regenerated_paths", json::array()), json::array());
      EXPECT_THAT(next.err, HasSubstr("regenerate commands not run"));
    } else {
      // This holds for "ran" too: the recovering sync reports the path as regenerated although the
      // command ran in the sync before it.
      EXPECT_EQ(out["regenerated_paths"], json::array({"/acme/web/gen.txt"}));
    }
    EXPECT_EQ(VnFile(c.ws, "state.json")["base_commit_id"], target);
    EXPECT_FALSE(fs::exists(box_.work() / c.ws / ".vn/sync-journal.json"));
    // A workspace without a draft has no entry in changesets, and the operator[] below would make
    // one with an empty id.
    if (!c.draft) continue;
    json server = Changeset(changesets[c.ws]);
    ASSERT_EQ(server["patchsets"].size(), 2u) << server.dump(2);
    json ps = server["patchsets"][1];
    EXPECT_EQ(ps["kind"], "sync");
    EXPECT_EQ(ps["base_commit_id"], target);
    std::map<std::string, std::string> edits;
    for (const auto& e : ps["file_edits"])
      edits[e["path"].get<std::string>()] = e.value("content_hash", "");
    // Comparing whole maps makes the order of the edits irrelevant and allows no path beyond these
    // two. The hash for gen.txt is that of the regenerated text, so the patchset holds what the
    // command made and not the plain "v2\n".
    EXPECT_EQ(edits, (std::map<std::string, std::string>{
                         {"/acme/web/gen.txt", Sha256(c.gen)},
                         {"/acme/web/mine.txt", Sha256("local\n")}}));
    EXPECT_EQ(VnFile(c.ws, "state.json")["current_patchset_id"], ps["id"]);
  }
}

// A long sync shows its progress on standard error only: the text on
// standard output is the report alone, and structured output has no
// progress line at all, its standard output one JSON document.
TEST_F(SyncTest, ProgressOfALongSyncGoesToStandardErrorOnly) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout("text"));
  ASSERT_NO_FATAL_FAILURE(Checkout("json"));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a2\n"}}));
  // The server takes its time over the contents, so the fetch outlasts the
  // delay before a progress line is shown.
  auto slow = [&] {
    // The delay is good for one ReadFiles call, so it has to be set again before each of the two
    // syncs. ASSERT_TRUE can only leave a function that returns void, hence the lambda, whose
    // failure is passed on by the macro around each call.
    ASSERT_TRUE(server_->Control(
        "fault", {{"method", "ReadFiles"}, {"delay_ms", 2600}, {"times", 1}}));
  };

  ASSERT_NO_FATAL_FAILURE(slow());
  RunResult text = Sync("text");
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.err, HasSubstr("fetching"));
  // The report must be the very first thing on standard output, so a progress line printed before
  // it would fail here.
  EXPECT_THAT(text.out, ::testing::StartsWith("synced acme:web from "));
  EXPECT_THAT(text.out, ::testing::Not(HasSubstr("fetching")));
  EXPECT_EQ(Read("text", "a.txt"), "a2\n");

  ASSERT_NO_FATAL_FAILURE(slow());
  RunResult structured = Sync("json", {"--json"});
  ASSERT_TRUE(Succeeded(structured)) << Describe(structured);
  // Parsed without exceptions: stray text around the document gives a discarded value, and the
  // is_object check then fails with the output shown.
  json out = json::parse(structured.out, nullptr, false);
  ASSERT_TRUE(out.is_object()) << structured.out;
  EXPECT_EQ(out["updated_paths"], json::array({"/acme/web/a.txt"}));
  // This fetch was slowed in the same way as the one in text mode, so the missing progress line is
  // due to --json and not to a quick answer.
  EXPECT_THAT(structured.err, ::testing::Not(HasSubstr("fetching")));
}

}  // namespace
}  // namespace vn::e2e
