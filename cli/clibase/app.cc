/*
 * Holds the parts of App that need no runner of their own: they pass the run's environment reader
 * to the free helpers, so overrides apply there too. The session wrapper and the JSON form of
 * failures build on the same types.
 */
#include "cli/clibase/app.h"

#include "cli/clibase/browser.h"
#include "cli/clibase/weburl.h"

namespace vn::clibase {

vn::Status WithSliceSession(
    App& app, const vn::Context& ctx, std::string_view ref,
    bool allow_workspace,
    const std::function<vn::Status(Session&, const v1::SliceRef&)>& fn) {
  // Resolution needs the open session's connection, so it happens inside; if it fails, VN_TRY
  // returns the failure and fn is not called.
  return app.WithSession(ctx, [&](Session& s) -> vn::Status {
    VN_TRY(slice, s.ResolveSliceRef(ref, allow_workspace));
    return fn(s, slice);
  });
}

std::string App::DefaultServerAddr() {
  // The qualifier is needed: unqualified, the name would find this member instead of the free
  // function.
  return clibase::DefaultServerAddr(EnvLookup());
}

std::string App::DefaultWebURL() { return clibase::DefaultWebURL(EnvLookup()); }

DialTarget App::ParseDialTarget(std::string_view addr,
                                bool insecure_requested) {
  return clibase::ParseDialTarget(addr, insecure_requested, EnvLookup());
}

std::string App::AuthRecoveryHint() {
  return "The token may have expired or been revoked, or be for another "
         "server. Run vn auth status to inspect the saved token; if it is "
         "invalid, run vn auth login (or vn auth register-agent for an "
         "agent). vn doctor checks the whole setup.";
}

vn::Status App::OpenBrowserURL(std::string_view url) {
  return clibase::OpenBrowserURL(url);
}

void to_json(vn::encoding::Json& j, const ErrorBody& b) {
  j = vn::encoding::Json::object();
  j["code"] = b.code;
  j["message"] = b.message;
  // Empty optional fields are left out, while code, message and retriable are written even when
  // empty or false.
  if (!b.hint.empty()) j["hint"] = b.hint;
  if (!b.remediation_command.empty())
    j["remediation_command"] = b.remediation_command;
  if (!b.remediation_url.empty()) j["remediation_url"] = b.remediation_url;
  j["retriable"] = b.retriable;
}

void to_json(vn::encoding::Json& j, const ErrorResponse& r) {
  j = vn::encoding::Json::object();
  j["error"] = r.error;
}

}  // namespace vn::clibase
