// The patchset commands of the tree: the top-level `modify` and `cs update`,
// their flags and the checks made before the run functions.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/modify.h"
#include "cli/internal/cmd/changeset/submit.h"

namespace vn::cmd::changeset {
namespace {

using command::Command;

constexpr std::string_view kExcludeHelp =
    "exclude matching path or glob from the patchset (repeatable)";

}  // namespace

// Builds the command in two stages: the flags are bound here to one Flags record, and Run, called
// after parsing, reads that record, checks it and hands over to the run functions declared in
// modify.h.
std::unique_ptr<Command> NewModifyCommand(const Builder& b) {
  auto c = b.New("modify", "Create a new patchset for the active changeset");
  clibase::SetArgs(
      *c, clibase::NoArgs("vn modify [--all] [--exclude glob]... [-m title] "
                          "[--local-ci | --no-local-ci] [--sync] "
                          "[--no-update-dependents] [--no-verify] [--submit] "
                          "[--watch-timeout 15m]"));
  c->Long =
      "Create a new patchset for the active changeset from workspace edits. "
      "With --sync, sync onto the latest remote base and upload one patchset "
      "in a single step. With --submit, also submit it: vn modify waits for "
      "required checks that have no result yet (up to --watch-timeout), "
      "submits, and waits for it to land.";
  // Parsed values only. Nothing in here is checked while parsing; Run does that before any work
  // starts.
  struct Flags {
    std::string message, title, timeout;
    bool sync = false, submit = false, no_verify = false, local_ci = false,
         no_local_ci = false, no_update_dependents = false, all = false;
    std::vector<std::string> exclude;
    ConversationAttachOptions conv;
  };
  // Shared ownership because the flag set keeps raw pointers into the record and Run reads it long
  // after this function has returned. The copy captured by Run keeps it alive.
  auto f = std::make_shared<Flags>();
  command::FlagSet& fl = c->Flags();
  fl.String(&f->message, "message", "",
            "new title for the changeset (as vn cs edit --title)")
      .Shorthand = "m";
  fl.String(&f->title, "title", "", "alias for --message");
  fl.Bool(&f->sync, "sync", false,
          "sync workspace onto the latest remote base and upload one patchset");
  fl.Bool(&f->submit, "submit", false,
          "submit the changeset once required checks pass, and wait for it "
          "to land");
  fl.Bool(&f->no_verify, "no-verify", false,
          "skip local .vornwell/hooks.yaml hooks");
  fl.Bool(&f->local_ci, "local-ci", false,
          "run containerized CI checks locally (.vornwell/Dockerfile) and "
          "upload results + logs with the patchset");
  fl.Bool(&f->no_local_ci, "no-local-ci", false,
          "do not attach cached local container check results from vn ci");
  // Kept as text and parsed in Run only with --submit, so a malformed value without --submit is
  // not reported.
  fl.String(&f->timeout, "watch-timeout", "15m",
            "with --submit, how long to wait for required checks and for the "
            "changeset to land");
  fl.Bool(&f->no_update_dependents, "no-update-dependents", false,
          "do not update dependent changesets after modifying");
  fl.Bool(&f->all, "all", false, "snapshot all current workspace edits");
  fl.StringArray(&f->exclude, "exclude", {}, std::string(kExcludeHelp));
  AddConversationFlags(*c, &f->conv);
  // The flag checks come first, so a bad combination fails before a patchset exists.
  c->Run = [b, f](Command& cmd, const std::vector<std::string>&) -> Status {
    VN_CHECK_OK(ValidateConversation(f->conv));
    // --message and --title are two spellings of one value. Changed tells a flag the user gave
    // from one left at its empty default.
    VN_TRY(title, clibase::ReconcileTitleMessageFlags(
                      {"message", f->message, cmd.Flags().Changed("message")},
                      {"title", f->title, cmd.Flags().Changed("title")}));
    Millis timeout{0};
    if (f->submit) {
      // This d is the parsed duration and ends with the block; the d declared further down is the
      // Deps copy.
      VN_TRY(d,
             clibase::ParsePositiveDurationFlag("watch-timeout", f->timeout));
      timeout = std::chrono::duration_cast<Millis>(d);
    }
    VN_TRY(d, b.deps().withExcludePatterns(b.app(), f->exclude));
    // Examples: --submit alone gives LocalCI false and NoLocalCI true; --submit --local-ci gives
    // true and false; neither flag gives false for both.
    d.LocalCI = f->local_ci;
    // A submit right after the patchset needs fresh check results, not the
    // cached ones of an earlier local run.
    d.NoLocalCI = f->no_local_ci || (f->submit && !f->local_ci);
    d.Conversation = f->conv;
    const clibase::Options& opts = b.options();
    // --no-verify holds on every road: with --sync it still skips the hooks
    // of the plain modify that the sync may run.
    Status modified =
        f->sync ? RunStackModifyWithSync(b.app(), cmd.Context(), title,
                                         f->no_update_dependents, f->all,
                                         f->no_verify, d, opts)
                : RunStackModifyWithVerify(b.app(), cmd.Context(), title,
                                           f->no_update_dependents, f->all,
                                           f->no_verify, d, opts);
    // A failed modify also stops the submit. This covers sync_conflicts from --sync, where the
    // patchset is already recorded but still holds conflict markers.
    if (!modified) return modified;
    if (!f->submit) return Ok();
    // Uses the same d as the modify, so the excludes, check settings and conversation options hold
    // for both halves. The timeout was set above, since this line is reached only with --submit.
    return RunStackSubmit(b.app(), cmd.Context(), "", false, "", d, opts, true,
                          timeout);
  };
  return c;
}

// The narrow sibling of modify: it takes no title, sync, hook or submit flags, only excludes and
// the conversation options.
std::unique_ptr<Command> NewCSUpdateCommand(const Builder& b) {
  auto c = b.New("update", "Create a new patchset for the current changeset");
  clibase::SetArgs(*c, clibase::NoArgs("vn cs update [--exclude glob]..."));
  clibase::MarkSchemaExcluded(&c->Annotations);
  struct Flags {
    std::vector<std::string> exclude;
    ConversationAttachOptions conv;
  };
  // Shared with Run for the same lifetime reason as in NewModifyCommand.
  auto f = std::make_shared<Flags>();
  c->Flags().StringArray(&f->exclude, "exclude", {}, std::string(kExcludeHelp));
  AddConversationFlags(*c, &f->conv);
  // Conversation options are checked before the excludes are applied, and both before
  // RunChangesetUpdate starts.
  c->Run = [b, f](Command& cmd, const std::vector<std::string>&) -> Status {
    VN_CHECK_OK(ValidateConversation(f->conv));
    VN_TRY(d, b.deps().withExcludePatterns(b.app(), f->exclude));
    d.Conversation = f->conv;
    return RunChangesetUpdate(b.app(), cmd.Context(), d, b.options());
  };
  return c;
}

}  // namespace vn::cmd::changeset
