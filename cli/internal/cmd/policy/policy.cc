/*
 * Asks the server which policy governs one folder and reports the answer as text or as structured
 * output. NewCommand wires the argument and the flag to runFolderPolicy, which resolves the
 * folder, makes the request inside a session and hands the response to FromProto. From there on no
 * protobuf type is used: both output forms read the same Output value, the structured one through
 * the JSONFields tables and the text one through Print. JSON keys and omission rules live in the
 * tables, apart from the conversion.
 */
#include "cli/internal/cmd/policy/policy.h"

#include <fmt/format.h>

#include "cli/clibase/args.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/internal/workspace/store.h"
#include "core/strings/strings.h"
#include "proto/core/v1/automation.vnrpc.h"

namespace vn::cmd::policy {
namespace {

namespace v1 = ::vornwell::core::v1;
using clibase::Json;

constexpr std::string_view kUsage = "vn policy [folder] [--ref <ref>]";

constexpr std::string_view kLong =
    "Inspect the effective policy of a canonical folder (such as\n"
    "/acme/services/billing) or of the current directory inside a workspace:\n"
    "the nearest owners file's rules, the inherited automations and the CI\n"
    "checks projected from them (required ones included), the effective\n"
    "secrets, and the account's default runner pool.";

// Copies a protobuf repeated field into a vector that the output struct owns, in the same order.
template <typename L>
std::vector<std::string> Strings(const L& list) {
  return std::vector<std::string>(list.begin(), list.end());
}

// Protobuf maps iterate in no defined order; going through std::map sorts by key, so the same
// response gives the same order of entries.
template <typename M>
std::map<std::string, std::string> StringMap(const M& m) {
  return std::map<std::string, std::string>(m.begin(), m.end());
}

// The braces fill AutomationBashOutput by position. Its first five members are all strings, so a
// reordering in the struct would still compile and put values under the wrong JSON keys.
AutomationBashOutput BashToOutput(const v1::AutomationBashAction& b) {
  return {b.runtime(), b.size(),        b.checkout(),
          b.script(),  b.working_dir(), Strings(b.include())};
}

AutomationUsesOutput UsesToOutput(const v1::AutomationUsesAction& u) {
  return {u.ref(), StringMap(u.with())};
}

std::string Joined(const std::vector<std::string>& parts,
                   std::string_view sep) {
  return strings::Join(parts, sep);
}

}  // namespace

// Like the other JSONFields tables, this one is a function-local static, built on the first call
// and then handed out by reference. The key is spelled out beside the member, so renaming a member
// leaves the JSON key as it is.
const clibase::FieldTable<OwnerRuleOutput>& OwnerRuleOutput::JSONFields() {
  using F = clibase::FieldTable<OwnerRuleOutput>;
  using R = OwnerRuleOutput;
  static const F t{F::Always("paths", &R::Paths),
                   F::Always("owners", &R::Owners),
                   F::Always("require", &R::Require),
                   F::OmitEmpty("require_human", &R::RequireHuman)};
  return t;
}

const clibase::FieldTable<CheckOutput>& CheckOutput::JSONFields() {
  using F = clibase::FieldTable<CheckOutput>;
  using R = CheckOutput;
  // The required key is an Always entry, so a check that is not required says so; the required key
  // of an automation input is OmitEmpty instead.
  static const F t{F::Always("id", &R::ID),
                   F::Always("name", &R::Name),
                   F::Always("folder", &R::Folder),
                   F::Always("config_path", &R::ConfigPath),
                   F::Always("run", &R::Run),
                   F::OmitEmpty("paths", &R::Paths),
                   F::OmitEmpty("started_by", &R::StartedBy),
                   F::Always("required", &R::Required)};
  return t;
}

const clibase::FieldTable<AutomationBashOutput>&
AutomationBashOutput::JSONFields() {
  using F = clibase::FieldTable<AutomationBashOutput>;
  using R = AutomationBashOutput;
  static const F t{F::OmitEmpty("runtime", &R::Runtime),
                   F::OmitEmpty("size", &R::Size),
                   F::OmitEmpty("checkout", &R::Checkout),
                   F::OmitEmpty("script", &R::Script),
                   F::OmitEmpty("working_dir", &R::WorkingDir),
                   F::OmitEmpty("include", &R::Include)};
  return t;
}

const clibase::FieldTable<AutomationUsesOutput>&
AutomationUsesOutput::JSONFields() {
  using F = clibase::FieldTable<AutomationUsesOutput>;
  using R = AutomationUsesOutput;
  static const F t{F::Always("ref", &R::Ref), F::OmitEmpty("with", &R::With)};
  return t;
}

const clibase::FieldTable<AutomationStepOutput>&
AutomationStepOutput::JSONFields() {
  using F = clibase::FieldTable<AutomationStepOutput>;
  using R = AutomationStepOutput;
  // Condition is written under the key "if". The action is the only Always entry, since the others
  // are filled or not depending on the step.
  static const F t{
      F::OmitEmpty("id", &R::ID),         F::OmitEmpty("name", &R::Name),
      F::OmitEmpty("if", &R::Condition),  F::Always("action", &R::Action),
      F::OmitEmpty("uses", &R::Uses),     F::OmitEmpty("bash", &R::Bash),
      F::OmitEmpty("worker", &R::Worker), F::OmitEmpty("url", &R::URL),
      F::OmitEmpty("checks", &R::Checks)};
  return t;
}

const clibase::FieldTable<AutomationInputOutput>&
AutomationInputOutput::JSONFields() {
  using F = clibase::FieldTable<AutomationInputOutput>;
  using R = AutomationInputOutput;
  static const F t{F::Always("name", &R::Name),
                   F::Always("type", &R::Type),
                   F::OmitEmpty("description", &R::Description),
                   F::OmitEmpty("required", &R::Required),
                   F::OmitEmpty("default", &R::Default),
                   F::OmitEmpty("options", &R::Options),
                   F::OmitEmpty("pattern", &R::Pattern)};
  return t;
}

const clibase::FieldTable<AutomationManualOutput>&
AutomationManualOutput::JSONFields() {
  using F = clibase::FieldTable<AutomationManualOutput>;
  using R = AutomationManualOutput;
  static const F t{F::OmitEmpty("roles", &R::Roles),
                   F::OmitEmpty("require_human", &R::RequireHuman),
                   F::OmitEmpty("confirm", &R::Confirm)};
  return t;
}

const clibase::FieldTable<AutomationOutput>& AutomationOutput::JSONFields() {
  using F = clibase::FieldTable<AutomationOutput>;
  using R = AutomationOutput;
  // The concurrency key is an Always entry although it is a plain string, so an automation that
  // sets none still carries it.
  static const F t{
      F::Always("id", &R::ID),
      F::Always("folder", &R::Folder),
      F::OmitEmpty("description", &R::Description),
      // Always written; an automation without events shows null.
      F::Custom("on",
                [](const R& r) { return r.On.empty() ? Json() : Json(r.On); }),
      F::OmitEmpty("paths", &R::Paths),
      F::OmitEmpty("changes", &R::Changes),
      F::Always("action", &R::Action),
      F::OmitEmpty("worker", &R::Worker),
      F::OmitEmpty("url", &R::URL),
      F::OmitEmpty("bash", &R::Bash),
      F::OmitEmpty("uses", &R::Uses),
      F::OmitEmpty("steps", &R::Steps),
      F::OmitEmpty("egress", &R::Egress),
      F::OmitEmpty("checks", &R::Checks),
      F::OmitEmpty("secrets", &R::Secrets),
      F::OmitEmpty("secret_bindings", &R::SecretBindings),
      F::OmitEmpty("reveal", &R::Reveal),
      F::OmitEmpty("network", &R::Network),
      F::OmitEmpty("inputs", &R::Inputs),
      F::OmitEmpty("manual", &R::Manual),
      F::Always("concurrency", &R::Concurrency),
  };
  return t;
}

const clibase::FieldTable<SecretOutput>& SecretOutput::JSONFields() {
  using F = clibase::FieldTable<SecretOutput>;
  using R = SecretOutput;
  static const F t{F::Always("name", &R::Name),
                   F::OmitEmpty("secret_id", &R::SecretID),
                   F::OmitEmpty("source_folder", &R::SourceFolder),
                   F::OmitEmpty("paths", &R::Paths)};
  return t;
}

const clibase::FieldTable<ProblemOutput>& ProblemOutput::JSONFields() {
  using F = clibase::FieldTable<ProblemOutput>;
  using R = ProblemOutput;
  static const F t{F::Always("kind", &R::Kind), F::Always("folder", &R::Folder),
                   F::Always("file", &R::File),
                   F::Always("message", &R::Message)};
  return t;
}

const clibase::FieldTable<Output>& Output::JSONFields() {
  using F = clibase::FieldTable<Output>;
  using R = Output;
  // The lists are OmitEmpty, so a folder without any policy comes down to folder, account and
  // commit_id, where the text form prints (none) under its headings.
  static const F t{
      F::Always("folder", &R::Folder),
      F::Always("account", &R::Account),
      F::Always("commit_id", &R::CommitID),
      F::OmitEmpty("owner_config_path", &R::OwnerConfigPath),
      F::OmitEmpty("owner_source_folder", &R::OwnerSourceFolder),
      F::OmitEmpty("owner_rules", &R::OwnerRules),
      F::OmitEmpty("checks", &R::Checks),
      F::OmitEmpty("automations", &R::Automations),
      F::OmitEmpty("secrets", &R::Secrets),
      F::OmitEmpty("can_manage_secrets", &R::CanManageSecrets),
      F::OmitEmpty("ci_daemon_ids", &R::CIDaemonIDs),
      F::OmitEmpty("ci_daemon_names", &R::CIDaemonNames),
      F::OmitEmpty("problems", &R::Problems),
  };
  return t;
}

// Flattens one automation definition. Scalars are copied as they come, unset ones as protobuf
// defaults, while bash, uses and manual are guarded by has_ tests so that absence survives as an
// empty optional.
AutomationOutput automationDefToOutput(const v1::AutomationDefinition& d) {
  AutomationOutput a;
  a.ID = d.id();
  a.Folder = d.folder();
  a.Description = d.description();
  a.On = Strings(d.on());
  a.Paths = Strings(d.paths());
  a.Changes = Strings(d.changes());
  a.Action = d.action();
  a.Worker = d.worker();
  a.URL = d.http_url();
  // Reading an unset message gives its default instance, so without the test Bash would be set,
  // with empty strings, on an automation that has no bash action.
  if (d.has_bash()) a.Bash = BashToOutput(d.bash());
  if (d.has_uses()) a.Uses = UsesToOutput(d.uses());
  // Steps keep the order of the response. A step carries its own uses, bash, worker, url and
  // checks, apart from the automation's fields of the same names.
  for (const v1::AutomationStepDefinition& s : d.steps()) {
    AutomationStepOutput o;
    o.ID = s.id();
    o.Name = s.name();
    o.Condition = s.condition();
    o.Action = s.action();
    if (s.has_uses()) o.Uses = UsesToOutput(s.uses());
    if (s.has_bash()) o.Bash = BashToOutput(s.bash());
    o.Worker = s.worker();
    o.URL = s.http_url();
    o.Checks = Strings(s.checks());
    a.Steps.push_back(std::move(o));
  }
  a.Egress = d.egress();
  a.Checks = Strings(d.checks());
  a.Secrets = Strings(d.secrets());
  a.SecretBindings = StringMap(d.secret_bindings());
  a.Reveal = Strings(d.reveal());
  a.Network = Strings(d.network());
  for (const v1::AutomationInputSpec& in : d.inputs()) {
    // Filled by position: name, type, description, required, default, options and pattern must
    // stay in the order of AutomationInputOutput.
    a.Inputs.push_back({in.name(), in.type(), in.description(), in.required(),
                        in.default_value(), Strings(in.options()),
                        in.pattern()});
  }
  // Tested by presence, not by content: a manual block with no roles, no human requirement and no
  // confirm text still sets Manual.
  if (d.has_manual()) {
    a.Manual = AutomationManualOutput{Strings(d.manual().roles()),
                                      d.manual().require_human(),
                                      d.manual().confirm()};
  }
  a.Concurrency = d.concurrency();
  return a;
}

// Converts the whole response and keeps each list in the order received. Nothing is sorted,
// filtered or checked here, so an empty response becomes an Output with empty strings and lists.
Output FromProto(const v1::FolderPolicyResponse& r) {
  Output o;
  o.Folder = r.folder();
  o.Account = r.account();
  o.CommitID = r.commit_id();
  o.OwnerConfigPath = r.owner_config_path();
  o.OwnerSourceFolder = r.owner_source_folder();
  for (const auto& rule : r.owner_rules()) {
    o.OwnerRules.push_back({Strings(rule.paths()), Strings(rule.owners()),
                            rule.require(), rule.require_human()});
  }
  for (const auto& c : r.checks()) {
    // Positional as well; id, name, folder, config_path and run are five strings in a row, where
    // two swapped values would go unnoticed by the compiler.
    o.Checks.push_back({c.id(), c.name(), c.folder(), c.config_path(), c.run(),
                        Strings(c.paths()), c.started_by(), c.required()});
  }
  for (const auto& a : r.automations())
    o.Automations.push_back(automationDefToOutput(a));
  for (const auto& s : r.secrets()) {
    o.Secrets.push_back(
        {s.name(), s.secret_id(), s.source_folder(), Strings(s.paths())});
  }
  o.CanManageSecrets = r.can_manage_secrets();
  // The two lists belong together by index; Print pairs them that way and copes with a shorter
  // list of names.
  o.CIDaemonIDs = Strings(r.ci_daemon_ids());
  o.CIDaemonNames = Strings(r.ci_daemon_names());
  for (const auto& p : r.problems())
    o.Problems.push_back({p.kind(), p.folder(), p.file(), p.message()});
  return o;
}

// An action other than bash, http, uses and steps falls through to the worker name, which may be
// empty.
std::string automationActionSummary(const AutomationOutput& a) {
  if (a.Action == "bash") {
    std::vector<std::string> parts;
    // Takes runtime, egress and script in that order and skips what is empty or missing: runtime
    // "node", no egress and script "npm test" give "node npm test". Egress belongs to the
    // automation, so it shows even when Bash is unset.
    for (const std::string* s : {a.Bash ? &a.Bash->Runtime : nullptr, &a.Egress,
                                 a.Bash ? &a.Bash->Script : nullptr}) {
      if (s != nullptr && !s->empty()) parts.push_back(*s);
    }
    return Joined(parts, " ");
  }
  if (a.Action == "http") return a.URL;
  if (a.Action == "uses") return a.Uses ? a.Uses->Ref : "";
  if (a.Action == "steps") {
    // Only a single step is singular; an empty list gives "0 steps".
    return a.Steps.size() == 1 ? "1 step"
                               : fmt::format("{} steps", a.Steps.size());
  }
  return a.Worker;
}

// Writes the sections in a fixed order, each with its heading even when it has nothing to list.
// Account, OwnerSourceFolder and CanManageSecrets are not shown here; they are left to the
// structured output.
void Print(std::ostream& out, std::ostream& err, const Output& o) {
  out << fmt::format("folder: {}\n", o.Folder);
  if (!o.CommitID.empty()) out << fmt::format("commit: {}\n", o.CommitID);

  out << "\nOwners:\n";
  if (o.OwnerRules.empty()) {
    out << "  (none)\n";
  } else {
    if (!o.OwnerConfigPath.empty())
      out << fmt::format("  source: {}\n", o.OwnerConfigPath);
    for (const auto& r : o.OwnerRules) {
      // The require count is shown for each rule, the human count only from 1 up: Require 2 and
      // RequireHuman 1 give "(require=2 require_human=1)".
      std::string req = fmt::format("require={}", r.Require);
      if (r.RequireHuman >= 1)
        req += fmt::format(" require_human={}", r.RequireHuman);
      out << fmt::format("  {}\t{}\t({})\n", Joined(r.Paths, ","),
                         Joined(r.Owners, ","), req);
    }
  }

  out << "\nChecks:\n";
  if (o.Checks.empty()) out << "  (none)\n";
  for (const auto& c : o.Checks) {
    // Tags are collected in a fixed order and joined in one bracket. A required check from /acme,
    // seen from /acme/services, gets " [required, from /acme]" after its id; a check with no tags
    // gets no bracket.
    std::vector<std::string> tags;
    if (c.Required) tags.push_back("required");
    // Two values of StartedBy lead to the same tag; other values, the empty one included, add
    // none.
    if (c.StartedBy == "trigger" || c.StartedBy == "automation")
      tags.push_back("automation-started");
    if (!c.Folder.empty() && c.Folder != o.Folder)
      tags.push_back("from " + c.Folder);
    std::string note = tags.empty() ? "" : " [" + Joined(tags, ", ") + "]";
    out << fmt::format("  {}{}\t{}\n", c.ID, note, c.Run);
  }

  out << "\nAutomations:\n";
  if (o.Automations.empty()) out << "  (none)\n";
  for (const auto& a : o.Automations) {
    // With no events the text after "on" stays empty, unlike the structured output, which writes
    // null.
    out << fmt::format("  {}\ton {}\t{} {}\n", a.ID, Joined(a.On, ","),
                       a.Action, automationActionSummary(a));
  }

  out << "\nSecrets:\n";
  if (o.Secrets.empty()) out << "  (none)\n";
  for (const auto& s : o.Secrets) {
    // A secret without a source folder prints its bare name. Otherwise the source is compared, as
    // an exact string, with the folder the response names, not with the argument the user typed.
    if (s.SourceFolder.empty()) {
      out << fmt::format("  {}\n", s.Name);
    } else {
      out << fmt::format("  {}\t({})\n", s.Name,
                         s.SourceFolder == o.Folder
                             ? std::string("defined here")
                             : "inherited from " + s.SourceFolder);
    }
  }

  out << "\nRunners:\n";
  if (o.CIDaemonIDs.empty()) out << "  (none configured on account)\n";
  for (size_t i = 0; i < o.CIDaemonIDs.size(); i++) {
    const std::string& id = o.CIDaemonIDs[i];
    // Names may be fewer than ids, so the index is tested before use. A name that is missing,
    // empty or equal to the id leaves the id alone: "1. builder (d-7)" becomes "1. d-7".
    const std::string name =
        i < o.CIDaemonNames.size() ? o.CIDaemonNames[i] : "";
    if (!name.empty() && name != id) {
      out << fmt::format("  {}. {} ({})\n", i + 1, name, id);
    } else {
      out << fmt::format("  {}. {}\n", i + 1, id);
    }
  }

  // Problems go to err, so a redirected standard output holds the report without them. They have
  // no heading, and with no problems nothing is written there.
  for (const auto& p : o.Problems) {
    err << fmt::format("problem ({}) {}: {}\n", p.Kind, p.File, p.Message);
  }
}

// Resolves, fetches, converts and writes, in that order. An error from the first two returns at
// once, before the policy is written.
Status runFolderPolicy(clibase::App& app, const Context& ctx,
                       std::string_view folder_arg, std::string_view ref,
                       const clibase::Options& opts) {
  // Done ahead of WithSession, so an argument that cannot be resolved fails without a request for
  // the policy.
  VN_TRY(folder, workspace::WorkspaceFolder(app.Cwd(), folder_arg));
  // Declared outside the callback because the session is reached only inside it, while conversion
  // and output come after it.
  v1::FolderPolicyResponse resp;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::GetFolderPolicyRequest req;
    req.set_path(folder);
    req.set_ref(strings::Trim(ref));
    auto got = s.Automation().GetFolderPolicy(s.Ctx(), req);
    if (!got) {
      // An unimplemented answer is the sign of a server that lacks this method, so the user is
      // told to upgrade it. The table has no entry for other codes.
      static const clibase::DomainErrorOverrides kOverrides = {
          {rpc::Code::kUnimplemented,
           {"", "this server does not run automations", "Upgrade the server.",
            nullptr}}};
      return Fail(clibase::WithDomainErrorHints(got.error(), kOverrides));
    }
    resp = std::move(**got);
    return Ok();
  }));
  const Output out = FromProto(resp);
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    Print(app.Stdout(), app.Stderr(), out);
    return Ok();
  });
}

std::unique_ptr<command::Command> NewCommand(std::shared_ptr<clibase::App> app,
                                             const clibase::Options& options) {
  const clibase::CommandBuilder<> b(std::move(app), options);
  auto cmd = b.New(
      "policy [folder]",
      "Show effective owners, checks, automations, secrets, and CI runners for "
      "a folder (default: current directory)",
      clibase::MaxArgs(1, std::string(kUsage)));
  cmd->Long = std::string(kLong);
  // The flag set is given the raw pointer, and Run reads the string after NewCommand has returned;
  // the shared_ptr captured by Run keeps it alive until then.
  auto ref = std::make_shared<std::string>();
  cmd->Flags().String(ref.get(), "ref", "",
                      "read policy definitions at this ref (default "
                      "refs/global/main)");
  clibase::WithSchemaOutput<Output>(&cmd->Annotations);
  // The builder is copied into the closure, as the local one is gone when the command runs. A
  // missing argument is passed on as an empty view, which stands for the current directory.
  cmd->Run = [b, ref](command::Command& c,
                      const std::vector<std::string>& args) {
    return runFolderPolicy(b.app(), c.Context(),
                           args.empty() ? std::string_view() : args[0], *ref,
                           b.options());
  };
  return cmd;
}

}  // namespace vn::cmd::policy
