// The one-literal merge of a Go function both sides changed: when each side
// only edited entries of the same keyed composite literal (a map literal or
// a struct literal of a named or anonymous struct type) and nothing else of
// the function, the entries merge by key and the function is rebuilt from
// base's text and formatted.
#include <algorithm>
#include <set>

#include "contracts/merge/common/literals.h"
#include "contracts/merge/kinds/go_python_proto/go.h"
#include "core/golang/format.h"
#include "core/golang/literal.h"
#include "core/golang/printer.h"

namespace vn::merge::goast {
namespace {

using golang::As;

std::string_view TrimLit(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Prints a node with the default printer settings, so that two texts which differ only in spacing
// can compare equal as strings. When the print fails, Prepare leaves the literal out of its
// candidates and Entries refuses the merge.
std::optional<std::string> PrintCanonical(const golang::SourceFile& f,
                                          const golang::Node* n) {
  auto p = golang::PrintNode(f, n, golang::PrinterConfig{});
  if (!p) return std::nullopt;
  return std::string(TrimLit(*p));
}

// lbrace and rbrace are byte offsets into FuncForLit::wrapped and lit is a node of
// FuncForLit::parsed, so a Candidate only has meaning together with the FuncForLit that holds it.
struct Candidate {
  const golang::CompositeLit* lit = nullptr;
  int lbrace = 0;
  int rbrace = 0;
  bool isMap = false;
  // Canonical print of the whole literal. Comparing it with base's literal at the same index tells
  // whether a side edited it.
  std::string norm;
};

struct FuncForLit {
  std::string wrapped;
  std::unique_ptr<golang::ParsedFile> parsed;
  std::vector<Candidate> lits;
  // The wrapped function with the inside of each candidate cut out, then formatted. Equal
  // skeletons mean that, formatting aside, the sides can differ only inside candidate literals.
  std::string skel;
};

// Whether a literal of this type is a candidate, and whether it is a map.
std::optional<bool> Classify(const golang::Expr* type) {
  // A null type means the literal takes its type from the one around it, so its own syntax does
  // not say whether it is a map.
  if (type == nullptr) return std::nullopt;
  if (As<golang::MapType>(type)) return true;
  if (As<golang::StructType>(type)) return false;
  // Type arguments are peeled off first, so Pair[int] is judged as Pair and pkg.Pair[K, V] as
  // pkg.Pair. Slice and array types reach the final nullopt.
  const golang::Node* n = type;
  if (auto* i = As<golang::IndexExpr>(n))
    n = i->x;
  else if (auto* l = As<golang::IndexListExpr>(n))
    n = l->x;
  if (As<golang::Ident>(n)) return false;
  if (auto* s = As<golang::SelectorExpr>(n); s && As<golang::Ident>(s->x)) {
    return false;
  }
  return std::nullopt;
}

// The declaration gets a package clause so that it parses as a file. Anything but one function
// with a body and at least one candidate literal gives nullopt, which MergeFuncBodyLiterals turns
// into a refusal.
std::optional<FuncForLit> Prepare(std::string_view src) {
  FuncForLit f;
  f.wrapped = "package p\n\n" + std::string(src) + "\n";
  golang::ParseOptions opts;
  opts.comments = true;
  f.parsed = golang::ParseFile("", f.wrapped, opts);
  if (!f.parsed->Ok() || f.parsed->Tree()->decls.size() != 1) {
    return std::nullopt;
  }
  auto* fn = As<golang::FuncDecl>(f.parsed->Tree()->decls[0]);
  if (fn == nullptr || fn->body == nullptr) return std::nullopt;
  const golang::SourceFile& sf = f.parsed->Source();
  const int size = static_cast<int>(f.wrapped.size());
  // Returning true descends and returning false stops at this node. A literal that is no candidate
  // is searched for candidates inside it, while a recorded one is not entered: []any{T{A: 1}}
  // records the T literal, and T{A: U{B: 1}} records only the outer one.
  golang::Inspect(fn->body, [&](const golang::Node* n) {
    auto* cl = As<golang::CompositeLit>(n);
    if (cl == nullptr) return true;
    auto kind = Classify(cl->type);
    if (!kind) return true;
    if (cl->lbrace == golang::kNoPos || cl->rbrace == golang::kNoPos) {
      return false;
    }
    int lb = sf.Offset(cl->lbrace);
    int rb = sf.Offset(cl->rbrace);
    if (lb < 0 || lb >= rb || rb >= size) return false;
    // A literal that cannot be printed is not recorded and stays whole in the skeleton, so an edit
    // to its entries makes the skeletons differ.
    auto norm = PrintCanonical(sf, cl);
    if (!norm) return false;
    f.lits.push_back({cl, lb, rb, *kind, std::move(*norm)});
    return false;
  });
  if (f.lits.empty()) return std::nullopt;
  std::string skel;
  int prev = 0;
  for (size_t i = 0; i < f.lits.size(); ++i) {
    // The cuts run from left to right through the text, so spans that overlap or come out of order
    // are refused.
    if (i > 0 && f.lits[i - 1].rbrace >= f.lits[i].lbrace) return std::nullopt;
    // Both braces stay: the copy includes lbrace (hence + 1) and the next one resumes at rbrace,
    // so M{"a": 1} leaves M{} behind.
    skel.append(f.wrapped, prev, f.lits[i].lbrace + 1 - prev);
    prev = f.lits[i].rbrace;
  }
  skel.append(f.wrapped, prev);
  auto formatted = golang::FormatSource("", skel);
  if (!formatted) return std::nullopt;
  f.skel = std::move(*formatted);
  return f;
}

// Tells whether a comment group touches offsets a to b of the wrapped text. A group covers [s, e),
// from its first slash to the end of its last comment: with a = 10 and b = 30, a comment at 12 to
// 20 counts and one that starts at 31 does not.
bool CommentInSpan(const FuncForLit& f, int a, int b) {
  const golang::SourceFile& sf = f.parsed->Source();
  for (const golang::CommentGroup* g : f.parsed->Tree()->comments) {
    if (g->list.size() == 0) continue;
    const golang::Comment* last = g->list[g->list.size() - 1];
    int s = sf.Offset(g->list[0]->slash);
    int e = sf.Offset(last->slash) + static_cast<int>(last->text.size());
    if (s <= b && e > a) return true;
  }
  return false;
}

// The value of a literal key of a map: a string, an integer or a character
// (one code point, in the integers' name space).
std::optional<std::string> LiteralKey(const golang::Expr* key) {
  auto* lit = As<golang::BasicLit>(key);
  // Names and expressions have no key here, and neither does -1, which Go parses as a unary
  // expression around 1.
  if (lit == nullptr) return std::nullopt;
  if (lit->tok == golang::Token::kString) {
    auto v = golang::Unquote(lit->value);
    if (!v) return std::nullopt;
    // The prefix keeps the string "1" apart from the number 1. Both prefixes used here are four
    // bytes long, and DuplicateKeys depends on that when it strips them with substr(4).
    return "str:" + *v;
  }
  if (lit->tok == golang::Token::kInt) {
    golang::UintResult r = golang::ParseUint(lit->value);
    if (r.error != golang::IntError::kNone) return std::nullopt;
    return "num:" + std::to_string(r.value);
  }
  if (lit->tok == golang::Token::kChar) {
    auto v = golang::Unquote(lit->value);
    if (!v || v->empty()) return std::nullopt;
    // One character: decode the UTF-8 of the value.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(v->data());
    char32_t cp;
    size_t n;
    // The lead byte gives the length and the top bits. For 'é', bytes C3 A9, 0xC3 & 0x1F is 3, and
    // the loop below makes (3 << 6) | 0x29 = 233, so the key is num:233.
    if (p[0] < 0x80) {
      cp = p[0];
      n = 1;
    } else if ((p[0] & 0xE0) == 0xC0) {
      cp = p[0] & 0x1F;
      n = 2;
    } else if ((p[0] & 0xF0) == 0xE0) {
      cp = p[0] & 0x0F;
      n = 3;
    } else {
      cp = p[0] & 0x07;
      n = 4;
    }
    // A value whose length does not fit its lead byte is not one encoded character and gets no
    // key. The check also guarantees that p[1] to p[n - 1] exist for the loop.
    if (v->size() != n) return std::nullopt;
    for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    // 'a' gives num:97, the same key as the integer 97, because in a Go map with integer keys the
    // two are one key.
    return "num:" + std::to_string(static_cast<uint32_t>(cp));
  }
  return std::nullopt;
}

// The key of an entry: a field name (or a string) in a struct literal; in a
// map literal only a literal, compared by its value. A named key of a map
// (a constant, pkg.Name) has a value this merge cannot see: K and "k" may
// be one key, so such a literal is refused.
std::optional<std::string> StaticKey(const golang::Expr* key, bool isMap) {
  if (isMap) return LiteralKey(key);
  if (auto* id = As<golang::Ident>(key)) return "id:" + std::string(id->name);
  if (auto* s = As<golang::SelectorExpr>(key)) {
    if (auto* x = As<golang::Ident>(s->x); x && s->sel) {
      return "sel:" + std::string(x->name) + "." + std::string(s->sel->name);
    }
    return std::nullopt;
  }
  auto* lit = As<golang::BasicLit>(key);
  // An index such as the 0 in {0: x} is no field name and is refused.
  if (lit == nullptr || lit->tok != golang::Token::kString) return std::nullopt;
  return LiteralKey(key);
}

// Walks one composite literal whose type is type (written, or implied by
// the literal around it), reporting the first literal key that a map
// literal holds twice; nested literals without a type of their own are
// walked with the type their place implies.
void DuplicateKeys(const golang::CompositeLit* lit, const golang::Expr* type,
                   int depth, std::optional<std::string>& found) {
  // Ends the walk once a duplicate is known, and bounds the recursion on deeply nested literals.
  if (found || depth > golang::kMaxWalkDepth) return;
  const golang::Expr* elem = nullptr;
  const golang::Expr* key_type = nullptr;
  auto* map = As<golang::MapType>(type);
  if (map != nullptr) {
    elem = map->value;
    key_type = map->key;
  } else if (auto* arr = As<golang::ArrayType>(type)) {
    elem = arr->elt;
  }
  // The set belongs to this one literal, so equal keys in two sibling maps do not clash.
  std::set<std::string> keys;
  auto nested = [&](const golang::Expr* e, const golang::Expr* implied) {
    auto* inner = As<golang::CompositeLit>(e);
    // A literal with a written type is passed over, since DuplicateMapKey visits it on its own and
    // starts a walk there.
    if (inner != nullptr && inner->type == nullptr && implied != nullptr) {
      DuplicateKeys(inner, implied, depth + 1, found);
    }
  };
  for (const golang::Expr* e : lit->elts) {
    auto* kv = As<golang::KeyValueExpr>(e);
    if (kv == nullptr) {
      nested(e, elem);
      continue;
    }
    if (map != nullptr) {
      // In map[string]map[string]int{"a": {"x": 1, "x": 2}} the inner literal is walked as
      // map[string]int, the second insert of str:x fails and x is reported. Keys without a literal
      // value are skipped here, whereas Entries refuses them.
      if (auto k = LiteralKey(kv->key); k && !keys.insert(*k).second) {
        found = k->substr(4);
        return;
      }
      nested(kv->key, key_type);
    }
    nested(kv->value, elem);
  }
}

// Turns a literal into entries for the three-way merge. One element without a key, or with a key
// StaticKey cannot name, refuses the whole literal; an empty literal gives an empty list.
std::optional<std::vector<keyedLitEntry>> Entries(const FuncForLit& f,
                                                  const Candidate& c) {
  const golang::SourceFile& sf = f.parsed->Source();
  std::vector<keyedLitEntry> out;
  for (const golang::Expr* e : c.lit->elts) {
    auto* kv = As<golang::KeyValueExpr>(e);
    if (kv == nullptr || kv->key == nullptr || kv->value == nullptr) {
      return std::nullopt;
    }
    auto key = StaticKey(kv->key, c.isMap);
    if (!key) return std::nullopt;
    auto val = PrintCanonical(sf, kv->value);
    if (!val) return std::nullopt;
    int s = sf.Offset(golang::NodePos(kv->key));
    int en = sf.Offset(golang::NodeEnd(kv->value));
    if (!(c.lbrace <= s && s < en && en <= c.rbrace)) return std::nullopt;
    // The source text is kept so that an entry goes back as it was written, while the canonical
    // value lets a mere change of layout compare equal.
    out.push_back(
        {*key,
         std::string(TrimLit(std::string_view(f.wrapped).substr(s, en - s))),
         *val});
  }
  return out;
}

}  // namespace

std::optional<std::string> DuplicateMapKey(const golang::ParsedFile& file) {
  std::optional<std::string> found;
  // Descending goes on after each walk, because literals with a written type may sit deeper inside
  // the one just checked.
  golang::Inspect(file.Tree(), [&](const golang::Node* n) {
    if (found) return false;
    auto* lit = As<golang::CompositeLit>(n);
    if (lit != nullptr && lit->type != nullptr) {
      DuplicateKeys(lit, lit->type, 0, found);
    }
    return true;
  });
  return found;
}

std::optional<GoDecl> MergeFuncBodyLiterals(const GoDecl& base,
                                            const GoDecl& ours,
                                            const GoDecl& theirs) {
  if (!(base.key.starts_with("func:") || base.key.starts_with("method:")) ||
      base.key != ours.key || base.key != theirs.key) {
    return std::nullopt;
  }
  auto b = Prepare(base.src);
  if (!b) return std::nullopt;
  auto o = Prepare(ours.src);
  if (!o) return std::nullopt;
  auto t = Prepare(theirs.src);
  if (!t) return std::nullopt;
  // Literals are paired by index from here on, which is only sound when the counts and the
  // skeletons agree on all three sides.
  if (b->lits.size() != o->lits.size() || b->lits.size() != t->lits.size() ||
      b->skel != o->skel || b->skel != t->skel) {
    return std::nullopt;
  }
  // Index of the one literal each side changed, -1 for none. If ours edits literal 1 and theirs
  // literal 2, or only one side edits anything, po and pt differ and the merge refuses.
  int po = -1, pt = -1;
  for (size_t i = 0; i < b->lits.size(); ++i) {
    if (o->lits[i].norm != b->lits[i].norm) {
      if (po >= 0) return std::nullopt;
      po = static_cast<int>(i);
    }
    if (t->lits[i].norm != b->lits[i].norm) {
      if (pt >= 0) return std::nullopt;
      pt = static_cast<int>(i);
    }
  }
  if (po < 0 || po != pt) return std::nullopt;
  const FuncForLit* sides[3] = {&*b, &*o, &*t};
  for (const FuncForLit* s : sides) {
    const Candidate& c = s->lits[po];
    // The literal is rebuilt from its entries alone, so a comment between them would be lost.
    if (CommentInSpan(*s, c.lbrace, c.rbrace)) return std::nullopt;
  }
  auto be = Entries(*b, b->lits[po]);
  auto oe = Entries(*o, o->lits[po]);
  auto te = Entries(*t, t->lits[po]);
  if (!be || !oe || !te) return std::nullopt;
  auto merged = mergeKeyedEntries3(*be, *oe, *te);
  if (!merged) return std::nullopt;
  bool multiline = false;
  for (const FuncForLit* s : sides) {
    const Candidate& c = s->lits[po];
    // When there is no line break, find returns npos, which is larger than rbrace. One side with a
    // broken-up literal is enough to write the result one entry per line.
    if (s->wrapped.find('\n', c.lbrace) < static_cast<size_t>(c.rbrace)) {
      multiline = true;
    }
  }
  std::string interior;
  if (!merged->empty()) {
    if (multiline) {
      interior = "\n";
      for (const keyedLitEntry& e : *merged) {
        // Go needs the comma after the last entry too when the closing brace stands on its own
        // line. Entries a: 1 and b: 2 give "\na: 1,\nb: 2,\n" here and "a: 1, b: 2" in the
        // one-line form.
        interior += std::string(TrimLit(e.raw)) + ",\n";
      }
    } else {
      for (size_t i = 0; i < merged->size(); ++i) {
        if (i > 0) interior += ", ";
        interior += TrimLit((*merged)[i].raw);
      }
    }
  }
  const Candidate& bc = b->lits[po];
  // Base's text can serve for the rest: the skeletons are equal and the other literals print the
  // same on all sides.
  std::string spliced = b->wrapped.substr(0, bc.lbrace + 1) + interior +
                        b->wrapped.substr(bc.rbrace);
  auto formatted = golang::FormatSource("", spliced);
  if (!formatted) return std::nullopt;
  golang::ParseOptions opts;
  opts.comments = true;
  // The spliced text is parsed again, and must still be a single function with base's key before
  // it is returned.
  auto check = golang::ParseFile("", *formatted, opts);
  if (!check->Ok() || check->Tree()->decls.size() != 1 ||
      !As<golang::FuncDecl>(check->Tree()->decls[0])) {
    return std::nullopt;
  }
  auto id = DeclIdentity(check->Source(), check->Tree()->decls[0]);
  if (!id || id->key != base.key) return std::nullopt;
  std::string_view text = *formatted;
  // Takes off the package clause that Prepare put in front; 9 is the length of "package p".
  if (text.starts_with("package p")) text.remove_prefix(9);
  text = TrimLit(text);
  if (text.empty()) return std::nullopt;
  GoDecl out;
  out.key = base.key;
  out.symbols = base.symbols;
  out.src = std::string(text);
  out.normSrc = NormalizeDeclSource(out.src);
  return out;
}

}  // namespace vn::merge::goast
