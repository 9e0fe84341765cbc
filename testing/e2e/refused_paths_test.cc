// Paths a checkout cannot hold, end to end: a name longer than the file
// system allows, a .git or .vn segment, a folder of the user's files where
// the main line now has a file. The real vn against the test server writes
// every other path, lists the refused ones (text and --json), records them
// in .vn, and never takes their absence for a local deletion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class RefusedPathsTest : public WorkspaceFixture {
 protected:
  fs::path Ws(const std::string& rel) const {
    return box_.work() / "ws/acme/web" / rel;
  }
  // path -> code of a list of refused paths.
  static std::map<std::string, std::string> Codes(const json& list) {
    std::map<std::string, std::string> out;
    for (const auto& r : list) out[r.value("path", "")] = r.value("code", "");
    return out;
  }
  json Record() const {
    const fs::path p = box_.work() / "ws/.vn/refused-paths.json";
    if (!fs::exists(p)) return json::array();
    return json::parse(box_.ReadFile(p))["paths"];
  }
  json Status() const {
    RunResult st = InWs({"status", "--json"});
    EXPECT_TRUE(Succeeded(st)) << Describe(st);
    return OutputJSON(st);
  }
};

const std::string kLong(300, 'n');

// Each path the writer refuses is left out and named; the rest of the slice
// is written, the workspace is clean, and a changeset made from it carries
// the user's edit and no deletion of a refused path. Content no file of the
// checkout can hold as given (a link's target longer than the file system
// takes, a set-user-id mode) is refused too: written as a file of the
// target, or without the bit, it read as the user's edit and was uploaded.
TEST_F(RefusedPathsTest, InitWritesTheRestAndListsEachRefusedPath) {
  struct Case {
    std::string path;
    std::string code;
    json file = "hostile\n";
  };
  const std::vector<Case> cases = {
      {"/acme/web/long/" + kLong + ".txt", "path_too_long"},
      {"/acme/web/sub/.git/config", "reserved_path"},
      {"/acme/web/x/.vn/state.json", "reserved_path"},
      {"/acme/web/far",
       "not_writable_as_given",
       {{"symlink", std::string(6000, 't')}}},
      {"/acme/web/setuid.sh",
       "not_writable_as_given",
       {{"content", "#!/bin/sh\n"}, {"mode", 0104755}}},
  };
  json files = {{"/acme/web/a.txt", "a\n"}, {"/acme/web/long/ok.txt", "ok\n"}};
  for (const Case& c : cases) files[c.path] = c.file;
  ASSERT_NO_FATAL_FAILURE(Land(files));

  RunResult init = box_.Vn({"init", "acme/web", "ws", "--json"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  std::map<std::string, std::string> want;
  for (const Case& c : cases) want[c.path] = c.code;
  EXPECT_EQ(Codes(OutputJSON(init)["refused_paths"]), want) << init.out;
  EXPECT_EQ(box_.ReadFile(Ws("a.txt")), "a\n");
  EXPECT_EQ(box_.ReadFile(Ws("long/ok.txt")), "ok\n");
  EXPECT_FALSE(fs::exists(Ws("sub/.git")));
  EXPECT_FALSE(fs::exists(Ws("x/.vn")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Ws("far"))));
  EXPECT_FALSE(fs::exists(Ws("setuid.sh")));
  EXPECT_EQ(Codes(Record()), want);

  // Status: clean, the refused paths listed apart.
  json st = Status();
  EXPECT_EQ(st["changes"], json::array()) << st.dump();
  EXPECT_EQ(Codes(st["not_checked_out"]), want) << st.dump();
  RunResult text = InWs({"status"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("not checked out here"));
  EXPECT_THAT(text.out, HasSubstr("  /acme/web/sub/.git/config: "));
  EXPECT_THAT(text.out, HasSubstr("status: clean\n"));

  // The text report names every refused path on stderr.
  RunResult again = box_.Vn({"init", "acme/web", "ws2"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  for (const Case& c : cases) EXPECT_THAT(again.err, HasSubstr(c.path));
  EXPECT_THAT(again.err, HasSubstr("could not be checked out here"));

  // Hydrating the slice again writes what it can and names the rest again.
  RunResult hydrate = InWs({"workspace", "hydrate", "/acme/web", "--json"});
  ASSERT_TRUE(Succeeded(hydrate)) << Describe(hydrate);
  EXPECT_EQ(Codes(OutputJSON(hydrate)["refused_paths"]), want) << hydrate.out;
  EXPECT_EQ(Codes(Record()), want);
  EXPECT_EQ(Status()["changes"], json::array());

  box_.WriteFile(Ws("a.txt"), "mine\n");
  RunResult cs = InWs({"create", "-m", "edit", "--json"});
  ASSERT_TRUE(Succeeded(cs)) << Describe(cs);
  auto got =
      server_->Control("changeset", {{"id", OutputJSON(cs)["changeset_id"]}});
  ASSERT_TRUE(got) << got.error().Text();
  std::set<std::string> edited;
  for (const auto& e : (*got)["patchsets"].back()["file_edits"])
    edited.insert(e.value("op", "") + " " + e.value("path", ""));
  EXPECT_EQ(edited, std::set<std::string>{"upsert /acme/web/a.txt"})
      << got->dump();
}

// A sync writes every other path around a refused one, keeps it out of the
// updated paths, and drops it from the record once the main line deletes
// it.
TEST_F(RefusedPathsTest, SyncWritesTheRestAndForgetsAPathTheTreeDropped) {
  const std::string long_path = "/acme/web/" + kLong;
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"},
                                {long_path, "1\n"},
                                {"/acme/web/sub/.git/config", "x\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);

  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a2\n"},
                                {long_path, "2\n"},
                                {"/acme/web/sub/.git/config", nullptr},
                                {"/acme/web/b.txt", "b\n"}}));
  RunResult sync = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  json out = OutputJSON(sync);
  EXPECT_EQ(out["updated_paths"],
            json::array({"/acme/web/a.txt", "/acme/web/b.txt"}))
      << sync.out;
  EXPECT_EQ(Codes(out["refused_paths"]),
            (std::map<std::string, std::string>{{long_path, "path_too_long"}}));
  EXPECT_EQ(box_.ReadFile(Ws("a.txt")), "a2\n");
  EXPECT_EQ(box_.ReadFile(Ws("b.txt")), "b\n");
  EXPECT_EQ(Codes(Record()),
            (std::map<std::string, std::string>{{long_path, "path_too_long"}}));
  EXPECT_EQ(Status()["changes"], json::array());

  // Once the main line drops the path, the record goes with it.
  ASSERT_NO_FATAL_FAILURE(Land({{long_path, nullptr}}));
  RunResult last = InWs({"sync"});
  ASSERT_TRUE(Succeeded(last)) << Describe(last);
  EXPECT_EQ(last.err.find("could not be checked out"), std::string::npos)
      << last.err;
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/refused-paths.json"));
  json st = Status();
  EXPECT_EQ(st["changes"], json::array()) << st.dump();
  EXPECT_FALSE(st.contains("not_checked_out")) << st.dump();
}

// A sync killed after its checkout writes is finished by the next sync from
// its journal: the refused path is left out again and recorded, not owed
// for ever, and the rest of the journalled writes stand.
TEST_F(RefusedPathsTest, AKilledSyncIsFinishedWithoutOwingTheRefusedPath) {
  const std::string long_path = "/acme/web/" + kLong;
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "a\n"}, {long_path, "1\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a2\n"},
                                {long_path, "2\n"},
                                {"/acme/web/b.txt", "b\n"}}));
  RunResult killed =
      box_.Vn({"sync"},
              {.cwd = "ws", .env = {{"VN_TEST_FAIL_AFTER", "kill:checkout"}}});
  EXPECT_FALSE(Succeeded(killed)) << Describe(killed);
  ASSERT_TRUE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));

  RunResult again = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/sync-journal.json"));
  EXPECT_EQ(box_.ReadFile(Ws("a.txt")), "a2\n");
  EXPECT_EQ(box_.ReadFile(Ws("b.txt")), "b\n");
  EXPECT_EQ(Codes(Record()),
            (std::map<std::string, std::string>{{long_path, "path_too_long"}}));
  EXPECT_EQ(Status()["changes"], json::array());
  RunResult third = InWs({"sync"});
  ASSERT_TRUE(Succeeded(third)) << Describe(third);
}

// A folder the main line replaced by a file while it holds the user's
// untracked files: the folder and the files stay and are listed, the rest
// of the sync is written, and once the folder is emptied the next sync
// writes the file.
TEST_F(RefusedPathsTest, AFolderHoldingUntrackedFilesKeepsThemAndNamesThem) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/d/a.txt", "a\n"}, {"/acme/web/other.txt", "1\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  box_.WriteFile(Ws("d/mine.txt"), "my notes\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/d", nullptr}}));
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/d", "now a file\n"}, {"/acme/web/other.txt", "2\n"}}));

  RunResult sync = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
  json out = OutputJSON(sync);
  ASSERT_EQ(out["refused_paths"].size(), 1u) << sync.out;
  const json& r = out["refused_paths"][0];
  EXPECT_EQ(r["path"], "/acme/web/d");
  EXPECT_EQ(r["code"], "folder_in_the_way");
  EXPECT_EQ(r["untracked"], json::array({"/acme/web/d/mine.txt"}));
  EXPECT_EQ(box_.ReadFile(Ws("d/mine.txt")), "my notes\n");
  EXPECT_FALSE(fs::exists(Ws("d/a.txt")));
  EXPECT_EQ(box_.ReadFile(Ws("other.txt")), "2\n");

  // The untracked file is the user's new file; the file d is not a
  // deletion.
  json st = Status();
  std::set<std::string> changes;
  for (const auto& c : st["changes"])
    changes.insert(c.value("kind", "") + " " + c.value("path", ""));
  EXPECT_EQ(changes.size(), 1u) << st.dump();
  EXPECT_THAT(st["changes"].dump(), HasSubstr("/acme/web/d/mine.txt"));
  EXPECT_EQ(Codes(st["not_checked_out"]),
            (std::map<std::string, std::string>{
                {"/acme/web/d", "folder_in_the_way"}}));

  // The next sync tries the file again; its text report names the file and
  // the untracked file.
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/other.txt", "3\n"}}));
  RunResult text = InWs({"sync"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.err, HasSubstr("/acme/web/d: a folder stands where"));
  EXPECT_THAT(text.err, HasSubstr("untracked: /acme/web/d/mine.txt"));

  fs::remove(Ws("d/mine.txt"));
  RunResult after = InWs({"sync", "--json"});
  ASSERT_TRUE(Succeeded(after)) << Describe(after);
  EXPECT_EQ(box_.ReadFile(Ws("d")), "now a file\n");
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/refused-paths.json"));
  EXPECT_EQ(Status()["changes"], json::array());
}

// A changeset that adds a .git folder (made in another workspace, whose scan
// takes a nested .git for the user's files): an init on it and a move onto
// it write the rest, leave the folder out and name it, and status shows no
// change of it.
TEST_F(RefusedPathsTest, InitAndSwitchOntoAChangesetLeaveItsRefusedPathOut) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  RunResult other = box_.Vn({"init", "acme/web", "other"});
  ASSERT_TRUE(Succeeded(other)) << Describe(other);
  auto create = [&](const std::string& title) {
    RunResult cs = box_.Vn({"create", "-m", title, "--json"}, {.cwd = "other"});
    EXPECT_TRUE(Succeeded(cs)) << Describe(cs);
    return OutputJSON(cs)["changeset_id"].get<std::string>();
  };
  box_.WriteFile(box_.work() / "other/acme/web/a.txt", "a2\n");
  const std::string first = create("first");
  box_.WriteFile(box_.work() / "other/acme/web/sub/.git/config", "evil\n");
  box_.WriteFile(box_.work() / "other/acme/web/b.txt", "b\n");
  const std::string hostile = create("hostile");
  const std::map<std::string, std::string> want = {
      {"/acme/web/sub/.git/config", "reserved_path"}};

  struct Case {
    std::string name;
    std::vector<std::string> init;
    std::vector<std::string> move;  // empty: none
  };
  for (const Case& c :
       {Case{"init", {"init", "--changeset", hostile, "./ws"}, {}},
        Case{"switch",
             {"init", "--changeset", first, "./ws"},
             {"switch", hostile}}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(box_.work() / "ws");
    RunResult init = box_.Vn(c.init);
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    if (!c.move.empty()) {
      RunResult sw = InWs(c.move);
      ASSERT_TRUE(Succeeded(sw)) << Describe(sw);
      EXPECT_THAT(sw.err, HasSubstr("/acme/web/sub/.git/config"));
    } else {
      EXPECT_THAT(init.err, HasSubstr("/acme/web/sub/.git/config"));
    }
    EXPECT_EQ(box_.ReadFile(Ws("b.txt")), "b\n");
    EXPECT_EQ(box_.ReadFile(Ws("a.txt")), "a2\n");
    EXPECT_FALSE(fs::exists(Ws("sub/.git")));
    // Status shows the changeset's own change, and no change of the path
    // left out.
    json st = Status();
    std::set<std::string> changes;
    for (const auto& ch : st["changes"])
      changes.insert(ch.value("kind", "") + " " + ch.value("path", ""));
    EXPECT_EQ(changes, std::set<std::string>{"added /acme/web/b.txt"})
        << st.dump();
    EXPECT_EQ(Codes(st["not_checked_out"]), want) << st.dump();
  }
}

// "kind path" of each change status lists.
std::set<std::string> ChangeSet(const json& st) {
  std::set<std::string> out;
  for (const auto& c : st["changes"])
    out.insert(c.value("kind", "") + " " + c.value("path", ""));
  return out;
}

// "op path" of each file edit of the changeset's last patchset.
std::set<std::string> EditsOf(FakeServerProcess& server, const RunResult& cs) {
  std::set<std::string> out;
  auto got =
      server.Control("changeset", {{"id", OutputJSON(cs)["changeset_id"]}});
  EXPECT_TRUE(got) << got.error().Text();
  if (!got) return out;
  for (const auto& e : (*got)["patchsets"].back()["file_edits"])
    out.insert(e.value("op", "") + " " + e.value("path", ""));
  return out;
}

// A file the user makes at a recorded refused path is theirs, not an edit
// of the repository's file: status shows no change of the path (and says a
// local file stands there), a changeset carries none, and the file is kept.
// A file beside it that the record does not name (the rest of a nested .git
// folder of the user's) is scanned as any other new file.
TEST_F(RefusedPathsTest, AFileTheUserMakesAtARefusedPathIsNoEditOfIt) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"},
                                {"/acme/web/sub/.git/config", "theirs\n"},
                                {"/acme/web/" + kLong, "long\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  box_.WriteFile(Ws("sub/.git/config"), "[core]\n\tmine = true\n");
  box_.WriteFile(Ws("sub/.git/HEAD"), "ref: refs/heads/main\n");

  json st = Status();
  EXPECT_EQ(ChangeSet(st),
            std::set<std::string>{"added /acme/web/sub/.git/HEAD"})
      << st.dump();
  std::map<std::string, bool> local;
  for (const auto& r : st["not_checked_out"])
    local[r["path"]] = r.value("local_file", false);
  EXPECT_EQ(local,
            (std::map<std::string, bool>{{"/acme/web/sub/.git/config", true},
                                         {"/acme/web/" + kLong, false}}))
      << st.dump();
  RunResult text = InWs({"status"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("/acme/web/sub/.git/config: "));
  EXPECT_THAT(text.out, HasSubstr("(a local file stands there; it is not "
                                  "part of this workspace's changes)"));

  box_.WriteFile(Ws("a.txt"), "a2\n");
  RunResult cs = InWs({"create", "-m", "mine", "--json"});
  ASSERT_TRUE(Succeeded(cs)) << Describe(cs);
  EXPECT_EQ(EditsOf(*server_, cs),
            (std::set<std::string>{"upsert /acme/web/a.txt",
                                   "upsert /acme/web/sub/.git/HEAD"}));
  box_.WriteFile(Ws("a.txt"), "a3\n");
  RunResult mod = InWs({"modify", "--json"});
  ASSERT_TRUE(Succeeded(mod)) << Describe(mod);
  EXPECT_EQ(EditsOf(*server_, cs),
            (std::set<std::string>{"upsert /acme/web/a.txt",
                                   "upsert /acme/web/sub/.git/HEAD"}));
  EXPECT_EQ(box_.ReadFile(Ws("sub/.git/config")), "[core]\n\tmine = true\n");
}

// A sync never writes over the user's file at a recorded path, even where
// the path could now be written (the folder that stood in the way was
// replaced by a file of the user's): the file is kept and the path stays
// refused; a hydration, which writes the base's files over the user's
// edits, backs it up first.
TEST_F(RefusedPathsTest, ASyncKeepsTheUsersFileAtARefusedPath) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/d/a.txt", "a\n"}, {"/acme/web/other.txt", "1\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  box_.WriteFile(Ws("d/mine.txt"), "my notes\n");
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/d", nullptr}}));
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/d", "theirs\n"}}));
  RunResult first = InWs({"sync"});
  ASSERT_TRUE(Succeeded(first)) << Describe(first);
  ASSERT_EQ(Codes(Record()), (std::map<std::string, std::string>{
                                 {"/acme/web/d", "folder_in_the_way"}}));

  // The user puts their own file where their folder stood.
  fs::remove_all(Ws("d"));
  box_.WriteFile(Ws("d"), "my own d\n");
  EXPECT_EQ(Status()["changes"], json::array());

  struct Step {
    std::string name;
    json land;  // null: nothing landed before the sync
  };
  for (const Step& step :
       {Step{"retried", nullptr},
        Step{"changed upstream", {{"/acme/web/d", "2\n"}}}}) {
    SCOPED_TRACE(step.name);
    if (!step.land.is_null()) {
      ASSERT_NO_FATAL_FAILURE(Land(step.land));
    }
    RunResult sync = InWs({"sync", "--json"});
    ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
    EXPECT_EQ(
        Codes(OutputJSON(sync)["refused_paths"]),
        (std::map<std::string, std::string>{{"/acme/web/d", "path_blocked"}}))
        << sync.out;
    EXPECT_EQ(box_.ReadFile(Ws("d")), "my own d\n");
    EXPECT_EQ(
        Codes(Record()),
        (std::map<std::string, std::string>{{"/acme/web/d", "path_blocked"}}));
    EXPECT_EQ(Status()["changes"], json::array());
  }

  // Hydrating the folder again writes the repository's file, the user's
  // copied into the sync backup first.
  RunResult hydrate = InWs({"workspace", "hydrate", "acme/web"});
  ASSERT_TRUE(Succeeded(hydrate)) << Describe(hydrate);
  EXPECT_EQ(box_.ReadFile(Ws("d")), "2\n");
  std::vector<std::string> kept;
  for (const auto& e :
       fs::recursive_directory_iterator(box_.work() / "ws/.vn/sync-backup")) {
    if (e.is_regular_file() && e.path().filename() == "d")
      kept.push_back(box_.ReadFile(e.path()));
  }
  EXPECT_EQ(kept, std::vector<std::string>{"my own d\n"});
  EXPECT_FALSE(fs::exists(box_.work() / "ws/.vn/refused-paths.json"));
  EXPECT_EQ(Status()["changes"], json::array());
}

// A listed path no checkout can hold does not stop a sync: the other paths
// are written, the path is refused, listed (escaped in the text reports),
// recorded, and never read as a deletion; a later sync still works.
TEST_F(RefusedPathsTest, ASyncLeavesOutAListedPathNoCheckoutCanHold) {
  struct Case {
    std::string name;
    std::string path;
    std::string code;
    std::string shown;  // how text output names it
  };
  const std::vector<Case> cases = {
      {"nul", std::string("/acme/web/n\0l.txt", 17), "invalid_path",
       "/acme/web/n\\x00l.txt"},
      {"vn segment", "/acme/web/x/.vn/state.json", "reserved_path",
       "/acme/web/x/.vn/state.json"},
      {"control characters", "/acme/web/c\x01\r\n/.git/config", "reserved_path",
       "/acme/web/c\\x01\\r\\n/.git/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
    fs::remove_all(box_.work() / "ws");
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    ASSERT_NO_FATAL_FAILURE(
        Land({{"/acme/web/a.txt", "a2\n"}, {c.path, "hostile\n"}}));

    RunResult sync = InWs({"sync", "--json"});
    ASSERT_TRUE(Succeeded(sync)) << Describe(sync);
    json out = OutputJSON(sync);
    EXPECT_EQ(out["updated_paths"], json::array({"/acme/web/a.txt"}))
        << sync.out;
    const std::map<std::string, std::string> want = {{c.path, c.code}};
    EXPECT_EQ(Codes(out["refused_paths"]), want) << sync.out;
    EXPECT_EQ(Codes(Record()), want);
    EXPECT_EQ(box_.ReadFile(Ws("a.txt")), "a2\n");
    json st = Status();
    EXPECT_EQ(st["changes"], json::array()) << st.dump();
    EXPECT_EQ(Codes(st["not_checked_out"]), want) << st.dump();

    // The text reports name the path escaped, each on one line.
    ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a3\n"}}));
    RunResult text = InWs({"sync"});
    ASSERT_TRUE(Succeeded(text)) << Describe(text);
    EXPECT_THAT(text.err, HasSubstr("\n  " + c.shown + ": ")) << text.err;
    EXPECT_EQ(box_.ReadFile(Ws("a.txt")), "a3\n");
    RunResult shown = InWs({"status"});
    ASSERT_TRUE(Succeeded(shown)) << Describe(shown);
    EXPECT_THAT(shown.out, HasSubstr("\n  " + c.shown + ": ")) << shown.out;
    for (const std::string* t : {&text.err, &shown.out}) {
      EXPECT_EQ(t->find_first_of(std::string("\x01\r\0", 3)), std::string::npos)
          << *t;
    }
    ASSERT_NO_FATAL_FAILURE(Land({{c.path, nullptr}}));
  }
}

// When the tree a sync or a move leaves the workspace on no longer has a
// refused path, the user's own file standing there is kept (never removed
// as the old tree's file) and from then on is the user's new file.
TEST_F(RefusedPathsTest, TheUsersFileAtAPathTheTreeDropsIsKept) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  RunResult other = box_.Vn({"init", "acme/web", "other"});
  ASSERT_TRUE(Succeeded(other)) << Describe(other);
  auto create = [&](const std::string& title) {
    RunResult cs = box_.Vn({"create", "-m", title, "--json"}, {.cwd = "other"});
    EXPECT_TRUE(Succeeded(cs)) << Describe(cs);
    return OutputJSON(cs)["changeset_id"].get<std::string>();
  };
  box_.WriteFile(box_.work() / "other/acme/web/a.txt", "a2\n");
  const std::string first = create("first");
  box_.WriteFile(box_.work() / "other/acme/web/sub/.git/config", "evil\n");
  const std::string hostile = create("hostile");

  struct Case {
    std::string name;
    std::function<void()> setup;  // leaves ws with the path refused
    std::vector<std::string> drop;
    std::set<std::string> changes;  // status then: the user's file is new
  };
  const std::vector<Case> cases = {
      {"switch",
       [&] {
         RunResult init = box_.Vn({"init", "--changeset", hostile, "./ws"});
         ASSERT_TRUE(Succeeded(init)) << Describe(init);
       },
       {"switch", first},
       {"added /acme/web/sub/.git/config", "modified /acme/web/a.txt"}},
      {"sync",
       [&] {
         ASSERT_NO_FATAL_FAILURE(
             Land({{"/acme/web/sub/.git/config", "upstream\n"}}));
         RunResult init = box_.Vn({"init", "acme/web", "ws"});
         ASSERT_TRUE(Succeeded(init)) << Describe(init);
         ASSERT_NO_FATAL_FAILURE(
             Land({{"/acme/web/sub/.git/config", nullptr}}));
       },
       {"sync"},
       {"added /acme/web/sub/.git/config"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(box_.work() / "ws");
    ASSERT_NO_FATAL_FAILURE(c.setup());
    ASSERT_EQ(Codes(Record()),
              (std::map<std::string, std::string>{
                  {"/acme/web/sub/.git/config", "reserved_path"}}));
    box_.WriteFile(Ws("sub/.git/config"), "[user]\n\tname = me\n");
    ASSERT_EQ(Status()["changes"], json::array());

    RunResult moved = InWs(c.drop);
    ASSERT_TRUE(Succeeded(moved)) << Describe(moved);
    EXPECT_EQ(box_.ReadFile(Ws("sub/.git/config")), "[user]\n\tname = me\n");
    EXPECT_EQ(Record(), json::array());
    EXPECT_EQ(ChangeSet(Status()), c.changes);
  }
}

}  // namespace
}  // namespace vn::e2e
