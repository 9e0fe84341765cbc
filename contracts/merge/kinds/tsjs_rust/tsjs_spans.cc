// Scanners over the TypeScript/JavaScript tokens: matching brackets, type
// argument lists, and where a statement, a block declaration or a function
// ends under the automatic-semicolon rules.
#include <algorithm>
#include <array>

#include "contracts/merge/kinds/tsjs_rust/tsjs.h"

namespace vn::merge::tsjs {

namespace {

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

}  // namespace

// Counts braces itself instead of using the nesting stored on the tokens, so it works from a "{"
// at any depth. Yields nullopt when i is out of range, is not at a "{", or the brace is never
// closed.
std::optional<size_t> MatchBrace(const std::vector<Token>& t, size_t i) {
  if (i >= t.size() || !t[i].Punct("{")) return std::nullopt;
  int depth = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].Punct("{")) {
      ++depth;
    } else if (t[j].Punct("}")) {
      if (depth == 1) return j;
      --depth;
    }
  }
  return std::nullopt;
}

// Finds the ">" that closes the "<" at i, or nullopt if a top-level ";" or the end of the tokens
// comes first, which is how a less-than sign usually shows itself.
std::optional<size_t> SkipTypeAngles(const std::vector<Token>& t, size_t i) {
  if (i >= t.size() || !t[i].Punct("<")) return std::nullopt;
  int count = 0;
  for (size_t j = i; j < t.size(); ++j) {
    const Token& k = t[j];
    // The one-character test keeps "=>" from closing the list: in "Map<K, () => V>" the arrow is
    // passed over and the last ">" matches. Nested tokens are skipped too, so a ";" inside an
    // object type argument does not abort the walk.
    if (k.kind != Tok::kPunct || k.text.size() != 1 || !k.TopLevel()) continue;
    if (k.text == ";") return std::nullopt;
    if (k.text == "<") {
      ++count;
    } else if (k.text == ">") {
      if (count == 1) return j;
      --count;
    }
  }
  return std::nullopt;
}

// The same walk for a "<" inside a variable declarator: outside a type the
// token after the ">" must confirm a call or member access.
std::optional<size_t> GenericGroup(const std::vector<Token>& t, size_t i,
                                   bool in_type) {
  std::optional<size_t> j = SkipTypeAngles(t, i);
  // Inside a type the brackets need no confirmation, and at the end of the tokens there is nothing
  // left to check, so both cases accept the match.
  if (!j || in_type || *j + 1 >= t.size()) return j;
  const Token& n = t[*j + 1];
  static constexpr std::array<std::string_view, 8> kAfter = {
      "(", ";", ",", ")", "}", ".", "?."};
  // "f<T>(x)" is accepted because "(" follows the ">", while "a < b > c" is rejected because an
  // identifier does, leaving its "<" to be read as a comparison.
  if (n.kind == Tok::kPunct && OneOf(n.text, kAfter)) return j;
  return std::nullopt;
}

namespace {

bool DeclStart(const std::vector<Token>& t, size_t i) {
  if (i >= t.size()) return false;
  const Token& k = t[i];
  if (k.Punct("@")) return true;
  if (!k.Ident()) return false;
  static constexpr std::array<std::string_view, 11> kWords = {
      "let",    "var",    "enum",    "class",    "const",    "export",
      "import", "declare", "abstract", "function", "interface"};
  if (OneOf(k.text, kWords)) return true;
  // "type" and "async" are also ordinary names, so they count as a declaration only with the right
  // word after them on the same line: "type A" does, "type = 5" does not.
  if (i + 1 < t.size() && !t[i + 1].nl) {
    if (k.text == "type" && t[i + 1].Ident()) return true;
    if (k.text == "async" && t[i + 1].Word("function")) return true;
  }
  return false;
}

}  // namespace

bool TrailContinues(const Token& t) {
  if (t.kind == Tok::kPunct) {
    static constexpr std::array<std::string_view, 47> kPunct = {
        "!",   "%",   "&",   "*",   "+",   ",",   "-",   ".",   "/",   ":",
        "<",   "=",   ">",   "?",   "^",   "|",   "~",   "!=",  "%=",  "&&",
        "&=",  "**",  "*=",  "+=",  "-=",  "/=",  "<<",  "<=",  "==",  "=>",
        ">=",  ">>",  "?.",  "??",  "^=",  "|=",  "||",  "!==", "&&=", "**=",
        "<<=", "===", ">>=", ">>>", "?\?=", "||=", ">>>="};
    return OneOf(t.text, kPunct);
  }
  if (t.kind == Tok::kIdent) {
    static constexpr std::array<std::string_view, 26> kWords = {
        "in",     "of",      "as",        "is",         "let",
        "new",    "var",     "from",      "with",       "async",
        "await",  "const",   "infer",     "keyof",      "throw",
        "yield",  "assert",  "export",    "return",     "typeof",
        "default", "extends", "readonly", "satisfies", "implements",
        "instanceof"};
    return OneOf(t.text, kWords);
  }
  return false;
}

bool LeadContinues(const Token& t) {
  if (t.kind == Tok::kPunct) {
    static constexpr std::array<std::string_view, 26> kPunct = {
        "%",  "&",  "*",  "+",  ",",  "-",  ".",  "/",  ":",
        "?",  "|",  "!=", "&&", "**", "<<", "<=", "==", "=>",
        ">=", ">>", "?.", "??", "||", "!==", "===", ">>>"};
    return OneOf(t.text, kPunct);
  }
  if (t.kind == Tok::kIdent) {
    static constexpr std::array<std::string_view, 8> kWords = {
        "as", "in", "from", "with", "assert", "extends", "satisfies",
        "instanceof"};
    return OneOf(t.text, kWords);
  }
  return false;
}

// The last token of an ordinary statement from index from, under the
// automatic-semicolon rules the merge relies on.
size_t StatementEnd(const std::vector<Token>& t, size_t from) {
  if (t.empty()) return 0;
  for (size_t i = from; i < t.size(); ++i) {
    const Token& k = t[i];
    // A line break right after an opening bracket or a template part that leads into a
    // substitution cannot end the statement. Closing brackets are not excluded here, so a
    // statement can end on its "}" or ")".
    if (!k.TopLevel() || k.kind == Tok::kTemplateHead ||
        k.kind == Tok::kTemplateMiddle || k.Punct("{") || k.Punct("(") ||
        k.Punct("[")) {
      continue;
    }
    if (k.Punct(";")) return i;
    // Must come before the read of t[i + 1] below.
    if (i + 1 == t.size()) return i;
    const Token& n = t[i + 1];
    if (!n.nl) continue;
    // The trailing token is weighed before the next line's declaration word: with "export" at the
    // end of one line and "const" starting the next, the statement goes on, whereas "a = 1"
    // followed by "const b" ends at "1".
    bool trail = TrailContinues(k);
    if (DeclStart(t, i + 1) && !trail) return i;
    if (trail) continue;
    if (!LeadContinues(n)) return i;
  }
  // Reached when the scan runs out without a stopping token, for example when the last token is
  // nested or from is past the end.
  return t.size() - 1;
}

// The span holds the opening brace, its closing brace and the last token of the declaration. No
// top-level "{" or an unclosed one gives nullopt.
std::optional<BlockSpan> BlockDeclSpan(const std::vector<Token>& t,
                                       size_t from) {
  for (size_t i = from; i < t.size(); ++i) {
    const Token& k = t[i];
    if (k.kind != Tok::kPunct || !k.TopLevel()) continue;
    if (k.text == "<") {
      // Angle brackets do not count as nesting, so without this jump the "{" in "class A<T extends
      // { x: 1 }> {" would be taken for the class body. If no match is found, the "<" is passed
      // over alone.
      if (std::optional<size_t> j = SkipTypeAngles(t, i)) i = *j;
      continue;
    }
    if (k.text == "{") {
      std::optional<size_t> c = MatchBrace(t, i);
      if (!c) return std::nullopt;
      size_t end = *c;
      // A ";" directly after the block on the same line belongs to the declaration; one on a later
      // line is left out.
      if (end + 1 < t.size() && t[end + 1].Punct(";") && !t[end + 1].nl) ++end;
      return BlockSpan{i, *c, end};
    }
  }
  return std::nullopt;
}

// i must be at the "(": unlike MatchBrace, this does not check it.
std::optional<size_t> MatchParen(const std::vector<Token>& t, size_t i) {
  int depth = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].Punct("(")) {
      ++depth;
    } else if (t[j].Punct(")")) {
      if (--depth == 0) return j;
    }
  }
  return std::nullopt;
}

std::optional<size_t> MatchBracket(const std::vector<Token>& t, size_t i) {
  int depth = 0;
  for (size_t j = i; j < t.size(); ++j) {
    if (t[j].Punct("[")) {
      ++depth;
    } else if (t[j].Punct("]")) {
      if (--depth == 0) return j;
    }
  }
  return std::nullopt;
}

// The last token of a function declaration (a body or a bare signature).
std::optional<size_t> FunctionEnd(const std::vector<Token>& t, size_t from) {
  size_t p = from;
  if (p < t.size() && t[p].Punct("<")) {
    if (std::optional<size_t> j = SkipTypeAngles(t, p)) p = *j + 1;
  }
  if (p < t.size() && t[p].Punct("(")) {
    std::optional<size_t> c = MatchParen(t, p);
    if (!c) return std::nullopt;
    p = *c + 1;
  }
  bool ret = false;
  if (p < t.size() && t[p].Punct(":")) {
    ret = true;
    ++p;
  }
  static constexpr std::array<std::string_view, 9> kTypePunct = {
      "&", "(", ",", ":", "<", "?", "[", "|", "=>"};
  static constexpr std::array<std::string_view, 7> kTypeWords = {
      "is", "infer", "keyof", "typeof", "asserts", "extends", "readonly"};
  for (size_t i = p; i < t.size(); ++i) {
    const Token& k = t[i];
    if (!k.TopLevel()) continue;
    // Skipping type arguments in the return type keeps the brace in "Promise<{ a: 1 }>" from being
    // read as the body; the body's "{" then has ">" before it.
    if (ret && k.Punct("<")) {
      if (std::optional<size_t> j = SkipTypeAngles(t, i)) {
        i = *j;
        continue;
      }
    }
    if (k.Punct("{")) {
      std::optional<size_t> c = MatchBrace(t, i);
      if (!c) return std::nullopt;
      const Token* prev = i > 0 ? &t[i - 1] : nullptr;
      // A "{" in the return type is an object type when the token before it still needs a type. In
      // "(): { a: number } {" the first brace follows ":" and is skipped; the second follows "}"
      // and opens the body.
      bool object_type =
          ret && i > from && prev != nullptr &&
          ((prev->kind == Tok::kPunct && OneOf(prev->text, kTypePunct)) ||
           (prev->Ident() && OneOf(prev->text, kTypeWords)));
      if (object_type) {
        i = *c;
        continue;
      }
      size_t end = *c;
      if (end + 1 < t.size() && t[end + 1].Punct(";") && !t[end + 1].nl) ++end;
      return end;
    }
    // A signature without a body, such as an overload, ends at its ";".
    if (k.Punct(";")) return i;
    // Without a ";", a bare signature ends just before the next declaration that starts a line.
    // The i > from test keeps the result from falling before from.
    if (i > from && k.nl && DeclStart(t, i)) return i - 1;
  }
  return t.empty() ? std::nullopt : std::optional<size_t>(t.size() - 1);
}

namespace {

// Sums the three bracket depths, so a scan can tell that it has left its enclosing group whichever
// kind of bracket closes it.
int Level(const Token& k) { return k.brace + k.paren + k.bracket; }

// Words after which "(" opens no call: a head, a grouping, an arrow's
// parameters.
bool OpensNoCall(const Token& prev) {
  static constexpr std::array<std::string_view, 19> kWords = {
      "if",     "for",   "while", "switch",     "catch",   "with", "return",
      "typeof", "void",  "in",    "of",         "case",    "do",   "else",
      "async",  "throw", "keyof", "instanceof", "function"};
  return prev.Ident() && OneOf(prev.text, kWords);
}

// Past the end of the expression body of the arrow whose "=>" is at i: the
// first token outside its nesting, or a "," ";" ":" or "=" at it (a
// function type's arrow ends at the "=" of the initializer).
size_t SkipArrowExpression(const std::vector<Token>& t, size_t i, size_t last) {
  const int level = Level(t[i]);
  size_t j = i + 1;
  for (; j <= last; ++j) {
    const Token& k = t[j];
    if (Level(k) < level) break;
    if (Level(k) == level &&
        (k.Punct(",") || k.Punct(";") || k.Punct(":") || k.Punct("="))) {
      break;
    }
  }
  return j;
}

}  // namespace

// Looks for calls and other running code in the tokens from through last, stepping over function
// bodies that are merely defined. Unmatched brackets give true, so a range that cannot be read is
// treated as running code.
bool RunsCodeAtLoad(const std::vector<Token>& t, size_t from, size_t last) {
  static constexpr std::array<std::string_view, 6> kRunning = {
      "new", "await", "yield", "delete", "import", "class"};
  static constexpr std::array<std::string_view, 15> kUpdates = {
      "++",  "--",  "+=", "-=", "*=", "/=",  "%=", "**=",
      "<<=", ">>=", "&=", "|=", "^=", "&&=", "||="};
  for (size_t i = from; i <= last && i < t.size(); ++i) {
    const Token& k = t[i];
    if (k.Word("function")) {
      // A function expression: its parameters and body run when called.
      size_t j = i + 1;
      while (j <= last && !t[j].Punct("(")) ++j;
      std::optional<size_t> close = MatchParen(t, j);
      if (!close) return true;
      j = *close + 1;
      while (j <= last && !t[j].Punct("{")) ++j;
      std::optional<size_t> body = MatchBrace(t, j);
      if (!body) return true;
      // Resuming after the body still catches "(function() { ... })()": the ")" that closes the
      // group is followed by "(", which the call test below accepts.
      i = *body;
      continue;
    }
    if (k.Punct("=>")) {
      if (i + 1 <= last && t[i + 1].Punct("{")) {
        std::optional<size_t> body = MatchBrace(t, i + 1);
        if (!body) return true;
        i = *body;
      } else {
        // The minus one offsets the loop's increment, so the scan resumes at the terminator
        // itself. In "x => x + 1, f()" the arrow at 1 yields 5, i becomes 4, and the "," is read
        // next, then the call to f.
        i = SkipArrowExpression(t, i, last) - 1;
      }
      continue;
    }
    if ((k.Ident() && OneOf(k.text, kRunning)) ||
        (k.kind == Tok::kPunct && OneOf(k.text, kUpdates))) {
      return true;
    }
    // An untagged template passes this test, but the tokens in its substitutions are still
    // scanned, so a call inside "${...}" is found.
    if ((k.kind == Tok::kTemplate || k.kind == Tok::kTemplateHead) &&
        i > from &&
        (t[i - 1].Ident() || t[i - 1].Punct(")") || t[i - 1].Punct("]"))) {
      return true;  // a tagged template calls its tag
    }
    // A "(" at from has no earlier token in the range that could be its callee, so it is a
    // grouping. The tokens inside a grouping are still scanned.
    if (!k.Punct("(") || i == from) continue;
    const Token& prev = t[i - 1];
    // The "(" is a call when the token before it can end a callee: a name, a closing bracket, "?."
    // for an optional call, or the ">" of type arguments as in "f<T>(x)". After "=" it just
    // groups.
    const bool callee =
        (prev.Ident() && !OpensNoCall(prev)) || prev.Punct(")") ||
        prev.Punct("]") || prev.Punct("?.") || prev.Punct(">") ||
        prev.kind == Tok::kString || prev.kind == Tok::kTemplate ||
        prev.kind == Tok::kTemplateTail;
    if (!callee) continue;
    std::optional<size_t> close = MatchParen(t, i);
    if (!close) return true;
    // A method of an object literal, "m() { ... }": defined, not called.
    if (prev.Ident() && *close + 1 <= last && t[*close + 1].Punct("{")) {
      std::optional<size_t> body = MatchBrace(t, *close + 1);
      if (!body) return true;
      i = *body;
      continue;
    }
    return true;
  }
  return false;
}

// Recognizes "import A = ..." and "import type A = ...". The caller must pass a valid i.
bool ImportEquals(const std::vector<Token>& t, size_t i) {
  if (!t[i].Word("import")) return false;
  size_t p = i + 1;
  // "type" is skipped as a modifier only if a name and "=" follow. In "import type = X" the token
  // after "type" is "=", so "type" is itself the imported name.
  if (p + 2 < t.size() && t[p].Word("type") && t[p + 1].Ident() &&
      t[p + 2].Punct("=")) {
    ++p;
  }
  return p + 1 < t.size() && t[p].Ident() && t[p + 1].Punct("=");
}

}  // namespace vn::merge::tsjs
