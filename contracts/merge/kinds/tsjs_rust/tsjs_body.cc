// Class and interface bodies: the text between a container's braces cut
// into keyed members (fields, methods, accessors, signatures, static
// blocks), and the member-by-member merge of a container both sides changed.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "contracts/merge/common/literals.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/strings/strings.h"

namespace vn::merge::tsjs {
namespace {

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

// A "*" counts as a name's start because a generator's star stands between its modifiers and its
// name, as in "static *items()".
bool NameStart(const Token& t) {
  return t.Ident() || t.kind == Tok::kNumber || t.kind == Tok::kString ||
         t.Punct("*") || t.Punct("#") || t.Punct("[");
}

// A modifier word is one only when a name follows it; otherwise it is the member's own name. In
// "static x = 1" the word "static" is a modifier, in "static = 1" or "async()" it is the name.
// "static {" fails the test too, since "{" starts no name.
bool ModifierAt(const std::vector<Token>& t, size_t i) {
  static constexpr std::array<std::string_view, 10> kMods = {
      "public",   "private",  "protected", "static", "readonly",
      "abstract", "override", "declare",   "async",  "accessor"};
  return i + 1 < t.size() && t[i].Ident() && OneOf(t[i].text, kMods) &&
         NameStart(t[i + 1]);
}

// Tells "get size()" from a member that is itself named get or set, such as "get()", "set = 1" or
// "get?: T": a name must follow the word on the same line.
bool AccessorAt(const std::vector<Token>& t, size_t i) {
  if (i + 1 >= t.size() || !(t[i].Word("get") || t[i].Word("set")))
    return false;
  const Token& n = t[i + 1];
  if (n.nl) return false;
  static constexpr std::array<std::string_view, 10> kNot = {
      "!", "(", ",", ":", ";", "<", "=", "?", "{", "}"};
  // "#" and "[" are not in the list, because they begin a private or a computed name and so can
  // follow the accessor word.
  if (n.kind == Tok::kPunct && OneOf(n.text, kNot)) return false;
  return n.Ident() || n.kind == Tok::kNumber || n.kind == Tok::kString ||
         n.Punct("#") || n.Punct("[");
}

// Used by ScanMethodEnd to decide whether a new line after a bodiless signature begins another
// member. Only an interface has members that open with "(" or "<", its call signatures.
bool MemberStart(const Token& t, bool interface) {
  if (t.Ident() || t.kind == Tok::kNumber || t.kind == Tok::kString ||
      t.Punct("#") || t.Punct("@") || t.Punct("[") || t.Punct("*")) {
    return true;
  }
  return interface && (t.Punct("(") || t.Punct("<"));
}

// Whether a line break after token i ends the member.
bool BreakEnds(const std::vector<Token>& t, size_t i) {
  // With no token after i the answer is false, so callers have to handle the end of the text
  // themselves.
  if (i + 1 >= t.size() || !t[i + 1].nl) return false;
  return !TrailContinues(t[i]) && !LeadContinues(t[i + 1]);
}

// "end" is the index of the member's last token, a closing ";" or "," included, not one past it.
struct MethodEnd {
  size_t end;
  bool body;
};

// Finds the end of a method from the "<" or "(" after its name. It steps over type parameters and
// the parameter list, then walks the top-level tokens until a body, a separator or a line break
// that ends a bodiless signature. nullopt means the shape is not one it can read, which makes
// ParseContainerBody refuse the whole body.
std::optional<MethodEnd> ScanMethodEnd(const std::vector<Token>& t, size_t i,
                                       bool interface) {
  if (i < t.size() && t[i].Punct("<")) {
    // When the angles cannot be matched, i stays on the "<" and the "(" test below refuses.
    if (std::optional<size_t> j = SkipTypeAngles(t, i)) i = *j + 1;
  }
  if (i >= t.size() || !t[i].Punct("(")) return std::nullopt;
  int depth = 0;
  size_t close = 0;
  bool found = false;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].Punct("(")) {
      ++depth;
    } else if (t[j].Punct(")") && --depth == 0) {
      close = j;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  bool ret = false;
  size_t p = close + 1;
  // Only after a return type's ":" can a "{" open an object type. Without one, the first top-level
  // "{" is the body.
  if (p < t.size() && t[p].Punct(":")) {
    ret = true;
    ++p;
  }
  static constexpr std::array<std::string_view, 9> kTypePunct = {
      "[", "|", "<", "?", ",", ":", "&", "(", "=>"};
  static constexpr std::array<std::string_view, 7> kTypeWords = {
      "is", "infer", "keyof", "typeof", "asserts", "extends", "readonly"};
  size_t last = close;
  for (size_t k = p; k < t.size(); ++k) {
    const Token& tk = t[k];
    if (!tk.TopLevel()) continue;
    // Type arguments are skipped whole, so that in "f(): Promise<{ a: A }> {" the inner brace is
    // not looked at and the last one, preceded by ">", is taken as the body.
    if (ret && tk.Punct("<")) {
      if (std::optional<size_t> j = SkipTypeAngles(t, k)) {
        k = *j;
        last = k;
        continue;
      }
    }
    if (tk.Punct("{")) {
      // The token before a "{" decides what it opens. In "f(): { a: A } { ... }" the first brace
      // follows ":" and is stepped over as part of the type; the second follows "}", which is not
      // in the list, so it is the body.
      const Token& prev = t[k - 1];
      bool type =
          ret && ((prev.kind == Tok::kPunct && OneOf(prev.text, kTypePunct)) ||
                  (prev.Ident() && OneOf(prev.text, kTypeWords)));
      std::optional<size_t> c = MatchBrace(t, k);
      if (!c) return std::nullopt;
      if (type) {
        k = *c;
        last = k;
        continue;
      }
      // An interface signature has no body, so a brace outside a type refuses.
      if (interface) return std::nullopt;
      size_t end = *c;
      if (end + 1 < t.size() && t[end + 1].Punct(";") && !t[end + 1].nl) ++end;
      return MethodEnd{end, true};
    }
    if (tk.Punct(";") || (interface && tk.Punct(","))) {
      return MethodEnd{k, false};
    }
    // All three tests are needed for a line break to end the signature: the line before must not
    // ask for more, this one must not continue it, and its first token must be able to begin a
    // member. Otherwise a return type spread over several lines would be cut.
    if (tk.nl && !TrailContinues(t[k - 1]) && !LeadContinues(tk) &&
        MemberStart(tk, interface)) {
      return MethodEnd{k - 1, false};
    }
    last = k;
  }
  // The text ran out without a separator: a last signature ends at the last token.
  return MethodEnd{t.empty() ? 0 : t.size() - 1, false};
  (void)last;
}

// Finds the last token of a field or index signature, from the token after its name. A ";" ends
// it, in an interface also a ",", and so does a line break that neither side continues or the end
// of the tokens.
size_t ScanFieldEnd(const std::vector<Token>& t, size_t i, bool interface) {
  for (size_t k = i; k < t.size(); ++k) {
    const Token& tk = t[k];
    // An opener carries the nesting outside it and so counts as top level. It is skipped by name
    // here, as are the template parts that open a substitution, so that a line break just inside
    // the value is not tested as the field's end.
    if (!tk.TopLevel() || tk.kind == Tok::kTemplateHead ||
        tk.kind == Tok::kTemplateMiddle || tk.Punct("{") || tk.Punct("(") ||
        tk.Punct("[")) {
      continue;
    }
    if (tk.Punct(";") || (interface && tk.Punct(","))) return k;
    if (k + 1 == t.size()) return k;
    if (BreakEnds(t, k)) return k;
  }
  // Reached, for example, when i is already past the last token, as for an index signature that
  // ends the body without a type.
  return t.size() - 1;
}

// Joins the tokens in [from, to) into text that does not depend on spacing, so that "[ k : string
// ]" and "[k: string]" give the same key. A space is kept only between two words, which would
// otherwise run together.
std::string Compact(const std::vector<Token>& t, size_t from, size_t to) {
  std::string out;
  for (size_t k = from; k < to; ++k) {
    if (k > from && t[k].Ident() && t[k - 1].Ident()) out.push_back(' ');
    out.append(t[k].text);
  }
  return out;
}

// Steps over the decorators ("@name.path(args)") at *i; false when one is
// malformed or nothing follows them.
bool SkipDecorators(const std::vector<Token>& t, size_t* i, bool* decorated) {
  while (*i < t.size() && t[*i].Punct("@")) {
    // A decorator has to begin with a name; one in the form "@(expr)" refuses the body.
    if (*i + 1 >= t.size() || !t[*i + 1].Ident()) return false;
    *i += 2;
    while (*i + 1 < t.size() && t[*i].Punct(".") && t[*i + 1].Ident()) *i += 2;
    if (*i < t.size() && t[*i].Punct("(")) {
      int depth = 0;
      bool closed = false;
      // Counts parentheses up to the matching ")" and leaves *i just past it, at the next
      // decorator or the member itself.
      for (; *i < t.size(); ++*i) {
        if (t[*i].Punct("(")) {
          ++depth;
        } else if (t[*i].Punct(")") && --depth == 0) {
          closed = true;
          ++*i;
          break;
        }
      }
      if (!closed) return false;
    }
    *decorated = true;
  }
  return *i < t.size();
}

// One member as the recognisers below read it: its key, the symbols it
// claims, what it is, its last token, and whether the token after it must
// stand on a new line (or be a ";").
struct MemberShape {
  std::string key;
  // Besides its own key a member lists the keys it cannot share with another: a plain "x" claims
  // "get:x" and "set:x" as well, while a getter and a setter each claim only their own.
  std::vector<std::string> symbols;
  MemberMeta meta;
  // An index into the body's tokens, inclusive; ParseContainerBody goes on at last + 1.
  size_t last = 0;
  bool check_next = true;
};

// Just the modifiers that affect a key or the overload flag. The others are stepped over and
// forgotten, so changing "private x" to "public x" keeps the key and reads as an edit of one
// member.
struct Modifiers {
  bool is_static = false;
  bool is_abstract = false;
  bool is_declare = false;
};

// Leaves *i on the first token that is no modifier.
Modifiers ReadModifiers(const std::vector<Token>& t, size_t* i) {
  Modifiers m;
  while (ModifierAt(t, *i)) {
    if (t[*i].text == "static") m.is_static = true;
    if (t[*i].text == "abstract") m.is_abstract = true;
    if (t[*i].text == "declare") m.is_declare = true;
    ++*i;
  }
  return m;
}

// An interface's call or construct signature at i ("(...)", "<T>(...)",
// "new (...)"): an empty key when there is none, nullopt when it is cut.
std::optional<MemberShape> ReadSignature(const std::vector<Token>& t,
                                         size_t i) {
  MemberShape s;
  size_t sig = 0;
  if (t[i].Punct("(") || t[i].Punct("<")) {
    // Each call signature gets this one key, and each construct signature the one below. An
    // interface with two of a kind therefore has duplicate keys, which MergeContainer refuses.
    s.key = "call_sig";
    sig = i;
  } else if (t[i].Word("new") && i + 1 < t.size() &&
             (t[i + 1].Punct("(") || t[i + 1].Punct("<"))) {
    s.key = "new_sig";
    sig = i + 1;
  }
  // Not a refusal: the empty key tells ReadMember to go on and read a named member.
  if (s.key.empty()) return s;
  std::optional<MethodEnd> m = ScanMethodEnd(t, sig, true);
  if (!m) return std::nullopt;
  s.symbols = {s.key};
  s.meta.is_method = true;
  s.last = m->end;
  return s;
}

// A member's name: an identifier, number or string, a "#private" name or a
// "[computed]" one (an index signature when a top-level ":" stands inside),
// with its "?"/"!" mark.
struct MemberName {
  std::string name;
  bool index = false;
  size_t last = 0;  // its last token, the mark included
};

std::optional<MemberName> ReadMemberName(const std::vector<Token>& t,
                                         size_t* i) {
  MemberName out;
  const Token& n = t[*i];
  if (n.Ident() || n.kind == Tok::kNumber || n.kind == Tok::kString) {
    // A quoted name keeps its quotes, so "a" in quotes and a bare a are different keys.
    out.name = std::string(n.text);
    ++*i;
  } else if (n.Punct("#") && *i + 1 < t.size() && t[*i + 1].Ident()) {
    out.name = "#" + std::string(t[*i + 1].text);
    *i += 2;
  } else if (n.Punct("[")) {
    int depth = 0;
    size_t close = 0;
    bool found = false;
    for (size_t k = *i; k < t.size(); ++k) {
      if (t[k].Punct("[")) {
        ++depth;
      } else if (t[k].Punct("]") && --depth == 0) {
        close = k;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
    // The body is lexed on its own, so its members stand at nesting zero and the tokens directly
    // inside this bracket have bracket == 1. A ":" deeper in, say within a call's arguments, does
    // not count.
    for (size_t k = *i + 1; k < close; ++k) {
      if (t[k].Punct(":") && t[k].brace == 0 && t[k].paren == 0 &&
          t[k].bracket == 1) {
        out.index = true;
      }
    }
    // For "[key: string]" the name becomes "[key:string]".
    out.name = "[" + Compact(t, *i + 1, close) + "]";
    *i = close + 1;
  } else {
    return std::nullopt;
  }
  // *i already points past the name, so its last token is one back; a "?" or "!" on the same line
  // then moves both on. The mark stays out of the name, so making a field optional does not change
  // its key.
  out.last = *i - 1;
  if (*i < t.size() && (t[*i].Punct("?") || t[*i].Punct("!")) && !t[*i].nl) {
    out.last = *i;
    ++*i;
  }
  return out;
}

// The members a constructor's parameter properties declare, the "(" of its
// parameters at open ("constructor(private a: A)"): "member:" and the name
// of each parameter that opens with an accessibility or readonly modifier.
std::vector<std::string> ParameterProperties(const std::vector<Token>& t,
                                             size_t open) {
  std::vector<std::string> out;
  if (open >= t.size() || !t[open].Punct("(")) return out;
  std::optional<size_t> close = MatchParen(t, open);
  if (!close) return out;
  bool head = true;  // the next token begins a parameter
  bool property = false;
  // Walks the parameters with two flags. For "constructor(private a: A, b: B)", "private" sets
  // property, "a" is recorded as "member:a" and clears head, the type is passed over, the comma
  // resets both flags, and "b" is not recorded because no modifier came before it.
  for (size_t k = open + 1; k < *close; ++k) {
    const Token& x = t[k];
    // Looks only at tokens directly inside the parameter list; commas within nested brackets,
    // braces or parentheses do not separate parameters.
    if (x.paren != t[open].paren + 1 || x.brace != t[open].brace ||
        x.bracket != t[open].bracket) {
      continue;
    }
    // Angles are not counted as nesting, so the comma in "Map<A, B>" sets head too. That adds
    // nothing, since "B" has no modifier before it.
    if (x.Punct(",")) {
      head = true;
      property = false;
    } else if (head && x.Punct("@")) {
      // A decorator: its name, then its arguments.
      ++k;
      if (k + 1 < *close && t[k + 1].Punct("(")) {
        std::optional<size_t> args = MatchParen(t, k + 1);
        if (!args) return out;
        k = *args;
      }
    } else if (head &&
               (x.Word("public") || x.Word("private") || x.Word("protected") ||
                x.Word("readonly") || x.Word("override"))) {
      // head stays true, so a second modifier as in "private readonly a" is read before the name.
      property = true;
    } else if (head) {
      if (property && x.Ident()) out.push_back("member:" + std::string(x.text));
      head = false;
    }
  }
  return out;
}

// A method (or method signature) named `name` whose parameters start at i:
// the constructor, an accessor, or a plain method that also claims its
// accessors' keys.
std::optional<MemberShape> ClassifyMethod(const std::vector<Token>& t, size_t i,
                                          bool interface, const Modifiers& mods,
                                          const std::string& accessor,
                                          const std::string& name) {
  std::optional<MethodEnd> m = ScanMethodEnd(t, i, interface);
  if (!m) return std::nullopt;
  // Static and instance members of one name can stand side by side in a class, so the prefix keeps
  // their keys apart.
  const std::string prefix = mods.is_static ? "static:" : "";
  MemberShape s;
  s.meta.is_method = true;
  s.meta.has_body = m->body;
  // A bodiless method in a class counts as an overload signature unless it is abstract or
  // declared, where having no body is the normal form.
  s.meta.overload =
      !m->body && !mods.is_abstract && !mods.is_declare && !interface;
  s.last = m->end;
  if (!interface && name == "constructor" && !mods.is_static &&
      accessor.empty()) {
    s.key = "constructor";
    s.symbols = {s.key};
    // A parameter property declares a member of the class, so the constructor claims the same
    // "member:a" that a field "a" has as its key.
    for (std::string& p : ParameterProperties(t, i)) {
      s.symbols.push_back(std::move(p));
    }
  } else if (!accessor.empty()) {
    s.key = prefix + accessor + ":" + name;
    s.symbols = {s.key};
  } else {
    s.key = prefix + "member:" + name;
    s.symbols = {s.key, prefix + "get:" + name, prefix + "set:" + name};
  }
  return s;
}

// The member starting at i, past its decorators: a static block, a call or
// construct signature, an index signature, a method or a field.
std::optional<MemberShape> ReadMember(const std::vector<Token>& t, size_t i,
                                      bool interface, bool decorated) {
  // Tested before the modifiers are read, because "static" is the whole head here and not a
  // modifier of a name.
  if (!interface && !decorated && t[i].Word("static") && i + 1 < t.size() &&
      t[i + 1].Punct("{")) {
    std::optional<size_t> c = MatchBrace(t, i + 1);
    if (!c) return std::nullopt;
    MemberShape s;
    s.key = "static_block";
    s.symbols = {s.key};
    s.meta.has_body = true;
    s.last = *c;
    // Lets another member follow the block's "}" on the same line, which is refused after other
    // members.
    s.check_next = false;
    return s;
  }
  const Modifiers mods = ReadModifiers(t, &i);
  std::string accessor;
  if (!interface && AccessorAt(t, i)) {
    accessor = std::string(t[i].text);
    ++i;
  }
  // The star is not part of the key: turning a method into a generator is an edit of the same
  // member.
  if (!interface && i < t.size() && t[i].Punct("*")) ++i;
  if (i >= t.size()) return std::nullopt;
  if (interface) {
    std::optional<MemberShape> sig = ReadSignature(t, i);
    // Returns both outcomes that are final, a signature that was read and one that was cut
    // (nullopt); only the empty key falls through to the named members.
    if (!sig || !sig->key.empty()) return sig;
  }
  std::optional<MemberName> n = ReadMemberName(t, &i);
  if (!n) return std::nullopt;
  const std::string prefix = mods.is_static ? "static:" : "";
  MemberShape s;
  if (n->index) {
    s.key = prefix + "index:" + n->name;
    s.symbols = {s.key};
    s.meta.is_field = true;
    s.meta.has_body = true;
    s.last = ScanFieldEnd(t, i, interface);
    return s;
  }
  // "(" or "<" right after the name on its line makes a method; on a new line it does not, and the
  // name is taken as a field.
  if (i < t.size() && (t[i].Punct("(") || t[i].Punct("<")) && !t[i].nl) {
    return ClassifyMethod(t, i, interface, mods, accessor, n->name);
  }
  // An accessor needs a parameter list, so "get x" without one refuses.
  if (!accessor.empty()) return std::nullopt;
  s.key = prefix + "member:" + n->name;
  s.symbols = {s.key, prefix + "get:" + n->name, prefix + "set:" + n->name};
  s.meta.is_field = true;
  s.meta.has_body = true;
  // When the next token is on a new line, or there is none, the field is just its name and mark.
  // Otherwise its type or value is scanned.
  s.last = i >= t.size() || t[i].nl ? n->last : ScanFieldEnd(t, i, interface);
  return s;
}

// Whether a comment of the body stands outside every member (members and
// comments both stand in text order).
bool HasUnattachedComment(const std::vector<Comment>& comments,
                          const std::vector<systemsDecl>& members) {
  // One pass over both lists: k moves past the members that end before the comment. The comment is
  // then inside member k, before it, or after the last member; the latter two are unattached.
  // Attached comments are inside because a member's start and end were widened to take them in.
  size_t k = 0;
  for (const Comment& c : comments) {
    while (k < members.size() && members[k].end <= c.start) ++k;
    if (k >= members.size() || c.start < members[k].start) return true;
  }
  return false;
}

// Whether two one-line fields (or interface members) share a line.
bool HasSingleLineJoin(std::string_view body,
                       const std::vector<systemsDecl>& members,
                       bool interface) {
  for (size_t k = 1; k < members.size(); ++k) {
    const systemsDecl& a = members[k - 1];
    const systemsDecl& b = members[k];
    const auto* ma = std::any_cast<MemberMeta>(&a.meta);
    const auto* mb = std::any_cast<MemberMeta>(&b.meta);
    bool fields = interface || (ma->is_field && mb->is_field);
    if (!fields || a.src.find('\n') != std::string::npos ||
        b.src.find('\n') != std::string::npos) {
      continue;
    }
    // A member's end lies past its line's feed, so a gap without a line feed means that no blank
    // line separates the two. "a: A;" and "b: B;" on successive lines leave an empty gap and give
    // true; an empty line between them puts a line feed in the gap.
    std::string_view between =
        body.substr(static_cast<size_t>(a.end),
                    static_cast<size_t>(std::max(0, b.start - a.end)));
    if (between.find('\n') == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Cuts the text between the braces into members. Each round steps over decorators, lets ReadMember
// classify the member and find its last token, then widens the span to its attached comments and
// the end of its line. Offsets in the result count from the start of body, not of the file.
// Duplicate keys and loose comments are only flagged; it is MergeContainer that refuses them.
std::optional<ContainerBody> ParseContainerBody(std::string_view body, bool jsx,
                                                bool interface) {
  std::optional<Lexed> lx = Lex(body, jsx);
  if (!lx) return std::nullopt;
  const std::vector<Token>& t = lx->toks;
  ContainerBody out;
  std::unordered_set<std::string> keys;
  size_t i = 0;
  while (i < t.size()) {
    // Separators left between members belong to none of them.
    if (t[i].Punct(";")) {
      ++i;
      continue;
    }
    // Taken before the decorators are skipped, so that they are part of the member's text and
    // comments above them are found.
    const size_t first = i;
    bool decorated = false;
    if (!interface && !SkipDecorators(t, &i, &decorated)) return std::nullopt;
    std::optional<MemberShape> m = ReadMember(t, i, interface, decorated);
    if (!m) return std::nullopt;
    const size_t last = m->last;
    // Members are cut at whole lines, so one that shares its line with the next, as in "a = 1; b =
    // 2", could not be lifted out alone. The body is refused instead.
    if (m->check_next && last + 1 < t.size() && !t[last + 1].nl &&
        !t[last + 1].Punct(";")) {
      return std::nullopt;
    }
    auto [start, doc] = AttachedLeading(body, *lx, first);
    (void)doc;
    int after = TrailingLineComment(body, *lx, t[last].end).first;
    int end = LineEndAfter(body, after);
    systemsDecl d;
    d.key = m->key;
    d.symbols = std::move(m->symbols);
    std::string_view src = body.substr(static_cast<size_t>(start),
                                       static_cast<size_t>(end - start));
    while (!src.empty() && src.back() == '\n') src.remove_suffix(1);
    d.src = std::string(src);
    // Trimmed at both ends, while src keeps the first line's indentation. Indentation of later
    // lines is still part of normSrc.
    d.normSrc = std::string(strings::TrimASCIISpace(src));
    d.start = start;
    d.end = end;
    d.meta = m->meta;
    // The first member that stands indented sets the indentation for the body.
    if (out.member_indent.empty()) {
      out.member_indent = std::string(IndentAt(body, t[first].start));
    }
    // Overloads of one method share a key, so they count as duplicates here as well.
    if (!keys.insert(m->key).second) out.dup_keys = true;
    out.members.push_back(std::move(d));
    i = last + 1;
  }
  out.unattached = HasUnattachedComment(lx->comments, out.members);
  out.single_line_join = HasSingleLineJoin(body, out.members, interface);
  return out;
}

// Lines inside a multi-line template literal are content: moving them
// changes the string. A member holding one is written where it stood.
namespace {
// Despite its name it also finds ordinary strings that run over a line end by a continuation. Only
// the literal's own tokens are tested: a substitution spread over lines does not count if the text
// parts around it each stay on one line.
bool HoldsMultilineTemplate(std::string_view src, bool jsx) {
  std::optional<Lexed> lx = Lex(src, jsx);
  // A text that cannot be read may hold such a literal, so it is treated as if it did and is not
  // re-indented.
  if (!lx) return true;
  for (const Token& t : lx->toks) {
    if ((t.kind == Tok::kTemplate || t.kind == Tok::kTemplateHead ||
         t.kind == Tok::kTemplateMiddle || t.kind == Tok::kTemplateTail ||
         t.kind == Tok::kString) &&
        t.line != t.end_line) {
      return true;
    }
  }
  return false;
}
}  // namespace

// Works in order: choose the header and what follows the closing brace, parse the three bodies,
// merge the members by key, lay them out with their blank lines, then read the result again. Any
// step that cannot decide returns nullopt, so no partly merged container comes back.
std::optional<Decl> MergeContainer(const Decl& b, const Decl& o,
                                   const Decl& t) {
  if (b.kind != o.kind || b.kind != t.kind) return std::nullopt;
  bool interface = b.kind == DeclKind::kInterface;
  // Headers are compared without their outer blanks, but the chosen one is written back as it
  // stood. If one side changed it, that side's is taken; if both did, they must agree.
  std::string hb(strings::TrimASCIISpace(b.header_raw));
  std::string ho(strings::TrimASCIISpace(o.header_raw));
  std::string ht(strings::TrimASCIISpace(t.header_raw));
  const std::string* header = &b.header_raw;
  if (ho != hb && ht != hb) {
    if (ho != ht) return std::nullopt;
    header = &o.header_raw;
  } else if (ho != hb) {
    header = &o.header_raw;
  } else if (ht != hb) {
    header = &t.header_raw;
  }
  std::optional<std::string> suffix =
      ChooseThreeWay(b.close_suffix, o.close_suffix, t.close_suffix);
  if (!suffix) return std::nullopt;
  // Just the text between the braces, cut from the whole file through the offsets; d.file must
  // therefore still be alive.
  auto body_of = [](const Decl& d) {
    return d.file.substr(static_cast<size_t>(d.open_brace + 1),
                         static_cast<size_t>(d.close_brace - d.open_brace - 1));
  };
  std::optional<ContainerBody> bb =
      ParseContainerBody(body_of(b), b.jsx, interface);
  std::optional<ContainerBody> ob =
      ParseContainerBody(body_of(o), o.jsx, interface);
  std::optional<ContainerBody> tb =
      ParseContainerBody(body_of(t), t.jsx, interface);
  if (!bb || !ob || !tb) return std::nullopt;
  for (const ContainerBody* c : {&*bb, &*ob, &*tb}) {
    // A loose comment has no member to carry it into the merged text and would be lost, and
    // members with one key cannot be matched across the versions.
    if (c->unattached || c->dup_keys) return std::nullopt;
  }
  // Methods both sides changed may still merge by the one object literal
  // their bodies differ in; interface members have no bodies.
  bothChangedFunc methods;
  if (!interface) {
    methods = [jsx = b.jsx](const systemsDecl& x, const systemsDecl& y,
                            const systemsDecl& z) {
      return MergeMethodLiterals(x, y, z, jsx);
    };
  }
  std::optional<std::vector<systemsDecl>> merged = mergeDeclsWithAttached(
      bb->members, ob->members, tb->members, CommentsStay(b.jsx), methods);
  if (!merged) return std::nullopt;
  // Base's indentation comes first, then ours, then theirs; two spaces beyond the container's own
  // serve when none of the bodies shows any.
  std::string indent = !bb->member_indent.empty()   ? bb->member_indent
                       : !ob->member_indent.empty() ? ob->member_indent
                       : !tb->member_indent.empty() ? tb->member_indent
                                                    : b.indent + "  ";
  // The members keep the blank lines the versions set between them and at
  // the body's edges; the layout rule below stands where no version says.
  const std::string_view bodies[3] = {body_of(b), body_of(o), body_of(t)};
  // The same order as bodies: base, ours, theirs.
  const std::vector<systemsDecl>* const items[3] = {&bb->members, &ob->members,
                                                    &tb->members};
  const BodyBlankLines blanks(bodies, items);
  if (!blanks.lead() || !blanks.trail()) return std::nullopt;
  std::string members(static_cast<size_t>(*blanks.lead()), '\n');
  for (size_t k = 0; k < merged->size(); ++k) {
    const systemsDecl& m = (*merged)[k];
    bool found = false;
    // Asks how many blank lines the versions have between this member and the one before. If found
    // is set without a number, they give no single answer and the merge refuses; if found is not
    // set, the layout rule below decides.
    const std::optional<int> between =
        k == 0 ? std::nullopt
               : blanks.Before((*merged)[k - 1].key, m.key, m.src, found);
    if (found && !between) return std::nullopt;
    if (found) {
      members.append(static_cast<size_t>(*between), '\n');
    } else if (k > 0) {
      const systemsDecl& prev = (*merged)[k - 1];
      const auto* mp = std::any_cast<MemberMeta>(&prev.meta);
      const auto* mc = std::any_cast<MemberMeta>(&m.meta);
      bool fields = interface || (mp != nullptr && mc != nullptr &&
                                  mp->is_field && mc->is_field);
      // The rule for neighbours no version had together: one blank line between them, except that
      // one-line fields stay close where base already sets them so. A multi-line member after such
      // a field still gets its blank line.
      if (bb->single_line_join && fields &&
          prev.src.find('\n') == std::string::npos) {
        if (m.src.find('\n') != std::string::npos) members.push_back('\n');
      } else {
        members.push_back('\n');
      }
    }
    if (HoldsMultilineTemplate(m.src, b.jsx)) {
      // Re-indenting would change the literal's text: the member keeps its
      // lines as written.
      std::string_view kept = m.src;
      while (!kept.empty() && kept.front() == '\n') kept.remove_prefix(1);
      // Written without the shared indentation, with only leading empty lines removed, since the
      // spacing comes from the count above.
      members.append(kept);
      members.push_back('\n');
      continue;
    }
    members += reindentPreservingRelative(m.src, indent);
    members.push_back('\n');
  }
  if (!merged->empty()) {
    members.append(static_cast<size_t>(*blanks.trail()), '\n');
  }
  std::string src = *header;
  src += " {\n";
  src += members;
  src += b.indent;
  src += "}";
  std::string_view suf = strings::TrimASCIISpace(*suffix);
  if (!suf.empty()) {
    // A ";" goes right against the brace, giving "};"; anything else, such as a comment, is set
    // off by a space.
    if (suf.front() != ';') src.push_back(' ');
    src.append(suf);
  }
  while (!src.empty() && src.back() == '\n') src.pop_back();
  // The assembled text must still lex as a whole, and its members must parse again without a
  // repeated key. This catches pieces that were fine in their own version but do not fit together.
  if (!Lex(src, b.jsx)) return std::nullopt;
  std::optional<ContainerBody> check =
      ParseContainerBody(members, b.jsx, interface);
  if (!check || check->dup_keys) return std::nullopt;
  // Only src is new. The offsets, header and file view copied from base still describe base's text
  // and must not be used to look into the merged one.
  Decl out = b;
  out.src = std::move(src);
  return out;
}

AttachedPolicy CommentsStay(bool jsx) {
  return [jsx](std::string_view lines, const systemsDecl&) {
    // Text that lexes to no tokens holds only comments and blanks and may go back to its member. A
    // single token, such as a decorator's "@", or a text that cannot be read, refuses.
    std::optional<Lexed> lx = Lex(lines, jsx);
    return lx && lx->toks.empty() ? AttachedLines::kReturn
                                  : AttachedLines::kRefuse;
  };
}

}  // namespace vn::merge::tsjs
