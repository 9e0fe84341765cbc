// `auto allow` and `auto approve-ci`: folder secrets, and secretless CI, for
// one patchset of a changeset (its current one by default).
#include <fmt/format.h>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/auto/internal.h"
#include "core/strings/strings.h"
#include "proto/core/v1/check.vnrpc.h"

namespace vn::cmd::autocmd {

namespace {

// Carries out the work behind allowing secrets for a patchset, approving its CI, and validating
// automation files. RunAllow serves both grants: a flag selects the request, either reply is
// folded into one internal record, and that record is printed as text or copied into the JSON
// record of the command. RunValidate leaves the checking to an engine supplied through Deps, then
// reshapes its result file by file and prints it. DeclareApprovalSchemas ties the same JSON
// records to the commands' annotations, so a changed field table affects both the declared schema
// and the output.
struct ApprovalOutput {
  std::string changeset, changeset_id, patchset_id, allowed_by, allowed_at;
  std::vector<CheckRunOutput> checks;
  bool created = false;
};

}  // namespace

// The declared records of the two commands.
struct AllowPatchsetSecretsOutput {
  // RunAllow fills this record by position. These five members are all strings, so swapping two of
  // them would still compile and put values under the wrong names.
  std::string changeset, changeset_id, patchset_id, allowed_by, allowed_at;
  std::vector<CheckRunOutput> rerun_checks;
  static const clibase::FieldTable<AllowPatchsetSecretsOutput>& JSONFields() {
    using F = clibase::FieldTable<AllowPatchsetSecretsOutput>;
    using O = AllowPatchsetSecretsOutput;
    static const F t{F::Always("changeset", &O::changeset),
                     F::Always("changeset_id", &O::changeset_id),
                     F::Always("patchset_id", &O::patchset_id),
                     F::Always("allowed_by", &O::allowed_by),
                     F::OmitEmpty("allowed_at", &O::allowed_at),
                     F::OmitEmpty("rerun_checks", &O::rerun_checks)};
    return t;
  }
};
// Kept apart from the secrets record because the JSON differs: the checks are named queued_checks
// here, and created is added. It is filled by position too.
struct ApprovePatchsetCIOutput {
  std::string changeset, changeset_id, patchset_id, allowed_by, allowed_at;
  bool created = false;
  std::vector<CheckRunOutput> queued_checks;
  static const clibase::FieldTable<ApprovePatchsetCIOutput>& JSONFields() {
    using F = clibase::FieldTable<ApprovePatchsetCIOutput>;
    using O = ApprovePatchsetCIOutput;
    // created is written even when false, since false is an answer of its own: the approval was
    // already there.
    static const F t{F::Always("changeset", &O::changeset),
                     F::Always("changeset_id", &O::changeset_id),
                     F::Always("patchset_id", &O::patchset_id),
                     F::Always("allowed_by", &O::allowed_by),
                     F::OmitEmpty("allowed_at", &O::allowed_at),
                     F::Always("created", &O::created),
                     F::OmitEmpty("queued_checks", &O::queued_checks)};
    return t;
  }
};

// approve_ci picks the request, the reply list that is read and the wording; the rest is common to
// both commands. Printing starts after the session call has succeeded, so a failed request writes
// no partial result here.
Status RunAllow(clibase::App& app, const Deps& d, const Context& ctx,
                const clibase::Options& opts, std::string_view arg,
                std::string_view patchset, bool approve_ci) {
  ApprovalOutput out;
  VN_CHECK_OK(WithChangesetSessionOf(
      app, d, ctx, arg,
      [&](clibase::Session& s, const std::string& id) -> Status {
        // A blank patchset is sent as an empty string; none is chosen on this side. The patchset
        // printed later is the one named in the reply.
        const std::string ps = strings::Trim(patchset);
        if (approve_ci) {
          v1::ApprovePatchsetCIRequest req;
          req.set_changeset_id(id);
          req.set_patchset_id(ps);
          VN_TRY(r, s.Check().ApprovePatchsetCI(s.Ctx(), req));
          // If the reply leaves the changeset id empty, the id that was asked for stands in, so
          // the display form below has something to work on.
          out.changeset_id = r->changeset_id().empty() ? id : r->changeset_id();
          out.patchset_id = r->patchset_id();
          out.allowed_by = r->allowed_by_subject_id();
          out.allowed_at = r->allowed_at();
          // This branch alone sets created. For secrets it keeps its default of false and is not
          // read.
          out.created = r->created();
          for (const auto& c : r->queued_checks())
            out.checks.push_back(ToCheckRunOutput(c));
        } else {
          v1::AllowPatchsetSecretsRequest req;
          req.set_changeset_id(id);
          req.set_patchset_id(ps);
          VN_TRY(r, s.Check().AllowPatchsetSecrets(s.Ctx(), req));
          out.changeset_id = r->changeset_id().empty() ? id : r->changeset_id();
          out.patchset_id = r->patchset_id();
          out.allowed_by = r->allowed_by_subject_id();
          out.allowed_at = r->allowed_at();
          for (const auto& c : r->rerun_checks())
            out.checks.push_back(ToCheckRunOutput(c));
        }
        return Ok();
      }));
  out.changeset = DisplayChangesetID(out.changeset_id);
  // JSON is handled before quiet is looked at, so a quiet run with JSON output still writes its
  // record.
  if (opts.JSONOutput()) {
    if (approve_ci) {
      return clibase::WriteJSONOutput(
          app, opts,
          ApprovePatchsetCIOutput{out.changeset, out.changeset_id,
                                  out.patchset_id, out.allowed_by,
                                  out.allowed_at, out.created, out.checks});
    }
    return clibase::WriteJSONOutput(
        app, opts,
        AllowPatchsetSecretsOutput{out.changeset, out.changeset_id,
                                   out.patchset_id, out.allowed_by,
                                   out.allowed_at, out.checks});
  }
  if (opts.quiet) return Ok();
  std::ostream& o = app.Stdout();
  if (!out.checks.empty()) {
    // The format string is chosen at run time, hence fmt::runtime, which gives up the compile-time
    // check. Both strings must keep the same three placeholders in the same order, or the call may
    // throw or print the wrong values.
    o << fmt::format(
        fmt::runtime(approve_ci ? "approved CI for {} ({}); {} check(s):\n"
                                : "allowed secrets for {} ({}); running {} "
                                  "check(s):\n"),
        out.changeset, out.patchset_id, out.checks.size());
    // The widths are minimums: "queued" is padded with four blanks to reach 10, while a longer
    // status is not cut and pushes the later columns right.
    for (const auto& c : out.checks)
      o << fmt::format("  {:<10} {:<24} {}\n", c.status, c.name, c.run_id);
  } else if (!approve_ci) {
    o << fmt::format("allowed secrets for {} ({})\n", out.changeset,
                     out.patchset_id);
  } else {
    // With no checks to list, created decides between reporting a new approval and one that
    // already existed.
    o << fmt::format(
        fmt::runtime(out.created ? "approved CI for {} ({})\n"
                                 : "CI already approved for {} ({})\n"),
        out.changeset, out.patchset_id);
  }
  return Ok();
}

// ---- auto validate ----

namespace {

// One file's part of the validation report. The engine's single issue list is split here into
// errors and warnings.
struct ValidateFileResult {
  std::string path;
  bool valid = true;
  int32_t automation_count = 0;
  std::vector<std::string> automations;
  bool server_validated = false;
  std::string server_warning;
  std::vector<std::string> errors, warnings;
  static const clibase::FieldTable<ValidateFileResult>& JSONFields() {
    using F = clibase::FieldTable<ValidateFileResult>;
    using O = ValidateFileResult;
    // Zero and false are still written for the count and the two flags, while empty lists and an
    // empty server warning are left out.
    static const F t{F::Always("path", &O::path),
                     F::Always("valid", &O::valid),
                     F::Always("automation_count", &O::automation_count),
                     F::OmitEmpty("automations", &O::automations),
                     F::Always("server_validated", &O::server_validated),
                     F::OmitEmpty("server_warning", &O::server_warning),
                     F::OmitEmpty("errors", &O::errors),
                     F::OmitEmpty("warnings", &O::warnings)};
    return t;
  }
};

}  // namespace

struct ValidateOutput {
  // Taken from the engine's overall verdict, not worked out from the files below.
  bool valid = true;
  std::vector<ValidateFileResult> files;
  static const clibase::FieldTable<ValidateOutput>& JSONFields() {
    using F = clibase::FieldTable<ValidateOutput>;
    static const F t{F::Always("valid", &ValidateOutput::valid),
                     F::Always("files", &ValidateOutput::files)};
    return t;
  }
};
// The record types are defined in this source file, so code that builds the commands elsewhere
// reaches them through this function. The three pointers have the same type, so only the argument
// order matches a schema to its command.
void DeclareApprovalSchemas(clibase::Annotations* allow,
                            clibase::Annotations* approve,
                            clibase::Annotations* validate) {
  clibase::WithSchemaOutput<AllowPatchsetSecretsOutput>(allow);
  clibase::WithSchemaOutput<ApprovePatchsetCIOutput>(approve);
  clibase::WithSchemaOutput<ValidateOutput>(validate);
}

// Invalid files end in a failure in both output forms, after their details have been written.
Status RunValidate(clibase::App& app, const Deps& d, const Context& ctx,
                   const clibase::Options& opts,
                   const std::vector<std::string>& paths, bool offline,
                   bool strict, std::string_view severity) {
  // Calling an empty std::function throws, so a missing engine is turned into an ordinary error
  // first.
  if (!d.EvaluateConfigValidation) {
    return Fail(clibase::UserError(
        "internal_error", "automation config validator is not configured"));
  }
  // Filled by position, so it depends on the member order of ConfigValidateParams. With offline
  // set the target is "local", otherwise "both"; the last value switches on LegacyAutomationMode.
  ConfigValidateParams p{
      paths,  std::string(severity), offline ? "local" : "both",
      strict, "automations",         true};
  // This returns early only when the engine itself fails. Invalid files arrive as a normal result
  // whose Valid is false.
  VN_TRY(res, d.EvaluateConfigValidation(ctx, opts, p));
  ValidateOutput out{res.Valid, {}};
  for (const auto& f : res.Files) {
    ValidateFileResult r;
    r.path = f.Path;
    r.valid = f.Valid;
    r.automation_count = f.EntryCount;
    r.automations = f.Entries;
    r.server_validated = f.ServerValidated;
    // A file's own warning wins; otherwise it takes the run-wide one, which can therefore appear
    // once for each of several files.
    r.server_warning =
        f.ServerWarning.empty() ? res.ServerWarning : f.ServerWarning;
    // Any severity other than "warning" counts as an error, so an unexpected value is still
    // reported. Only the source "server" gets the prefix; an issue marked "local+server" keeps its
    // plain message.
    for (const auto& i : f.Issues) {
      std::string msg =
          i.Source == "server" ? "server: " + i.Message : i.Message;
      (i.Severity == "warning" ? r.warnings : r.errors).push_back(msg);
    }
    out.files.push_back(std::move(r));
  }
  if (opts.JSONOutput()) {
    // The record goes out before the failure is returned, so a reader of the JSON gets the details
    // of the invalid files as well as the error.
    VN_CHECK_OK(clibase::WriteJSONOutput(app, opts, out));
    if (!res.Valid) {
      return Fail(
          clibase::UserError("invalid_automations",
                             "one or more automation files failed validation"));
    }
    return Ok();
  }
  for (const auto& f : out.files) {
    if (f.valid) {
      // Quiet drops the ok line and the server warning, but the file's own warnings below are
      // still printed.
      if (!opts.quiet) {
        app.Stdout() << fmt::format(
            "ok\t{}\t({} automation(s), {})\n", f.path, f.automation_count,
            f.server_validated ? "local + server" : "local");
        if (!f.server_warning.empty())
          app.Stderr() << fmt::format("warning: {}: {}\n", f.path,
                                      f.server_warning);
      }
      for (const auto& w : f.warnings)
        app.Stderr() << fmt::format("warning: {}: {}\n", f.path, w);
    } else {
      for (const auto& e : f.errors)
        app.Stderr() << fmt::format("error: {}: {}\n", f.path, e);
    }
  }
  if (res.Valid) return Ok();
  return Fail(clibase::UserError("invalid_automations",
                                 "automation validation failed",
                                 "Fix the errors above before submitting."));
}

}  // namespace vn::cmd::autocmd
