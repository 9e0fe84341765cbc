// Nix (.nix): a file of leading comments, an optional lambda head, an
// optional let block and a body that is one attribute set. The let
// bindings and the body's bindings merge by attribute path, nested
// multi-line sets and inherit lists again inside when both sides changed
// them, and a set-pattern head both sides changed parameter by parameter.
// The lexer proves strings, antiquotations, comments and brackets close.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/nix_lex.h"
#include "contracts/merge/kinds/script/nix_parse.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace nix_kind {
namespace {

bool NixCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return t.starts_with("#") || t.starts_with("/*") || t.starts_with("*");
}

// Quoted and bare spellings of a name get one key: "x" and x both give x.
std::string StripQuotes(std::string_view v) {
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return std::string(v);
}

// The first "}" after tokens[open] at its depth, or -1.
int Matching(const std::vector<NixToken>& t, int open, int limit) {
  // A brace and its partner carry the same depth and what lies between them is deeper, so nested
  // braces are passed over.
  for (int i = open + 1; i < limit; ++i) {
    if (Punct(t[i], "}") && t[i].depth == t[open].depth) return i;
  }
  return -1;
}

}  // namespace

// Cuts src into bindings at each ";" of depth 0 outside a let and gives each a key for the merge.
// Text that does not fit this shape returns false. Repeated names, stray comments and bindings
// sharing a line still return true, with hasDup, hasFloat or hasShared set, because Blocks can
// take such a list when one side left it alone. The tokens must have offsets, lines and depths
// relative to src.
bool ParseBindings(std::string_view src, const std::vector<NixToken>& t,
                   Block& out) {
  out.raw = std::string(src);
  std::vector<scriptLineSpan> lines = scriptSplitLines(src);
  if (t.empty()) {
    // A list of comments only keeps them as its footer.
    if (!encoding::TrimSpace(src).empty()) out.footer = std::string(src);
    return true;
  }
  const int n = static_cast<int>(t.size());
  // Room for a key per binding at the start: no table grows over a long list.
  size_t semis = 0;
  for (const NixToken& k : t) semis += k.depth == 0 && Punct(k, ";");
  // names holds full paths and inherited names, prefixes the proper beginnings of paths: a.b.c =
  // 1; puts a.b.c in names, and a and a.b in prefixes.
  std::unordered_set<std::string> keys, names, prefixes;
  keys.reserve(semis);
  names.reserve(semis);
  out.bindings.reserve(semis);
  int floor = 0, prev_semi = -1;
  for (int i = 0; i < n;) {
    if (t[i].depth != 0) return false;
    // A let inside the value has its own semicolons: in x = let y = 1; in y; the first comes while
    // lets is 1 and is passed over, the second ends the binding.
    int semi = -1, lets = 0;
    for (int j = i; j < n; ++j) {
      if (t[j].depth != 0) continue;
      if (Ident(t[j], "let")) {
        ++lets;
      } else if (Ident(t[j], "in")) {
        if (lets == 0) return false;
        --lets;
      } else if (Punct(t[j], ";") && lets == 0) {
        semi = j;
        break;
      }
    }
    if (semi < 0) return false;
    // Bindings are handled as whole lines, so two on one line, as in a = 1; b = 2;, cannot be
    // moved apart and are marked.
    if (t[i].line <= prev_semi) out.hasShared = true;
    AttachedStart at =
        scriptAttachLeadingComments(lines, t[i].line, floor, NixCommentLine);
    out.hasFloat |= at.stray;
    const int semi_line = t[semi].line;
    systemsDecl d = ScriptItem(src, lines, at.start, semi_line, "");
    if (Ident(t[i], "inherit")) {
      InheritMeta m;
      int k = i + 1;
      if (k < semi && Punct(t[k], "(")) {
        int close = -1;
        for (int q = k + 1; q < semi; ++q) {
          if (Punct(t[q], ")") && t[q].depth == t[k].depth) {
            close = q;
            break;
          }
        }
        if (close < 0) return false;
        m.source =
            std::string(src.substr(t[k].start, t[close].end - t[k].start));
        k = close + 1;
      }
      if (k >= semi) return false;
      for (; k < semi; ++k) {
        if (t[k].kind != kIdent && t[k].kind != kString) return false;
        std::string name = StripQuotes(t[k].val);
        if (names.count(name) != 0 || prefixes.count(name) != 0) {
          out.hasDup = true;
        }
        names.insert(name);
        m.names.push_back(name);
        d.symbols.push_back("attr:" + name);
      }
      // The first list from a source is keyed by the source alone, so it stays the same binding
      // while its names change. A further one needs its names too: after inherit (p) a; the list
      // inherit (p) b c; gets the key inherit:(p):b,c.
      d.key = "inherit:" + m.source;
      if (keys.count(d.key) != 0) {
        std::string joined;
        for (const std::string& nm : m.names) {
          joined += (joined.empty() ? "" : ",") + nm;
        }
        d.key += ":" + joined;
        if (keys.count(d.key) != 0) out.hasDup = true;
      }
      keys.insert(d.key);
      int l = t[i].line;
      m.leadCmt = std::string(src.substr(
          lines[at.start].start, lines[l].start - lines[at.start].start));
      std::string_view ln = lines[l].text;
      m.indent = std::string(ln.substr(0, ln.find_first_not_of(" \t")));
      d.meta = std::move(m);
    } else {
      int eq = -1;
      for (int q = i; q < semi; ++q) {
        if (Punct(t[q], "=") && t[q].depth == 0) {
          eq = q;
          break;
        }
      }
      // A path of k names has k - 1 dots, so an odd number of tokens stands before "=": a.b gives
      // 3. An even count, a missing "=" or a missing value is refused.
      if (eq <= i || eq + 1 >= semi || (eq - i) % 2 == 0) return false;
      std::vector<std::string> parts;
      for (int q = i; q < eq; ++q) {
        if ((q - i) % 2 == 0) {
          if (t[q].kind != kIdent && t[q].kind != kString) return false;
          parts.push_back(StripQuotes(t[q].val));
        } else if (!Punct(t[q], ".")) {
          return false;
        }
      }
      std::string path;
      for (const std::string& p : parts) path += (path.empty() ? "" : ".") + p;
      d.key = "attr:" + path;
      d.symbols = {d.key};
      // Marks a repeated path, and one that an earlier path runs through, as in a.b = 1; a = 2;.
      // The loop below finds the other order, a = 2; a.b = 1;.
      if (keys.count(d.key) != 0 || names.count(path) != 0 ||
          prefixes.count(path) != 0) {
        out.hasDup = true;
      }
      std::string pre;
      for (size_t m = 0; m + 1 < parts.size(); ++m) {
        pre += (m == 0 ? "" : ".") + parts[m];
        if (names.count(pre) != 0) out.hasDup = true;
        prefixes.insert(pre);
      }
      names.insert(path);
      keys.insert(d.key);
      int v = eq + 1;
      // rec { } is at least three tokens, so t[v + 1] is there to read.
      bool rec = Ident(t[v], "rec") && semi - v >= 3;
      int open = rec ? v + 1 : v;
      if (Punct(t[open], "{")) {
        int close = Matching(t, open, semi);
        // Only a set that makes up the whole value over several lines can be merged inside: in {
        // ... } // x the closing brace is not the last token before ";". Without this meta, Same
        // refuses the binding.
        if (close == semi - 1 && t[close].line != t[open].line) {
          AttrSetMeta m;
          m.isRec = rec;
          // prefix, openBrace, innerSrc and closeLine adjoin and run from the item's start to the
          // end of the ";" line, so Same can join them with nothing in between.
          m.prefix = std::string(src.substr(d.start, t[open].start - d.start));
          int ol = t[open].line, cl = t[close].line;
          m.openBrace = std::string(
              src.substr(t[open].start, lines[ol].end - t[open].start));
          m.closeLine = std::string(src.substr(
              lines[cl].start, lines[semi_line].end - lines[cl].start));
          m.innerSrc = std::string(
              src.substr(lines[ol].end, lines[cl].start - lines[ol].end));
          d.meta = std::move(m);
        }
      }
    }
    out.bindings.push_back(std::move(d));
    floor = semi_line + 1;
    prev_semi = semi_line;
    i = semi + 1;
  }
  if (floor < static_cast<int>(lines.size())) {
    std::string_view rest = src.substr(lines[floor].start);
    if (!encoding::TrimSpace(rest).empty()) out.footer = std::string(rest);
  }
  return true;
}

bool ParseBindings(std::string_view src, Block& out) {
  auto lexed = NixLex(src);
  return lexed && ParseBindings(src, *lexed, out);
}

namespace {

// The bindings of the whole lines src[from, to) of a text whose tokens are t,
// those between t[first - 1] and t[last], from line number line on at nesting
// depth; their tokens are taken from t where that reads them alike.
bool ParseBindingsOfRun(std::string_view src, const std::vector<NixToken>& t,
                        int first, int last, size_t from, size_t to, int line,
                        int depth, Block& out) {
  std::string_view run = src.substr(from, to - from);
  // ParseBindings indexes run and wants depth 0 where a binding starts, so offsets, lines and
  // depths must become relative to run. When the tokens cannot be kept, run is lexed by itself.
  auto kept = NixTokensOfRun(src, t, first, last, from, to, line, depth);
  return kept ? ParseBindings(run, *kept, out) : ParseBindings(run, out);
}

// Reads the tokens [from, to) between the braces of a set pattern. pkgs, lib ? pkgs.lib, ... gives
// param:pkgs, param:lib with the default in its src, and lambdaHasDots. A repeated name returns
// false.
bool ParseParams(std::string_view src, const std::vector<NixToken>& t, int from,
                 int to, Root& r) {
  std::unordered_set<std::string> seen;
  for (int i = from; i < to;) {
    if (Punct(t[i], ",")) {
      ++i;
      continue;
    }
    if (Punct(t[i], "...")) {
      r.lambdaHasDots = true;
      ++i;
      continue;
    }
    if (t[i].kind != kIdent) return false;
    int last = i;
    int j = i + 1;
    for (; j < to; ++j) {
      // A comma nested in a default lies deeper than the name and does not end the parameter.
      if (Punct(t[j], ",") && t[j].depth == t[i].depth) break;
      last = j;
    }
    std::string name(t[i].val);
    if (!seen.insert(name).second) return false;
    systemsDecl d;
    d.key = "param:" + name;
    d.symbols = {d.key};
    d.src = std::string(
        encoding::TrimSpace(src.substr(t[i].start, t[last].end - t[i].start)));
    d.normSrc = scriptNormSpaces(d.src);
    r.lambdaParams.push_back(std::move(d));
    i = j;
  }
  return true;
}

// Whether text holds anything but white space outside the tokens [from, to].
bool Gaps(std::string_view s, const std::vector<NixToken>& t, int from,
          int to) {
  for (int i = from; i < to; ++i) {
    if (!encoding::TrimSpace(s.substr(t[i].end, t[i + 1].start - t[i].end))
             .empty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Walks the tokens with next: head, let block, optional rec, then the body set, whose brace must
// be the last token. Parts are stored as text and, where they can be merged inside, as parsed
// entries. Any other shape returns false and can leave r half filled.
bool ParseRoot(std::string_view src, const std::vector<NixToken>& t, Root& r) {
  if (t.empty()) return false;
  const int n = static_cast<int>(t.size());
  std::vector<scriptLineSpan> lines = scriptSplitLines(src);
  r.leadComments = std::string(src.substr(0, lines[t[0].line].start));
  int next = 0;
  auto set_head = [&](int open, int close, int colon) {
    if (!ParseParams(src, t, open + 1, close, r)) return false;
    r.lambdaIsSet = true;
    r.lambdaMulti = t[open].line != t[close].line;
    r.lambdaPrefix =
        std::string(src.substr(t[0].start, t[colon].end - t[0].start));
    // The verbatim prefix carries such a comment, but RebuildHead cannot.
    r.lambdaHasComment = Gaps(src, t, 0, colon);
    next = colon + 1;
    return true;
  };
  if (n >= 3 && t[0].kind == kIdent && Punct(t[1], "@") && Punct(t[2], "{")) {
    int close = Matching(t, 2, n);
    if (close >= 0 && close + 1 < n && Punct(t[close + 1], ":")) {
      r.lambdaAtLeft = std::string(t[0].val) + "@";
      if (!set_head(2, close, close + 1)) return false;
    }
  } else if (Punct(t[0], "{")) {
    int close = Matching(t, 0, n);
    if (close >= 0) {
      // colon stays -1 when no ":" follows the pattern; next then stays 0 and the brace is read as
      // the start of the body.
      int colon = -1;
      if (close + 3 < n && Punct(t[close + 1], "@") &&
          t[close + 2].kind == kIdent) {
        if (Punct(t[close + 3], ":")) {
          colon = close + 3;
          r.lambdaAtRight = "@" + std::string(t[close + 2].val);
        }
      } else if (close + 1 < n && Punct(t[close + 1], ":")) {
        colon = close + 1;
      }
      if (colon >= 0 && !set_head(0, close, colon)) return false;
    }
  } else {
    // Plain parameters in a row, as in self: super:, are stored only as text, so RebuildHead
    // refuses them when both sides changed them differently.
    int i = 0;
    while (i + 1 < n && t[i].kind == kIdent && Punct(t[i + 1], ":")) i += 2;
    if (i > 0) {
      r.lambdaPrefix =
          std::string(src.substr(t[0].start, t[i - 1].end - t[0].start));
      r.lambdaHasComment = Gaps(src, t, 0, i - 1);
      next = i;
    }
  }
  std::string_view let_raw;
  if (next < n && Ident(t[next], "let")) {
    int count = 0, in = -1;
    for (int j = next; j < n; ++j) {
      if (t[j].depth != 0) continue;
      // A nested let raises count and its in lowers it; the in met at count 1 belongs to the outer
      // let.
      if (Ident(t[j], "let")) ++count;
      if (Ident(t[j], "in")) {
        if (count == 1) {
          in = j;
          break;
        }
        --count;
      }
    }
    // The bindings are taken from the whole lines between let and in, so the two may not share a
    // line.
    if (in < 0 || in + 1 >= n || t[in].line == t[next].line) return false;
    int a = t[next].line, b = t[in].line;
    let_raw = src.substr(lines[a].end, lines[b].start - lines[a].end);
    if (!ParseBindingsOfRun(src, t, next + 1, in, lines[a].end, lines[b].start,
                            a + 1, t[next].depth, r.let)) {
      return false;
    }
    r.hasLet = true;
    next = in + 1;
  }
  if (next < n && Ident(t[next], "rec")) {
    r.bodyIsRec = true;
    ++next;
  }
  if (next >= n || !Punct(t[next], "{")) return false;
  const int open = next;
  if (Matching(t, open, n) != n - 1) return false;
  const NixToken& close = t[n - 1];
  const int ol = t[open].line, cl = close.line;
  if (ol != cl) {
    if (!ParseBindingsOfRun(src, t, open + 1, n - 1, lines[ol].end,
                            lines[cl].start, ol + 1, t[open].depth + 1,
                            r.body)) {
      return false;
    }
    // A head on the same line, as in { pkgs }: {, is already in lambdaPrefix and would be written
    // twice, so the opening line then starts at the brace, or at rec.
    int from = lines[ol].start;
    if (r.bodyIsRec) {
      from = t[open - 1].start;
    } else if (open > 0 && t[open - 1].line == ol) {
      from = t[open].start;
    }
    r.bodyOpenLine = std::string(
        src.substr(from, lines[ol].start + lines[ol].text.size() - from));
    std::string_view cline = lines[cl].text;
    while (!cline.empty() && (cline.back() == ' ' || cline.back() == '\t')) {
      cline.remove_suffix(1);
    }
    r.bodyCloseLine = std::string(cline);
    if (cl + 1 < static_cast<int>(lines.size())) {
      std::string_view rest = src.substr(lines[cl + 1].start);
      if (!encoding::TrimSpace(rest).empty())
        r.trailComments = std::string(rest);
    }
  } else {
    // Tokens inside the brace are one level deeper than it, so the text between is lexed again to
    // start at depth 0. Two bindings in it set hasShared.
    if (!ParseBindings(src.substr(t[open].end, close.start - t[open].end),
                       r.body)) {
      return false;
    }
    r.bodyOpenLine = r.bodyIsRec ? "rec {" : "{";
    r.bodyCloseLine = "}";
  }
  // What a merge writes of this file, were nothing changed: every byte but
  // white space must be in it.
  const std::string_view let_in[3] = {r.hasLet ? "let" : "", let_raw,
                                      r.hasLet ? "in" : ""};
  // A comment after the head, as in { pkgs }: # note, or a binding on the let line lies in none of
  // these pieces; uncarried then makes mergeNixAST refuse instead of dropping it.
  r.uncarried = !SameButSpace(
      {r.leadComments, r.lambdaPrefix, let_in[0], let_in[1], let_in[2],
       r.bodyOpenLine, r.body.raw, r.bodyCloseLine, r.trailComments},
      src);
  return true;
}

bool ParseRoot(std::string_view src, Root& r) {
  auto lexed = NixLex(src);
  return lexed && ParseRoot(src, *lexed, r);
}

namespace {

// A merge by lines that yields no conflict markers: any reported hunk gives nullopt.
std::optional<std::string> Lines3(std::string_view b, std::string_view o,
                                  std::string_view t) {
  diffutil::Merge3Result m =
      diffutil::Merge3WithHunks(b, o, t, "ours", "theirs");
  if (!m.hunks.empty()) return std::nullopt;
  return std::move(m.merged);
}

// One line or text each side may have changed: the changed one, or nullopt
// when both changed it differently.
std::optional<std::string> Pick(const std::string& b, const std::string& o,
                                const std::string& t) {
  if (b == o) return t;
  if (b == t || o == t) return o;
  return std::nullopt;
}

// True means that no two bindings clash: no path repeats and none runs through another. Keys alone
// do not show the latter, as when ours adds a = 1; and theirs a.b = 2;.
bool Collisions(const std::vector<systemsDecl>& bindings) {
  std::unordered_set<std::string> full, prefixes;
  full.reserve(bindings.size());
  for (const systemsDecl& d : bindings) {
    for (const std::string& s : d.symbols) {
      if (!s.starts_with("attr:")) continue;
      std::string path = s.substr(5);
      if (full.count(path) != 0 || prefixes.count(path) != 0) return false;
      size_t dot = 0;
      while ((dot = path.find('.', dot)) != std::string::npos) {
        std::string pre = path.substr(0, dot);
        if (full.count(pre) != 0) return false;
        prefixes.insert(pre);
        ++dot;
      }
      full.insert(path);
    }
  }
  return true;
}

std::string Feeds(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return std::string(s) + "\n";
}

// Blocks merges a list and hands Same to the merge for bindings both sides changed; Same merges
// the inside of a set through Blocks again. depth_ follows this recursion, and one object serves
// the let block and the body in turn.
class Merger {
 public:
  // The merged text of three binding lists (whole lines), or nullopt.
  std::optional<std::string> Blocks(const Block& b, const Block& o,
                                    const Block& t) {
    // A list one side left alone is the other side's text as written.
    if (auto raw = Pick(b.raw, o.raw, t.raw)) {
      // Trailing blanks go and one line feed is put back, since the caller writes "in" or a
      // closing brace right after.
      std::string_view v = *raw;
      while (!v.empty() &&
             (v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
        v.remove_suffix(1);
      }
      return v.empty() ? "" : std::string(v) + "\n";
    }
    // Such lists do not divide into whole lines with one owner and one name each. They are refused
    // only here, so a one-sided change to them still passes above.
    for (const Block* x : {&b, &o, &t}) {
      if (x->hasFloat || x->hasDup || x->hasShared) return std::nullopt;
    }
    auto merged = mergeDeclsWithAttached(
        b.bindings, o.bindings, t.bindings, CommentsReturn(NixCommentLine),
        [this](const systemsDecl& x, const systemsDecl& y,
               const systemsDecl& z) { return Same(x, y, z); });
    if (!merged || !Collisions(*merged)) return std::nullopt;
    auto footer = Lines3(b.footer, o.footer, t.footer);
    if (!footer) return std::nullopt;
    std::optional<std::string> joined = ScriptJoinDecls(
        *merged, {b.raw, o.raw, t.raw}, b.bindings, o.bindings, t.bindings);
    if (!joined) return std::nullopt;
    std::string s = std::move(*joined);
    if (!encoding::TrimSpace(*footer).empty()) s += Feeds(*footer);
    return s;
  }

  // Merges one binding when its three versions are all inherit lists or all multi-line sets alike
  // in rec; anything else, such as a number both sides changed, gives nullopt.
  std::optional<systemsDecl> Same(const systemsDecl& b, const systemsDecl& o,
                                  const systemsDecl& t) {
    ScriptDepth level(depth_);
    if (depth_ > kMaxSetDepth) return std::nullopt;
    systemsDecl out;
    out.key = b.key;
    const auto* ib = std::any_cast<InheritMeta>(&b.meta);
    const auto* io = std::any_cast<InheritMeta>(&o.meta);
    const auto* it = std::any_cast<InheritMeta>(&t.meta);
    if (ib != nullptr && io != nullptr && it != nullptr) {
      if (io->source != ib->source || it->source != ib->source)
        return std::nullopt;
      auto lead = Lines3(ib->leadCmt, io->leadCmt, it->leadCmt);
      if (!lead) return std::nullopt;
      // Each name becomes an entry of its own, so the lists merge name by name and not as one
      // text.
      auto items = [](const InheritMeta& m) {
        std::vector<systemsDecl> v;
        for (const std::string& n : m.names) {
          systemsDecl d;
          d.key = d.src = d.normSrc = n;
          v.push_back(std::move(d));
        }
        return v;
      };
      auto names = mergeSystemsDecls(items(*ib), items(*io), items(*it));
      if (!names || names->empty()) return std::nullopt;
      // Writes one line whatever layout the sides had: names a and c from (pkgs) at an indent of
      // two become "  inherit (pkgs) a c;".
      std::string s = *lead + ib->indent + "inherit";
      if (!ib->source.empty()) s += " " + ib->source;
      for (const systemsDecl& d : *names) {
        s += " " + d.src;
        out.symbols.push_back("attr:" + d.src);
      }
      out.src = s + ";\n";
      out.normSrc = normalizeSystemsSrc(out.src);
      return out;
    }
    const auto* sb = std::any_cast<AttrSetMeta>(&b.meta);
    const auto* so = std::any_cast<AttrSetMeta>(&o.meta);
    const auto* st = std::any_cast<AttrSetMeta>(&t.meta);
    if (sb == nullptr || so == nullptr || st == nullptr ||
        so->isRec != sb->isRec || st->isRec != sb->isRec) {
      return std::nullopt;
    }
    // The prefix can span comment lines, so it merges by lines; the brace lines are settled whole.
    auto prefix = Lines3(sb->prefix, so->prefix, st->prefix);
    auto open = Pick(sb->openBrace, so->openBrace, st->openBrace);
    auto close = Pick(sb->closeLine, so->closeLine, st->closeLine);
    if (!prefix || !open || !close) return std::nullopt;
    Block bb, bo, bt;
    if (!ParseBindings(sb->innerSrc, bb) || !ParseBindings(so->innerSrc, bo) ||
        !ParseBindings(st->innerSrc, bt)) {
      return std::nullopt;
    }
    auto inner = Blocks(bb, bo, bt);
    if (!inner) return std::nullopt;
    out.symbols = b.symbols;
    out.src = *prefix + *open + *inner + *close;
    out.normSrc = normalizeSystemsSrc(out.src);
    return out;
  }

 private:
  int depth_ = 0;
};

// Serves heads that both sides changed differently. It writes them from the merged parameters, so
// the sides' own layout is lost.
std::optional<std::string> RebuildHead(const Root& b, const Root& o,
                                       const Root& t) {
  for (const Root* r : {&b, &o, &t}) {
    // A rebuilt head is written from its parameters alone.
    if (!r->lambdaIsSet || r->lambdaHasComment) return std::nullopt;
  }
  if (o.lambdaAtLeft != b.lambdaAtLeft || t.lambdaAtLeft != b.lambdaAtLeft ||
      o.lambdaAtRight != b.lambdaAtRight ||
      t.lambdaAtRight != b.lambdaAtRight) {
    return std::nullopt;
  }
  auto params =
      mergeSystemsDecls(b.lambdaParams, o.lambdaParams, t.lambdaParams);
  if (!params) return std::nullopt;
  // The side that differs from base decides: a "..." in base stays only if both kept it, and one
  // absent from base appears if either added it.
  bool dots = b.lambdaHasDots ? (o.lambdaHasDots && t.lambdaHasDots)
                              : (o.lambdaHasDots || t.lambdaHasDots);
  std::string s = b.lambdaAtLeft;
  if (b.lambdaMulti || o.lambdaMulti || t.lambdaMulti) {
    s += "{\n";
    for (size_t i = 0; i < params->size(); ++i) {
      s += "  " + (*params)[i].src;
      // The last parameter gets a comma only when "..." follows it, so a list without dots ends
      // bare.
      if (i + 1 < params->size() || dots) s += ",";
      s += "\n";
    }
    if (dots) s += "  ...\n";
    s += "}";
  } else {
    std::string inner;
    for (const systemsDecl& p : *params) {
      inner += (inner.empty() ? "" : ", ") + p.src;
    }
    if (dots) inner += inner.empty() ? "..." : ", ...";
    s += "{ " + inner + " }";
  }
  return s + b.lambdaAtRight + ":";
}

// True at the first line feed with no carriage return before it, so for pure LF text as well;
// mergeNixAST therefore asks only when base had CRLF.
bool MixedEndings(std::string_view s) {
  for (size_t i = s.find('\n'); i != std::string_view::npos;
       i = s.find('\n', i + 1)) {
    if (i == 0 || s[i - 1] != '\r') return true;
  }
  return false;
}

// Parses the three texts, merges head, let block, body and outer comments each on its own, writes
// them in a fixed order and reads the result back. A part that does not merge refuses the whole
// file.
std::optional<std::string> mergeNixAST(const MergeInput& in) {
  // A byte order mark is no text of the language: the result has one when
  // the sides settle on it.
  const bool bom = *ChooseThreeWay(in.base.starts_with(kUTF8BOM),
                                   in.ours.starts_with(kUTF8BOM),
                                   in.theirs.starts_with(kUTF8BOM));
  auto texts = scriptPrep3Way(WithoutBOM(in.base), WithoutBOM(in.ours),
                              WithoutBOM(in.theirs));
  if (!texts) return std::nullopt;
  // The result is turned to CRLF as a whole, which would change those lines of a mixed base that
  // end in a bare feed.
  if (texts->baseHadCRLF && MixedEndings(in.base)) return std::nullopt;
  // Base's root, kept for the validation: it reads the same plain text
  // (which lexes, as parsing it lexes it first).
  auto kept = std::make_shared<NixBase>();
  const Root& b = kept->root;
  auto base_tokens = NixLex(texts->base);
  if (!base_tokens || !ParseRoot(texts->base, *base_tokens, kept->root)) {
    return std::nullopt;
  }
  kept->text = kept->lexes = kept->parses = true;
  kept->repeats = NixRepeatedNames(*base_tokens);
  // Stored only once base has parsed, so the flags set above hold for whoever takes it, and under
  // the raw base text, not the converted one.
  if (in.scratch != nullptr) in.scratch->Keep<NixBase>(in.base, kept);
  Root o, t;
  if (!ParseRoot(texts->ours, o) || !ParseRoot(texts->theirs, t)) {
    return std::nullopt;
  }
  // A part gained or lost, as when one side adds a let block, has no counterpart to merge with.
  if (b.uncarried || o.uncarried || t.uncarried || o.hasLet != b.hasLet ||
      t.hasLet != b.hasLet || o.bodyIsRec != b.bodyIsRec ||
      t.bodyIsRec != b.bodyIsRec) {
    return std::nullopt;
  }
  auto lead = Lines3(b.leadComments, o.leadComments, t.leadComments);
  if (!lead) return std::nullopt;
  std::optional<std::string> head =
      Pick(b.lambdaPrefix, o.lambdaPrefix, t.lambdaPrefix);
  if (!head) head = RebuildHead(b, o, t);
  if (!head) return std::nullopt;
  Merger m;
  std::string let;
  if (b.hasLet) {
    auto bindings = m.Blocks(b.let, o.let, t.let);
    if (!bindings) return std::nullopt;
    let = "let\n" + *bindings + "in\n";
  }
  auto body = m.Blocks(b.body, o.body, t.body);
  auto open = Pick(b.bodyOpenLine, o.bodyOpenLine, t.bodyOpenLine);
  auto close = Pick(b.bodyCloseLine, o.bodyCloseLine, t.bodyCloseLine);
  auto trail = Lines3(b.trailComments, o.trailComments, t.trailComments);
  if (!body || !open || !close || !trail) return std::nullopt;
  std::string out = *lead;
  // The head gets a line of its own, so { pkgs }: { comes out as two lines.
  if (!head->empty()) out += *head + "\n";
  out += let + *open + "\n" + *body + *close + "\n";
  if (!encoding::TrimSpace(*trail).empty()) out += *trail;
  // ParseRoot returns true for repeated names and only marks them, so hasDup is asked as well. It
  // reads the text with plain line feeds; CRLF and the byte order mark are put back after it.
  Root again;
  if (!ParseRoot(out, again) || again.body.hasDup ||
      (again.hasLet && again.let.hasDup)) {
    return std::nullopt;
  }
  if (texts->baseHadCRLF) out = ScriptToCRLF(out);
  if (bom) out.insert(0, kUTF8BOM);
  return out;
}

}  // namespace
}  // namespace nix_kind

// Ties the Nix kind to its merge and its validation. The fields are set by position, so each
// nullptr holds a place.
const KindRow kNixRow = {FileKind::kNix,
                         nix_kind::mergeNixAST,
                         nix_kind::validateNixMerged,
                         kRendersLayout,
                         nullptr,
                         kDefaultMaxNesting,
                         nullptr,
                         nullptr,
                         HashCommentLine};

}  // namespace vn::merge
