// The Fortran merger's reading of a text, which its lexer (fortran_lex.cc),
// the merger (fortran.cc) and the count of the names a file binds
// (fortran_names.cc) share: its tokens and logical lines, a run of them,
// and a module's body read member by member.
#ifndef VN_CONTRACTS_MERGE_KINDS_SCRIPT_FORTRAN_H_
#define VN_CONTRACTS_MERGE_KINDS_SCRIPT_FORTRAN_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/common/keyed_decls.h"
#include "contracts/merge/common/script.h"
#include "contracts/merge/kinds/script/script_kind.h"

// Its own namespace: the unity build puts several kinds in one unit.
namespace vn::merge::fortran_kind {

enum FKind { kFWord, kFNumber, kFString, kFPunct };

struct FToken {
  FKind kind = kFWord;
  std::string_view val;
  int depth = 0;  // the brackets open before it
};

struct LogicalLine {
  int startLine = 0, endLine = 0;
  int delta = 0;                   // the blocks it opens (1) or closes (-1)
  int depth0 = 0;                  // the brackets open where it starts
  std::span<const FToken> tokens;  // a view into its Lexed's tokens
};

// The text's physical lines, its logical lines (those with tokens) and their
// tokens, one after another.
struct Lexed {
  std::vector<scriptLineSpan> lines;
  std::vector<LogicalLine> ll;
  std::vector<FToken> tokens;
};

// A run of a lexed text: logical lines [k0, k1) over physical lines
// [l0, l1), whose text ends where line l1 starts (or with the text). A
// module's body is read in place as such a run of its file's lines.
struct Run {
  std::string_view s;
  const Lexed* lx;
  size_t k0 = 0, k1 = 0;
  int l0 = 0, l1 = 0;

  const std::vector<scriptLineSpan>& lines() const { return lx->lines; }
  const LogicalLine& at(size_t k) const { return lx->ll[k]; }
  int End() const {
    return l1 < static_cast<int>(lx->lines.size()) ? lx->lines[l1].start
                                                   : static_cast<int>(s.size());
  }
};

// A module's body read member by member.
struct ModuleParts {
  bool reads = false;  // false: the body does not lex or parse by itself
  std::string useRaw;
  std::vector<systemsDecl> uses;
  bool hasDupUse = false;
  std::string specRest;
  bool hasContains = false;
  std::string containsLn;
  std::vector<systemsDecl> subprogs;
  std::string footer;
  bool hasFloat = false, hasDupSub = false;
  // The names the declarations before its contains line bind (ScopeNames).
  std::vector<std::string> scopeNames;
};

// What a module carries for its merge member by member.
struct ModuleMeta {
  std::string headerLine, headerNorm, endLineText;
  int relHeaderStart = 0, relBodyStart = 0, relEndStart = 0;
  bool fixed = false;
  // The body as the file's own lines read it, when it reads as it would
  // alone (no bracket open at either end of it); null: lex it alone.
  std::shared_ptr<const ModuleParts> parts;
};

// ---- the lexer (fortran_lex.cc) ----

// Whether the path names a file in fixed source form (.f, .for).
bool IsFixedForm(std::string_view path);
// A fixed-form comment line ("C", "D" or "*" in the first column).
bool FixedComment(std::string_view line);
std::string Lower(std::string_view s);
bool IsWord(const FToken& t, std::string_view w);
// The index of the first token after a statement label or construct name.
size_t Prefix(std::span<const FToken> t);

// A program unit's kind ("module", "program", "subroutine", "function")
// and its name, both in lower case.
struct UnitHeader {
  std::string kind, name;
};
// The unit a statement opens, or nullopt.
std::optional<UnitHeader> UnitHead(std::span<const FToken> t);

// The lines of text, or nullopt when a string, bracket or block does not
// close.
std::optional<Lexed> LexLines(std::string_view s, bool fixed);

// ---- the reader (fortran.cc) ----

// A module's body, read in place at its parse or else lexed alone (own
// holds it then); null when it does not read.
const ModuleParts* BodyOf(const systemsDecl& d, const ModuleMeta& m,
                          ModuleParts& own);

// ---- the names a file binds (fortran_names.cc) ----

// The names the logical lines [from, to) of a module's or a procedure's
// declarations (those before its contains line) bind in its scope, in lower
// case: each entity of a type declaration, and each derived type. What a
// derived type or an interface block holds is its own.
std::vector<std::string> ScopeNames(const Run& body, size_t from, size_t to);

// What a subroutine, function or program carries for the count of names:
// the names its scope binds (ProcedureNames).
struct ProcedureMeta {
  std::vector<std::string> names;
};

// The names the procedure whose body is the logical lines [from, to) binds
// in its scope, in lower case: its locals ("value:x", those ScopeNames
// reads before its contains line) and its internal subprograms
// ("value:f"), then the locals of each internal subprogram
// ("subroutine:f::value:y").
std::vector<std::string> ProcedureNames(const Run& body, size_t from,
                                        size_t to);

// The names a parsed file binds, for the count of names bound twice: its
// program units, each module's variables, types and subprograms, and the
// locals and internal subprograms of each procedure.
void CountFortran(const ScriptParsed& p, std::string_view text,
                  std::vector<std::string>& names);

}  // namespace vn::merge::fortran_kind

#endif  // VN_CONTRACTS_MERGE_KINDS_SCRIPT_FORTRAN_H_
