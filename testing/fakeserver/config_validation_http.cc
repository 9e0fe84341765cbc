/*
 * Serves two validation endpoints over plain HTTP. A request is first recorded in Controls, then
 * meets any fault queued for its endpoint, and only then is checked for method and credential, so
 * tests also see the calls that were refused. After that the body goes to the shared validator,
 * either as a JSON message with many files or as the raw text of one file, and the result is
 * returned as JSON.
 */
#include "testing/fakeserver/config_validation_http.h"

#include <google/protobuf/util/json_util.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "contracts/configvalidate/configvalidate.h"
#include "testing/fakeserver/controls.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {
namespace {

namespace cfgpb = ::vornwell::config::v1;
namespace pbutil = ::google::protobuf::util;
using json = nlohmann::json;

HttpResponse JSONAnswer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

// Gives an injected fault the HTTP status a client would see. Unimplemented shares 404 with
// NotFound, so either code makes the endpoint look absent; codes not listed become 500.
int HTTPStatusFor(rpc::Code code) {
  switch (code) {
    case rpc::Code::kNotFound:
    case rpc::Code::kUnimplemented:
      return 404;
    case rpc::Code::kInvalidArgument:
      return 400;
    case rpc::Code::kUnauthenticated:
      return 401;
    case rpc::Code::kPermissionDenied:
      return 403;
    case rpc::Code::kUnavailable:
      return 503;
    default:
      return 500;
  }
}

// Files listed in unconfirmed are removed before validation, so the validator never sees them and
// the answer does not cover them.
HttpResponse ValidateAll(const HttpRequest& req,
                         const std::set<std::string>& unconfirmed) {
  cfgpb::ValidateConfigRequest in;
  pbutil::JsonParseOptions po;
  // A request with fields this schema lacks is still accepted.
  po.ignore_unknown_fields = true;
  if (!pbutil::JsonStringToMessage(req.body, &in, po).ok()) {
    return HttpResponse::Text(400, "request is not a ValidateConfigRequest\n");
  }
  std::vector<cfgpb::ConfigFileInput> files(in.files().begin(),
                                            in.files().end());
  // Everything except an explicit WARNING, including an unset severity, becomes ERROR.
  cfgpb::ValidationSeverity severity =
      in.severity() == cfgpb::VALIDATION_SEVERITY_WARNING
          ? cfgpb::VALIDATION_SEVERITY_WARNING
          : cfgpb::VALIDATION_SEVERITY_ERROR;
  std::erase_if(files, [&](const cfgpb::ConfigFileInput& f) {
    return unconfirmed.contains(f.path());
  });
  cfgpb::ValidateConfigResponse resp =
      configvalidate::ValidateFiles(files, severity, false);
  pbutil::JsonPrintOptions o;
  // Keeps names as written in the proto file; the default would turn them into lowerCamelCase.
  o.preserve_proto_field_names = true;
  std::string body;
  if (!pbutil::MessageToJsonString(resp, &body, o).ok()) {
    return HttpResponse::Text(500, "cannot encode the answer\n");
  }
  return JSONAnswer(200, std::move(body));
}

// The body is the file's content itself, not JSON, and is wrapped as a single input. An invalid
// file still answers 200; the verdict is in "valid".
HttpResponse ValidateAutomations(const HttpRequest& req) {
  cfgpb::ConfigFileInput in;
  in.set_path(".vornwell/automations.yaml");
  in.set_kind(cfgpb::CONFIG_KIND_AUTOMATIONS);
  in.set_content(req.body);
  cfgpb::ValidateConfigResponse resp = configvalidate::ValidateFiles(
      {in}, cfgpb::VALIDATION_SEVERITY_ERROR, false);
  // Relies on the validator returning a result for the one file passed in.
  const cfgpb::FileValidationResult& f = resp.files(0);
  json out = {{"valid", f.valid()}};
  if (f.valid()) {
    out["automations"] = json::array();
    for (const auto& id : f.entries()) out["automations"].push_back(id);
  } else {
    for (const auto& issue : f.issues()) {
      // The answer has room for one error, so the first issue that is not a warning is taken.
      if (issue.severity() == cfgpb::VALIDATION_SEVERITY_WARNING) continue;
      out["error"] = issue.message();
      break;
    }
  }
  return JSONAnswer(200, out.dump());
}

}  // namespace

std::optional<HttpResponse> ServeConfigValidation(Controls& controls,
                                                  State& state,
                                                  const HttpRequest& req) {
  std::string method;
  if (req.path == "/config/validate") {
    method = "Http/config-validate";
  } else if (req.path == "/automation-validate") {
    method = "Http/automation-validate";
  } else {
    // Returned before anything is recorded, so other paths leave no trace in Controls.
    return std::nullopt;
  }
  RecordedCall call;
  call.method = method;
  std::string auth = req.Header("Authorization");
  if (!auth.empty()) call.metadata.Add("authorization", auth);
  call.user_agent = req.Header("User-Agent");
  // The call is complete in one step here; Finish is not called for it later.
  call.finished = true;
  controls.Record(std::move(call));

  if (auto fault = controls.TakeFault(method)) {
    // A fault with a delay but no error code only slows the request down, which then goes on as
    // usual.
    if (fault->delay.count() > 0) std::this_thread::sleep_for(fault->delay);
    if (fault->code && *fault->code != rpc::Code::kOk) {
      return HttpResponse::Text(HTTPStatusFor(*fault->code),
                                fault->message + "\n");
    }
  }
  if (req.method != "POST") return HttpResponse::Text(405, "POST only\n");
  constexpr std::string_view kBearer = "Bearer ";
  // The prefix test must come first: substr would throw on a header shorter than the prefix.
  bool known = auth.starts_with(kBearer) && state.With([&](Model& m) {
    return m.Authenticate(auth.substr(kBearer.size())).has_value();
  });
  if (!known) return HttpResponse::Text(401, "unauthenticated\n");
  if (method != "Http/config-validate") return ValidateAutomations(req);
  // Copies the set under the state's lock, so the validation itself runs without holding it.
  const std::set<std::string> unconfirmed = state.With(
      [](Model& m) { return m.config_validation_unconfirmed; });
  return ValidateAll(req, unconfirmed);
}

}  // namespace vn::fakeserver
