// `vn account runners` and `vn account set-runner`: an account's default
// runner pool, which every slice under it inherits unless it sets its own.
#include <fmt/format.h>

#include <map>

#include "cli/clibase/output.h"
#include "cli/internal/cmd/account/internal.h"
#include "cli/internal/runnerops/host_line.h"
#include "core/strings/strings.h"
#include "proto/core/v1/runner.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::account {

// Shows and changes the list of runners an account uses by default. Both commands end in
// WritePool, and both fill a CIRunnersOutput from the service's reply through FillPool.
// RunCIRunners additionally lists the visible runners and joins them to the pool by ID through
// RunnerDetails. The IDs, names and details are parallel lists matched by index, so their order
// must be kept from the reply through to PrintCIRunners.
const clibase::FieldTable<CIRunnerDetail>& CIRunnerDetail::JSONFields() {
  using F = clibase::FieldTable<CIRunnerDetail>;
  using O = CIRunnerDetail;
  static const F table{
      F::Always("id", &O::id),
      F::OmitEmpty("name", &O::name),
      F::OmitEmpty("status", &O::status),
      F::OmitEmpty("runtime", &O::runtime),
      F::OmitEmpty("version", &O::version),
      F::OmitEmpty("spec", &O::spec),
      F::OmitEmpty("os", &O::os),
      F::OmitEmpty("arch", &O::arch),
      F::OmitEmpty("os_version", &O::os_version),
      F::OmitEmpty("cpu_cores", &O::cpu_cores),
      F::OmitEmpty("memory_bytes", &O::memory_bytes),
      F::OmitEmpty("disk_free_bytes", &O::disk_free_bytes),
      F::OmitEmpty("container_runtimes", &O::container_runtimes),
      F::OmitEmpty("labels", &O::labels)};
  return table;
}

const clibase::FieldTable<CIRunnersOutput>& CIRunnersOutput::JSONFields() {
  using F = clibase::FieldTable<CIRunnersOutput>;
  using O = CIRunnersOutput;
  // An empty pool's lists are null, as the service writes them.
  auto list = [](const std::vector<std::string>& v) {
    return v.empty() ? clibase::Json(nullptr) : clibase::Json(v);
  };
  // The custom entries hold the helper by copy because the table is static: it lives on after this
  // call returns, when a reference to the local lambda would dangle.
  static const F table{
      F::Always("account", &O::account),
      F::Custom("daemon_ids",
                [list](const O& r) { return list(r.daemon_ids); }),
      F::Custom("daemon_names",
                [list](const O& r) { return list(r.daemon_names); }),
      F::OmitEmpty("runners", &O::runners)};
  return table;
}

// Returns one entry per ID in the order of ids, which lets PrintCIRunners match by index. An ID
// with no matching daemon still gets an entry with its ID and name, so later entries do not shift.
std::vector<CIRunnerDetail> RunnerDetails(
    const std::vector<std::string>& ids, const std::vector<std::string>& names,
    const google::protobuf::RepeatedPtrField<v1::AgentDaemon>& daemons) {
  std::map<std::string, const v1::AgentDaemon*> by_id;
  // The map stores addresses of elements in daemons, so that list must stay alive and unchanged
  // while the map is used. If an ID came twice, the later daemon would win.
  for (const v1::AgentDaemon& d : daemons) by_id[d.id()] = &d;
  std::vector<CIRunnerDetail> out;
  for (size_t i = 0; i < ids.size(); i++) {
    CIRunnerDetail r;
    r.id = ids[i];
    // The names list may be shorter than ids; entries past its end stay unnamed.
    if (i < names.size()) r.name = names[i];
    auto it = by_id.find(ids[i]);
    if (it != by_id.end()) {
      const v1::AgentDaemon& d = *it->second;
      r.status = d.status();
      r.version = d.version();
      r.runtime = d.runtime();
      // Trims each label, drops blanks and skips repeats while keeping first-seen order. The
      // daemon's labels go in before those of its metadata, so "gpu" in both appears once, at the
      // daemon's position. The comparison is case-sensitive: "GPU" and "gpu" both stay.
      auto add_label = [&](std::string_view l) {
        std::string t = strings::Trim(l);
        if (!t.empty() &&
            std::find(r.labels.begin(), r.labels.end(), t) == r.labels.end())
          r.labels.push_back(std::move(t));
      };
      for (const std::string& l : d.labels()) add_label(l);
      if (d.has_metadata()) {
        const v1::RunnerMetadata& m = d.metadata();
        for (const std::string& l : m.labels()) {
          std::string low = strings::TrimLower(l);
          // The system and architecture have fields of their own, so metadata labels that repeat
          // them are left out, ignoring case. With os "linux" and arch "arm64", the labels
          // "Linux", "arm64" and "gpu" leave just "gpu".
          if (low == strings::ToLower(m.os()) ||
              low == strings::ToLower(m.arch()))
            continue;
          add_label(l);
        }
        r.spec = runnerops::FormatRunnerSpec(&m);
        r.os = m.os();
        r.arch = m.arch();
        r.os_version = m.os_version();
        r.cpu_cores = m.cpu_cores();
        r.memory_bytes = m.memory_bytes();
        r.disk_free_bytes = m.disk_free_bytes();
        r.container_runtimes.assign(m.container_runtimes().begin(),
                                    m.container_runtimes().end());
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Prints a numbered line per runner, leaving out details that are missing. An ID d1 named builder,
// with status online and version 1.2, gives "1. builder (d1)" followed by "[online]" and "v1.2"
// with a dot between them.
void PrintCIRunners(std::ostream& w, const CIRunnersOutput& out) {
  if (out.daemon_ids.empty()) {
    w << "no runners configured for " << out.account << "\n";
    return;
  }
  w << "account: " << out.account << "\n";
  for (size_t i = 0; i < out.daemon_ids.size(); i++) {
    const std::string& id = out.daemon_ids[i];
    const std::string name =
        i < out.daemon_names.size() ? out.daemon_names[i] : std::string();
    std::vector<std::string> parts;
    // The details are optional: runners is empty when the listing failed or was not made, and the
    // line then shows just the name and ID.
    if (i < out.runners.size()) {
      const CIRunnerDetail& d = out.runners[i];
      if (!d.status.empty()) parts.push_back("[" + d.status + "]");
      if (!d.version.empty()) {
        std::string_view v = d.version;
        // Removes a leading v before adding one, so "1.2" and "v1.2" both print as "v1.2".
        if (v.starts_with("v")) v.remove_prefix(1);
        parts.push_back("v" + std::string(v));
      }
      if (!d.spec.empty()) parts.push_back(d.spec);
      if (!d.labels.empty())
        parts.push_back("labels: " + strings::Join(d.labels, ", "));
    }
    std::string suffix =
        parts.empty() ? "" : "  " + strings::Join(parts, " \u00b7 ");
    // When the name is missing or equal to the ID, the ID is printed once instead of being
    // repeated in brackets.
    if (!name.empty() && name != id) {
      w << fmt::format("  {}. {} ({}){}\n", i + 1, name, id, suffix);
    } else {
      w << fmt::format("  {}. {}{}\n", i + 1, id, suffix);
    }
  }
}

namespace {

// Leaves out.runners untouched. RunCIRunners fills it later if it can, while after RunSetCIDaemon
// it stays empty and the JSON has no "runners" key.
void FillPool(CIRunnersOutput& out, const v1::AccountCIDaemonsResponse& r) {
  out.account = r.account();
  out.daemon_ids.assign(r.daemon_ids().begin(), r.daemon_ids().end());
  out.daemon_names.assign(r.daemon_names().begin(), r.daemon_names().end());
}

Status WritePool(clibase::App& app, const CIRunnersOutput& out,
                 const clibase::Options& opts) {
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    PrintCIRunners(app.Stdout(), out);
    return Ok();
  });
}

}  // namespace

Status RunCIRunners(clibase::App& app, const Context& ctx,
                    std::string_view account, const clibase::Options& opts) {
  CIRunnersOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    // The account is resolved through the session before the request is built; RunSetCIDaemon
    // sends the trimmed argument instead.
    VN_TRY(acct, s.ResolveAccount(account));
    v1::GetAccountCIDaemonsRequest req;
    req.set_account(acct);
    auto got = s.Slice().GetAccountCIDaemons(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    FillPool(out, **got);
    // With no IDs there is nothing to join details to, so the second request is skipped.
    if (out.daemon_ids.empty()) return Ok();
    // Details are shown where the caller can see the runners; a listing that
    // fails leaves the pool without them.
    auto listed = s.Runner().ListRunners(s.Ctx(), v1::ListDaemonsRequest());
    if (listed && !(*listed)->daemons().empty()) {
      out.runners =
          RunnerDetails(out.daemon_ids, out.daemon_names, (*listed)->daemons());
    }
    return Ok();
  }));
  return WritePool(app, out, opts);
}

// Passes add and remove on as they come, without checking how they combine. The reply holds the
// resulting pool, which is printed in the same form as by RunCIRunners but without runner details.
Status RunSetCIDaemon(clibase::App& app, const Context& ctx,
                      std::string_view account, std::string_view daemon,
                      bool add, const clibase::Options& opts, bool remove) {
  CIRunnersOutput out;
  VN_CHECK_OK(app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    v1::SetAccountCIDaemonRequest req;
    req.set_account(strings::Trim(account));
    req.set_daemon_id(strings::Trim(daemon));
    req.set_add(add);
    req.set_remove(remove);
    auto got = s.Slice().SetAccountCIDaemon(s.Ctx(), req);
    if (!got) return Fail(AccountError(got.error()));
    FillPool(out, **got);
    return Ok();
  }));
  return WritePool(app, out, opts);
}

}  // namespace vn::cmd::account
