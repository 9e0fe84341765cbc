// `vn slice mirror`: show, set, push and remove a slice's Git mirror. The
// server does the mirroring; the commands configure it and print its state.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/slice/internal.h"
#include "core/strings/strings.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::slice {

// Lets a user configure a slice's Git mirror and read its state from the command line.
// NewMirrorCommand builds the command tree, and its handlers run their calls inside
// WithSliceSession, which supplies the resolved slice reference for the request. For show, set and
// push the reply goes to WriteMirror, which copies the message into a MirrorOutput and uses that
// one copy for both structured output and text. Remove has no mirror left to print, so it writes
// its own short answer. Mirroring itself happens later on the server, so the state printed after
// set or push can predate the attempt.
const clibase::FieldTable<MirrorChangesetOutput>&
MirrorChangesetOutput::JSONFields() {
  using F = clibase::FieldTable<MirrorChangesetOutput>;
  using O = MirrorChangesetOutput;
  // Built on the first call and kept for the life of the program, so the reference returned below
  // stays valid. The strings are the output keys: renaming a member is harmless to scripts that
  // read the output, while changing a string is not.
  static const F table{
      F::Always("changeset_id", &O::changeset_id),
      F::OmitEmpty("action", &O::action),
      F::OmitEmpty("ref", &O::ref),
      F::Always("pending", &O::pending),
      F::OmitEmpty("last_git_sha", &O::last_git_sha),
      F::OmitEmpty("last_error", &O::last_error),
      F::OmitEmpty("failures", &O::failures),
      F::OmitEmpty("next_attempt_at", &O::next_attempt_at),
      F::OmitEmpty("updated_at", &O::updated_at),
      F::OmitEmpty("pr_number", &O::pr_number),
      F::OmitEmpty("pr_url", &O::pr_url),
      F::OmitEmpty("pr_state", &O::pr_state),
      F::OmitEmpty("pr_merge_commit_sha", &O::pr_merge_commit_sha)};
  return table;
}

// Ties the output keys to the members of MirrorOutput. A new field needs an entry here and an
// assignment in MirrorFromProto; with the entry alone it would keep its default value whatever the
// server sent.
const clibase::FieldTable<MirrorOutput>& MirrorOutput::JSONFields() {
  using F = clibase::FieldTable<MirrorOutput>;
  using O = MirrorOutput;
  static const F table{
      F::Always("slice", &O::slice),
      F::Always("url", &O::url),
      F::Always("branch", &O::branch),
      F::OmitEmpty("username", &O::username),
      F::OmitEmpty("token_secret", &O::token_secret),
      F::OmitEmpty("mode", &O::mode),
      F::OmitEmpty("webhook_secret", &O::webhook_secret),
      F::OmitEmpty("webhook_path", &O::webhook_path),
      F::OmitEmpty("poll_interval_seconds", &O::poll_interval_seconds),
      F::Always("mirror_changesets", &O::mirror_changesets),
      F::OmitEmpty("changeset_ref_prefix", &O::changeset_ref_prefix),
      F::Always("open_pull_requests", &O::open_pull_requests),
      F::OmitEmpty("pr_identity", &O::pr_identity),
      F::OmitEmpty("require_user_identity", &O::require_user_identity),
      F::OmitEmpty("root", &O::root),
      F::Always("pending", &O::pending),
      F::OmitEmpty("last_attempt_at", &O::last_attempt_at),
      F::OmitEmpty("last_pushed_at", &O::last_pushed_at),
      F::OmitEmpty("last_pushed_commit", &O::last_pushed_commit),
      F::OmitEmpty("last_pushed_native_commit", &O::last_pushed_native_commit),
      F::OmitEmpty("last_error", &O::last_error),
      F::OmitEmpty("next_attempt_at", &O::next_attempt_at),
      F::OmitEmpty("failures", &O::failures),
      F::OmitEmpty("changeset_mirrors", &O::changeset_mirrors)};
  return table;
}

// Copies the message into the output type without translating values, so defaults such as the poll
// interval or ref prefix are filled in only when text is written. A null message gives a
// default-constructed result instead of a crash.
MirrorOutput MirrorFromProto(const v1::SliceGitMirror* g) {
  MirrorOutput o;
  if (g == nullptr) return o;
  // An absent slice leaves the default in place instead of a label built from an empty reference.
  if (g->has_slice()) o.slice = ColonRef(g->slice());
  o.url = g->url();
  o.branch = g->branch();
  o.username = g->username();
  o.token_secret = g->token_secret();
  o.mode = g->mode();
  o.webhook_secret = g->webhook_secret();
  o.webhook_path = g->webhook_path();
  o.poll_interval_seconds = g->poll_interval_seconds();
  o.mirror_changesets = g->mirror_changesets();
  o.changeset_ref_prefix = g->changeset_ref_prefix();
  o.open_pull_requests = g->open_pull_requests();
  o.pr_identity = g->pr_identity();
  o.require_user_identity = g->require_user_identity();
  o.root = g->root();
  o.pending = g->pending();
  o.last_attempt_at = g->last_attempt_at();
  o.last_pushed_at = g->last_pushed_at();
  o.last_pushed_commit = g->last_pushed_commit();
  o.last_pushed_native_commit = g->last_pushed_native_commit();
  o.last_error = g->last_error();
  o.next_attempt_at = g->next_attempt_at();
  o.failures = g->failures();
  for (const auto& c : g->changeset_mirrors()) {
    // The braced values are matched to the members of MirrorChangesetOutput by position, so this
    // order must follow the declaration order. Many neighbours are strings, and swapping two of
    // them would still compile but put values under the wrong keys.
    o.changeset_mirrors.push_back(
        {c.changeset_id(), c.action(), c.ref(), c.pending(), c.last_git_sha(),
         c.last_error(), c.failures(), c.next_attempt_at(), c.updated_at(),
         c.pr_number(), c.pr_url(), c.pr_state(), c.pr_merge_commit_sha()});
  }
  return o;
}

// Writes the mirror as labelled lines, with the labels padded to nine columns so that the values
// line up. Optional topics are left out when they have no data. It does not look at the output
// options; WriteMirror decides when it runs.
void WriteMirrorText(std::ostream& w, const MirrorOutput& m) {
  // The match is exact. Any other mode takes the push wording below, and an empty mode also prints
  // no mode line.
  const bool follow = m.mode == "follow";
  w << "mirror:  " << m.url << " (branch " << m.branch << ")\n";
  if (follow) {
    w << "mode:    follow (Git -> Vornwell; direct submit to main disabled)\n";
  } else if (!m.mode.empty()) {
    w << "mode:    " << m.mode << " (Vornwell -> Git)\n";
  }
  if (!m.root.empty()) {
    if (follow) {
      w << "root:    remote root maps to " << m.root << "\n";
    } else {
      w << "root:    " << m.root << " becomes the repository root\n";
    }
  }
  // Shows the secret by name. With secret GITHUB_MIRROR_TOKEN and user name bot the line reads
  // "secret GITHUB_MIRROR_TOKEN as bot"; a user name without a secret is not shown.
  std::string token;
  if (!m.token_secret.empty()) {
    token = "secret " + m.token_secret;
    if (!m.username.empty()) token += " as " + m.username;
  } else {
    token = follow ? "none (syncs without credentials)"
                   : "none (pushes without credentials)";
  }
  w << "token:   " << token << "\n";
  if (follow) {
    // Zero or less is shown as 60, the default that the --poll-interval help names: 0 prints
    // "every 60s" and 15 prints "every 15s". Keep the two in step.
    w << "poll:    every "
      << (m.poll_interval_seconds > 0 ? m.poll_interval_seconds : 60) << "s\n";
    // A configured secret prints the path with the secret's name. A path alone prints a hint on
    // how to enable the webhook, and with neither there is no line.
    if (!m.webhook_secret.empty()) {
      w << "webhook: " << m.webhook_path << " (secret " << m.webhook_secret
        << ")\n";
    } else if (!m.webhook_path.empty()) {
      w << "webhook: " << m.webhook_path
        << " (set --webhook-secret to enable instant push wakeups)\n";
    }
  }
  // When drafts are mirrored, an empty prefix is replaced by the default that the flag help also
  // states. When they are off, the line appears only if a prefix is stored, to show that the
  // setting is still there.
  if (m.mirror_changesets) {
    w << "drafts:  mirrored (prefix "
      << (m.changeset_ref_prefix.empty() ? std::string("vornwell/cs-")
                                         : m.changeset_ref_prefix)
      << ")\n";
  } else if (!m.changeset_ref_prefix.empty()) {
    w << "drafts:  off (prefix " << m.changeset_ref_prefix << ")\n";
  }
  if (m.open_pull_requests) {
    w << "prs:     auto-opened on GitHub (land through GitHub PRs)";
    if (!m.pr_identity.empty()) {
      w << "; identity: " << m.pr_identity;
      if (m.require_user_identity) w << " (required)";
    }
    w << "\n";
  }
  // Failure is tested before pending, so a mirror that is both waiting and failing is reported as
  // failing. The line prints the next attempt, so it also needs that time to be set; the error
  // text has its own line further down.
  if (!m.last_error.empty() && !m.next_attempt_at.empty()) {
    w << fmt::format("status:  failing ({} in a row); next try {}\n",
                     m.failures, m.next_attempt_at);
  } else if (m.pending) {
    w << (follow ? "status:  sync pending\n" : "status:  push pending\n");
  } else {
    w << "status:  up to date\n";
  }
  if (!m.last_pushed_commit.empty()) {
    // Shortens the commit to 12 characters. A shorter value is printed whole, because substr stops
    // at the end of the string.
    w << (follow ? "synced" : "pushed") << ":  "
      << m.last_pushed_commit.substr(0, 12) << " at " << m.last_pushed_at
      << "\n";
  }
  if (!m.last_error.empty()) w << "error:   " << m.last_error << "\n";
  // Returns before the heading, so a mirror without draft rows does not end in an empty section.
  if (m.changeset_mirrors.empty()) return;
  w << "drafts (recent):\n";
  for (const MirrorChangesetOutput& c : m.changeset_mirrors) {
    // The separating space belongs to the value, so a row with no commit yet has no stray gap
    // after its ref.
    std::string sha =
        c.last_git_sha.empty() ? "" : " " + c.last_git_sha.substr(0, 12);
    std::string state;
    // An error outranks pending, and pending outranks the finished state. For a delete action, 3
    // failures with error "timeout" read "failing (3): timeout"; without an error the row reads
    // "delete pending" and, once no longer pending, "deleted".
    if (!c.last_error.empty()) {
      state = fmt::format("failing ({}): {}", c.failures, c.last_error);
    } else if (c.pending) {
      state = c.action + " pending";
    } else {
      // Any action other than "delete", including an empty one, counts as mirrored.
      state = c.action == "delete" ? "deleted" : "mirrored";
    }
    std::string pr;
    // Zero means that there is no pull request to show. Number 42 with an empty state prints "PR
    // #42 (open)", followed by the address if there is one.
    if (c.pr_number > 0) {
      pr = fmt::format("  PR #{} ({})", c.pr_number,
                       c.pr_state.empty() ? std::string("open") : c.pr_state);
      if (!c.pr_url.empty()) pr += " " + c.pr_url;
    }
    w << "  " << c.changeset_id << "  " << c.ref << sha << "  (" << state << ")"
      << pr << "\n";
  }
}

namespace {

using command::Command;

// The filled-in address is for help and usage examples. The one with placeholders goes into the
// hint of MirrorNotFound, where the user has to supply the repository.
constexpr std::string_view kExampleURL = "https://github.com/acme/app.git";
constexpr std::string_view kTemplateURL =
    "https://github.com/<owner>/<repo>.git";

// Gives show and push the same error code and a command to continue with. The slice is repeated as
// the user typed it, so the hint keeps the form they chose.
Error MirrorNotFound(std::string_view slice) {
  return clibase::UserError(
      "mirror_not_found", fmt::format("slice {} has no Git mirror", slice),
      fmt::format("Set one with vn slice mirror set {} --url {} --token-secret "
                  "<NAME>.",
                  slice, kTemplateURL));
}

// Goes by the status code in the error chain and not by the message, so the server can reword its
// text without affecting callers.
bool IsNotFound(const Error& err) {
  return clibase::ChainGRPCStatus(err) == rpc::Code::kNotFound;
}

// The note is written inside the text callback, so it stays out of the structured output, which is
// built from the mirror alone. The callback captures locals by reference and is therefore valid
// only during this call.
Status WriteMirror(clibase::App& app, const v1::SliceGitMirror* g,
                   std::string_view note, const clibase::Options& opts) {
  MirrorOutput out = MirrorFromProto(g);
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    if (!note.empty()) app.Stdout() << note << "\n";
    WriteMirrorText(app.Stdout(), out);
    return Ok();
  });
}

// Having no mirror is treated differently by format: JSON callers get a successful {"mirror":
// null} that they can test for, while text callers get the mirror_not_found error with its hint.
Status RunMirrorShow(clibase::App& app, const Context& ctx,
                     std::string_view slice, const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::GetSliceGitMirrorRequest req;
        *req.mutable_slice() = ref;
        auto got = s.Slice().GetSliceGitMirror(s.Ctx(), req);
        // Must come before the general error return below, or the raw server error would be
        // reported for a slice that simply has no mirror.
        if (!got && IsNotFound(got.error())) {
          if (!opts.JSONOutput()) return Fail(MirrorNotFound(slice));
          clibase::Json j = clibase::Json::object();
          j["mirror"] = nullptr;
          return app.WriteJSONOutput(opts, j);
        }
        if (!got) return Fail(got.error());
        return WriteMirror(app, got->get(), "", opts);
      });
}

// A refused mirror names a secret that does not exist: the mended rule
// takes only the server's not-found condition for that, so any other
// precondition the server states reaches the user unchanged.
bool IsMissingSecret(const Error& err) {
  if (clibase::ChainGRPCStatus(err) != rpc::Code::kFailedPrecondition)
    return false;
  // Lowercased so that the capitals in the message do not matter. "Secret FOO does not exist"
  // matches, while "repository not found" does not, because it lacks the word "secret". The match
  // depends on the server's wording, so a change there needs one here.
  const std::string msg = strings::ToLower(rpc::MessageOf(err));
  return msg.find("secret") != std::string::npos &&
         (msg.find("not found") != std::string::npos ||
          msg.find("does not exist") != std::string::npos);
}

// Takes the request by value because the slice reference is known only once the session has
// resolved it; the callback then completes this copy before sending it.
Status RunMirrorSet(clibase::App& app, const Context& ctx,
                    std::string_view slice, const clibase::Options& opts,
                    v1::SetSliceGitMirrorRequest req) {
  // Checked before a session is opened, so a forgotten flag costs no round trip. The other
  // settings are not checked here and go to the server as given.
  if (req.url().empty()) {
    return Fail(clibase::UserError(
        "invalid_args", "--url is required",
        fmt::format("Pass the repository's https URL, such as --url {}.",
                    kExampleURL)));
  }
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        *req.mutable_slice() = ref;
        auto got = s.Slice().SetSliceGitMirror(s.Ctx(), req);
        if (!got && IsMissingSecret(got.error())) {
          const std::string& name = !req.token_secret().empty()
                                        ? req.token_secret()
                                        : req.webhook_secret();
          // Keeps the server's message as the error text and adds a command that creates the
          // secret.
          return Fail(clibase::UserError(
              "secret_not_found", rpc::MessageOf(got.error()),
              fmt::format("Create the secret first, for example: vn slice "
                          "secret set {} {} < token.txt",
                          slice, name)));
        }
        if (!got) return Fail(got.error());
        // Uses the mode in the reply, not the one requested, since --mode may have been left
        // empty.
        const char* note =
            (*got)->mode() == "follow"
                ? "follower mirror set; initial sync starts in a moment"
                : "mirror set; the first push starts in a moment";
        return WriteMirror(app, got->get(), note, opts);
      });
}

// Serves both directions: the request names only the slice, and the mode in the reply decides
// whether the note says sync or push. Success means that the work was queued, not that it
// finished, which is why the note points back to the show command.
Status RunMirrorPush(clibase::App& app, const Context& ctx,
                     std::string_view slice, const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::PushSliceGitMirrorRequest req;
        *req.mutable_slice() = ref;
        auto got = s.Slice().PushSliceGitMirror(s.Ctx(), req);
        if (!got && IsNotFound(got.error())) return Fail(MirrorNotFound(slice));
        if (!got) return Fail(got.error());
        std::string note =
            fmt::format("{} queued; run vn slice mirror {} to see how it went",
                        (*got)->mode() == "follow" ? "sync" : "push", slice);
        return WriteMirror(app, got->get(), note, opts);
      });
}

Status RunMirrorRemove(clibase::App& app, const Context& ctx,
                       std::string_view slice, const clibase::Options& opts) {
  return clibase::WithSliceSession(
      app, ctx, slice, false,
      [&](clibase::Session& s, const v1::SliceRef& ref) -> Status {
        v1::DeleteSliceGitMirrorRequest req;
        *req.mutable_slice() = ref;
        // VN_TRY returns from the callback on failure, so the messages below are reached only
        // after a successful delete. The reply holds nothing that is printed; the cast to void
        // keeps the unused name from causing a warning.
        VN_TRY(done, s.Slice().DeleteSliceGitMirror(s.Ctx(), req));
        (void)done;
        // JSON is handled before quiet, so a script that passes both still receives {"removed":
        // true}.
        if (opts.JSONOutput()) {
          clibase::Json j = clibase::Json::object();
          j["removed"] = true;
          return app.WriteJSONOutput(opts, j);
        }
        if (!opts.quiet) {
          app.Stdout() << "stopped mirroring " << slice
                       << "; the remote keeps what it has\n";
        }
        return Ok();
      });
}

using MirrorRun = Status (*)(clibase::App&, const Context&, std::string_view,
                             const clibase::Options&);

// Connects a command to one of the handlers that take just a slice. The builder and the function
// pointer are captured by value because the command runs after the code that built it has
// returned. Reading args[0] relies on each such command being created with ExactArgs(1).
void SetRun(Command& c, const Builder& b, MirrorRun run) {
  c.Run = [b, run](Command& cmd, const std::vector<std::string>& args) {
    return run(b.app(), cmd.Context(), args[0], b.options());
  };
}

// Builds set on its own because its handler needs flags as well as the slice, which SetRun cannot
// pass on. Flags left out are sent as empty, zero or false; the defaults named in the help texts
// are not filled in here.
CommandPtr MirrorSetCommand(const Builder& b) {
  auto c = b.New(
      "set <slice|account:slice> --url <https-url> [--mode push|follow] "
      "[--token-secret NAME] [--branch main] [--username name] "
      "[--webhook-secret NAME] [--poll-interval SECONDS] "
      "[--mirror-changesets] [--open-prs] "
      "[--pr-identity author|controller|mirror] [--require-user-identity] "
      "[--changeset-ref-prefix PREFIX]",
      "Configure a slice's Git mirror (push Vornwell -> Git or follow Git -> "
      "Vornwell)",
      clibase::ExactArgs(1, fmt::format("vn slice mirror set "
                                        "<slice|account:slice> --url {} "
                                        "--token-secret GITHUB_MIRROR_TOKEN",
                                        kExampleURL)));
  struct Flags {
    std::string url, mode, token, branch, username, webhook, identity, prefix;
    int poll = 0;
    bool drafts = false, prs = false, require = false;
  };
  // The flag set stores raw pointers into this object and writes to them during parsing, after
  // this function has returned. The shared pointer captured by the Run callback keeps the object
  // alive until then, so that capture must stay.
  auto f = std::make_shared<Flags>();
  command::FlagSet& fl = c->Flags();
  fl.String(&f->url, "url", "", "the repository's https URL");
  fl.String(&f->mode, "mode", "",
            "mirror direction: push (default, Vornwell -> Git) or follow (Git "
            "-> Vornwell)");
  fl.String(&f->token, "token-secret", "",
            "name of the account secret holding the access token (none: sync "
            "without credentials)");
  fl.String(&f->branch, "branch", "",
            "remote branch to push to or follow (default main)");
  fl.String(&f->username, "username", "",
            "user name sent with the token (default x-access-token, for "
            "GitHub)");
  fl.String(&f->webhook, "webhook-secret", "",
            "name of the account secret holding the GitHub webhook HMAC "
            "secret (follow mode)");
  fl.Int(&f->poll, "poll-interval", 0,
         "polling interval in seconds in follow mode (default 60)");
  fl.Bool(&f->drafts, "mirror-changesets", false,
          "mirror draft changesets to ephemeral refs on the remote");
  fl.Bool(&f->prs, "open-prs", false,
          "automatically open and update GitHub pull requests for draft "
          "changesets and mark them submitted on merge (implies "
          "--mirror-changesets)");
  fl.String(&f->identity, "pr-identity", "",
            "PR author identity when --open-prs is set: author (default: "
            "humans use own linked GitHub token, agents use mirror token and "
            "request controller review), controller (claimed agents also use "
            "controller token), or mirror (shared token)");
  fl.Bool(&f->require, "require-user-identity", false,
          "require authors to link a GitHub identity via 'vn auth github' "
          "instead of falling back to the shared mirror token");
  fl.String(&f->prefix, "changeset-ref-prefix", "",
            "branch prefix for mirrored draft changesets (default "
            "vornwell/cs-)");
  c->Run = [b, f](Command& cmd, const std::vector<std::string>& args) {
    v1::SetSliceGitMirrorRequest req;
    req.set_url(f->url);
    req.set_branch(f->branch);
    req.set_username(f->username);
    req.set_token_secret(f->token);
    req.set_mode(f->mode);
    req.set_webhook_secret(f->webhook);
    req.set_poll_interval_seconds(f->poll);
    // Opening pull requests needs mirrored drafts, so --open-prs alone sends true for both
    // settings, as its help text promises.
    req.set_mirror_changesets(f->drafts || f->prs);
    req.set_changeset_ref_prefix(f->prefix);
    req.set_open_pull_requests(f->prs);
    req.set_pr_identity(f->identity);
    req.set_require_user_identity(f->require);
    return RunMirrorSet(b.app(), cmd.Context(), args[0], b.options(),
                        std::move(req));
  };
  return c;
}

}  // namespace

// Makes the parent command runnable itself: with just a slice it shows the mirror, while set, push
// and rm are attached as subcommands.
CommandPtr NewMirrorCommand(const Builder& b) {
  auto mirror =
      b.New("mirror <slice|account:slice>",
            "Show, set or push the slice's Git mirror (a copy on GitHub or "
            "elsewhere)",
            clibase::ExactArgs(1, "vn slice mirror <slice|account:slice>"));
  // This text is a format string, with a single {} filled by the example URL. A literal brace
  // added to it must be doubled.
  mirror->Long = fmt::format(
      "A slice can keep a copy of itself in a Git repository elsewhere, such "
      "as GitHub, as a backup\n"
      "and for people who read code there. The server pushes every landing "
      "and every tag within\n"
      "moments, fast-forward only: it stops with an error if the remote has "
      "commits that did not\n"
      "come from the slice. A slice with one root folder is pushed with that "
      "folder as the\n"
      "repository root.\n"
      "\n"
      "The token is a secret of the slice's account that its folders see, "
      "for example:\n"
      "  vn slice secret set acme/app GITHUB_MIRROR_TOKEN < token.txt\n"
      "  vn slice mirror set acme/app --url {} --token-secret "
      "GITHUB_MIRROR_TOKEN\n"
      "For GitHub, use a fine-grained token with Contents read and write on "
      "that one repository.\n"
      "Owners and admins of the slice's account manage mirrors.",
      kExampleURL);
  SetRun(*mirror, b, RunMirrorShow);
  mirror->AddCommand(MirrorSetCommand(b));
  auto push = b.New(
      "push <slice|account:slice>",
      "Push or sync the slice's mirror now, without waiting for a retry or "
      "poll",
      clibase::ExactArgs(1, "vn slice mirror push <slice|account:slice>"));
  // In follow mode the same request pulls from Git, so "sync" is accepted as a name for it too.
  push->Aliases = {"sync"};
  SetRun(*push, b, RunMirrorPush);
  // Hands the command over to the parent. The local pointer must not be used afterwards, so
  // aliases and handler are set first.
  mirror->AddCommand(std::move(push));
  auto rm =
      b.New("rm <slice|account:slice>",
            "Stop mirroring the slice (the remote keeps what it has)",
            clibase::ExactArgs(1, "vn slice mirror rm <slice|account:slice>"));
  rm->Aliases = {"remove", "delete"};
  SetRun(*rm, b, RunMirrorRemove);
  mirror->AddCommand(std::move(rm));
  return mirror;
}

}  // namespace vn::cmd::slice
