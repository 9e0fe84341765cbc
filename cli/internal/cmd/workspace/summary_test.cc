/*
 * Checks the tree's text block, its JSON form, the lookup of entries by id, the excluded ids and
 * the paths of edits, without a server or files. Both tests start from the two-entry tree that
 * Tree builds anew on each call, so one may change its copy without touching the other. Expected
 * strings are compared whole, so a change to spacing, key order or an omitted key shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/cmd/workspace/internal.h"

namespace vn::cmd::workspacecmd {
namespace {

// The root carries a changeset with a status and a patchset, the child only its entry fields, so
// that both branches of the printing are reached.
v1::ChangesetStack Tree() {
  v1::ChangesetStack t;
  t.set_id("stk_1");
  t.set_status("open");
  t.set_active_entry_id("cs_aaaaaaaaaaaaaaaa");
  t.set_root_entry_id("cs_aaaaaaaaaaaaaaaa");
  auto* root = t.add_entries();
  root->set_changeset_id("cs_aaaaaaaaaaaaaaaa");
  root->set_state("needs_restack");
  root->mutable_changeset()->set_id("cs_aaaaaaaaaaaaaaaa");
  root->mutable_changeset()->set_status("draft");
  root->mutable_changeset()->set_current_patchset_id("ps_1");
  root->mutable_changeset()->set_current_patchset_number(2);
  auto* child = t.add_entries();
  child->set_changeset_id("cs_bbbbbbbbbbbbbbbb");
  child->set_parent_changeset_id("cs_aaaaaaaaaaaaaaaa");
  child->set_depth(1);
  child->set_display_order(1);
  // The spaces are deliberate: the state must be trimmed before it is recognized, or the expected
  // needs_base_update would not appear.
  child->set_state(" needs_restack ");
  return t;
}

// A changeset's own status is shown over the entry's state; an entry without
// its changeset shows its state, "needs_restack" by its user-facing name.
TEST(WorkspaceStack, TextBlockAndJSON) {
  std::ostringstream w;
  // The current changeset given here differs from the tree's active entry, which shows that the
  // argument wins. The JSON below takes no such argument and keeps the tree's entry.
  PrintWorkspaceStack(w, Tree(), "cs_bbbbbbbbbbbbbbbb");
  EXPECT_EQ(w.str(),
            "dependencies: stk_1 (open)\n"
            "active: bbbbbbbbbb\n"
            "changesets:\n"
            "  aaaaaaaaaa patchset 2 draft\n"
            "    bbbbbbbbbb needs_base_update\n");

  encoding::Json j = StackOutputFromProto(Tree());
  EXPECT_EQ(j.dump(),
            R"({"dependency_id":"stk_1","status":"open",)"
            R"("active_changeset_id":"cs_aaaaaaaaaaaaaaaa",)"
            R"("root_changeset_id":"cs_aaaaaaaaaaaaaaaa","changesets":[)"
            R"({"changeset_id":"cs_aaaaaaaaaaaaaaaa",)"
            R"("changeset_handle":"aaaaaaaaaa","patchset_id":"ps_1",)"
            R"("patchset_number":2,"display_order":0,"sibling_order":0,)"
            R"("depth":0,"state":"needs_base_update","status":"draft"},)"
            R"({"changeset_id":"cs_bbbbbbbbbbbbbbbb",)"
            R"("base_changeset_id":"cs_aaaaaaaaaaaaaaaa","display_order":1,)"
            R"("sibling_order":0,"depth":1,"state":"needs_base_update"}]})");

  // With no status, active entry or entries, the parentheses and the active line vanish and the
  // list reads none, while the JSON still holds an empty array rather than lacking the key.
  v1::ChangesetStack empty;
  empty.set_id("stk_2");
  std::ostringstream e;
  PrintWorkspaceStack(e, empty, "");
  EXPECT_EQ(e.str(), "dependencies: stk_2\nchangesets:\n  none\n");
  EXPECT_EQ(encoding::Json(StackOutputFromProto(empty))["changesets"],
            encoding::Json::array());
}

TEST(WorkspaceStack, EntriesAreFoundByAnyFormOfTheirId) {
  v1::ChangesetStack t = Tree();
  // Gives the root an id with distinct characters, so that a prefix of it can be told from other
  // text.
  t.mutable_entries(0)->set_changeset_id("cs_abcd1234ef");
  t.mutable_entries(0)->mutable_changeset()->set_id("cs_abcd1234ef");
  // Case, outer spaces and a shortened id are all accepted: this selector trims to CS_ABCD and
  // still finds cs_abcd1234ef.
  EXPECT_EQ(StackEntryByChangesetSelector(&t, " CS_ABCD "), &t.entries(0));
  EXPECT_EQ(StackEntryByChangesetSelector(&t, "abcd1234ef"), &t.entries(0));
  EXPECT_EQ(StackEntryByChangesetSelector(&t, "bbbbbbbbbb"), &t.entries(1));
  // Three characters are refused although they begin the root's id, while the four of the selector
  // above are enough.
  EXPECT_EQ(StackEntryByChangesetSelector(&t, "abc"), nullptr);
  EXPECT_EQ(StackEntryByChangesetSelector(&t, ""), nullptr);
  EXPECT_EQ(StackEntryByChangesetSelector(nullptr, "abcd"), nullptr);

  // The root's entry and changeset share one id, which is listed once, after the trimmed current
  // one.
  EXPECT_EQ(ExcludeChangesetIDsFromStack(" cs_x ", &t),
            (std::vector<std::string>{"cs_x", "cs_abcd1234ef",
                                      "cs_bbbbbbbbbbbbbbbb"}));
  v1::FileEdit mkdir, rename;
  mkdir.set_op("mkdir");
  mkdir.set_path("/a/d");
  rename.set_op("rename");
  rename.set_path("/a/new");
  rename.set_old_path("/a/old");
  // A rename yields both its new and old path, and the result is sorted: the rename is passed
  // first, yet /a/d leads.
  EXPECT_EQ(ChangedPathsFromEdits({rename, mkdir}),
            (std::vector<std::string>{"/a/d", "/a/new", "/a/old"}));
}

}  // namespace
}  // namespace vn::cmd::workspacecmd
