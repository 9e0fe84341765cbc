// The state of a running FakeServer that its files share: the services, the
// RPC and HTTP servers and the bound ports.
#ifndef VN_TESTING_FAKESERVER_FAKE_SERVER_IMPL_H_
#define VN_TESTING_FAKESERVER_FAKE_SERVER_IMPL_H_

#include <memory>

#include "rpc/server.h"
#include "testing/fakeserver/change_services.h"
#include "testing/fakeserver/code_intel.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/http_server.h"
#include "testing/fakeserver/runner_jobs.h"
#include "testing/fakeserver/runner_service.h"
#include "testing/fakeserver/runner_work.h"
#include "testing/fakeserver/secret_service.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

struct FakeServer::Impl {
  std::unique_ptr<AuthService> auth;
  std::unique_ptr<SliceService> slice;
  std::unique_ptr<RepositoryService> repository;
  std::unique_ptr<BlobService> blob;
  std::unique_ptr<CodeIntelService> codeintel;
  std::unique_ptr<ChangesetService> changeset;
  std::unique_ptr<ChangesetStackService> stack;
  std::unique_ptr<WorkspaceService> workspace;
  std::unique_ptr<CheckService> check;
  std::unique_ptr<AutomationService> automation;
  std::unique_ptr<NotificationService> notification;
  std::unique_ptr<IssueService> issue;
  std::unique_ptr<SecretService> secret;
  std::unique_ptr<RunnerWork> runner_work;
  std::unique_ptr<RunnerWorkService> runner_service;
  // The management calls of the same service, and the HTTP job endpoints.
  std::unique_ptr<RunnerService> runner_manage;
  std::unique_ptr<RunnerJobs> runner_jobs;
  std::unique_ptr<AgentWorkService> agent_service;
  rpc::HealthServer health;
  std::unique_ptr<rpc::Server> server;
  std::unique_ptr<HttpServer> http;
  int port = 0;
  bool tls = false;
  bool stopped = false;
};

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_FAKE_SERVER_IMPL_H_
