// `vn auth keys list|create|revoke` and `vn auth use-key`, with the key
// lifetime notation shared by `web-login`.
#include <fmt/format.h>

#include <iostream>

#include "cli/clibase/args.h"
#include "cli/clibase/output.h"
#include "cli/clibase/progress.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/command/flag.h"
#include "cli/internal/cmd/auth/internal.h"
#include "contracts/model/model.h"
#include "core/encoding/duration.h"
#include "core/encoding/quote.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "platform/term.h"
#include "proto/core/v1/auth.vnrpc.h"

namespace vn::cmd::auth {

namespace v1 = ::vornwell::core::v1;

namespace {

// Manages an agent's API keys on the server and installs a key as this CLI's credential.
// KeysCommands binds flags to shared option objects and hands them to the Run functions, which
// validate input first, then call the server within a session, then print JSON or text. List,
// create and revoke use the current sign-in and pass failures through AuthKeysError; use-key tries
// the new key in a temporary configuration and saves it only after the server has accepted it. The
// lifetime parser and the date formatter are visible outside so that other commands can use the
// same notation.
constexpr int64_t kMaxKeyDays = 106751;
// Shared by both ways a lifetime can fail to parse, the day count and the unit duration, so that
// they give the same advice.
constexpr std::string_view kInvalidDurationHint =
    "Use a positive duration or day count, such as 1h, 24h, or 7d.";

}  // namespace

// Turns the text of --expires into whole seconds: "" gives 0, "7d" gives 604800 and "90m" gives
// 5400. Since 0 means no expiry, no other input may produce it, which is why zero and too-short
// values are errors.
Result<int64_t> ParseAPIKeyDuration(std::string_view text) {
  const std::string t = strings::Trim(text);
  if (t.empty()) return 0;
  // Days are handled here, before the general parser sees the text. Either case is accepted, and a
  // mixed form such as "1h2d" lands in this branch too, where "1h2" fails as a number.
  if (strings::ToLower(t).ends_with('d')) {
    // Cuts off the final letter and trims again, so "7 d" is read as 7.
    auto days = command::ParseInt(
        strings::Trim(std::string_view(t).substr(0, t.size() - 1)));
    if (!days || *days <= 0) {
      return UserFail("invalid_duration",
                      "invalid --expires duration " + encoding::Quote(t),
                      std::string(kInvalidDurationHint));
    }
    // Checked before the multiplication below, which therefore cannot overflow: the largest
    // accepted count gives 106751 * 86400 = 9223286400 seconds, well within 64 bits.
    if (*days > kMaxKeyDays) {
      return UserFail("invalid_duration",
                      fmt::format("--expires duration {} exceeds maximum "
                                  "allowed days ({})",
                                  encoding::Quote(t), kMaxKeyDays),
                      "Use a shorter duration, such as 24h, 7d, or 365d.");
    }
    return *days * 86400;
  }
  auto d = encoding::ParseDuration(t);
  if (!d) {
    return UserFail("invalid_duration",
                    "invalid --expires duration " + encoding::Quote(t) + ": " +
                        d.error().Text(),
                    std::string(kInvalidDurationHint));
  }
  // Also catches zero and negative durations. Without it a fraction of a second would be cut to 0
  // below and turn into a key that never expires.
  if (*d < std::chrono::seconds(1)) {
    return UserFail("invalid_duration",
                    "key expiry duration must be at least 1s",
                    "Use a duration of at least 1s, such as 30m, 24h, or 7d.");
  }
  // The cast drops any fraction, so one and a half seconds becomes 1.
  return std::chrono::duration_cast<std::chrono::seconds>(*d).count();
}

std::string APIKeyDay(std::string_view text) {
  auto t = encoding::ParseRFC3339(text);
  // Text that is not a time comes back as it was, so an odd value from the server is shown instead
  // of hidden, and an empty one stays empty.
  if (!t) return std::string(text);
  // Converted to UTC before the date is taken, so the day can differ from the one written:
  // 2024-03-01T23:30:00-02:00 gives 2024-03-02.
  encoding::CivilTime c = t->UTC().Civil();
  return fmt::format("{:04d}-{:02d}-{:02d}", c.year, c.month, c.day);
}

Error AuthKeysError(const Error& err) {
  // An error without a gRPC code compares unequal and is returned unchanged, as is one with
  // another code. The server's own message is kept; the code and the hint are what change.
  if (GRPCCode(err) == rpc::Code::kNotFound) {
    return clibase::UserError(
        "agent_not_found", StatusMessage(err),
        "Pass --agent with the account name of an agent you own. Accept its "
        "claim first (vn claims list, vn claims accept), or sign in as the "
        "agent itself.");
  }
  return err;
}

namespace {

// Joins with commas, or gives the caller's placeholder for an empty list, so that a table cell is
// never blank.
std::string JoinOr(const std::vector<std::string>& v, std::string_view none) {
  if (v.empty()) return std::string(none);
  return strings::Join(v, ",");
}

// Words the state column. Revocation is tested first, so a key that was revoked and has also run
// out is shown as revoked.
std::string KeyState(const clibase::APIKeyOutput& k) {
  if (!k.revoked_at.empty()) return "revoked " + APIKeyDay(k.revoked_at);
  // The server's active flag decides, not the local clock. An active key that has an expiry shows
  // that date in place of the word "active".
  if (k.active) {
    return k.expires_at.empty() ? "active"
                                : "expires " + APIKeyDay(k.expires_at);
  }
  // A key that is neither revoked nor active is taken to have expired.
  return "expired " + APIKeyDay(k.expires_at);
}

// Lists the keys of one account; a blank agent asks for those of the signed-in caller. The request
// is made before the output mode is looked at, so even a quiet run reports a failed call.
Status RunKeysList(clibase::App& app, const Context& ctx,
                   const std::string& agent, const clibase::Options& opts) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::ListApiKeysRequest req;
    req.set_agent(agent);
    auto resp = s.Auth().ListApiKeys(s.Ctx(), req);
    if (!resp) return Fail(AuthKeysError(resp.error()));
    std::vector<clibase::APIKeyOutput> keys;
    for (const auto& k : (*resp)->keys()) {
      // Copies each key into the output form, which the JSON and the table below both use.
      keys.push_back(clibase::APIKeyToOutput(&k));
    }
    if (opts.JSONOutput()) {
      Json j = Json::object();
      j["account"] = (*resp)->account();
      j["agent_subject_id"] = (*resp)->agent_subject_id();
      // Created as an array, so an account without keys gives [] and not null.
      Json list = Json::array();
      for (const auto& k : keys) list.push_back(Json(k));
      j["keys"] = std::move(list);
      return app.WriteJSONOutput(opts, j);
    }
    if (opts.quiet) return Ok();
    // The account name is preferred as the label, with the subject id as the fallback when the
    // server sends no account.
    const std::string owner = (*resp)->account().empty()
                                  ? (*resp)->agent_subject_id()
                                  : (*resp)->account();
    if (keys.empty()) {
      app.Stdout() << "no API keys found for " << owner << "\n";
      return Ok();
    }
    // The header has eleven cells, and the rows below must match it in number and order. The two
    // leading spaces in the first cell indent the table and are repeated before each id.
    std::vector<std::vector<std::string>> rows = {
        {"  ID", "NAME", "SCOPE", "WRITE PATHS", "ROLE", "QUOTA", "PARENT",
         "CREATED", "LAST USED", "STATE", "PURPOSE"}};
    for (const auto& k : keys) {
      // Names are preferred over raw slice ids; the ids show when no names came back. If both
      // lists are empty the key is not limited to any slice.
      std::string scope =
          JoinOr(k.slices.empty() ? k.slice_ids : k.slices, "unscoped");
      rows.push_back(
          {"  " + k.id, k.name, scope, JoinOr(k.write_paths, "-"),
           k.max_role.empty() ? "uncapped" : k.max_role,
           k.max_changesets > 0
               ? fmt::format("{}/{}", k.changesets_used, k.max_changesets)
               : "unlimited",
           k.parent_key_id.empty() ? "-" : k.parent_key_id,
           APIKeyDay(k.created_at),
           k.last_used_at.empty() ? "never" : APIKeyDay(k.last_used_at),
           KeyState(k), k.purpose.empty() ? "-" : k.purpose});
    }
    app.Stdout() << "API keys of " << owner << ":\n"
                 << clibase::AlignColumns(rows);
    // The stream keeps its failed state, so this one test covers all the writes above, and a
    // closed pipe or full disk does not pass for success.
    if (!app.Stdout()) return Fail("write API key table");
    return Ok();
  });
}

// Holds the flags of the create command as typed. The lifetime and the role stay text until
// RunKeysCreate has checked them.
struct CreateAPIKeyOptions {
  std::string agent, name;
  std::vector<std::string> slices, write_paths;
  int max_changesets = 0;
  std::string max_role, expires, purpose;
};

Status RunKeysCreate(clibase::App& app, const Context& ctx,
                     const clibase::Options& opts,
                     const CreateAPIKeyOptions& o) {
  // The lifetime, quota and role are all checked before the session opens, so a bad flag can never
  // leave a key behind on the server.
  VN_TRY(lifetime, ParseAPIKeyDuration(o.expires));
  if (o.max_changesets < 0) {
    return UserFail(
        "invalid_max_changesets",
        fmt::format("invalid --max-changesets {}: must be non-negative",
                    o.max_changesets),
        "Use 0 for unlimited or a positive integer such as 1, 3, or 10.");
  }
  // The normalized role is what is sent further down, not the text the user typed.
  auto role = model::NormalizeAPIKeyMaxRole(o.max_role);
  if (!role) {
    return UserFail("invalid_role", role.error().Text(),
                    "Use reader, contributor, or writer.");
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::CreateApiKeyRequest req;
    req.set_agent(o.agent);
    req.set_name(o.name);
    for (const auto& sl : o.slices) req.add_slices(sl);
    for (const auto& wp : o.write_paths) req.add_write_paths(wp);
    req.set_max_changesets(o.max_changesets);
    req.set_max_role(*role);
    // A lifetime of 0, from an absent --expires, asks for a key without expiry.
    req.set_expires_in_seconds(lifetime);
    req.set_purpose(o.purpose);
    auto resp = s.Auth().CreateApiKey(s.Ctx(), req);
    if (!resp) return Fail(AuthKeysError(resp.error()));
    const auto& r = **resp;
    clibase::APIKeyOutput key =
        clibase::APIKeyToOutput(r.has_key() ? &r.key() : nullptr);
    if (opts.JSONOutput()) {
      Json j = Json::object();
      j["account"] = r.account();
      j["agent_subject_id"] = r.agent_subject_id();
      j["key"] = Json(key);
      // The secret appears in this reply and cannot be fetched later, so a JSON caller has to
      // store it from here.
      j["secret"] = r.secret();
      return app.WriteJSONOutput(opts, j);
    }
    if (!opts.quiet) {
      // All remarks go to standard error, which leaves standard output with nothing but the
      // secret. That is what makes KEY=$(vn auth keys create ...) work.
      std::ostream& e = app.Stderr();
      e << "created API key " << key.id << " (" << key.name << ") for "
        << (r.account().empty() ? r.agent_subject_id() : r.account())
        << ". It is shown once; the server keeps only a hash.\n";
      // With --agent the key is for someone else, so the advice speaks of handing it over, and the
      // revoke line repeats the account, without which revoke would look among the caller's own
      // keys.
      if (!o.agent.empty()) {
        e << "Give it to the agent privately, then on the agent: vn auth "
             "use-key\n"
          << "Revoke the key: vn auth keys revoke " << key.id << " --agent "
          << r.account() << "\n";
      } else {
        e << "Use it on a runner or child tool with: vn auth use-key\n"
          << "Revoke the key: vn auth keys revoke " << key.id << "\n";
      }
    }
    // Printed in quiet mode too, since a run without it would create a key that nobody can use.
    app.Stdout() << r.secret() << "\n";
    return Ok();
  });
}

// Revokes one key by id. The agent must match the one the key belongs to, with blank meaning the
// caller's own keys. The confirmation uses the id and name from the reply, not the typed argument.
Status RunKeysRevoke(clibase::App& app, const Context& ctx,
                     const std::string& agent, std::string_view key_id,
                     const clibase::Options& opts) {
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::RevokeApiKeyRequest req;
    req.set_agent(agent);
    req.set_key_id(strings::Trim(key_id));
    auto resp = s.Auth().RevokeApiKey(s.Ctx(), req);
    if (!resp) return Fail(AuthKeysError(resp.error()));
    // A reply without a key is passed on as null, which keeps it distinct from a key whose fields
    // are empty.
    clibase::APIKeyOutput key =
        clibase::APIKeyToOutput((*resp)->has_key() ? &(*resp)->key() : nullptr);
    if (opts.JSONOutput()) {
      Json j = Json::object();
      j["key"] = Json(key);
      return app.WriteJSONOutput(opts, j);
    }
    if (!opts.quiet) {
      app.Stdout() << "revoked API key " << key.id << " (" << key.name
                   << "); it no longer signs anything in\n";
    }
    return Ok();
  });
}

// The descriptor behind the App's standard input, when it has one.
std::optional<int> StdinFd(clibase::App& app) {
  std::istream& in = app.Stdin();
  // The global cin is compared by address, as it stands for descriptor 0 whatever buffer it has.
  if (&in == &std::cin) return 0;
  // Another stream has a descriptor only if its buffer offers one through FdBacked. A stream over
  // memory gives no value, and the caller then reads it as plain input.
  if (auto* fb = dynamic_cast<clibase::FdBacked*>(in.rdbuf())) {
    return fb->fd();
  }
  return std::nullopt;
}

// Takes the key from one of three places: the file if one is named, else a hidden prompt on a
// terminal, else piped input. Whichever it is, the text is trimmed once at the end, and a blank
// result is an error.
Result<std::string> ReadAPIKeyInput(clibase::App& app, const Context& ctx,
                                    const std::string& key_file) {
  std::string key;
  if (!strings::Trim(key_file).empty()) {
    VN_TRY(data, platform::ReadFile(key_file));
    key = std::move(data);
  } else if (clibase::IsTerminal(app.Stdin()) && StdinFd(app)) {
    // Written to standard error, so that captured output stays free of it, and flushed so that it
    // is visible before the read blocks.
    app.Stderr() << "API key (input is hidden): " << std::flush;
    auto line = platform::ReadPassword(ctx, *StdinFd(app));
    // The answer was not echoed, a Ctrl-C neither: this ends the line.
    app.Stderr() << "\n";
    clibase::NoteTerminalLineEnded();
    // Tested only after the line has been ended, so an interrupted prompt leaves the terminal on a
    // fresh line as well.
    if (!line) return Fail(line.error());
    key = std::move(*line);
  } else {
    std::istream& in = app.Stdin();
    // Reads up to 4096 bytes and then shrinks to the count received. Reaching the end early is
    // normal and does not set bad().
    key.resize(4096);
    in.read(key.data(), static_cast<std::streamsize>(key.size()));
    key.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) return Fail("read API key from stdin");
  }
  key = strings::Trim(key);
  if (key.empty()) {
    return UserFail("api_key_required", "no API key was given",
                    "Pipe it in (printf %s \"$KEY\" | vn auth use-key), pass "
                    "--key-file, or run vn auth use-key in a terminal and "
                    "paste it.");
  }
  return key;
}

// Installs a key in an order that protects the old credential: check its form, check that the old
// file can be read, ask the server, and only then write. A failure at any earlier step leaves the
// saved sign-in as it was.
Status RunUseKey(clibase::App& app, const Context& ctx,
                 const std::string& server_flag, const std::string& key_file,
                 const Deps& deps, const clibase::Options& opts) {
  VN_TRY(key, ReadAPIKeyInput(app, ctx, key_file));
  // A cheap local check that catches another kind of token pasted by mistake, before anything is
  // sent to the server.
  if (key.size() < kAPIKeyPrefix.size() || !key.starts_with(kAPIKeyPrefix)) {
    return UserFail("invalid_api_key",
                    "that is not an API key (they start with " +
                        std::string(kAPIKeyPrefix) + ")",
                    "Use the key printed by vn auth keys create. A browser "
                    "login token is not an agent key.");
  }
  std::string server = strings::Trim(server_flag);
  if (server.empty()) server = DefaultServerAddrOf(app, deps);
  // The old file must be readable before the new credential replaces it.
  VN_CHECK_OK(SavedAliases(app));
  // Lives in memory only. The session below runs with this server and key, so it is the new key
  // that is tested and not the one saved now.
  UserConfig candidate;
  candidate.server_addr = server;
  candidate.token = key;
  std::string subject, account;
  VN_CHECK_OK(WithConfigSessionOf(
      app, deps, ctx, candidate, [&](clibase::Session& s) -> Status {
        auto st = s.Auth().GetAuthStatus(s.Ctx(), v1::GetAuthStatusRequest());
        if (!st) {
          // Only a refusal of the key itself gets this advice. Other failures, such as a server
          // that cannot be reached, are returned unchanged, as they say nothing about the key.
          if (GRPCCode(st.error()) == rpc::Code::kUnauthenticated) {
            return UserFail(
                "invalid_api_key", "the server does not accept that key",
                "It may be mistyped, revoked, or from another server (check "
                "--server). Ask the agent's owner for a new one: vn auth keys "
                "create --agent <username>.");
          }
          return Fail(st.error());
        }
        subject = (*st)->subject_id();
        // The list may be empty, so it is checked before the first entry is read; the account is
        // then reported as blank.
        if (!(*st)->accounts().empty()) account = (*st)->accounts(0);
        return Ok();
      }));
  // Runs after the session has succeeded, with the subject the server reported for this very key.
  VN_CHECK_OK(SaveCredential(app, server, key, subject));
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["account"] = account;
    j["server_addr"] = server;
    j["subject_id"] = subject;
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet) {
    app.Stdout() << "signed in as " << subject << " (account " << account
                 << "); key saved to " << app.UserConfigPath() << "\n";
  }
  return Ok();
}

}  // namespace

// Builds the "keys" group with its subcommands, and "use-key" beside it as a separate command.
// Each set of flags lives in a shared object, because the flag sets hold plain pointers into it
// and the Run lambdas read it after this function has returned.
std::vector<CommandPtr> KeysCommands(const Builder& b) {
  auto keys = b.New("keys", "List, create and revoke an agent's API keys");
  keys->Long =
      "An agent's API key is shown once, when it is created; the server keeps "
      "only a hash,\nso a lost key cannot be read back. Make a new one "
      "instead:\n"
      "  1. The human who claimed the agent runs vn auth keys create --agent "
      "<username>\n"
      "     (or the agent itself, while it still has a working key, without "
      "--agent).\n"
      "  2. The key goes to the agent through a trusted channel, never a chat "
      "log.\n"
      "  3. The agent runs vn auth use-key and pastes or pipes it in.\n"
      "  4. The lost key is revoked with vn auth keys revoke <key-id> --agent "
      "<username>.\n\n"
      "--agent is the agent's account name. An agent's keys may be managed "
      "when signed in\nas that agent or by the owner of its account (accept "
      "the claim at the web app's\n/claims page or with vn claims accept).";
  clibase::MarkSchemaGroup(&keys->Annotations);
  // The group does nothing by itself: run without a subcommand, it goes to RequireSubcommand with
  // a callback that prints the help.
  keys->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("auth keys",
                                      [&cmd] { (void)cmd.Help(); });
  };

  {
    // A separate string from the one revoke binds below, so the two --agent flags do not share a
    // value.
    auto agent = std::make_shared<std::string>();
    auto list = b.New("list", "List an agent's API keys (never their secrets)");
    SetArgs(*list, clibase::NoArgs("vn auth keys list [--agent username]"));
    list->Flags().String(agent.get(), "agent", "",
                         "the agent's account name; omit to list your own "
                         "keys");
    list->Run = [b, agent](command::Command& c,
                           const std::vector<std::string>&) {
      return RunKeysList(b.app(), c.Context(), *agent, b.options());
    };
    keys->AddCommand(std::move(list));
  }
  {
    auto o = std::make_shared<CreateAPIKeyOptions>();
    auto create = b.New(
        "create",
        "Create a new API key for yourself or an agent and print it once");
    create->Long =
        "Create an API key for yourself (without --agent) or for an agent you "
        "manage.\nThe key is printed on standard output and never again, so "
        "capture it:\n\n"
        "  KEY=$(vn auth keys create --slice acme/app --role contributor "
        "--write-path 'src/**' --max-changesets 3 --expires 2h)\n\n"
        "Everything else goes to standard error. With --json the object "
        "carries \"secret\".";
    SetArgs(*create,
            clibase::NoArgs(
                "vn auth keys create [--agent username] [--name label] "
                "[--slice account/slice]... [--write-path glob]... "
                "[--max-changesets n] [--role reader|contributor|writer] "
                "[--expires duration] [--purpose text]"));
    auto& f = create->Flags();
    f.String(&o->agent, "agent", "",
             "the agent's account name; omit to create a key for yourself");
    f.String(&o->name, "name", "",
             "a label for the key, up to 64 characters (default \"key\")");
    f.StringArray(&o->slices, "slice", {},
                  "limit key access to a slice (<account>/<slice>); "
                  "repeatable");
    f.StringArray(&o->write_paths, "write-path", {},
                  "limit writes to a canonical or single-slice-relative glob "
                  "(e.g. '/acme/app/src/**' or 'src/**'); repeatable");
    // The default of 0 means unlimited. Negative numbers parse as well and are refused later, in
    // RunKeysCreate.
    f.Int(&o->max_changesets, "max-changesets", 0,
          "maximum number of changesets this key may create (0 = unlimited)");
    f.String(&o->max_role, "role", "",
             "cap maximum role to reader, contributor, or writer");
    f.String(&o->expires, "expires", "",
             "key lifetime as a duration (e.g. 24h or 7d)");
    f.String(&o->purpose, "purpose", "",
             "optional description recorded on the key for auditability");
    create->Run = [b, o](command::Command& c, const std::vector<std::string>&) {
      return RunKeysCreate(b.app(), c.Context(), b.options(), *o);
    };
    keys->AddCommand(std::move(create));
  }
  {
    auto agent = std::make_shared<std::string>();
    auto revoke = b.New("revoke <key-id>", "Revoke an agent's API key at once");
    SetArgs(*revoke, clibase::ExactArgs(
                         1, "vn auth keys revoke <key-id> [--agent username]"));
    revoke->Flags().String(agent.get(), "agent", "",
                           "the agent's account name; omit to revoke one of "
                           "your own keys");
    revoke->Run = [b, agent](command::Command& c,
                             const std::vector<std::string>& args) {
      // The argument exists because ExactArgs(1) is checked before Run; the two must change
      // together.
      return RunKeysRevoke(b.app(), c.Context(), *agent, args.at(0),
                           b.options());
    };
    keys->AddCommand(std::move(revoke));
  }

  struct UseKeyFlags {
    std::string server, key_file;
  };
  auto uf = std::make_shared<UseKeyFlags>();
  auto use_key = b.New(
      "use-key", "Sign in with an API key an owner created for this agent");
  use_key->Long =
      "Install an API key as this CLI's credential after checking that the "
      "server accepts it.\nThe key is read from standard input (hidden when "
      "typed) or from --key-file, never\nfrom a flag, which would put it in "
      "the shell history and the process list.\n\n"
      "  printf %s \"$KEY\" | vn auth use-key\n"
      "  vn auth use-key --key-file ./new-key";
  SetArgs(*use_key,
          clibase::NoArgs("vn auth use-key [--server addr] [--key-file path]"));
  // Shows the default address in the help. RunUseKey looks it up again if the flag is given as
  // blank.
  use_key->Flags().String(&uf->server, "server",
                          DefaultServerAddrOf(b.app(), b.deps()),
                          "server gRPC address");
  use_key->Flags().String(&uf->key_file, "key-file", "",
                          "read the key from this file instead of stdin");
  use_key->Run = [b, uf](command::Command& c, const std::vector<std::string>&) {
    return RunUseKey(b.app(), c.Context(), uf->server, uf->key_file, b.deps(),
                     b.options());
  };

  std::vector<CommandPtr> out;
  out.push_back(std::move(keys));
  out.push_back(std::move(use_key));
  return out;
}

}  // namespace vn::cmd::auth
