// The commands `log`, `show` and `diff`: use lines, argument rules, flags and
// the checks made before a run.
#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/history/history.h"
#include "core/strings/strings.h"

namespace vn::cmd::history {

namespace {

using command::Command;
using Builder = clibase::CommandBuilder<Deps>;

// Builds the three commands and turns parsed flags into calls on the history code. Each factory
// binds its flags to fields of a heap object held by a shared_ptr, and the command's Run lambda
// captures that pointer together with a copy of the builder. Parsing therefore has to fill the
// object before Run reads it. Run then checks how the arguments combine, copies the values into a
// fresh options struct and hands over to RunCommitLog, RunShow, RunDiff or RunDiffAgainst, whose
// Status it returns.
constexpr std::string_view kLogUsage =
    "vn log [-- <path>] [--slice slice|account:slice] [--limit 20]";
constexpr std::string_view kShowUsage =
    "vn show <commit-id-or-prefix|changeset>";

std::unique_ptr<Command> NewLog(const Builder& b) {
  auto cmd = b.New("log [-- <path>]", "List native commits",
                   clibase::MaxArgs(1, std::string(kLogUsage)));
  // The run asks the server once and waits only in that call.
  cmd->Annotations[std::string(command::kWaitsWatchSignals)] = "true";
  // The flags write through raw pointers into this object after NewLog has returned, so it cannot
  // live on the stack. The copy of the pointer inside Run keeps it alive as long as the command.
  auto lo = std::make_shared<CommitLogOptions>();
  command::FlagSet& f = cmd->Flags();
  f.Int(&lo->Limit, "limit", 20, "maximum commits to list").Shorthand = "n";
  f.String(&lo->Path, "path", "",
           "absolute path, or workspace-relative path inside a workspace");
  f.String(&lo->Slice, "slice", "",
           "slice to filter commits, defaults to workspace slice or personal "
           "home slice");
  f.String(&lo->PageToken, "page-token", "",
           "opaque pagination token from a previous log");
  f.Bool(&lo->NoFollowMoves, "no-follow-moves", false,
         "show literal path history without following moves");
  f.Bool(&lo->Follow, "follow", false,
         "follow file or directory identity across moves");
  f.Bool(&lo->All, "all", false,
         "list all readable history instead of defaulting to a slice");
  f.Bool(&lo->Full, "full", false, "show full native commit ids");
  f.Bool(&lo->Oneline, "oneline", false, "use the default one-line format");
  f.Bool(&lo->NameOnly, "name-only", false,
         "show only changed path names under each commit");
  f.Bool(&lo->Stat, "stat", false,
         "show a compact changed-path summary under each commit");
  f.Bool(&lo->Patch, "patch", false, "show patches for each commit").Shorthand =
      "p";
  cmd->Run = [b, lo](Command& c,
                     const std::vector<std::string>& args) -> Status {
    // A --path of nothing but spaces counts as not given, so it may stand beside a positional
    // path, which then wins.
    if (!args.empty() && !strings::Trim(lo->Path).empty()) {
      return Fail(clibase::UserError(
          "invalid_args", "path was provided twice",
          "Pass either vn log -- <path> or vn log --path <path>."));
    }
    // The run gets its own copy, so that putting the positional path into it leaves the flag
    // storage as it was parsed.
    CommitLogOptions run = *lo;
    if (!args.empty()) run.Path = args[0];
    // No flag sets this field; a run started from the command line turns it on here.
    run.IncludeScope = true;
    return RunCommitLog(b.app(), c.Context(), b.deps(), b.options(), run);
  };
  return cmd;
}

std::unique_ptr<Command> NewShow(const Builder& b) {
  auto cmd = b.New("show <commit-id-or-prefix|changeset>",
                   "Show a native commit, or a changeset",
                   clibase::ExactArgs(1, std::string(kShowUsage)));
  // The run waits in its calls to the server, and for the threads that make
  // them (a diff's two sides), which themselves wait only in their calls.
  cmd->Annotations[std::string(command::kWaitsWatchSignals)] = "true";
  cmd->Long =
      "Show a native commit by id or prefix. When no commit matches, or the id "
      "starts with cs_, vn show shows the changeset with that id or handle "
      "instead (as vn cs show).";
  auto so = std::make_shared<CommitShowOptions>();
  // The line count has its own storage because the options take a DiffContext, which can be worked
  // out from the number and the command only once the flags are parsed.
  auto unified = std::make_shared<int>(3);
  command::FlagSet& f = cmd->Flags();
  f.Bool(&so->Full, "full", false, "show full native commit ids");
  f.Bool(&so->NameOnly, "name-only", false, "show only changed path names");
  f.Bool(&so->Stat, "stat", false, "show a compact changed-path summary");
  f.Bool(&so->Patch, "patch", false, "show the commit patch").Shorthand = "p";
  clibase::AddDiffContextFlag(*cmd, unified.get());
  cmd->Run = [b, so, unified](Command& c,
                              const std::vector<std::string>& args) -> Status {
    CommitShowOptions run = *so;
    run.DiffContext = clibase::DiffContextFromFlag(c, *unified);
    // args[0] is there because ExactArgs(1) refuses a call with no argument or with more than one.
    return RunShow(b.app(), c.Context(), args[0], b.options(), b.deps(), run);
  };
  return cmd;
}

std::unique_ptr<Command> NewDiff(const Builder& b) {
  auto cmd =
      b.New("diff [commit-or-changeset] [commit-id-or-prefix] [-- path...]",
            "Show workspace, changeset, or commit diffs");
  // Raw flag values. A blank from, to or against means the flag was not given, which is why the
  // checks trim them before testing.
  struct Flags {
    std::string from, to, against;
    bool name_only = false, stat = false;
    int unified = 3;
  };
  auto fl = std::make_shared<Flags>();
  command::FlagSet& f = cmd->Flags();
  f.String(&fl->from, "from", "", "patchset number or id to diff from");
  f.String(&fl->to, "to", "", "patchset number or id to diff to");
  f.String(&fl->against, "against", "",
           "compare overlapping paths against another open changeset");
  f.Bool(&fl->name_only, "name-only", false, "show only changed path names");
  f.Bool(&fl->stat, "stat", false, "show a compact changed-path summary");
  clibase::AddDiffContextFlag(*cmd, &fl->unified);
  cmd->Run = [b, fl](Command& c,
                     const std::vector<std::string>& args) -> Status {
    // The position of "--" has to be passed on, since args alone no longer shows it. With it the
    // split is by position, without it by the look of each argument.
    VN_TRY(split, SplitDiffArgs(args, c.ArgsLenAtDash()));
    VN_TRY(paths, CleanPathFilters(b.app(), split.paths));
    // The fields are filled by position, so their order must match DiffRun. The cleaned paths
    // select files, while the last field keeps them as typed for the check on filters that match
    // nothing. The --from value is not part of it and is passed to RunDiff separately.
    DiffRun run{b.deps(),
                b.options(),
                std::move(paths),
                fl->to,
                fl->name_only,
                fl->stat,
                clibase::DiffContextFromFlag(c, fl->unified),
                split.paths};
    if (!strings::Trim(fl->against).empty()) {
      // An argument that SplitDiffArgs did not take for a reference has landed in split.paths, so
      // it is refused here too, even when it was meant as the source changeset.
      if (split.refs.size() > 1 || !split.paths.empty() ||
          !strings::Trim(fl->from).empty() || !strings::Trim(fl->to).empty()) {
        return Fail(clibase::UserError(
            "invalid_args",
            "--against takes at most one source changeset and cannot be "
            "combined with --from/--to or path filters",
            "Usage: vn diff [changeset] --against <other-changeset>"));
      }
      // With no reference the source is passed as an empty string, so RunDiffAgainst has to handle
      // that case.
      return RunDiffAgainst(b.app(), c.Context(),
                            split.refs.empty() ? "" : split.refs[0],
                            fl->against, fl->name_only, run);
    }
    return RunDiff(b.app(), c.Context(), split.refs, fl->from, run);
  };
  return cmd;
}

}  // namespace

std::vector<std::unique_ptr<command::Command>> NewCommands(
    std::shared_ptr<clibase::App> app, const clibase::Options& options,
    Deps deps) {
  // This builder is local, but the Run lambdas hold copies of it, so the returned commands do not
  // depend on it.
  const Builder b(std::move(app), options, std::move(deps));
  std::vector<std::unique_ptr<Command>> out;
  out.push_back(NewLog(b));
  out.push_back(NewShow(b));
  out.push_back(NewDiff(b));
  return out;
}

}  // namespace vn::cmd::history
