// `vn status` of a checkout on a dependency tree, end to end: the tree block
// against `vn create`'s tree, the kept copy of the tree and when it is asked
// for again, and the edits measured from the changesets below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <utility>

#include "core/objectid/objectid.h"
#include "testing/e2e/status_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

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
  box_.WriteFile(sum, "sha256:" + std::string(64, 'a') +
                          " sha256:" + std::string(64, 'b') + "\n");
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

  auto pushed =
      server_->Control("patchset", {{"changeset", first["changeset_id"]},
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
    auto pushed =
        server_->Control("patchset", {{"changeset", first["changeset_id"]},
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
