// Fortran (.f and .for in fixed source form, .f90 in free form): a block of
// use statements, then program units (modules, programs, subroutines and
// functions) keyed by kind and name. A module both sides changed merges
// again inside: its uses, its declarations and the subprograms after
// its contains line. The lexer joins continued lines and proves strings,
// brackets and blocks close.
#include "contracts/merge/kinds/script/fortran.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
// Its own namespace: the unity build puts several kinds in one unit.
namespace fortran_kind {
namespace {

bool IsFixedForm(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view base =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(base.substr(dot));
  for (char& c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".f" || ext == ".for";
}

bool FixedComment(std::string_view line) {
  return !line.empty() && (line[0] == 'c' || line[0] == 'C' || line[0] == 'd' ||
                           line[0] == 'D' || line[0] == '*');
}

bool FLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool FDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Lower(std::string_view s) {
  std::string o(s);
  for (char& c : o) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return o;
}

namespace {

// Whether v is the lower-case word w in any case.
bool SameWord(std::string_view v, std::string_view w) {
  if (v.size() != w.size()) return false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != w[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWord(const FToken& t, std::string_view w) {
  return t.kind == kFWord && SameWord(t.val, w);
}

size_t Prefix(std::span<const FToken> t) {
  if (!t.empty() && t[0].kind == kFNumber) return 1;
  if (t.size() >= 2 && t[0].kind == kFWord && t[1].kind == kFPunct &&
      t[1].val == ":") {
    return 2;
  }
  return 0;
}

namespace {

// Whether the statement ends a block.
bool EndStmt(std::span<const FToken> t) {
  size_t p = Prefix(t);
  if (p >= t.size() || t[p].kind != kFWord) return false;
  static constexpr std::string_view kJoined[] = {
      "endmodule",    "endprogram",  "endsubroutine", "endfunction",
      "endinterface", "enddo",       "endselect",     "endblock",
      "endassociate", "endcritical", "endenum",       "endtype",
      "endif",        "endwhere",    "endforall",     "endsubmodule"};
  std::string_view w = t[p].val;
  if (SameWord(w, "end")) return true;
  for (std::string_view j : kJoined) {
    if (SameWord(w, j)) return true;
  }
  return false;
}

struct UnitHeader {
  std::string kind, name;
};

std::optional<UnitHeader> UnitHead(std::span<const FToken> t) {
  size_t p = Prefix(t);
  if (t.size() < p + 2) return std::nullopt;
  if (IsWord(t[p], "module")) {
    if (t[p + 1].kind == kFWord && !SameWord(t[p + 1].val, "procedure")) {
      return UnitHeader{"module", Lower(t[p + 1].val)};
    }
    return std::nullopt;
  }
  if (IsWord(t[p], "program")) {
    if (t[p + 1].kind == kFWord) {
      return UnitHeader{"program", Lower(t[p + 1].val)};
    }
    return std::nullopt;
  }
  for (size_t i = p; i + 1 < t.size(); ++i) {
    const FToken& k = t[i];
    if (k.kind != kFWord || k.depth != 0 ||
        (!SameWord(k.val, "subroutine") && !SameWord(k.val, "function"))) {
      continue;
    }
    if (i > p && IsWord(t[i - 1], "end")) return std::nullopt;
    if (t[i + 1].kind == kFWord) {
      return UnitHeader{Lower(k.val), Lower(t[i + 1].val)};
    }
  }
  return std::nullopt;
}

// UnitHead without its names.
bool IsUnitHead(std::span<const FToken> t) {
  size_t p = Prefix(t);
  if (t.size() < p + 2) return false;
  if (IsWord(t[p], "module")) {
    return t[p + 1].kind == kFWord && !SameWord(t[p + 1].val, "procedure");
  }
  if (IsWord(t[p], "program")) return t[p + 1].kind == kFWord;
  for (size_t i = p; i + 1 < t.size(); ++i) {
    const FToken& k = t[i];
    if (k.kind != kFWord || k.depth != 0 ||
        (!SameWord(k.val, "subroutine") && !SameWord(k.val, "function"))) {
      continue;
    }
    if (i > p && IsWord(t[i - 1], "end")) return false;
    if (t[i + 1].kind == kFWord) return true;
  }
  return false;
}

int BlockDelta(std::span<const FToken> t) {
  if (EndStmt(t)) return -1;
  if (IsUnitHead(t)) return 1;
  size_t p = Prefix(t);
  if (p >= t.size() || t[p].kind != kFWord) return 0;
  std::string_view w = t[p].val;
  const FToken* second = p + 1 < t.size() ? &t[p + 1] : nullptr;
  if (SameWord(w, "do"))
    return second != nullptr && second->kind == kFNumber ? 0 : 1;
  if (SameWord(w, "if")) return IsWord(t.back(), "then") ? 1 : 0;
  if (SameWord(w, "enum") || SameWord(w, "block") || SameWord(w, "critical") ||
      SameWord(w, "associate") || SameWord(w, "interface") ||
      SameWord(w, "submodule")) {
    return 1;
  }
  // An abstract interface block closes with "end interface" too.
  if (SameWord(w, "abstract")) {
    return second != nullptr && IsWord(*second, "interface") ? 1 : 0;
  }
  if (SameWord(w, "type")) {
    if (second == nullptr || second->val == "(") return 0;
    // A type guard of a select type construct opens nothing.
    if (IsWord(*second, "is") && p + 2 < t.size() && t[p + 2].val == "(") {
      return 0;
    }
    return 1;
  }
  if (SameWord(w, "where") || SameWord(w, "forall")) {
    for (size_t i = p + 1; i < t.size(); ++i) {
      if (t[i].kind == kFPunct && t[i].val == ")" && t[i].depth == t[p].depth) {
        return i + 1 == t.size() ? 1 : 0;
      }
    }
    return 0;
  }
  if (SameWord(w, "select") && second != nullptr &&
      (SameWord(second->val, "case") || SameWord(second->val, "type") ||
       SameWord(second->val, "rank"))) {
    return 1;
  }
  return 0;
}

// The lines of text, or nullopt when a string, bracket or block does not
// close.
std::optional<Lexed> LexLines(std::string_view s, bool fixed) {
  Lexed lexed;
  lexed.lines = scriptSplitLines(s);
  const std::vector<scriptLineSpan>& lines = lexed.lines;
  std::vector<LogicalLine>& out = lexed.ll;
  std::vector<FToken>& toks = lexed.tokens;
  toks.reserve(s.size() / 4);
  // Each logical line's tokens (first, count), viewed once all stand.
  std::vector<std::pair<size_t, size_t>> spans;
  std::string brackets;
  const int n = static_cast<int>(lines.size());
  for (int i = 0; i < n;) {
    if (fixed && FixedComment(lines[i].text)) {
      ++i;
      continue;
    }
    LogicalLine ll;
    ll.startLine = i;
    ll.depth0 = static_cast<int>(brackets.size());
    const size_t first_token = toks.size();
    bool continuation = false;
    for (;;) {
      const scriptLineSpan& ln = lines[i];
      size_t p = ln.start;
      const size_t e = ln.start + ln.text.size();
      if (continuation) {
        while (p < e && (s[p] == ' ' || s[p] == '\t')) ++p;
        if (p < e && s[p] == '&') ++p;
      }
      bool more = false;
      while (p < e) {
        char c = s[p];
        size_t from = p;
        auto emit = [&](FKind k, size_t to, int depth) {
          FToken& t = toks.emplace_back();
          t.kind = k;
          t.val = s.substr(from, to - from);
          t.depth = depth;
        };
        const int depth = static_cast<int>(brackets.size());
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
          ++p;
        } else if (c == '!') {
          break;
        } else if (c == '&' && !fixed && [&] {
                     std::string_view rest =
                         encoding::TrimSpace(s.substr(p + 1, e - p - 1));
                     return rest.empty() || rest[0] == '!';
                   }()) {
          more = true;
          break;
        } else if (c == '"' || c == '\'') {
          size_t q = p + 1;
          for (;;) {
            if (q >= e) return std::nullopt;
            if (s[q] == c) {
              if (q + 1 < e && s[q + 1] == c) {
                q += 2;
                continue;
              }
              ++q;
              break;
            }
            ++q;
          }
          emit(kFString, q, depth);
          p = q;
        } else if (c == '(' || c == '[') {
          emit(kFPunct, p + 1, depth);
          brackets.push_back(c == '(' ? ')' : ']');
          ++p;
        } else if (c == ')' || c == ']') {
          if (brackets.empty() || brackets.back() != c) return std::nullopt;
          brackets.pop_back();
          emit(kFPunct, p + 1, depth - 1);
          ++p;
        } else if (FDigit(c)) {
          size_t q = p;
          while (q < e &&
                 (FDigit(s[q]) || s[q] == '.' || s[q] == 'd' || s[q] == 'D' ||
                  s[q] == 'e' || s[q] == 'E' || s[q] == '_')) {
            ++q;
          }
          emit(kFNumber, q, depth);
          p = q;
        } else if (FLetter(c)) {
          size_t q = p;
          while (q < e && (FLetter(s[q]) || FDigit(s[q]))) ++q;
          emit(kFWord, q, depth);
          p = q;
        } else {
          static constexpr std::string_view kOps[] = {
              "**", "::", "/=", "<=", "==", ">=", "=>"};
          size_t len =
              std::max<size_t>(1, scriptOpLength(s.substr(p, e - p), kOps));
          emit(kFPunct, p + len, depth);
          p += len;
        }
      }
      if (!more || i + 1 >= n) break;
      ++i;
      continuation = true;
    }
    ll.endLine = i;
    ++i;
    if (toks.size() > first_token) {
      out.push_back(ll);
      spans.emplace_back(first_token, toks.size() - first_token);
    }
  }
  if (!brackets.empty()) return std::nullopt;
  int sum = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    LogicalLine& l = out[i];
    l.tokens =
        std::span<const FToken>(toks).subspan(spans[i].first, spans[i].second);
    l.delta = BlockDelta(l.tokens);
    sum += l.delta;
    if (sum < 0) return std::nullopt;
  }
  if (sum != 0) return std::nullopt;
  return lexed;
}

struct FortranFile {
  std::string useRaw;
  std::vector<systemsDecl> uses;
  int bodyOffset = 0;
  std::vector<systemsDecl> decls;
  std::string footer;
  bool hasImperative = false, hasFloat = false, hasDupUse = false,
       hasDupDecl = false;
};

Run WholeRun(std::string_view s, const Lexed& lx) {
  return {s, &lx, 0, lx.ll.size(), 0, static_cast<int>(lx.lines.size())};
}

// The text of physical lines [a, b] without the last line feed.
std::string_view LinesText(std::string_view s,
                           const std::vector<scriptLineSpan>& lines, int a,
                           int b) {
  int from = lines[a].start;
  int to = lines[b].start + static_cast<int>(lines[b].text.size());
  return s.substr(from, to - from);
}

bool IsUse(const LogicalLine& l) {
  size_t p = Prefix(l.tokens);
  return l.tokens.size() >= p + 2 && IsWord(l.tokens[p], "use");
}

// A free-form comment line; a fixed-form one ("C" in the first column) is
// told by the parsers, which know the form.
bool FortranCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return !t.empty() && t[0] == '!';
}

// The use block that begins the run's logical lines up to limit: its items,
// and the index of the first line after it.
size_t ReadUses(const Run& r, size_t limit, bool fixed,
                std::vector<systemsDecl>& uses, std::string& raw,
                bool& floating, bool& dup) {
  auto comment = [fixed](std::string_view line) {
    std::string_view t = encoding::TrimSpace(line);
    return (!t.empty() && t[0] == '!') || (fixed && FixedComment(line));
  };
  const std::vector<scriptLineSpan>& lines = r.lines();
  std::unordered_set<std::string> keys;
  size_t k = r.k0;
  int floor = r.l0, first = -1;
  for (; k < limit && IsUse(r.at(k)); ++k) {
    const LogicalLine& l = r.at(k);
    AttachedStart at =
        scriptAttachLeadingComments(lines, l.startLine, floor, comment);
    floating |= at.stray;
    if (first < 0) first = at.start;
    std::string key =
        "use:" +
        Lower(scriptNormSpaces(LinesText(r.s, lines, l.startLine, l.endLine)));
    dup |= !keys.insert(key).second;
    uses.push_back(ScriptItem(r.s, lines, at.start, l.endLine, key));
    floor = l.endLine + 1;
  }
  if (k > r.k0) {
    int from = lines[first].start;
    raw = std::string(r.s.substr(from, lines[r.at(k - 1).endLine].end - from));
  }
  return k;
}

void ReadModuleBody(const Run& body, bool fixed, ModuleParts& m);

// The program units of the run from logical line k on, gap the first
// physical line not yet taken; false when a unit does not end in the run.
bool ReadUnits(const Run& r, size_t k, int gap, bool fixed, FortranFile& f) {
  const std::vector<scriptLineSpan>& lines = r.lines();
  auto comment = [fixed](std::string_view line) {
    std::string_view t = encoding::TrimSpace(line);
    return (!t.empty() && t[0] == '!') || (fixed && FixedComment(line));
  };
  std::unordered_set<std::string> keys;
  // A line outside every program unit stops the structural merge, but the
  // units after it are still read: the duplicate count must see them all.
  while (k < r.k1) {
    const LogicalLine& head = r.at(k);
    auto unit = UnitHead(head.tokens);
    if (!unit) {
      f.hasImperative = true;
      gap = head.endLine + 1;
      ++k;
      continue;
    }
    int depth = 1;
    size_t e = k + 1;
    for (; e < r.k1; ++e) {
      depth += r.at(e).delta;
      if (depth == 0) break;
    }
    if (e >= r.k1) return false;
    const LogicalLine& end = r.at(e);
    AttachedStart at =
        scriptAttachLeadingComments(lines, head.startLine, gap, comment);
    f.hasFloat |= at.stray;
    std::string key = unit->kind + ":" + unit->name;
    f.hasDupDecl |= !keys.insert(key).second;
    systemsDecl d = ScriptItem(r.s, lines, at.start, end.endLine, key, {key});
    if (unit->kind == "module") {
      ModuleMeta m;
      m.headerLine = std::string(buildTrimRightBlanks(
          LinesText(r.s, lines, head.startLine, head.endLine)));
      m.headerNorm = Lower(scriptNormSpaces(m.headerLine));
      m.endLineText = std::string(buildTrimRightBlanks(
          LinesText(r.s, lines, end.startLine, end.endLine)));
      m.relHeaderStart = lines[head.startLine].start - d.start;
      m.relBodyStart = lines[head.endLine].end - d.start;
      m.relEndStart = lines[end.startLine].start - d.start;
      m.fixed = fixed;
      // With no bracket open where the body starts or ends, the body
      // lexes alone into the very lines it has here.
      if (r.at(k + 1).depth0 == 0 && end.depth0 == 0) {
        auto parts = std::make_shared<ModuleParts>();
        ReadModuleBody({r.s, r.lx, k + 1, e, head.endLine + 1, end.startLine},
                       fixed, *parts);
        m.parts = std::move(parts);
      }
      d.meta = std::move(m);
    }
    f.decls.push_back(std::move(d));
    gap = end.endLine + 1;
    k = e + 1;
  }
  if (gap < r.l1 && !f.hasImperative) {
    int from = lines[gap].start;
    std::string_view rest = r.s.substr(from, r.End() - from);
    if (!encoding::TrimSpace(rest).empty()) f.footer = std::string(rest);
  }
  return true;
}

bool ParseTop(std::string_view s, bool fixed, FortranFile& f) {
  auto lx = LexLines(s, fixed);
  if (!lx) return false;
  if (lx->lines.empty()) return true;
  Run r = WholeRun(s, *lx);
  size_t k =
      ReadUses(r, r.k1, fixed, f.uses, f.useRaw, f.hasFloat, f.hasDupUse);
  int gap = 0;
  if (k > 0) {
    gap = lx->ll[k - 1].endLine + 1;
    f.bodyOffset = lx->lines[lx->ll[k - 1].endLine].end;
  }
  return ReadUnits(r, k, gap, fixed, f);
}

// Reads a module's body (a run that lexes alone) into m.
void ReadModuleBody(const Run& body, bool fixed, ModuleParts& m) {
  m.reads = true;
  if (body.l0 >= body.l1) return;
  const std::vector<scriptLineSpan>& lines = body.lines();
  size_t contains = body.k1;
  int depth = 0;
  for (size_t k = body.k0; k < body.k1; ++k) {
    const auto& t = body.at(k).tokens;
    if (depth == 0 && t.size() == 1 && IsWord(t[0], "contains")) {
      contains = k;
      break;
    }
    depth += body.at(k).delta;
  }
  m.hasContains = contains < body.k1;
  size_t k = ReadUses(body, contains, fixed, m.uses, m.useRaw, m.hasFloat,
                      m.hasDupUse);
  int from =
      k > body.k0 ? lines[body.at(k - 1).endLine].end : lines[body.l0].start;
  int to =
      m.hasContains ? lines[body.at(contains).startLine].start : body.End();
  if (to > from) m.specRest = std::string(body.s.substr(from, to - from));
  m.scopeNames = ScopeNames(body, k, contains);
  if (!m.hasContains) return;
  const LogicalLine& c = body.at(contains);
  m.containsLn = std::string(
      buildTrimRightBlanks(LinesText(body.s, lines, c.startLine, c.endLine)));
  // The subprograms read as a text of their own: it lexes alone only when
  // no bracket is open at the contains line, and holds no use statement.
  if (c.tokens[0].depth != 0 ||
      (contains + 1 < body.k1 && IsUse(body.at(contains + 1)))) {
    m.reads = false;
    return;
  }
  FortranFile sub;
  if (!ReadUnits(
          {body.s, body.lx, contains + 1, body.k1, c.endLine + 1, body.l1},
          contains + 1, c.endLine + 1, fixed, sub) ||
      sub.hasImperative) {
    m.reads = false;
    return;
  }
  m.subprogs = std::move(sub.decls);
  m.footer = std::move(sub.footer);
  m.hasFloat |= sub.hasFloat;
  m.hasDupSub = sub.hasDupDecl;
}

}  // namespace

const ModuleParts* BodyOf(const systemsDecl& d, const ModuleMeta& m,
                          ModuleParts& own) {
  if (m.parts) return m.parts->reads ? m.parts.get() : nullptr;
  std::string_view body = std::string_view(d.src).substr(
      m.relBodyStart, m.relEndStart - m.relBodyStart);
  auto lx = LexLines(body, m.fixed);
  if (!lx) return nullptr;
  ReadModuleBody(WholeRun(body, *lx), m.fixed, own);
  return own.reads ? &own : nullptr;
}

namespace {

std::optional<std::string> MergeLines(std::string_view b, std::string_view o,
                                      std::string_view t) {
  diffutil::Merge3Result r =
      diffutil::Merge3WithHunks(b, o, t, "ours", "theirs");
  if (!r.hunks.empty()) return std::nullopt;
  return std::move(r.merged);
}

std::string_view TrimFeeds(std::string_view s, bool leading) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  while (leading && !s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

std::optional<systemsDecl> MergeModule(const systemsDecl& b,
                                       const systemsDecl& o,
                                       const systemsDecl& t) {
  const auto* mb = std::any_cast<ModuleMeta>(&b.meta);
  const auto* mo = std::any_cast<ModuleMeta>(&o.meta);
  const auto* mt = std::any_cast<ModuleMeta>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr ||
      mo->headerNorm != mb->headerNorm || mt->headerNorm != mb->headerNorm) {
    return std::nullopt;
  }
  auto lead = MergeLines(std::string_view(b.src).substr(0, mb->relHeaderStart),
                         std::string_view(o.src).substr(0, mo->relHeaderStart),
                         std::string_view(t.src).substr(0, mt->relHeaderStart));
  if (!lead) return std::nullopt;
  ModuleParts own_b, own_o, own_t;
  auto body = [](const systemsDecl& d, const ModuleMeta& m,
                 ModuleParts& own) -> const ModuleParts* {
    if (m.relBodyStart > m.relEndStart) return nullptr;
    const ModuleParts* p = BodyOf(d, m, own);
    if (p == nullptr || p->hasFloat || p->hasDupUse || p->hasDupSub) {
      return nullptr;
    }
    return p;
  };
  const ModuleParts* bp = body(b, *mb, own_b);
  const ModuleParts* op = body(o, *mo, own_o);
  const ModuleParts* tp = body(t, *mt, own_t);
  if (bp == nullptr || op == nullptr || tp == nullptr ||
      op->hasContains != bp->hasContains ||
      tp->hasContains != bp->hasContains) {
    return std::nullopt;
  }
  const ModuleParts &pb = *bp, &po = *op, &pt = *tp;
  auto uses = ScriptMergeBlockItems({pb.useRaw, po.useRaw, pt.useRaw}, pb.uses,
                                    po.uses, pt.uses);
  if (!uses) return std::nullopt;
  auto spec = MergeLines(pb.specRest, po.specRest, pt.specRest);
  if (!spec) return std::nullopt;
  auto subs = mergeDeclsWithAttached(pb.subprogs, po.subprogs, pt.subprogs,
                                     CommentsReturn(FortranCommentLine));
  if (!subs) return std::nullopt;
  auto footer = MergeLines(pb.footer, po.footer, pt.footer);
  if (!footer) return std::nullopt;
  std::string s = std::move(*lead);
  s += mb->headerLine + "\n";
  if (!encoding::TrimSpace(*uses).empty()) {
    s += std::string(TrimFeeds(*uses, false)) + "\n";
  }
  if (!encoding::TrimSpace(*spec).empty()) {
    s += std::string(TrimFeeds(*spec, true)) + "\n";
  }
  if (pb.hasContains) {
    s += pb.containsLn + "\n";
    if (!subs->empty()) s += scriptJoinDecls(*subs, "\n\n");
    if (!encoding::TrimSpace(*footer).empty()) {
      s += std::string(TrimFeeds(*footer, false)) + "\n";
    }
  }
  s += mb->endLineText + "\n";
  if (!LexLines(s, mb->fixed)) return std::nullopt;
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.src = std::move(s);
  out.normSrc = normalizeSystemsSrc(out.src);
  return out;
}

// A module's subprograms, for the frame's check of its line merge.
bool ModuleMembers(const systemsDecl& d, std::vector<systemsDecl>& out) {
  const auto* m = std::any_cast<ModuleMeta>(&d.meta);
  if (m == nullptr || m->relBodyStart > m->relEndStart ||
      m->relEndStart > static_cast<int>(d.src.size())) {
    return false;
  }
  ModuleParts own;
  const ModuleParts* p = BodyOf(d, *m, own);
  if (p == nullptr) return false;
  out = p == &own ? std::move(own.subprogs) : p->subprogs;
  return true;
}

bool ParseFortran(std::string_view text, std::string_view path,
                  ScriptParsed& out) {
  FortranFile f;
  if (!ParseTop(text, IsFixedForm(path), f)) return false;
  out.prefix.assign(1, {});
  out.prefix[0].block = true;
  out.prefix[0].text = std::move(f.useRaw);
  out.prefix[0].items = std::move(f.uses);
  out.bodyOffset = f.bodyOffset;
  out.decls = std::move(f.decls);
  out.footer = std::move(f.footer);
  out.refuse = f.hasDupUse;
  out.noStructural = f.hasImperative || f.hasFloat;
  out.dupDecl = f.hasDupDecl;
  return true;
}

bool LexFortran(std::string_view text, std::string_view path) {
  return LexLines(text, IsFixedForm(path)).has_value();
}

constexpr ScriptLang kFortran = {
    .name = "fortran",
    .lex = LexFortran,
    .parse = ParseFortran,
    .count = CountFortran,
    .container = MergeModule,
    .members = ModuleMembers,
    .commentLine = FortranCommentLine,
    .lexReason =
        "fortran: merged output has syntax or unbalanced "
        "block/delimiter error",
    .parseReason = "fortran: merged output failed structural parse",
    .dupReason = "fortran: duplicate program unit ",
};

std::optional<std::string> mergeFortranAST(const MergeInput& in) {
  return MergeScriptKind(kFortran, in);
}

Verdict validateFortranMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kFortran, in, merged);
}

}  // namespace
}  // namespace fortran_kind

const KindRow kFortranRow = {FileKind::kFortran,
                             fortran_kind::mergeFortranAST,
                             fortran_kind::validateFortranMerged,
                             kRendersLayout | kKeepsIndentation,
                             nullptr,
                             kDefaultMaxNesting,
                             nullptr,
                             nullptr,
                             FortranCommentLine};

}  // namespace vn::merge
