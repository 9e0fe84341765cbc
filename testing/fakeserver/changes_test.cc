// Changesets, submits and dependency trees through the model's own
// interface, without the transport.
#include "testing/fakeserver/changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vn::fakeserver {
namespace {

using rpc::Code;

// Folds success into kOk, so a table of cases can compare one value whether or not the call
// worked. R is anything that tests true on success and otherwise has an error().
template <typename R>
Code CodeOf(const R& r) {
  return r ? Code::kOk : rpc::CodeOf(r.error());
}
// Empty on success, so a call that works where a refusal is expected fails a comparison with the
// refusal's text instead of reading an error that is not there.
template <typename R>
std::string MessageOf(const R& r) {
  return r ? "" : rpc::MessageOf(r.error());
}

// A model with two people and one slice, driven by direct calls. The helpers act as alice; a test
// that needs bob builds its request itself.
class ChangesTest : public ::testing::Test {
 protected:
  // The order matters: the main line gets its first commit before anything reads its head, and the
  // slice is looked up after alice's account exists, since no line here creates it separately. A
  // failed ASSERT ends SetUp, and gtest then skips the test's body.
  void SetUp() override {
    ASSERT_TRUE(m_.Commit({}, "vornwell", "Initial commit"));
    auto alice = m_.CreateSubject("person", "alice", "Alice");
    ASSERT_TRUE(alice);
    alice_ = Principal{(*alice)->id, ""};
    auto bob = m_.CreateSubject("person", "bobby", "Bob");
    ASSERT_TRUE(bob);
    bob_ = Principal{(*bob)->id, ""};
    slice_ = m_.FindSlice("alice", "home");
    ASSERT_NE(slice_, nullptr);
    // These files are in the tree that later changesets start from. The three lines of a.txt let a
    // test change one line and leave the others as context for a merge.
    ASSERT_TRUE(
        m_.Commit({{.path = "/alice/a.txt", .content = "one\ntwo\nthree\n"},
                   {.path = "/alice/b.txt", .content = "bee\n"}},
                  "alice", "Start"));
  }

  // Stores the content before naming it, because an upload refuses a hash whose content the model
  // does not hold. The mode is left unset; a test that is about modes sets it on the returned
  // edit.
  pb::FileEdit Upsert(const std::string& path, const std::string& content) {
    const Blob& b = m_.PutBlob(content);
    pb::FileEdit e;
    e.set_op("upsert");
    e.set_path(path);
    e.set_content_hash(b.content_hash);
    return e;
  }
  pb::FileEdit Delete(const std::string& path) {
    pb::FileEdit e;
    e.set_op("delete");
    e.set_path(path);
    return e;
  }

  // The base is the head at the time of the call, so a commit made afterwards is what makes the
  // main line "move" for this changeset. Tests keep the returned reference across further calls of
  // New, which relies on the model leaving its records in place.
  ChangesetRec& New(const std::string& title) {
    return NewChangeset(m_, *slice_, alice_, m_.HeadCommitId(), title, "");
  }

  // Uploads as alice. A first upload leaves expected empty, as there is no current patchset to
  // name yet. With base_patchset the edits apply to that patchset's result tree; otherwise the
  // request names no base.
  Result<pb::Patchset> Up(ChangesetRec& rec, std::vector<pb::FileEdit> edits,
                          const std::string& expected = "",
                          const std::string& base_patchset = "") {
    pb::UpdateChangesetRequest req;
    req.set_changeset_id(rec.cs.id());
    req.set_expected_current_patchset_id(expected);
    if (!base_patchset.empty()) {
      req.set_base_kind("patchset");
      req.set_base_patchset_id(base_patchset);
    }
    for (auto& e : edits) *req.add_file_edits() = std::move(e);
    return Upload(m_, rec, req, alice_);
  }

  // Reads the current patchset id at the moment of the call, so a refusal seen through this helper
  // is not due to a stale id.
  Result<pb::SubmitChangesetResponse> Land(ChangesetRec& rec) {
    pb::SubmitChangesetRequest req;
    req.set_changeset_id(rec.cs.id());
    req.set_expected_current_patchset_id(rec.cs.current_patchset_id());
    return Submit(m_, rec, req, alice_);
  }

  // The text of a file at the head of the main line, or "(none)".
  std::string HeadFile(const std::string& path) {
    return TreeFile(Head(), path);
  }
  // The root tree of the head commit, not the commit's id. It is looked up on each call, since a
  // landing moves the head.
  std::string Head() {
    return m_.FindCommit(m_.HeadCommitId())->root_tree_id();
  }
  // Expects a file or nothing at the path: the entry's hash is used to fetch a blob. A path below
  // something that is now a file also gives "(none)", which is how tests see that a folder is
  // gone.
  std::string TreeFile(const std::string& tree, const std::string& path) {
    auto item = m_.Lookup(tree, path);
    if (!item) return "(none)";
    return *m_.FindBlob(item->content_hash)->data;
  }

  Model m_;
  // alice_ works in her own slice; bob_ has no role there until a test adds him to its members.
  Principal alice_, bob_;
  // Points into m_, which owns the slice; null until SetUp has found it.
  SliceRec* slice_ = nullptr;
};

TEST_F(ChangesTest, UploadsCheckTheCurrentPatchsetAndKeepUnchangedOnes) {
  ChangesetRec& cs = New("Edit a");
  auto first =
      Up(cs, {Upsert("/alice/a.txt", "uno\n"), Delete("/alice/b.txt")});
  ASSERT_TRUE(first) << MessageOf(first);
  EXPECT_EQ(first->number(), 1);
  EXPECT_EQ(cs.cs.current_patchset_id(), first->id());
  EXPECT_EQ(std::vector<std::string>(first->changed_paths().begin(),
                                     first->changed_paths().end()),
            (std::vector<std::string>{"/alice/a.txt", "/alice/b.txt"}));
  EXPECT_EQ(TreeFile(first->result_tree_id(), "/alice/a.txt"), "uno\n");
  EXPECT_EQ(TreeFile(first->result_tree_id(), "/alice/b.txt"), "(none)");
  // Path bases describe the tree before the edits. Both files exist there, so the entry says so
  // even though the result no longer has b.txt.
  EXPECT_TRUE(first->path_bases(1).exists());

  // The right current id is passed, so the upload gets past the stale check and the answer comes
  // from comparing the edits.
  auto same = Up(cs, {Upsert("/alice/a.txt", "uno\n"), Delete("/alice/b.txt")},
                 first->id());
  ASSERT_TRUE(same);
  EXPECT_EQ(same->id(), first->id()) << "unchanged edits make no patchset";
  EXPECT_EQ(cs.cs.patchsets_size(), 1);

  // Each case has a single flaw. Those about edits pass the true current id, so their code comes
  // from the edit and not from the stale check.
  struct Case {
    const char* name;
    std::vector<pb::FileEdit> edits;
    std::string expected;
    Code code;
  };
  pb::FileEdit no_hash = Upsert("/alice/c.txt", "c");
  no_hash.clear_content_hash();
  // The hash has the right form but belongs to no stored content. That makes it a failed
  // precondition, which uploading the content would cure, and not an invalid argument like the
  // missing hash above.
  pb::FileEdit not_uploaded = Upsert("/alice/c.txt", "c");
  not_uploaded.set_content_hash("sha256:" + std::string(64, '0'));
  const std::vector<Case> refused = {
      {"stale current patchset",
       {Upsert("/alice/a.txt", "x")},
       "ps_stale",
       Code::kFailedPrecondition},
      {"upsert without content",
       {no_hash},
       first->id(),
       Code::kInvalidArgument},
      {"content never uploaded",
       {not_uploaded},
       first->id(),
       Code::kFailedPrecondition},
      {"outside the slice",
       {Upsert("/bobby/x", "x")},
       first->id(),
       Code::kPermissionDenied},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(CodeOf(Up(cs, c.edits, c.expected)), c.code) << c.name;
  }
  // Refused uploads leave no patchset behind, so first is still the current one for the next
  // upload.
  EXPECT_EQ(cs.cs.patchsets_size(), 1);

  // The first patchset deleted b.txt and this one does not mention it, so the file is back with
  // its base text.
  auto second = Up(cs, {Upsert("/alice/a.txt", "dos\n")}, first->id());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number(), 2);
  EXPECT_EQ(TreeFile(second->result_tree_id(), "/alice/b.txt"), "bee\n")
      << "a patchset holds all edits against its base, not a delta";

  // Only members with a role may upload; bob has none on alice's slice.
  pb::UpdateChangesetRequest as_bob;
  // No edits and no expected id are given, so the missing role is what the refusal is about.
  as_bob.set_changeset_id(cs.cs.id());
  EXPECT_EQ(CodeOf(Upload(m_, cs, as_bob, bob_)), Code::kPermissionDenied);
}

TEST_F(ChangesTest, AFilePutOnAFolderReplacesItAndIsRecorded) {
  // Committed before the changeset is made, so that the folders are part of its base tree.
  ASSERT_TRUE(m_.Commit({{.path = "/alice/site/index.html", .content = "i"},
                         {.path = "/alice/site/css/a.css", .content = "a"},
                         {.path = "/alice/docs/x.md", .content = "x"}},
                        "alice", "Folders"));
  ChangesetRec& cs = New("Replace");
  // A rename takes its content from old_path and so needs no hash. Its target is a folder here,
  // which the moved file replaces.
  pb::FileEdit move;
  move.set_op("rename");
  move.set_old_path("/alice/a.txt");
  move.set_path("/alice/docs");
  // The edit of b.txt is the counterexample: it replaces a file with a file and must not be listed
  // among the replaced folders.
  auto ps = Up(
      cs, {Upsert("/alice/site", "page"), move, Upsert("/alice/b.txt", "b2")});
  ASSERT_TRUE(ps) << MessageOf(ps);
  EXPECT_EQ(TreeFile(ps->result_tree_id(), "/alice/site"), "page");
  EXPECT_EQ(TreeFile(ps->result_tree_id(), "/alice/site/index.html"), "(none)");
  // The count includes nested files: site held index.html and css/a.css, hence 2. The list is
  // sorted by path, although the edits name site before docs.
  EXPECT_EQ(cs.replaced_folders,
            (std::vector<std::string>{"/alice/docs (1 files)",
                                      "/alice/site (2 files)"}));
}

TEST_F(ChangesTest, ChangesetsAreFoundByIdPrefixHandleAndLandedCommit) {
  ChangesetRec& cs = New("Find me");
  ASSERT_TRUE(Up(cs, {Upsert("/alice/a.txt", "found\n")}));
  // Drops the leading "cs_" to leave the bare digits.
  const std::string hex = cs.cs.id().substr(3);
  // Covers the full id, the shortest prefix allowed, a prefix with its "CS_" in capitals, the
  // handle, and an id with spaces around it. The model holds a single changeset, so even four
  // digits cannot be ambiguous.
  for (const std::string& text :
       {cs.cs.id(), hex.substr(0, 4), "CS_" + hex.substr(0, 8), cs.cs.handle(),
        " " + cs.cs.id() + " "}) {
    auto found = FindChangeset(m_, text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(*found, &cs) << text;
  }
  EXPECT_EQ(CodeOf(FindChangeset(m_, hex.substr(0, 3))), Code::kNotFound)
      << "three digits are no prefix";
  // Long enough to be a prefix, but it matches no changeset, so the lookup itself fails and not
  // the check of its length.
  EXPECT_EQ(CodeOf(FindChangeset(m_, "cs_ffffffffffffffff")), Code::kNotFound);
  auto landed = Land(cs);
  ASSERT_TRUE(landed) << MessageOf(landed);
  auto by_commit = FindChangeset(m_, landed->commit_id());
  ASSERT_TRUE(by_commit);
  EXPECT_EQ(*by_commit, &cs);
}

TEST_F(ChangesTest, SubmitMergesAMovedMainLineUnlessPathsClash) {
  // Both changesets start from the same commit. The commit below then changes b.txt, which clashes
  // with b but not with a, whose one path stays untouched on the main line.
  ChangesetRec& a = New("Edit a");
  ChangesetRec& b = New("Edit b");
  ASSERT_TRUE(Up(a, {Upsert("/alice/a.txt", "mine\n")}));
  ASSERT_TRUE(Up(b, {Upsert("/alice/b.txt", "mine too\n")}));
  // Another user lands b.txt and a new file meanwhile.
  ASSERT_TRUE(m_.Commit({{.path = "/alice/b.txt", .content = "theirs\n"},
                         {.path = "/alice/new.txt", .content = "new\n"}},
                        "bobby", "Moved on"));
  // Kept before landing, because a merge on the server adds a patchset and makes that one current.
  const std::string submitted = a.cs.current_patchset_id();

  auto merged = Land(a);
  ASSERT_TRUE(merged) << MessageOf(merged);
  EXPECT_EQ(merged->status(), "submitted");
  EXPECT_EQ(merged->new_ref_commit_id(), m_.HeadCommitId());
  EXPECT_EQ(HeadFile("/alice/a.txt"), "mine\n");
  EXPECT_EQ(HeadFile("/alice/new.txt"), "new\n") << "main's change is kept";
  EXPECT_EQ(a.cs.status(), "submitted");
  EXPECT_EQ(a.cs.commit_id(), merged->commit_id());
  EXPECT_NE(a.cs.current_patchset_id(), submitted);
  EXPECT_EQ(CurrentPatchset(a.cs)->kind(), "submit_merge")
      << "the server records that it merged";
  const pb::Commit& c = *m_.FindCommit(merged->commit_id());
  EXPECT_EQ(c.changeset_id(), a.cs.id());
  EXPECT_EQ(c.message(), "Edit a");

  // A refused submit must neither add a commit nor take the changeset out of draft, where its
  // author can still update it.
  std::string head = m_.HeadCommitId();
  auto clash = Land(b);
  EXPECT_EQ(CodeOf(clash), Code::kFailedPrecondition);
  EXPECT_EQ(MessageOf(clash), "NeedsBaseUpdate");
  EXPECT_EQ(m_.HeadCommitId(), head);
  EXPECT_EQ(b.cs.status(), "draft");
  EXPECT_EQ(CodeOf(Land(a)), Code::kFailedPrecondition) << "landed already";

  // On an unmoved main line the patchset lands as it is.
  ChangesetRec& c2 = New("Straight");
  ASSERT_TRUE(Up(c2, {Upsert("/alice/c.txt", "c\n")}));
  ASSERT_TRUE(Land(c2));
  EXPECT_EQ(c2.cs.patchsets_size(), 1);
  EXPECT_EQ(HeadFile("/alice/c.txt"), "c\n");
}

TEST_F(ChangesTest, SubmitWaitsForRequiredChecksAndPublication) {
  // A reference to the slice's policy, so the change to pending_publish further down reaches the
  // model as well. The check is set before the upload because the patchset returned already lists
  // the requirements.
  SubmitPolicy& policy = m_.changes.policies[slice_->slice.id()];
  policy.required_checks = {"build"};
  ChangesetRec& cs = New("Checked");
  auto ps = Up(cs, {Upsert("/alice/a.txt", "checked\n")});
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->submit_requirements().required_checks(0), "build");
  // Appends a run for the patchset that is current at the call. Earlier runs stay, so the steps
  // below also show that a later result takes over: running counts as no result, failed blocks,
  // and passed lets the submit through.
  auto report = [&](const std::string& status) {
    pb::CheckRun run;
    run.set_patchset_id(cs.cs.current_patchset_id());
    run.set_check_name("build");
    run.set_status(status);
    cs.runs.push_back(run);
  };
  EXPECT_EQ(MessageOf(Land(cs)), "required check \"build\" has no result");
  report("running");
  EXPECT_EQ(MessageOf(Land(cs)), "required check \"build\" has no result");
  report("failed");
  EXPECT_EQ(MessageOf(Land(cs)), "required check \"build\" is failing");

  // An administrator may override; anybody else may not.
  pb::SubmitChangesetRequest over;
  over.set_changeset_id(cs.cs.id());
  over.add_override_checks("build");
  ASSERT_TRUE(m_.FindAccount("alice"));
  // With a role in the slice, bob is no longer refused for being a stranger to it; what remains is
  // that he may not override a check.
  slice_->members.push_back({.subject_id = bob_.subject_id, .role = "writer"});
  EXPECT_EQ(CodeOf(Submit(m_, cs, over, bob_)), Code::kPermissionDenied);

  report("passed");
  // From here an accepted submit waits: it gets a pending id but no new head commit, and a.txt
  // keeps its old text until Publish lands it.
  policy.pending_publish = true;
  auto pending = Land(cs);
  ASSERT_TRUE(pending) << MessageOf(pending);
  EXPECT_EQ(pending->status(), "pending_publish");
  EXPECT_FALSE(pending->pending_publish_id().empty());
  EXPECT_TRUE(pending->new_ref_commit_id().empty());
  EXPECT_EQ(HeadFile("/alice/a.txt"), "one\ntwo\nthree\n");
  Publish(m_, cs);
  EXPECT_EQ(cs.cs.status(), "submitted");
  EXPECT_EQ(cs.cs.commit_id(), m_.HeadCommitId());
  EXPECT_EQ(HeadFile("/alice/a.txt"), "checked\n");
}

// A tree of a root and a child stacked on it, stored as the tree service
// keeps it.
class TreeTest : public ChangesTest {
 protected:
  // The uploads come last and in this order, because the child's patchset is based on the id of
  // the root's.
  void SetUp() override {
    ChangesTest::SetUp();
    root_ = &New("Root");
    child_ = &New("Child");
    stack_.set_id("stk_test");
    stack_.set_base_commit_id(m_.HeadCommitId());
    for (auto* rec : {root_, child_}) {
      auto* e = stack_.add_entries();
      e->set_changeset_id(rec->cs.id());
      rec->cs.set_stack_id(stack_.id());
    }
    // The parent link is stored twice, in the tree's entry and on the changeset itself, and the
    // two must agree.
    stack_.mutable_entries(1)->set_parent_changeset_id(root_->cs.id());
    child_->cs.set_parent_changeset_id(root_->cs.id());
    auto r = Up(*root_, {Upsert("/alice/a.txt", "one\nTWO\nthree\n")});
    ASSERT_TRUE(r);
    // The child's tree is the root's result plus its own edit, so it holds TWO in a.txt although
    // the child edits b.txt alone.
    auto c = Up(*child_, {Upsert("/alice/b.txt", "child\n")}, "", r->id());
    ASSERT_TRUE(c) << MessageOf(c);
  }

  // Builds a new view on each call, since an entry's state is worked out from the current
  // patchsets. An unknown id gives a text that matches no real state.
  std::string State(const std::string& id) {
    const pb::ChangesetStack view = StackView(m_, stack_);
    for (const auto& e : view.entries()) {
      if (e.changeset_id() == id) return e.state();
    }
    return "(missing)";
  }

  Result<pb::RestackResponse> Replay() {
    pb::RestackRequest req;
    req.set_stack_id(stack_.id());
    return Restack(m_, stack_, req, alice_);
  }

  // Both point to records that m_ owns.
  ChangesetRec* root_ = nullptr;
  ChangesetRec* child_ = nullptr;
  // The tree as stored, owned by the fixture and passed to each call; a restack or a submit of the
  // tree works on this object.
  pb::ChangesetStack stack_;
};

TEST_F(TreeTest, RestackRebasesTheChildOntoItsParentsNewPatchset) {
  pb::ChangesetStack view = StackView(m_, stack_);
  ASSERT_EQ(view.entries_size(), 2);
  EXPECT_EQ(view.entries(1).depth(), 1);
  EXPECT_EQ(view.entries(1).changeset().parent_changeset_id(), root_->cs.id());
  EXPECT_EQ(State(child_->cs.id()), "up_to_date");
  EXPECT_EQ(
      TreeFile(CurrentPatchset(child_->cs)->result_tree_id(), "/alice/a.txt"),
      "one\nTWO\nthree\n")
      << "the child sees its parent's edits";

  // The child still stands on the root's first patchset. Now that this is no longer the current
  // one, the child needs a restack.
  auto r2 = Up(*root_, {Upsert("/alice/a.txt", "one\nTWO\nthree\nfour\n")},
               root_->cs.current_patchset_id());
  ASSERT_TRUE(r2);
  EXPECT_EQ(State(child_->cs.id()), "needs_restack");

  auto done = Replay();
  ASSERT_TRUE(done) << MessageOf(done);
  EXPECT_EQ(done->status(), "restacked");
  // The root is not listed: its own base did not move, so there was nothing to replay for it.
  ASSERT_EQ(done->entries_size(), 1);
  EXPECT_EQ(done->entries(0).id(), child_->cs.id());
  const pb::Patchset& ps = *CurrentPatchset(child_->cs);
  EXPECT_EQ(ps.number(), 2);
  EXPECT_EQ(ps.base_patchset_id(), r2->id());
  EXPECT_TRUE(ps.conflicts().empty());
  EXPECT_EQ(TreeFile(ps.result_tree_id(), "/alice/a.txt"),
            "one\nTWO\nthree\nfour\n");
  EXPECT_EQ(TreeFile(ps.result_tree_id(), "/alice/b.txt"), "child\n");
  EXPECT_EQ(State(child_->cs.id()), "up_to_date");
  EXPECT_EQ(Replay()->status(), "up_to_date") << "nothing left to replay";
}

TEST_F(TreeTest, RestackRecordsConflictsWhereBothSidesChangedALine) {
  auto c2 =
      Up(*child_, {Upsert("/alice/a.txt", "one\nchild's two\nthree\n")},
         child_->cs.current_patchset_id(), root_->cs.current_patchset_id());
  ASSERT_TRUE(c2) << MessageOf(c2);
  ASSERT_TRUE(Up(*root_, {Upsert("/alice/a.txt", "one\nroot's two\nthree\n")},
                 root_->cs.current_patchset_id()));
  auto done = Replay();
  ASSERT_TRUE(done) << MessageOf(done);
  EXPECT_EQ(done->status(), "conflicts");
  const pb::Patchset& ps = *CurrentPatchset(child_->cs);
  ASSERT_EQ(ps.conflicts_size(), 1);
  const pb::PatchsetConflict& c = ps.conflicts(0);
  EXPECT_EQ(c.path(), "/alice/a.txt");
  EXPECT_EQ(c.conflict_class(), "content");
  // Local is the changeset being replayed, remote its parent's new patchset. PutBlob serves here
  // to get the hash of the expected text.
  EXPECT_EQ(c.local_content_hash(),
            m_.PutBlob("one\nchild's two\nthree\n").content_hash);
  EXPECT_EQ(c.remote_content_hash(),
            m_.PutBlob("one\nroot's two\nthree\n").content_hash);
  ASSERT_EQ(c.hunks_size(), 1);
  EXPECT_EQ(c.hunks(0).ours(), "child's two\n");
  EXPECT_EQ(c.hunks(0).theirs(), "root's two\n");
  EXPECT_NE(TreeFile(ps.result_tree_id(), "/alice/a.txt").find("<<<<<<<"),
            std::string::npos);
  EXPECT_EQ(CodeOf(Land(*child_)), Code::kFailedPrecondition);
}

// The replay takes each side's change of a file the child edits: the mode
// the parent's new patchset gives it, and keys on adjacent lines of a JSON
// file merged by its structure where the lines clash.
TEST_F(TreeTest, RestackKeepsTheParentsModeAndMergesKeysByStructure) {
  const std::string config = "{\n  \"port\": 80,\n  \"debug\": false\n}\n";
  ASSERT_TRUE(Up(*root_,
                 {Upsert("/alice/a.txt", "one\nTWO\nthree\n"),
                  Upsert("/alice/c.json", config)},
                 root_->cs.current_patchset_id()));
  // Brings the child onto the patchset that adds c.json, so that this file is the common base for
  // the edits both sides make next.
  ASSERT_TRUE(Replay());
  ASSERT_TRUE(Up(
      *child_,
      {Upsert("/alice/a.txt", "one\nTWO\nchild's three\n"),
       Upsert("/alice/c.json", "{\n  \"port\": 80,\n  \"debug\": true\n}\n")},
      child_->cs.current_patchset_id(), root_->cs.current_patchset_id()));
  pb::FileEdit exec = Upsert("/alice/a.txt", "one\nTWO\nthree\n");
  exec.set_mode(0100755);
  ASSERT_TRUE(
      Up(*root_,
         {exec, Upsert("/alice/c.json",
                       "{\n  \"port\": 8080,\n  \"debug\": false\n}\n")},
         root_->cs.current_patchset_id()));
  auto done = Replay();
  ASSERT_TRUE(done) << MessageOf(done);
  EXPECT_EQ(done->status(), "restacked");
  const pb::Patchset& ps = *CurrentPatchset(child_->cs);
  EXPECT_TRUE(ps.conflicts().empty());
  EXPECT_EQ(TreeFile(ps.result_tree_id(), "/alice/a.txt"),
            "one\nTWO\nchild's three\n");
  EXPECT_EQ(m_.Lookup(ps.result_tree_id(), "/alice/a.txt")->mode, 0100755u);
  // The root changed port from 80 to 8080 and the child changed debug from false to true. Both
  // survive, though the lines are neighbours.
  EXPECT_EQ(TreeFile(ps.result_tree_id(), "/alice/c.json"),
            "{\n  \"port\": 8080,\n  \"debug\": true\n}\n");
}

// A conflicted replay holds markers, not the author's change: the
// changeset's next replay starts again from its own change, and its
// dependents wait for the resolution rather than build on the markers.
TEST_F(TreeTest, RestackReplaysOwnChangesAndNotAConflictsMarkers) {
  const std::string seven = "one\nTWO\nthree\n4\n5\n6\n7\n";
  ASSERT_TRUE(Up(*root_, {Upsert("/alice/a.txt", seven)},
                 root_->cs.current_patchset_id()));
  ASSERT_TRUE(Replay());
  const std::string child_text = "child one\nTWO\nthree\n4\n5\n6\n7\n";
  ASSERT_TRUE(Up(*child_, {Upsert("/alice/a.txt", child_text)},
                 child_->cs.current_patchset_id(),
                 root_->cs.current_patchset_id()));
  ChangesetRec& grand = New("Grand");
  grand.cs.set_stack_id(stack_.id());
  auto* e = stack_.add_entries();
  e->set_changeset_id(grand.cs.id());
  e->set_parent_changeset_id(child_->cs.id());
  ASSERT_TRUE(
      Up(grand,
         {Upsert("/alice/a.txt", "child one\nTWO\nthree\n4\n5\n6\nseven\n")},
         "", child_->cs.current_patchset_id()));

  // The second round is the telling one: the child's current patchset already holds markers then,
  // yet the local side of the conflict must still be child_text.
  for (const char* upstream : {"root one", "root's first"}) {
    ASSERT_TRUE(Up(*root_,
                   {Upsert("/alice/a.txt", std::string(upstream) +
                                               "\nTWO\nthree\n4\n5\n6\n7\n")},
                   root_->cs.current_patchset_id()));
    auto done = Replay();
    ASSERT_TRUE(done) << MessageOf(done);
    EXPECT_EQ(done->status(), "conflicts") << upstream;
    const pb::Patchset& ps = *CurrentPatchset(child_->cs);
    ASSERT_EQ(ps.conflicts_size(), 1) << upstream;
    EXPECT_EQ(ps.conflicts(0).local_content_hash(),
              m_.PutBlob(child_text).content_hash)
        << upstream;
    // Still its first patchset: the grandchild was passed over, not replayed onto the markers.
    EXPECT_EQ(CurrentPatchset(grand.cs)->number(), 1) << upstream;
    EXPECT_EQ(State(grand.cs.id()), "needs_restack") << upstream;
  }

  // The resolution is an ordinary upload on the root's current patchset. It leaves the child up to
  // date, so the next replay has just the grandchild to move.
  ASSERT_TRUE(Up(*child_,
                 {Upsert("/alice/a.txt",
                         "root's first, child one\nTWO\nthree\n4\n5\n6\n7\n")},
                 child_->cs.current_patchset_id(),
                 root_->cs.current_patchset_id()));
  auto done = Replay();
  ASSERT_TRUE(done) << MessageOf(done);
  EXPECT_EQ(done->status(), "restacked");
  const pb::Patchset& ps = *CurrentPatchset(grand.cs);
  EXPECT_TRUE(ps.conflicts().empty());
  EXPECT_EQ(TreeFile(ps.result_tree_id(), "/alice/a.txt"),
            "root's first, child one\nTWO\nthree\n4\n5\n6\nseven\n");
}

TEST_F(TreeTest, ATreeSubmitLandsParentsFirstAndCloses) {
  // Alone, the child cannot land before its parent; submitting the whole tree below gets past this
  // by landing the root first.
  EXPECT_EQ(MessageOf(Land(*child_)), "BlockedOnStackParent");
  pb::SubmitStackRequest req;
  req.set_stack_id(stack_.id());
  auto r = SubmitStack(m_, stack_, req, alice_);
  ASSERT_TRUE(r) << MessageOf(r);
  EXPECT_EQ(r->status(), "submitted");
  ASSERT_EQ(r->results_size(), 2);
  EXPECT_EQ(r->results(0).changeset_id(), root_->cs.id());
  EXPECT_EQ(r->results(1).status(), "submitted");
  EXPECT_EQ(HeadFile("/alice/a.txt"), "one\nTWO\nthree\n");
  EXPECT_EQ(HeadFile("/alice/b.txt"), "child\n");
  EXPECT_EQ(StackView(m_, stack_).status(), "closed");
  // Each changeset lands as a commit of its own: the child's is the head and its parent commit is
  // the root's.
  const pb::Commit& top = *m_.FindCommit(m_.HeadCommitId());
  EXPECT_EQ(top.changeset_id(), child_->cs.id());
  EXPECT_EQ(m_.FindCommit(top.parent_ids(0))->changeset_id(), root_->cs.id());
}

}  // namespace
}  // namespace vn::fakeserver
