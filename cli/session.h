// One authenticated connection for one command: the service clients, and the
// resolution of accounts, slice references and changesets from what the user
// typed or left out.
#ifndef VN_CLI_SESSION_H_
#define VN_CLI_SESSION_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/clibase/app.h"
#include "cli/internal/workspace/target.h"
#include "cli/runner.h"
#include "proto/core/v1/slice.pb.h"

namespace vornwell::core::v1 {
class NotificationServiceClient;
}

namespace vn::cli {

namespace v1 = ::vornwell::core::v1;

class RunnerSession : public clibase::Session {
 public:
  RunnerSession(std::shared_ptr<rpc::Channel> conn, Context ctx,
                std::shared_ptr<const workspace::Store> store,
                workspace::UserConfig cfg);
  ~RunnerSession() override;

  Result<std::string> ActiveAccount() override;
  v1::AuthServiceClient& Auth() override;
  Context AuthCtx(const Context& ctx) override;
  v1::AutomationServiceClient& Automation() override;
  v1::BlobServiceClient& Blob() override;
  v1::ChangesetServiceClient& Changeset() override;
  v1::ChangesetStackServiceClient& ChangesetStack() override;
  v1::CheckServiceClient& Check() override;
  v1::CodeIntelServiceClient& CodeIntel() override;
  const workspace::UserConfig& Config() override { return cfg_; }
  std::shared_ptr<rpc::Channel> Conn() override { return conn_; }
  const Context& Ctx() override { return ctx_; }
  Result<std::string> DefaultAccount() override;
  Result<v1::Changeset> GetChangeset(std::string_view id) override;
  v1::IssueServiceClient& Issue() override;
  Result<std::string> PersonalAccountSlug() override;
  v1::RepositoryServiceClient& Repository() override;
  Result<std::string> ResolveAccount(std::string_view account) override;
  Result<std::optional<v1::SliceRef>> ResolveOptionalSliceRef(
      std::string_view ref) override;
  Result<v1::SliceRef> ResolveSliceRef(std::string_view ref,
                                       bool allow_workspace) override;
  v1::RunnerServiceClient& Runner() override;
  v1::SecretServiceClient& Secret() override;
  v1::SliceServiceClient& Slice() override;

  v1::NotificationServiceClient& Notification();
  Result<v1::SliceRef> ResolveSliceRefWithOptions(
      std::string_view ref, const workspace::SliceResolveOptions& opts);
  Result<std::pair<v1::Slice, v1::SliceRef>> ResolveSlice(std::string_view ref);
  // Closes the connection once; a second call does nothing.
  Status Close();

 private:
  struct Clients;
  std::shared_ptr<rpc::Channel> conn_;
  Context ctx_;
  std::shared_ptr<const workspace::Store> store_;
  workspace::UserConfig cfg_;
  std::unique_ptr<Clients> clients_;
};

// A function run inside a session of the runner; the session is valid only
// while it runs.
using RunnerSessionFunc = std::function<Status(RunnerSession&)>;

// Opens a session with the run's signed-in configuration, calls fn once and
// closes the connection when it returns; gives fn's failure, or the failure
// to read the configuration or to dial.
Status WithSession(const RunState& run, const Context& ctx,
                   const RunnerSessionFunc& fn);
// The same with the given configuration. Before the first session of the
// run whose token would travel in clear, one warning goes to standard error.
Status WithConfigSession(const RunState& run, const Context& ctx,
                         const RunnerSessionFunc& fn,
                         const workspace::UserConfig& cfg);

// The account used when none is given: the listed active account, else the
// personal account.
Result<std::string> defaultSliceAccount(const Context& ctx,
                                        const std::shared_ptr<rpc::Conn>& conn,
                                        const workspace::UserConfig& cfg);
Result<std::string> activeAccount(const Context& ctx,
                                  const std::shared_ptr<rpc::Conn>& conn,
                                  const workspace::UserConfig& cfg);
Result<std::string> personalAccountSlug(const Context& ctx,
                                        const std::shared_ptr<rpc::Conn>& conn);
Result<v1::SliceRef> resolveSliceRefInput(
    const Context& ctx, const std::shared_ptr<rpc::Conn>& conn,
    std::string_view input, const workspace::UserConfig& cfg);

}  // namespace vn::cli

#endif  // VN_CLI_SESSION_H_
