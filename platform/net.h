// Host names and addresses.
#ifndef VN_PLATFORM_NET_H_
#define VN_PLATFORM_NET_H_

#include <optional>
#include <string>
#include <string_view>

namespace vn::platform {

// Whether a host (name or address, brackets and a zone such as "%lo" allowed,
// blanks around it ignored) is this machine's loopback: "localhost" in any
// case, 127.0.0.0/8, ::1, or an IPv4-mapped 127.x address.
bool IsLoopbackHost(std::string_view host);

// Host and port of "host:port" or "[v6host]:port". Nothing when the text has
// no port, a colon in an unbracketed host, or stray square brackets.
struct HostPort {
  std::string host, port;
};
std::optional<HostPort> SplitHostPort(std::string_view s);

}  // namespace vn::platform

#endif  // VN_PLATFORM_NET_H_
