/*
 * Lists, reads and changes the settings in the user's local configuration. The list and get
 * handlers turn the configuration into an Output, where the token survives only as a yes/no flag,
 * and print from that. The set handler reads the configuration, changes one field in memory,
 * writes it back and reports from the same copy. NewCommand ties the handlers to the command tree
 * and declares the argument counts they rely on when indexing their arguments. JSON output is
 * decided before quiet in each handler, so quiet silences only the text form.
 */
#include "cli/internal/cmd/configcmd/configcmd.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::configcmd {
namespace {

using clibase::Json;
using clibase::UserError;

// Copies the saved values as they are, without filling in defaults: an unset field stays empty
// here, and runGet supplies the fallbacks. The token is reduced to a flag at this point, so code
// working from Output cannot print it.
Result<Output> buildOutput(clibase::App& app) {
  VN_TRY(cfg, app.ReadPartialUserConfig());
  Output o;
  o.ConfigPath = app.UserConfigPath();
  o.ServerAddr = cfg.server_addr;
  o.SubjectID = cfg.subject_id;
  o.TokenPresent = !cfg.token.empty();
  o.AttachConversation = cfg.attach_conversation;
  o.ConversationMode = cfg.conversation_mode;
  return o;
}

Status report(clibase::App& app, const clibase::Options& opts,
              const Output& o) {
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
  if (opts.quiet) return Ok();
  std::ostream& w = app.Stdout();
  w << fmt::format("config_path: {}\n", o.ConfigPath);
  if (!o.ServerAddr.empty())
    w << fmt::format("server_addr: {}\n", o.ServerAddr);
  if (!o.SubjectID.empty()) w << fmt::format("subject_id: {}\n", o.SubjectID);
  w << fmt::format("token_present: {}\n", o.TokenPresent);
  // Tests whether the setting exists, not whether it is true: a saved false is printed as
  // "attach_conversation: false", while an unset one gives no line.
  if (o.AttachConversation)
    w << fmt::format("attach_conversation: {}\n", *o.AttachConversation);
  if (!o.ConversationMode.empty())
    w << fmt::format("conversation_mode: {}\n", o.ConversationMode);
  return Ok();
}

Status runList(clibase::App& app, const clibase::Options& opts) {
  VN_TRY(o, buildOutput(app));
  return report(app, opts, o);
}

// Prints one value, bare in text mode so that a script can capture it. The configuration is read
// before the key is looked at, so a read failure is reported ahead of an unknown key.
Status runGet(clibase::App& app, const clibase::Options& opts,
              std::string_view raw_key) {
  VN_TRY(o, buildOutput(app));
  const std::string key(encoding::TrimSpace(raw_key));
  Json value;
  if (key == "config_path") {
    value = o.ConfigPath;
  } else if (key == "server_addr") {
    value = o.ServerAddr;
  } else if (key == "subject_id") {
    value = o.SubjectID;
  } else if (key == "token_present") {
    value = o.TokenPresent;
  } else if (key == "attach_conversation") {
    // An unset value reads as false, so get gives the same answer for unset and for a saved false;
    // list tells them apart.
    value = o.AttachConversation.value_or(false);
  } else if (key == "conversation_mode") {
    // An unset mode is reported as "messages", so get prints a usable mode where list would leave
    // the line out.
    value = o.ConversationMode.empty() ? "messages" : o.ConversationMode;
  } else if (key == "token") {
    // A branch of its own lets the user learn that the key exists but is secret, instead of being
    // told that it is unknown.
    return Fail(UserError(
        "secret_config_key", "token is secret and cannot be printed by config",
        "Run vn auth token only when a script needs the bearer token, or vn "
        "auth status for non-secret auth state."));
  } else {
    return Fail(UserError(
        "unknown_config_key", "unknown config key " + key,
        "Supported keys: config_path, server_addr, subject_id, token_present, "
        "attach_conversation, conversation_mode."));
  }
  if (opts.JSONOutput()) {
    // The key was matched against the supported names above, so the record has one known field,
    // for example {"token_present":true}.
    Json record = Json::object();
    record[key] = value;
    return app.WriteJSONOutput(opts, record);
  }
  if (opts.quiet) return Ok();
  // Strings are written raw because dump() would put quotes around them; booleans go through
  // dump() and come out as true or false.
  app.Stdout() << (value.is_string() ? value.get<std::string>() : value.dump())
               << "\n";
  return Ok();
}

// Checks the key and value completely before writing, so a refused call leaves the saved
// configuration as it was.
Status runSet(clibase::App& app, const clibase::Options& opts,
              std::string_view raw_key, std::string_view raw_value) {
  const std::string key(encoding::TrimSpace(raw_key));
  const std::string value(encoding::TrimSpace(raw_value));
  // The value is already trimmed, so one made of blanks is refused too. As a result, set cannot be
  // used to clear a setting.
  if (value.empty()) {
    return Fail(UserError("invalid_config_value",
                          "config value cannot be empty",
                          "Pass a non-empty value."));
  }
  // The whole configuration is loaded, not just the field to change, because the whole record is
  // written back below; starting from an empty one would drop the token and the other settings.
  VN_TRY(cfg, app.ReadPartialUserConfig());
  // Used only for the settings with a fixed set of words. The server address is stored from value,
  // keeping its case.
  const std::string lower = encoding::ToLowerASCII(value);
  if (key == "token" || key == "subject_id" || key == "config_path" ||
      key == "token_present") {
    return Fail(UserError(
        "readonly_config_key", "config key " + key + " is read-only",
        "Use vn auth login or vn auth signup to update authentication state."));
  } else if (key == "server_addr") {
    cfg.server_addr = value;
  } else if (key == "conversation_mode") {
    if (lower != "messages" && lower != "full") {
      return Fail(UserError(
          "invalid_config_value", "conversation_mode must be messages or full",
          "Use vn config set conversation_mode messages or full."));
    }
    // Stores the lowercase form, so "FULL" is saved as "full" and later readers need to know only
    // one spelling.
    cfg.conversation_mode = lower;
  } else if (key == "attach_conversation") {
    // Accepts the usual words for true and false in either case, so "Yes" and "1" both save true.
    // Other words are refused rather than taken as false.
    if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") {
      cfg.SetAttachConversation(true);
    } else if (lower == "0" || lower == "no" || lower == "off" ||
               lower == "false") {
      cfg.SetAttachConversation(false);
    } else {
      return Fail(UserError(
          "invalid_config_value", "attach_conversation must be true or false",
          "Use vn config set attach_conversation true or false."));
    }
  } else {
    return Fail(
        UserError("unknown_config_key", "unknown config key " + key,
                  "Supported writable keys: server_addr, attach_conversation, "
                  "conversation_mode."));
  }
  // Success is reported only after the write has gone through. The output below is built from the
  // copy just written, without reading the file again.
  VN_CHECK_OK(app.WriteUserConfig(cfg));
  Output o;
  o.ConfigPath = app.UserConfigPath();
  o.ServerAddr = cfg.server_addr;
  o.SubjectID = cfg.subject_id;
  o.TokenPresent = !cfg.token.empty();
  o.AttachConversation = cfg.attach_conversation;
  o.ConversationMode = cfg.conversation_mode;
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
  if (opts.quiet) return Ok();
  // Names the key but does not repeat the value.
  app.Stdout() << fmt::format("set {}\n", key);
  return Ok();
}

}  // namespace

// Maps the members to their JSON names. The two Always fields are present even in an empty
// configuration, so scripts can depend on them; the others appear only when set. The table is a
// function-local static, built on first use and shared afterwards.
const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  static const F table{
      F::Always("config_path", &Output::ConfigPath),
      F::OmitEmpty("server_addr", &Output::ServerAddr),
      F::OmitEmpty("subject_id", &Output::SubjectID),
      F::Always("token_present", &Output::TokenPresent),
      F::OmitEmpty("attach_conversation", &Output::AttachConversation),
      F::OmitEmpty("conversation_mode", &Output::ConversationMode),
  };
  return table;
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  // Each handler below captures its own copy of the builder, because the handlers run after this
  // function has returned and its locals are gone.
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group = b.New("config", "Manage local CLI configuration");
  group->Aliases = {"cfg"};
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("config", [&cmd] { (void)cmd.Help(); });
  };

  // The schema's defaults table declares what list, get and set write: the
  // four fields every configuration has, not the optional ones.
  auto list = b.New("list", "List local CLI configuration");
  clibase::SetArgs(*list, clibase::NoArgs("vn config list"));
  list->Run = [b](command::Command&, const std::vector<std::string>&) {
    return runList(b.app(), b.options());
  };

  auto get = b.New("get <key>", "Get one local CLI configuration value");
  // The exact count is what allows the handler to read args[0] without checking the size; set
  // relies on its count of two in the same way.
  clibase::SetArgs(*get, clibase::ExactArgs(1, "vn config get <key>"));
  get->Run = [b](command::Command&, const std::vector<std::string>& args) {
    return runGet(b.app(), b.options(), args[0]);
  };

  auto set =
      b.New("set <key> <value>", "Set one local CLI configuration value");
  clibase::SetArgs(*set, clibase::ExactArgs(2, "vn config set <key> <value>"));
  set->Run = [b](command::Command&, const std::vector<std::string>& args) {
    return runSet(b.app(), b.options(), args[0], args[1]);
  };

  group->AddCommand(std::move(list));
  group->AddCommand(std::move(get));
  group->AddCommand(std::move(set));
  return group;
}

}  // namespace vn::cmd::configcmd
