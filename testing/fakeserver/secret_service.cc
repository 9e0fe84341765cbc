// SecretService: an account's folder secrets. Only its owners and admins list,
// change and read them back; a listing never carries a value.
#include "testing/fakeserver/secret_service.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/paths/paths.h"
#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/secrets.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// The secret with the id, once the caller manages its account.
Result<FolderSecretRec*> ManagedSecret(Model& m, const Principal& who,
                                       std::string_view id) {
  // Ids are compared after trimming the one asked for, so " sec_1 " finds "sec_1".
  auto it =
      std::find_if(m.folder_secrets.begin(), m.folder_secrets.end(),
                   [&](const FolderSecretRec& s) { return s.id == Trim(id); });
  if (it == m.folder_secrets.end()) {
    return StatusFail(Code::kNotFound,
                      fmt::format("secret {} not found", Trim(id)));
  }
  // The request names no account, so the record has to be found first and its own account is what
  // the caller is checked against.
  auto a = SecretAccount(m, who, it->account);
  if (!a) {
    // Who may not manage the account learns nothing of its secrets.
    if (rpc::CodeOf(a.error()) == Code::kNotFound) {
      // The code and text match those for an unknown id, so the two cases look the same to the
      // caller. Change both messages together.
      return StatusFail(Code::kNotFound,
                        fmt::format("secret {} not found", Trim(id)));
    }
    // A member of the account who may not manage it gets the PermissionDenied of SecretAccount
    // unchanged.
    return std::unexpected(a.error());
  }
  // The pointer leads into m.folder_secrets, so callers use it under the same lock and before they
  // add or erase records.
  return &*it;
}

}  // namespace

Result<pb::ListSecretsResponse> SecretService::ListSecrets(
    rpc::ServerContext& ctx, const pb::ListSecretsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListSecretsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // From here on the account's own slug is used, not the text of the request, which may be blank
    // or carry spaces around it.
    VN_TRY(a, SecretAccount(m, who, req.account()));
    pb::ListSecretsResponse r;
    for (const FolderSecretRec& s : m.folder_secrets) {
      if (s.account == a->slug) *r.add_secrets() = SecretMessage(s);
    }
    return r;
  });
}

// The answer is built by SecretMessage and so leaves out the value; the two reveal calls are what
// return values.
Result<pb::Secret> SecretService::GetSecret(rpc::ServerContext& ctx,
                                            const pb::GetSecretRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Secret> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, ManagedSecret(m, who, req.id()));
    return SecretMessage(*s);
  });
}

// Every check runs before the id is taken and the record stored, so a refused request adds nothing
// to the model.
Result<pb::Secret> SecretService::CreateSecret(
    rpc::ServerContext& ctx, const pb::CreateSecretRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Secret> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, SecretAccount(m, who, req.account()));
    VN_CHECK_OK(CheckSecretName(req.name()));
    VN_CHECK_OK(CheckSecretValue(req.value()));
    // The scope is turned into plain folders now, because lookups compare only rec.paths; the
    // slices and the all_slices flag are kept to be reported back.
    VN_TRY(folders, ScopeFolders(m, *a, req.scope()));
    VN_CHECK_OK(CheckNoTwin(m, a->slug, req.name(), folders));
    FolderSecretRec rec;
    rec.id = m.NewId("sec_");
    rec.account = a->slug;
    rec.name = req.name();
    rec.paths = std::move(folders);
    rec.value = req.value();
    rec.slices.assign(req.scope().slices().begin(), req.scope().slices().end());
    rec.all_slices = req.scope().all_slices();
    rec.created_by = UsernameOf(m, who.subject_id);
    rec.created_at = rec.updated_at = m.NowText();
    m.folder_secrets.push_back(std::move(rec));
    // rec was moved from in the line above, so the answer is read from the stored record.
    return SecretMessage(m.folder_secrets.back());
  });
}

// A request changes the value, the scope or both, and a part it leaves out stays as it was. The
// name and the account are fixed, as only these two parts are read.
Result<pb::Secret> SecretService::UpdateSecret(
    rpc::ServerContext& ctx, const pb::UpdateSecretRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Secret> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, ManagedSecret(m, who, req.id()));
    if (!req.has_value() && !req.has_scope()) {
      return StatusFail(Code::kInvalidArgument, "nothing to change");
    }
    // The new value is checked before the scope is touched, so a bad value cannot leave a record
    // with its folders already replaced.
    if (req.has_value()) VN_CHECK_OK(CheckSecretValue(req.value()));
    if (req.has_scope()) {
      VN_TRY(folders, ScopeFolders(m, *m.FindAccount(s->account), req.scope()));
      // Passing the secret's own id keeps it from clashing with itself when the new scope repeats
      // a folder it already has.
      VN_CHECK_OK(CheckNoTwin(m, s->account, s->name, folders, s->id));
      // A new scope replaces the old folders, slices and flag as a whole; nothing is merged.
      s->paths = std::move(folders);
      s->slices.assign(req.scope().slices().begin(),
                       req.scope().slices().end());
      s->all_slices = req.scope().all_slices();
    }
    if (req.has_value()) s->value = req.value();
    s->updated_by = UsernameOf(m, who.subject_id);
    s->updated_at = m.NowText();
    return SecretMessage(*s);
  });
}

Result<pb::Empty> SecretService::DeleteSecret(
    rpc::ServerContext& ctx, const pb::DeleteSecretRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, ManagedSecret(m, who, req.id()));
    // The id is copied because s points into the container that erase_if rearranges; comparing
    // against s->id there could read a record already overwritten.
    std::string id = s->id;
    std::erase_if(m.folder_secrets,
                  [&](const FolderSecretRec& r) { return r.id == id; });
    return pb::Empty();
  });
}

Result<pb::RevealSecretsResponse> SecretService::RevealSecrets(
    rpc::ServerContext& ctx, const pb::RevealSecretsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RevealSecretsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // The folder must be canonical before its first segment can name the account: "/acme/app" is
    // checked against account "acme".
    auto folder = paths::CanonicalPrefix(req.path());
    if (!folder) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("invalid folder \"{}\"", req.path()));
    }
    VN_TRY(a, SecretAccount(m, who, SplitPath(*folder).front()));
    // One folder is asked about, so for each name the secret on the closest folder at or above it
    // wins. Names without one come back as missing, not as an error.
    Revealed got = RevealAt(m, a->slug, {*folder}, req.names());
    pb::RevealSecretsResponse r;
    for (auto& [k, v] : got.values) (*r.mutable_values())[k] = v;
    for (auto& n : got.missing) r.add_missing(n);
    return r;
  });
}

Result<pb::RevealSliceSecretsResponse> SecretService::RevealSliceSecrets(
    rpc::ServerContext& ctx, const pb::RevealSliceSecretsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::RevealSliceSecretsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // Access to the account is settled before the slice is looked up, so a caller without it gets
    // the account's error whether or not the slice exists.
    VN_TRY(a, SecretAccount(m, who, req.slice().account()));
    const SliceRec* s = m.FindSlice(req.slice().account(), req.slice().slice());
    if (s == nullptr) {
      return StatusFail(Code::kNotFound, fmt::format("slice {}/{} not found",
                                                     req.slice().account(),
                                                     req.slice().slice()));
    }
    const auto& inc = s->slice.definition().included_paths();
    // A slice may include several folders, and a name is answered once for all of them, with the
    // secret whose own folder path is longest.
    Revealed got = RevealAt(m, a->slug, {inc.begin(), inc.end()}, req.names());
    pb::RevealSliceSecretsResponse r;
    for (auto& [k, v] : got.values) (*r.mutable_values())[k] = v;
    for (auto& n : got.missing) r.add_missing(n);
    return r;
  });
}

}  // namespace vn::fakeserver
