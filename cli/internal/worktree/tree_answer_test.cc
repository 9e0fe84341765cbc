#include "cli/internal/worktree/tree_answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vn::worktree {
namespace {

// A patchset by id, the one it is based on, the commit it is based on, and
// one edit of its own.
struct PS {
  std::string id, base, commit = "";
};

// One changeset per list, its current id given; each patchset carries an
// edit so that what is kept is seen to keep its records.
v1::ChangesetStack TreeOf(
    const std::vector<std::pair<std::string, std::vector<PS>>>& changesets) {
  v1::ChangesetStack t;
  t.set_id("stk_1");
  t.set_title("tree");
  int n = 0;
  for (const auto& [current, patchsets] : changesets) {
    auto* e = t.add_entries();
    e->set_changeset_id("cs_" + std::to_string(++n));
    e->set_state("up_to_date");
    v1::Changeset* cs = e->mutable_changeset();
    cs->set_id(e->changeset_id());
    for (const PS& p : patchsets) {
      v1::Patchset* ps = cs->add_patchsets();
      ps->set_id(p.id);
      ps->set_number(cs->patchsets_size());
      ps->set_base_patchset_id(p.base);
      ps->set_base_commit_id(p.commit);
      ps->add_changed_paths("/acme/web/" + p.id);
      auto* fe = ps->add_file_edits();
      fe->set_op("upsert");
      fe->set_path("/acme/web/" + p.id);
    }
    cs->set_current_patchset_id(current);
    cs->set_title("changeset " + std::to_string(n));
  }
  // An entry without its changeset stays as it is.
  t.add_entries()->set_changeset_id("cs_bare");
  t.set_updated_at("now");
  return t;
}

// The ids of the patchsets each changeset of the tree holds.
std::vector<std::vector<std::string>> Kept(const v1::ChangesetStack& t) {
  std::vector<std::vector<std::string>> out;
  for (const auto& e : t.entries()) {
    if (!e.has_changeset()) continue;
    auto& ids = out.emplace_back();
    for (const auto& p : e.changeset().patchsets()) ids.push_back(p.id());
  }
  return out;
}

// The tree as the answer's bytes give it with only the ids in keep, made
// from the message itself: what the trimmed bytes must parse to.
v1::ChangesetStack Without(v1::ChangesetStack t,
                           const std::vector<std::vector<std::string>>& keep) {
  size_t i = 0;
  for (auto& e : *t.mutable_entries()) {
    if (!e.has_changeset()) continue;
    auto* list = e.mutable_changeset()->mutable_patchsets();
    std::vector<v1::Patchset> held;
    for (const auto& p : *list) {
      if (std::find(keep[i].begin(), keep[i].end(), p.id()) != keep[i].end())
        held.push_back(p);
    }
    list->Clear();
    for (auto& p : held) *list->Add() = std::move(p);
    ++i;
  }
  return t;
}

TEST(TreeWireOfCurrentPatchsets, KeepsCurrentPatchsetsAndTheirBases) {
  using Trees = std::vector<std::pair<std::string, std::vector<PS>>>;
  struct Case {
    std::string name;
    Trees tree;
    std::vector<std::vector<std::string>> kept;
    std::vector<std::string> held = {};
    std::string on_commit = "";
  };
  const std::vector<Case> cases = {
      {"the current one of each",
       {{"ps_a3", {{"ps_a1", ""}, {"ps_a2", ""}, {"ps_a3", ""}}},
        {"ps_b1", {{"ps_b1", "ps_a1"}, {"ps_b2", "ps_a2"}}}},
       // ps_b1 is based on ps_a1, which a chain through the tree reads.
       {{"ps_a1", "ps_a3"}, {"ps_b1"}}},
      {"the last one when the current id names none",
       {{"ps_gone", {{"ps_a1", ""}, {"ps_a2", ""}}}, {"", {{"ps_b1", ""}}}},
       {{"ps_a2"}, {"ps_b1"}}},
      {"a chain of bases through several changesets",
       {{"ps_a2", {{"ps_a1", ""}, {"ps_a2", "ps_x"}}},
        {"ps_b2", {{"ps_b1", ""}, {"ps_b2", "ps_c1"}}},
        {"ps_c2", {{"ps_c1", "ps_a1"}, {"ps_c2", ""}}}},
       {{"ps_a1", "ps_a2"}, {"ps_b2"}, {"ps_c1", "ps_c2"}}},
      {"a chain that loops ends",
       {{"ps_a2", {{"ps_a1", "ps_a2"}, {"ps_a2", "ps_a1"}}}},
       {{"ps_a1", "ps_a2"}}},
      {"no patchsets at all", {{"", {}}}, {{}}},
      {"a held patchset and the chain below it",
       {{"ps_a3", {{"ps_a1", ""}, {"ps_a2", ""}, {"ps_a3", ""}}},
        {"ps_b3",
         {{"ps_b1", "ps_a1"}, {"ps_b2", "ps_a2"}, {"ps_b3", "ps_a3"}}}},
       {{"ps_a2", "ps_a3"}, {"ps_b2", "ps_b3"}},
       {"ps_b2", "", "ps_unknown"}},
      {"the last patchset on the commit a checkout stands on",
       {{"ps_a4",
         {{"ps_a1", "", "c1"},
          {"ps_a2", "", "c2"},
          {"ps_a3", "", "c1"},
          {"ps_a4", "", "c2"}}},
        {"ps_b2", {{"ps_b1", "", "c2"}, {"ps_b2", "ps_a2", "c2"}}}},
       {{"ps_a2", "ps_a3", "ps_a4"}, {"ps_b2"}},
       {},
       "c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const v1::ChangesetStack tree = TreeOf(c.tree);
    auto trimmed = TreeWireOfCurrentPatchsets(tree.SerializeAsString(), c.held,
                                              c.on_commit);
    ASSERT_TRUE(trimmed.has_value());
    v1::ChangesetStack got;
    ASSERT_TRUE(got.ParseFromString(*trimmed));
    EXPECT_EQ(Kept(got), c.kept);
    EXPECT_EQ(got.SerializeAsString(),
              Without(tree, c.kept).SerializeAsString());
  }
}

TEST(TreeWireOfCurrentPatchsets, RefusesBytesThatAreNoMessage) {
  const std::string whole =
      TreeOf({{"ps_a1", {{"ps_a1", ""}}}}).SerializeAsString();
  for (const std::string& bad :
       {whole.substr(0, whole.size() - 3), std::string("\x4a\x7f", 2),
        std::string("\x0b\x00", 2)}) {
    EXPECT_FALSE(TreeWireOfCurrentPatchsets(bad).has_value());
  }
  EXPECT_EQ(TreeWireOfCurrentPatchsets(""), "");
}

}  // namespace
}  // namespace vn::worktree
