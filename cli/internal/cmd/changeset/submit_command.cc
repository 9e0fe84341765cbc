// The submitting commands of the tree: `cs submit` and the top-level
// `submit`, their flags and the checks made before the run functions.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/clibase/args.h"
#include "cli/internal/cmd/changeset/submit.h"

namespace vn::cmd::changeset {
namespace {

using command::Command;

// The flags both submit commands share, bound to one record per command.
struct SubmitFlags {
  // Stored in the negative as the flag is spelled; both commands invert it when they pass it on as
  // wait.
  bool no_watch = false;
  bool wait_all = false;
  // Kept as text while the flags are parsed; Prepare turns it into a duration when the command
  // runs.
  std::string watch_timeout;
  std::vector<std::string> override_checks;
  std::string override_reason;
};

// Binds the flags to the addresses of the record's fields, so the record has to live as long as
// the command can still parse its flags.
void AddSubmitFlags(Command& c, SubmitFlags* f) {
  c.Flags().Bool(&f->no_watch, "no-watch", false,
                 "return after submit is accepted without waiting for publish");
  c.Flags().Bool(&f->wait_all, "wait-all", false,
                 "wait for all in-flight required checks to finish before "
                 "reporting failures");
  c.Flags().String(&f->watch_timeout, "watch-timeout", "15m",
                   "maximum time to wait for required checks that have not "
                   "reported, and for publish");
  c.Flags().StringArray(&f->override_checks, "override-check", {},
                        "account-admin override for a specific required check "
                        "on this submit (repeatable)");
  c.Flags().String(&f->override_reason, "override-reason", "",
                   "optional audit reason recorded with --override-check");
}

// The timeout (parsed also with --no-watch) and the record with the flags'
// settings.
Result<std::pair<Millis, Deps>> Prepare(const SubmitFlags& f, Deps deps) {
  // A value the parser rejects ends the command here, before any run function is called. The
  // default "15m" takes the same path and becomes 900000 ms.
  VN_TRY(timeout,
         clibase::ParsePositiveDurationFlag("watch-timeout", f.watch_timeout));
  // deps is this function's own copy, so the settings hold for this run only and don't reach the
  // builder's record.
  deps.WaitAllChecks = f.wait_all;
  deps.OverrideChecks = f.override_checks;
  deps.OverrideReason = f.override_reason;
  // The cast drops any part of the duration below one millisecond.
  return std::pair{std::chrono::duration_cast<Millis>(timeout),
                   std::move(deps)};
}

// An empty result stands for "no changeset named", which the run functions receive as an empty
// selector. The argument limit set on both commands means there is no second argument to lose.
std::string FirstArg(const std::vector<std::string>& args) {
  return args.empty() ? std::string() : args[0];
}

}  // namespace

// Builds the command that handles one changeset. The positional argument and the flags are read
// only when Run is called, after parsing, and go to RunChangesetSubmit.
std::unique_ptr<Command> NewCSSubmitCommand(const Builder& b) {
  auto c = b.New("submit [changeset]", "Submit the current changeset");
  clibase::SetArgs(
      *c, clibase::MaxArgs(1,
                           "vn cs submit [changeset] [--no-watch] [--wait-all] "
                           "[--watch-timeout 15m] [--override-check <check>] "
                           "[--override-reason <reason>]"));
  clibase::MarkSchemaExcluded(&c->Annotations);
  // Shared ownership, because the flags hold raw pointers into the record and Run reads it after
  // this function has returned; the copy captured by Run keeps it alive.
  auto f = std::make_shared<SubmitFlags>();
  AddSubmitFlags(*c, f.get());
  c->Run = [b, f](Command& cmd,
                  const std::vector<std::string>& args) -> Status {
    VN_TRY(prepared, Prepare(*f, b.deps()));
    return RunChangesetSubmit(b.app(), cmd.Context(), FirstArg(args),
                              !f->no_watch, prepared.first, prepared.second,
                              b.options());
  };
  return c;
}

// Adds the tree flags to the shared ones and hands everything to RunStackSubmit, which chooses
// between one changeset, the active path and a tree or subtree.
std::unique_ptr<Command> NewSubmitCommand(const Builder& b) {
  auto c = b.New("submit [changeset]",
                 "Submit the active changeset or dependent changesets");
  clibase::SetArgs(
      *c, clibase::MaxArgs(1,
                           "vn submit [changeset] [--stack | "
                           "--with-dependencies] [--subtree changeset] "
                           "[--no-watch] [--wait-all] [--override-check "
                           "<check>] [--override-reason <reason>]"));
  // These flags exist only on this command, so they have their own record, kept alive by Run's
  // capture like the shared one.
  struct TreeFlags {
    bool stack = false;
    bool with_dependencies = false;
    std::string subtree;
  };
  auto t = std::make_shared<TreeFlags>();
  c->Flags().Bool(&t->stack, "stack", false,
                  "submit the entire stack together (alias for "
                  "--with-dependencies)");
  c->Flags().Bool(&t->with_dependencies, "with-dependencies", false,
                  "submit dependent changesets together");
  // Stays empty when the flag isn't given, and is passed on in that form.
  c->Flags().String(&t->subtree, "subtree", "",
                    "submit one dependency subtree");
  auto f = std::make_shared<SubmitFlags>();
  AddSubmitFlags(*c, f.get());
  c->Run = [b, f, t](Command& cmd,
                     const std::vector<std::string>& args) -> Status {
    VN_TRY(prepared, Prepare(*f, b.deps()));
    // Either spelling of the whole-tree flag is enough: --stack alone gives true. Here wait and
    // the timeout come last, unlike in RunChangesetSubmit, where they precede deps.
    return RunStackSubmit(b.app(), cmd.Context(), FirstArg(args),
                          t->with_dependencies || t->stack, t->subtree,
                          prepared.second, b.options(), !f->no_watch,
                          prepared.first);
  };
  return c;
}

}  // namespace vn::cmd::changeset
