// `vn status` end to end: the real vn against the test server in a temporary
// home. The change list is checked against git on a copy of the same tree,
// the dependency-tree block against `vn create`'s tree, and the offline and
// refused fallbacks against a stopped server and a rejected token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>

#include "core/objectid/objectid.h"
#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class StatusTest : public WorkspaceFixture {
 protected:
  void Checkout(const std::string& ws = "ws") {
    RunResult r = box_.Vn({"init", "acme/web", ws});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
  }
  fs::path Files(const std::string& ws = "ws") const {
    return box_.work() / ws / "acme/web";
  }
  RunResult Status(std::vector<std::string> extra = {},
                   const std::string& cwd = "ws") const {
    std::vector<std::string> args = {"status"};
    args.insert(args.end(), extra.begin(), extra.end());
    return box_.Vn(args, {.cwd = cwd});
  }
  json StatusJSON(std::vector<std::string> extra = {}) const {
    extra.push_back("--json");
    RunResult r = Status(extra);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r);
  }
  RunResult Git(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", dir.string(),    "-c", "user.name=t",
                                    "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = box_.Run("git", all);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return r;
  }
  json Create(const std::string& title) {
    RunResult r = box_.Vn({"create", "-m", title, "--json"}, {.cwd = "ws"});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r);
  }
  // A checkout on the second of two changesets in one tree: "first" holds
  // a.txt changed, "second" over it b.txt added.
  std::pair<json, json> TwoChangesets() {
    Land({{"/acme/web/a.txt", "a\n"}});
    Checkout();
    box_.WriteFile(Files() / "a.txt", "a2\n");
    json first = Create("first");
    box_.WriteFile(Files() / "b.txt", "b\n");
    return {first, Create("second")};
  }
};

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

// With an active dependency tree the edits are measured from the base
// carried through the changesets below the current one; the tree is kept on
// this machine for --local and offline runs.
TEST_F(StatusTest, DependencyTreeFromTheServerOrAsLastSeen) {
  json first, second;
  ASSERT_NO_FATAL_FAILURE(std::tie(first, second) = TwoChangesets());
  box_.WriteFile(Files() / "c.txt", "c\n");
  const std::string tree = second["dependency_id"];
  auto short_id = [](std::string id) {
    if (id.starts_with("cs_")) id = id.substr(3);
    return id.substr(0, 10);
  };
  const std::string a = short_id(first["changeset_id"]);
  const std::string b = short_id(second["changeset_id"]);

  const fs::path cached = box_.work() / "ws/.vn/dependency-tree.json";
  fs::remove(cached);
  const size_t stacks = server_->CallCount("ChangesetStackService/GetStack");
  json out = StatusJSON();
  EXPECT_EQ(server_->CallCount("ChangesetStackService/GetStack"), stacks + 1);
  // The second changeset holds b.txt; only what it does not hold shows
  // beside what it does, over the first changeset's a.txt.
  EXPECT_EQ(out["changed_paths"], json({"/acme/web/b.txt", "/acme/web/c.txt"}));
  EXPECT_EQ(out["dependency_id"], tree);
  EXPECT_EQ(out["changeset_id"], second["changeset_id"]);
  ASSERT_EQ(out["dependency_tree"]["changesets"].size(), 2u);
  EXPECT_EQ(out["dependency_tree"]["changesets"][1]["base_changeset_id"],
            first["changeset_id"]);
  EXPECT_EQ(out["dependency_tree"]["changesets"][1]["patchset_number"], 1);
  EXPECT_EQ(out["dependency_tree"]["changesets"][0]["changeset_handle"], a);
  ASSERT_TRUE(fs::exists(cached));
  EXPECT_EQ(json::parse(box_.ReadFile(cached))["id"], tree);
  // A copy that holds the tree already is not written again.
  const fs::file_time_type written = fs::last_write_time(cached);
  fs::last_write_time(cached, written - std::chrono::hours(1));
  StatusJSON();
  EXPECT_EQ(fs::last_write_time(cached), written - std::chrono::hours(1));
  // Nor is anything else: a status that finds what the last one found
  // leaves the workspace's metadata and the object cache as they are.
  const auto written_files = [&] {
    std::map<std::string, std::pair<fs::file_time_type, uintmax_t>> out;
    for (const fs::path& dir :
         {box_.work() / "ws/.vn", box_.home() / ".cache"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
          out[e.path().string()] = {e.last_write_time(), e.file_size()};
      }
    }
    return out;
  };
  const auto before_second = written_files();
  StatusJSON();
  EXPECT_EQ(written_files(), before_second);
  // A copy changed since (by hand, or by another writer) is written again
  // with the tree the server gave.
  const json held = json::parse(box_.ReadFile(cached));
  json edited = held;
  edited["title"] = "edited by hand";
  box_.WriteFile(cached, edited.dump());
  StatusJSON();
  EXPECT_EQ(json::parse(box_.ReadFile(cached)), held);
  // So is one changed in place to a text of the same size.
  std::string same_size = box_.ReadFile(cached);
  const size_t title = same_size.find("\"first\"");
  ASSERT_NE(title, std::string::npos);
  same_size[title + 2] = 'I';
  box_.WriteFile(cached, same_size);
  StatusJSON();
  EXPECT_EQ(json::parse(box_.ReadFile(cached)), held);
  // A fingerprint of another form (an older vn's) costs only weighing the
  // copy once: the copy, which holds the tree, is left as it is, and the
  // fingerprint made again stands for the next run.
  const fs::path sum = box_.work() / "ws/.vn/dependency-tree.sum";
  box_.WriteFile(sum, "sha256:" + std::string(64, 'a') + " sha256:" +
                          std::string(64, 'b') + "\n");
  fs::last_write_time(cached, written - std::chrono::hours(2));
  StatusJSON();
  EXPECT_EQ(fs::last_write_time(cached), written - std::chrono::hours(2));
  EXPECT_THAT(box_.ReadFile(sum),
              MatchesRegex("c64:[0-9a-f]{16} c64:[0-9a-f]{16}\n"));
  const auto after_sum = written_files();
  StatusJSON();
  EXPECT_EQ(written_files(), after_sum);
  // With a tree the server is not asked to validate.
  EXPECT_EQ(server_->CallCount("WorkspaceService/ValidateWorkspaceDiff"), 0u);

  RunResult text = Status();
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  const std::string block = "changesets:\n  " + a + " patchset 1 draft\n    " +
                            b + " patchset 1 draft\n";
  EXPECT_THAT(text.out, HasSubstr("dependencies: " + tree));
  EXPECT_THAT(text.out, HasSubstr("active: " + b + "\n" + block +
                                  "status: 2 changed path(s), +2 -0\n"));

  // --local reads the copy and calls nothing.
  const size_t after = server_->CallCount("ChangesetStackService/GetStack");
  json local = StatusJSON({"--local"});
  EXPECT_EQ(local["changed_paths"], out["changed_paths"]);
  EXPECT_EQ(local["dependency_id"], tree);
  EXPECT_EQ(server_->CallCount("ChangesetStackService/GetStack"), after);

  // Offline, the copy stands in for the server.
  server_->Stop();
  RunResult offline = Status();
  ASSERT_TRUE(Succeeded(offline)) << Describe(offline);
  EXPECT_THAT(offline.out,
              HasSubstr("is unreachable; showing this workspace's own edits, "
                        "and the dependency tree as last seen\n"));
  EXPECT_THAT(offline.out, HasSubstr(block));

  // A copy of another tree is no copy; offline that is an error.
  json other = json::parse(box_.ReadFile(cached));
  other["id"] = "stk_other";
  box_.WriteFile(cached, other.dump());
  RunResult missing = Status({"--json"});
  EXPECT_TRUE(ExitedWith(missing, 1)) << Describe(missing);
  EXPECT_EQ(ErrorJSON(missing)["code"], "offline");
  EXPECT_THAT(ErrorJSON(missing)["message"].get<std::string>(),
              HasSubstr("the dependency tree of this workspace's changesets "
                        "is not on this machine yet"));
  // Without a current changeset the workspace's own edits still show.
  json state = json::parse(box_.ReadFile(box_.work() / "ws/.vn/state.json"));
  state.erase("current_changeset_id");
  box_.WriteFile(box_.work() / "ws/.vn/state.json", state.dump());
  json own = StatusJSON();
  EXPECT_EQ(own["offline"], true);
  EXPECT_EQ(own["changed_paths"].size(), 3u);
}

// The copy of the tree follows the server's tree when only the server's
// changed (a patchset pushed from elsewhere): the copy and its fingerprint
// still agree with each other, not with what the server now sends.
TEST_F(StatusTest, DependencyTreeCopyFollowsTheServersChanges) {
  json first;
  ASSERT_NO_FATAL_FAILURE(first = TwoChangesets().first);
  const fs::path cached = box_.work() / "ws/.vn/dependency-tree.json";
  const fs::path sum = box_.work() / "ws/.vn/dependency-tree.sum";
  StatusJSON();
  ASSERT_TRUE(fs::exists(cached));
  ASSERT_TRUE(fs::exists(sum));
  const std::string held = box_.ReadFile(cached);
  const std::string held_sum = box_.ReadFile(sum);
  // Nothing changed: nothing is written.
  StatusJSON();
  EXPECT_EQ(box_.ReadFile(sum), held_sum);

  auto pushed = server_->Control(
      "patchset", {{"changeset", first["changeset_id"]},
                   {"files", {{"/acme/web/a.txt", "a3\n"}}}});
  ASSERT_TRUE(pushed) << pushed.error().Text();
  json out = StatusJSON();
  EXPECT_EQ(out["dependency_tree"]["changesets"][0]["patchset_number"], 2);
  EXPECT_NE(box_.ReadFile(cached), held);
  EXPECT_NE(box_.ReadFile(sum), held_sum);
  // The copy, as --local reads it, is the server's tree now.
  json local = StatusJSON({"--local"});
  EXPECT_EQ(local["dependency_tree"], out["dependency_tree"]);
}

// A changeset updated again and again: the status of the one on it reads the
// parent's current patchset alone, and the copy of the tree it keeps holds
// no superseded patchset, while what it shows and measures against follows
// the newest one.
TEST_F(StatusTest, TheTreeCopyHoldsTheCurrentPatchsets) {
  json first;
  ASSERT_NO_FATAL_FAILURE(first = TwoChangesets().first);
  for (int i = 3; i <= 6; ++i) {
    const std::string text = "a" + std::to_string(i) + "\n";
    auto pushed = server_->Control(
        "patchset", {{"changeset", first["changeset_id"]},
                     {"files", {{"/acme/web/a.txt", text}}}});
    ASSERT_TRUE(pushed) << pushed.error().Text();
  }
  json out = StatusJSON();
  EXPECT_EQ(out["dependency_tree"]["changesets"][0]["patchset_number"], 5);
  // Measured against the parent's newest patchset, the checkout's a.txt
  // (the first patchset's) is an edit, beside the changeset's own b.txt.
  EXPECT_EQ(out["changed_paths"], json({"/acme/web/a.txt", "/acme/web/b.txt"}));
  // The copy holds each changeset's current patchset and the parent's first
  // one, which the second changeset's is based on: three of the six.
  const json copy =
      json::parse(box_.ReadFile(box_.work() / "ws/.vn/dependency-tree.json"));
  std::set<std::string> held, wanted;
  for (const json& e : copy["entries"]) {
    const json& cs = e["changeset"];
    for (const json& p : cs["patchsets"]) {
      held.insert(p["id"]);
      if (p["id"] != cs["currentPatchsetId"]) continue;
      wanted.insert(p["id"].get<std::string>());
      if (p.contains("basePatchsetId")) wanted.insert(p["basePatchsetId"]);
    }
  }
  EXPECT_EQ(held.size(), 3u);
  EXPECT_EQ(held, wanted);
  json local = StatusJSON({"--local"});
  EXPECT_EQ(local["dependency_tree"], out["dependency_tree"]);
  EXPECT_EQ(local["changes"], out["changes"]);
}

// A status on a changeset keeps the tree it read, and the next one asks the
// server for the tree again only when the records of the tree's changesets
// no longer stand as kept: each change below, made elsewhere, is seen by the
// next status exactly as a status that asks for the whole tree sees it, and
// a tree left as it was is not asked for.
TEST_F(StatusTest, TheKeptTreeIsAskedForAgainOnlyWhenItMoved) {
  json first, second;
  ASSERT_NO_FATAL_FAILURE(std::tie(first, second) = TwoChangesets());
  const std::string tree = second["dependency_id"];
  const fs::path kept = box_.work() / "ws/.vn/dependency-tree.pb";
  auto trees = [&] {
    return server_->CallCount("ChangesetStackService/GetStack");
  };
  StatusJSON();
  ASSERT_TRUE(fs::exists(kept));
  struct Step {
    std::string what;
    std::function<void()> change;
    bool asked;
  };
  const std::vector<Step> steps = {
      {"nothing changed", [] {}, false},
      {"a changeset stacked on it",
       [&] {
         box_.WriteFile(Files() / "c.txt", "c\n");
         Create("third");
       },
       true},
      {"a new patchset of the parent",
       [&] {
         auto made = server_->Control(
             "patchset", {{"changeset", first["changeset_id"]},
                          {"files", {{"/acme/web/a.txt", "a3\n"}}}});
         ASSERT_TRUE(made) << made.error().Text();
       },
       true},
      {"nothing changed since", [] {}, false},
      // A partial replay onto a new base moves the tree's base and leaves
      // every changeset's record as it was.
      {"the tree's base moved",
       [&] {
         auto landed = server_->Control(
             "commit", {{"files", {{"/acme/web/news.txt", "news\n"}}}});
         ASSERT_TRUE(landed) << landed.error().Text();
         auto moved = server_->Control(
             "stack-base",
             {{"stack", tree}, {"commit", (*landed)["commit_id"]}});
         ASSERT_TRUE(moved) << moved.error().Text();
       },
       true},
      {"the kept form damaged",
       [&] {
         std::string bytes = box_.ReadFile(kept);
         bytes[bytes.size() / 2] ^= 1;
         box_.WriteFile(kept, bytes);
       },
       true},
      {"the parent abandoned",
       [&] {
         RunResult r =
             box_.Vn({"cs", "abandon", first["changeset_id"]}, {.cwd = "ws"});
         ASSERT_TRUE(Succeeded(r)) << Describe(r);
       },
       true},
      {"nothing changed after that", [] {}, false},
      {"the changeset made a root of the tree",
       [&] {
         auto moved = server_->Control(
             "stack-parent",
             {{"stack", tree}, {"changeset", second["changeset_id"]}});
         ASSERT_TRUE(moved) << moved.error().Text();
       },
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_NO_FATAL_FAILURE(step.change());
    const size_t before = trees();
    const json seen = StatusJSON();
    EXPECT_EQ(trees(), before + (step.asked ? 1 : 0));
    // The same status with no kept form to stand in for the server's tree.
    fs::remove(kept);
    const json asked = StatusJSON();
    EXPECT_EQ(seen, asked);
    EXPECT_TRUE(fs::exists(kept));
  }
}

// A status on a changeset of a tree of drafts lists the slice's changesets
// once: the listing its overlap warnings make also tells that the kept tree
// still stands, and the tree is not asked for.
TEST_F(StatusTest, OneListingServesTheKeptTreeAndTheOverlapWarnings) {
  ASSERT_NO_FATAL_FAILURE(TwoChangesets());
  StatusJSON();
  const size_t trees = server_->CallCount("ChangesetStackService/GetStack");
  const size_t lists = server_->CallCount("ChangesetService/ListChangesets");
  StatusJSON();
  EXPECT_EQ(server_->CallCount("ChangesetStackService/GetStack"), trees);
  EXPECT_EQ(server_->CallCount("ChangesetService/ListChangesets"), lists + 1);
}

// On a changeset whose parent moved a folder and changed a file in it, the
// edits are those over the parent's files: the moved folder's old paths do
// not show, and a file changed again counts its lines against the parent's
// content.
TEST_F(StatusTest, ChangesetOverAParentThatMovedAFolder) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/lib/x.txt", "1\n2\n3\n"},
                                {"/acme/web/lib/y.txt", "y\n"},
                                {"/acme/web/keep.txt", "k\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  fs::rename(Files() / "lib", Files() / "pkg");
  box_.WriteFile(Files() / "pkg/x.txt", "1\n2\n3\n4\n");
  Create("first");
  box_.WriteFile(Files() / "b.txt", "b\n");
  const std::string second = Create("second")["changeset_id"];
  box_.WriteFile(Files() / "pkg/x.txt", "1\ntwo\n3\n4\n");
  fs::remove(Files() / "pkg/y.txt");
  json out = StatusJSON();
  std::map<std::string, std::string> got;
  for (const json& c : out["changes"]) {
    got[c["path"]] = c["kind"].get<std::string>() + " +" +
                     std::to_string(c.value("lines_added", 0)) + " -" +
                     std::to_string(c.value("lines_removed", 0));
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"/acme/web/b.txt", "added +1 -0"},
                     {"/acme/web/pkg/x.txt", "modified +1 -1"},
                     {"/acme/web/pkg/y.txt", "deleted +0 -1"}}));
  // Put back as the parent has them, only the changeset's own file shows.
  box_.WriteFile(Files() / "pkg/x.txt", "1\n2\n3\n4\n");
  box_.WriteFile(Files() / "pkg/y.txt", "y\n");
  EXPECT_EQ(StatusJSON()["changed_paths"], json({"/acme/web/b.txt"}));

  // vn modify and vn create on the child measure against the same files: a
  // file of the moved folder deleted and a file of the base moved into it.
  auto edits_of = [&](const std::string& id) {
    std::map<std::string, std::string> out;
    auto cs = server_->Control("changeset", {{"id", id}});
    EXPECT_TRUE(cs) << (cs ? "" : cs.error().Text());
    if (!cs) return out;
    for (const json& e : (*cs)["patchsets"].back()["file_edits"]) {
      out[e["path"]] =
          e["op"].get<std::string>() + " " + e.value("content_hash", "");
    }
    return out;
  };
  fs::remove(Files() / "pkg/y.txt");
  fs::rename(Files() / "keep.txt", Files() / "pkg/keep.txt");
  RunResult m = box_.Vn({"modify", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(m)) << Describe(m);
  EXPECT_EQ(
      edits_of(second),
      (std::map<std::string, std::string>{
          {"/acme/web/b.txt", "upsert " + objectid::RawContentHash("b\n")},
          {"/acme/web/keep.txt", "delete "},
          {"/acme/web/pkg/keep.txt",
           "upsert " + objectid::RawContentHash("k\n")},
          {"/acme/web/pkg/y.txt", "delete "}}));
  box_.WriteFile(Files() / "pkg/c.txt", "c\n");
  const std::string third = Create("third")["changeset_id"];
  EXPECT_EQ(edits_of(third),
            (std::map<std::string, std::string>{
                {"/acme/web/pkg/c.txt",
                 "upsert " + objectid::RawContentHash("c\n")}}));
  // On the third, the second's new patchset is the parent's.
  EXPECT_EQ(StatusJSON()["changed_paths"], json({"/acme/web/pkg/c.txt"}));
}

// A checkout whose ignore file leaves out every entry of its folder that is
// not tracked, as a kernel tree's top one does: the walk keeps the tracked
// files alone, and on a changeset those are the parent's, the files the
// changesets below add included and those they remove left out. An edit of
// the ignore file takes effect on the next status.
TEST_F(StatusTest, ChangesetUnderAnIgnoreFileThatKeepsOnlyTrackedFiles) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/.gitignore", "/*\n"},
                                {"/acme/web/keep.txt", "k\n"},
                                {"/acme/web/lib/a.txt", "a\n"},
                                {"/acme/web/lib/deep/b.txt", "b\n"}}));
  ASSERT_NO_FATAL_FAILURE(Checkout());
  // The first changeset adds files in a tracked folder and in a new one and
  // removes one, with the rules let go while it is made.
  box_.WriteFile(Files() / ".gitignore", "");
  box_.WriteFile(Files() / "lib/new.txt", "n\n");
  box_.WriteFile(Files() / "tools/t.txt", "t\n");
  fs::remove(Files() / "keep.txt");
  Create("first");
  box_.WriteFile(Files() / ".gitignore", "/*\n");
  box_.WriteFile(Files() / "lib/a.txt", "a\n2\n");
  Create("second");
  auto kinds = [&] {
    std::map<std::string, std::string> got;
    const json out = StatusJSON();
    for (const json& c : out["changes"]) got[c["path"]] = c["kind"];
    return got;
  };
  const std::map<std::string, std::string> own = {
      {"/acme/web/.gitignore", "modified"},
      {"/acme/web/lib/a.txt", "modified"}};
  // Files nothing tracks, in the folder and below it, are left out.
  box_.WriteFile(Files() / "stray.txt", "s\n");
  box_.WriteFile(Files() / "lib/junk.txt", "j\n");
  box_.WriteFile(Files() / "other/x.txt", "x\n");
  EXPECT_EQ(kinds(), own);
  // The parent's files are the tracked ones: keep.txt, which it removed, is
  // left out when it comes back; the files it added are seen.
  box_.WriteFile(Files() / "keep.txt", "k\n");
  box_.WriteFile(Files() / "tools/t.txt", "t2\n");
  fs::remove(Files() / "lib/new.txt");
  std::map<std::string, std::string> want = own;
  want["/acme/web/lib/new.txt"] = "deleted";
  want["/acme/web/tools/t.txt"] = "modified";
  EXPECT_EQ(kinds(), want);
  // The ignore file edited between two runs: what it no longer leaves out
  // shows at once, and is left out again once it does.
  box_.WriteFile(Files() / ".gitignore", "/*\n!/stray.txt\n");
  std::map<std::string, std::string> with_stray = want;
  with_stray["/acme/web/stray.txt"] = "added";
  EXPECT_EQ(kinds(), with_stray);
  RunResult text = Status();
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("status: 5 changed path(s)"));
  box_.WriteFile(Files() / ".gitignore", "/*\n");
  EXPECT_EQ(kinds(), want);
}

}  // namespace
}  // namespace vn::e2e
