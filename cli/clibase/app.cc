#include "cli/clibase/app.h"

namespace vn::clibase {

vn::Status WithSliceSession(
    App& app, const vn::Context& ctx, std::string_view ref,
    bool allow_workspace,
    const std::function<vn::Status(Session&, const v1::SliceRef&)>& fn) {
  return app.WithSession(ctx, [&](Session& s) -> vn::Status {
    VN_TRY(slice, s.ResolveSliceRef(ref, allow_workspace));
    return fn(s, slice);
  });
}

std::string App::DefaultServerAddr() {
  return clibase::DefaultServerAddr(
      [this](std::string_view k) { return Getenv(k); });
}

DialTarget App::ParseDialTarget(std::string_view addr,
                                bool insecure_requested) {
  return clibase::ParseDialTarget(
      addr, insecure_requested,
      [this](std::string_view k) { return Getenv(k); });
}

void to_json(vn::encoding::Json& j, const ErrorBody& b) {
  j = vn::encoding::Json::object();
  j["code"] = b.code;
  j["message"] = b.message;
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
