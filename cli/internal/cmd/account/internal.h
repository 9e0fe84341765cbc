// What the files of the account package share: the role list, the hints that
// every server error of the package carries, the member records, and the run
// steps of each subcommand.
#ifndef VN_CLI_INTERNAL_CMD_ACCOUNT_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_ACCOUNT_INTERNAL_H_

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/error.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "proto/core/v1/auth.pb.h"
#include "proto/core/v1/runner.pb.h"
#include "proto/core/v1/slice.pb.h"

namespace vn::cmd::account {

namespace v1 = ::vornwell::core::v1;

// The account roles, in the order messages list them.
inline constexpr std::string_view kAccountRoles[] = {
    "owner", "admin", "writer", "member", "contributor", "reader"};
// The trimmed, lower-cased role when it is one of them; else "invalid_role"
// ("role_required" for an empty one when empty_is_required).
Result<std::string> NormalizeRole(std::string_view role,
                                  bool empty_is_required);
// A server error of the package with the package's hints.
Error AccountError(const Error& err);
// Trimmed, without one leading "@".
std::string DropAt(std::string_view name);

// One member as printed and as JSON. The tests fill it by position, and its first five fields are
// all texts, so a changed order would still compile and put values in the wrong place.
struct MemberOutput {
  std::string username, subject_id, role, display_name, kind;
  bool you = false;
  bool claimed_agent = false;
  static const clibase::FieldTable<MemberOutput>& JSONFields();
};
// An empty kind is left out of the JSON, while members is written as [] even when there are none.
struct MembersOutput {
  std::string account, kind;
  std::vector<MemberOutput> members;
  static const clibase::FieldTable<MembersOutput>& JSONFields();
};
std::vector<MemberOutput> MembersFromProto(
    const google::protobuf::RepeatedPtrField<v1::AccountMember>& in);
// Prints name, role and bracketed details, separated by tabs. The name falls back to the subject
// id; the details are display name, kind, claimed agent and you, in that order, with missing ones
// skipped and the brackets dropped when none remain.
void PrintMembers(std::ostream& w, const std::vector<MemberOutput>& members);

Status RunMembers(clibase::App& app, const Context& ctx,
                  std::string_view account, const clibase::Options& opts);
// The role comes after the options here and in RunInvite, apart from the other texts. Account and
// username are neighbours of the same type, so a swap would not be caught by the compiler.
Status RunSetMember(clibase::App& app, const Context& ctx,
                    std::string_view account, std::string_view username,
                    const clibase::Options& opts, std::string_view role);
Status RunRemoveMember(clibase::App& app, const Context& ctx,
                       std::string_view account, std::string_view username,
                       bool yes, const clibase::Options& opts);

Status RunInvite(clibase::App& app, const Context& ctx, std::string_view org,
                 std::string_view username, const clibase::Options& opts,
                 std::string_view role);
// An empty org asks for the caller's own invitations.
Status RunInvitations(clibase::App& app, const Context& ctx,
                      std::string_view org, const clibase::Options& opts);
Status RunRespond(clibase::App& app, const Context& ctx, std::string_view org,
                  bool accept, const clibase::Options& opts);
Status RunCancelInvite(clibase::App& app, const Context& ctx,
                       std::string_view org, std::string_view username,
                       const clibase::Options& opts);

struct ChooseUsernameOutput {
  std::string subject_id, account;
  static const clibase::FieldTable<ChooseUsernameOutput>& JSONFields();
};
Status RunChooseUsername(clibase::App& app, const Context& ctx,
                         std::string_view username,
                         const clibase::Options& opts);
// owners holds the --owner values in full and is empty when the flag was not used.
Status RunCreateOrg(clibase::App& app, const Context& ctx,
                    std::string_view slug,
                    const std::vector<std::string>& owners,
                    const clibase::Options& opts);
// account is empty when the argument was left out; clear carries --clear. The command line does
// not rule out any mix of the two.
Status RunUse(clibase::App& app, const Context& ctx, std::string_view account,
              bool clear, const clibase::Options& opts);
Status RunCurrent(clibase::App& app, const Context& ctx,
                  const clibase::Options& opts);
Status RunProfile(clibase::App& app, const Context& ctx,
                  std::string_view account, const clibase::Options& opts);
// nullopt means the flag was not given, and a present but empty text means it was given as empty,
// so the two must not be merged.
Status RunSetProfile(clibase::App& app, const Context& ctx,
                     std::string_view account,
                     const std::optional<std::string>& name,
                     const std::optional<std::string>& description,
                     const std::optional<std::string>& website,
                     const clibase::Options& opts);

// A pool member that is not among the listed daemons keeps its id, and its name if there is one.
// Empty texts and zero numbers are then left out of the JSON, as in {"id":"rn_3"}.
struct CIRunnerDetail {
  std::string id, name, status, runtime, version, spec, os, arch, os_version;
  int32_t cpu_cores = 0;
  int64_t memory_bytes = 0, disk_free_bytes = 0;
  std::vector<std::string> container_runtimes, labels;
  static const clibase::FieldTable<CIRunnerDetail>& JSONFields();
};
struct CIRunnersOutput {
  std::string account;
  // Parallel lists: the name at an index belongs to the id at the same index. The names may be
  // fewer, which leaves the later runners unnamed. Empty lists become null in JSON.
  std::vector<std::string> daemon_ids, daemon_names;
  // Derived from the two lists above by RunnerDetails, one entry per id in the same order.
  std::vector<CIRunnerDetail> runners;
  static const clibase::FieldTable<CIRunnersOutput>& JSONFields();
};
// One detail per pool id, from the runners the caller can list.
std::vector<CIRunnerDetail> RunnerDetails(
    const std::vector<std::string>& ids, const std::vector<std::string>& names,
    const google::protobuf::RepeatedPtrField<v1::AgentDaemon>& daemons);
// Numbers the runners from 1 and shows "build (rn_1)", or the id alone when the name is missing or
// equal to it. An empty pool prints one line saying that no runners are configured.
void PrintCIRunners(std::ostream& w, const CIRunnersOutput& out);
Status RunCIRunners(clibase::App& app, const Context& ctx,
                    std::string_view account, const clibase::Options& opts);
// add and remove are both booleans, parted by the options. The set-runner command refuses the case
// where both are true before it calls this.
Status RunSetCIDaemon(clibase::App& app, const Context& ctx,
                      std::string_view account, std::string_view daemon,
                      bool add, const clibase::Options& opts, bool remove);

}  // namespace vn::cmd::account

#endif  // VN_CLI_INTERNAL_CMD_ACCOUNT_INTERNAL_H_
