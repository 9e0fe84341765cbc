// `vn validate` (alias `lint`): the engine's report as text or structured
// output, failing with "invalid_config" when the report is not valid.
#include <fmt/format.h>

#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/doctor/internal.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::cmd::doctor {
namespace {

using encoding::Json;

// Adjacent literals join without a break, so the help text wraps only where a "\n" is written.
constexpr std::string_view kLong =
    "Validate .vornwell/{agent,automations,checks,hooks,owners,merge}.yaml "
    "files (default: all supported\n"
    "config files in the current directory or workspace) for YAML syntax, "
    "canonical schema\n"
    "rules, cross-file check references, and live server schema "
    "compatibility.\n"
    "\n"
    "Use --target=both (default) to check both the local CLI schema and the "
    "connected server,\n"
    "--target=local (or --offline/--local) for offline checks, or "
    "--target=server to require\n"
    "server-side validation. Use --severity=warn to report issues as warnings "
    "and exit 0.";

// Picks the noun printed after an entry count. Only exactly 1 is singular, so an empty merge file
// reads "0 rules". Kinds without a word of their own, such as "agent", "checks" and "hooks", use
// "entry" or "entries".
std::string Noun(std::string_view kind, int32_t count) {
  bool one = count == 1;
  if (kind == "merge" || kind == "owners") return one ? "rule" : "rules";
  if (kind == "automations") return one ? "automation" : "automations";
  if (kind == "template") return one ? "template" : "templates";
  return one ? "entry" : "entries";
}

}  // namespace

// The table is a function-local static: built on the first call, then returned by reference for
// the life of the program. The other two tables below work the same way.
const clibase::FieldTable<ConfigValidateIssueOutput>&
ConfigValidateIssueOutput::JSONFields() {
  using R = ConfigValidateIssueOutput;
  using F = clibase::FieldTable<R>;
  static const F table{
      F::Always("path", &R::Path),         F::Always("kind", &R::Kind),
      F::OmitEmpty("entry", &R::Entry),    F::Always("code", &R::Code),
      F::Always("severity", &R::Severity), F::Always("message", &R::Message),
      F::OmitEmpty("line", &R::Line),      F::OmitEmpty("source", &R::Source)};
  return table;
}

const clibase::FieldTable<ConfigValidateFileOutput>&
ConfigValidateFileOutput::JSONFields() {
  using R = ConfigValidateFileOutput;
  using F = clibase::FieldTable<R>;
  // entry_count is always written while entries may be left out, so a reader should take the count
  // from entry_count and not from the length of the list.
  static const F table{F::Always("path", &R::Path),
                       F::Always("kind", &R::Kind),
                       F::Always("valid", &R::Valid),
                       F::Always("entry_count", &R::EntryCount),
                       F::OmitEmpty("entries", &R::Entries),
                       F::Always("local_validated", &R::LocalValidated),
                       F::Always("server_validated", &R::ServerValidated),
                       F::OmitEmpty("server_warning", &R::ServerWarning),
                       F::OmitEmpty("issues", &R::Issues)};
  return table;
}

const clibase::FieldTable<ConfigValidateOutput>&
ConfigValidateOutput::JSONFields() {
  using R = ConfigValidateOutput;
  using F = clibase::FieldTable<R>;
  static const F table{
      F::Always("valid", &R::Valid),
      F::Always("schema_version", &R::SchemaVersion),
      F::Always("target", &R::Target), F::Always("severity", &R::Severity),
      F::Always("local_validated", &R::LocalValidated),
      F::Always("server_validated", &R::ServerValidated),
      F::OmitEmpty("server_warning", &R::ServerWarning),
      F::Always("error_count", &R::ErrorCount),
      F::Always("warning_count", &R::WarningCount),
      // No files is null, not an empty list.
      F::Custom("files",
                [](const R& r) {
                  // Readers of the JSON must accept null here as well as an array.
                  return r.Files.empty() ? Json(nullptr) : Json(r.Files);
                }),
      F::OmitEmpty("issues", &R::Issues)};
  return table;
}

// Verdicts and the summary go to out, issues and the server warning to err, so the two can be
// redirected apart. Quiet mode drops everything except the issue lines.
void printConfigValidateText(std::ostream& out, std::ostream& err,
                             const clibase::Options& opts,
                             const ConfigValidateOutput& report) {
  for (const auto& f : report.Files) {
    if (!opts.quiet) {
      // "local" is the fallback label: it is printed whenever the server did not validate the
      // file.
      std::string source = f.LocalValidated && f.ServerValidated
                               ? "local + server"
                           : f.ServerValidated ? "server"
                                               : "local";
      int errors = 0, warnings = 0;
      // Only the exact text "warning" counts as a warning; any other severity is counted as an
      // error.
      for (const auto& i : f.Issues)
        (i.Severity == "warning" ? warnings : errors)++;
      // The Valid flag picks the verdict, not the error count. A valid merge file with 3 entries
      // and 1 warning, checked locally, gives "warn", its path and "(merge, 3 rules, 1 warning(s),
      // local)"; a failing file shows its errors in place of its entries.
      if (!f.Valid) {
        out << fmt::format("fail\t{}\t({}, {} error(s), {})\n", f.Path, f.Kind,
                           errors, source);
      } else if (warnings == 0) {
        out << fmt::format("ok\t{}\t({}, {} {}, {})\n", f.Path, f.Kind,
                           f.EntryCount, Noun(f.Kind, f.EntryCount), source);
      } else {
        out << fmt::format("warn\t{}\t({}, {} {}, {} warning(s), {})\n", f.Path,
                           f.Kind, f.EntryCount, Noun(f.Kind, f.EntryCount),
                           warnings, source);
      }
    }
    // This loop sits outside the quiet test, so the reasons for a failure are still shown with
    // --quiet.
    for (const auto& i : f.Issues) {
      std::string where =
          i.Line > 0 ? fmt::format("{}:{}", i.Path, i.Line) : i.Path;
      // The note is built from the parts that exist: entry "build" reported by the server gives "
      // (build, server)", a local issue on the same entry gives " (build)", and with neither part
      // no brackets are printed.
      std::vector<std::string> parts;
      if (!i.Entry.empty()) parts.push_back(i.Entry);
      if (i.Source == "server") parts.push_back("server");
      std::string note;
      if (!parts.empty())
        note = " (" + fmt::format("{}", fmt::join(parts, ", ")) + ")";
      err << fmt::format("{}: {} [{}]{}: {}\n", i.Severity, where, i.Code, note,
                         i.Message);
    }
  }
  if (opts.quiet) return;
  if (!report.ServerWarning.empty())
    err << "warning: " << report.ServerWarning << "\n";
  // The totals come from the report itself and are not summed from the per-file counts above.
  out << fmt::format("validated {} file(s): {} error(s), {} warning(s)\n",
                     report.Files.size(), report.ErrorCount,
                     report.WarningCount);
}

// An error in the evaluation returns at once with nothing printed. A report that was produced is
// always written before its validity decides the exit status, so a failing run still delivers its
// details.
Status runConfigValidate(const Context& ctx, clibase::App& app,
                         const Deps& deps, const clibase::Options& opts,
                         const ConfigValidateParams& params) {
  VN_TRY(report, EvaluateConfigValidation(ctx, app, deps, opts, params));
  if (opts.JSONOutput()) {
    // If writing the JSON fails, that error is returned and the validity of the report is not
    // looked at.
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, report));
    if (!report.Valid) {
      return Fail(clibase::UserError(
          "invalid_config", "one or more config files failed validation"));
    }
    return Ok();
  }
  printConfigValidateText(app.Stdout(), app.Stderr(), opts, report);
  if (!report.Valid) {
    return Fail(clibase::UserError("invalid_config", "config validation failed",
                                   "Fix the errors above before submitting."));
  }
  return Ok();
}

std::unique_ptr<command::Command> NewValidateCommand(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New(
      "validate [path...]",
      "Validate .vornwell/ config files locally and against the connected "
      "server");
  cmd->Aliases = {"lint"};
  cmd->Long = std::string(kLong);
  // Any number of paths is accepted, and they reach the evaluation untouched as Targets; no paths
  // means an empty list.
  cmd->Args = command::ArbitraryArgs;
  struct Flags {
    std::string severity, target, kind;
    bool offline = false, local = false, strict_server = false;
  };
  // The flag set keeps raw pointers into this struct, so it lives on the heap and the Run closure
  // shares ownership. A local variable would be gone by the time the flags are parsed.
  auto f = std::make_shared<Flags>();
  command::FlagSet& fs = cmd->Flags();
  fs.String(&f->severity, "severity", "error",
            "issue severity: error (exit non-zero) or warn (advisory, exit 0)");
  fs.String(&f->target, "target", "both",
            "validation target: both, server, or local");
  fs.Bool(&f->offline, "offline", false,
          "validate locally only (alias for --target=local)");
  fs.Bool(&f->local, "local", false,
          "validate locally only (alias for --target=local)");
  fs.Bool(&f->strict_server, "strict-server", false,
          "fail if the connected server cannot verify compatibility");
  fs.String(&f->kind, "kind", "",
            "limit validation to one config kind: agent, automations, checks, "
            "hooks, owners, merge, or template");
  clibase::WithSchemaOutput<ConfigValidateOutput>(&cmd->Annotations);
  cmd->Run = [b, f](command::Command& c,
                    const std::vector<std::string>& args) -> Status {
    std::string target = f->target;
    // Changed tells a typed --target from the default "both"; without it a plain --offline would
    // clash with that default. So --offline --target=both fails, while --offline --target=LOCAL
    // passes because the value is trimmed and lowercased before comparing.
    if (f->offline || f->local) {
      if (c.Flags().Changed("target") &&
          strings::TrimLower(f->target) != "local") {
        return Fail(clibase::UserError(
            "invalid_argument",
            "cannot combine --offline/--local with --target=" + f->target,
            "Use either --target=local or drop --offline/--local."));
      }
      target = "local";
    }
    // Severity, kind and a target without --offline or --local are handed on exactly as typed; no
    // value is checked at this point.
    ConfigValidateParams params;
    params.Targets = args;
    params.Severity = f->severity;
    params.Target = target;
    params.StrictServer = f->strict_server;
    params.Kind = f->kind;
    return runConfigValidate(c.Context(), b.app(), b.deps(), b.options(),
                             params);
  };
  return cmd;
}

}  // namespace vn::cmd::doctor
