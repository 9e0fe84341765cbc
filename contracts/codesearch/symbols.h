// Symbol extraction: the declarations of one source file, found from its
// text alone. Go files are parsed; TypeScript/JavaScript, Python, Protocol
// Buffers, Rust, Java, C# and C/C++ files are read line by line with regular
// expressions, a comment stripper and a brace counter (Python by
// indentation). The patterns are compiled once and only read afterwards.
#ifndef VN_CONTRACTS_CODESEARCH_SYMBOLS_H_
#define VN_CONTRACTS_CODESEARCH_SYMBOLS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::codesearch {

struct Symbol {
  std::string name;
  // "function", "method", "class", "interface", "struct", "type" or
  // "const".
  std::string kind;
  std::string path;       // as the caller passed it
  int line = 0;           // 1-based line of the declaration's head
  std::string signature;  // the head on one line, cut at 220 bytes
  std::string receiver;   // the enclosing type of a member, else empty

  bool operator==(const Symbol&) const = default;
};

// The canonical kind for a user's filter: "" (no filter), "function" for
// fn/func/function, "const" for const/constant, and type, class, method,
// struct, interface as they are; nullopt for anything else.
std::optional<std::string> NormalizeKind(std::string_view kind);
// Whether the path's extension selects an extractor.
bool SupportsSymbols(std::string_view path);
// The file's declarations in source order; empty for an unsupported file or
// a Go file that does not parse at all.
std::vector<Symbol> ExtractSymbols(std::string_view path,
                                   std::string_view content);

// White space collapsed to single blanks and trimmed; cut once it reaches
// 220 bytes, with "…" appended.
std::string CollapseSignature(std::string_view text);
// The text before the first "#" outside quotes, trimmed; the line as it is
// when it has no such "#".
std::string_view StripPythonComment(std::string_view line);

}  // namespace vn::codesearch

#endif  // VN_CONTRACTS_CODESEARCH_SYMBOLS_H_
