// SliceService: the runner pools of slices and accounts, and the secrets of
// one slice's folders.
#include <fmt/format.h>

#include <algorithm>

#include "core/paths/paths.h"
#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/secrets.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

using Pool = std::vector<std::pair<std::string, std::string>>;

// Gives the account/slice form used in error texts, so account "acme" and slice "web" read as
// "acme/web".
std::string SliceRefText(const pb::SliceRef& r) {
  return r.account() + "/" + r.slice();
}

// Applies one pool change: a runner set alone, added, removed, or (an empty
// id) the pool cleared. Only runners of accounts the caller manages may be
// named.
Status ChangePool(Model& m, const Principal& who, Pool& pool,
                  std::string_view daemon, bool add, bool remove,
                  std::string_view owner) {
  // Trimming comes first, so an id made of spaces counts as empty and clears the pool below.
  std::string id = Trim(daemon);
  if (add && remove) {
    return StatusFail(Code::kInvalidArgument,
                      "add and remove cannot be combined");
  }
  // Tested before the add and remove branches, so an empty id clears the pool with either flag
  // set, and clearing a pool that is already empty succeeds.
  if (id.empty()) {
    pool.clear();
    return Ok();
  }
  auto in_pool = std::find_if(pool.begin(), pool.end(),
                              [&](const auto& e) { return e.first == id; });
  // Handled before the runner lookup on purpose of order: a runner that is no longer registered,
  // or whose account the caller does not manage, can still be taken out of the pool.
  if (remove) {
    if (in_pool == pool.end()) {
      return StatusFail(
          Code::kNotFound,
          fmt::format("runner {} is not in the pool of {}", id, owner));
    }
    pool.erase(in_pool);
    return Ok();
  }
  auto it = m.ci_runners.find(id);
  Account* runner_account =
      it == m.ci_runners.end() ? nullptr : m.FindAccount(it->second.account);
  // An unknown runner, a runner whose account is gone and a runner the caller may not manage get
  // the same answer, so the reply does not reveal which case it was. Past this check the iterator
  // is known to be valid, which the uses of its name below rely on.
  if (runner_account == nullptr ||
      !m.CanManageAccount(*runner_account, who.subject_id)) {
    return StatusFail(Code::kNotFound, fmt::format("daemon not found: {}", id));
  }
  if (add) {
    // Adding a runner twice succeeds and leaves the pool as it was, including the name stored the
    // first time. New runners go to the end, so the front entry stays put.
    if (in_pool == pool.end()) pool.emplace_back(id, it->second.name);
    return Ok();
  }
  // With neither flag the whole pool is replaced: [r1, r2] set to r3 becomes [r3].
  pool.assign(1, {id, it->second.name});
  return Ok();
}

// Rewrites the slice's runner fields from the pool. Ids and names are parallel lists matched by
// index, so both are cleared and refilled together. The single id and name repeat the front entry,
// or are empty for an empty pool: [(r1, a), (r2, b)] gives ids [r1, r2], names [a, b] and the
// single runner r1 named a.
void SetSlicePool(pb::Slice& s, const Pool& pool) {
  s.clear_ci_daemon_ids();
  s.clear_ci_daemon_names();
  for (const auto& [id, name] : pool) {
    s.add_ci_daemon_ids(id);
    s.add_ci_daemon_names(name);
  }
  s.set_ci_daemon_id(pool.empty() ? "" : pool.front().first);
  s.set_ci_daemon_name(pool.empty() ? "" : pool.front().second);
}

// Turns the account's stored pairs into the same parallel lists: the name at index i belongs to
// the id at index i.
pb::AccountCIDaemonsResponse AccountPool(const Account& a) {
  pb::AccountCIDaemonsResponse r;
  r.set_account(a.slug);
  for (const auto& [id, name] : a.ci_daemons) {
    r.add_daemon_ids(id);
    r.add_daemon_names(name);
  }
  return r;
}

// Finds the account and checks access in two stages. A caller with no role in it who is not an
// operator gets the same not-found as for a missing account, so its existence stays hidden. With
// manage set, a caller who can see the account but not manage it gets permission denied instead.
Result<Account*> PoolAccount(Model& m, const Principal& who,
                             std::string_view slug, bool manage) {
  Account* a = m.FindAccount(Trim(slug));
  const Subject* me = m.FindSubject(who.subject_id);
  if (a == nullptr ||
      (m.AccountRole(*a, who.subject_id).empty() && !me->operator_)) {
    return StatusFail(Code::kNotFound,
                      fmt::format("account {} not found", Trim(slug)));
  }
  if (manage && !m.CanManageAccount(*a, who.subject_id)) {
    return StatusFail(
        Code::kPermissionDenied,
        fmt::format("only owners and admins of {} may do this", a->slug));
  }
  return a;
}

// Whether a secret reaches the slice: it applies at one of the slice's
// folders or at a folder inside one.
bool SecretReaches(const FolderSecretRec& s, const SliceRec& slice) {
  for (const auto& inc : slice.slice.definition().included_paths()) {
    for (const auto& p : s.paths) {
      if (paths::Contains(p, inc) || paths::Contains(inc, p)) return true;
    }
  }
  return false;
}

// Copies the folders out in the order of the slice definition, so callers can sort or move the
// list without touching the slice.
std::vector<std::string> SliceFolders(const SliceRec& s) {
  const auto& inc = s.slice.definition().included_paths();
  return {inc.begin(), inc.end()};
}

}  // namespace

// Resolves the slice under the role check first, and then, with manage set, also requires
// management rights on the owning account. An account that cannot be found counts as not
// manageable. The returned pointer is the record that callers edit in place.
Result<SliceRec*> SliceForCaller(Model& m, const Principal& who,
                                 const pb::SliceRef& ref,
                                 std::string_view min_role, bool manage) {
  VN_TRY(s, SliceWithRole(m, who, ref, min_role));
  Account* a = m.FindAccount(s->slice.ref().account());
  if (manage && (a == nullptr || !m.CanManageAccount(*a, who.subject_id))) {
    return StatusFail(
        Code::kPermissionDenied,
        fmt::format("only owners and admins of {} may change slice {}",
                    s->slice.ref().account(), SliceRefText(ref)));
  }
  return s;
}

Result<pb::Slice> SliceService::SetSliceCIDaemon(
    rpc::ServerContext& ctx, const pb::SetSliceCIDaemonRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Slice> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "reader", true));
    // The pool is rebuilt as a separate copy and written back once ChangePool has succeeded, so a
    // refused change leaves the slice as it was.
    Pool pool;
    for (int i = 0; i < s->slice.ci_daemon_ids_size(); i++) {
      pool.emplace_back(s->slice.ci_daemon_ids(i),
                        i < s->slice.ci_daemon_names_size()
                            ? s->slice.ci_daemon_names(i)
                            : "");
    }
    VN_CHECK_OK(ChangePool(m, who, pool, req.daemon_id(), req.add(),
                           req.remove(), SliceRefText(s->slice.ref())));
    SetSlicePool(s->slice, pool);
    return s->slice;
  });
}

Result<pb::AccountCIDaemonsResponse> SliceService::GetAccountCIDaemons(
    rpc::ServerContext& ctx, const pb::GetAccountCIDaemonsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountCIDaemonsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    // Reading needs no management rights: a role in the account, or being an operator, is enough.
    VN_TRY(a, PoolAccount(m, who, req.account(), false));
    return AccountPool(*a);
  });
}

Result<pb::AccountCIDaemonsResponse> SliceService::SetAccountCIDaemon(
    rpc::ServerContext& ctx, const pb::SetAccountCIDaemonRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::AccountCIDaemonsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(a, PoolAccount(m, who, req.account(), true));
    // Here the stored pool is edited directly, with no copy. That works because ChangePool
    // finishes its checks before it changes anything, so an error leaves the pool untouched.
    VN_CHECK_OK(ChangePool(m, who, a->ci_daemons, req.daemon_id(), req.add(),
                           req.remove(), a->slug));
    return AccountPool(*a);
  });
}

// Sets the value of a secret held by exactly the slice's folders: an existing record with that
// name and folder set is updated, otherwise a new one is made. The name and value are checked
// before any record is touched.
Result<pb::Empty> SliceService::SetSliceSecret(
    rpc::ServerContext& ctx, const pb::SetSliceSecretRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "reader", true));
    VN_CHECK_OK(CheckSecretName(req.name()));
    VN_CHECK_OK(CheckSecretValue(req.value()));
    std::vector<std::string> folders = SliceFolders(*s);
    // A sorted copy serves the comparison, while the unsorted list keeps the definition's order
    // for a new record.
    std::vector<std::string> sorted = folders;
    std::sort(sorted.begin(), sorted.end());
    // Records made here store the account in lower case, so the search needs the same form.
    const std::string account = Lower(s->slice.ref().account());
    // The secret that only these folders have takes the value.
    for (FolderSecretRec& rec : m.folder_secrets) {
      if (rec.account != account || rec.name != req.name()) continue;
      std::vector<std::string> have = rec.paths;
      std::sort(have.begin(), have.end());
      // Both sides are sorted, so [b, a] matches [a, b], while [a] or [a, b, c] does not: a record
      // with more or fewer folders is not overwritten from here.
      if (have != sorted) continue;
      rec.value = req.value();
      rec.updated_by = UsernameOf(m, who.subject_id);
      rec.updated_at = m.NowText();
      return pb::Empty();
    }
    // Reached when no record has exactly these folders. A refusal is reported again as a failed
    // precondition, with the original message kept and the command to use added.
    auto twin = CheckNoTwin(m, account, req.name(), folders);
    if (!twin) {
      return StatusFail(
          Code::kFailedPrecondition,
          fmt::format("{}; it is shared with other folders, so change it with "
                      "vn secret update",
                      rpc::MessageOf(twin.error())));
    }
    FolderSecretRec rec;
    rec.id = m.NewId("sec_");
    rec.account = account;
    rec.name = req.name();
    rec.paths = std::move(folders);
    rec.value = req.value();
    // The calling slice is recorded as a user of the new secret; the update path above leaves the
    // list of slices alone.
    rec.slices.push_back(s->slice.ref());
    rec.created_by = UsernameOf(m, who.subject_id);
    rec.created_at = rec.updated_at = m.NowText();
    m.folder_secrets.push_back(std::move(rec));
    return pb::Empty();
  });
}

// Takes the secret off the slice's folders rather than deleting the record outright. With paths
// [a, b] and a slice that includes a, the record lives on with [b]; with paths [a] it goes away.
Result<pb::Empty> SliceService::DeleteSliceSecret(
    rpc::ServerContext& ctx, const pb::DeleteSliceSecretRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::Empty> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "reader", true));
    const std::string account = Lower(s->slice.ref().account());
    const std::vector<std::string> folders = SliceFolders(*s);
    bool found = false;
    for (FolderSecretRec& rec : m.folder_secrets) {
      if (rec.account != account || rec.name != req.name()) continue;
      // Paths are matched as equal strings, so a secret set on a folder above or inside one of the
      // slice's folders is not affected, although ListSliceSecrets may show it.
      auto n = std::erase_if(rec.paths, [&](const std::string& p) {
        return std::find(folders.begin(), folders.end(), p) != folders.end();
      });
      if (n == 0) continue;
      found = true;
      std::erase_if(rec.slices, [&](const pb::SliceRef& r) {
        return Lower(r.account()) == account &&
               r.slice() == s->slice.ref().slice();
      });
      rec.updated_by = UsernameOf(m, who.subject_id);
      rec.updated_at = m.NowText();
    }
    if (!found) {
      return StatusFail(Code::kNotFound,
                        fmt::format("no secret {} on the folders of {}",
                                    req.name(), SliceRefText(s->slice.ref())));
    }
    // Records left without a folder are dropped after the loop, because erasing from the vector
    // inside it would invalidate the iteration.
    std::erase_if(m.folder_secrets,
                  [](const FolderSecretRec& r) { return r.paths.empty(); });
    return pb::Empty();
  });
}

// Needs the writer role but no management rights. The answer describes the secrets and leaves
// their values out.
Result<pb::ListSliceSecretsResponse> SliceService::ListSliceSecrets(
    rpc::ServerContext& ctx, const pb::ListSliceSecretsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::ListSliceSecretsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_TRY(s, SliceForCaller(m, who, req.slice(), "writer", false));
    const std::string account = Lower(s->slice.ref().account());
    std::vector<std::string> names;
    pb::ListSliceSecretsResponse r;
    for (const FolderSecretRec& rec : m.folder_secrets) {
      if (rec.account != account || !SecretReaches(rec, *s)) continue;
      names.push_back(rec.name);
      pb::SliceSecret* out = r.add_secrets();
      out->set_name(rec.name);
      out->set_secret_id(rec.id);
      out->set_all_slices(rec.all_slices);
      for (const auto& sl : rec.slices) *out->add_shared_with() = sl;
      for (const auto& p : rec.paths) out->add_paths(p);
    }
    // Two records may share a name on different folders. Both appear in the detailed list, while
    // names shows the name once; unique drops just adjacent repeats, hence the sort before it.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (auto& n : names) r.add_names(n);
    return r;
  });
}

}  // namespace vn::fakeserver
