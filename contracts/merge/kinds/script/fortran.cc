// Fortran (.f and .for in fixed source form, .f90 in free form): a block of
// use statements, then program units (modules, programs, subroutines and
// functions) keyed by kind and name. A module both sides changed merges
// again inside: its uses, its declarations and the subprograms after
// its contains line.
#include "contracts/merge/kinds/script/fortran.h"

#include <algorithm>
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

// Reads Fortran text into use statements and program units, and merges three versions of a module
// piece by piece. ParseTop lexes the text into logical lines, ReadUses takes the leading uses, and
// ReadUnits cuts the rest into units by block depth, handing a module's inside to ReadModuleBody.
// What is learnt of a module travels in its declaration's meta, where MergeModule and
// ModuleMembers find it through BodyOf. Flags for stray lines, loose comments and duplicates are
// gathered on the way, and ParseFortran turns them into the frame's refusals. The two tables at
// the end hand these functions to the shared script frame and the list of kinds.
struct FortranFile {
  std::string useRaw;
  std::vector<systemsDecl> uses;
  // Byte offset just past the last use statement's line, or 0 when the text begins with none.
  int bodyOffset = 0;
  std::vector<systemsDecl> decls;
  // Text after the last unit; stays empty when only white space is left or a line stood outside
  // the units.
  std::string footer;
  bool hasImperative = false, hasFloat = false, hasDupUse = false,
       hasDupDecl = false;
};

// Both ranges of a Run are half open: logical lines [k0, k1) and physical lines [l0, l1).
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
  // Something must follow the word, so a lone "use" is no use statement; the size test also keeps
  // the index in range.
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
  // floor is the first line a comment may be attached from. It moves past each use, so no comment
  // is claimed by two items; first remembers where the block starts, its leading comments
  // included.
  int floor = r.l0, first = -1;
  for (; k < limit && IsUse(r.at(k)); ++k) {
    const LogicalLine& l = r.at(k);
    AttachedStart at =
        scriptAttachLeadingComments(lines, l.startLine, floor, comment);
    floating |= at.stray;
    if (first < 0) first = at.start;
    // The key is the whole statement, lowercased and with its spacing normalized, so "use a" and
    // "use a, only: b" are two items, while "USE a" beside "use a" sets dup.
    std::string key =
        "use:" +
        Lower(scriptNormSpaces(LinesText(r.s, lines, l.startLine, l.endLine)));
    dup |= !keys.insert(key).second;
    uses.push_back(ScriptItem(r.s, lines, at.start, l.endLine, key));
    floor = l.endLine + 1;
  }
  // With no use found, first is still -1 and must not index lines; raw is left as it came.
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
      // Comments above the stray line are not attached to the unit that follows it.
      gap = head.endLine + 1;
      ++k;
      continue;
    }
    // The head itself counts as one open block, and the line that brings the sum to 0 ends the
    // unit. For a module holding one function the depth goes 1, 2, 1, 0, so the function's end
    // does not close the module.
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
    // A repeated key is only flagged; both units stay in decls.
    f.hasDupDecl |= !keys.insert(key).second;
    systemsDecl d = ScriptItem(r.s, lines, at.start, end.endLine, key, {key});
    if (unit->kind == "module") {
      ModuleMeta m;
      m.headerLine = std::string(buildTrimRightBlanks(
          LinesText(r.s, lines, head.startLine, head.endLine)));
      m.headerNorm = Lower(scriptNormSpaces(m.headerLine));
      m.endLineText = std::string(buildTrimRightBlanks(
          LinesText(r.s, lines, end.startLine, end.endLine)));
      // Offsets count from the unit's first attached comment, where its own text starts, so they
      // can later cut d.src without the file around it.
      m.relHeaderStart = lines[head.startLine].start - d.start;
      m.relBodyStart = lines[head.endLine].end - d.start;
      m.relEndStart = lines[end.startLine].start - d.start;
      m.fixed = fixed;
      // With no bracket open where the body starts or ends, the body
      // lexes alone into the very lines it has here.
      if (r.at(k + 1).depth0 == 0 && end.depth0 == 0) {
        // k + 1 is at most e, so the line tested above exists even in an empty module. When a
        // bracket is open there, parts stays null and BodyOf lexes the body on demand.
        auto parts = std::make_shared<ModuleParts>();
        ReadModuleBody({r.s, r.lx, k + 1, e, head.endLine + 1, end.startLine},
                       fixed, *parts);
        m.parts = std::move(parts);
      }
      d.meta = std::move(m);
    } else {
      d.meta = ProcedureMeta{ProcedureNames(r, k + 1, e)};
    }
    f.decls.push_back(std::move(d));
    gap = end.endLine + 1;
    k = e + 1;
  }
  // A stray line already rules out the structural merge, so the footer is taken only without one.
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
  // An empty text is a valid file with nothing in it; returning here keeps the code below from
  // indexing lines that do not exist.
  if (lx->lines.empty()) return true;
  Run r = WholeRun(s, *lx);
  size_t k =
      ReadUses(r, r.k1, fixed, f.uses, f.useRaw, f.hasFloat, f.hasDupUse);
  int gap = 0;
  // Without uses gap stays 0, so comments at the top of the file can attach to the first unit.
  if (k > 0) {
    gap = lx->ll[k - 1].endLine + 1;
    f.bodyOffset = lx->lines[lx->ll[k - 1].endLine].end;
  }
  return ReadUnits(r, k, gap, fixed, f);
}

// Reads a module's body (a run that lexes alone) into m.
void ReadModuleBody(const Run& body, bool fixed, ModuleParts& m) {
  // Set first, so an empty body counts as read; only subprograms that cannot be cut into units
  // take it back.
  m.reads = true;
  if (body.l0 >= body.l1) return;
  const std::vector<scriptLineSpan>& lines = body.lines();
  size_t contains = body.k1;
  int depth = 0;
  for (size_t k = body.k0; k < body.k1; ++k) {
    const auto& t = body.at(k).tokens;
    // Only a contains outside nested blocks divides the module; one met at a greater depth belongs
    // to the block around it.
    if (depth == 0 && t.size() == 1 && IsWord(t[0], "contains")) {
      contains = k;
      break;
    }
    depth += body.at(k).delta;
  }
  m.hasContains = contains < body.k1;
  size_t k = ReadUses(body, contains, fixed, m.uses, m.useRaw, m.hasFloat,
                      m.hasDupUse);
  // The declarations are what lies between the last use and the contains line, or the body's end
  // when there is none. They are kept as plain text and merged by line.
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
    // The parts read so far stay filled in, but BodyOf gives no body whose reads is false.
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
  // Added to what ReadUses found in the same body, hence |= and not a plain assignment.
  m.hasFloat |= sub.hasFloat;
  m.hasDupSub = sub.hasDupDecl;
}

}  // namespace

// Gives the parts read with the file if there are any, else lexes the body into own; null when it
// does not read. The result points into m or own, so both must outlive it. Callers check first
// that relBodyStart is not past relEndStart, since the difference becomes a length.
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
  // One hunk is enough to give up: callers get a whole text or nothing, never conflict markers.
  if (!r.hunks.empty()) return std::nullopt;
  return std::move(r.merged);
}

// Strips line feeds alone, so the indentation of the first line kept survives.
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
  // The cast gives null for a unit that is no module. Headers are compared in normalized form, so
  // a difference in case or spacing alone does not stop the merge.
  if (mb == nullptr || mo == nullptr || mt == nullptr ||
      mo->headerNorm != mb->headerNorm || mt->headerNorm != mb->headerNorm) {
    return std::nullopt;
  }
  // Merges the comments attached above the header, which lie outside the body.
  auto lead = MergeLines(std::string_view(b.src).substr(0, mb->relHeaderStart),
                         std::string_view(o.src).substr(0, mo->relHeaderStart),
                         std::string_view(t.src).substr(0, mt->relHeaderStart));
  if (!lead) return std::nullopt;
  // Declared out here because the pointers below may point into them until the text is assembled.
  ModuleParts own_b, own_o, own_t;
  auto body = [](const systemsDecl& d, const ModuleMeta& m,
                 ModuleParts& own) -> const ModuleParts* {
    if (m.relBodyStart > m.relEndStart) return nullptr;
    const ModuleParts* p = BodyOf(d, m, own);
    // Loose comments and duplicate keys have no sure place in a merge by key, so such a body is
    // not merged piece by piece.
    if (p == nullptr || p->hasFloat || p->hasDupUse || p->hasDupSub) {
      return nullptr;
    }
    return p;
  };
  const ModuleParts* bp = body(b, *mb, own_b);
  const ModuleParts* op = body(o, *mo, own_o);
  const ModuleParts* tp = body(t, *mt, own_t);
  // A contains line must be in all three versions or in none; a side that adds the first one ends
  // the structural merge.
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
  // Header, contains and end lines are written as the base spells them; the other pieces come from
  // their merges.
  s += mb->headerLine + "\n";
  if (!encoding::TrimSpace(*uses).empty()) {
    // Each piece ends in exactly one line feed, whatever its merge left: "use a\n\n" becomes "use
    // a\n".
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
  // The pieces were merged apart, so the whole is lexed again before it is accepted.
  if (!LexLines(s, mb->fixed)) return std::nullopt;
  // The result carries no ModuleMeta, so the cast in ModuleMembers would find no module in it.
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
  // The offsets must lie in order and inside d.src before BodyOf cuts with them.
  if (m == nullptr || m->relBodyStart > m->relEndStart ||
      m->relEndStart > static_cast<int>(d.src.size())) {
    return false;
  }
  ModuleParts own;
  const ModuleParts* p = BodyOf(d, *m, own);
  if (p == nullptr) return false;
  // Parts read just now are moved out; those kept in the meta are shared and must be copied.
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
  // A repeated use refuses the file, while stray lines and loose comments only switch off the
  // structural merge; a repeated unit is passed on as dupDecl.
  out.refuse = f.hasDupUse;
  out.noStructural = f.hasImperative || f.hasFloat;
  out.dupDecl = f.hasDupDecl;
  return true;
}

bool LexFortran(std::string_view text, std::string_view path) {
  return LexLines(text, IsFixedForm(path)).has_value();
}

// MergeModule is the container step, for one module changed on both sides; ModuleMembers lists a
// module's subprograms for checking a merge made by line.
constexpr ScriptLang kFortran = {
    .name = "fortran",
    .lex = LexFortran,
    .parse = ParseFortran,
    .count = CountFortran,
    .container = MergeModule,
    .members = ModuleMembers,
    .commentLine = FortranCommentLine,
    .refuseUnread = true,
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

// FortranCommentLine is given here as well as in kFortran; it knows only "!" comments, in either
// source form.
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
