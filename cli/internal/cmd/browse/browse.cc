/*
 * Turns what the user typed into a link to a web page and prints it or opens it in the browser.
 * NewCommand wires the flags to runBrowse, which resolves the text to a browseTarget, builds the
 * URL from it, and then gathers notes for stderr. A target with an account is a slice link and
 * gets checked; one without is a page route passed through. Server lookups each open their own
 * Check, and most of their failures only weaken the answer: a default slice, an unverified handle
 * or an extra note. Only a changeset the server reports as missing or unreadable stops the
 * command.
 */
#include "cli/internal/cmd/browse/browse.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "cli/clibase/args.h"
#include "cli/clibase/browser.h"
#include "cli/clibase/command_builder.h"
#include "cli/clibase/error.h"
#include "cli/clibase/output.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/workspace/metadata.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "proto/core/v1/changeset.vnrpc.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/status.h"

namespace vn::cmd::browse {
namespace {

namespace v1 = ::vornwell::core::v1;
using clibase::UserError;
using command::Command;

// Every server check runs under its own limit on one connection of its own.
constexpr auto kCheckLimit = std::chrono::seconds(5);

constexpr std::string_view kUsage =
    "vn browse [account:slice | /account/path | workspace/path | web-page] "
    "[--path /account/path] [--web-url url] [--print]";

constexpr std::string_view kLong =
    "Open (or with --print, print) the web UI link for a target.\n"
    "\n"
    "Targets:\n"
    "  (none)              the current workspace's slice, or the web home "
    "page\n"
    "  account:slice       a slice; add --path to open a file or directory in "
    "it\n"
    "  /account/some/path  a source path; opened in the most specific slice "
    "you\n"
    "                      can see that includes it (the account's home "
    "slice\n"
    "                      otherwise)\n"
    "  some/path           a path relative to the current workspace "
    "directory\n"
    "  cs/<id>, slices/..., doc/..., claims, changesets, conversations\n"
    "                      a web app page, as-is\n"
    "\n"
    "For slice links it checks, when signed in, that the slice and path exist "
    "and\n"
    "warns on stderr if the slice is private (only signed-in members can open "
    "it).";

// Each failure of browseAbsolutePath goes through here, so they share one error code and differ
// only in message and hint.
Error InvalidPath(std::string message, std::string hint) {
  return UserError("invalid_path", std::move(message), std::move(hint));
}

// A connection to the saved server for one check, with its time limit. Empty
// when the user is not signed in.
struct Check {
  workspace::UserConfig cfg;
  Context ctx;  // limited, with the user's credentials
  CancelFunc cancel;
  std::shared_ptr<rpc::Channel> conn;

  // Either member may still be empty: a Check can be destroyed before OpenCheck ran, or after the
  // dial in it failed. The connection is closed before its context is cancelled.
  ~Check() {
    if (conn) conn->Close();
    if (cancel) cancel();
  }
};

// Opens the check's connection; the error is the dial's.
Status OpenCheck(clibase::App& app, const Deps& deps, const Context& ctx,
                 const workspace::UserConfig& cfg, Check* c) {
  c->cfg = cfg;
  auto [limited, cancel] = Context::WithTimeout(ctx, kCheckLimit);
  // Stored before the dial, so that the destructor releases the time limit even when the dial
  // fails and the function returns early.
  c->cancel = cancel;
  c->ctx = deps.authContext(app, limited, cfg);
  VN_TRY(conn, app.DialServer(limited, cfg.server_addr));
  c->conn = std::move(conn);
  return Ok();
}

// An account-rooted source path for a path text: "/..." canonicalised, else
// taken relative to the working directory inside its workspace.
Result<std::string> browseAbsolutePath(clibase::App& app,
                                       std::string_view text) {
  // Text with a leading slash is always a source path, never a file system path, so it needs no
  // workspace and works from any directory.
  if (text.starts_with('/')) {
    auto p = paths::CanonicalPrefix(text);
    if (!p) {
      return Fail(InvalidPath(p.error().Text(),
                              "Pass a path like /account/dir/file.go."));
    }
    return *p;
  }
  const std::string cwd = app.Cwd();
  auto root = workspace::FindRoot(cwd);
  if (!root) {
    return Fail(InvalidPath(
        encoding::Quote(text) +
            " is not a slice (account:slice), a source path (/account/...), "
            "or a web page",
        "Relative paths only work inside a vn workspace. Examples: vn browse "
        "carol:home, vn browse /carol/pricing, vn browse cs/<id>."));
  }
  namespace fs = std::filesystem;
  // Example: in /ws/carol/a with the workspace root /ws, "../b" becomes /ws/carol/b, then carol/b
  // relative to the root, and finally /carol/b. The work is purely lexical, so the file need not
  // exist and symbolic links are not followed.
  fs::path abs(text);
  if (!abs.is_absolute()) abs = fs::path(cwd) / abs;
  fs::path rel = abs.lexically_normal().lexically_relative(
      fs::path(*root).lexically_normal());
  const std::string r = rel.generic_string();
  // An empty result means the two paths have no relative form. The test is for ".." as a whole
  // component, so a name such as "..notes" directly under the root is still accepted.
  if (rel.empty() || r == ".." || r.starts_with("../")) {
    return Fail(
        InvalidPath(encoding::Quote(text) + " is outside the current workspace",
                    "Pass an absolute source path such as /account/dir "
                    "instead."));
  }
  std::string slashed = "/" + r;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  auto p = paths::CanonicalPrefix(slashed);
  if (!p) {
    return Fail(InvalidPath(p.error().Text(),
                            "Pass a path inside the workspace's account "
                            "directory."));
  }
  return *p;
}

// Every slice of the account, page after page.
Result<std::vector<v1::Slice>> listAllSlices(const Check& c,
                                             const std::string& account) {
  auto client = v1::NewSliceServiceClient(c.conn);
  std::vector<v1::Slice> out;
  std::string cursor;
  // The first request carries an empty cursor, and an empty next cursor ends the loop. One failed
  // page fails the whole call, so a caller never picks from a partial list. The limit in c.ctx
  // covers all the pages together, not each one.
  do {
    v1::ListSlicesRequest req;
    req.set_account(account);
    req.set_cursor(cursor);
    req.set_page_size(100);
    VN_TRY(page, client->ListSlices(c.ctx, req));
    for (const v1::Slice& s : page->slices()) out.push_back(s);
    cursor = page->next_cursor();
  } while (!cursor.empty());
  return out;
}

// Makes included paths comparable by length whether or not they end in a slash: "/carol/a/" and
// "/carol/a" both count 8. A bare "/" counts 0.
size_t TrimmedLength(std::string_view p) {
  while (p.ends_with('/')) p.remove_suffix(1);
  return p.size();
}

// The slice that shows a source path: the workspace's when one of its
// included paths holds it, else the visible slice with the longest included
// path holding it, else the account's home slice.
Result<browseTarget> browseTargetForPath(clibase::App& app, const Deps& deps,
                                         const Context& ctx,
                                         std::string_view text) {
  VN_TRY(path, browseAbsolutePath(app, text));
  // The account is the first segment: in "/carol/pricing/x" the next slash is at 6, so 5
  // characters from position 1 give "carol". Without a second slash the count runs past the end
  // and substr cuts it to the rest.
  const std::string account = path.substr(1, path.find('/', 1) - 1);
  // The fallback answer. Every failure after this point returns it, so being signed out or offline
  // still yields a link.
  browseTarget t{"", account, "home", path};
  // The workspace is tried first because it needs no server call, and it wins even if another
  // slice includes the path more specifically.
  if (auto ws = app.ReadWorkspaceConfig(); ws && !ws->account.empty()) {
    for (const std::string& inc : ws->included_paths) {
      if (paths::Contains(inc, path)) {
        return browseTarget{"", ws->account, ws->slice, path};
      }
    }
  }
  auto cfg = app.ReadUserConfig();
  if (!cfg) return t;
  Check c;
  if (!OpenCheck(app, deps, ctx, *cfg, &c)) return t;
  auto slices = listAllSlices(c, account);
  if (!slices) return t;
  size_t best = 0;
  bool found = false;
  for (const v1::Slice& s : *slices) {
    for (const std::string& inc : s.definition().included_paths()) {
      if (!paths::Contains(inc, path)) continue;
      size_t len = TrimmedLength(inc);
      // With "/carol" (6) and "/carol/pricing" (14) both holding the path, the second wins. On
      // equal lengths the slice listed first stays. The found flag is needed because an included
      // path of "/" has length 0 and could not beat the initial best.
      if (!found || len > best) {
        found = true;
        best = len;
        t.slice = s.ref().slice();
      }
    }
  }
  return t;
}

// The changeset of a handle, asked on a connection of its own.
Result<std::unique_ptr<v1::Changeset>> getChangeset(
    clibase::App& app, const Deps& deps, const Context& ctx,
    const workspace::UserConfig& cfg, const std::string& handle) {
  // Lives until the call in the return statement has finished, so the connection is closed only
  // after the reply is in.
  Check c;
  VN_CHECK_OK(OpenCheck(app, deps, ctx, cfg, &c));
  v1::GetChangesetRequest req;
  req.set_changeset_id(handle);
  return v1::NewChangesetServiceClient(c.conn)->GetChangeset(c.ctx, req);
}

// The changeset a cs/<handle> page names, checked on the server when the
// user is signed in; gives the handle to link.
Result<std::string> browseChangesetHandle(clibase::App& app, const Deps& deps,
                                          const Context& ctx,
                                          const std::string& handle) {
  auto cfg = app.ReadUserConfig();
  if (!cfg) {
    app.Stderr() << fmt::format(
        "note: not signed in, so changeset {} was not checked.\n", handle);
    return handle;
  }
  auto got = getChangeset(app, deps, ctx, *cfg, handle);
  if (got) {
    std::string id = (*got)->id();
    // The link uses the short form of the id the server returned, not the text typed, so a commit
    // id or another spelling ends up at the changeset's own page. The full id stands in if the
    // short form is blank.
    std::string linked = model::ShortChangesetID(id);
    if (strings::TrimSpace(linked).empty()) linked = id;
    // The handle could be a commit id and does not select the returned changeset by its own id, so
    // the server must have found it through the commit. The user is told, because the link will
    // show a different id from the one typed.
    if (model::CommitIDLookupPrefix(handle) &&
        !model::SameChangesetSelector(handle, id)) {
      app.Stderr() << fmt::format(
          "{} is the commit changeset {} landed as; linking the changeset.\n",
          handle, linked);
    }
    return linked;
  }
  // An error need not carry an RPC status. It then counts as kOk here, which matches neither
  // refusal below and falls through to the warning.
  const rpc::StatusDetail* st = rpc::StatusOf(got.error());
  rpc::Code code = st ? st->code : rpc::Code::kOk;
  if (code == rpc::Code::kNotFound) {
    return Fail(UserError("changeset_not_found",
                          "no changeset or landed commit " + handle,
                          "Check the id with vn cs list; vn prints changesets "
                          "as 10 hex characters."));
  }
  if (code == rpc::Code::kPermissionDenied ||
      code == rpc::Code::kUnauthenticated) {
    return Fail(UserError(
        "changeset_not_visible",
        "changeset " + handle + " is in a slice you cannot read",
        "Sign in with vn auth login, or ask the slice's owner for access."));
  }
  // Other failures, such as a timeout, say nothing about whether the changeset exists, so the
  // handle is linked as typed.
  app.Stderr() << fmt::format("warning: could not check changeset {}: {}\n",
                              handle, got.error().Text());
  return handle;
}

// The whole segment must match: "doc" is a page, while "docs" is read as a path.
bool IsPageRoot(std::string_view segment) {
  return std::find(browsePageRoots.begin(), browsePageRoots.end(), segment) !=
         browsePageRoots.end();
}

// The URL is built before the notes are gathered, so a web URL that cannot be used fails without
// waiting for the server checks. Notes go to stderr and the printed URL to stdout, which keeps
// --print usable in a pipe. Notes never change the exit status, and --quiet skips the requests
// behind them too.
Status runBrowse(clibase::App& app, const Deps& deps, const Context& ctx,
                 const clibase::Options& opts, const std::string& raw_target,
                 const std::string& path, const std::string& web_url,
                 bool print) {
  VN_TRY(target, resolveBrowseTarget(app, deps, ctx, raw_target, path));
  VN_TRY(url,
         clibase::WebRouteURL(web_url, webRoute(target), app.EnvLookup()));
  if (!opts.quiet) {
    for (const std::string& note : browseNotes(app, deps, ctx, target)) {
      app.Stderr() << note << "\n";
    }
  }
  if (print) {
    app.Stdout() << url << "\n";
    return Ok();
  }
  if (Status st = OpenBrowserURL(url); !st) {
    // For the target carol:home the hint reads "Run vn browse --print carol:home to print the
    // URL."
    std::string hint = "Run vn browse --print";
    if (!strings::TrimSpace(raw_target).empty()) hint += " " + raw_target;
    hint += " to print the URL.";
    return Fail(UserError("browser_open_failed",
                          "could not open browser: " + st.error().Text(),
                          hint));
  }
  if (!opts.quiet) app.Stderr() << fmt::format("opened {}\n", url);
  return Ok();
}

}  // namespace

// Callers use this rather than the AuthContext field, since calling an empty std::function throws.
Context Deps::authContext(clibase::App& app, const Context& ctx,
                          const workspace::UserConfig& cfg) const {
  if (AuthContext) return AuthContext(ctx, cfg);
  return app.AuthContext(ctx, cfg);
}

// Account and slice are escaped as path segments and the path as a query value, so its slashes
// cannot be taken for more route segments. A default browseTarget gives an empty route, which
// stands for the home page.
std::string webRoute(const browseTarget& t) {
  if (t.account.empty()) return t.route;
  std::string r = "slices/" + clibase::PathEscape(t.account) + "/" +
                  clibase::PathEscape(t.slice);
  if (!t.path.empty()) r += "?path=" + clibase::QueryEscape(t.path);
  return r;
}

// The order of the tests decides how a text is read: full URL, slice reference, page route, then
// source path. Moving one changes the meaning of texts that fit several forms.
Result<browseTarget> resolveBrowseTarget(clibase::App& app, const Deps& deps,
                                         const Context& ctx,
                                         std::string_view target_text,
                                         std::string_view path_text) {
  const std::string target = strings::Trim(target_text);
  const std::string path = strings::Trim(path_text);
  // Must come before the test for a single colon, which a URL would pass as well.
  if (target.find("://") != std::string::npos) {
    return Fail(UserError(
        "invalid_args",
        "vn browse takes a slice, path, or page, not a full URL",
        "Pass account:slice, /account/path, or a page such as cs/<id>."));
  }
  if (target.find(':') != std::string::npos) {
    VN_TRY(ref, clibase::ParseSliceRef(target));
    browseTarget t{"", ref.account(), ref.slice(), ""};
    if (!path.empty()) {
      VN_TRY(p, browseAbsolutePath(app, path));
      t.path = std::move(p);
    }
    return t;
  }
  if (!target.empty()) {
    if (!path.empty()) {
      return Fail(UserError("invalid_args", "--path needs a slice target",
                            "Use vn browse account:slice --path "
                            "/account/path, or pass the path as the target."));
    }
    // The query is cut off before the first segment is taken, so that "cs?x=a/b" is still
    // recognised by "cs". Leading slashes are ignored, which makes "/cs/abc" a page and not a
    // source path in an account named cs.
    std::string_view before_query =
        std::string_view(target).substr(0, target.find('?'));
    std::string_view first = before_query;
    while (first.starts_with('/')) first.remove_prefix(1);
    first = first.substr(0, first.find('/'));
    if (!IsPageRoot(first)) {
      return browseTargetForPath(app, deps, ctx, target);
    }
    std::string_view route = target;
    while (route.starts_with('/')) route.remove_prefix(1);
    const size_t q = route.find('?');
    const std::vector<std::string> segs =
        strings::Split(route.substr(0, q), '/');
    const std::string query =
        q == std::string_view::npos ? "" : std::string(route.substr(q + 1));
    // A pasted slice page is taken apart rather than passed through, so that it gets the same
    // checks as account:slice. "slices/carol/home?path=/carol/a" gives account carol, slice home
    // and path /carol/a. Shorter routes and those with "new" in the slice's place stay plain
    // pages.
    if (segs[0] == "slices" && segs.size() >= 3 && !segs[1].empty() &&
        !segs[2].empty() && segs[2] != "new") {
      browseTarget t{"", segs[1], segs[2], ""};
      if (q != std::string_view::npos) {
        t.path = clibase::QueryValue(query, "path").value_or("");
      }
      return t;
    }
    // Only the bare changeset page is looked up; a longer route such as cs/abc/files is passed on
    // unchecked.
    if (segs[0] == "cs" && segs.size() == 2 && !segs[1].empty()) {
      VN_TRY(handle, browseChangesetHandle(app, deps, ctx, segs[1]));
      std::string r = "cs/" + handle;
      // q points at the question mark itself, so "cs/abc?tab=1" keeps "?tab=1" behind the handle
      // that was found.
      if (q != std::string_view::npos) r += std::string(route.substr(q));
      return browseTarget{r, "", "", ""};
    }
    return browseTarget{std::string(route), "", "", ""};
  }
  if (!path.empty()) return browseTargetForPath(app, deps, ctx, path);
  // With nothing named, the workspace's slice is used only if both parts are set. Otherwise the
  // empty target below leads to the home page.
  if (auto ws = app.ReadWorkspaceConfig();
      ws && !ws->account.empty() && !ws->slice.empty()) {
    return browseTarget{"", ws->account, ws->slice, ""};
  }
  return browseTarget{};
}

// Problems are reported as text and never as an error, because the link can be given regardless.
// All requests here share one Check and so one time limit. A slice that cannot be resolved ends
// the checks, as the later ones depend on it.
std::vector<std::string> browseNotes(clibase::App& app, const Deps& deps,
                                     const Context& ctx,
                                     const browseTarget& t) {
  std::vector<std::string> notes;
  if (t.account.empty()) return notes;
  const std::string ref = t.account + "/" + t.slice;
  auto cfg = app.ReadUserConfig();
  if (!cfg) {
    notes.push_back(fmt::format(
        "note: not signed in, so {} was not checked. If it is private, the "
        "link only works for signed-in members of {}.",
        ref, t.account));
    return notes;
  }
  Check c;
  if (Status st = OpenCheck(app, deps, ctx, *cfg, &c); !st) {
    notes.push_back(fmt::format("note: could not reach {} to check {}: {}",
                                cfg->server_addr, ref, st.error().Text()));
    return notes;
  }
  v1::SliceRef sref;
  sref.set_account(t.account);
  sref.set_slice(t.slice);
  v1::ResolveSliceRequest rreq;
  *rreq.mutable_ref() = sref;
  auto slice = v1::NewSliceServiceClient(c.conn)->ResolveSlice(c.ctx, rreq);
  if (!slice) {
    rpc::Code code = rpc::CodeOf(slice.error());
    // These three codes get one wording, as the user cannot tell a missing slice from a hidden
    // one. Any other code leaves the question open and yields only a note.
    if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied ||
        code == rpc::Code::kUnauthenticated) {
      notes.push_back(fmt::format(
          "warning: slice {} does not exist or is not visible to you; the "
          "link will not work. Check the name with vn slice list {}.",
          ref, t.account));
    } else {
      notes.push_back(fmt::format("note: could not check {}: {}", ref,
                                  slice.error().Text()));
    }
    return notes;
  }
  if (!t.path.empty()) {
    auto repo = v1::NewRepositoryServiceClient(c.conn);
    v1::GetRefRequest gr;
    gr.set_ref_name(std::string(model::kMainRef));
    auto main = repo->GetRef(c.ctx, gr);
    // The path is looked up at the commit the main ref points to, which is why unpublished files
    // count as missing. If the ref cannot be read or has no commit, the path check is skipped
    // without a note.
    if (main && !(*main)->commit_id().empty()) {
      v1::ResolvePathRequest pr;
      pr.set_commit_id((*main)->commit_id());
      pr.set_path(t.path);
      *pr.mutable_slice() = sref;
      auto entry = repo->ResolvePath(c.ctx, pr);
      // Only a definite "not found" is reported; other failures do not prove that the path is
      // missing.
      if (!entry && rpc::CodeOf(entry.error()) == rpc::Code::kNotFound) {
        notes.push_back(fmt::format(
            "warning: {} does not exist in {} at the latest published commit "
            "(unsubmitted or still-publishing changes are not visible yet).",
            t.path, ref));
      }
    }
  }
  if ((*slice)->definition().visibility() == "private") {
    notes.push_back(fmt::format(
        "note: {} is private: the link only works for signed-in members of "
        "{}; others see a sign-in prompt.\n      To share it with anyone: vn "
        "slice update {}:{} --visibility public",
        ref, t.account, t.account, t.slice));
  }
  return notes;
}

Status OpenBrowserURL(std::string_view url) {
  // The qualifier is needed: a bare OpenBrowserURL would find this function and call itself
  // without end.
  return clibase::OpenBrowserURL(url);
}

std::unique_ptr<Command> NewCommand(std::shared_ptr<clibase::App> app,
                                    const clibase::Options& options,
                                    Deps deps) {
  const clibase::CommandBuilder<Deps> b(std::move(app), options,
                                        std::move(deps));
  auto cmd = b.New(
      "browse [account:slice | /account/path | workspace/path | web-page]",
      "Open the Vornwell web UI for a slice, path, or page");
  cmd->Long = std::string(kLong);
  clibase::SetArgs(*cmd, clibase::MaxArgs(1, std::string(kUsage)));
  struct Flags {
    std::string path, web_url;
    bool print = false;
  };
  // Shared because the flag set keeps raw pointers into it and parsing happens after this function
  // has returned. The copy held by Run keeps the fields alive.
  auto f = std::make_shared<Flags>();
  command::FlagSet& fs = cmd->Flags();
  fs.String(&f->path, "path", "",
            "file or directory to open inside the slice (absolute "
            "/account/... or workspace-relative)");
  fs.String(&f->web_url, "web-url", b.app().DefaultWebURL(), "web UI base URL");
  fs.Bool(&f->print, "print", false,
          "print the URL instead of opening a browser");
  // The builder is captured by value, since the local b is gone by the time the command runs.
  cmd->Run = [b, f](Command& c,
                    const std::vector<std::string>& args) -> Status {
    return runBrowse(b.app(), b.deps(), c.Context(), b.options(),
                     args.empty() ? std::string() : args[0], f->path,
                     f->web_url, f->print);
  };
  return cmd;
}

}  // namespace vn::cmd::browse
