// The Python merger: the header line by line, the imports as a keyed set,
// the rest line by line when that is clean and otherwise item by item (top
// level functions, classes member by member, simple assignments and the
// main guard), every result split again before it is returned; and the
// validator of merged Python texts.
#include "contracts/merge/kinds/go_python_proto/python.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "contracts/merge/common/keyed_merge.h"
#include "contracts/merge/common/parameters.h"
#include "contracts/merge/common/script.h"
#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/kinds.h"
#include "core/encoding/quote.h"

namespace vn::merge {
namespace py {
namespace {

bool HasNonSpace(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos;
}
std::string_view DropLeadingLF(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

// Appends piece with at least n blank lines before it.
void AppendWithBlanks(std::string& buf, std::string_view piece, int n) {
  if (piece.empty()) return;
  if (buf.empty()) {
    buf += piece;
    return;
  }
  if (buf.back() != '\n') buf += '\n';
  int have = 0;
  for (size_t i = buf.size() - 1; i > 0 && buf[i - 1] == '\n'; --i) ++have;
  for (char c : piece) {
    if (c != '\n') break;
    ++have;
  }
  for (; have < n; ++have) buf += '\n';
  buf += piece;
}

// The merged file from its merged pieces. Where every version has imports,
// or none has, each piece is cut where the next begins, so the blank lines
// between them (after a docstring, after the imports, before the first
// definition) are merged with the pieces and written as they come: as base
// has them where no side changed them. Otherwise the pieces are joined with
// at least the blank lines the usual layout wants.
std::optional<std::string> Assemble(std::string_view header,
                                    std::string_view imports, bool declMode,
                                    std::string_view post,
                                    std::string_view body, bool joined) {
  std::string buf(header);
  bool imp = HasNonSpace(imports);
  bool hasPost = HasNonSpace(post);
  if (joined) {
    buf += imports;
    buf += post;
    buf += body;
  } else {
    if (imp) {
      AppendWithBlanks(buf, DropLeadingLF(imports), HasNonSpace(header));
    }
    if (hasPost) AppendWithBlanks(buf, DropLeadingLF(post), 1);
    if (HasNonSpace(body)) {
      AppendWithBlanks(buf, DropLeadingLF(body),
                       declMode && imp && !hasPost ? 2 : 1);
    } else if (!body.empty() && buf.empty()) {
      buf += body;
    }
  }
  if (!buf.empty() && buf.back() != '\n') buf += '\n';
  auto parsed = ParseFile(buf);
  if (!parsed || !ValidateImports(parsed->imports)) return std::nullopt;
  if (declMode && parsed->hasDupDeclKeys) return std::nullopt;
  return buf;
}

struct DeclTraits {
  static const std::string& Key(const Decl& d) { return d.key; }
  static const std::string& Norm(const Decl& d) { return d.normSrc; }
  template <class F>
  static void Symbols(const Decl& d, F f) {
    f(d.key);
  }
};

std::optional<Decl> BothChanged(const Decl& b, const Decl& o, const Decl& t) {
  if (b.isClass && o.isClass && t.isClass) {
    if (auto m = MergeMatchingClass(b, o, t)) return m;
  }
  for (const Decl* d : {&b, &o, &t}) {
    if (d->kind != kDef || d->isClass) return std::nullopt;
  }
  auto m = MergeFuncBodyLiterals(b.src, o.src, t.src);
  if (!m) return std::nullopt;
  Decl out = b;
  out.src = *m;
  out.normSrc = std::string(TrimSourceSpace(*m));
  return out;
}

std::string BlockSeparator(const ParsedFile& f) {
  for (size_t i = 1; i < f.decls.size(); ++i) {
    if (f.decls[i - 1].kind != kDef && f.decls[i].kind != kDef) continue;
    std::string_view between =
        f.src.substr(f.decls[i - 1].end, f.decls[i].start - f.decls[i - 1].end);
    return std::count(between.begin(), between.end(), '\n') >= 2 ? "\n\n\n"
                                                                 : "\n\n";
  }
  return "\n\n\n";
}

std::string AssignSeparator(const ParsedFile& f) {
  for (size_t i = 1; i < f.decls.size(); ++i) {
    if (f.decls[i - 1].kind != kAssign || f.decls[i].kind != kAssign) continue;
    std::string_view between =
        f.src.substr(f.decls[i - 1].end, f.decls[i].start - f.decls[i - 1].end);
    return between.find('\n') != std::string_view::npos ? "\n\n" : "\n";
  }
  return "\n";
}

// The merge of the sides, base already split.
std::optional<std::string> MergeTexts(const ParsedFile& base_file,
                                      std::string_view ours,
                                      std::string_view theirs) {
  const ParsedFile* b = &base_file;
  const std::string_view base = b->src;
  auto o = ParseFile(ours);
  auto t = ParseFile(theirs);
  if (!o || !t) return std::nullopt;
  auto header = LineMerge3(b->header, o->header, t->header);
  if (!header) return std::nullopt;
  auto imports = MergeImports(*b, *o, *t);
  if (!imports) return std::nullopt;
  const bool hasImports = HasNonSpace(b->importRaw);
  const bool joined = HasNonSpace(o->importRaw) == hasImports &&
                      HasNonSpace(t->importRaw) == hasImports &&
                      HasNonSpace(*imports) == hasImports;
  if (auto body =
          LineMerge3(base.substr(b->bodyOffset), ours.substr(o->bodyOffset),
                     theirs.substr(t->bodyOffset))) {
    if (auto r = Assemble(*header, *imports, false, "", *body, joined)) {
      return r;
    }
  }
  for (const ParsedFile* f : {b, &std::as_const(*o), &std::as_const(*t)}) {
    if (f->hasUnattached || f->hasDupDeclKeys) return std::nullopt;
  }
  auto post = LineMerge3(b->postImport, o->postImport, t->postImport);
  if (!post) return std::nullopt;
  for (ParsedFile* side : {&*o, &*t}) {
    internal::ReattachOpeningComments(
        b->decls, side->decls,
        [](const Decl& d) -> std::string_view { return d.key; },
        [](const Decl& d) -> std::string_view { return d.src; },
        [](Decl& d, std::string text) {
          d.normSrc = std::string(TrimSourceSpace(text));
          d.src = std::move(text);
        });
  }
  if (internal::MovedApart<Decl, DeclTraits>(b->decls, o->decls, t->decls)) {
    return std::nullopt;
  }
  auto decls = internal::MergeKeyed<Decl, DeclTraits>(b->decls, o->decls,
                                                      t->decls, BothChanged);
  if (!decls) return std::nullopt;
  std::string blockSep = BlockSeparator(*b);
  std::string assignSep = AssignSeparator(*b);
  const std::array<ItemGaps, 3> gaps = {ItemGaps(b->src, b->decls),
                                        ItemGaps(o->src, o->decls),
                                        ItemGaps(t->src, t->decls)};
  std::string body;
  for (size_t i = 0; i < decls->size(); ++i) {
    const Decl& d = (*decls)[i];
    if (i > 0) {
      const Decl& p = (*decls)[i - 1];
      auto blank = BlankLinesBetween(gaps, p.key, d.key);
      if (!blank) return std::nullopt;
      bool join = d.kind == kAssign && p.kind == kAssign &&
                  d.src.find('\n') == std::string::npos &&
                  p.src.find('\n') == std::string::npos;
      body += *blank >= 0 ? std::string(*blank + 1, '\n')
              : join      ? assignSep
                          : blockSep;
    }
    body += TrimTrailingSpaceLF(d.src);
  }
  if (!body.empty()) body += '\n';
  return Assemble(*header, *imports, true, *post, body, joined);
}

}  // namespace

std::optional<int> ItemGaps::Between(const std::string& prev,
                                     const std::string& next) const {
  auto it = index_.find(next);
  if (it == index_.end() || it->second == 0) return std::nullopt;
  const Span& p = spans_[it->second - 1];
  const Span& n = spans_[it->second];
  if (p.key != prev || p.end > n.start ||
      n.start > static_cast<int>(text_.size())) {
    return std::nullopt;
  }
  std::string_view gap = text_.substr(p.end, n.start - p.end);
  return static_cast<int>(std::count(gap.begin(), gap.end(), '\n'));
}

std::optional<int> BlankLinesBetween(const std::array<ItemGaps, 3>& versions,
                                     const std::string& prev,
                                     const std::string& next) {
  std::optional<int> n[3];
  for (size_t i = 0; i < 3; ++i) n[i] = versions[i].Between(prev, next);
  if (!n[0]) return -1;
  std::optional<int> blank = n[1] ? n[1] : n[2];
  if (n[1] && n[2] && *n[1] != *n[2]) {
    if (n[0] == n[1]) {
      blank = n[2];
    } else if (n[0] != n[2]) {
      return std::nullopt;
    }
  }
  return blank.value_or(-1);
}

std::map<std::string, int> CollectDeclCounts(const ParsedFile& f) {
  std::map<std::string, int> counts;
  for (const Decl& d : f.decls) {
    if (d.isOverload || d.key == "sym:_" || d.key == "main_guard") continue;
    if (!d.isClass) {
      ++counts[d.key];
      continue;
    }
    ++counts[d.key];
    auto pc = ParseClassBody(d.src);
    if (!pc) continue;
    for (const systemsDecl& m : pc->members) {
      const auto* meta = std::any_cast<MemberMeta>(&m.meta);
      if (meta && (meta->isOverload || meta->isControlFlow)) continue;
      if (m.key == "assign:_" || m.key.starts_with("placeholder:")) continue;
      ++counts[d.key + "::" + m.key];
    }
  }
  return counts;
}

}  // namespace py

namespace {

// What a token of a parameter list at the list's depth is to the walk.
ParamToken PythonParamToken(const py::Token& t) {
  if (py::IsPunct(t, ",")) return ParamToken::kSeparator;
  if (py::IsPunct(t, "*") || py::IsPunct(t, "**")) return ParamToken::kModifier;
  return t.kind == py::kIdent ? ParamToken::kName : ParamToken::kOther;
}

// A parameter name that one function definition or lambda of the lines lists
// twice ("def f(a, *, a)", "lambda a, a: 0", a SyntaxError), or nullopt.
std::optional<std::string> RepeatedParameter(
    const std::vector<py::LogicalLine>& lines) {
  for (const py::LogicalLine& l : lines) {
    std::span<const py::Token> t = l.tokens;
    for (size_t k = 0; k < t.size(); ++k) {
      // A definition's list runs to its closing parenthesis; a lambda's to
      // the colon at the lambda's own depth.
      int inside = 0;
      bool lambda = false;
      if (py::IsIdent(t[k], "lambda")) {
        inside = t[k].depth;
        lambda = true;
      } else if (py::IsIdent(t[k], "def") &&
                 (k == 0 || (k == 1 && py::IsIdent(t[0], "async"))) &&
                 k + 2 < t.size() && py::IsPunct(t[k + 2], "(")) {
        inside = t[k + 2].depth + 1;
        k += 2;
      } else {
        continue;
      }
      ParameterNames names;
      for (size_t j = k + 1; j < t.size() && t[j].depth >= inside; ++j) {
        if (t[j].depth != inside) continue;
        if (lambda && py::IsPunct(t[j], ":")) break;
        if (std::optional<std::string_view> p =
                names.Read(PythonParamToken(t[j]), t[j].val)) {
          return std::string(*p);
        }
      }
    }
  }
  return std::nullopt;
}

// Base as the validator reads it, step by step: how far it gets (a text
// source, line ends that fold, logical lines that lex, a file that splits)
// and what it read. The merger reads base the same way (scriptPrep3Way's
// checks and folding, then ParseFile, which lexes and splits), so its
// reading serves the validator whole once it has split base.
struct PyBase {
  enum Step {
    kNoText,
    kText,
    kFolds,
    kLexes,
    kIndents,
    kSplits
  } step = kNoText;
  std::unique_ptr<const std::string> text;  // folded; parsed views into it
  std::optional<py::ParsedFile> parsed;
  bool repeatedParameter = false;  // base's own SyntaxError, kept as it is
  bool late_imports = false;       // an import follows other statements
};

PyBase ReadPyBase(std::string_view data) {
  PyBase b;
  if (!tsPyIsValidTextSource(data)) return b;
  data = WithoutBOM(data);
  b.step = PyBase::kText;
  std::optional<std::string> folded = tsPyNormalizeLineEndings(data);
  if (!folded) return b;
  b.step = PyBase::kFolds;
  b.text = std::make_unique<const std::string>(std::move(*folded));
  auto lines = py::LexLogicalLines(*b.text);
  if (!lines) return b;
  b.step = PyBase::kLexes;
  b.repeatedParameter = RepeatedParameter(*lines).has_value();
  if (py::IndentationFault(*lines)) return b;
  b.step = PyBase::kIndents;
  b.parsed = py::ParseFileLines(*b.text, *lines);
  if (!b.parsed) {
    // Read for the validator, which counts names: an import may follow
    // other statements, as it may in the merged text then.
    b.parsed = py::ParseFileLines(*b.text, *lines, true);
    b.late_imports = b.parsed.has_value();
  }
  if (b.parsed) b.step = PyBase::kSplits;
  return b;
}

std::optional<std::string> mergePython(const MergeInput& in) {
  auto texts = scriptPrep3Way(in.base, in.ours, in.theirs);
  if (!texts) return std::nullopt;
  auto base = std::make_shared<PyBase>();
  base->text = std::make_unique<const std::string>(std::move(texts->base));
  auto lines = py::LexLogicalLines(*base->text);
  if (!lines) return std::nullopt;
  base->repeatedParameter = RepeatedParameter(*lines).has_value();
  base->parsed = py::ParseFileLines(*base->text, *lines);
  if (!base->parsed) return std::nullopt;
  base->step = py::IndentationFault(*lines) ? PyBase::kLexes : PyBase::kSplits;
  if (in.scratch != nullptr) {
    in.scratch->Keep<PyBase>(in.base, base);
  }
  auto merged = py::MergeTexts(*base->parsed, texts->ours, texts->theirs);
  if (!merged) return std::nullopt;
  if (texts->baseHadCRLF) return ScriptToCRLF(*merged);
  return merged;
}

// A merged text whose names the reader cannot count (its base or a side
// does not read: a construct the reader does not know hides every name of
// the module) is not vouched for, unless it is one of the sides as it
// stands.
Verdict validatePythonMerged(const MergeInput& in, std::string_view merged) {
  auto unread = [&](std::string_view what) {
    return UncountedVerdict("python", in, merged, what);
  };
  // Base as the merger read it, when it read it as it stands.
  const std::shared_ptr<const PyBase> b =
      ReadOnce<PyBase>(in, in.base, ReadPyBase);
  if (b->step < PyBase::kText) return unread("the base");
  if (!tsPyIsValidTextSource(merged)) {
    return Verdict::Invalid("python: merged output is not valid UTF-8 text");
  }
  if (b->step < PyBase::kFolds) return unread("the base");
  // A byte order mark is no token: the texts are read after it.
  auto m = tsPyNormalizeLineEndings(WithoutBOM(merged));
  if (!m)
    return Verdict::Invalid("python: merged output has invalid line endings");
  if (b->step < PyBase::kLexes) return unread("the base");
  auto ml = py::LexLogicalLines(*m);
  if (!ml) {
    return Verdict::Invalid(
        "python: merged output has syntax or indentation error");
  }
  if (b->step < PyBase::kIndents) return unread("the base");
  if (std::optional<std::string_view> fault = py::IndentationFault(*ml)) {
    return Verdict::Invalid("python: merged output: " + std::string(*fault));
  }
  if (std::optional<std::string> p = RepeatedParameter(*ml);
      p && !b->repeatedParameter) {
    return Verdict::Invalid("python: duplicate argument " +
                            encoding::Quote(*p) + " in a function definition");
  }
  if (b->step < PyBase::kSplits) return unread("the base");
  const py::ParsedFile* bf = &*b->parsed;
  auto mf = py::ParseFileLines(*m, *ml, b->late_imports);
  if (!mf) {
    auto o = tsPyNormalizeLineEndings(WithoutBOM(in.ours));
    auto t = tsPyNormalizeLineEndings(WithoutBOM(in.theirs));
    auto reads = [&](const std::string& text) {
      auto lines = py::LexLogicalLines(text);
      return lines && py::ParseFileLines(text, *lines, b->late_imports);
    };
    if (o && t && reads(*o) && reads(*t)) {
      return Verdict::Invalid(
          "python: merged output has syntax or block-structure error");
    }
    return unread("a side");
  }
  std::map<std::string, int> bc = py::CollectDeclCounts(*bf);
  std::map<std::string, int> mc = py::CollectDeclCounts(*mf);
  for (const auto& [key, count] : mc) {  // in byte order
    if (count <= 1) continue;
    auto it = bc.find(key);
    if (count > (it == bc.end() ? 0 : it->second)) {
      return Verdict::Invalid("python: duplicate definition " +
                              encoding::Quote(key));
    }
  }
  return Verdict::Valid();
}

// The merged imports write the __future__ imports first, where the language
// wants them, wherever a side put one.
bool FutureImport(std::string_view line) {
  return line.starts_with("from __future__ import");
}

}  // namespace

const KindRow kPythonRow = {FileKind::kPython,
                            mergePython,
                            validatePythonMerged,
                            kRendersLayout | kKeepsIndentation,
                            nullptr,
                            kDefaultMaxNesting,
                            FutureImport,
                            nullptr,
                            HashCommentLine};

}  // namespace vn::merge
