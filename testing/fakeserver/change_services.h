// The services of proposed changes: changesets, dependency trees, workspace
// validation, check runs and automation runs. The semantics are in changes.h;
// these classes check the caller and translate requests.
#ifndef VN_TESTING_FAKESERVER_CHANGE_SERVICES_H_
#define VN_TESTING_FAKESERVER_CHANGE_SERVICES_H_

#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "proto/core/v1/notification.vnrpc.h"
#include "proto/core/v1/workspace.vnrpc.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

#define VN_FAKESERVER_METHOD(Resp, M)             \
  Result<pb::Resp> M(rpc::ServerContext& ctx, \
                     const pb::M##Request& req) override;

class ChangesetService : public pb::ChangesetServiceServer {
 public:
  explicit ChangesetService(State& state) : state_(state) {}
  VN_FAKESERVER_METHOD(Changeset, CreateChangeset)
  VN_FAKESERVER_METHOD(Changeset, GetChangeset)
  VN_FAKESERVER_METHOD(ListChangesetsResponse, ListChangesets)
  VN_FAKESERVER_METHOD(DiffChangesetResponse, DiffChangeset)
  VN_FAKESERVER_METHOD(Patchset, UpdateChangeset)
  VN_FAKESERVER_METHOD(ApproveChangesetResponse, ApproveChangeset)
  VN_FAKESERVER_METHOD(ReportCheckResultResponse, ReportCheckResult)
  VN_FAKESERVER_METHOD(SubmitChangesetResponse, SubmitChangeset)
  VN_FAKESERVER_METHOD(Empty, AbandonChangeset)
  VN_FAKESERVER_METHOD(Changeset, UpdateChangesetInfo)
  VN_FAKESERVER_METHOD(Changeset, AddChangesetCollaborator)
  VN_FAKESERVER_METHOD(Changeset, RemoveChangesetCollaborator)
  VN_FAKESERVER_METHOD(Changeset, HandoffChangeset)
  VN_FAKESERVER_METHOD(PathIntent, CreatePathIntent)
  VN_FAKESERVER_METHOD(ListPathIntentsResponse, ListPathIntents)
  VN_FAKESERVER_METHOD(Empty, DeletePathIntent)
  VN_FAKESERVER_METHOD(PatchsetConversationSummary, AttachPatchsetConversation)
  VN_FAKESERVER_METHOD(GetPatchsetConversationResponse,
                       GetPatchsetConversation)
  VN_FAKESERVER_METHOD(Empty, DeletePatchsetConversation)

 private:
  State& state_;
};

class ChangesetStackService : public pb::ChangesetStackServiceServer {
 public:
  explicit ChangesetStackService(State& state) : state_(state) {}
  VN_FAKESERVER_METHOD(ChangesetStack, CreateStack)
  VN_FAKESERVER_METHOD(ChangesetStack, GetStack)
  VN_FAKESERVER_METHOD(ListStacksResponse, ListStacks)
  VN_FAKESERVER_METHOD(Changeset, AddStackEntry)
  VN_FAKESERVER_METHOD(ChangesetStack, MoveStackEntry)
  VN_FAKESERVER_METHOD(ChangesetStack, ReparentStackEntry)
  VN_FAKESERVER_METHOD(DetachStackEntryResponse, DetachStackEntry)
  VN_FAKESERVER_METHOD(RestackResponse, Restack)
  VN_FAKESERVER_METHOD(SubmitStackResponse, SubmitStack)

 private:
  State& state_;
};

class WorkspaceService : public pb::WorkspaceServiceServer {
 public:
  explicit WorkspaceService(State& state) : state_(state) {}
  VN_FAKESERVER_METHOD(ValidateWorkspaceDiffResponse, ValidateWorkspaceDiff)

 private:
  State& state_;
};

class CheckService : public pb::CheckServiceServer {
 public:
  explicit CheckService(State& state) : state_(state) {}
  VN_FAKESERVER_METHOD(ListCheckRunsResponse, ListCheckRuns)
  VN_FAKESERVER_METHOD(CheckRun, GetCheckRun)
  VN_FAKESERVER_METHOD(CheckRun, RerunCheck)
  VN_FAKESERVER_METHOD(AllowPatchsetSecretsResponse, AllowPatchsetSecrets)
  VN_FAKESERVER_METHOD(ApprovePatchsetCIResponse, ApprovePatchsetCI)
  // The log chunks after after_seq; while the run's log is open the stream
  // waits for more and sends a heartbeat each second.
  Status StreamCheckRun(rpc::ServerContext& ctx,
                        const pb::StreamCheckRunRequest& req,
                        pb::CheckService_StreamCheckRunServer& stream) override;

 private:
  State& state_;
};

class AutomationService : public pb::AutomationServiceServer {
 public:
  explicit AutomationService(State& state) : state_(state) {}
  VN_FAKESERVER_METHOD(ListAutomationRunsResponse, ListAutomationRuns)
  VN_FAKESERVER_METHOD(ListAutomationsResponse, ListAutomations)
  VN_FAKESERVER_METHOD(AutomationRun, GetAutomationRun)
  VN_FAKESERVER_METHOD(ListAutomationRunLogsResponse, ListAutomationRunLogs)
  VN_FAKESERVER_METHOD(AutomationRun, RunAutomation)
  VN_FAKESERVER_METHOD(AutomationRun, RerunAutomationRun)
  VN_FAKESERVER_METHOD(AutomationRun, CancelAutomationRun)
  VN_FAKESERVER_METHOD(InspectAutomationTemplateResponse,
                       InspectAutomationTemplate)
  // The owners, checks, automations, secrets and runners that govern a
  // folder, read from the .vornwell files of its folder spine at a ref.
  VN_FAKESERVER_METHOD(FolderPolicyResponse, GetFolderPolicy)

 private:
  State& state_;
};

// The push events of changesets, runs and the caller's inbox.
class NotificationService : public pb::NotificationServiceServer {
 public:
  explicit NotificationService(State& state) : state_(state) {}
  Status WatchEvents(rpc::ServerContext& ctx,
                     const pb::WatchEventsRequest& req,
                     pb::NotificationService_WatchEventsServer& stream) override;

 private:
  State& state_;
};

// Publishes the run as it now stands on the server's event log.
void PublishCheckRun(Model& m, const pb::CheckRun& run);
void PublishAutomationRun(Model& m, const pb::AutomationRun& run);

#undef VN_FAKESERVER_METHOD

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_CHANGE_SERVICES_H_
