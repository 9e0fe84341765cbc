// The names a Fortran file binds: a module's or a procedure's declarations
// before its contains line by the scope they bind, the components of its
// derived types, each program unit and module member, and each internal
// subprogram, which the validation counts.
#include <any>
#include <optional>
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

// Where the entities of a declaration written without "::" begin, past
// its type specifier at t[p] ("real*8 x", "double precision y",
// "character(len=4) s", "type(point) q"); t.size() where none can.
size_t PastTypeSpec(std::span<const FToken> t, size_t p) {
  const int depth = t[p].depth;
  size_t i = p + 1;
  if (IsWord(t[p], "double")) ++i;
  auto skip_group = [&] {
    if (i < t.size() && t[i].val == "(") {
      ++i;
      while (i < t.size() && t[i].depth > depth) ++i;
      ++i;  // the closing bracket
    }
  };
  skip_group();
  if (i < t.size() && t[i].kind == kFPunct && t[i].val == "*") {
    ++i;
    if (i < t.size() && t[i].kind == kFNumber) {
      ++i;
    } else {
      skip_group();
    }
  }
  // An entity list is words at the top; anything else (an assignment to a
  // variable named as a type) declares nothing.
  return i < t.size() && t[i].kind == kFWord && t[i].depth == depth ? i
                                                                    : t.size();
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
    if (l.delta != 0 || !IsTypeSpec(t, p)) continue;
    const size_t entities = colons < t.size() ? colons + 1 : PastTypeSpec(t, p);
    bool entity = true;  // the next word at the top names an entity
    for (size_t i = entities; i < t.size(); ++i) {
      if (t[i].depth != t[p].depth) continue;
      if (entity && t[i].kind == kFWord) {
        out.push_back((component ? in_type : "") + Lower(t[i].val));
      }
      entity = t[i].kind == kFPunct && t[i].val == ",";
    }
  }
  return out;
}

namespace {

// The locals of the procedure whose body is the logical lines [from, to)
// ("value:x") into out; the index of its contains line (to when none).
size_t LocalNames(const Run& body, size_t from, size_t to,
                  std::string_view prefix, std::vector<std::string>& out) {
  size_t contains = to;
  int depth = 0;
  for (size_t k = from; k < to; ++k) {
    const std::span<const FToken> t = body.at(k).tokens;
    if (depth == 0 && t.size() == 1 && IsWord(t[0], "contains")) {
      contains = k;
      break;
    }
    depth += body.at(k).delta;
  }
  for (const std::string& n : ScopeNames(body, from, contains)) {
    out.push_back(std::string(prefix) + "value:" + n);
  }
  return contains;
}

}  // namespace

std::vector<std::string> ProcedureNames(const Run& body, size_t from,
                                        size_t to) {
  std::vector<std::string> out;
  const size_t contains = LocalNames(body, from, to, "", out);
  // Internal subprograms hold no subprograms of their own.
  for (size_t k = contains + 1; k < to; ++k) {
    std::optional<UnitHeader> unit = UnitHead(body.at(k).tokens);
    if (!unit || body.at(k).delta != 1) continue;
    size_t e = k + 1;
    for (int open = 1; e < to; ++e) {
      open += body.at(e).delta;
      if (open == 0) break;
    }
    out.push_back("value:" + unit->name);
    LocalNames(body, k + 1, e, unit->kind + ":" + unit->name + "::", out);
    k = e;
  }
  return out;
}

namespace {

// The names a procedure's meta holds, under key.
void CountProcedure(const systemsDecl& d, std::string_view key,
                    std::vector<std::string>& names) {
  if (const auto* m = std::any_cast<ProcedureMeta>(&d.meta)) {
    for (const std::string& n : m->names) {
      names.push_back(std::string(key) + "::" + n);
    }
  }
}

}  // namespace

void CountFortran(const ScriptParsed& p, std::string_view /*text*/,
                  std::vector<std::string>& names) {
  for (const systemsDecl& d : p.decls) {
    names.push_back(d.key);
    CountProcedure(d, d.key, names);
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
      CountProcedure(s, d.key + "::" + s.key, names);
    }
  }
}

}  // namespace vn::merge::fortran_kind
