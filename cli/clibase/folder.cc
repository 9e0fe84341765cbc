/*
 * Turns the folder a user names, absolute on the server or relative to the current directory, into
 * a canonical server path, using the workspace root to translate local paths.
 */
#include <filesystem>

#include "cli/clibase/error.h"
#include "cli/clibase/text.h"
#include "cli/internal/workspace/metadata.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"

namespace vn::clibase {

namespace {

vn::Result<std::string> Canonical(std::string_view server_path) {
  auto p = vn::paths::CanonicalPrefix(server_path);
  if (!p) return vn::Fail(UserError("invalid_argument", p.error().Text()));
  return *p;
}

vn::Error NoFolder(std::string message) {
  return UserError("path_required", std::move(message),
                   "Pass a canonical folder, such as /acme/services.");
}

}  // namespace

vn::Result<std::string> WorkspaceFolder(std::string_view cwd,
                                        std::string_view folder) {
  std::string_view trimmed = vn::encoding::TrimSpace(folder);
  if (trimmed.starts_with("/")) return Canonical(trimmed);
  std::filesystem::path local(cwd);
  if (!folder.empty()) local /= std::filesystem::path(folder);
  local = local.lexically_normal();
  auto root = vn::workspace::FindRoot(local.string());
  if (!root) return vn::Fail(NoFolder("not in a vornwell workspace"));
  // With root /w, current directory /w/acme/web and folder ../api, local is /w/acme/api, the
  // relative path is acme/api, and Canonical receives /acme/api.
  std::filesystem::path rel = local.lexically_normal().lexically_relative(
      std::filesystem::path(*root).lexically_normal());
  std::string r = rel.generic_string();
  while (r.size() > 1 && r.ends_with('/')) r.pop_back();
  // The workspace root itself gives ".", which names no account folder, and a path outside the
  // root begins with "..", so both are refused.
  if (r.empty() || r == "." || r.starts_with("..")) {
    return vn::Fail(NoFolder("cannot tell which folder that is"));
  }
  for (char& c : r) {
    if (c == '\\') c = '/';
  }
  return Canonical("/" + r);
}

}  // namespace vn::clibase
