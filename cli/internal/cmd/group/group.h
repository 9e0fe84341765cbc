// `vn group`: named sets of users and agents of one account, written
// @account/name. Groups are created, listed, shown and deleted, and their
// members added and removed; the server decides who may.
#ifndef VN_CLI_INTERNAL_CMD_GROUP_GROUP_H_
#define VN_CLI_INTERNAL_CMD_GROUP_GROUP_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "proto/core/v1/auth.pb.h"

namespace vn::cmd::group {

struct MemberOutput {
  std::string username, subject_id, display_name, kind, added_by, created_at;
  static const clibase::FieldTable<MemberOutput>& JSONFields();
};
struct Output {
  std::string id, account, name, handle, description, created_by, created_at,
      updated_at;
  int32_t member_count = 0;
  std::vector<MemberOutput> members;
  static const clibase::FieldTable<Output>& JSONFields();
};
Output FromProto(const vornwell::core::v1::AccountGroup* g);

// The account and name a reference names: "@account/name", "account/name",
// or a bare name of the session's default account.
struct Target {
  std::string account, name;
};
Result<Target> ResolveTarget(clibase::Session& s, std::string_view ref);

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::group

#endif  // VN_CLI_INTERNAL_CMD_GROUP_GROUP_H_
