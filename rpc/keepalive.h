// Keepalive pings of a client connection.
#ifndef VN_RPC_KEEPALIVE_H_
#define VN_RPC_KEEPALIVE_H_

#include <chrono>

namespace vn::rpc {

struct KeepaliveOptions {
  // Ping after this long without activity on the connection.
  std::chrono::milliseconds time{20000};
  // Drop the connection when the ping's answer takes longer than this.
  std::chrono::milliseconds timeout{10000};
  // Ping also when no call is open.
  bool permit_without_calls = true;
};

}  // namespace vn::rpc

#endif  // VN_RPC_KEEPALIVE_H_
