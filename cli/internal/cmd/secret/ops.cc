// `vn secret ls`, `create`, `update` and `rm`: an account's folder secrets.
// Values go to the service and are never shown.
#include <fmt/format.h>

#include <set>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/secret/internal.h"
#include "core/strings/strings.h"
#include "proto/core/v1/secret.vnrpc.h"

namespace vn::cmd::secret {

namespace {

// Carries out listing, creating, updating and deleting folder secrets. Each Run function makes its
// service calls inside a session callback, copies what it needs into local variables, and prints
// after the session has succeeded, so a failed call prints no result. Service records pass through
// ToOutput into one plain struct that feeds both the JSON and the text forms. JSON output takes
// precedence over quiet in all four commands.
struct Output {
  std::string id, account, name;
  std::vector<std::string> paths;
  std::string created_by, updated_by, created_at, updated_at;
  static const clibase::FieldTable<Output>& JSONFields() {
    using F = clibase::FieldTable<Output>;
    using O = Output;
    // The table is built once and shared. Identity and folders are listed as always present, while
    // the author and time fields are left out when empty.
    static const F table{F::Always("id", &O::id),
                         F::Always("account", &O::account),
                         F::Always("name", &O::name),
                         F::Always("paths", &O::paths),
                         F::OmitEmpty("created_by", &O::created_by),
                         F::OmitEmpty("updated_by", &O::updated_by),
                         F::OmitEmpty("created_at", &O::created_at),
                         F::OmitEmpty("updated_at", &O::updated_at)};
    return table;
  }
};

// The initialisers follow the order in which the fields are declared. Most are strings, so
// reordering the fields without changing this list would still compile and mix up the values.
Output ToOutput(const v1::Secret& s) {
  return {s.id(),         s.account(),
          s.name(),       {s.scope().paths().begin(), s.scope().paths().end()},
          s.created_by(), s.updated_by(),
          s.created_at(), s.updated_at()};
}

// For text output only; JSON keeps the folders as a list.
std::string Folders(const Output& o) {
  return o.paths.empty() ? std::string("no folders")
                         : strings::Join(o.paths, ",");
}

// The record as structured output, or the line the verb starts, unless
// quiet.
Status WriteChanged(clibase::App& app, const clibase::Options& opts,
                    const Output& o, std::string_view verb) {
  // Tested before quiet, so a script that asks for JSON gets the record even with quiet set.
  if (opts.JSONOutput()) return clibase::WriteJSONOutput(app, opts, o);
  if (!opts.quiet) {
    app.Stdout() << fmt::format("{} secret {} ({}) in {} for {}\n", verb,
                                o.name, o.id, o.account, Folders(o));
  }
  return Ok();
}

}  // namespace

// The listing is fetched even when quiet is set, so errors still surface though nothing is
// printed.
Status RunList(clibase::App& app, const Context& ctx, std::string_view account,
               const clibase::Options& opts) {
  std::string acct;
  std::vector<Output> secrets;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(a, s.ResolveAccount(account));
    // Kept outside the session so that the empty-list message names the resolved account, even
    // when the flag was blank.
    acct = std::move(a);
    v1::ListSecretsRequest req;
    req.set_account(acct);
    auto listed = s.Secret().ListSecrets(s.Ctx(), req);
    if (!listed) return Fail(SecretError(listed.error()));
    for (const v1::Secret& sec : (*listed)->secrets())
      secrets.push_back(ToOutput(sec));
    return Ok();
  }));
  if (opts.JSONOutput()) {
    // The list is wrapped in an object under "secrets", and an account with none yields an empty
    // array rather than a missing key.
    clibase::Json j = clibase::Json::object();
    clibase::Json list = clibase::Json::array();
    for (const Output& o : secrets) list.push_back(o);
    j["secrets"] = std::move(list);
    return app.WriteJSONOutput(opts, j);
  }
  if (opts.quiet) return Ok();
  if (secrets.empty()) app.Stdout() << "no secrets in " << acct << "\n";
  for (const Output& o : secrets) {
    // Forms the last of four tab-separated columns: the time, followed by " by " and the author
    // when one is known.
    std::string changed = o.updated_at;
    if (!o.updated_by.empty()) changed += " by " + o.updated_by;
    app.Stdout() << o.id << "\t" << o.name << "\t" << Folders(o) << "\t"
                 << changed << "\n";
  }
  return Ok();
}

// The name is trimmed and checked before the session opens, so a bad name costs neither a server
// call nor a prompt for the value.
Status RunCreate(clibase::App& app, const Context& ctx,
                 std::string_view account, std::string_view name_arg,
                 const clibase::Options& opts, const ScopeFlags& scope) {
  const std::string name = strings::Trim(name_arg);
  VN_CHECK_OK(CheckSecretName(name));
  Output out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(acct, s.ResolveAccount(account));
    VN_TRY(sc, scope.Scope(acct));
    // The value is read last, after account and scope have resolved, so nobody types a secret only
    // to learn that the folder was wrong.
    VN_TRY(value, ReadSecretValue(app, ctx, name));
    v1::CreateSecretRequest req;
    req.set_account(acct);
    req.set_name(name);
    req.set_value(std::move(value));
    *req.mutable_scope() = std::move(sc);
    auto created = s.Secret().CreateSecret(s.Ctx(), req);
    if (!created) return Fail(SecretError(created.error()));
    out = ToOutput(**created);
    return Ok();
  }));
  return WriteChanged(app, opts, out, "created");
}

// Reads the current record first, because folder edits start from its present folders and bare
// slice names belong to its account. A request field that is not set here is one the caller did
// not ask to change.
Status RunUpdate(clibase::App& app, const Context& ctx,
                 std::string_view account, std::string_view ref, bool value,
                 const clibase::Options& opts, const ScopeFlags& scope,
                 const std::vector<std::string>& add,
                 const std::vector<std::string>& remove) {
  Output out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(id, ResolveSecretRef(s, account, ref));
    v1::GetSecretRequest get;
    get.set_id(id);
    auto fetched = s.Secret().GetSecret(s.Ctx(), get);
    if (!fetched) return Fail(SecretError(fetched.error()));
    // This refers into fetched, which must stay alive until the request has been built and sent.
    const v1::Secret& cur = **fetched;
    v1::UpdateSecretRequest req;
    req.set_id(cur.id());
    if (scope.Set()) {
      VN_TRY(sc, scope.Scope(cur.account()));
      *req.mutable_scope() = std::move(sc);
    } else if (!add.empty() || !remove.empty()) {
      std::vector<std::string> list(cur.scope().paths().begin(),
                                    cur.scope().paths().end());
      // list keeps the order and kept holds the membership. With folders /a/x and /a/y, adding
      // /a/z and removing /a/y gives list x, y, z and kept x, z, so /a/x and /a/z are sent.
      std::set<std::string> kept(list.begin(), list.end());
      for (const std::string& a : add) {
        VN_TRY(folder, SecretPathFlag(a));
        // The insert result filters out folders already present or given twice, so no path is sent
        // twice because of an addition.
        if (kept.insert(folder).second) list.push_back(folder);
      }
      for (const std::string& r : remove) {
        VN_TRY(folder, SecretPathFlag(r));
        // Removals run after additions, so a folder named in both ends up removed; removing one
        // that is not there changes nothing.
        kept.erase(folder);
      }
      v1::SecretScope* sc = req.mutable_scope();
      for (const std::string& p : list) {
        if (kept.contains(p)) sc->add_paths(p);
      }
      // An edit that leaves no folders is refused, and the user is pointed to deletion instead.
      if (sc->paths().empty()) {
        return Fail(clibase::UserError(
            "invalid_argument",
            "that would leave " + cur.name() + " with no folders",
            "Delete it with vn secret rm " + cur.id() + " instead."));
      }
    }
    if (value) {
      // Read only after the folder changes have been accepted, and the prompt can use the secret's
      // real name even when an id was given.
      VN_TRY(v, ReadSecretValue(app, ctx, cur.name()));
      req.set_value(std::move(v));
    }
    auto updated = s.Secret().UpdateSecret(s.Ctx(), req);
    if (!updated) return Fail(SecretError(updated.error()));
    out = ToOutput(**updated);
    return Ok();
  }));
  return WriteChanged(app, opts, out, "updated");
}

// A name is first resolved to an id, and that id is what both output forms report, so the user
// sees exactly which secret is gone.
Status RunDelete(clibase::App& app, const Context& ctx,
                 std::string_view account, std::string_view ref,
                 const clibase::Options& opts) {
  std::string id;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(resolved, ResolveSecretRef(s, account, ref));
    id = std::move(resolved);
    v1::DeleteSecretRequest req;
    req.set_id(id);
    auto done = s.Secret().DeleteSecret(s.Ctx(), req);
    if (!done) return Fail(SecretError(done.error()));
    return Ok();
  }));
  if (opts.JSONOutput()) {
    clibase::Json j = clibase::Json::object();
    j["deleted"] = id;
    return app.WriteJSONOutput(opts, j);
  }
  if (!opts.quiet) app.Stdout() << "deleted secret " << id << "\n";
  return Ok();
}

}  // namespace vn::cmd::secret
