// Validation of .vornwell configuration files without a server: each file's
// kind is decided from its path, its parser runs, and every problem becomes an
// issue with a stable code, a severity and, where the parser's message names
// one, a line.
#ifndef VN_CONTRACTS_CONFIGVALIDATE_CONFIGVALIDATE_H_
#define VN_CONTRACTS_CONFIGVALIDATE_CONFIGVALIDATE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/config/v1/validate.pb.h"

namespace vn::configvalidate {

namespace cfgpb = ::vornwell::config::v1;

// The kind of a file directly inside .vornwell (or a slice manifest); nullopt
// when the name is not recognised.
std::optional<cfgpb::ConfigKind> KindFromPath(std::string_view path);
// The name of a kind as reports give it ("automations", "owners", "merge",
// "hooks", "agent", "slice"); "unknown" for any other.
std::string_view KindName(cfgpb::ConfigKind kind);

// A YAML file outside .vornwell whose mapping has version and action and none
// of automations, checks, hooks, owners and rules.
bool DetectStandaloneTemplate(std::string_view path, std::string_view content);

// Validates the files in path order. Never fails: every problem is an issue.
cfgpb::ValidateConfigResponse ValidateFiles(
    const std::vector<cfgpb::ConfigFileInput>& inputs,
    cfgpb::ValidationSeverity severity, bool include_parsed);

cfgpb::FileValidationResult ValidateTemplateFile(
    std::string_view path, std::string_view content,
    cfgpb::ValidationSeverity severity, bool include_parsed);

// "unknown_field", "syntax_error" or "schema_error" for a parser's message.
std::string ClassifyErrorCode(std::string_view message);
// The first "line N:" of a message, or 0.
int ExtractLine(std::string_view message);
// The folder handed to a parser for a configuration path: /acme/app for
// acme/app/.vornwell/merge.yaml, "/" for .vornwell/merge.yaml.
std::string FolderFromConfigPath(std::string_view path);

}  // namespace vn::configvalidate

#endif  // VN_CONTRACTS_CONFIGVALIDATE_CONFIGVALIDATE_H_
