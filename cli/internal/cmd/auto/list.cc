// `auto ls` and `auto inspect`: the automations that apply at a folder and a
// reusable template, as one record each; and the resolution of the folder,
// account, automation id and changeset that the run commands share.
#include <fmt/format.h>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/auto/internal.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "proto/core/v1/automation.vnrpc.h"

namespace vn::cmd::autocmd {

namespace {

// Definitions that the server returns are copied into plain records, which then feed both the JSON
// and the text output. Each listing command fetches inside a session callback, copies the response
// out, converts it with AutomationDefToOutput, and then picks JSON, silence under quiet, or text,
// in that order. The JSONFields tables fix the key names and say which keys vanish when empty. The
// resolvers combine the arguments, the current folder and the workspace configuration, and some
// fall back quietly where others return the error, so callers must know which is which.
struct BashOutput {
  std::string runtime, size, checkout, script, working_dir;
  std::vector<std::string> include;
  static const clibase::FieldTable<BashOutput>& JSONFields() {
    using F = clibase::FieldTable<BashOutput>;
    using O = BashOutput;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const F t{F::OmitEmpty("runtime", &O::runtime),
                     F::OmitEmpty("size", &O::size),
                     F::OmitEmpty("checkout", &O::checkout),
                     F::OmitEmpty("script", &O::script),
                     F::OmitEmpty("working_dir", &O::working_dir),
                     F::OmitEmpty("include", &O::include)};
    return t;
  }
};
struct UsesOutput {
  std::string ref;
  std::map<std::string, std::string> with;
  static const clibase::FieldTable<UsesOutput>& JSONFields() {
    using F = clibase::FieldTable<UsesOutput>;
    // ref is written even when empty, while an empty with map leaves no key.
    static const F t{F::Always("ref", &UsesOutput::ref),
                     F::OmitEmpty("with", &UsesOutput::with)};
    return t;
  }
};
struct StepOutput {
  // if_ carries the underscore because `if` is a keyword; its JSON key is plain "if".
  std::string id, name, if_, action;
  std::optional<UsesOutput> uses;
  std::optional<BashOutput> bash;
  std::string worker, url;
  std::vector<std::string> checks;
  static const clibase::FieldTable<StepOutput>& JSONFields() {
    using F = clibase::FieldTable<StepOutput>;
    using O = StepOutput;
    // action is the one key a step has even when empty; the rest show up when they hold something.
    static const F t{
        F::OmitEmpty("id", &O::id),         F::OmitEmpty("name", &O::name),
        F::OmitEmpty("if", &O::if_),        F::Always("action", &O::action),
        F::OmitEmpty("uses", &O::uses),     F::OmitEmpty("bash", &O::bash),
        F::OmitEmpty("worker", &O::worker), F::OmitEmpty("url", &O::url),
        F::OmitEmpty("checks", &O::checks)};
    return t;
  }
};
struct InputOutput {
  std::string name, type, description;
  bool required = false;
  // `default` is a keyword, hence the underscore; the JSON key is "default".
  std::string default_;
  std::vector<std::string> options;
  std::string pattern;
  static const clibase::FieldTable<InputOutput>& JSONFields() {
    using F = clibase::FieldTable<InputOutput>;
    using O = InputOutput;
    static const F t{F::Always("name", &O::name),
                     F::Always("type", &O::type),
                     F::OmitEmpty("description", &O::description),
                     F::OmitEmpty("required", &O::required),
                     F::OmitEmpty("default", &O::default_),
                     F::OmitEmpty("options", &O::options),
                     F::OmitEmpty("pattern", &O::pattern)};
    return t;
  }
};
struct ManualOutput {
  std::vector<std::string> roles;
  bool require_human = false;
  std::string confirm;
  static const clibase::FieldTable<ManualOutput>& JSONFields() {
    using F = clibase::FieldTable<ManualOutput>;
    using O = ManualOutput;
    static const F t{F::OmitEmpty("roles", &O::roles),
                     F::OmitEmpty("require_human", &O::require_human),
                     F::OmitEmpty("confirm", &O::confirm)};
    return t;
  }
};

struct AutomationOutput {
  std::string id, folder, description;
  std::vector<std::string> on, paths, changes;
  std::string action, worker, url;
  std::optional<BashOutput> bash;
  std::optional<UsesOutput> uses;
  std::vector<StepOutput> steps;
  std::string egress;
  std::vector<std::string> checks, secrets;
  std::map<std::string, std::string> secret_bindings;
  std::vector<std::string> reveal, network;
  std::vector<InputOutput> inputs;
  std::optional<ManualOutput> manual;
  std::string concurrency;
  static const clibase::FieldTable<AutomationOutput>& JSONFields() {
    using F = clibase::FieldTable<AutomationOutput>;
    using O = AutomationOutput;
    static const F t{F::Always("id", &O::id),
                     F::Always("folder", &O::folder),
                     F::OmitEmpty("description", &O::description),
                     F::Custom("on",
                               [](const O& o) {
                                 // An empty list is written as null, not as [] like the lists that
                                 // pass through NonNullStrings alone.
                                 return o.on.empty() ? Json(nullptr)
                                                     : NonNullStrings(o.on);
                               }),
                     F::OmitEmpty("paths", &O::paths),
                     F::OmitEmpty("changes", &O::changes),
                     F::Always("action", &O::action),
                     F::OmitEmpty("worker", &O::worker),
                     F::OmitEmpty("url", &O::url),
                     F::OmitEmpty("bash", &O::bash),
                     F::OmitEmpty("uses", &O::uses),
                     F::OmitEmpty("steps", &O::steps),
                     F::OmitEmpty("egress", &O::egress),
                     F::OmitEmpty("checks", &O::checks),
                     F::OmitEmpty("secrets", &O::secrets),
                     F::OmitEmpty("secret_bindings", &O::secret_bindings),
                     F::OmitEmpty("reveal", &O::reveal),
                     F::OmitEmpty("network", &O::network),
                     F::OmitEmpty("inputs", &O::inputs),
                     F::OmitEmpty("manual", &O::manual),
                     F::Always("concurrency", &O::concurrency)};
    return t;
  }
};

// Copies a repeated field into a vector. The iterators of R must not themselves convert to
// std::string: the braces would then build a list of two strings instead of copying the range.
template <typename R>
std::vector<std::string> Strings(const R& r) {
  return {r.begin(), r.end()};
}

BashOutput BashOf(const v1::AutomationBashAction& b) {
  // Filled by position, so the order must follow the fields of BashOutput. Nearly all of them are
  // strings, and two swapped values would still compile.
  return {b.runtime(), b.size(),        b.checkout(),
          b.script(),  b.working_dir(), Strings(b.include())};
}
UsesOutput UsesOf(const v1::AutomationUsesAction& u) {
  return {u.ref(), MapOf(u.with())};
}

// The record owns copies of everything, so it may outlive the message. A null definition gives an
// empty record, which RunInspect relies on when the response has no template.
AutomationOutput AutomationDefToOutput(const v1::AutomationDefinition* d) {
  AutomationOutput o;
  if (d == nullptr) return o;
  o.id = d->id();
  o.folder = d->folder();
  o.description = d->description();
  o.on = Strings(d->on());
  o.paths = Strings(d->paths());
  o.changes = Strings(d->changes());
  o.action = d->action();
  o.worker = d->worker();
  o.url = d->http_url();
  // The has_ tests keep an absent action unset rather than present but empty; ActionSummary checks
  // that before it reads bash or uses.
  if (d->has_bash()) o.bash = BashOf(d->bash());
  if (d->has_uses()) o.uses = UsesOf(d->uses());
  for (const auto& s : d->steps()) {
    // Also by position: the two {} stand for uses and bash, which are set below when the step has
    // them.
    StepOutput st{s.id(), s.name(),   s.condition(), s.action(),         {},
                  {},     s.worker(), s.http_url(),  Strings(s.checks())};
    if (s.has_uses()) st.uses = UsesOf(s.uses());
    if (s.has_bash()) st.bash = BashOf(s.bash());
    o.steps.push_back(std::move(st));
  }
  o.egress = d->egress();
  o.checks = Strings(d->checks());
  o.secrets = Strings(d->secrets());
  o.secret_bindings = MapOf(d->secret_bindings());
  o.reveal = Strings(d->reveal());
  o.network = Strings(d->network());
  for (const auto& in : d->inputs()) {
    // Positional again, in the field order of InputOutput.
    o.inputs.push_back({in.name(), in.type(), in.description(), in.required(),
                        in.default_value(), Strings(in.options()),
                        in.pattern()});
  }
  if (d->has_manual()) {
    o.manual = ManualOutput{Strings(d->manual().roles()),
                            d->manual().require_human(), d->manual().confirm()};
  }
  o.concurrency = d->concurrency();
  return o;
}

// The short text shown after the action. For bash it joins the non-empty ones of runtime, egress
// and script with spaces, so an empty egress leaves no double space. One step reads "1 step",
// three read "3 steps".
std::string ActionSummary(const AutomationOutput& o) {
  if (o.action == "bash") {
    std::vector<std::string> parts;
    if (o.bash && !o.bash->runtime.empty()) parts.push_back(o.bash->runtime);
    if (!o.egress.empty()) parts.push_back(o.egress);
    if (o.bash && !o.bash->script.empty()) parts.push_back(o.bash->script);
    return strings::Join(parts, " ");
  }
  if (o.action == "http") return o.url;
  if (o.action == "uses") return o.uses ? o.uses->ref : "";
  if (o.action == "steps") {
    return o.steps.size() == 1 ? std::string("1 step")
                               : fmt::format("{} steps", o.steps.size());
  }
  // Any other action is described by its worker, which may be empty; callers must cope with an
  // empty summary.
  return o.worker;
}

// Resolves the folder from the current directory and arg. When that fails and arg is blank, a
// workspace that includes exactly one path stands in for the missing choice; a non-blank arg that
// fails is never replaced by another folder.
Result<std::string> AutomationFolder(clibase::App& app, std::string_view arg) {
  auto folder = workspace::WorkspaceFolder(app.Cwd(), arg);
  if (folder) return folder;
  if (strings::Trim(arg).empty()) {
    auto cfg = app.ReadWorkspaceConfig();
    // With no included path, or with several, there is no single folder to pick.
    if (cfg && cfg->included_paths.size() == 1) {
      if (auto c = paths::Canonicalize(cfg->included_paths[0])) return c->path;
    }
  }
  // The first error is the one reported, even if reading the configuration or canonicalizing the
  // path failed after it.
  return std::unexpected(folder.error());
}

// The current workspace folder if it lies in the account, else an empty string. Callers take empty
// as "no folder to search from", not as an error.
std::string ResolveWorkspaceAutomationFolder(clibase::App& app,
                                             std::string_view account) {
  auto folder = AutomationFolder(app, "");
  if (!folder) return "";
  std::string root = "/" + std::string(strings::StripSuffix(
                               strings::StripPrefix(account, "/"), "/"));
  // The added "/" makes the prefix end at a whole path segment: for account acme, /acme and
  // /acme/web match but /acme-labs does not.
  if (*folder == root || folder->starts_with(root + "/")) return *folder;
  return "";
}

// Lists the folder that the id names and looks for an exact id match. A failed request and an
// unknown id both give nullopt, so the caller can't tell them apart.
std::optional<v1::AutomationDefinition> LookupAutomationDef(
    clibase::Session& s, std::string_view account, std::string_view id,
    std::string_view ref) {
  v1::ListAutomationsRequest req;
  req.set_path(AutomationFolderOf(account, id));
  req.set_ref(std::string(ref));
  auto r = s.Automation().ListAutomations(s.Ctx(), req);
  if (!r) return std::nullopt;
  for (const auto& a : (*r)->automations())
    if (a.id() == id) return a;
  return std::nullopt;
}

}  // namespace

// The folder that holds an automation: account "acme" with id "web/ci/lint" gives "/acme/web/ci",
// and with the bare id "lint" gives "/acme".
std::string AutomationFolderOf(std::string_view account, std::string_view id) {
  auto strip = [](std::string_view s) {
    while (s.starts_with("/")) s.remove_prefix(1);
    while (s.ends_with("/")) s.remove_suffix(1);
    return s;
  };
  std::string folder = "/" + std::string(strip(account));
  // Outer slashes go before the search for the last one; otherwise "web/lint/" would yield the
  // folder web/lint instead of web.
  std::string trimmed(strip(strings::Trim(id)));
  size_t slash = trimmed.rfind('/');
  if (slash != std::string::npos) folder += "/" + trimmed.substr(0, slash);
  return folder;
}

// An explicit account comes first, then the one in the workspace configuration, then whatever the
// session resolves for an empty name. A configuration that can't be read is skipped, but a
// configured account that NormalizeSlug rejects is returned as its error, without trying the
// session.
Result<std::string> ResolveAutomationAccount(clibase::App& app,
                                             clibase::Session& s,
                                             std::string_view account) {
  if (!strings::Trim(account).empty()) return s.ResolveAccount(account);
  auto cfg = app.ReadWorkspaceConfig();
  if (cfg && !strings::Trim(cfg->account).empty())
    return clibase::NormalizeSlug(cfg->account, "account");
  return s.ResolveAccount("");
}

// Turns what the user typed into an automation id, with its definition when one was found. An id
// with a slash is taken as it stands; a bare name is first sought from the current workspace
// folder. There is no error result: when the lookup fails, the trimmed id comes back with nullopt.
std::pair<std::string, std::optional<v1::AutomationDefinition>>
ResolveAutomationIDAndDef(clibase::App& app, clibase::Session& s,
                          std::string_view account, std::string_view id_arg,
                          bool from_changeset, std::string_view ref) {
  std::string id = strings::Trim(id_arg);
  if (id.find('/') == std::string::npos) {
    std::string folder = ResolveWorkspaceAutomationFolder(app, account);
    if (!folder.empty()) {
      // With from_changeset no definition is looked up. The id is built from the folder below the
      // account instead: in /acme/web, "lint" becomes "web/lint"; in /acme itself it stays "lint".
      if (from_changeset) {
        std::string root = "/" + std::string(strings::StripSuffix(
                                     strings::StripPrefix(account, "/"), "/"));
        std::string_view rest = folder;
        if (rest.starts_with(root)) rest.remove_prefix(root.size());
        while (rest.starts_with("/")) rest.remove_prefix(1);
        while (rest.ends_with("/")) rest.remove_suffix(1);
        if (!rest.empty()) return {std::string(rest) + "/" + id, std::nullopt};
        return {id, std::nullopt};
      }
      v1::ListAutomationsRequest req;
      req.set_path(folder);
      req.set_ref(std::string(ref));
      auto r = s.Automation().ListAutomations(s.Ctx(), req);
      // A failed listing is not reported here; it falls through to the bare id without a
      // definition.
      if (r) {
        const v1::AutomationDefinition* best = nullptr;
        for (const auto& a : (*r)->automations()) {
          // Either the full id or the name may match, so several automations with the same name in
          // different folders can qualify.
          if (a.id() != id && a.name() != id) continue;
          // The longest folder path wins, so a match in /acme/web beats one in /acme. On equal
          // length the first one listed stays.
          if (best == nullptr || a.folder().size() > best->folder().size())
            best = &a;
        }
        // The server's full id replaces the bare name. The definition is copied, since best points
        // into the response, which ends with this block.
        if (best != nullptr) return {best->id(), *best};
      }
      return {id, std::nullopt};
    }
  }
  // Reached when the id has a slash or when no workspace folder lies in the account.
  if (from_changeset) return {id, std::nullopt};
  return {id, LookupAutomationDef(s, account, id, ref)};
}

// Exchanges the changeset reference a user gave for the id the server holds; a failure gets the
// automation hints from Hinted.
Result<std::string> FullAutomationChangesetID(clibase::Session& s,
                                              std::string_view cs) {
  auto got = s.GetChangeset(strings::Trim(cs));
  if (!got) return std::unexpected(Hinted(got.error()));
  return got->id();
}

Status RunList(clibase::App& app, const Context& ctx, std::string_view arg,
               std::string_view ref, const clibase::Options& opts) {
  // Resolved before the session is opened, so a bad folder argument fails first.
  VN_TRY(folder, AutomationFolder(app, arg));
  v1::ListAutomationsResponse resp;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::ListAutomationsRequest req;
    req.set_path(folder);
    req.set_ref(std::string(ref));
    auto r = s.Automation().ListAutomations(s.Ctx(), req);
    if (!r) return Fail(Hinted(r.error()));
    // Copied out, because the output is written after the session callback has returned.
    resp = **r;
    return Ok();
  }));
  std::vector<AutomationOutput> autos;
  for (const auto& a : resp.automations())
    autos.push_back(AutomationDefToOutput(&a));
  // Tested before quiet, so quiet does not suppress JSON that was asked for.
  if (opts.JSONOutput()) {
    // Starts as an array so that no problems gives [] and not null; the automations list below
    // does the same.
    Json problems = Json::array();
    for (const auto& p : resp.problems())
      problems.push_back(Json{{"file", p.file()}, {"message", p.message()}});
    Json list = Json::array();
    for (const auto& a : autos) list.push_back(a);
    // A map: the writer sorts the keys.
    Json out = Json::object();
    out["automations"] = std::move(list);
    out["commit"] = resp.commit_id();
    out["folder"] = folder;
    out["problems"] = std::move(problems);
    return app.WriteJSONOutput(opts, out);
  }
  // Quiet also drops the problems that would go to standard error.
  if (opts.quiet) return Ok();
  // The message needs both lists empty: if files have problems, saying that nothing applies would
  // mislead.
  if (autos.empty() && resp.problems().empty()) {
    app.Stdout() << fmt::format("no automations apply at {}\n", folder);
    return Ok();
  }
  // The server's names and texts are shown escaped, as the other listings
  // show them: none drives the terminal or forges a line.
  auto shown = [](std::string_view s) { return encoding::EscapeControls(s); };
  for (const auto& a : autos) {
    // Columns are separated by tabs: id, events, then the action with its summary. An automation
    // with three steps ends in "steps 3 steps".
    std::string line = fmt::format("{}\ton {}\t{} {}", shown(a.id),
                                   clibase::EscapedList(a.on, ","),
                                   shown(a.action), shown(ActionSummary(a)));
    if (!a.paths.empty())
      line += "\tpaths " + clibase::EscapedList(a.paths, ",");
    // An automation whose action is "check" gets no checks column here, though the JSON still
    // lists its checks.
    if (a.action != "check" && !a.checks.empty())
      line += "\tchecks " + clibase::EscapedList(a.checks, ",");
    app.Stdout() << line << "\n";
  }
  // Problems go to standard error, which keeps standard output to one line per automation. They do
  // not change the result, which stays Ok.
  for (const auto& p : resp.problems())
    app.Stderr() << fmt::format("{}: {}\n", shown(p.file()),
                                shown(p.message()));
  return Ok();
}

// Asks the server to resolve a template reference on behalf of a caller account, then prints the
// template along with where it was found.
Status RunInspect(clibase::App& app, const Context& ctx, std::string_view ref,
                  std::string_view account, const clibase::Options& opts) {
  std::string trimmed = strings::Trim(ref);
  v1::InspectAutomationTemplateResponse resp;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    std::string caller;
    // An account the user named must resolve, or the command fails. Without one, the account is a
    // best effort: if none can be found, caller stays empty and the request is sent anyway.
    if (!strings::Trim(account).empty()) {
      VN_TRY(a, ResolveAutomationAccount(app, s, account));
      caller = a;
    } else if (auto a = ResolveAutomationAccount(app, s, "")) {
      caller = *a;
    }
    v1::InspectAutomationTemplateRequest req;
    req.set_ref(trimmed);
    req.set_caller_account(caller);
    auto r = s.Automation().InspectAutomationTemplate(s.Ctx(), req);
    if (!r) return Fail(Hinted(r.error()));
    resp = **r;
    return Ok();
  }));
  AutomationOutput t =
      AutomationDefToOutput(resp.has_template_() ? &resp.template_() : nullptr);
  if (opts.JSONOutput()) {
    Json out = Json::object();
    out["account"] = resp.account();
    // No tags is written as null rather than [], so readers of the JSON must accept both null and
    // an array.
    out["available_tags"] =
        resp.available_tags().empty()
            ? Json(nullptr)
            : NonNullStrings(Strings(resp.available_tags()));
    out["commit_id"] = resp.commit_id();
    out["folder"] = resp.folder();
    out["resolved_ref"] = resp.resolved_ref();
    out["template"] = t;
    return app.WriteJSONOutput(opts, out);
  }
  if (opts.quiet) return Ok();
  std::ostream& o = app.Stdout();
  o << fmt::format(
      "template: {}\nresolved_ref: {}\ncommit: {}\nfolder: {}\naction: {}",
      t.id, resp.resolved_ref(), resp.commit_id(), resp.folder(), t.action);
  // The parentheses appear only around a non-empty summary; a worker action without a worker
  // prints just its name.
  std::string summary = ActionSummary(t);
  if (!summary.empty()) o << " (" << summary << ")";
  o << "\n";
  if (!t.description.empty()) o << "description: " << t.description << "\n";
  if (!t.egress.empty()) o << "egress: " << t.egress << "\n";
  if (!t.secrets.empty())
    o << "secrets: " << strings::Join(t.secrets, ", ") << "\n";
  if (!t.reveal.empty())
    o << "reveal: " << strings::Join(t.reveal, ", ") << "\n";
  if (!t.network.empty())
    o << "network: " << strings::Join(t.network, ", ") << "\n";
  if (!t.inputs.empty()) {
    o << "inputs:\n";
    for (const auto& in : t.inputs) {
      // Builds up one line per input: a required input env of type string with options dev and
      // prod reads "  env (string, required, options=dev|prod)", followed by a dash and the
      // description if there is one. An empty default is not shown.
      std::string line = fmt::format("  {} ({}, {}", in.name, in.type,
                                     in.required ? "required" : "optional");
      if (!in.default_.empty()) line += ", default=" + in.default_;
      if (!in.options.empty())
        line += ", options=" + strings::Join(in.options, "|");
      line += ")";
      if (!in.description.empty()) line += " \u2014 " + in.description;
      o << line << "\n";
    }
  }
  if (!resp.available_tags().empty())
    o << "tags: " << strings::Join(Strings(resp.available_tags()), ", ")
      << "\n";
  return Ok();
}

}  // namespace vn::cmd::autocmd
