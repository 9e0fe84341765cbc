// User-facing failures. Every failure a user can act on leaves a command as an
// Error: a stable code, a one-line message, an optional hint naming the next
// step, optional remediation, and the failure it explains. An Error travels
// inside a vn::Error as its detail, so vn::Error::As<clibase::Error>() finds
// it, and its text is the message (plus the hint line), never the cause's text.
#ifndef VN_CLI_CLIBASE_ERROR_H_
#define VN_CLI_CLIBASE_ERROR_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "rpc/status.h"

namespace vn::clibase {

// The kind of the vn::Error that carries an Error.
inline constexpr vn::ErrorKind kErrUser{"user error"};

struct Error : vn::ErrorDetail {
  std::string code;     // stable, lower snake case ("invalid_args")
  std::string message;  // one line
  std::string hint;     // the next action, may be empty
  std::string remediation_command;
  std::string remediation_url;
  bool retriable = false;
  std::optional<vn::Error> cause;

  // The message alone, or the message, "\nhint: " and the hint.
  std::string Text() const;
  // The failure value that carries this error.
  vn::Error ToError() const;
  operator vn::Error() const {
    return ToError();
  }  // NOLINT: returned as a failure
};

// An Error with code, message and hint; no remediation, not retriable, no
// cause.
Error UserError(std::string code, std::string message, std::string hint = "");

// The three texts a failure of another package offers to count as a user error.
struct UserErrorTexts {
  std::string code;
  std::string message;
  std::string hint;
};

// A capability of failure details of other packages: they answer with their
// code, message and hint and are then treated like an Error.
class UserCodedError : public vn::ErrorDetail {
 public:
  virtual UserErrorTexts UserError() const = 0;
};

// The chain of a failure: the failure, then its causes through every wrapper,
// including the Cause of a user error. fn returns true to stop the walk.
void WalkChain(const vn::Error& err,
               const std::function<bool(const vn::Error&)>& fn);
// The first detail of type T along the whole chain (user-error causes
// included).
template <typename T>
const T* FindInChain(const vn::Error& err) {
  const T* found = nullptr;
  WalkChain(err, [&](const vn::Error& e) {
    found = dynamic_cast<const T*>(e.detail());
    return found != nullptr;
  });
  return found;
}
// True when some failure along the whole chain has the kind.
bool ChainIs(const vn::Error& err, const vn::ErrorKind& kind);

// Recognises a failure as a user error: the first Error along the chain; else
// the first UserCodedError, made into an Error whose cause is err itself.
std::optional<Error> AsError(const vn::Error& err);
// AsError finds an Error whose code equals code exactly.
bool IsUserErrorCode(const vn::Error& err, std::string_view code);

// A failure to connect to a server said in the program's words: what
// happened, without the socket call's prefix ("dial tcp 10.0.0.1:443:
// connect: connection refused" is "connection refused, nothing listens at
// that address"). A failure of another kind keeps its text.
std::string ConnectFailureText(const vn::Error& err);

// gRPC status codes, as numbered by the protocol.
using StatusCode = vn::rpc::Code;

// A command's replacement of what a server status would otherwise produce.
// Empty texts keep the translated ones; hint_fn, when set, decides the hint
// from the server's status message.
struct DomainErrorOverride {
  std::string code;
  std::string message;
  std::string hint;
  std::function<std::string(std::string_view)> hint_fn;
};
using DomainErrorOverrides = std::map<StatusCode, DomainErrorOverride>;

// Attaches a command's override table to a raw failure (usually a server
// call's). A failure that already carries an Error is returned untouched.
vn::Error WithDomainErrorHints(const vn::Error& err,
                               const DomainErrorOverrides& overrides);
inline std::optional<vn::Error> WithDomainErrorHints(
    const std::optional<vn::Error>& err,
    const DomainErrorOverrides& overrides) {
  if (!err) return std::nullopt;
  return WithDomainErrorHints(*err, overrides);
}

// The failure to translate and the table attached by WithDomainErrorHints, or
// the failure itself and no table.
std::pair<vn::Error, std::optional<DomainErrorOverrides>>
ExtractDomainErrorOverrides(const vn::Error& err);

// Attaches a sentence that follows the hint of whatever the failure becomes,
// the runner's translation of a server status included: what a failed
// command left behind and the command that clears it.
vn::Error WithHintNote(const vn::Error& err, std::string note);
// The hint followed by the notes attached along err's chain, outermost first.
std::string HintWithNotes(const vn::Error& err, std::string hint);

// Canceled, DeadlineExceeded, Unavailable and Unauthenticated: never
// overridden.
bool IsTransportOrAuthGRPCStatus(StatusCode code);

// Applies a table to an Error translated from a server status.
Error ApplyDomainErrorOverride(StatusCode code, std::string_view server_message,
                               const DomainErrorOverrides* overrides,
                               Error translated);

// A failure detail of another package that carries a gRPC status code. The
// transport's own status detail is recognised without it.
class GRPCStatusCarrier : public vn::ErrorDetail {
 public:
  virtual StatusCode GRPCStatusCode() const = 0;
};
// The code of the first gRPC status along the chain (user-error causes
// included): the transport's status, else a GRPCStatusCarrier.
std::optional<StatusCode> ChainGRPCStatus(const vn::Error& err);

// The process exit code for the outcome of an invocation: 0 success, 1 failure,
// 2 cancelled, 3 conflict markers left by a sync, 4 authentication.
int ExitCodeForError(const std::optional<vn::Error>& err);
inline int ExitCodeForError(const vn::Status& status) {
  return status ? 0
                : ExitCodeForError(std::optional<vn::Error>(status.error()));
}

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_ERROR_H_
