// The Rust file split: the header (inner doc comments, inner attributes and
// the comments that belong to the file), the use declarations flattened into
// one leaf per imported path, and the top-level items with their keys and
// the names they define; and the parser of impl and trait bodies.
#include <algorithm>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/rust.h"

namespace vn::merge::rust {
namespace {

// Splits a Rust file into parts that can be handled one by one. ParseFile lexes the text and walks
// the tokens once from the top: header comments and attributes, then use statements, which UseTree
// flattens, then items, which TopLevelItem recognises and measures. For impl and trait items with
// a body it records where the braces are, and ParseBlockBodyOf uses that to read the members from
// the same tokens. A shape that can't be read gives nullopt for the whole text, while duplicate
// keys and stray comments among the items just set flags.
std::string ImplHeader(const Tokens& t, size_t from, size_t to) {
  Tokens k;
  for (size_t j = from; j < to; ++j) {
    if (!t[j].Comment()) k.push_back(t[j]);
  }
  size_t p = 0;
  // The generic list after "impl" is skipped and the where clause is cut below, so "impl<T: Copy>
  // Show for Foo<T> where T: Eq" gives "Show for Foo<T>". Blocks that differ only in bounds
  // therefore share a key.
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
        // ">>" closes two levels. In "<T: Into<u8>>" depth is 2 when it comes, so the list ends
        // there; in "<T: A<B<u8>>>" depth is 3, drops to 1, and the last ">" ends it.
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
  // Index of the item's last token, itself included.
  size_t last = 0;
  // Token index of the "{" that opens an impl or trait body, else -1.
  long open = -1;
};

// Reads the item that starts at i, after its attributes and visibility, and finds its last token.
// Comments may stand between tokens, hence the SkipComments calls before looking ahead. The order
// of the cases matters: macro_rules and the modifiers come before the keywords, and a macro call
// is tried last because it has no keyword of its own.
std::optional<Item> TopLevelItem(const Tokens& t, size_t i, bool has_vis) {
  i = SkipComments(t, i);
  if (i >= t.size() || t[i].kind != Tok::kIdent) return std::nullopt;
  Item it;
  auto next_ident = [&](size_t p) -> std::optional<size_t> {
    p = SkipComments(t, p);
    if (p < t.size() && t[p].kind == Tok::kIdent) return p;
    return std::nullopt;
  };
  if (!has_vis && t[i].Word("macro_rules")) {
    size_t b = SkipComments(t, i + 1);
    if (b < t.size() && t[b].Punct("!")) {
      std::optional<size_t> n = next_ident(b + 1);
      if (!n) return std::nullopt;
      size_t o = SkipComments(t, *n + 1);
      std::optional<size_t> c = MatchingClose(t, o);
      if (!c) return std::nullopt;
      it.last = *c - 1;
      // With round or square brackets the definition must end in a semicolon, which then counts as
      // part of the item. With braces it ends at the brace.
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
  }
  size_t p = i;
  bool modifier = false;
  std::string abi;
  while (p < t.size()) {
    p = SkipComments(t, p);
    if (p >= t.size()) return std::nullopt;
    const Token& k = t[p];
    if (k.Word("auto") || k.Word("async") || k.Word("unsafe") ||
        k.Word("default")) {
      modifier = true;
      ++p;
      continue;
    }
    // "const fn" makes const a modifier, while "const N: u8 = 1;" makes it the item keyword, so
    // the next token decides.
    if (k.Word("const")) {
      size_t n = SkipComments(t, p + 1);
      if (n < t.size() && (t[n].Word("fn") || t[n].Word("unsafe") ||
                           t[n].Word("extern") || t[n].Word("async"))) {
        modifier = true;
        p = n;
        continue;
      }
      break;
    }
    // Three forms begin with extern: "extern crate a;", a block of foreign items, and a function
    // with an ABI. In the last one extern is a modifier and the loop goes on at fn.
    if (k.Word("extern")) {
      size_t n = SkipComments(t, p + 1);
      if (n < t.size() && t[n].kind == Tok::kString) {
        abi = std::string(t[n].text);
        n = SkipComments(t, n + 1);
      }
      if (n < t.size() && t[n].Word("crate")) {
        std::optional<size_t> nm = next_ident(n + 1);
        if (!nm) return std::nullopt;
        std::string name(t[*nm].text);
        size_t a = SkipComments(t, *nm + 1);
        if (a < t.size() && t[a].Word("as")) {
          std::optional<size_t> al = next_ident(a + 1);
          if (!al) return std::nullopt;
          // "extern crate a as b;" defines b in this file, so the alias goes into the key.
          name = std::string(t[*al].text);
        }
        std::optional<size_t> s = SemiAtDepth0(t, *nm + 1);
        if (!s) return std::nullopt;
        it.key = "extern_crate:" + name;
        it.name = name;
        it.kind = "extern_crate";
        it.last = *s;
        return it;
      }
      if (n < t.size() && t[n].Punct("{")) {
        std::optional<size_t> c = MatchingClose(t, n);
        if (!c) return std::nullopt;
        // The ABI is the string token with its quotes, so the key reads extern:"C". Two blocks
        // with one ABI share a key and set dup_keys.
        it.key = "extern:" + abi;
        it.kind = "extern";
        it.last = *c - 1;
        return it;
      }
      modifier = true;
      p = n;
      continue;
    }
    break;
  }
  if (p >= t.size() || t[p].kind != Tok::kIdent) return std::nullopt;
  std::string_view kw = t[p].text;
  // Finds the last token of an item that closes with a brace or, if semi_ok, a semicolon. Depth
  // keeps the semicolon in "[u8; 4]" from ending a signature early. A body also sets it.open,
  // which callers reset when the inside isn't split further.
  auto body_or_semi = [&](size_t from, bool semi_ok) -> std::optional<size_t> {
    int depth = 0;
    for (size_t j = from; j < t.size(); ++j) {
      if (t[j].Punct("{") && depth == 0) {
        std::optional<size_t> c = MatchingClose(t, j);
        if (!c) return std::nullopt;
        it.open = static_cast<long>(j);
        return *c - 1;
      }
      if (Opener(t[j])) {
        ++depth;
      } else if (Closer(t[j])) {
        --depth;
      } else if (semi_ok && depth == 0 && t[j].Punct(";")) {
        return j;
      }
    }
    return std::nullopt;
  };
  if (kw == "fn" || kw == "mod") {
    std::optional<size_t> n = next_ident(p + 1);
    if (!n) return std::nullopt;
    std::optional<size_t> last = body_or_semi(*n + 1, true);
    if (!last) return std::nullopt;
    it.open = -1;
    it.name = std::string(t[*n].text);
    it.key = std::string(kw) + ":" + it.name;
    it.kind = std::string(kw);
    it.last = *last;
    return it;
  }
  if (kw == "impl") {
    int depth = 0;
    for (size_t j = p + 1; j < t.size(); ++j) {
      // Parentheses and square brackets alone are counted, so a brace inside "[u8; {N}]" is not
      // taken for the body.
      if (t[j].Punct("(") || t[j].Punct("[")) {
        ++depth;
      } else if (t[j].Punct(")") || t[j].Punct("]")) {
        --depth;
      } else if (t[j].Punct("{") && depth == 0) {
        std::optional<size_t> c = MatchingClose(t, j);
        if (!c) return std::nullopt;
        std::string h = ImplHeader(t, p + 1, j);
        if (h.empty()) return std::nullopt;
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
  if (kw == "type" || kw == "const" || kw == "static") {
    size_t q = p + 1;
    if (kw == "static") {
      size_t m = SkipComments(t, q);
      if (m < t.size() && t[m].Word("mut")) q = m + 1;
    }
    std::optional<size_t> n = next_ident(q);
    if (!n) return std::nullopt;
    std::optional<size_t> s = SemiAtDepth0(t, *n + 1);
    if (!s) return std::nullopt;
    it.name = std::string(t[*n].text);
    it.key = std::string(kw) + ":" + it.name;
    it.kind = std::string(kw);
    it.last = *s;
    return it;
  }
  if (kw == "struct" || kw == "enum" || kw == "trait" || kw == "union") {
    std::optional<size_t> n = next_ident(p + 1);
    if (!n) return std::nullopt;
    bool semi = kw == "struct" || kw == "trait";
    std::optional<size_t> last = body_or_semi(*n + 1, semi);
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
  // What remains is a macro call, which takes neither a modifier nor a visibility.
  if (modifier || has_vis) return std::nullopt;
  std::optional<std::pair<std::string, size_t>> m = MacroCall(t, p);
  if (!m) return std::nullopt;
  it.key = m->first;
  it.kind = "macro";
  it.last = m->second;
  return it;
}

// The names an item defines in the namespaces Rust resolves them in: items
// of different kinds with one name clash when they share a namespace.
std::vector<std::string> Symbols(const Item& it) {
  // The key itself counts as a symbol, so items without a name, such as impl blocks, still have
  // one.
  std::vector<std::string> s = {it.key};
  const std::string& k = it.kind;
  if (it.name.empty() || it.name == "_") return s;
  if (k == "struct" || k == "enum" || k == "union" || k == "trait" ||
      k == "type" || k == "mod" || k == "extern_crate") {
    s.push_back("type:" + it.name);
  } else if (k == "struct_value") {
    s.push_back("type:" + it.name);
    s.push_back("value:" + it.name);
  } else if (k == "fn" || k == "const" || k == "static") {
    // A function Foo clashes with a tuple struct Foo through "value:Foo", but not with a struct
    // that has a braced body.
    s.push_back("value:" + it.name);
  } else if (k == "macro_rules") {
    s.push_back("macro:" + it.name);
  }
  return s;
}

// Expands the tokens [lo, hi), free of comments, into one leaf per import. "a::{b, c as d}" gives
// a::b and a::c with alias d. The prefix is passed by value so that branches don't disturb one
// another, and proto carries what the leaves of a statement share. On false, out may already hold
// some leaves and must be thrown away.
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
        // An empty entry, as in "{a,,b}", is refused. A trailing comma is accepted: start then
        // equals hi - 1 and the last call is left out.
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

// The path without its last segment: "std::io" for std::io::Read. A single segment leaves nothing
// but the leading "::", if there is one.
std::string UseLeaf::ParentPath() const {
  if (segments.size() <= 1) return leading_colon ? "::" : "";
  std::string s = leading_colon ? "::" : "";
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    if (i > 0) s += "::";
    s += segments[i];
  }
  return s;
}

// The name the import brings into the file, empty when it brings none that can be named, as with a
// glob or "as _". For std::io::{self} it is "io", the segment before self.
std::string UseLeaf::LocalName() const {
  if (glob) return "";
  if (!alias.empty()) return alias == "_" ? "" : alias;
  if (segments.empty()) return "";
  if (self) return segments.size() >= 2 ? segments[segments.size() - 2] : "self";
  return segments.back();
}

// Visibility and attributes are part of the key, so "pub use a::b" and "use a::b" count as two
// imports: "pub||a::b" and "||a::b".
std::string UseLeaf::Key() const {
  std::string s = vis + "|" + attrs + "|" + FullPath();
  if (!alias.empty()) s += " as " + alias;
  return s;
}

// Returns nullopt both when the lexer refuses the text and when the structure can't be read;
// lex_failed, which may be null, tells the two apart.
std::optional<ParsedFile> ParseFile(std::string_view src, bool* lex_failed) {
  std::optional<Tokens> lexed = Lex(src);
  if (lex_failed != nullptr) *lex_failed = !lexed;
  if (!lexed) return std::nullopt;
  ParsedFile f;
  f.toks = std::move(*lexed);
  const Tokens& t = f.toks;
  f.src = src;
  int header_end = 0;
  size_t i = 0;
  while (i < t.size()) {
    const Token& k = t[i];
    if (k.Comment() && k.inner_doc) {
      header_end = LineEnd(src, k.end);
      ++i;
      continue;
    }
    if (InnerAttr(t, i)) {
      // i + 2 is the "[" after "#" and "!". MatchingClose returns the index just past the closing
      // bracket, hence the minus one below.
      std::optional<size_t> c = MatchingClose(t, i + 2);
      if (!c) return std::nullopt;
      header_end = LineEnd(src, t[*c - 1].end);
      i = *c;
      continue;
    }
    if (k.Comment()) {
      size_t e = i + 1;
      while (e < t.size() && t[e].Comment() && !t[e].inner_doc &&
             !BlankBetween(src, t[e - 1].end, t[e].start)) {
        ++e;
      }
      // A run of plain comments belongs to the file if a blank line, the end of the text, or an
      // inner doc comment or attribute comes after it. A comment right above an item stays out of
      // the header and goes with that item.
      bool header = e >= t.size() || (t[e].Comment() && t[e].inner_doc) ||
                    InnerAttr(t, e) ||
                    BlankBetween(src, t[e - 1].end, t[e].start);
      if (!header) break;
      header_end = LineEnd(src, t[e - 1].end);
      i = e;
      continue;
    }
    break;
  }
  f.header = src.substr(0, static_cast<size_t>(header_end));
  int use_start = header_end;
  int use_end = header_end;
  bool has_use = false;
  int use_count = 0;
  bool body_started = false;
  int first_item = -1;
  f.body_offset = header_end;
  std::unordered_set<std::string> keys;
  size_t h = i;
  while (h < t.size()) {
    size_t j = SkipComments(t, h);
    if (j >= t.size()) {
      if (body_started) f.unattached = true;
      break;
    }
    // Comments from a on go with the item. Those before it are loose, and once items have begun
    // they have no place in a declaration, so the flag is set.
    size_t a = AttachStart(src, t, h, j);
    bool loose = a > h;
    if (loose && body_started) f.unattached = true;
    int start = t[a].start;
    size_t p = j;
    std::optional<std::vector<std::string>> attrs = Attributes(t, p);
    if (!attrs) return std::nullopt;
    std::string vis;
    if (p < t.size() && t[p].Word("pub")) {
      size_t n = p + 1;
      if (n < t.size() && t[n].Punct("(")) {
        std::optional<size_t> c = MatchingClose(t, n);
        if (!c) return std::nullopt;
        vis = Normalize(t, p, *c);
        p = SkipComments(t, *c);
      } else {
        vis = "pub";
        p = SkipComments(t, n);
      }
    }
    if (p >= t.size()) return std::nullopt;
    if (!t[p].Word("use")) {
      if (!body_started) {
        if (has_use) f.body_offset = use_end;
        body_started = true;
        first_item = start;
      }
      std::optional<Item> it = TopLevelItem(t, p, !vis.empty());
      if (!it) return std::nullopt;
      int end = LineEnd(src, t[it->last].end);
      size_t next = it->last + 1;
      // A comment that starts on the item's last line is within the source cut for the item, so it
      // is consumed here; otherwise the next item could pick it up as well.
      if (next < t.size() && t[next].Comment() && t[next].start < end) ++next;
      bool cfg = HasCfg(*attrs);
      systemsDecl d;
      d.key = it->key;
      d.symbols = Symbols(*it);
      d.src = std::string(TrimSourceSpace(src.substr(static_cast<size_t>(start),
                                          static_cast<size_t>(end - start))));
      d.normSrc = normalizeSystemsSrc(d.src);
      d.start = start;
      d.end = end;
      if ((it->kind == "impl" || it->kind == "trait") && it->open >= 0) {
        BlockMeta m;
        m.kind = it->kind;
        const Token& open = t[static_cast<size_t>(it->open)];
        m.header_raw = std::string(TrimTrailingLineSpace(src.substr(
            static_cast<size_t>(start),
            static_cast<size_t>(open.start - start))));
        // Positions are kept both as byte offsets, for cutting source, and as token indexes into
        // f.toks, for ParseBlockBodyOf.
        m.open_brace = open.start;
        m.close_brace = t[it->last].start;
        m.open_tok = static_cast<size_t>(it->open);
        m.close_tok = it->last;
        m.trailing = std::string(TrimTrailingLineSpace(
            src.substr(static_cast<size_t>(t[it->last].end),
                       static_cast<size_t>(end - t[it->last].end))));
        m.file = src;
        m.indent = LineIndent(src, start);
        m.cfg = cfg;
        d.meta = m;
      } else if (cfg) {
        d.meta = ItemMeta{true, false, ""};
      }
      if (!keys.insert(d.key).second) f.dup_keys = true;
      f.decls.push_back(std::move(d));
      h = next;
      continue;
    }
    // A use statement after the first item is refused, because use_raw has to be one unbroken
    // stretch of source without items in it. The next line refuses a loose comment between two use
    // statements, which has no leaf to go with.
    if (body_started) return std::nullopt;
    if (has_use && loose) return std::nullopt;
    std::optional<size_t> semi = SemiAtDepth0(t, p + 1);
    if (!semi) return std::nullopt;
    int end = LineEnd(src, t[*semi].end);
    size_t next = *semi + 1;
    if (next < t.size() && t[next].Comment() && t[next].start < end) ++next;
    UseLeaf proto;
    proto.vis = vis;
    proto.stmt = use_count++;
    proto.raw = std::string(TrimSourceSpace(src.substr(static_cast<size_t>(start),
                                            static_cast<size_t>(end - start))));
    for (size_t k = 0; k < attrs->size(); ++k) {
      if (k > 0) proto.attrs += "\n";
      proto.attrs += (*attrs)[k];
    }
    if (a < j) {
      proto.doc = std::string(TrimSourceSpace(src.substr(
          static_cast<size_t>(t[a].start),
          static_cast<size_t>(t[j - 1].end - t[a].start))));
    }
    Tokens tree;
    for (size_t k = p + 1; k < *semi; ++k) {
      if (!t[k].Comment()) tree.push_back(t[k]);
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
    if (!has_use) {
      has_use = true;
      use_start = start;
      if (header_end < start) {
        f.header = src.substr(0, static_cast<size_t>(start));
      }
    }
    use_end = end;
    for (UseLeaf& l : leaves) f.uses.push_back(std::move(l));
    h = next;
  }
  if (has_use) {
    f.use_raw = src.substr(static_cast<size_t>(use_start),
                           static_cast<size_t>(use_end - use_start));
    f.body_offset = use_end;
  }
  // Whatever lies between the use statements, or the header, and the first item is kept as text.
  // Without an item it runs to the end of the file.
  if (first_item >= 0) {
    if (f.body_offset < first_item) {
      f.post_use = src.substr(static_cast<size_t>(f.body_offset),
                              static_cast<size_t>(first_item - f.body_offset));
    }
  } else if (static_cast<size_t>(f.body_offset) < src.size()) {
    f.post_use = src.substr(static_cast<size_t>(f.body_offset));
  }
  return f;
}

namespace {

// The body text[lo, hi) whose tokens are t (offsets into text).
std::optional<BlockBody> ParseBody(std::string_view body, const Tokens& t,
                                   int lo, int hi) {
  auto LineEnd = [&](std::string_view s, int p) {
    return rust::LineEnd(s, p, hi);
  };
  auto LineIndent = [&](std::string_view s, int p) {
    return rust::LineIndent(s, p, lo);
  };
  BlockBody out;
  size_t i = 0;
  int prologue_end = lo;
  while (i < t.size()) {
    if (t[i].Comment() && t[i].inner_doc) {
      prologue_end = LineEnd(body, t[i].end);
      ++i;
    } else if (InnerAttr(t, i)) {
      std::optional<size_t> c = MatchingClose(t, i + 2);
      if (!c) return std::nullopt;
      prologue_end = LineEnd(body, t[*c - 1].end);
      i = *c;
    } else {
      break;
    }
  }
  out.prologue = std::string(TrimSourceSpace(body.substr(
      static_cast<size_t>(lo), static_cast<size_t>(prologue_end - lo))));
  std::unordered_set<std::string> keys;
  size_t h = i;
  while (h < t.size()) {
    size_t k = SkipComments(t, h);
    if (k >= t.size()) {
      out.unattached = true;
      break;
    }
    size_t a = AttachStart(body, t, h, k);
    if (a > h) out.unattached = true;
    int start = t[a].start;
    // Inner attributes belong to the prologue; one that comes after a member can't be attached and
    // is refused.
    if (InnerAttr(t, k)) return std::nullopt;
    size_t p = k;
    std::optional<std::vector<std::string>> attrs = Attributes(t, p);
    if (!attrs) return std::nullopt;
    bool vis = false;
    if (p < t.size() && t[p].Word("pub")) {
      vis = true;
      size_t n = p + 1;
      if (n < t.size() && t[n].Punct("(")) {
        std::optional<size_t> c = MatchingClose(t, n);
        if (!c) return std::nullopt;
        n = *c;
      }
      p = SkipComments(t, n);
    }
    if (p >= t.size() || t[p].kind != Tok::kIdent) return std::nullopt;
    bool modifier = false;
    while (p < t.size()) {
      if (t[p].Word("default") || t[p].Word("unsafe") || t[p].Word("async")) {
        modifier = true;
        p = SkipComments(t, p + 1);
      } else if (t[p].Word("extern")) {
        modifier = true;
        p = SkipComments(t, p + 1);
        if (p < t.size() && t[p].kind == Tok::kString) p = SkipComments(t, p + 1);
      } else if (t[p].Word("const")) {
        size_t n = SkipComments(t, p + 1);
        if (n < t.size() && (t[n].Word("fn") || t[n].Word("unsafe") ||
                             t[n].Word("extern") || t[n].Word("async"))) {
          modifier = true;
          p = n;
        } else {
          break;
        }
      } else {
        break;
      }
    }
    if (p >= t.size() || t[p].kind != Tok::kIdent) return std::nullopt;
    std::string key;
    std::string kind;
    size_t last = 0;
    bool macro = false;
    if (t[p].Word("type") || t[p].Word("const")) {
      size_t n = SkipComments(t, p + 1);
      if (n >= t.size() || t[n].kind != Tok::kIdent) return std::nullopt;
      std::optional<size_t> s = SemiAtDepth0(t, n + 1);
      if (!s) return std::nullopt;
      kind = std::string(t[p].text);
      key = kind + ":" + std::string(t[n].text);
      last = *s;
    } else if (t[p].Word("fn")) {
      size_t n = SkipComments(t, p + 1);
      if (n >= t.size() || t[n].kind != Tok::kIdent) return std::nullopt;
      // A trait method without a body ends at a semicolon, and one in "[u8; 4]" within the
      // parameters is passed over by depth.
      int depth = 0;
      bool found = false;
      for (size_t j = n + 1; j < t.size(); ++j) {
        if (t[j].Punct("{") && depth == 0) {
          std::optional<size_t> c = MatchingClose(t, j);
          if (!c) return std::nullopt;
          last = *c - 1;
          found = true;
          break;
        }
        if (Opener(t[j])) {
          ++depth;
        } else if (Closer(t[j])) {
          --depth;
        } else if (depth == 0 && t[j].Punct(";")) {
          last = j;
          found = true;
          break;
        }
      }
      if (!found) return std::nullopt;
      kind = "fn";
      key = "fn:" + std::string(t[n].text);
    } else {
      if (modifier || vis) return std::nullopt;
      std::optional<std::pair<std::string, size_t>> m = MacroCall(t, p);
      if (!m) return std::nullopt;
      key = m->first;
      kind = "macro";
      last = m->second;
      macro = true;
    }
    std::string cfg_suffix;
    // The same method may exist under different cfg attributes. Adding them to the key gives
    // "fn:open@cfg:#[cfg(unix)]" and keeps such variants apart.
    for (const std::string& at : *attrs) {
      if (!at.starts_with("#[cfg(")) continue;
      cfg_suffix += cfg_suffix.empty() ? "@cfg:" : ",";
      cfg_suffix += at;
    }
    key += cfg_suffix;
    int end = LineEnd(body, t[last].end);
    size_t next = last + 1;
    if (next < t.size() && t[next].Comment() && t[next].start < end) ++next;
    if (out.member_indent.empty()) out.member_indent = LineIndent(body, start);
    systemsDecl d;
    d.key = key;
    d.symbols = {key};
    d.src = std::string(TrimSourceSpace(body.substr(static_cast<size_t>(start),
                                         static_cast<size_t>(end - start))));
    d.normSrc = normalizeSystemsSrc(d.src);
    d.start = start;
    d.end = end;
    d.meta = ItemMeta{HasCfg(*attrs), macro, kind};
    if (!keys.insert(key).second) out.dup_keys = true;
    out.items.push_back(std::move(d));
    h = next;
  }
  // Marks bodies where two neighbouring one-line members have fewer than two line feeds between
  // a.end and b.start. One such pair is enough and ends the loop; pairs with a multi-line member
  // are passed over.
  for (size_t k = 1; k < out.items.size(); ++k) {
    const systemsDecl& a = out.items[k - 1];
    const systemsDecl& b = out.items[k];
    if (a.src.find('\n') != std::string::npos ||
        b.src.find('\n') != std::string::npos) {
      continue;
    }
    std::string_view between =
        body.substr(static_cast<size_t>(a.end),
                    static_cast<size_t>(std::max(0, b.start - a.end)));
    if (std::count(between.begin(), between.end(), '\n') < 2) {
      out.single_line_join = true;
      break;
    }
  }
  return out;
}

}  // namespace

// Offsets in the result count from the start of body, as the text is lexed on its own.
std::optional<BlockBody> ParseBlockBody(std::string_view body) {
  std::optional<Tokens> lexed = Lex(body);
  if (!lexed) return std::nullopt;
  return ParseBody(body, *lexed, 0, static_cast<int>(body.size()));
}

// m must come from f, since its token indexes and offsets point into that file. No second lexing
// is needed, and the offsets in the result count from the start of the file.
std::optional<BlockBody> ParseBlockBodyOf(const ParsedFile& f,
                                          const BlockMeta& m) {
  // For an empty block close_tok is open_tok + 1, which passes and gives no members.
  if (m.open_tok >= m.close_tok || m.close_tok > f.toks.size()) {
    return std::nullopt;
  }
  Tokens inner(f.toks.begin() + static_cast<long>(m.open_tok) + 1,
               f.toks.begin() + static_cast<long>(m.close_tok));
  return ParseBody(f.src, inner, m.open_brace + 1, m.close_brace);
}

}  // namespace vn::merge::rust
