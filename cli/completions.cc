/*
 * Walks the command tree to hang shell-completion functions on commands whose first argument is a
 * changeset or a slice, and answers those completions from the server. Both answers take the same
 * path: stop unless the first argument is being typed, read the saved configuration, dial under a
 * short deadline, keep what starts with the typed text, then close the connection and cancel the
 * context. A failure gives fewer candidates or none, not an error. Without the service clients,
 * attaching does nothing.
 */
#include "cli/completions.h"

#include "cli/service_clients.h"

#if VN_CLI_HAVE_SERVICE_CLIENTS

#include <sstream>

#include "cli/internal/cmd/slice/slice.h"
#include "cli/internal/worktree/tree_answer.h"
#include "cli/runner.h"
#include "proto/core/v1/auth.vnrpc.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cli {

namespace {

namespace v1 = ::vornwell::core::v1;
using command::Command;
using command::Completion;

// One budget for the dial and the calls after it together, as they share the context made from it.
constexpr auto kCompletionBudget = std::chrono::seconds(3);
constexpr int kMaxAccounts = 8;

Completion None() { return Completion{{}, command::kCompNoFileComp}; }

// The second word of a usage line without its brackets: "show <changeset> [flags]" gives
// "changeset". A line of one word, or a second word of brackets alone, gives "".
std::string Placeholder(const std::string& use) {
  std::istringstream in(use);
  std::string first, second;
  in >> first >> second;
  size_t b = second.find_first_not_of("[]<>");
  if (b == std::string::npos) return "";
  size_t e = second.find_last_not_of("[]<>");
  return second.substr(b, e - b + 1);
}

void Attach(Command& cmd, const RunPtr& run) {
  for (Command* c : cmd.Commands()) Attach(*c, run);
  // A command's own function wins. Its children have been visited by now, so returning here leaves
  // none of them out.
  if (cmd.ValidArgsFunction) return;
  std::string word = Placeholder(cmd.Use);
  if (word.empty()) return;
  if (word == "changeset") {
    // The capture by value shares ownership of the run, which must live as long as the command can
    // call this.
    cmd.ValidArgsFunction = [run](Command& c, const std::vector<std::string>& a,
                                  std::string_view p) {
      return completeChangesets(*run, c, a, p);
    };
  } else if (word.find("slice") != std::string::npos) {
    cmd.ValidArgsFunction = [run](Command& c, const std::vector<std::string>& a,
                                  std::string_view p) {
      return completeSlices(*run, c, a, p);
    };
  }
}

}  // namespace

void attachCompletions(Command& cmd, const RunPtr& run) { Attach(cmd, run); }

Completion completeChangesets(const RunState& run, Command& cmd,
                              const std::vector<std::string>& args,
                              std::string_view partial) {
  if (!args.empty()) return None();
  auto local = run.store().LoadLocalState();
  if (!local || local->state.active_stack_id.empty()) return None();
  auto [ctx, cancel] = Context::WithTimeout(cmd.Context(), kCompletionBudget);
  auto conn = DialServer(run.inv(), ctx, local->user.server_addr, {});
  if (!conn) {
    cancel();
    return None();
  }
  v1::GetStackRequest req;
  req.set_stack_id(local->state.active_stack_id);
  auto stack =
      worktree::GetTree(AuthContext(ctx, local->user),
                        *v1::NewChangesetStackServiceClient(*conn), req);
  Completion out = None();
  if (stack) {
    for (const auto& e : (*stack)->entries()) {
      std::string id = e.changeset_id();
      // "cs_0123456789abcdef" is offered as "0123456789", and the typed text is compared with that
      // short form.
      if (id.starts_with("cs_")) id = id.substr(3);
      if (id.size() > 10) id.resize(10);
      if (id.empty() || !id.starts_with(partial)) continue;
      // The tab separates the candidate from its description. It is added after the prefix test,
      // so the title plays no part in matching.
      if (!e.changeset().title().empty()) id += "\t" + e.changeset().title();
      out.candidates.push_back(std::move(id));
    }
  }
  (*conn)->Close();
  cancel();
  return out;
}

Completion completeSlices(const RunState& run, Command& cmd,
                          const std::vector<std::string>& args,
                          std::string_view partial) {
  if (!args.empty()) return None();
  auto cfg = run.store().ReadUserConfig();
  if (!cfg) return None();
  auto [ctx, cancel] = Context::WithTimeout(cmd.Context(), kCompletionBudget);
  auto conn = DialServer(run.inv(), ctx, cfg->server_addr, {});
  if (!conn) {
    cancel();
    return None();
  }
  Context actx = AuthContext(ctx, *cfg);
  Completion out = None();
  auto status = v1::NewAuthServiceClient(*conn)->GetAuthStatus(
      actx, v1::GetAuthStatusRequest());
  if (status) {
    std::string want(partial);
    // Candidates are built with a slash, so "acme:to" must become "acme/to" before the two are
    // compared.
    for (char& c : want) {
      if (c == ':') c = '/';
    }
    std::vector<std::string> accounts((*status)->accounts().begin(),
                                      (*status)->accounts().end());
    // An account already typed replaces the whole list: one listing instead of several.
    if (size_t slash = want.find('/'); slash != std::string::npos) {
      accounts = {want.substr(0, slash)};
    }
    auto slices = v1::NewSliceServiceClient(*conn);
    int listed = 0;
    for (const std::string& account : accounts) {
      // Counts accounts asked, including those whose listing fails; the ninth ends the loop.
      if (listed++ >= kMaxAccounts) break;
      auto all = cmd::slice::ListAllIncluding(actx, *slices, account, false);
      if (!all) continue;
      for (const auto& s : *all) {
        std::string cand = s.ref().account() + "/" + s.ref().slice();
        if (cand.starts_with(want)) out.candidates.push_back(std::move(cand));
      }
    }
  }
  (*conn)->Close();
  cancel();
  return out;
}

}  // namespace vn::cli

#endif  // VN_CLI_HAVE_SERVICE_CLIENTS

#if !VN_CLI_HAVE_SERVICE_CLIENTS
namespace vn::cli {
void attachCompletions(command::Command&, const std::shared_ptr<RunState>&) {}
}  // namespace vn::cli
#endif
