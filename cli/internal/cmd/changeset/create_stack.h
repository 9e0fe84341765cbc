// One `vn create` in a dependency tree, from the workspace's state to its
// output, as steps that share what they find: create.cc places the new
// changeset and makes it, create_submit.cc reports and submits it (and
// finishes the submit of a create cut short before it).
#ifndef VN_CLI_INTERNAL_CMD_CHANGESET_CREATE_STACK_H_
#define VN_CLI_INTERNAL_CMD_CHANGESET_CREATE_STACK_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/create_edits.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/cmd/changeset/journal.h"
#include "cli/internal/workspace/store.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

// What one `vn create` in a dependency tree was asked for.
struct StackCreateRequest {
  std::string_view title_in;
  std::string_view description;
  bool root = false;
  std::string_view base_in;
  bool sibling = false;
  bool submit = false;
  std::chrono::nanoseconds watch_timeout{};
  const EmptyChangesetOptions* empty = nullptr;
  bool yes = false;
  bool no_verify = false;
};

// One create from the workspace's state to the output: what the steps
// share, each step a member that says what it does. Run calls them in their
// order; a step that fails ends the create.
struct StackCreate {
  StackCreate(clibase::App& app, const Context& ctx, const Deps& deps,
              const clibase::Options& opts, const StackCreateRequest& r)
      : app(app), ctx(ctx), deps(deps), opts(opts), r(r) {}

  Status Run();

  Status LoadWorkspace();
  Result<v1::Changeset> GetChangeset(std::string_view id);
  Result<v1::ChangesetStack> GetTree(std::string_view id);
  Status SettleCurrentChangeset();
  Status TakeActiveTree();
  Status PositionInWorkspaceTree();
  Status PositionOnBase();
  // False when there is nothing to change and the create ends with the
  // nothing-to-change result in *done.
  Result<bool> ComputeEdits(Status* done);
  Result<std::string> FindMadeTree(const CreateJournal& prev);
  Result<std::string> FindMadeEntry(const CreateJournal& prev,
                                    std::string_view made_tree);
  Status AdoptJournalled(const CreateJournal& prev);
  // The ids that stand before the run's first call, in the journal.
  Status ListKnown(CreateJournal* j);
  Status CreateOnServer();
  Status MoveWorkspace();
  // A failure once the changeset exists, naming it.
  Error NamingCreated(const Error& err) const;
  Status DescribeCreated();
  Status SubmitCreated();
  // SubmitCreated, then the create journal's owed submit settled; a
  // failure on the way named with the rerun that finishes it.
  Status SubmitAndSettle();
  Error SubmitNotMade(const Error& err) const;
  // A create --submit cut short once the state named its changeset and
  // before the submit was made (its journal owes the submit): true when
  // this run, asked to submit too, finished it (reported and submitted the
  // changeset, once); false to go on with the create as asked.
  Result<bool> FinishOwedSubmit();
  // The test-only fault point after a stage (VN_TEST_FAIL_AFTER).
  Status FaultAfter(std::string_view stage) {
    return workspace::TestFaultAfter(app.Getenv(workspace::kTestFailAfterEnv),
                                     stage);
  }

  clibase::App& app;
  const Context& ctx;
  const Deps& deps;
  const clibase::Options& opts;
  const StackCreateRequest& r;

  std::string title;
  LocalState local;
  State st;
  std::shared_ptr<rpc::Channel> conn;
  std::optional<ConnCloser> closer;
  Context call;
  std::optional<v1::ChangesetServiceClient> changesets;
  std::optional<v1::ChangesetStackServiceClient> stacks;

  // The position of the new changeset.
  std::string base;
  bool base_given = false;
  std::optional<v1::ChangesetStack> active;
  bool fresh = false;
  v1::ChangesetStack tree;
  std::string parent_id, parent_ps, anchor, base_commit;
  bool landed_parent = false;
  bool lends = false;  // a standalone base lends its title and base
  std::string lend_title, lend_base;
  bool repositioning = false;

  CreateEdits ce;
  std::string journal_root;
  CreateJournal journal;
  std::string tree_id;
  std::unique_ptr<v1::Changeset> cs;
  std::unique_ptr<v1::Patchset> ps;
  std::string short_id;
  ChangesetOutput out;
  bool text = false;
  Status result = Ok();
};

}  // namespace vn::cmd::changeset

#endif  // VN_CLI_INTERNAL_CMD_CHANGESET_CREATE_STACK_H_
