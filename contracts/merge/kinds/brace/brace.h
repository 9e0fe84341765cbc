// The brace-language merge engine: one merger for Kotlin, Swift, Dart, Scala,
// PHP, Solidity, Gleam, QML, SystemVerilog and devicetree sources, driven by
// a profile per file extension (the character-level rules) and a declaration
// recogniser per language (the keys of top-level declarations and members).
//
// The engine's phases stand one per file:
//   brace_profiles.cc  the profile table and the recogniser table
//   brace_lex.cc       the lexer
//   brace_tokens.cc    the token utilities every parser shares
//   brace_imports.cc   import statements
//   brace_split.cc     file split, header, container bodies
//   brace.cc           merge driver, import set merge, container merge,
//                      validation, the dispatch row
//   brace_<lang>.cc    one recogniser per language
#ifndef VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_H_
#define VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/source.h"
#include "contracts/merge/kind_table.h"

namespace vn::merge::brace {

// The language numbers; every profile and container record carries one.
enum class Lang : int {
  kNone = 0,
  kKotlin = 1,
  kSwift = 2,
  kDart = 3,
  kScala = 4,
  kPHP = 5,
  kSolidity = 6,
  kGleam = 7,
  kQML = 8,
  kSystemVerilog = 9,
  kDTS = 10,
};
inline constexpr int kLangCount = 11;

// The character-level rules of one language (what the lexer switches on).
struct Profile {
  Lang lang = Lang::kNone;
  std::string_view name;  // "kotlin", ...; the head of validation reasons
  bool hasBlockComments = false;
  bool nestedBlockComments = false;
  bool hasHashComments = false;
  bool hasSingleQuoteStr = false;
  bool hasCharLiteral = false;
  bool hasScalaSymbolLit = false;
  bool hasTripleQuoteStr = false;
  bool hasTripleSingleStr = false;
  bool hasMultilineQuotes = false;
  bool hasBacktickIdent = false;
  bool hasBacktickTemplate = false;
  bool hasDollarInterp = false;
  bool hasSwiftStrings = false;
  bool hasDartRawStrings = false;
  bool hasPHPEnvelope = false;
  bool hasDollarIdent = false;
  bool hasSwiftPreproc = false;
  bool hasDTSPreproc = false;
  bool hasSVBacktick = false;
  bool hasSVSizedLiterals = false;
  bool hasBackslashIdent = false;
  bool allowUnicodeIdent = false;
  bool semicolonOptional = false;
  bool containerEndsSemi = false;
  bool keywordEndContainer = false;
};

// The profile of a lower-case extension with its dot (".kt"), or nullopt.
std::optional<Profile> ProfileForExt(std::string_view ext);

enum TokKind : unsigned char {
  kIdent = 0,
  kString = 1,
  kChar = 2,
  kNumber = 3,
  kPunct = 4,
  kComment = 5,
  kDirective = 6,
  kPHPOpen = 7,
  kPHPClose = 8,
};

// One token. Its text is a view of the lexed bytes, which outlive it.
struct Token {
  TokKind kind = kPunct;
  std::string_view text;
  std::string_view directive;  // a directive's word in lower case
  int start = 0;
  int end = 0;
  int line = 0;
  int lastLine = 0;  // the line of its last byte (later for multi-line ones)

  bool IsPunct(std::string_view p) const { return kind == kPunct && text == p; }
  bool IsIdent(std::string_view w) const { return kind == kIdent && text == w; }
  bool IsComment() const { return kind == kComment; }
};
using Tokens = std::vector<Token>;

// The tokens of a text, or nullopt when it cannot be delimited with
// certainty (NUL, invalid UTF-8, an unterminated literal or comment, an
// unbalanced bracket, a stray non-ASCII byte, ...). Bracket nesting deeper
// than kMaxNesting refuses too, so every later recursion stays bounded.
inline constexpr int kMaxNesting = 256;
std::optional<Tokens> Lex(std::string_view src, const Profile& p);

// Token utilities. Indices are positions in a token list; -1 means none.
int SkipComments(const Tokens& t, int k);
// Just past the closer matching the "(", "[" or "{" at i; -1 when none.
int SkipBalanced(const Tokens& t, int i);
// Just past the ">" (or ">>", ">>>") closing the "<" at i; -1 when none.
int SkipAngles(const Tokens& t, int i);
// The comparison form of tokens [from, to): comments dropped, a blank only
// between a word-ending and a word-starting token.
std::string NormalizeTokens(const Tokens& t, int from, int to);
std::string NormalizeTokens(const Tokens& t);
struct Attached {
  int first;   // index of the earliest attached comment (i when none)
  int offset;  // where the declaration's text begins
};
Attached AttachLeadingComments(std::string_view src, const Tokens& t, int lo,
                               int i);
bool HasBlankLine(std::string_view src, int from, int to);
int ExtendToLineEnd(std::string_view src, int pos);
std::string_view LineIndent(std::string_view src, int pos);
int FindSemiAtDepth0(const Tokens& t, int k);
bool HasPreprocHazard(Lang lang, const Tokens& t);
// The first "{" outside "()" and "[]" from j; -1 when a ";" outside them
// or the end comes first.
int FindOpeningBrace(const Tokens& t, int j);
// The first token at or after i + 1 that begins a later line than the
// statement from i, brackets from there skipped whole; the token count at the
// end, -1 for an unbalanced bracket.
int SkipToNextLine(const Tokens& t, int i);
// The first ";" outside "()" and "[]" from j, or the matching "}" of a "{"
// met first there; -1 when unbalanced or neither comes.
int ScanSemiOrBraceEnd(const Tokens& t, int j);
// Just past the closer of the type argument list that the "<" at i opens
// ("Map<String, Int>": a "<" right after a word, holding only what a type
// names); -1 when it is no such list but, say, a comparison.
int SkipTypeArgs(const Tokens& t, int i);
// The last token of the expression or statement starting at `start`: a line
// break ends it unless the tokens around it continue the line.
int ScanExprEnd(const Tokens& t, int start);
bool ContinuesAfter(const Token& tok);
bool ContinuesBefore(const Token& tok);
// The tokens [from, to) split at "," outside brackets, as index ranges; an
// empty trailing piece is left out.
struct Range {
  int from;
  int to;
  bool empty() const { return from >= to; }
};
std::vector<Range> SplitCommaTokens(const Tokens& t, int from, int to);
// The top-level ":" before a parameter's type and the "=" of its default
// value within r; -1 where there is none. "<" and ">" nest only when angle
// is set (a language whose generics take "[").
struct ParamColon {
  int colon = -1;
  int eq = -1;
};
ParamColon FindParamColon(const Tokens& t, Range r, bool angle);
// Just past an annotation "@Name(.Name)*" at i with its argument list, if
// any; -1 when it is malformed.
int SkipDottedAnnotation(const Tokens& t, int i);
std::string JoinPHPPath(const Tokens& t, int from, int to);
std::string_view LastSegment(std::string_view s, std::string_view sep);
bool IsIdentStart(unsigned char c);
bool IsIdentCont(unsigned char c);
// s without blanks, tabs, CR and LF at its end.
std::string_view TrimRightSpace(std::string_view s);

// What a recogniser reports about a declaration whose body holds members.
struct ContainerMeta {
  Lang lang = Lang::kNone;
  std::string kind;  // "class", "object", ... (equal on all sides to merge)
  std::string name;
  std::string_view headerRaw;  // up to the opening delimiter, as written
  std::string headerNorm;
  std::string_view openDelim = "{";
  std::string_view closeDelim = "}";
  int bodyStart = 0;  // offsets into src: just past the opener ...
  int bodyEnd = 0;    // ... and the start of the closer
  std::string_view src;
  std::string_view indent;  // blanks before the declaration's first token
  bool hasEnumConst = false;
  // The token indices of the opener and the closer in the token list the
  // recogniser read (MakeContainerMeta sets them); the validator's count
  // reads a body's members from them instead of lexing the body again.
  int openTok = -1;
  int closeTok = -1;
  // The tokens of src as the file split read them (ParseFile and
  // ParseContainerBody set it; null for a record made elsewhere): the body's
  // tokens are taken from them instead of lexing the body again.
  std::shared_ptr<const Tokens> toks;
};

// Where a recogniser is called: the top level of a file or a container's
// body (Dart recognises constructors by the container's name).
struct DeclContext {
  bool inContainer = false;
  std::string_view containerName;
  std::string_view containerKind;
};

// A recogniser's answer: the declaration (key, symbols, start = declStart,
// meta for a container; src, normSrc and end are the caller's) and the
// index of its last token.
struct Recognised {
  systemsDecl decl;
  int last = 0;
};

// A recogniser: the declaration whose first non-comment token is toks[i] and
// whose text (attached comments included) begins at declStart; nullopt
// refuses, which makes the whole file or body unmergeable.
using Recogniser = std::optional<Recognised> (*)(std::string_view src,
                                                 const Tokens& toks, int i,
                                                 int declStart,
                                                 const DeclContext& ctx);

// A language's declaration rules (brace_<lang>.cc defines one and lists it
// in brace_profiles.cc).
struct LangRules {
  Lang lang = Lang::kNone;
  Recogniser recognise = nullptr;
  // False for a language without containers (their bodies never parse).
  bool hasContainers = true;
  // For keys that carry a signature ("fun:f(Int)"): the part naming the
  // declaration without it ("fun:f"); empty for any other key. Two sides
  // that both drop a base key and both add a different key of that name
  // changed one declaration two ways, which refuses. Null: the part before
  // the first "(" of a key that holds one.
  std::string (*signatureName)(std::string_view key) = nullptr;
  // Whether the order of the imports changes what the file means (include
  // directives): a rebuilt import section then keeps base's order, each
  // side's additions after the import they followed, instead of sorting.
  bool orderedImports = false;
};
const LangRules& RulesFor(Lang lang);
// Each language's rules (brace_<lang>.cc).
extern const LangRules kKotlinRules;
extern const LangRules kSwiftRules;
extern const LangRules kDartRules;
extern const LangRules kScalaRules;
extern const LangRules kPHPRules;
extern const LangRules kSolidityRules;
extern const LangRules kGleamRules;
extern const LangRules kQMLRules;
extern const LangRules kSystemVerilogRules;
extern const LangRules kDTSRules;

// The rules of a language whose recogniser is not written yet: every
// declaration refuses.
constexpr LangRules PendingRules(Lang lang) { return {lang, nullptr, true}; }

// Helpers for recognisers.
// A declaration keyed `key` with itself as its one symbol.
systemsDecl KeyedDecl(std::string key, int declStart);
// An enum's case list from its first name at k (`case a, b(Int), c`):
// keyed "case:a,case:b,case:c" with each entry a symbol, ending where the
// expression ends; nullopt when it names nothing.
std::optional<Recognised> RecogniseCaseList(const Tokens& t, int k,
                                            int declStart);
// The container record of a body whose opener is toks[open] and closer
// toks[close]; headerRaw runs from declStart to the opener.
ContainerMeta MakeContainerMeta(std::string_view src, const Tokens& toks, int i,
                                int declStart, int open, int close, Lang lang,
                                std::string kind, std::string name);

// Kotlin's annotation skip, which the Kotlin header reads too; the index
// just past the annotation at the "@" toks[i], or -1.
int SkipKotlinAnnotation(const Tokens& t, int i);
// JVM type erasure: type arguments between open and close dropped.
std::string EraseJVMType(const Tokens& t, int from, int to,
                         std::string_view open, std::string_view close);

// One imported thing.
struct ImportSpec {
  int group = 0;
  std::string kind;
  std::string key;
  std::string modulePath;
  std::vector<std::string> selective;
  std::string alias;
  std::vector<std::string> localNames;
  std::string wildcardScope;
  std::string raw;
  std::string doc;
  std::string comment;
};

struct ImportParse {
  std::vector<ImportSpec> specs;
  int next = 0;  // first token after the statement (and its comment)
  int end = 0;   // byte offset just past the statement's line
};
enum class ImportAnswer { kNotImport, kImport, kMalformed };
ImportAnswer ParseImportStmt(std::string_view src, const Tokens& toks, int i,
                             int docFirst, const Profile& p, ImportParse& out);
std::string RenderSelectiveImport(Lang lang, const ImportSpec& s);

// One version of a file cut into the parts the driver merges apart.
struct ParsedFile {
  Profile prof;
  std::string_view src;
  // Null when src does not lex.
  std::shared_ptr<const Tokens> toks;
  std::string_view header;
  std::map<std::string, std::string> headerMeta;
  std::vector<std::string> headerPragmas;
  int importStart = 0;
  int importEnd = 0;
  std::string_view importRaw;
  std::vector<ImportSpec> imports;
  bool hasImports = false;
  int bodyOffset = 0;
  std::string_view postImport;
  std::vector<systemsDecl> decls;
  std::string_view trailingClose;
  bool hasUnattached = false;
  bool hasDupKeys = false;
  bool hasPreprocHazard = false;
};

enum class ParseStatus { kOk, kLexFailed, kParseFailed };
// Parses src (which must outlive the record) into out. Without texts the
// declarations' src and normSrc stay empty (a parse that only checks the
// file or counts its keys); FillDeclTexts fills them later. A tolerant parse
// (for the duplicate count alone) steps over a statement no recogniser takes
// instead of failing, so that it still sees every declaration after it.
ParseStatus ParseFile(std::string_view src, const Profile& p, ParsedFile& out,
                      bool withTexts = true, bool tolerant = false);
void FillDeclTexts(ParsedFile& f);

// Where a member stands in its container's body: the blanks before it on
// its line, whether it begins a line (not after the opener or another
// member), and the blank lines between it and what precedes it (the
// opener's line, the enum constants or the member before it).
struct MemberPlace {
  std::string_view indent;
  bool startsLine = false;
  int blankLinesBefore = 0;
};

// A container's body cut into members.
struct ParsedBody {
  // The body's tokens, offsets and lines counted from the body's start.
  std::shared_ptr<const Tokens> toks;
  std::string_view enumConsts;
  std::vector<systemsDecl> members;
  // A comment after the opener on its line ("{ /* u23 */"), with the
  // blanks before it: it belongs to the opening line, not to the first
  // member.
  std::string_view openComment;
  std::vector<MemberPlace> places;  // one for each member
  // The blank lines between the last member and the closer; -1 when the
  // closer stands on the last member's line.
  int blankLinesAfter = 0;
  bool hasUnattached = false;
  bool hasDupKeys = false;
  bool hasHazard = false;
};
std::optional<ParsedBody> ParseContainerBody(const ContainerMeta& m,
                                             const Profile& p);
// The tokens of a container's body as Lex reads the body alone under p (a
// PHP profile without its envelope), offsets and lines counted from the
// body's start; null when it does not lex. They are cut from m.toks where
// that reads the same, else lexed.
std::shared_ptr<const Tokens> BodyTokens(const ContainerMeta& m,
                                         const Profile& p);

// The merged import section of three parsed versions, or nullopt when the
// sides' imports cannot be merged as a set. Where the section is written
// again from the merged set (both sides changed it), rebuilt holds that set.
std::optional<std::string> MergeImports(
    const ParsedFile& base, const ParsedFile& ours, const ParsedFile& theirs,
    std::optional<std::vector<ImportSpec>>* rebuilt = nullptr);
// Whether two lists hold the same imports, each key once.
bool SameImportSets(const std::vector<ImportSpec>& a,
                    const std::vector<ImportSpec>& b);
// Where a version's import section stands, read from its parse: found
// when it parsed and has one; raw is importRaw's place in the version.
struct ImportSection {
  bool found = false;
  int start = 0, end = 0;  // importStart, importEnd
  size_t raw_from = 0, raw_size = 0;
};
ImportSection ImportSectionOf(const ParsedFile& f, ParseStatus status);
// The merge and the validation of one file, by extension. With a scratch,
// the import section of each side the merge parsed as it stands is kept
// there (for the rendering of the conservation rule).
std::optional<std::string> MergeFile(std::string_view ext,
                                     std::string_view base,
                                     std::string_view ours,
                                     std::string_view theirs,
                                     MergeScratch* scratch = nullptr);
// The reason a merged text is unsound, or nullopt when it is accepted.
std::optional<std::string> ValidateMergedFile(std::string_view ext,
                                              std::string_view base,
                                              std::string_view ours,
                                              std::string_view theirs,
                                              std::string_view merged);

// Shared by the merge driver and the validation.
namespace driver_impl {

// Containers nest at most this deep before the merge and the count stop
// descending; the lexer's bracket limit bounds it already.
constexpr int kMaxContainerDepth = 64;

// How often each declaration key occurs in a parsed file.
using Counts = std::unordered_map<std::string, int>;
Counts CountsOf(const ParsedFile& f);
// The smallest name the merged text declares more than once and more often
// than base, or nullopt.
std::optional<std::string> NewDuplicate(const Counts& base,
                                        const Counts& merged);
// The merge of base's declaration list with two sides' (nullopt when they
// conflict); containers changed on both sides are merged member by member,
// depth containers deep already.
std::optional<std::vector<systemsDecl>> MergeDeclLists(
    const Profile& p, const std::vector<systemsDecl>& b,
    const std::vector<systemsDecl>& o, const std::vector<systemsDecl>& t,
    int depth);
// The members of a container declaration, for MovedAgainstEditDeep.
MembersFunc ContainerMembers(const Profile& p);
// The blank lines base and the sides set before each of their declarations
// (or of one container's members), read once from the lists and where each
// stands.
struct VersionGaps {
  VersionGaps(const std::vector<systemsDecl>& bd,
              const std::vector<systemsDecl>& od,
              const std::vector<systemsDecl>& td,
              const std::vector<MemberPlace>& bp,
              const std::vector<MemberPlace>& op,
              const std::vector<MemberPlace>& tp);
  NeighbourGaps<int> b, o, t;
};
// The blank lines to write before merged[i]: those base or a side set
// between it and the declaration before it (a side's change wins), else
// those it had in the version it comes from; nullopt where the two sides
// set them apart differently or no version has it.
std::optional<int> GapBefore(const std::vector<systemsDecl>& merged, size_t i,
                             const VersionGaps& v);
// The blank lines between each of a file's top-level declarations and the
// one before it.
std::vector<MemberPlace> TopLevelPlaces(const ParsedFile& f);
// Whether merged is the text this thread's MergeFile last returned for base
// and ext (judged as the validation would when it was made).
bool JustMerged(std::string_view ext, std::string_view base,
                std::string_view merged);
// The import section of that text as the merger's parse of it read it, when
// the merger returned the text it parsed; nullopt otherwise.
std::optional<ImportSection> JustMergedSection(std::string_view ext,
                                               std::string_view base,
                                               std::string_view merged);

}  // namespace driver_impl
}  // namespace vn::merge::brace

#endif  // VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_H_
