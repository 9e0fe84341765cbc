// Import statements of the brace languages: each top-level statement the
// file split offers is recognised as an import of the file's language (or
// not), and cut into keyed records the import set merge matches across the
// three versions.
#include <algorithm>

#include "contracts/merge/kinds/brace/brace_parse.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"
#include "core/encoding/utf8.h"

namespace vn::merge::brace {
namespace imports_impl {

std::string Trimmed(std::string_view s) {
  return std::string(encoding::TrimSpace(s));
}

// A reversed range gives an empty view; without the test the negative length would become a huge
// unsigned one and take the rest of the source.
std::string_view Between(std::string_view src, int from, int to) {
  if (to < from) return {};
  return src.substr(from, to - from);
}

// False past the end of the list, so a caller may ask about last + 1 without a bounds check of its
// own.
bool Comment(const Tokens& t, int k) {
  return k < static_cast<int>(t.size()) && t[k].kind == kComment;
}

// items are the texts that get merged and rendered, names the local names they bind. items is
// sorted while names keeps source order, so the two cannot be paired by index.
struct Items {
  std::vector<std::string> items;
  std::vector<std::string> names;
  // Set when a Scala list holds a wildcard, a given or a rename arrow; the Scala parser then keeps
  // the statement whole instead of offering its items for merging.
  bool wild = false;
};

// Reads the tokens in [from, to), braces excluded. Gleam's `type Option, Some as S` gives the
// names type:Option and S, and the sorted items `Some as S` and `type Option`. A list without
// items gives nullopt.
std::optional<Items> SelectiveItems(const Tokens& t, int from, int to,
                                    Lang lang) {
  // The list may later be rendered again from its items, which would lose a comment, so a comment
  // inside it makes the statement unusable here.
  for (int k = from; k < to; ++k) {
    if (t[k].kind == kComment) return std::nullopt;
  }
  Items out;
  for (Range r : SplitCommaTokens(t, from, to)) {
    // A trailing comma can leave an empty range, which is not an item.
    if (r.empty()) continue;
    std::string item;
    for (int k = r.from; k < r.to; ++k) {
      if (k > r.from) item.push_back(' ');
      item.append(t[k].text);
      if (lang == Lang::kScala && (t[k].text == "_" || t[k].text == "*" ||
                                   t[k].text == "given" || t[k].text == "=>")) {
        out.wild = true;
      }
    }
    std::string name(t[r.to - 1].text);
    // Gleam keeps types and values in separate namespaces; the prefix lets a type and a
    // constructor share a name without counting as a clash.
    if (lang == Lang::kGleam && t[r.from].IsIdent("type")) {
      name = "type:" + name;
    }
    out.items.push_back(std::move(item));
    out.names.push_back(std::move(name));
  }
  if (out.items.empty()) return std::nullopt;
  std::sort(out.items.begin(), out.items.end());
  return out;
}

// One PHP use item: its path and alias.
bool PHPPathAndAlias(const Tokens& t, int from, int to, std::string& path,
                     std::string& alias) {
  int as = -1;
  for (int k = from; k < to; ++k) {
    // PHP keywords ignore case, and setting bit 0x20 lowercases an ASCII letter: 'A' is 0x41, and
    // 0x41 | 0x20 is 0x61, 'a'. So `AS` and `As` match as well.
    if (t[k].kind == kIdent && t[k].text.size() == 2 &&
        (t[k].text[0] | 0x20) == 'a' && (t[k].text[1] | 0x20) == 's') {
      as = k;
      break;
    }
  }
  if (as < 0) {
    // alias is not written on this path; both calls in PHPUseItems pass an empty string, which
    // then means no alias.
    path = JoinPHPPath(t, from, to);
    return !path.empty();
  }
  // Something must stand before `as` and exactly one identifier after it: as + 2 == to says that
  // the alias is the last token of the range.
  if (as == from || as + 2 != to || t[as + 1].kind != kIdent) return false;
  alias = std::string(t[as + 1].text);
  path = JoinPHPPath(t, from, as);
  return !path.empty();
}

// Splits one `use` statement into a record per name, so the merge can treat each name alone: `use
// A\{B, C as D};` becomes `use A\B;` and `use A\C as D;`. The range ends before the semicolon. out
// gets nothing unless the whole statement was understood.
bool PHPUseItems(const Tokens& t, int from, int to, std::string_view kindWord,
                 int group, const std::string& doc, const std::string& comment,
                 std::vector<ImportSpec>& out) {
  if (from >= to) return false;
  int brace = -1;
  for (int k = from; k < to; ++k) {
    if (t[k].IsPunct("{")) {
      brace = k;
      break;
    }
    // raw is written anew from path and alias, so a comment ahead of the brace, or anywhere in a
    // list without braces, would be lost.
    if (t[k].kind == kComment) return false;
  }
  std::vector<std::pair<std::string, std::string>> items;
  if (brace < 0) {
    for (Range r : SplitCommaTokens(t, from, to)) {
      std::string path, alias;
      if (r.empty() || !PHPPathAndAlias(t, r.from, r.to, path, alias)) {
        return false;
      }
      items.emplace_back(std::move(path), std::move(alias));
    }
  } else {
    if (!t[to - 1].IsPunct("}")) return false;
    std::string prefix = JoinPHPPath(t, from, brace);
    if (prefix.empty()) return false;
    // Exactly one separator must stand between the prefix and the item, whether or not the joined
    // prefix already ends in one.
    if (prefix.back() != '\\') prefix.push_back('\\');
    for (Range r : SplitCommaTokens(t, brace + 1, to - 1)) {
      if (r.empty()) continue;
      // kindWord holds for every record of the statement, so a group that names a kind per item
      // cannot be expressed and is refused.
      if (t[r.from].IsIdent("function") || t[r.from].IsIdent("const")) {
        return false;
      }
      std::string path, alias;
      if (!PHPPathAndAlias(t, r.from, r.to, path, alias)) return false;
      items.emplace_back(prefix + path, std::move(alias));
    }
  }
  if (items.empty()) return false;
  for (auto& [path, alias] : items) {
    // `\A\B` and `A\B` mean the same in a `use` statement. The backslash has to go before the key
    // is built, or the two spellings would not match across versions.
    if (path.starts_with('\\')) path.erase(0, 1);
    ImportSpec s;
    s.group = group;
    s.kind = "use:" + std::string(kindWord);
    // The alias is part of the key, so changing it looks to the merge like one import removed and
    // another added. `use A\C as D;` gets the key use::A\C|as:D.
    s.key = "use:" + std::string(kindWord) + ":" + path + "|as:" + alias;
    s.modulePath = path;
    s.alias = alias;
    s.raw = "use ";
    if (!kindWord.empty()) s.raw += std::string(kindWord) + " ";
    s.raw += path;
    if (!alias.empty()) s.raw += " as " + alias;
    s.raw += ";";
    std::string name(alias.empty() ? LastSegment(path, "\\") : alias);
    // PHP ignores case in class and function names but not in constants, so `Foo` and `foo` must
    // clash for the first two only. The kind in front of the name keeps a function and a class of
    // the same name apart.
    if (kindWord != "const") {
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    s.localNames.push_back(std::string(kindWord) + ":" + name);
    s.doc = doc;
    s.comment = comment;
    out.push_back(std::move(s));
  }
  return true;
}

// Lets an include's key ignore differences in spacing. A run of white space is only remembered,
// then written as one space before the next other character, so `a \t b` becomes `a b`.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : encoding::TrimSpace(s)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
        c == '\f') {
      space = true;
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

// The statement's recognition; `last` is its last token. Returns kNotImport,
// kImport (with the specs filled apart from doc and comment) or kMalformed.
class StmtParser {
 public:
  // Borrows the source and the token list, so both must outlive the parser. i is the statement's
  // first token and must be in range, which ParseImportStmt checks beforehand.
  StmtParser(std::string_view src, const Tokens& t, int i, Lang lang)
      : src_(src), t_(t), i_(i), n_(static_cast<int>(t.size())), lang_(lang) {}

  ImportAnswer Parse(std::vector<ImportSpec>& specs, int& last);

 private:
  // Bounds a statement in the languages where an import ends with its line. It is false past the
  // last token, so the loops built on it need no other limit.
  bool OnLine(int k) const { return k < n_ && t_[k].line == t_[i_].line; }
  std::string RawTo(int last) const {
    return Trimmed(Between(src_, t_[i_].start, t_[last].end));
  }
  ImportAnswer Kotlin(std::vector<ImportSpec>& specs, int& last);
  ImportAnswer Swift(std::vector<ImportSpec>& specs, int& last);
  ImportAnswer Dart(std::vector<ImportSpec>& specs, int& last);
  ImportAnswer Scala(std::vector<ImportSpec>& specs, int& last);
  ImportAnswer Solidity(std::vector<ImportSpec>& specs, int& last);
  ImportAnswer Gleam(std::vector<ImportSpec>& specs, int& last);
  ImportAnswer QML(std::vector<ImportSpec>& specs, int& last);
  ImportAnswer Include(std::vector<ImportSpec>& specs, int& last);

  std::string_view src_;
  const Tokens& t_;
  int i_;
  int n_;
  Lang lang_;
};

// `import a.b as c;` yields the key import:a.b|as:c and the local name c. raw is put together from
// the parts, so spacing between the tokens is normalised while a semicolon is kept.
ImportAnswer StmtParser::Kotlin(std::vector<ImportSpec>& specs, int& last) {
  if (!t_[i_].IsIdent("import")) return ImportAnswer::kNotImport;
  std::string path;
  int k = i_ + 1;
  last = i_;
  for (; OnLine(k); ++k) {
    const Token& x = t_[k];
    // `as` has to be tested here, before the path loop can take it for a part of the path as it
    // does with other identifiers.
    if (x.kind == kComment || x.IsPunct(";") || x.IsIdent("as")) break;
    if (x.kind == kIdent || x.IsPunct(".") || x.IsPunct("*")) {
      path.append(x.text);
      last = k;
      continue;
    }
    return ImportAnswer::kMalformed;
  }
  if (path.empty()) return ImportAnswer::kMalformed;
  std::string alias;
  if (OnLine(k) && t_[k].IsIdent("as")) {
    if (!OnLine(k + 1) || t_[k + 1].kind != kIdent) {
      return ImportAnswer::kMalformed;
    }
    alias = std::string(t_[k + 1].text);
    last = k + 1;
    k += 2;
  }
  bool semi = false;
  if (OnLine(k) && t_[k].IsPunct(";")) {
    semi = true;
    last = k;
  }
  ImportSpec s;
  s.kind = "import";
  // The 11 is `import:` (7) plus `|as:` (4); the 12 for raw is `import ` (7), ` as ` (4) and the
  // semicolon (1).
  s.key.reserve(path.size() + alias.size() + 11);
  s.key.append("import:").append(path).append("|as:").append(alias);
  s.modulePath = path;
  s.alias = alias;
  s.raw.reserve(path.size() + alias.size() + 12);
  s.raw.append("import ").append(path);
  if (!alias.empty()) s.raw.append(" as ").append(alias);
  if (semi) s.raw += ";";
  // A wildcard has no local name to list. Its scope is recorded instead, `a.b.*` giving a.b, which
  // MergeImports tests against the module paths the other side touched.
  if (path.size() >= 2 && path.ends_with(".*")) {
    s.wildcardScope = path.substr(0, path.size() - 2);
  } else {
    s.localNames.push_back(alias.empty() ? std::string(LastSegment(path, "."))
                                         : alias);
  }
  specs.push_back(std::move(s));
  return ImportAnswer::kImport;
}

// Steps over attributes and access modifiers, as in `@testable import M` or `public import M`. The
// key covers the tokens from the first one on, so gaining a modifier makes it a different import
// to the merge. raw stays empty for ParseImportStmt to fill.
ImportAnswer StmtParser::Swift(std::vector<ImportSpec>& specs, int& last) {
  static constexpr std::string_view kMods[] = {"public", "package", "private",
                                               "internal", "fileprivate"};
  int k = i_;
  while (OnLine(k)) {
    const Token& x = t_[k];
    if (x.IsPunct("@")) {
      if (k + 1 >= n_ || t_[k + 1].kind != kIdent) break;
      k += 2;
      // An attribute's arguments are skipped as one balanced group, whatever they hold; a group
      // that never closes means this is not taken for an import.
      if (k < n_ && t_[k].IsPunct("(")) {
        int e = SkipBalanced(t_, k);
        if (e < 0) return ImportAnswer::kNotImport;
        k = e;
      }
      continue;
    }
    bool mod = false;
    for (std::string_view m : kMods) mod = mod || x.IsIdent(m);
    if (!mod) break;
    ++k;
  }
  // Attributes and modifiers also open ordinary declarations, so a missing `import` means some
  // other statement, not a malformed import.
  if (k >= n_ || !t_[k].IsIdent("import")) return ImportAnswer::kNotImport;
  last = k;
  // The line is that of the statement's first token. An `import` written below its attribute
  // therefore finds no module here and is reported as malformed.
  for (int j = k + 1; OnLine(j) && t_[j].kind != kComment; ++j) last = j;
  if (last == k) return ImportAnswer::kMalformed;
  ImportSpec s;
  s.kind = "import";
  s.key = "import:" + NormalizeTokens(t_, i_, last + 1);
  specs.push_back(std::move(s));
  return ImportAnswer::kImport;
}

ImportAnswer StmtParser::Dart(std::vector<ImportSpec>& specs, int& last) {
  const Token& kw = t_[i_];
  int group;
  if (kw.IsIdent("import")) {
    group = 0;
  } else if (kw.IsIdent("export")) {
    group = 1;
  } else if (kw.IsIdent("part")) {
    group = 2;
    int k = SkipComments(t_, i_ + 1);
    // `part of` names the library this file belongs to and brings nothing in. It is told apart
    // before the semicolon is looked for.
    if (k < n_ && t_[k].IsIdent("of")) return ImportAnswer::kNotImport;
  } else {
    return ImportAnswer::kNotImport;
  }
  int semi = FindSemiAtDepth0(t_, i_ + 1);
  if (semi < 0) return ImportAnswer::kMalformed;
  int k = SkipComments(t_, i_ + 1);
  if (k >= semi || t_[k].kind != kString) return ImportAnswer::kMalformed;
  std::string uri(t_[k].text);
  std::string alias;
  // The last `as` followed by an identifier wins. A `show` or `hide` list is not in the key, so
  // editing one changes the same import instead of making a new one.
  for (int j = k + 1; j + 1 < semi; ++j) {
    if (t_[j].IsIdent("as") && t_[j + 1].kind == kIdent) {
      alias = std::string(t_[j + 1].text);
    }
  }
  ImportSpec s;
  s.group = group;
  s.kind = std::string(kw.text);
  s.key = s.kind + ":" + uri + "|as:" + alias;
  s.modulePath = uri;
  s.alias = alias;
  if (!alias.empty()) s.localNames.push_back(alias);
  specs.push_back(std::move(s));
  last = semi;
  return ImportAnswer::kImport;
}

// A brace list is keyed by its path alone, import:sel:a.b, so the sides' lists meet under one key
// and can be merged by name. A list with a wildcard or rename arrow is keyed by the whole
// statement and leaves selective empty. A plain path is keyed with its alias.
ImportAnswer StmtParser::Scala(std::vector<ImportSpec>& specs, int& last) {
  if (!t_[i_].IsIdent("import")) return ImportAnswer::kNotImport;
  std::string path;
  int k = i_ + 1;
  last = i_;
  for (; OnLine(k); ++k) {
    const Token& x = t_[k];
    if (x.kind == kComment || x.IsPunct(";") || x.IsPunct("{") ||
        x.IsIdent("as")) {
      break;
    }
    // `import a.b, c.d` holds two imports, which one record cannot carry.
    if (x.IsPunct(",")) return ImportAnswer::kMalformed;
    path.append(x.text);
    last = k;
  }
  if (path.empty()) return ImportAnswer::kMalformed;
  ImportSpec s;
  s.kind = "import";
  if (k < n_ && t_[k].IsPunct("{")) {
    int close = SkipBalanced(t_, k);
    if (close < 0) return ImportAnswer::kMalformed;
    // SkipBalanced gives the index after the closing brace, so close - 1 is the brace itself and
    // the items lie in [k + 1, close - 1).
    last = close - 1;
    // The semicolon is compared with the closing brace's line, not the first token's, because the
    // list may span several lines.
    if (close < n_ && t_[close].IsPunct(";") &&
        t_[close].line == t_[close - 1].line) {
      last = close;
    }
    std::optional<Items> items = SelectiveItems(t_, k + 1, close - 1, lang_);
    if (!items) return ImportAnswer::kMalformed;
    // The path in front of a brace still carries its dot, `a.b.`; RenderSelectiveImport writes
    // `.{` itself, so keeping the dot would double it.
    if (path.ends_with('.')) path.pop_back();
    s.modulePath = path;
    s.localNames = items->names;
    if (items->wild) {
      s.wildcardScope = path;
      s.key = "import:wild:" + NormalizeTokens(t_, i_, last + 1);
    } else {
      s.selective = std::move(items->items);
      s.key = "import:sel:" + path;
    }
    s.raw = RawTo(last);
    specs.push_back(std::move(s));
    return ImportAnswer::kImport;
  }
  std::string alias;
  if (OnLine(k) && t_[k].IsIdent("as")) {
    if (!OnLine(k + 1) || t_[k + 1].kind != kIdent) {
      return ImportAnswer::kMalformed;
    }
    alias = std::string(t_[k + 1].text);
    last = k + 1;
    k += 2;
  }
  if (OnLine(k) && t_[k].IsPunct(";")) last = k;
  s.key = "import:" + path + "|as:" + alias;
  s.modulePath = path;
  s.alias = alias;
  s.raw = RawTo(last);
  // Both spellings of a wildcard lose two characters: `a.b._` and `a.b.*` give the scope a.b.
  if (path.size() >= 2 && (path.ends_with("._") || path.ends_with(".*"))) {
    s.wildcardScope = path.substr(0, path.size() - 2);
  } else {
    s.localNames.push_back(alias.empty() ? std::string(LastSegment(path, "."))
                                         : alias);
  }
  specs.push_back(std::move(s));
  return ImportAnswer::kImport;
}

// Handles a plain path, `* as X from` and a brace list, each with its own key prefix, so switching
// form reads as a removal and an addition. Without an alias a plain path records no local name.
ImportAnswer StmtParser::Solidity(std::vector<ImportSpec>& specs, int& last) {
  if (!t_[i_].IsIdent("import")) return ImportAnswer::kNotImport;
  int semi = FindSemiAtDepth0(t_, i_ + 1);
  if (semi < 0) return ImportAnswer::kMalformed;
  int k = SkipComments(t_, i_ + 1);
  if (k >= semi) return ImportAnswer::kMalformed;
  ImportSpec s;
  s.kind = "import";
  std::string uri, alias;
  if (t_[k].kind == kString) {
    uri = std::string(t_[k].text);
    int a = SkipComments(t_, k + 1);
    if (a < semi && t_[a].IsIdent("as")) {
      int b = SkipComments(t_, a + 1);
      if (b >= semi || t_[b].kind != kIdent) return ImportAnswer::kMalformed;
      alias = std::string(t_[b].text);
    }
    s.key = "import:path:" + uri + "|as:" + alias;
    if (!alias.empty()) s.localNames.push_back(alias);
  } else if (t_[k].IsPunct("*")) {
    for (int j = k; j < semi; ++j) {
      if (t_[j].IsIdent("as") && j + 1 < semi && t_[j + 1].kind == kIdent) {
        alias = std::string(t_[j + 1].text);
      }
      if (t_[j].kind == kString) uri = std::string(t_[j].text);
    }
    if (uri.empty() || alias.empty()) return ImportAnswer::kMalformed;
    s.key = "import:star:" + uri + "|as:" + alias;
    s.localNames.push_back(alias);
  } else if (t_[k].IsPunct("{")) {
    int close = SkipBalanced(t_, k);
    if (close < 0 || close == semi) return ImportAnswer::kMalformed;
    std::optional<Items> items = SelectiveItems(t_, k + 1, close - 1, lang_);
    if (!items) return ImportAnswer::kMalformed;
    int f = SkipComments(t_, close);
    if (f >= semi || !t_[f].IsIdent("from")) return ImportAnswer::kMalformed;
    int u = SkipComments(t_, f + 1);
    if (u >= semi || t_[u].kind != kString) return ImportAnswer::kMalformed;
    // The string token's text is kept just as it stands, since RenderSelectiveImport puts it back
    // after `from` without adding quotes.
    uri = std::string(t_[u].text);
    s.key = "import:sel:" + uri;
    s.selective = std::move(items->items);
    s.localNames = std::move(items->names);
  } else {
    return ImportAnswer::kMalformed;
  }
  s.modulePath = uri;
  s.alias = alias;
  specs.push_back(std::move(s));
  last = semi;
  return ImportAnswer::kImport;
}

// The key is the path alone. Alias and item list are parts of one import, so a side that sets the
// alias and a side that adds an item still meet in the same record.
ImportAnswer StmtParser::Gleam(std::vector<ImportSpec>& specs, int& last) {
  if (!t_[i_].IsIdent("import")) return ImportAnswer::kNotImport;
  std::string path;
  int k = i_ + 1;
  last = i_;
  for (; OnLine(k); ++k) {
    const Token& x = t_[k];
    if (x.kind == kComment || x.IsPunct(".") || x.IsIdent("as")) break;
    if (x.kind == kIdent || x.IsPunct("/")) {
      path.append(x.text);
      last = k;
      continue;
    }
    return ImportAnswer::kMalformed;
  }
  if (path.empty()) return ImportAnswer::kMalformed;
  ImportSpec s;
  s.kind = "import";
  if (k + 1 < n_ && t_[k].IsPunct(".") && t_[k + 1].IsPunct("{")) {
    int close = SkipBalanced(t_, k + 1);
    if (close < 0) return ImportAnswer::kMalformed;
    std::optional<Items> items = SelectiveItems(t_, k + 2, close - 1, lang_);
    if (!items) return ImportAnswer::kMalformed;
    s.selective = std::move(items->items);
    s.localNames = std::move(items->names);
    last = close - 1;
    k = close;
  }
  std::string alias;
  // The list may close some lines below `import`, so `as` is expected on the line where the last
  // accepted token ends.
  if (k < n_ && t_[k].IsIdent("as") && t_[k].line == t_[last].lastLine) {
    if (k + 1 >= n_ || t_[k + 1].kind != kIdent) {
      return ImportAnswer::kMalformed;
    }
    alias = std::string(t_[k + 1].text);
    last = k + 1;
  }
  s.key = "import:" + path;
  s.modulePath = path;
  s.alias = alias;
  // `import gleam/option` binds mod:option. MergeSelectiveSpec works this name out again by the
  // same rule, so the two must change together.
  s.localNames.push_back(
      "mod:" + (alias.empty() ? std::string(LastSegment(path, "/")) : alias));
  s.raw = RawTo(last);
  specs.push_back(std::move(s));
  return ImportAnswer::kImport;
}

// The tokens after `import` form the key, version and alias included, so moving to another version
// looks like a removal and an addition. raw is left for ParseImportStmt.
ImportAnswer StmtParser::QML(std::vector<ImportSpec>& specs, int& last) {
  if (!t_[i_].IsIdent("import")) return ImportAnswer::kNotImport;
  last = i_;
  for (int j = i_ + 1; OnLine(j) && t_[j].kind != kComment; ++j) last = j;
  if (last == i_) return ImportAnswer::kMalformed;
  ImportSpec s;
  s.kind = "import";
  // Stops one short of last, so that j + 1 is still a token of this statement.
  for (int j = i_ + 1; j < last; ++j) {
    if (t_[j].IsIdent("as") && t_[j + 1].kind == kIdent) {
      s.alias = std::string(t_[j + 1].text);
    }
  }
  s.key = "import:" + NormalizeTokens(t_, i_ + 1, last + 1);
  if (!s.alias.empty()) s.localNames.push_back(s.alias);
  specs.push_back(std::move(s));
  return ImportAnswer::kImport;
}

ImportAnswer StmtParser::Include(std::vector<ImportSpec>& specs, int& last) {
  const Token& x = t_[i_];
  ImportSpec s;
  if (x.kind == kDirective && x.directive == "include") {
    s.kind = "include";
    // Only the key has its spacing collapsed; raw keeps the directive as it was written, apart
    // from white space at its ends.
    s.key = "include:" + CollapseSpace(x.text);
    s.raw = Trimmed(x.text);
    last = i_;
    specs.push_back(std::move(s));
    return ImportAnswer::kImport;
  }
  if (lang_ == Lang::kSystemVerilog) {
    if (!x.IsIdent("import")) return ImportAnswer::kNotImport;
    int semi = FindSemiAtDepth0(t_, i_ + 1);
    if (semi < 0) return ImportAnswer::kMalformed;
    std::string n = NormalizeTokens(t_, i_ + 1, semi);
    s.group = 1;
    s.kind = "sv_import";
    s.key = "sv_import:" + n;
    // A text ending in `::*` loses those three characters: `pkg::*` gives the scope pkg.
    if (n.size() >= 3 && n.ends_with("::*")) {
      s.wildcardScope = n.substr(0, n.size() - 3);
    }
    last = semi;
    specs.push_back(std::move(s));
    return ImportAnswer::kImport;
  }
  // `/include/` arrives as slash, identifier, slash, with the file name as the fourth token; the
  // bound on i_ + 3 covers all four. No semicolon is asked for.
  if (i_ + 3 < n_ && x.IsPunct("/") && t_[i_ + 1].IsIdent("include") &&
      t_[i_ + 2].IsPunct("/") && t_[i_ + 3].kind == kString) {
    s.group = 1;
    s.kind = "dts_include";
    s.key = "dts_include:" + std::string(t_[i_ + 3].text);
    last = i_ + 3;
    specs.push_back(std::move(s));
    return ImportAnswer::kImport;
  }
  return ImportAnswer::kNotImport;
}

// PHP has no case because ParseImportStmt deals with `use` itself, where one statement can give
// several records. A language added here also needs its parser to set last, which decides where
// the statement ends.
ImportAnswer StmtParser::Parse(std::vector<ImportSpec>& specs, int& last) {
  switch (lang_) {
    case Lang::kKotlin:
      return Kotlin(specs, last);
    case Lang::kSwift:
      return Swift(specs, last);
    case Lang::kDart:
      return Dart(specs, last);
    case Lang::kScala:
      return Scala(specs, last);
    case Lang::kSolidity:
      return Solidity(specs, last);
    case Lang::kGleam:
      return Gleam(specs, last);
    case Lang::kQML:
      return QML(specs, last);
    case Lang::kSystemVerilog:
    case Lang::kDTS:
      return Include(specs, last);
    default:
      return ImportAnswer::kNotImport;
  }
}

}  // namespace imports_impl

// Recognises an import that starts at token i. docFirst is the first token of the comments in
// front of it, or i when there are none. Read out only on kImport: on kMalformed, end and next may
// already be set while specs is empty.
ImportAnswer ParseImportStmt(std::string_view src, const Tokens& toks, int i,
                             int docFirst, const Profile& p, ImportParse& out) {
  using namespace imports_impl;
  out = {};
  const int n = static_cast<int>(toks.size());
  if (i < 0 || i >= n) return ImportAnswer::kNotImport;
  std::string doc;
  if (docFirst < i) {
    doc = Trimmed(Between(src, toks[docFirst].start, toks[i - 1].end));
  }
  int last = i;
  std::vector<ImportSpec> specs;
  ImportAnswer a;
  if (p.lang == Lang::kPHP) {
    if (!toks[i].IsIdent("use")) return ImportAnswer::kNotImport;
    int semi = FindSemiAtDepth0(toks, i + 1);
    if (semi < 0) return ImportAnswer::kMalformed;
    last = semi;
    a = ImportAnswer::kImport;
  } else {
    a = StmtParser(src, toks, i, p.lang).Parse(specs, last);
    if (a != ImportAnswer::kImport) return a;
  }
  // end is an offset into the source and next an index into the tokens; a trailing comment moves
  // next one further below.
  out.end = ExtendToLineEnd(src, toks[last].end);
  out.next = last + 1;
  std::string comment;
  if (Comment(toks, last + 1) && toks[last + 1].start < out.end) {
    // A block comment that runs on past the statement's line would leave
    // its tail outside every part of the file.
    if (toks[last + 1].end > out.end) return ImportAnswer::kMalformed;
    comment = Trimmed(toks[last + 1].text);
    out.next = last + 2;
  }
  if (p.lang == Lang::kPHP) {
    // The records are built only now because PHPUseItems writes doc and comment into each of them,
    // and comment has just been read. Plain names, functions and constants form groups 0, 1 and 2,
    // which MergeImports sets apart with an empty line.
    int k = SkipComments(toks, i + 1);
    std::string_view kindWord;
    int group = 0;
    if (k < last && toks[k].IsIdent("function")) {
      kindWord = "function";
      group = 1;
      k = SkipComments(toks, k + 1);
    } else if (k < last && toks[k].IsIdent("const")) {
      kindWord = "const";
      group = 2;
      k = SkipComments(toks, k + 1);
    }
    if (!PHPUseItems(toks, k, last, kindWord, group, doc, comment, out.specs)) {
      return ImportAnswer::kMalformed;
    }
    return ImportAnswer::kImport;
  }
  // The statement's text, for the specs whose parser left theirs empty
  // (some write their own): read once, and only when one needs it.
  std::optional<std::string> raw;
  for (ImportSpec& s : specs) {
    if (s.raw.empty()) {
      if (!raw) raw = Trimmed(Between(src, toks[i].start, toks[last].end));
      s.raw = *raw;
    }
    s.doc = doc;
    s.comment = comment;
  }
  out.specs = std::move(specs);
  return ImportAnswer::kImport;
}

// Items C and A of a.b give `import a.b.{A, C}` in Scala. MergeSelectiveSpec calls this while raw
// is still empty, so a language whose parser starts filling selective needs a case here, or its
// merged import would come out without text.
std::string RenderSelectiveImport(Lang lang, const ImportSpec& s) {
  if (s.selective.empty()) return s.raw;
  std::vector<std::string> items = s.selective;
  std::sort(items.begin(), items.end());
  std::string joined;
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) joined += ", ";
    joined += items[k];
  }
  switch (lang) {
    case Lang::kScala:
      return "import " + s.modulePath + ".{" + joined + "}";
    case Lang::kSolidity:
      return "import {" + joined + "} from " + s.modulePath + ";";
    case Lang::kGleam: {
      std::string out = "import " + s.modulePath + ".{" + joined + "}";
      if (!s.alias.empty()) out += " as " + s.alias;
      return out;
    }
    default:
      return s.raw;
  }
}

}  // namespace vn::merge::brace
