/*
 * Works out which inputs of a command are exempt from the UTF-8 check and runs that check on the
 * rest. CheckTextInput takes the command's path, LocalInputsOf gathers the exempt names for it
 * from the fixed table, and clibase::CheckUTF8Input receives the resulting set together with the
 * arguments.
 */
#include "cli/text_input.h"

#include "cli/clibase/args.h"
#include "core/strings/strings.h"

namespace vn::cli {

namespace {

// Rows add up and none takes a name away: "vn auth use-key" gets key-file from its own row and
// web-url from the "vn auth" row. A name must be spelled as the use line has it, brackets and dots
// included, and a flag goes without its dashes.
constexpr LocalInput kLocalInputs[] = {
    // Commands that only read or write this machine's files and settings.
    {"vn alias", "*"},
    {"vn cache", "*"},
    {"vn checkpoint", "*"},
    {"vn completion", "*"},
    {"vn config", "*"},
    {"vn fork", "*"},
    {"vn help", "*"},
    {"vn hooks", "*"},
    {"vn mount", "*"},
    {"vn rewind", "*"},
    {"vn schema", "*"},
    {"vn unmount", "*"},
    {"vn workspace agent-hook", "*"},
    // Local folders and files, and what goes as contents.
    {"vn auth", "web-url"},
    {"vn auth gen-service-key", "out-dir"},
    {"vn auth mint-service-token", "key"},
    {"vn auth use-key", "key-file"},
    {"vn auto logs", "grep"},
    {"vn auto validate", "[path...]"},
    {"vn browse", "web-url"},
    {"vn codeintel upload", "<file.scip>"},
    {"vn create", "description-file exclude transcript from-cursor"},
    {"vn cs attach-conversation", "transcript from-cursor"},
    {"vn cs create", "description-file exclude transcript from-cursor"},
    {"vn cs edit", "description-file"},
    {"vn cs update", "exclude transcript from-cursor"},
    {"vn fetch", "workspace"},
    {"vn fs", "<local-path> exclude text"},
    // The source of a server import is checked by the command, which alone
    // knows whether it stays here (--local).
    {"vn import", "<source>"},
    {"vn init", "[dir]"},
    {"vn migrate", "token-env token-file"},
    {"vn modify", "exclude transcript from-cursor"},
    {"vn onboard", "dir web-url"},
    {"vn runner install", "container-runtime"},
    {"vn runner start", "container-runtime events-socket"},
    {"vn runner uninstall", "[NAME]"},
    {"vn secret", "<template> output"},
    {"vn skill", "target web-url"},
    {"vn upgrade", "path"},
    {"vn validate", "[path...]"},
    {"vn workspace agent-setup", "config"},
    {"vn workspace delete", "[dir]"},
    {"vn workspace info", "[dir]"},
};

}  // namespace

std::span<const LocalInput> LocalInputTable() { return kLocalInputs; }

std::set<std::string, std::less<>> LocalInputsOf(std::string_view path) {
  std::set<std::string, std::less<>> out;
  for (const LocalInput& row : kLocalInputs) {
    // The blank after the prefix keeps the match to whole words: "vn fs" covers "vn fs upload" but
    // would not cover a path such as "vn fsx".
    if (path != row.command &&
        !(path.starts_with(row.command) &&
          path.substr(row.command.size()).starts_with(' '))) {
      continue;
    }
    for (const std::string& name : strings::Split(row.names, ' ')) {
      out.insert(name);
    }
  }
  // Empty when no row matches, which exempts nothing.
  return out;
}

Status CheckTextInput(const command::Command& cmd,
                      const std::vector<std::string>& args) {
  return clibase::CheckUTF8Input(cmd, args, LocalInputsOf(cmd.CommandPath()));
}

}  // namespace vn::cli
