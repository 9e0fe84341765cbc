// gRPC status codes and the errors that carry them. A failed call returns a
// vn::Error whose detail is a StatusDetail; its text is the form callers print
// and match:
//   "rpc error: code = NotFound desc = no such ref"
#ifndef VN_RPC_STATUS_H_
#define VN_RPC_STATUS_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"

namespace vn::rpc {

// The 17 codes, numbered as on the wire.
enum class Code : int {
  kOk = 0,
  kCanceled = 1,
  kUnknown = 2,
  kInvalidArgument = 3,
  kDeadlineExceeded = 4,
  kNotFound = 5,
  kAlreadyExists = 6,
  kPermissionDenied = 7,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kAborted = 10,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kInternal = 13,
  kUnavailable = 14,
  kDataLoss = 15,
  kUnauthenticated = 16,
};

// "OK", "Canceled", "Unknown", "InvalidArgument", ... "Unauthenticated"; a
// number out of range gives "Code(<n>)".
std::string CodeName(Code code);
// The code of a wire number; numbers out of range give Unknown.
Code CodeFromNumber(int n);

// The kind of every status error (tested with Error::Is).
inline constexpr ErrorKind kErrStatus{"rpc error"};

// The status a call ended with. `details` holds the raw bytes of
// grpc-status-details-bin (a serialized google.rpc.Status), empty when absent.
struct StatusDetail : ErrorDetail {
  Code code = Code::kUnknown;
  std::string message;
  std::string details;
};

// An error of kind kErrStatus with a StatusDetail. Code kOk is not an error and
// is turned into kUnknown.
Error StatusError(Code code, std::string message, std::string details = {});

// The status detail anywhere along the error's chain, or nullptr.
const StatusDetail* StatusOf(const Error& err);
// The code of the error: its status code, Canceled or DeadlineExceeded for
// plain context errors, else Unknown. Never kOk.
Code CodeOf(const Error& err);
// The status message, or the error's text when it carries no status.
std::string MessageOf(const Error& err);
// The error's chain as text for a person, each status link said by the
// server's own message rather than the transport's "rpc error: code = ...
// desc = ..." wording.
std::string PlainText(const Error& err);
// Whether a call's failure leaves its outcome unknown: no status came back,
// the connection broke or the deadline passed, so the server may have done
// the work.
bool OutcomeUnknown(const Error& err);
// Code of a call result: kOk on success.
inline Code CodeOf(const Status& s) {
  return s ? Code::kOk : CodeOf(s.error());
}

}  // namespace vn::rpc

#endif  // VN_RPC_STATUS_H_
