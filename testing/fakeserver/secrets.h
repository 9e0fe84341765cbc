// Folder secrets in the model, shared by the secret service and the slice
// service's slice secrets and mirrors: names, values, scopes and which secret
// of a name applies at a folder (the one on the closest folder at or above
// it). Every function expects the model's lock held.
#ifndef VN_TESTING_FAKESERVER_SECRETS_H_
#define VN_TESTING_FAKESERVER_SECRETS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "proto/core/v1/secret.pb.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

// The most bytes a secret value holds.
inline constexpr size_t kMaxSecretValueBytes = 48 * 1024;

// InvalidArgument unless the name is environment-variable style.
Status CheckSecretName(std::string_view name);
// InvalidArgument for an empty value or one over the limit.
Status CheckSecretValue(std::string_view value);

// The account the caller manages secrets of: NotFound for a non-member,
// PermissionDenied for a member who is neither owner nor admin.
Result<Account*> SecretAccount(Model& m, const Principal& who,
                               std::string_view slug);

// The folders a scope names in the account, in order and each once: its paths
// (canonical, inside the account), the included paths of its slices (of the
// account) and the account's root for the whole account. An empty scope is
// InvalidArgument.
Result<std::vector<std::string>> ScopeFolders(Model& m, const Account& a,
                                              const pb::SecretScope& scope);
// AlreadyExists when another secret of the name (not `self`) applies exactly at
// one of the folders.
Status CheckNoTwin(const Model& m, std::string_view account,
                   std::string_view name,
                   const std::vector<std::string>& folders,
                   std::string_view self = {});

// The wire record, without the value.
pb::Secret SecretMessage(const FolderSecretRec& rec);

// The folder of the secret at or above `folder` that is closest to it, or ""
// when the secret does not apply there.
std::string ApplyingFolder(const FolderSecretRec& rec, std::string_view folder);
// The secret of the name that applies at the folder, or null.
const FolderSecretRec* SecretAt(const Model& m, std::string_view account,
                                std::string_view name, std::string_view folder);

// The values of the names that apply at one of the folders (the closest
// folder wins), and the names without one, in the order asked.
struct Revealed {
  std::map<std::string, std::string> values;
  std::vector<std::string> missing;
};
Revealed RevealAt(const Model& m, std::string_view account,
                  const std::vector<std::string>& folders,
                  const google::protobuf::RepeatedPtrField<std::string>& names);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_SECRETS_H_
