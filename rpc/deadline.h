// The deadline of every unary call, set by what the call does, and the idle
// time of every stream, so that a server that accepts a call and never
// answers it cannot hold a command for ever; and the words for a call whose
// connection the keepalive pings found dead.
#ifndef VN_RPC_DEADLINE_H_
#define VN_RPC_DEADLINE_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "rpc/conn.h"

namespace vn::rpc {

// What a call asks of the server, which bounds how long its answer may take.
enum class CallKind {
  kRead,      // reads, listings, lookups and checks: a few small messages
  kWrite,     // changes and uploads: up to a batch of content each way
  kLongWork,  // landing, imports, mirror pushes: the server works for minutes
};

// The kind of a full method name ("/vornwell.core.v1.RepositoryService/
// GetRef"): long server work by name, reads by the verb the method's name
// begins with, and every other call a write.
CallKind CallKindOf(std::string_view full_method);

struct CallDeadlines {
  std::chrono::milliseconds read{std::chrono::seconds(30)};
  std::chrono::milliseconds write{std::chrono::minutes(5)};
  std::chrono::milliseconds long_work{std::chrono::minutes(15)};

  std::chrono::milliseconds For(CallKind kind) const;
  // Every deadline multiplied by factor (at least 1 ms each).
  CallDeadlines Scaled(double factor) const;
};

// The factor a text gives: a finite decimal number above zero; nullopt for
// anything else (an empty text included).
std::optional<double> ParseDeadlineScale(std::string_view text);

// How a call gave up waiting on the server.
enum class Stall {
  kCallDeadline,    // a unary call got no answer within its kind's deadline
  kStreamIdle,      // a stream's caller waited its idle time for nothing
  kPingUnanswered,  // the connection's keepalive ping got no answer
};

// The failure of a call that got no answer in time. The status
// (DeadlineExceeded, or Unavailable for an unanswered ping) stays reachable.
struct CallDeadlinePassed : ErrorDetail {
  std::string method;  // short name, "RepositoryService/ReadFile"
  std::string server;  // the dialled target
  CallKind kind = CallKind::kRead;
  std::chrono::milliseconds limit{0};
  Stall stall = Stall::kCallDeadline;

  // "the server at <server> did not answer <method> within 30s", "... sent
  // nothing on <method> for 30s", "... stopped answering pings during
  // <method> (none answered within 10s)".
  std::string What() const;
};

// Gives each unary call the deadline of its kind, unless the caller's context
// ends earlier; a call that passes it fails with a CallDeadlinePassed detail.
// Put first in a chain, so that one deadline covers the retries of a call.
UnaryInterceptor DeadlineUnaryInterceptor(std::string server,
                                          CallDeadlines deadlines);

// How long a caller of a stream may wait on the server: for its next message
// or headers, or for room to send. A message of a stream is a small piece of
// work, so each wait has the deadline of a read, whatever the call does
// (its kind still tells whether a change may have been applied); a stream of
// long server work (an import) has the long-work deadline. A stream that
// waits for events (a watch, a log that follows a running check) has none:
// the server speaks when something happens, and the keepalive pings find a
// dead peer. A runner's connection waits so long only for the server's
// answer to its registration; after that, the runner's own heartbeat and
// watchdog watch it.
struct StreamIdle {
  std::optional<std::chrono::milliseconds> limit;  // nullopt: no idle time
  CallKind kind = CallKind::kRead;
  bool first_answer_only = false;
};
StreamIdle StreamIdleOf(std::string_view full_method,
                        const CallDeadlines& deadlines);

// A stream opened with this key among its context's values (any value) is
// owed its whole answer at once, though its method waits for events: the
// log of a run that has ended. It gets the idle time of a read.
inline constexpr std::string_view kStreamOwedAtOnceKey =
    "rpc.stream-owed-at-once";

// Gives every stream the idle time of StreamIdleOf: a wait that passes it
// ends the stream (the server sees it cancelled) with a CallDeadlinePassed
// detail of kStreamIdle and status DeadlineExceeded, unless the caller's own
// context ended first. A failure by the connection's unanswered keepalive
// ping (ping_timeout) gets the detail kPingUnanswered. Put first in a chain.
StreamInterceptor DeadlineStreamInterceptor(
    std::string server, CallDeadlines deadlines,
    std::chrono::milliseconds ping_timeout);

}  // namespace vn::rpc

#endif  // VN_RPC_DEADLINE_H_
