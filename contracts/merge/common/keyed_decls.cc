#include "contracts/merge/common/keyed_decls.h"

#include "contracts/merge/common/keyed_merge.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

struct DeclTraits {
  static const std::string& Key(const systemsDecl& d) { return d.key; }
  static const std::string& Norm(const systemsDecl& d) { return d.normSrc; }
  template <class F>
  static void Symbols(const systemsDecl& d, F f) {
    for (const std::string& s : d.symbols) f(s);
  }
};

}  // namespace

std::string normalizeSystemsSrc(std::string_view src) {
  if (src.find('\r') == std::string_view::npos) {
    return std::string(encoding::TrimSpace(src));
  }
  std::string folded;
  folded.reserve(src.size());
  for (size_t i = 0; i < src.size(); ++i) {
    if (src[i] == '\r' && i + 1 < src.size() && src[i + 1] == '\n') continue;
    folded.push_back(src[i]);
  }
  return std::string(encoding::TrimSpace(folded));
}

std::optional<std::vector<systemsDecl>> mergeSystemsDecls(
    const std::vector<systemsDecl>& base, const std::vector<systemsDecl>& ours,
    const std::vector<systemsDecl>& theirs,
    const bothChangedFunc& both_changed) {
  return internal::MergeKeyed<systemsDecl, DeclTraits>(base, ours, theirs,
                                                       both_changed);
}

}  // namespace vn::merge
