// The folder `vn init` checks out into: the arguments naming it, the checks
// that it is empty, and the marker and clean-up that let an init cut short
// be taken over.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "cli/clibase/error.h"
#include "cli/internal/cmd/workspace/init_folder.h"
#include "cli/internal/workspace/message_json.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"
#include "platform/fs.h"

namespace vn::cmd::workspacecmd {

namespace meta = ::vn::workspace;

namespace {

// Removes everything below dir, ignoring failures.
void EmptyDirectory(const std::string& dir) {
  auto names = platform::ReadDirNames(dir);
  if (!names) return;
  for (const std::string& n : *names) {
    const std::string p = platform::Join(dir, n);
    auto info = platform::Lstat(p);
    if (info && info->IsDir()) {
      EmptyDirectory(p);
      (void)platform::Chmod(p, 0755);
    }
    (void)platform::Remove(p);
  }
}

// The temporary name .vn has until its marker is in it.
constexpr std::string_view kInitTempPrefix = ".vn-init-";

std::optional<PendingInit> ReadPendingInit(const std::string& root) {
  const std::string vn = platform::Join(root, ".vn");
  if (platform::Stat(platform::Join(vn, "slice.json"))) return std::nullopt;
  auto data = platform::ReadFile(platform::Join(vn, std::string(kInitMarker)));
  if (!data) return std::nullopt;
  auto j = encoding::ParseJSONOrDiscarded<nlohmann::json>(*data);
  if (!j.is_object()) return PendingInit{};
  PendingInit p;
  p.account = j.value("account", "");
  p.slice = j.value("slice", "");
  p.changeset = j.value("changeset", "");
  return p;
}

// The names of dir that are not a cut-short init's own temporary .vn.
std::vector<std::string> NamesBesideInitTemp(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) {
    return n.starts_with(kInitTempPrefix);
  });
  return names;
}

// Makes root/.vn holding the marker in one step: the marker is written into
// a temporary folder that is then renamed to .vn, so a .vn never exists
// without it.
Status CreateInitVnDir(const std::string& root, const PendingInit& p) {
  VN_TRY(tmp, platform::MkdirTemp(root, std::string(kInitTempPrefix) + "*"));
  encoding::Json j = encoding::Json::object();
  j["account"] = p.account;
  j["slice"] = p.slice;
  j["changeset"] = p.changeset;
  Status st = meta::WriteJSONFile(platform::Join(tmp, std::string(kInitMarker)),
                                  j, 0644);
  if (st) st = platform::Chmod(tmp, 0755);
  if (st) st = platform::Rename(tmp, platform::Join(root, ".vn"));
  if (!st) {
    (void)platform::Remove(platform::Join(tmp, std::string(kInitMarker)));
    (void)platform::Remove(tmp);
  }
  return st;
}

// Empties a folder whose init was cut short for the init that takes it
// over: everything but .vn's lock (held by this run) and marker goes.
void ClearPendingInit(const std::string& root) {
  auto names = platform::ReadDirNames(root);
  if (!names) return;
  for (const std::string& n : *names) {
    const std::string p = platform::Join(root, n);
    if (n != ".vn") {
      auto info = platform::Lstat(p);
      if (info && info->IsDir()) {
        EmptyDirectory(p);
        (void)platform::Chmod(p, 0755);
      }
      (void)platform::Remove(p);
      continue;
    }
    auto inner = platform::ReadDirNames(p);
    if (!inner) continue;
    for (const std::string& m : *inner) {
      if (m == "lock" || m == kInitMarker) continue;
      const std::string q = platform::Join(p, m);
      auto info = platform::Lstat(q);
      if (info && info->IsDir()) EmptyDirectory(q);
      (void)platform::Remove(q);
    }
  }
}

}  // namespace

// Clears .vn first, so no marker outlives the files it describes.
InitCleanup::~InitCleanup() {
  if (!armed) return;
  const std::string vn = platform::Join(root, ".vn");
  EmptyDirectory(vn);
  (void)platform::Remove(vn);
  EmptyDirectory(root);
}

// The folder's .vn with its marker and the exclusive lock: a folder where an
// init of the same slice was cut short is taken over (another init of it
// still running holds the lock), one of another slice refused; else .vn is
// made afresh. cleanup is armed before anything of the folder is removed.
Result<std::unique_ptr<meta::WorkspaceLock>> TakeInitFolder(
    const Context& ctx, const std::string& root, const PendingInit& mine,
    InitCleanup* cleanup) {
  std::optional<PendingInit> pending = ReadPendingInit(root);
  std::unique_ptr<meta::WorkspaceLock> lock;
  if (pending) {
    // Another init may still be running here: its lock says so.
    VN_TRY(held, meta::LockWorkspace(ctx, root, meta::LockMode::kExclusive,
                                     "vn init"));
    pending = ReadPendingInit(root);
    if (pending &&
        (pending->account != mine.account || pending->slice != mine.slice ||
         pending->changeset != mine.changeset)) {
      std::string what = pending->account + ":" + pending->slice;
      if (!pending->changeset.empty())
        what += " --changeset " + pending->changeset;
      return Fail(clibase::UserError(
          "workspace_not_empty",
          fmt::format("{} holds an unfinished vn init of {}", root, what),
          fmt::format("Run vn init {} there to finish it, or choose an empty "
                      "directory.",
                      what)));
    }
    lock = std::move(held);
  }
  cleanup->armed = true;
  if (pending) {
    ClearPendingInit(root);
    return lock;
  }
  if (auto names = platform::ReadDirNames(root)) {
    for (const std::string& n : *names) {
      if (n.starts_with(kInitTempPrefix)) {
        EmptyDirectory(platform::Join(root, n));
        (void)platform::Remove(platform::Join(root, n));
      }
    }
  }
  VN_CHECK_OK(CreateInitVnDir(root, mine));
  return meta::LockWorkspace(ctx, root, meta::LockMode::kExclusive, "vn init");
}

Result<InitArgs> ParseInitPositionalArgs(const std::vector<std::string>& args,
                                         std::string_view changeset) {
  const bool with_changeset = !encoding::TrimSpace(changeset).empty();
  std::vector<std::string> a;
  for (const std::string& s : args) a.push_back(strings::Trim(s));
  switch (a.size()) {
    case 0:
      if (with_changeset) return InitArgs{};
      return Fail(clibase::UserError(
          "invalid_args", "init requires a slice argument",
          "Usage: vn init <slice|account:slice> [dir]  |  vn init "
          "--changeset <id-or-handle> [dir]"));
    case 1:
      if (with_changeset && IsExplicitInitDirArg(a[0])) {
        return InitArgs{"", a[0]};
      }
      return InitArgs{a[0], ""};
    case 2:
      return InitArgs{a[0], a[1]};
    default:
      return Fail(clibase::UserError(
          "invalid_args", "too many arguments",
          "Usage: vn init <slice|account:slice> [dir] [--changeset "
          "<id-or-handle>]"));
  }
}

bool IsExplicitInitDirArg(std::string_view arg) {
  return arg == "." || arg == ".." || arg.starts_with("/") ||
         arg.starts_with("./") || arg.starts_with("../");
}

namespace {

std::string InitDirPath(const std::string& cwd, std::string_view dir) {
  std::string path(dir);
  if (!path.starts_with("/")) path = platform::Join(cwd, path);
  return paths::Clean(path);
}

}  // namespace

std::vector<std::string> MissingInitDirs(const std::string& cwd,
                                         std::string_view dir) {
  std::vector<std::string> out;
  for (std::string p = InitDirPath(cwd, dir); p != "/" && !p.empty();
       p = platform::Dir(p)) {
    if (platform::Lstat(p)) break;
    out.push_back(p);
  }
  return out;
}

void RemoveEmptyInitDirs(const std::vector<std::string>& dirs) {
  for (const std::string& d : dirs) {
    auto names = platform::ReadDirNames(d);
    if (!names || !names->empty()) return;
    if (!platform::Remove(d)) return;
  }
}

Result<std::string> PrepareInitDir(const std::string& cwd,
                                   std::string_view dir) {
  const std::string path = InitDirPath(cwd, dir);
  if (Status s = platform::MkdirAll(path, 0755); !s) {
    return Fail(clibase::UserError(
        "invalid_args", "cannot create " + path + ": " + s.error().Text()));
  }
  VN_TRY(names, platform::ReadDirNames(path));
  if (!NamesBesideInitTemp(names).empty() && !ReadPendingInit(path)) {
    return Fail(clibase::UserError(
        "invalid_args", path + " is not empty",
        "vn init checks a slice out into an empty directory."));
  }
  return path;
}

Status RequireEmptyInitDir(clibase::App& app) {
  const std::string dir = app.Cwd();
  // An init cut short here: the run takes it over once it knows the slice.
  if (ReadPendingInit(dir)) return Ok();
  auto root = WorkspaceRootFrom(dir);
  if (root) {
    return Fail(clibase::UserError(
        "already_in_workspace", "already inside a vornwell workspace: " + *root,
        "Create a new empty directory outside the existing workspace."));
  }
  if (!clibase::IsUserErrorCode(root.error(), "not_in_workspace")) {
    return std::unexpected(root.error());
  }
  VN_TRY(names, platform::ReadDirNames(dir));
  if (!NamesBesideInitTemp(names).empty()) {
    return Fail(clibase::UserError(
        "workspace_not_empty", "workspace init requires an empty directory",
        "Create a new empty directory and run vn init <slice|account:slice> "
        "there."));
  }
  return Ok();
}

}  // namespace vn::cmd::workspacecmd
