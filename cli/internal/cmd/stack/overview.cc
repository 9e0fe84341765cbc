// `vn stack`: a tree as a reviewer reads it, every changeset with its place,
// patchset, status and title, one-line check and approval summaries and its
// web link, the workspace's active changeset marked.
#include <fmt/format.h>

#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/stack/internal.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/strings/strings.h"

namespace vn::cmd::stack {

// Gives the JSON shape of one changeset row. Keys are listed apart from the member names, so
// renaming a member leaves the output unchanged while renaming a string changes what consumers of
// the JSON see.
const clibase::FieldTable<StackOverviewEntry>&
StackOverviewEntry::JSONFields() {
  using F = clibase::FieldTable<StackOverviewEntry>;
  using R = StackOverviewEntry;
  // Function-local static: the table is built on the first call and lives until the program ends,
  // so the returned reference stays valid.
  static const F table{F::Always("changeset_id", &R::changeset_id),
                       F::OmitEmpty("changeset_handle", &R::changeset_handle),
                       F::Always("active", &R::active),
                       F::Always("depth", &R::depth),
                       F::OmitEmpty("patchset_number", &R::patchset_number),
                       F::Always("status", &R::status),
                       F::Always("state", &R::state),
                       F::OmitEmpty("title", &R::title),
                       F::OmitEmpty("web_url", &R::web_url),
                       F::OmitEmpty("checks_summary", &R::checks_summary),
                       F::OmitEmpty("approval_summary", &R::approval_summary),
                       F::OmitEmpty("checks", &R::checks)};
  return table;
}

const clibase::FieldTable<StackOverviewOutput>&
StackOverviewOutput::JSONFields() {
  using F = clibase::FieldTable<StackOverviewOutput>;
  using R = StackOverviewOutput;
  static const F table{
      F::Always("dependency_id", &R::dependency_id),
      F::Always("status", &R::status),
      F::OmitEmpty("active_changeset_id", &R::active_changeset_id),
      F::Always("changesets", &R::changesets)};
  return table;
}

// Folds all checks into one phrase; no checks gives an empty string, which makes PrintOverviewText
// drop the checks part.
std::string SummarizeChecksOneLine(const std::vector<CheckOutput>& checks) {
  if (checks.empty()) return "";
  int passed = 0, failed = 0, pending = 0;
  for (const CheckOutput& c : checks) {
    // Trimming and lowercasing first makes " Passed " count as passed.
    std::string s = strings::ToLower(Trim(c.status));
    if (s == "fail" || s == "failed" || s == "error" || s == "errored" ||
        s == "timed_out") {
      ++failed;
    } else if (s == "pass" || s == "passed" || s == "success" ||
               s == "succeeded") {
      ++passed;
    } else {
      // Any status not matched above lands here, blank and unfamiliar ones included, so passed +
      // failed + pending equals the number of checks.
      ++pending;
    }
  }
  const int total = static_cast<int>(checks.size());
  // A failure takes precedence over pending checks: 2 passed, 1 failed and 1 pending reads "2/4
  // passed (1 failed)", with the pending one visible only through the total.
  if (failed > 0)
    return fmt::format("{}/{} passed ({} failed)", passed, total, failed);
  if (pending == 0) return fmt::format("{}/{} passed", passed, total);
  return fmt::format("{}/{} passed ({} pending)", passed, total, pending);
}

// Picks one phrase in order of precedence: a blocking reason, then the human approval count, then
// the general approval count. An empty result means there is nothing to show.
std::string SummarizeApprovalsOneLine(const v1::Changeset* cs) {
  if (cs == nullptr) return "";
  std::string reason = Trim(cs->submit_blocked_reason());
  // Two pairs of reason codes share a wording each, so "NeedsRestack" becomes "blocked: needs base
  // update"; any other non-blank reason is shown as received.
  if (reason == "NeedsRestack" || reason == "NeedsBaseUpdate") {
    reason = "needs base update";
  } else if (reason == "BlockedOnStackParent" ||
             reason == "BlockedOnBaseChangeset") {
    reason = "base changeset has not landed";
  }
  if (!Blank(reason)) return "blocked: " + Trim(reason);
  const v1::Patchset* ps = CurrentOf(*cs);
  if (ps == nullptr || !ps->has_submit_requirements()) return "";
  const auto& req = ps->submit_requirements();
  // The human requirement hides the general one: 1 human and 2 approvals required gives "requires
  // 1 human".
  if (req.required_human_approvals() > 0)
    return fmt::format("requires {} human", req.required_human_approvals());
  if (req.required_approvals() > 0)
    return fmt::format("requires {}", req.required_approvals());
  return "";
}

void PrintOverviewText(std::ostream& w, std::string_view tree_id,
                       std::string_view status,
                       const std::vector<StackOverviewEntry>& entries) {
  w << "stack: " << tree_id;
  if (!status.empty()) w << " (" << status << ")";
  w << "\n";
  if (entries.empty()) {
    w << "  none\n";
    return;
  }
  // Each entry takes one line, plus a second when it has details. An active entry at depth 1 with
  // patchset 3 starts with two spaces, "* ", the handle and "  ps3".
  for (const StackOverviewEntry& e : entries) {
    std::string indent;
    for (int64_t i = 0; i < e.depth; ++i) indent += "  ";
    // Both markers are two characters wide, so handles at the same depth line up whether or not
    // the entry is active.
    std::string line = indent + (e.active ? "* " : "  ") + e.changeset_handle;
    if (e.patchset_number >= 1)
      line += fmt::format("  ps{}", e.patchset_number);
    line += "  " + e.status;
    // The state is added only when status says something else; RunOverview sets status to the
    // state when the changeset has none, and the word would otherwise appear twice.
    if (e.state == "needs_base_update" && e.status != e.state)
      line += " (needs_base_update)";
    if (!e.title.empty()) line += "  " + encoding::Quote(e.title);
    w << line << "\n";
    std::vector<std::string> details;
    if (!e.checks_summary.empty())
      details.push_back("checks: " + e.checks_summary);
    if (!e.approval_summary.empty())
      details.push_back("approvals: " + e.approval_summary);
    if (!e.web_url.empty()) details.push_back(e.web_url);
    if (!details.empty())
      w << indent << "    " << strings::Join(details, "  |  ") << "\n";
  }
}

// Resolves which tree to show, fetches it, builds one row per entry in the tree's order, then
// writes the result. State and selector errors return before any connection is dialled.
Status RunOverview(clibase::App& app, const Context& ctx,
                   std::string_view selector, Deps deps,
                   clibase::Options opts) {
  VN_TRY(local, deps.loadLocalState(&app));
  const State& st = local.state;
  if (IsPreTreeState(st)) return Fail(PreTreeError());
  std::string id = Trim(selector);
  // A blank or whitespace-only selector falls back to the workspace's active stack.
  if (id.empty()) id = st.active_stack_id;
  if (id.empty()) {
    return Fail(UserFail("no_active_stack",
                         "no active dependency stack in workspace",
                         "Run vn create -m <title> first or pass a dependency "
                         "id."));
  }
  VN_TRY(conn, DialFor(app, ctx, local.user));
  CommandConn closer{conn};
  const Context actx = deps.authContext(ctx, local.user);
  v1::ChangesetStackServiceClient stacks(conn);
  v1::ChangesetServiceClient changesets(conn);
  VN_TRY(got, GetTypedTree(actx, stacks, id, st.current_patchset_id));
  auto tree = &got;

  std::string active = tree->active_entry_id();
  // The workspace's current changeset overrides the tree's own active entry only if this is the
  // workspace's active stack and the changeset is found in it. Viewing another tree keeps that
  // tree's marker.
  if (tree->id() == st.active_stack_id && !st.current_changeset_id.empty() &&
      StackEntryByChangesetSelector(&*tree, st.current_changeset_id) != nullptr)
    active = st.current_changeset_id;

  StackOverviewOutput out;
  out.dependency_id = tree->id();
  out.status = tree->status();
  out.active_changeset_id = active;
  for (const v1::ChangesetStackEntry& e : tree->entries()) {
    std::optional<v1::Changeset> cs;
    if (e.has_changeset()) cs = e.changeset();
    const bool closed =
        cs && (cs->status() == "submitted" || cs->status() == "abandoned");
    // Costs an extra request only for entries that carry no changeset, or an open one without
    // patchsets; submitted and abandoned ones are used as they came.
    if (!cs || (!closed && cs->patchsets_size() == 0)) {
      v1::GetChangesetRequest get;
      get.set_changeset_id(e.changeset_id());
      // A failed fetch does not end the command: the row is built from whatever the entry already
      // held.
      if (auto got = changesets.GetChangeset(actx, get); got && *got)
        cs = std::move(**got);
    }
    StackOverviewEntry o;
    o.changeset_id = e.changeset_id();
    o.changeset_handle = DisplayID(e.changeset_id());
    o.state = NormalizeEntryState(e.state());
    // Starting value, kept when there is no changeset or its status is empty.
    o.status = o.state;
    std::string patchset_id;
    if (cs) {
      o.changeset_handle = clibase::FirstNonEmpty(
          {model::ShortChangesetID(cs->id()), o.changeset_handle});
      if (!cs->status().empty()) o.status = cs->status();
      o.patchset_number = cs->current_patchset_number();
      patchset_id = cs->current_patchset_id();
      o.title = Trim(cs->title());
    }
    o.active = SameChangesetSelector(active, e.changeset_id());
    o.depth = e.depth();
    // Uses the handle settled above, so this must follow the changeset block. Without a URL the
    // field stays empty and the text output leaves it out.
    if (auto url = clibase::WebResourceURL("/cs/" + o.changeset_handle,
                                           app.EnvLookup()))
      o.web_url = *url;
    // Closed changesets and those without a current patchset skip the checks lookup, leaving
    // checks and both summaries empty.
    if (o.status != "submitted" && o.status != "abandoned" &&
        !patchset_id.empty()) {
      o.checks =
          deps.currentPatchsetChecks(actx, conn, e.changeset_id(), patchset_id);
      o.checks_summary = SummarizeChecksOneLine(o.checks);
      o.approval_summary = SummarizeApprovalsOneLine(cs ? &*cs : nullptr);
    }
    out.changesets.push_back(std::move(o));
  }
  // The callback that prints the text form captures out by reference, so it has to run before this
  // function returns.
  return clibase::WriteSchemaOutput(app.Stdout(), opts, out, [&]() -> Status {
    PrintOverviewText(app.Stdout(), out.dependency_id, out.status,
                      out.changesets);
    return Ok();
  });
}

}  // namespace vn::cmd::stack
