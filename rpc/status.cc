/*
 * Maps gRPC codes to names and numbers, builds errors that carry a code, and reads code, message
 * and outcome back out of an error. The readers CodeOf, MessageOf and OutcomeUnknown go through
 * StatusOf and differ only in their fallback when it finds nothing. PlainText instead walks the
 * causes itself, because it needs the words of each link.
 */
#include "rpc/status.h"

#include <array>

namespace vn::rpc {

namespace {
// Indexed by the numeric value of Code, so the order must match the enum. The size is also the
// upper bound for CodeName and CodeFromNumber.
constexpr std::array<std::string_view, 17> kNames = {"OK",
                                                     "Canceled",
                                                     "Unknown",
                                                     "InvalidArgument",
                                                     "DeadlineExceeded",
                                                     "NotFound",
                                                     "AlreadyExists",
                                                     "PermissionDenied",
                                                     "ResourceExhausted",
                                                     "FailedPrecondition",
                                                     "Aborted",
                                                     "OutOfRange",
                                                     "Unimplemented",
                                                     "Internal",
                                                     "Unavailable",
                                                     "DataLoss",
                                                     "Unauthenticated"};
}  // namespace

std::string CodeName(Code code) {
  int n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(kNames.size()))
    return std::string(kNames[n]);
  return "Code(" + std::to_string(n) + ")";
}

Code CodeFromNumber(int n) {
  if (n >= 0 && n < static_cast<int>(kNames.size()))
    return static_cast<Code>(n);
  return Code::kUnknown;
}

Error StatusError(Code code, std::string message, std::string details) {
  // Done before the text is built, so text and detail agree: kOk with "x" gives "rpc error: code =
  // Unknown desc = x".
  if (code == Code::kOk) code = Code::kUnknown;
  std::string text =
      "rpc error: code = " + CodeName(code) + " desc = " + message;
  auto d = std::make_shared<StatusDetail>();
  d->code = code;
  d->message = std::move(message);
  d->details = std::move(details);
  Error e = Error::New(kErrStatus, std::move(text));
  e.With(std::move(d));
  return e;
}

const StatusDetail* StatusOf(const Error& err) {
  return err.As<StatusDetail>();
}

Code CodeOf(const Error& err) {
  // A status in the chain wins over the context kinds tested below.
  if (const StatusDetail* d = StatusOf(err)) return d->code;
  if (err.Is(kErrDeadlineExceeded)) return Code::kDeadlineExceeded;
  if (err.Is(kErrCanceled)) return Code::kCanceled;
  return Code::kUnknown;
}

std::string MessageOf(const Error& err) {
  if (const StatusDetail* d = StatusOf(err)) return d->message;
  return err.Text();
}

std::string PlainText(const Error& err) {
  std::string out;
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    std::string part = e->message();
    if (auto* d = dynamic_cast<const StatusDetail*>(e->detail())) {
      // A status without a message is shown by its code name. A link "fetch" over a NotFound
      // status saying "no such ref" gives "fetch: no such ref".
      part = d->message.empty() ? CodeName(d->code) : d->message;
    }
    // Skipping empty links avoids a stray ": ".
    if (part.empty()) continue;
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

bool OutcomeUnknown(const Error& err) {
  const StatusDetail* st = StatusOf(err);
  if (st == nullptr) return true;
  switch (st->code) {
    case Code::kUnavailable:
    case Code::kDeadlineExceeded:
    case Code::kCanceled:
    case Code::kUnknown:
      return true;
    default:
      return false;
  }
}

}  // namespace vn::rpc
