// The names a Fortran file binds: a module's declarations before its
// contains line by the scope they bind, the components of its derived
// types, and each program unit and module member, which the validation
// counts.
#include <span>
#include <string>
#include <vector>

#include "contracts/merge/kinds/script/fortran.h"

namespace vn::merge::fortran_kind {
namespace {

// Whether the statement's tokens from p on begin with a type specifier of a
// declaration: an intrinsic type, or a derived type, class or procedure
// interface in brackets.
bool IsTypeSpec(std::span<const FToken> t, size_t p) {
  static constexpr std::string_view kIntrinsic[] = {
      "integer", "real", "complex", "logical", "character", "doubleprecision"};
  for (std::string_view w : kIntrinsic) {
    if (IsWord(t[p], w)) return true;
  }
  if (IsWord(t[p], "double")) {
    return p + 1 < t.size() && IsWord(t[p + 1], "precision");
  }
  return (IsWord(t[p], "type") || IsWord(t[p], "class") ||
          IsWord(t[p], "procedure")) &&
         p + 1 < t.size() && t[p + 1].val == "(";
}

}  // namespace

std::vector<std::string> ScopeNames(const Run& body, size_t from, size_t to) {
  std::vector<std::string> out;
  int depth = 0;
  // The derived type whose components the lines at depth 1 declare, where
  // one is open ("t%": its components are named "t%c").
  std::string in_type;
  for (size_t k = from; k < to; ++k) {
    const LogicalLine& l = body.at(k);
    const int outer = depth;
    depth += l.delta;
    if (depth == 0) in_type.clear();
    const std::span<const FToken> t = l.tokens;
    const size_t p = Prefix(t);
    const bool component = outer == 1 && !in_type.empty();
    if ((outer != 0 && !component) || p >= t.size() || t[p].kind != kFWord) {
      continue;
    }
    size_t colons = t.size();
    for (size_t i = p; i < t.size(); ++i) {
      if (t[i].val == "::" && t[i].depth == t[p].depth) {
        colons = i;
        break;
      }
    }
    if (l.delta == 1 && !component) {
      if (!IsWord(t[p], "type")) continue;
      const size_t name = colons < t.size() ? colons + 1 : p + 1;
      if (name < t.size() && t[name].kind == kFWord) {
        out.push_back(Lower(t[name].val));
        in_type = out.back() + "%";
      }
      continue;
    }
    if (l.delta != 0 || colons == t.size() || !IsTypeSpec(t, p)) continue;
    bool entity = true;  // the next word at the top names an entity
    for (size_t i = colons + 1; i < t.size(); ++i) {
      if (t[i].depth != t[p].depth) continue;
      if (entity && t[i].kind == kFWord) {
        out.push_back((component ? in_type : "") + Lower(t[i].val));
      }
      entity = t[i].kind == kFPunct && t[i].val == ",";
    }
  }
  return out;
}

void CountFortran(const ScriptParsed& p, std::string_view /*text*/,
                  std::vector<std::string>& names) {
  for (const systemsDecl& d : p.decls) {
    names.push_back(d.key);
    const auto* m = std::any_cast<ModuleMeta>(&d.meta);
    if (m == nullptr || m->relBodyStart >= m->relEndStart ||
        m->relEndStart > static_cast<int>(d.src.size())) {
      continue;
    }
    ModuleParts own;
    const ModuleParts* parts = BodyOf(d, *m, own);
    if (parts == nullptr) continue;
    // A module's variables, types and subprograms share its names.
    for (const std::string& n : parts->scopeNames) {
      names.push_back(d.key + "::value:" + n);
    }
    for (const systemsDecl& s : parts->subprogs) {
      names.push_back(d.key + "::" + s.key);
      names.push_back(d.key + "::value:" + s.key.substr(s.key.find(':') + 1));
    }
  }
}

}  // namespace vn::merge::fortran_kind
