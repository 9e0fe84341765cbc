// `vn skill print` and `vn skill install`.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/output.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/skill/skill.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::skill {

// Wires up the skill group and turns the results of its two commands into text or JSON. Both
// register the web address flag through WebURLFlag and read it back through WebBase when they run:
// print then fetches the document and writes it out, while install hands the address, target and
// folders to Install and reports the paths that come back. Flag values sit in shared objects
// captured by the handlers, since parsing fills them after the building functions have returned.
// JSONFields supplies the keys of install's JSON.
const clibase::FieldTable<InstallResult>& InstallResult::JSONFields() {
  using F = clibase::FieldTable<InstallResult>;
  static const F table{F::Always("skill", &InstallResult::skill),
                       F::Always("source_url", &InstallResult::source_url),
                       F::Always("installed", &InstallResult::installed)};
  return table;
}

namespace {

using command::Command;
using Builder = clibase::CommandBuilder<>;

// These usage strings are kept by hand, so a flag added to a command below has to be added here as
// well.
constexpr std::string_view kPrintUsage = "vn skill print [--web-url URL]";
constexpr std::string_view kInstallUsage =
    "vn skill install [--target auto|agents|claude|gemini|cursor|codex|DIR] "
    "[--project] [--web-url URL]";

// Parsing stores through web_url, so the string must live as long as the command's flags. The
// default address is taken when the command is built.
void WebURLFlag(Command& cmd, std::string* web_url, clibase::App& app) {
  cmd.Flags().String(web_url, "web-url", app.DefaultWebURL(),
                     "web app base URL to download SKILL.md from");
}

// The flag's web address; a blank one is the run's default.
std::string WebBase(clibase::App& app, const std::string& web_url) {
  // An explicit --web-url "" replaces the flag's default with a blank, so the default is applied a
  // second time here. A non-blank address is returned as typed, surrounding spaces included.
  if (encoding::TrimSpace(web_url).empty()) return app.DefaultWebURL();
  return web_url;
}

std::unique_ptr<Command> PrintCommand(const Builder& b) {
  auto cmd = b.New("print", "Print the canonical Vornwell SKILL.md to stdout");
  auto web_url = std::make_shared<std::string>();
  WebURLFlag(*cmd, web_url.get(), b.app());
  clibase::SetArgs(*cmd, clibase::NoArgs(std::string(kPrintUsage)));
  cmd->Run = [b, web_url](Command& c,
                          const std::vector<std::string>&) -> Status {
    const clibase::Options& opts = b.options();
    VN_TRY(doc,
           FetchMarkdownConditional(c.Context(), WebBase(b.app(), *web_url), "",
                                    kFetchTimeout));
    // JSON carries the document as one string beside its source address. Text mode adds nothing,
    // not even a final newline, so redirected output matches the fetched content.
    if (opts.JSONOutput()) {
      encoding::Json j = encoding::Json::object();
      j["name"] = std::string(kSkillName);
      j["source_url"] = doc.source_url;
      j["content"] = doc.content;
      return b.app().WriteJSONOutput(opts, j);
    }
    b.app().Stdout() << doc.content;
    b.app().Stdout().flush();
    return Ok();
  };
  return cmd;
}

// The defaults for target and web_url come from the flag registration in InstallCommand, not from
// this struct, so an object made without it has both empty.
struct InstallFlags {
  std::string target;
  bool project = false;
  std::string web_url;
};

std::unique_ptr<Command> InstallCommand(const Builder& b) {
  auto cmd = b.New(
      "install",
      "Install or update the Vornwell Agent Skill in detected coding agent "
      "directories");
  // The aliases run the same handler: updating is simply installing again.
  cmd->Aliases = {"update", "upgrade"};
  cmd->Long =
      "Download the canonical Vornwell SKILL.md from the service's web site "
      "and install it\nso that coding agents (Claude Code, Codex, Cursor, "
      "Gemini/Antigravity, or any\nAgent Skills harness) know the vn "
      "workflows at once.\n\n"
      "With --target auto (default), vn detects existing user-level skill "
      "roots\n(~/.agents, ~/.claude, ~/.gemini, ~/.cursor, ~/.codex) and "
      "installs into each;\nif none exist, it installs into "
      "~/.agents/skills/vornwell/SKILL.md. Pass\n--project to install into "
      "the current directory instead.";
  // The flags point at members of this one object, and the handler's copy of the pointer keeps all
  // three valid until it runs.
  auto f = std::make_shared<InstallFlags>();
  cmd->Flags().String(&f->target, "target", "auto",
                      "harness target: auto, agents, claude, gemini, cursor, "
                      "codex, or a directory path");
  cmd->Flags().Bool(&f->project, "project", false,
                    "install into the current project directory instead of "
                    "user home");
  WebURLFlag(*cmd, &f->web_url, b.app());
  clibase::SetArgs(*cmd, clibase::NoArgs(std::string(kInstallUsage)));
  // The type named here must match what the handler writes as JSON, or the declared schema and the
  // real output would drift apart.
  clibase::WithSchemaOutput<InstallResult>(&cmd->Annotations);
  cmd->Run = [b, f](Command& c, const std::vector<std::string>&) -> Status {
    const clibase::Options& opts = b.options();
    // Install receives both the home and the current directory along with the project flag, so the
    // choice between them is made there.
    VN_TRY(res, Install(c.Context(), b.app().HomeDir(), b.app().Cwd(),
                        f->target, f->project, WebBase(b.app(), f->web_url)));
    // Tested before quiet, so a script that sets both still gets its JSON.
    if (opts.JSONOutput()) return clibase::WriteJSONOutput(b.app(), opts, res);
    if (opts.quiet) return Ok();
    // Prints one line per path, as an automatic target can match several agent directories; an
    // empty list prints nothing.
    for (const std::string& p : res.installed) {
      b.app().Stdout() << fmt::format("installed vornwell skill to {}\n", p);
    }
    return Ok();
  };
  return cmd;
}

}  // namespace

// The builder is a local passed by reference to the two helpers. Their handlers keep copies of it,
// so it may go away when this function returns.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const Builder b(std::move(app), options);
  auto group = b.New(
      "skill", "Install or print the official Vornwell Agent Skill (SKILL.md)");
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("skill", [&cmd] { (void)cmd.Help(); });
  };
  group->AddCommand(PrintCommand(b));
  group->AddCommand(InstallCommand(b));
  return group;
}

}  // namespace vn::cmd::skill
