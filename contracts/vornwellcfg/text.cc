/*
 * Cuts, joins and rewrites strings for callers that handle slash paths; ParentPath and JoinPath
 * pass what they build through paths::Clean, so one set of rules settles dot segments and doubled
 * slashes.
 */
#include "contracts/vornwellcfg/text.h"

#include "core/paths/paths.h"

namespace vn::vornwellcfg {

std::string ReplaceAll(std::string_view s, std::string_view from,
                       std::string_view to) {
  std::string out;
  // An empty pattern would match at i without moving it, and the loop would never end.
  if (from.empty()) return std::string(s);
  size_t i = 0;
  for (;;) {
    size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

bool ContainsAny(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

std::string ParentPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the cut, so "/a" yields "/" and not an empty path.
  return paths::Clean(path.substr(0, slash + 1));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return paths::Clean(b);
  if (b.empty()) return paths::Clean(a);
  return paths::Clean(std::string(a) + "/" + std::string(b));
}

}  // namespace vn::vornwellcfg
