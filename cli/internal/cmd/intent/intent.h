// Advisory path intents: `vn intent` declares a glob reservation on a slice
// for a limited time, `vn intent list` shows a slice's active intents and `vn
// intent clear` removes the caller's own. Nothing is enforced and nothing is
// stored locally; the same package gives the overlap warnings that the
// workspace and changeset commands show for their changed paths.
#ifndef VN_CLI_INTERNAL_CMD_INTENT_INTENT_H_
#define VN_CLI_INTERNAL_CMD_INTENT_INTENT_H_

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/metadata.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/common.pb.h"
#include "rpc/conn.h"

namespace vn::cmd::intent {

namespace v1 = ::vornwell::core::v1;

struct OverlapWarningOutput {
  std::string kind, id, owner, pattern, message, expires_at;
  std::vector<std::string> matched_paths;
  std::string summary;
  static const clibase::FieldTable<OverlapWarningOutput>& JSONFields();
};

// Adds the user's credentials to a call context.
using AuthContextFunc =
    std::function<Context(const Context&, const workspace::UserConfig&)>;

// Best effort within one 2-second limit: never fails; anything missing or
// failing gives fewer or no warnings.
std::vector<OverlapWarningOutput> CollectPathOverlapWarnings(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice, const std::vector<std::string>& changed_paths,
    const std::vector<std::string>& exclude);
// What overlap warnings are wanted for: the changed paths, and the
// changesets whose own paths are no overlap.
struct OverlapQuery {
  std::vector<std::string> paths;
  std::vector<std::string> exclude;
};
// The slice's draft changesets as the overlap warnings listed them (the
// summary records of the first 200), for a caller that would ask the
// server the same; none when the listing failed or was not made.
using ListedDrafts = std::optional<v1::ListChangesetsResponse>;
// As above for a caller that is still finding its paths: the slice's
// intents and changesets are asked for first, then query is called, which
// may wait until the caller knows; nothing from it, or no paths, means no
// warnings. A caller that learns it wants none cancels ctx. listed, when
// set, is handed the listing once, before query is called.
std::vector<OverlapWarningOutput> CollectPathOverlapWarningsWhenKnown(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice,
    const std::function<std::optional<OverlapQuery>()>& query,
    const std::function<void(ListedDrafts)>& listed = {});
std::vector<OverlapWarningOutput> CollectPatternOverlapWarnings(
    const Context& ctx, const AuthContextFunc& auth,
    std::shared_ptr<rpc::Conn> conn, const workspace::UserConfig& cfg,
    const v1::SliceRef* slice, std::string_view pattern,
    const std::vector<std::string>& exclude);
void PrintOverlapWarnings(std::ostream& w,
                          const std::vector<OverlapWarningOutput>& warnings);
std::string FormatActorLabel(std::string_view username,
                             std::string_view controller_username,
                             std::string_view subject_id);
std::string BestEffortSubjectID(const Context& ctx,
                                std::shared_ptr<rpc::Conn> conn,
                                const workspace::UserConfig& cfg);

// The slice and account-rooted (not yet normalised) pattern that --slice and
// the argument name.
struct IntentTarget {
  v1::SliceRef slice;
  std::string pattern;
};
Result<IntentTarget> ResolveIntentTarget(clibase::App& app,
                                         clibase::Session& session,
                                         std::string_view slice_option,
                                         std::string_view argument);

struct PathIntentOutput {
  std::string id, slice, slice_id, subject_id, username, controller_subject_id,
      controller_username, pattern, message, changeset_id, expires_at,
      created_at;
  std::vector<OverlapWarningOutput> overlap_warnings;
  static const clibase::FieldTable<PathIntentOutput>& JSONFields();
};
PathIntentOutput pathIntentFromProto(const v1::PathIntent* p);

// `vn intent` with list and clear.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options);

}  // namespace vn::cmd::intent

#endif  // VN_CLI_INTERNAL_CMD_INTENT_INTENT_H_
