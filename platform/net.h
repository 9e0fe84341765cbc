// Host names and addresses.
#ifndef VN_PLATFORM_NET_H_
#define VN_PLATFORM_NET_H_

#include <string_view>

namespace vn::platform {

// Whether a host (name or address, brackets and a zone such as "%lo" allowed,
// blanks around it ignored) is this machine's loopback: "localhost" in any
// case, 127.0.0.0/8, ::1, or an IPv4-mapped 127.x address.
bool IsLoopbackHost(std::string_view host);

}  // namespace vn::platform

#endif  // VN_PLATFORM_NET_H_
