#include "cli/internal/cmd/checkpoint/checkpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/checkpoint/internal.h"
#include "core/objectid/objectid.h"
#include "platform/fs.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::checkpoint {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Names both the workspace handle and its state folder under the mounts root, so the fork test can
// tell the source's folder from the new one.
const std::string kID = "00000000000000aa";

// Gives the hash under which the object cache files these bytes, so a test can name content
// without storing it first.
std::string H(std::string_view s) { return objectid::RawContentHash(s); }

// Returns an empty string for an error that carries no user error, so a comparison with an
// expected code fails instead of dereferencing nothing.
std::string CodeOf(const vn::Error& e) {
  auto u = clibase::AsError(e);
  return u ? u->code : "";
}

// The default mode is that of a regular file. Deletes get it too, which does no harm to tests that
// look only at the op and path.
v1::FileEdit FE(std::string op, std::string path, std::string hash = "",
                uint32_t mode = 0100644) {
  v1::FileEdit e;
  e.set_op(op);
  e.set_path(path);
  e.set_content_hash(hash);
  e.set_mode(mode);
  return e;
}

// Answers with a default Config, so commands get past their config read although the fixture
// writes no slice.json.
class App : public testutil::FakeApp {
 public:
  Result<Config> ReadWorkspaceConfig() override { return Config{}; }
};

// A workspace directory with the edited files, a state folder and a cache;
// the edits the workspace reports are set by each test.
struct World {
  // Members are initialized in this order, and the cache is opened inside tmp, so tmp has to stay
  // ahead of it.
  testutil::TempDir tmp;
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<::vn::cache::ObjectCache> cache =
      *::vn::cache::ObjectCache::New(tmp / "cache");
  std::vector<v1::FileEdit> reported;
  Deps deps;
  LazyHandle handle;

  World() {
    app->dir = tmp / "ws";
    platform::MkdirAll(app->dir, 0755);
    handle.id = kID;
    handle.root = app->dir;
    handle.rec.id = kID;
    handle.rec.base_commit = "c1";
    // The lambdas below capture this, so a World must stay where it was built; a copy would still
    // read the first one's fields. MountStateDir is left unset, which sends state folder lookups
    // through the fallback on MountsRoot.
    deps.MountsRoot = [this] { return tmp / "mounts"; };
    deps.ObjectCache = [this]() -> Result<ObjectCachePtr> { return cache; };
    // Reads the list at call time, so a test changes the workspace's edits simply by assigning
    // reported. The snapshot is ignored.
    deps.ReportedEditsFromSnapshot = [this](const Context&, LazyHandle&,
                                            const std::any&, const Config&)
        -> Result<ReportedEdits> { return ReportedEdits{reported, {}}; };
    deps.CurrentLazyWorkspace =
        [this](const std::string&) -> Result<std::optional<LazyHandle>> {
      // Hands out a fresh copy on each call: a test that changes handle.rec between commands
      // affects the next command, while a command's own changes to its handle are lost.
      return std::optional<LazyHandle>(handle);
    };
  }
  std::string Dir() const { return CheckpointDir(kID, deps); }
  Result<Taken> Take(bool automatic, std::string_view msg = "") {
    return TakeCheckpoint(*app, Context::Background(), handle, msg, automatic,
                          deps, {});
  }
  // Gives the numbers in the order the store lists them. A file that does not decode is missing
  // here, though its number is still taken on disk.
  std::vector<int64_t> Numbers() {
    std::vector<int64_t> out;
    auto list = ListCheckpoints(kID, deps);
    for (const auto& r : *list) out.push_back(r.number);
    return out;
  }
};

// Follows one store through five takes, of which three write: the first gets 1, the changed
// automatic one 2 and the empty manual one 3. The two skipped takes use up no number.
TEST(StoreTest, TakesListsAndDeduplicates) {
  World w;
  testutil::WriteFile(w.app->dir + "/acme/a", "aaa");
  // No file exists at /acme/c. It shares its hash with /acme/a, so the content stored for the one
  // serves the other. The op is deliberately neither upsert nor delete, to show how others are
  // recorded.
  w.reported = {FE("upsert", "/acme/a", H("aaa")), FE("delete", "/acme/b"),
                FE("rename", "/acme/c", H("aaa"))};
  // A manual checkpoint without a message; the contents go to the cache.
  auto first = w.Take(false);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->written);
  EXPECT_EQ(first->record.number, 1);
  EXPECT_TRUE(w.cache->Exists(H("aaa")));
  const std::string file = testutil::ReadAll(w.Dir() + "/1.json");
  EXPECT_THAT(file, HasSubstr("\"base_commit\": \"c1\""));
  // Empty or false optional fields are left out of the file, whereas the JSON that the list
  // command prints has them.
  EXPECT_THAT(file, ::testing::Not(HasSubstr("\"message\"")));
  EXPECT_THAT(file, ::testing::Not(HasSubstr("\"auto\"")));
  EXPECT_EQ(first->record.edits[2].op, "upsert") << "every write is an upsert";
  auto info = platform::Stat(w.Dir() + "/1.json");
  // Only the owner may read the record or enter the folder.
  EXPECT_EQ(info->Perm(), 0600u);
  EXPECT_EQ(platform::Stat(w.Dir())->Perm(), 0700u);

  // An automatic checkpoint equal to the newest (whatever its kind) writes
  // nothing; a change of an edit writes a new one.
  auto same = w.Take(true, "before vn rewind");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->written);
  EXPECT_EQ(same->record.number, 1);
  // Only the path of one delete changes; the number of edits stays at three, so a comparison by
  // count would miss it.
  w.reported[1] = FE("delete", "/acme/other");
  auto changed = w.Take(true, "  before vn rewind ");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->written);
  EXPECT_EQ(changed->record.message, "before vn rewind");
  EXPECT_TRUE(changed->record.automatic);

  // No edits: an automatic checkpoint is not taken, a manual one is.
  w.reported.clear();
  auto none = w.Take(true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->written);
  auto manual = w.Take(false, "empty");
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->record.number, 3);
  // An empty list is written out as such, so a manual checkpoint of an unedited workspace still
  // has its edits field.
  EXPECT_THAT(testutil::ReadAll(w.Dir() + "/3.json"),
              HasSubstr("\"edits\": []"));
}

// Numbering goes on from the highest record that decodes: after 1, 2 and 7 comes 8, and the gap
// from 3 to 6 is never filled. A number therefore never comes to mean a second checkpoint.
TEST(StoreTest, NumbersNeverComeBackAndDamagedFilesAreSkipped) {
  World w;
  w.reported = {FE("delete", "/acme/x")};
  for (int n : {1, 2, 7}) {
    Record r;
    r.number = n;
    ASSERT_TRUE(WriteExclusiveCheckpointFile(w.Dir(), n, r));
  }
  testutil::WriteFile(w.Dir() + "/notes.txt", "x");
  // Cut off in the middle of the object, so it occupies number 9 without yielding a record.
  testutil::WriteFile(w.Dir() + "/9.json", "{\"number\": ");
  auto t = w.Take(false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->record.number, 8);
  // 9.json exists, though it does not decode: the next one moves past it and
  // the list is read again.
  auto next = w.Take(false);
  // The edits equal those of checkpoint 8, yet a file is written, because only automatic
  // checkpoints are dropped as duplicates.
  ASSERT_TRUE(next);
  EXPECT_EQ(next->record.number, 10);
  EXPECT_THAT(w.Numbers(), ElementsAre(1, 2, 7, 8, 10));
  // Counts 1, 2, 7, 8 and 10: the returned list includes the new record and leaves out the damaged
  // 9.
  EXPECT_EQ(next->list.size(), 5u);
}

TEST(StoreTest, ConcurrentWritersNeverShareANumber) {
  World w;
  std::vector<std::jthread> threads;
  // Sized before any thread starts, so each thread writes its own element and no lock is needed.
  std::vector<int64_t> got(16);
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      Record r;
      r.message = "t" + std::to_string(i);
      // All threads ask for number 1, so fifteen of them must lose at least once and move on to a
      // higher one.
      EXPECT_TRUE(WriteExclusiveCheckpointFile(w.Dir(), 1, r));
      got[i] = r.number;
    });
  }
  // Destroying a jthread joins it. Without this the sort below would read got while threads still
  // write to it.
  threads.clear();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(std::unique(got.begin(), got.end()), got.end());
  EXPECT_EQ(w.Numbers().size(), 16u);
  auto names = platform::ReadDirNames(w.Dir());
  for (const auto& name : *names) {
    EXPECT_TRUE(name.ends_with(".json")) << "no temporary file is left";
  }
}

// Records 1 to 3 are manual and 4 to 53 automatic, which makes 50 automatic ones. The next take
// adds number 54 as the 51st, so the oldest automatic one goes and 53 files remain.
TEST(StoreTest, PrunesOnlyTheOldestAutomaticOnes) {
  World w;
  for (int i = 1; i <= 53; ++i) {
    Record r;
    r.automatic = i > 3;
    ASSERT_TRUE(WriteExclusiveCheckpointFile(w.Dir(), i, r));
  }
  // The prepared records have no edits, so this delete makes the new checkpoint differ from the
  // newest; otherwise nothing would be written and nothing pruned.
  w.reported = {FE("delete", "/acme/x")};
  ASSERT_TRUE(w.Take(true, "before vn restore"));
  auto numbers = w.Numbers();
  EXPECT_EQ(numbers.size(), 53u);
  EXPECT_EQ(numbers[0], 1);
  // With 4 gone the list starts 1, 2, 3, 5, so index 3 holds 5. The older manual ones stay.
  EXPECT_EQ(numbers[3], 5) << "checkpoint 4, the oldest automatic, is gone";
}

TEST(StoreTest, ContentsComeFromTheWorkspaceAsTheyAreNow) {
  World w;
  testutil::WriteFile(w.app->dir + "/acme/f", "now");
  // The target does not exist, so a read that followed the link would fail. What gets stored for a
  // link is its target text.
  platform::Symlink("../target", w.app->dir + "/acme/l");
  platform::MkdirAll(w.app->dir + "/acme/d", 0755);
  // The reported hash is stale: the file changed since. The checkpoint names
  // what it stored.
  w.reported = {FE("upsert", "/acme/f", H("then")),
                FE("upsert", "/acme/l", H("x"), 0120000)};
  auto t = w.Take(false);
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(t->record.edits[0].content_hash, H("now"));
  EXPECT_EQ(t->record.edits[1].content_hash, H("../target"));
  EXPECT_EQ(*w.cache->Read(H("../target")), "../target");

  // A directory has no content to store, so the take fails as long as nothing in the cache has the
  // reported hash.
  w.reported = {FE("upsert", "/acme/d", H("dir"))};
  auto dir = w.Take(false);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "checkpoint source /acme/d is not a regular file");
  w.cache->PutBytes("dir");
  ASSERT_TRUE(w.Take(false)) << "cached content needs no look at the workspace";

  // Neither hash is in the cache, and both paths are refused: the first lies in the workspace's
  // own .vn folder, the second climbs out of the root.
  w.reported = {FE("upsert", "/acme/.vn/state.json", H("x"))};
  auto vn = w.Take(false);
  EXPECT_EQ(CodeOf(vn.error()), "reserved_path");
  w.reported = {FE("upsert", "/../escape", H("y"))};
  EXPECT_FALSE(w.Take(false));
  EXPECT_EQ(w.Numbers().size(), 2u) << "no refused checkpoint was written";
}

// The lookup accepts surrounding blanks and a leading #. An empty list is reported as such, and
// text that is no number gets a different code from a number that is absent, such as 9 among 1, 3
// and 4.
TEST(StoreTest, FindByNumber) {
  std::vector<Record> list(3);
  list[0].number = 1;
  list[1].number = 3;
  list[2].number = 4;
  EXPECT_EQ(CodeOf(FindCheckpointIn({}, "1").error()), "no_checkpoints");
  EXPECT_EQ(FindCheckpointIn(list, " #3 ")->number, 3);
  auto bad = FindCheckpointIn(list, "three");
  EXPECT_EQ(CodeOf(bad.error()), "invalid_checkpoint");
  EXPECT_THAT(bad.error().Text(), HasSubstr("by its number: three"));
  EXPECT_EQ(CodeOf(FindCheckpointIn(list, "9").error()), "checkpoint_not_found");
}

// Checks the exact text and JSON. JSON lists the oldest first, so index 0 is checkpoint 1, while
// the text puts the newest on top.
TEST(CommandsTest, CheckpointAndList) {
  World w;
  w.reported = {FE("delete", "/acme/x")};
  clibase::Options text;
  ASSERT_TRUE(RunCheckpoint(w.app, Context::Background(), "", w.deps, text));
  EXPECT_EQ(w.app->out.str(),
            "checkpoint 1: 1 edit; vn rewind 1 puts the workspace back to it\n");
  w.reported.clear();
  w.app->out.str("");
  ASSERT_TRUE(RunCheckpoint(w.app, Context::Background(), "m", w.deps, text));
  EXPECT_EQ(w.app->out.str(),
            "checkpoint 2: 0 edits; vn rewind 2 puts the workspace back to it\n");
  w.app->out.str("");
  clibase::Options json;
  json.format = "json";
  ASSERT_TRUE(RunCheckpointList(w.app, w.deps, json));
  auto j = nlohmann::json::parse(w.app->out.str());
  EXPECT_EQ(j["checkpoints"][0]["number"], 1);
  EXPECT_EQ(j["checkpoints"][0]["message"], "");
  EXPECT_EQ(j["checkpoints"][0]["auto"], false);
  EXPECT_EQ(j["checkpoints"][1]["edits"], 0);
  // After a move to another base, the older ones are marked.
  w.handle.rec.base_commit = "c2";
  w.app->out.str("");
  ASSERT_TRUE(RunCheckpointList(w.app, w.deps, text));
  EXPECT_THAT(w.app->out.str(), ::testing::StartsWith("2\t"));
  EXPECT_THAT(w.app->out.str(), HasSubstr("\t0 edits\tm (older base; vn fork it)\n1\t"));

  // A successful lookup with an empty optional means a directory that is not a lazy workspace,
  // which is different from a failed lookup.
  w.deps.CurrentLazyWorkspace =
      [](const std::string&) -> Result<std::optional<LazyHandle>> {
    return std::optional<LazyHandle>();
  };
  auto full = RunCheckpoint(w.app, Context::Background(), "", w.deps, text);
  ASSERT_FALSE(full);
  EXPECT_EQ(CodeOf(full.error()), "checkpoints_unsupported");
  EXPECT_THAT(full.error().Text(),
              HasSubstr("vn checkpoint works in lazy workspaces only, and "
                        "this is a full checkout"));
}

// The runner's side of a rewind: a snapshot, the reported edits and a switch
// that records what it was asked.
struct RewindWorld : World {
  std::vector<std::string> switches;
  RewindWorld() {
    deps.FetchEditsSnapshot = [](LazyHandle&) -> Result<std::any> {
      return std::any(std::string("snapshot"));
    };
    deps.LazyRemote =
        []() -> Result<std::pair<std::shared_ptr<rpc::Channel>, UserConfig>> {
      return std::pair{std::shared_ptr<rpc::Channel>(), UserConfig{}};
    };
    deps.LazyCheckpointEditsDiff =
        [](const Context&, Conn, LazyHandle&, ManifestPtr,
           const std::vector<Edit>& edits, const UserConfig&,
           const Config&) -> Result<LayerDiff> {
      LayerDiff d;
      // Maps each edit to a removal whatever its op, which fits because the rewind tests record
      // deletes only.
      for (const auto& e : edits) d[e.path] = std::nullopt;
      return d;
    };
    deps.SwitchLazyWorkspaceWithDiff = [this](const Context&, LazyHandle&,
                                              ManifestPtr, const LayerDiff& d,
                                              const SwitchOptions& o) {
      std::string s;
      for (const auto& [p, _] : d) s += p + " ";
      s += o.skip_checkpoint ? "skip" : "checkpoint";
      switches.push_back(s);
      // The switch leaves the workspace with the checkpoint's edits.
      reported.clear();
      for (const auto& [p, _] : d) reported.push_back(FE("delete", p));
      return Ok();
    };
  }
};

// Checkpoint 1 holds one and the workspace shows two. The first bare rewind saves two as 2 and
// goes to 1; the second saves one as 3 and goes to 2. Each therefore lands on a state that differs
// from the current one.
TEST(RewindTest, AlternatesBetweenTwoStates) {
  RewindWorld w;
  w.reported = {FE("delete", "/acme/one")};
  ASSERT_TRUE(w.Take(false, "one"));
  w.reported = {FE("delete", "/acme/two")};
  clibase::Options quiet;
  quiet.quiet = true;
  // Twice in a row: each rewind saves what it replaces.
  ASSERT_TRUE(RunRewind(w.app, Context::Background(), "", w.deps, quiet));
  // Blank text counts as no number at all, not as an invalid one.
  ASSERT_TRUE(RunRewind(w.app, Context::Background(), "  ", w.deps, quiet));
  // Both say skip because a bare rewind has already saved the current edits itself; a checkpoint
  // by the switch would be a second one.
  EXPECT_THAT(w.switches, ElementsAre("/acme/one skip", "/acme/two skip"));
  EXPECT_THAT(w.Numbers(), ElementsAre(1, 2, 3));
  EXPECT_TRUE(w.app->out.str().empty());

  // A named one takes the switch's own checkpoint.
  ASSERT_TRUE(RunRewind(w.app, Context::Background(), "1", w.deps, {}));
  EXPECT_EQ(w.switches.back(), "/acme/one checkpoint");
  EXPECT_THAT(w.app->out.str(), HasSubstr("rewound to checkpoint 1 (1 edit)"));

  // Older bases are forked, never rewound to.
  w.handle.rec.base_commit = "c2";
  auto older = RunRewind(w.app, Context::Background(), "1", w.deps, {});
  ASSERT_FALSE(older);
  EXPECT_EQ(CodeOf(older.error()), "checkpoint_on_older_base");
  EXPECT_THAT(older.error().Text(), HasSubstr("vn fork 1 <dir>."));
  auto none = RunRewind(w.app, Context::Background(), "", w.deps, {});
  // All three records have base c1, so after the move to c2 a bare rewind finds no candidate.
  EXPECT_EQ(CodeOf(none.error()), "no_checkpoint_to_rewind_to");
}

// A rewind that cannot read the workspace's edits has to stop before it writes a checkpoint or
// switches anything.
TEST(RewindTest, StopsWithoutTheMountOrItsOwnCheckpoint) {
  RewindWorld w;
  w.deps.FetchEditsSnapshot = [](LazyHandle&) -> Result<std::any> {
    return Fail(clibase::UserError("lazy_workspace_not_mounted", "no mount"));
  };
  auto st = RunRewind(w.app, Context::Background(), "", w.deps, {});
  EXPECT_EQ(CodeOf(st.error()), "lazy_workspace_not_mounted");
  EXPECT_TRUE(w.Numbers().empty());
  // The snapshot still fails as above, so getting the other message shows that the dependencies
  // are checked before the snapshot is fetched.
  w.deps.SwitchLazyWorkspaceWithDiff = nullptr;
  st = RunRewind(w.app, Context::Background(), "", w.deps, {});
  EXPECT_THAT(st.error().Text(), HasSubstr("rewind dependencies are not configured"));
}

// The mount fails after the fork has written its record, so the fork has to remove the new state
// folder again. The target directory that the mount step created stays.
TEST(ForkTest, FailedMountLeavesNoStateFolder) {
  World w;
  // The source's manifest for base c1, under the name the fork looks for; here it is empty.
  testutil::WriteFile(w.tmp / "mounts/" + kID + "/manifest-c1", "");
  Record r;
  r.base_commit = "c1";
  r.edits = {{"delete", "/acme/x", "", 0}};
  ASSERT_TRUE(WriteExclusiveCheckpointFile(w.Dir(), 1, r));
  std::vector<mountd::Record> written;
  w.deps.WriteMountRecord = [&](const mountd::Record& rec) {
    written.push_back(rec);
    // Writes for real as well as noting the record, so there is a state folder on disk for the
    // failed fork to remove.
    return mountd::WriteRecord(w.tmp / "mounts", rec);
  };
  w.deps.WriteLazyWorkspaceState = [](const lazyfs::Manifest&,
                                      const mountd::Record&) { return Ok(); };
  w.deps.RunMount = [](const Context&, std::string_view, const std::string& dir,
                       std::string_view, const clibase::Options&) -> Status {
    platform::MkdirAll(dir, 0755);
    return Fail(clibase::UserError("mount_unsupported", "no FUSE"));
  };
  auto st = RunFork(w.app, Context::Background(), "1", "../alt", w.deps, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "mount_unsupported");
  ASSERT_EQ(written.size(), 1u);
  // The relative argument is resolved against the workspace directory: ../alt from ws gives alt
  // beside it.
  EXPECT_EQ(written[0].mount_path, w.tmp / "alt");
  EXPECT_EQ(written[0].base_commit, "c1") << "the source's manifest was copied";
  EXPECT_FALSE(platform::Stat(w.tmp / "mounts/" + written[0].id));
  EXPECT_TRUE(platform::Stat(w.tmp / "alt"));
  auto names = *platform::ReadDirNames(w.tmp / "mounts");
  EXPECT_THAT(names, ElementsAre(kID)) << "only the source is left";
}


// The commit argument wins over the base in the config passed in: old becomes c2 in slice.json,
// and the snapshot and state.json name c2 as well.
TEST(ForkTest, ANewBaseIsCommittedInTheLazyForm) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "ws/.vn/slice.json", "{}");
  Config cfg;
  cfg.account = "acme";
  cfg.base_commit_id = "old";
  State st;
  BaseSnapshotFiles files = {
      {"/acme/a", {"/acme/a", "acme/a", H("a"), 0100644, 1}}};
  ASSERT_TRUE(CommitLazyWorkspaceBase(tmp / "ws", "c2", files, cfg, st));
  Config got;
  ASSERT_TRUE(workspace::ReadJSONFile(tmp / "ws/.vn/slice.json", &got));
  EXPECT_EQ(got.base_commit_id, "c2");
  auto snap = workspace::ReadBaseSnapshot(tmp / "ws");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->commit_id, "c2");
  EXPECT_EQ(snap->files.size(), 1u);
  EXPECT_TRUE(platform::Stat(tmp / "ws/.vn/base_snapshot.json"));
  EXPECT_FALSE(platform::Stat(tmp / "ws/.vn/base_snapshot.bin"))
      << "a lazy workspace never gets a checkout's binary snapshot";
  State written;
  ASSERT_TRUE(workspace::ReadJSONFile(tmp / "ws/.vn/state.json", &written));
  EXPECT_EQ(written.base_commit_id, "c2");
}

}  // namespace
}  // namespace vn::cmd::checkpoint
