// Python class bodies (header, docstring and keyed members, merged member by
// member) and the dict-literal merge of function bodies: a function both
// sides changed still merges when each side only changed the entries of the
// same one brace literal.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/literals.h"
#include "contracts/merge/kinds/go_python_proto/python.h"
#include "core/strings/strings.h"

namespace vn::merge::py {
namespace {

std::string_view TrimTrailingLF(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}
std::string_view TrimTrailingSpaceLF(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}
bool IsPunct(const Token& t, std::string_view v) {
  return t.kind == kPunct && t.val == v;
}
bool IsIdent(const Token& t, std::string_view v) {
  return t.kind == kIdent && t.val == v;
}

// The index of the "class NAME(...):" line of a class body whose code starts
// at indent `outer`, past its decorators; nullopt when the body does not
// open with such a header.
std::optional<int> FindClassHeader(const std::vector<LogicalLine>& L,
                                   int outer) {
  const int n = static_cast<int>(L.size());
  int i = 0;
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
  size_t colon = 0;
  for (size_t k = 1; k < c.tokens.size(); ++k) {
    if (c.tokens[k].depth == 0 && IsPunct(c.tokens[k], ":")) {
      colon = k;
      break;
    }
  }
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
  for (int i = 0; i < classLine; ++i) {
    std::span<const Token> t = L[i].tokens;
    if (t.size() < 2 || !IsPunct(t[0], "@")) continue;
    auto [last, whole] = DottedNameAt(t, 1);
    if (kFieldDecorators.contains(last) || whole == "attr.s") {
      return FieldOrder::kFields;
    }
  }
  std::span<const Token> t = L[classLine].tokens;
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
  while (*j < n) {
    const LogicalLine& l = L[*j];
    if (l.isComment && *decorated) {
      ++*j;
      continue;
    }
    if (l.IsCode() && l.indent == bodyIndent && !l.tokens.empty() &&
        IsPunct(l.tokens[0], "@")) {
      DecoratorFlags f = ClassifyDecorator(l.tokens);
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
  auto blk = ScanCompoundBlock(L, j);
  if (!blk) return std::nullopt;
  MemberShape m;
  m.last = blk->first;
  m.next = blk->second;
  const std::string N(name);
  if (isClass) {
    m.key = "class:" + N;
    m.symbols = {m.key, "def:" + N, "prop:" + N, "setter:" + N, "deleter:" + N};
    return m;
  }
  m.meta.isMethod = true;
  m.meta.isOverload = flags.overload;
  if (flags.setter) {
    m.key = "setter:" + N;
  } else if (flags.deleter) {
    m.key = "deleter:" + N;
  } else if (flags.property) {
    m.key = "prop:" + N;
  } else {
    m.key = "def:" + N;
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
  if (!ctrl || !IsPunct(t.back(), ":") || t.back().depth != 0) {
    return std::nullopt;
  }
  auto blk = ScanCompoundBlock(L, j);
  if (!blk) return std::nullopt;
  MemberShape m;
  m.last = blk->first;
  m.next = blk->second;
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
  if (decorated) return std::nullopt;
  MemberShape m;
  m.last = j;
  m.next = j + 1;
  if (auto nm = MatchSimpleAssignment(t)) {
    const std::string N(*nm);
    m.key = "assign:" + N;
    m.symbols = {m.key, "def:" + N, "prop:" + N};
    m.meta.isAssign = true;
    return m;
  }
  if (t.size() == 1 && (IsIdent(t[0], "pass") || IsPunct(t[0], "..."))) {
    m.key = "placeholder:" + std::string(t[0].val);
    m.symbols = {m.key};
    return m;
  }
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
    if (docLineEnd >= 0 && L[k].startOff < docLineEnd) continue;
    bool inside =
        std::any_of(members.begin(), members.end(), [&](const systemsDecl& m) {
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
  if (L[j].tokens.size() != 1 || L[j].tokens[0].kind != kString) return -1;
  const int classEnd = L[classLine].endOff;
  int start = AttachedCommentStart(text, L, j, classEnd);
  for (int k = classLine + 1; k < j; ++k) {
    if (L[k].isComment && L[k].startOff < start) pc->hasUnattached = true;
  }
  pc->docstringRaw =
      std::string(TrimTrailingLF(text.substr(start, L[j].endOff - start)));
  pc->docstringNorm = std::string(strings::TrimASCIISpace(pc->docstringRaw));
  return L[j].endOff;
}

}  // namespace

std::optional<ParsedClass> ParseClassBody(std::string_view in) {
  std::string owned;
  std::string_view text = in;
  if (text.empty() || text.back() != '\n') {
    owned = std::string(in) + "\n";
    text = owned;
  }
  auto lexed = LexLogicalLines(text);
  if (!lexed || lexed->empty()) return std::nullopt;
  const std::vector<LogicalLine>& L = *lexed;
  const int n = static_cast<int>(L.size());
  int outer = 0;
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
  if (j >= n || L[j].indent <= outer) return std::nullopt;
  pc.bodyIndent = L[j].indent;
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
    int start = AttachedCommentStart(text, L, j, bound);
    bool decorated = false;
    const DecoratorFlags flags =
        ReadDecoratorRun(L, &j, pc.bodyIndent, &decorated);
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
    if (single && prevAssignSingle && prevEnd >= 0 &&
        text.substr(prevEnd, start - prevEnd).find('\n') ==
            std::string_view::npos) {
      pc.assignJoinLine = true;
    }
    prevAssignSingle = single;
    prevEnd = d.end;
    d.meta = m->meta;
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
  if (order == FieldOrder::kFree || o.fieldOrder != order ||
      t.fieldOrder != order) {
    return false;
  }
  std::unordered_map<std::string_view, size_t> in_base;
  for (size_t i = 0; i < b.members.size(); ++i) {
    in_base.emplace(b.members[i].key, i);
  }
  // Per gap (before base member g): bit 0 an addition, bit 1 one that
  // counts on its place (every field; an enum member that takes auto()).
  auto gaps = [&](const ParsedClass& side) {
    std::vector<int> out(b.members.size() + 1, 0);
    size_t gap = 0;
    for (const systemsDecl& d : side.members) {
      if (auto it = in_base.find(d.key); it != in_base.end()) {
        gap = it->second + 1;
      } else if (IsAssign(d)) {
        const bool counts = order == FieldOrder::kFields ||
                            d.src.find("auto(") != std::string::npos;
        out[gap] |= 1 | (counts ? 2 : 0);
      }
    }
    return out;
  };
  const std::vector<int> go = gaps(o), gt = gaps(t);
  for (size_t g = 0; g < go.size(); ++g) {
    if ((go[g] & gt[g] & 1) != 0 && ((go[g] | gt[g]) & 2) != 0) return true;
  }
  return false;
}

}  // namespace

std::optional<Decl> MergeMatchingClass(const Decl& base, const Decl& ours,
                                       const Decl& theirs) {
  auto b = ParseClassBody(base.src);
  auto o = ParseClassBody(ours.src);
  auto t = ParseClassBody(theirs.src);
  if (!b || !o || !t) return std::nullopt;
  for (const ParsedClass* p : {&*b, &*o, &*t}) {
    if (p->hasUnattached || p->hasDupKeys) return std::nullopt;
  }
  if (b->bodyIndent != o->bodyIndent || b->bodyIndent != t->bodyIndent) {
    return std::nullopt;
  }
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
  if (members->empty() && doc.empty()) return std::nullopt;
  std::string out = v[h]->headerRaw + "\n";
  if (!doc.empty()) out += doc + "\n";
  const std::array<ItemGaps, 3> gaps = {ItemGaps(base.src, b->members),
                                        ItemGaps(ours.src, o->members),
                                        ItemGaps(theirs.src, t->members)};
  for (size_t i = 0; i < members->size(); ++i) {
    const systemsDecl& m = (*members)[i];
    std::optional<int> kept = -1;
    if (i > 0) kept = BlankLinesBetween(gaps, (*members)[i - 1].key, m.key);
    if (!kept) return std::nullopt;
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
  auto check = ParseClassBody(out);
  if (!check || check->hasDupKeys) return std::nullopt;
  Decl d = base;
  d.isClass = true;
  d.isOverload = false;
  d.src = out;
  d.normSrc = std::string(strings::TrimASCIISpace(out));
  d.start = d.end = 0;
  return d;
}

// ---- dict literals of function bodies ----

namespace {

struct Candidate {
  std::vector<Token> toks;
  int openStart = 0, openEnd = 0, closeStart = 0, closeEnd = 0;
  std::string normToks;
};

struct FuncLits {
  std::vector<Candidate> lits;
  std::string skel;
};

std::optional<FuncLits> ParseFuncForLit(std::string_view text) {
  auto lexed = LexLogicalLines(text);
  if (!lexed || lexed->empty()) return std::nullopt;
  const std::vector<LogicalLine>& L = *lexed;
  const int n = static_cast<int>(L.size());
  int i = 0;
  while (i < n && (!L[i].IsCode() ||
                   (!L[i].tokens.empty() && IsPunct(L[i].tokens[0], "@")))) {
    ++i;
  }
  if (i >= n) return std::nullopt;
  std::span<const Token> h = L[i].tokens;
  bool isDef = (h.size() >= 2 && IsIdent(h[0], "def") && h[1].kind == kIdent) ||
               (h.size() >= 3 && IsIdent(h[0], "async") &&
                IsIdent(h[1], "def") && h[2].kind == kIdent);
  if (!isDef) return std::nullopt;
  size_t k = 0;
  while (k < h.size() && !(h[k].depth == 0 && IsPunct(h[k], "("))) ++k;
  if (k >= h.size()) return std::nullopt;
  while (k < h.size() && !(h[k].depth == 0 && IsPunct(h[k], ")"))) ++k;
  if (k >= h.size()) return std::nullopt;
  while (k < h.size() && !(h[k].depth == 0 && IsPunct(h[k], ":"))) ++k;
  if (k >= h.size()) return std::nullopt;
  FuncLits out;
  auto scan = [&](std::span<const Token> t, size_t from) {
    for (size_t a = from; a < t.size(); ++a) {
      if (!IsPunct(t[a], "{")) continue;
      size_t b = a + 1;
      while (b < t.size() && !(IsPunct(t[b], "}") && t[b].depth == t[a].depth))
        ++b;
      if (b >= t.size()) return false;
      Candidate c;
      c.toks.assign(t.begin() + a, t.begin() + b + 1);
      c.openStart = t[a].start;
      c.openEnd = t[a].end;
      c.closeStart = t[b].start;
      c.closeEnd = t[b].end;
      c.normToks = NormalizeTokens(t, a + 1, b);
      out.lits.push_back(std::move(c));
      a = b;
    }
    return true;
  };
  if (!scan(h, k + 1)) return std::nullopt;
  for (int j = i + 1; j < n; ++j) {
    if (!L[j].IsCode()) continue;
    if (L[j].indent <= L[i].indent) return std::nullopt;
    if (!scan(L[j].tokens, 0)) return std::nullopt;
  }
  if (out.lits.empty()) return std::nullopt;
  int prev = 0;
  for (const Candidate& c : out.lits) {
    if (c.openStart < prev || c.closeStart < c.openEnd) return std::nullopt;
    out.skel += text.substr(prev, c.openEnd - prev);
    prev = c.closeStart;
  }
  out.skel += text.substr(prev);
  out.skel = std::string(TrimTrailingSpaceLF(out.skel));
  return out;
}

bool HasCommentInsideLit(std::string_view text, const Candidate& c) {
  for (size_t i = 1; i < c.toks.size(); ++i) {
    std::string_view gap =
        text.substr(c.toks[i - 1].end, c.toks[i].start - c.toks[i - 1].end);
    if (gap.find('#') != std::string_view::npos) return true;
  }
  return false;
}

std::optional<int64_t> ParseIntLiteral(std::string_view s) {
  if (s.find_first_of(".eEjJ") != std::string_view::npos) return std::nullopt;
  std::string d;
  for (char c : s) {
    if (c != '_') d.push_back(c);
  }
  int base = 10;
  size_t i = 0;
  if (d.size() > 1 && d[0] == '0') {
    char p = static_cast<char>(d[1] | 0x20);
    if (p == 'x') {
      base = 16;
      i = 2;
    } else if (p == 'o') {
      base = 8;
      i = 2;
    } else if (p == 'b') {
      base = 2;
      i = 2;
    } else {
      base = 8;
      i = 1;
    }
  }
  if (i >= d.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < d.size(); ++i) {
    char c = d[i];
    int dv;
    if (c >= '0' && c <= '9') {
      dv = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      dv = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (dv >= base) return std::nullopt;
    if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - dv) /
                base) {
      return std::nullopt;
    }
    v = v * base + dv;
  }
  return static_cast<int64_t>(v);
}

std::optional<std::string> CanonicalStringKey(std::string_view s) {
  bool bytes = false, raw = false;
  size_t i = 0;
  while (i < s.size() && s[i] != '\'' && s[i] != '"') {
    char l = static_cast<char>(s[i] | 0x20);
    if (l == 'b') {
      bytes = true;
    } else if (l == 'r') {
      raw = true;
    } else if (l != 'u') {
      return std::nullopt;
    }
    ++i;
  }
  std::string_view q = s.substr(i);
  if (q.empty()) return std::nullopt;
  char quote = q[0];
  std::string_view val;
  std::string tq(3, quote);
  if (q.size() > 5 && q.starts_with(tq) && q.ends_with(tq)) {
    val = q.substr(3, q.size() - 6);
  } else {
    if (q.size() < 2 || q.back() != quote) return std::nullopt;
    val = q.substr(1, q.size() - 2);
  }
  std::string v;
  if (raw) {
    if (val.find('\\') != std::string_view::npos) return std::nullopt;
    v = std::string(val);
  } else {
    for (size_t k = 0; k < val.size(); ++k) {
      if (val[k] != '\\') {
        v.push_back(val[k]);
        continue;
      }
      if (k + 1 >= val.size()) return std::nullopt;
      char e = val[++k];
      switch (e) {
        case '"':
        case '\'':
        case '\\':
          v.push_back(e);
          break;
        case '0':
          v.push_back('\0');
          break;
        case 'a':
          v.push_back('\a');
          break;
        case 'b':
          v.push_back('\b');
          break;
        case 'f':
          v.push_back('\f');
          break;
        case 'n':
          v.push_back('\n');
          break;
        case 'r':
          v.push_back('\r');
          break;
        case 't':
          v.push_back('\t');
          break;
        case 'v':
          v.push_back('\v');
          break;
        default:
          return std::nullopt;
      }
    }
  }
  return (bytes ? "bytes:" : "str:") + v;
}

std::optional<std::string> StaticDictKey(std::span<const Token> t, size_t a,
                                         size_t b) {
  size_t n = b - a;
  if (n == 1 && t[a].kind == kNumber) {
    auto v = ParseIntLiteral(t[a].val);
    if (!v) return std::nullopt;
    return "int:" + std::to_string(*v);
  }
  if (n == 2 && IsPunct(t[a], "-") && t[a + 1].kind == kNumber) {
    auto v = ParseIntLiteral(t[a + 1].val);
    if (!v) return std::nullopt;
    return "int:" + std::to_string(-*v);
  }
  if (n == 1 && IsIdent(t[a], "True")) return "int:1";
  if (n == 1 && IsIdent(t[a], "False")) return "int:0";
  if (n == 1 && IsIdent(t[a], "None")) return "none";
  if (n == 1 && t[a].kind == kString) return CanonicalStringKey(t[a].val);
  return std::nullopt;
}

struct Entries {
  std::vector<keyedLitEntry> entries;
  bool trailingComma = false;
};

std::optional<Entries> ExtractDictEntries(std::string_view text,
                                          const Candidate& c) {
  Entries out;
  std::span<const Token> t = c.toks;
  if (t.size() == 2) return out;
  const int level = t[0].depth + 1;
  size_t first = 1;
  const size_t close = t.size() - 1;
  while (first < close) {
    size_t e = first;
    while (e < close && !(t[e].depth == level && IsPunct(t[e], ","))) ++e;
    if (e == first) return std::nullopt;
    // piece [first, e)
    if (IsPunct(t[first], "*") || IsPunct(t[first], "**")) return std::nullopt;
    size_t colon = 0;
    bool found = false;
    for (size_t k = first; k < e; ++k) {
      if (t[k].depth != level) continue;
      if (IsIdent(t[k], "for")) return std::nullopt;
      if (!found && IsPunct(t[k], ":")) {
        colon = k;
        found = true;
      }
    }
    if (!found || colon == first || colon + 1 == e) return std::nullopt;
    auto key = StaticDictKey(t, first, colon);
    if (!key) return std::nullopt;
    keyedLitEntry en;
    en.key = *key;
    en.normVal = NormalizeTokens(t, colon + 1, e);
    en.raw =
        extractEntryRawPreservingIndent(text, t[first].start, t[e - 1].end);
    out.entries.push_back(std::move(en));
    if (e < close) {
      if (e + 1 == close) {
        out.trailingComma = true;
        break;
      }
      first = e + 1;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> MergeFuncBodyLiterals(std::string_view base,
                                                 std::string_view ours,
                                                 std::string_view theirs) {
  auto b = ParseFuncForLit(base);
  auto o = ParseFuncForLit(ours);
  auto t = ParseFuncForLit(theirs);
  if (!b || !o || !t) return std::nullopt;
  if (b->lits.size() != o->lits.size() || b->lits.size() != t->lits.size()) {
    return std::nullopt;
  }
  if (o->skel != b->skel || t->skel != b->skel) return std::nullopt;
  int po = -1, pt = -1;
  for (size_t i = 0; i < b->lits.size(); ++i) {
    if (o->lits[i].normToks != b->lits[i].normToks) {
      if (po >= 0) return std::nullopt;
      po = static_cast<int>(i);
    }
    if (t->lits[i].normToks != b->lits[i].normToks) {
      if (pt >= 0) return std::nullopt;
      pt = static_cast<int>(i);
    }
  }
  if (po < 0 || po != pt) return std::nullopt;
  const Candidate& bc = b->lits[po];
  const Candidate& oc = o->lits[po];
  const Candidate& tc = t->lits[po];
  if (HasCommentInsideLit(base, bc) || HasCommentInsideLit(ours, oc) ||
      HasCommentInsideLit(theirs, tc)) {
    return std::nullopt;
  }
  auto be = ExtractDictEntries(base, bc);
  auto oe = ExtractDictEntries(ours, oc);
  auto te = ExtractDictEntries(theirs, tc);
  if (!be || !oe || !te) return std::nullopt;
  auto merged = mergeKeyedEntries3(be->entries, oe->entries, te->entries);
  if (!merged) return std::nullopt;
  auto interior = [](std::string_view s, const Candidate& c) {
    return s.substr(c.openEnd, c.closeStart - c.openEnd);
  };
  bool multiline = interior(base, bc).find('\n') != std::string_view::npos ||
                   interior(ours, oc).find('\n') != std::string_view::npos ||
                   interior(theirs, tc).find('\n') != std::string_view::npos;
  bool comma = !be->entries.empty() ? be->trailingComma
                                    : (oe->trailingComma || te->trailingComma);
  auto firstTok = [](const Candidate& c) {
    return c.toks.size() > 2 ? c.toks[1].start : -1;
  };
  LiteralIndent ind = detectLiteralIndent(
      {base, ours, theirs}, {firstTok(bc), firstTok(oc), firstTok(tc)},
      {bc.openStart, oc.openStart, tc.openStart},
      {bc.closeStart, oc.closeStart, tc.closeStart}, "    ");
  std::string text(base.substr(0, bc.openEnd));
  text += renderKeyedLiteralInterior(*merged, multiline, comma, ind.entry,
                                     ind.close, interior(base, bc));
  text += base.substr(bc.closeStart);
  auto check = ParseFuncForLit(text);
  if (!check || check->lits.size() != b->lits.size() ||
      check->skel != b->skel) {
    return std::nullopt;
  }
  auto ce = ExtractDictEntries(text, check->lits[po]);
  if (!ce || ce->entries.size() != merged->size()) return std::nullopt;
  std::unordered_set<std::string> seen;
  for (const keyedLitEntry& e : ce->entries) {
    if (!seen.insert(e.key).second) return std::nullopt;
  }
  return text;
}

std::optional<systemsDecl> MergeMethodLiterals(const systemsDecl& base,
                                               const systemsDecl& ours,
                                               const systemsDecl& theirs) {
  for (const systemsDecl* d : {&base, &ours, &theirs}) {
    const auto* meta = std::any_cast<MemberMeta>(&d->meta);
    if (!meta || !meta->isMethod) return std::nullopt;
  }
  // A method's text is indented; the literal parser reads it as it stands.
  auto m = MergeFuncBodyLiterals(base.src, ours.src, theirs.src);
  if (!m) return std::nullopt;
  systemsDecl out = base;
  out.src = *m;
  out.normSrc = normalizeSystemsSrc(*m);
  return out;
}

}  // namespace vn::merge::py
