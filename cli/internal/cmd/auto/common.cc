// What every automation command shares: the Deps accessors and their
// fallbacks, the resolution of the workspace's changeset, the reading of the
// workspace state, the short display of changeset ids, and the check-run
// record, statuses and durations.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "cli/clibase/text.h"
#include "cli/internal/cmd/auto/internal.h"
#include "cli/internal/workspace/confined.h"
#include "cli/internal/workspace/store.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"

namespace vn::cmd::autocmd {

// Supplies the helpers that the automation commands build on: finding the workspace and its
// changeset, opening sessions, wording errors, and reducing check runs to what is shown. Where
// Deps carries a hook, the hook replaces the built-in behavior entirely; otherwise the path goes
// from the working directory to the workspace root, then to the state file and its current
// changeset id. The remaining functions are small conversions without shared mutable state.
const clibase::DomainErrorOverrides& AutomationOverrides() {
  // A function-local static is built once, on the first call, so the returned reference stays
  // valid for the rest of the program.
  static const clibase::DomainErrorOverrides table = {
      {clibase::StatusCode::kUnimplemented,
       {"", "this server does not run automations", "Upgrade the server.",
        nullptr}}};
  return table;
}

// Returns a new error and leaves the argument as it was. Callers must use the result; calling this
// for its effect does nothing.
Error Hinted(const Error& err) {
  return clibase::WithDomainErrorHints(err, AutomationOverrides());
}

Context AuthContextOf(clibase::App& app, const Deps& d, const Context& ctx,
                      const workspace::UserConfig& cfg) {
  if (d.AuthContext) return d.AuthContext(ctx, cfg);
  return app.AuthContext(ctx, cfg);
}

// An explicit id is only trimmed, not checked for existence. Without one, the id comes from the
// workspace state, so the call then fails outside a workspace.
Result<std::string> ResolveLocalChangesetID(clibase::App& app,
                                            std::string_view arg) {
  std::string id = strings::Trim(arg);
  if (!id.empty()) {
    auto cfg = app.ReadWorkspaceConfig();
    // An explicit id also works outside a workspace, so that one error is tolerated. Any other
    // failure to read the configuration is still reported, even though the id does not depend on
    // it.
    if (!cfg && !clibase::IsUserErrorCode(cfg.error(), "not_in_workspace"))
      return std::unexpected(cfg.error());
    return id;
  }
  // Only the success of this read matters. Here not_in_workspace is not tolerated, because without
  // an explicit id there is nothing to fall back on.
  VN_TRY(cfg, app.ReadWorkspaceConfig());
  (void)cfg;
  VN_TRY(st, ReadWorkspaceState(app));
  if (strings::Trim(st.current_changeset_id).empty()) {
    return Fail(clibase::UserError(
        "no_current_changeset", "no current changeset in workspace",
        "Run vn cs create first or pass a changeset id."));
  }
  return st.current_changeset_id;
}

// The session is used only by the hook; the local fallback resolves the id from the workspace
// alone.
Result<std::string> ResolveChangesetIDOf(clibase::App& app, const Deps& d,
                                         clibase::Session& s,
                                         std::string_view arg) {
  if (d.ResolveChangesetID) return d.ResolveChangesetID(s, arg);
  return ResolveLocalChangesetID(app, arg);
}

Status WithChangesetSessionOf(clibase::App& app, const Deps& d,
                              const Context& ctx, std::string_view arg,
                              const ChangesetFn& fn) {
  if (d.WithChangesetSession) return d.WithChangesetSession(ctx, arg, fn);
  // The id is resolved before the session is opened, so a missing changeset is reported without
  // starting one.
  VN_TRY(id, ResolveLocalChangesetID(app, arg));
  return app.WithSession(ctx, [&](clibase::Session& s) { return fn(s, id); });
}

Result<std::string> WorkspaceRoot(clibase::App& app) {
  auto root = workspace::FindRoot(app.Cwd());
  if (!root)
    return std::unexpected(workspace::TranslateWorkspaceError(root.error()));
  return root;
}

// A workspace without a state file is not an error and yields a default State, so callers must
// check the fields they need, as ResolveLocalChangesetID does.
Result<workspace::State> ReadWorkspaceState(clibase::App& app) {
  VN_TRY(root, WorkspaceRoot(app));
  workspace::State st;
  const std::string path = root + "/.vn/state.json";
  std::error_code ec;
  // The overload with an error code does not throw on a file system error. It returns false then,
  // so a failed lookup is treated like a missing file.
  if (!std::filesystem::exists(path, ec)) return st;
  VN_CHECK_OK(workspace::ReadJSONFile(path, &st));
  return st;
}

Result<std::string> ReadConfinedWorkspaceFile(const std::string& root,
                                              std::string_view rel) {
  auto got = workspace::ReadConfinedFile(root, rel);
  if (!got)
    return std::unexpected(workspace::TranslateWorkspaceError(got.error()));
  return got;
}

// Drops a leading "cs_" and keeps at most ten bytes: "cs_0123456789abcdef" becomes "0123456789",
// and shorter ids stay whole. Two ids may shorten to the same text, so use the result for display
// and not as a key.
std::string DisplayChangesetID(std::string_view id) {
  if (id.size() >= 3 && id.starts_with("cs_")) id.remove_prefix(3);
  return std::string(id.substr(0, 10));
}

Status SleepWithContext(const Context& ctx, std::chrono::nanoseconds d) {
  // A zero or negative wait does not sleep but still reports the state of the context, so a loop
  // with no delay notices cancellation.
  if (d <= std::chrono::nanoseconds::zero()) return ctx.Err();
  // A true result means the context ended before the time was up, and its error is returned in
  // place of Ok.
  if (ctx.WaitFor(std::chrono::duration_cast<Clock::duration>(d)))
    return ctx.Err();
  return Ok();
}

bool IsFailedCheckStatus(std::string_view status) {
  std::string s = strings::TrimLower(status);
  return s == "failed" || s == "errored" || s == "canceled";
}

// A status that is not listed, including an empty or unknown one, counts as unfinished, so a
// caller that waits for a terminal status needs its own time limit.
bool IsTerminalCheckRunStatus(std::string_view status) {
  std::string s = strings::TrimLower(status);
  return s == "failed" || s == "passed" || s == "errored" || s == "skipped" ||
         s == "canceled" || s == "cancelled";
}

// Keeps one run per check name: the highest attempt wins, then the later creation time, and on a
// full tie the run seen first. Attempts 1, 3 and 2 of one check leave attempt 3. An empty patchset
// turns the filter off, and runs of all patchsets then compete under the same rule.
std::vector<v1::CheckRun> LatestPatchsetCheckRuns(
    const std::vector<v1::CheckRun>& runs, std::string_view patchset) {
  std::map<std::string, v1::CheckRun> latest;
  for (const v1::CheckRun& r : runs) {
    if (!patchset.empty() && r.patchset_id() != patchset) continue;
    auto it = latest.find(r.check_name());
    if (it == latest.end() || r.attempt() > it->second.attempt() ||
        (r.attempt() == it->second.attempt() &&
         r.created_at() > it->second.created_at()))
      latest[r.check_name()] = r;
  }
  std::vector<v1::CheckRun> out;
  // The map is ordered by key, so the result is sorted by check name whatever the input order.
  // Moving the runs out is fine because the map is local and ends here.
  for (auto& [name, r] : latest) out.push_back(std::move(r));
  return out;
}

std::string Quote(std::string_view s) { return encoding::Quote(s); }

Json NonNullStrings(const std::vector<std::string>& v) {
  // Starting from an explicit array makes an empty vector come out as [] and not as null.
  Json j = Json::array();
  for (const auto& s : v) j.push_back(s);
  return j;
}

const clibase::FieldTable<CheckRunOutput>& CheckRunOutput::JSONFields() {
  using F = clibase::FieldTable<CheckRunOutput>;
  using O = CheckRunOutput;
  // Name, status, run_id and attempt are declared as always present, so readers of the JSON can
  // rely on them; the other three may be missing.
  static const F table{F::Always("name", &O::name),
                       F::Always("status", &O::status),
                       F::Always("run_id", &O::run_id),
                       F::Always("attempt", &O::attempt),
                       F::OmitEmpty("summary", &O::summary),
                       F::OmitEmpty("daemon", &O::daemon),
                       F::OmitEmpty("duration_ms", &O::duration_ms)};
  return table;
}

CheckRunOutput ToCheckRunOutput(const v1::CheckRun& r) {
  // The values are matched to the members of CheckRunOutput by position. Several are strings, so
  // reordering the members without changing this line could compile and swap fields.
  return {r.check_name(), r.status(),      r.id(),         r.attempt(),
          r.summary(),    r.daemon_name(), r.duration_ms()};
}

std::string OneLineSummary(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '\n', ' ');
  s = strings::Trim(s);
  // The limit counts bytes, dots included: 200 bytes stay as they are, while 201 or more become
  // the first 197 plus "...", again 200.
  if (s.size() > 200) s = s.substr(0, 197) + "...";
  return s;
}

// Zero and negative durations give an empty string, so callers can leave the field out. Otherwise
// 850 gives "850ms", 1500 gives "1.5s" and 90000 gives "90.0s"; there is no switch to minutes.
std::string FormatCheckRunDuration(int64_t ms) {
  if (ms <= 0) return "";
  if (ms < 1000) return fmt::format("{}ms", ms);
  return fmt::format("{:.1f}s", static_cast<double>(ms) / 1000.0);
}

}  // namespace vn::cmd::autocmd
