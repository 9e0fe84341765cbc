/*
 * Works out, on text alone, which configuration files can apply to a path. ConfigPaths lists the
 * candidates, and ConfigDir goes the other way, from a candidate back to its folder. Both pass the
 * name through NormalizeConfigRel, so they agree on its spelling.
 */
#include "contracts/vornwellcfg/resolver.h"

#include "contracts/vornwellcfg/text.h"
#include "core/strings/strings.h"

namespace vn::vornwellcfg {

std::string NormalizeConfigRel(std::string_view name) {
  std::string s = ReplaceAll(strings::Trim(name), "\\", "/");
  std::string_view v = s;
  if (v.starts_with("/")) v.remove_prefix(1);
  if (v.starts_with(".vornwell/")) v.remove_prefix(10);
  // Takes the second slash of a name such as ".vornwell//x.yaml".
  if (v.starts_with("/")) v.remove_prefix(1);
  if (v.empty() || v.find("..") != std::string_view::npos) return "";
  return ".vornwell/" + std::string(v);
}

std::string ConfigDir(std::string_view config_path, std::string_view name) {
  std::string rel = NormalizeConfigRel(name);
  if (rel.empty()) return ParentPath(ParentPath(config_path));
  std::string suffix = "/" + rel;
  if (config_path.ends_with(suffix))
    return std::string(
        config_path.substr(0, config_path.size() - suffix.size()));
  return std::string(config_path);
}

std::vector<std::string> ConfigPaths(std::string_view account,
                                     std::string_view path,
                                     std::string_view name) {
  std::string rel = NormalizeConfigRel(name);
  if (rel.empty()) return {};
  std::string p = strings::Trim(ReplaceAll(path, "\\", "/"));
  if (p.empty()) return {};
  std::string_view pv = p;
  if (pv.starts_with("/")) pv.remove_prefix(1);
  // Cleaning comes before the account check, so "/acme/../other/x" is judged as "/other/x" and
  // gives nothing for acme.
  std::string cleaned = paths::Clean("/" + std::string(pv));
  if (cleaned == "/" || cleaned == ".") return {};
  std::string acct = ReplaceAll(strings::Trim(account), "\\", "/");
  size_t b = acct.find_first_not_of('/');
  acct = b == std::string::npos ? "" : acct.substr(b);
  while (!acct.empty() && acct.back() == '/') acct.pop_back();
  if (!acct.empty() && acct.find('/') != std::string::npos) return {};
  if (acct.empty()) {
    std::vector<std::string> segs =
        strings::Split(std::string_view(cleaned).substr(1), '/');
    if (segs.size() < 2) return {};
    acct = segs[0];
  }
  std::string root = "/" + acct;
  // The "/" after the root keeps "/acme2/x" out of acme, and "/acme" itself has no candidates.
  if (!cleaned.starts_with(root + "/")) return {};
  std::vector<std::string> out;
  // For /acme/app/a.cc and merge.yaml the loop yields /acme/app/.vornwell/merge.yaml, then
  // /acme/.vornwell/merge.yaml. The root is tested after the push, so its own file is included.
  std::string folder = ParentPath(cleaned);
  while (folder != "/" && folder != ".") {
    out.push_back(JoinPath(folder, rel));
    if (folder == root) break;
    folder = ParentPath(folder);
  }
  return out;
}

}  // namespace vn::vornwellcfg
