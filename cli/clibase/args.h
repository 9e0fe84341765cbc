// Shared argument rules, so every command words the same failures the same way:
// positional-argument counts, a group command run without a subcommand,
// positive durations and integers, two synonymous flags given together, and
// texts that must be UTF-8 to be sent.
#ifndef VN_CLI_CLIBASE_ARGS_H_
#define VN_CLI_CLIBASE_ARGS_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/options.h"
#include "core/base/error.h"
#include "core/encoding/duration.h"

namespace vn::command {
class Command;
}  // namespace vn::command

namespace vn::clibase {

// A positional-argument check run before a command's action. usage is the full
// command line the command expects ("vn account choose-username <username>").
using ArgsCheck =
    std::function<vn::Status(const std::vector<std::string>& args)>;
ArgsCheck NoArgs(std::string usage);
ArgsCheck ExactArgs(int n, std::string usage);
ArgsCheck MinArgs(int n, std::string usage);
ArgsCheck MaxArgs(int n, std::string usage);
ArgsCheck RangeArgs(int min, int max, std::string usage);

// Installs a check as a command's positional-argument rule (the command
// framework's PositionalArgs takes the command as well).
template <typename Command>
void SetArgs(Command& cmd, ArgsCheck check) {
  cmd.Args = [check = std::move(check)](const Command&,
                                        const std::vector<std::string>& args) {
    return check(args);
  };
}

// A text a command sends travels in one of the wire's string fields, which
// hold UTF-8 only: "invalid_utf8" naming what ("argument <name>", "--title",
// a file, "the value of CI_TOKEN") when it is not. The text itself is never
// repeated, since it may be a secret. Binary contents go in bytes fields and
// are not checked. An empty hint gives the general one.
vn::Status RequireUTF8(std::string_view what, std::string_view text,
                       std::string_view hint = "");

// The names of the positional arguments in a use line: its words in <> or
// [], leaving out the flags it shows and their values ("--url <https-url>").
std::vector<std::string> ArgumentNames(std::string_view use);

// Checks the arguments of a command about to run and the values of its own
// text flags with RequireUTF8, naming each argument by its use-line name. The
// arguments and flags in local (use-line names such as "<local-path>", flag
// names such as "exclude") stay on this machine or go as contents, and are
// not checked; "*" in local leaves everything unchecked.
vn::Status CheckUTF8Input(const command::Command& cmd,
                          const std::vector<std::string>& args,
                          const std::set<std::string, std::less<>>& local);

// The action of a group command run alone ("account", "slice"): prints its help
// through print_help, then fails with "missing_subcommand".
vn::Status RequireSubcommand(std::string_view path,
                             const std::function<void()>& print_help);

// A positive Go duration ("10s", "2m", "500ms"); "invalid_duration" otherwise.
vn::Result<vn::encoding::Duration> ParsePositiveDurationFlag(
    std::string_view flag, std::string_view value);
// A positive decimal integer ("+3" included); "invalid_args" otherwise.
vn::Result<int64_t> ParsePositiveIntArg(std::string_view name,
                                        std::string_view value);

// One value of two synonymous flags (--message and --title): both set with
// different values fails; only the second set gives it; otherwise the first.
struct FlagValue {
  std::string_view name;
  std::string_view value;
  bool set = false;
};
vn::Result<std::string> ReconcileTitleMessageFlags(const FlagValue& first,
                                                   const FlagValue& second);

// The context-lines flag of diff-printing commands: --unified/-U, default 3,
// bound to target.
void AddDiffContextFlag(command::Command& cmd, int* target);
// The setting of cmd's --unified flag: the value when the user gave the flag.
DiffContext DiffContextFromFlag(const command::Command& cmd, int value);

}  // namespace vn::clibase

#endif  // VN_CLI_CLIBASE_ARGS_H_
