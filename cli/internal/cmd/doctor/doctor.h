// Diagnostics and configuration validation. This package holds `vn doctor`,
// which runs seven checks of what vn needs and says what to do about each
// problem, the name of a saved credential's kind (DescribeToken), the
// dependency record Deps that the runner fills for `vn doctor` and `vn
// validate`, the
// configuration validation engine (EvaluateConfigValidation), which finds the
// .vornwell files of a folder tree and standalone automation templates,
// validates them locally and on the connected server and returns one report,
// and the `validate` command (alias `lint`) that prints that report.
#ifndef VN_CLI_INTERNAL_CMD_DOCTOR_DOCTOR_H_
#define VN_CLI_INTERNAL_CMD_DOCTOR_DOCTOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/dial_target.h"
#include "cli/clibase/fields.h"
#include "cli/clibase/options.h"
#include "cli/command/command.h"
#include "cli/internal/workspace/metadata.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/encoding/json.h"

namespace vn::cmd::doctor {

// What the runner lends the package. Every field may be left empty (false);
// the accessors below then use the built-in behaviour.
struct Deps {
  std::function<std::string()> DefaultServerAddr;
  // The address parsed once into what is dialled: the target, its host and
  // port, and whether it uses TLS.
  std::function<clibase::DialTarget(std::string_view addr)> ResolveDialTarget;
  // A call context carrying the configuration's token as bearer credential.
  std::function<Context(const Context&, const workspace::UserConfig&)>
      AuthContext;
  std::function<std::string()> ObjectCacheRoot;
  // The base URL of the server's web endpoints for a server address.
  std::function<std::string(std::string_view addr, bool insecure)>
      ServerHTTPBaseURL;
  // Plaintext connections were requested.
  bool Insecure = false;

  // Each field's answer when it is set, else the App's own rule.
  std::string defaultServerAddr(clibase::App& app) const;
  clibase::DialTarget resolveDialTarget(clibase::App& app,
                                        std::string_view addr) const;
  Context authContext(clibase::App& app, const Context& ctx,
                      const workspace::UserConfig& cfg) const;
  std::string objectCacheRoot(clibase::App& app) const;
  std::string serverHTTPBaseURL(std::string_view addr, bool insecure) const;
};

// The built-in base URL: an http(s):// address as it stands (trailing "/"
// removed); a loopback host, or any host when insecure, over http; port 443 as
// https:// and the host alone; anything else https:// and the address.
std::string DefaultServerHTTPBaseURL(std::string_view addr, bool insecure);

// ---- The doctor ----

// One check's result.
struct Check {
  std::string Name;    // version, config, server, auth, workspace, slice, cow
  std::string Status;  // ok, warn, fail or skip
  std::string Summary;
  std::string Hint;  // left out when empty

  static const clibase::FieldTable<Check>& JSONFields();
};

struct Output {
  bool OK = true;  // no check failed
  std::vector<Check> Checks;

  static const clibase::FieldTable<Output>& JSONFields();
};

// The agent API-key and CLI session-token prefixes of the service's
// credentials.
inline constexpr std::string_view kAgentAPIKeyPrefix = "vnk_";
inline constexpr std::string_view kCLISessionTokenPrefix = "vnsess";

struct TokenDescription {
  std::string Kind;  // "agent API key", "CLI session token", "session token"
                     // or "token"
  std::optional<std::chrono::system_clock::time_point> Expiry;
};
// The kind of a saved credential and, for a session token in the JSON Web
// Token form, when it expires.
TokenDescription DescribeToken(std::string_view token);

// Runs the checks, writes the report, and fails with "doctor_found_problems"
// when a check failed. slice is the command's argument or empty.
Status runDoctor(const Context& ctx, clibase::App& app,
                 const clibase::Options& opts, const Deps& deps,
                 std::string_view slice);

std::unique_ptr<command::Command> NewDoctorCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

// ---- Configuration validation ----

struct ConfigValidateParams {
  // Files or directories, absolute or relative to the working directory;
  // empty means discover from the working directory.
  std::vector<std::string> Targets;
  std::string Severity;  // "error" or "warn" ("warning"); any case
  std::string Target;    // "both", "local" or "server"; any case
  bool StrictServer = false;
  std::string Kind;  // one kind, or "template"; empty means all kinds
  // The automation commands' own validate: automations only, with their
  // wording for finding nothing and for a user who is not signed in.
  bool LegacyAutomationMode = false;
};

struct ConfigValidateIssueOutput {
  std::string Path;
  std::string Kind;
  std::string Entry;
  std::string Code;
  std::string Severity;  // "warning" or "error"
  std::string Message;
  int32_t Line = 0;
  std::string Source;  // "local", "server" or "local+server"

  static const clibase::FieldTable<ConfigValidateIssueOutput>& JSONFields();
};

struct ConfigValidateFileOutput {
  std::string Path;
  std::string Kind;  // a kind name or "template"
  bool Valid = true;
  int32_t EntryCount = 0;
  std::vector<std::string> Entries;
  bool LocalValidated = false;
  bool ServerValidated = false;
  std::string ServerWarning;
  std::vector<ConfigValidateIssueOutput> Issues;

  static const clibase::FieldTable<ConfigValidateFileOutput>& JSONFields();
};

struct ConfigValidateOutput {
  bool Valid = true;
  std::string SchemaVersion = "v1";
  std::string Target;
  std::string Severity;
  bool LocalValidated = false;
  bool ServerValidated = false;
  std::string ServerWarning;
  int32_t ErrorCount = 0;
  int32_t WarningCount = 0;
  std::vector<ConfigValidateFileOutput> Files;
  // Every file's issues again, file by file.
  std::vector<ConfigValidateIssueOutput> Issues;

  static const clibase::FieldTable<ConfigValidateOutput>& JSONFields();
};

// Finds, reads and validates the files and returns the report. Problems in
// the files are issues of the report, never failures; a failure (a refused
// request value, an unreadable target, nothing found, a server that cannot be
// used where it is required) comes instead of a report. Of the options only
// insecure is read.
Result<ConfigValidateOutput> EvaluateConfigValidation(
    const Context& ctx, clibase::App& app, const Deps& deps,
    const clibase::Options& opts, const ConfigValidateParams& params);

// ---- The validate command ----

std::unique_ptr<command::Command> NewValidateCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps);

// Runs the engine and writes its report as text or structured output; an
// invalid report fails with "invalid_config" after it was written.
Status runConfigValidate(const Context& ctx, clibase::App& app,
                         const Deps& deps, const clibase::Options& opts,
                         const ConfigValidateParams& params);

// One status line per file on out (unless quiet), one line per issue on err,
// then the server warning and the summary line (unless quiet).
void printConfigValidateText(std::ostream& out, std::ostream& err,
                             const clibase::Options& opts,
                             const ConfigValidateOutput& report);

}  // namespace vn::cmd::doctor

#endif  // VN_CLI_INTERNAL_CMD_DOCTOR_DOCTOR_H_
