#include "contracts/merge/kinds/c_java_csharp/c_family.h"

#include <unordered_map>

#include "contracts/merge/common/source.h"

namespace vn::merge::cfamily {
namespace {

// An initialiser block, or a field or variable given a value: what runs in
// the order the text has it (static and instance initialisers, a
// translation unit's globals, a class's members).
bool Initialises(const systemsDecl& d) {
  const std::string_view k = d.key;
  if (k.starts_with("init:")) return true;
  return (k.starts_with("field:") || k.starts_with("fields:") ||
          k.starts_with("var:") || k.starts_with("vars:")) &&
         d.src.find('=') != std::string::npos;
}

// Whether both sides add initialisers between the same two declarations of
// base: the merge would choose which runs first, and a value one side
// computes from what the other sets changes.
bool BothInitialiseInOneGap(const std::vector<systemsDecl>& base,
                            const std::vector<systemsDecl>& ours,
                            const std::vector<systemsDecl>& theirs) {
  std::unordered_map<std::string_view, size_t> in_base;
  for (size_t i = 0; i < base.size(); ++i) in_base.emplace(base[i].key, i);
  auto gaps = [&](const std::vector<systemsDecl>& side) {
    std::vector<bool> out(base.size() + 1, false);
    size_t gap = 0;
    for (const systemsDecl& d : side) {
      if (auto it = in_base.find(d.key); it != in_base.end()) {
        gap = it->second + 1;
      } else if (Initialises(d)) {
        out[gap] = true;
      }
    }
    return out;
  };
  const std::vector<bool> go = gaps(ours), gt = gaps(theirs);
  for (size_t g = 0; g < go.size(); ++g) {
    if (go[g] && gt[g]) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<systemsDecl>> MergeDeclList(
    const std::vector<systemsDecl>& base, std::vector<systemsDecl> ours,
    std::vector<systemsDecl> theirs, const bothChangedFunc& both) {
  declReattachComments(base, ours);
  declReattachComments(base, theirs);
  if (declMovedApart(base, ours, theirs)) return std::nullopt;
  if (BothInitialiseInOneGap(base, ours, theirs)) return std::nullopt;
  return mergeSystemsDecls(base, ours, theirs, both);
}

std::string JoinDecls(const std::vector<systemsDecl>& decls) {
  std::string out;
  for (const systemsDecl& d : decls) {
    out += d.src;
    out += '\n';
  }
  return out;
}

std::optional<int> ChangedVersion(std::string_view base, std::string_view ours,
                                  std::string_view theirs) {
  std::string b = normalizeSystemsSrc(base);
  std::string o = normalizeSystemsSrc(ours);
  std::string t = normalizeSystemsSrc(theirs);
  if (o != b && t != b && o != t) return std::nullopt;
  return o != b ? 1 : t != b ? 2 : 0;
}

systemsDecl RenderContainer(const systemsDecl& b, const ContainerText& base,
                            const ContainerText& head, std::string_view opening,
                            const std::vector<systemsDecl>& members,
                            std::string_view tail) {
  // The members are written as they stand in their sides, after the
  // header and brace of the side whose header the merge takes.
  std::string src(LayoutOf(b.src));
  src.append(ThroughOffset(head.src, head.header_raw, head.open_brace));
  src.append(opening);
  for (const systemsDecl& m : members) {
    src += '\n';
    src += m.src;
  }
  src += '\n';
  src.append(LeadingLayout(base.src, base.close_brace));
  src += '}';
  src.append(tail);
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

systemsDecl KeyedDecl(std::string_view src, const std::string& key,
                      const std::vector<std::string>& symbols, int start,
                      int end) {
  systemsDecl s;
  s.key = key;
  if (symbols.empty()) {
    s.symbols.push_back(key);
  } else {
    s.symbols = symbols;
  }
  s.normSrc = std::string(
      TrimSourceSpace(src.substr(start, static_cast<size_t>(end - start))));
  s.src = LaidOut(src, start, end);
  s.start = start;
  s.end = end;
  return s;
}

const std::string* NewDuplicate(
    const std::unordered_map<std::string, int>& base,
    const std::unordered_map<std::string, int>& merged) {
  const std::string* worst = nullptr;
  for (const auto& [key, n] : merged) {
    auto it = base.find(key);
    int before = it == base.end() ? 0 : it->second;
    if (n > 1 && n > before && (worst == nullptr || key < *worst)) {
      worst = &key;
    }
  }
  return worst;
}

}  // namespace vn::merge::cfamily
