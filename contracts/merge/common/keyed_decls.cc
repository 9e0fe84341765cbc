#include "contracts/merge/common/keyed_decls.h"

#include <algorithm>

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

bool declMovedApart(const std::vector<systemsDecl>& base,
                    const std::vector<systemsDecl>& ours,
                    const std::vector<systemsDecl>& theirs) {
  return internal::MovedApart<systemsDecl, DeclTraits>(base, ours, theirs);
}

namespace internal {

std::vector<std::string_view> StrippedLines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = encoding::TrimSpace(text.substr(pos, nl - pos));
    if (!line.empty()) out.push_back(line);
    pos = nl + 1;
  }
  return out;
}

bool HoldsLines(const std::vector<std::string_view>& whole,
                const std::vector<std::string_view>& part) {
  return !part.empty() && std::search(whole.begin(), whole.end(), part.begin(),
                                      part.end()) != whole.end();
}

}  // namespace internal
}  // namespace vn::merge
