// Package tests of the tree commands: the one-line summaries, the text forms
// of a tree, the order of dependents, and the snapshot materializers on a
// real checkout folder against the in-memory server.
#include "cli/internal/cmd/stack/stack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/clibase/error.h"
#include "core/objectid/objectid.h"
#include "testing/testutil/fake_app.h"
#include "testing/testutil/testutil.h"
#include "testing/testutil/worktree_test_util.h"

namespace vn::cmd::stack {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// SummarizeChecksOneLine is fed through a small helper in which the four strings vary by status
// alone. Approvals are then read from one changeset that is altered step by step, so the order of
// the later lines matters.
TEST(StackSummaryTest, ChecksAndApprovals) {
  auto checks = [](std::vector<std::string> statuses) {
    std::vector<CheckOutput> out;
    for (auto& s : statuses) out.push_back({"c", s, "r", ""});
    return SummarizeChecksOneLine(out);
  };
  // Case and surrounding blanks do not count: "PASSED" and " success " are the two passes out of
  // four. timed_out is the one failure, and the queued check is left unnamed because a failure
  // takes the place in brackets.
  EXPECT_EQ(checks({"PASSED", " success ", "timed_out", "queued"}),
            "2/4 passed (1 failed)");
  // Without a failure the brackets hold the pending count instead, and "running" is pending.
  EXPECT_EQ(checks({"pass", "running"}), "1/2 passed (1 pending)");
  EXPECT_EQ(checks({"passed", "passed"}), "2/2 passed");
  // No checks give an empty text rather than "0/0 passed", so a caller can leave the line out.
  EXPECT_EQ(checks({}), "");

  v1::Changeset cs;
  // This one reason code is reworded for the reader; a reason the summary does not know, such as
  // the next one, is shown word for word.
  cs.set_submit_blocked_reason("NeedsRestack");
  EXPECT_EQ(SummarizeApprovalsOneLine(&cs), "blocked: needs base update");
  cs.set_submit_blocked_reason("Frozen by admin");
  EXPECT_EQ(SummarizeApprovalsOneLine(&cs), "blocked: Frozen by admin");
  // With the reason cleared the text comes from the patchset's requirements. The changeset names
  // no current patchset here, yet its single patchset is still found.
  cs.clear_submit_blocked_reason();
  v1::Patchset* ps = cs.add_patchsets();
  ps->mutable_submit_requirements()->set_required_human_approvals(2);
  EXPECT_EQ(SummarizeApprovalsOneLine(&cs), "requires 2 human");
  // A requirement of zero reads like no requirement: the text is empty, the same as for a null
  // changeset.
  ps->mutable_submit_requirements()->set_required_human_approvals(0);
  EXPECT_EQ(SummarizeApprovalsOneLine(&cs), "");
  EXPECT_EQ(SummarizeApprovalsOneLine(nullptr), "");
}

TEST(StackPrintTest, EntriesStatesAndOrder) {
  v1::ChangesetStack tree;
  tree.set_id("stk_1");
  tree.set_status("open");
  std::ostringstream empty;
  PrintStackWithActive(empty, tree, "");
  EXPECT_EQ(empty.str(),
            "dependencies: stk_1\nstatus: open\nchangesets:\n  none\n");
  // The list must stay a JSON array when the tree has no entries, so that a reader can loop over
  // it without a check for null.
  auto json = clibase::ToJSON(StackOutputFromProto(tree));
  ASSERT_TRUE(json);
  EXPECT_TRUE((*json)["changesets"].is_array());

  // The root carries its changeset, so its line shows the patchset number and the status "draft",
  // and its own state does not appear. The id loses "cs_" and is cut to ten characters:
  // cs_0123456789abcdef becomes 0123456789.
  auto* root = tree.add_entries();
  root->set_changeset_id("cs_0123456789abcdef");
  root->set_state(" needs_restack ");
  root->mutable_changeset()->set_id("cs_0123456789abcdef");
  root->mutable_changeset()->set_status("draft");
  root->mutable_changeset()->set_current_patchset_number(2);
  // The child has no changeset record, so its line falls back to the entry's state, reworded from
  // needs_restack to needs_base_update. Depth 1 indents it by four blanks where the root has two.
  auto* child = tree.add_entries();
  child->set_changeset_id("cs_ab");
  child->set_parent_changeset_id("cs_0123456789abcdef");
  child->set_depth(1);
  child->set_state("needs_restack");
  std::ostringstream out;
  PrintStackEntries(out, tree);
  EXPECT_EQ(out.str(),
            "changesets:\n  0123456789 patchset 2 draft\n    ab "
            "needs_base_update\n");
  // The rewording matches lower case; a state in capitals comes back unchanged.
  EXPECT_EQ(NormalizeEntryState("NEEDS_RESTACK"), "NEEDS_RESTACK");

  v1::ChangesetStack sibs;
  // The entries go in as b, c, a. Sorting by sibling_order puts b last with its 2, and the tie
  // between c and a at 1 is settled by the changeset id, which gives a, c, b.
  for (auto [order, id] : {std::pair{2, "b"}, {1, "c"}, {1, "a"}}) {
    auto* e = sibs.add_entries();
    e->set_changeset_id(id);
    e->set_sibling_order(order);
  }
  std::vector<std::string> ids;
  // An empty parent id asks for the roots, and none of these three entries names a parent.
  for (const auto* e : StackChildren(&sibs, ""))
    ids.push_back(e->changeset_id());
  EXPECT_THAT(ids, ElementsAre("a", "c", "b"));
}

// The materializers on a checkout: the world of the working-tree tests with
// the tree package's Deps bound to it.
class MaterializeTest : public ::testing::Test {
 protected:
  worktree::testenv::Env env;
  testutil::FakeApp app;
  Deps deps;
  UserConfig user;

  void SetUp() override {
    app.dir = env.root;
    // The hooks hold the fixture and read env when they are called, so a test may change env after
    // SetUp and the materializers see the change.
    deps.WorktreeHost = [this] { return env.host; };
    deps.WorkspaceRoot = [this] { return Result<std::string>(env.root); };
    deps.ObjectCache = [this] {
      return Result<std::shared_ptr<::vn::cache::ObjectCache>>(env.cache);
    };
    // The recorded base is empty by default, so what a test expects has to come from its own
    // snapshots, the disk, the cache or the commit it made.
    deps.ReadBaseSnapshot = [] { return Result<BaseSnapshot>(BaseSnapshot{}); };
  }
  // Builds a record that agrees with its content: hash and size are taken from the same bytes.
  // File("a.txt", "a\n") has the path /acct/a.txt, the relative path acct/a.txt and size 2. The
  // default mode is a regular file with 0644.
  BaseSnapshotFile File(const std::string& rel, const std::string& content,
                        uint32_t mode = 0100644) {
    return {"/acct/" + rel, "acct/" + rel, objectid::RawContentHash(content),
            mode, static_cast<int64_t>(content.size())};
  }
  // Binary mode keeps the bytes as given, so the file's hash equals the one File computes. The
  // stream is a temporary and closes at the end of its statement, which puts the content on disk
  // before the next step.
  void Local(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(env.P("acct/" + rel)).parent_path());
    std::ofstream(env.P("acct/" + rel), std::ios::binary) << content;
  }
  // A missing file reads as an empty text, so a test for absence has to ask fs::exists instead.
  std::string Read(const std::string& rel) {
    std::ifstream in(env.P("acct/" + rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// One run covers the five cases of a path: new.txt is missing locally, changed.txt differs,
// same.txt agrees, extra.txt is not in the target, and kept.txt has a record without a content
// hash.
TEST_F(MaterializeTest, WritesOnlyWhatDiffersAndRemovesWhatTheTargetLacks) {
  env.Commit({{.path = "/acct/new.txt", .content = "new\n"},
              {.path = "/acct/changed.txt", .content = "after\n"}});
  Local("same.txt", "same\n");
  Local("changed.txt", "before\n");
  Local("extra.txt", "extra\n");
  Local("kept.txt", "mine\n");
  // The commit above holds new.txt and changed.txt but not same.txt, so the cache is given that
  // content.
  ASSERT_TRUE(env.cache->PutBytes("same\n"));
  const auto same_time = fs::last_write_time(env.P("acct/same.txt"));
  // The pause lets a rewrite of same.txt get a visibly later time; without it a coarse file clock
  // could hide the rewrite from the last check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  BaseSnapshot target;
  for (auto f : {File("same.txt", "same\n"), File("changed.txt", "after\n"),
                 File("new.txt", "new\n")})
    target.files[f.path] = f;
  // A record without content is not written, and its file stays.
  target.files["/acct/kept.txt"] = {"/acct/kept.txt", "acct/kept.txt", "", 0,
                                    0};
  ASSERT_TRUE(MaterializeWorkspaceSnapshot(app, deps, env.ctx, env.channel,
                                           user, env.cfg, target));
  EXPECT_EQ(Read("changed.txt"), "after\n");
  EXPECT_EQ(Read("new.txt"), "new\n");
  EXPECT_EQ(Read("kept.txt"), "mine\n");
  EXPECT_FALSE(fs::exists(env.P("acct/extra.txt")));
  // Equal content would not tell an untouched file from one rewritten with the same bytes; the
  // unchanged time does.
  EXPECT_EQ(fs::last_write_time(env.P("acct/same.txt")), same_time);
}

TEST_F(MaterializeTest, DamagedCachedObjectsAreFetchedAgain) {
  // The commit gives the server the right content, which is where the second copy has to come from
  // once the cached one is spoiled.
  env.Commit({{.path = "/acct/a.txt", .content = "good\n"}});
  auto put = env.cache->PutBytes("good\n");
  ASSERT_TRUE(put);
  auto path = env.cache->Path(put->content_hash);
  ASSERT_TRUE(path);
  // Should the cache keep its objects read-only, the stream below would fail to open without a
  // word, and the test would pass on an undamaged object.
  fs::permissions(*path, fs::perms::owner_all, fs::perm_options::add);
  // Both texts are five bytes long, so a check of the size would not notice the change. The object
  // has to be hashed again and compared with the name it is stored under.
  std::ofstream(*path, std::ios::binary | std::ios::trunc) << "evil\n";
  BaseSnapshot to;
  to.files["/acct/a.txt"] = File("a.txt", "good\n");
  // With an empty "from" the file counts as new, and a null candidate set puts no limit on the
  // paths.
  ASSERT_TRUE(MaterializeSnapshotDeltaAt(app, deps, env.ctx, env.channel, user,
                                         env.cfg, env.root, BaseSnapshot{}, to,
                                         nullptr));
  EXPECT_EQ(Read("a.txt"), "good\n");
}

TEST_F(MaterializeTest, DeltaTouchesOnlyChangedCandidates) {
  // With nothing to write the cache is never opened.
  Deps no_cache = deps;
  // This hook fails on every call, so a successful delta below shows that the cache was not asked
  // for.
  no_cache.ObjectCache = [] {
    return Result<std::shared_ptr<::vn::cache::ObjectCache>>(Fail("opened"));
  };
  BaseSnapshot from, to;
  // Mode 0 stands beside 0100644 with the same hash, and this pair must not count as a change:
  // x.txt is a candidate in the second call, and writing it would open the cache.
  from.files["/acct/x.txt"] = File("x.txt", "x\n", 0);
  to.files["/acct/x.txt"] = File("x.txt", "x\n", 0100644);
  to.files["/acct/y.txt"] = File("y.txt", "y\n");
  // An empty set differs from a null pointer: it allows no path at all, so y.txt is not written
  // although "to" adds it.
  const std::set<std::string> none;
  EXPECT_TRUE(MaterializeSnapshotDeltaAt(app, no_cache, env.ctx, env.channel,
                                         user, env.cfg, env.root, from, to,
                                         &none));
  // gone.txt is in neither snapshot and is passed over without an error, while y.txt stays
  // unwritten because the set does not name it.
  const std::set<std::string> only_x = {"/acct/x.txt", "/acct/gone.txt"};
  EXPECT_TRUE(MaterializeSnapshotDeltaAt(app, no_cache, env.ctx, env.channel,
                                         user, env.cfg, env.root, from, to,
                                         &only_x));
  EXPECT_FALSE(fs::exists(env.P("acct/y.txt")));

  // An execute bit alone rewrites the file; a path only "from" holds goes,
  // also when it is already missing.
  Local("x.txt", "x\n");
  // This test commits nothing to the server, so the content for the rewrite of x.txt has to be in
  // the cache.
  ASSERT_TRUE(env.cache->PutBytes("x\n"));
  to.files["/acct/x.txt"].mode = 0100755;
  // old.txt was never created on disk, so its removal meets a missing file and must still succeed.
  from.files["/acct/old.txt"] = File("old.txt", "old\n");
  const std::set<std::string> both = {"/acct/x.txt", "/acct/old.txt"};
  ASSERT_TRUE(MaterializeSnapshotDeltaAt(app, deps, env.ctx, env.channel, user,
                                         env.cfg, env.root, from, to, &both));
  EXPECT_NE(
      fs::status(env.P("acct/x.txt")).permissions() & fs::perms::owner_exec,
      fs::perms::none);
}

TEST_F(MaterializeTest, LazyWorkspacesAreSwitchedNotWritten) {
  int switched = 0;
  // A handle in the answer is what marks the workspace as lazy; the same call on the plain fixture
  // writes files.
  deps.CurrentLazyWorkspace = [] {
    return Result<std::optional<LazyHandle>>(LazyHandle{"c1", nullptr});
  };
  // The hook checks what it is handed: the handle from CurrentLazyWorkspace, no manifest, since
  // this caller has none to give, and the whole target with its one file.
  deps.SwitchLazyWorkspace = [&](const Context&, Conn, const UserConfig&,
                                 const Config&, const LazyHandle& h,
                                 ManifestPtr m, const BaseSnapshot& s) {
    EXPECT_EQ(h.BaseCommit, "c1");
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(s.files.size(), 1u);
    ++switched;
    return Ok();
  };
  BaseSnapshot target;
  target.files["/acct/a.txt"] = File("a.txt", "a\n");
  ASSERT_TRUE(MaterializeWorkspaceSnapshot(app, deps, env.ctx, env.channel,
                                           user, env.cfg, target));
  // One call to the switch and no file on disk: for a lazy workspace the switch replaces the
  // writing and does not come on top of it.
  EXPECT_EQ(switched, 1);
  EXPECT_FALSE(fs::exists(env.P("acct/a.txt")));

  // Without the runner's switch the lazy road says what is missing.
  deps.SwitchLazyWorkspace = nullptr;
  auto st = MaterializeWorkspaceSnapshot(app, deps, env.ctx, env.channel, user,
                                         env.cfg, target);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(),
            "lazy workspace switch handler is not configured");
}

// A lazy workspace moves through the runner's lazy operations in their
// order: the local edits read offline first and measured against the
// ancestors, then read again from the running mount, the diff of the
// target's ancestors, and the switch with the edits in hand.
TEST(LazySwitchTest, RunsTheLazyOperationsInOrder) {
  v1::ChangesetStack tree;
  tree.set_id("stk_1");
  tree.set_base_commit_id("c0");
  // cs_aaaa sits on commit c0 and edits a.txt; cs_bbbb sits on cs_aaaa's patchset and edits b.txt.
  // The way to cs_aaaa therefore holds one edit and the way to cs_bbbb two, which are the numbers
  // the hooks record below.
  for (auto [id, parent, path] :
       {std::tuple{"cs_aaaa", "", "/acct/a.txt"},
        std::tuple{"cs_bbbb", "cs_aaaa", "/acct/b.txt"}}) {
    auto* e = tree.add_entries();
    e->set_changeset_id(id);
    e->set_parent_changeset_id(parent);
    v1::Changeset* cs = e->mutable_changeset();
    cs->set_id(id);
    // Patchset ids are formed from the changeset id, so the base_patchset_id set further down,
    // cs_aaaa_ps, matches the parent's current patchset and the link between the two holds.
    cs->set_current_patchset_id(std::string(id) + "_ps");
    cs->set_current_patchset_number(1);
    v1::Patchset* ps = cs->add_patchsets();
    ps->set_id(cs->current_patchset_id());
    ps->set_base_commit_id("c0");
    // The loop's names are C strings, so an empty parent is told by its first character. The root
    // keeps base_kind unset and rests on the commit alone.
    if (*parent != '\0') {
      ps->set_base_kind("patchset");
      ps->set_base_patchset_id(std::string(parent) + "_ps");
    }
    v1::FileEdit* fe = ps->add_file_edits();
    fe->set_op("upsert");
    fe->set_path(path);
    // The hash is made from the path text. That is enough here, because the switch gets no
    // connection and the hooks do not read content.
    fe->set_content_hash(objectid::RawContentHash(path));
  }
  std::vector<std::string> calls;
  State written;
  Deps d;
  d.CurrentLazyWorkspace = [] {
    return Result<std::optional<LazyHandle>>(LazyHandle{"c0", nullptr});
  };
  d.FetchEditsSnapshotAllowOffline = [&](const LazyHandle&) {
    calls.push_back("offline");
    return Result<LazyEditsSnapshot>(LazyEditsSnapshot{false, nullptr});
  };
  // The workspace stands on cs_aaaa, so its ancestors' edits number one. The empty answer means no
  // local edits, which lets the switch go on.
  d.ReportedEditsAgainstAncestors = [&](const Context&, const LazyHandle&,
                                        const Config&, const LazyEditsSnapshot&,
                                        const worktree::FileEdits& ancestors) {
    calls.push_back("reported " + std::to_string(ancestors.size()));
    return Result<worktree::Edits>(worktree::Edits{});
  };
  // The pointer serves as a mark: the switch hook compares it with what it receives, which tells
  // the live snapshot from the offline one. The number 7 has no part in it.
  auto live = std::make_shared<int>(7);
  d.FetchEditsSnapshot = [&](const LazyHandle&) {
    calls.push_back("live");
    return Result<LazyEditsSnapshot>(LazyEditsSnapshot{true, live});
  };
  // The target cs_bbbb brings its own edit and that of cs_aaaa, hence "diff 2".
  d.LazyFileEditsDiff = [&](const Context&, Conn, const UserConfig&,
                            const Config&, const LazyHandle&, ManifestPtr m,
                            const worktree::FileEdits& edits) {
    EXPECT_EQ(m, nullptr);
    calls.push_back("diff " + std::to_string(edits.size()));
    return Result<LazyBaseEntries>(LazyBaseEntries{});
  };
  d.SwitchLazyWorkspaceWithDiff =
      [&](const Context&, const LazyHandle&, const Config&, ManifestPtr,
          const LazyBaseEntries&, const LazySwitchOptions& o) {
        EXPECT_TRUE(o.EditsSnap != nullptr && o.EditsSnap->LiveMount);
        EXPECT_EQ(o.EditsSnap->Raw, live);
        calls.push_back("switch");
        return Ok();
      };
  d.WriteWorkspaceState = [&](const State& st) {
    written = st;
    return Ok();
  };
  d.ClearWorkspaceConflictState = [] { return Ok(); };
  testutil::FakeApp app;
  Config cfg;
  cfg.account = "acct";
  cfg.slice = "s";
  cfg.included_paths = {"/acct"};
  State st;
  st.current_changeset_id = "cs_aaaa";
  st.base_commit_id = "c0";
  st.active_stack_id = "stk_1";
  // The connection is null, so the whole move has to work from the given tree and the hooks. The
  // target is typed without its "cs_" and must still find cs_bbbb.
  ASSERT_TRUE(RunSwitchWithStack(app, Context::Background(), nullptr, &tree,
                                 "bbbb", d, clibase::Options{}, UserConfig{},
                                 cfg, st));
  // ElementsAre compares order and number, so a swapped, repeated or left-out operation fails
  // here.
  EXPECT_THAT(calls,
              ElementsAre("offline", "reported 1", "live", "diff 2", "switch"));
  EXPECT_EQ(written.current_changeset_id, "cs_bbbb");
  EXPECT_EQ(written.current_patchset_id, "cs_bbbb_ps");
  EXPECT_EQ(app.out.str(), "active: bbbb\n");
}

// A record with no fields: without an App it knows no workspace and no
// cache; with one, every workspace file goes through the run's store, and a
// new base is committed in one step.
TEST(DepsFallbackTest, EmptyRecordUsesTheRunsWorkspaceStore) {
  const Deps none;
  auto root = none.workspaceRoot(nullptr);
  ASSERT_FALSE(root);
  // The check goes by the error's code, so its wording can change without breaking the test.
  EXPECT_TRUE(clibase::IsUserErrorCode(root.error(), "not_in_workspace"));
  auto cache = none.objectCache(nullptr);
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().Text(), "object cache is not configured");
  // An absent hook is not an error for this question: the answer is a success without a handle,
  // which callers read as a plain workspace.
  auto lazy = none.currentLazyWorkspace();
  ASSERT_TRUE(lazy);
  EXPECT_FALSE(lazy->has_value());

  testutil::TempDir tmp;
  const std::string vn = tmp / "ws/.vn";
  fs::create_directories(vn);
  std::ofstream(vn + "/slice.json") << R"({"account":"acct","slice":"s"})";
  testutil::FakeApp app;
  // The run starts in ws/acct, one folder below the one that holds .vn, so the root has to be
  // found by looking upwards.
  app.dir = tmp / "ws/acct";
  fs::create_directories(app.dir);
  ASSERT_EQ(none.workspaceRoot(&app).value_or(""), tmp / "ws");

  ConflictState open;
  open.changeset_id = "cs_1";
  open.conflicts.push_back({.path = "/acct/a.txt"});
  ASSERT_TRUE(none.writeWorkspaceConflictState(&app, open));
  auto read = none.readWorkspaceConflictState(&app);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Found);
  EXPECT_EQ(read->State.changeset_id, "cs_1");

  // A blank snapshot commit takes the state's; no conflict record leaves
  // conflicts.json alone.
  Config cfg;
  cfg.account = "acct";
  cfg.slice = "s";
  // The configuration and the state name different commits, so the stored values show which of the
  // two was used.
  cfg.base_commit_id = "c_cfg";
  State st;
  st.base_commit_id = "c_state";
  ASSERT_TRUE(
      none.commitWorkspaceBase(&app, cfg, st, BaseSnapshot{}, std::nullopt));
  auto stored = none.readWorkspaceState(&app);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->base_commit_id, "c_state");
  auto snap = none.readBaseSnapshot(&app);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->commit_id, "c_state");
  EXPECT_TRUE(fs::exists(vn + "/conflicts.json"));

  // An empty conflict record removes it; reading then finds none.
  ASSERT_TRUE(
      none.commitWorkspaceBase(&app, cfg, st, BaseSnapshot{}, ConflictState{}));
  // The previous commit passed nullopt and left the file; this one passed an empty record and the
  // file went. The two must not be exchanged by a caller.
  EXPECT_FALSE(fs::exists(vn + "/conflicts.json"));
  read = none.readWorkspaceConflictState(&app);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->Found);
  // Clearing a record that is already gone succeeds, so callers need not look first.
  ASSERT_TRUE(none.clearWorkspaceConflictState(&app));
}

}  // namespace
}  // namespace vn::cmd::stack
