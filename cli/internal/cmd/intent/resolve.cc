// The slice and account-rooted pattern that the intent commands' --slice
// option and argument name: an account-rooted pattern, the same without its
// leading "/", "account:slice/path", or a path inside the current workspace's
// slice.
#include <fmt/format.h>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/cmd/intent/intent.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/typed_path.h"
#include "contracts/intents/intents.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/slice.vnrpc.h"

namespace vn::cmd::intent {

namespace {

std::vector<std::string> splitNonEmptySlash(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes s.size() so that the last piece is handled by the same steps; the start
  // then moves past the end and stops the loop. "/acme//web/" gives "acme" and "web".
  while (start <= s.size()) {
    size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.emplace_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A lone "/" is kept, so a non-empty path never becomes empty: "/acme/web//" gives "/acme/web".
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.ends_with('/')) s.pop_back();
  return s;
}

// The dot counts too, although it is no wildcard: a first or second segment such as "guide.md" is
// then not tried as an account or slice name.
bool HasGlob(std::string_view s) {
  return s.find_first_of("*?[{.") != std::string_view::npos;
}

Result<v1::SliceRef> ParseRef(const std::string& account,
                              const std::string& slice) {
  return clibase::ParseSliceRef(account + ":" + slice);
}

// The slice's included paths as the server knows them; none on any failure.
std::vector<std::string> ServerIncludedPaths(clibase::Session& s,
                                             const v1::SliceRef& slice) {
  // Callers read an empty result as "not known", not as "includes nothing", and go on to their
  // next reading of the pattern.
  if (!s.Conn()) return {};
  v1::ResolveSliceRequest req;
  *req.mutable_ref() = slice;
  auto resp = s.Slice().ResolveSlice(s.Ctx(), req);
  if (!resp || !*resp || !(*resp)->has_definition()) return {};
  const auto& paths = (*resp)->definition().included_paths();
  return {paths.begin(), paths.end()};
}

// Tries the readings from the most explicit to the least, and the first that fits wins. A rooted
// pattern is returned unchanged and unchecked. An empty included list means the server is asked,
// but only if the slice's own name does not settle the matter first.
Result<std::string> expandPatternAgainstSlice(clibase::Session& s,
                                              const v1::SliceRef& slice,
                                              std::vector<std::string> included,
                                              std::string_view pattern) {
  if (pattern.starts_with('/')) return std::string(pattern);
  // Noted before the slash is stripped from rest, so that keep_trailing can put it back: "src/"
  // under "/acme/web" gives "/acme/web/src/".
  const bool trailing = pattern.ends_with('/');
  std::string_view r = pattern;
  if (r.starts_with("./")) r.remove_prefix(2);
  while (r.starts_with('/')) r.remove_prefix(1);
  const std::string sl = slice.account() + "/" + slice.slice();
  auto keep_trailing = [&](std::string out) {
    if (trailing && !out.ends_with('/')) out += '/';
    return out;
  };
  if (r == sl) return "/" + sl + "/**";
  if (r.starts_with(sl + "/")) return "/" + std::string(r);
  const std::string colon = slice.account() + ":" + slice.slice() + "/";
  if (r.starts_with(colon)) {
    return "/" + sl + "/" + std::string(r.substr(colon.size()));
  }
  if (included.empty()) included = ServerIncludedPaths(s, slice);
  const std::string rest = WithoutTrailingSlash(std::string(r));
  if (!included.empty()) {
    // Covers a path already written from the account root without its first slash. It has to be
    // tried before the root is prepended below, or the root would appear twice.
    if (intents::ValidateSlicePattern("/" + std::string(r), included))
      return "/" + std::string(r);
    // With several roots a relative pattern could belong to any of them, so it is refused, and the
    // message lists the choices.
    if (included.size() > 1) {
      std::string joined;
      for (const std::string& p : included)
        joined += (joined.empty() ? "" : ", ") + p;
      return Fail(clibase::UserError(
          "ambiguous_intent_pattern",
          fmt::format("slice {}:{} includes multiple path roots; pass a full "
                      "path under one of {}",
                      slice.account(), slice.slice(), joined),
          "Example: vn intent '" + WithoutTrailingSlash(included[0]) +
              "/src/**'"));
    }
    if (auto canon = paths::Canonicalize(included[0])) {
      return keep_trailing(WithoutTrailingSlash(canon->path) + "/" + rest);
    }
  }
  return keep_trailing("/" + sl + "/" + rest);
}

// Tells a local folder from another account's name. The segment is looked for at the workspace
// root and, when the slice has one included path, below that path as well. Only directories count.
bool localSegmentExistsInWorkspace(clibase::App& app, std::string_view segment,
                                   const workspace::Config& binding) {
  auto root = workspace::FindRoot(app.Cwd());
  if (!root) return false;
  auto is_dir = [](const std::string& p) {
    auto info = platform::Stat(p);
    return info && info->IsDir();
  };
  if (is_dir(platform::Join(*root, segment))) return true;
  if (binding.included_paths.size() == 1) {
    std::string inc = binding.included_paths[0];
    if (inc.starts_with('/')) inc.erase(0, 1);
    return is_dir(platform::Join(platform::Join(*root, inc), segment));
  }
  return false;
}

// A path typed from the folder the command runs in ("./guide.md",
// "../README.md", "."), read from there as every typed path is: its
// account-rooted pattern, a folder standing for everything below it, and the
// workspace root for the slice's one root. None for any other text, at the
// workspace root itself (where a path is read from the slice's root), or
// outside a checkout.
Result<std::optional<std::string>> TypedFromHere(
    clibase::App& app, const workspace::Config& binding, const std::string& p) {
  auto root = app.Workspace().WorkspaceRoot();
  if (!root) return std::nullopt;
  VN_TRY(read, worktree::CleanTypedPath(p, app.Cwd(), *root));
  if (!read.from_here) return std::nullopt;
  if (read.path == ".") {
    if (binding.included_paths.size() != 1) return std::nullopt;
    auto canon = paths::Canonicalize(binding.included_paths[0]);
    if (!canon) return std::nullopt;
    return WithoutTrailingSlash(canon->path) + "/**";
  }
  if (!read.path.starts_with('/') ||
      worktree::FromCurrentFolder(p, app.Cwd(), *root).empty())
    return std::nullopt;
  auto info = platform::Stat(platform::Join(*root, read.path.substr(1)));
  if ((info && info->IsDir()) || p.ends_with('/')) return read.path + "/**";
  return read.path;
}

}  // namespace

// The order of the cases decides the meaning. Unsupported text is refused first, then come the
// slice option, a path typed from the current folder, a rooted pattern, "account:slice", the
// workspace's readings, and last "account/slice" outside a workspace. Moving a case changes which
// slice the same text names.
Result<IntentTarget> ResolveIntentTarget(clibase::App& app,
                                         clibase::Session& session,
                                         std::string_view slice_option,
                                         std::string_view argument) {
  const std::string p = strings::Trim(argument);
  if (p.empty()) {
    return Fail(clibase::UserError(
        "intent_pattern_required", "path or glob pattern is required",
        "Usage: vn intent '<account>/<slice>/<glob>'"));
  }
  if (p.find('\\') != std::string::npos) {
    return Fail(clibase::UserError(
        "invalid_intent_pattern", "intent pattern cannot contain backslashes",
        "Use forward slashes '/' in intent patterns."));
  }
  if (p.starts_with('!')) {
    return Fail(
        clibase::UserError("invalid_intent_pattern",
                           "intent pattern negation ('!') is not supported",
                           "Pass a positive path or glob pattern."));
  }
  // An explicit slice wins over the workspace, whose configuration is not even read here. The
  // empty list lets the expansion ask the server for that slice's paths.
  if (!strings::Trim(slice_option).empty()) {
    VN_TRY(slice, session.ResolveSliceRef(strings::Trim(slice_option), false));
    VN_TRY(pattern, expandPatternAgainstSlice(session, slice, {}, p));
    return IntentTarget{slice, pattern};
  }
  std::optional<workspace::Config> binding;
  // A configuration that cannot be read, or that has a blank account or slice, counts as being
  // outside a workspace.
  if (auto cfg = app.ReadWorkspaceConfig();
      cfg && !strings::Trim(cfg->account).empty() &&
      !strings::Trim(cfg->slice).empty()) {
    binding = std::move(*cfg);
  }
  v1::SliceRef ws_slice;
  if (binding) {
    ws_slice.set_account(binding->account);
    ws_slice.set_slice(binding->slice);
  }
  if (binding) {
    // An error from this reading ends the command, while an empty result lets the cases below try.
    VN_TRY(here, TypedFromHere(app, *binding, p));
    if (here) return IntentTarget{ws_slice, std::move(*here)};
  }
  const std::vector<std::string> parts = splitNonEmptySlash(p);
  if (p.starts_with('/')) {
    // The workspace's slice is tried before the first two segments. If acme:web includes
    // "/acme/shared", then "/acme/shared/x" belongs to acme:web and not to acme:shared.
    if (binding && intents::ValidateSlicePattern(p, binding->included_paths))
      return IntentTarget{ws_slice, p};
    if (parts.size() >= 2) {
      VN_TRY(slice, ParseRef(parts[0], parts[1]));
      return IntentTarget{slice, p};
    }
    return Fail(clibase::UserError(
        "invalid_intent_pattern",
        "canonical intent pattern must start with /<account>/<slice>",
        "Example: vn intent '/acme/payment/src/**'"));
  }
  const size_t slash = p.find('/');
  // Only a colon before the first slash marks a slice: "acme:web/src" splits into "acme:web" and
  // "src", while "src/a:b" goes on as a path. Without a slash the head is the whole text, and "**"
  // stands for the rest.
  const std::string head = p.substr(0, slash);
  if (head.find(':') != std::string::npos) {
    VN_TRY(slice, clibase::ParseSliceRef(head));
    std::string rest = slash == std::string::npos ? "" : p.substr(slash + 1);
    VN_TRY(pattern,
           expandPatternAgainstSlice(
               session, slice, {}, strings::Trim(rest).empty() ? "**" : rest));
    return IntentTarget{slice, pattern};
  }
  if (binding) {
    const std::string candidate = "/" + p;
    if (intents::ValidateSlicePattern(candidate, binding->included_paths))
      return IntentTarget{ws_slice, candidate};
    if (p == binding->account + "/" + binding->slice)
      return IntentTarget{ws_slice, "/" + p + "/**"};
    // A path into another slice is accepted only when no local folder bears the first name and the
    // server's included paths confirm it. Otherwise it is read as relative to this workspace, so a
    // failed lookup here is not an error.
    if (parts.size() > 2 && !HasGlob(parts[0]) && !HasGlob(parts[1]) &&
        !localSegmentExistsInWorkspace(app, parts[0], *binding)) {
      if (auto other = ParseRef(parts[0], parts[1]); other && session.Conn()) {
        std::vector<std::string> inc = ServerIncludedPaths(session, *other);
        if (!inc.empty() && intents::ValidateSlicePattern(candidate, inc))
          return IntentTarget{*other, candidate};
      }
    }
    // The workspace's own included paths are passed along, which spares a request unless that list
    // is empty.
    VN_TRY(pattern, expandPatternAgainstSlice(session, ws_slice,
                                              binding->included_paths, p));
    return IntentTarget{ws_slice, pattern};
  }
  if (parts.size() >= 2) {
    VN_TRY(slice, ParseRef(parts[0], parts[1]));
    if (parts.size() == 2 && !p.ends_with('/'))
      return IntentTarget{slice, "/" + parts[0] + "/" + parts[1] + "/**"};
    return IntentTarget{slice, "/" + p};
  }
  return Fail(clibase::UserError(
      "slice_required",
      "outside a workspace, pattern must start with <account>/<slice>/",
      "Example: vn intent 'acme/payment/src/billing/**' --for 2h -m "
      "\"refactor\""));
}

}  // namespace vn::cmd::intent
