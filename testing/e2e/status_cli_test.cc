// `vn status` end to end: the real vn against the test server in a temporary
// home. The change list is checked against git on a copy of the same tree,
// and the offline and refused fallbacks against a stopped server and a
// rejected token (the dependency-tree block: status_tree_cli_test.cc).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "core/objectid/objectid.h"
#include "testing/e2e/status_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// The same edits in a checkout and in a git clone of the same tree: every
// path, its kind and its line counts agree with git status and git diff.
TEST_F(StatusTest, AgreesWithGitAfterEditsDeletesRenamesAndModeChanges) {
  json files = json::object();
  for (int i = 0; i < 30; ++i) {
    std::string body;
    for (int l = 0; l < 20; ++l) body += "line " + std::to_string(l) + "\n";
    files["/acme/web/src/f" + std::to_string(i) + ".txt"] = body;
  }
  files["/acme/web/tool.sh"] = "#!/bin/sh\necho hi\n";
  files["/acme/web/link"] = {{"symlink", "tool.sh"}};
  files["/acme/web/data.bin"] = std::string("\x00\x01\x02", 3);
  ASSERT_NO_FATAL_FAILURE(Land(files));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  const fs::path git = box_.Path("git");
  fs::create_directories(git);
  ASSERT_TRUE(Succeeded(box_.Run(
      "sh",
      {"-c", "cp -a '" + Files().string() + "/.' '" + git.string() + "'"})));
  Git(git, {"init", "-q"});
  Git(git, {"add", "-A"});
  Git(git, {"commit", "-q", "-m", "base"});

  // One script of edits run in both trees.
  const std::string edits =
      "set -e\n"
      "printf 'changed\\n' >> src/f0.txt\n"
      "sed -i '3d;4d' src/f1.txt\n"
      "rm src/f2.txt\n"
      "mv src/f3.txt src/moved.txt\n"
      "chmod +x src/f4.txt\n"
      "mkdir -p new/deep && printf 'a\\nb\\n' > new/deep/n.txt\n"
      "ln -sfn src/f5.txt link\n"
      "printf '\\000\\003' > data.bin\n"
      "chmod -x tool.sh\n";
  for (const fs::path& dir : {Files(), git}) {
    RunResult r =
        box_.Run("sh", {"-c", "cd '" + dir.string() + "' && " + edits});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }

  // git's view: status letters and numstat counts per path, with new files
  // announced so that they are counted too.
  RunResult announce = box_.Run(
      "sh",
      {"-c", "cd '" + git.string() +
                 "' && git ls-files -z --others | xargs -0 git add -N --"});
  ASSERT_TRUE(Succeeded(announce)) << Describe(announce);
  std::map<std::string, std::string> git_kind;
  std::istringstream st(
      Git(git, {"status", "--porcelain=v1", "--no-renames", "-uall"}).out);
  for (std::string line; std::getline(st, line);) {
    const char x = line[1];
    git_kind["/acme/web/" + line.substr(3)] = x == 'D'   ? "deleted"
                                              : x == 'A' ? "added"
                                                         : "modified";
  }
  std::map<std::string, std::pair<std::string, std::string>> git_lines;
  std::istringstream ns(Git(git, {"diff", "--numstat", "--no-renames"}).out);
  for (std::string a, d, p; ns >> a >> d >> p;) {
    git_lines["/acme/web/" + p] = {a, d};
  }

  json out = StatusJSON();
  EXPECT_EQ(out["workspace"], "acme:web");
  std::map<std::string, std::string> vn_kind;
  int64_t added = 0, removed = 0;
  for (const json& c : out["changes"]) {
    const std::string path = c["path"];
    vn_kind[path] = c["kind"];
    ASSERT_TRUE(git_lines.contains(path)) << path;
    // A link's old target is counted only when the cache holds it.
    if (path == "/acme/web/link") continue;
    const auto& [ga, gd] = git_lines[path];
    if (ga == "-") {
      EXPECT_EQ(c.value("binary", false), true) << path;
      EXPECT_EQ(c["lines_counted"], false) << path;
      continue;
    }
    EXPECT_EQ(c["lines_counted"], true) << path;
    EXPECT_EQ(std::to_string(c.value("lines_added", 0)), ga) << path;
    EXPECT_EQ(std::to_string(c.value("lines_removed", 0)), gd) << path;
    added += c.value("lines_added", 0);
    removed += c.value("lines_removed", 0);
  }
  EXPECT_EQ(vn_kind, git_kind);
  EXPECT_EQ(out["lines_added"], added);
  EXPECT_EQ(out["lines_removed"], removed);
  std::vector<std::string> paths;
  for (const auto& [p, k] : git_kind) paths.push_back(p);
  EXPECT_EQ(out["changed_paths"], json(paths));
  EXPECT_EQ(out["changed_path_count"], paths.size());
  // The server was asked which paths the edits affect, once.
  EXPECT_EQ(server_->CallCount("WorkspaceService/ValidateWorkspaceDiff"), 1u);
  EXPECT_FALSE(out.contains("offline"));
  EXPECT_FALSE(out.contains("local_only"));
}

// Wide names (CJK) take two columns a character: the counts still line up
// on a terminal, as the padding counts display columns, not characters.
TEST_F(StatusTest, WideNamesKeepTheColumns) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "1\n"}, {"/acme/web/文档/说明.txt", "x\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  box_.WriteFile(Files() / "a.txt", "1\n2\n");
  box_.WriteFile(Files() / "文档/说明.txt", "x\ny\n");
  box_.WriteFile(Files() / "한글.md", "k\n");
  RunResult text = Status();
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  // 文档/说明.txt is 13 columns wide, 한글.md 7.
  EXPECT_EQ(text.out,
            "workspace: acme:web\n"
            "status: 3 changed path(s), +3 -0\n"
            "  modified  /acme/web/a.txt          +1\n"
            "  modified  /acme/web/文档/说明.txt  +1\n"
            "  added     /acme/web/한글.md        +1\n");
}

TEST_F(StatusTest, TextListsChangesAlignedAndRelativeOnRequest) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "1\n2\n3\n"},
                                {"/acme/web/lib/long_name.txt", "x\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());

  RunResult clean = Status();
  ASSERT_TRUE(Succeeded(clean)) << Describe(clean);
  EXPECT_EQ(clean.out, "workspace: acme:web\nstatus: clean\n");
  json empty = StatusJSON();
  EXPECT_EQ(empty["changed_paths"], json::array());
  EXPECT_EQ(empty["changes"], json::array());
  EXPECT_EQ(empty["changed_path_count"], 0);
  EXPECT_FALSE(empty.contains("conflict_count"));

  box_.WriteFile(Files() / "a.txt", "1\ntwo\n3\n4\n");
  fs::remove(Files() / "lib/long_name.txt");
  box_.WriteFile(Files() / "lib/n.txt", "n\n");
  RunResult text = Status();
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_EQ(text.out,
            "workspace: acme:web\n"
            "status: 3 changed path(s), +3 -2\n"
            "  modified  /acme/web/a.txt              +2 -1\n"
            "  deleted   /acme/web/lib/long_name.txt  -1\n"
            "  added     /acme/web/lib/n.txt          +1\n");

  RunResult rel = Status({"--relative"}, "ws/acme/web/lib");
  ASSERT_TRUE(Succeeded(rel)) << Describe(rel);
  EXPECT_EQ(rel.out,
            "workspace: acme:web\n"
            "status: 3 changed path(s), +3 -2\n"
            "  modified  ../a.txt       +2 -1\n"
            "  deleted   long_name.txt  -1\n"
            "  added     n.txt          +1\n");
  // JSON keeps slice paths whatever the directory.
  RunResult js =
      box_.Vn({"st", "--relative", "--json"}, {.cwd = "ws/acme/web/lib"});
  ASSERT_TRUE(Succeeded(js)) << Describe(js);
  EXPECT_EQ(OutputJSON(js)["changes"][0]["path"], "/acme/web/a.txt");

  // --local asks the server nothing.
  const size_t asked =
      server_->CallCount("WorkspaceService/ValidateWorkspaceDiff");
  json local = StatusJSON({"--local"});
  EXPECT_EQ(local["local_only"], "local");
  EXPECT_EQ(local["changed_path_count"], 3);
  EXPECT_EQ(server_->CallCount("WorkspaceService/ValidateWorkspaceDiff"),
            asked);
  RunResult local_text = Status({"--local"});
  EXPECT_THAT(
      local_text.out,
      HasSubstr("local: showing this workspace's own edits; --local\n"));
}

// Status only reports: the files it hashes (an edited one, an added one) go
// into no object of the cache, and their line counts are read from the
// files themselves.
TEST_F(StatusTest, StoresNothingOfTheFilesItHashes) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "1\n2\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  const std::vector<std::string> contents = {"1\nsecond\n3\n", "n\nm\n"};
  box_.WriteFile(Files() / "a.txt", contents[0]);
  box_.WriteFile(Files() / "new.txt", contents[1]);
  for (int run = 0; run < 2; ++run) {
    RunResult r = Status();
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    EXPECT_THAT(r.out, HasSubstr("modified  /acme/web/a.txt    +2 -1\n"));
    EXPECT_THAT(r.out, HasSubstr("added     /acme/web/new.txt  +2\n"));
  }
  std::set<std::string> digests;
  for (const std::string& c : contents)
    digests.insert(objectid::RawContentHash(c).substr(7));
  for (const auto& e : fs::recursive_directory_iterator(box_.home())) {
    EXPECT_FALSE(digests.contains(e.path().filename().string())) << e.path();
  }
}

// The line counts follow the files from run to run, whatever the counts of
// the last run that were kept: an edit, an edit undone, the counts' file
// damaged or removed. A run that sees the same edits again rewrites nothing.
TEST_F(StatusTest, LineCountsFollowTheFilesFromRunToRun) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "1\n2\n3\n"}, {"/acme/web/b.txt", "x\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  const fs::path kept = box_.work() / "ws/.vn/line_counts.bin";
  struct Step {
    std::string a, b;
    std::string damage;  // written over the kept counts first, if not empty
    std::string headline;
  };
  const std::vector<Step> steps = {
      {"1\ntwo\n3\n", "x\n", "", "1 changed path(s), +1 -1"},
      {"1\ntwo\n3\n", "x\n", "", "1 changed path(s), +1 -1"},
      {"1\ntwo\n3\n4\n", "y\nz\n", "", "2 changed path(s), +4 -2"},
      {"1\ntwo\n3\n", "y\nz\n", "", "2 changed path(s), +3 -2"},
      {"1\ntwo\n3\n", "y\nz\n", "VNLC\x01junk", "2 changed path(s), +3 -2"},
      {"1\n2\n3\n", "y\nz\n", "-", "1 changed path(s), +2 -1"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    box_.WriteFile(Files() / "a.txt", s.a);
    box_.WriteFile(Files() / "b.txt", s.b);
    if (s.damage == "-") {
      fs::remove(kept);
    } else if (!s.damage.empty()) {
      box_.WriteFile(kept, s.damage);
    }
    RunResult r = Status();
    ASSERT_TRUE(Succeeded(r)) << "step " << i << "\n" << Describe(r);
    EXPECT_THAT(r.out, HasSubstr("status: " + s.headline + "\n"))
        << "step " << i;
    ASSERT_TRUE(fs::exists(kept)) << "step " << i;
  }
  const auto written = fs::last_write_time(kept);
  const auto size = fs::file_size(kept);
  RunResult again = Status();
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_THAT(again.out, HasSubstr("+2 -1"));
  EXPECT_EQ(fs::last_write_time(kept), written);
  EXPECT_EQ(fs::file_size(kept), size);
}

TEST_F(StatusTest, QuietAnswersThroughTheExitCode) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  RunResult clean = Status({"--quiet"});
  EXPECT_TRUE(Succeeded(clean)) << Describe(clean);
  EXPECT_EQ(clean.out, "");

  // Recorded conflicts count only for the workspace's current changeset.
  const fs::path conflicts = box_.work() / "ws/.vn/conflicts.json";
  box_.WriteFile(conflicts,
                 json({{"changeset_id", "cs_other"},
                       {"conflicts", {{{"path", "/acme/web/a.txt"}}}}})
                     .dump());
  EXPECT_TRUE(Succeeded(Status({"--quiet"})));
  box_.WriteFile(conflicts,
                 json({{"conflicts", {{{"path", "/acme/web/a.txt"}}}}}).dump());
  RunResult dirty = Status({"--quiet", "--format", "text"});
  EXPECT_TRUE(ExitedWith(dirty, 1)) << Describe(dirty);
  EXPECT_EQ(dirty.out, "");
  EXPECT_THAT(dirty.err, HasSubstr("workspace has local changes"));
  json js = StatusJSON();
  EXPECT_EQ(js["conflict_count"], 1);
  EXPECT_EQ(js["conflict_paths"], json({"/acme/web/a.txt"}));
  RunResult text = Status();
  EXPECT_EQ(text.out,
            "workspace: acme:web\nstatus: 0 changed path(s)\n"
            "conflicts: 1 unresolved path(s)\n  /acme/web/a.txt\n");
  // A recorded path holding a newline or a terminal escape is shown escaped,
  // so it can neither forge a line of the listing nor drive the terminal.
  box_.WriteFile(
      conflicts,
      json({{"conflicts", {{{"path", "/acme/web/x\nstatus: clean\x1b[2J"}}}}})
          .dump());
  EXPECT_EQ(Status().out,
            "workspace: acme:web\nstatus: 0 changed path(s)\n"
            "conflicts: 1 unresolved path(s)\n"
            "  /acme/web/x\\nstatus: clean\\x1b[2J\n");

  fs::remove(conflicts);
  box_.WriteFile(Files() / "a.txt", "b\n");
  RunResult edited = box_.Vn({"status", "--quiet"}, {.cwd = "ws"});
  EXPECT_TRUE(ExitedWith(edited, 1)) << Describe(edited);
  RunResult code = box_.Vn({"status", "--quiet", "--json"}, {.cwd = "ws"});
  // Structured output is written, and then nothing fails.
  EXPECT_TRUE(Succeeded(code)) << Describe(code);
}

TEST_F(StatusTest, OfflineAndRefusedStillListTheOwnEdits) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  box_.WriteFile(Files() / "a.txt", "b\n");

  // A token the server rejects: refused, not failed.
  box_.WriteFile(box_.home() / ".vornwell/config.json",
                 json({{"server_addr", server_->grpc_address()},
                       {"token", "vnsess_nobody"}})
                     .dump());
  RunResult refused = Status();
  ASSERT_TRUE(Succeeded(refused)) << Describe(refused);
  EXPECT_EQ(refused.out,
            "workspace: acme:web\n"
            "local: showing this workspace's own edits; the server would not "
            "check them for you (no write access to this slice, or not signed "
            "in)\n"
            "status: 1 changed path(s), +1 -1\n"
            "  modified  /acme/web/a.txt  +1 -1\n");
  json r = StatusJSON();
  EXPECT_EQ(r["local_only"], "refused");
  EXPECT_EQ(r["changed_paths"], json({"/acme/web/a.txt"}));

  // No server at all: offline.
  const std::string addr = server_->grpc_address();
  box_.WriteFile(
      box_.home() / ".vornwell/config.json",
      json({{"server_addr", addr}, {"token", "vnsess_alice"}}).dump());
  server_->Stop();
  RunResult offline = Status();
  ASSERT_TRUE(Succeeded(offline)) << Describe(offline);
  EXPECT_EQ(offline.out,
            "workspace: acme:web\n"
            "offline: " +
                addr +
                " is unreachable; showing this workspace's own edits\n"
                "status: 1 changed path(s), +1 -1\n"
                "  modified  /acme/web/a.txt  +1 -1\n");
  json o = StatusJSON();
  EXPECT_EQ(o["offline"], true);
  EXPECT_FALSE(o.contains("local_only"));
}

}  // namespace
}  // namespace vn::e2e
