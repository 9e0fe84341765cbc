// The lazy-workspace commands run as the real vn against the test server,
// on lazy workspaces made by the lazy file system's writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/objectid/objectid.h"
#include "testing/e2e/lazy_fixture.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The listing expects "3 files" and the fetch test expects "3 files (17 B)", which is 6 + 5 + 6
// bytes, so a file added here or a changed length changes those expectations too.
const std::map<std::string, std::string> kFiles = {
    {"/acme/web/a.txt", "alpha\n"},
    {"/acme/web/b.txt", "beta\n"},
    {"/acme/web/dir/c.txt", "gamma\n"},
};

// The layer's edits without the local files that hold their contents.
std::vector<lazyfs::Edit> Plain(std::vector<lazyfs::Edit> edits) {
  // Two reads of the same layer may name different local files for equal contents. With that field
  // emptied, == compares what the edits say rather than where their bytes lie. The list is taken
  // by value, so the caller's edits keep their paths.
  for (auto& e : edits) e.local_path.clear();
  return edits;
}

// An error object without a "code" gives an empty string here, so the comparison in the test fails
// with a readable message instead of throwing for the missing key.
std::string Code(const RunResult& r) {
  return ErrorJSON(r).value("code", std::string());
}

class LazyCliTest : public LazyFixture {};

// No daemon is started in this test, so each command has to answer from the records on disk. The
// ids differ because the id names the folder that holds a workspace's state, and two workspaces
// cannot share one.
TEST_F(LazyCliTest, ListStatusTopAndChanges) {
  auto a = Workspace(kFiles, "a", "00000000000000aa");
  auto b = Workspace(kFiles, "b", "00000000000000bb");
  auto list = box_.Vn({"mount", "list"});
  ASSERT_TRUE(Succeeded(list)) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr("00000000000000aa  acme:web  " +
                                  a->mount_path() + "  (not mounted, 3 files"));
  EXPECT_THAT(list.out, HasSubstr("00000000000000bb  acme:web  " +
                                  b->mount_path()));
  auto json = box_.Vn({"mount", "list", "--json"});
  ASSERT_TRUE(Succeeded(json)) << Describe(json);
  EXPECT_EQ(OutputJSON(json)["workspaces"].size(), 2u);
  // Nothing is mounted, so the workspace's tree does not show on disk. The folder is made by hand
  // to give the command a place to start in, and the status then has to find the workspace at "a"
  // from two levels below it.
  std::filesystem::create_directories(box_.work() / "a/acme/web");
  auto status = box_.Vn({"mount", "status"}, {.cwd = "a/acme/web"});
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  EXPECT_THAT(status.out, StartsWith("acme:web at " + a->mount_path() +
                                     ": not mounted\n"));
  // Both commands need a running mount. They have to fail with the same code and the same hint,
  // whose offers are tried out at the end of the test.
  for (auto args : {std::vector<std::string>{"mount", "top", "--json"},
                    std::vector<std::string>{"mount", "changes", "--json"}}) {
    auto r = box_.Vn(args, {.cwd = "a"});
    EXPECT_EQ(Code(r), "not_mounted") << Describe(r);
    EXPECT_EQ(ErrorJSON(r).value("hint", ""),
              "This build of vn does not serve lazy workspaces, so it is "
              "never mounted; vn mount status " +
                  a->mount_path() +
                  " shows its record, and vn status in it lists its local "
                  "edits.");
  }
  // Run without a cwd, the command starts outside both workspaces and gets no path, so there is no
  // workspace to report on.
  auto none = box_.Vn({"mount", "status", "--json"});
  EXPECT_EQ(Code(none), "not_a_lazy_workspace") << Describe(none);
  // What the hint offers instead works without a mount.
  ASSERT_TRUE(a->Write("/acme/web/a.txt", "mine\n"));
  auto offline = box_.Vn({"status"}, {.cwd = "a"});
  EXPECT_TRUE(Succeeded(offline)) << Describe(offline);
  EXPECT_THAT(offline.out, HasSubstr("a.txt"));
}

// A workspace whose mount.json cannot be read is listed as damaged with the
// command that removes it, and that command (given its id) removes it.
TEST_F(LazyCliTest, DamagedRecordsAreListedAndCanBeDiscarded) {
  // The three workspaces become one healthy record and two kinds of damage: "b" gets JSON cut off
  // inside a string, which cannot be decoded, and "c" gets a copy of the record of "a", which
  // decodes well but carries the id ending in aa inside the folder ending in cc.
  auto good = Workspace(kFiles, "a", "00000000000000aa");
  auto torn = Workspace(kFiles, "b", "00000000000000bb");
  auto other = Workspace(kFiles, "c", "00000000000000cc");
  box_.WriteFile(torn->StateDir() + "/mount.json", "{\"id\": \"000000");
  std::filesystem::copy_file(
      good->StateDir() + "/mount.json", other->StateDir() + "/mount.json",
      std::filesystem::copy_options::overwrite_existing);
  // A folder that holds no record yet is a workspace still being made.
  std::filesystem::create_directories(mounts_ + "/00000000000000dd");

  auto list = box_.Vn({"mount", "list"});
  ASSERT_TRUE(Succeeded(list)) << Describe(list);
  EXPECT_THAT(list.out, HasSubstr("00000000000000aa  acme:web  "));
  for (const std::string id : {"00000000000000bb", "00000000000000cc"}) {
    EXPECT_THAT(list.out, HasSubstr(id + "  damaged ("));
    EXPECT_THAT(list.out, HasSubstr("vn mount discard " + id +
                                    " --yes removes it\n"));
  }
  EXPECT_THAT(list.out, ::testing::Not(HasSubstr("00000000000000dd")));
  auto json = box_.Vn({"mount", "list", "--json"});
  ASSERT_TRUE(Succeeded(json)) << Describe(json);
  const auto entries = OutputJSON(json)["workspaces"];
  // The folder ending in dd has no record and is not counted, which leaves three. The checks below
  // go by index and so rely on the list being ordered by id: aa, bb, cc.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[0].contains("damaged"));
  EXPECT_EQ(entries[1]["id"], "00000000000000bb");
  EXPECT_EQ(entries[1]["damaged"], true);
  EXPECT_THAT(entries[1]["problem"].get<std::string>(),
              HasSubstr("decode mount record"));
  EXPECT_EQ(entries[1]["remove_command"],
            "vn mount discard 00000000000000bb --yes");
  EXPECT_THAT(entries[2]["problem"].get<std::string>(),
              HasSubstr("does not match"));

  // Its id is taken for the id it is, never for a folder.
  auto status = box_.Vn({"mount", "status", "00000000000000bb", "--json"});
  EXPECT_EQ(Code(status), "workspace_damaged") << Describe(status);
  EXPECT_THAT(ErrorJSON(status).value("hint", ""),
              HasSubstr("vn mount discard 00000000000000bb --yes"));
  // Without --yes the command has to stop before it deletes anything, so the state folder is
  // checked between this run and the confirmed one.
  auto ask = box_.Vn({"mount", "discard", "00000000000000bb", "--json"});
  EXPECT_EQ(Code(ask), "confirmation_required") << Describe(ask);
  EXPECT_TRUE(std::filesystem::exists(torn->StateDir()));
  auto gone = box_.Vn({"mount", "discard", "00000000000000bb", "--yes"});
  ASSERT_TRUE(Succeeded(gone)) << Describe(gone);
  EXPECT_EQ(gone.out, "discarded damaged lazy workspace 00000000000000bb\n");
  EXPECT_FALSE(std::filesystem::exists(torn->StateDir()));
  EXPECT_TRUE(std::filesystem::exists(good->StateDir()));
  auto after = box_.Vn({"mount", "list", "--json"});
  // The healthy workspace and the one with the copied record remain: discarding one damaged
  // workspace leaves the other damaged one listed.
  EXPECT_EQ(OutputJSON(after)["workspaces"].size(), 2u) << Describe(after);
}

// Each way of getting a lazy workspace served has to end in the same code, message and hint, so
// that a user meets one answer whichever command was tried.
TEST_F(LazyCliTest, MountUnsupportedRoads) {
  auto ws = Workspace(kFiles);
  const std::string msg = "this build of vn does not serve lazy workspaces";
  struct Road {
    std::vector<std::string> args;
    std::string cwd;
  };
  for (const Road& r :
       {Road{{"mount", "acme/web", "fresh", "--json"}, ""},
        Road{{"init", "--lazy", "acme/web", "fresh2", "--json"}, ""},
        Road{{"mountd", "--json"}, ""},
        Road{{"mountd", "--takeover", "--json"}, ""},
        Road{{"mount", "restart", "--json"}, ""},
        Road{{"fork", "1", "../forked", "--json"}, "ws"}}) {
    // The fork names checkpoint 1, so one is taken first. The workspace has no edits at this
    // point, and a checkpoint of none still has to succeed.
    if (r.args[0] == "fork") {
      ASSERT_TRUE(Succeeded(box_.Vn({"checkpoint"}, {.cwd = r.cwd})));
    }
    auto got = box_.Vn(r.args, {.cwd = r.cwd});
    const std::string what = ::testing::PrintToString(r.args);
    EXPECT_EQ(Code(got), "mount_unsupported") << what << Describe(got);
    EXPECT_EQ(ErrorJSON(got).value("message", ""), msg) << what;
    EXPECT_EQ(ErrorJSON(got).value("hint", ""), "Use vn init for a full checkout.")
        << what;
  }
  // No workspace was left behind by the runs that would have made one.
  std::vector<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(mounts_)) {
    ids.push_back(e.path().filename().string());
  }
  // The one id left is that of the workspace the test made itself; a refused run that had written
  // a record would show up as a second name.
  EXPECT_THAT(ids, ::testing::ElementsAre("00000000000000aa"));
  EXPECT_TRUE(std::filesystem::is_directory(box_.work() / "fresh"));
  EXPECT_TRUE(std::filesystem::is_directory(box_.work() / "forked"));
}

// A bare rewind goes to the newest checkpoint and first saves the state it replaces as another
// one. Two in a row therefore swap two states: "one" is checkpoint 1, the first rewind saves "two"
// as checkpoint 2, and the second goes back to 2 and saves "one" as checkpoint 3.
TEST_F(LazyCliTest, CheckpointRewindAndRewindAgain) {
  auto ws = Workspace(kFiles);
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "one\n"));
  ASSERT_TRUE(ws->Remove("/acme/web/b.txt"));
  auto cp = box_.Vn({"checkpoint", "-m", "first try"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(cp)) << Describe(cp);
  EXPECT_EQ(cp.out,
            "checkpoint 1: 2 edits; vn rewind 1 puts the workspace back to it\n");
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "two\n"));

  // Without a mount the rewind stops before it writes anything.
  auto down = box_.Vn({"rewind", "--json"}, {.cwd = "ws"});
  EXPECT_EQ(Code(down), "lazy_workspace_not_mounted") << Describe(down);
  // The count is still 1, so the refused rewind did not even save the current state. A restore
  // without a mount differs here: it leaves a checkpoint behind.
  EXPECT_EQ(Checkpoints(*ws).size(), 1u);

  // The daemon serves for as long as this object lives, so it has to stay in scope until the last
  // rewind has run.
  auto daemon = Daemon(ws.get());
  auto back = box_.Vn({"rewind"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(back)) << Describe(back);
  EXPECT_THAT(back.out, StartsWith("rewound to checkpoint 1 (2 edits)"));
  auto edits = *ws->Edits();
  // The edits come ordered by path: index 0 is the rewritten a.txt and index 1 the deleted b.txt.
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].content_hash, objectid::RawContentHash("one\n"));
  EXPECT_EQ(edits[1].op, "delete");
  // What it replaced is checkpoint 2; rewinding again brings it back.
  auto list = box_.Vn({"checkpoint", "list", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(list)) << Describe(list);
  // The JSON list runs from oldest to newest, so index 1 is checkpoint 2. The text list checked at
  // the end runs the other way and starts with 3.
  EXPECT_EQ(OutputJSON(list)["checkpoints"][1]["message"], "before vn rewind");
  auto again = box_.Vn({"rewind"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_THAT(again.out, StartsWith("rewound to checkpoint 2 (2 edits)"));
  edits = *ws->Edits();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].content_hash, objectid::RawContentHash("two\n"));
  EXPECT_EQ(edits[1].op, "delete");
  auto text = box_.Vn({"checkpoint", "list"}, {.cwd = "ws"});
  EXPECT_THAT(text.out, StartsWith("3\t"));
}

TEST_F(LazyCliTest, FetchFillsTheCacheForOfflineWork) {
  auto ws = Workspace(kFiles);
  for (const auto& [p, c] : kFiles) {
    // The cached object's path comes from its hash: the first seven characters are skipped, the
    // next two name the folder, and all that follows, those two included, names the file. Removing
    // a file that is not there raises no error, so if this layout changes, the mistake shows as a
    // wrong "already here" count below.
    std::filesystem::remove(cache_ + "/objects/sha256/" +
                            objectid::RawContentHash(c).substr(7, 2) + "/" +
                            objectid::RawContentHash(c).substr(7));
  }
  auto fetch = box_.Vn({"fetch"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(fetch)) << Describe(fetch);
  EXPECT_EQ(fetch.out, "fetched 3 files (17 B); 0 were already here\n");
  // A path that names nothing of the workspace is a mistake, not 0 files,
  // even beside one that names something.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"fetch", "acme/web/nope.txt", "--json"},
        std::vector<std::string>{"fetch", "acme/web/dir", "acme/web/di",
                                 "--json"},
        std::vector<std::string>{"fetch", ws->mount_path() + "/acme/x",
                                 "--json"}}) {
    // "acme/web/di" is the start of the name "dir" but no path of its own, so matching by
    // characters instead of whole path parts would let it through. It also stands beside a valid
    // path, which must not hide the mistake.
    auto r = box_.Vn(args, {.cwd = "ws"});
    EXPECT_EQ(Code(r), "path_not_found") << Describe(r);
    EXPECT_THAT(ErrorJSON(r).value("message", ""),
                HasSubstr(" names nothing in the lazy workspace at " +
                          ws->mount_path()));
  }
  auto named = box_.Vn({"fetch", "acme/web/dir", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(named)) << Describe(named);
  // The folder holds one file, c.txt, which the first fetch already brought in, so this number
  // counts the files named and not those downloaded.
  EXPECT_EQ(OutputJSON(named)["files"], 1);
  // Everything that needs the server has to come before this line. The fetch after it succeeds
  // because all three contents are in the cache.
  server_->Stop();
  auto again = box_.Vn({"fetch", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["already_cached"], 3);
  // Offline: the workspace's edits and contents come from the disk.
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "offline\n"));
  auto cp = box_.Vn({"checkpoint", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(cp)) << Describe(cp);
  EXPECT_EQ(OutputJSON(cp)["edits"], 1);
}

TEST_F(LazyCliTest, RestoreAndDiscard) {
  auto ws = Workspace(kFiles);
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "mine\n"));
  ASSERT_TRUE(ws->Write("/acme/web/new.txt", "new\n"));
  // Unlike the rewind, a restore saves the current edits before it finds that it cannot go on: the
  // command fails, yet one checkpoint with both edits is there afterwards.
  auto down = box_.Vn({"restore", "--all", "--json"}, {.cwd = "ws"});
  EXPECT_EQ(Code(down), "restore_failed") << Describe(down);
  ASSERT_EQ(Checkpoints(*ws).size(), 1u);
  EXPECT_EQ(Checkpoints(*ws)[0]["message"], "before vn restore");
  auto daemon = Daemon(ws.get());
  auto typo =
      box_.Vn({"restore", "acme/web/nosuch.txt", "--json"}, {.cwd = "ws"});
  EXPECT_EQ(Code(typo), "path_not_found") << Describe(typo);
  // Two edits exist and one path is named, so the message has to speak of 1 edit; the new file is
  // not part of what is undone.
  auto up = box_.Vn({"restore", "acme/web/a.txt"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(up)) << Describe(up);
  EXPECT_EQ(up.out,
            "undid 1 local edit under acme/web/a.txt; it matches the base "
            "again\n");
  // The daemon is ended first, so the discard works on a workspace that nothing serves. It is then
  // named in two ways: by its id for the refused run and by its folder for the confirmed one.
  daemon.reset();
  auto confirm = box_.Vn({"mount", "discard", ws->id(), "--json"});
  EXPECT_EQ(Code(confirm), "confirmation_required") << Describe(confirm);
  auto gone = box_.Vn({"mount", "discard", "ws", "--yes", "--json"});
  ASSERT_TRUE(Succeeded(gone)) << Describe(gone);
  EXPECT_EQ(OutputJSON(gone)["discarded"], true);
  EXPECT_FALSE(std::filesystem::exists(ws->StateDir()));
}

// Redirects are settings of the workspace and need no mount: adding, listing and removing all run
// without a daemon, and the list says "mounted": false.
TEST_F(LazyCliTest, Redirects) {
  auto ws = Workspace(kFiles);
  auto add = box_.Vn({"mount", "redirect", "add", "acme/web/build"},
                     {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(add)) << Describe(add);
  EXPECT_THAT(add.out, StartsWith("configured redirect acme/web/build (auto -> "));
  auto list = box_.Vn({"mount", "redirect", "list", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(list)) << Describe(list);
  EXPECT_EQ(OutputJSON(list)["redirects"][0]["path"], "acme/web/build");
  EXPECT_EQ(OutputJSON(list)["mounted"], false);
  auto rm = box_.Vn({"mount", "redirect", "remove", "acme/web/build"},
                    {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(rm)) << Describe(rm);
  auto empty = box_.Vn({"mount", "redirect", "list"}, {.cwd = "ws"});
  EXPECT_EQ(empty.out, "no redirects configured for acme:web (" +
                           ws->mount_path() + ")\n");

  // A word that names no subcommand gets the group's help.
  auto bogus = box_.Vn({"mount", "redirect", "bogus"}, {.cwd = "ws"});
  EXPECT_TRUE(ExitedWith(bogus, 1)) << Describe(bogus);
  EXPECT_THAT(bogus.out, HasSubstr("vn mount redirect [command]"));
  EXPECT_THAT(bogus.err, HasSubstr("missing mount redirect subcommand"));

  // A build that cleans its output folder deletes what the target holds:
  // neither the home folder nor any workspace's state may be one.
  auto other = Workspace(kFiles, "other", "00000000000000bb");
  for (const std::string& target :
       {box_.home().string(), box_.root().string(),
        other->StateDir() + "/out", mounts_}) {
    // The targets cover the home folder, the sandbox's root, a folder inside another workspace's
    // state and the folder that holds the state of all workspaces. Refusing exact matches alone
    // would miss the third, which lies below a state folder and does not exist.
    auto r = box_.Vn({"mount", "redirect", "add", "acme/web/build", "--target",
                      target, "--json"},
                     {.cwd = "ws"});
    EXPECT_EQ(Code(r), "invalid_redirect") << target << Describe(r);
  }
  // This target lies below the sandbox's root, which was itself refused just before, so the check
  // must not turn down everything under a refused folder.
  auto fine = box_.Vn({"mount", "redirect", "add", "acme/web/build",
                       "--target", (box_.root() / "out").string()},
                      {.cwd = "ws"});
  EXPECT_TRUE(Succeeded(fine)) << Describe(fine);
}

TEST_F(LazyCliTest, StatusCreateAndModifyThroughTheDaemon) {
  auto ws = Workspace(kFiles);
  auto daemon = Daemon(ws.get());
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "changed\n"));
  auto status = box_.Vn({"status", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  EXPECT_EQ(OutputJSON(status)["changes"][0]["path"], "/acme/web/a.txt");
  EXPECT_EQ(OutputJSON(status)["changes"][0]["kind"], "modified");
  auto create = box_.Vn({"create", "-m", "lazy change", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(create)) << Describe(create);
  ASSERT_TRUE(ws->Write("/acme/web/b.txt", "more\n"));
  auto modify = box_.Vn({"modify", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(modify)) << Describe(modify);
  // Modify adds to the changeset that create made instead of opening another: the id stays the
  // same and the patchset number goes to 2.
  EXPECT_EQ(OutputJSON(modify)["patchset_number"], 2);
  EXPECT_EQ(OutputJSON(modify)["changeset_id"], OutputJSON(create)["changeset_id"]);
  // The workspace commands read the edits from the mount, never the disk.
  for (const auto& op : daemon->Ops()) EXPECT_EQ(op, "edits");
}

// Killed at any moment, a checkpoint leaves the list as it was or with one
// whole checkpoint more.
TEST_F(LazyCliTest, KilledCheckpointsLeaveWholeCheckpoints) {
  auto ws = Workspace(kFiles);
  // These 40 files and a.txt make the 41 edits that every checkpoint below must hold. Their
  // contents also give the command more to write, and so more moments at which a kill can hit it.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(ws->Write("/acme/web/f" + std::to_string(i), std::string(4096, 'x')));
  }
  // The kill moments are spread over the time one whole checkpoint takes
  // here, so a loaded machine moves them along instead of killing every run
  // before it could write anything.
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "measured"));
  const auto started = std::chrono::steady_clock::now();
  auto measured = box_.Vn({"checkpoint"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(measured)) << Describe(measured);
  const double whole_run =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  // Read after the measured run, so that its checkpoint is part of the starting count and not
  // taken for the work of the first round.
  size_t before = Checkpoints(*ws).size();
  int whole = 0;
  // Ten rounds from an early kill to past a whole run; while none has
  // finished, later rounds wait longer still.
  for (int round = 0; round < 10 || (whole == 0 && round < 20); ++round) {
    ASSERT_TRUE(ws->Write("/acme/web/a.txt", "round " + std::to_string(round)));
    // With a whole run of 0.5 s the kill comes after 0.06 s in round 0, 0.6 s in round 9 and 1.2 s
    // in round 19. The floor of 0.04 s applies when a run is very short.
    const std::string delay =
        std::to_string(std::max(0.04, whole_run * 0.12 * (round + 1)));
    // KILL cannot be caught, so the command gets no chance to tidy up. The exit code is not
    // checked, because being killed and finishing in time are both valid outcomes.
    box_.Run("timeout", {"-s", "KILL", delay, VnBinary().string(), "checkpoint"},
             {.cwd = "ws"});
    auto list = Checkpoints(*ws);
    for (const auto& cp : list) {
      // This has to stop the test before the next line looks up "edits" in something that is not
      // an object.
      ASSERT_TRUE(cp.is_object()) << "round " << round << ": a torn checkpoint";
      EXPECT_EQ(cp["edits"].size(), 41u);
    }
    EXPECT_TRUE(list.size() == before || list.size() == before + 1);
    if (list.size() > before) ++whole;
    // The count moves along with the list, so a checkpoint is credited to the round that wrote it
    // and not again to later ones.
    before = list.size();
  }
  EXPECT_GT(whole, 0) << "no run lasted long enough to write a checkpoint";
  // Iterating over a folder that does not exist would throw, hence the early return.
  if (!std::filesystem::exists(ws->StateDir() + "/checkpoints")) return;
  auto names = std::filesystem::directory_iterator(ws->StateDir() + "/checkpoints");
  for (const auto& e : names) {
    // An empty file is accepted under another name, but a name ending in .json has to stand for
    // written contents.
    EXPECT_FALSE(e.path().filename().string().ends_with(".json") &&
                 e.file_size() == 0);
  }
}

TEST_F(LazyCliTest, KilledRewindsLeaveTheLayerBeforeOrAfter) {
  auto ws = Workspace(kFiles);
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "checkpointed\n"));
  ASSERT_TRUE(Succeeded(box_.Vn({"checkpoint"}, {.cwd = "ws"})));
  auto daemon = Daemon(ws.get());
  // Read once, while the layer still equals checkpoint 1. No round writes this text, so the states
  // before and after a rewind can be told apart in each round.
  const auto target = Plain(*ws->Edits());
  int switched = 0;
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(ws->Write("/acme/web/a.txt", "now " + std::to_string(round)));
    const auto now = Plain(*ws->Edits());
    const size_t before = Checkpoints(*ws).size();
    const std::string delay = std::to_string(0.05 * (round + 1));
    // The checkpoint is named because each completed switch adds a newer one, and a bare rewind
    // would go to that instead. The kill comes after 0.05 s in the first round and 0.5 s in the
    // last.
    box_.Run("timeout",
             {"-s", "KILL", delay, VnBinary().string(), "rewind", "1"},
             {.cwd = "ws"});
    // The kill hits the command, not the daemon, which may still be at work on its request. The
    // layer is read after this call so that it is not seen halfway through.
    daemon->Settle();
    const auto after = Plain(*ws->Edits());
    const auto list = Checkpoints(*ws);
    for (const auto& cp : list) ASSERT_TRUE(cp.is_object()) << "torn checkpoint";
    const bool layer_before = after == now, layer_after = after == target;
    EXPECT_TRUE(layer_before || layer_after) << "round " << round;
    if (layer_after) {
      ++switched;
      // The replaced state was saved first.
      ASSERT_EQ(list.size(), before + 1) << "round " << round;
      EXPECT_EQ(list.back()["message"], "before vn replaced the workspace's files");
    } else {
      // A kill between saving the old state and switching the layer leaves one checkpoint more
      // with the edits unchanged, so both counts are right here.
      EXPECT_TRUE(list.size() == before || list.size() == before + 1);
    }
  }
  // If each kill came too early, the loop would pass without having tested a switch at all.
  EXPECT_GT(switched, 0) << "no rewind lasted long enough to switch";
}

TEST_F(LazyCliTest, ConcurrentCheckpointsGetDistinctNumbers) {
  auto ws = Workspace(kFiles);
  ASSERT_TRUE(ws->Write("/acme/web/a.txt", "x\n"));
  const std::string vn = VnBinary().string();
  std::string script;
  // The "&" starts all eight at once, so they compete for the next number. A plain "wait" succeeds
  // whatever its jobs returned, so a failed checkpoint shows in the count of 8 below and not in
  // the script's exit code.
  for (int i = 0; i < 8; ++i) script += vn + " checkpoint -m p" + std::to_string(i) + " & ";
  script += "wait";
  auto r = box_.Run("sh", {"-c", script}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  auto list = Checkpoints(*ws);
  ASSERT_EQ(list.size(), 8u);
  // Numbers have to run from 1 to 8 without a gap or a repeat; two runs that took the same number
  // would break this or the count.
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i]["number"], i + 1);
}

}  // namespace
}  // namespace vn::e2e
