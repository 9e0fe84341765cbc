/*
 * Finds the latest release, picks a target version, puts it in place of the chosen program file
 * and reports the outcome. RunUpgrade drives this: it checks the environment and flags before it
 * goes to the network, fills one Output as the facts become known, and hands that record to
 * writeUpgrade for text or JSON. With --check it stops there, so nothing is installed, refreshed
 * or asked. Otherwise it refreshes skill files before printing the result and ends with the
 * conversation prompt, which can save a choice in the user config but cannot fail the upgrade.
 */
#include "cli/internal/cmd/upgrade/upgrade.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <istream>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/selfupdate/install.h"
#include "cli/internal/selfupdate/release.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace vn::cmd::upgrade {

namespace {

constexpr auto kUpgradeTimeout = std::chrono::minutes(5);
constexpr auto kDownloadTimeout = std::chrono::seconds(120);
constexpr std::string_view kInstallScriptURL =
    "https://vornwell.com/install.sh";
constexpr std::string_view kHomebrewRemark =
    "(Homebrew no longer gets vn releases)";
// The slashes at both ends make this match whole folder names: /x/Cellar/vornwell/1.0.0/bin/vn
// matches, /x/Cellar/vornwell-extra/bin/vn does not.
constexpr std::string_view kCellar = "/Cellar/vornwell/";

std::string Slashed(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  using O = Output;
  // Built once, on the first call. The booleans are Always fields so that a false is still written
  // out.
  static const F table{F::Always("current", &O::current),
                       F::Always("latest", &O::latest),
                       F::Always("target", &O::target),
                       F::OmitEmpty("path", &O::path),
                       F::Always("upgraded", &O::upgraded),
                       F::Always("up_to_date", &O::up_to_date),
                       F::OmitEmpty("skills_updated", &O::skills_updated)};
  return table;
}

std::string HomebrewMigrationInstruction(bool with_remark) {
  std::string s = "brew uninstall vornwell && curl -fsSL " +
                  std::string(kInstallScriptURL) + " | sh";
  // The Homebrew refusal in RunUpgrade passes false, since its hint already opens with the same
  // remark.
  if (with_remark) s += " " + std::string(kHomebrewRemark);
  return s;
}

bool HomebrewInstalled() {
  auto exe = platform::Executable();
  if (!exe) return false;
  std::string path = *exe;
  // Homebrew links programs from its bin folder into the Cellar, so the link has to be resolved
  // before the search. If that fails, the unresolved path is searched.
  if (auto real = platform::Realpath(path)) path = *real;
  return Slashed(path).find(kCellar) != std::string::npos;
}

std::string UpgradeHint() {
  return HomebrewInstalled() ? HomebrewMigrationInstruction() : "vn upgrade";
}

Status writeUpgrade(clibase::App& app, bool check, const clibase::Options& opts,
                    const Output& out) {
  // JSON is tested before quiet, so a run with both still prints the record.
  if (opts.JSONOutput()) {
    VN_TRY(j, clibase::ToJSON(out));
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  if (out.upgraded) {
    // The verb compares the version before with the one installed: v1.2.0 to v1.2.0 is a
    // reinstall, v1.2.0 to v1.1.0 a downgrade, and dev to v1.2.0 keeps the default.
    std::string verb = "upgraded";
    if (selfupdate::SameVersion(out.current, out.target)) {
      verb = "reinstalled";
    } else if (selfupdate::NewerVersion(out.current, out.target)) {
      verb = "downgraded";
    }
    w << verb << " vn " << out.current << " -> " << out.target << " ("
      << out.path << ")\n";
  } else if (!check) {
    w << "vn " << out.current << " is already installed\n";
  } else if (out.up_to_date) {
    w << "vn " << out.current << " is the latest release\n";
  } else {
    w << "vn " << out.current << " is installed; " << out.latest
      << " is available. Run " << UpgradeHint() << ".\n";
  }
  for (const std::string& p : out.skills_updated) {
    w << "updated vornwell skill (" << p << ")\n";
  }
  // A failed stream write raises no error by default but leaves the stream's state bad, so one
  // test at the end covers the writes above.
  if (!w.good()) return Fail("write upgrade result: output stream failed");
  return Ok();
}

Status RunUpgrade(clibase::App& app, const Context& parent,
                  const clibase::Options& opts, const Flags& flags,
                  const Deps& deps) {
  const clibase::EnvReader getenv = [&app](std::string_view k) {
    return app.Getenv(k);
  };
  if (selfupdate::Disabled(getenv)) {
    return Fail(clibase::UserError(
        "self_update_disabled",
        "self-update is disabled by VN_DISABLE_SELF_UPDATE",
        "Unset VN_DISABLE_SELF_UPDATE or install vn through your internal "
        "package mirror."));
  }
  auto [ctx, cancel] = Context::WithTimeout(parent, kUpgradeTimeout);
  // Runs the cancel function on every return below, so that no error path leaves the timeout
  // context uncancelled.
  struct CancelOnExit {
    CancelFunc f;
    ~CancelOnExit() { f(); }
  } cancel_on_exit{cancel};

  // A version made only of blanks counts as not given. Any other is validated before the first
  // request, so a mistyped 1.2.3 fails as invalid_version without a lookup.
  const std::string wanted(encoding::TrimSpace(flags.version));
  if (!wanted.empty()) {
    if (Status s = selfupdate::ValidateReleaseTag(wanted); !s) {
      return Fail(clibase::UserError("invalid_version",
                                     "invalid release version " +
                                         encoding::Quote(wanted) + ": " +
                                         s.error().Text(),
                                     "Pass a release tag such as v0.4.0."));
    }
  }
  const std::string base_text = selfupdate::ReleasesBaseURL(getenv);
  auto base = selfupdate::ValidateReleaseBaseURL(base_text);
  if (!base) {
    return Fail(clibase::UserError("invalid_download_base",
                                   "invalid release download base " +
                                       encoding::Quote(base_text) + ": " +
                                       base.error().Text(),
                                   "Use an https:// release base URL."));
  }
  httpclient::Client client =
      selfupdate::NewReleaseHTTPClient(kDownloadTimeout, *base);
  VN_TRY(path, selfupdate::ResolveBinaryTarget(flags.path));

  Output out;
  out.path = path;
  // Without --path the target is this program, which knows its own version; for another file
  // BinaryVersion has to find it out.
  out.current = encoding::TrimSpace(flags.path).empty()
                    ? app.Version()
                    : selfupdate::BinaryVersion(ctx, path);
  if (out.current.empty()) out.current = "dev";

  auto latest = selfupdate::LatestReleaseTag(ctx, client, *base);
  if (!latest) {
    return Fail(clibase::UserError(
        "release_lookup_failed",
        "could not find the latest release: " + latest.error().Text(),
        "Check your network, or pass --version <tag>."));
  }
  out.latest = *latest;
  out.target = !wanted.empty() ? wanted : out.latest;
  // A wanted version has already passed this test, so here it guards the tag that the server named
  // as latest.
  if (Status s = selfupdate::ValidateReleaseTag(out.target); !s) {
    return Fail(
        clibase::UserError("invalid_version", "invalid target release tag " +
                                                  encoding::Quote(out.target) +
                                                  ": " + s.error().Text()));
  }
  // With no version asked for, a build newer than the latest release is left alone: v2.0.0 against
  // v1.2.0 counts as up to date. With --version v1.1.0 only an equal version does, so v1.2.0 goes
  // down to v1.1.0.
  out.up_to_date =
      selfupdate::SameVersion(out.current, out.target) ||
      (wanted.empty() && selfupdate::NewerVersion(out.current, out.latest));

  if (flags.check) return writeUpgrade(app, true, opts, out);

  if (!out.up_to_date || flags.force) {
    // Homebrew manages the files in its Cellar, so --force does not get past this. The test looks
    // at the file to be replaced, which --path can make a different one from the running program.
    if (Slashed(path).find(kCellar) != std::string::npos) {
      return Fail(
          clibase::UserError("installed_by_homebrew",
                             "this vn was installed with Homebrew (" + path +
                                 "), which vn no longer supports",
                             "Homebrew no longer gets vn releases: run " +
                                 HomebrewMigrationInstruction(false)));
    }
    if (Status s =
            selfupdate::InstallRelease(ctx, client, base->raw, out.target, path,
                                       deps.ReleasePublicKey, getenv);
        !s) {
      return s;
    }
    out.upgraded = true;
    // The flag now compares the installed version with the latest: installing v1.1.0 while v1.2.0
    // is the latest gives upgraded true and up_to_date false.
    out.up_to_date = selfupdate::SameVersion(out.target, out.latest);
  }
  // Also runs when the program was already current, so a plain upgrade still refreshes the skill
  // files. It has to come before writeUpgrade, which prints the list.
  if (deps.RefreshSkills) out.skills_updated = deps.RefreshSkills(ctx);
  VN_CHECK_OK(writeUpgrade(app, false, opts, out));
  // Comes last because it may wait for an answer, and returns no status, so a choice that cannot
  // be saved does not fail a finished upgrade.
  maybePromptAttachConversation(app, deps, opts);
  return Ok();
}

// The options and environment are tested before deps.Interactive, so a caller that answers true
// there still gets no prompt under CI. Any non-empty CI value counts, even "false".
bool canPromptAttachConversation(clibase::App& app, const Deps& deps,
                                 const clibase::Options& opts) {
  if (opts.quiet || opts.non_interactive || opts.JSONOutput()) return false;
  if (app.Getenv("TERM") == "dumb" || !app.Getenv("CI").empty()) return false;
  if (deps.Interactive) return deps.Interactive();
  return clibase::IsTerminal(app.Stdin());
}

void maybePromptAttachConversation(clibase::App& app, const Deps& deps,
                                   const clibase::Options& opts) {
  // Quiet and JSON runs get neither prompt nor hint, while the other cases that rule out a prompt
  // still get the hint.
  if (opts.quiet || opts.JSONOutput()) return;
  auto cfg = app.ReadPartialUserConfig();
  // A config that cannot be read ends the matter silently, before anything could be written over
  // it.
  if (!cfg || cfg->AttachConversationConfigured()) return;
  std::ostream& err = app.Stderr();
  if (!canPromptAttachConversation(app, deps, opts)) {
    err << "hint: attach scoped coding-agent conversations to changesets by "
           "default with: vn config set attach_conversation true\n";
    return;
  }
  err << "\nAttach scoped coding-agent conversations (Claude Code, Codex, "
         "Cursor, OpenCode, Antigravity) to changesets by default?\n"
      << "  [M] messages only (default \u2014 user & assistant messages, "
         "secrets scrubbed)\n"
      << "  [f] full (messages, tool calls & reasoning, secrets scrubbed)\n"
      << "  [n] no (can enable later via `vn config set attach_conversation "
         "true`)\n"
      << "Choice [M/f/n]: ";
  err.flush();
  std::string line;
  // Input that ends before any text is no answer, so nothing is saved and a later run can ask
  // again. A bare Enter gives an empty line instead, which picks the messages default.
  if (!std::getline(app.Stdin(), line)) return;
  // The typed text keeps its case for the error message, while the lowercased copy is matched: "
  // Full " becomes "Full", then "full".
  const std::string typed(encoding::TrimSpace(line));
  const std::string answer = encoding::ToLowerASCII(typed);
  std::string confirmation;
  if (answer.empty() || answer == "m" || answer == "y" || answer == "msg" ||
      answer == "yes" || answer == "messages") {
    cfg->SetAttachConversation(true);
    cfg->conversation_mode = "messages";
    confirmation =
        "Enabled scoped agent conversation attachment (mode: messages; change "
        "anytime with `vn config set attach_conversation false`).\n";
  } else if (answer == "f" || answer == "full") {
    cfg->SetAttachConversation(true);
    cfg->conversation_mode = "full";
    confirmation =
        "Enabled scoped agent conversation attachment (mode: full; change "
        "anytime with `vn config set attach_conversation false`).\n";
  } else if (answer == "n" || answer == "no" || answer == "off" ||
             answer == "false") {
    // A saved no counts as configured too, so the question does not come back. The conversation
    // mode is left as it was.
    cfg->SetAttachConversation(false);
    confirmation =
        "Skipped automatic agent conversation attachment (enable anytime with "
        "`vn config set attach_conversation true`).\n";
  } else {
    err << "Unrecognized choice " << encoding::Quote(typed)
        << "; leaving attach_conversation unset (configure later with `vn "
           "config set attach_conversation true`).\n";
    return;
  }
  // The confirmation waits until the write succeeds, so the user is not told of a setting that was
  // not saved.
  if (Status s = app.WriteUserConfig(*cfg); !s) {
    err << "warning: could not save attach_conversation config: "
        << s.error().Text() << "\n";
    return;
  }
  err << confirmation;
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options,
                                             Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New(
      "upgrade", "Upgrade vn to the latest release (or --version)",
      clibase::NoArgs("vn upgrade [--check] [--version <tag>] [--force]"));
  cmd->Long = "Download the latest vn release for this platform from " +
              std::string(selfupdate::kBuiltinReleasesBaseURL) +
              ", check it against the release checksums, and replace this vn "
              "with it. --check only reports whether a newer release exists.";
  // The flag parser writes through these pointers after NewCommand has returned. The Run closure
  // shares ownership, which keeps the values alive for as long as the command can run.
  auto flags = std::make_shared<Flags>();
  cmd->Flags().Bool(&flags->check, "check", false,
                    "only report the installed and latest versions");
  cmd->Flags().Bool(&flags->force, "force", false,
                    "reinstall even if the version is already installed");
  cmd->Flags().String(
      &flags->version, "version", "",
      "release tag to install, such as v0.4.0 (default: the latest)");
  cmd->Flags().String(&flags->path, "path", "",
                      "vn binary to replace (default: this one)");
  cmd->Run = [b, flags](command::Command& c, const std::vector<std::string>&) {
    return RunUpgrade(b.app(), c.Context(), b.options(), *flags, b.deps());
  };
  return cmd;
}

}  // namespace vn::cmd::upgrade
