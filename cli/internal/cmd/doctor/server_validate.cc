// The client of the server's configuration validation endpoints:
// /config/validate, which validates files of every kind in one request, and
// the older /automation-validate, one automations file per request, used when
// the first is missing.
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "cli/internal/cmd/doctor/internal.h"
#include "contracts/configvalidate/configvalidate.h"
#include "core/encoding/ascii.h"
#include "core/encoding/json.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::doctor {
namespace {

namespace pbutil = ::google::protobuf::util;

// 8 << 20 is 8,388,608 bytes, the most that is read of one answer.
constexpr size_t kMaxAnswer = 8 << 20;
constexpr size_t kMaxErrorBody = 2048;

// The pattern is compiled once, on the first call, and then shared. The dot does not match a
// newline, so the field and its type must stand on one line of the text.
const RE2& UnknownFieldRE() {
  static const RE2 re("field .+ not found in type ");
  return re;
}

std::vector<std::pair<std::string, std::string>> Headers(
    std::string_view token, std::string_view content_type) {
  return {{"Authorization", "Bearer " + std::string(token)},
          {"Content-Type", std::string(content_type)}};
}

// At most 2048 bytes of an answer as trimmed text.
std::string ErrorBodyText(const HTTPResponse& r) {
  // The cut comes before the trimming, so the text can be shorter than the limit even when the
  // body is longer. Nothing is copied until the final string is made.
  std::string_view body = r.body;
  if (body.size() > kMaxErrorBody) body = body.substr(0, kMaxErrorBody);
  return std::string(encoding::TrimSpace(body));
}

std::string Unreachable(std::string_view base, const Error& e) {
  return fmt::format("could not reach {} for server schema check ({})", base,
                     e.Text());
}

// A kind set on the input wins over the one its path suggests. When neither gives a kind, the
// result is unspecified, and the legacy fallback then treats the file as one it cannot send.
cfgpb::ConfigKind InputKind(const cfgpb::ConfigFileInput& in) {
  if (in.kind() != cfgpb::CONFIG_KIND_UNSPECIFIED) return in.kind();
  return configvalidate::KindFromPath(in.path()).value_or(
      cfgpb::CONFIG_KIND_UNSPECIFIED);
}

}  // namespace

std::string classifyLegacyErrorCode(std::string_view text) {
  if (RE2::PartialMatch(text, UnknownFieldRE())) return "unknown_field";
  std::string low = encoding::ToLowerASCII(text);
  if (low.find("yaml:") != std::string::npos) return "syntax_error";
  return "schema_error";
}

Result<serverValidateResult> validateConfigsOnServer(
    const Context& ctx, HTTPClient& client, std::string_view base,
    std::string_view token, cfgpb::ValidationSeverity severity,
    const std::vector<cfgpb::ConfigFileInput>& inputs) {
  cfgpb::ValidateConfigRequest body;
  for (const auto& in : inputs) {
    // Protocol buffers would drop such a path with only a log line, and the
    // server would then confirm a file that was never named.
    if (!encoding::ValidUTF8(in.path())) {
      // One bad path fails the whole call before anything is sent, including the files already
      // added.
      return Fail(Error(fmt::format("path {}: string field contains invalid "
                                    "UTF-8",
                                    encoding::Quote(in.path())))
                      .Wrap("encode config validation request"));
    }
    *body.add_files() = in;
  }
  body.set_severity(severity);
  pbutil::JsonPrintOptions po;
  // Keeps the field names as the .proto file spells them, with underscores, instead of the
  // lowerCamelCase that the JSON printer uses by default.
  po.preserve_proto_field_names = true;
  HTTPRequest req;
  if (auto st = pbutil::MessageToJsonString(body, &req.body, po); !st.ok()) {
    return Fail(Error(std::string(st.message()))
                    .Wrap("encode config validation request"));
  }
  req.url = std::string(base) + "/config/validate";
  req.headers = Headers(token, "application/json");
  auto answer = client.Do(ctx, req, kMaxAnswer);
  if (!answer) return Fail(Unreachable(base, answer.error()));
  // A 404 is read as a server without this endpoint. The fallback returns a plain result, not a
  // failure, so from here on even an unreachable server shows up only in the warning.
  if (answer->status == 404) {
    return validateConfigsViaLegacyFallback(ctx, client, base, token, severity,
                                            inputs);
  }
  if (answer->status != 200) {
    return Fail(fmt::format("server schema check HTTP {}: {}", answer->status,
                            ErrorBodyText(*answer)));
  }
  serverValidateResult out;
  // Checked before parsing, so that an answer cut at the limit is reported by its size and not as
  // malformed JSON.
  if (answer->truncated) {
    return Fail(Error(fmt::format("answer exceeds {} bytes", kMaxAnswer))
                    .Wrap("decode server validation response"));
  }
  pbutil::JsonParseOptions jo;
  // Lets a newer server add fields to its answer without breaking this client.
  jo.ignore_unknown_fields = true;
  if (auto st = pbutil::JsonStringToMessage(answer->body, &out.resp, jo);
      !st.ok()) {
    return Fail(Error(std::string(st.message()))
                    .Wrap("decode server validation response"));
  }
  // A file the answer does not name stays unconfirmed; the answer is kept.
  for (const auto& f : out.resp.files()) out.validatedPaths.insert(f.path());
  return out;
}

// Reports one of three outcomes: warning when no verdict was obtained, accepted with the
// automations' names, or error when the server refused the content. An answer that is not a JSON
// object sets none of them.
LegacyAnswer validateAutomationFileOnLegacyServer(const Context& ctx,
                                                  HTTPClient& client,
                                                  std::string_view base,
                                                  std::string_view token,
                                                  std::string_view content) {
  LegacyAnswer out;
  HTTPRequest req;
  req.url = std::string(base) + "/automation-validate";
  req.headers = Headers(token, "application/x-yaml");
  req.body = std::string(content);
  auto answer = client.Do(ctx, req, kMaxAnswer);
  if (!answer) {
    out.warning = Unreachable(base, answer.error());
    return out;
  }
  if (answer->status == 404) {
    // validateConfigsViaLegacyFallback searches this text for "predates /automation-validate" to
    // recognise a missing endpoint, so the two wordings must change together.
    out.warning = fmt::format(
        "connected server ({}) predates /automation-validate; deploy updated "
        "server before landing new automation fields",
        base);
    return out;
  }
  if (answer->status != 200) {
    out.warning = fmt::format("server schema check HTTP {}: {}", answer->status,
                              ErrorBodyText(*answer));
    return out;
  }
  auto j = encoding::ParseJSONOrDiscarded(answer->body);
  if (j.is_discarded() || !j.is_object()) return out;
  auto valid = j.find("valid");
  // The type is tested first because get<bool>() throws on another type. Only a literal true
  // accepts the file; a missing "valid" or the string "true" goes on to the refusal below.
  if (valid != j.end() && valid->is_boolean() && valid->get<bool>()) {
    out.accepted = true;
    if (auto a = j.find("automations"); a != j.end() && a->is_array()) {
      for (const auto& id : *a) {
        if (id.is_string()) out.automations.push_back(id.get<std::string>());
      }
    }
    return out;
  }
  auto e = j.find("error");
  // The optional is set even when the server gives no reason: {"valid": false} yields an empty
  // text, and its presence alone marks the refusal. The caller must test the optional, not the
  // string.
  out.error = e != j.end() && e->is_string() ? e->get<std::string>() : "";
  return out;
}

// Builds the newer endpoint's kind of answer from one request per automations file, sent in input
// order. Files of other kinds are listed but not sent.
serverValidateResult validateConfigsViaLegacyFallback(
    const Context& ctx, HTTPClient& client, std::string_view base,
    std::string_view token, cfgpb::ValidationSeverity severity,
    const std::vector<cfgpb::ConfigFileInput>& inputs) {
  serverValidateResult out;
  out.resp.set_valid(true);
  out.resp.set_schema_version("v1");
  std::string warning;
  bool endpoint_missing = false, other_kinds = false;
  int32_t errors = 0, warnings = 0;
  for (const auto& in : inputs) {
    cfgpb::ConfigKind kind = InputKind(in);
    cfgpb::FileValidationResult file;
    file.set_path(in.path());
    file.set_kind(kind);
    // True here means only that no error was found. Whether the server gave a verdict on the file
    // is told by validatedPaths, which leaves out unsent files and those that ended in a warning.
    file.set_valid(true);
    if (kind == cfgpb::CONFIG_KIND_AUTOMATIONS) {
      LegacyAnswer a = validateAutomationFileOnLegacyServer(
          ctx, client, base, token, in.content());
      if (a.error) {
        // The same issue is copied into the file's own list and into the response's overall list.
        cfgpb::ValidationIssue issue;
        issue.set_path(in.path());
        issue.set_kind(cfgpb::CONFIG_KIND_AUTOMATIONS);
        issue.set_code(classifyLegacyErrorCode(*a.error));
        issue.set_severity(severity);
        issue.set_message(*a.error);
        issue.set_line(configvalidate::ExtractLine(*a.error));
        *file.add_issues() = issue;
        *out.resp.add_issues() = issue;
        // Refusals at warning severity are counted but leave the file and the response valid: two
        // such files give valid, 0 errors and 2 warnings. Any other severity, unspecified
        // included, counts as an error.
        if (severity == cfgpb::VALIDATION_SEVERITY_WARNING) {
          warnings++;
        } else {
          file.set_valid(false);
          out.resp.set_valid(false);
          errors++;
        }
        // A refused file is included too, since the server did judge it.
        out.validatedPaths.insert(in.path());
      } else if (!a.warning.empty()) {
        // A later file's warning replaces an earlier one, so endpoint_missing is kept separately
        // and survives the replacement.
        warning = a.warning;
        if (a.warning.find("predates /automation-validate") !=
            std::string::npos) {
          endpoint_missing = true;
        }
      } else if (a.accepted) {
        out.validatedPaths.insert(in.path());
        for (const auto& id : a.automations) file.add_entries(id);
        file.set_entry_count(static_cast<int32_t>(a.automations.size()));
      }
    } else {
      other_kinds = true;
    }
    *out.resp.add_files() = std::move(file);
  }
  out.resp.set_error_count(errors);
  out.resp.set_warning_count(warnings);
  // One warning is chosen by precedence: the missing endpoint, then the last file's warning, then
  // the note on files of other kinds, then the plain note on the fallback. If one file gets a 404
  // and the next an HTTP 500, the missing endpoint is reported. Every branch sets a text, so a
  // result from the fallback carries a warning even when all files were accepted.
  if (endpoint_missing) {
    out.warning = fmt::format(
        "connected server ({}) predates /config/validate and "
        "/automation-validate; deploy updated server before landing new "
        "config fields",
        base);
  } else if (warning.empty() && other_kinds) {
    out.warning = fmt::format(
        "connected server ({}) only supports /automation-validate (not "
        "/config/validate); non-automation configs were not server-validated",
        base);
  } else if (warning.empty()) {
    out.warning = fmt::format(
        "connected server ({}) only supports /automation-validate (not "
        "/config/validate); fell back to /automation-validate",
        base);
  } else {
    out.warning = warning;
  }
  return out;
}

}  // namespace vn::cmd::doctor
