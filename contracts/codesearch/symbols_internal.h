// The pieces the extractors share: the line scan with its comment stripper
// and brace counter, and the signature helpers.
#ifndef VN_CONTRACTS_CODESEARCH_SYMBOLS_INTERNAL_H_
#define VN_CONTRACTS_CODESEARCH_SYMBOLS_INTERNAL_H_

#include <re2/re2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/codesearch/symbols.h"
#include "core/golang/parser.h"

namespace vn::codesearch::internal {

// A class, type, impl block or service whose members stand at bodyDepth.
struct Scope {
  std::string name;
  int body_depth = 0;
};

// The code of one line with comments removed, and whether a block comment
// is still open after it.
std::pair<std::string, bool> StripCStyleComments(std::string_view line,
                                                 bool in_block);
// The "{" and "}" of a comment-stripped line outside quotes.
std::pair<int, int> CountBraces(std::string_view text);
// The head before the first "{", without a final ";", collapsed.
std::string TrimBraceTail(std::string_view text);

// One extractor's test of a line: the trimmed, comment-stripped text and
// the brace depth before the line; it may push scopes.
using LineTest = std::function<std::optional<Symbol>(
    std::string_view text, int depth, std::vector<Scope>& scopes)>;
// Runs the line scan over the content; every symbol gets its line and path.
std::vector<Symbol> LineScan(std::string_view path, std::string_view content,
                             const LineTest& test);

// The first capture of re in text, when it matches.
std::optional<std::string> Capture(std::string_view text, const RE2& re);
// A symbol with the given name, kind, signature and receiver.
Symbol Make(std::string name, std::string_view kind, std::string signature,
            std::string receiver = "");
bool IsNonCallWord(std::string_view word);

// The offset of the first "#" of a Python line outside quotes, or npos.
size_t PythonCommentOffset(std::string_view line);

// The docstring state of a Python file read line by line: Skip tells
// whether a trimmed line is blank, a comment, or part of a docstring (a line
// that begins with three quotes opens one when they occur an odd number of
// times in it; the line holding the same three quotes closes it).
class PythonDocstrings {
 public:
  bool Skip(std::string_view trimmed);

 private:
  std::string open_;
};

std::vector<Symbol> ExtractTSJSSymbols(std::string_view path,
                                       std::string_view content);
std::vector<Symbol> ExtractPythonSymbols(std::string_view path,
                                         std::string_view content);
std::vector<Symbol> ExtractProtoSymbols(std::string_view path,
                                        std::string_view content);
std::vector<Symbol> ExtractRustSymbols(std::string_view path,
                                       std::string_view content);
std::vector<Symbol> ExtractJavaCSharpSymbols(std::string_view path,
                                             std::string_view content);
std::vector<Symbol> ExtractCCppSymbols(std::string_view path,
                                       std::string_view content);
std::vector<Symbol> ExtractGoSymbols(std::string_view path,
                                     std::string_view content);
// The symbols of a parsed Go file (shared with the reference analysis, which
// reads the same tree).
std::vector<Symbol> GoSymbolsOf(std::string_view path,
                                const golang::ParsedFile& parsed);

}  // namespace vn::codesearch::internal

#endif  // VN_CONTRACTS_CODESEARCH_SYMBOLS_INTERNAL_H_
