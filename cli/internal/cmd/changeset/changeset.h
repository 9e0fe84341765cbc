// The changeset commands: `vn create`, `vn modify`, `vn submit` and the `cs`
// tree (alias `changeset`), their JSON output records and text views, and the
// run functions other packages reach through the runner.
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_CHANGESET_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_CHANGESET_H_

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/changeset/deps.h"
#include "cli/internal/workspace/base_snapshot_index.h"
#include "cli/internal/worktree/changed_paths.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"
#include "proto/core/v1/changeset.pb.h"
#include "proto/core/v1/check.pb.h"

namespace vornwell::core::v1 {
// A forward declaration is enough, as the client is only named in a reference parameter here. A
// source file that makes calls includes the service header itself, as capture.cc does.
class ChangesetServiceClient;
}

namespace google::protobuf {
// Declared ahead for WireJSON, which takes any protobuf message by reference.
class Message;
}

namespace vn::cmd::changeset {

// ---- Output records ----

struct CheckOutput {
  // The element of ChangesetOutput::checks, and what CurrentPatchsetChecks returns.
  std::string name, status, run_id, daemon;
  // Static, so the field table can be had without a record. The other output records here follow
  // the same pattern, and a new member needs thought in its table as well.
  static const clibase::FieldTable<CheckOutput>& JSONFields();
};

// The record behind formatConversationBrief, which leaves out empty parts but keeps the turn
// count: a record with just the mode "messages" reads as 0 turns and messages.
struct AttachConversationOutput {
  std::string changeset_id, patchset_id;
  int64_t patchset_number = 0;
  std::string harness, harness_version, external_session_id, mode;
  int32_t turn_count = 0;
  std::vector<std::string> models_used;
  std::string start_cursor, end_cursor;
  int64_t total_input_tokens = 0, total_output_tokens = 0;
  bool redacted = false;
  bool dry_run = false;
  std::string transcript_path, web_url;
  static const clibase::FieldTable<AttachConversationOutput>& JSONFields();
};

// One element of SubmitDependenciesOutput::results. It has a status of its own, apart from the
// status of the record that holds it.
struct SubmitDependencyResultOutput {
  std::string changeset_id, status, commit_id, pending_publish_id,
      blocked_reason;
  static const clibase::FieldTable<SubmitDependencyResultOutput>& JSONFields();
};

// Nested in ChangesetOutput::submit, where an absent value is distinct from a record with no
// results.
struct SubmitDependenciesOutput {
  std::string dependency_id, status;
  std::vector<SubmitDependencyResultOutput> results;
  // The workspace's paths that the submit did not land (edits not captured
  // in the submitted changesets).
  std::vector<std::string> uncaptured_paths;
  static const clibase::FieldTable<SubmitDependenciesOutput>& JSONFields();
};

// Shared by commands that fill different parts of it. Capture, for one, sets the changeset id,
// patchset id and patchset number and leaves the rest at their defaults, so a reader can't count
// on a status or title being there.
struct ChangesetOutput {
  std::string changeset_id, patchset_id;
  int64_t patchset_number = 0;
  std::string status, author, original_author;
  std::vector<std::string> collaborators;
  // Optional, because an absent record differs from one whose fields are all empty.
  std::optional<v1::ActorAttribution> attribution, submitted_attribution;
  std::string submit_blocked_reason;
  std::optional<v1::SubmitRequirements> submit_requirements;
  std::string stack_id, title, description, web_url;
  std::optional<SubmitDependenciesOutput> submit;
  std::vector<CheckOutput> checks;
  std::vector<OverlapWarningOutput> overlap_warnings;
  std::optional<AttachConversationOutput> conversation;
  static const clibase::FieldTable<ChangesetOutput>& JSONFields();
};

// A wire record as JSON: lower snake-case field names, fields with empty or
// zero values left out, 64-bit numbers as numbers.
encoding::Json WireJSON(const google::protobuf::Message& msg);
// The keys WireJSON may write for a record of the type, in field order: the
// command's declared output fields.
std::vector<std::string> WireJSONFields(const google::protobuf::Descriptor& d);

// ---- Text views and helpers ----

const v1::Patchset* CurrentPatchset(const v1::Changeset& cs);
// Drops the "cs_" prefix and keeps ten characters: "cs_0123456789abcdef" gives "0123456789". A
// short id without the prefix, such as "abc", comes back whole. For text shown to the user
// ShownChangesetID is the one that also covers an id with nothing after the prefix.
std::string DisplayChangesetID(const v1::Changeset* cs);
// The first non-blank of the display id and the full id.
std::string ShownChangesetID(const v1::Changeset& cs);
// Known reasons are matched after trimming, so " NeedsRestack " gives "needs base update". An
// unknown one comes back exactly as passed, blanks included: "Other " stays "Other ".
std::string DisplaySubmitBlockedReason(std::string_view reason);
// Leaves out the affected paths when they repeat the single patchset's changed paths in the same
// order, as those are listed under the patchset anyway. The same paths in another order are
// printed.
void PrintChangesetDetails(std::ostream& w, const v1::Changeset& cs,
                           bool explain);
void PrintChangesetOneLine(std::ostream& w, const v1::Changeset& cs);
void PrintPatchsetsColor(std::ostream& w, const v1::Changeset& cs, bool color);
void PrintChangesetExplain(std::ostream& w, const v1::Changeset* cs);
// Accepts null and then prints the heading with "none" beneath it.
void PrintSubmitRequirements(std::ostream& w,
                             const v1::SubmitRequirements* req);
// One line per warning with a summary (the path-intent package's view).
using intent::PrintOverlapWarnings;
// Takes the patchset beside the changeset, so the caller decides which patchset the guidance is
// about.
void PrintRestackConflictGuidance(std::ostream& w, const v1::Changeset* cs,
                                  const v1::Patchset* ps);
// Returns a pointer, not a copy; don't keep it beyond the changeset passed in.
const v1::SubmitRequirements* CurrentPatchsetSubmitRequirements(
    const v1::Changeset& cs);
std::vector<std::string> PathSetEntryPaths(
    const google::protobuf::RepeatedPtrField<v1::PathSetEntry>& entries);
using worktree::ChangedPathsFromEdits;
// Gives just the path an edit ends at: renaming /a to /b yields /b, where ChangedPathsFromEdits
// yields both /a and /b. Choose by whether the old location matters.
std::vector<std::string> editSlicePaths(const std::vector<v1::FileEdit>& edits);
// Empty lines get no indent and a final newline is kept: "one", an empty line and "two" with two
// blanks become "  one", an empty line and "  two".
std::string IndentLines(std::string_view text, std::string_view indent);
// Combines the changeset's attribution with its patchset's. When both name the same acting
// subject, the user name comes from the changeset and the daemon name from the patchset; when the
// subjects differ, the changeset's record stands alone.
std::optional<v1::ActorAttribution> EffectiveChangesetAttribution(
    const v1::Changeset* cs);
bool sameAsOnlyPatchsetPaths(const v1::Changeset& cs);
// Joins harness with version, turns, models and mode by a middle dot, skipping the empty ones.
std::string formatConversationBrief(const AttachConversationOutput& c);
std::string formatConversationSummaryLine(
    const v1::PatchsetConversationSummary* s);
std::pair<bool, std::string> ReflectionHintForChangeset(
    const v1::Changeset* cs);
std::pair<bool, std::string> StackReflectionHint(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    const v1::SubmitStackResponse* resp, const Deps& deps,
    const UserConfig& cfg);

// Per check name the run of the patchset that counts: the highest attempt,
// on equal attempts the later created_at; sorted by check name.
std::vector<v1::CheckRun> LatestPatchsetCheckRuns(
    const std::vector<v1::CheckRun>& runs, std::string_view patchset_id);
// The plain vector has no place for an error, unlike the Result of GetChangeset, so a caller can't
// read a failure from the return value.
std::vector<CheckOutput> CurrentPatchsetChecks(const Context& ctx,
                                               std::shared_ptr<rpc::Conn> conn,
                                               std::string_view changeset_id,
                                               std::string_view patchset_id);

// ---- Run functions ----

using clibase::DiffContext;

Status RunChangesetShow(clibase::App& app, const Context& ctx,
                        const clibase::Options& opts, const Deps& deps,
                        std::string_view changeset);
Status RunChangesetExplain(clibase::App& app, const Context& ctx,
                           const clibase::Options& opts, const Deps& deps,
                           std::string_view changeset);
Status RunChangesetVersions(clibase::App& app, const Context& ctx,
                            const clibase::Options& opts, const Deps& deps,
                            std::string_view changeset);
// Several neighbouring parameters share the type string_view, so swapping changeset with patchset,
// or from with to, still compiles. Check the order at each call.
Status RunChangesetDiff(clibase::App& app, const Context& ctx,
                        std::string_view changeset, std::string_view patchset,
                        const Deps& deps, const clibase::Options& opts,
                        std::string_view from, std::string_view to,
                        const std::vector<std::string>& paths, bool name_only,
                        bool stat, DiffContext diff_context);
Status RunChangesetStatus(clibase::App& app, const Context& ctx,
                          const clibase::Options& opts, const Deps& deps,
                          std::string_view changeset, bool watch,
                          std::chrono::nanoseconds watch_timeout);
Status RunChangesetList(clibase::App& app, const Context& ctx,
                        std::string_view slice, std::string_view status,
                        int limit, const Deps& deps,
                        const clibase::Options& opts);

// The history command `show` for a changeset.
struct CommitShowOptions {
  // Independent flags, all off by default; the type itself doesn't stop two of them from being set
  // together.
  bool Full = false, NameOnly = false, Stat = false, Patch = false;
  DiffContext Diff;
};
Status RunShowChangeset(clibase::App& app, const Context& ctx,
                        std::string_view changeset, const Deps& deps,
                        const clibase::Options& opts,
                        const CommitShowOptions& show);
// Takes no connection, but does need the loaded user configuration. CaptureChangeset, which
// already has a connection open, calls the service client directly instead.
Result<v1::Changeset> GetChangeset(clibase::App& app, const Context& ctx,
                                   std::string_view changeset_id,
                                   const Deps& deps, const UserConfig& cfg);

Status RunChangesetLink(clibase::App& app, const Context& ctx,
                        std::string_view changeset, const Deps& deps,
                        const clibase::Options& opts);
Status RunChangesetCheck(clibase::App& app, const Context& ctx,
                         std::string_view changeset,
                         std::string_view check_name, const Deps& deps,
                         const clibase::Options& opts, std::string_view status);
Status RunChangesetApprove(clibase::App& app, const Context& ctx,
                           const clibase::Options& opts, const Deps& deps,
                           std::string_view changeset);
Status RunChangesetAbandon(clibase::App& app, const Context& ctx,
                           const clibase::Options& opts, const Deps& deps,
                           std::string_view changeset, std::string_view reason);

// ---- Create guards, options and the description ----

struct EmptyChangesetOptions {
  // The flags get their values when the command line is parsed, so Validate belongs after parsing
  // and before the options are handed to a create function.
  bool IfChanged = false;
  bool AllowEmpty = false;
  void AddFlags(command::Command& cmd);
  Status Validate() const;
};

struct ReviewOptions {
  bool Yes = false;
  void AddFlags(command::Command& cmd);
};

Status NothingToChange(clibase::App& app, bool if_changed,
                       const clibase::Options& opts);
// The trimmed value, else a line typed at the terminal after the prompt,
// else "message_required".
Result<std::string> RequiredCommandMessage(clibase::App& app,
                                           std::string_view value,
                                           std::string_view prompt,
                                           std::string_view missing,
                                           const clibase::Options& opts,
                                           std::string_view hint);
// The state is a const reference: the guard can stop a create through its Status but can't alter
// the workspace's record of the current changeset.
Status GuardChangesetCreate(clibase::App& app, const Context& ctx,
                            const v1::ChangesetServiceClient& client,
                            const Deps& deps, const UserConfig& cfg,
                            const State& st);
std::vector<std::string> ExcludeChangesetIDsFromStack(
    std::string_view changeset_id, const v1::ChangesetStack* tree);
// --description, or the file (standard input for "-") of --description-file.
Result<std::string> ChangesetDescriptionFlag(std::istream* in,
                                             std::string_view description,
                                             std::string_view file);
// An absent title or description is distinct from an empty one, so a caller can pass on "not
// given" and "given as empty" separately.
Status RunChangesetEdit(clibase::App& app, const Context& ctx,
                        std::string_view changeset,
                        const std::optional<std::string>& title,
                        const std::optional<std::string>& description,
                        const Deps& deps, const clibase::Options& opts);

// ---- New-folder review ----

struct NewDirAddition {
  // The folder under which the additions are grouped, with Files as the number of them anywhere
  // below it: 150 new files in a new /acct/vendor/lib count under /acct/vendor.
  std::string Path;
  int Files = 0;
  bool RepeatsSlice = false;
};
using FileExists = std::function<bool(std::string_view)>;
// True when a slice's path turns up again beneath itself, as in /acct/proj/acct/proj/x for the
// slice /acct/proj/. The plain /acct/proj/x is false. The slice path may end in a slash.
bool RepeatsSlicePath(std::string_view path,
                      const std::vector<std::string>& slice_paths);
// The cheap test of whether a review is due: 19 additions in one new folder give false, the
// twentieth gives true. Paths for which the callback returns true are existing files and don't
// count.
bool HasReviewableAdditions(const std::vector<v1::FileEdit>& edits,
                            const FileExists& exists,
                            const std::vector<std::string>& slice_paths);
std::string ShallowestNewDir(std::string_view path,
                             const std::set<std::string>& existing);
// Works on plain paths and a set of folders, where NewDirAdditions starts from edits and the
// base's files.
std::vector<NewDirAddition> NewDirAdditionsFromDirs(
    const std::vector<std::string>& added, const std::set<std::string>& dirs,
    const std::vector<std::string>& slice_paths);
// Folders implied by the base's file paths count as existing: a base holding just /acct/readme
// makes /acct known, so the groups start one level below it.
std::vector<NewDirAddition> NewDirAdditions(
    const std::vector<v1::FileEdit>& edits, const workspace::BaseFilesRef& base,
    const std::vector<std::string>& slice_paths);
// The answer comes back only as the Status, so a caller must not drop it.
Status AskToAddFiles(clibase::App& app);
// Like AskToAddFiles it reports through the Status alone; an error has to end the create.
Status ReviewAdditions(clibase::App& app,
                       const std::vector<NewDirAddition>& additions, bool yes,
                       const clibase::Options& opts);
// The review of a full checkout's edits against the base they were taken
// against.
Status ReviewEdits(clibase::App& app, const std::vector<v1::FileEdit>& edits,
                   const workspace::BaseFilesRef& base,
                   const workspace::Config& ws, const clibase::Options& opts,
                   bool yes);

// ---- Create ----

Status RunStackCreateWithVerify(
    clibase::App& app, const Context& ctx, std::string_view title,
    std::string_view description, bool root, const Deps& deps,
    const clibase::Options& opts, std::string_view base, bool sibling, bool all,
    bool submit, std::chrono::nanoseconds watch_timeout,
    const EmptyChangesetOptions& empty, bool yes, bool no_verify);
// Takes yes before deps and submit after opts, while RunStackCreateWithVerify has both in other
// places. Bools convert silently into one another's slots, so a call can't be moved from one
// function to the other without reordering.
Status RunChangesetCreateWithOptions(clibase::App& app, const Context& ctx,
                                     std::string_view title,
                                     std::string_view description, bool yes,
                                     const Deps& deps,
                                     const clibase::Options& opts, bool submit,
                                     std::chrono::nanoseconds watch_timeout,
                                     const EmptyChangesetOptions& empty);
// ---- Conversations ----

void AddConversationFlags(command::Command& cmd, ConversationAttachOptions* o);
// Needs neither the app nor a connection, so bad options can be refused before any server call.
Status ValidateConversation(const ConversationAttachOptions& o);
bool ExplicitlyRequested(const ConversationAttachOptions& o);
// Three outcomes: an error, success with no record, and success with one. Test the Result first
// and then the optional inside it.
Result<std::optional<AttachConversationOutput>>
maybeAttachOrAdvanceConversation(clibase::App& app, const Context& ctx,
                                 std::shared_ptr<rpc::Conn> conn,
                                 std::string_view changeset_id,
                                 const v1::Patchset* ps, const Deps& deps,
                                 const clibase::Options& opts,
                                 const UserConfig& cfg);
// Returns the patchset by value, so the result stays valid after the changeset is gone.
Result<v1::Patchset> selectPatchsetForConversation(const v1::Changeset& cs,
                                                   std::string_view arg);
// The last four text parameters have the same type, so the compiler won't notice if harness,
// transcript, mode and from are passed in the wrong order.
Status RunAttachConversation(clibase::App& app, const Context& ctx,
                             std::string_view changeset,
                             std::string_view patchset, bool dry_run,
                             const Deps& deps, const clibase::Options& opts,
                             std::string_view harness,
                             std::string_view transcript, std::string_view mode,
                             std::string_view from);
// The detached field starts as true, so a record filled with just the ids already reports a
// detachment.
struct DetachConversationOutput {
  std::string changeset_id, patchset_id;
  int64_t patchset_number = 0;
  bool detached = true;
  static const clibase::FieldTable<DetachConversationOutput>& JSONFields();
};
Status RunDetachConversation(clibase::App& app, const Context& ctx,
                             std::string_view changeset,
                             std::string_view patchset, const Deps& deps,
                             const clibase::Options& opts);

// ---- Collaborators and hand-off ----

std::pair<std::string, std::string> SplitOptionalChangesetAndUserArgs(
    const std::vector<std::string>& args);
std::vector<std::string> NonNilCollaborators(const v1::Changeset* cs);
Status RunChangesetCollaboratorsList(clibase::App& app, const Context& ctx,
                                     std::string_view changeset,
                                     const Deps& deps,
                                     const clibase::Options& opts);
// Changeset first, then user; both are string_views and swapping them compiles. The remove and
// hand-off functions keep the same order.
Status RunChangesetCollaboratorAdd(clibase::App& app, const Context& ctx,
                                   std::string_view changeset,
                                   std::string_view user, const Deps& deps,
                                   const clibase::Options& opts);
Status RunChangesetCollaboratorRemove(clibase::App& app, const Context& ctx,
                                      std::string_view changeset,
                                      std::string_view user, const Deps& deps,
                                      const clibase::Options& opts);
Status RunChangesetHandoff(clibase::App& app, const Context& ctx,
                           std::string_view changeset, std::string_view user,
                           const Deps& deps, const clibase::Options& opts);

// ---- Capture ----

struct CaptureResult {
  std::string Result;  // "captured", "unchanged_patchset" or "no_changes"
  // Both empty, and the number zero, when Result is "no_changes". For "unchanged_patchset" they
  // name the patchset that was already there.
  std::string ChangesetID, PatchsetID;
  int64_t PatchsetNumber = 0;
  // Uses the id and the number without looking at Result, so the caller must rule out "no_changes"
  // first.
  std::string Summary() const;
};

// Filled step by step by CaptureChangeset. The zero defaults matter, because a capture that fails
// early still prints the whole line, with 0 and 0s for steps it didn't reach.
struct CaptureDiagnostics {
  std::string result;
  int64_t files = 0, hashed_bytes = 0, changed_paths = 0, unique_blobs = 0,
          remote_hits = 0, uploaded_blobs = 0, uploaded_bytes = 0;
  int hash_workers = 0, upload_workers = 0;
  // The explicit zeros are needed, since a chrono duration without an initialiser holds an
  // indeterminate value. The total runs from the start of CaptureChangeset to its return, so it
  // also covers steps with no timer of their own, such as creating a changeset.
  std::chrono::nanoseconds walk{0}, hash{0}, diff{0}, blob_status{0}, upload{0},
      checks{0}, update{0}, total{0};
};

// Gives at least 2 even for a processor count of zero, so the result can be used as a pool size
// unchecked.
int CaptureHashWorkers(int cpus);
// At least 4, for the same reason; it grows faster with the processors than the hash count does.
int CaptureUploadWorkers(int cpus);
// Less than half a millisecond reads as "0s", so that text doesn't prove a step was skipped.
std::string FormatCaptureDuration(std::chrono::nanoseconds d);
void WriteCaptureDiagnostics(clibase::App& app, const CaptureDiagnostics& d);
// An unedited workspace is a success with Result "no_changes", not an error, so callers must look
// at Result before using the ids.
Result<CaptureResult> CaptureChangeset(clibase::App& app, const Context& ctx,
                                       std::string_view title, bool no_checks,
                                       const Deps& deps,
                                       const clibase::Options& opts);
// The printing wrapper around CaptureChangeset; code that needs the ids should call that function
// instead.
Status RunChangesetCapture(clibase::App& app, const Context& ctx,
                           std::string_view title, bool no_checks,
                           const Deps& deps, const clibase::Options& opts);

// ---- Constructors ----

// The `cs` group with its subcommands.
std::unique_ptr<command::Command> NewCSCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);
// `create`, `modify` and `submit`, in that order (those whose bodies exist).
std::vector<std::unique_ptr<command::Command>> NewTopLevelCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_CHANGESET_H_
