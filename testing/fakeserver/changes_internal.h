// Small helpers on proposed changes that changes.cc and change_stacks.cc
// share. Every function expects the model's lock held.
#ifndef VN_TESTING_FAKESERVER_CHANGES_INTERNAL_H_
#define VN_TESTING_FAKESERVER_CHANGES_INTERNAL_H_

#include <optional>
#include <string>
#include <string_view>

#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

// Whether the changeset still takes patchsets (it is a draft).
bool IsOpen(const pb::Changeset& cs);
// The entry at path in a tree, or nullopt.
std::optional<TreeItem> At(Model& m, std::string_view tree,
                           std::string_view path);
// "sha256:<hex of the content>:<octal mode>", or "missing".
std::string Fingerprint(const std::optional<TreeItem>& item);
// The entry of the changeset in a dependency tree, or nullptr.
pb::ChangesetStackEntry* EntryOf(pb::ChangesetStack& st, std::string_view id);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_CHANGES_INTERNAL_H_
