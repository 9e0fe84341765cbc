#include "cli/internal/cmd/alias/alias.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/internal/alias/alias.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/utf8.h"

namespace vn::cmd::alias {
namespace {

using clibase::Json;
using clibase::UserError;

std::vector<EntryOutput> aliasEntries(const workspace::UserConfig& cfg) {
  std::vector<EntryOutput> out;  // std::map keeps byte order
  for (const auto& [name, expansion] : cfg.aliases)
    out.push_back({name, expansion});
  return out;
}

// The names alias set refuses: the fixed words and every top-level command of
// the built tree with its aliases.
std::set<std::string, std::less<>> TreeReservedNames(const command::Command& cmd) {
  std::vector<std::string> extra;
  for (const command::Command* c : cmd.Root().Commands()) {
    extra.push_back(c->Name());
    extra.insert(extra.end(), c->Aliases.begin(), c->Aliases.end());
  }
  return ::vn::alias::ReservedNames(extra);
}

Status runList(clibase::App& app, const clibase::Options& opts) {
  VN_TRY(cfg, app.ReadPartialUserConfig());
  std::vector<EntryOutput> entries = aliasEntries(cfg);
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["aliases"] = Json::array();
    for (const EntryOutput& e : entries) j["aliases"].push_back(e);
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  if (entries.empty()) {
    app.Stdout() << "no aliases configured\n";
    return Ok();
  }
  for (const EntryOutput& e : entries)
    app.Stdout() << fmt::format("{}: {}\n", e.Name, e.Expansion);
  return Ok();
}

Status runSet(clibase::App& app, const clibase::Options& opts,
              const command::Command& cmd, std::string_view raw_name,
              std::string_view raw_expansion) {
  const std::string name(encoding::TrimSpace(raw_name));
  const std::string expansion(encoding::TrimSpace(raw_expansion));
  VN_CHECK_OK(::vn::alias::ValidateName(name));
  if (TreeReservedNames(cmd).contains(name)) {
    return Fail(UserError("reserved_alias",
                          "alias " + name + " conflicts with a built-in command",
                          "Choose a different alias name."));
  }
  VN_TRY(words, ::vn::alias::SplitExpansion(expansion));
  if (words.empty()) {
    return Fail(UserError("invalid_alias", "alias expansion cannot be empty",
                          "Pass a command such as 'status --json'."));
  }
  VN_TRY(cfg, app.ReadPartialUserConfig());
  cfg.aliases[name] = expansion;
  VN_CHECK_OK(app.WriteUserConfig(cfg));
  EntryOutput out{name, expansion};
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, out);
  if (opts.quiet) return Ok();
  app.Stdout() << fmt::format("set alias {}: {}\n", name, expansion);
  return Ok();
}

Status runDelete(clibase::App& app, const clibase::Options& opts,
                 std::string_view raw_name) {
  const std::string name(encoding::TrimSpace(raw_name));
  VN_CHECK_OK(::vn::alias::ValidateName(name));
  VN_TRY(cfg, app.ReadPartialUserConfig());
  if (cfg.aliases.erase(name) == 0) {
    return Fail(UserError("unknown_alias", "unknown alias " + name,
                          "Run vn alias list to inspect configured aliases."));
  }
  VN_CHECK_OK(app.WriteUserConfig(cfg));
  if (opts.JSONOutput()) {
    Json j = Json::object();
    j["name"] = name;
    j["deleted"] = true;
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  app.Stdout() << fmt::format("deleted alias {}\n", name);
  return Ok();
}

}  // namespace

const clibase::FieldTable<EntryOutput>& EntryOutput::JSONFields() {
  using F = clibase::FieldTable<EntryOutput>;
  static const F table{F::Always("name", &EntryOutput::Name),
                       F::Always("expansion", &EntryOutput::Expansion)};
  return table;
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto group = b.New("alias", "Manage local command aliases");
  clibase::MarkSchemaGroup(&group->Annotations);
  group->Run = [](command::Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("alias", [&cmd] { (void)cmd.Help(); });
  };

  auto list = b.New("list", "List local command aliases",
                    clibase::NoArgs("vn alias list"));
  clibase::WithSchemaOutputFields(&list->Annotations, {"aliases"});
  list->Run = [b](command::Command&, const std::vector<std::string>&) {
    return runList(b.app(), b.options());
  };

  auto set =
      b.New("set <name> <command>", "Create or update a local command alias",
            clibase::ExactArgs(2, "vn alias set <name> '<command>'"));
  clibase::WithSchemaOutput<EntryOutput>(&set->Annotations);
  set->Run = [b](command::Command& c, const std::vector<std::string>& args) {
    return runSet(b.app(), b.options(), c, args[0], args[1]);
  };

  auto del = b.New("delete <name>", "Delete a local command alias",
                   clibase::ExactArgs(1, "vn alias delete <name>"));
  del->Aliases = {"remove", "rm"};
  clibase::WithSchemaOutputFields(&del->Annotations, {"name", "deleted"});
  del->Run = [b](command::Command&, const std::vector<std::string>& args) {
    return runDelete(b.app(), b.options(), args[0]);
  };

  group->AddCommand(std::move(list));
  group->AddCommand(std::move(set));
  group->AddCommand(std::move(del));
  return group;
}

}  // namespace vn::cmd::alias
