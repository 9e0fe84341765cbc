/*
 * Turns the text of a path argument into a checked path and, when it names nothing, into an error
 * whose hint may offer another reading. CleanTypedPath and FromCurrentFolder work on text alone,
 * with no look at the disk. CheckTypedPath and OtherReadingNote combine them and leave the
 * question of existence to a names callback. NoteOtherReading answers that callback from the
 * checkout on disk, CheckTypedPathAtHead from the repository through PathExistsAtCommit. An empty
 * root switches off readings from the current folder throughout.
 */
#include "cli/internal/worktree/typed_path.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "cli/clibase/app.h"
#include "cli/clibase/error.h"
#include "cli/internal/workspace/store.h"
#include "cli/internal/worktree/host.h"
#include "contracts/model/model.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"
#include "proto/core/v1/repository.vnrpc.h"
#include "rpc/status.h"

namespace vn::worktree {

namespace v1 = ::vornwell::core::v1;

namespace {

// The lexical form of a relative path: no empty or "." segment, ".." taken
// against the segment before it where there is one, no trailing "/"; "."
// for none.
std::string LexicalRel(std::string_view rel) {
  if (rel.empty()) return ".";
  std::string out =
      std::filesystem::path(rel).lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// Expects text already normalized by LexicalRel or lexically_normal, where a ".." that climbs out
// can stand only at the front; "a/../../x" would pass unseen. The slash in "../" keeps a name such
// as "..x" inside.
bool LeavesTop(std::string_view rel) {
  return rel == ".." || rel.starts_with("../");
}

bool HasGlob(std::string_view text) {
  return text.find_first_of("*?[{") != std::string_view::npos;
}

}  // namespace

Result<TypedPath> CleanTypedPath(std::string_view typed, std::string_view cwd,
                                 std::string_view root) {
  std::string text(encoding::TrimSpace(typed));
  std::replace(text.begin(), text.end(), '\\', '/');
  TypedPath out;
  if (text.starts_with('/')) {
    out.path = paths::Clean(text);
    VN_CHECK_OK(EnsureNotReservedVnPath(out.path));
    return out;
  }
  // With no "/" in the text, find gives npos and min falls back to the whole text. Comparing the
  // whole first segment keeps ".vn/state.json" from counting as typed from here.
  const std::string_view first =
      std::string_view(text).substr(0, std::min(text.find('/'), text.size()));
  out.from_here = text.empty() || first == "." || first == "..";
  std::string here;  // the current folder, relative to the root
  if (!root.empty() && !cwd.empty()) {
    here =
        std::filesystem::path(cwd)
            .lexically_normal()
            .lexically_relative(std::filesystem::path(root).lexically_normal())
            .generic_string();
    // A cwd outside the root is treated as unknown. At the root itself here is ".", not empty, so
    // the checks below still apply there.
    if (here.empty() || LeavesTop(here)) here.clear();
  }
  if (out.from_here && !here.empty()) {
    // In /w/acme, "./x/../y" joins to "acme/./x/../y" and becomes "/acme/y", while "../.."
    // normalizes to ".." and is refused.
    const std::string joined = LexicalRel(here + "/" + text);
    if (LeavesTop(joined)) return Fail(OutsideSliceError(text));
    out.path = joined == "." ? "." : "/" + joined;
  } else {
    out.path = LexicalRel(text);
    // Without a known current folder a leading ".." is kept, as there is nothing to measure it
    // against; with one, "a/../../x" becomes "../x" and fails.
    if (!here.empty() && LeavesTop(out.path))
      return Fail(OutsideSliceError(text));
  }
  // Checked after cleaning, so that the test sees the segments that remain: "docs/../.vn" is
  // tested as ".vn".
  VN_CHECK_OK(EnsureNotReservedVnPath(out.path));
  return out;
}

std::string FromCurrentFolder(std::string_view typed, std::string_view cwd,
                              std::string_view root) {
  if (typed.empty() || typed.starts_with('/') || cwd.empty() || root.empty())
    return "";
  const std::filesystem::path base =
      std::filesystem::path(cwd).lexically_normal();
  const std::filesystem::path top =
      std::filesystem::path(root).lexically_normal();
  const std::string here = base.lexically_relative(top).generic_string();
  // At the root both readings coincide, so there is no second one to offer.
  if (here.empty() || here == "." || here.starts_with("..")) return "";
  std::string text(typed);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const std::string rel =
      (base / text).lexically_normal().lexically_relative(top).generic_string();
  if (rel.empty() || rel == "." || rel.starts_with("..")) return "";
  // Gives no reading rather than an error, since the result only feeds hints and notes.
  if (paths::HasReservedVnSegment(rel)) return "";
  // A trailing "/" of the typed text names a folder; keep it out of the
  // reading so that it reads as the folder's path.
  if (rel.size() > 1 && rel.back() == '/') return rel.substr(0, rel.size() - 1);
  return rel;
}

vn::Error PathNotFoundError(std::string_view typed, std::string_view where,
                            std::string hint) {
  return clibase::UserError("path_not_found",
                            fmt::format("path not found {}: {}", where, typed),
                            std::move(hint));
}

std::string ReadFromRootHint(std::string_view from_here) {
  if (from_here.empty()) {
    return "Paths are read from the workspace root, as vn status prints them.";
  }
  return fmt::format(
      "Paths are read from the workspace root; from here that is {}.",
      from_here);
}

Status CheckTypedPath(std::string_view typed, std::string_view where,
                      std::string_view cwd, std::string_view root,
                      const NamesFunc& names) {
  VN_TRY(found, names(typed));
  if (found) return Ok();
  // Text starting with "." or ".." was already read from the current folder, so the hint states
  // the rule instead of a second reading. A failure to clean the text is not returned here; the
  // general hint below covers it.
  if (auto read = CleanTypedPath(typed, cwd, root);
      read && read->from_here && !root.empty()) {
    return Fail(PathNotFoundError(
        typed, where,
        "Paths that start with . or .. are read from the current folder, "
        "others from the workspace root."));
  }
  const std::string here = FromCurrentFolder(typed, cwd, root);
  if (!here.empty() && here != typed) {
    // A failure of this second lookup is returned in place of path_not_found.
    VN_TRY(there, names(here));
    if (there) {
      return Fail(PathNotFoundError(typed, where, ReadFromRootHint(here)));
    }
  }
  return Fail(PathNotFoundError(typed, where, ReadFromRootHint()));
}

// In /w/acme, "docs/x" taken as "docs/x" has the other reading "acme/docs/x". If names holds for
// both, the note says to type "./docs/x" for the latter.
Result<std::string> OtherReadingNote(std::string_view typed,
                                     std::string_view taken,
                                     std::string_view cwd,
                                     std::string_view root,
                                     const NamesFunc& names) {
  if (root.empty() || taken.empty() || HasGlob(typed)) return std::string();
  auto read = CleanTypedPath(typed, cwd, root);
  // Such texts have a single reading, and one that cannot be cleaned is left for the command
  // itself to report.
  if (!read || read->from_here || read->path.starts_with('/'))
    return std::string();
  const std::string here = FromCurrentFolder(typed, cwd, root);
  if (here.empty() || here == taken) return std::string();
  // Both readings must name something: else the command's own answer (a
  // path not found, with the reading from here in its hint) says enough.
  VN_TRY(found, names(here));
  if (!found) return std::string();
  VN_TRY(taken_found, names(taken));
  if (!taken_found) return std::string();
  return fmt::format(
      "note: {} is read from the workspace root, as {}; for {} here, type "
      "./{}",
      encoding::EscapeControls(strings::Trim(typed)),
      encoding::EscapeControls(taken), encoding::EscapeControls(here),
      encoding::EscapeControls(read->path));
}

void NoteOtherReading(clibase::App& app, std::string_view typed,
                      std::string_view global) {
  auto root = app.Workspace().WorkspaceRoot();
  if (!root || global.size() < 2 || !global.starts_with('/')) return;
  auto note = OtherReadingNote(
      typed, global.substr(1), app.Cwd(), *root,
      [&](std::string_view here) -> Result<bool> {
        // Lstat does not follow links, so a dangling link still counts as present. Any failure
        // counts as absent.
        return platform::Lstat(platform::Join(*root, here)).has_value();
      });
  // The note is only advice: an error while making it is dropped and the command goes on.
  if (note && !note->empty()) app.Stderr() << *note << "\n";
}

Result<bool> PathExistsAtCommit(const Context& ctx,
                                const v1::RepositoryServiceClient& repo,
                                std::string_view commit_id,
                                std::string_view path) {
  std::string commit(commit_id);
  if (commit.empty()) {
    v1::GetRefRequest rreq;
    rreq.set_ref_name(std::string(model::kMainRef));
    auto ref = repo.GetRef(ctx, rreq);
    // An empty main line holds nothing.
    if (!ref && rpc::CodeOf(ref.error()) == rpc::Code::kNotFound) return false;
    if (!ref) return Fail(ref.error());
    if (*ref) commit = (*ref)->commit_id();
    // A ref without a commit id is treated like a missing one, so ResolvePath is not asked with an
    // empty id.
    if (commit.empty()) return false;
  }
  v1::ResolvePathRequest req;
  req.set_commit_id(commit);
  req.set_path(std::string(path));
  auto got = repo.ResolvePath(ctx, req);
  if (!got) {
    const rpc::Code code = rpc::CodeOf(got.error());
    // An unreadable path answers like a missing one, so callers cannot tell the two apart.
    if (code == rpc::Code::kNotFound || code == rpc::Code::kPermissionDenied)
      return false;
    return Fail(got.error());
  }
  return (*got)->has_entry();
}

Status CheckTypedPathAtHead(clibase::App& app, clibase::Session& s,
                            std::string_view typed) {
  auto root = app.Workspace().WorkspaceRoot();
  // Without a workspace root the check still runs, but the hint can only state the general rule.
  return CheckTypedPath(typed, "at the head", app.Cwd(), root ? *root : "",
                        [&](std::string_view text) -> Result<bool> {
                          // A reading that does not resolve (outside the slice)
                          // names nothing.
                          auto global = app.ResolveCommitLogPath(text);
                          if (!global || global->empty()) return false;
                          // The empty commit id makes each lookup fetch the main ref anew; a
                          // missing path can cost two such rounds, one per reading.
                          return PathExistsAtCommit(s.Ctx(), s.Repository(), "",
                                                    *global);
                        });
}

}  // namespace vn::worktree
