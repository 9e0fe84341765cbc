// `vn intent`, `vn intent list` and `vn intent clear`.
#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/typed_path.h"
#include "contracts/intents/intents.h"
#include "core/encoding/quote.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::intent {

// The table is built on the first call and the same object is returned by reference after that.
// Each entry ties a JSON key to a member pointer, so renaming a member leaves the key that scripts
// read unchanged, while editing the string changes the output.
const clibase::FieldTable<PathIntentOutput>& PathIntentOutput::JSONFields() {
  using F = clibase::FieldTable<PathIntentOutput>;
  using O = PathIntentOutput;
  static const F table{
      F::Always("id", &O::id),
      F::Always("slice", &O::slice),
      F::OmitEmpty("slice_id", &O::slice_id),
      F::Always("subject_id", &O::subject_id),
      F::OmitEmpty("username", &O::username),
      F::OmitEmpty("controller_subject_id", &O::controller_subject_id),
      F::OmitEmpty("controller_username", &O::controller_username),
      F::Always("pattern", &O::pattern),
      F::OmitEmpty("message", &O::message),
      F::OmitEmpty("changeset_id", &O::changeset_id),
      F::Always("expires_at", &O::expires_at),
      F::OmitEmpty("created_at", &O::created_at),
      F::OmitEmpty("overlap_warnings", &O::overlap_warnings)};
  return table;
}

// A null p gives an output whose fields are all empty. overlap_warnings is not set for any input,
// because the warnings are gathered by the client; runIntentCreate adds them afterwards.
PathIntentOutput pathIntentFromProto(const v1::PathIntent* p) {
  PathIntentOutput o;
  if (p == nullptr) return o;
  o.id = p->id();
  // Without a slice in the message the label stays empty, while slice_id is copied either way.
  if (p->has_slice()) o.slice = clibase::SliceRefLabel(&p->slice());
  o.slice_id = p->slice_id();
  o.subject_id = p->subject_id();
  o.username = p->username();
  o.controller_subject_id = p->controller_subject_id();
  o.controller_username = p->controller_username();
  o.pattern = p->pattern();
  o.message = p->message();
  o.changeset_id = p->changeset_id();
  o.expires_at = p->expires_at();
  o.created_at = p->created_at();
  return o;
}

namespace {

using command::Command;

// Keyed by RPC status code and built once, on first use. kFailedPrecondition and kAborted share
// one conflict text, so a closed slice or changeset reads the same whichever of the two codes the
// server picks.
const clibase::DomainErrorOverrides& IntentErrorOverrides() {
  static const clibase::DomainErrorOverrides kOverrides = [] {
    const std::string conflict =
        "Ensure the target slice and linked changeset are open and writable.";
    clibase::DomainErrorOverrides o;
    o[rpc::Code::kInvalidArgument] = {
        "invalid_intent", "",
        "Check pattern syntax, slice bounds, and --for duration (max 7d).",
        nullptr};
    o[rpc::Code::kPermissionDenied] = {
        "", "",
        "Creating intents requires contributor access; clearing requires "
        "owning the intent or slice admin.",
        nullptr};
    o[rpc::Code::kNotFound] = {
        "", "", "Check the slice reference or intent ID.", nullptr};
    o[rpc::Code::kFailedPrecondition] = {"conflict", "", conflict, nullptr};
    o[rpc::Code::kAborted] = {"conflict", "", conflict, nullptr};
    return o;
  }();
  return kOverrides;
}

// The create, list and delete calls in this file pass their failures through here, so the same
// status code gets the same hint in each subcommand. A new intent call should do so too.
Error intentRPCError(const Error& err) {
  return clibase::WithDomainErrorHints(err, IntentErrorOverrides());
}

// An intent may name a file not made yet, so a literal path that names
// nothing stays allowed; but one typed from a subfolder, which read from
// there names a file of the workspace, is refused with that reading.
Status CheckNotMisreadPath(clibase::App& app, clibase::Session& s,
                           std::string_view typed, std::string_view pattern) {
  const std::string text = strings::Trim(typed);
  // A text with glob characters stands for a set of paths, so there is no single file to look up
  // and the check does not apply.
  if (text.find_first_of("*?[{") != std::string::npos) return Ok();
  // A text that starts at "." or ".." was read from the current folder.
  if (text == "." || text == ".." || text.starts_with("./") ||
      text.starts_with("../"))
    return Ok();
  // Outside a workspace there is no root to compare the two readings against, so the text is
  // accepted as typed.
  auto root = app.Workspace().WorkspaceRoot();
  if (!root) return Ok();
  // Takes a path that begins with "/", which substr(1) drops: "/src/a.cc" is looked up as src/a.cc
  // under the root. The disk is asked first, so a file that is there, even if not committed, needs
  // no lookup in the commit. A failed commit lookup comes back as an error, not as "does not
  // exist".
  auto names = [&](std::string_view global) -> Result<bool> {
    if (platform::Lstat(platform::Join(*root, global.substr(1)))) return true;
    return worktree::PathExistsAtCommit(s.Ctx(), s.Repository(), "", global);
  };
  // Example: in the folder src under the root, typing billing/a.cc gives the pattern
  // /billing/a.cc, while the reading from the current folder is /src/billing/a.cc. At the root
  // itself both readings are the same and there is nothing to check.
  const std::string here = worktree::FromCurrentFolder(text, app.Cwd(), *root);
  if (here.empty()) return Ok();
  const std::string there = paths::Clean("/" + here);
  if (there == pattern) return Ok();
  // The reading from the root goes first and wins if it names something, even when the other
  // reading would too. Only when it names nothing and the other does is the text refused; when
  // neither does, it is taken as a file still to be made.
  VN_TRY(found, names(pattern));
  if (found) return Ok();
  VN_TRY(misread, names(there));
  if (!misread) return Ok();
  return Fail(worktree::PathNotFoundError(text, "in the workspace",
                                          worktree::ReadFromRootHint(here)));
}

// This is the local clock, while the expiry times come from the server. With a clock running 5
// minutes ahead, a fresh 2-hour intent shows as having about 115 minutes left.
encoding::Time NowUTC() {
  return encoding::Time::FromSystem(platform::Now()).UTC();
}

// The time left until an RFC 3339 expiry; an unreadable one counts as the
// zero time.
std::string TimeLeft(std::string_view expires_at) {
  encoding::Time t =
      encoding::ParseRFC3339(expires_at).value_or(encoding::Time());
  return intents::FormatRemaining(t.Sub(NowUTC()));
}

// The state of the workspace at the working directory; empty outside one or
// when .vn/state.json is missing.
Result<workspace::State> readWorkspaceState(clibase::App& app) {
  VN_TRY(root, workspace::FindRoot(app.Cwd()));
  workspace::State st;
  Status s = workspace::ReadJSONFile(
      platform::Join(platform::Join(root, ".vn"), "state.json"), &st);
  // Only a missing file counts as empty state. Any other read failure is returned, so the caller
  // can tell "no state yet" from "could not read it".
  if (!s && !platform::IsNotExist(s.error())) return Fail(s.error());
  return st;
}

// A slice given as text wins and is resolved through the session. Otherwise the workspace config
// supplies the account and slice, and both must be non-blank. Used for list and for clear --all,
// where no pattern could name the slice.
Result<v1::SliceRef> resolveIntentSliceRef(clibase::App& app,
                                           clibase::Session& s,
                                           std::string_view text) {
  if (!strings::Trim(text).empty())
    return s.ResolveSliceRef(strings::Trim(text), false);
  // A config that can't be read is treated like one without a slice: both fall through to the
  // slice_required error below.
  if (auto cfg = app.ReadWorkspaceConfig();
      cfg && !strings::Trim(cfg->account).empty() &&
      !strings::Trim(cfg->slice).empty()) {
    v1::SliceRef ref;
    ref.set_account(cfg->account);
    ref.set_slice(cfg->slice);
    return ref;
  }
  return Fail(clibase::UserError(
      "slice_required", "slice is required outside a workspace",
      "Pass <account>/<slice> or --slice <account/slice>, or run inside a "
      "slice checkout."));
}

// Flag values as typed; runIntentCreate trims and parses them. The subcommands list and clear read
// only slice from here.
struct CreateFlags {
  std::string slice;
  std::string lifetime;
  std::string message;
  std::string changeset;
};

// Lets the warning code, which expects an AuthContextFunc, use the credentials of an open session.
// The config passed to the callback is ignored because the session already knows its user. The
// lambda keeps the raw pointer s, so the session must outlive the call. A null s gives no
// warnings.
std::vector<OverlapWarningOutput> SessionPatternWarnings(
    const Context& ctx, clibase::Session* s, const v1::SliceRef& slice,
    std::string_view pattern, const std::vector<std::string>& exclude) {
  if (s == nullptr) return {};
  AuthContextFunc auth = [s](const Context& c, const workspace::UserConfig&) {
    return s->AuthCtx(c);
  };
  return CollectPatternOverlapWarnings(ctx, auth, s->Conn(), s->Config(),
                                       &slice, pattern, exclude);
}

// Arguments and the duration are checked before a session is opened, so a typing mistake costs no
// server call. Inside the session the target is resolved and checked, warnings are gathered, and
// only then is the intent created; an error before that point leaves nothing on the server.
Status runIntentCreate(clibase::App& app, const Context& ctx,
                       const std::vector<std::string>& args,
                       const CreateFlags& f, const clibase::Options& opts) {
  if (args.empty()) {
    return Fail(clibase::UserError(
        "intent_pattern_required", "path or glob pattern is required",
        "Usage: vn intent '<account>/<slice>/<glob>' [--for 2h] [-m "
        "\"reason\"] [--changeset <id>], or run vn intent list / vn intent "
        "clear."));
  }
  if (args.size() > 1) {
    return Fail(clibase::UserError(
        "unexpected_arguments",
        fmt::format("vn intent takes 1 pattern argument, got {}", args.size()),
        "Quote glob patterns so your shell does not expand them: vn intent "
        "'src/billing/**' -m \"reason\"."));
  }
  // Used when --for is given a blank value; leaving the flag out gives "2h" from its own default
  // in NewCommand. Keep the two equal.
  std::chrono::nanoseconds ttl = std::chrono::hours(2);
  if (!strings::Trim(f.lifetime).empty()) {
    auto d = intents::ParseDuration(strings::Trim(f.lifetime));
    if (!d) {
      return Fail(clibase::UserError(
          "invalid_duration", d.error().message(),
          "Pass a positive duration up to 7d, such as 30m, 2h, or 1d."));
    }
    ttl = *d;
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // The next check needs both the argument as typed and the pattern resolved from it, so it runs
    // before NormalizePattern.
    VN_TRY(target, ResolveIntentTarget(app, s, f.slice, args[0]));
    VN_CHECK_OK(CheckNotMisreadPath(app, s, args[0], target.pattern));
    auto pattern = intents::NormalizePattern(target.pattern);
    if (!pattern) {
      return Fail(clibase::UserError(
          "invalid_intent_pattern", pattern.error().message(),
          "Pass a slice-relative glob (e.g. 'src/billing/**') or "
          "'<account>/<slice>/<glob>'."));
    }
    // Changesets that must not be reported as overlaps, since they are the caller's own work: the
    // one named by --changeset or, without that flag, the workspace's current one.
    std::vector<std::string> own;
    const std::string linked = strings::Trim(f.changeset);
    if (!linked.empty()) {
      own.push_back(linked);
    } else if (auto st = readWorkspaceState(app);
               st && !st->current_changeset_id.empty()) {
      // The current changeset belongs to the workspace's slice, so it is left out only if that is
      // also the target. From a checkout of acme/payment, an intent on acme/search excludes
      // nothing.
      auto cfg = app.ReadWorkspaceConfig();
      if (cfg && cfg->account == target.slice.account() &&
          cfg->slice == target.slice.slice()) {
        // This only silences warnings. The intent is not linked to the current changeset, because
        // the request below carries the --changeset value alone.
        own.push_back(st->current_changeset_id);
      }
    }
    // Gathered before the create call, so that the new intent can't turn up as an overlap with
    // itself.
    std::vector<OverlapWarningOutput> warnings =
        SessionPatternWarnings(s.Ctx(), &s, target.slice, *pattern, own);
    v1::CreatePathIntentRequest req;
    *req.mutable_slice() = target.slice;
    req.set_pattern(*pattern);
    req.set_message(strings::Trim(f.message));
    // The request counts whole seconds: 2h becomes 7200, and duration_cast drops any fraction of a
    // second.
    req.set_ttl_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(ttl).count());
    req.set_changeset_id(linked);
    auto created = s.Changeset().CreatePathIntent(s.Ctx(), req);
    if (!created) return Fail(intentRPCError(created.error()));
    // Built from the server's reply and not from the request, so the ID, pattern and expiry shown
    // are those the server returned.
    PathIntentOutput out = pathIntentFromProto(created->get());
    out.overlap_warnings = std::move(warnings);
    // JSON is tested before quiet, so asking for both still prints the JSON, warnings included.
    // Quiet alone hides the warnings as well as the confirmation; the intent exists by then in
    // either case.
    if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
    if (opts.quiet) return Ok();
    const std::string label = clibase::SliceRefLabel(&target.slice);
    const std::string left = TimeLeft(out.expires_at);
    if (out.message.empty()) {
      app.Stdout() << fmt::format("declared intent {} on {} ({}, {} left)\n",
                                  out.id, out.pattern, label, left);
    } else {
      app.Stdout() << fmt::format(
          "declared intent {} on {} ({}, {} left): {}\n", out.id, out.pattern,
          label, left, encoding::Quote(out.message));
    }
    PrintOverlapWarnings(app.Stdout(), out.overlap_warnings);
    return Ok();
  });
}

Status runIntentList(clibase::App& app, const Context& ctx,
                     std::string_view slice_text,
                     const clibase::Options& opts) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(slice, resolveIntentSliceRef(app, s, slice_text));
    v1::ListPathIntentsRequest req;
    *req.mutable_slice() = slice;
    auto resp = s.Changeset().ListPathIntents(s.Ctx(), req);
    if (!resp) return Fail(intentRPCError(resp.error()));
    const v1::ListPathIntentsResponse& r = **resp;
    // The server's own name for the slice is preferred. The requested one stands in when the reply
    // has no slice or one with a blank account.
    const std::string label = r.has_slice() && !r.slice().account().empty()
                                  ? clibase::SliceRefLabel(&r.slice())
                                  : clibase::SliceRefLabel(&slice);
    std::vector<PathIntentOutput> list;
    for (const v1::PathIntent& p : r.intents())
      list.push_back(pathIntentFromProto(&p));
    if (opts.JSONOutput()) {
      // Starting from an explicit array makes a slice without intents print an empty list under
      // "intents", so readers can loop over it without a special case.
      encoding::Json items = encoding::Json::array();
      for (const auto& p : list) items.push_back(p);
      encoding::Json j = encoding::Json::object();
      j["intents"] = std::move(items);
      j["slice"] = label;
      return app.WriteJSONOutput(opts, j);
    }
    if (opts.quiet) return Ok();
    if (list.empty()) {
      app.Stdout() << fmt::format("no active path intents on {}\n", label);
      return Ok();
    }
    // One tab-separated line per intent with four fixed columns, then up to two optional ones.
    // With no changeset the message moves up to the fifth column; the square brackets mark a
    // changeset ID, so the two can be told apart.
    for (const PathIntentOutput& p : list) {
      std::string line = fmt::format(
          "{}\t{}\t{}\t{} left", p.id, p.pattern,
          FormatActorLabel(p.username, p.controller_username, p.subject_id),
          TimeLeft(p.expires_at));
      if (!p.changeset_id.empty())
        line += fmt::format("\t[{}]", p.changeset_id);
      if (!p.message.empty()) line += "\t" + encoding::Quote(p.message);
      app.Stdout() << line << "\n";
    }
    return Ok();
  });
}

// A null slice_label means one intent was cleared by its ID. The caller must then pass exactly
// that ID, because the text output reads ids[0] without looking at the size. With a label, ids may
// be empty, which is reported as nothing to clear and still counts as success.
Status WriteCleared(clibase::App& app, const clibase::Options& opts,
                    const std::vector<std::string>& ids,
                    const std::string* slice_label) {
  if (opts.JSONOutput()) {
    encoding::Json j = encoding::Json::object();
    j["deleted"] = ids.size();
    j["deleted_ids"] = ids;
    // A clear by ID never resolves a slice, so its JSON has no "slice" key.
    if (slice_label != nullptr) j["slice"] = *slice_label;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  if (slice_label == nullptr) {
    app.Stdout() << fmt::format("cleared intent {}\n", ids[0]);
  } else if (ids.empty()) {
    app.Stdout() << fmt::format("no matching intents to clear on {}\n",
                                *slice_label);
  } else {
    std::string joined;
    // The separator is added only once joined holds something: int_a and int_b give "int_a,
    // int_b".
    for (const std::string& id : ids)
      joined += (joined.empty() ? "" : ", ") + id;
    app.Stdout() << fmt::format("cleared {} intent(s): {}\n", ids.size(),
                                joined);
  }
  return Ok();
}

// Needs exactly one of a target and --all. An intent ID is deleted directly; a pattern or --all
// lists the slice's intents and deletes the caller's matching ones, one call each.
Status runIntentClear(clibase::App& app, const Context& ctx,
                      std::string_view slice_flag, std::string_view arg,
                      bool all, const clibase::Options& opts) {
  const std::string target = strings::Trim(arg);
  if (all && !target.empty()) {
    return Fail(clibase::UserError(
        "conflicting_flags", "cannot combine a target with --all",
        "Pass either vn intent clear <id-or-glob> or vn intent clear --all."));
  }
  if (!all && target.empty()) {
    return Fail(clibase::UserError(
        "intent_target_required", "pass an intent ID, a glob pattern, or --all",
        "Usage: vn intent clear [<id-or-glob>] [--all]"));
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // A slash decides between the two forms: int_42 is an ID, but int_tests/a.cc is a path. IDs go
    // straight to the server, without --slice and without the ownership test used below, so
    // whether the caller may delete is the server's answer.
    if (!all && target.starts_with("int_") &&
        target.find('/') == std::string::npos) {
      v1::DeletePathIntentRequest req;
      req.set_intent_id(target);
      auto del = s.Changeset().DeletePathIntent(s.Ctx(), req);
      if (!del) return Fail(intentRPCError(del.error()));
      return WriteCleared(app, opts, {target}, nullptr);
    }
    const std::string me = BestEffortSubjectID(s.Ctx(), s.Conn(), s.Config());
    v1::SliceRef slice;
    std::string pattern;
    // Both branches must set slice. Only the second sets pattern, which the loop below reads only
    // when all is false.
    if (all) {
      VN_TRY(ref, resolveIntentSliceRef(app, s, slice_flag));
      slice = std::move(ref);
    } else {
      VN_TRY(t, ResolveIntentTarget(app, s, slice_flag, target));
      // Normalised the same way as in runIntentCreate, so the text that declared an intent also
      // finds it again.
      auto norm = intents::NormalizePattern(t.pattern);
      if (!norm) {
        return Fail(clibase::UserError(
            "invalid_intent_pattern", norm.error().message(),
            "Pass an intent ID (int_...) or a valid path/glob pattern."));
      }
      slice = std::move(t.slice);
      pattern = std::move(*norm);
    }
    v1::ListPathIntentsRequest lreq;
    *lreq.mutable_slice() = slice;
    auto listed = s.Changeset().ListPathIntents(s.Ctx(), lreq);
    if (!listed) return Fail(intentRPCError(listed.error()));
    std::vector<std::string> cleared;
    for (const v1::PathIntent& p : (*listed)->intents()) {
      // An intent is the caller's if they are its subject or its controller. The test for an empty
      // me matters: controller_subject_id may be empty, and without the test a caller whose ID
      // could not be found would match such intents. As it stands, that caller matches nothing.
      const bool mine = !me.empty() && (me == p.subject_id() ||
                                        me == p.controller_subject_id());
      if (!mine) continue;
      if (!all && p.pattern() != pattern &&
          !intents::PatternsOverlap(p.pattern(), pattern))
        continue;
      v1::DeletePathIntentRequest req;
      req.set_intent_id(p.id());
      auto del = s.Changeset().DeletePathIntent(s.Ctx(), req);
      // The first failed delete ends the command with that error. Deletes already made stand,
      // since each is a separate call, and running the command again lists what is left.
      if (!del) return Fail(intentRPCError(del.error()));
      cleared.push_back(p.id());
    }
    const std::string label = slice.account() + ":" + slice.slice();
    return WriteCleared(app, opts, cleared, &label);
  });
}

}  // namespace

// The commands outlive this function, so the Run lambdas capture the builder and the flag storage
// by value; a reference to a local here would dangle by the time a command runs.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto cmd = b.New("intent <pattern>",
                   "Declare, list, or clear advisory path intents on a slice");
  cmd->Long =
      "Declare an advisory path or glob reservation so other agents and "
      "teammates see overlap warnings in vn status, vn sync, and vn create:\n"
      "  vn intent 'acme/payment/src/billing/**' --for 2h -m \"refactor "
      "billing\"\n"
      "  vn intent 'src/billing/**' --for 2h -m \"refactor billing\"   # "
      "inside a slice workspace\n"
      "  vn intent list [account/slice]\n"
      "  vn intent clear [<id-or-glob>] [--all]";
  // The flags are registered with raw pointers into this object. The copies of f in the three Run
  // lambdas keep it alive, and they also let list and clear see the --slice value parsed for the
  // parent.
  auto f = std::make_shared<CreateFlags>();
  // Persistent, so that list and clear accept --slice too. The flags registered after it concern
  // only declaring an intent and stay on the parent command.
  cmd->PersistentFlags().String(
      &f->slice, "slice", "",
      "target slice (account/slice or account:slice); defaults to current "
      "workspace");
  cmd->Flags().String(&f->lifetime, "for", "2h",
                      "intent lifetime (for example 30m, 2h, 1d; max 7d)");
  cmd->Flags()
      .String(&f->message, "message", "",
              "optional note describing planned work")
      .Shorthand = "m";
  cmd->Flags().String(
      &f->changeset, "changeset", "",
      "optional changeset ID to link (clears when landed or abandoned)");
  // The count is left to runIntentCreate, which answers a missing pattern or several of them with
  // its own error and hint.
  cmd->Args = command::ArbitraryArgs;
  clibase::WithSchemaOutput<PathIntentOutput>(&cmd->Annotations);
  cmd->Run = [b, f](Command& c,
                    const std::vector<std::string>& args) -> Status {
    return runIntentCreate(b.app(), c.Context(), args, *f, b.options());
  };

  auto list = b.New("list [account/slice]",
                    "List active advisory path intents on a slice");
  list->Aliases = {"ls"};
  clibase::SetArgs(*list,
                   clibase::MaxArgs(1, "vn intent list [account/slice]"));
  // A positional slice takes precedence over --slice. With neither, the text is empty and
  // resolveIntentSliceRef falls back to the workspace.
  list->Run = [b, f](Command& c,
                     const std::vector<std::string>& args) -> Status {
    return runIntentList(b.app(), c.Context(),
                         args.empty() ? f->slice : args[0], b.options());
  };

  auto clear = b.New(
      "clear [<id-or-glob>]",
      "Clear one of your advisory path intents by ID or pattern, or --all");
  clear->Aliases = {"rm", "delete"};
  // Shared for the same reason as f: the flag holds a raw pointer to the value, and the Run lambda
  // keeps it alive.
  auto all = std::make_shared<bool>(false);
  clear->Flags().Bool(all.get(), "all", false,
                      "clear all of your active intents on the target slice");
  clibase::SetArgs(
      *clear, clibase::MaxArgs(1, "vn intent clear [<id-or-glob>] [--all]"));
  clear->Run = [b, f, all](Command& c,
                           const std::vector<std::string>& args) -> Status {
    // The conditional yields a temporary string, which the string_view parameter may refer to
    // because it lives until the call has returned.
    return runIntentClear(b.app(), c.Context(), f->slice,
                          args.empty() ? "" : args[0], *all, b.options());
  };
  // Ownership passes to the parent, so list and clear must be fully set up before this point; both
  // pointers are empty afterwards.
  cmd->AddCommand(std::move(list));
  cmd->AddCommand(std::move(clear));
  return cmd;
}

}  // namespace vn::cmd::intent
