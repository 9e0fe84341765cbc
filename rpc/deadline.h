// The deadline of every unary call, set by what the call does, so that a
// server that accepts a call and never answers it cannot hold a command for
// ever. Streams have no deadline of their own: the connection's keepalive
// drops a peer that stops answering while one is open.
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

// The failure of a call that got no answer before the deadline of its kind.
// Its text is the call's error; the status (DeadlineExceeded) stays
// reachable.
struct CallDeadlinePassed : ErrorDetail {
  std::string method;  // short name, "RepositoryService/ReadFile"
  std::string server;  // the dialled target
  CallKind kind = CallKind::kRead;
  std::chrono::milliseconds limit{0};
};

// Gives each unary call the deadline of its kind, unless the caller's context
// ends earlier; a call that passes it fails with a CallDeadlinePassed detail.
// Put first in a chain, so that one deadline covers the retries of a call.
UnaryInterceptor DeadlineUnaryInterceptor(std::string server,
                                          CallDeadlines deadlines);

}  // namespace vn::rpc

#endif  // VN_RPC_DEADLINE_H_
