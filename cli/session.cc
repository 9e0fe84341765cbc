/*
 * Opens one authenticated connection per command, runs a callback with it and resolves the
 * accounts and slices the user named or left out. WithSession reads the saved configuration and
 * hands over to WithConfigSession, which dials, builds a RunnerSession, calls the function and
 * closes the connection. Inside the session, service clients are made on first use over the shared
 * connection. The session's resolving methods pass its stored context, connection and
 * configuration to the free functions, which can also be called without a session. Failures are
 * told apart by user error codes, so the code strings made here are matched by other functions
 * here. A build without the generated clients keeps only a WithSession that fails.
 */
#include "cli/session.h"

#include "cli/service_clients.h"

#if VN_CLI_HAVE_SERVICE_CLIENTS

#include "cli/address.h"
#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "contracts/model/model.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/automation.vnrpc.h"
#include "proto/core/v1/blob.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/check.vnrpc.h"
#include "proto/core/v1/codeintel.vnrpc.h"
#include "proto/core/v1/issue.vnrpc.h"
#include "proto/core/v1/notification.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/runner.vnrpc.h"
#include "proto/core/v1/secret.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cli {

namespace {

// The code string matters beyond display: resolveSliceRefInput looks for "account_required" to
// replace this error with one that names the slice.
clibase::Error AccountRequired() {
  return clibase::UserError("account_required", "account is required",
                            "Run vn slice list <account>.");
}

// Nothing is cached, so each use is a round trip to the server. defaultSliceAccount can therefore
// make two: one to check the active account and another to find the personal one.
Result<v1::GetAuthStatusResponse> AuthStatus(
    const Context& ctx, const std::shared_ptr<rpc::Conn>& conn) {
  auto client = v1::NewAuthServiceClient(conn);
  VN_TRY(resp, client->GetAuthStatus(ctx, v1::GetAuthStatusRequest()));
  return std::move(*resp);
}

// Fills the slot on the first call and returns the same client afterwards. There is no lock, so
// one session's accessors must not make their first call for a service from several threads at
// once. They belong before Close, which drops the connection passed in here.
template <typename T>
T& Lazy(std::unique_ptr<T>& slot, const std::shared_ptr<rpc::Channel>& conn,
        std::unique_ptr<T> (*make)(std::shared_ptr<rpc::Conn>)) {
  if (!slot) slot = make(conn);
  return *slot;
}

}  // namespace

// An empty result means that no usable active account exists and is not a failure. The saved name
// counts only if the server lists it, compared without regard to ASCII case. The trimmed saved
// spelling is returned, not the server's: a saved " Alice " with "alice" listed gives "Alice".
Result<std::string> activeAccount(const Context& ctx,
                                  const std::shared_ptr<rpc::Conn>& conn,
                                  const workspace::UserConfig& cfg) {
  std::string active(encoding::TrimSpace(cfg.active_account));
  // With no saved name there is nothing to check, so the server is not asked.
  if (active.empty()) return std::string();
  VN_TRY(status, AuthStatus(ctx, conn));
  for (const std::string& a : status.accounts()) {
    if (encoding::ToLowerASCII(a) == encoding::ToLowerASCII(active))
      return active;
  }
  return std::string();
}

Result<std::string> personalAccountSlug(
    const Context& ctx, const std::shared_ptr<rpc::Conn>& conn) {
  VN_TRY(status, AuthStatus(ctx, conn));
  // The first listed account is taken as the personal one, but not while the server still asks for
  // a username. Both that case and an empty list end in no_account, which defaultSliceAccount
  // recognises.
  if (status.accounts_size() > 0 && !status.needs_username()) {
    return status.accounts(0);
  }
  return Fail(clibase::UserError(
      "no_account", "signed-in subject has no personal account yet",
      "Run vn account choose-username <username> (or choose one in the web "
      "app) to create your account."));
}

Result<std::string> defaultSliceAccount(const Context& ctx,
                                        const std::shared_ptr<rpc::Conn>& conn,
                                        const workspace::UserConfig& cfg) {
  // Without a connection neither lookup below can work, so this is reported as a missing account
  // instead of reaching a call through a null pointer.
  if (!conn) return Fail(AccountRequired());
  VN_TRY(active, activeAccount(ctx, conn, cfg));
  if (!active.empty()) return active;
  auto personal = personalAccountSlug(ctx, conn);
  // Only no_account is turned into account_required. Other failures, such as a dropped connection,
  // pass through unchanged so that they are not mistaken for a missing account.
  if (!personal && clibase::IsUserErrorCode(personal.error(), "no_account")) {
    return Fail(AccountRequired());
  }
  return personal;
}

Result<v1::SliceRef> resolveSliceRefInput(
    const Context& ctx, const std::shared_ptr<rpc::Conn>& conn,
    std::string_view input, const workspace::UserConfig& cfg) {
  std::string_view t = encoding::TrimSpace(input);
  // A colon or slash means the text already carries its account, so "acme:web" is parsed without
  // using the connection or the configuration.
  if (t.find_first_of(":/") != std::string_view::npos)
    return clibase::ParseSliceRef(t);
  // The name is normalised before the account is looked up, so a malformed slice name fails
  // without a call to the server. For "web" and the account alice the result is account "alice",
  // slice "web".
  VN_TRY(slice, clibase::NormalizeSlug(t, "slice"));
  auto account = defaultSliceAccount(ctx, conn, cfg);
  if (!account) {
    // The general error is replaced by one that quotes the slice and shows the account:slice form.
    // Any other failure keeps its own text.
    if (clibase::IsUserErrorCode(account.error(), "account_required")) {
      return Fail(clibase::UserError(
          "account_required", "account is required for bare slice ref " + slice,
          "Use account:slice or run vn auth status to check the signed-in "
          "account."));
    }
    return Fail(account.error());
  }
  v1::SliceRef ref;
  ref.set_account(*account);
  ref.set_slice(slice);
  return ref;
}

// Defined here so that the header needs only a forward declaration of it. A slot stays null until
// its accessor is first called.
struct RunnerSession::Clients {
  std::unique_ptr<v1::AuthServiceClient> auth;
  std::unique_ptr<v1::SliceServiceClient> slice;
  std::unique_ptr<v1::ChangesetServiceClient> changeset;
  std::unique_ptr<v1::ChangesetStackServiceClient> stack;
  std::unique_ptr<v1::RepositoryServiceClient> repository;
  std::unique_ptr<v1::BlobServiceClient> blob;
  std::unique_ptr<v1::RunnerServiceClient> runner;
  std::unique_ptr<v1::CheckServiceClient> check;
  std::unique_ptr<v1::CodeIntelServiceClient> codeintel;
  std::unique_ptr<v1::SecretServiceClient> secret;
  std::unique_ptr<v1::AutomationServiceClient> automation;
  std::unique_ptr<v1::NotificationServiceClient> notification;
  std::unique_ptr<v1::IssueServiceClient> issue;
};

// The context must already carry the credentials: it is stored as given, and the session's own
// calls use it without adding a token.
RunnerSession::RunnerSession(std::shared_ptr<rpc::Channel> conn, Context ctx,
                             std::shared_ptr<const workspace::Store> store,
                             workspace::UserConfig cfg)
    : conn_(std::move(conn)),
      ctx_(std::move(ctx)),
      store_(std::move(store)),
      cfg_(std::move(cfg)),
      clients_(std::make_unique<Clients>()) {}

// Must be defined where Clients is complete, because destroying clients_ deletes one. Closing here
// covers a session that was left without an explicit Close.
RunnerSession::~RunnerSession() { (void)Close(); }

Status RunnerSession::Close() {
  if (conn_) {
    conn_->Close();
    // Dropping the pointer is what makes a second call do nothing. From here on Conn() returns
    // null.
    conn_.reset();
  }
  return Ok();
}

// The reference points into clients_ and is valid as long as the session is. The accessors below
// work the same way, each with its own slot.
v1::AuthServiceClient& RunnerSession::Auth() {
  return Lazy(clients_->auth, conn_, &v1::NewAuthServiceClient);
}
v1::SliceServiceClient& RunnerSession::Slice() {
  return Lazy(clients_->slice, conn_, &v1::NewSliceServiceClient);
}
v1::ChangesetServiceClient& RunnerSession::Changeset() {
  return Lazy(clients_->changeset, conn_, &v1::NewChangesetServiceClient);
}
v1::ChangesetStackServiceClient& RunnerSession::ChangesetStack() {
  return Lazy(clients_->stack, conn_, &v1::NewChangesetStackServiceClient);
}
v1::RepositoryServiceClient& RunnerSession::Repository() {
  return Lazy(clients_->repository, conn_, &v1::NewRepositoryServiceClient);
}
v1::BlobServiceClient& RunnerSession::Blob() {
  return Lazy(clients_->blob, conn_, &v1::NewBlobServiceClient);
}
v1::RunnerServiceClient& RunnerSession::Runner() {
  return Lazy(clients_->runner, conn_, &v1::NewRunnerServiceClient);
}
v1::CodeIntelServiceClient& RunnerSession::CodeIntel() {
  return Lazy(clients_->codeintel, conn_, &v1::NewCodeIntelServiceClient);
}

v1::CheckServiceClient& RunnerSession::Check() {
  return Lazy(clients_->check, conn_, &v1::NewCheckServiceClient);
}
v1::SecretServiceClient& RunnerSession::Secret() {
  return Lazy(clients_->secret, conn_, &v1::NewSecretServiceClient);
}
v1::AutomationServiceClient& RunnerSession::Automation() {
  return Lazy(clients_->automation, conn_, &v1::NewAutomationServiceClient);
}
v1::NotificationServiceClient& RunnerSession::Notification() {
  return Lazy(clients_->notification, conn_, &v1::NewNotificationServiceClient);
}
v1::IssueServiceClient& RunnerSession::Issue() {
  return Lazy(clients_->issue, conn_, &v1::NewIssueServiceClient);
}

// For calls that run under a context other than Ctx(), which carries the session's credentials
// already.
Context RunnerSession::AuthCtx(const Context& ctx) {
  return AuthContext(ctx, cfg_);
}

Result<std::string> RunnerSession::DefaultAccount() {
  return defaultSliceAccount(ctx_, conn_, cfg_);
}
Result<std::string> RunnerSession::ActiveAccount() {
  return activeAccount(ctx_, conn_, cfg_);
}
Result<std::string> RunnerSession::PersonalAccountSlug() {
  return personalAccountSlug(ctx_, conn_);
}

// A given account is only normalised, so " Acme_Team " becomes "acme-team"; whether it exists is
// not checked. A blank one goes to the default lookup, which may call the server.
Result<std::string> RunnerSession::ResolveAccount(std::string_view account) {
  if (!encoding::TrimSpace(account).empty())
    return clibase::NormalizeSlug(account, "account");
  return DefaultAccount();
}

Result<v1::SliceRef> RunnerSession::ResolveSliceRefWithOptions(
    std::string_view ref, const workspace::SliceResolveOptions& opts) {
  std::string_view t = encoding::TrimSpace(ref);
  // The workspace is consulted only for a blank reference. When the user typed something, opts
  // plays no part.
  if (t.empty() && opts.FallbackToWorkspace) {
    return workspace::WorkspaceSliceRef(*store_, opts);
  }
  return resolveSliceRefInput(ctx_, conn_, t, cfg_);
}

Result<v1::SliceRef> RunnerSession::ResolveSliceRef(std::string_view ref,
                                                    bool allow_workspace) {
  workspace::SliceResolveOptions o;
  o.FallbackToWorkspace = allow_workspace;
  return ResolveSliceRefWithOptions(ref, o);
}

// A blank reference asks for the workspace's slice if there is one. An unreadable workspace
// configuration, or one with a blank account or slice, gives an empty optional and not an error. A
// typed reference that cannot be resolved does fail.
Result<std::optional<v1::SliceRef>> RunnerSession::ResolveOptionalSliceRef(
    std::string_view ref) {
  if (!encoding::TrimSpace(ref).empty()) {
    VN_TRY(r, ResolveSliceRefWithOptions(ref, {}));
    return std::optional<v1::SliceRef>(std::move(r));
  }
  auto ws = store_->ReadWorkspaceConfig();
  if (ws && !encoding::TrimSpace(ws->account).empty() &&
      !encoding::TrimSpace(ws->slice).empty()) {
    v1::SliceRef out;
    out.set_account(ws->account);
    out.set_slice(ws->slice);
    return std::optional<v1::SliceRef>(std::move(out));
  }
  return std::optional<v1::SliceRef>();
}

// Returns the reference next to the server's slice so that the caller knows which account and name
// were used. The request gets a copy, since the reference itself is moved into the result.
Result<std::pair<v1::Slice, v1::SliceRef>> RunnerSession::ResolveSlice(
    std::string_view ref) {
  VN_TRY(r, ResolveSliceRefWithOptions(ref, {}));
  v1::ResolveSliceRequest req;
  *req.mutable_ref() = r;
  VN_TRY(slice, Slice().ResolveSlice(ctx_, req));
  return std::pair{std::move(*slice), std::move(r)};
}

Result<v1::Changeset> RunnerSession::GetChangeset(std::string_view id) {
  v1::GetChangesetRequest req;
  req.set_changeset_id(std::string(id));
  VN_TRY(cs, Changeset().GetChangeset(ctx_, req));
  return std::move(*cs);
}

// ---- Sessions of a run ----

Status WithSession(const RunState& run, const Context& ctx,
                   const RunnerSessionFunc& fn) {
  VN_TRY(cfg, run.store().ReadUserConfig());
  return WithConfigSession(run, ctx, fn, cfg);
}

Status WithConfigSession(const RunState& run, const Context& ctx,
                         const RunnerSessionFunc& fn,
                         const workspace::UserConfig& cfg) {
  const Invocation& inv = run.inv();
  // The callback tells the dial whether there is a token to protect: a blank one answers false. It
  // holds cfg by reference, so cfg must outlive the dial.
  VN_TRY(conn, DialServer(inv, ctx, cfg.server_addr,
                          [&cfg] { return !strings::Blank(cfg.token); }));
  RunnerSession s(conn, AuthContext(ctx, cfg), run.shared_store(), cfg);
  // The result is kept until the connection is closed, so a failure of fn does not skip the close.
  // If fn throws, the session's destructor closes it.
  Status result = fn(s);
  (void)s.Close();
  return result;
}

}  // namespace vn::cli

#endif  // VN_CLI_HAVE_SERVICE_CLIENTS

#if !VN_CLI_HAVE_SERVICE_CLIENTS
namespace vn::cli {
// Keeps callers of WithSession linking in such a build; the function is never called.
Status WithSession(const RunState&, const Context&, const RunnerSessionFunc&) {
  return Fail("this build has no service clients");
}
}  // namespace vn::cli
#endif
