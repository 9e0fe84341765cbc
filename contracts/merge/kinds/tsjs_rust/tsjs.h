// The TypeScript and JavaScript merger's pieces: the lexer (tsjs_lex.cc), the
// file split into header, import section, the text before the first
// declaration and keyed top-level declarations (tsjs_split.cc), over the token
// scanners (tsjs_spans.cc) and the text helpers (tsjs_text.cc) it shares with
// the class and interface body parser and member merge (tsjs_body.cc); the
// import merge stands in tsjs_imports.cc, the declaration list's merge in
// tsjs_decls.cc, the driver in tsjs.cc and the validator in
// tsjs_validate.cc.
//
// Texts handed in have line feeds only; every record views the text it was
// parsed from, which must outlive it.
#ifndef VN_CONTRACTS_MERGE_KINDS_TSJS_RUST_TSJS_H_
#define VN_CONTRACTS_MERGE_KINDS_TSJS_RUST_TSJS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/kind_table.h"

namespace vn::merge::tsjs {

enum class Tok : uint8_t {
  kIdent,
  kNumber,
  kString,
  kTemplate,        // `...` without substitutions
  kTemplateHead,    // ` ... ${
  kTemplateMiddle,  // } ... ${
  kTemplateTail,    // } ... `
  kRegex,
  kJSX,  // a self-closing tag, or the closing tag of an outermost element
  kPunct,
};

struct Token {
  Tok kind = Tok::kPunct;
  std::string_view text;
  int start = 0;
  int end = 0;
  int line = 0;
  int end_line = 0;
  bool nl = false;  // a line feed separates it from the token before
  int brace = 0;    // the nesting outside it (an opener's own count)
  int paren = 0;
  int bracket = 0;
  // A string's or template's quote; for ")" whether it closed the head of
  // if, while, for or with; for "}" whether its "{" stood where an
  // expression may start.
  char quote = 0;

  bool Punct(std::string_view p) const {
    return kind == Tok::kPunct && text == p;
  }
  bool Word(std::string_view w) const {
    return kind == Tok::kIdent && text == w;
  }
  bool Ident() const { return kind == Tok::kIdent; }
  bool TopLevel() const { return brace == 0 && paren == 0 && bracket == 0; }
};

struct Comment {
  int start = 0;
  int end = 0;
  int line = 0;
  int end_line = 0;
  bool is_line = false;
};

struct Lexed {
  std::vector<Token> toks;
  std::vector<Comment> comments;
};

// The deepest nesting of templates and JSX elements the lexer follows; a
// text nested deeper is refused.
inline constexpr int kMaxNesting = 512;

// The tokens and comments of a text, or nullopt for a text the lexer cannot
// read with certainty (an unterminated literal or comment, an unbalanced
// delimiter, a bad JSX element, nesting past kMaxNesting).
std::optional<Lexed> Lex(std::string_view src, bool jsx);

// Whether the path's extension is .tsx or .jsx (any case).
bool IsJSXPath(std::string_view path);

// The validation of a merged text (tsjs_validate.cc).
Verdict ValidateFile(const MergeInput& in, std::string_view merged);

// ---- shared scanners over tokens (tsjs_spans.cc) ----

// The index of the "}" closing the "{" at i.
std::optional<size_t> MatchBrace(const std::vector<Token>& t, size_t i);
// The index of the ">" closing the "<" at i (top-level single characters
// only; a ";" first: none).
std::optional<size_t> SkipTypeAngles(const std::vector<Token>& t, size_t i);
// Whether a line ending with this token goes on with the next line.
bool TrailContinues(const Token& t);
// Whether a line beginning with this token continues the one before.
bool LeadContinues(const Token& t);
// SkipTypeAngles for a "<" inside a variable declarator: outside a type the
// token after the ">" must confirm a call or member access.
std::optional<size_t> GenericGroup(const std::vector<Token>& t, size_t i,
                                   bool in_type);
// The last token of an ordinary statement from index from, under the
// automatic-semicolon rules the merge relies on.
size_t StatementEnd(const std::vector<Token>& t, size_t from);
// A declaration with a block body: its "{", the matching "}", and its last
// token (a ";" right after the "}" on the same line included).
struct BlockSpan {
  size_t open;
  size_t close;
  size_t end;
};
std::optional<BlockSpan> BlockDeclSpan(const std::vector<Token>& t,
                                       size_t from);
// The index of the ")" or "]" closing the bracket at i.
std::optional<size_t> MatchParen(const std::vector<Token>& t, size_t i);
std::optional<size_t> MatchBracket(const std::vector<Token>& t, size_t i);
// The last token of a function declaration (a body or a bare signature).
std::optional<size_t> FunctionEnd(const std::vector<Token>& t, size_t from);
// Whether evaluating the tokens from..last when the module loads may run
// code: a call, a construction, a tagged template, an update or compound
// assignment, await, yield, delete, a dynamic import or a class. The bodies
// of functions, arrows and methods it defines run later and are skipped.
bool RunsCodeAtLoad(const std::vector<Token>& t, size_t from, size_t last);
// Whether t[i] begins an import alias ("import fs = require(\"fs\")",
// "import type T = N.T"), which binds one name as a declaration does.
bool ImportEquals(const std::vector<Token>& t, size_t i);
// ---- the text around items (tsjs_text.cc) ----
// The start of the statement at token i with its attached comments (moved
// to the start of its line when only blanks precede it) and those comments'
// text, trimmed.
std::pair<int, std::string_view> AttachedLeading(std::string_view src,
                                                 const Lexed& lx, size_t i);
// The end of a comment that follows pos on its line, and its text; pos and
// "" when none.
std::pair<int, std::string_view> TrailingLineComment(std::string_view src,
                                                     const Lexed& lx, int pos);
// Just past the line feed at or after pos (or the text's end).
int LineEndAfter(std::string_view src, int pos);
// LineEndAfter(pos) where the rest of that line can end a part of the file:
// nullopt when a comment opening on it after pos runs on past its line feed,
// so that a part cut there would end inside the comment.
std::optional<int> WholeLineEnd(std::string_view src, const Lexed& lx, int pos);
// The blanks that begin the line holding pos, up to pos.
std::string_view IndentAt(std::string_view src, int pos);

struct NamedSpec {
  bool is_type = false;
  std::string imported;  // as written; a string keeps its quotes
  std::string local;
  bool operator==(const NamedSpec&) const = default;
};

struct SpecList {
  std::vector<NamedSpec> specs;
  size_t next = 0;
  std::string_view indent;
};
std::optional<SpecList> ParseSpecList(std::string_view src,
                                      const std::vector<Token>& t, size_t i);

std::optional<std::string> Unquote(std::string_view lit);
std::string QuoteString(std::string_view value, char quote);

// ---- the file split (tsjs_split.cc) ----

struct ImportKey {
  std::string module;
  bool side_effect = false;
  bool type_only = false;
  bool has_namespace = false;
  std::string attributes;
  bool operator==(const ImportKey&) const = default;
  std::string Text() const;
};

struct ImportStmt {
  ImportKey key;
  std::string raw;
  std::string leading_doc;
  std::string trailing_comment;
  bool inner_comment = false;
  std::string default_name;
  std::string ns;
  bool has_braces = false;
  std::vector<NamedSpec> named;
  char quote = '\'';
  bool semi = false;
  bool multiline = false;
  std::string indent = "  ";
  int start = 0;
  int end = 0;
};

// kStatement: a top-level statement that is no declaration (an expression,
// a control statement, an IIFE), keyed by its own text: it binds no name,
// and where it stands among the other statements counts.
enum class DeclKind : uint8_t {
  kPlain,
  kNamedExport,
  kClass,
  kInterface,
  kStatement
};

struct Decl {
  DeclKind kind = DeclKind::kPlain;
  std::string key;
  std::vector<std::string> symbols;
  std::string src;
  int start = 0;
  int end = 0;
  std::string keyword;  // "function", "class", "const", "default", ...
  bool overload = false;
  // Its evaluation at load may run code (RunsCodeAtLoad; always for a
  // statement), so that its order against other such items counts.
  bool runs_code = false;
  // named exports
  bool type_only = false;
  std::vector<NamedSpec> specs;
  std::string from_module;
  char quote = '\'';
  std::string attributes;
  bool semi = false;
  bool multiline = false;
  std::string indent;
  std::string leading_doc;
  std::string trailing_comment;
  bool inner_comment = false;
  // classes and interfaces
  std::string header_raw;
  int open_brace = 0;
  int close_brace = 0;
  std::string close_suffix;
  std::string_view file;  // the whole text the offsets point into
  bool jsx = false;
};

struct ParsedFile {
  std::string_view src;
  std::string_view header;
  std::string_view import_raw;
  std::vector<ImportStmt> imports;
  bool dup_import_keys = false;
  bool floating_import_comment = false;
  int body_offset = 0;
  std::string_view post_import;
  std::vector<Decl> decls;
  bool unattached = false;
  bool dup_decl_keys = false;

  std::string_view Body() const { return src.substr(body_offset); }
};

// The split of a file; nullopt when it cannot be merged by structure, with
// *lex_failed telling a text the lexer refused.
std::optional<ParsedFile> ParseFile(std::string_view src, bool jsx,
                                    bool* lex_failed = nullptr);
// The split of src from its tokens lx.
std::optional<ParsedFile> ParseFile(std::string_view src, const Lexed& lx,
                                    bool jsx);
// The same for counting a file's names: imports may stand among its items
// (an ambient file's "import {} from \"m\";" at its end), which no merge by
// structure takes.
std::optional<ParsedFile> ParseNames(std::string_view src, const Lexed& lx,
                                     bool jsx);

// ---- the import section and specifier lists (tsjs_imports.cc) ----

// o and t merged when they are the same or one of them is empty (what two
// sides that both added an item carry); nullopt otherwise.
std::optional<std::string> MergeAddedText(const std::string& o,
                                          const std::string& t);
// A specifier list merged as a set over its imported names; nullopt when a
// name is bound twice or changed on both sides.
std::optional<std::vector<NamedSpec>> MergeSpecs(
    const std::vector<NamedSpec>& b, const std::vector<NamedSpec>& o,
    const std::vector<NamedSpec>& t);
// A named export list ("export { a, b as c } from 'm';") written from its
// parts.
std::string RenderExport(const Decl& d);
// Whether no name is bound twice by the import statements.
bool ImportsBindOnce(const std::vector<const ImportStmt*>& list);
// The import sections of the three files merged statement by statement;
// nullopt refuses.
std::optional<std::string> MergeImports(const ParsedFile& b,
                                        const ParsedFile& o,
                                        const ParsedFile& t);

// ---- class and interface bodies (tsjs_body.cc) ----

struct MemberMeta {
  bool is_method = false;
  bool has_body = false;
  bool overload = false;
  bool is_field = false;
};

struct ContainerBody {
  std::vector<systemsDecl> members;  // meta: MemberMeta
  bool unattached = false;
  bool dup_keys = false;
  std::string member_indent;
  bool single_line_join = false;
};

std::optional<ContainerBody> ParseContainerBody(std::string_view body,
                                                bool jsx, bool interface);

// Comments above a declaration or member stay with it when a side inserts
// new ones under them; a decorator there may now mean the new one, which
// refuses (ReturnAttachedLines).
AttachedPolicy CommentsStay(bool jsx);

// The class or interface both sides changed, merged member by member.
std::optional<Decl> MergeContainer(const Decl& b, const Decl& o,
                                   const Decl& t);

// ---- the declaration list (tsjs_decls.cc) ----

// A declaration's text as the merges compare it, trimmed.
std::string NormOf(const Decl& d);
// Keys the statement of a side's list that took the place of one base
// statement (between the same neighbours base and the side keep) as that
// one, so that an edit of a statement is seen as its change and not as
// a deletion beside an addition. Where the side put several statements in
// the place of others, which no pairing tells apart, those base statements
// go to unsure.
void PairChangedStatements(const std::vector<Decl>& base,
                           std::vector<Decl>& side,
                           std::vector<const Decl*>& unsure);
// Whether a base declaration that neither side keeps comes back on one side
// under another name, reading as it did otherwise (a one-line rename the
// line-based look of declMovedApart does not see), while the other side
// deleted it or renamed it otherwise.
bool RenamedAgainstDeletion(const std::vector<Decl>& base,
                            const std::vector<Decl>& ours,
                            const std::vector<Decl>& theirs);
// Whether each base statement a side replaced unsurely stands in the other
// side as base has it: its replacement then simply applies.
bool UntouchedBy(const std::vector<const Decl*>& unsure,
                 const std::vector<Decl>& other);
// The top-level declarations of the three files merged by key: a gap of
// base's list takes theirs' additions, then ours', where their order is free
// (scripted: the module has statements, so declarations that run code as it
// loads keep their order); nullopt refuses.
std::optional<std::vector<Decl>> MergeDecls(const std::vector<Decl>& base,
                                            const std::vector<Decl>& ours,
                                            const std::vector<Decl>& theirs,
                                            bool scripted);

// ---- object literals in function bodies (tsjs_literal.cc) ----

// The three texts of a function, arrow or method (method set) whose sides
// both edited only the entries of one object literal, merged entry by entry.
std::optional<std::string> MergeFuncBodyLiterals(std::string_view base,
                                                 std::string_view ours,
                                                 std::string_view theirs,
                                                 bool jsx, bool method);
// The same for a top-level function, variable or default export, and for a
// class method; nullopt refuses.
std::optional<Decl> MergeFuncDeclLiterals(const Decl& b, const Decl& o,
                                          const Decl& t);
std::optional<systemsDecl> MergeMethodLiterals(const systemsDecl& b,
                                               const systemsDecl& o,
                                               const systemsDecl& t, bool jsx);
// For each key, how many object (or type) literals of a text name it more
// than once: TypeScript rejects such a literal, and JavaScript keeps only
// its last value.
std::map<std::string, int> RepeatedLiteralKeys(const Lexed& lx);

}  // namespace vn::merge::tsjs

#endif  // VN_CONTRACTS_MERGE_KINDS_TSJS_RUST_TSJS_H_
