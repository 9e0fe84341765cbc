// Elixir (.ex, .exs): a "#!" header, a block of alias/import/require/use
// directives, and modules and definitions keyed by name and arity; a module
// that both sides changed is merged member by member (its moduledoc, its
// directives, definitions, structs and attributes).
#include "contracts/merge/kinds/script/elixir.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "contracts/merge/common/build.h"
#include "contracts/merge/common/script_frame.h"
#include "contracts/merge/kinds/kinds.h"
#include "contracts/merge/kinds/script/script_kind.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"

namespace vn::merge {
namespace {

using ruby::Token;

// A module's body read as a scope of its own, and the text it was read
// from.
struct ElixirBody {
  std::string text;
  bool reads = false;
  ScriptParsed parsed;
};

struct ElixirModule {
  std::string headerLine;
  std::string headerNorm;
  std::string endLineText;
  int relHeaderStart = 0;
  int relBodyStart = 0;
  int relEndStart = 0;
  // The body as the file's own tokens read it, when they read it as a lexer
  // would the body alone; null: lex it alone.
  std::shared_ptr<const ElixirBody> body;
};

struct ElixirLines : ruby::LineTokens {
  bool Read(std::string_view t) {
    std::vector<Token> all;
    if (!elixir::Lex(t, &all)) return false;
    Build(t, all);
    return true;
  }
};

bool ExCommentLine(std::string_view line) {
  std::string_view t = encoding::TrimSpace(line);
  return !t.empty() && t[0] == '#';
}

bool PlainWord(const Token& t) {
  return t.kind == ruby::kWord && !t.isHashKey && !t.afterDot;
}

bool IsWord(const Token& t, std::string_view w) {
  return PlainWord(t) && t.val == w;
}

bool DefKeyword(const Token& t) {
  if (!PlainWord(t)) return false;
  std::string_view v = t.val;
  return v == "def" || v == "defp" || v == "defguard" || v == "defguardp" ||
         v == "defmacro" || v == "defmacrop" || v == "defdelegate";
}

bool AttrLine(const ElixirLines& r, int l, std::string_view name) {
  return r.Count(l) >= 2 && r.At(l, 0).kind == ruby::kPunct &&
         r.At(l, 0).val == "@" && r.At(l, 1).val == name;
}

bool DocAttr(const ElixirLines& r, int l) {
  return AttrLine(r, l, "doc") || AttrLine(r, l, "spec") ||
         AttrLine(r, l, "impl") || AttrLine(r, l, "deprecated");
}

// Whether the lines attached above a definition are its own @spec: that
// stays with it when a side inserts definitions under it, where an @doc,
// an @impl or an @deprecated belongs to the next definition and so now
// means the new one.
bool DocNamesOwner(std::string_view lines, const systemsDecl& owner) {
  size_t colon = owner.key.find(':');
  size_t slash = owner.key.rfind('/');
  if (colon == std::string::npos || slash == std::string::npos ||
      slash < colon) {
    return false;
  }
  std::string_view name =
      std::string_view(owner.key).substr(colon + 1, slash - colon - 1);
  ElixirLines r;
  if (!r.Read(lines)) return false;
  for (int l = 0; l < r.Size(); ++l) {
    if (r.Count(l) == 0) continue;
    if (!AttrLine(r, l, "spec") || r.Count(l) < 3 ||
        !IsWord(r.At(l, 2), name)) {
      return false;
    }
  }
  return true;
}

struct DefSig {
  std::string kind;
  std::string name;
  int min = 0, max = 0;
};

// The signature of the definition on line l: its kind, name and arities.
std::optional<DefSig> ParseDefSig(const ElixirLines& r, int l) {
  std::vector<const Token*> toks;
  for (int i = l; i < r.Size(); ++i) {
    bool stop = false;
    for (int k = 0; k < r.Count(i) && !stop; ++k) {
      const Token& t = r.At(i, k);
      if (t.depth == 0 && (t.opensBlock || (t.isHashKey && t.val == "do") ||
                           IsWord(t, "when"))) {
        stop = true;
      } else {
        toks.push_back(&t);
      }
    }
    if (stop) break;
  }
  if (toks.size() < 2) return std::nullopt;
  DefSig sig;
  std::string_view k = toks[0]->val;
  if (k == "def" || k == "defp" || k == "defdelegate") {
    sig.kind = "fn";
  } else if (k == "defguard" || k == "defguardp") {
    sig.kind = "guard";
  } else if (k == "defmacro" || k == "defmacrop") {
    sig.kind = "macro";
  } else {
    return std::nullopt;
  }
  if (toks[1]->kind != ruby::kWord) return std::nullopt;
  sig.name = std::string(toks[1]->val);
  if (toks.size() == 2 || toks[2]->val != "(") return sig;
  int level = 1, commas = 0, defaults = 0;
  bool content = false;
  for (size_t i = 3; i < toks.size(); ++i) {
    std::string_view v = toks[i]->val;
    bool punct = toks[i]->kind == ruby::kPunct;
    if (punct && (v == "(" || v == "[" || v == "{")) {
      ++level;
      content = true;
    } else if (punct && (v == ")" || v == "]" || v == "}")) {
      if (--level == 0) {
        sig.max = commas + (content ? 1 : 0);
        sig.min = std::max(0, sig.max - defaults);
        return sig;
      }
      content = true;
    } else if (level == 1 && punct && v == ",") {
      ++commas;
      content = false;
    } else if (level == 1 && punct && v == "\\\\") {
      ++defaults;
    } else {
      content = true;
    }
  }
  return std::nullopt;
}

// The last line of the definition starting on line l. A definition whose
// head closes without a body ("def f(a \\ 1)", "defdelegate") ends with its
// head: it never reaches into the definition after it.
int DefEnd(const ElixirLines& r, int l) {
  int head = ruby::BalancedEnd(r, l, r.Size(), 0);
  if (head < 0) return -1;
  // The head's balanced line may be followed by its guard or body.
  int next = head + 1;
  while (next < r.Size() && r.Count(next) == 0) ++next;
  if (next < r.Size() &&
      (IsWord(r.At(next, 0), "when") || IsWord(r.At(next, 0), "do") ||
       (r.At(next, 0).isHashKey && r.At(next, 0).val == "do"))) {
    return ruby::BalancedEnd(r, next, r.Size(), 0);
  }
  return head;
}

std::optional<std::string> ModuleName(const ElixirLines& r, int l) {
  std::string name;
  for (int k = 1; k < r.Count(l); ++k) {
    const Token& t = r.At(l, k);
    if (IsWord(t, "do") || (t.kind == ruby::kPunct && t.val == ",")) break;
    name += t.val;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

// The line of the block closer matching the first block opened at depth 0
// from line l on.
int ModuleEnd(const ElixirLines& r, int l) {
  bool opened = false;
  for (int i = l; i < r.Size(); ++i) {
    for (int k = 0; k < r.Count(i); ++k) {
      const Token& t = r.At(i, k);
      if (!opened && t.opensBlock && t.blockDepth == 0) {
        opened = true;
      } else if (opened && t.closesBlk && t.blockDepth == 0) {
        return i;
      }
    }
  }
  return -1;
}

// The key of an attribute. Type-like attributes are keyed by their head
// (the text before "::"), so that one changed on both sides is one item
// changed twice, never two items kept side by side.
std::string AttrKey(const ElixirLines& r, int first, int last) {
  std::string name(r.At(first, 1).val);
  static const std::unordered_set<std::string_view> kByHead = {
      "type", "typep", "opaque", "callback", "macrocallback"};
  static const std::unordered_set<std::string_view> kByText = {"behaviour",
                                                               "derive"};
  if (!kByHead.contains(name) && !kByText.contains(name)) {
    return "attr:" + name;
  }
  int s = r.lines[first].start;
  std::string text = scriptNormSpaces(r.text.substr(s, r.lines[last].end - s));
  if (kByHead.contains(name)) {
    size_t cut = text.find("::");
    if (cut != std::string::npos) text = scriptNormSpaces(text.substr(0, cut));
  }
  return "attr:" + name + ":" + text;
}

// How deep modules merge and count inside one another.
constexpr int kMaxModuleNesting = 64;

// One scope of an Elixir file (the file itself or a module's body) read
// into a ScriptParsed: the header, the directive block, then the keyed
// declarations up to the first statement that has no key.
class ScopeReader {
 public:
  // A scope read from its text, depth scopes deep.
  ScopeReader(std::string_view text, bool in_module, int depth,
              ScriptParsed& out)
      : text_(text), in_module_(in_module), depth_(depth), out_(out) {}
  // A module's body read from the lines of its scope (ElixirLines::Slice).
  ScopeReader(ElixirLines&& lines, int depth, ScriptParsed& out)
      : text_(lines.text),
        in_module_(true),
        depth_(depth),
        out_(out),
        r_(std::move(lines)),
        lexed_(true) {}

  bool Run() {
    if (!lexed_ && !r_.Read(text_)) return false;
    out_.prefix.assign(2, {});
    out_.prefix[1].block = true;
    n_ = r_.Size();
    if (n_ == 0) return true;
    if (!ReadHeader() || !ReadDirectives() || !ReadDeclarations()) {
      return false;
    }
    if (stopped_) {
      out_.noStructural = true;
    } else if (gap_ < n_) {
      std::string_view rest = text_.substr(r_.lines[gap_].start);
      if (!encoding::TrimSpace(rest).empty()) out_.footer = std::string(rest);
    }
    out_.noStructural |= floating_;
    return true;
  }

 private:
  // The "#!" line of a script, or a module's @moduledoc, with the comments
  // around them.
  bool ReadHeader() {
    for (int i = 0; i < n_; ++i) {
      std::string_view t = encoding::TrimSpace(r_.lines[i].text);
      if (!in_module_ && i == 0 && t.size() >= 2 && t.starts_with("#!")) {
        hend_ = 1;
      } else if (t.empty() || t[0] == '#') {
        continue;
      } else if (in_module_ && AttrLine(r_, i, "moduledoc")) {
        int e = ruby::BalancedEnd(r_, i, n_, 0);
        if (e < 0) return false;
        hend_ = e + 1;
        i = e;
      } else {
        break;
      }
    }
    if (hend_ > 0) {
      out_.prefix[0].text =
          std::string(text_.substr(0, r_.lines[hend_ - 1].end));
    }
    return true;
  }

  // The alias/import/require/use lines after the header, one keyed item
  // each; a text before them that is not blank joins the header.
  bool ReadDirectives() {
    ScriptPrefix& header = out_.prefix[0];
    ScriptPrefix& block = out_.prefix[1];
    std::unordered_set<std::string> keys;
    int last_dir = -1, first_dir = -1;
    for (int i = hend_; i < n_; ++i) {
      if (r_.Count(i) == 0) continue;
      const Token& t0 = r_.At(i, 0);
      if (!(IsWord(t0, "alias") || IsWord(t0, "import") ||
            IsWord(t0, "require") || IsWord(t0, "use")) ||
          t0.depth != 0 || t0.blockDepth != 0) {
        break;
      }
      int e = ruby::BalancedEnd(r_, i, n_, 0);
      if (e < 0) return false;
      AttachedStart at = scriptAttachLeadingComments(
          r_.lines, i, last_dir < 0 ? hend_ : last_dir + 1, ExCommentLine);
      floating_ |= at.stray;
      int s = r_.lines[i].start;
      std::string key =
          "dir:" + scriptNormSpaces(text_.substr(s, r_.lines[e].end - s));
      out_.refuse |= !keys.insert(key).second;
      if (first_dir < 0) first_dir = at.start;
      block.items.push_back(ScriptItem(text_, r_.lines, at.start, e, key));
      last_dir = i = e;
    }
    if (last_dir >= 0) {
      int from = r_.lines[first_dir].start;
      block.text =
          std::string(text_.substr(from, r_.lines[last_dir].end - from));
      int hs =
          hend_ < n_ ? r_.lines[hend_].start : static_cast<int>(text_.size());
      if (!encoding::TrimSpace(text_.substr(hs, std::max(0, from - hs)))
               .empty()) {
        header.text = std::string(text_.substr(0, from));
        floating_ = false;
      }
      out_.bodyOffset = r_.lines[last_dir].end;
    } else if (hend_ > 0) {
      out_.bodyOffset = r_.lines[hend_ - 1].end;
    }
    gap_ = last_dir >= 0 ? last_dir + 1 : hend_;
    return true;
  }

  // A declaration of lines [first, last] with the comments above it.
  systemsDecl& Add(int first, int last, std::string key,
                   std::vector<std::string> symbols) {
    AttachedStart at =
        scriptAttachLeadingComments(r_.lines, first, gap_, ExCommentLine);
    floating_ |= at.stray;
    out_.dupDecl |= !keys_.insert(key).second;
    out_.decls.push_back(ScriptItem(text_, r_.lines, at.start, last,
                                    std::move(key), std::move(symbols)));
    gap_ = last + 1;
    return out_.decls.back();
  }

  // A statement no declaration keys stops the structural merge, but the
  // declarations after it are still read: the duplicate count must see
  // them all.
  bool ReadDeclarations() {
    for (int i = gap_; i < n_;) {
      if (r_.Count(i) == 0) {
        ++i;
        continue;
      }
      const Token& t0 = r_.At(i, 0);
      if (t0.depth != 0 || t0.blockDepth != 0) return false;
      const int start = i;
      bool doc = false;
      if (in_module_ && DocAttr(r_, i)) {
        doc = true;
        if (!SkipDocAttrs(&i)) return false;
        if (i >= n_) {
          stopped_ = true;
          break;
        }
        if (!DefKeyword(r_.At(i, 0)) || r_.Count(i) < 2) {
          stopped_ = true;
          continue;
        }
      }
      int e = ReadDeclaration(start, i, doc);
      if (e == kFailed) return false;
      if (e == kNoKey) {
        stopped_ = true;
        e = ruby::BalancedEnd(r_, i, n_, 0);
        if (e < 0) break;
        gap_ = e + 1;
      }
      i = e + 1;
    }
    return true;
  }

  // Steps over the @doc/@spec lines (and blank lines) that lead a
  // definition.
  bool SkipDocAttrs(int* i) {
    while (*i < n_ && (r_.Count(*i) == 0 || DocAttr(r_, *i))) {
      if (r_.Count(*i) == 0) {
        ++*i;
        continue;
      }
      int e = ruby::BalancedEnd(r_, *i, n_, 0);
      if (e < 0) return false;
      *i = e + 1;
    }
    return true;
  }

  static constexpr int kFailed = -2;  // refuse the file
  static constexpr int kNoKey = -1;   // a statement no declaration keys

  // The declaration at line i (its leading attributes from `start`): a
  // module, a definition, a struct or an attribute. Its last line.
  int ReadDeclaration(int start, int i, bool doc) {
    const Token& w = r_.At(i, 0);
    if (IsWord(w, "defmodule") || IsWord(w, "defprotocol") ||
        IsWord(w, "defimpl")) {
      return ReadModule(start, i);
    }
    if (DefKeyword(w) && r_.Count(i) >= 2) return ReadDefinition(start, i, doc);
    if (in_module_ && IsWord(w, "defstruct")) {
      int e = ruby::BalancedEnd(r_, i, n_, 0);
      if (e < 0) return kFailed;
      Add(start, e, "defstruct", {"defstruct"});
      return e;
    }
    if (in_module_ && w.kind == ruby::kPunct && w.val == "@" &&
        r_.Count(i) >= 2 && r_.At(i, 1).kind == ruby::kWord) {
      int e = ruby::BalancedEnd(r_, i, n_, 0);
      if (e < 0) return kFailed;
      Add(start, e, AttrKey(r_, i, e), {});
      return e;
    }
    return kNoKey;
  }

  // defmodule/defprotocol/defimpl; a module keeps where its header, body
  // and "end" stand, for the member merge.
  int ReadModule(int start, int i) {
    const Token& w = r_.At(i, 0);
    int e = ModuleEnd(r_, i);
    auto name = ModuleName(r_, i);
    if (e < 0 || !name) return kFailed;
    std::string key = std::string(w.val) + ":" + *name;
    systemsDecl& d = Add(start, e, key, {key});
    if (w.val == "defmodule") {
      ElixirModule m;
      m.headerLine = std::string(buildTrimRightBlanks(r_.lines[i].text));
      m.headerNorm = scriptNormSpaces(r_.lines[i].text);
      m.endLineText = std::string(buildTrimRightBlanks(r_.lines[e].text));
      m.relHeaderStart = r_.lines[i].start - d.start;
      m.relBodyStart = r_.lines[i].end - d.start;
      m.relEndStart = r_.lines[e].start - d.start;
      if (depth_ < kMaxModuleNesting) {
        ElixirLines body;
        if (body.Slice(r_, i + 1, e)) {
          auto read = std::make_shared<ElixirBody>();
          read->text = std::string(body.text);
          read->reads =
              ScopeReader(std::move(body), depth_ + 1, read->parsed).Run();
          m.body = std::move(read);
        }
      }
      d.meta = std::move(m);
    }
    return e;
  }

  // def/defp/defmacro/...: keyed by name and greatest arity, claiming every
  // arity its defaults allow; a further clause joins the one before.
  int ReadDefinition(int start, int i, bool doc) {
    auto sig = ParseDefSig(r_, i);
    int e = DefEnd(r_, i);
    if (!sig || e < 0) return kFailed;
    std::string key =
        sig->kind + ":" + sig->name + "/" + std::to_string(sig->max);
    std::vector<std::string> symbols;
    for (int a = sig->min; a <= sig->max; ++a) {
      symbols.push_back("fn:" + sig->name + "/" + std::to_string(a));
    }
    if (doc || out_.decls.empty() || out_.decls.back().key != key) {
      Add(start, e, key, std::move(symbols));
      return e;
    }
    systemsDecl& d = out_.decls.back();
    d.end = r_.lines[e].end;
    d.src = std::string(text_.substr(d.start, d.end - d.start));
    d.normSrc = normalizeSystemsSrc(d.src);
    for (std::string& s : symbols) {
      if (std::find(d.symbols.begin(), d.symbols.end(), s) == d.symbols.end()) {
        d.symbols.push_back(std::move(s));
      }
    }
    gap_ = e + 1;
    return e;
  }

  std::string_view text_;
  bool in_module_;
  int depth_;
  ScriptParsed& out_;
  ElixirLines r_;
  bool lexed_ = false;  // r_ came read
  int n_ = 0;
  int hend_ = 0;  // the line after the header
  int gap_ = 0;   // the first line no item holds yet
  bool floating_ = false;
  bool stopped_ = false;
  std::unordered_set<std::string> keys_;
};

bool ParseScope(std::string_view text, bool in_module, ScriptParsed& out) {
  return ScopeReader(text, in_module, 0, out).Run();
}

bool ParseFile(std::string_view text, std::string_view /*path*/,
               ScriptParsed& out) {
  return ParseScope(text, false, out);
}

bool LexElixir(std::string_view text, std::string_view /*path*/) {
  return elixir::Lex(text, nullptr);
}

std::string_view Body(const systemsDecl& d, const ElixirModule& m) {
  return std::string_view(d.src).substr(m.relBodyStart,
                                        m.relEndStart - m.relBodyStart);
}

bool BodyRange(const systemsDecl& d, const ElixirModule& m) {
  return m.relBodyStart <= m.relEndStart &&
         m.relEndStart <= static_cast<int>(d.src.size());
}

// A module's body parsed (BodyRange holds): as its file's parse read it,
// when that was of this very text, else read now into own; null when it
// does not parse.
const ScriptParsed* BodyOf(const systemsDecl& d, const ElixirModule& m,
                           ScriptParsed& own) {
  std::string_view text = Body(d, m);
  if (m.body != nullptr && m.body->text == text) {
    return m.body->reads ? &m.body->parsed : nullptr;
  }
  return ParseScope(text, true, own) ? &own : nullptr;
}

std::optional<systemsDecl> MergeModule(const systemsDecl& b,
                                       const systemsDecl& o,
                                       const systemsDecl& t);
void CountElixir(const ScriptParsed& p, std::string_view text,
                 std::vector<std::string>& names);
bool ModuleMembers(const systemsDecl& d, std::vector<systemsDecl>& out);

const ScriptLang kElixir = {
    .name = "elixir",
    .lex = LexElixir,
    .parse = ParseFile,
    .count = CountElixir,
    .container = MergeModule,
    .members = ModuleMembers,
    .commentLine = ExCommentLine,
    .namesOwner = DocNamesOwner,
    .refuseUnread = true,
    .lexReason = "elixir: merged output has syntax or unbalanced do/end error",
    .parseReason = "elixir: merged output failed structural parse",
    .dupReason = "elixir: duplicate definition ",
};

std::optional<systemsDecl> MergeModule(const systemsDecl& b,
                                       const systemsDecl& o,
                                       const systemsDecl& t) {
  static thread_local int depth = 0;
  if (depth >= kMaxModuleNesting) return std::nullopt;
  ScriptDepth guard(depth);
  const auto* mb = std::any_cast<ElixirModule>(&b.meta);
  const auto* mo = std::any_cast<ElixirModule>(&o.meta);
  const auto* mt = std::any_cast<ElixirModule>(&t.meta);
  if (mb == nullptr || mo == nullptr || mt == nullptr) return std::nullopt;
  if (mo->headerNorm != mb->headerNorm || mt->headerNorm != mb->headerNorm) {
    return std::nullopt;
  }
  if (!BodyRange(b, *mb) || !BodyRange(o, *mo) || !BodyRange(t, *mt)) {
    return std::nullopt;
  }
  auto lead = [](const systemsDecl& d, const ElixirModule& m) {
    return std::string_view(d.src).substr(0, m.relHeaderStart);
  };
  diffutil::Merge3Result comments = diffutil::Merge3WithHunks(
      lead(b, *mb), lead(o, *mo), lead(t, *mt), "ours", "theirs");
  if (!comments.hunks.empty()) return std::nullopt;
  std::string_view bb = Body(b, *mb), ob = Body(o, *mo), tb = Body(t, *mt);
  ScriptParsed own_b, own_o, own_t;
  const ScriptParsed* pb = BodyOf(b, *mb, own_b);
  const ScriptParsed* po = pb == nullptr ? nullptr : BodyOf(o, *mo, own_o);
  const ScriptParsed* pt = po == nullptr ? nullptr : BodyOf(t, *mt, own_t);
  if (pt == nullptr) return std::nullopt;
  auto rebuild = [&](const std::string& body) {
    return comments.merged + mb->headerLine + "\n" + body + mb->endLineText +
           "\n";
  };
  ScriptAccept accept = [&](const std::string& body, bool) {
    return elixir::Lex(rebuild(body), nullptr);
  };
  std::optional<std::string> body =
      ScriptMergeParsed(kElixir, {bb, ob, tb}, *pb, *po, *pt, accept);
  if (!body) return std::nullopt;
  systemsDecl out;
  out.key = b.key;
  out.symbols = b.symbols;
  out.src = rebuild(*body);
  out.normSrc = normalizeSystemsSrc(out.src);
  return out;
}

void CountDecls(const std::vector<systemsDecl>& decls, const std::string& pre,
                std::vector<std::string>& names, int depth) {
  for (const systemsDecl& d : decls) {
    for (const std::string& s : d.symbols) {
      names.push_back(pre.empty() ? s : pre + "::" + s);
    }
    const auto* m = std::any_cast<ElixirModule>(&d.meta);
    if (m == nullptr || depth >= kMaxModuleNesting || !BodyRange(d, *m) ||
        m->relBodyStart == m->relEndStart) {
      continue;
    }
    ScriptParsed own;
    if (const ScriptParsed* body = BodyOf(d, *m, own)) {
      CountDecls(body->decls, pre.empty() ? d.key : pre + "::" + d.key, names,
                 depth + 1);
    }
  }
}

void CountElixir(const ScriptParsed& p, std::string_view /*text*/,
                 std::vector<std::string>& names) {
  CountDecls(p.decls, "", names, 0);
}

bool ModuleMembers(const systemsDecl& d, std::vector<systemsDecl>& out) {
  const auto* m = std::any_cast<ElixirModule>(&d.meta);
  if (m == nullptr || !BodyRange(d, *m)) return false;
  ScriptParsed own;
  const ScriptParsed* body = BodyOf(d, *m, own);
  if (body == nullptr) return false;
  out = body == &own ? std::move(own.decls) : body->decls;
  return true;
}

std::optional<std::string> mergeElixirAST(const MergeInput& in) {
  return MergeScriptKind(kElixir, in);
}

Verdict validateElixirMerged(const MergeInput& in, std::string_view merged) {
  return ValidateScriptKind(kElixir, in, merged);
}

}  // namespace

const KindRow kElixirRow = {
    FileKind::kElixir, mergeElixirAST, validateElixirMerged,
    kRendersLayout,    nullptr,        kDefaultMaxNesting,
    nullptr,           nullptr,        HashCommentLine};

}  // namespace vn::merge
