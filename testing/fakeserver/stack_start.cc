// Trees started by stacking a changeset on a parent that stands alone: the
// agent server's create_changeset names only the parent (and the parent's
// tree id, empty when it has none), and the service starts a tree with the
// parent as its root.
#include <fmt/format.h>

#include "testing/fakeserver/changes.h"

namespace vn::fakeserver {

Result<std::string> TreeForParent(Model& m, const SliceRec& slice,
                                  const Principal& who,
                                  std::string_view parent_id) {
  auto it = m.changes.changesets.find(Trim(parent_id));
  if (it == m.changes.changesets.end()) {
    return StatusFail(rpc::Code::kNotFound,
                      fmt::format("changeset {} not found", parent_id));
  }
  pb::Changeset& parent = it->second.cs;
  if (!parent.stack_id().empty()) return parent.stack_id();
  const pb::SliceRef& a = parent.authoring_slice();
  if (a.account() != slice.slice.ref().account() ||
      a.slice() != slice.slice.ref().slice()) {
    return StatusFail(
        rpc::Code::kInvalidArgument,
        fmt::format("changeset {} belongs to another slice", parent.id()));
  }
  pb::ChangesetStack st;
  st.set_id(m.NewId("stk_"));
  *st.mutable_authoring_slice() = slice.slice.ref();
  st.set_target_ref(std::string(kMainRef));
  st.set_base_commit_id(parent.base_commit_id().empty()
                            ? m.HeadCommitId()
                            : parent.base_commit_id());
  st.set_title(parent.title());
  st.set_status("open");
  st.set_created_by(UsernameOf(m, who.subject_id));
  st.set_created_at(m.NowText());
  st.set_updated_at(st.created_at());
  st.set_root_entry_id(parent.id());
  st.set_active_entry_id(parent.id());
  pb::ChangesetStackEntry* e = st.add_entries();
  e->set_stack_id(st.id());
  e->set_changeset_id(parent.id());
  e->set_sibling_order(1);
  parent.set_stack_id(st.id());
  m.changes.stacks[st.id()] = st;
  return st.id();
}

}  // namespace vn::fakeserver
