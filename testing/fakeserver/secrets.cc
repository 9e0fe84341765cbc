// Folder secrets: names, values, scopes and the secret that applies at a
// folder.
#include "testing/fakeserver/secrets.h"

#include <fmt/format.h>

#include <algorithm>

#include "contracts/model/model.h"
#include "core/paths/paths.h"

namespace vn::fakeserver {

using rpc::Code;

// Checks and resolves folder secrets for the services that store or read them. A scope is
// flattened into a list of folders when a secret is written, and the twin check keeps two secrets
// of one name in an account off the same folder. Lookups rely on both: they compare folder paths
// only and take the longest one that contains the folder asked about. Failures come back as a
// Status with text meant for the caller.
Status CheckSecretName(std::string_view name) {
  if (!model::ValidSliceSecretName(name)) {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid secret name \"{}\": use upper-case "
                                  "letters, digits and _",
                                  name));
  }
  return Ok();
}

Status CheckSecretValue(std::string_view value) {
  if (value.empty())
    return StatusFail(Code::kInvalidArgument, "a secret value is required");
  // The limit itself is allowed: 49152 bytes pass and 49153 are refused.
  if (value.size() > kMaxSecretValueBytes) {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("a secret value holds at most {} bytes",
                                  kMaxSecretValueBytes));
  }
  return Ok();
}

Result<Account*> SecretAccount(Model& m, const Principal& who,
                               std::string_view slug) {
  std::string name = Trim(slug);
  // A blank slug means the caller's personal account, the one named after their username.
  if (name.empty()) name = m.FindSubject(who.subject_id)->username;
  Account* a = m.FindAccount(name);
  const Subject* me = m.FindSubject(who.subject_id);
  // Someone with no role in the account gets the same answer as for an account that does not
  // exist. An operator passes this test without a role, but still has to pass the next one.
  if (a == nullptr ||
      (m.AccountRole(*a, who.subject_id).empty() && !me->operator_)) {
    return StatusFail(Code::kNotFound,
                      fmt::format("account {} not found", name));
  }
  if (!m.CanManageAccount(*a, who.subject_id)) {
    return StatusFail(Code::kPermissionDenied,
                      fmt::format("only owners and admins of {} manage its "
                                  "secrets",
                                  a->slug));
  }
  return a;
}

Result<std::vector<std::string>> ScopeFolders(Model& m, const Account& a,
                                              const pb::SecretScope& scope) {
  std::vector<std::string> out;
  // Keeps the first position of a folder and drops repeats, which happen when a slice includes a
  // folder that is also listed as a path.
  auto add = [&](std::string p) {
    if (std::find(out.begin(), out.end(), p) == out.end())
      out.push_back(std::move(p));
  };
  const std::string root = "/" + a.slug;
  for (const std::string& p : scope.paths()) {
    auto canon = paths::Canonicalize(p);
    // The containment test runs on the canonical path, not on the text as sent, so a path that
    // resolves to a place outside the account is refused.
    if (!canon || !paths::Contains(root, canon->path)) {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("folder {} is not a folder of account {}", p, a.slug));
    }
    add(canon->path);
  }
  for (const pb::SliceRef& ref : scope.slices()) {
    // The reference is lower-cased before it is compared with the slug, so "Acme/web" is accepted
    // for account "acme".
    if (Lower(ref.account()) != a.slug) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("slice {}/{} is not in account {}",
                                    ref.account(), ref.slice(), a.slug));
    }
    const SliceRec* s = m.FindSlice(ref.account(), ref.slice());
    if (s == nullptr) {
      return StatusFail(
          Code::kNotFound,
          fmt::format("slice {}/{} not found", ref.account(), ref.slice()));
    }
    for (const auto& p : s->slice.definition().included_paths()) add(p);
  }
  // For account "acme", path /acme/a, a slice including /acme/a and /acme/b, and all_slices give
  // /acme/a, /acme/b, /acme.
  if (scope.all_slices()) add(root);
  if (out.empty()) {
    return StatusFail(Code::kInvalidArgument,
                      "a secret applies to at least one folder");
  }
  return out;
}

Status CheckNoTwin(const Model& m, std::string_view account,
                   std::string_view name,
                   const std::vector<std::string>& folders,
                   std::string_view self) {
  for (const FolderSecretRec& s : m.folder_secrets) {
    // With the default empty self, as on creation, no stored secret is meant to be passed over.
    if (s.id == self || s.account != account || s.name != name) continue;
    for (const std::string& f : folders) {
      // Only an equal folder clashes. The same name on /acme and on /acme/app is allowed, and the
      // deeper one then overrides the other below /acme/app.
      if (std::find(s.paths.begin(), s.paths.end(), f) != s.paths.end()) {
        return StatusFail(
            Code::kAlreadyExists,
            fmt::format("secret {} ({}) already applies at {}", name, s.id, f));
      }
    }
  }
  return Ok();
}

pb::Secret SecretMessage(const FolderSecretRec& rec) {
  pb::Secret out;
  out.set_id(rec.id);
  out.set_account(rec.account);
  out.set_name(rec.name);
  pb::SecretScope* scope = out.mutable_scope();
  scope->set_all_slices(rec.all_slices);
  for (const auto& s : rec.slices) *scope->add_slices() = s;
  // These are the resolved folders, so they also hold those that came from slices or from
  // all_slices, not just the paths first sent.
  for (const auto& p : rec.paths) scope->add_paths(p);
  out.set_created_by(rec.created_by);
  out.set_updated_by(rec.updated_by);
  out.set_created_at(rec.created_at);
  out.set_updated_at(rec.updated_at);
  return out;
}

std::string ApplyingFolder(const FolderSecretRec& rec,
                           std::string_view folder) {
  std::string best;
  for (const std::string& p : rec.paths) {
    // Folders containing the same folder lie on one line of ancestors, so the longest is the
    // closest. For /acme/app/src, /acme/app (9 characters) beats /acme (5).
    if (paths::Contains(p, folder) && p.size() > best.size()) best = p;
  }
  return best;
}

const FolderSecretRec* SecretAt(const Model& m, std::string_view account,
                                std::string_view name,
                                std::string_view folder) {
  const FolderSecretRec* best = nullptr;
  size_t best_len = 0;
  for (const FolderSecretRec& s : m.folder_secrets) {
    if (s.account != account || s.name != name) continue;
    std::string at = ApplyingFolder(s, folder);
    // An empty folder means the secret does not reach this place, so it is skipped even when
    // nothing better was found yet.
    if (!at.empty() && (best == nullptr || at.size() > best_len)) {
      best = &s;
      best_len = at.size();
    }
  }
  return best;
}

Revealed RevealAt(
    const Model& m, std::string_view account,
    const std::vector<std::string>& folders,
    const google::protobuf::RepeatedPtrField<std::string>& names) {
  Revealed out;
  for (const std::string& name : names) {
    // A name asked twice is looked up once if it has a value; a repeated missing name is kept out
    // of the list further down.
    if (out.values.contains(name)) continue;
    const FolderSecretRec* best = nullptr;
    size_t best_len = 0;
    for (const std::string& f : folders) {
      const FolderSecretRec* s = SecretAt(m, account, name, f);
      if (s == nullptr) continue;
      size_t len = ApplyingFolder(*s, f).size();
      // Lengths are compared across different folders here. With /acme/app and /acme/lib asked and
      // secrets on /acme and /acme/lib, the first gives 5, the second 9, so the one on /acme/lib
      // wins. On a tie the earlier folder keeps its secret.
      if (best == nullptr || len > best_len) {
        best = s;
        best_len = len;
      }
    }
    if (best != nullptr) {
      out.values[name] = best->value;
    } else if (std::find(out.missing.begin(), out.missing.end(), name) ==
               out.missing.end()) {
      out.missing.push_back(name);
    }
  }
  return out;
}

}  // namespace vn::fakeserver
