// The file split of the brace-language engine: one version of a file cut
// into its header (leading comments, package, library, namespace, pragma and
// header directives), its run of import statements, the text before the
// first declaration and the keyed top-level declarations; and the cut of one
// container's body into keyed members.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "core/encoding/utf8.h"

namespace vn::merge::brace {
namespace split_impl {

std::string_view Slice(std::string_view s, int from, int to) {
  if (from < 0) from = 0;
  if (to > static_cast<int>(s.size())) to = static_cast<int>(s.size());
  if (to <= from) return {};
  return s.substr(from, to - from);
}

// The path of a package clause from `start`, on that token's line.
struct DottedPath {
  int last = -1;
  std::string path;
};
std::optional<DottedPath> ScanDottedPathOnLine(const Tokens& t, int start,
                                               bool takeSemi) {
  const int n = static_cast<int>(t.size());
  if (start >= n) return std::nullopt;
  DottedPath out;
  const int line = t[start].line;
  for (int k = start; k < n && t[k].line == line; ++k) {
    const Token& x = t[k];
    if (x.kind == kComment) break;
    if (x.IsPunct(";")) {
      if (takeSemi && !out.path.empty()) out.last = k;
      break;
    }
    if (x.IsIdent("as") || x.IsIdent("import") || x.IsIdent("package")) break;
    if (x.kind == kIdent || x.IsPunct(".") || x.IsPunct("*")) {
      out.path.append(x.text);
      out.last = k;
      continue;
    }
    break;
  }
  if (out.path.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> ExtractSPDX(std::string_view comment) {
  static constexpr std::string_view kMarker = "spdx-license-identifier:";
  if (comment.size() < kMarker.size()) return std::nullopt;
  for (size_t i = 0; i + kMarker.size() <= comment.size(); ++i) {
    bool hit = true;
    for (size_t k = 0; k < kMarker.size() && hit; ++k) {
      char c = comment[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      hit = c == kMarker[k];
    }
    if (!hit) continue;
    std::string_view v =
        encoding::TrimSpace(comment.substr(i + kMarker.size()));
    if (v.ends_with("*/")) v.remove_suffix(2);
    return std::string(encoding::TrimSpace(v));
  }
  return std::nullopt;
}

bool IsDTSHeaderDirective(const Tokens& t, int i) {
  const int n = static_cast<int>(t.size());
  if (i + 2 >= n || !t[i].IsPunct("/")) return false;
  std::string word;
  for (int k = i + 1; k < n; ++k) {
    if (t[k].line != t[i].line) return false;
    if (t[k].IsPunct("/")) {
      return word == "dts-v1" || word == "plugin" || word == "memreserve";
    }
    word.append(t[k].text);
  }
  return false;
}

// A container read from src keeps src's tokens, which its body is cut from.
void KeepTokens(systemsDecl& d, std::string_view src,
                const std::shared_ptr<const Tokens>& toks) {
  auto* m = std::any_cast<ContainerMeta>(&d.meta);
  if (m != nullptr && m->src.data() == src.data() &&
      m->src.size() == src.size()) {
    m->toks = toks;
  }
}

class FileSplitter {
 public:
  FileSplitter(std::string_view src, ParsedFile& f)
      : src_(src), f_(f), t_(*f.toks), n_(static_cast<int>(f.toks->size())) {}

  bool Header();
  bool Walk();

  int h_ = 0;  // first token after the header
  int L_ = 0;  // the header's end offset
  bool texts_ = true;
  // A parse for the duplicate count only: what no recogniser takes is
  // stepped over (SkipToNextLine), so that the declarations after it are
  // still counted.
  bool tolerant_ = false;

 private:
  using Pred = std::function<bool(int)>;
  void CommentStep(const Pred& p);
  // After a header statement that ends at token `last`.
  void After(int last) {
    L_ = ExtendToLineEnd(src_, t_[last].end);
    h_ = last + 1;
    while (h_ < n_ && t_[h_].kind == kComment && t_[h_].start < L_) {
      Spdx(h_);
      ++h_;
    }
  }
  void Spdx(int k) {
    if (f_.prof.lang != Lang::kSolidity) return;
    if (std::optional<std::string> v = ExtractSPDX(t_[k].text)) {
      f_.headerMeta["spdx"] = *v;
    }
  }
  bool Ident(int k, std::string_view w) const {
    return k < n_ && t_[k].IsIdent(w);
  }
  std::optional<int> ConsumeDTSHeader(int i, int* end);
  bool LangHeader();
  // The header statements of each language, after the leading comments.
  bool KotlinHeader();
  bool DartHeader();
  bool ScalaHeader();
  bool PHPHeader();
  bool SolidityHeader();
  bool QMLHeader();
  bool SystemVerilogHeader();
  bool DTSHeader();

  std::string_view src_;
  ParsedFile& f_;
  const Tokens& t_;
  int n_;
};

void FileSplitter::CommentStep(const Pred& p) {
  while (h_ < n_ && t_[h_].kind == kComment) {
    int j = h_ + 1;
    Spdx(h_);
    while (j < n_ && t_[j].kind == kComment &&
           !HasBlankLine(src_, t_[j - 1].end, t_[j].start)) {
      Spdx(j);
      ++j;
    }
    int last = j - 1;
    if (j >= n_) {
      L_ = ExtendToLineEnd(src_, t_[last].end);
      h_ = n_;
      return;
    }
    if (p && p(j)) {
      h_ = j;
      return;
    }
    if (HasBlankLine(src_, t_[last].end, t_[j].start)) {
      L_ = ExtendToLineEnd(src_, t_[last].end);
      h_ = j;
      continue;
    }
    return;
  }
}

std::optional<int> FileSplitter::ConsumeDTSHeader(int i, int* end) {
  int semi = FindSemiAtDepth0(t_, i);
  if (semi < 0) return std::nullopt;
  std::string norm = NormalizeTokens(t_, i, semi + 1);
  f_.headerPragmas.push_back(norm);
  f_.headerMeta["dts:" + norm] = norm;
  *end = ExtendToLineEnd(src_, t_[semi].end);
  int next = semi + 1;
  while (next < n_ && t_[next].kind == kComment && t_[next].start < *end) {
    ++next;
  }
  return next;
}

// The header ends only where a line ends with nothing but comments after
// its last statement: a declaration after it on the line (a minified file)
// would be cut there, and with it a literal it carries on to the next line,
// when the header and the rest are joined again with a blank line between.
bool FileSplitter::Header() {
  if (!LangHeader()) return false;
  return h_ >= n_ || t_[h_].start >= L_;
}

bool FileSplitter::LangHeader() {
  switch (f_.prof.lang) {
    case Lang::kKotlin:
      return KotlinHeader();
    case Lang::kSwift:
    case Lang::kGleam:
      CommentStep(nullptr);
      return true;
    case Lang::kDart:
      return DartHeader();
    case Lang::kScala:
      return ScalaHeader();
    case Lang::kPHP:
      return PHPHeader();
    case Lang::kSolidity:
      return SolidityHeader();
    case Lang::kQML:
      return QMLHeader();
    case Lang::kSystemVerilog:
      return SystemVerilogHeader();
    case Lang::kDTS:
      return DTSHeader();
    default:
      return false;
  }
}

// "@file:" annotations and the package clause.
bool FileSplitter::KotlinHeader() {
  auto file_anno = [&](int k) {
    return k + 2 < n_ && t_[k].IsPunct("@") && t_[k + 1].IsIdent("file") &&
           t_[k + 2].IsPunct(":");
  };
  for (;;) {
    CommentStep([&](int k) { return Ident(k, "package") || file_anno(k); });
    if (h_ < n_ && file_anno(h_)) {
      int e = SkipKotlinAnnotation(t_, h_);
      if (e < 0) return false;
      After(e - 1);
      continue;
    }
    if (Ident(h_, "package")) {
      std::optional<DottedPath> d = ScanDottedPathOnLine(t_, h_ + 1, true);
      if (!d) return false;
      f_.headerMeta["package"] = d->path;
      After(d->last);
    }
    return true;
  }
}

// "library name;" and "part of name;".
bool FileSplitter::DartHeader() {
  auto part_of = [&](int k) {
    return Ident(k, "part") && Ident(SkipComments(t_, k + 1), "of");
  };
  for (;;) {
    CommentStep([&](int k) { return Ident(k, "library") || part_of(k); });
    bool library = Ident(h_, "library");
    if (!library && !part_of(h_)) return true;
    int semi = FindSemiAtDepth0(t_, h_ + 1);
    if (semi < 0) return false;
    f_.headerMeta[library ? "library" : "part_of"] =
        NormalizeTokens(t_, h_ + 1, semi);
    After(semi);
  }
}

// Chained package clauses ("package a" then "package b" is "a.b"); a
// package with a body, or a package object, is no header.
bool FileSplitter::ScalaHeader() {
  std::vector<std::string> paths;
  auto clause = [&](int k) {
    return Ident(k, "package") && !Ident(SkipComments(t_, k + 1), "object");
  };
  for (;;) {
    CommentStep(clause);
    if (!clause(h_)) break;
    std::optional<DottedPath> d = ScanDottedPathOnLine(t_, h_ + 1, true);
    if (!d) return false;
    int after = SkipComments(t_, d->last + 1);
    if (after < n_ && t_[after].IsPunct("{")) return false;
    paths.push_back(d->path);
    After(d->last);
  }
  if (!paths.empty()) {
    std::string joined;
    for (size_t k = 0; k < paths.size(); ++k) {
      if (k > 0) joined.push_back('.');
      joined += paths[k];
    }
    f_.headerMeta["package"] = joined;
  }
  return true;
}

// The "<?php" tag, "declare(...);" statements and a statement-form
// namespace (a braced one is no header).
bool FileSplitter::PHPHeader() {
  if (n_ == 0 || t_[0].kind != kPHPOpen) return false;
  After(0);
  for (;;) {
    CommentStep(
        [&](int k) { return Ident(k, "declare") || Ident(k, "namespace"); });
    if (Ident(h_, "declare")) {
      int semi = FindSemiAtDepth0(t_, h_ + 1);
      if (semi < 0) return false;
      f_.headerMeta["declare"] += ";" + NormalizeTokens(t_, h_, semi + 1);
      After(semi);
      continue;
    }
    if (!Ident(h_, "namespace")) return true;
    int semi = -1;
    for (int k = h_ + 1; k < n_; ++k) {
      if (t_[k].IsPunct("{")) return false;
      if (t_[k].IsPunct(";")) {
        semi = k;
        break;
      }
    }
    if (semi < 0) return false;
    f_.headerMeta["namespace"] = NormalizeTokens(t_, h_ + 1, semi);
    After(semi);
  }
}

// "pragma solidity ...;" and the other pragmas, keyed by their name.
bool FileSplitter::SolidityHeader() {
  for (;;) {
    CommentStep([&](int k) { return Ident(k, "pragma"); });
    if (!Ident(h_, "pragma")) return true;
    int semi = FindSemiAtDepth0(t_, h_ + 1);
    if (semi < 0) return false;
    std::string norm = NormalizeTokens(t_, h_, semi + 1);
    int name = SkipComments(t_, h_ + 1);
    std::string key = name < semi && t_[name].kind == kIdent
                          ? std::string(t_[name].text)
                          : "generic";
    f_.headerPragmas.push_back(norm);
    f_.headerMeta["pragma:" + key] = norm;
    After(semi);
  }
}

// "pragma" lines, each to the end of its line.
bool FileSplitter::QMLHeader() {
  for (;;) {
    CommentStep([&](int k) { return Ident(k, "pragma"); });
    if (!Ident(h_, "pragma")) return true;
    int last = h_;
    while (last + 1 < n_ && t_[last + 1].line == t_[h_].line &&
           t_[last + 1].kind != kComment) {
      ++last;
    }
    std::string norm = NormalizeTokens(t_, h_, last + 1);
    f_.headerPragmas.push_back(norm);
    f_.headerMeta["pragma:" + norm] = norm;
    After(last);
  }
}

// The compiler directives that set file-wide state (`timescale,
// `default_nettype, ...).
bool FileSplitter::SystemVerilogHeader() {
  auto header_dir = [&](int k) {
    if (k >= n_ || t_[k].kind != kDirective) return false;
    for (std::string_view w :
         {"resetall", "timescale", "celldefine", "endcelldefine",
          "default_nettype", "begin_keywords", "end_keywords"}) {
      if (t_[k].directive == w) return true;
    }
    return false;
  };
  for (;;) {
    CommentStep(header_dir);
    if (!header_dir(h_)) return true;
    std::string text(encoding::TrimSpace(t_[h_].text));
    f_.headerPragmas.push_back(text);
    f_.headerMeta["sv:" + std::string(t_[h_].directive)] = text;
    After(h_);
  }
}

// "/dts-v1/;", "/plugin/;" and "/memreserve/ ...;".
bool FileSplitter::DTSHeader() {
  for (;;) {
    CommentStep([&](int k) { return IsDTSHeaderDirective(t_, k); });
    if (!IsDTSHeaderDirective(t_, h_)) return true;
    int end = 0;
    std::optional<int> next = ConsumeDTSHeader(h_, &end);
    if (!next) return false;
    L_ = end;
    h_ = *next;
  }
}

bool FileSplitter::Walk() {
  const Profile& p = f_.prof;
  const LangRules& rules = RulesFor(p.lang);
  std::unordered_set<std::string> keys;
  int o = h_;
  int first_decl = static_cast<int>(src_.size());
  bool seen = false;
  auto close_imports = [&] {
    f_.importRaw = Slice(src_, f_.importStart, f_.importEnd);
    f_.bodyOffset = f_.importEnd;
  };
  for (;;) {
    int i = SkipComments(t_, o);
    if (i >= n_) {
      if (seen && o < n_) f_.hasUnattached = true;
      break;
    }
    const Token& x = t_[i];
    if (x.IsPunct(";")) {
      o = i + 1;
      continue;
    }
    if (x.kind == kDirective &&
        (seen || (p.lang != Lang::kSystemVerilog && p.lang != Lang::kDTS))) {
      f_.hasPreprocHazard = true;
      return true;
    }
    Attached a = AttachLeadingComments(src_, t_, o, i);
    ImportParse ip;
    ImportAnswer ans = ParseImportStmt(src_, t_, i, a.first, p, ip);
    if (tolerant_ && (ans == ImportAnswer::kMalformed ||
                      (ans == ImportAnswer::kImport && seen))) {
      if ((o = SkipToNextLine(t_, i)) < 0) return false;
      continue;
    }
    if (ans == ImportAnswer::kMalformed) return false;
    if (ans == ImportAnswer::kImport) {
      if (seen) return false;
      if (f_.hasImports && o < a.first) return false;
      if (!f_.hasImports) {
        f_.hasImports = true;
        f_.importStart = a.offset;
        if (a.offset > L_) f_.header = Slice(src_, 0, a.offset);
      }
      if (f_.hasImports && !ip.specs.empty() && a.offset > f_.importEnd) {
        const std::string_view gap = Slice(src_, f_.importEnd, a.offset);
        ip.specs.front().blankAbove =
            static_cast<int>(std::count(gap.begin(), gap.end(), '\n'));
      }
      f_.importEnd = ip.end;
      for (ImportSpec& s : ip.specs) f_.imports.push_back(std::move(s));
      o = ip.next;
      continue;
    }
    if (p.lang == Lang::kDTS && !seen && IsDTSHeaderDirective(t_, i)) {
      int end = 0;
      std::optional<int> next = ConsumeDTSHeader(i, &end);
      if (!next) return false;
      if (!f_.hasImports) {
        f_.header = Slice(src_, 0, end);
        f_.importStart = f_.importEnd = f_.bodyOffset = L_ = end;
      } else {
        close_imports();
      }
      o = *next;
      continue;
    }
    if (!seen) {
      // A declaration on the last import's line would be cut from it, and
      // with it a literal it carries on to the next line.
      if (f_.hasImports && t_[a.first].start < f_.importEnd) return false;
      if (f_.hasImports) {
        close_imports();
      } else {
        f_.bodyOffset = L_;
      }
      first_decl = a.offset;
      seen = true;
    } else if (o < a.first) {
      f_.hasUnattached = true;
    }
    if (rules.recognise == nullptr) return false;
    std::optional<Recognised> r =
        rules.recognise(src_, t_, i, a.offset, DeclContext{});
    if ((!r || r->last < i || r->last >= n_) && tolerant_) {
      if ((o = SkipToNextLine(t_, i)) < 0) return false;
      continue;
    }
    if (!r || r->last < i || r->last >= n_) return false;
    int w = r->last;
    int e = ExtendToLineEnd(src_, t_[w].end);
    o = w + 1;
    if (o < n_ && t_[o].kind == kComment && t_[o].start < e) {
      // A block comment that runs on past the declaration's last line
      // would be cut in two by the declaration's text.
      if (t_[o].end > e) return false;
      ++o;
    }
    // Another statement on the declaration's last line would be part of
    // two texts; such a file merges only as a whole.
    if (o < n_ && t_[o].start < e) f_.hasUnattached = true;
    systemsDecl d = std::move(r->decl);
    KeepTokens(d, src_, f_.toks);
    if (!keys.insert(d.key).second) f_.hasDupKeys = true;
    d.end = e;
    if (texts_) {
      d.src = std::string(encoding::TrimSpace(Slice(src_, a.offset, e)));
      d.normSrc = normalizeSystemsSrc(d.src);
    }
    f_.decls.push_back(std::move(d));
  }
  if (f_.hasImports && !seen) close_imports();
  const int len = static_cast<int>(src_.size());
  if (seen) {
    if (f_.bodyOffset < first_decl) {
      f_.postImport = Slice(src_, f_.bodyOffset, first_decl);
    }
  } else if (f_.bodyOffset < len) {
    int end = len;
    if (!f_.trailingClose.empty()) {
      size_t at = src_.rfind("?>");
      if (at != std::string_view::npos &&
          static_cast<int>(at) >= f_.bodyOffset) {
        end = static_cast<int>(at);
      }
    }
    f_.postImport = Slice(src_, f_.bodyOffset, end);
  }
  return true;
}

}  // namespace split_impl

void FillDeclTexts(ParsedFile& f) {
  for (systemsDecl& d : f.decls) {
    if (!d.src.empty()) continue;
    d.src = std::string(
        encoding::TrimSpace(split_impl::Slice(f.src, d.start, d.end)));
    d.normSrc = normalizeSystemsSrc(d.src);
  }
}

ParseStatus ParseFile(std::string_view src, const Profile& p, ParsedFile& out,
                      bool withTexts, bool tolerant) {
  using namespace split_impl;
  out = ParsedFile{};
  out.prof = p;
  out.src = src;
  std::optional<Tokens> toks = Lex(src, p);
  if (!toks) return ParseStatus::kLexFailed;
  if (HasPreprocHazard(p.lang, *toks)) {
    out.toks = std::make_shared<const Tokens>(std::move(*toks));
    out.hasPreprocHazard = true;
    return ParseStatus::kOk;
  }
  if (p.lang == Lang::kPHP && !toks->empty() &&
      toks->back().kind == kPHPClose) {
    out.trailingClose = "?>";
    toks->pop_back();
  }
  out.toks = std::make_shared<const Tokens>(std::move(*toks));
  FileSplitter fs(src, out);
  fs.texts_ = withTexts;
  fs.tolerant_ = tolerant;
  if (!fs.Header()) return ParseStatus::kParseFailed;
  out.header = Slice(src, 0, fs.L_);
  out.importStart = out.importEnd = out.bodyOffset = fs.L_;
  if (!fs.Walk()) return ParseStatus::kParseFailed;
  return ParseStatus::kOk;
}

namespace {

// The body's tokens cut from the tokens of the text around it, or nullopt
// where the body lexed alone could read otherwise. The lexer carries
// nothing over from one token to the next but the line count, whether a
// line has begun, and the open brackets (the body's own are balanced):
// a body bounded by tokens reads the same tokens, shifted, but for a "#"
// first on the line of the opener (a directive only when the body starts the
// text) and PHP's heredocs (read only inside the "<?php" envelope, which a
// body is lexed without).
std::optional<Tokens> CutBodyTokens(const ContainerMeta& m, const Profile& p) {
  if (m.toks == nullptr) return std::nullopt;
  const Tokens& all = *m.toks;
  auto at = [&](int offset) {
    return static_cast<size_t>(
        std::partition_point(all.begin(), all.end(),
                             [&](const Token& x) { return x.start < offset; }) -
        all.begin());
  };
  const size_t lo = at(m.bodyStart), hi = at(m.bodyEnd);
  if ((lo > 0 && all[lo - 1].end > m.bodyStart) ||
      (hi > lo && all[hi - 1].end > m.bodyEnd)) {
    return std::nullopt;
  }
  // The line at the body's start, as the lexer counted it.
  int from = 0, line = 1;
  if (lo > 0) {
    from = all[lo - 1].end;
    line = all[lo - 1].lastLine;
  }
  line += static_cast<int>(
      std::count(m.src.begin() + from, m.src.begin() + m.bodyStart, '\n'));
  const bool preproc = p.hasSwiftPreproc || p.hasDTSPreproc;
  Tokens out(all.begin() + lo, all.begin() + hi);
  for (Token& x : out) {
    if ((preproc && x.line == line && x.text.starts_with('#')) ||
        x.kind == kPHPOpen || x.kind == kPHPClose ||
        (p.lang == Lang::kPHP && x.kind == kString &&
         x.text.starts_with("<<<"))) {
      return std::nullopt;
    }
    x.start -= m.bodyStart;
    x.end -= m.bodyStart;
    x.line -= line - 1;
    x.lastLine -= line - 1;
  }
  return out;
}

}  // namespace

std::shared_ptr<const Tokens> BodyTokens(const ContainerMeta& m,
                                         const Profile& prof) {
  if (m.bodyStart < 0 || m.bodyEnd < m.bodyStart ||
      m.bodyEnd > static_cast<int>(m.src.size())) {
    return nullptr;
  }
  Profile p = prof;
  if (p.lang == Lang::kPHP) p.hasPHPEnvelope = false;
  std::optional<Tokens> t = CutBodyTokens(m, p);
  if (!t) {
    t = Lex(m.src.substr(m.bodyStart, m.bodyEnd - m.bodyStart), p);
    if (!t) return nullptr;
  }
  return std::make_shared<const Tokens>(std::move(*t));
}

std::optional<ParsedBody> ParseContainerBody(const ContainerMeta& m,
                                             const Profile& prof) {
  using namespace split_impl;
  if (m.bodyStart < 0 || m.bodyEnd < m.bodyStart ||
      m.bodyEnd > static_cast<int>(m.src.size())) {
    return std::nullopt;
  }
  std::string_view body = m.src.substr(m.bodyStart, m.bodyEnd - m.bodyStart);
  ParsedBody out;
  out.toks = BodyTokens(m, prof);
  if (!out.toks) return std::nullopt;
  const Tokens& t = *out.toks;
  const int n = static_cast<int>(t.size());
  if (HasPreprocHazard(m.lang, t)) {
    out.hasHazard = true;
    return out;
  }
  int start = 0;
  if (m.hasEnumConst) {
    int s = FindSemiAtDepth0(t, 0);
    if (s < 0) {
      out.enumConsts = encoding::TrimSpace(body);
      return out;
    }
    out.enumConsts = encoding::TrimSpace(body.substr(0, t[s].end));
    int e = ExtendToLineEnd(body, t[s].end);
    start = s + 1;
    if (s + 1 < n && t[s + 1].kind == kComment && t[s + 1].start < e) {
      if (t[s + 1].end > e) return std::nullopt;
      out.enumConsts = encoding::TrimSpace(body.substr(0, e));
      start = s + 2;
    }
  }
  const LangRules& rules = RulesFor(m.lang);
  if (!rules.hasContainers || rules.recognise == nullptr) return std::nullopt;
  // Where the text before the first member begins: past the enum constants'
  // line, else at the opener, whose line end is not a blank line.
  int prev_end = start > 0 ? ExtendToLineEnd(body, t[start - 1].end) : 0;
  int open_line_end = start > 0 ? 0 : 1;
  if (start == 0 && n > 0 && t[0].kind == kComment) {
    const size_t nl = body.find('\n');
    if (nl != std::string_view::npos && t[0].end <= static_cast<int>(nl) &&
        (n == 1 || t[1].start > static_cast<int>(nl))) {
      out.openComment = body.substr(0, t[0].end);
      start = 1;
    }
  }
  auto newlines = [&body](int from, int to) {
    if (to <= from) return 0;
    return static_cast<int>(
        std::count(body.begin() + from, body.begin() + to, '\n'));
  };
  auto place_of = [&](int at) {
    MemberPlace pl;
    pl.indent = LineIndent(body, at);
    const size_t nl = at > 0 ? body.rfind('\n', static_cast<size_t>(at - 1))
                             : std::string_view::npos;
    pl.startsLine =
        nl != std::string_view::npos && static_cast<int>(nl) >= prev_end - 1 &&
        at - static_cast<int>(nl) - 1 == static_cast<int>(pl.indent.size());
    pl.blankLinesBefore = newlines(prev_end, at) - open_line_end;
    return pl;
  };
  DeclContext ctx{true, m.name, m.kind};
  std::unordered_set<std::string> keys;
  for (int k = start;;) {
    if (k >= n) {
      const bool closed_below =
          out.members.empty() || (prev_end > 0 && body[prev_end - 1] == '\n');
      out.blankLinesAfter =
          closed_below ? newlines(prev_end, static_cast<int>(body.size())) -
                             (out.members.empty() ? open_line_end : 0)
                       : -1;
      return out;
    }
    int f = SkipComments(t, k);
    if (f >= n) {
      out.hasUnattached = true;
      return out;
    }
    if (t[f].IsPunct(";")) {
      k = f + 1;
      continue;
    }
    if (t[f].kind == kDirective) {
      out.hasHazard = true;
      return out;
    }
    Attached a = AttachLeadingComments(body, t, k, f);
    if (a.first > k) out.hasUnattached = true;
    std::optional<Recognised> r = rules.recognise(body, t, f, a.offset, ctx);
    if (!r || r->last < f || r->last >= n) return std::nullopt;
    int last = r->last;
    int e = ExtendToLineEnd(body, t[last].end);
    k = last + 1;
    if (k < n && t[k].kind == kComment && t[k].start < e) {
      if (t[k].end > e) return std::nullopt;
      ++k;
    }
    if (k < n && t[k].start < e) out.hasUnattached = true;
    systemsDecl d = std::move(r->decl);
    KeepTokens(d, body, out.toks);
    if (!keys.insert(d.key).second) out.hasDupKeys = true;
    out.places.push_back(place_of(a.offset));
    prev_end = e;
    open_line_end = 0;
    d.end = e;
    d.src = std::string(encoding::TrimSpace(Slice(body, a.offset, e)));
    d.normSrc = normalizeSystemsSrc(d.src);
    out.members.push_back(std::move(d));
  }
}

}  // namespace vn::merge::brace
