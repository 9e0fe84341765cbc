// The TypeScript/JavaScript file split: the directive prologue and leading
// comments (the header), the import statements, and every other top-level
// item, keyed when it is a declaration the merge can place by name. Items it
// does not recognise are flagged, never guessed at.
#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "contracts/merge/common/source.h"
#include "contracts/merge/kinds/tsjs_rust/tsjs.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::merge::tsjs {
namespace {

// Strips '\n' alone, so spaces at the end of the last line stay in the raw text, and an empty or
// all-newline view comes back empty.
std::string_view TrimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

bool InnerComment(const Lexed& lx, int from, int to) {
  auto it = std::upper_bound(
      lx.comments.begin(), lx.comments.end(), from,
      [](int s, const Comment& c) { return s < c.start; });
  return it != lx.comments.end() && it->start < to;
}

// The most top-level statements a file keys: a real module has a few
// hundred, and each costs a record in every split of the merge, so that a
// text of half a million one-word lines would cost many times its lexing.
constexpr size_t kMaxStatements = 2000;

// Walks one token list once and sorts it into header, imports and items. Methods pass token
// indexes around, while the spans they store are byte offsets into src_. The Lexed must outlive
// the splitter, which holds references to it. An instance serves a single Run, since torn_ and
// statements_ are never reset.
class Splitter {
 public:
  // imports_anywhere: an import may stand after items (read where it
  // stands, outside the import section), as a file read for its names has it.
  Splitter(std::string_view src, const Lexed& lx, bool jsx,
           bool imports_anywhere)
      : src_(src),
        lx_(lx),
        t_(lx.toks),
        jsx_(jsx),
        imports_anywhere_(imports_anywhere) {}

  // Reads the import statement whose `import` keyword is token i. A nullopt makes Run give up on
  // the whole file, so it stands for forms this code cannot rebuild, not for "no import here".
  // *next is written on success alone and is then the index of the first token after the
  // statement.
  std::optional<ImportStmt> Import(size_t i, size_t* next) {
    ImportStmt s;
    if (i + 1 >= t_.size()) return std::nullopt;
    size_t q = 0;
    // `import 'x'` binds nothing; its key is the module with side_effect set, and it skips the
    // clause parsing below.
    if (t_[i + 1].kind == Tok::kString) {
      std::optional<std::string> m = Unquote(t_[i + 1].text);
      if (!m) return std::nullopt;
      s.key.module = *m;
      s.key.side_effect = true;
      s.quote = t_[i + 1].quote;
      q = i + 2;
    } else {
      size_t p = i + 1;
      // `type` may be the modifier or an ordinary default name, and the next token decides. In
      // `import type { T } from 'm'` it is followed by `{`, so type_only is set and p moves on to
      // the brace. In `import type from 'm'` and `import type, { a } from 'm'` it is the name
      // being bound.
      if (t_[p].Word("type") && p + 1 < t_.size() &&
          !t_[p + 1].Word("from") && !t_[p + 1].Punct(",") &&
          !t_[p + 1].Punct("=")) {
        s.key.type_only = true;
        p = i + 2;
      }
      // An `import x = ...` form has no `from` clause to read; Run sends those that ImportEquals
      // recognises to TopLevel instead.
      if (p + 1 < t_.size() && t_[p].Ident() && t_[p + 1].Punct("=")) {
        return std::nullopt;
      }
      bool any = false;
      // After a default name an optional comma is stepped over, and the namespace or brace form
      // may then follow, as in `import a, { b } from 'm'`.
      if (p < t_.size() && t_[p].Ident() && !t_[p].Word("from")) {
        s.default_name = std::string(t_[p].text);
        any = true;
        ++p;
        if (p < t_.size() && t_[p].Punct(",")) ++p;
      }
      if (p < t_.size() && t_[p].Punct("*")) {
        if (p + 2 >= t_.size() || !t_[p + 1].Word("as") || !t_[p + 2].Ident())
          return std::nullopt;
        s.ns = std::string(t_[p + 2].text);
        any = true;
        p += 3;
      } else if (p < t_.size() && t_[p].Punct("{")) {
        std::optional<SpecList> l = ParseSpecList(src_, t_, p);
        if (!l) return std::nullopt;
        s.has_braces = true;
        s.named = std::move(l->specs);
        // The token before l->next ends the list, so the list counts as multiline when that token
        // ends on a later line than the opening brace.
        s.multiline = t_[l->next - 1].end_line > t_[p].line;
        if (!l->indent.empty()) s.indent = std::string(l->indent);
        any = true;
        p = l->next;
      }
      // A clause that bound nothing, as in `import from 'm'`, is refused.
      if (!any) return std::nullopt;
      if (p + 1 >= t_.size() || !t_[p].Word("from") ||
          t_[p + 1].kind != Tok::kString) {
        return std::nullopt;
      }
      std::optional<std::string> m = Unquote(t_[p + 1].text);
      if (!m) return std::nullopt;
      s.key.module = *m;
      s.quote = t_[p + 1].quote;
      // The namespace is part of the key only when it stands alone: `import * as n from 'm'` sets
      // the flag, `import d, * as n from 'm'` does not.
      s.key.has_namespace = !s.ns.empty() && s.default_name.empty();
      q = p + 2;
    }
    // The attributes go into the key as written, from the `with` or `assert` word to the closing
    // brace, so two imports of one module with different attributes have different keys.
    if (q + 1 < t_.size() && (t_[q].Word("with") || t_[q].Word("assert")) &&
        t_[q + 1].Punct("{")) {
      std::optional<size_t> c = MatchBrace(t_, q + 1);
      if (!c) return std::nullopt;
      s.key.attributes = std::string(strings::TrimASCIISpace(src_.substr(
          static_cast<size_t>(t_[q].start),
          static_cast<size_t>(t_[*c].end - t_[q].start))));
      q = *c + 1;
    }
    if (q < t_.size() && t_[q].Punct(";")) {
      s.semi = true;
      ++q;
    }
    // Another token on the same line, as in `import a from 'a'; f();`, would be cut off from its
    // line when whole lines are moved, so the file is refused.
    if (q < t_.size() && !t_[q].nl) return std::nullopt;
    const Token& last = t_[q - 1];
    // The span grows in both directions: back over the comments attached above the import, and
    // forward over a comment trailing on its last line. Both texts are also kept apart from the
    // names.
    auto [start, doc] = AttachedLeading(src_, lx_, i);
    auto [after, trailing] = TrailingLineComment(src_, lx_, last.end);
    s.start = start;
    s.leading_doc = std::string(doc);
    s.trailing_comment = std::string(trailing);
    std::optional<int> end = WholeLineEnd(src_, lx_, after);
    // A block comment that begins behind the import and ends on a later line leaves no whole-line
    // end. Build records the same situation in torn_; here the file fails at once.
    if (!end) return std::nullopt;
    s.end = *end;
    // Measured from the `import` token to the last token, so the leading and trailing comments
    // stored above do not count as inner ones.
    s.inner_comment = InnerComment(lx_, t_[i].start, last.end);
    s.raw = std::string(TrimTrailingNewlines(src_.substr(
        static_cast<size_t>(s.start), static_cast<size_t>(s.end - s.start))));
    *next = q;
    return s;
  }

  // Makes the record shared by all keyed items. `first` and `last` are inclusive token indexes,
  // and `first` must be the item's very first token, decorators and `export` included, because the
  // attached leading comment is looked for from there. Kind, keyword and flags are left for the
  // caller to fill in.
  Decl Build(size_t first, size_t last, std::string key,
             std::vector<std::string> symbols) {
    Decl d;
    auto [start, doc] = AttachedLeading(src_, lx_, first);
    // The trailing comment's text is not needed here, since d.src already covers it; only the
    // offset behind it is used.
    auto [after, trailing] = TrailingLineComment(src_, lx_, t_[last].end);
    (void)trailing;
    d.start = start;
    d.leading_doc = std::string(doc);
    // A comment running on from the last line would be cut: the file then
    // merges by lines alone.
    std::optional<int> end = WholeLineEnd(src_, lx_, after);
    if (!end) torn_ = true;
    // The fallback keeps start and end usable for the slice below even when the item is torn; Run
    // later turns torn_ into `unattached`.
    d.end = end.value_or(after);
    d.src = std::string(TrimTrailingNewlines(src_.substr(
        static_cast<size_t>(d.start), static_cast<size_t>(d.end - d.start))));
    d.key = std::move(key);
    d.symbols = std::move(symbols);
    d.file = src_;
    d.jsx = jsx_;
    return d;
  }

  // Records where a class or interface body lies, for declarations whose members can be merged one
  // by one. d.start and d.end must already be set, so Build comes first. header_raw runs from
  // d.start and therefore includes the attached leading comments and decorators.
  void Container(Decl& d, size_t first, const BlockSpan& span) {
    const Token& open = t_[span.open];
    const Token& close = t_[span.close];
    d.header_raw = std::string(TrimTrailingLineSpace(src_.substr(
        static_cast<size_t>(d.start),
        static_cast<size_t>(open.start - d.start))));
    d.open_brace = open.start;
    d.close_brace = close.start;
    // Whatever stands between the closing brace and the end of the span, such as `// end` behind
    // the brace, is kept so that the rebuilt text can carry it.
    if (d.end > close.end) {
      d.close_suffix = std::string(TrimTrailingLineSpace(
          src_.substr(static_cast<size_t>(close.end),
                      static_cast<size_t>(d.end - close.end))));
    }
    d.indent = std::string(IndentAt(src_, t_[first].start));
  }

  // The outcome of reading one top-level item has three forms. With ok false the whole file fails;
  // with ok true and is_decl false the item is stepped over and the file flagged unattached; with
  // both true, decl holds the keyed record. `next` is the first token after the item.
  struct Item {
    bool ok = false;
    bool is_decl = false;
    Decl decl;
    size_t next = 0;
  };
  static Item Refuse() { return {}; }
  Item Unkeyed(size_t last) {
    Item it;
    it.ok = true;
    it.next = last + 1;
    return it;
  }
  // A statement that is no declaration, keyed by its own text (its
  // comments aside). An item opening with a word that declares (a
  // namespace, a module) is not one: it binds names the split does not
  // read, and stays unkeyed; so do the statements past kMaxStatements,
  // whose records would cost more than the merge is worth (the file then
  // merges by lines alone).
  Item Statement(size_t first, size_t last) {
    const Token& k = t_[first];
    // The counter moves before the test, so statement 2000 is still keyed and 2001 is not.
    // KeyNotes draws on the same counter.
    if (++statements_ > kMaxStatements) return Unkeyed(last);
    static constexpr std::string_view kDeclaring[] = {"namespace", "module",
                                                      "global", "abstract"};
    // The word counts as declaring only when a name, a string or `{` follows on the same line.
    // `namespace N { }` is therefore left unkeyed, while `module.exports = { a };` and `global.z =
    // 1;` have a `.` there and are keyed as statements.
    if (k.Ident() && first + 1 < t_.size() && !t_[first + 1].nl &&
        (t_[first + 1].Ident() || t_[first + 1].kind == Tok::kString ||
         t_[first + 1].Punct("{")) &&
        std::find(std::begin(kDeclaring), std::end(kDeclaring), k.text) !=
            std::end(kDeclaring)) {
      return Unkeyed(last);
    }
    // The key runs from the first token to the last, so comments around the statement do not
    // change it, but an edit within it gives a new key. Two statements with the same text share
    // one key and set dup_decl_keys in Run.
    std::string key =
        "stmt:" +
        std::string(src_.substr(static_cast<size_t>(k.start),
                                static_cast<size_t>(t_[last].end - k.start)));
    Decl d = Build(first, last, std::move(key), {});
    d.kind = DeclKind::kStatement;
    d.runs_code = true;
    return Keyed(std::move(d), last);
  }

  // Whether a class declaration runs code as the module loads: decorators,
  // a heritage clause that calls, static members or blocks.
  bool ClassRuns(bool decorated, size_t name_end, const BlockSpan& span) {
    // The tokens from name_end up to the one before the opening brace are the heritage clause,
    // where a call such as `extends mixin(B)` runs at load.
    if (decorated || RunsCodeAtLoad(t_, name_end, span.open - 1)) return true;
    // Members sit one brace level deeper than the class's own `{`. For a class whose brace is at
    // level 0, a `static` at level 1 counts and one inside a method body, at level 2, does not.
    // The paren test passes over decorators on constructor parameters.
    const int members = t_[span.open].brace + 1;
    for (size_t i = span.open + 1; i < span.close; ++i) {
      if (t_[i].brace == members && t_[i].paren == t_[span.open].paren &&
          (t_[i].Word("static") || t_[i].Punct("@"))) {
        return true;
      }
    }
    return false;
  }

  Item Keyed(Decl d, size_t last) {
    Item it;
    it.ok = true;
    it.is_decl = true;
    it.decl = std::move(d);
    it.next = last + 1;
    return it;
  }

  // The names a variable statement binds, in source order; empty when a
  // target is not a plain binding pattern.
  std::vector<std::string> VarNames(size_t from, size_t last) {
    // Each round reads one binding target, then walks over its type and initializer to the next
    // comma outside brackets. One target that cannot be read drops all names, so that a statement
    // is never keyed by part of what it binds.
    std::vector<std::string> names;
    size_t i = from;
    while (i <= last) {
      size_t next = 0;
      if (!Pattern(i, last, names, &next, 0)) return {};
      bool after_eq = false;
      i = next;
      bool more = false;
      for (; i <= last; ++i) {
        const Token& k = t_[i];
        if (!k.TopLevel()) continue;
        if (k.Punct("=")) {
          after_eq = true;
        } else if (k.Punct("<")) {
          // Commas between type arguments are not nested in brackets the lexer counts, so the
          // group is jumped over whole. In `let x = 1, y = f<A, B>(2)` the names are x and y;
          // without the jump, B would be read as a third variable.
          if (std::optional<size_t> j = GenericGroup(t_, i, !after_eq)) i = *j;
        } else if (k.Punct(",")) {
          ++i;
          more = true;
          break;
        } else if (k.Punct(";")) {
          return names;
        }
      }
      if (!more) break;
    }
    return names;
  }

  // Reads one binding target, a name or a nested object or array pattern, and appends what it
  // binds. `last` is inclusive. On failure `names` may hold a partial result, which VarNames
  // throws away. The depth limit bounds the recursion through ObjectNames and ArrayNames.
  bool Pattern(size_t i, size_t last, std::vector<std::string>& names,
               size_t* next, int depth) {
    if (i > last || depth > kMaxNesting) return false;
    const Token& k = t_[i];
    if (k.Ident()) {
      names.emplace_back(k.text);
      *next = i + 1;
      return true;
    }
    if (k.Punct("{")) {
      std::optional<size_t> c = MatchBrace(t_, i);
      if (!c || *c > last) return false;
      size_t before = names.size();
      if (!ObjectNames(i + 1, *c, names, depth)) return false;
      *next = *c + 1;
      // A pattern that binds nothing, such as `{}`, counts as unreadable, because there would be
      // no name to key the statement by.
      return names.size() > before;
    }
    if (k.Punct("[")) {
      std::optional<size_t> c = MatchBracket(t_, i);
      if (!c || *c > last) return false;
      size_t before = names.size();
      if (!ArrayNames(i + 1, *c, names, depth)) return false;
      *next = *c + 1;
      return names.size() > before;
    }
    return false;
  }

  // Returns the index after the next comma at or above `level`, or `end` when there is none.
  // Default values are passed over this way: in `{a = [1, 2], b}` the entry a is at level 1, the
  // comma inside the array at level 2, and so the walk stops behind the comma before b.
  size_t SkipToComma(size_t p, size_t end, int level) {
    for (; p < end; ++p) {
      const Token& k = t_[p];
      if (k.Punct(",") && k.brace + k.paren + k.bracket <= level) return p + 1;
    }
    return end;
  }

  // Collects names from the entries between the braces, with `end` the index of the closing one.
  // In `{a, b: [c, ...d]}` the word b is a property, not a variable, so its target is read by
  // Pattern and the result is a, c, d. A computed key begins with `[` and is refused.
  bool ObjectNames(size_t p, size_t end, std::vector<std::string>& names,
                   int depth) {
    while (p < end) {
      // The level is taken at the entry's first token, before p moves, so that SkipToComma knows
      // which commas separate entries.
      int level = t_[p].brace + t_[p].paren + t_[p].bracket;
      const Token& k = t_[p];
      if (k.Punct("...")) {
        if (p + 1 >= end || !t_[p + 1].Ident()) return false;
        names.emplace_back(t_[p + 1].text);
        p += 2;
      } else if ((k.Ident() || k.kind == Tok::kString) && p + 1 < end &&
                 t_[p + 1].Punct(":")) {
        size_t next = 0;
        // Pattern takes an inclusive bound, hence end - 1, which keeps it from reading the closing
        // brace as a target.
        if (!Pattern(p + 2, end - 1, names, &next, depth + 1)) return false;
        p = next;
      } else if (k.Ident()) {
        names.emplace_back(k.text);
        ++p;
      } else {
        return false;
      }
      p = SkipToComma(p, end, level);
    }
    return true;
  }

  bool ArrayNames(size_t p, size_t end, std::vector<std::string>& names,
                  int depth) {
    while (p < end) {
      int level = t_[p].brace + t_[p].paren + t_[p].bracket;
      // A hole, as in `[, b]`, binds nothing and is stepped over.
      if (t_[p].Punct(",")) {
        ++p;
        continue;
      }
      if (t_[p].Punct("...")) ++p;
      size_t next = 0;
      if (!Pattern(p, end - 1, names, &next, depth + 1)) return false;
      p = SkipToComma(next, end, level);
    }
    return true;
  }

  // Reads `export { ... }` with or without `from`. `first` is the item's first token, `brace` the
  // `{`, and type_only says that `type` stood before it. The specs are kept separately from the
  // raw text, which lets two sides' lists be joined name by name.
  Item NamedExport(size_t first, size_t brace, bool type_only) {
    std::optional<SpecList> l = ParseSpecList(src_, t_, brace);
    if (!l) return Refuse();
    size_t p = l->next;
    std::string module;
    char quote = '\'';
    std::string attrs;
    bool has_from = false;
    if (p < t_.size() && t_[p].Word("from")) {
      if (p + 1 >= t_.size() || t_[p + 1].kind != Tok::kString) return Refuse();
      std::optional<std::string> m = Unquote(t_[p + 1].text);
      if (!m) return Refuse();
      module = *m;
      quote = t_[p + 1].quote;
      has_from = true;
      p += 2;
      if (p + 1 < t_.size() && (t_[p].Word("with") || t_[p].Word("assert")) &&
          t_[p + 1].Punct("{")) {
        std::optional<size_t> c = MatchBrace(t_, p + 1);
        if (!c) return Refuse();
        attrs = std::string(strings::TrimASCIISpace(
            src_.substr(static_cast<size_t>(t_[p].start),
                        static_cast<size_t>(t_[*c].end - t_[p].start))));
        p = *c + 1;
      }
    }
    bool semi = false;
    size_t last = p - 1;
    if (p < t_.size() && t_[p].Punct(";")) {
      semi = true;
      // Without a semicolon, a line break has to end the statement; another token on the same line
      // refuses the file.
      last = p;
    } else if (p < t_.size() && !t_[p].nl) {
      return Refuse();
    }
    std::string mode = type_only ? "type" : "val";
    // Re-exports are keyed by mode, module and attributes: `export { a } from './m'` gives
    // `reexport:val:./m`. Lists without `from` share one key per mode, so two plain `export { ...
    // }` lists in a file count as duplicates.
    std::string key = has_from && !module.empty()
                          ? "reexport:" + mode + ":" + module +
                                (attrs.empty() ? "" : ":" + attrs)
                          : "local-export:" + mode;
    std::vector<std::string> symbols;
    for (const NamedSpec& s : l->specs) {
      // A list marked `type` makes all of its names type exports; otherwise each spec's own `type`
      // mark decides.
      symbols.push_back((type_only || s.is_type ? "export-type:" : "export:") +
                        s.local);
    }
    Decl d = Build(first, last, std::move(key), std::move(symbols));
    d.kind = DeclKind::kNamedExport;
    d.type_only = type_only;
    d.specs = std::move(l->specs);
    d.from_module = module;
    d.quote = quote;
    d.attributes = attrs;
    d.semi = semi;
    d.multiline = t_[l->next - 1].end_line > t_[brace].line;
    d.indent = l->indent.empty() ? "  " : std::string(l->indent);
    // Build drops the trailing comment's text, so it is looked up again here for a list that is
    // written anew.
    d.trailing_comment =
        std::string(TrailingLineComment(src_, lx_, t_[last].end).second);
    d.inner_comment = InnerComment(lx_, t_[first].start, t_[last].end);
    return Keyed(std::move(d), last);
  }

  // Reads `export *` and `export * as ns`. For `export * as ns from "n"` the key is
  // `reexport-star:val:n:as:ns` and the symbol `export:ns`, so two star exports of one module
  // under different names do not collide.
  Item StarExport(size_t first, size_t star, bool type_only) {
    size_t p = star + 1;
    std::string as_name;
    if (p < t_.size() && t_[p].Word("as")) {
      if (p + 1 >= t_.size() || !t_[p + 1].Ident()) return Refuse();
      as_name = std::string(t_[p + 1].text);
      p += 2;
    }
    if (p + 1 >= t_.size() || !t_[p].Word("from") ||
        t_[p + 1].kind != Tok::kString) {
      return Refuse();
    }
    std::optional<std::string> m = Unquote(t_[p + 1].text);
    if (!m) return Refuse();
    p += 2;
    if (p + 1 < t_.size() && (t_[p].Word("with") || t_[p].Word("assert")) &&
        t_[p + 1].Punct("{")) {
      std::optional<size_t> c = MatchBrace(t_, p + 1);
      if (!c) return Refuse();
      p = *c + 1;
    }
    size_t last = p - 1;
    if (p < t_.size() && t_[p].Punct(";")) {
      last = p;
    } else if (p < t_.size() && !t_[p].nl) {
      return Refuse();
    }
    std::string mode = type_only ? "type" : "val";
    std::string key = "reexport-star:" + mode + ":" + *m;
    std::vector<std::string> symbols;
    if (!as_name.empty()) {
      key += ":as:" + as_name;
      symbols.push_back((type_only ? "export-type:" : "export:") + as_name);
    } else {
      // A bare star exports names that cannot be known from this file, so the key itself serves as
      // its symbol.
      symbols.push_back(key);
    }
    return Keyed(Build(first, last, std::move(key), std::move(symbols)), last);
  }

  // Classifies the item at token `first` by moving p over decorators, `export`, `default` and
  // `declare`, then testing the word found there. `first` stays put, so the record spans those
  // prefixes too. The order of the tests matters: an early match hides the later ones.
  Item TopLevel(size_t first) {
    size_t p = first;
    bool decorated = false;
    // Accepts `@name`, dotted names and one call, as in `@a.b(x)`. A decorator of another shape,
    // for instance a parenthesised expression, fails the file.
    while (p < t_.size() && t_[p].Punct("@")) {
      if (p + 1 >= t_.size() || !t_[p + 1].Ident()) return Refuse();
      p += 2;
      while (p + 1 < t_.size() && t_[p].Punct(".") && t_[p + 1].Ident()) p += 2;
      if (p < t_.size() && t_[p].Punct("(")) {
        std::optional<size_t> c = MatchParen(t_, p);
        if (!c) return Refuse();
        p = *c + 1;
      }
      decorated = true;
    }
    bool is_default = false;
    bool exported = false;
    if (p < t_.size() && t_[p].Word("export")) {
      if (p + 1 >= t_.size()) return Refuse();
      if (t_[p + 1].Word("default")) {
        is_default = true;
        p += 2;
      } else {
        exported = true;
        ++p;
      }
    }
    if (exported && !decorated && p < t_.size()) {
      bool type_only = false;
      // `export type {` and `export type *` are lists, while `export type T = ...` is an alias and
      // has to reach the `type` branch further down.
      if (t_[p].Word("type") && p + 1 < t_.size() &&
          (t_[p + 1].Punct("{") || t_[p + 1].Punct("*"))) {
        type_only = true;
        ++p;
      }
      if (t_[p].Punct("{")) return NamedExport(first, p, type_only);
      if (t_[p].Punct("*")) return StarExport(first, p, type_only);
    }
    bool ambient = false;
    if (p < t_.size() && t_[p].Word("declare")) {
      ambient = true;
      ++p;
    }
    if (p >= t_.size()) return Refuse();
    auto is_word = [&](size_t k, std::string_view w) {
      return k < t_.size() && t_[k].Word(w);
    };
    // `async` begins a function only with `function` on the same line; after a line break it is a
    // plain expression statement by itself.
    bool fn = is_word(p, "function") ||
              (is_word(p, "async") && is_word(p + 1, "function") &&
               !t_[p + 1].nl);
    bool cls = is_word(p, "class") ||
               (is_word(p, "abstract") && is_word(p + 1, "class"));
    // A default export that is neither function nor class is an expression. A file has one such
    // slot, so a fixed key is enough.
    if (is_default && !fn && !cls) {
      size_t last = StatementEnd(t_, p);
      Decl d = Build(first, last, "export:default", {"export:default"});
      d.keyword = "default";
      d.runs_code = RunsCodeAtLoad(t_, p, last);
      return Keyed(std::move(d), last);
    }
    if (fn) {
      if (decorated) return Refuse();
      if (is_word(p, "async")) ++p;
      ++p;
      if (p < t_.size() && t_[p].Punct("*")) ++p;
      std::string name;
      if (p < t_.size() && t_[p].Ident()) {
        name = std::string(t_[p].text);
        ++p;
      }
      if (name.empty() && !is_default) return Refuse();
      std::optional<size_t> last = FunctionEnd(t_, p);
      if (!last) return Refuse();
      // A signature without a body ends in something other than `}` or `};`. `function f(a:
      // string): void;` ends in `;` after `void`, so it is marked an overload, as ambient
      // declarations are.
      bool body = t_[*last].Punct("}") ||
                  (t_[*last].Punct(";") && *last > p &&
                   t_[*last - 1].Punct("}"));
      // A named default function is keyed by its name and also claims the symbol `export:default`;
      // a nameless one has that as both key and symbol.
      std::string key = name.empty() ? "export:default" : "func:" + name;
      std::vector<std::string> symbols;
      if (name.empty()) {
        symbols = {"export:default"};
      } else {
        symbols = {"value:" + name};
        if (is_default) symbols.push_back("export:default");
      }
      Decl d = Build(first, *last, std::move(key), std::move(symbols));
      d.keyword = "function";
      d.overload = !body || ambient;
      return Keyed(std::move(d), *last);
    }
    if (cls) {
      if (is_word(p, "abstract")) ++p;
      ++p;
      std::string name;
      // In `export default class extends B {}` the word after `class` opens the heritage clause
      // and is not the class's name.
      if (p < t_.size() && t_[p].Ident() && !t_[p].Word("extends") &&
          !t_[p].Word("implements")) {
        name = std::string(t_[p].text);
        ++p;
      }
      if (name.empty() && !is_default) return Refuse();
      std::optional<BlockSpan> span = BlockDeclSpan(t_, p);
      if (!span) return Refuse();
      std::string key = name.empty() ? "export:default" : "class:" + name;
      std::vector<std::string> symbols;
      if (name.empty()) {
        symbols = {"export:default"};
      } else {
        // A class name lives both as a value and as a type, so it claims both symbols and clashes
        // with a variable or an interface of that name.
        symbols = {"value:" + name, "type:" + name};
        if (is_default) symbols.push_back("export:default");
      }
      Decl d = Build(first, span->end, std::move(key), std::move(symbols));
      d.kind = DeclKind::kClass;
      d.keyword = "class";
      d.runs_code = ClassRuns(decorated, p, *span);
      Container(d, first, *span);
      return Keyed(std::move(d), span->end);
    }
    if (decorated) return Unkeyed(StatementEnd(t_, p));
    if (ImportEquals(t_, p)) {
      // A type-only alias binds no value.
      const bool type_only = is_word(p + 1, "type") && !t_[p + 2].Punct("=");
      if (type_only) ++p;
      const std::string name =
          (type_only ? "type:" : "value:") + std::string(t_[p + 1].text);
      size_t last = StatementEnd(t_, p + 3);
      Decl d = Build(first, last, name, {name});
      d.keyword = "import";
      d.runs_code = !ambient && RunsCodeAtLoad(t_, p + 3, last);
      return Keyed(std::move(d), last);
    }
    if (is_word(p, "interface") && p + 1 < t_.size() && t_[p + 1].Ident()) {
      std::string name(t_[p + 1].text);
      std::optional<BlockSpan> span = BlockDeclSpan(t_, p + 2);
      if (!span) return Refuse();
      Decl d = Build(first, span->end, "type:" + name, {"type:" + name});
      d.kind = DeclKind::kInterface;
      d.keyword = "interface";
      Container(d, first, *span);
      return Keyed(std::move(d), span->end);
    }
    // Tested before the variable branch, which would otherwise take the `const` of `const enum E`
    // for a variable statement.
    if (is_word(p, "enum") || (is_word(p, "const") && is_word(p + 1, "enum"))) {
      if (is_word(p, "const")) ++p;
      if (p + 1 >= t_.size() || !t_[p + 1].Ident()) return Refuse();
      std::string name(t_[p + 1].text);
      std::optional<BlockSpan> span = BlockDeclSpan(t_, p + 2);
      if (!span) return Refuse();
      Decl d = Build(first, span->end, "enum:" + name,
                     {"value:" + name, "type:" + name});
      d.keyword = "enum";
      d.runs_code = RunsCodeAtLoad(t_, span->open, span->close);
      return Keyed(std::move(d), span->end);
    }
    if (is_word(p, "type") && p + 1 < t_.size() && t_[p + 1].Ident()) {
      std::string name(t_[p + 1].text);
      size_t last = StatementEnd(t_, p + 2);
      Decl d = Build(first, last, "type:" + name, {"type:" + name});
      d.keyword = "type";
      return Keyed(std::move(d), last);
    }
    if (is_word(p, "const") || is_word(p, "let") || is_word(p, "var")) {
      size_t last = StatementEnd(t_, p + 1);
      std::vector<std::string> names =
          last > p ? VarNames(p + 1, last) : std::vector<std::string>{};
      // Targets that VarNames cannot read leave the statement unkeyed, and with it the file
      // unattached.
      if (names.empty()) return Unkeyed(last);
      std::vector<std::string> symbols;
      for (const std::string& n : names) symbols.push_back("value:" + n);
      std::string key;
      // One name gives the key `value:x` whichever of const, let or var declares it, so a change
      // of keyword is an edit and not a new item.
      if (symbols.size() == 1) {
        key = symbols[0];
      } else {
        // The names are sorted for the key alone, so reordering the declarators keeps it, while
        // `symbols` stays in source order. `const {a, b: [c, ...d]} = o` gets
        // `vars:value:a,value:c,value:d`.
        std::vector<std::string> sorted = symbols;
        std::sort(sorted.begin(), sorted.end());
        key = "vars:";
        for (size_t k = 0; k < sorted.size(); ++k) {
          if (k > 0) key += ",";
          key += sorted[k];
        }
      }
      Decl d = Build(first, last, std::move(key), std::move(symbols));
      d.keyword = std::string(t_[p].text);
      d.runs_code = !ambient && RunsCodeAtLoad(t_, p + 1, last);
      return Keyed(std::move(d), last);
    }
    // A prefix was consumed but nothing known followed, as in `export = X` or `declare module 'm'
    // { }`. Such an item may bind names, so it is not passed off as a plain statement.
    if (p != first) return Unkeyed(StatementEnd(t_, first));
    return Statement(first, StatementEnd(t_, first));
  }

  // Reads directives, then imports, then items, and afterwards cuts the text into header, import
  // section, the gap behind it and declarations. nullopt means the file's shape is not handled at
  // all; `unattached` means it was read, but some text belongs to no keyed item.
  std::optional<ParsedFile> Run() {
    ParsedFile f;
    f.src = src_;
    size_t i = 0;
    int split = 0;
    // The directives of the prologue join the header only as whole lines:
    // a statement after one on its line (a minified file) would be cut
    // there, and with it any literal it carries on to the next line.
    while (i < t_.size() && t_[i].kind == Tok::kString && t_[i].brace == 0) {
      size_t next = i + 1;
      if (next < t_.size() && t_[next].Punct(";")) ++next;
      if (next < t_.size() && !t_[next].nl) break;
      // When a directive does not end a whole line, the loop stops before moving i, and the string
      // is read as an ordinary statement below.
      std::optional<int> end = WholeLineEnd(src_, lx_, t_[next - 1].end);
      if (!end) break;
      split = *end;
      i = next;
    }
    int body_start = static_cast<int>(src_.size());
    bool seen_item = false;
    int import_start = -1;
    int import_end = -1;
    std::vector<ImportKey> keys;
    std::unordered_set<std::string> decl_keys;
    while (i < t_.size()) {
      if (t_[i].Punct(";")) {
        ++i;
        continue;
      }
      // `import(...)` and `import.meta` are expressions, and ImportEquals forms are keyed like
      // variables; all three go to TopLevel.
      if (t_[i].Word("import") && !ImportEquals(t_, i) &&
          !(i + 1 < t_.size() &&
            (t_[i + 1].Punct("(") || t_[i + 1].Punct(".")))) {
        if (seen_item && !imports_anywhere_) return std::nullopt;
        size_t next = 0;
        std::optional<ImportStmt> s = Import(i, &next);
        if (!s) return std::nullopt;
        // An import behind an item is recorded for its names but does not widen the import
        // section, which would otherwise swallow the items in between.
        if (seen_item) {
          f.imports.push_back(std::move(*s));
          i = next;
          continue;
        }
        if (import_start < 0) import_start = s->start;
        import_end = s->end;
        if (std::find(keys.begin(), keys.end(), s->key) != keys.end()) {
          f.dup_import_keys = true;
        }
        keys.push_back(s->key);
        f.imports.push_back(std::move(*s));
        i = next;
        continue;
      }
      Item it = TopLevel(i);
      if (!it.ok) return std::nullopt;
      // An item needs a line break or the end of the file behind it. In `const a = 1; const b =
      // 2;` the first is not recorded and the file is flagged, while b, which ends its line, is.
      if (it.is_decl &&
          (it.next >= t_.size() || t_[it.next].nl)) {
        if (!decl_keys.insert(it.decl.key).second) f.dup_decl_keys = true;
        body_start = std::min(body_start, it.decl.start);
        f.decls.push_back(std::move(it.decl));
      } else {
        f.unattached = true;
        // The body begins at the earliest item, flagged ones included, so that their text is not
        // counted as header or as the gap after the imports.
        if (it.next > i) body_start = std::min(body_start, t_[i].start);
      }
      seen_item = true;
      // At least one token is consumed in each round, which guarantees that the loop ends.
      i = std::max(it.next, i + 1);
    }
    if (import_start >= 0) {
      f.header = src_.substr(0, static_cast<size_t>(import_start));
      f.import_raw = src_.substr(static_cast<size_t>(import_start),
                                 static_cast<size_t>(import_end - import_start));
      f.body_offset = import_end;
      size_t k = 0;  // statements and comments both stand in text order
      for (const Comment& c : lx_.comments) {
        if (c.start < import_start || c.start >= import_end) continue;
        while (k < f.imports.size() && f.imports[k].end <= c.start) ++k;
        // Both lists are in text order, so k only moves forward. A comment within the section but
        // in no import's span belongs to no statement and would be lost if the section were
        // rebuilt from its imports.
        if (k >= f.imports.size() || c.start < f.imports[k].start) {
          f.floating_import_comment = true;
          break;
        }
      }
    } else {
      if (!f.decls.empty() || f.unattached) {
        // Without imports the header reaches down to the first item, taking in loose comments
        // above it, and never ends before the last directive.
        split = std::max(split, std::min(body_start,
                                         static_cast<int>(src_.size())));
      }
      f.header = src_.substr(0, static_cast<size_t>(split));
      f.body_offset = split;
    }
    // With no item at all, everything behind the header or the imports is the remainder; otherwise
    // only the gap up to the first item is.
    if (f.decls.empty() && !f.unattached) {
      f.post_import = src_.substr(static_cast<size_t>(f.body_offset));
    } else if (f.body_offset < body_start) {
      f.post_import = src_.substr(static_cast<size_t>(f.body_offset),
                                  static_cast<size_t>(body_start -
                                                      f.body_offset));
    }
    if (torn_) f.unattached = true;
    // Notes are keyed once everything else has a key; one unattached item already rules out
    // placing items by key.
    if (!f.unattached && !f.decls.empty()) KeyNotes(f, body_start, decl_keys);
    return f;
  }

  // A comment between two items that stands on lines of its own (a
  // section's title, code commented out, a source map) is an item of its
  // own, keyed by its text, whose place among the statements counts as
  // theirs does; any other comment no item holds leaves the file
  // unattached.
  void KeyNotes(ParsedFile& f, int body_start,
                std::unordered_set<std::string>& keys) {
    std::vector<Decl> notes;
    size_t k = 0;
    for (const Comment& c : lx_.comments) {
      // Comments above the first item already lie in the header, the import section or
      // post_import.
      if (c.start < body_start) continue;
      while (k < f.decls.size() && f.decls[k].end <= c.start) ++k;
      if (k < f.decls.size() && c.start >= f.decls[k].start) continue;
      const size_t line = src_.rfind('\n', static_cast<size_t>(c.start));
      const int start =
          line == std::string_view::npos ? 0 : static_cast<int>(line) + 1;
      const int end = LineEndAfter(src_, c.end);
      const std::string_view before = src_.substr(
          static_cast<size_t>(start), static_cast<size_t>(c.start - start));
      const std::string_view after = src_.substr(
          static_cast<size_t>(c.end), static_cast<size_t>(end - c.end));
      // The comment has to own its lines. Code before or after it on those lines, or a spent
      // statement budget, flags the file, and the notes gathered so far are dropped.
      if (!strings::TrimASCIISpace(before).empty() ||
          !strings::TrimASCIISpace(after).empty() ||
          ++statements_ > kMaxStatements) {
        f.unattached = true;
        return;
      }
      Decl d;
      d.kind = DeclKind::kStatement;
      // Marked as running code so that its order against real statements is respected, although a
      // comment does nothing at load.
      d.runs_code = true;
      d.start = start;
      d.end = end;
      d.src = std::string(TrimTrailingNewlines(src_.substr(
          static_cast<size_t>(start), static_cast<size_t>(end - start))));
      d.key = "note:" +
              std::string(src_.substr(static_cast<size_t>(c.start),
                                      static_cast<size_t>(c.end - c.start)));
      d.file = src_;
      d.jsx = jsx_;
      if (!keys.insert(d.key).second) f.dup_decl_keys = true;
      notes.push_back(std::move(d));
    }
    if (notes.empty()) return;
    std::vector<Decl> all;
    all.reserve(f.decls.size() + notes.size());
    // Both lists are already sorted by start and their spans do not overlap, so a linear merge
    // restores text order. The records are moved out of f.decls, which is replaced right after.
    std::merge(std::make_move_iterator(f.decls.begin()),
               std::make_move_iterator(f.decls.end()),
               std::make_move_iterator(notes.begin()),
               std::make_move_iterator(notes.end()), std::back_inserter(all),
               [](const Decl& a, const Decl& b) { return a.start < b.start; });
    f.decls = std::move(all);
  }

 private:
  std::string_view src_;
  const Lexed& lx_;
  const std::vector<Token>& t_;
  bool jsx_;
  bool imports_anywhere_;
  bool torn_ = false;  // an item's end fell inside a comment
  // Counts keyed statements and notes together against kMaxStatements.
  size_t statements_ = 0;
};

}  // namespace

// lex_failed, which may be null, lets a caller tell text that could not be lexed from text that
// was lexed but not split, as both return nullopt.
std::optional<ParsedFile> ParseFile(std::string_view src, bool jsx,
                                    bool* lex_failed) {
  std::optional<Lexed> lx = Lex(src, jsx);
  if (lex_failed != nullptr) *lex_failed = !lx;
  if (!lx) return std::nullopt;
  return ParseFile(src, *lx, jsx);
}

std::optional<ParsedFile> ParseFile(std::string_view src, const Lexed& lx,
                                    bool jsx) {
  return Splitter(src, lx, jsx, false).Run();
}

// Accepts imports below items, where ParseFile returns nullopt, for callers that want the names of
// a file and not its sections.
std::optional<ParsedFile> ParseNames(std::string_view src, const Lexed& lx,
                                     bool jsx) {
  return Splitter(src, lx, jsx, true).Run();
}

}  // namespace vn::merge::tsjs
