/*
 * Looks up the automation runs recorded for a changeset, filters them by event kind and prints
 * them with a command to follow them. Both fetch functions send their request through ListRuns and
 * filter the answer with Keep, under one deadline per call, and turn an error into an empty list.
 * The printing functions therefore can't tell a failed lookup from one without matches, and print
 * the same general hint for both. WriteCreateAutomationsHint does its own lookup, while
 * WritePostSubmitAutomationsHint prints a list its caller has already fetched.
 */
#include "cli/internal/cmd/changeset/submit_automations.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "cli/internal/cmd/changeset/wait.h"
#include "core/strings/strings.h"
#include "proto/core/v1/automation.vnrpc.h"

namespace vn::cmd::changeset {
namespace {

// Bounds a whole fetch, not one request: in FetchPostSubmitAutomations the first request, the
// pause and the second request all draw on the same 2 s.
constexpr auto kLookupBound = std::chrono::seconds(2);

// The changeset's latest runs kept by keep, or none on any failure.
Result<std::vector<v1::AutomationRun>> ListRuns(const Context& ctx,
                                                std::shared_ptr<rpc::Conn> conn,
                                                std::string_view changeset_id) {
  v1::ListAutomationRunsRequest req;
  req.set_changeset_id(std::string(changeset_id));
  // The limit counts runs of every event kind, because Keep filters only afterwards: 20 runs with
  // 3 matching ones give a list of 3.
  req.set_limit(20);
  VN_TRY(resp,
         v1::NewAutomationServiceClient(conn)->ListAutomationRuns(ctx, req));
  return std::vector<v1::AutomationRun>(resp->runs().begin(),
                                        resp->runs().end());
}

// Keeps the order of the answer. Kinds are compared exactly after trimming, and the trimmed text
// is also what the output carries.
std::vector<PostSubmitAutomationOutput> Keep(
    const std::vector<v1::AutomationRun>& runs,
    const std::vector<std::string>& kinds) {
  std::vector<PostSubmitAutomationOutput> out;
  for (const auto& run : runs) {
    std::string event = strings::Trim(run.event_kind());
    if (!kinds.empty() &&
        std::find(kinds.begin(), kinds.end(), event) == kinds.end())
      continue;
    // The values follow the declaration order of the struct's fields. All four are strings, so a
    // swapped pair would still compile.
    out.push_back({run.id(), run.automation_id(), event, run.status()});
  }
  return out;
}

// Callers pass at least one run. The name column is padded to 24 characters, and a longer name is
// printed whole and pushes the rest of its row right.
void WriteRuns(std::ostream& out, std::string_view display_id,
               const std::vector<PostSubmitAutomationOutput>& runs) {
  out << "triggered automations:\n";
  for (const auto& r : runs)
    out << fmt::format("  {:<24} {} ({})\n", r.automation, r.run_id, r.status);
  // With a single run the hint can name its automation, so the command is ready to paste; with
  // several the reader has to fill in the placeholder.
  if (runs.size() == 1) {
    out << fmt::format(
        "hint: Run vn auto logs --changeset {} {} --follow (or vn auto runs "
        "--changeset {}) to watch.\n",
        display_id, runs.front().automation, display_id);
  } else {
    out << fmt::format(
        "hint: Run vn auto logs --changeset {} <automation> --follow (or vn "
        "auto runs --changeset {}) to watch.\n",
        display_id, display_id);
  }
}

}  // namespace

const clibase::FieldTable<PostSubmitAutomationOutput>&
PostSubmitAutomationOutput::JSONFields() {
  using R = PostSubmitAutomationOutput;
  using F = clibase::FieldTable<R>;
  static const F table{
      F::Always("run_id", &R::run_id), F::Always("automation", &R::automation),
      F::Always("event", &R::event), F::Always("status", &R::status)};
  return table;
}

std::vector<PostSubmitAutomationOutput> FetchChangesetAutomations(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, const std::vector<std::string>& event_kinds,
    const Deps& deps, const UserConfig& user) {
  if (conn == nullptr || strings::TrimSpace(changeset_id).empty()) return {};
  // The deadline is derived from ctx, so cancelling the caller's context ends the lookup early
  // too.
  auto [bounded, cancel] = Context::WithTimeout(ctx, kLookupBound);
  auto runs =
      ListRuns(deps.authContext(app, bounded, user), conn, changeset_id);
  cancel();
  if (!runs) return {};
  return Keep(*runs, event_kinds);
}

std::vector<PostSubmitAutomationOutput> FetchPostSubmitAutomations(
    clibase::App& app, const Context& ctx, std::shared_ptr<rpc::Conn> conn,
    std::string_view changeset_id, const Deps& deps, const UserConfig& user) {
  static const std::vector<std::string> kLanding = {"push",
                                                    "changeset.submitted"};
  if (conn == nullptr || strings::TrimSpace(changeset_id).empty()) return {};
  auto [bounded, cancel] = Context::WithTimeout(ctx, kLookupBound);
  // Several returns follow, and this guard calls cancel on each of them. It holds a reference, so
  // it has to be declared after cancel, which then outlives it.
  struct CancelOnReturn {
    CancelFunc& f;
    ~CancelOnReturn() { f(); }
  } cancel_on_return{cancel};
  Context actx = deps.authContext(app, bounded, user);
  auto runs = ListRuns(actx, conn, changeset_id);
  if (!runs) return {};
  auto kept = Keep(*runs, kLanding);
  // Stops when a landing run was found or when nothing is recorded at all. An answer holding only
  // a "changeset.created" run gives an empty kept list but non-empty runs, and so goes on to the
  // second request.
  if (!kept.empty() || runs->empty()) return kept;
  // The landing's runs may not be recorded yet: ask once more.
  if (!SleepWithContext(bounded, Millis(300))) return {};
  // The second answer replaces the first, which loses nothing, since no run of the first was kept.
  runs = ListRuns(actx, conn, changeset_id);
  if (!runs) return {};
  return Keep(*runs, kLanding);
}

void WritePostSubmitAutomationsHint(
    clibase::App& app, std::string_view display_id,
    const std::vector<PostSubmitAutomationOutput>& runs) {
  if (strings::TrimSpace(display_id).empty()) return;
  if (!runs.empty()) {
    WriteRuns(app.Stdout(), display_id, runs);
    return;
  }
  app.Stdout() << fmt::format(
      "hint: Run vn auto runs --changeset {} to check post-submit "
      "automations.\n",
      display_id);
}

void WriteCreateAutomationsHint(clibase::App& app, const Context& ctx,
                                std::shared_ptr<rpc::Conn> conn,
                                std::string_view changeset_id,
                                std::string_view display_id, const Deps& deps,
                                const UserConfig& user) {
  static const std::vector<std::string> kCreation = {
      "changeset.created", "changeset.updated", "changeset.mirrored"};
  // Tested before the lookup, so a blank display id costs no request. The lookup itself uses
  // changeset_id; display_id appears only in the printed text.
  if (strings::TrimSpace(display_id).empty()) return;
  auto runs = FetchChangesetAutomations(app, ctx, conn, changeset_id, kCreation,
                                        deps, user);
  if (!runs.empty()) {
    WriteRuns(app.Stdout(), display_id, runs);
    return;
  }
  app.Stdout() << fmt::format(
      "hint: Run vn auto runs --changeset {} to watch automations and "
      "checks.\n",
      display_id);
}

}  // namespace vn::cmd::changeset
