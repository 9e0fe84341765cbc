// Erlang (.erl, .hrl, .escript): forms cut at their full stops; a header
// (the shebang and -module), a block of -include/-include_lib/-import, and
// functions (with their -spec), records, macros, export lists and other
// attributes as keyed declarations. An export list changed on both sides
// is merged entry by entry.
#include "contracts/merge/kinds/script/erlang.h"

#include <algorithm>
#include <map>
#include <span>
#include <unordered_set>

#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace erlang {
namespace {

constexpr unsigned kCondMacro = 1, kDupExport = 2;
// Between a name and the branches of conditional compilation it stands in.
constexpr char kBranchMark = '\x1f';

bool ErlCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return !t.empty() && t[0] == '%';
}

using Form = std::span<const Token>;

bool IsAtom(const Token& t, std::string_view v) {
  return t.kind == kAtom && t.val == v;
}

std::optional<int> ParenArity(Form f, size_t i) {
  if (i >= f.size() || f[i].val != "(") return std::nullopt;
  int d = f[i].depth;
  int commas = 0;
  bool content = false;
  // The "<<" open: a binary's commas ("<<B, R/binary>>") part its segments.
  int binaries = 0;
  for (size_t k = i + 1; k < f.size(); ++k) {
    if (f[k].val == ")" && f[k].depth == d && f[k].kind == kPunct) {
      return commas + (content ? 1 : 0);
    }
    if (f[k].kind == kPunct && f[k].val == "<<") ++binaries;
    if (f[k].kind == kPunct && f[k].val == ">>" && binaries > 0) --binaries;
    if (f[k].val == "," && f[k].kind == kPunct && f[k].depth == d + 1 &&
        binaries == 0) {
      ++commas;
      content = false;
    } else {
      content = true;
    }
  }
  return std::nullopt;
}

// An atom's name: 'f' and f are one atom.
std::string_view AtomName(const Token& t) {
  std::string_view v = t.val;
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

std::optional<std::pair<std::string, int>> FuncForm(Form f) {
  if (f.size() < 5 || f[0].kind != kAtom || f[1].val != "(")
    return std::nullopt;
  auto arity = ParenArity(f, 1);
  if (!arity) return std::nullopt;
  int level = 0;
  bool body = false;
  // In a clause's head, up to its "->": a ";" there parts a guard sequence
  // ("when X == []; X == all ->"), not two clauses.
  bool head = true;
  int d = f[0].depth;
  for (size_t i = 0; i < f.size(); ++i) {
    const Token& t = f[i];
    if (t.depth != d) continue;
    if (t.kind == kAtom) {
      std::string_view v = t.val;
      if (v == "if" || v == "case" || v == "begin" || v == "receive" ||
          v == "try" ||
          (v == "fun" && i + 1 < f.size() &&
           (f[i + 1].val == "(" || (f[i + 1].kind == kVar && i + 2 < f.size() &&
                                    f[i + 2].val == "(")))) {
        ++level;
      } else if (v == "end") {
        if (level == 0) return std::nullopt;
        --level;
      }
    } else if (level == 0 && t.kind == kPunct && t.val == "->") {
      body = true;
      head = false;
    } else if (level == 0 && !head && t.kind == kPunct && t.val == ";") {
      head = true;
      // A clause a macro writes ("?FIELDS(diameter_uri);") names no head.
      if (i + 1 < f.size() && f[i + 1].kind == kPunct && f[i + 1].val == "?") {
        continue;
      }
      if (i + 2 >= f.size() || AtomName(f[i + 1]) != AtomName(f[0]) ||
          f[i + 1].kind != kAtom || f[i + 2].val != "(" ||
          ParenArity(f, i + 2) != arity) {
        return std::nullopt;
      }
    }
  }
  if (!body || level != 0) return std::nullopt;
  return std::pair{std::string(AtomName(f[0])), *arity};
}

// "spec:name/arity" for a -spec form ("-spec name(...) -> ...", also
// "-spec(name(...) -> ...)" and "-spec mod:name(...)"), "type:name/arity"
// for a -type or -opaque form ("-type name(...) :: ..."), which declare a
// type of the module once; empty for any other form.
std::string AttributeSymbol(Form f) {
  if (f.size() < 5 || f[0].val != "-") return {};
  std::string_view prefix;
  if (IsAtom(f[1], "spec")) {
    prefix = "spec:";
  } else if (IsAtom(f[1], "type") || IsAtom(f[1], "opaque")) {
    prefix = "type:";
  } else {
    return {};
  }
  size_t i = f[2].val == "(" ? 3 : 2;
  if (i + 2 < f.size() && f[i + 1].val == ":") i += 2;
  if (i + 1 >= f.size() || f[i].kind != kAtom) return {};
  std::optional<int> arity = ParenArity(f, i + 1);
  if (!arity) return {};
  return std::string(prefix) + std::string(f[i].val) + "/" +
         std::to_string(*arity);
}

// Whether the lines attached above a function are its comments and its own
// -spec: those stay with it when a side inserts functions under them.
bool SpecNamesOwner(std::string_view lines, const systemsDecl& owner) {
  std::vector<Token> toks;
  if (!owner.key.starts_with("fn:") || !Lex(lines, toks) || toks.empty() ||
      toks.back().kind != kDot) {
    return false;
  }
  const std::string want = "spec:" + owner.key.substr(3);
  size_t from = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (toks[i].kind != kDot) continue;
    if (AttributeSymbol(Form(toks).subspan(from, i + 1 - from)) != want) {
      return false;
    }
    from = i + 1;
  }
  return true;
}

struct ErlExport {
  std::string attrName;
  std::vector<std::string> entries;
  bool multiline = false;
  std::string indent;
  std::string leadCmt;
};

std::optional<std::vector<std::string>> ExportEntries(Form f) {
  if (f.size() < 6 || f[2].val != "(" || f[3].val != "[") return std::nullopt;
  std::vector<std::string> out;
  for (size_t i = 4; i < f.size();) {
    if (f[i].val == "]") return out;
    if (f[i].val == ",") {
      ++i;
      continue;
    }
    if (f[i].kind != kAtom || i + 2 >= f.size() || f[i + 1].val != "/" ||
        f[i + 2].kind != kNumber) {
      return std::nullopt;
    }
    out.push_back(std::string(f[i].val) + "/" + std::string(f[i + 2].val));
    i += 3;
  }
  return std::nullopt;
}

std::string FormText(std::string_view text, Form f) {
  return scriptNormSpaces(
      text.substr(f.front().start, f.back().end - f.front().start));
}

// A form's key as ClassifyForm reads it: whether it claims its key as a
// symbol, whether two of it clash, and an export list's entries.
struct FormKey {
  enum Verdict { kKeyed, kStop, kRefuse } verdict = kKeyed;
  std::string key;
  bool symbol = false;
  bool dup_checked = true;
  // A name the form declares besides its key, a -spec's ("spec:f/1") or a
  // -type's ("type:t/0"): two of one name break the module as two
  // definitions do.
  std::string name;
  std::optional<ErlExport> meta;
};

// An Erlang file read into a ScriptParsed: the forms cut at their full
// stops, the header (shebang and -module), the include block, then each
// form keyed.
class ErlangReader {
 public:
  ErlangReader(std::string_view text, ScriptParsed& out)
      : text_(text), out_(out) {}

  bool Run() {
    std::vector<Token> toks;
    if (!Lex(text_, toks)) return false;
    lines_ = scriptSplitLines(text_);
    out_.prefix.assign(2, {});
    out_.prefix[1].block = true;
    if (lines_.empty()) return true;
    if (!SplitForms(toks)) return false;
    n_ = static_cast<int>(lines_.size());
    size_t k = ReadHeader();
    k = ReadIncludes(k);
    if (!ReadForms(k)) return false;
    if (!stopped_ && floor_ < n_) {
      std::string_view rest = text_.substr(lines_[floor_].start);
      if (!encoding::TrimSpace(rest).empty()) out_.footer = std::string(rest);
    }
    out_.noStructural = stopped_ || floating_ || (out_.langFlags & kDupExport);
    return true;
  }

 private:
  static int LastLine(Form f) { return f.back().line; }

  // The forms, each up to and with its full stop; false for an empty form
  // or tokens after the last full stop.
  bool SplitForms(const std::vector<Token>& toks) {
    size_t from = 0;
    for (size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind != kDot) continue;
      if (i == from) return false;
      forms_.push_back(Form(toks).subspan(from, i + 1 - from));
      from = i + 1;
    }
    return from == toks.size();
  }

  // The shebang line and the -module form; the first form after them.
  size_t ReadHeader() {
    hend_ = lines_[0].text.starts_with("#!") ? 1 : 0;
    size_t k = 0;
    if (!forms_.empty() && forms_[0].size() >= 4 && forms_[0][0].val == "-" &&
        IsAtom(forms_[0][1], "module")) {
      hend_ = LastLine(forms_[0]) + 1;
      k = 1;
    }
    if (hend_ > 0) {
      out_.prefix[0].text = std::string(text_.substr(0, lines_[hend_ - 1].end));
    }
    prev_last_ = hend_ - 1;
    floor_ = hend_;
    return k;
  }

  // The comments above a form: a form that starts on the line another
  // ends, or a comment that belongs to neither, floats.
  AttachedStart Attach(Form f) {
    floating_ |= f.front().line == prev_last_;
    AttachedStart at = scriptAttachLeadingComments(lines_, f.front().line,
                                                   floor_, ErlCommentLine);
    floating_ |= at.stray;
    return at;
  }

  // The -include/-include_lib/-import forms from k on, one keyed item each;
  // the first form after them.
  size_t ReadIncludes(size_t k) {
    ScriptPrefix& header = out_.prefix[0];
    ScriptPrefix& block = out_.prefix[1];
    std::unordered_set<std::string> keys;
    int first_inc = -1;
    for (; k < forms_.size(); ++k) {
      Form f = forms_[k];
      if (!(f.size() >= 4 && f[0].val == "-" &&
            (IsAtom(f[1], "include") || IsAtom(f[1], "include_lib") ||
             IsAtom(f[1], "import")))) {
        break;
      }
      AttachedStart at = Attach(f);
      std::string key = "inc:" + FormText(text_, f);
      out_.refuse |= !keys.insert(key).second;
      block.items.push_back(
          ScriptItem(text_, lines_, at.start, LastLine(f), key));
      if (first_inc < 0) first_inc = at.start;
      prev_last_ = LastLine(f);
      floor_ = prev_last_ + 1;
    }
    if (first_inc >= 0) {
      int s = lines_[first_inc].start;
      block.text = std::string(text_.substr(s, lines_[prev_last_].end - s));
      int hs =
          hend_ < n_ ? lines_[hend_].start : static_cast<int>(text_.size());
      if (!encoding::TrimSpace(text_.substr(hs, std::max(0, s - hs))).empty()) {
        header.text = std::string(text_.substr(0, s));
        floating_ = false;
      }
      out_.bodyOffset = lines_[prev_last_].end;
    } else if (hend_ > 0) {
      out_.bodyOffset = lines_[hend_ - 1].end;
    }
    return k;
  }

  // A form the keyed merge cannot place (conditional compilation, a form
  // that begins with a macro) stops the structural merge, but the forms
  // after it are still read: the duplicate count must see them all.
  bool ReadForms(size_t k) {
    for (; k < forms_.size(); ++k) {
      Form f = forms_[k];
      AttachedStart at = Attach(f);
      int last = LastLine(f);
      const size_t at_k = k;
      FormKey fk = ClassifyForm(&k);
      if (fk.verdict == FormKey::kRefuse) return false;
      if (fk.verdict == FormKey::kStop) {
        stopped_ = true;
        prev_last_ = last;
        floor_ = last + 1;
        continue;
      }
      if (k != at_k) last = LastLine(forms_[k]);  // a -spec with its function
      if (fk.dup_checked) out_.dupDecl |= !keys_.insert(fk.key).second;
      std::vector<std::string> symbols;
      if (fk.symbol) symbols.push_back(fk.key);
      if (!fk.name.empty()) symbols.push_back(fk.name);
      for (std::string& sym : symbols) sym += BranchPath();
      systemsDecl d =
          ScriptItem(text_, lines_, at.start, last, fk.key, std::move(symbols));
      if (fk.meta) {
        fk.meta->leadCmt = std::string(
            text_.substr(d.start, lines_[f.front().line].start - d.start));
        d.meta = std::move(*fk.meta);
      }
      out_.decls.push_back(std::move(d));
      prev_last_ = last;
      floor_ = last + 1;
    }
    return true;
  }

  static FormKey Function(Form f) {
    FormKey fk;
    auto fn = FuncForm(f);
    if (!fn) {
      fk.verdict = FormKey::kRefuse;
      return fk;
    }
    fk.key = "fn:" + fn->first + "/" + std::to_string(fn->second);
    fk.symbol = true;
    return fk;
  }

  // The form at *k: a function, or an attribute. A -spec followed by its
  // function is keyed as the function, and *k moves to it.
  FormKey ClassifyForm(size_t* k) {
    Form f = forms_[*k];
    bool attribute = f[0].val == "-" && f.size() >= 3 && f[1].kind == kAtom;
    if (!attribute) {
      if (f[0].kind != kAtom) return FormKey{FormKey::kStop};
      return Function(f);
    }
    std::string_view name = f[1].val;
    if (name == "if" || name == "elif" || name == "else" || name == "endif" ||
        name == "ifdef" || name == "ifndef") {
      if (name == "if" || name == "ifdef" || name == "ifndef") {
        branches_.push_back({++nconds_, 0});
      } else if (!branches_.empty() && name == "endif") {
        branches_.pop_back();
      } else if (!branches_.empty()) {
        ++branches_.back().second;
      }
      out_.langFlags |= kCondMacro;
      out_.refuse = true;
      return FormKey{FormKey::kStop};
    }
    if (name == "spec" && *k + 1 < forms_.size() &&
        forms_[*k + 1][0].kind == kAtom) {
      ++*k;
      FormKey fk = Function(forms_[*k]);
      fk.name = AttributeSymbol(f);
      return fk;
    }
    FormKey fk;
    if (name == "spec") {
      fk.key = "spec:" + FormText(text_, f);
      fk.name = AttributeSymbol(f);
      fk.dup_checked = false;
    } else if (name == "record") {
      // A record named by a macro ("-record(?TAG, {...})") is keyed by it.
      const bool macro = f.size() >= 6 && f[3].val == "?" &&
                         (f[4].kind == kAtom || f[4].kind == kVar);
      if (f.size() < 5 || f[2].val != "(" || (f[3].kind != kAtom && !macro)) {
        return FormKey{FormKey::kRefuse};
      }
      fk.key = "record:" +
               (macro ? "?" + std::string(f[4].val) : std::string(f[3].val));
      fk.symbol = true;
    } else if (name == "define") {
      if (f.size() < 5 || f[2].val != "(") return FormKey{FormKey::kRefuse};
      int arity = -1;
      if (f.size() > 5 && f[4].val == "(") {
        arity = ParenArity(f, 4).value_or(-1);
      }
      fk.key = "define:" + std::string(f[3].val) + "/" + std::to_string(arity);
      fk.symbol = true;
    } else if (name == "export" || name == "export_type") {
      return Export(f, name);
    } else {
      fk.key = "attr:" + std::string(name) + ":" + FormText(text_, f);
      fk.name = AttributeSymbol(f);
    }
    return fk;
  }

  // An -export or -export_type list: numbered in file order, its entries
  // kept for the entry-by-entry merge, with the indent of its second line.
  FormKey Export(Form f, std::string_view name) {
    FormKey fk;
    auto entries = ExportEntries(f);
    if (!entries) return FormKey{FormKey::kRefuse};
    bool plain = name == "export";
    fk.key = plain ? "export#" + std::to_string(++nexport_)
                   : "export_type#" + std::to_string(++nexport_type_);
    fk.dup_checked = false;
    if (plain) {
      for (const std::string& e : *entries) {
        if (!exports_.insert(e).second) out_.langFlags |= kDupExport;
      }
    }
    ErlExport& meta = fk.meta.emplace();
    meta.attrName = std::string(name);
    meta.entries = std::move(*entries);
    meta.multiline = f.front().line != f.back().line;
    meta.indent = "  ";
    int second = f.front().line + 1;
    if (meta.multiline && second < n_) {
      std::string_view l = lines_[second].text;
      size_t b = l.find_first_not_of(" \t");
      if (b != std::string_view::npos && b > 0) {
        meta.indent = std::string(l.substr(0, b));
      }
    }
    return fk;
  }

  // The branches of conditional compilation the next form stands in, from
  // the outermost ("\x1f" then "3.1/5.0" for the second branch of the third
  // conditional and the first of the fifth, nested in it); "" outside all.
  std::string BranchPath() const {
    if (branches_.empty()) return "";
    std::string out(1, kBranchMark);
    for (const auto& [cond, branch] : branches_) {
      if (out.size() > 1) out += '/';
      out += std::to_string(cond) + "." + std::to_string(branch);
    }
    return out;
  }

  std::string_view text_;
  ScriptParsed& out_;
  std::vector<scriptLineSpan> lines_;
  std::vector<Form> forms_;
  int n_ = 0;
  int hend_ = 0;       // the line after the header
  int prev_last_ = 0;  // the last line of the form before
  int floor_ = 0;      // the first line no item holds yet
  bool floating_ = false;
  bool stopped_ = false;
  std::unordered_set<std::string> keys_;
  std::unordered_set<std::string> exports_;
  int nexport_ = 0;
  int nexport_type_ = 0;
  std::vector<std::pair<int, int>> branches_;  // (conditional, branch)
  int nconds_ = 0;
};

bool ParseErlang(std::string_view text, std::string_view /*path*/,
                 ScriptParsed& out) {
  return ErlangReader(text, out).Run();
}

std::optional<systemsDecl> MergeExport(const systemsDecl& b,
                                       const systemsDecl& o,
                                       const systemsDecl& t) {
  const auto* mb = std::any_cast<ErlExport>(&b.meta);
  const auto* mo = std::any_cast<ErlExport>(&o.meta);
  const auto* mt = std::any_cast<ErlExport>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr ||
      mb->attrName != mo->attrName || mb->attrName != mt->attrName) {
    return std::nullopt;
  }
  diffutil::Merge3Result lead = diffutil::Merge3WithHunks(
      mb->leadCmt, mo->leadCmt, mt->leadCmt, "ours", "theirs");
  if (!lead.hunks.empty()) return std::nullopt;
  auto items = [](const ErlExport& m) {
    std::vector<systemsDecl> out;
    for (const std::string& e : m.entries) {
      systemsDecl d;
      d.key = d.src = d.normSrc = e;
      out.push_back(std::move(d));
    }
    return out;
  };
  auto merged = mergeSystemsDecls(items(*mb), items(*mo), items(*mt));
  if (!merged) return std::nullopt;
  std::string src = lead.merged + "-" + mb->attrName + "([";
  if (!mb->multiline && !mo->multiline && !mt->multiline) {
    for (size_t i = 0; i < merged->size(); ++i) {
      if (i > 0) src += ", ";
      src += (*merged)[i].key;
    }
  } else {
    src += "\n";
    for (size_t i = 0; i < merged->size(); ++i) {
      src += mb->indent + (*merged)[i].key;
      if (i + 1 < merged->size()) src += ",";
      src += "\n";
    }
  }
  src += "]).\n";
  systemsDecl out;
  out.key = b.key;
  out.normSrc = normalizeSystemsSrc(src);
  out.src = std::move(src);
  return out;
}

bool LexErlang(std::string_view text, std::string_view /*path*/) {
  std::vector<Token> toks;
  return Lex(text, toks);
}

// The fields of a record definition (its text src), under the record's key:
// the first atom of each element of its tuple ("a = 1", "b :: integer()").
void CountRecordFields(const systemsDecl& d, std::vector<std::string>& names) {
  std::vector<Token> t;
  if (!Lex(d.src, t)) return;
  int depth = 0;
  bool field = false;  // the next token begins a field
  for (const Token& x : t) {
    if (x.kind == kPunct &&
        (x.val == "{" || x.val == "(" || x.val == "[" || x.val == "<<")) {
      field = depth == 1 && x.val == "{";
      ++depth;
      continue;
    }
    if (x.kind == kPunct &&
        (x.val == "}" || x.val == ")" || x.val == "]" || x.val == ">>")) {
      --depth;
      field = false;
      continue;
    }
    if (depth == 2 && field && x.kind == kAtom) {
      names.push_back(d.key + "." + std::string(x.val));
    }
    field = depth == 2 && x.kind == kPunct && x.val == ",";
  }
}

// The names of a module by the branches of conditional compilation they
// stand in: only one branch of a conditional is compiled, so a name counts
// as often as in the branch that holds it most.
struct BranchScope {
  std::map<std::string, int> names;
  std::map<int, std::map<int, BranchScope>> conds;  // conditional, branch

  // name with its branch path (BranchPath) counted once more.
  void Add(std::string_view name) {
    const size_t mark = name.find(kBranchMark);
    BranchScope* at = this;
    if (mark != std::string_view::npos) {
      std::string_view path = name.substr(mark + 1);
      name = name.substr(0, mark);
      while (!path.empty()) {
        const size_t slash = path.find('/');
        std::string_view step = path.substr(0, slash);
        const size_t dot = step.find('.');
        at = &at->conds[std::stoi(std::string(step.substr(0, dot)))]
                       [std::stoi(std::string(step.substr(dot + 1)))];
        path = slash == std::string_view::npos ? "" : path.substr(slash + 1);
      }
    }
    ++at->names[std::string(name)];
  }

  std::map<std::string, int> Counts() const {
    std::map<std::string, int> out = names;
    for (const auto& [cond, branches] : conds) {
      std::map<std::string, int> most;
      for (const auto& [branch, scope] : branches) {
        for (const auto& [name, n] : scope.Counts()) {
          most[name] = std::max(most[name], n);
        }
      }
      for (const auto& [name, n] : most) out[name] += n;
    }
    return out;
  }
};

void CountErlang(const ScriptParsed& p, std::string_view /*text*/,
                 std::vector<std::string>& names) {
  std::vector<std::string> all;
  ScriptCountSymbols(p.decls, all);
  for (const systemsDecl& d : p.decls) {
    if (!d.key.starts_with("record:")) continue;
    std::vector<std::string> fields;
    CountRecordFields(d, fields);
    std::string_view sym;
    if (!d.symbols.empty()) sym = d.symbols[0];
    const size_t mark = sym.find(kBranchMark);
    for (std::string& f : fields) {
      if (mark != std::string_view::npos) f += sym.substr(mark);
      all.push_back(std::move(f));
    }
  }
  BranchScope top;
  for (const std::string& name : all) top.Add(name);
  for (const auto& [name, n] : top.Counts()) names.insert(names.end(), n, name);
}

// Each branch of a conditional is counted on its own (BranchScope).
std::optional<std::string> ErlangPrecount(const ScriptParsed& base,
                                          const ScriptParsed& merged,
                                          std::string_view, std::string_view) {
  if ((merged.langFlags & kDupExport) && !(base.langFlags & kDupExport)) {
    return "erlang: duplicate function export in -export([...])";
  }
  return std::nullopt;
}

constexpr std::string_view kTextKeyed[] = {"attr:", "spec:"};

constexpr ScriptLang kErlang = {
    .name = "erlang",
    .lex = LexErlang,
    .parse = ParseErlang,
    .count = CountErlang,
    .precount = ErlangPrecount,
    .container = MergeExport,
    .textKeyed = kTextKeyed,
    .commentLine = ErlCommentLine,
    .namesOwner = SpecNamesOwner,
    .refuseUnread = true,
    .lexReason =
        "erlang: merged output has syntax or unbalanced delimiter "
        "error",
    .parseReason = "erlang: merged output failed structural parse",
    .dupReason = "erlang: duplicate definition ",
};

std::optional<std::string> mergeErlangAST(const MergeInput& in) {
  return MergeScriptKind(kErlang, in);
}

Verdict validateErlangMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kErlang, in, merged);
}

}  // namespace
}  // namespace erlang

const KindRow kErlangRow = {FileKind::kErlang,
                            erlang::mergeErlangAST,
                            erlang::validateErlangMerged,
                            kRendersLayout,
                            nullptr,
                            kDefaultMaxNesting,
                            nullptr,
                            nullptr,
                            PercentCommentLine};

}  // namespace vn::merge
