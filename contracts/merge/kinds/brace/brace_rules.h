// The declaration recognisers of the brace-language engine: the record of a
// container a recogniser reports, the context it is called in and its answer,
// a language's declaration rules (one brace_<lang>.cc each, listed in
// brace_profiles.cc), and the helpers the recognisers share.
#ifndef VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_RULES_H_
#define VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_RULES_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/parameters.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {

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
  // The type a Swift extension extends, where it names one plainly (no
  // generic arguments, no where clause): the members of an extension of a
  // type the file declares join that type's.
  std::string extended;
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
  // A parameter name that one function's list of the tokens binds twice,
  // which the language rejects; null where no list is read.
  std::optional<std::string> (*repeatedParameter)(const Tokens& toks) = nullptr;
  // The words that declare a local value at the head of a statement
  // ("val", "var"; "let" in Swift), where one block may declare a name
  // once; empty where none is read. A "case" of the block begins a scope
  // of its own (Scala's and Swift's case clauses).
  std::span<const std::string_view> localWords = {};
  // A name that one list of the tokens other than a parameter list binds
  // twice where the language rejects it (Kotlin's type parameters and
  // supertypes), as what it is and its quoted name; null where none is read.
  std::optional<std::string> (*repeatedName)(const Tokens& toks) = nullptr;
  // A local that one block of statements of the tokens declares twice with
  // a type or a modifier at a statement's head ("int a;" and "var a"),
  // which the language rejects; null where none is read.
  std::optional<std::string> (*repeatedLocal)(const Tokens& toks) = nullptr;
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

// How a language's parameter lists are found and read: whether a token is a
// word that opens a function whose list follows (past its name, type
// parameters and receiver), where a list no such word opens ends (a lambda's,
// a function literal's), what a token at a list's depth is to the walk of its
// names (annotations at "@" are stepped over), and which brackets at that
// depth group parameters, which the walk enters instead of stepping over.
struct ParamListRules {
  bool (*opens)(const Token& x) = nullptr;
  ParamToken (*kind)(const Tokens& t, int j, int past) = nullptr;
  // Where t[i] opens a list no word opens, the index of the token that ends
  // it (its closer, or the arrow after a lambda's names); -1 elsewhere.
  // match holds each bracket's closer (MatchBrackets). Null for none.
  int (*bare)(const Tokens& t, const std::vector<int>& match, int i) = nullptr;
  bool (*section)(const Tokens& t, int j) = nullptr;
};
// Each "(", "[" and "{" token's matching closer, -1 for none and for any
// other token, found in one pass.
std::vector<int> MatchBrackets(const Tokens& t);
// A name that one block of the tokens declares twice with one of the words
// at the head of a statement ("val x = 1" twice), or nullopt.
std::optional<std::string> RepeatedLocalIn(
    const Tokens& t, std::span<const std::string_view> words);
// How a language's typed locals are found: whether the "{" t[open] opens a
// block of statements (a function's or a statement's body, not a type's or
// a literal's), and the index of the name the local declaration that
// begins at t[j] declares (-1 for any other statement), the block closing
// at t[end]. match holds each bracket's closer (MatchBrackets).
struct TypedLocalRules {
  bool (*codeBlock)(const Tokens& t, const std::vector<int>& match, int open);
  int (*declares)(const Tokens& t, const std::vector<int>& match, int j,
                  int end);
};
// A name that one block of statements of the tokens declares twice, or
// nullopt. Nested blocks are scopes of their own (the languages read let
// them hide an outer local), and so is each case of a switch.
std::optional<std::string> RepeatedTypedLocalIn(const Tokens& t,
                                                const TypedLocalRules& r);
// Whether x is one of the words.
bool IdentIn(const Token& x, std::span<const std::string_view> words);
// A parameter name that one list of the tokens binds twice, or nullopt.
std::optional<std::string> RepeatedParameterIn(const Tokens& t,
                                               const ParamListRules& r);
// What a token of a list is where a parameter's modifiers stand before its
// name as words and its type follows a ":" (Kotlin, Scala): a word before
// another word or an annotation is a modifier, the last word the name; "_"
// (which may stand for several unused parameters) and a qualified name's
// first word ("scala.Int") name nothing.
ParamToken WordsThenName(const Tokens& t, int j, int past);

// Kotlin's annotation skip, which the Kotlin header reads too; the index
// just past the annotation at the "@" toks[i], or -1.
int SkipKotlinAnnotation(const Tokens& t, int i);
// JVM type erasure: type arguments between open and close dropped.
std::string EraseJVMType(const Tokens& t, int from, int to,
                         std::string_view open, std::string_view close);

}  // namespace vn::merge::brace

#endif  // VN_CONTRACTS_MERGE_KINDS_BRACE_BRACE_RULES_H_
