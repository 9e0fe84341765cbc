// MATLAB (.m): top-level functions, class definitions and script
// statements; the statements must read the same on all three sides. A class
// both sides changed merges again section by section, and its properties
// and methods sections member by member. There is no line-merge fast path:
// every merge is the keyed one. The lexer proves strings, brackets and
// end-closed blocks balance; it reads Octave's dialect too ("#" comments,
// "endfunction" and the other closers named after their block, "do" ...
// "until"), in which most .m files of Octave's own library are written.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/ruby.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
// Its own namespace: the unity build puts several kinds in one unit.
namespace matlab_kind {
namespace {

using ruby::Token;

bool MLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool MDigit(char c) { return c >= '0' && c <= '9'; }

bool OnlySpace(std::string_view s) {
  // Any white space, ASCII or not, counts: non-ASCII bytes are allowed here
  // only as parts of white-space characters, which TrimSpace removes.
  return encoding::TrimSpace(s).empty();
}

// One pass over a MATLAB file into tokens. Each scanner reads the token at
// p_ and moves p_ past it; false refuses the file. Read with endless set,
// "function" opens no block: the file's functions have no "end", each
// running on to the next (and the file holds no class definition).
class MatlabLexer {
 public:
  MatlabLexer(std::string_view s, std::vector<Token>& toks, bool endless)
      : s_(s), n_(s.size()), toks_(toks), endless_(endless) {}

  bool Run() {
    toks_.clear();
    while (p_ < n_) {
      if (!ScanToken()) {
        toks_.clear();
        return false;
      }
    }
    if (!brackets_.empty() || blocks_ != 0) {
      left_open_ = brackets_.empty() && blocks_ > 0;
      toks_.clear();
      return false;
    }
    return true;
  }

  // After Run failed: whether it failed only for blocks left open at the
  // end, as functions without "end" leave them.
  bool LeftOpen() const { return left_open_; }

 private:
  const Token* Prev() const { return toks_.empty() ? nullptr : &toks_.back(); }

  Token& Emit(ruby::TokKind k, size_t from, size_t to) {
    const Token* pt = Prev();
    bool after_dot =
        pt != nullptr && pt->kind == ruby::kPunct && pt->val == ".";
    Token& t = toks_.emplace_back();
    t.kind = k;
    t.val = s_.substr(from, to - from);
    t.start = static_cast<int>(from);
    t.end = static_cast<int>(to);
    t.line = line_;
    t.depth = static_cast<int>(brackets_.size());
    t.blockDepth = blocks_;
    t.afterDot = k == ruby::kWord && after_dot;
    if (k != ruby::kNewline) line_start_ = false;
    return t;
  }

  bool ScanToken() {
    char c = s_[p_];
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
      ++p_;
      return true;
    }
    if (c == '\n') {
      Emit(ruby::kNewline, p_, p_ + 1);
      ++line_;
      ++p_;
      line_start_ = true;
      return true;
    }
    if (c == '%' || c == '#') return ScanComment();
    if (c == '.' && s_.substr(p_).starts_with("...")) {
      SkipContinuation();
      return true;
    }
    if (c == '"') return ScanQuoted('"');
    if (c == '\'') return ScanQuoteOrTranspose();
    if (std::optional<bool> b = ruby::ScanBracket(
            c, brackets_, [&] { Emit(ruby::kPunct, p_, p_ + 1); })) {
      ++p_;
      return *b;
    }
    if (MDigit(c)) {
      size_t from = p_;
      p_ = scanPyNumber(s_, p_);
      Emit(ruby::kNumber, from, p_);
      return true;
    }
    if (MLetter(c)) return ScanWord();
    Emit(ruby::kPunct, p_, p_ + 1);
    ++p_;
    return true;
  }

  // A "%" or "#" comment to the end of the line, or a "%{ ... %}" block
  // comment (nested; "#" may stand for either "%") when "%{" stands alone
  // on its line.
  bool ScanComment() {
    size_t nl = s_.find('\n', p_);
    size_t eol = nl == std::string_view::npos ? n_ : nl;
    if (!(line_start_ && p_ + 1 < n_ && s_[p_ + 1] == '{' &&
          OnlySpace(s_.substr(p_ + 2, eol - p_ - 2)))) {
      p_ = eol;
      return true;
    }
    if (nl == std::string_view::npos) return false;
    int nest = 1;
    p_ = nl + 1;
    ++line_;
    while (nest > 0) {
      if (p_ >= n_) return false;
      size_t e = s_.find('\n', p_);
      std::string_view l =
          s_.substr(p_, e == std::string_view::npos ? n_ - p_ : e - p_);
      std::string_view t = encoding::TrimSpace(l);
      if (t == "%{" || t == "#{") ++nest;
      if (t == "%}" || t == "#}") --nest;
      if (e == std::string_view::npos) {
        p_ = n_;
      } else {
        p_ = e + 1;
        ++line_;
      }
    }
    line_start_ = true;
    return true;
  }

  // "..." continues the statement on the next line; the rest of the line
  // is a comment.
  void SkipContinuation() {
    size_t nl = s_.find('\n', p_);
    if (nl == std::string_view::npos) {
      p_ = n_;
    } else {
      p_ = nl + 1;
      ++line_;
    }
  }

  // A string in q quotes on one line; a doubled quote stands for itself, and
  // in double quotes (Octave's escapes) a backslash takes the quote or
  // backslash after it.
  bool ScanQuoted(char q) {
    size_t e = p_ + 1;
    for (;;) {
      if (e >= n_ || s_[e] == '\n') return false;
      if (q == '"' && s_[e] == '\\' && e + 1 < n_ &&
          (s_[e + 1] == '"' || s_[e + 1] == '\\')) {
        e += 2;
        continue;
      }
      if (s_[e] == q) {
        if (e + 1 < n_ && s_[e + 1] == q) {
          e += 2;
          continue;
        }
        break;
      }
      ++e;
    }
    Emit(ruby::kString, p_, e + 1);
    p_ = e + 1;
    return true;
  }

  // After a value a quote transposes it; elsewhere it opens a string, as it
  // does after a space inside a matrix or cell, where it starts an element.
  bool ScanQuoteOrTranspose() {
    const Token* pt = Prev();
    const bool element = !brackets_.empty() && brackets_.back() != ')' &&
                         pt != nullptr && pt->end < static_cast<int>(p_);
    bool transpose = pt != nullptr && !element &&
                     (pt->kind == ruby::kWord || pt->kind == ruby::kNumber ||
                      (pt->kind == ruby::kPunct &&
                       (pt->val == ")" || pt->val == "]" || pt->val == "}" ||
                        pt->val == "." || pt->val == "'")));
    if (!transpose) return ScanQuoted('\'');
    Emit(ruby::kPunct, p_, p_ + 1);
    ++p_;
    return true;
  }

  // A word; outside brackets (and not after a dot) the keywords open and
  // close the end-closed blocks.
  bool ScanWord() {
    size_t q = p_;
    while (q < n_ && (MLetter(s_[q]) || MDigit(s_[q]))) ++q;
    std::string_view w = s_.substr(p_, q - p_);
    const Token* pt = Prev();
    bool starts = pt == nullptr || pt->kind == ruby::kNewline ||
                  (pt->kind == ruby::kPunct && pt->val == ";");
    Token& t = Emit(ruby::kWord, p_, q);
    p_ = q;
    if (t.afterDot || !brackets_.empty()) return true;
    if (endless_ && w == "classdef") return false;
    if (endless_ && w == "function") return true;
    if (w == "end" || Closer(w) || (w == "until" && starts)) {
      if (blocks_ < 1) return false;
      --blocks_;
      t.blockDepth = blocks_;
      t.closesBlk = true;
    } else if (w == "if" || w == "for" || w == "try" || w == "spmd" ||
               w == "while" || w == "parfor" || w == "switch" ||
               w == "classdef" || w == "function" || w == "unwind_protect" ||
               (w == "do" && starts && AloneAt(q)) ||
               ((w == "properties" || w == "methods" || w == "events" ||
                 w == "enumeration") &&
                blocks_ > 0 && starts && !AssignedAt(q))) {
      t.opensBlock = true;
      ++blocks_;
    }
    return true;
  }

  // Octave's closers, each named after the block it ends.
  static bool Closer(std::string_view w) {
    static constexpr std::string_view kClosers[] = {
        "endfunction",        "endif",          "endfor",        "endwhile",
        "endswitch",          "end_try_catch",  "endparfor",     "endspmd",
        "end_unwind_protect", "endclassdef",    "endproperties", "endmethods",
        "endevents",          "endenumeration",
    };
    return std::find(std::begin(kClosers), std::end(kClosers), w) !=
           std::end(kClosers);
  }

  // Whether nothing but a separator or a comment follows on the line from
  // q: "do" opens a loop only as a statement of its own, and stays a name
  // elsewhere.
  bool AloneAt(size_t q) const {
    while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) ++q;
    return q >= n_ || s_[q] == '\n' || s_[q] == '%' || s_[q] == '#' ||
           s_[q] == ',' || s_[q] == ';';
  }

  // Whether an assignment follows the word ending at q: a section keyword
  // assigned to ("properties = ...") is a variable's name.
  bool AssignedAt(size_t q) const {
    while (q < n_ && (s_[q] == ' ' || s_[q] == '\t')) ++q;
    return q < n_ && s_[q] == '=' && (q + 1 >= n_ || s_[q + 1] != '=');
  }

  std::string_view s_;
  const size_t n_;
  std::vector<Token>& toks_;
  size_t p_ = 0;
  std::string brackets_;  // the closers the open brackets wait for
  int blocks_ = 0;
  int line_ = 0;
  bool line_start_ = true;
  const bool endless_;
  bool left_open_ = false;
};

// The file's tokens, read as a file of functions without "end" where the
// blocks left open at its end are those functions'.
bool MatlabLex(std::string_view s, std::vector<Token>* out) {
  std::vector<Token> local;
  std::vector<Token>& toks = out != nullptr ? *out : local;
  MatlabLexer ended(s, toks, false);
  if (ended.Run()) return true;
  return ended.LeftOpen() && MatlabLexer(s, toks, true).Run();
}

bool MatlabCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return !t.empty() && (t[0] == '%' || t[0] == '#');
}

bool Is(const Token& t, ruby::TokKind k, std::string_view v) {
  return t.kind == k && t.val == v;
}

// What a class definition or a properties or methods section carries for
// its merge member by member.
struct ContainerMeta {
  std::string kind, headerLine, headerNorm, endLineText;
  int relHeaderStart = 0, relBodyStart = 0, relEndStart = 0;
};

struct MatlabParsed {
  std::vector<systemsDecl> decls;
  std::vector<std::string> imperative;
  std::string footer;
  bool hasFloat = false, hasDupDecl = false;
};

// The first line from l on holding a block closer at blockDepth depth.
int CloserLine(const ruby::LineTokens& r, int l, int depth) {
  for (; l < r.Size(); ++l) {
    for (int k = 0; k < r.Count(l); ++k) {
      if (r.At(l, k).closesBlk && r.At(l, k).blockDepth == depth) return l;
    }
  }
  return -1;
}

// The last line holding a token of the function without "end" that line l
// opens: the one before the next function's header, or the file's last.
int EndlessLast(const ruby::LineTokens& r, int l) {
  int last = l;
  for (int k = l + 1; k < r.Size(); ++k) {
    if (r.Count(k) == 0) continue;
    const Token& t = r.At(k, 0);
    if (Is(t, ruby::kWord, "function") && t.depth == 0 && t.blockDepth == 0 &&
        r.fed[k - 1]) {
      break;
    }
    last = k;
  }
  return last;
}

void Container(systemsDecl& d, std::string_view kind,
               const std::vector<scriptLineSpan>& lines, int head, int last) {
  ContainerMeta m;
  m.kind = kind;
  m.headerLine = std::string(buildTrimRightBlanks(lines[head].text));
  m.headerNorm = scriptNormSpaces(lines[head].text);
  m.endLineText = std::string(buildTrimRightBlanks(lines[last].text));
  m.relHeaderStart = lines[head].start - d.start;
  m.relBodyStart = lines[head].end - d.start;
  m.relEndStart = lines[last].start - d.start;
  d.meta = std::move(m);
}

// The name a function header declares; the header runs on over the lines
// its "..." continues it to.
std::optional<std::string> FunctionName(const ruby::LineTokens& r, int l) {
  std::vector<const Token*> h;
  for (int at = l; at < r.Size(); ++at) {
    for (int k = 0; k < r.Count(at); ++k) h.push_back(&r.At(at, k));
    if (r.fed[at]) break;
  }
  const int n = static_cast<int>(h.size());
  int at = 1;
  for (int k = 1; k < n; ++k) {
    if (Is(*h[k], ruby::kPunct, "=") && h[k]->depth == 0) {
      at = k + 1;
      break;
    }
  }
  if (at >= n || h[at]->kind != ruby::kWord) return std::nullopt;
  std::string name(h[at]->val);
  if (at + 2 < n && Is(*h[at + 1], ruby::kPunct, ".") &&
      h[at + 2]->kind == ruby::kWord) {
    name += "." + std::string(h[at + 2]->val);
  }
  return name;
}

struct Walk {
  std::string_view text;
  const ruby::LineTokens& r;
  std::unordered_set<std::string> keys;
  int gap = 0;
  bool floating = false, dup = false;

  systemsDecl Add(int first, int last, std::string key,
                  std::vector<std::string> symbols = {}) {
    AttachedStart at =
        scriptAttachLeadingComments(r.lines, first, gap, MatlabCommentLine);
    floating |= at.stray;
    dup |= !keys.insert(key).second;
    gap = last + 1;
    return ScriptItem(text, r.lines, at.start, last, std::move(key),
                      std::move(symbols));
  }
  std::string Footer() const {
    if (gap >= r.Size()) return "";
    std::string_view rest = text.substr(r.lines[gap].start);
    return OnlySpace(rest) ? "" : std::string(rest);
  }
};

bool ParseMatlab(std::string_view text, MatlabParsed& out) {
  ruby::LineTokens r;
  {
    std::vector<Token> all;
    if (!MatlabLex(text, &all)) return false;
    r.Build(text, all);
  }
  Walk w{text, r};
  int statements = 0;
  for (int i = 0; i < r.Size();) {
    if (r.Count(i) == 0) {
      ++i;
      continue;
    }
    const Token& t0 = r.At(i, 0);
    if (t0.depth != 0 || t0.blockDepth != 0) return false;
    if (Is(t0, ruby::kWord, "classdef") || Is(t0, ruby::kWord, "function")) {
      int last = t0.opensBlock ? CloserLine(r, i, 0) : EndlessLast(r, i);
      if (last < 0) return false;
      if (t0.val == "classdef") {
        int n = r.Count(i), at = 1;
        if (n > 1 && Is(r.At(i, 1), ruby::kPunct, "(")) {
          at = -1;
          for (int k = 2; k < n; ++k) {
            if (Is(r.At(i, k), ruby::kPunct, ")") && r.At(i, k).depth == 0) {
              at = k + 1;
              break;
            }
          }
        }
        if (at < 0 || at >= n || r.At(i, at).kind != ruby::kWord) return false;
        systemsDecl d =
            w.Add(i, last, "classdef:" + std::string(r.At(i, at).val));
        Container(d, "classdef", r.lines, i, last);
        out.decls.push_back(std::move(d));
      } else {
        auto name = FunctionName(r, i);
        if (!name) return false;
        out.decls.push_back(w.Add(i, last, "fn:" + *name));
      }
      i = last + 1;
      continue;
    }
    int last = -1;
    if (t0.opensBlock) {
      last = CloserLine(r, i, 0);
    } else {
      for (int l = i; l < r.Size() && last < 0; ++l) {
        if (r.Count(l) == 0) continue;
        const Token& e = r.Last(l);
        bool open = e.kind == ruby::kPunct &&
                    (e.val == "(" || e.val == "[" || e.val == "{");
        if (e.blockDepth == 0 && e.depth + (open ? 1 : 0) == 0) last = l;
      }
    }
    if (last < 0) return false;
    int from = r.lines[i].start;
    out.imperative.push_back(
        normalizeSystemsSrc(text.substr(from, r.lines[last].end - from)));
    out.decls.push_back(w.Add(i, last, "imp:" + std::to_string(++statements)));
    i = last + 1;
  }
  out.footer = w.Footer();
  out.hasFloat = w.floating;
  out.hasDupDecl = w.dup;
  return true;
}

bool ParseClassBody(std::string_view body, MatlabParsed& out) {
  std::string wrapped = "classdef _\n" + std::string(body) + "end\n";
  std::vector<Token> all;
  if (!MatlabLex(wrapped, &all)) return false;
  std::vector<Token> shifted;
  const int body_lines = static_cast<int>(scriptSplitLines(body).size());
  for (Token t : all) {
    if (t.line < 1 || t.line > body_lines) continue;
    t.line -= 1;
    t.start -= 11;
    t.end -= 11;
    t.val = body.substr(t.start, t.end - t.start);
    shifted.push_back(t);
  }
  ruby::LineTokens r;
  r.Build(body, shifted);
  Walk w{body, r};
  for (int i = 0; i < r.Size();) {
    if (r.Count(i) == 0) {
      ++i;
      continue;
    }
    const Token& t0 = r.At(i, 0);
    if (t0.kind != ruby::kWord ||
        (t0.val != "properties" && t0.val != "methods" && t0.val != "events" &&
         t0.val != "enumeration")) {
      return false;
    }
    int last = CloserLine(r, i, 1);
    if (last < 0) return false;
    systemsDecl d = w.Add(i, last, "sec:" + scriptNormSpaces(r.lines[i].text));
    if (t0.val == "properties" || t0.val == "methods") {
      Container(d, t0.val, r.lines, i, last);
    }
    out.decls.push_back(std::move(d));
    i = last + 1;
  }
  out.footer = w.Footer();
  out.hasFloat = w.floating;
  out.hasDupDecl = w.dup;
  return true;
}

bool ParseProperties(std::string_view body, MatlabParsed& out) {
  ruby::LineTokens r;
  {
    std::vector<Token> all;
    if (!MatlabLex(body, &all)) return false;
    r.Build(body, all);
  }
  Walk w{body, r};
  for (int i = 0; i < r.Size();) {
    if (r.Count(i) == 0) {
      ++i;
      continue;
    }
    const Token& t0 = r.At(i, 0);
    if (t0.kind != ruby::kWord || t0.depth != 0) return false;
    int last = -1;
    for (int l = i; l < r.Size() && last < 0; ++l) {
      if (r.Count(l) > 0 && r.Last(l).depth == 0) last = l;
    }
    if (last < 0) return false;
    std::string key = "prop:" + std::string(t0.val);
    out.decls.push_back(w.Add(i, last, key, {key}));
    i = last + 1;
  }
  out.footer = w.Footer();
  out.hasFloat = w.floating;
  out.hasDupDecl = w.dup;
  return true;
}

std::optional<std::string> MergeLines(std::string_view b, std::string_view o,
                                      std::string_view t) {
  diffutil::Merge3Result r =
      diffutil::Merge3WithHunks(b, o, t, "ours", "theirs");
  if (!r.hunks.empty()) return std::nullopt;
  return std::move(r.merged);
}

std::optional<systemsDecl> MergeContainer(const systemsDecl& b,
                                          const systemsDecl& o,
                                          const systemsDecl& t) {
  const auto* mb = std::any_cast<ContainerMeta>(&b.meta);
  const auto* mo = std::any_cast<ContainerMeta>(&o.meta);
  const auto* mt = std::any_cast<ContainerMeta>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr || mo->kind != mb->kind ||
      mt->kind != mb->kind || mo->headerNorm != mb->headerNorm ||
      mt->headerNorm != mb->headerNorm) {
    return std::nullopt;
  }
  auto lead = MergeLines(std::string_view(b.src).substr(0, mb->relHeaderStart),
                         std::string_view(o.src).substr(0, mo->relHeaderStart),
                         std::string_view(t.src).substr(0, mt->relHeaderStart));
  if (!lead) return std::nullopt;
  MatlabParsed pb, po, pt;
  std::string_view bb, ob, tb;
  auto read = [&](const systemsDecl& d, const ContainerMeta& m, MatlabParsed& p,
                  std::string_view* out) {
    if (m.relBodyStart > m.relEndStart) return false;
    std::string_view body = std::string_view(d.src).substr(
        m.relBodyStart, m.relEndStart - m.relBodyStart);
    if (out != nullptr) *out = body;
    bool ok = m.kind == "classdef"     ? ParseClassBody(body, p)
              : m.kind == "properties" ? ParseProperties(body, p)
                                       : ParseMatlab(body, p);
    return ok && !p.hasFloat && !p.hasDupDecl && p.imperative.empty();
  };
  if (!read(b, *mb, pb, &bb) || !read(o, *mo, po, &ob) ||
      !read(t, *mt, pt, &tb)) {
    return std::nullopt;
  }
  auto members = mergeDeclsWithAttached(
      pb.decls, po.decls, pt.decls, CommentsReturn(MatlabCommentLine),
      mb->kind == "classdef" ? bothChangedFunc(MergeContainer)
                             : bothChangedFunc());
  if (!members) return std::nullopt;
  auto footer = MergeLines(pb.footer, po.footer, pt.footer);
  if (!footer) return std::nullopt;
  std::string s = std::move(*lead);
  s += mb->headerLine + "\n";
  std::optional<std::string> joined =
      ScriptJoinDecls(*members, {bb, ob, tb}, pb.decls, po.decls, pt.decls);
  if (!joined) return std::nullopt;
  s += *joined;
  if (!OnlySpace(*footer)) {
    std::string_view f = *footer;
    while (!f.empty() && f.back() == '\n') f.remove_suffix(1);
    s += std::string(f) + "\n";
  }
  s += mb->endLineText + "\n";
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.src = std::move(s);
  out.normSrc = normalizeSystemsSrc(out.src);
  return out;
}

bool ParseFile(std::string_view text, std::string_view /*path*/,
               ScriptParsed& out) {
  MatlabParsed p;
  if (!ParseMatlab(text, p)) return false;
  out.decls = std::move(p.decls);
  out.imperative = std::move(p.imperative);
  out.footer = std::move(p.footer);
  out.noStructural = p.hasFloat;
  out.dupDecl = p.hasDupDecl;
  return true;
}

bool LexFile(std::string_view text, std::string_view /*path*/) {
  return MatlabLex(text, nullptr);
}

void CountMatlab(const ScriptParsed& p, std::string_view /*text*/,
                 std::vector<std::string>& names) {
  for (const systemsDecl& d : p.decls) {
    if (!d.key.starts_with("fn:") && !d.key.starts_with("classdef:")) continue;
    names.push_back(d.key);
    const auto* m = std::any_cast<ContainerMeta>(&d.meta);
    if (m == nullptr || m->relBodyStart >= m->relEndStart) continue;
    MatlabParsed body;
    if (!ParseClassBody(std::string_view(d.src).substr(
                            m->relBodyStart, m->relEndStart - m->relBodyStart),
                        body)) {
      continue;
    }
    for (const systemsDecl& sec : body.decls) {
      const auto* sm = std::any_cast<ContainerMeta>(&sec.meta);
      if (sm == nullptr || sm->relBodyStart >= sm->relEndStart) continue;
      std::string_view inner = std::string_view(sec.src).substr(
          sm->relBodyStart, sm->relEndStart - sm->relBodyStart);
      MatlabParsed members;
      if (sm->kind == "methods" ? !ParseMatlab(inner, members)
                                : !ParseProperties(inner, members)) {
        continue;
      }
      for (const systemsDecl& m2 : members.decls) {
        if (sm->kind == "methods" && !m2.key.starts_with("fn:")) continue;
        names.push_back(d.key + "::" + m2.key);
      }
    }
  }
}

constexpr ScriptLang kMatlab = {
    .name = "matlab",
    .lex = LexFile,
    .parse = ParseFile,
    .count = CountMatlab,
    .container = MergeContainer,
    .commentLine = MatlabCommentLine,
    .fastPath = false,
    .sameImperative = true,
    .refuseUnread = true,
    .lexReason =
        "matlab: merged output has syntax or unbalanced end/delimiter "
        "error",
    .parseReason = "matlab: merged output failed structural parse",
    .dupReason = "matlab: duplicate definition ",
};

std::optional<std::string> mergeMatlabAST(const MergeInput& in) {
  return MergeScriptKind(kMatlab, in);
}

Verdict validateMatlabMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kMatlab, in, merged);
}

}  // namespace
}  // namespace matlab_kind

const KindRow kMatlabRow = {FileKind::kMatlab,
                            matlab_kind::mergeMatlabAST,
                            matlab_kind::validateMatlabMerged,
                            kRendersLayout,
                            nullptr,
                            kDefaultMaxNesting,
                            nullptr,
                            nullptr,
                            PercentCommentLine};

}  // namespace vn::merge
