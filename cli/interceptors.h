// The client interceptors on every ordinary connection beside the retry of
// read-like calls (rpc/retry.h): the trace file named by VN_TRACE and the
// collector of the server's deprecation notice; and the user error for a
// call the retry gave up on.
#ifndef VN_CLI_INTERCEPTORS_H_
#define VN_CLI_INTERCEPTORS_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "cli/clibase/error.h"
#include "core/base/context.h"
#include "core/encoding/json.h"
#include "rpc/conn.h"
#include "rpc/retry.h"

namespace vn::cli {

// The environment variable that multiplies the deadline of every call
// (read where the dial sets the deadlines, named by the deadline's error).
inline constexpr std::string_view kCallTimeoutScaleVar =
    "VN_CALL_TIMEOUT_SCALE";

// The user error for a failure that the retry interceptor gave up on, or
// nothing.
std::optional<clibase::Error> ExplainUnavailable(const Error& err);
// The user error for a call that passed the deadline of its kind
// (deadline_exceeded, naming the call and the server), or nothing.
std::optional<clibase::Error> ExplainDeadline(const Error& err);

// VN_TRACE of the environment, trimmed.
std::string TracePath(
    const std::function<std::string(std::string_view)>& getenv);
// Adds "time" and appends the fields as one JSON line to the trace file at
// path (nothing when it is empty); every failure is ignored.
void TraceEvent(const std::string& path, encoding::Json fields);
// One trace line per call into the file at path; with an empty path the
// calls pass untouched.
rpc::UnaryInterceptor TraceUnaryInterceptor(std::string path);
rpc::StreamInterceptor TraceStreamInterceptor(std::string path);

// Keeps the first deprecation notice a server sends during one run.
class DeprecationNoticeSink {
 public:
  void Record(std::string_view notice);
  std::string Message() const;
  // Prints "\nwarning: <notice>\n" when a notice was kept and the arguments
  // want it (not structured output, not --quiet, not completion or schema).
  void Finish(std::span<const std::string> args, std::ostream& err) const;

 private:
  mutable std::mutex mu_;
  std::string notice_;
};

Context WithDeprecationNoticeSink(const Context& ctx,
                                  std::shared_ptr<DeprecationNoticeSink> sink);
DeprecationNoticeSink* DeprecationNoticeSinkFrom(const Context& ctx);
bool ServerDeprecationNoticeWanted(std::span<const std::string> args);
rpc::UnaryInterceptor DeprecationNoticeUnaryInterceptor();

}  // namespace vn::cli

#endif  // VN_CLI_INTERCEPTORS_H_
