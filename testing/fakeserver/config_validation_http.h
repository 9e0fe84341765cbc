// The service's configuration validation endpoints on the web port:
// POST /config/validate takes a ValidateConfigRequest in the JSON mapping and
// answers the shared validator's ValidateConfigResponse; POST
// /automation-validate, the older one, takes one automations file as YAML and
// answers {"valid", "automations", "error"}. Both want a bearer credential.
// A test switches an endpoint off with a fault for "Http/config-validate" or
// "Http/automation-validate" (NotFound answers 404, as an older server would);
// every request is recorded under that name.
#ifndef VN_TESTING_FAKESERVER_CONFIG_VALIDATION_HTTP_H_
#define VN_TESTING_FAKESERVER_CONFIG_VALIDATION_HTTP_H_

#include <optional>

#include "testing/fakeserver/http_server.h"

namespace vn::fakeserver {

class Controls;
class State;

// The answer for a request of one of the two endpoints; nullopt for any other
// path. Calls are recorded in, and faults taken from, controls; credentials
// are checked against state.
std::optional<HttpResponse> ServeConfigValidation(Controls& controls,
                                                  State& state,
                                                  const HttpRequest& req);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_CONFIG_VALIDATION_HTTP_H_
