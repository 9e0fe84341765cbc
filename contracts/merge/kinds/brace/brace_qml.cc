// QML declarations of the brace-language engine. The root object and every
// object-like member (child objects, grouped properties, inline components,
// value sources and interceptors) are containers, so nested objects merge
// member by member at any depth; property declarations, signals, functions,
// enumerations and bindings are leaves. A child object is keyed by its type
// and, when it sets an id of its own, by that id.
#include <optional>
#include <string>
#include <string_view>

#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {
namespace {

bool SameLine(const Tokens& t, int a, int b) { return t[a].line == t[b].line; }

// The field next is the index just past the name, with comments not yet skipped, so each caller
// decides whether a comment may follow.
struct TypeName {
  std::string name;
  int next = 0;
};

// A dotted name from the first non-comment token at or after j.
std::optional<TypeName> ScanTypeName(const Tokens& t, int j) {
  const int n = static_cast<int>(t.size());
  int k = SkipComments(t, j);
  if (k >= n || t[k].kind != kIdent) return std::nullopt;
  TypeName out;
  out.name = std::string(t[k].text);
  ++k;
  // A dot is taken only with an identifier right after it: "anchors.fill: x" yields "anchors.fill"
  // with next on the ":". A comment inside the name ends it.
  while (k + 1 < n && t[k].IsPunct(".") && t[k + 1].kind == kIdent) {
    out.name += ".";
    out.name += t[k + 1].text;
    k += 2;
  }
  out.next = k;
  return out;
}

// The id an object sets among its own bindings (tokens [from, to) inside
// its braces), or empty.
std::string ChildID(const Tokens& t, int from, int to) {
  // Depth 0 means directly inside the object's own braces. In "Rectangle { Item { id: inner } }"
  // the id sits at depth 1 when Rectangle is scanned, so Rectangle stays anonymous and Item gets
  // "inner".
  int depth = 0;
  for (int k = from; k < to; ++k) {
    const Token& tok = t[k];
    if (tok.kind == kPunct && tok.text.size() == 1) {
      char c = tok.text[0];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') --depth;
      continue;
    }
    if (depth != 0 || !tok.IsIdent("id")) continue;
    int colon = SkipComments(t, k + 1);
    // Comparing with the bound first also keeps the index valid, since a skipped comment can lead
    // up to or past the closing brace.
    if (colon >= to || !t[colon].IsPunct(":")) continue;
    int value = SkipComments(t, colon + 1);
    if (value >= to || t[value].kind != kIdent) continue;
    return std::string(t[value].text);
  }
  return "";
}

// The last token of a value: a block in braces (with a ";" right after it
// on its line), or an expression.
int ScanExprOrBlockEnd(const Tokens& t, int j) {
  const int n = static_cast<int>(t.size());
  int k = SkipComments(t, j);
  if (k >= n) return -1;
  if (t[k].IsPunct("{")) {
    int after = SkipBalanced(t, k);
    if (after < 0) return -1;
    // Taking the ";" of "onClicked: { count++ };" into the value keeps it from being read as the
    // start of the next member. One on a later line is left out.
    if (after < n && t[after].IsPunct(";") && SameLine(t, after, after - 1)) {
      return after;
    }
    return after - 1;
  }
  return ScanExprEnd(t, k);
}

// Here last is the index of the final token itself, not one past it.
std::optional<Recognised> Leaf(std::string key, int declStart, int last) {
  Recognised r;
  r.decl = KeyedDecl(std::move(key), declStart);
  r.last = last;
  return r;
}

// The index open must be on a "{". The declaration ends on the matching brace, and the same index
// goes into the metadata, so the two agree on where the body closes. Unbalanced braces give
// nullopt.
std::optional<Recognised> Container(std::string_view src, const Tokens& t,
                                    int first, int declStart, int open,
                                    std::string key, std::string kind,
                                    std::string name) {
  int after = SkipBalanced(t, open);
  if (after < 0) return std::nullopt;
  Recognised r;
  r.decl = KeyedDecl(std::move(key), declStart);
  r.decl.meta = MakeContainerMeta(src, t, first, declStart, open, after - 1,
                                  Lang::kQML, std::move(kind),
                                  std::move(name));
  r.last = after - 1;
  return r;
}

// Looks only at the next token that is not a comment and does not search further; -1 means that
// token is missing or is no identifier.
int NextIdent(const Tokens& t, int k) {
  k = SkipComments(t, k);
  if (k < static_cast<int>(t.size()) && t[k].kind == kIdent) return k;
  return -1;
}

// Members starting with a keyword are tried first, then the general forms that begin with a type
// or property name. Returning nullopt refuses the declaration instead of guessing where it ends.
std::optional<Recognised> RecogniseQML(std::string_view src, const Tokens& t,
                                       int i, int declStart,
                                       const DeclContext& ctx) {
  const int n = static_cast<int>(t.size());
  const int first = SkipComments(t, i);
  if (first >= n || t[first].kind != kIdent) return std::nullopt;

  if (!ctx.inContainer) {
    std::optional<TypeName> type = ScanTypeName(t, first);
    // The brace must directly follow the name, with no comment between; members further down do
    // allow one.
    if (!type || type->next >= n || !t[type->next].IsPunct("{")) {
      return std::nullopt;
    }
    return Container(src, t, first, declStart, type->next,
                     "root:" + type->name, "qml_root", type->name);
  }

  const std::string_view word = t[first].text;
  if (word == "default" || word == "readonly" || word == "required" ||
      word == "property") {
    int k = first;
    // Modifiers may come in any order. If no "property" follows them, control falls through to the
    // general forms, so "required: true" becomes "bind:required".
    while (k < n && (t[k].IsIdent("default") || t[k].IsIdent("readonly") ||
                     t[k].IsIdent("required"))) {
      k = SkipComments(t, k + 1);
    }
    if (k < n && t[k].IsIdent("property")) {
      int type = NextIdent(t, k + 1);
      if (type < 0) return std::nullopt;
      int j = type + 1;
      while (j + 1 < n && t[j].IsPunct(".") && t[j + 1].kind == kIdent) j += 2;
      // For "list<Item> items" this steps past the ">" to reach the name. If the angles do not
      // close, j stays on "<" and the name lookup below refuses.
      if (j < n && t[j].IsPunct("<")) {
        int past = SkipAngles(t, j);
        if (past >= 0) j = past;
      }
      int name = NextIdent(t, j);
      if (name < 0) return std::nullopt;
      // The scan starts at the name, not at the value, so "property string name" without a value
      // still has an end.
      int last = ScanExprOrBlockEnd(t, name);
      if (last < 0) return std::nullopt;
      return Leaf("prop:" + std::string(t[name].text), declStart, last);
    }
  }

  if (word == "signal") {
    int name = NextIdent(t, first + 1);
    if (name < 0) return std::nullopt;
    int last = name;
    int open = SkipComments(t, name + 1);
    // The parameter list is optional and must open on the name's line; otherwise the signal ends
    // at its name and the "(" is left for the next member.
    if (open < n && t[open].IsPunct("(") && SameLine(t, open, name)) {
      int after = SkipBalanced(t, open);
      if (after < 0) return std::nullopt;
      last = after - 1;
    }
    if (last + 1 < n && t[last + 1].IsPunct(";") &&
        SameLine(t, last + 1, last)) {
      ++last;
    }
    return Leaf("signal:" + std::string(t[name].text), declStart, last);
  }
  if (word == "function" || word == "enum" || word == "component") {
    int name = NextIdent(t, first + 1);
    if (name < 0) return std::nullopt;
    int open = FindOpeningBrace(t, name + 1);
    if (open < 0) return std::nullopt;
    std::string nm(t[name].text);
    // A component's body is merged by member, while a function or enum is one leaf, so its body is
    // not split. The component's base type is not in its key: "component Badge: Rectangle" gives
    // "component:Badge".
    if (word == "component") {
      return Container(src, t, first, declStart, open, "component:" + nm,
                       "qml_component", nm);
    }
    int after = SkipBalanced(t, open);
    if (after < 0) return std::nullopt;
    return Leaf((word == "function" ? "fn:" : "enum:") + nm, declStart,
                after - 1);
  }

  std::optional<TypeName> type = ScanTypeName(t, first);
  if (!type) return std::nullopt;
  int p = SkipComments(t, type->next);
  if (p >= n) return std::nullopt;
  if (t[p].IsPunct(":")) {
    int last = ScanExprOrBlockEnd(t, p + 1);
    if (last < 0) return std::nullopt;
    return Leaf(type->name == "id" ? "prop:id" : "bind:" + type->name,
                declStart, last);
  }
  // Both names go into the key, so animations on x and on y of one object stay distinct:
  // "NumberAnimation on x" gives "interceptor:NumberAnimation:on:x".
  if (t[p].IsIdent("on")) {
    std::optional<TypeName> target = ScanTypeName(t, p + 1);
    if (!target) return std::nullopt;
    int open = SkipComments(t, target->next);
    if (open >= n || !t[open].IsPunct("{")) return std::nullopt;
    std::string key = "interceptor:" + type->name + ":on:" + target->name;
    return Container(src, t, first, declStart, open, key, "qml_interceptor",
                     key);
  }
  if (t[p].IsPunct("{")) {
    int after = SkipBalanced(t, p);
    if (after < 0) return std::nullopt;
    std::string_view seg = LastSegment(type->name, ".");
    // Case decides between object and group, judged on the last segment: "Controls.Button" is a
    // child because of the "B", "anchors" is a group.
    if (!seg.empty() && seg[0] >= 'A' && seg[0] <= 'Z') {
      // The range leaves out both braces of the object, as ChildID counts depth from inside them.
      std::string id = ChildID(t, p + 1, after - 1);
      std::string key = "child:" + type->name;
      // Objects of one type without ids share a key such as "child:Text". Adding or renaming an id
      // changes the key, so the object no longer matches its earlier self.
      if (!id.empty()) key += "#" + id;
      std::optional<Recognised> r = Container(src, t, first, declStart, p, key,
                                              "qml_child", type->name);
      // The id is also recorded without the type, because "child:Rectangle#r" and "child:Item#r"
      // are different keys yet claim the same id.
      if (r && !id.empty()) r->decl.symbols.push_back("id:" + id);
      return r;
    }
    return Container(src, t, first, declStart, p, "group:" + type->name,
                     "qml_group", type->name);
  }
  return std::nullopt;
}

// QML keys carry no signature.
std::string NoSignature(std::string_view /*key*/) { return ""; }

}  // namespace

// The functions above have internal linkage, so other code reaches them through this object, which
// RulesFor returns by reference.
const LangRules kQMLRules = {Lang::kQML, RecogniseQML, true, NoSignature};

}  // namespace vn::merge::brace
