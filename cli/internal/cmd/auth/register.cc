// `vn auth register-agent`: an agent signs itself up with a human owner. The
// registration token is remembered in a pending file before the first attempt,
// so that an interrupted or unconfirmed registration resumes instead of
// failing on its own, now taken, user name.
#include <algorithm>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cli/clibase/args.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/auth/internal.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/model/model.h"
#include "contracts/usernames/usernames.h"
#include "core/encoding/json.h"
#include "core/encoding/time.h"
#include "core/objectid/objectid.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "rpc/retry.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

// The wait before a repeated attempt, 2 seconds. RegisterAgent reads it when it builds its retry
// policy, so a value set before that call holds for the whole run. It is a plain mutable global
// without a lock, so it must not be changed while another thread is registering.
std::chrono::milliseconds g_register_retry_wait{2000};

// The record lives in the same directory as the user configuration. For /home/a/vn/config.json the
// result is /home/a/vn joined with kPendingRegistrationFile. A run with another configuration path
// therefore looks for its earlier attempt in another place.
std::string PendingAgentRegistrationPath(std::string_view user_config_path) {
  return platform::Join(platform::Dir(user_config_path),
                        kPendingRegistrationFile);
}

// Stores one attempt so that ResumedOrNewToken can recognise it in a later run. The path holds a
// single record, so saving an attempt for another server, username or email replaces the previous
// one. A failure is returned, and the caller then stops before anything is sent.
Status SavePendingAgentRegistration(const std::string& path,
                                    std::string_view server_addr,
                                    std::string_view username,
                                    std::string_view owner_email,
                                    std::string_view token,
                                    std::string_view created_at) {
  const std::string dir = platform::Dir(path);
  // The mode given here applies to directories that are created, so Chmod then sets it on one that
  // was already there. The result of Chmod is dropped, as a directory whose mode cannot be changed
  // should not stop the registration. A directory that cannot be made does stop it.
  VN_CHECK_OK(platform::MkdirAll(dir, 0700));
  (void)platform::Chmod(dir, 0700);
  Json j = Json::object();
  // ReadPending looks these keys up by the same literal names. A key renamed on one side only
  // reads back as empty text, and the attempt is then no longer resumed. created_at is written but
  // takes no part in the matching.
  j["server_addr"] = server_addr;
  j["username"] = username;
  j["owner_email"] = owner_email;
  j["registration_token"] = token;
  j["created_at"] = created_at;
  // Mode 0600 keeps the token readable by the file's owner alone, since presenting it is what lets
  // a run continue the registration.
  return workspace::WriteJSONFile(path, j, 0600);
}

const clibase::FieldTable<RegisterAgentOutput>&
RegisterAgentOutput::JSONFields() {
  using F = clibase::FieldTable<RegisterAgentOutput>;
  using O = RegisterAgentOutput;
  // Built on the first call and kept for the life of the process, which is why a reference to it
  // can be returned. The two request fields are left out when empty, so a registration without
  // --request-slice shows neither. The others are present even when empty, as claim_url can be.
  static const F table{F::Always("server_addr", &O::server_addr),
                       F::Always("subject_id", &O::subject_id),
                       F::Always("account", &O::account),
                       F::Always("owner_email", &O::owner_email),
                       F::Always("claim_url", &O::claim_url),
                       F::Always("claim_instructions", &O::claim_instructions),
                       F::OmitEmpty("requested_slice", &O::requested_slice),
                       F::OmitEmpty("requested_role", &O::requested_role),
                       F::Always("resumed", &O::resumed)};
  return table;
}

// Splits "account/slice" or "account:slice" at the first separator and trims both halves, so "
// acme / web " gives acme and web. Anything that is not exactly two non-empty parts gives nullopt,
// and the caller words the error.
std::optional<SimpleSliceRef> ParseSimpleSliceRef(std::string_view text) {
  const std::string t = strings::Trim(text);
  size_t cut = t.find('/');
  // The slash is looked for first and the colon only without one. "a:b/c" is thus cut into "a:b"
  // and "c", and the colon left in the first half makes it invalid.
  if (cut == std::string::npos) cut = t.find(':');
  if (cut == std::string::npos) return std::nullopt;
  SimpleSliceRef ref{strings::Trim(t.substr(0, cut)),
                     strings::Trim(t.substr(cut + 1))};
  // A separator left over in either half means that there were more than two parts: "a/b/c" is cut
  // into "a" and "b/c", and the second half is refused. "acme/" fails on its empty slice.
  auto bad = [](const std::string& p) {
    return p.empty() || p.find_first_of("/:") != std::string::npos;
  };
  if (bad(ref.account) || bad(ref.slice)) return std::nullopt;
  return ref;
}

// Builds the text that the agent passes on to its owner. The email appears twice, once as the
// address to sign in with and once as the one to add to an existing account. The role matters only
// when a slice was requested.
std::string AgentClaimInstructions(std::string_view email,
                                   std::string_view claim_url,
                                   std::string_view subject_id,
                                   std::string_view requested_slice,
                                   std::string_view requested_role) {
  // Stays empty without a requested slice, so step 2 then ends right after the subject id.
  // Otherwise it starts with its own line break and indent, which lets the format string below
  // serve both cases.
  std::string extra;
  if (!requested_slice.empty()) {
    extra = fmt::format(
        "\n     (Accepting will also grant {} access to {} in one click.)",
        requested_role, requested_slice);
  }
  return fmt::format(
      "  1. Sign up or sign in at {} with an account whose verified email is "
      "exactly {}.\n"
      "     (Already have an account under another email? Add and verify {} "
      "in your profile first;\n"
      "     agents registered to an email can be claimed only by an account "
      "that has it verified.)\n"
      "  2. Click Accept next to this agent, or run: vn claims accept {}{}\n"
      "  Not showing up? vn claims list prints the emails it looked for.",
      claim_url, email, email, subject_id, extra);
}

namespace {

// The part of the pending file that decides about a resume. Three fields are compared with the
// current run and the token is sent again.
struct PendingRecord {
  std::string server_addr, username, owner_email, token;
};

// Reads the record leniently: a file that cannot be read, is not a JSON object or has no usable
// token counts as no earlier attempt. The caller then makes a new token and overwrites the file,
// so a damaged record does not block registration.
std::optional<PendingRecord> ReadPending(const std::string& path) {
  auto data = platform::ReadFile(path);
  if (!data) return std::nullopt;
  nlohmann::json j = encoding::ParseJSONOrDiscarded(*data);
  if (!j.is_object()) return std::nullopt;
  // A missing key or a value that is not a string becomes empty text instead of an exception from
  // the JSON library. An empty server, username or email then fails the comparison in
  // ResumedOrNewToken.
  auto text = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
  };
  PendingRecord r{text("server_addr"), text("username"), text("owner_email"),
                  text("registration_token")};
  // A token of fewer than 32 characters is treated as damaged, and the whole record is ignored
  // with it. One of 31 characters is dropped, one of 32 is used.
  if (r.token.size() < 32) return std::nullopt;
  return r;
}

// A registration that timed out or could not reach the server may have been
// applied: it is run again (the token makes that safe) and, failing still,
// resumed by the next run.
const std::vector<rpc::Transient> kUnconfirmed = {rpc::Transient::kUnavailable,
                                                  rpc::Transient::kTimedOut};

// Uses the same list as the retry policy in RegisterAgent. What is worth another attempt in this
// run is therefore also what keeps the pending record for the next one, and the two cannot drift
// apart.
bool Unconfirmed(const Error& err) {
  const rpc::Transient t = rpc::ClassifyFailure(err);
  return std::find(kUnconfirmed.begin(), kUnconfirmed.end(), t) !=
         kUnconfirmed.end();
}

// The run was stopped (Ctrl-C, a cancelled call) rather than answered: the
// outcome is unknown, so the pending record must stay for the resume.
bool Interrupted(const Context& ctx, const Error& err) {
  // Three signs of a stop are accepted, because the cancellation may show in the caller's context,
  // as a local error or as a gRPC status. The context must be the caller's and not the one of a
  // single attempt, whose 60 second limit is a timeout and not a stop.
  return ctx.Done() || err.Is(kErrCanceled) ||
         GRPCCode(err) == rpc::Code::kCanceled;
}

// Makes one attempt on a connection of its own, so a retry does not reuse a connection that has
// just failed. The limit of 60 seconds covers dialing and the call together. A failure is returned
// unchanged for the retry policy to classify.
Result<std::unique_ptr<v1::RegisterAgentResponse>> RegisterAgentOnce(
    clibase::App& app, const Context& ctx, const std::string& server,
    const v1::RegisterAgentRequest& req) {
  auto [actx, cancel] = Context::WithTimeout(ctx, std::chrono::seconds(60));
  // Releases the timeout on every way out, including the early return when dialing fails. It is
  // declared before the connection closer, so it is destroyed after it: the connection is closed
  // first and the context cancelled last.
  struct Release {
    CancelFunc f;
    ~Release() { f(); }
  } release{cancel};
  VN_TRY(conn, app.DialServer(actx, server));
  ConnCloser closer(conn);
  return v1::NewAuthServiceClient(conn)->RegisterAgent(actx, req);
}

}  // namespace

namespace {

// The registration's inputs as the server takes them.
struct CheckedRegistration {
  std::string username;
  std::string email;
  // Set exactly when a slice was requested; the text form below is then filled too.
  std::optional<SimpleSliceRef> slice;
  std::string requested_slice;  // "account/slice", or empty
  // Empty when no slice is requested. It is trimmed but not compared with the known roles here, so
  // an unknown name reaches the server.
  std::string role;
};

// Checks and normalizes the flags before any file or server is touched. Matching against the
// pending record uses the normalized values, so another spelling of the same name can still
// resume. Each failure carries its own code and a hint for the user.
Result<CheckedRegistration> CheckRegistrationInput(const RegisterInput& in) {
  if (strings::Trim(in.username).empty() || strings::Trim(in.email).empty()) {
    return UserFail(
        "invalid_args", "--username and --email are required",
        "Run vn auth register-agent --username NAME --email OWNER_EMAIL.");
  }
  auto username = usernames::Normalize(in.username);
  if (!username) {
    return UserFail(
        "invalid_username", username.error().Text(),
        "Usernames are 4-63 characters of lowercase letters, digits and '-', "
        "must not start or end with '-', and must be unique. See vn auth "
        "register-agent --help.");
  }
  auto email = model::NormalizeOwnerEmail(in.email);
  if (!email) {
    std::string msg = email.error().Text();
    // Removes the 9 characters of the "invalid: " prefix, since the error code already says as
    // much. "invalid: no domain" is shown as "no domain"; a message without the prefix stays
    // whole.
    if (msg.starts_with("invalid: ")) msg.erase(0, 9);
    return UserFail("invalid_email", msg,
                    "Pass the email of the human who should be able to claim "
                    "this agent, e.g. --email owner@example.com.");
  }
  CheckedRegistration out{*username, *email, std::nullopt, "",
                          strings::Trim(in.request_role)};
  const std::string slice_text = strings::Trim(in.request_slice);
  if (!slice_text.empty()) {
    out.slice = ParseSimpleSliceRef(slice_text);
    if (!out.slice) {
      return UserFail("invalid_slice", "invalid --request-slice " + slice_text,
                      "Use account/slice, e.g. --request-slice "
                      "vornwell/vornwell.");
    }
    // Rebuilt from the parsed parts, so "acme:web" and " acme / web " are both reported as
    // "acme/web".
    out.requested_slice = out.slice->account + "/" + out.slice->slice;
    // The default is applied only next to a slice. Set earlier, it would make a run without
    // --request-slice look like a role without a slice, which the next branch refuses.
    if (out.role.empty()) out.role = "writer";
  } else if (!out.role.empty()) {
    return UserFail(
        "invalid_args", "--request-role requires --request-slice",
        "Pass --request-slice account/slice alongside --request-role.");
  }
  return out;
}

// The registration token: the one of an earlier attempt for the same server,
// username and email (the attempt is resumed), or a new one, remembered in
// the pending record before anything is sent.
Result<std::string> ResumedOrNewToken(clibase::App& app,
                                      const clibase::Options& opts,
                                      const std::string& pending_path,
                                      const std::string& server,
                                      const CheckedRegistration& reg,
                                      bool* resumed) {
  // All three values must match, because the token belongs to one registration. Display name,
  // slice and role are not compared: a resumed attempt sends those of the current command line.
  if (auto p = ReadPending(pending_path); p && p->server_addr == server &&
                                          p->username == reg.username &&
                                          p->owner_email == reg.email) {
    *resumed = true;
    if (!opts.quiet) {
      // Goes to stderr so that JSON on stdout stays parseable.
      app.Stderr() << "resuming an earlier registration attempt for "
                   << reg.username << "\n";
    }
    return p->token;
  }
  VN_TRY(token, objectid::RandomID("reg"));
  // The token must be on disk before it is returned. If the request went out first and the run
  // then died, the username could be taken with no token left to resume it. A failed save
  // therefore ends the run with nothing sent.
  VN_CHECK_OK(SavePendingAgentRegistration(
      pending_path, server, reg.username, reg.email, token,
      encoding::FormatRFC3339(
          encoding::Time::FromSystem(std::chrono::system_clock::now())
              .UTC())));
  return token;
}

// A registration that failed: stopped or unconfirmed, the pending record
// stays for the resume; a final answer of the server removes it and is
// explained.
Error RegistrationFailure(const Context& ctx, const Error& err,
                          const std::string& server,
                          const std::string& pending_path) {
  // Asked before Unconfirmed, so that a stop by the user is reported as such and not as an
  // incomplete registration. The error of the context is preferred over that of the call when
  // there is one. The pending record is kept.
  if (Interrupted(ctx, err)) {
    if (Status s = ctx.Err(); !s) return s.error();
    return err;
  }
  if (Unconfirmed(err)) {
    return clibase::UserError(
        "registration_incomplete",
        "could not confirm the registration with " + server + ": " +
            err.Text(),
        "The account may or may not have been created. Re-run the same "
        "command: it resumes this registration safely instead of failing on "
        "the username.");
  }
  // Without a gRPC code the server has given no answer, so the error is passed on as it is and the
  // record stays. Past this point the server has refused, and a resume would have nothing to
  // continue.
  if (!GRPCCode(err)) return err;
  (void)platform::Remove(pending_path);
  const std::string msg = StatusMessage(err);
  switch (GRPCCode(err).value_or(rpc::Code::kUnknown)) {
    case rpc::Code::kInvalidArgument:
      return clibase::UserError("invalid_args", msg,
                                "Check the username and email and try again. "
                                "See vn auth register-agent --help.");
    case rpc::Code::kResourceExhausted:
      return clibase::UserError("rate_limited", msg,
                                "Too many agent registrations from this "
                                "address; try again later.");
    case rpc::Code::kFailedPrecondition:
      return clibase::UserError(
          "agent_signup_failed", msg,
          "The username may be taken (pick another), or the server may not "
          "allow agent sign-up (VORNWELL_AGENT_SIGNUP_ENABLED).");
    default:
      return err;
  }
}

}  // namespace

// Runs the whole registration: check the input, make sure the configuration can be read, get a
// token, send with retries, save the credential, then drop the pending record. The order carries
// the resume, since each step that may fail after the token is stored leaves either the record or
// a final answer.
Result<RegisterAgentOutput> RegisterAgent(clibase::App& app, const Context& ctx,
                                          const Deps& deps,
                                          const clibase::Options& opts,
                                          const RegisterInput& in) {
  VN_TRY(reg, CheckRegistrationInput(in));
  std::string server = strings::Trim(in.server);
  if (server.empty()) server = DefaultServerAddrOf(app, deps);
  // The new credential will replace the configuration; it must be readable
  // before anything is registered.
  VN_CHECK_OK(SavedAliases(app));

  const std::string pending_path =
      PendingAgentRegistrationPath(app.UserConfigPath());
  bool resumed = false;
  VN_TRY(token,
         ResumedOrNewToken(app, opts, pending_path, server, reg, &resumed));

  v1::RegisterAgentRequest req;
  req.set_username(reg.username);
  req.set_owner_email(reg.email);
  req.set_display_name(in.display_name);
  // The same request object, and so the same token, goes out on each attempt. A new token per
  // attempt would make a repeat look like another registration of a username that is taken.
  req.set_registration_token(token);
  if (reg.slice) {
    req.mutable_requested_slice()->set_account(reg.slice->account);
    req.mutable_requested_slice()->set_slice(reg.slice->slice);
  }
  req.set_requested_role(reg.role);

  // Starts as a failure, so that resp holds an error even if the retry loop ends before its first
  // call.
  Result<std::unique_ptr<v1::RegisterAgentResponse>> resp =
      Fail("registration not attempted");
  // Two waits of equal length, for repeats after the first attempt. Only the failures in
  // kUnconfirmed are repeated; a refusal such as an invalid argument ends the loop at once.
  rpc::RetryPolicy retry{{g_register_retry_wait, g_register_retry_wait},
                         kUnconfirmed,
                         [&](int attempt, const Error& err,
                             std::chrono::milliseconds) {
                           if (opts.quiet) return;
                           app.Stderr() << "registration attempt " << attempt
                                        << " did not complete (" << err.Text()
                                        << "); retrying safely...\n";
                         }};
  (void)rpc::RetryCall(ctx, retry, [&]() -> Status {
    // The full result is kept in resp, outside the loop, because the callback can hand back only a
    // Status. That is why the return value of RetryCall is dropped and resp is examined instead.
    resp = RegisterAgentOnce(app, ctx, server, req);
    if (!resp) return Fail(resp.error());
    return Ok();
  });
  if (!resp) {
    return Fail(RegistrationFailure(ctx, resp.error(), server, pending_path));
  }
  const auto& r = **resp;
  // A key or subject id of blanks counts as missing. The pending record is left in place here,
  // which is what allows the hint to promise a resume.
  if (strings::Trim(r.api_key()).empty() ||
      strings::Trim(r.subject_id()).empty()) {
    return UserFail("agent_signup_failed",
                    "server registered the agent without returning an API key",
                    "Re-run the same command to resume the registration.");
  }
  // Must come before the record is removed. If saving fails, the function returns here and the
  // next run can fetch the credential again with the stored token; in the other order it would be
  // lost.
  VN_CHECK_OK(SaveCredential(app, server, r.api_key(), r.subject_id()));
  (void)platform::Remove(pending_path);

  RegisterAgentOutput out;
  out.server_addr = server;
  out.subject_id = r.subject_id();
  out.account = r.account();
  out.owner_email = reg.email;
  // The account exists and its key is saved by now, so a link that cannot be built leaves
  // claim_url empty instead of failing the command.
  if (auto url = clibase::WebRouteURL(in.web_url, "claims", app.EnvLookup())) {
    out.claim_url = *url;
  }
  out.requested_slice = reg.requested_slice;
  out.requested_role = reg.slice ? reg.role : "";
  out.claim_instructions =
      AgentClaimInstructions(out.owner_email, out.claim_url, out.subject_id,
                             out.requested_slice, out.requested_role);
  out.resumed = resumed;
  return out;
}

namespace {

// Prints the result of RegisterAgent. JSON is decided before quiet, so a run with both still
// writes its JSON. The API key is not part of the output struct; the text names the file that
// holds it.
Status RunRegisterAgent(clibase::App& app, const Context& ctx, const Deps& deps,
                        const clibase::Options& opts, const RegisterInput& in) {
  VN_TRY(out, RegisterAgent(app, ctx, deps, opts, in));
  if (opts.JSONOutput()) return app.WriteJSONOutput(opts, Json(out));
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << "registered agent " << out.subject_id << " with account " << out.account
    << "; API key saved to " << app.UserConfigPath() << "\n";
  if (!out.requested_slice.empty()) {
    w << "requested " << out.requested_role << " access to "
      << out.requested_slice << " (pending owner approval)\n";
  }
  w << "\nTell your owner (" << out.owner_email
    << ") how to claim this agent:\n"
    << out.claim_instructions << "\n"
    << "\nStart working in your home slice:\n  vn init " << out.account
    << ":home\n";
  return Ok();
}

}  // namespace

// Declares the flags and binds them to a RegisterInput on the heap. The flags hold plain pointers
// into it and are filled after this function has returned, so the Run closure shares its ownership
// and keeps it alive.
CommandPtr RegisterAgentCommand(const Builder& b) {
  auto in = std::make_shared<RegisterInput>();
  auto cmd = b.New(
      "register-agent",
      "Register this agent with its own account and API key (no browser)");
  cmd->Long =
      "Register this agent with its own personal account, home slice, and a\n"
      "long-lived API key, without a browser or a human. The key is saved as "
      "the CLI\n"
      "credential and never printed.\n"
      "\n"
      "Username rules: 4-63 characters; lowercase letters, digits and '-' "
      "(uppercase\n"
      "is lowered and '_' becomes '-'); must not start or end with '-'; must "
      "be\n"
      "unique across Vornwell; some names are reserved.\n"
      "\n"
      "--email names the human who may later claim co-ownership. They sign in "
      "at\n"
      "<web-url>/claims with that (verified) email and accept the agent. "
      "Pass\n"
      "--request-slice (and optional --request-role) so they can also grant "
      "access to\n"
      "a target slice in the same click.\n"
      "\n"
      "Safe to retry: an interrupted registration is remembered and the same "
      "command\n"
      "resumes it instead of failing because the username is now taken.";
  SetArgs(*cmd,
          clibase::NoArgs(
              "vn auth register-agent --username NAME --email OWNER_EMAIL "
              "[--display-name NAME] [--request-slice account/slice] "
              "[--request-role writer] [--server addr]"));
  auto& f = cmd->Flags();
  // The default address is worked out while the command is built and is shown as the flag's
  // default. An address given as blanks falls back to the same lookup in RegisterAgent.
  f.String(&in->server, "server", DefaultServerAddrOf(b.app(), b.deps()),
           "server gRPC address");
  f.String(&in->web_url, "web-url", b.app().DefaultWebURL(),
           "web app base URL used in the printed claim link");
  f.String(&in->username, "username", "",
           "agent account username: 4-63 chars, lowercase letters, digits, "
           "'-'; unique");
  f.String(&in->email, "email", "",
           "email of the human who may later claim co-ownership");
  f.String(&in->display_name, "display-name", "",
           "human-readable agent name (defaults to the username)");
  f.String(&in->request_slice, "request-slice", "",
           "optional slice (account/slice) to ask the owner to grant on claim");
  f.String(&in->request_role, "request-role", "",
           "requested slice role: reader, contributor, writer (default), or "
           "admin");
  cmd->Run = [b, in](command::Command& c, const std::vector<std::string>&) {
    return RunRegisterAgent(b.app(), c.Context(), b.deps(), b.options(), *in);
  };
  return cmd;
}

}  // namespace vn::cmd::auth
