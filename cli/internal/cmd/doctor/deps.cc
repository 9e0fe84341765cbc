// The Deps accessors and their built-in fallbacks.
#include "cli/internal/cachepolicy/cachepolicy.h"
#include "cli/internal/cmd/doctor/doctor.h"
#include "client/cache/object_cache.h"
#include "core/encoding/utf8.h"
#include "platform/net.h"

namespace vn::cmd::doctor {

// Settles where each dependency comes from: a function set in Deps takes precedence, and otherwise
// the App, the cache policy or the URL builder here supplies the value. The builder turns a server
// address into a base URL and picks the scheme when the address has none.
std::string DefaultServerHTTPBaseURL(std::string_view addr, bool insecure) {
  std::string_view a = encoding::TrimSpace(addr);
  // An explicit scheme overrides the insecure flag, and trailing slashes go so that a path can be
  // appended.
  if (a.starts_with("http://") || a.starts_with("https://")) {
    while (a.ends_with("/")) a.remove_suffix(1);
    return std::string(a);
  }
  if (auto hp = platform::SplitHostPort(a)) {
    if (insecure || hp->host == "localhost" || hp->host == "127.0.0.1" ||
        hp->host == "::1") {
      return "http://" + std::string(a);
    }
    // 443 is the default for https, so it is dropped.
    if (hp->port == "443") return "https://" + hp->host;
  }
  return "https://" + std::string(a);
}

std::string Deps::defaultServerAddr(clibase::App& app) const {
  if (DefaultServerAddr) return DefaultServerAddr();
  return app.DefaultServerAddr();
}

clibase::DialTarget Deps::resolveDialTarget(clibase::App& app,
                                            std::string_view addr) const {
  if (ResolveDialTarget) return ResolveDialTarget(addr);
  return app.ParseDialTarget(addr, false);
}

Context Deps::authContext(clibase::App& app, const Context& ctx,
                          const workspace::UserConfig& cfg) const {
  if (AuthContext) return AuthContext(ctx, cfg);
  return app.AuthContext(ctx, cfg);
}

std::string Deps::objectCacheRoot(clibase::App& app) const {
  if (ObjectCacheRoot) return ObjectCacheRoot();
  return ::vn::cachepolicy::ObjectCacheRoot(&app);
}

std::string Deps::serverHTTPBaseURL(std::string_view addr,
                                    bool insecure) const {
  if (ServerHTTPBaseURL) return ServerHTTPBaseURL(addr, insecure);
  return DefaultServerHTTPBaseURL(addr, insecure);
}

}  // namespace vn::cmd::doctor
