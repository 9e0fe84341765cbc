/*
 * Builds the version record and prints it as text or JSON. NewCommand ties runVersion to the
 * command; runVersion takes the record from the injected Info, or from VersionInfo when none is
 * set, and hands it to WriteSchemaOutput with a lambda that writes the text form. The search for a
 * newer release follows only in text mode, once the record is written, so its outcome cannot
 * change the record.
 */
#include "cli/internal/cmd/version/version.h"

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/output.h"
#include "cli/command/command.h"
#include "cli/internal/cmd/upgrade/upgrade.h"
#include "cli/internal/selfupdate/release.h"

namespace vn::cmd::version {

namespace {

#if defined(__clang__)
constexpr std::string_view kToolchain = "clang " __clang_version__;
#else
constexpr std::string_view kToolchain = "gcc " __VERSION__;
#endif

}  // namespace

const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  // Built on the first call and shared by later ones, so the returned reference stays valid. The
  // order of the entries is the order of the JSON keys.
  static const F table{
      F::Always("version", &Output::version),
      F::OmitEmpty("commit", &Output::commit),
      F::OmitEmpty("build_date", &Output::build_date),
      F::Always("toolchain_version", &Output::toolchain_version),
      F::Always("dirty", &Output::dirty),
  };
  return table;
}

Output VersionInfo(std::string_view version, std::string_view commit,
                   std::string_view build_date) {
  // No parameter covers dirty: it stays false until a caller sets it on the returned record.
  Output out;
  out.version = version.empty() ? "dev" : std::string(version);
  out.commit = std::string(commit);
  out.build_date = std::string(build_date);
  out.toolchain_version = std::string(kToolchain);
  return out;
}

Status runVersion(clibase::App& app, const Deps& deps, const Context& ctx,
                  const clibase::Options& opts) {
  // Without Info the commit and build date are empty, so the text form shows just the version and
  // the toolchain.
  Output info = deps.Info ? deps.Info() : VersionInfo(app.Version(), "", "");
  std::ostream& out = app.Stdout();
  VN_CHECK_OK(clibase::WriteSchemaOutput(out, opts, info, [&]() -> Status {
    out << "vn version " << info.version << "\n";
    if (!info.commit.empty()) out << "commit: " << info.commit << "\n";
    if (!info.build_date.empty()) out << "built: " << info.build_date << "\n";
    out << "toolchain: " << info.toolchain_version << "\n";
    if (info.dirty) out << "dirty: true\n";
    return Ok();
  }));
  if (opts.JSONOutput()) return Ok();
  // A version that does not parse skips the lookup altogether, and so does an unset
  // LatestKnownRelease.
  if (selfupdate::ParseVersion(info.version) && deps.LatestKnownRelease) {
    std::string latest = deps.LatestKnownRelease(ctx);
    // With v1.2.0 running, a latest of v1.3.0 prints the line, while v1.2.0 or an empty answer
    // prints nothing.
    if (!latest.empty() && selfupdate::NewerVersion(latest, info.version)) {
      std::string hint =
          deps.UpgradeHint ? deps.UpgradeHint() : upgrade::UpgradeHint();
      out << "update: " << latest << " is available; run " << hint << "\n";
    }
  }
  // A failed write leaves its mark on the stream, so one check here covers the text lines above.
  if (!out.good()) return Fail("write version: output stream failed");
  return Ok();
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New("version", "Print CLI version information",
                   clibase::NoArgs("vn version [--format text|json] [--json]"));
  // The closure holds its own copy of the builder, because b ends with NewCommand while the
  // command lives on.
  cmd->Run = [b](command::Command& c, const std::vector<std::string>&) {
    return runVersion(b.app(), b.deps(), c.Context(), b.options());
  };
  // The run reads files and prints; its one wait, the daily lookup of the
  // latest release, starts the signal thread before it blocks.
  cmd->Annotations[std::string(command::kWaitsWatchSignals)] = "true";
  clibase::WithSchemaOutput<Output>(&cmd->Annotations);
  return cmd;
}

}  // namespace vn::cmd::version
