/*
 * Builds the version command, which reports the build's details and, in text form, whether a newer
 * release is known. NewVersionCommand binds the app, options and deps into the command, and
 * running it calls runVersion. That takes the details from deps.Info or falls back to VersionInfo,
 * writes them through the shared schema output, and only then asks for the latest release, since
 * that may have to wait for a lookup.
 */
#include "cli/version.h"

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/selfupdate/release.h"
#include "cli/upgrade.h"

namespace vn::cli {

namespace {

#if defined(__clang__)
// Clang defines __VERSION__ too, so it is tested first; both macros are string literals and join
// at compile time.
constexpr std::string_view kToolchain = "clang " __clang_version__;
#else
constexpr std::string_view kToolchain = "gcc " __VERSION__;
#endif

}  // namespace

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const clibase::FieldTable<VersionOutput>& VersionOutput::JSONFields() {
  using F = clibase::FieldTable<VersionOutput>;
  static const F table{
      F::Always("version", &VersionOutput::version),
      F::OmitEmpty("commit", &VersionOutput::commit),
      F::OmitEmpty("build_date", &VersionOutput::build_date),
      F::Always("toolchain_version", &VersionOutput::toolchain_version),
      F::Always("dirty", &VersionOutput::dirty),
  };
  return table;
}

// An empty version becomes "dev"; an empty commit or build date stays empty and is left out of the
// text. The dirty flag is not set here.
VersionOutput VersionInfo(std::string_view version, std::string_view commit,
                          std::string_view build_date) {
  VersionOutput out;
  out.version = version.empty() ? "dev" : std::string(version);
  out.commit = std::string(commit);
  out.build_date = std::string(build_date);
  out.toolchain_version = std::string(kToolchain);
  return out;
}

Status runVersion(clibase::App& app, const VersionDeps& deps,
                  const Context& ctx, const clibase::Options& opts) {
  VersionOutput info =
      deps.Info ? deps.Info() : VersionInfo(app.Version(), "", "");
  std::ostream& out = app.Stdout();
  VN_CHECK_OK(clibase::WriteSchemaOutput(out, opts, info, [&]() -> Status {
    out << "vn version " << info.version << "\n";
    if (!info.commit.empty()) out << "commit: " << info.commit << "\n";
    if (!info.build_date.empty()) out << "built: " << info.build_date << "\n";
    out << "toolchain: " << info.toolchain_version << "\n";
    if (info.dirty) out << "dirty: true\n";
    return Ok();
  }));
  // JSON output ends here, so the update line cannot follow the document.
  if (opts.JSONOutput()) return Ok();
  // The version is parsed first, so a build whose version does not parse causes no lookup.
  if (selfupdate::ParseVersion(info.version) && deps.LatestKnownRelease) {
    std::string latest = deps.LatestKnownRelease(ctx);
    // An empty answer means that no release is known, and an equal or older one prints nothing.
    if (!latest.empty() && selfupdate::NewerVersion(latest, info.version)) {
      std::string hint = deps.UpgradeHint ? deps.UpgradeHint() : UpgradeHint();
      out << "update: " << latest << " is available; run " << hint << "\n";
    }
  }
  // Stream errors stick, so one test at the end covers the text lines written above.
  if (!out.good()) return Fail("write version: output stream failed");
  return Ok();
}

std::unique_ptr<command::Command> NewVersionCommand(
    std::shared_ptr<clibase::App> app, clibase::Options* opts,
    VersionDeps deps) {
  auto cmd = std::make_unique<command::Command>(
      "version", "Print CLI version information");
  auto check = clibase::NoArgs("vn version [--format text|json] [--json]");
  clibase::SetArgs(*cmd, check);
  // The shared pointer keeps the app alive, but opts is a plain pointer read at run time, so the
  // options must outlive the command.
  cmd->Run = [app, opts, deps = std::move(deps)](
                 command::Command& c, const std::vector<std::string>&) {
    return runVersion(*app, deps, c.Context(), *opts);
  };
  clibase::WithSchemaOutput<VersionOutput>(&cmd->Annotations);
  return cmd;
}

}  // namespace vn::cli
