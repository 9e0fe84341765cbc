// New patchsets end to end: vn modify of a root and of a parent whose
// dependents are restacked (the workspace moving to the one left with
// conflicts, also when its markers cannot be written, or staying when its
// files cannot be written), vn modify --sync onto a moved main line with and
// without conflicts, hooks on every road, and vn cs update with and without
// changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/internal/workspace/base_snapshot_write.h"
#include "testing/e2e/changeset_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Fixture for the tests below: alice_ runs the CLI in a workspace on disk, and server_ takes
// control requests that commit to main, plant faults and list calls. The helpers read both sides
// separately, so a test can compare what the workspace recorded with what the server holds.
class ModifyCliTest : public ChangesetCliTest {
 protected:
  void SetUp() override {
    ChangesetCliTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before alice_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    alice_.SetEnv("VN_WEB_URL", "https://web.test");
  }

  // Drops the first three characters of the id and keeps the next ten, the form the CLI prints in
  // text and links. An id of fewer than three characters makes substr throw std::out_of_range.
  std::string Short(const std::string& id) const { return id.substr(3, 10); }
  // The host must stay equal to VN_WEB_URL from SetUp, or every expected link in these tests
  // fails.
  std::string Url(const std::string& id) const {
    return "https://web.test/cs/" + Short(id);
  }
  // Takes a name relative to acme/web and gives its place on disk. The server and the conflict
  // records name the same file from the root, so f.txt here is /acme/web/f.txt there.
  std::string Path(const std::string& f) const {
    return (alice_.work() / ("acme/web/" + f)).string();
  }
  void Write(const std::string& f, const std::string& content) {
    alice_.WriteFile(Path(f), content);
  }
  std::string Read(const std::string& f) const {
    return alice_.ReadFile(Path(f));
  }
  bool HasConflictRecord() const {
    return fs::exists(alice_.work() / ".vn/conflicts.json");
  }
  // Parsing throws when the content is not valid JSON, so callers assert HasConflictRecord()
  // first.
  json ConflictRecord() const {
    return json::parse(alice_.ReadFile(alice_.work() / ".vn/conflicts.json"));
  }
  // Asks the server rather than state.json, so comparing the result with State(alice_) really
  // checks that the two agree. Read it after the command under test, as each new patchset changes
  // it.
  std::string CurrentPatchset(const std::string& id) const {
    return ServerChangeset(id)["current_patchset_id"];
  }
  // Lands files on main without going through a workspace, which is how the main line moves under
  // alice. A failed commit is a non-fatal failure and yields a null value, so the test runs on;
  // callers take the new commit from Head().
  json MainCommit(const json& files) {
    auto r = server_->Control("commit", {{"files", files}});
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? *r : json();
  }
  // Counts recorded calls of all methods since no method filter is given. If the log cannot be
  // read, the 0 returned comes with a failed expectation, so it cannot pass for "no calls".
  size_t AllCalls() const {
    auto calls = server_->Control("calls");
    EXPECT_TRUE(calls);
    return calls ? (*calls)["calls"].size() : 0;
  }
  // Cuts a base commit id to the 12 characters shown in the sync report: sha256:0123456789abcdef
  // becomes 0123456789ab. An id without the prefix is cut from its start.
  static std::string ShortBase(std::string id) {
    if (id.starts_with("sha256:")) id = id.substr(7);
    return id.substr(0, 12);
  }

  // A tree of three: a adds f.txt, then c (adding g.txt) and b (changing
  // f.txt) both on a, c first; the workspace is put back on a.
  struct Three {
    std::string a, b, c;
  };
  // The order of steps matters. Each Create moves the workspace to the new changeset, so the state
  // on a is saved before c is made and written back at the end. Callers then edit f.txt and modify
  // a, which has to restack both dependents.
  Three ParentWithTwoDependents() {
    Three t;
    MakeWorkspace(alice_);
    Write("f.txt", "1\n");
    t.a = Create(alice_, {"-m", "a"})["changeset_id"];
    // Must be taken before the next Create, which replaces the current changeset in state.json.
    json on_a = State(alice_);
    Write("g.txt", "g\n");
    t.c = Create(alice_, {"-m", "c"})["changeset_id"];
    // Without this, g.txt would still be in the checkout and go into b as well as c.
    fs::remove(Path("g.txt"));
    Write("f.txt", "2\n");
    // The workspace stands on c at this point, so --sibling is what puts b beside c on a instead
    // of on top of c.
    t.b = Create(alice_, {"-m", "b", "--sibling"})["changeset_id"];
    // Back on a, as vn switch would leave it.
    alice_.WriteFile(alice_.work() / ".vn/state.json", on_a.dump());
    // Restoring state.json alone would leave b's content in the checkout as a pending edit of a.
    // With g.txt already gone, this makes the files match a again.
    Write("f.txt", "1\n");
    return t;
  }
};

TEST_F(ModifyCliTest, ChecksComeBeforeAnyWork) {
  const std::string usage =
      "Usage: vn modify [--all] [--exclude glob]... [-m title] [--local-ci | "
      "--no-local-ci] [--sync] [--no-update-dependents] [--no-verify] "
      "[--submit] [--watch-timeout 15m]";
  // An empty hint means the hint is not compared for that case.
  struct Case {
    std::vector<std::string> args;
    std::string code, message, hint;
  };
  // Several cases hold more than one mistake, and the expected error shows which check runs first.
  // With -m a, --title b and a 0s timeout, the title clash is reported; with only the timeout and
  // a bad glob, the timeout is. The same pair without --submit reports the glob, because the
  // timeout is then not checked.
  const std::vector<Case> cases = {
      {{"modify", "x", "y"},
       "unexpected_args",
       "unexpected arguments: x y",
       usage},
      {{"modify", "--attach-conversation", "--no-attach-conversation", "-m",
        "a", "--title", "b"},
       "invalid_args",
       "use --attach-conversation or --no-attach-conversation, not both",
       ""},
      {{"modify", "-m", "a", "--title", "b", "--submit", "--watch-timeout",
        "0s"},
       "invalid_args",
       "pass --message or --title, not both with different values",
       ""},
      {{"modify", "--submit", "--watch-timeout", "0s", "--exclude", "["},
       "invalid_duration",
       "invalid --watch-timeout duration 0s",
       "Use a positive duration such as 10s, 2m, or 500ms."},
      {{"modify", "--watch-timeout", "0s", "--exclude", "["},
       "invalid_exclude",
       "invalid --exclude pattern: [",
       ""},
      {{"cs", "update", "x"},
       "unexpected_args",
       "unexpected arguments: x",
       "Usage: vn cs update [--exclude glob]..."},
      {{"cs", "update", "--exclude", "["},
       "invalid_exclude",
       "invalid --exclude pattern: [",
       ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult r = alice_.Vn(args);
    json e = ErrorJSON(r);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    EXPECT_EQ(e["code"], c.code) << Describe(r);
    EXPECT_EQ(e["message"], c.message) << Describe(r);
    if (!c.hint.empty()) {
      EXPECT_EQ(e["hint"], c.hint) << Describe(r);
    }
  }
  // The loop ran before this test called MakeWorkspace, so bad arguments are refused without a
  // workspace or a server.
  EXPECT_EQ(AllCalls(), 0u);

  // Refusals of the workspace state, before any server call.
  MakeWorkspace(alice_);
  RunResult m = alice_.Vn({"modify", "--json"});
  EXPECT_EQ(ErrorJSON(m)["code"], "no_current_changeset");
  EXPECT_EQ(ErrorJSON(m)["hint"], "Run vn create first.");
  RunResult u = alice_.Vn({"cs", "update", "--json"});
  EXPECT_EQ(ErrorJSON(u)["code"], "no_current_changeset");
  EXPECT_EQ(ErrorJSON(u)["hint"], "Run vn cs create first.");
  MakeWorkspace(alice_, {{"current_patchset_id", "ps_old"}});
  // A state given a current_patchset_id must be refused as unsupported, not as having no
  // changeset, and on both the sync and the plain road.
  for (const char* sync : {"--sync", "--no-verify"}) {
    RunResult old = alice_.Vn({"modify", sync, "--json"});
    EXPECT_EQ(ErrorJSON(old)["code"], "unsupported_workspace_state") << sync;
  }
  EXPECT_EQ(AllCalls(), 0u);
}

TEST_F(ModifyCliTest, ModifyOfARoot) {
  MakeWorkspace(alice_);
  Write("a.txt", "one\n");
  json made = Create(alice_, {"-m", "a"});
  std::string id = made["changeset_id"];
  std::string stack = made["dependency_id"];
  Write("a.txt", "two\n");
  // The spaces around the title are deliberate: the server must end up with the trimmed "Renamed".
  RunResult r = alice_.Vn({"modify", "-m", " Renamed ", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json cs = ServerChangeset(id);
  // Comparing the whole object also catches extra keys, so a root without dependents must not
  // report any dependent or conflict fields.
  EXPECT_EQ(OutputJSON(r), json({{"changeset_id", id},
                                 {"patchset_id", cs["current_patchset_id"]},
                                 {"patchset_number", 2},
                                 {"dependency_id", stack},
                                 {"web_url", Url(id)}}));
  EXPECT_EQ(cs["title"], "Renamed");
  EXPECT_EQ(State(alice_)["current_patchset_id"], cs["current_patchset_id"]);
  EXPECT_EQ(State(alice_)["active_stack_id"], stack);
  EXPECT_EQ(State(alice_)["current_changeset_id"], id);

  // Text; then --no-update-dependents sends no restack and still names the
  // tree.
  Write("a.txt", "three\n");
  // Run without -m, this must keep the earlier title, which is checked further down.
  RunResult t = alice_.Vn({"modify"});
  ASSERT_TRUE(Succeeded(t)) << Describe(t);
  EXPECT_EQ(t.out,
            "updated " + Short(id) + " patchset 3\nview: " + Url(id) + "\n");
  // Earlier modifies may have sent restacks of their own, so the count is taken just before the
  // run and compared for no change.
  size_t restacks = server_->CallCount("Restack");
  Write("a.txt", "four\n");
  RunResult n = alice_.Vn({"modify", "--no-update-dependents", "--json"});
  ASSERT_TRUE(Succeeded(n)) << Describe(n);
  EXPECT_EQ(OutputJSON(n)["dependency_id"], stack);
  EXPECT_EQ(server_->CallCount("Restack"), restacks);
  EXPECT_EQ(ServerChangeset(id)["title"], "Renamed");

  // --quiet prints nothing; --submit lands the changeset afterwards.
  Write("a.txt", "five\n");
  RunResult s = alice_.Vn({"modify", "--submit", "--quiet"});
  ASSERT_TRUE(Succeeded(s)) << Describe(s);
  EXPECT_EQ(s.out, "");
  cs = ServerChangeset(id);
  EXPECT_EQ(cs["status"], "submitted");
  // Creation made patchset 1 and the four modifies made 2 to 5. The server gives this number as a
  // string, while the CLI's JSON output gives an integer.
  EXPECT_EQ(cs["current_patchset_number"], "5");
}

// The conflict comes from three versions of f.txt: b was made from 1 to 2, and a now goes from 1
// to 3, so both sides changed the same line. c only adds g.txt, which a does not touch, so it
// restacks without a conflict.
TEST_F(ModifyCliTest, ModifyOfAParentMovesToTheConflictedDependent) {
  Three t = ParentWithTwoDependents();
  Write("f.txt", "3\n");
  // The workspace is left on conflicts: exit code 3, as a sync.
  RunResult r = alice_.Vn({"modify"});
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  // Read after the run, since the restack gave b a new patchset and the state and record must name
  // that one.
  std::string b_ps = CurrentPatchset(t.b);
  EXPECT_THAT(r.out, StartsWith("updated " + Short(t.a) +
                                " patchset 2\nview: " + Url(t.a) +
                                "\nupdated dependents: "));
  EXPECT_THAT(r.out, HasSubstr(t.c));
  EXPECT_THAT(r.out, EndsWith("\nconflicts: " + Short(t.b) +
                              "\n  /acme/web/f.txt\nResolve conflicts in the "
                              "file(s) above, then run vn restack "
                              "--continue.\n"));
  // The workspace shows b with its conflict marked, and the state names it.
  EXPECT_EQ(State(alice_)["current_changeset_id"], t.b);
  EXPECT_EQ(State(alice_)["current_patchset_id"], b_ps);
  ASSERT_TRUE(HasConflictRecord());
  json rec = ConflictRecord();
  EXPECT_EQ(rec["changeset_id"], t.b);
  EXPECT_EQ(rec["patchset_id"], b_ps);
  ASSERT_EQ(rec["conflicts"].size(), 1u);
  EXPECT_EQ(rec["conflicts"][0]["path"], "/acme/web/f.txt");
  EXPECT_THAT(Read("f.txt"), HasSubstr("<<<<<<<"));
  // g.txt belongs to c alone. Its absence shows that the files on disk are b's and not a mix of
  // both dependents.
  EXPECT_FALSE(fs::exists(Path("g.txt")));
  // The dependents stand on a's new patchset; c came out clean.
  EXPECT_TRUE(ServerChangeset(t.c)["patchsets"].back()["conflicts"].is_null());
}

TEST_F(ModifyCliTest, ADependentThatCannotBeReadLeavesTheWorkspaceAlone) {
  // The tree is built before the fault is planted, so the calls made by Create do not use up the
  // one call the fault lets through.
  Three t = ParentWithTwoDependents();
  Write("f.txt", "3\n");
  // The tree read after the restack fails.
  ASSERT_TRUE(server_->Control("fault", {{"method", "GetStack"},
                                         {"code", "INTERNAL"},
                                         {"message", "tree store down"},
                                         {"skip", 1}}));
  RunResult r = alice_.Vn({"modify"});
  // Exit code 1 and not 3: the conflicts exist on the server, but the workspace was not left on
  // them.
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // Both dependents are still listed, in the order they were created and with full ids, because
  // their restack finished before the read failed.
  EXPECT_THAT(r.out, HasSubstr("updated dependents: " + t.c + ", " + t.b));
  EXPECT_THAT(r.out, Not(HasSubstr("Resolve conflicts")));
  EXPECT_THAT(r.err, HasSubstr("warning: dependent " + Short(t.b) +
                               " has restack conflicts, but the workspace "
                               "could not be moved to it"));
  EXPECT_THAT(r.err, HasSubstr("tree store down"));
  // The new patchset of a is recorded; nothing names b.
  EXPECT_EQ(State(alice_)["current_changeset_id"], t.a);
  // The state must advance to a's new patchset even though the move failed; otherwise it would lag
  // behind the server and the second run below would start from an old patchset.
  EXPECT_EQ(State(alice_)["current_patchset_id"], CurrentPatchset(t.a));
  EXPECT_FALSE(HasConflictRecord());
  EXPECT_EQ(Read("f.txt"), "3\n");

  // The dependents stand on a's patchset already: a second run has nothing
  // to restack and succeeds.
  RunResult j = alice_.Vn({"modify", "--json"});
  ASSERT_TRUE(Succeeded(j)) << Describe(j);
  EXPECT_EQ(OutputJSON(j)["changeset_id"], t.a);
}

TEST_F(ModifyCliTest, EditsLeftOutWithExcludeKeepTheWorkspaceInPlace) {
  Three t = ParentWithTwoDependents();
  Write("f.txt", "3\n");
  Write("scratch.txt", "not for review\n");
  // Moving to the conflicted dependent would write its files over the
  // checkout and remove scratch.txt, which is in no patchset.
  RunResult r = alice_.Vn({"modify", "--exclude", "scratch.txt", "--json"});
  // The move is refused after the work on the server is done: a has its new patchset and b its
  // conflict, as the checks at the end of the test show. Only the checkout stays as it was.
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "restack_conflicts_not_materialized");
  EXPECT_THAT(ErrorJSON(r)["message"].get<std::string>(),
              HasSubstr("left out of the patchset with --exclude"));
  // The way on moves the excluded files away first: vn switch refuses to
  // overwrite them.
  EXPECT_EQ(ErrorJSON(r)["hint"],
            "Move the files left out with --exclude out of the workspace (vn "
            "switch refuses to overwrite them), then run vn switch " +
                Short(t.b) +
                " to resolve its conflicts and vn restack --continue.");
  EXPECT_EQ(Read("scratch.txt"), "not for review\n");
  EXPECT_EQ(Read("f.txt"), "3\n");
  EXPECT_EQ(State(alice_)["current_changeset_id"], t.a);
  EXPECT_EQ(State(alice_)["current_patchset_id"], CurrentPatchset(t.a));
  EXPECT_FALSE(HasConflictRecord());
  // The dependent was restacked with its conflict all the same.
  EXPECT_FALSE(ServerChangeset(t.b)["patchsets"].back()["conflicts"].is_null());
}

TEST_F(ModifyCliTest, MarkersThatCannotBeWrittenStillFinishTheMove) {
  // As in the test above, the setup has to come before the cache is removed and the fault planted,
  // because it needs a working blob store.
  Three t = ParentWithTwoDependents();
  Write("f.txt", "3\n");
  // Contents come from the server; after the first read the blob store
  // fails, so b's files are written but its conflict markers are not.
  fs::remove_all(alice_.home() / ".cache");
  ASSERT_TRUE(server_->Control("fault", {{"method", "ReadBlobStream"},
                                         {"code", "INTERNAL"},
                                         {"message", "blob store down"},
                                         {"skip", 1},
                                         {"times", 0}}));
  RunResult r = alice_.Vn({"modify"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  // The conflict list is still printed on standard output, so the user knows which files to fix by
  // hand even without markers in them.
  EXPECT_THAT(
      r.out, HasSubstr("\nconflicts: " + Short(t.b) + "\n  /acme/web/f.txt\n"));
  EXPECT_THAT(r.err, HasSubstr("warning: the workspace moved to dependent " +
                               Short(t.b) +
                               ", but the conflict markers could "
                               "not be written"));
  EXPECT_THAT(r.err, HasSubstr("blob store down"));
  EXPECT_THAT(r.err, HasSubstr("Resolve the listed files by hand, then run vn "
                               "restack --continue."));
  // The state and the record name b, whose files the workspace shows.
  std::string b_ps = CurrentPatchset(t.b);
  EXPECT_EQ(State(alice_)["current_changeset_id"], t.b);
  EXPECT_EQ(State(alice_)["current_patchset_id"], b_ps);
  // The record has to be written although the markers were not, since restack --continue below
  // picks up from it.
  ASSERT_TRUE(HasConflictRecord());
  EXPECT_EQ(ConflictRecord()["changeset_id"], t.b);
  EXPECT_EQ(ConflictRecord()["patchset_id"], b_ps);
  EXPECT_THAT(Read("f.txt"), Not(HasSubstr("<<<<<<< vornwell update local")));
  EXPECT_FALSE(fs::exists(Path("g.txt")));

  // Resolved by hand, the restack goes on from the record.
  ASSERT_TRUE(server_->Control("clear-faults"));
  Write("f.txt", "4\n");
  // Continuing takes the content now on disk, 4, as the resolution. It must remove the record and
  // leave b with a latest patchset that has no conflicts.
  RunResult c = alice_.Vn({"restack", "--continue"});
  ASSERT_TRUE(Succeeded(c)) << Describe(c);
  EXPECT_FALSE(HasConflictRecord());
  json b = ServerChangeset(t.b)["patchsets"].back();
  EXPECT_TRUE(b["conflicts"].is_null()) << b.dump();
}

TEST_F(ModifyCliTest, ModifySyncOntoAMovedMainLine) {
  MakeWorkspace(alice_);
  Write("a.txt", "a1\n");
  json made = Create(alice_, {"-m", "a"});
  std::string id = made["changeset_id"];
  std::string stack = made["dependency_id"];
  std::string old_base = State(alice_)["base_commit_id"];
  MainCommit({{"/acme/web/other.txt", "other\n"}});
  // Read after the commit, so this is the moved main line and not the base the workspace was made
  // on.
  std::string head = Head();
  Write("a.txt", "a2\n");
  RunResult r = alice_.Vn({"modify", "--sync", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json cs = ServerChangeset(id);
  EXPECT_EQ(OutputJSON(r), json({{"changeset_id", id},
                                 {"patchset_id", cs["current_patchset_id"]},
                                 {"patchset_number", 2},
                                 {"dependency_id", stack},
                                 {"web_url", Url(id)}}));
  json ps = cs["patchsets"].back();
  EXPECT_EQ(ps["base_commit_id"], head);
  EXPECT_TRUE(ps["conflicts"].is_null());
  // The workspace moved: its base, the landed file, no conflict record.
  EXPECT_EQ(State(alice_)["base_commit_id"], head);
  EXPECT_EQ(State(alice_)["current_patchset_id"], cs["current_patchset_id"]);
  // The base is kept in slice.json as well as in state.json, and a sync has to move both together.
  EXPECT_EQ(json::parse(alice_.ReadFile(alice_.work() /
                                        ".vn/slice.json"))["base_commit_id"],
            head);
  // Alice never wrote other.txt, so it can only have come from the sync, while her own pending
  // edit of a.txt survives.
  EXPECT_EQ(Read("other.txt"), "other\n");
  EXPECT_EQ(Read("a.txt"), "a2\n");
  EXPECT_FALSE(HasConflictRecord());
  auto calls = server_->Control("calls", {{"method", "Restack"}});
  ASSERT_TRUE(calls);
  // The last Restack call must name the new head as its target, so the patchset and the workspace
  // end up on the same commit.
  EXPECT_EQ((*calls)["calls"].back()["requests"][0]["target_base_commit_id"],
            head);

  // The text report; on the head already, it is a plain modify.
  MainCommit({{"/acme/web/more.txt", "more\n"}});
  std::string next = Head();
  Write("a.txt", "a3\n");
  RunResult t = alice_.Vn({"modify", "--sync"});
  ASSERT_TRUE(Succeeded(t)) << Describe(t);
  // The starting point is the head of the first sync, not the original base, which shows that the
  // base recorded then is the one used now.
  EXPECT_EQ(t.out, "synced acme:web from " + ShortBase(head) + " to " +
                       ShortBase(next) + "\nupdated " + Short(id) +
                       " patchset 3\nview: " + Url(id) + "\n");
  Write("a.txt", "a4\n");
  RunResult plain = alice_.Vn({"modify", "--sync"});
  ASSERT_TRUE(Succeeded(plain)) << Describe(plain);
  // Main has not moved since the last sync, so the report must begin with the update line and have
  // no "synced" line before it.
  EXPECT_THAT(plain.out, StartsWith("updated " + Short(id) + " patchset 4\n"));
  // Guards the test itself: had the first commit not moved main, the checks on the new base would
  // prove nothing.
  EXPECT_NE(old_base, head);
}

TEST_F(ModifyCliTest, ModifySyncWithConflictsExitsThree) {
  MakeWorkspace(alice_);
  // Alice's changeset and the commit to main below both rewrite the one line of index.html, so the
  // sync cannot merge them.
  Write("index.html", "<p>alice</p>\n");
  RunResult c = alice_.Vn({"cs", "create", "-m", "alice", "--json"});
  ASSERT_TRUE(Succeeded(c)) << Describe(c);
  std::string id = OutputJSON(c)["changeset_id"];
  std::string old_base = State(alice_)["base_commit_id"];
  MainCommit({{"/acme/web/index.html", "<p>main</p>\n"}});
  std::string head = Head();

  // Nothing was edited since the create, so patchset 2 comes from the sync alone.
  RunResult r = alice_.Vn({"modify", "--sync", "--json"});
  EXPECT_TRUE(ExitedWith(r, 3)) << Describe(r);
  json cs = ServerChangeset(id);
  std::string ps = cs["current_patchset_id"];
  // Exit code 3 still comes with the record of the new patchset on standard output, so a script
  // can learn its id. Unlike the successful sync, this record has no dependency_id.
  EXPECT_EQ(json::parse(r.out), json({{"changeset_id", id},
                                      {"patchset_id", ps},
                                      {"patchset_number", 2},
                                      {"web_url", Url(id)}}));
  json err = ErrorJSON(r);
  EXPECT_EQ(err["code"], "sync_conflicts");
  EXPECT_EQ(err["message"], "sync produced merge conflicts");
  EXPECT_EQ(err["hint"],
            "Resolve conflict markers in the listed files, then run vn "
            "modify.");
  // The way out the hint names: a sync run again refuses the markers.
  EXPECT_EQ(err["remediation_command"], "vn modify");
  // The patchset carries the conflict; the workspace holds its markers.
  EXPECT_EQ(cs["patchsets"].back()["conflicts"][0]["path"],
            "/acme/web/index.html");
  EXPECT_EQ(cs["patchsets"].back()["base_commit_id"], head);
  ASSERT_TRUE(HasConflictRecord());
  json rec = ConflictRecord();
  EXPECT_EQ(rec["changeset_id"], id);
  EXPECT_EQ(rec["patchset_id"], ps);
  // The record keeps both ends of the move: the base the changeset came from and the head it was
  // synced onto.
  EXPECT_EQ(rec["old_base_commit_id"], old_base);
  EXPECT_EQ(rec["new_base_commit_id"], head);
  EXPECT_EQ(rec["conflicts"][0]["path"], "/acme/web/index.html");
  std::string marked = Read("index.html");
  EXPECT_THAT(marked, HasSubstr("<p>alice</p>"));
  EXPECT_THAT(marked, HasSubstr("<p>main</p>"));
  // The workspace counts as moved despite the conflict, so the later modify builds on the new base
  // and needs no second sync.
  EXPECT_EQ(State(alice_)["base_commit_id"], head);
  EXPECT_EQ(State(alice_)["current_patchset_id"], ps);

  // Until the markers are gone, modify refuses; then it clears the record.
  RunResult refused = alice_.Vn({"modify", "--json"});
  EXPECT_EQ(ErrorJSON(refused)["code"], "unresolved_conflicts");
  EXPECT_EQ(ErrorJSON(refused)["hint"],
            "Resolve conflict markers, then run vn modify again.");
  Write("index.html", "<p>both</p>\n");
  RunResult resolved = alice_.Vn({"modify"});
  ASSERT_TRUE(Succeeded(resolved)) << Describe(resolved);
  EXPECT_FALSE(HasConflictRecord());
  // Create made 1, the conflicted sync 2 and the resolution 3. The refused modify in between added
  // none.
  EXPECT_EQ(ServerChangeset(id)["current_patchset_number"], "3");
}

TEST_F(ModifyCliTest, NoVerifyHoldsWithSync) {
  // The hook always exits with 3, so any modify that runs it must end in hook_failed. It listens
  // to pre-modify only, so creating changesets is not affected.
  const std::string hooks =
      "version: 1\nhooks:\n  - name: guard\n    events: [pre-modify]\n"
      "    run: echo refused; exit 3\n";
  // Landed before MakeWorkspace, so the hook file is part of the base the workspace starts from;
  // the same content is then written to the checkout.
  MainCommit({{"/acme/web/.vornwell/hooks.yaml", hooks}});
  MakeWorkspace(alice_);
  Write(".vornwell/hooks.yaml", hooks);
  workspace::BaseSnapshotFiles files;
  for (const auto& [p, content] :
       std::vector<std::pair<std::string, std::string>>{
           {"/acme/web/index.html", "<p>hello</p>\n"},
           {"/acme/web/.vornwell/hooks.yaml", hooks}}) {
    // The map key and first field keep the leading slash, while the second drops it:
    // /acme/web/index.html gives acme/web/index.html. The hash and size must match the content
    // exactly, and 0100644 is the mode of a regular file.
    files[p] = {p, p.substr(1), objectid::RawContentHash(content), 0100644,
                static_cast<int64_t>(content.size())};
  }
  // The snapshot has to describe the commit the workspace is based on. Main has not moved since
  // MakeWorkspace, so Head() is still that commit.
  ASSERT_TRUE(workspace::WriteBaseSnapshotCached(alice_.work().string(), Head(),
                                                 &files, "", ""));
  RunResult trust = alice_.Vn({"hooks", "trust"});
  ASSERT_TRUE(Succeeded(trust)) << Describe(trust);
  Write("a.txt", "a\n");
  Create(alice_, {"-m", "a"});
  Write("a.txt", "b\n");
  // Main is still at the workspace's base here, so --sync takes the plain modify road and must run
  // the same hook as a run without it. The empty string stands for no flag.
  for (const char* sync : {"--sync", ""}) {
    std::vector<std::string> args = {"modify", "--json"};
    if (*sync) args.push_back(sync);
    RunResult hooked = alice_.Vn(args);
    EXPECT_EQ(ErrorJSON(hooked)["code"], "hook_failed") << Describe(hooked);
    // The refused run is repeated with just this flag added, so its success is due to the flag and
    // nothing else.
    args.push_back("--no-verify");
    RunResult skipped = alice_.Vn(args);
    EXPECT_TRUE(Succeeded(skipped)) << Describe(skipped);
    // Gives the next run a real change to record. The flag is part of the text, so the two rounds
    // write different content.
    Write("a.txt", std::string("c") + sync + "\n");
  }

  // A moved main line: the sync of a root runs no hook; a changeset on a
  // parent records its patchset through the plain modify first, whose hooks
  // --no-verify skips.
  MainCommit({{"/acme/web/one.txt", "1\n"}});
  RunResult root = alice_.Vn({"modify", "--sync", "--json"});
  ASSERT_TRUE(Succeeded(root)) << Describe(root);
  EXPECT_EQ(State(alice_)["base_commit_id"], Head());
  Write("b.txt", "b\n");
  // The workspace stands on the changeset made above, so this one becomes its child, which is the
  // case where hooks run before the sync.
  std::string child = Create(alice_, {"-m", "b"})["changeset_id"];
  MainCommit({{"/acme/web/two.txt", "2\n"}});
  Write("b.txt", "b2\n");
  RunResult hooked = alice_.Vn({"modify", "--sync", "--json"});
  EXPECT_EQ(ErrorJSON(hooked)["code"], "hook_failed") << Describe(hooked);
  // The hook must stop the command before anything is recorded, so the child still has only its
  // first patchset.
  EXPECT_EQ(ServerChangeset(child)["current_patchset_number"], "1");
  RunResult skipped = alice_.Vn({"modify", "--sync", "--no-verify", "--json"});
  ASSERT_TRUE(Succeeded(skipped)) << Describe(skipped);
  // The plain modify records a patchset before the sync goes on, so the check asks only that the
  // number has left 1 and does not fix how far it went.
  EXPECT_NE(ServerChangeset(child)["current_patchset_number"], "1");
  EXPECT_EQ(State(alice_)["base_commit_id"], Head());
}

TEST_F(ModifyCliTest, CsUpdateWithAndWithoutChanges) {
  MakeWorkspace(alice_);
  Write("a.txt", "one\n");
  RunResult c = alice_.Vn({"cs", "create", "-m", "a", "--json"});
  ASSERT_TRUE(Succeeded(c)) << Describe(c);
  std::string id = OutputJSON(c)["changeset_id"];
  Write("a.txt", "two\n");
  RunResult r = alice_.Vn({"cs", "update", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::string ps = CurrentPatchset(id);
  // Unlike the output of vn modify on a root, this record has no dependency_id.
  json record = {{"changeset_id", id},
                 {"patchset_id", ps},
                 {"patchset_number", 2},
                 {"web_url", Url(id)}};
  EXPECT_EQ(OutputJSON(r), record);
  EXPECT_EQ(State(alice_)["current_patchset_id"], ps);

  // Nothing new: said so, and state.json is not rewritten.
  std::string state = alice_.ReadFile(alice_.work() / ".vn/state.json");
  RunResult same = alice_.Vn({"cs", "update"});
  ASSERT_TRUE(Succeeded(same)) << Describe(same);
  EXPECT_EQ(same.out, "no changes since last patchset\n");
  RunResult same_json = alice_.Vn({"cs", "update", "--json"});
  ASSERT_TRUE(Succeeded(same_json)) << Describe(same_json);
  // With nothing to record, the JSON output repeats the current patchset, still number 2, instead
  // of failing or printing something else.
  EXPECT_EQ(OutputJSON(same_json), record);
  // Compares the raw text, so even a rewrite with the same values in another layout would fail.
  EXPECT_EQ(alice_.ReadFile(alice_.work() / ".vn/state.json"), state);
  EXPECT_EQ(ServerChangeset(id)["patchsets"].size(), 2u);

  // An excluded path is left out of the patchset.
  Write("a.txt", "three\n");
  Write("scratch.txt", "notes\n");
  RunResult t = alice_.Vn({"cs", "update", "--exclude", "scratch.txt"});
  ASSERT_TRUE(Succeeded(t)) << Describe(t);
  EXPECT_EQ(t.out, "updated changeset " + Short(id) +
                       " patchset 3\nview: " + Url(id) + "\n");
  json paths = ServerChangeset(id)["patchsets"].back()["changed_paths"];
  // A JSON value built from a one-element list is an array, so this asks for exactly one changed
  // path and would fail if scratch.txt were added.
  EXPECT_EQ(paths, json({"/acme/web/a.txt"}));
}

}  // namespace
}  // namespace vn::e2e
