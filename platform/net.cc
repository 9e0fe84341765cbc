#include "platform/net.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"

namespace vn::platform {

bool IsLoopbackHost(std::string_view host) {
  std::string_view h = host;
  while (!h.empty() && (h.front() == '[' || h.front() == ']'))
    h.remove_prefix(1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
  h = encoding::TrimSpace(h);
  h = h.substr(0, h.find('%'));
  if (h.empty()) return false;
  if (encoding::ToLowerASCII(h) == "localhost") return true;
  const std::string text(h);
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return false;
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(buf, buf + 16, kLoopback)) return true;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0,    0,
                                                0, 0, 0, 0, 0xff, 0xff};
  return std::equal(buf, buf + 12, kMapped) && buf[12] == 127;
}

std::optional<HostPort> SplitHostPort(std::string_view s) {
  std::string_view host, port;
  if (s.starts_with("[")) {
    size_t end = s.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view rest = s.substr(end + 1);
    if (!rest.starts_with(":")) return std::nullopt;
    host = s.substr(1, end - 1);
    port = rest.substr(1);
    if (port.find(':') != std::string_view::npos) return std::nullopt;
  } else {
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.find_first_of("[]") != std::string_view::npos ||
      port.find_first_of("[]") != std::string_view::npos) {
    return std::nullopt;
  }
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace vn::platform
