// `vn slice`: named, access-controlled sets of included paths. The commands
// create, change, list, share, rename, archive and delete slices, set their
// runners and show, set, push and remove their Git mirrors; each is a thin
// client of the slice service. This header gives the tree's constructor, its
// Deps and the records and operations that other packages and the runner use.
#ifndef VN_CLI_INTERNAL_CMD_SLICE_SLICE_H_
#define VN_CLI_INTERNAL_CMD_SLICE_SLICE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/dial_target.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/core/v1/slice.pb.h"

namespace vornwell::core::v1 {
class SliceServiceClient;
}

namespace vn::cmd::slice {

namespace v1 = ::vornwell::core::v1;

// What the runner lends the slice tree.
struct Deps {
  // The `slice secret` group, built by the secret package; absent: no such
  // subcommand.
  std::unique_ptr<command::Command> SliceSecretCmd;
  // Creates the missing folders among the account-rooted paths in the
  // account's home slice, as one submitted changeset, and gives the folders it
  // made; absent makes `create --mkdir` fail.
  std::function<Result<std::vector<std::string>>(
      const Context&, clibase::Session&, std::string_view account,
      const std::vector<std::string>& paths)>
      MkdirMissingSlicePaths;
};

// The structured form of one slice.
struct Output {
  std::string id;
  std::string ref;  // "account:slice"
  std::string account;
  std::string slice;
  int64_t version = 0;
  std::string visibility;
  std::string ci_daemon_id;
  std::string ci_daemon_name;
  std::vector<std::string> ci_daemon_ids;
  std::vector<std::string> ci_daemon_names;
  // Null only for a slice without a definition.
  std::optional<std::vector<std::string>> included_paths;
  int32_t required_approvals = 0;
  int32_t required_human_approvals = 0;
  std::string approvers;
  std::string definition_hash;
  bool archived = false;
  std::string description;
  bool merge_on_submit = false;
  std::vector<std::string> former_names;
  std::string web_url;

  static const clibase::FieldTable<Output>& JSONFields();
};

// The record of a slice; web_url from the web base that getenv gives.
Output ToOutput(const v1::Slice* s, const clibase::EnvReader& getenv = {});
// The text block of a slice ("ref: ...", "id: ...", ...).
void WriteText(std::ostream& w, const v1::Slice& s);

// A slice shared with the caller, with the caller's role on it.
struct SharedOutput {
  Output slice;
  std::string role;
  static const clibase::FieldTable<SharedOutput>& JSONFields();
};
// The slices other accounts share with the caller; a server without slice
// members gives none.
Result<std::vector<SharedOutput>> ListShared(
    const Context& ctx, v1::SliceServiceClient& client,
    const clibase::EnvReader& getenv = {});
// "shared with you:" and one entry per slice.
void WriteSharedSlicesText(std::ostream& w,
                           const std::vector<SharedOutput>& shared);

// Every slice of the account in server order, read in pages of 100.
Result<std::vector<v1::Slice>> ListAllIncluding(const Context& ctx,
                                                v1::SliceServiceClient& client,
                                                std::string_view account,
                                                bool include_archived);

// The --include values split at commas and trimmed; an empty piece fails with
// "invalid_include".
Result<std::vector<std::string>> ExpandSliceIncludedPaths(
    const std::vector<std::string>& values);
// "on", "true", "yes", "1" and their opposites, in any case around blanks.
Result<bool> ParseOnOff(std::string_view text);

// One person or agent with a role on a slice.
struct MemberOutput {
  std::string username, subject_id, role, display_name, kind, added_by,
      created_at;
  static const clibase::FieldTable<MemberOutput>& JSONFields();
};
// One account group with a role on a slice.
struct GroupMemberOutput {
  std::string group_id, account, name, handle, role, added_by, created_at;
  static const clibase::FieldTable<GroupMemberOutput>& JSONFields();
};
struct MembersOutput {
  std::string slice;  // "account/slice"
  std::vector<MemberOutput> members;
  std::vector<GroupMemberOutput> group_members;
  static const clibase::FieldTable<MembersOutput>& JSONFields();
};
MemberOutput MemberFromProto(const v1::SliceMember* m);

// One version of a slice's definition.
struct DefinitionVersionOutput {
  std::string slice_id;
  int64_t version = 0;
  std::string definition_hash, visibility;
  std::vector<std::string> included_paths;
  int32_t required_approvals = 0, required_human_approvals = 0;
  std::string approvers, created_by, created_at;
  static const clibase::FieldTable<DefinitionVersionOutput>& JSONFields();
};

// One mirrored draft changeset of a Git mirror.
struct MirrorChangesetOutput {
  std::string changeset_id, action, ref;
  bool pending = false;
  std::string last_git_sha, last_error;
  int32_t failures = 0;
  std::string next_attempt_at, updated_at;
  int32_t pr_number = 0;
  std::string pr_url, pr_state, pr_merge_commit_sha;
  static const clibase::FieldTable<MirrorChangesetOutput>& JSONFields();
};
// A slice's Git mirror.
struct MirrorOutput {
  std::string slice;  // "account:slice"
  std::string url, branch, username, token_secret, mode, webhook_secret,
      webhook_path;
  int32_t poll_interval_seconds = 0;
  bool mirror_changesets = false;
  std::string changeset_ref_prefix;
  bool open_pull_requests = false;
  std::string pr_identity;
  bool require_user_identity = false;
  std::string root;
  bool pending = false;
  std::string last_attempt_at, last_pushed_at, last_pushed_commit,
      last_pushed_native_commit, last_error, next_attempt_at;
  int32_t failures = 0;
  std::vector<MirrorChangesetOutput> changeset_mirrors;
  static const clibase::FieldTable<MirrorOutput>& JSONFields();
};
MirrorOutput MirrorFromProto(const v1::SliceGitMirror* g);
// The text layout of a mirror.
void WriteMirrorText(std::ostream& w, const MirrorOutput& m);

// `vn slice` with every subcommand.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps);

}  // namespace vn::cmd::slice

#endif  // VN_CLI_INTERNAL_CMD_SLICE_SLICE_H_
