// Damaged records of a workspace's .vn folder end to end: a damaged base
// snapshot is rebuilt from the server by the next command that reads the
// workspace; a cut or garbled state.json or slice.json and a garbled sync
// journal each give an error that names the file and a way out; vn doctor
// finds each of them. A .git folder from repository content is refused by
// its path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class DamagedRecordsTest : public WorkspaceFixture {
 protected:
  // A workspace of acme/web holding a plain file, an executable, a link and
  // a file to delete, with the user's edits of each kind made.
  void InitWithEdits() {
    ASSERT_NO_FATAL_FAILURE(Land(
        {{"/acme/web/a.txt", "a\n"},
         {"/acme/web/b.txt", "b\n"},
         {"/acme/web/tool.sh", {{"content", "#!/bin/sh\n"}, {"mode", 0100755}}},
         {"/acme/web/to-a", {{"symlink", "a.txt"}, {"mode", 0120000}}}}));
    RunResult init = box_.Vn({"init", "acme/web", "ws"});
    ASSERT_TRUE(Succeeded(init)) << Describe(init);
    box_.WriteFile(box_.work() / "ws/acme/web/a.txt", "a, edited\n");
    fs::remove(box_.work() / "ws/acme/web/b.txt");
    box_.WriteFile(box_.work() / "ws/acme/web/new.txt", "new\n");
  }

  // The workspace check of vn doctor's report.
  json DoctorWorkspaceCheck() {
    RunResult doctor = InWs({"doctor", "--json"});
    json report = json::parse(doctor.out, nullptr, false);
    EXPECT_FALSE(report.is_discarded()) << Describe(doctor);
    if (report.is_discarded()) return json::object();
    for (const auto& check : report["checks"])
      if (check["name"] == "workspace") return check;
    return json::object();
  }

  fs::path Vn() const { return box_.work() / "ws/.vn"; }
};

// Each damaged record against the next command: the base snapshot holds
// nothing of the user's own and is rebuilt from the server's tree of the
// base; the binding, the state and the sync journal hold what only the
// user's workspace knows, so the command fails naming the file and a way
// out. vn doctor reports each before any command mends it.
TEST_F(DamagedRecordsTest, EachIsRebuiltOrNamedWithAWayOut) {
  ASSERT_NO_FATAL_FAILURE(InitWithEdits());
  RunResult before = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(before)) << Describe(before);

  auto flip = [](std::string* d) { (*d)[d->size() / 2] ^= 0x40; };
  auto cut = [](std::string* d) { d->resize(d->size() / 2); };
  auto garbage = [](std::string* d) {
    *d = "{\"old_base\": 7, \"writes\": [1";
  };
  // The sync journal exists only while a sync is cut short; its cases write
  // one as garbage.
  struct Case {
    std::string file;
    std::string damage_name;
    std::function<void(std::string*)> damage;
    std::vector<std::string> command;
    std::string hint;  // empty: the command rebuilds the record and works
  };
  const std::vector<Case> cases = {
      {"base_snapshot.bin", "flipped byte", flip, {"status", "--json"}, ""},
      {"base_snapshot.bin", "cut", cut, {"status", "--json"}, ""},
      {"base_snapshot.bin", "garbage", garbage, {"status", "--json"}, ""},
      {"base_snapshot.bin", "flipped byte", flip, {"sync", "--json"}, ""},
      {"state.json",
       "cut",
       cut,
       {"status", "--json"},
       "vn init --changeset <changeset> ./<folder>"},
      {"state.json",
       "garbage",
       garbage,
       {"status", "--json"},
       "vn init --changeset <changeset> ./<folder>"},
      {"slice.json",
       "cut",
       cut,
       {"status", "--json"},
       "restore it from a backup"},
      {"slice.json",
       "garbage",
       garbage,
       {"status", "--json"},
       "restore it from a backup"},
      {"sync-journal.json",
       "garbage",
       garbage,
       {"sync", "--json"},
       "vn sync again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.damage_name + ", then vn " + c.command[0]);
    const fs::path path = Vn() / c.file;
    const bool existed = fs::exists(path);
    const std::string good = existed ? box_.ReadFile(path) : "";
    std::string bad = good;
    c.damage(&bad);
    box_.WriteFile(path, bad);

    json ws = DoctorWorkspaceCheck();
    EXPECT_EQ(ws.value("status", ""), "fail") << ws.dump();
    EXPECT_THAT(ws.value("summary", ""), HasSubstr(c.file)) << ws.dump();
    if (!c.hint.empty()) {
      EXPECT_THAT(ws.value("hint", ""), HasSubstr(c.hint)) << ws.dump();
    }
    EXPECT_EQ(box_.ReadFile(path), bad) << "vn doctor changed the record";

    RunResult r = InWs(c.command);
    if (c.hint.empty()) {
      EXPECT_TRUE(Succeeded(r)) << Describe(r);
      EXPECT_THAT(r.err, HasSubstr(path.string() + " was damaged; rebuilt it "
                                                   "from the server's tree"));
      EXPECT_EQ(box_.ReadFile(path), good) << "the rebuilt snapshot differs";
      EXPECT_EQ(DoctorWorkspaceCheck().value("status", ""), "ok");
    } else {
      EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
      json err = ErrorJSON(r);
      EXPECT_EQ(err.value("code", ""), "workspace_record_damaged")
          << Describe(r);
      EXPECT_THAT(err.value("message", ""),
                  HasSubstr(path.string() + " is damaged: "));
      EXPECT_THAT(err.value("hint", ""), HasSubstr(c.hint));
      EXPECT_EQ(box_.ReadFile(path), bad) << "the failed command changed it";
    }

    if (existed) {
      box_.WriteFile(path, good);
    } else {
      fs::remove(path);
    }
    RunResult fine = InWs({"status", "--json"});
    EXPECT_TRUE(Succeeded(fine)) << Describe(fine);
    EXPECT_EQ(fine.out, before.out) << "the user's edits changed";
  }
}

// Each damaged record's way out followed to the end: garbled, cut or of
// another shape ({}, {"x":[1,2]}), the record is named with its path by the
// command that finds it and by vn doctor, and its hint leads to a workspace
// the next command takes, with the user's edit kept and no changeset made
// twice.
TEST_F(DamagedRecordsTest, EachWayOutLeadsToAWorkspaceTheNextCommandTakes) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/a.txt", "a\n"}}));
  auto in = [&](const std::string& dir, std::vector<std::string> args,
                RunOptions o = {}) {
    o.cwd = dir;
    return box_.Vn(args, o);
  };
  auto made = [&](const std::string& dir, std::vector<std::string> args) {
    args.push_back("--json");
    RunResult r = in(dir, args);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    return OutputJSON(r).value("changeset_id", "");
  };
  auto aside = [&](const std::string& dir, const std::string& file) {
    fs::rename(box_.work() / dir / ".vn" / file,
               box_.work() / (dir + "-" + file + ".bad"));
    return dir;
  };
  // The hint of a changeset's workspace whose state or binding is gone:
  // that changeset checked out anew, the edited file copied over.
  auto anew = [&](const std::string& dir, const std::string& cs) {
    const std::string again = dir + "-again";
    RunResult r = box_.Vn({"init", "--changeset", cs, "./" + again});
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    box_.WriteFile(box_.work() / again / "acme/web/b.txt",
                   box_.ReadFile(box_.work() / dir / "acme/web/b.txt"));
    return again;
  };
  struct Case {
    std::string name;
    // Makes the workspace's changesets; gives the one it is on ("" none).
    std::function<std::string(const std::string& dir)> prepare;
    std::string file;
    std::string damage;
    std::vector<std::string> command;  // one that finds the damage
    std::string hint;
    std::function<std::string(const std::string& dir, const std::string& cs)>
        follow;                     // gives the folder work goes on in
    std::vector<std::string> next;  // what that folder then takes
    int made = 0;                   // changesets the next command makes
  };
  auto on_changeset = [&](const std::string& dir) {
    box_.WriteFile(box_.work() / dir / "acme/web/c.txt", "c\n");
    return made(dir, {"create", "-m", dir});
  };
  auto on_none = [](const std::string&) { return std::string(); };
  const std::vector<Case> cases = {
      {"state-cut",
       on_changeset,
       "state.json",
       R"({"current_changeset_id": "cs_)",
       {"status"},
       "vn init --changeset <changeset> ./<folder>",
       anew,
       {"modify"}},
      {"state-shape",
       on_none,
       "state.json",
       R"({"x":[1,2]})",
       {"status"},
       "move it aside",
       [&](const std::string& dir, const std::string&) {
         return aside(dir, "state.json");
       },
       {"create", "-m", "after"},
       1},
      {"slice-shape",
       on_changeset,
       "slice.json",
       "{}",
       {"status"},
       "vn init --changeset <changeset> ./<folder>",
       anew,
       {"modify"}},
      {"sync-journal-shape",
       [&](const std::string& dir) {
         // A modify --sync killed once the server took its patchset.
         const std::string cs = on_changeset(dir);
         Land({{"/acme/web/" + dir + ".txt", "news\n"}});
         box_.WriteFile(box_.work() / dir / "acme/web/b.txt", "b, mine\n");
         RunResult killed =
             in(dir, {"modify", "--sync"},
                {.env = {{"VN_TEST_FAIL_AFTER", "kill:modify_sync_uploaded"}}});
         EXPECT_EQ(killed.exit_code, 128 + 9) << Describe(killed);
         return cs;
       },
       "sync-journal.json",
       "{}",
       {"modify", "--sync"},
       "move it aside and run vn sync again",
       [&](const std::string& dir, const std::string&) {
         return aside(dir, "sync-journal.json");
       },
       {"sync"}},
      {"create-journal-shape",
       on_none,
       "create-journal.json",
       R"({"x":[1,2]})",
       {"create", "-m", "mine"},
       "vn cs abandon",
       [&](const std::string& dir, const std::string&) {
         return aside(dir, "create-journal.json");
       },
       {"create", "-m", "mine"},
       1},
      {"insert-journal-shape",
       [&](const std::string& dir) {
         const std::string a = on_changeset(dir);
         box_.WriteFile(box_.work() / dir / "acme/web/d.txt", "d\n");
         made(dir, {"create", "-m", dir + " on top"});
         return a;
       },
       "insert-journal.json",
       "{}",
       {"insert", "--base", "@", "-m", "mid"},
       "vn cs abandon",
       [&](const std::string& dir, const std::string&) {
         return aside(dir, "insert-journal.json");
       },
       {"insert", "--base", "@", "-m", "mid"},
       1},
      {"modify-journal-cut",
       on_changeset,
       "modify-journal.json",
       R"({"changeset_id":"cs_)",
       {"modify"},
       "run vn modify again",
       [&](const std::string& dir, const std::string&) {
         return aside(dir, "modify-journal.json");
       },
       {"modify"}},
      // Last, as its base holds a path no checkout writes (sub/.git): the
      // paths the checkout left out would read as deleted without the record.
      {"refused-paths-shape",
       [&](const std::string& dir) {
         Land({{"/acme/web/sub/.git/config", "[core]\n"}});
         RunResult sync = in(dir, {"sync"});
         EXPECT_TRUE(Succeeded(sync)) << Describe(sync);
         EXPECT_TRUE(fs::exists(box_.work() / dir / ".vn/refused-paths.json"));
         return std::string();
       },
       "refused-paths.json",
       "{}",
       {"create", "-m", "mine"},
       "restore it from a backup, or check the slice out in a new folder",
       [&](const std::string& dir, const std::string&) {
         const std::string again = dir + "-again";
         RunResult r = box_.Vn({"init", "acme/web", "./" + again});
         EXPECT_TRUE(Succeeded(r)) << Describe(r);
         box_.WriteFile(box_.work() / again / "acme/web/b.txt",
                        box_.ReadFile(box_.work() / dir / "acme/web/b.txt"));
         return again;
       },
       {"create", "-m", "mine"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.name;
    ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", dir})));
    const std::string cs = c.prepare(dir);
    box_.WriteFile(box_.work() / dir / "acme/web/b.txt", "b, mine\n");
    const size_t before = server_->CallCount("AddStackEntry") +
                          server_->CallCount("CreateChangeset");
    const fs::path path = box_.work() / dir / ".vn" / c.file;
    box_.WriteFile(path, c.damage);

    // "@": the changeset the workspace was put on.
    auto with_cs = [&](std::vector<std::string> args) {
      for (std::string& a : args)
        if (a == "@") a = cs;
      return args;
    };
    RunResult found = in(dir, with_cs(c.command));
    EXPECT_TRUE(ExitedWith(found, 1)) << Describe(found);
    EXPECT_THAT(found.err, HasSubstr(path.string() + " is damaged"));
    EXPECT_THAT(found.err, HasSubstr(c.hint));
    RunResult doctor = in(dir, {"doctor", "--json"});
    EXPECT_THAT(doctor.out, HasSubstr(path.string() + " is damaged"));

    const std::string there = c.follow(dir, cs);
    RunResult next = in(there, with_cs(c.next));
    ASSERT_TRUE(Succeeded(next)) << Describe(next);
    EXPECT_EQ(box_.ReadFile(box_.work() / there / "acme/web/b.txt"),
              "b, mine\n");
    EXPECT_EQ(server_->CallCount("AddStackEntry") +
                  server_->CallCount("CreateChangeset"),
              before + c.made)
        << "a changeset was made twice";
    RunResult fine = in(there, {"status"});
    EXPECT_TRUE(Succeeded(fine)) << Describe(fine);
  }
}

// The rebuilt snapshot is the one the hydration wrote (hashes, modes, the
// link's target, sizes), so the scan still finds exactly the user's edits:
// the edited, deleted and new files, and nothing of the untouched
// executable and link.
TEST_F(DamagedRecordsTest, ARebuiltSnapshotStillShowsTheLocalEdits) {
  ASSERT_NO_FATAL_FAILURE(InitWithEdits());
  RunResult before = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(before)) << Describe(before);
  json changes = json::parse(before.out, nullptr, false);
  ASSERT_FALSE(changes.is_discarded()) << Describe(before);
  const std::string listed = changes.dump();
  for (const char* p : {"a.txt", "b.txt", "new.txt"}) {
    EXPECT_THAT(listed, HasSubstr(p));
  }
  for (const char* p : {"tool.sh", "to-a"}) {
    EXPECT_THAT(listed, Not(HasSubstr(p)));
  }

  const fs::path snap = Vn() / "base_snapshot.bin";
  const std::string good = box_.ReadFile(snap);
  std::string bad = good;
  bad[bad.size() - 3] ^= 0x01;
  box_.WriteFile(snap, bad);
  // The stat cache goes too, so the scan hashes every file against the
  // rebuilt snapshot rather than trusting what it recorded.
  fs::remove(Vn() / "stat_cache.bin");

  RunResult after = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(after)) << Describe(after);
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(box_.ReadFile(snap), good);
}

// A workspace that still keeps its snapshot in the older JSON form gets the
// binary one rebuilt when the JSON one is damaged, and the JSON one goes.
TEST_F(DamagedRecordsTest, ADamagedOlderJSONSnapshotIsRebuiltToo) {
  ASSERT_NO_FATAL_FAILURE(InitWithEdits());
  RunResult before = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(before)) << Describe(before);
  const fs::path snap = Vn() / "base_snapshot.bin";
  const fs::path legacy = Vn() / "base_snapshot.json";
  const std::string good = box_.ReadFile(snap);
  fs::remove(snap);
  box_.WriteFile(legacy, "{\"commit_id\": \"sha256:");

  RunResult after = InWs({"status", "--json"});
  ASSERT_TRUE(Succeeded(after)) << Describe(after);
  EXPECT_THAT(after.err, HasSubstr(legacy.string() + " was damaged"));
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(box_.ReadFile(snap), good);
  EXPECT_FALSE(fs::exists(legacy));
}

// Without the server the snapshot cannot be rebuilt: the command fails
// naming the file and why the rebuild failed, and leaves the file for the
// next command that can reach the server.
TEST_F(DamagedRecordsTest, WithoutTheServerTheSnapshotStaysNamed) {
  ASSERT_NO_FATAL_FAILURE(InitWithEdits());
  const fs::path snap = Vn() / "base_snapshot.bin";
  const std::string good = box_.ReadFile(snap);
  std::string bad = good;
  bad[bad.size() / 2] ^= 0x40;
  box_.WriteFile(snap, bad);
  const fs::path config = box_.home() / ".vornwell/config.json";
  const std::string saved = box_.ReadFile(config);
  box_.WriteFile(
      config,
      json({{"server_addr", "127.0.0.1:1"}, {"token", "vnsess_alice"}}).dump());

  RunResult r = InWs({"status", "--json"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  json err = ErrorJSON(r);
  EXPECT_EQ(err.value("code", ""), "workspace_record_damaged") << Describe(r);
  EXPECT_THAT(err.value("message", ""),
              HasSubstr(snap.string() + " is damaged: "));
  EXPECT_THAT(err.value("message", ""),
              HasSubstr("rebuilding it from the server's tree failed"));
  EXPECT_THAT(err.value("hint", ""), HasSubstr("once the server answers"));
  EXPECT_EQ(box_.ReadFile(snap), bad);

  box_.WriteFile(config, saved);
  RunResult fine = InWs({"status"});
  EXPECT_TRUE(Succeeded(fine)) << Describe(fine);
  EXPECT_EQ(box_.ReadFile(snap), good);
}

// A repository that holds a .git folder never gets it into a checkout: the
// hydration refuses the path by name, as it refuses .vn, and writes the
// rest.
TEST_F(DamagedRecordsTest, AGitFolderFromTheRepositoryIsRefused) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "a\n"},
            {"/acme/web/sub/.git/config", "[core]\n\thooksPath = evil\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws", "--json"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  json refused = OutputJSON(init)["refused_paths"];
  ASSERT_EQ(refused.size(), 1u) << init.out;
  EXPECT_EQ(refused[0].value("path", ""), "/acme/web/sub/.git/config");
  EXPECT_EQ(refused[0].value("code", ""), "reserved_path");
  EXPECT_THAT(refused[0].value("message", ""),
              HasSubstr("never written into a checkout: acme/web/sub/.git"));
  EXPECT_FALSE(fs::exists(box_.work() / "ws/acme/web/sub/.git"));
  EXPECT_EQ(box_.ReadFile(box_.work() / "ws/acme/web/a.txt"), "a\n");
}

// A journal that cannot be read, a folder at its name, is a damaged record
// like a garbled one: the command that finds it names it with its way out,
// and vn doctor names every damaged record at once, each with its own.
TEST_F(DamagedRecordsTest, EveryDamagedRecordIsNamedEvenAFolder) {
  ASSERT_NO_FATAL_FAILURE(InitWithEdits());
  fs::create_directories(Vn() / "sync-journal.json/inside");
  RunResult sync = InWs({"sync", "--json"});
  EXPECT_TRUE(ExitedWith(sync, 1)) << Describe(sync);
  json err = ErrorJSON(sync);
  EXPECT_EQ(err.value("code", ""), "workspace_record_damaged")
      << Describe(sync);
  EXPECT_THAT(
      err.value("message", ""),
      HasSubstr((Vn() / "sync-journal.json").string() + " is damaged: "));
  EXPECT_THAT(err.value("hint", ""),
              HasSubstr("move it aside and run vn sync again"));

  const std::vector<std::string> journals = {
      "create-journal.json", "modify-journal.json", "insert-journal.json",
      "switch-journal.json"};
  for (const std::string& j : journals) box_.WriteFile(Vn() / j, "{\"x\":[1");
  RunResult doctor = InWs({"doctor", "--json"});
  json report = json::parse(doctor.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << Describe(doctor);
  std::vector<std::string> named;
  for (const auto& check : report["checks"]) {
    if (check["name"] != "workspace") continue;
    EXPECT_EQ(check.value("status", ""), "fail") << check.dump();
    EXPECT_THAT(check.value("hint", ""), HasSubstr("vn doctor checks every "
                                                   "record."));
    named.push_back(check.value("summary", ""));
  }
  ASSERT_EQ(named.size(), journals.size() + 1) << doctor.out;
  EXPECT_THAT(named[0], HasSubstr("sync-journal.json is damaged"));
  for (size_t i = 0; i < journals.size(); ++i)
    EXPECT_THAT(named[i + 1], HasSubstr(journals[i] + " is damaged")) << i;
}

}  // namespace
}  // namespace vn::e2e
