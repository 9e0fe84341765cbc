/*
 * Turns a failure from any layer into what the user or a tool is shown: a code, a message and,
 * where there is one, a hint and a command or page that helps. EnhanceCommandError rewrites an
 * Error into a fuller one; ClassifyErrorBody reduces one to a flat ErrorBody, which MCPToolError
 * writes as JSON. Both take a finished command error as it is and otherwise go by the transport
 * status, mostly through kStatusTable; the classifier alone falls back on words in the message.
 * The first test that matches decides, so the order of the tests matters.
 */
#include "cli/errors.h"

#include <cerrno>

#include "cli/clibase/weburl.h"
#include "cli/interceptors.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"
#include "rpc/status.h"

namespace vn::cli {

namespace {

using clibase::StatusCode;

// What one status becomes. The message stands in only when the failure brought none of its own,
// the hint may be empty, and mcp_code replaces code in MCP answers.
struct StatusRow {
  StatusCode status;
  std::string_view code;
  std::string_view message;
  std::string_view hint;
  bool retriable;
  std::string_view mcp_code;
};

// kOk, kUnknown, kOutOfRange, kInternal and kDataLoss have no row, and callers handle that case
// themselves. The kCanceled row has to stay: ClassifyErrorBody reads it without testing for null.
constexpr StatusRow kStatusTable[] = {
    {StatusCode::kCanceled, "canceled", "request canceled", "", false,
     "canceled"},
    {StatusCode::kInvalidArgument, "invalid_argument", "invalid argument", "",
     false, "invalidargument"},
    {StatusCode::kDeadlineExceeded, "deadline_exceeded", "request timed out",
     "", true, "deadlineexceeded"},
    {StatusCode::kNotFound, "not_found", "not found", "", false, "notfound"},
    {StatusCode::kAlreadyExists, "already_exists", "already exists", "", false,
     "alreadyexists"},
    {StatusCode::kPermissionDenied, "permission_denied", "permission denied",
     "", false, "permissiondenied"},
    {StatusCode::kResourceExhausted, "resource_exhausted", "resource exhausted",
     "", false, "resourceexhausted"},
    {StatusCode::kFailedPrecondition, "failed_precondition",
     "failed precondition", "", false, "failedprecondition"},
    {StatusCode::kAborted, "aborted", "operation aborted", "", true, "aborted"},
    {StatusCode::kUnimplemented, "unsupported",
     "this server does not support this operation", "Upgrade the server.",
     false, "unimplemented"},
    {StatusCode::kUnavailable, "server_unavailable", "server unavailable",
     "The server stopped answering in the middle of the command; what the "
     "command had done before then stands. Run it again once the server is "
     "back, and it goes on from there; vn doctor checks the connection and the "
     "server.",
     true, "unavailable"},
    {StatusCode::kUnauthenticated, "unauthenticated", "unauthenticated", "",
     false, "unauthenticated"},
};

const StatusRow* RowFor(StatusCode code) {
  for (const StatusRow& r : kStatusTable) {
    if (r.status == code) return &r;
  }
  return nullptr;
}

// The status a failure carries: the transport's detail, else another
// package's status carrier.
std::optional<std::pair<StatusCode, std::string>> StatusIn(const Error& err) {
  // The cast goes through int, so it relies on both enums numbering the statuses alike.
  if (const rpc::StatusDetail* d = rpc::StatusOf(err)) {
    return std::pair{static_cast<StatusCode>(static_cast<int>(d->code)),
                     d->message};
  }
  if (auto* c = clibase::FindInChain<clibase::GRPCStatusCarrier>(err)) {
    // A carrier yields only its code. The empty message makes the table's own text appear later.
    return std::pair{c->GRPCStatusCode(), std::string()};
  }
  return std::nullopt;
}

// No reader, or a read that fails, gives an empty configuration. The callers then see no token,
// subject or server, and word their errors accordingly instead of failing a second time.
workspace::UserConfig SavedConfig(const PartialConfigReader& read) {
  if (!read) return {};
  auto cfg = read();
  return cfg ? *cfg : workspace::UserConfig{};
}

// The values are matched by position, so they must follow the order of ErrorBody's fields. Two
// strings swapped would still compile.
ErrorBody BodyOf(const clibase::Error& e) {
  return ErrorBody{
      e.code,     e.message, e.hint, e.remediation_command, e.remediation_url,
      e.retriable};
}

Error AsFailure(clibase::Error e) { return e.ToError(); }

}  // namespace

// The fallback keeps the address usable in messages even when the environment yields no web URL.
std::string ClaimsURL(const clibase::EnvReader& getenv) {
  if (auto url = clibase::WebResourceURL("/claims", getenv)) return *url;
  return std::string(clibase::kBuiltinWebURL) + "/claims";
}

std::optional<clibase::Error> GRPCStatusCommandError(const Error& err,
                                                     StatusCode code,
                                                     const std::string& msg) {
  // A deadline that can be explained wins over the table, whatever the code is.
  if (auto d = ExplainDeadline(err)) return d;
  const StatusRow* row = RowFor(code);
  if (row == nullptr) return std::nullopt;
  // For kNotFound with an empty msg the message is "not found"; a msg such as "no such slice" is
  // kept as it came.
  clibase::Error e = clibase::UserError(
      std::string(row->code), msg.empty() ? std::string(row->message) : msg,
      std::string(row->hint));
  e.retriable = row->retriable;
  e.cause = err;
  return e;
}

namespace {

// Whether VN_TOKEN, not the saved sign-in, is the run's credential.
bool EnvTokenInForce(const clibase::EnvReader& getenv) {
  // A VN_TOKEN of blanks alone counts as unset, and so does a missing reader.
  return getenv && !encoding::TrimSpace(getenv("VN_TOKEN")).empty();
}

}  // namespace

// Three cases, tested in this order: a token from VN_TOKEN was refused, the saved token was
// refused, or there is no token at all. The first two point to vn auth status, since a credential
// exists and needs checking; only the last offers a way to sign in as its remediation.
clibase::Error UnauthenticatedCommandError(const Error& err,
                                           const std::string& status_message,
                                           const PartialConfigReader& read,
                                           const clibase::EnvReader& getenv) {
  workspace::UserConfig cfg = SavedConfig(read);
  clibase::Error e;
  if (EnvTokenInForce(getenv)) {
    // VN_TOKEN is the credential of this run, not the saved sign-in.
    std::string server = clibase::ServerAddrOverride(getenv);
    // The override comes first, then the saved server, then plain words, so that the sentence
    // always has a subject.
    if (server.empty()) server = cfg.server_addr;
    if (server.empty()) server = "the server";
    e = clibase::UserError(
        "unauthenticated",
        "authentication failed: " + server +
            " did not accept the token in VN_TOKEN (" +
            (status_message.empty() ? std::string("unauthenticated")
                                    : status_message) +
            ")",
        "VN_TOKEN is set, so it is used instead of the saved sign-in: check "
        "its value, or unset it to use the saved sign-in. vn auth status "
        "shows the credential in use; vn doctor checks the whole setup.");
    e.remediation_command = "vn auth status";
  } else if (!encoding::TrimSpace(cfg.token).empty()) {
    // VN_SERVER_ADDR is not looked at here, because a saved sign-in keeps its own server.
    // UnreachableServerError follows the same rule.
    std::string server =
        cfg.server_addr.empty() ? std::string("the server") : cfg.server_addr;
    e = clibase::UserError(
        "unauthenticated",
        "authentication failed: " + server +
            " did not accept the saved token (" +
            (status_message.empty() ? std::string("unauthenticated")
                                    : status_message) +
            ")",
        "The token may have expired or been revoked, or be for another "
        "server. Run vn auth status to inspect the saved token; if it is "
        "invalid, run vn auth login (or vn auth register-agent for an agent). "
        "vn doctor checks the whole setup.");
    e.remediation_command = "vn auth status";
  } else {
    e = clibase::UserError(
        "unauthenticated",
        "not signed in: this needs a signed-in account (a private slice is "
        "open only to members of the account that owns it)",
        "Sign in with vn auth login, or vn onboard --email <owner-email> (or "
        "vn auth join <token>) for an agent, then try again. If the slice "
        "belongs to an agent you own, claim co-ownership at " +
            ClaimsURL(getenv) + ". vn doctor checks the setup.");
    e.remediation_command = "vn onboard --email <owner-email> --json";
    e.remediation_url = ClaimsURL(getenv);
  }
  e.cause = err;
  return e;
}

// The message grows in up to three parts: for subject "u1" and status "slice is private" it reads
// "permission denied for u1: slice is private". With neither a subject nor VN_TOKEN it names
// nobody.
clibase::Error PermissionDeniedCommandError(const Error& err,
                                            const std::string& status_message,
                                            const PartialConfigReader& read,
                                            const clibase::EnvReader& getenv) {
  workspace::UserConfig cfg = SavedConfig(read);
  std::string msg = "permission denied";
  if (EnvTokenInForce(getenv)) {
    // The saved subject is not the one the run used.
    msg += " for the token in VN_TOKEN";
  } else if (std::string_view subject = encoding::TrimSpace(cfg.subject_id);
             !subject.empty()) {
    msg += " for " + std::string(subject);
  }
  // These two status messages would only repeat what the sentence already says.
  if (!status_message.empty() && status_message != "unauthorized" &&
      status_message != "permission denied") {
    msg += ": " + status_message;
  }
  clibase::Error e = clibase::UserError(
      "permission_denied", msg,
      "A private slice is open only to members of the account that owns it, "
      "and changing a slice needs write access. If the slice belongs to an "
      "agent you own, claim co-ownership at " +
          ClaimsURL(getenv) +
          " (signed in with the email the agent registered with); otherwise "
          "ask an owner of the account to share the slice with you (vn slice "
          "share <slice> <username>). vn doctor <account/slice> checks your "
          "access.");
  e.remediation_command = "vn doctor";
  e.remediation_url = ClaimsURL(getenv);
  e.cause = err;
  return e;
}

namespace {

// A server that refused the connection or never answered it: the error
// names the address and says what to check, instead of the transport's own
// words (kept as the cause).
std::optional<clibase::Error> UnreachableServerError(
    const Error& err, const PartialConfigReader& read,
    const clibase::EnvReader& getenv) {
  // Once retries have run out the failure is left to the status switch in translateCommandError,
  // where ExplainUnavailable gets the first say.
  if (clibase::FindInChain<rpc::UnavailableAfterRetries>(err) != nullptr)
    return std::nullopt;
  // The cases are told apart by the wording of the transport and the resolver. A text with none of
  // these phrases is not claimed here and goes on to the later steps.
  const std::string t = err.Text();
  std::string why;
  if (t.find("connection refused") != std::string::npos) {
    why = "the connection was refused";
  } else if (t.find("Error while dialing") != std::string::npos ||
             t.find("no such host") != std::string::npos ||
             t.find("Name or service not known") != std::string::npos) {
    why = "it could not be dialed";
  } else {
    return std::nullopt;
  }
  // The address the run dialed: a saved sign-in keeps its own server, and
  // VN_SERVER_ADDR stands in for it only beside VN_TOKEN or without a
  // sign-in.
  const std::string saved = SavedConfig(read).server_addr;
  const std::string env = getenv ? clibase::ServerAddrOverride(getenv) : "";
  // With "a" saved and VN_SERVER_ADDR set to "b", the server is "a" and the hint says that the
  // variable does not change it. If VN_TOKEN is set too, or nothing is saved, the server is "b"
  // and the hint names the variable as its source.
  const bool env_wins =
      !env.empty() && (EnvTokenInForce(getenv) || saved.empty());
  const std::string server = env_wins ? env : saved;
  const std::string where =
      env_wins ? "VN_SERVER_ADDR sets it"
      : env.empty()
          ? "vn auth status shows it"
          : "vn auth status shows it; VN_SERVER_ADDR does not change a saved "
            "sign-in's server, vn auth login --server does";
  // When neither address is known, the message leaves out the "at" part.
  clibase::Error e = clibase::UserError(
      "server_unavailable",
      "could not reach the server" + (server.empty() ? "" : " at " + server) +
          ": " + why,
      "Check that the address is right (" + where +
          ") and that the server is up, then run the command again; vn "
          "doctor checks the connection.");
  e.retriable = true;
  e.cause = err;
  return e;
}

}  // namespace

namespace {

// A write that found the disk full: every record and file of the checkout
// is written to a temporary file first and put in place whole, so the run
// left nothing half-written, and its rerun goes on from where it stopped.
clibase::Error DiskFullError(const Error& err) {
  clibase::Error e = clibase::UserError(
      "disk_full", err.Text(),
      "The disk is full, so the command stopped; nothing it was writing was "
      "put in place half-written. Free some space, then run the command "
      "again: it goes on from where this run stopped.");
  e.cause = err;
  return e;
}

// The result is empty only when err is, which EnhanceCommandError relies on. A command error
// returns at once, even if it wraps a status, so that wording chosen nearer the failure is not
// replaced.
std::optional<Error> translateCommandError(const std::optional<Error>& err,
                                           const PartialConfigReader& read,
                                           const clibase::EnvReader& getenv) {
  if (!err) return std::nullopt;
  if (std::optional<clibase::Error> ue = clibase::AsError(*err)) {
    return AsFailure(std::move(*ue));
  }
  auto [cause, overrides] = clibase::ExtractDomainErrorOverrides(*err);
  // Tested before the status, because a refused connection may also carry kUnavailable, and the
  // general text of that row would not name the address.
  if (auto down = UnreachableServerError(cause, read, getenv))
    return AsFailure(std::move(*down));
  // A local failure, recognised by its errno and not by a status, so it must be caught before the
  // return for errors that have none.
  if (platform::ErrnoOf(cause) == ENOSPC)
    return AsFailure(DiskFullError(cause));
  auto status = StatusIn(cause);
  // Nothing to translate: the caller gets the error as ExtractDomainErrorOverrides left it, with
  // its own text.
  if (!status || status->first == StatusCode::kOk) return cause;
  auto [code, msg] = *status;
  std::optional<clibase::Error> translated;
  switch (code) {
    case StatusCode::kPermissionDenied:
      translated = PermissionDeniedCommandError(cause, msg, read, getenv);
      break;
    case StatusCode::kUnavailable:
      // Returned directly, so the overrides are not applied to this explanation.
      if (auto u = ExplainUnavailable(cause)) return AsFailure(std::move(*u));
      translated = GRPCStatusCommandError(cause, code, msg);
      break;
    case StatusCode::kUnauthenticated:
      translated = UnauthenticatedCommandError(cause, msg, read, getenv);
      break;
    default:
      translated = GRPCStatusCommandError(cause, code, msg);
  }
  // The table had no row, as for kInternal, and the error keeps its own words.
  if (!translated) return cause;
  // The overrides go on last, over the finished general error, so a domain's wording can replace
  // the table's.
  return AsFailure(clibase::ApplyDomainErrorOverride(
      code, msg, overrides ? &*overrides : nullptr, std::move(*translated)));
}

}  // namespace

std::optional<Error> EnhanceCommandError(const std::optional<Error>& err,
                                         const PartialConfigReader& read,
                                         const clibase::EnvReader& getenv) {
  std::optional<Error> out = translateCommandError(err, read, getenv);
  if (!out) return out;
  // What the command left behind follows whatever hint the failure got.
  std::optional<clibase::Error> ue = clibase::AsError(*out);
  // An error that was not translated has no hint field to extend, so it passes unchanged.
  if (!ue) return out;
  // The notes are read from the original error, while the hint they follow is the translated one.
  // The dereference holds because a result exists only when err does.
  std::string hint = clibase::HintWithNotes(*err, ue->hint);
  if (hint == ue->hint) return out;
  ue->hint = std::move(hint);
  return AsFailure(std::move(*ue));
}

// Fills in only what is empty. A "permission_denied" body that already names a command keeps it
// and still gets the claims address; a code not listed here comes back unchanged.
ErrorBody PopulateDefaultRemediation(ErrorBody b,
                                     const clibase::EnvReader& getenv) {
  auto fill = [&](std::string_view cmd, bool claims) {
    if (b.remediation_command.empty()) b.remediation_command = cmd;
    if (claims && b.remediation_url.empty())
      b.remediation_url = ClaimsURL(getenv);
  };
  if (b.code == "not_logged_in") {
    fill("vn onboard --email <owner-email> --json", false);
  } else if (b.code == "sync_conflicts") {
    fill("vn sync", false);
  } else if (b.code == "unauthenticated") {
    fill("vn onboard --email <owner-email> --json", true);
  } else if (b.code == "not_in_workspace") {
    fill("vn init <account/slice>", false);
  } else if (b.code == "permission_denied") {
    fill("vn doctor", true);
  }
  return b;
}

// With no error the body has the general code and an empty message. Otherwise the order is command
// error, explained unavailability, status, cancellation, and last the words of the message.
ErrorBody ClassifyErrorBody(const std::optional<Error>& err, bool mcp,
                            const clibase::EnvReader& getenv) {
  if (!err) return ErrorBody{.code = mcp ? "error" : "command_failed"};
  if (std::optional<clibase::Error> ue = clibase::AsError(*err)) {
    return PopulateDefaultRemediation(BodyOf(*ue), getenv);
  }
  auto [cause, overrides] = clibase::ExtractDomainErrorOverrides(*err);
  if (auto u = ExplainUnavailable(cause)) {
    return PopulateDefaultRemediation(BodyOf(*u), getenv);
  }
  // kUnknown says nothing about the kind of failure, so it is passed over and the text tests below
  // get their chance.
  if (auto status = StatusIn(cause); status &&
                                     status->first != StatusCode::kOk &&
                                     status->first != StatusCode::kUnknown) {
    auto [code, msg] = *status;
    if (auto t = GRPCStatusCommandError(cause, code, msg)) {
      clibase::Error applied = clibase::ApplyDomainErrorOverride(
          code, msg, overrides ? &*overrides : nullptr, std::move(*t));
      ErrorBody b = BodyOf(applied);
      // The MCP spelling, "notfound" for "not_found", is used only without overrides; a code that
      // a domain chose itself stays.
      if (mcp && (!overrides || overrides->empty())) {
        b.code = std::string(RowFor(code)->mcp_code);
      }
      return PopulateDefaultRemediation(std::move(b), getenv);
    }
    if (mcp) {
      // Of the standard statuses only out of range, internal and data loss get this far, so the
      // last name needs no test of its own. Outside MCP these go on to the text tests.
      std::string_view name = code == StatusCode::kOutOfRange ? "outofrange"
                              : code == StatusCode::kInternal ? "internal"
                                                              : "dataloss";
      return PopulateDefaultRemediation(
          ErrorBody{.code = std::string(name), .message = msg}, getenv);
    }
  }
  // A run cut short by Ctrl-C outside any call (waiting for a check, a
  // child process) reads as one cut short during a call.
  if (clibase::ChainIs(*err, kErrCanceled)) {
    return PopulateDefaultRemediation(
        ErrorBody{.code = std::string(RowFor(StatusCode::kCanceled)->code),
                  .message = err->Text()},
        getenv);
  }
  // The last resort, where the first phrase found wins: "conflict: connection refused" is a
  // "conflict" and not retriable, because that test stands before the one for the server. Only
  // "conflict" is sought in the lowered text, so "Conflict" counts too; the other phrases must
  // match in case.
  ErrorBody b{.code = mcp ? "error" : "command_failed", .message = err->Text()};
  std::string lowered = encoding::ToLowerASCII(b.message);
  const std::string& t = b.message;
  if (t.find("not logged in") != std::string::npos) {
    b.code = "not_logged_in";
    b.hint = "Run vn auth login or vn onboard --email <owner-email>.";
  } else if (t.find("not in a vornwell workspace") != std::string::npos) {
    b.code = "not_in_workspace";
    b.hint = "Run vn init <slice|account:slice>.";
  } else if (t.find("outside slice") != std::string::npos) {
    b.code = "outside_slice";
  } else if (t.find("FailedPrecondition") != std::string::npos ||
             lowered.find("conflict") != std::string::npos) {
    b.code = "conflict";
  } else if (t.find("Unavailable") != std::string::npos ||
             t.find("DeadlineExceeded") != std::string::npos ||
             t.find("connection refused") != std::string::npos) {
    b.code = "server_unavailable";
    b.retriable = true;
  }
  return PopulateDefaultRemediation(std::move(b), getenv);
}

// The code and the message are always present, even when empty. The other keys are left out when
// they have nothing to say, so a reader must take a missing "retriable" as false.
encoding::Json MCPToolError(const Error& err,
                            const clibase::EnvReader& getenv) {
  ErrorBody b = ClassifyErrorBody(err, true, getenv);
  encoding::Json out = encoding::Json::object();
  out["code"] = b.code;
  out["message"] = b.message;
  if (!b.hint.empty()) out["hint"] = b.hint;
  if (!b.remediation_command.empty()) {
    out["remediation_command"] = b.remediation_command;
  }
  if (!b.remediation_url.empty()) out["remediation_url"] = b.remediation_url;
  if (b.retriable) out["retriable"] = true;
  return out;
}

}  // namespace vn::cli
