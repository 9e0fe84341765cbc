// Model: slices, their access roles, definition hashes and the versions of
// their definitions.
#include <fmt/format.h>

#include <algorithm>

#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// A name has 1 to 63 characters, lowercase letters, digits or hyphens, with no hyphen at either
// end: "web-2" passes, "Web" and "web-" fail. The empty test must stay first, as front() and
// back() need a character.
bool ValidSliceName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-' ||
      name.back() == '-')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The slice role an account role gives on the account's slices.
std::string SliceRoleOfAccountRole(std::string_view role) {
  if (role == "owner" || role == "admin") return "admin";
  if (role == "writer" || role == "member") return "writer";
  if (role == "contributor") return "contributor";
  if (role == "reader") return "reader";
  // An account role not listed above gives no slice role, which leaves SliceRole to the member
  // entries and the visibility.
  return "";
}

}  // namespace

// Scans all slices, comparing the account without regard to case but the slice name exactly. A
// former name matches too, so a renamed slice is still found under its old name and CreateSlice
// refuses that name as taken. The pointer refers to the record inside the map.
SliceRec* Model::FindSlice(std::string_view account, std::string_view name) {
  std::string acc = Lower(account);
  for (auto& [id, s] : slices) {
    if (Lower(s.slice.ref().account()) != acc) continue;
    if (s.slice.ref().slice() == name) return &s;
    for (const auto& former : s.slice.former_names()) {
      if (former == name) return &s;
    }
  }
  return nullptr;
}

SliceRec* Model::FindSliceById(std::string_view id) {
  auto it = slices.find(id);
  return it == slices.end() ? nullptr : &it->second;
}

// Runs every check before the first change, so a refused request adds no slice. Keep new checks
// above the building of the record.
Result<SliceRec*> Model::CreateSlice(const pb::CreateSliceRequest& req,
                                     std::string_view by) {
  const std::string& account = req.ref().account();
  const std::string& name = req.ref().slice();
  Account* a = FindAccount(account);
  if (a == nullptr)
    return StatusFail(Code::kNotFound,
                      fmt::format("account {} not found", account));
  if (!ValidSliceName(name)) {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid slice name \"{}\"", name));
  }
  // Reserved names are keyed as slug/name, for example "acme/web", with the stored slug rather
  // than the account as the request spells it.
  if (FindSlice(account, name) != nullptr ||
      reserved_slice_names.contains(a->slug + "/" + name)) {
    return StatusFail(Code::kAlreadyExists,
                      fmt::format("slice {}/{} already exists", a->slug, name));
  }
  if (req.required_approvals() < 0 || req.required_human_approvals() < 0) {
    return StatusFail(Code::kInvalidArgument,
                      "approval counts must not be negative");
  }
  // Filled in before the definition is built, so that an omitted visibility and an explicit
  // "private" give the same hash.
  std::string visibility =
      req.visibility().empty() ? "private" : req.visibility();
  if (visibility != "private" && visibility != "public") {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid visibility \"{}\"", visibility));
  }
  if (req.included_paths().empty()) {
    return StatusFail(Code::kInvalidArgument,
                      "a slice needs at least one included path");
  }
  std::string head_tree = FindCommit(HeadCommitId())->root_tree_id();
  for (const auto& p : req.included_paths()) {
    // The path must also be absolute: for the slug "acme", "acme/web" is refused for want of the
    // leading slash.
    if (!PathWithin("/" + a->slug, p) || p.empty() || p.front() != '/') {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("included path {} is outside account {}", p, a->slug));
    }
    auto item = Lookup(head_tree, p);
    // A path that names a file is refused like one that is missing; only directories can be
    // included.
    if (!item || item->kind != pb::ENTRY_KIND_DIRECTORY) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("included path does not exist: {}", p));
    }
  }
  SliceRec rec;
  pb::Slice& s = rec.slice;
  s.set_id(NewId("slc_"));
  s.mutable_ref()->set_account(a->slug);
  s.mutable_ref()->set_slice(name);
  pb::SliceDefinition* d = s.mutable_definition();
  d->set_slice_id(s.id());
  d->set_version(1);
  for (const auto& p : req.included_paths()) d->add_included_paths(p);
  d->set_visibility(visibility);
  d->set_required_approvals(req.required_approvals());
  d->set_required_human_approvals(req.required_human_approvals());
  d->set_approvers(Trim(req.approvers()));
  // Must follow the setting of every hashed field. The description and the times are not hashed,
  // so they can be set after it.
  s.set_definition_hash(DefinitionHash(*d));
  s.set_description(req.description());
  s.set_created_at(NowText());
  s.set_last_activity_at(NowText());
  // Copied out before the move below, since s refers into rec.
  std::string id = s.id();
  SliceRec& stored = slices[id] = std::move(rec);
  AppendDefinitionVersion(stored, by);
  return &stored;
}

// Takes the highest role found through the account, direct membership and groups; the result is
// empty when there is none. An empty subject skips all three and can only get the reader role of a
// public slice.
std::string Model::SliceRole(const SliceRec& s,
                             std::string_view subject_id) const {
  std::string best;
  auto consider = [&](std::string role) {
    if (SliceRoleLevel(role) > SliceRoleLevel(best)) best = std::move(role);
  };
  if (!subject_id.empty()) {
    auto a = accounts.find(Lower(s.slice.ref().account()));
    if (a != accounts.end())
      consider(SliceRoleOfAccountRole(AccountRole(a->second, subject_id)));
    for (const auto& m : s.members) {
      // An entry with a subject id is a direct member, and its group fields are not looked at.
      // Other entries name a group, and give nothing if the account or group is not found.
      if (!m.subject_id.empty()) {
        if (m.subject_id == subject_id) consider(m.role);
        continue;
      }
      auto ga = accounts.find(Lower(m.group_account));
      if (ga == accounts.end()) continue;
      auto g = ga->second.groups.find(m.group_name);
      if (g == ga->second.groups.end()) continue;
      for (const auto& gm : g->second.group.members()) {
        if (gm.subject_id() == subject_id) consider(m.role);
      }
    }
  }
  // Tested last, so public visibility only helps a subject with no other role.
  if (best.empty() && s.slice.definition().visibility() == "public")
    best = "reader";
  return best;
}

// Hashes a fixed text form, so a change to a label or to the field order changes every hash. The
// order of paths counts: the same two paths swapped hash differently. The slice id and version are
// left out, so equal content hashes alike across versions.
std::string Model::DefinitionHash(const pb::SliceDefinition& d) {
  std::string text = "slice-definition\n";
  for (const auto& p : d.included_paths()) text += "path " + p + "\n";
  text += fmt::format("visibility {}\napprovals {}\nhuman {}\napprovers {}\n",
                      d.visibility(), d.required_approvals(),
                      d.required_human_approvals(), d.approvers());
  return "sha256:" + Sha256Hex(text);
}

// Copies the current definition to the end of the history. The hash is copied, not computed here,
// so the definition and its hash must both be up to date before the call.
void Model::AppendDefinitionVersion(SliceRec& s, std::string_view by) {
  const pb::SliceDefinition& d = s.slice.definition();
  pb::SliceDefinitionVersion v;
  v.set_slice_id(s.slice.id());
  v.set_version(d.version());
  v.set_definition_hash(s.slice.definition_hash());
  v.set_visibility(d.visibility());
  for (const auto& p : d.included_paths()) v.add_included_paths(p);
  v.set_required_approvals(d.required_approvals());
  v.set_required_human_approvals(d.required_human_approvals());
  v.set_approvers(d.approvers());
  v.set_created_at(NowText());
  v.set_created_by(std::string(by));
  s.versions.push_back(std::move(v));
}

}  // namespace vn::fakeserver
