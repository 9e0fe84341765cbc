// The Rust file split: the header (inner doc comments, inner attributes and
// the comments that belong to the file), the use declarations flattened into
// one leaf per imported path, and the top-level items with their keys and
// the names they define. The parser of impl and trait bodies is in
// rust_body.cc.
#include <algorithm>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/rust.h"

namespace vn::merge::rust {
namespace {

std::string ImplHeader(const Tokens& t, size_t from, size_t to) {
  Tokens k;
  for (size_t j = from; j < to; ++j) {
    if (!t[j].Comment()) k.push_back(t[j]);
  }
  size_t p = 0;
  if (!k.empty() && k[0].Punct("<")) {
    int depth = 0;
    for (; p < k.size(); ++p) {
      if (k[p].Punct("<")) {
        ++depth;
      } else if (k[p].Punct(">")) {
        if (--depth == 0) {
          ++p;
          break;
        }
      } else if (k[p].Punct(">>")) {
        if (depth <= 2) {
          ++p;
          depth = 0;
          break;
        }
        depth -= 2;
      }
    }
  }
  size_t end = k.size();
  for (size_t j = p; j < k.size(); ++j) {
    if (k[j].Word("where")) {
      end = j;
      break;
    }
  }
  return Normalize(k, p, end);
}

struct Item {
  std::string key;
  std::string name;  // the defined name, for the namespaces
  std::string kind;
  size_t last = 0;
  long open = -1;
};

// The identifier at p or after the comments there.
std::optional<size_t> NextIdent(const Tokens& t, size_t p) {
  p = SkipComments(t, p);
  if (p < t.size() && t[p].kind == Tok::kIdent) return p;
  return std::nullopt;
}

bool OpensMacroRules(const Tokens& t, size_t i) {
  if (!t[i].Word("macro_rules")) return false;
  size_t b = SkipComments(t, i + 1);
  return b < t.size() && t[b].Punct("!");
}

// "macro_rules! name { ... }", or with "(...)" or "[...]" and a ";".
std::optional<Item> MacroRulesItem(const Tokens& t, size_t i) {
  size_t b = SkipComments(t, i + 1);
  std::optional<size_t> n = NextIdent(t, b + 1);
  if (!n) return std::nullopt;
  size_t o = SkipComments(t, *n + 1);
  std::optional<size_t> c = MatchingClose(t, o);
  if (!c) return std::nullopt;
  Item it;
  it.last = *c - 1;
  if (!t[o].Punct("{")) {
    size_t s = SkipComments(t, *c);
    if (s >= t.size() || !t[s].Punct(";")) return std::nullopt;
    it.last = s;
  }
  it.name = std::string(t[*n].text);
  it.key = "macro_rules:" + it.name;
  it.kind = "macro_rules";
  return it;
}

// "macro name(...) { ... }" or "macro name { ... }", p at "macro": a
// declarative macro of the newer form, an item of its module (two of one name
// clash there, as two functions do).
std::optional<Item> DeclMacroItem(const Tokens& t, size_t p) {
  std::optional<size_t> n = NextIdent(t, p + 1);
  if (!n) return std::nullopt;
  size_t o = SkipComments(t, *n + 1);
  if (o < t.size() && t[o].Punct("(")) {
    std::optional<size_t> c = MatchingClose(t, o);
    if (!c) return std::nullopt;
    o = SkipComments(t, *c);
  }
  if (o >= t.size() || !t[o].Punct("{")) return std::nullopt;
  std::optional<size_t> c = MatchingClose(t, o);
  if (!c) return std::nullopt;
  Item it;
  it.name = std::string(t[*n].text);
  it.key = "decl_macro:" + it.name;
  it.kind = "decl_macro";
  it.last = *c - 1;
  return it;
}

// "extern crate name [as alias];", n at "crate".
std::optional<Item> ExternCrateItem(const Tokens& t, size_t n) {
  std::optional<size_t> nm = NextIdent(t, n + 1);
  if (!nm) return std::nullopt;
  std::string name(t[*nm].text);
  size_t a = SkipComments(t, *nm + 1);
  if (a < t.size() && t[a].Word("as")) {
    std::optional<size_t> al = NextIdent(t, a + 1);
    if (!al) return std::nullopt;
    name = std::string(t[*al].text);
  }
  std::optional<size_t> s = SemiAtDepth0(t, *nm + 1);
  if (!s) return std::nullopt;
  Item it;
  it.key = "extern_crate:" + name;
  it.name = name;
  it.kind = "extern_crate";
  it.last = *s;
  return it;
}

// An "extern "ABI" { ... }" block, n at its "{".
std::optional<Item> ExternBlockItem(const Tokens& t, size_t n,
                                    const std::string& abi) {
  std::optional<size_t> c = MatchingClose(t, n);
  if (!c) return std::nullopt;
  Item it;
  it.key = "extern:" + abi;
  it.kind = "extern";
  it.last = *c - 1;
  return it;
}

// What precedes an item's keyword: where the keyword stands and whether a
// qualifier ("async", "unsafe", "const fn", "extern "C" fn"...) came first;
// an "extern crate" or an "extern" block comes back whole as the item.
struct Qualifiers {
  size_t keyword = 0;
  bool modifier = false;
  std::optional<Item> item;
};

std::optional<Qualifiers> ReadQualifiers(const Tokens& t, size_t p) {
  Qualifiers q;
  std::string abi;
  while (p < t.size()) {
    p = SkipComments(t, p);
    if (p >= t.size()) return std::nullopt;
    const Token& k = t[p];
    if (k.Word("auto") || k.Word("async") || k.Word("unsafe") ||
        k.Word("default")) {
      q.modifier = true;
      ++p;
      continue;
    }
    if (k.Word("const")) {
      size_t n = SkipComments(t, p + 1);
      if (n < t.size() && (t[n].Word("fn") || t[n].Word("unsafe") ||
                           t[n].Word("extern") || t[n].Word("async"))) {
        q.modifier = true;
        p = n;
        continue;
      }
      break;
    }
    if (!k.Word("extern")) break;
    size_t n = SkipComments(t, p + 1);
    if (n < t.size() && t[n].kind == Tok::kString) {
      abi = std::string(t[n].text);
      n = SkipComments(t, n + 1);
    }
    if (n < t.size() && (t[n].Word("crate") || t[n].Punct("{"))) {
      q.item =
          t[n].Punct("{") ? ExternBlockItem(t, n, abi) : ExternCrateItem(t, n);
      if (!q.item) return std::nullopt;
      return q;
    }
    q.modifier = true;
    p = n;
  }
  q.keyword = p;
  return q;
}

// "fn name ..." or "mod name ...", with a body or a ";".
std::optional<Item> FnOrModItem(const Tokens& t, size_t p,
                                std::string_view kw) {
  std::optional<size_t> n = NextIdent(t, p + 1);
  if (!n) return std::nullopt;
  Item it;
  std::optional<size_t> last = BodyOrSemi(t, *n + 1, true, &it.open);
  if (!last) return std::nullopt;
  it.open = -1;
  it.name = std::string(t[*n].text);
  it.key = std::string(kw) + ":" + it.name;
  it.kind = std::string(kw);
  it.last = *last;
  return it;
}

// "impl<...> Trait for Type where ... { ... }", keyed by its header.
std::optional<Item> ImplItem(const Tokens& t, size_t p) {
  int depth = 0;
  for (size_t j = p + 1; j < t.size(); ++j) {
    if (t[j].Punct("(") || t[j].Punct("[")) {
      ++depth;
    } else if (t[j].Punct(")") || t[j].Punct("]")) {
      --depth;
    } else if (t[j].Punct("{") && depth == 0) {
      std::optional<size_t> c = MatchingClose(t, j);
      if (!c) return std::nullopt;
      std::string h = ImplHeader(t, p + 1, j);
      if (h.empty()) return std::nullopt;
      Item it;
      it.key = "impl:" + h;
      it.kind = "impl";
      it.open = static_cast<long>(j);
      it.last = *c - 1;
      return it;
    } else if (t[j].Punct(";") && depth == 0) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// "type", "const" and "static [mut]" items, up to their ";".
std::optional<Item> ValueItem(const Tokens& t, size_t p, std::string_view kw) {
  size_t q = p + 1;
  if (kw == "static") {
    size_t m = SkipComments(t, q);
    if (m < t.size() && t[m].Word("mut")) q = m + 1;
  }
  std::optional<size_t> n = NextIdent(t, q);
  if (!n) return std::nullopt;
  std::optional<size_t> s = SemiAtDepth0(t, *n + 1);
  if (!s) return std::nullopt;
  Item it;
  it.name = std::string(t[*n].text);
  it.key = std::string(kw) + ":" + it.name;
  it.kind = std::string(kw);
  it.last = *s;
  return it;
}

// "struct", "enum", "trait" and "union" items; a trait keeps its body's
// opening brace for the member merge.
std::optional<Item> TypeItem(const Tokens& t, size_t p, std::string_view kw) {
  std::optional<size_t> n = NextIdent(t, p + 1);
  if (!n) return std::nullopt;
  bool semi = kw == "struct" || kw == "trait";
  Item it;
  std::optional<size_t> last = BodyOrSemi(t, *n + 1, semi, &it.open);
  if (!last) return std::nullopt;
  if (kw != "trait") it.open = -1;
  it.name = std::string(t[*n].text);
  it.key = std::string(kw) + ":" + it.name;
  it.kind = std::string(kw);
  // A unit or tuple struct also names a value.
  if (kw == "struct" && (t[*last].Punct(";"))) it.kind = "struct_value";
  it.last = *last;
  return it;
}

std::optional<Item> TopLevelItem(const Tokens& t, size_t i, bool has_vis) {
  i = SkipComments(t, i);
  if (i >= t.size() || t[i].kind != Tok::kIdent) return std::nullopt;
  if (!has_vis && OpensMacroRules(t, i)) return MacroRulesItem(t, i);
  std::optional<Qualifiers> q = ReadQualifiers(t, i);
  if (!q) return std::nullopt;
  if (q->item) return q->item;
  const size_t p = q->keyword;
  if (p >= t.size() || t[p].kind != Tok::kIdent) return std::nullopt;
  std::string_view kw = t[p].text;
  if (kw == "fn" || kw == "mod") return FnOrModItem(t, p, kw);
  if (kw == "impl") return ImplItem(t, p);
  if (kw == "type" || kw == "const" || kw == "static") {
    return ValueItem(t, p, kw);
  }
  if (kw == "struct" || kw == "enum" || kw == "trait" || kw == "union") {
    return TypeItem(t, p, kw);
  }
  if (kw == "macro") return DeclMacroItem(t, p);
  if (q->modifier || has_vis) return std::nullopt;
  std::optional<std::pair<std::string, size_t>> m = MacroCall(t, p);
  if (!m) return std::nullopt;
  Item it;
  it.key = m->first;
  it.kind = "macro";
  it.last = m->second;
  return it;
}

// The names an item defines in the namespaces Rust resolves them in: items
// of different kinds with one name clash when they share a namespace.
std::vector<std::string> Symbols(const Item& it) {
  std::vector<std::string> s;
  s.reserve(3);
  s.push_back(it.key);
  const std::string_view k = it.kind;
  if (it.name.empty() || it.name == "_") return s;
  if (k == "struct" || k == "enum" || k == "union" || k == "trait" ||
      k == "type" || k == "mod" || k == "extern_crate") {
    s.push_back("type:" + it.name);
  } else if (k == "struct_value") {
    s.push_back("type:" + it.name);
    s.push_back("value:" + it.name);
  } else if (k == "fn" || k == "const" || k == "static") {
    s.push_back("value:" + it.name);
  } else if (k == "macro_rules") {
    s.push_back("macro:" + it.name);
  }
  return s;
}

bool UseTree(const Tokens& all, size_t lo, size_t hi,
             std::vector<std::string> prefix, const UseLeaf& proto,
             std::vector<UseLeaf>& out, int depth) {
  if (lo >= hi || depth > kMaxNesting) return false;
  const Token& k = all[lo];
  if (k.Punct("*")) {
    if (lo + 1 != hi) return false;
    UseLeaf l = proto;
    prefix.push_back("*");
    l.segments = std::move(prefix);
    l.glob = true;
    out.push_back(std::move(l));
    return true;
  }
  if (k.Punct("{")) {
    if (!all[hi - 1].Punct("}") || hi - lo < 3) return false;
    size_t start = lo + 1;
    int d = 0;
    for (size_t j = lo + 1; j < hi - 1; ++j) {
      if (Opener(all[j])) {
        ++d;
      } else if (Closer(all[j])) {
        --d;
      } else if (d == 0 && all[j].Punct(",")) {
        if (j == start) return false;
        if (!UseTree(all, start, j, prefix, proto, out, depth + 1))
          return false;
        start = j + 1;
      }
    }
    if (start < hi - 1) {
      if (!UseTree(all, start, hi - 1, prefix, proto, out, depth + 1))
        return false;
    }
    return true;
  }
  if (k.kind == Tok::kIdent) {
    prefix.emplace_back(k.text);
    if (lo + 1 == hi) {
      UseLeaf l = proto;
      l.self = k.text == "self";
      l.segments = std::move(prefix);
      out.push_back(std::move(l));
      return true;
    }
    if (all[lo + 1].Punct("::")) {
      if (lo + 2 >= hi) return false;
      return UseTree(all, lo + 2, hi, std::move(prefix), proto, out, depth + 1);
    }
    if (lo + 3 == hi && all[lo + 1].Word("as") &&
        all[lo + 2].kind == Tok::kIdent) {
      UseLeaf l = proto;
      l.self = prefix.back() == "self";
      l.alias = std::string(all[lo + 2].text);
      l.segments = std::move(prefix);
      out.push_back(std::move(l));
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace

std::string UseLeaf::FullPath() const {
  std::string s = leading_colon ? "::" : "";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) s += "::";
    s += segments[i];
  }
  return s;
}

std::string UseLeaf::ParentPath() const {
  if (segments.size() <= 1) return leading_colon ? "::" : "";
  std::string s = leading_colon ? "::" : "";
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (i > 0) s += "::";
    s += segments[i];
  }
  return s;
}

std::string UseLeaf::LocalName() const {
  if (glob) return "";
  if (!alias.empty()) return alias == "_" ? "" : alias;
  if (segments.empty()) return "";
  if (self)
    return segments.size() >= 2 ? segments[segments.size() - 2] : "self";
  return segments.back();
}

std::string UseLeaf::Key() const {
  std::string s = vis + "|" + attrs + "|" + FullPath();
  if (!alias.empty()) s += " as " + alias;
  return s;
}

namespace {

// One pass over a file's tokens: the header, the run of use declarations
// and the items, read into a ParsedFile.
class FileReader {
 public:
  // uses_anywhere: a use declaration may stand after items, or after a
  // loose comment, as a file read for its names only has it.
  FileReader(ParsedFile* f, bool uses_anywhere)
      : f_(*f), src_(f->src), t_(f->toks), uses_anywhere_(uses_anywhere) {}

  bool Run() {
    std::optional<size_t> i = ReadHeader();
    if (!i) return false;
    f_.header = src_.substr(0, static_cast<size_t>(header_end_));
    use_start_ = use_end_ = header_end_;
    f_.body_offset = header_end_;
    size_t h = *i;
    while (h < t_.size()) {
      size_t j = SkipComments(t_, h);
      if (j >= t_.size()) {
        if (body_started_) f_.unattached = true;
        break;
      }
      std::optional<size_t> next = ReadDeclaration(h, j);
      if (!next) return false;
      h = *next;
    }
    FinishSections();
    return true;
  }

 private:
  // The inner doc comments, inner attributes and the comment blocks that
  // belong to the file rather than to its first item; the token after them.
  // The header ends only where a line does: pieces followed on their line
  // by an item (a file written on one line) are read with that item, so
  // that no literal or comment running on from the line is cut.
  std::optional<size_t> ReadHeader() {
    size_t i = 0;
    size_t whole_to = 0;
    auto take = [&](size_t last) {
      int end = LineEnd(src_, t_[last].end);
      bool whole = false;
      i = AfterTrailingComment(t_, last, end, &whole);
      if (whole) {
        header_end_ = end;
        whole_to = i;
      }
    };
    while (i < t_.size()) {
      const Token& k = t_[i];
      if (k.Comment() && k.inner_doc) {
        take(i);
        continue;
      }
      if (InnerAttr(t_, i)) {
        std::optional<size_t> c = MatchingClose(t_, i + 2);
        if (!c) return std::nullopt;
        take(*c - 1);
        continue;
      }
      if (!k.Comment()) break;
      size_t e = i + 1;
      while (e < t_.size() && t_[e].Comment() && !t_[e].inner_doc &&
             !BlankBetween(src_, t_[e - 1].end, t_[e].start)) {
        ++e;
      }
      bool header = e >= t_.size() || (t_[e].Comment() && t_[e].inner_doc) ||
                    InnerAttr(t_, e) ||
                    BlankBetween(src_, t_[e - 1].end, t_[e].start);
      if (!header) break;
      take(e - 1);
    }
    return whole_to;
  }

  // The declaration whose leading comments start at h and whose first
  // token is j: a use declaration or an item. The token after it.
  std::optional<size_t> ReadDeclaration(size_t h, size_t j) {
    size_t a = AttachStart(src_, t_, h, j);
    bool loose = a > h;
    if (loose && body_started_) f_.unattached = true;
    int start = t_[a].start;
    size_t p = j;
    std::optional<std::vector<std::string>> attrs = Attributes(t_, p);
    if (!attrs) return std::nullopt;
    std::string vis;
    if (!ReadVisibility(t_, &p, &vis)) return std::nullopt;
    if (p >= t_.size()) return std::nullopt;
    if (!t_[p].Word("use")) {
      if (!body_started_) {
        if (has_use_) f_.body_offset = use_end_;
        body_started_ = true;
        first_item_ = start;
      }
      return ReadItem(p, start, vis, *attrs);
    }
    if (!uses_anywhere_ && (body_started_ || (has_use_ && loose))) {
      return std::nullopt;
    }
    return ReadUse(p, a, j, start, vis, *attrs);
  }

  std::optional<size_t> ReadItem(size_t p, int start, const std::string& vis,
                                 const std::vector<std::string>& attrs) {
    std::optional<Item> it = TopLevelItem(t_, p, !vis.empty());
    if (!it) return std::nullopt;
    int end = LineEnd(src_, t_[it->last].end);
    systemsDecl d;
    d.key = it->key;
    d.symbols = Symbols(*it);
    d.src = std::string(TrimSourceSpace(src_.substr(
        static_cast<size_t>(start), static_cast<size_t>(end - start))));
    d.normSrc = normalizeSystemsSrc(d.src);
    d.start = start;
    d.end = end;
    const bool cfg = HasCfg(attrs);
    if ((it->kind == "impl" || it->kind == "trait") && it->open >= 0) {
      d.meta = BlockOf(*it, start, end, cfg);
    } else if (cfg) {
      d.meta = ItemMeta{true, false, ""};
    }
    if (!keys_.insert(d.key).second) f_.dup_keys = true;
    f_.decls.push_back(std::move(d));
    bool whole = false;
    size_t next = AfterTrailingComment(t_, it->last, end, &whole);
    // An item that does not end its line cannot be written on its own.
    if (!whole) f_.unattached = true;
    return next;
  }

  // Where an impl or trait block's braces stand, for the member merge.
  BlockMeta BlockOf(const Item& it, int start, int end, bool cfg) const {
    BlockMeta m;
    m.kind = it.kind;
    const Token& open = t_[static_cast<size_t>(it.open)];
    m.header_raw = std::string(TrimTrailingLineSpace(src_.substr(
        static_cast<size_t>(start), static_cast<size_t>(open.start - start))));
    m.open_brace = open.start;
    m.close_brace = t_[it.last].start;
    m.open_tok = static_cast<size_t>(it.open);
    m.close_tok = it.last;
    m.trailing = std::string(TrimTrailingLineSpace(
        src_.substr(static_cast<size_t>(t_[it.last].end),
                    static_cast<size_t>(end - t_[it.last].end))));
    m.file = src_;
    m.indent = LineIndent(src_, start);
    m.cfg = cfg;
    return m;
  }

  // A use declaration at p (its doc comments from a, its attributes before
  // j), flattened into one leaf per imported path.
  std::optional<size_t> ReadUse(size_t p, size_t a, size_t j, int start,
                                const std::string& vis,
                                const std::vector<std::string>& attrs) {
    std::optional<size_t> semi = SemiAtDepth0(t_, p + 1);
    if (!semi) return std::nullopt;
    for (size_t k = p + 1; k < *semi; ++k) {
      if (t_[k].Comment()) f_.uses_as_text = true;
    }
    int end = LineEnd(src_, t_[*semi].end);
    // A comment after the semicolon on its line belongs to the declaration,
    // which a leaf by leaf rendering would drop: the section merges as text.
    if (*semi + 1 < t_.size() && t_[*semi + 1].Comment() &&
        t_[*semi + 1].start < end) {
      f_.uses_as_text = true;
    }
    UseLeaf proto;
    proto.vis = vis;
    proto.stmt = use_count_++;
    proto.raw = std::string(TrimSourceSpace(src_.substr(
        static_cast<size_t>(start), static_cast<size_t>(end - start))));
    for (size_t k = 0; k < attrs.size(); ++k) {
      if (k > 0) proto.attrs += "\n";
      proto.attrs += attrs[k];
    }
    if (a < j) {
      proto.doc = std::string(TrimSourceSpace(
          src_.substr(static_cast<size_t>(t_[a].start),
                      static_cast<size_t>(t_[j - 1].end - t_[a].start))));
    }
    Tokens tree;
    for (size_t k = p + 1; k < *semi; ++k) {
      if (!t_[k].Comment()) tree.push_back(t_[k]);
    }
    if (tree.empty()) return std::nullopt;
    size_t lo = 0;
    if (tree[0].Punct("::")) {
      proto.leading_colon = true;
      lo = 1;
    }
    std::vector<UseLeaf> leaves;
    if (!UseTree(tree, lo, tree.size(), {}, proto, leaves, 0) ||
        leaves.empty()) {
      return std::nullopt;
    }
    if (!has_use_) {
      has_use_ = true;
      use_start_ = start;
      if (header_end_ < start) {
        f_.header = src_.substr(0, static_cast<size_t>(start));
      }
    }
    use_end_ = end;
    for (UseLeaf& l : leaves) f_.uses.push_back(std::move(l));
    bool whole = false;
    size_t next = AfterTrailingComment(t_, *semi, end, &whole);
    if (!whole) return std::nullopt;  // the use block ends inside its line
    return next;
  }

  // The use block's text and what stands between it and the first item.
  void FinishSections() {
    if (has_use_) {
      f_.use_raw = src_.substr(static_cast<size_t>(use_start_),
                               static_cast<size_t>(use_end_ - use_start_));
      f_.body_offset = use_end_;
    }
    if (first_item_ >= 0) {
      if (f_.body_offset < first_item_) {
        f_.post_use =
            src_.substr(static_cast<size_t>(f_.body_offset),
                        static_cast<size_t>(first_item_ - f_.body_offset));
      }
    } else if (static_cast<size_t>(f_.body_offset) < src_.size()) {
      f_.post_use = src_.substr(static_cast<size_t>(f_.body_offset));
    }
  }

  ParsedFile& f_;
  std::string_view src_;
  const Tokens& t_;
  std::unordered_set<std::string> keys_;
  int header_end_ = 0;
  int use_start_ = 0;
  int use_end_ = 0;
  bool has_use_ = false;
  int use_count_ = 0;
  bool body_started_ = false;
  int first_item_ = -1;
  const bool uses_anywhere_;
};

std::optional<ParsedFile> Read(std::string_view src, bool* lex_failed,
                               bool uses_anywhere) {
  std::optional<Tokens> lexed = Lex(src);
  if (lex_failed != nullptr) *lex_failed = !lexed;
  if (!lexed) return std::nullopt;
  ParsedFile f;
  f.toks = std::move(*lexed);
  f.src = src;
  if (!FileReader(&f, uses_anywhere).Run()) return std::nullopt;
  return f;
}

}  // namespace

std::optional<ParsedFile> ParseFile(std::string_view src, bool* lex_failed) {
  return Read(src, lex_failed, false);
}

std::optional<ParsedFile> ParseNames(std::string_view src, bool* lex_failed) {
  return Read(src, lex_failed, true);
}

}  // namespace vn::merge::rust