// AutomationService.GetFolderPolicy: what governs a folder, read from the
// .vornwell files of every folder from the account root down to it at one
// commit. The nearest owners file that parses gives the owner rules; every
// automations file on the way contributes its automations and the checks
// projected from them; files that cannot be used become problems. Folder
// secrets apply to the folders of their scope and below, the nearest
// definition of a name winning; the runners are the account's default pool.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "contracts/automations/automations.h"
#include "contracts/owners/owners.h"
#include "core/paths/paths.h"
#include "testing/fakeserver/change_services.h"

namespace vn::fakeserver {
namespace {

using rpc::Code;

// The bytes of a file in a tree; nullopt when there is none.
std::optional<std::string> ReadTreeFile(const Model& m, const std::string& tree,
                                        const std::string& path) {
  // The result is a copy of the blob's bytes. Directories and symlinks count as no file, so a
  // policy file that is a symlink is not followed.
  std::optional<TreeItem> item = m.Lookup(tree, path);
  if (!item || item->kind != pb::ENTRY_KIND_FILE) return std::nullopt;
  const Blob* b = m.FindBlob(item->blob_id);
  // A tree entry whose blob the model lacks looks the same as an absent file, so the caller
  // reports no problem for it.
  if (b == nullptr) return std::nullopt;
  return *b->data;
}

// Serves both an automation's own action and each of its steps, so a bash body carries the same
// fields in either place.
void SetBash(const automations::BashAction& b, pb::AutomationBashAction* out) {
  out->set_run(b.run);
  out->set_script(b.script);
  out->set_runtime(b.runtime);
  out->set_size(b.size);
  out->set_checkout(b.checkout);
  for (const auto& i : b.include) out->add_include(i);
  out->set_working_dir(b.working_dir);
  for (const auto& [k, v] : b.env) (*out->mutable_env())[k] = v;
}

void SetUses(const automations::UsesAction& u, pb::AutomationUsesAction* out) {
  out->set_ref(u.ref);
  for (const auto& [k, v] : u.with) (*out->mutable_with())[k] = v;
}

// duration_cast drops any fraction of a millisecond: 90 seconds gives 90000, and anything shorter
// than one millisecond gives 0.
int64_t Millis(automations::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Copies one parsed automation into its wire form. The id is derived from the account root, the
// folder holding the file and the name; ProjectChecks later reads the id, name and folder back
// from the result.
pb::AutomationDefinition Definition(const std::string& root,
                                    const std::string& folder,
                                    const std::string& name,
                                    const automations::Automation& a) {
  pb::AutomationDefinition d;
  d.set_id(automations::AutomationID(root, folder, name));
  d.set_name(name);
  d.set_folder(folder);
  for (const auto& v : a.on) d.add_on(v);
  for (const auto& v : a.paths) d.add_paths(v);
  for (const auto& v : a.changes) d.add_changes(v);
  for (const auto& v : a.refs) d.add_refs(v);
  for (const auto& v : a.secrets) d.add_secrets(v);
  for (const auto& v : a.network) d.add_network(v);
  for (const auto& v : a.checks) d.add_checks(v);
  d.set_concurrency(a.concurrency);
  d.set_timeout_ms(Millis(a.timeout));
  d.set_retry(static_cast<int32_t>(a.retry));
  d.set_action(a.action.kind);
  if (a.action.http) d.set_http_url(a.action.http->url);
  d.set_worker(a.action.worker);
  d.set_description(a.description);
  for (const auto& [n, in] : a.inputs) {
    pb::AutomationInputSpec* s = d.add_inputs();
    s->set_name(n);
    s->set_type(in.type);
    s->set_description(in.description);
    s->set_required(in.required);
    // Set only on has_default, so the parser's flag decides and an empty default is not mistaken
    // for a missing one by its text.
    if (in.has_default) s->set_default_value(in.default_value);
    for (const auto& o : in.options) s->add_options(o);
    s->set_pattern(in.pattern);
  }
  // mutable_manual() creates the message as soon as it is called, so the guard keeps an automation
  // without a manual policy from appearing to have an empty one. The bash and uses bodies below
  // are guarded for the same reason.
  if (a.manual) {
    pb::AutomationManualPolicy* p = d.mutable_manual();
    for (const auto& r : a.manual->roles) p->add_roles(r);
    p->set_require_human(a.manual->require_human);
    p->set_confirm(a.manual->confirm);
  }
  for (const auto& v : a.reveal) d.add_reveal(v);
  d.set_egress(a.egress);
  if (a.action.bash) SetBash(*a.action.bash, d.mutable_bash());
  if (a.action.uses) SetUses(*a.action.uses, d.mutable_uses());
  for (const automations::StepSpec& st : a.action.steps) {
    pb::AutomationStepDefinition* s = d.add_steps();
    s->set_id(st.id);
    s->set_name(st.name);
    // The condition is passed on as text; nothing here evaluates it.
    s->set_condition(st.if_condition);
    s->set_action(st.action.kind);
    if (st.action.uses) SetUses(*st.action.uses, s->mutable_uses());
    if (st.action.bash) SetBash(*st.action.bash, s->mutable_bash());
    s->set_worker(st.action.worker);
    if (st.action.http) s->set_http_url(st.action.http->url);
    s->set_timeout_ms(Millis(st.timeout));
  }
  for (const auto& [k, v] : a.secret_bindings)
    (*d.mutable_secret_bindings())[k] = v;
  return d;
}

// One matching event is enough and the match is exact: a list of "changeset.created" and some
// other event gives true, an empty list gives false.
bool StartedByChangesets(const automations::Automation& a) {
  return std::any_of(a.on.begin(), a.on.end(), [](const std::string& e) {
    return e == "changeset.created" || e == "changeset.updated";
  });
}

// The checks an automation puts on changesets: a bash automation is a check
// itself; any other reports the checks it names.
void ProjectChecks(const pb::AutomationDefinition& d,
                   const automations::Automation& a, const std::string& root,
                   const std::string& file, pb::FolderPolicyResponse* out) {
  // Whatever the source of a check, its folder, config file, path filter and required flag come
  // from the automation, so all checks of one automation share them.
  auto add = [&](std::string id, std::string name, std::string run,
                 std::string started_by) {
    pb::FolderCheckDefinition* c = out->add_checks();
    c->set_id(std::move(id));
    c->set_name(std::move(name));
    c->set_folder(d.folder());
    c->set_config_path(file);
    c->set_run(std::move(run));
    for (const auto& p : a.paths) c->add_paths(p);
    c->set_started_by(std::move(started_by));
    c->set_required(a.required);
  };
  // The check takes the automation's own id and name, and the return below means that names listed
  // in its checks are not projected as well. The script stands in only when run is empty.
  if (a.action.kind == "bash" && a.action.bash) {
    const auto& b = *a.action.bash;
    add(d.id(), d.name(), !b.run.empty() ? b.run : b.script,
        StartedByChangesets(a) ? "changeset" : "trigger");
    return;
  }
  // The id is built as if the check were an automation of that name in the same folder. An http
  // automation naming lint and test yields two checks with an empty run; one naming none yields no
  // check.
  for (const std::string& name : a.checks) {
    add(automations::AutomationID(root, d.folder(), name), name, "",
        "automation");
  }
}

// The kind tells the extent of the failure: "owners" and "automations" mean the whole file was
// unusable, "automation" means one entry in a file whose other entries still count. The folder is
// the one holding the file, which may lie above the folder asked about.
void AddProblem(pb::FolderPolicyResponse* out, std::string kind,
                const std::string& folder, const std::string& file,
                std::string message) {
  pb::FolderPolicyProblem* p = out->add_problems();
  p->set_kind(std::move(kind));
  p->set_folder(folder);
  p->set_file(file);
  p->set_message(std::move(message));
}

}  // namespace

Result<pb::FolderPolicyResponse> AutomationService::GetFolderPolicy(
    rpc::ServerContext& ctx, const pb::GetFolderPolicyRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::FolderPolicyResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    auto canon = paths::Canonicalize(req.path());
    if (!canon) return StatusFail(Code::kInvalidArgument, canon.error().Text());
    const std::string folder = canon->path;
    Account* account = m.FindAccount(canon->segments[0]);
    if (account == nullptr) {
      return StatusFail(Code::kNotFound, fmt::format("account {} not found",
                                                     canon->segments[0]));
    }
    VN_CHECK_OK(CheckReadAccess(m, who, nullptr, folder));
    const std::string ref =
        req.ref().empty() ? std::string(kMainRef) : req.ref();
    const pb::Ref* r = m.FindRef(ref);
    // An unknown ref and a ref whose commit is not in the model both end in the same not-found
    // answer.
    const pb::Commit* commit = r ? m.FindCommit(r->commit_id()) : nullptr;
    if (commit == nullptr)
      return StatusFail(Code::kNotFound, fmt::format("ref {} not found", ref));
    const std::string tree = commit->root_tree_id();

    pb::FolderPolicyResponse out;
    out.set_folder(folder);
    out.set_account(account->slug);
    out.set_commit_id(commit->id());
    // The root uses the account's stored slug instead of the spelling in the request; the file
    // paths and automation ids below are built on it.
    const std::string root = "/" + account->slug;
    std::string at = root;
    // Goes from the root downwards, which is what makes the last owners file read the nearest. For
    // /acme/app/lib, at becomes /acme, then /acme/app, then /acme/app/lib.
    for (size_t i = 0; i < canon->segments.size(); i++) {
      if (i > 0) at += "/" + canon->segments[i];
      const std::string owners_file = at + "/.vornwell/owners.yaml";
      if (auto bytes = ReadTreeFile(m, tree, owners_file)) {
        auto parsed = owners::Parse(at, *bytes);
        // A file that fails to parse leaves the rules found higher up in force and only adds a
        // problem.
        if (!parsed) {
          AddProblem(&out, "owners", at, owners_file, parsed.error().Text());
        } else {
          // A nearer owners file replaces the rules of those above it.
          out.set_owner_config_path(owners_file);
          out.set_owner_source_folder(at);
          // Repeated fields append, so without this the rules of upper folders would stay mixed
          // in. A file that parses but has no rules therefore leaves none.
          out.clear_owner_rules();
          for (const owners::Rule& rule : parsed->rules) {
            pb::FolderOwnerRule* o = out.add_owner_rules();
            for (const auto& p : rule.paths) o->add_paths(p);
            for (const auto& p : rule.owners) o->add_owners(p);
            o->set_require(static_cast<int32_t>(rule.require));
            o->set_require_human(static_cast<int32_t>(rule.require_human));
          }
        }
      }
      const std::string auto_file = at + "/.vornwell/automations.yaml";
      if (auto bytes = ReadTreeFile(m, tree, auto_file)) {
        auto parsed = automations::ParsePartial(*bytes);
        if (!parsed) {
          AddProblem(&out, "automations", at, auto_file, parsed.error().Text());
          // Ends only this folder's turn; its owners file has already been handled and the folders
          // below are still read.
          continue;
        }
        for (const auto& p : parsed->problems) {
          AddProblem(&out, "automation", at, auto_file,
                     p.name + ": " + p.message);
        }
        // Entries add up and do not replace each other: a name defined in both /acme and /acme/app
        // is listed twice, with different folders.
        for (const auto& [name, a] : parsed->file.automations) {
          pb::AutomationDefinition d = Definition(root, at, name, a);
          // Must come before the move below, since it reads the id, name and folder from d.
          ProjectChecks(d, a, root, auto_file, &out);
          *out.add_automations() = std::move(d);
        }
      }
    }

    // The nearest definition of each secret name applies.
    std::map<std::string, pb::FolderSecretEntry> secrets;
    for (const FolderSecretRec& s : m.folder_secrets) {
      if (Lower(s.account) != Lower(account->slug)) continue;
      std::string source;
      for (const std::string& p : s.paths) {
        // The paths that contain the folder are all prefixes of it, so the longest is the nearest.
        // With scopes /acme and /acme/app, a request for /acme/app/lib gets /acme/app as its
        // source.
        if (PathWithin(p, folder) && p.size() > source.size()) source = p;
      }
      if (source.empty()) continue;
      auto it = secrets.find(s.name);
      // A definition replaces the one held only if its source is strictly longer; between two of
      // the same folder the first in folder_secrets stays.
      if (it != secrets.end() &&
          it->second.source_folder().size() >= source.size())
        continue;
      pb::FolderSecretEntry e;
      e.set_name(s.name);
      e.set_secret_id(s.id);
      e.set_source_folder(source);
      // Lists the secret's whole scope, including paths that do not cover this folder.
      for (const auto& p : s.paths) e.add_paths(p);
      secrets[s.name] = std::move(e);
    }
    // The map is keyed by name, so the secrets come out in name order.
    for (auto& [name, e] : secrets) *out.add_secrets() = std::move(e);
    out.set_can_manage_secrets(m.CanManageAccount(*account, who.subject_id));
    // Ids and names are parallel lists: entry i of one belongs to entry i of the other, so both
    // must be added together.
    for (const auto& [id, name] : account->ci_daemons) {
      out.add_ci_daemon_ids(id);
      out.add_ci_daemon_names(name);
    }
    return out;
  });
}

}  // namespace vn::fakeserver
