// The `vn secret` tree: ls, create, update, rm and env, with their flags and
// the checks of flag combinations made before any server call.
#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/output.h"
#include "cli/internal/cmd/secret/internal.h"
#include "cli/internal/cmd/secret/secret.h"
#include "cli/internal/workspace/store.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::cmd::secret {

namespace {

using command::Command;

// Builds the vn secret command group and its five subcommands. Each builder function declares its
// flags into heap storage shared with the command's Run closure, which parses nothing itself but
// reads that storage once the command runs. The closures reject contradictory or empty flag
// combinations, fill in defaults such as the workspace folder, and then hand over to the matching
// Run function, which does the work in a session. NewCommand ties the pieces together and is the
// only function here visible outside the file.
std::string AccountOf(std::string_view folder) {
  auto segs = paths::Segments(folder);
  return segs.size() > 1 ? std::string(segs[1]) : std::string();
}

// Passes the account flag on untouched: an empty value reaches RunList, where the session resolves
// it.
CommandPtr ListCommand(const Builder& b) {
  auto c =
      b.New("ls", "List an account's secrets and the folders they apply to",
            clibase::NoArgs("vn secret ls [--account <account>]"));
  c->Aliases = {"list"};
  // The flag set keeps a raw pointer into this string, so the closure's shared pointer is what
  // keeps the string alive after this function returns.
  auto account = std::make_shared<std::string>();
  c->Flags().String(account.get(), "account", "",
                    "the account (default: your active account)");
  c->Run = [b, account](Command& cmd, const std::vector<std::string>&) {
    return RunList(b.app(), cmd.Context(), *account, b.options());
  };
  return c;
}

// Works out both the scope and the account before RunCreate starts. With neither --path nor
// --slice in a workspace folder such as /acme/web, the scope becomes that one folder.
CommandPtr CreateCommand(const Builder& b) {
  auto c = b.New("create <NAME> [--path <folder>...]",
                 "Create a folder-scoped secret, reading its value from stdin",
                 clibase::ExactArgs(1,
                                    "vn secret create <NAME> [--account "
                                    "<account>] [--path <folder>...] < value"));
  auto account = std::make_shared<std::string>();
  auto scope = std::make_shared<ScopeFlags>();
  c->Flags().String(account.get(), "account", "",
                    "the account that owns it (default: inferred from folder "
                    "or your active account)");
  scope->Register(c->Flags(),
                  "a folder it applies to, with everything below it, such as "
                  "/acme/services (default: current workspace folder; "
                  "repeatable)",
                  "deprecated: prefer --path; targets the folders of a slice "
                  "(repeatable)");
  c->Run = [b, account, scope](Command& cmd,
                               const std::vector<std::string>& args) -> Status {
    // Work on copies, since the defaults below are written into them and the storage behind the
    // flags should keep what the user typed.
    ScopeFlags sc = *scope;
    std::string acct = *account;
    // Set() is also true for --slice alone or the hidden --all-slices, so the workspace default
    // applies only when no scope flag of any kind was given.
    if (!sc.Set()) {
      auto folder = workspace::WorkspaceFolder(b.app().Cwd(), "");
      if (!folder) {
        return Fail(clibase::UserError(
            "scope_required",
            "choose the folders it applies to with --path (or run inside a "
            "workspace folder)",
            "A secret reaches the CI checks and automations defined in its "
            "folders and below them; --path /<account> applies it to the "
            "whole account."));
      }
      // From here on the default folder is treated like a typed --path, including for the account
      // inference below.
      sc.paths = {*folder};
    }
    // The account is inferred from the folder the secret applies to.
    if (strings::Trim(acct).empty() && !sc.paths.empty()) {
      // An explicit --account wins, and of several paths just the first decides. A path that
      // SecretPathFlag rejects is not reported here; the account then simply stays blank. A scope
      // made of slices alone skips this step, so its account is left to RunCreate's session.
      if (auto folder = SecretPathFlag(sc.paths.front())) {
        acct = AccountOf(*folder);
      }
    }
    return RunCreate(b.app(), cmd.Context(), acct, args[0], b.options(), sc);
  };
  return c;
}

// Offers two ways of changing folders: --path and --slice replace the whole set, while --add-path
// and --remove-path edit the current one. Either may be combined with --value, so one call can
// move a secret and replace its value.
CommandPtr UpdateCommand(const Builder& b) {
  auto c = b.New("update <secret-id|NAME>",
                 "Replace a secret's value or change the folders it applies to",
                 clibase::ExactArgs(
                     1,
                     "vn secret update <secret-id|NAME> [--account <account>] "
                     "[--value] [--path <folder>... | --slice <slice>... | "
                     "--add-path <folder>... | --remove-path <folder>...]"));
  // The folders in add and remove are kept as typed; RunUpdate brings them to canonical form
  // before comparing them with the secret's current folders.
  struct Flags {
    std::string account;
    bool value = false;
    ScopeFlags scope;
    std::vector<std::string> add, remove;
  };
  // One shared object holds all the flags, so the pointers registered below and the closure refer
  // to the same storage.
  auto f = std::make_shared<Flags>();
  command::FlagSet& fl = c->Flags();
  fl.String(&f->account, "account", "",
            "the account of a secret given by NAME (default: your active "
            "account)");
  fl.Bool(&f->value, "value", false, "replace the value, read from stdin");
  f->scope.Register(fl, "apply it to exactly these folders (repeatable)",
                    "apply it to exactly these slices' folders (repeatable)");
  fl.StringArray(&f->add, "add-path", {}, "add a folder (repeatable)");
  fl.StringArray(&f->remove, "remove-path", {}, "remove a folder (repeatable)");
  c->Run = [b, f](Command& cmd,
                  const std::vector<std::string>& args) -> Status {
    const bool edits = !f->add.empty() || !f->remove.empty();
    // RunUpdate looks at the scope first and would pass over the edits without a word, so the
    // mixture has to be refused here.
    if (f->scope.Set() && edits) {
      return Fail(clibase::UserError(
          "invalid_argument",
          "use --path/--slice, or --add-path/--remove-path, not both"));
    }
    // Without this check a bare vn secret update NAME would send a request that carries only the
    // id.
    if (!f->scope.Set() && !edits && !f->value) {
      return Fail(clibase::UserError(
          "invalid_argument", "nothing to change",
          "Pass --value to replace the value (read from stdin), or change "
          "the folders with --path, --slice, --add-path or --remove-path."));
    }
    return RunUpdate(b.app(), cmd.Context(), f->account, args[0], f->value,
                     b.options(), f->scope, f->add, f->remove);
  };
  return c;
}

// Takes an id or a name; the account matters for a name, which is looked up within it by
// ResolveSecretRef.
CommandPtr DeleteCommand(const Builder& b) {
  auto c = b.New("rm <secret-id|NAME>",
                 "Delete a secret from every folder it applies to",
                 clibase::ExactArgs(
                     1, "vn secret rm <secret-id|NAME> [--account <account>]"));
  c->Aliases = {"delete", "remove"};
  auto account = std::make_shared<std::string>();
  c->Flags().String(account.get(), "account", "",
                    "the account of a secret given by NAME (default: your "
                    "active account)");
  // Deletion starts at once, with no prompt for confirmation.
  c->Run = [b, account](Command& cmd, const std::vector<std::string>& args) {
    return RunDelete(b.app(), cmd.Context(), *account, args[0], b.options());
  };
  return c;
}

// Leaves all checks of the template and the destination to RunEnv and settles just the conflict
// between --path and --slice.
CommandPtr EnvCommand(const Builder& b) {
  auto c = b.New("env <template>",
                 "Fill an env file's vornwell-secret: placeholders with secret "
                 "values (account owners and admins)",
                 clibase::ExactArgs(1,
                                    "vn secret env <template> [--path "
                                    "<folder> | --slice <slice>] -o <file> "
                                    "[--force]"));
  c->Long =
      "Reads an env template, such as env.prod.template, and writes it with "
      "every NAME=vornwell-secret:SECRET_NAME\nvalue replaced by the value of "
      "the secret that applies at the template's folder in the workspace (or "
      "at\n--path; --slice uses a slice's folders). Only the owners and "
      "admins of the account may read values; each\nread is logged. The "
      "output is written with mode 600, and vn refuses to print values to a "
      "terminal.";
  auto f = std::make_shared<EnvFlags>();
  command::FlagSet& fl = c->Flags();
  fl.String(&f->path, "path", "",
            "the folder whose secrets fill the template, such as /acme/web "
            "(default: the template's folder in the workspace)");
  fl.String(&f->slice, "slice", "",
            "fill it with the secrets at a slice's folders instead");
  // Empty and - both mean standard output, and RunEnv treats them alike.
  fl.String(&f->output, "output", "",
            "file to write (mode 600); - or empty for stdout, when it is not "
            "a terminal")
      .Shorthand = "o";
  fl.Bool(&f->force, "force", false, "replace the output file if it exists");
  c->Run = [b, f](Command& cmd,
                  const std::vector<std::string>& args) -> Status {
    // RunEnv tests the slice first and would ignore the path, so giving both is an error rather
    // than a silent choice.
    if (!f->path.empty() && !f->slice.empty()) {
      return Fail(clibase::UserError("invalid_argument",
                                     "use --path or --slice, not both"));
    }
    return RunEnv(b.app(), cmd.Context(), args[0], b.options(), *f);
  };
  return c;
}

}  // namespace

// Returns the finished tree to the caller, who owns it. A new subcommand needs its own builder
// function and an AddCommand line below.
std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  // The subcommand closures capture this builder by value, so they do not depend on this local
  // variable once the tree has been returned.
  const Builder b(std::move(app), options);
  auto group = b.New(
      "secret", "Manage the secrets an account passes to CI checks, by folder");
  group->Long =
      "A secret is a value Vornwell keeps encrypted and passes, as an "
      "environment variable named after it, to the\nCI checks defined in the "
      "folders it applies to and everything below them (--path "
      "/acme/services, or\n--path /acme for the whole account; --slice is "
      "short for a slice's folders). Where two secrets of one name\napply, "
      "the one on the closer folder wins. Values are read from stdin, or "
      "typed hidden in a terminal. Only\nthe account's owners and admins "
      "manage its secrets, and only they can read values back, into a local "
      "env\nfile (vn secret env). See vn help secrets.";
  clibase::MarkSchemaGroup(&group->Annotations);
  // Runs when the group is called without a subcommand; the help text is handed over as a
  // callback, and its own result is dropped.
  group->Run = [](Command& cmd, const std::vector<std::string>&) {
    return clibase::RequireSubcommand("secret", [&cmd] { (void)cmd.Help(); });
  };
  group->AddCommand(ListCommand(b));
  group->AddCommand(CreateCommand(b));
  group->AddCommand(UpdateCommand(b));
  group->AddCommand(DeleteCommand(b));
  group->AddCommand(EnvCommand(b));
  return group;
}

}  // namespace vn::cmd::secret
