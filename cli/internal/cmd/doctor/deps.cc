// The Deps accessors and their built-in fallbacks.
#include <optional>

#include "cli/internal/cmd/doctor/doctor.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::doctor {
namespace {

struct HostPort {
  std::string host, port;
};

// "host:port" or "[v6]:port" split the way net.SplitHostPort does: no port,
// or colons in an unbracketed host, do not split.
std::optional<HostPort> SplitHostPort(std::string_view s) {
  std::string_view host, port;
  if (s.starts_with("[")) {
    size_t end = s.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view rest = s.substr(end + 1);
    if (!rest.starts_with(":")) return std::nullopt;
    host = s.substr(1, end - 1);
    port = rest.substr(1);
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

}  // namespace

std::string DefaultServerHTTPBaseURL(std::string_view addr, bool insecure) {
  std::string_view a = encoding::TrimSpace(addr);
  if (a.starts_with("http://") || a.starts_with("https://")) {
    while (a.ends_with("/")) a.remove_suffix(1);
    return std::string(a);
  }
  if (auto hp = SplitHostPort(a)) {
    if (insecure || hp->host == "localhost" || hp->host == "127.0.0.1" ||
        hp->host == "::1") {
      return "http://" + std::string(a);
    }
    if (hp->port == "443") return "https://" + hp->host;
  }
  return "https://" + std::string(a);
}

std::string Deps::serverHTTPBaseURL(std::string_view addr,
                                    bool insecure) const {
  if (ServerHTTPBaseURL) return ServerHTTPBaseURL(addr, insecure);
  return DefaultServerHTTPBaseURL(addr, insecure);
}

}  // namespace vn::cmd::doctor
