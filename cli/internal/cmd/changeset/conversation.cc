// Coding-agent conversations on patchsets: the conversation flags, attaching
// after a new patchset or advancing the transcript floor, and the attach and
// detach commands.
#include <fmt/format.h>

#include <charconv>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/changeset/changeset.h"
#include "cli/internal/cmd/changeset/internal.h"
#include "cli/internal/transcripts/transcripts.h"
#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"

namespace vn::cmd::changeset {

namespace {

using strings::Trim;

// Picks the stretch of a coding-agent transcript that belongs to a patchset, sends it to the
// server, and keeps a per-workspace floor in the transcript moving forward. Two paths share this
// work: one runs as part of a larger command and treats a failure as a warning unless the user
// asked for the attachment, the other is a command of its own where a failure is an error. Both
// build the same scope request and extract a slice from it, and both move the floor to the slice's
// end only once the server has accepted it. Detaching uses the same patchset selection but leaves
// the floor alone.
bool KnownHarness(std::string_view name) {
  std::string h = transcripts::NormalizeHarness(name);
  for (std::string_view k : transcripts::kHarnesses) {
    if (h == k) return true;
  }
  return false;
}

// Blank values pass, since they mean the flag was not given and a default applies later. The
// caller supplies the mode hint because the two commands name their mode flag differently.
Status CheckHarnessAndMode(std::string_view harness, std::string_view mode,
                           std::string_view mode_hint) {
  std::string h = Trim(harness);
  if (!h.empty() && !KnownHarness(h)) {
    return Fail(clibase::UserError(
        "invalid_args", "unsupported harness " + encoding::Quote(h),
        "Use claude, codex, cursor, opencode, or agy."));
  }
  // Case and outer spaces don't matter here: " Full " becomes "full" and is accepted.
  std::string m = encoding::ToLowerASCII(Trim(mode));
  if (!m.empty() && m != "messages" && m != "full") {
    return Fail(clibase::UserError(
        "invalid_args",
        "unsupported conversation mode " + encoding::Quote(mode),
        std::string(mode_hint)));
  }
  return Ok();
}

// The path list stored on the patchset wins; its file edits are consulted only when that list is
// empty. A null patchset gives no paths, which is how a caller without a patchset gets through.
std::vector<std::string> PatchsetChangedPaths(const v1::Patchset* p) {
  if (p == nullptr) return {};
  if (p->changed_paths_size() > 0)
    return {p->changed_paths().begin(), p->changed_paths().end()};
  return ChangedPathsFromEdits({p->file_edits().begin(), p->file_edits().end()});
}

transcripts::ScopeRequest ScopeFor(clibase::App& app, const Deps& deps,
                                   std::string_view harness,
                                   std::string_view transcript,
                                   std::string_view mode,
                                   std::string_view from,
                                   const v1::Patchset* ps) {
  transcripts::ScopeRequest req;
  // A workspace root that cannot be resolved is not an error here: the field is left unset and the
  // rest of the request is still filled in.
  if (auto root = deps.workspaceRoot(app)) req.workspace_root = *root;
  req.working_dir = app.Cwd();
  req.harness = std::string(harness);
  req.transcript_path = std::string(transcript);
  req.mode = std::string(mode);
  req.start_event = std::string(from);
  req.changed_paths = PatchsetChangedPaths(ps);
  req.home_dir = app.HomeDir();
  // The callback keeps a raw pointer to the app, so the request must not outlive it. Both callers
  // consume the request in the very expression that builds it.
  clibase::App* a = &app;
  req.getenv = [a](std::string_view k) { return a->Getenv(k); };
  return req;
}

// Moves the floor to exactly where the slice stopped, under that slice's own harness, session and
// transcript. The result is dropped on purpose: by now the server holds the conversation, and a
// floor that could not be written must not turn that into a failure.
void AdvanceToEnd(const std::string& root, const transcripts::ScopedSlice& s) {
  if (root.empty()) return;
  transcripts::CursorPoint p{s.end_cursor, s.end_line, s.end_timestamp};
  (void)transcripts::AdvanceWorkspaceFloor(root, s.harness,
                                           s.external_session_id,
                                           s.transcript_path, p);
}

// Used when nothing was extracted or wanted, so there is no session to name and no end point to
// give. As in AdvanceToEnd, an empty root makes it a no-op and a failure is ignored.
void AdvanceToTail(const std::string& root) {
  if (root.empty()) return;
  (void)transcripts::AdvanceWorkspaceFloor(root, "", "", "", std::nullopt);
}

// Folds a failed root lookup into an empty string, which both advance helpers take as "do
// nothing".
std::string RootOrEmpty(clibase::App& app, const Deps& deps) {
  auto root = deps.workspaceRoot(app);
  return root ? *root : std::string();
}

}  // namespace

void AddConversationFlags(command::Command& cmd,
                          ConversationAttachOptions* o) {
  command::FlagSet& f = cmd.Flags();
  f.Bool(&o->Attach, "attach-conversation", false,
         "attach the scoped coding-agent conversation slice that generated "
         "this patchset");
  f.Bool(&o->NoAttach, "no-attach-conversation", false,
         "skip attaching an agent conversation even when attach_conversation "
         "is enabled in config");
  f.String(&o->Harness, "conversation-harness", "",
           "override coding-agent harness (claude, codex, cursor, opencode, "
           "agy)");
  f.String(&o->TranscriptPath, "transcript", "",
           "explicit path to the coding-agent session transcript file or "
           "directory");
  f.String(&o->Mode, "conversation-mode", "",
           "conversation capture verbosity: messages (default) or full");
  f.String(&o->FromCursor, "from-cursor", "",
           "explicit starting event ID inside the session transcript");
}

// Rejects only the direct contradiction between the two attach flags. Combining the opt-out with a
// transcript path passes, and the opt-out then wins when the attach decision is made.
Status ValidateConversation(const ConversationAttachOptions& o) {
  if (o.Attach && o.NoAttach) {
    return Fail(clibase::UserError(
        "invalid_args",
        "use --attach-conversation or --no-attach-conversation, not both"));
  }
  return CheckHarnessAndMode(
      o.Harness, o.Mode,
      "Use --conversation-mode messages or --conversation-mode full.");
}

// Pointing at a transcript or a starting event counts as asking for the attachment. A harness or
// mode alone does not: they only tune an attachment that something else has switched on.
bool ExplicitlyRequested(const ConversationAttachOptions& o) {
  return o.Attach || !Trim(o.TranscriptPath).empty() ||
         !Trim(o.FromCursor).empty();
}

// An empty optional means nothing was attached and the surrounding command should carry on; an
// error comes back only when the user asked explicitly. The patchset may be null.
Result<std::optional<AttachConversationOutput>>
maybeAttachOrAdvanceConversation(clibase::App& app, const Context& ctx,
                                 std::shared_ptr<rpc::Conn> conn,
                                 std::string_view changeset_id,
                                 const v1::Patchset* ps, const Deps& deps,
                                 const clibase::Options& opts,
                                 const UserConfig& cfg) {
  const ConversationAttachOptions& o = deps.Conversation;
  bool explicit_ask = ExplicitlyRequested(o);
  // The opt-out beats everything, then an explicit request, then the config setting, where unset
  // counts as false.
  bool attach = !o.NoAttach &&
                (explicit_ask || cfg.attach_conversation.value_or(false));
  std::string root = RootOrEmpty(app, deps);
  if (!attach) {
    // The floor moves even though nothing is attached, so declining is also a step forward in the
    // transcript.
    AdvanceToTail(root);
    return std::optional<AttachConversationOutput>();
  }
  // Flag first, then config, then "messages". Values are trimmed beforehand so that one made only
  // of spaces falls through to the next.
  std::string mode = clibase::FirstNonEmpty(
      {Trim(o.Mode), Trim(cfg.conversation_mode), "messages"});
  auto slice = transcripts::ExtractScopedSlice(ScopeFor(
      app, deps, o.Harness, o.TranscriptPath, mode, o.FromCursor, ps));
  // Warnings are held back for JSON output as well as for quiet runs.
  bool speak = !opts.quiet && !opts.JSONOutput();
  if (!slice) {
    // The same failure has two outcomes: an error for someone who asked, a warning for someone who
    // merely has the config setting on.
    if (explicit_ask) {
      return Fail(clibase::UserError(
          "transcript_not_found", slice.error().Text(),
          "Pass --transcript <path> or --conversation-harness "
          "<claude|codex|cursor|opencode|agy>, or run vn cs "
          "attach-conversation after creating the changeset."));
    }
    if (speak) {
      app.Stderr() << "warning: skipped attaching agent conversation: "
                   << slice.error().Text() << "\n";
    }
    AdvanceToTail(root);
    return std::optional<AttachConversationOutput>();
  }
  v1::ChangesetServiceClient client(conn);
  // Without a patchset the request carries an empty patchset id.
  auto sum = client.AttachPatchsetConversation(
      deps.authContext(app, ctx, cfg),
      slice->ToAttachRequest(changeset_id, ps != nullptr ? ps->id() : ""));
  if (!sum) {
    // The server's error is passed on unchanged, not rewrapped as a user error.
    if (explicit_ask) return std::unexpected(sum.error());
    if (speak) {
      app.Stderr() << "warning: failed to attach agent conversation: "
                   << sum.error().Text() << "\n";
    }
    // Unlike the branch for a missing slice, this one leaves the floor where it was, since the
    // extracted turns did not reach the server.
    return std::optional<AttachConversationOutput>();
  }
  // Must stay after the server call: moving the floor earlier would pass over turns whose upload
  // then failed.
  AdvanceToEnd(root, *slice);
  // What is reported comes from the server's summary, not the local slice, so it describes what
  // was stored.
  const v1::PatchsetConversationSummary& s = **sum;
  AttachConversationOutput out;
  out.changeset_id = std::string(changeset_id);
  if (ps != nullptr) {
    out.patchset_id = ps->id();
    out.patchset_number = ps->number();
  }
  out.harness = s.harness();
  out.harness_version = s.harness_version();
  out.external_session_id = s.external_session_id();
  out.mode = s.mode();
  out.turn_count = s.turn_count();
  out.models_used.assign(s.models().begin(), s.models().end());
  out.start_cursor = s.start_cursor();
  out.end_cursor = s.end_cursor();
  out.total_input_tokens = s.input_tokens();
  out.total_output_tokens = s.output_tokens();
  out.redacted = s.redacted();
  return std::optional<AttachConversationOutput>(std::move(out));
}

// A blank argument means the current patchset. Otherwise the text is tried as a patchset number
// and then as an id, so a number wins where both could match. The result is a copy and does not
// depend on the changeset staying alive.
Result<v1::Patchset> selectPatchsetForConversation(const v1::Changeset& cs,
                                                   std::string_view arg) {
  std::string a = Trim(arg);
  if (!a.empty()) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), n);
    // The whole text must be a number that fits in 64 bits. "12" is looked up as number 12, while
    // "12ab" stops parsing after two characters and goes on to the id search, as does a number no
    // patchset has.
    if (ec == std::errc() && end == a.data() + a.size()) {
      for (const v1::Patchset& p : cs.patchsets()) {
        if (p.number() == n) return p;
      }
    }
    for (const v1::Patchset& p : cs.patchsets()) {
      if (p.id() == a) return p;
    }
    return Fail(clibase::UserError(
        "patchset_not_found",
        fmt::format("patchset {} not found on changeset {}",
                    encoding::Quote(a), ShownChangesetID(cs)),
        "Run vn cs versions to list available patchsets."));
  }
  const v1::Patchset* cur = CurrentPatchset(cs);
  if (cur == nullptr) {
    return Fail(clibase::UserError("patchset_not_found",
                                   "changeset has no patchsets yet"));
  }
  return *cur;
}

// Prints to the given stream only; totals come from the output struct, the individual turns from
// the slice.
void printAttachConversationPreview(std::ostream& w, std::string_view shown,
                                    const transcripts::ScopedSlice& s,
                                    const AttachConversationOutput& o) {
  w << fmt::format("[dry-run] conversation slice for {} patchset {}\n", shown,
                   o.patchset_number);
  w << "  harness: " << o.harness;
  if (!o.harness_version.empty()) w << " " << o.harness_version;
  w << "\n";
  if (!o.external_session_id.empty())
    w << fmt::format("  session: {}\n", o.external_session_id);
  if (!o.models_used.empty()) {
    std::string models;
    for (const auto& m : o.models_used)
      models += (models.empty() ? "" : ", ") + m;
    w << fmt::format("  models: {}\n", models);
  }
  w << fmt::format("  turns: {} (mode: {}, redacted: {})\n", o.turn_count,
                   o.mode, o.redacted ? "true" : "false");
  // One known cursor is enough to print the line; the other side is then blank.
  if (!o.start_cursor.empty() || !o.end_cursor.empty())
    w << fmt::format("  cursors: {} .. {}\n", o.start_cursor, o.end_cursor);
  if (o.total_input_tokens > 0 || o.total_output_tokens > 0) {
    w << fmt::format("  tokens: {} in / {} out\n", o.total_input_tokens,
                     o.total_output_tokens);
  }
  int i = 0;
  for (const transcripts::Turn& t : s.turns) {
    std::string content = Trim(t.content);
    // Keeps each turn on a single line of the preview. Trimming came first, so leading and
    // trailing newlines don't turn into spaces.
    for (char& c : content) {
      if (c == '\n') c = ' ';
    }
    // Sizes are in bytes: 96 is printed whole, while 97 is cut to 93 plus three dots, which is 96
    // again.
    if (content.size() > 96) content = content.substr(0, 93) + "...";
    // The label grows only by what the turn has, for example "assistant (m1) [2 tool calls]".
    std::string label = t.role;
    if (!t.model.empty()) label += " (" + t.model + ")";
    if (!t.tool_calls.empty())
      label += fmt::format(" [{} tool calls]", t.tool_calls.size());
    w << fmt::format("  {:2}. {}: {}\n", ++i, label, content);
  }
}

// Being a direct request, this has no warning path: a missing transcript or a refused upload ends
// the command with an error.
Status RunAttachConversation(clibase::App& app, const Context& ctx,
                             std::string_view changeset,
                             std::string_view patchset, bool dry_run,
                             const Deps& deps, const clibase::Options& opts,
                             std::string_view harness,
                             std::string_view transcript,
                             std::string_view mode, std::string_view from) {
  // Checked before the session is opened, so a mistyped flag costs no server call.
  VN_CHECK_OK(
      CheckHarnessAndMode(harness, mode, "Use --mode messages or --mode full."));
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        VN_TRY(cs, s.GetChangeset(t.ChangesetID));
        VN_TRY(ps, selectPatchsetForConversation(cs, patchset));
        // Same order of preference as the automatic path, but the config is the one that came with
        // the resolved target.
        std::string m = clibase::FirstNonEmpty(
            {Trim(mode), Trim(t.Config.conversation_mode), "messages"});
        auto slice = transcripts::ExtractScopedSlice(
            ScopeFor(app, deps, harness, transcript, m, from, &ps));
        if (!slice) {
          return Fail(clibase::UserError(
              "transcript_not_found", slice.error().Text(),
              "Pass --transcript <path> or --harness "
              "<claude|codex|cursor|opencode|agy>, or install hooks via vn "
              "workspace agent-setup --conversation-hooks."));
        }
        std::string shown = ShownChangesetID(cs);
        AttachConversationOutput o;
        o.changeset_id = cs.id();
        o.patchset_id = ps.id();
        o.patchset_number = ps.number();
        // Filled from the local slice first, so that a dry run has a complete result without an
        // upload.
        o.harness = slice->harness;
        o.harness_version = slice->harness_version;
        o.external_session_id = slice->external_session_id;
        o.mode = slice->mode;
        o.turn_count = static_cast<int32_t>(slice->turns.size());
        o.models_used = slice->models;
        o.start_cursor = slice->start_cursor;
        o.end_cursor = slice->end_cursor;
        o.total_input_tokens = slice->input_tokens;
        o.total_output_tokens = slice->output_tokens;
        o.redacted = slice->redacted;
        o.dry_run = dry_run;
        o.transcript_path = slice->transcript_path;
        // With shown id "abc" and patchset id "p1" the path is "/cs/abc?conversation=p1".
        o.web_url = WebLink(app, "/cs/" + shown + "?conversation=" + ps.id());
        // Returns ahead of both the upload and the floor update, so a preview can be repeated with
        // no effect on later runs.
        if (dry_run) {
          // JSON is tested before quiet, so a quiet run with JSON output still writes its result.
          if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
          if (!opts.quiet)
            printAttachConversationPreview(app.Stdout(), shown, *slice, o);
          return Ok();
        }
        VN_TRY(sum, s.Changeset().AttachPatchsetConversation(
                        s.Ctx(), slice->ToAttachRequest(cs.id(), ps.id())));
        // The server's counts, models and redaction flag replace the local ones, as the stored
        // conversation is what the user should see. The other fields keep their values from the
        // slice.
        o.turn_count = sum->turn_count();
        o.models_used.assign(sum->models().begin(), sum->models().end());
        o.total_input_tokens = sum->input_tokens();
        o.total_output_tokens = sum->output_tokens();
        o.redacted = sum->redacted();
        AdvanceToEnd(RootOrEmpty(app, deps), *slice);
        if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
        if (!opts.quiet) {
          app.Stdout() << fmt::format(
              "attached conversation to {} patchset {} ({})\n", shown,
              o.patchset_number, formatConversationBrief(o));
          if (!o.web_url.empty()) app.Stdout() << "view: " << o.web_url << "\n";
        }
        return Ok();
      });
}

const clibase::FieldTable<DetachConversationOutput>&
DetachConversationOutput::JSONFields() {
  using R = DetachConversationOutput;
  using F = clibase::FieldTable<R>;
  // A function-local static is built once, on first use, so returning a reference to it is valid
  // for the rest of the program.
  static const F table{F::Always("changeset_id", &R::changeset_id),
                       F::Always("patchset_id", &R::patchset_id),
                       F::OmitEmpty("patchset_number", &R::patchset_number),
                       F::Always("detached", &R::detached)};
  return table;
}

Status RunDetachConversation(clibase::App& app, const Context& ctx,
                             std::string_view changeset,
                             std::string_view patchset, const Deps& deps,
                             const clibase::Options& opts) {
  return deps.withChangesetSession(
      app, ctx, changeset, [&](clibase::Session& s, const Target& t) -> Status {
        VN_TRY(cs, s.GetChangeset(t.ChangesetID));
        VN_TRY(ps, selectPatchsetForConversation(cs, patchset));
        v1::DeletePatchsetConversationRequest req;
        // Ids come from the fetched changeset and the selected patchset, not from the arguments,
        // which may be a patchset number or blank.
        req.set_changeset_id(cs.id());
        req.set_patchset_id(ps.id());
        VN_TRY(done, s.Changeset().DeletePatchsetConversation(s.Ctx(), req));
        (void)done;
        // Reached only when the delete succeeded, because VN_TRY returns on error; that is why
        // detached can be a plain true. The values are positional and must follow the struct's
        // field order.
        DetachConversationOutput o{cs.id(), ps.id(), ps.number(), true};
        if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
        if (!opts.quiet) {
          app.Stdout() << fmt::format(
              "detached conversation from {} patchset {}\n",
              ShownChangesetID(cs), ps.number());
        }
        return Ok();
      });
}

}  // namespace vn::cmd::changeset
