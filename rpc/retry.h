// The one retry policy of calls: a table that classes each failure as final
// or as transient (and of which kind), the client interceptor that runs
// read-like unary calls again while the server is unavailable, and the one
// helper that every other retry site uses. The helper never retries a failure
// the interceptor already retried until it gave up.
#ifndef VN_RPC_RETRY_H_
#define VN_RPC_RETRY_H_

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "rpc/conn.h"

namespace vn::rpc {

// What a failure says about running the call again.
enum class Transient {
  kNone,         // the answer stands: a retry gives the same one
  kUnavailable,  // Unavailable: the server or the connection was not there
  kBusy,         // ResourceExhausted: the server shed load
  kTimedOut,     // DeadlineExceeded (the server's or the caller's), Aborted
  kDropped,      // Canceled, Unknown or Internal with the words of a
                 // connection that broke under the call (reset, GOAWAY, EOF)
};

// The table: the class of a failure, from its status code (and for kDropped
// its message); a failure without a status is kNone, except a passed
// deadline of the caller's context (kTimedOut).
Transient ClassifyFailure(const Error& err);

// "/vornwell.core.v1.BlobService/UploadBlob" gives "BlobService/UploadBlob";
// a name without "/" is its own short name.
std::string MethodShortName(std::string_view full_method);
// Blob uploads and methods whose names begin Get, List, Read, Resolve,
// Validate or Check: calls that change nothing when run twice.
bool RetrySafeMethod(std::string_view full_method);

// The failure of a call the interceptor gave up on while it stayed
// unavailable. Its text is the last error's text; its cause is that error (so
// the status is still reachable).
struct UnavailableAfterRetries : ErrorDetail {
  std::string method;  // short name
  int attempts = 0;
  bool safe = false;
  std::string status_message;
};

// The waits of the interceptor after the first and second unavailable
// attempt of a safe call. Tests may shorten them.
struct RetryWaits {
  std::chrono::milliseconds step{250};  // the n-th wait is n times this
};
RetryWaits& ProcessRetryWaits();

// Three attempts of a retry-safe unary call while it fails Unavailable; any
// other call runs once. A call that stayed unavailable fails with an
// UnavailableAfterRetries detail.
UnaryInterceptor RetryUnaryInterceptor();

using Backoffs = std::vector<std::chrono::milliseconds>;

// How one site retries: the waits before each further attempt (their number
// is the number of retries), the classes of failure worth another attempt,
// and an optional report before each wait (the attempt that failed, counted
// from 1, its failure and the wait).
struct RetryPolicy {
  Backoffs waits;
  std::vector<Transient> retry;
  std::function<void(int attempt, const Error& err,
                     std::chrono::milliseconds wait)>
      before_wait;
};

// Runs call, and again after each wait while it fails with a class the policy
// retries, the context is not done, and the interceptor has not already
// retried the failure (run the call more than once). Gives the last outcome; a context that ends during a
// wait gives that attempt's failure.
Status RetryCall(const Context& ctx, const RetryPolicy& policy,
                 const std::function<Status()>& call);

}  // namespace vn::rpc

#endif  // VN_RPC_RETRY_H_
