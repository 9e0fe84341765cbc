/*
 * Checks how stacked patchsets resolve to edits and snapshots, along a tree's parent links and
 * along base links between patchsets, and how ancestor and local edits are netted over a manifest.
 * The trees are built in memory by Add and the clients have no connection, so the changesets must
 * be embedded in their entries. Edits are compared as short texts of operation and path.
 */
#include "cli/internal/worktree/stack.h"

#include <gtest/gtest.h>

namespace vn::worktree {
namespace {

Config Cfg() {
  Config c;
  c.account = "acct";
  c.slice = "s";
  c.included_paths = {"/acct"};
  return c;
}

v1::FileEdit Upsert(std::string path, std::string hash) {
  v1::FileEdit e;
  e.set_op("upsert");
  e.set_path(path);
  e.set_content_hash(hash);
  return e;
}

// A changeset with one patchset (id, base) holding one upsert.
v1::ChangesetStackEntry* Add(v1::ChangesetStack* tree, std::string id,
                             std::string parent, std::string ps_id,
                             std::string base_ps, std::string base_commit,
                             std::string path) {
  auto* e = tree->add_entries();
  e->set_changeset_id(id);
  e->set_parent_changeset_id(parent);
  auto* cs = e->mutable_changeset();
  cs->set_id(id);
  cs->set_parent_changeset_id(parent);
  cs->set_current_patchset_id(ps_id);
  auto* p = cs->add_patchsets();
  p->set_id(ps_id);
  p->set_base_patchset_id(base_ps);
  p->set_base_commit_id(base_commit);
  *p->add_file_edits() = Upsert(path, "h-" + id);
  return e;
}

// A user error gives its code; another kind gives its full text, so a failed comparison shows what
// came back.
std::string CodeOf(const vn::Error& e) {
  auto* d = e.As<clibase::Error>();
  return d ? d->code : e.Text();
}

std::vector<std::string> Paths(const FileEdits& edits) {
  std::vector<std::string> out;
  for (const auto& e : edits) out.push_back(e.op() + " " + e.path());
  return out;
}

TEST(StackTest, PathThroughTheTree) {
  v1::ChangesetStack tree;
  tree.set_base_commit_id("c0");
  Add(&tree, "a", "", "pa", "", "c0", "/acct/a");
  Add(&tree, "b", "a", "pb", "pa", "", "/acct/b");
  Add(&tree, "c", "b", "pc", "pb", "", "/acct/c");
  // This one hangs from a beside b, so it must not appear on the path to c.
  Add(&tree, "x", "a", "px", "pa", "", "/acct/x");
  StackClient client;
  // The id is trimmed before the lookup, so the spaces around c do no harm.
  auto edits = ResolveStackAncestorEdits(Context::Background(), client, "c0",
                                         &tree, " c ");
  ASSERT_TRUE(edits) << edits.error().Text();
  EXPECT_EQ(Paths(*edits),
            (std::vector<std::string>{"upsert /acct/a", "upsert /acct/b",
                                      "upsert /acct/c"}));

  BaseSnapshot base;
  base.commit_id = "c0";
  base.files["/acct/keep"] = {"/acct/keep", "acct/keep", "hk", 0100644, 1};
  auto snap = StackSnapshotThroughChangesetFromBase(
      Context::Background(), client, base, &tree, "b", Cfg());
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->commit_id, "c0");
  // The kept file plus those of a and b; c lies beyond b and adds nothing.
  EXPECT_EQ(snap->files.size(), 3u);
  EXPECT_EQ(base.files.size(), 1u);
  // A blank id names no changeset, so the base comes back with its single file.
  auto same = StackSnapshotThroughChangesetFromBase(
      Context::Background(), client, base, &tree, "  ", Cfg());
  EXPECT_EQ(same->files.size(), 1u);

  auto missing = ResolveStackAncestorEdits(Context::Background(), client, "c0",
                                           &tree, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "stack_entry_not_found");
}

TEST(StackTest, ChainsFromAnotherBase) {
  v1::ChangesetStack tree;
  tree.set_base_commit_id("c1");
  // The workspace stands on c0; the tree's root patchset pa0 was based on it,
  // the current one pa on c1.
  auto* a = Add(&tree, "a", "", "pa", "", "c1", "/acct/a");
  // Added beside pa but not made current, so only a base link can lead to pa0.
  auto* old = a->mutable_changeset()->add_patchsets();
  old->set_id("pa0");
  old->set_base_commit_id("c0");
  *old->add_file_edits() = Upsert("/acct/a0", "h");
  Add(&tree, "b", "a", "pb", "pa0", "", "/acct/b");
  StackClient client;
  // The commits c0 and c1 differ, so the walk goes from pb to pa0 and ends on c0. It passes by pa,
  // which is why /acct/a is not in the result.
  auto chain = ResolveStackAncestorEdits(Context::Background(), client, "c0",
                                         &tree, "b");
  ASSERT_TRUE(chain) << chain.error().Text();
  EXPECT_EQ(Paths(*chain),
            (std::vector<std::string>{"upsert /acct/a0", "upsert /acct/b"}));

  struct Case {
    std::string name;
    std::string base;
    std::string base_ps;
    std::string code;
  };
  // In turn: pb leads to pa0, which rests on c0 and not c9; no patchset has the id "gone"; and pb
  // leads to pl, which leads back to pb.
  const std::vector<Case> cases = {
      {"ends on another commit", "c9", "pa0", "workspace_base_mismatch"},
      {"leaves the tree", "c0", "gone", "workspace_base_mismatch"},
      {"loops", "c0", "pl", "workspace_base_mismatch"},
  };
  for (const auto& c : cases) {
    // A copy for each case, as its changed links must not reach the tree used again below.
    v1::ChangesetStack t = tree;
    auto* b = t.mutable_entries(1)->mutable_changeset()->mutable_patchsets(0);
    b->set_base_patchset_id(c.base_ps);
    if (c.base_ps == "pl") {
      auto* loop = t.mutable_entries(1)->mutable_changeset()->add_patchsets();
      loop->set_id("pl");
      loop->set_base_patchset_id("pb");
    }
    auto r = ResolveStackAncestorEdits(Context::Background(), client, c.base,
                                       &t, "b");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(CodeOf(r.error()), c.code) << c.name;
  }

  // The landed parent: b's parent has gone from the tree and its patchset
  // stands on a patchset of the landed one.
  v1::Changeset orphan = tree.entries(1).changeset();
  orphan.clear_parent_changeset_id();
  // The chain starts at pa0, the base of pb, so b's own edit of /acct/b is not among the results.
  auto landed = ResolveLandedParentEdits(Context::Background(), client, "c0",
                                         &tree, &orphan);
  ASSERT_TRUE(landed);
  EXPECT_TRUE(landed->second);
  EXPECT_EQ(Paths(landed->first), std::vector<std::string>{"upsert /acct/a0"});
  // The same changeset with its parent still set gives nothing found, as a landed parent is sought
  // only when the link is blank.
  auto with_parent = ResolveLandedParentEdits(
      Context::Background(), client, "c0", &tree, &tree.entries(1).changeset());
  EXPECT_FALSE(with_parent->second);
}

TEST(StackTest, LoopingParentLinksStop) {
  v1::ChangesetStack tree;
  Add(&tree, "a", "b", "pa", "", "c0", "/acct/a");
  Add(&tree, "b", "a", "pb", "", "c0", "/acct/b");
  // Neither side names a base commit, which counts as agreement, so the walk begins. It goes a, b
  // and then a again, where it is refused.
  auto r = ResolveStackPathChangesets(Context::Background(), StackClient{}, "",
                                      &tree, "a");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("loop"), std::string::npos);
}

TEST(StackTest, ComposeOverTheLazyBase) {
  // The mode 0 of /acct/g goes through NormalizeMode when its record is put in the partial base.
  std::vector<lazyfs::BaseEntry> entries = {
      {"/acct", lazyfs::Kind::kDir, 040000, 0, "", ""},
      {"/acct/f", lazyfs::Kind::kFile, 0100644, 1, "hf", ""},
      {"/acct/g", lazyfs::Kind::kFile, 0, 1, "hg", ""},
  };
  auto manifest = lazyfs::Manifest::New("c0", entries);
  ASSERT_TRUE(manifest) << manifest.error().Text();
  FileEdits local = {Upsert("/acct/n", "hn")};
  // With no ancestors the local edits come back as given, without a look at the manifest.
  auto unchanged = ComposeLazyEffectiveEdits(manifest->get(), {}, local, Cfg());
  EXPECT_EQ(Paths(*unchanged), std::vector<std::string>{"upsert /acct/n"});
  v1::FileEdit del;
  del.set_op("delete");
  del.set_path("/acct/g");
  FileEdits ancestors = {Upsert("/acct/f", "hf2"), del};
  FileEdits back = {Upsert("/acct/f", "hf")};  // local work restores f
  // The hash of /acct/f goes from hf to hf2 and back to hf, so the file ends as the manifest has
  // it and drops out. The deletion of /acct/g is all that remains.
  auto net = ComposeLazyEffectiveEdits(manifest->get(), ancestors, back, Cfg());
  ASSERT_TRUE(net) << net.error().Text();
  EXPECT_EQ(Paths(*net), std::vector<std::string>{"delete /acct/g"});
}

}  // namespace
}  // namespace vn::worktree
