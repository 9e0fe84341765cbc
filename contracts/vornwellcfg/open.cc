/*
 * Builds the name a configuration file is reported under, and reduces a folder's spelling to one
 * form with the root as empty text.
 */
#include "contracts/vornwellcfg/open.h"

#include "contracts/vornwellcfg/text.h"
#include "core/paths/paths.h"
#include "core/strings/strings.h"

namespace vn::vornwellcfg {

std::string ConfigFileName(std::string_view folder, std::string_view rel) {
  std::string_view d = folder;
  // For "/" this leaves nothing, so the result is "/.vornwell/x.yaml" with a single leading slash.
  if (d.ends_with("/")) d.remove_suffix(1);
  return std::string(d) + "/" + std::string(rel);
}

std::string FolderOf(std::string_view folder) {
  std::string f = strings::Trim(ReplaceAll(folder, "\\", "/"));
  if (f.empty() || f == "." || f == "/") return "";
  std::string c = paths::Clean(f);
  // Cleaning can turn a longer text into the root, so the root is tested again.
  return c == "." || c == "/" ? "" : c;
}

}  // namespace vn::vornwellcfg
