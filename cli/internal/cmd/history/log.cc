// `vn log`: native commits of the main line, scoped to a slice (the
// workspace's, else the personal home slice) or all readable history, one
// page at a time; and the commit details that `show` prints too.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/clibase/weburl.h"
#include "cli/internal/cmd/history/internal.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/encoding/wire_fields.h"
#include "core/strings/strings.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "proto/core/v1/slice.vnrpc.h"
#include "rpc/conn.h"
#include "rpc/status.h"

namespace vn::cmd::history {

using internal::kBlue;
using internal::kYellow;

const clibase::FieldTable<CommitGitImportOutput>&
CommitGitImportOutput::JSONFields() {
  using R = CommitGitImportOutput;
  using F = clibase::FieldTable<R>;
  // A function-local static: it is built on the first call and shared by later ones, so the
  // reference returned stays valid for the rest of the program. The other JSONFields methods here
  // follow the same pattern.
  static const F table{F::Always("git_commit_id", &R::git_commit_id),
                       F::OmitEmpty("author_name", &R::author_name),
                       F::OmitEmpty("author_email", &R::author_email),
                       F::OmitEmpty("authored_at", &R::authored_at),
                       F::OmitEmpty("message", &R::message)};
  return table;
}

const clibase::FieldTable<CommitOutput>& CommitOutput::JSONFields() {
  using R = CommitOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::Always("id", &R::id),
                       F::Always("short_id", &R::short_id),
                       F::OmitEmpty("parent_ids", &R::parent_ids),
                       F::OmitEmpty("root_tree_id", &R::root_tree_id),
                       F::OmitEmpty("author", &R::author),
                       F::OmitEmpty("created_at", &R::created_at),
                       F::Always("message", &R::message),
                       F::OmitEmpty("changed_paths", &R::changed_paths),
                       F::OmitEmpty("git_import", &R::git_import),
                       F::OmitEmpty("changeset", &R::changeset),
                       F::OmitEmpty("changeset_url", &R::changeset_url)};
  return table;
}

const clibase::FieldTable<CommitLogScopeOutput>&
CommitLogScopeOutput::JSONFields() {
  using R = CommitLogScopeOutput;
  using F = clibase::FieldTable<R>;
  static const F table{
      F::Always("ref_name", &R::ref_name),
      // A slice reference: "account" and "slice", each left out when empty.
      F::Custom("slice",
                [](const R& r) -> std::optional<encoding::Json> {
                  // A log over broader history has no single slice, so the "slice" key is then
                  // left out. A slice that is present but has both names empty still gives an
                  // empty object.
                  if (!r.slice) return std::nullopt;
                  encoding::Json s = encoding::Json::object();
                  if (!r.slice->account().empty())
                    s["account"] = r.slice->account();
                  if (!r.slice->slice().empty()) s["slice"] = r.slice->slice();
                  return s;
                }),
      F::OmitEmpty("path", &R::path),
      F::Always("follow_moves", &R::follow_moves),
      F::OmitEmpty("all", &R::all)};
  return table;
}

const clibase::FieldTable<CommitLogOutput>& CommitLogOutput::JSONFields() {
  using R = CommitLogOutput;
  using F = clibase::FieldTable<R>;
  static const F table{F::OmitEmpty("scope", &R::scope),
                       F::Always("commits", &R::commits),
                       F::OmitEmpty("next_page_token", &R::next_page_token)};
  return table;
}

// Drops a leading "cs_", then keeps at most 10 bytes: "cs_0123456789abcdef" becomes "0123456789",
// and a shorter id comes back whole. An empty id gives an empty handle, which the printers and
// ChangesetURL take to mean that the commit has no changeset.
std::string ChangesetHandle(std::string_view id) {
  if (id.starts_with("cs_")) id.remove_prefix(3);
  return std::string(id.substr(0, 10));
}

std::string WebBase(clibase::App& app) { return app.DefaultWebURL(); }

// The link is optional decoration: with no handle, or when no route URL can be made from the web
// base, the result is an empty string rather than an error, so a commit can still be printed
// without it.
std::string ChangesetURL(std::string_view web_base, std::string_view handle) {
  if (handle.empty()) return "";
  auto url = clibase::WebRouteURL(web_base, "/cs/" + std::string(handle));
  return url ? *url : "";
}

// Copies the commit's fields into a value that does not depend on the response's lifetime. Null
// gives an output with its default values. The changeset field holds the short handle, not the
// full id, and changeset_url stays empty here because making it needs the App.
CommitOutput CommitToOutput(const v1::Commit* c) {
  CommitOutput o;
  if (c == nullptr) return o;
  o.id = c->id();
  o.short_id = clibase::ShortID(c->id());
  o.parent_ids.assign(c->parent_ids().begin(), c->parent_ids().end());
  o.root_tree_id = c->root_tree_id();
  o.author = c->author();
  o.created_at = c->created_at();
  o.message = c->message();
  o.changed_paths.assign(c->changed_paths().begin(), c->changed_paths().end());
  if (c->has_git_import()) {
    const auto& g = c->git_import();
    o.git_import =
        CommitGitImportOutput{g.git_commit_id(), g.author_name(),
                              g.author_email(), g.authored_at(), g.message()};
  }
  o.changeset = ChangesetHandle(c->changeset_id());
  return o;
}

namespace {

// Adds the link to the conversion above. The history:: qualifier is needed: inside this unnamed
// namespace the plain name would find this overload and hide the outer one that takes a pointer.
CommitOutput CommitToOutput(clibase::App& app, const v1::Commit& c) {
  CommitOutput o = history::CommitToOutput(&c);
  o.changeset_url = ChangesetURL(WebBase(app), o.changeset);
  return o;
}

std::string Paint(bool color, std::string_view escape, std::string_view text) {
  return clibase::Colorize(color, escape, text);
}

// Which commits to list: either one slice with all false, or no slice with all true.
// ResolveCommitLogScope returns no other combination.
struct Scope {
  std::optional<v1::SliceRef> slice;
  bool all = false;
};

// Asks the server to resolve the slice "home" of the user's personal account, and returns the
// reference the server answered with rather than the one sent.
Result<v1::SliceRef> PersonalHomeSlice(clibase::Session& s) {
  VN_TRY(account, s.PersonalAccountSlug());
  v1::ResolveSliceRequest req;
  req.mutable_ref()->set_account(account);
  req.mutable_ref()->set_slice("home");
  auto resp = s.Slice().ResolveSlice(s.Ctx(), req);
  if (!resp) {
    // Not found and permission denied both become the one no_home_slice error with its hint. Other
    // failures, such as a lost connection, pass through unchanged so that they are not mistaken
    // for an account without a home slice.
    rpc::Code code = rpc::CodeOf(resp.error());
    if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied) {
      return Fail(clibase::UserError(
          "no_home_slice", "personal home slice was not found for " + account,
          "Choose a username in the web app to create your account."));
    }
    return Fail(resp.error());
  }
  return (*resp)->ref();
}

// The first match decides: all, then a slice that is not blank, then the current workspace's
// slice, then the personal home slice. The home slice is thus looked up on the server only when
// the earlier choices do not apply.
Result<Scope> ResolveCommitLogScope(clibase::App& app, clibase::Session& s,
                                    std::string_view slice, bool all) {
  if (all) return Scope{std::nullopt, true};
  if (!strings::Trim(slice).empty()) {
    VN_TRY(ref, s.ResolveSliceRef(slice, false));
    return Scope{ref, false};
  }
  auto ws = app.ReadWorkspaceConfig();
  if (ws) {
    v1::SliceRef ref;
    ref.set_account(ws->account);
    ref.set_slice(ws->slice);
    return Scope{ref, false};
  }
  // Being outside a workspace is the one failure that leads on to the home slice. Any other error
  // in reading the configuration is returned, since falling back would show the history of a
  // different slice without a word.
  if (!clibase::IsUserErrorCode(ws.error(), "not_in_workspace"))
    return Fail(ws.error());
  VN_TRY(home, PersonalHomeSlice(s));
  return Scope{home, false};
}

}  // namespace

// Turns the path as typed into an account-rooted one. A blank path gives an empty string, which
// RunCommitLog treats as having no path filter.
Result<std::string> ResolveCommitLogPath(clibase::App& app,
                                         std::string_view path,
                                         const Deps& deps) {
  if (strings::Trim(path).empty()) return std::string();
  // Having no workspace root is not an error at this point: an empty root is passed on, so that
  // absolute paths can also be used outside a workspace.
  auto root = app.Workspace().WorkspaceRoot();
  VN_TRY(typed, worktree::CleanTypedPath(path, app.Cwd(), root ? *root : ""));
  const std::string& p = typed.path;
  // An absolute path needs no workspace configuration, so it is settled before that is read. What
  // remains is relative to the workspace and has to be mapped through it.
  if (p.starts_with('/')) return workspace::CleanGlobalPath(p);
  auto ws = app.ReadWorkspaceConfig();
  if (!ws) {
    if (clibase::IsUserErrorCode(ws.error(), "not_in_workspace")) {
      return Fail(clibase::UserError(
          "invalid_args", "relative log paths require a workspace",
          "Pass an absolute account-rooted path such as /account/project or "
          "run vn log from inside a workspace."));
    }
    return Fail(ws.error());
  }
  return internal::WorkspaceInputToGlobalPath(deps, *ws, p);
}

// Prints one commit as labelled lines, then its indented message and its changed paths. Parts the
// commit lacks are left out, so a root commit has no parents line. An empty web_base is passed on
// to ChangesetURL as it is.
void PrintCommitDetails(std::ostream& w, const v1::Commit& c, bool full,
                        bool color, std::string_view web_base) {
  auto label = [&](std::string_view l) {
    return Paint(color, clibase::kDim, l);
  };
  w << fmt::format("{} {}\n", label("commit"),
                   Paint(color, kYellow, internal::CommitIDText(c.id(), full)));
  if (c.parent_ids_size() > 0) {
    std::vector<std::string> ids;
    for (const auto& p : c.parent_ids())
      ids.push_back(internal::CommitIDText(p, full));
    w << fmt::format("{} {}\n", label("Parents:"), strings::Join(ids, " "));
  }
  if (!c.root_tree_id().empty()) {
    w << fmt::format("{} {}\n", label("Root:"),
                     internal::CommitIDText(c.root_tree_id(), full));
  }
  std::string handle = ChangesetHandle(c.changeset_id());
  if (!handle.empty()) {
    w << fmt::format("{} {} {}\n", label("Changeset:"), handle,
                     ChangesetURL(web_base, handle));
  }
  // Author names and messages are free text, so their control characters are escaped before they
  // reach the terminal, where they could otherwise move the cursor or change colours.
  if (!c.author().empty()) {
    w << fmt::format("{} {}\n", label("Author:"),
                     encoding::EscapeControls(c.author()));
  }
  if (!c.created_at().empty())
    w << fmt::format("{}   {}\n", label("Date:"), c.created_at());
  std::string message = c.message();
  if (c.has_git_import()) {
    const auto& g = c.git_import();
    std::string text = "git " + internal::CommitIDText(g.git_commit_id(), full);
    if (!g.author_name().empty()) {
      text +=
          fmt::format(" by {} <{}>", encoding::EscapeControls(g.author_name()),
                      encoding::EscapeControls(g.author_email()));
    }
    if (!g.authored_at().empty()) text += " on " + g.authored_at();
    w << fmt::format("{} {}\n", label("Imported:"), text);
    // For an imported commit the message from git replaces the commit's own, unless it is blank.
    // The choice is made before the message is printed below, so just one of the two appears.
    if (!strings::Trim(g.message()).empty()) message = g.message();
  }
  if (!strings::Trim(message).empty()) {
    w << "\n";
    size_t start = 0;
    // Splits on newlines and indents each piece by four spaces; empty lines are kept, so "a\n\nb"
    // prints three lines. After a final newline, start equals the message's size, which substr
    // accepts, and one last empty piece is printed.
    while (true) {
      size_t nl = message.find('\n', start);
      w << "    "
        << encoding::EscapeControls(std::string_view(message).substr(
               start, nl == std::string::npos ? std::string::npos : nl - start))
        << "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  if (c.changed_paths_size() > 0) {
    w << "\n" << label("Changed paths:") << "\n";
    PrintIndentedPathsColor(
        w, {c.changed_paths().begin(), c.changed_paths().end()}, "  ", color);
  }
}

void PrintCommitLogOneline(std::ostream& w,
                           const std::vector<const v1::Commit*>& commits,
                           bool full, bool name_only, bool color) {
  for (const v1::Commit* c : commits) {
    std::string handle = ChangesetHandle(c->changeset_id());
    // The suffix follows the whole message, so with a message of several lines it stands at the
    // end of the last one.
    std::string suffix = handle.empty() ? ""
                                        : Paint(color, clibase::kDim,
                                                "  (changeset " + handle + ")");
    // A message of several lines goes on under its first, indented past
    // the id, so that every line that starts with an id is a commit's.
    const std::string id = internal::CommitIDText(c->id(), full);
    // The indent is measured on the id before it is painted, because colour escapes would add to
    // its size without taking up columns. The 2 matches the two spaces in the format: an id of 12
    // characters indents later lines by 14.
    w << fmt::format(
        "{}  {}{}\n", Paint(color, kYellow, id),
        clibase::EscapeLines(c->message(), std::string(id.size() + 2, ' ')),
        suffix);
    if (name_only) {
      PrintIndentedPathsColor(
          w, {c->changed_paths().begin(), c->changed_paths().end()}, "  ",
          color);
    }
  }
}

void PrintCommitLogMedium(std::ostream& w,
                          const std::vector<const v1::Commit*>& commits,
                          bool full, bool name_only, bool color,
                          std::string_view web_base) {
  // The blank line goes between commits, so there is none before the first or after the last.
  bool first = true;
  for (const v1::Commit* c : commits) {
    if (!first) w << "\n";
    first = false;
    PrintCommitDetails(w, *c, full, color, web_base);
    if (name_only && c->changed_paths_size() > 0) {
      w << "\n";
      PrintIndentedPathsColor(
          w, {c->changed_paths().begin(), c->changed_paths().end()}, "  ",
          color);
    }
  }
}

namespace {

// The page of commits as the server gave it, without each commit's changed
// paths where the output prints none of them: a page of wide commits is
// thousands of paths, which are dropped from the answer's bytes as they
// arrive, never held whole, decoded into strings or checked as UTF-8.
class WithoutChangedPaths : public rpc::ResponseFilter {
 public:
  // The dropper is fed the answer piece by piece and keeps its place between calls, so one filter
  // object belongs to one response.
  void Feed(std::string_view bytes) override { dropper_.Feed(bytes); }
  std::optional<std::string> Finish() override { return dropper_.Finish(); }

 private:
  // Fields are dropped by number, not by name: field 7 inside each element of field 1. Both
  // numbers must agree with the proto messages, or some other field would be removed instead.
  static constexpr uint32_t kCommits = 1;       // ListCommitsResponse.commits
  static constexpr uint32_t kChangedPaths = 7;  // Commit.changed_paths
  encoding::wire::NestedFieldDropper dropper_{kCommits, kChangedPaths};
};

// The call options hold a bare pointer to the filter, which stays alive on this stack until the
// call has returned its response. In the result changed_paths is empty for each commit, whether or
// not the commit changed anything, so use it just where paths are not printed.
Result<std::unique_ptr<v1::ListCommitsResponse>> ListCommitsWithoutPaths(
    clibase::Session& s, const v1::ListCommitsRequest& req) {
  WithoutChangedPaths filter;
  rpc::CallOptions opts;
  opts.response_filter = &filter;
  return s.Repository().ListCommits(s.Ctx(), req, opts);
}

}  // namespace

// Rejects options that conflict before a session is opened, then resolves path and scope, asks for
// one page and prints it in the chosen form.
Status RunCommitLog(clibase::App& app, const Context& ctx, const Deps& deps,
                    const clibase::Options& opts, const CommitLogOptions& lo) {
  if (lo.Patch || lo.Stat) {
    return Fail(clibase::UserError(
        "unsupported_option",
        "commit log patch/stat output is not supported yet",
        "Use vn show --name-only <commit> or vn diff <commit>."));
  }
  if (lo.Oneline && opts.format == "medium") {
    return Fail(clibase::UserError(
        "invalid_args", "--oneline cannot be combined with --format medium",
        "Use either vn log --oneline or vn log --format medium."));
  }
  // A slice made of blanks counts as not given, in line with ResolveCommitLogScope, which trims it
  // too.
  if (lo.All && !strings::Trim(lo.Slice).empty()) {
    return Fail(clibase::UserError(
        "invalid_args", "--all cannot be combined with --slice",
        "Use --slice for one slice or --all for broader readable history."));
  }
  return app.WithSession(ctx, [&](clibase::Session& s) -> Status {
    VN_TRY(path, ResolveCommitLogPath(app, lo.Path, deps));
    if (!opts.quiet) worktree::NoteOtherReading(app, lo.Path, path);
    // Tests the resolved path, so a blank argument is refused as well. This check is all that
    // --follow does here; the request carries nothing of it.
    if (lo.Follow && path.empty()) {
      return Fail(clibase::UserError(
          "invalid_args", "--follow requires exactly one path",
          "Pass a path with vn log --follow -- <path>."));
    }
    VN_TRY(scope, ResolveCommitLogScope(app, s, lo.Slice, lo.All));
    v1::ListCommitsRequest req;
    req.set_ref_name(std::string(model::kMainRef));
    req.set_limit(static_cast<int32_t>(lo.Limit));
    req.set_path(path);
    // With --all the scope has no slice, and the field stays unset in the request.
    if (scope.slice) *req.mutable_slice() = *scope.slice;
    req.set_page_token(lo.PageToken);
    // The field is sent only to turn move following off. Otherwise it stays unset, and the JSON
    // scope below reports follow_moves as true.
    if (lo.NoFollowMoves) req.set_follow_moves(false);
    // Only the medium form, --name-only and the structured output print
    // the paths.
    const bool paths =
        opts.JSONOutput() || opts.format == "medium" || lo.NameOnly;
    VN_TRY(resp, paths ? s.Repository().ListCommits(s.Ctx(), req)
                       : ListCommitsWithoutPaths(s, req));
    // No history for a path that is not at the head either: the path names
    // nothing (often one typed from a subfolder).
    if (!path.empty() && resp->commits().empty() &&
        strings::Trim(lo.PageToken).empty()) {
      // This applies to the first page alone, as an empty page after a page token may just be the
      // end of the history. The check gets the path as typed, not the resolved one. When it
      // passes, the empty page is printed as usual.
      VN_CHECK_OK(
          worktree::CheckTypedPathAtHead(app, s, strings::Trim(lo.Path)));
    }

    // Structured output comes before the test for quiet, so --quiet does not suppress it. The next
    // page token travels as a field instead of the hint lines below.
    if (opts.JSONOutput()) {
      CommitLogOutput out;
      for (const auto& c : resp->commits())
        out.commits.push_back(CommitToOutput(app, c));
      out.next_page_token = resp->next_page_token();
      if (lo.IncludeScope) {
        out.scope =
            CommitLogScopeOutput{std::string(model::kMainRef), scope.slice,
                                 path, !lo.NoFollowMoves, scope.all};
      }
      return clibase::WriteJSONOutput(app, opts, out);
    }
    // Quiet returns after the request and the path check, so a failure in either is still reported
    // as the command's status.
    if (opts.quiet) return Ok();
    bool color = app.ColorEnabled(opts);
    // The pointers refer to commits owned by resp, which lives until the end of this lambda, so
    // the printers can use them without copying.
    std::vector<const v1::Commit*> commits;
    for (const auto& c : resp->commits()) commits.push_back(&c);
    std::ostream& w = app.Stdout();
    if (opts.format == "medium") {
      PrintCommitLogMedium(w, commits, lo.Full, lo.NameOnly, color,
                           WebBase(app));
    } else {
      PrintCommitLogOneline(w, commits, lo.Full, lo.NameOnly, color);
    }
    // An empty token means there is no further page, and nothing is added. The filters are not
    // part of the printed command, so the hint tells the user to repeat them.
    if (!resp->next_page_token().empty()) {
      w << fmt::format("{} {}\n",
                       Paint(color, clibase::kDim, "next_page_token:"),
                       resp->next_page_token());
      w << fmt::format("{} Run vn log --page-token {} with the same filters.\n",
                       Paint(color, clibase::kDim, "hint:"),
                       resp->next_page_token());
    }
    return Ok();
  });
}

}  // namespace vn::cmd::history
