// Python class bodies: the header, the docstring and the keyed members,
// merged member by member.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/kinds/go_python_proto/python.h"
#include "core/strings/strings.h"

namespace vn::merge::py {
namespace {

// The index of the "class NAME(...):" line of a class body whose code starts
// at indent `outer`, past its decorators; nullopt when the body does not
// open with such a header.
std::optional<int> FindClassHeader(const std::vector<LogicalLine>& L,
                                   int outer) {
  const int n = static_cast<int>(L.size());
  int i = 0;
  // Comments and blank lines are passed over, and so are decorators at the outer indent. A
  // decorator at another indent ends the loop and then fails the header check below.
  while (i < n &&
         (!L[i].IsCode() || (L[i].indent == outer && !L[i].tokens.empty() &&
                             IsPunct(L[i].tokens[0], "@")))) {
    ++i;
  }
  if (i >= n) return std::nullopt;
  const LogicalLine& c = L[i];
  if (c.indent != outer || c.tokens.size() < 2 ||
      !IsIdent(c.tokens[0], "class")) {
    return std::nullopt;
  }
  // Zero can stand for "not found" because the search starts at token 1. The depth test passes
  // over colons inside brackets, such as the slice in "class A(x[1:2]):".
  size_t colon = 0;
  for (size_t k = 1; k < c.tokens.size(); ++k) {
    if (c.tokens[k].depth == 0 && IsPunct(c.tokens[k], ":")) {
      colon = k;
      break;
    }
  }
  // The header's colon has to be the last token. "class A: pass" is refused here, since its body
  // sits on the class line and the member loop needs indented lines below it.
  if (colon == 0 || colon + 1 != c.tokens.size()) return std::nullopt;
  return i;
}

// The last name of the dotted name that starts at token k ("s" of
// "attr.s"), and the whole of it.
std::pair<std::string_view, std::string> DottedNameAt(std::span<const Token> t,
                                                      size_t k) {
  std::string whole;
  std::string_view last;
  while (k < t.size() && t[k].kind == kIdent) {
    last = t[k].val;
    whole.append(last);
    // For "attr.s" the first pass appends "attr" and ".", then steps two tokens on to "s", giving
    // {"s", "attr.s"}. The first half of the result is a view of the token's text, so it must not
    // outlive the lexed lines.
    if (k + 2 >= t.size() || !IsPunct(t[k + 1], ".")) break;
    whole.push_back('.');
    k += 2;
  }
  return {last, whole};
}

// Read from the class's decorators and the bases on its class line.
FieldOrder FieldOrderOf(const std::vector<LogicalLine>& L, int classLine) {
  static const std::unordered_set<std::string_view> kFieldDecorators = {
      "dataclass", "define", "frozen", "mutable", "attrs"};
  static const std::unordered_set<std::string_view> kFieldBases = {"NamedTuple",
                                                                   "BaseModel"};
  static const std::unordered_set<std::string_view> kEnumBases = {
      "Enum", "IntEnum", "StrEnum", "Flag", "IntFlag"};
  // Decorators are read before the bases, so a field decorator decides the order even on a class
  // that also names an enum base.
  for (int i = 0; i < classLine; ++i) {
    std::span<const Token> t = L[i].tokens;
    if (t.size() < 2 || !IsPunct(t[0], "@")) continue;
    auto [last, whole] = DottedNameAt(t, 1);
    // Comparing the last name lets "@dataclass" and "@dataclasses.dataclass(frozen=True)" match
    // alike. "attr.s" is compared whole, because a bare "s" would match unrelated decorators.
    if (kFieldDecorators.contains(last) || whole == "attr.s") {
      return FieldOrder::kFields;
    }
  }
  std::span<const Token> t = L[classLine].tokens;
  // Tokens 0 to 2 are "class", the name and "(", so the first base can be at 3. In "class C(Base,
  // Enum):" the loop tests Base at 3, then Enum at 5, and returns kEnumMembers. A name after "="
  // as in "metaclass=X", or one inside a subscript, is no base and is skipped. The first
  // recognised base decides.
  for (size_t k = 3; k < t.size(); ++k) {
    if (t[k].depth != 1 || t[k].kind != kIdent ||
        !(IsPunct(t[k - 1], "(") || IsPunct(t[k - 1], ","))) {
      continue;
    }
    auto [last, whole] = DottedNameAt(t, k);
    if (kFieldBases.contains(last) || whole.ends_with("models.Model")) {
      return FieldOrder::kFields;
    }
    if (kEnumBases.contains(last)) return FieldOrder::kEnumMembers;
  }
  return FieldOrder::kFree;
}

// Reads the decorator lines (and the comments between them) from *j on and
// folds what they say into one set of flags; *decorated tells whether there
// were any.
DecoratorFlags ReadDecoratorRun(const std::vector<LogicalLine>& L, int* j,
                                int bodyIndent, bool* decorated) {
  const int n = static_cast<int>(L.size());
  DecoratorFlags flags;
  *decorated = false;
  // On return *j is at the line after the run, which may be n, so the caller has to test it again
  // before using it.
  while (*j < n) {
    const LogicalLine& l = L[*j];
    // A comment is skipped only once a decorator has been seen.
    if (l.isComment && *decorated) {
      ++*j;
      continue;
    }
    if (l.IsCode() && l.indent == bodyIndent && !l.tokens.empty() &&
        IsPunct(l.tokens[0], "@")) {
      DecoratorFlags f = ClassifyDecorator(l.tokens);
      // Flags add up over stacked decorators. A decorator that sets none of them still makes the
      // run count as decorated, which later restricts what may follow it.
      flags.property |= f.property;
      flags.setter |= f.setter;
      flags.deleter |= f.deleter;
      flags.overload |= f.overload;
      *decorated = true;
      ++*j;
      continue;
    }
    break;
  }
  return flags;
}

// One member of a class body as ClassifyMember reads it: its key, the
// symbols it claims, what it is, and its lines [first, last] with the line
// after it.
struct MemberShape {
  std::string key;
  std::vector<std::string> symbols;
  MemberMeta meta;
  int last = 0;
  int next = 0;
};

// A "def", "async def" or nested "class" member: the key says which
// accessor a decorated method is.
std::optional<MemberShape> ClassifyDefinition(const std::vector<LogicalLine>& L,
                                              int j, std::string_view name,
                                              bool isClass,
                                              const DecoratorFlags& flags) {
  // The block comes back as a pair: the index of its last line, then the index where scanning goes
  // on.
  auto blk = ScanCompoundBlock(L, j);
  if (!blk) return std::nullopt;
  MemberShape m;
  m.last = blk->first;
  m.next = blk->second;
  const std::string N(name);
  if (isClass) {
    m.key = "class:" + N;
    // A nested class binds the plain name, so it claims the method and accessor symbols as well.
    // That lets a class X overlap with a method X or an assignment to X although their keys
    // differ.
    m.symbols = {m.key, "def:" + N, "prop:" + N, "setter:" + N, "deleter:" + N};
    return m;
  }
  m.meta.isMethod = true;
  m.meta.isOverload = flags.overload;
  // Giving accessors their own keys lets the getter, setter and deleter of one property stand side
  // by side: "@x.setter" over "def x" becomes "setter:x" next to "prop:x", and neither is a
  // duplicate.
  if (flags.setter) {
    m.key = "setter:" + N;
  } else if (flags.deleter) {
    m.key = "deleter:" + N;
  } else if (flags.property) {
    m.key = "prop:" + N;
  } else {
    m.key = "def:" + N;
    // A plain method replaces the whole property of that name, so it claims the accessor symbols
    // too. An accessor claims just its own key, or getter and setter would collide.
    m.symbols = {m.key, "prop:" + N, "setter:" + N, "deleter:" + N};
  }
  if (m.symbols.empty()) m.symbols = {m.key};
  return m;
}

// An "if"/"for"/"try"/"with"/"match"/"while" statement in a class body,
// with its "elif"/"else"/"except"/"finally" clauses; keyed by its header.
std::optional<MemberShape> ClassifyControlFlow(
    std::string_view text, const std::vector<LogicalLine>& L, int j,
    int bodyIndent) {
  std::span<const Token> t = L[j].tokens;
  const int n = static_cast<int>(L.size());
  bool ctrl = false;
  if (t[0].kind == kIdent &&
      (t[0].val == "if" || t[0].val == "for" || t[0].val == "try" ||
       t[0].val == "with" || t[0].val == "match" || t[0].val == "while")) {
    ctrl = true;
  } else if (t.size() >= 2 && IsIdent(t[0], "async") &&
             (IsIdent(t[1], "for") || IsIdent(t[1], "with"))) {
    ctrl = true;
  }
  // The header must end in a colon outside brackets, so the one-line form "if x: y = 1" is
  // refused. This also turns away statements that merely begin with "match" used as an ordinary
  // name.
  if (!ctrl || !IsPunct(t.back(), ":") || t.back().depth != 0) {
    return std::nullopt;
  }
  auto blk = ScanCompoundBlock(L, j);
  if (!blk) return std::nullopt;
  MemberShape m;
  m.last = blk->first;
  m.next = blk->second;
  // Follow-up clauses belong to the statement they continue; split off, an "else" would be a
  // member of its own with no "if". The search uses its own index k, so when no clause follows,
  // m.next still points before the comments in between and they stay free for the next member.
  while (true) {
    int k = m.next;
    while (k < n && !L[k].IsCode()) ++k;
    if (k >= n || L[k].indent != bodyIndent || L[k].tokens.empty()) break;
    std::string_view f = L[k].tokens[0].val;
    if (L[k].tokens[0].kind != kIdent ||
        (f != "elif" && f != "else" && f != "except" && f != "finally")) {
      break;
    }
    auto b2 = ScanCompoundBlock(L, k);
    if (!b2) return std::nullopt;
    m.last = b2->first;
    m.next = b2->second;
  }
  m.meta.isControlFlow = true;
  // The trimmed header text is the identity. Editing the condition therefore yields a different
  // key, seen as one statement removed and another added, and two blocks with the same header in
  // one class are duplicates.
  m.key = "ctrl:" + std::string(strings::TrimASCIISpace(text.substr(
                        L[j].startOff, L[j].endOff - L[j].startOff)));
  m.symbols = {m.key};
  return m;
}

// What the member whose first code line is j is, and where it ends; nullopt
// for a statement the class merge cannot key.
std::optional<MemberShape> ClassifyMember(std::string_view text,
                                          const std::vector<LogicalLine>& L,
                                          int j, int bodyIndent,
                                          const DecoratorFlags& flags,
                                          bool decorated) {
  std::span<const Token> t = L[j].tokens;
  if (t.size() >= 2 && IsIdent(t[0], "def") && t[1].kind == kIdent) {
    return ClassifyDefinition(L, j, t[1].val, false, flags);
  }
  if (t.size() >= 3 && IsIdent(t[0], "async") && IsIdent(t[1], "def") &&
      t[2].kind == kIdent) {
    return ClassifyDefinition(L, j, t[2].val, false, flags);
  }
  if (t.size() >= 2 && IsIdent(t[0], "class") && t[1].kind == kIdent) {
    return ClassifyDefinition(L, j, t[1].val, true, flags);
  }
  // After decorators just a function or a class may follow; anything else refuses the class.
  if (decorated) return std::nullopt;
  MemberShape m;
  m.last = j;
  m.next = j + 1;
  // Tried before control flow, so that "match = 3" becomes an assignment and not a failed "match"
  // statement.
  if (auto nm = MatchSimpleAssignment(t)) {
    const std::string N(*nm);
    m.key = "assign:" + N;
    // The extra symbols make "x = 1" overlap with a method or property x, since they bind the same
    // name.
    m.symbols = {m.key, "def:" + N, "prop:" + N};
    m.meta.isAssign = true;
    return m;
  }
  // A lone "pass" or "..." is keyed by its own text, so a body with two "pass" lines has duplicate
  // keys.
  if (t.size() == 1 && (IsIdent(t[0], "pass") || IsPunct(t[0], "..."))) {
    m.key = "placeholder:" + std::string(t[0].val);
    m.symbols = {m.key};
    return m;
  }
  // Last resort: a statement that is not control flow either, such as a bare call, gives nullopt
  // and the whole class is refused.
  return ClassifyControlFlow(text, L, j, bodyIndent);
}

// Whether a comment line of the body after the class line belongs to no
// member (nor to the docstring).
bool HasUnattachedComment(const std::vector<LogicalLine>& L, int classLine,
                          int docLineEnd,
                          const std::vector<systemsDecl>& members) {
  const int n = static_cast<int>(L.size());
  for (int k = classLine + 1; k < n; ++k) {
    if (!L[k].isComment) continue;
    // Comments up to the end of the docstring were already judged by ReadDocstring.
    if (docLineEnd >= 0 && L[k].startOff < docLineEnd) continue;
    bool inside =
        std::any_of(members.begin(), members.end(), [&](const systemsDecl& m) {
          // The range is half open: m.end is the first offset after the member.
          return L[k].startOff >= m.start && L[k].startOff < m.end;
        });
    if (!inside) return true;
  }
  return false;
}

// Reads the class's docstring, when the first body line j is one, into pc;
// returns the end of the docstring line, or -1 for none.
int ReadDocstring(std::string_view text, const std::vector<LogicalLine>& L,
                  int classLine, int j, ParsedClass* pc) {
  // Exactly one string token counts as a docstring. Adjacent literals that Python would join are
  // more than one token and do not qualify.
  if (L[j].tokens.size() != 1 || L[j].tokens[0].kind != kString) return -1;
  const int classEnd = L[classLine].endOff;
  int start = AttachedCommentStart(text, L, j, classEnd);
  for (int k = classLine + 1; k < j; ++k) {
    // Comments between the class line and the docstring that are not attached to it would have no
    // place in the merged text, so they are flagged for the caller.
    if (L[k].isComment && L[k].startOff < start) pc->hasUnattached = true;
  }
  // The raw text keeps the attached comments and the indentation for output; the trimmed copy is
  // for comparing versions.
  pc->docstringRaw =
      std::string(TrimTrailingLF(text.substr(start, L[j].endOff - start)));
  pc->docstringNorm = std::string(strings::TrimASCIISpace(pc->docstringRaw));
  return L[j].endOff;
}

}  // namespace

// Returns nullopt when the body cannot be split into keyed members. Stray comments and duplicate
// keys do not stop the parse: they are set as flags, and MergeMatchingClass refuses on them.
std::optional<ParsedClass> ParseClassBody(std::string_view in) {
  std::string owned;
  std::string_view text = in;
  // The lexer gets text that ends in a line feed. In that case the text is a view of the local
  // copy, which dies on return, so what goes into the result is copied into strings.
  if (text.empty() || text.back() != '\n') {
    owned = std::string(in) + "\n";
    text = owned;
  }
  auto lexed = LexLogicalLines(text);
  if (!lexed || lexed->empty()) return std::nullopt;
  const std::vector<LogicalLine>& L = *lexed;
  const int n = static_cast<int>(L.size());
  int outer = 0;
  // The first code line sets the outer indent, so a class that is itself indented parses as well.
  for (const LogicalLine& l : L) {
    if (l.IsCode()) {
      outer = l.indent;
      break;
    }
  }
  const std::optional<int> header = FindClassHeader(L, outer);
  if (!header) return std::nullopt;
  ParsedClass pc;
  const int classLine = *header;
  pc.fieldOrder = FieldOrderOf(L, classLine);
  const int classEnd = L[classLine].endOff;
  pc.headerRaw = std::string(TrimTrailingLF(text.substr(0, classEnd)));
  pc.headerNorm = std::string(strings::TrimASCIISpace(pc.headerRaw));
  int j = classLine + 1;
  while (j < n && !L[j].IsCode()) ++j;
  // The first body line must be deeper than the header. Its indent then becomes the one that later
  // members have to share.
  if (j >= n || L[j].indent <= outer) return std::nullopt;
  pc.bodyIndent = L[j].indent;
  // The end of the last piece consumed: header, docstring or previous member. It keeps a member
  // from claiming comments that lie before that point.
  int bound = classEnd;
  const int docLineEnd = ReadDocstring(text, L, classLine, j, &pc);
  if (docLineEnd >= 0) {
    bound = docLineEnd;
    ++j;
  }
  std::unordered_set<std::string> keys;
  int prevEnd = -1;
  bool prevAssignSingle = false;
  while (j < n) {
    if (!L[j].IsCode()) {
      ++j;
      continue;
    }
    if (L[j].indent != pc.bodyIndent) return std::nullopt;
    // Taken before ReadDecoratorRun moves j, so that the member's text starts at the comments
    // above its first decorator and not at the "def" line.
    int start = AttachedCommentStart(text, L, j, bound);
    bool decorated = false;
    const DecoratorFlags flags =
        ReadDecoratorRun(L, &j, pc.bodyIndent, &decorated);
    // The run may have reached the end or a line at another indent, leaving decorators with
    // nothing to decorate.
    if (j >= n || !L[j].IsCode() || L[j].indent != pc.bodyIndent ||
        L[j].tokens.empty()) {
      return std::nullopt;
    }
    std::optional<MemberShape> m =
        ClassifyMember(text, L, j, pc.bodyIndent, flags, decorated);
    if (!m) return std::nullopt;
    systemsDecl d;
    d.key = m->key;
    d.symbols = std::move(m->symbols);
    d.start = start;
    d.end = L[m->last].endOff;
    d.src = std::string(TrimTrailingLF(text.substr(start, d.end - start)));
    d.normSrc = std::string(strings::TrimASCIISpace(d.src));
    bool single = m->meta.isAssign && d.src.find('\n') == std::string::npos;
    // No line feed between the previous end and this start means that two one-line assignments
    // stand directly under each other. One such pair is enough to set the flag, which later
    // suppresses the default blank line between assignments.
    if (single && prevAssignSingle && prevEnd >= 0 &&
        text.substr(prevEnd, start - prevEnd).find('\n') ==
            std::string_view::npos) {
      pc.assignJoinLine = true;
    }
    prevAssignSingle = single;
    prevEnd = d.end;
    d.meta = m->meta;
    // Parsing goes on after a repeated key. Overloads of one method share "def:NAME", so they set
    // this flag too.
    if (!keys.insert(m->key).second) pc.hasDupKeys = true;
    bound = d.end;
    pc.members.push_back(std::move(d));
    j = m->next;
  }
  if (!pc.hasUnattached) {
    pc.hasUnattached =
        HasUnattachedComment(L, classLine, docLineEnd, pc.members);
  }
  return pc;
}

namespace {

// Compares the blocks by key and trimmed source. An edit, an addition and a removal all make the
// maps differ, while a change of order alone does not.
bool ControlFlowChanged(const std::vector<systemsDecl>& a,
                        const std::vector<systemsDecl>& b) {
  auto map = [](const std::vector<systemsDecl>& l) {
    std::unordered_map<std::string, std::string> m;
    for (const systemsDecl& d : l) {
      const auto* meta = std::any_cast<MemberMeta>(&d.meta);
      if (meta && meta->isControlFlow) m[d.key] = d.normSrc;
    }
    return m;
  };
  return map(a) != map(b);
}

// The source includes attached comments, so an assignment with a comment above it counts as
// multi-line here, just like one that spans several lines.
bool IsSingleAssign(const systemsDecl& d) {
  const auto* meta = std::any_cast<MemberMeta>(&d.meta);
  return meta && meta->isAssign && d.src.find('\n') == std::string::npos;
}

bool IsAssign(const systemsDecl& d) {
  const auto* meta = std::any_cast<MemberMeta>(&d.meta);
  return meta && meta->isAssign;
}

// Whether both sides add assignments between the same two members of base,
// where their order is meaning (FieldOrder): either order changes a side's
// constructor or shifts the value of an auto() member, so the merge cannot
// choose one.
bool BothAddFieldsInOneGap(const ParsedClass& b, const ParsedClass& o,
                           const ParsedClass& t) {
  const FieldOrder order = b.fieldOrder;
  // Order matters here only when the three versions agree on the kind of class; otherwise this
  // check does not object.
  if (order == FieldOrder::kFree || o.fieldOrder != order ||
      t.fieldOrder != order) {
    return false;
  }
  std::unordered_map<std::string_view, size_t> in_base;
  // The map's keys are views of base's member keys, so base must outlive it.
  for (size_t i = 0; i < b.members.size(); ++i) {
    in_base.emplace(b.members[i].key, i);
  }
  // Per gap (before base member g): bit 0 an addition, bit 1 one that
  // counts on its place (every field; an enum member that takes auto()).
  auto gaps = [&](const ParsedClass& side) {
    // N base members have N + 1 gaps. With base [x, y] and a side [x, z, y], x sets gap to 1 and z
    // is recorded in out[1]; a field after y lands in out[2].
    std::vector<int> out(b.members.size() + 1, 0);
    size_t gap = 0;
    for (const systemsDecl& d : side.members) {
      if (auto it = in_base.find(d.key); it != in_base.end()) {
        gap = it->second + 1;
      } else if (IsAssign(d)) {
        // An enum member with an explicit value can go in either order, so it is recorded as an
        // addition that does not count on its place.
        const bool counts = order == FieldOrder::kFields ||
                            d.src.find("auto(") != std::string::npos;
        out[gap] |= 1 | (counts ? 2 : 0);
      }
    }
    return out;
  };
  const std::vector<int> go = gaps(o), gt = gaps(t);
  for (size_t g = 0; g < go.size(); ++g) {
    // Both sides must add here, and at least one addition must depend on its place. Ours adding "A
    // = 1" gives 1 and theirs adding "B = auto()" gives 3: bit 0 is in both and bit 1 in one, so
    // the result is true.
    if ((go[g] & gt[g] & 1) != 0 && ((go[g] | gt[g]) & 2) != 0) return true;
  }
  return false;
}

}  // namespace

// Merges three versions of one class, or returns nullopt to refuse. The result is put together
// from a header, a docstring and the merged members, so whatever belongs to none of these has to
// be ruled out first.
std::optional<Decl> MergeMatchingClass(const Decl& base, const Decl& ours,
                                       const Decl& theirs) {
  auto b = ParseClassBody(base.src);
  auto o = ParseClassBody(ours.src);
  auto t = ParseClassBody(theirs.src);
  if (!b || !o || !t) return std::nullopt;
  for (const ParsedClass* p : {&*b, &*o, &*t}) {
    // An unattached comment would vanish from the rebuilt text, and with repeated keys a member
    // could not be matched across versions.
    if (p->hasUnattached || p->hasDupKeys) return std::nullopt;
  }
  // Members are copied verbatim, so versions with different body indents cannot be mixed in one
  // body.
  if (b->bodyIndent != o->bodyIndent || b->bodyIndent != t->bodyIndent) {
    return std::nullopt;
  }
  // Returns an index into v: 0 for base, 1 for ours, 2 for theirs, -1 for a conflict. The same
  // change on both sides gives 1.
  auto choose = [](const std::string& bn, const std::string& on,
                   const std::string& tn) -> int {
    if (on == bn && tn == bn) return 0;
    if (tn == bn) return 1;
    if (on == bn) return 2;
    if (on == tn) return 1;
    return -1;
  };
  const ParsedClass* v[3] = {&*b, &*o, &*t};
  int h = choose(b->headerNorm, o->headerNorm, t->headerNorm);
  int ds = choose(b->docstringNorm, o->docstringNorm, t->docstringNorm);
  if (h < 0 || ds < 0) return std::nullopt;
  // Control flow may change on one side at most; even identical edits on both sides are refused.
  if (ControlFlowChanged(b->members, o->members) &&
      ControlFlowChanged(b->members, t->members)) {
    return std::nullopt;
  }
  if (BothAddFieldsInOneGap(*b, *o, *t)) return std::nullopt;
  declReattachComments(b->members, o->members);
  declReattachComments(b->members, t->members);
  if (declMovedApart(b->members, o->members, t->members)) return std::nullopt;
  auto members = mergeSystemsDecls(b->members, o->members, t->members,
                                   MergeMethodLiterals);
  if (!members) return std::nullopt;
  const std::string& doc = v[ds]->docstringRaw;
  // A header with neither a docstring nor members is not valid Python.
  if (members->empty() && doc.empty()) return std::nullopt;
  std::string out = v[h]->headerRaw + "\n";
  if (!doc.empty()) out += doc + "\n";
  const std::array<ItemGaps, 3> gaps = {ItemGaps(base.src, b->members),
                                        ItemGaps(ours.src, o->members),
                                        ItemGaps(theirs.src, t->members)};
  for (size_t i = 0; i < members->size(); ++i) {
    const systemsDecl& m = (*members)[i];
    // Three outcomes: nullopt refuses the merge, -1 means that no spacing is known and the default
    // below applies, and zero or more is the number of blank lines to write. The first member
    // keeps -1.
    std::optional<int> kept = -1;
    if (i > 0) kept = BlankLinesBetween(gaps, (*members)[i - 1].key, m.key);
    if (!kept) return std::nullopt;
    // By default one blank line separates members, and the docstring from the first member. There
    // is none directly after the header, nor between one-line assignments when base wrote them
    // without one.
    bool blank = true;
    if (i == 0 && doc.empty()) blank = false;
    if (i > 0 && b->assignJoinLine && IsSingleAssign(m) &&
        IsSingleAssign((*members)[i - 1])) {
      blank = false;
    }
    if (*kept >= 0) {
      out.append(*kept, '\n');
    } else if (blank) {
      out += "\n";
    }
    out += TrimTrailingLF(m.src);
    out += "\n";
  }
  out = std::string(TrimTrailingLF(out));
  // The result is parsed again, so text that no longer splits into distinct members is refused
  // instead of returned.
  auto check = ParseClassBody(out);
  if (!check || check->hasDupKeys) return std::nullopt;
  // Fields not set below keep base's values. The offsets are zeroed because the new text has no
  // position in a source file.
  Decl d = base;
  d.isClass = true;
  d.isOverload = false;
  d.src = out;
  d.normSrc = std::string(strings::TrimASCIISpace(out));
  d.start = d.end = 0;
  return d;
}

}  // namespace vn::merge::py
