// The pieces of configuration validation below EvaluateConfigValidation:
// request parsing, discovery, the script check, issue conversion, the HTTP
// client and the client of the server's validation endpoints.
#ifndef VN_CLI_INTERNAL_CMD_DOCTOR_INTERNAL_H_
#define VN_CLI_INTERNAL_CMD_DOCTOR_INTERNAL_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/internal/cmd/doctor/doctor.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "proto/config/v1/validate.pb.h"

namespace vn::cmd::doctor {

namespace cfgpb = ::vornwell::config::v1;

// ---- Request values ----

struct ParsedSeverity {
  std::string name;  // "error" or "warn"
  cfgpb::ValidationSeverity number;
};
Result<ParsedSeverity> parseValidateSeverity(std::string_view text);
// "both", "local" or "server".
Result<std::string> parseValidateTarget(std::string_view text);
struct ParsedKind {
  cfgpb::ConfigKind kind = cfgpb::CONFIG_KIND_UNSPECIFIED;
  bool template_mode = false;
};
Result<ParsedKind> parseValidateKind(std::string_view text);

// ---- Discovery ----

struct discoveredConfigFile {
  std::string absPath;      // cleaned, used to read the file
  std::string displayPath;  // relative to the working directory when inside it
  cfgpb::ConfigKind kind = cfgpb::CONFIG_KIND_UNSPECIFIED;
  bool template_file = false;
};
// The files under the targets (or the working directory), sorted by display
// path; finding nothing is a failure.
Result<std::vector<discoveredConfigFile>> discoverConfigFiles(
    const std::string& cwd, const std::vector<std::string>& targets,
    cfgpb::ConfigKind kind, bool template_mode, bool legacy_automation_mode);

// Appends a "missing_script" issue for every worker or bash script named by
// the result's automations that does not exist beside the file.
void checkLocalAutomationScripts(const std::string& abs_path,
                                 cfgpb::FileValidationResult& result,
                                 cfgpb::ValidationSeverity severity);

ConfigValidateIssueOutput protoIssueToOutput(const cfgpb::ValidationIssue& in,
                                             std::string_view source);

// ---- HTTP ----

struct HTTPRequest {
  std::string method = "POST";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct HTTPResponse {
  int status = 0;
  std::string body;        // at most the limit given to Do
  bool truncated = false;  // more body than the limit arrived
};
class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // Sends the request and reads at most max_body bytes of the answer. Fails
  // only when no answer arrived (no connection, time-out, refused TLS, a URL
  // that cannot be used).
  virtual Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& req,
                                  size_t max_body) = 0;
};
// A libcurl client with a whole-request time-out. Certificates of the PEM
// text are trusted besides the system's; redirects are not followed.
std::unique_ptr<HTTPClient> NewHTTPClient(std::chrono::milliseconds timeout,
                                          std::string extra_roots_pem);

// ---- The server's validation endpoints ----

struct serverValidateResult {
  cfgpb::ValidateConfigResponse resp;
  std::set<std::string> validatedPaths;
  std::string warning;
};
Result<serverValidateResult> validateConfigsOnServer(
    const Context& ctx, HTTPClient& client, std::string_view base,
    std::string_view token, cfgpb::ValidationSeverity severity,
    const std::vector<cfgpb::ConfigFileInput>& inputs);
serverValidateResult validateConfigsViaLegacyFallback(
    const Context& ctx, HTTPClient& client, std::string_view base,
    std::string_view token, cfgpb::ValidationSeverity severity,
    const std::vector<cfgpb::ConfigFileInput>& inputs);
struct LegacyAnswer {
  bool accepted = false;
  std::vector<std::string> automations;
  std::string warning;
  std::optional<std::string> error;  // the refusal's text
};
LegacyAnswer validateAutomationFileOnLegacyServer(const Context& ctx,
                                                  HTTPClient& client,
                                                  std::string_view base,
                                                  std::string_view token,
                                                  std::string_view content);
std::string classifyLegacyErrorCode(std::string_view text);

}  // namespace vn::cmd::doctor

#endif  // VN_CLI_INTERNAL_CMD_DOCTOR_INTERNAL_H_
